#pragma once

#include "console/data/connection.h"
#include "shared/model/datetime.h"

#include <QString>
#include <optional>
#include <vector>

namespace glx {

// A PC that may send a wake-up for the console on its own subnet: its client is installed and
// answered the console before.
struct TRelayCandidate {
    qint64 id = -1;
    QString name;
    QString ip;
    QString subnet_mask; // as the client reported it; empty when never learned
    TDateTime connected = 0;
};

// A wake-up the watch afterwards did not see answered.
struct TFailedWake {
    QString name;
    QString ip;
    TDateTime sent = 0;
    int watched_seconds = 0;
};

// The wake-up columns of COMPUTERS: the subnet mask each client reports, what the watch after a
// wake-up saw, and the PCs that may relay a wake-up. Each call opens the attachment for itself
// and closes it again, so any thread may use its own object.
class TWakeRecords {
public:
    explicit TWakeRecords(TConnectionParams params) : connection_(std::move(params)) {}

    bool SetSubnetMask(qint64 id, const QString& mask);
    // The PC's stored mask; empty when none was learned (or the row cannot be read).
    QString SubnetMask(qint64 id);
    // Installed PCs with an address that answered the console, newest contact first.
    std::vector<TRelayCandidate> RelayCandidates();
    // The watch saw the PC answer after `seconds` (woke), or did not within `seconds`.
    bool RecordOutcome(qint64 id, bool woke, int seconds, TDateTime now);
    // The PCs whose last wake-up was not answered, newest first.
    std::optional<std::vector<TFailedWake>> FailedWakes();

    const QString& LastError() const { return connection_.LastError(); }

private:
    DbConnection connection_;
};

} // namespace glx
