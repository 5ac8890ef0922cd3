#pragma once

#include "console/data/connection.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace glx {

// Which share of the PCs an engine polls when several engines share one store: "i/n" takes the
// PCs whose key falls into part i of n. The key is the PC's ID, or its group's ID when the PCs of
// a group are to stay together.
struct TPollShard {
    int Index = 1; // 1 .. Count
    int Count = 1;
    bool ByGroup = false;

    // "i/n" with 1 <= i <= n <= 1000, blanks around the numbers allowed; nothing otherwise.
    static std::optional<TPollShard> Parse(std::string_view text);
    std::string Text() const;
    // The part (1 .. count) a key belongs to: FNV-1a (64-bit) over the key's decimal digits,
    // modulo the count. The same on every machine and build, whatever the byte order.
    static int PartOf(qint64 key, int count);
    bool Owns(qint64 pc_id, qint64 group_id) const {
        return PartOf(ByGroup ? group_id : pc_id, Count) == Index;
    }
};

// The name an engine signs its leases with: host name, process ID and start time
// ("host:pid:yyyymmddThhmmss"), unique among the engines that share a store.
std::string MakeEngineId();

// The leases on PCs that keep engines sharing one store from polling a PC at the same time. A
// lease is a POLLLEASES row: the PC, the engine that holds it and when it runs out. Every time in
// the store comes from one clock, the store server's (read at the start of each renewal), so the
// engines' own clocks may disagree by any amount: an engine measures only how long it has held a
// lease since it was stamped, by its own steady clock.
//
// Each poll an engine renews the leases it holds, records in POLLENGINES that it is alive (until
// its leases run out) and takes those it may: a PC of its own share whose lease is free or has run
// out, and a PC of another share whose lease has run out (its engine stopped or died) unless the
// engine whose share it is, alive, has claimed it. A PC of its share that another engine holds is
// claimed: the holder stops renewing it and, once the lease runs out, only the claimer takes it.
// So an engine that restarts gets its share back within one lease period and one poll period. A PC
// no lease was ever taken for counts, outside the engine's share, once the engine has run for a
// lease period, so that engines starting together first take their own. Every take is one
// conditional statement (an UPDATE whose condition is that the lease is free, ours or run out and
// its claim unchanged, or an INSERT that fails on the key when another engine got there first), so
// of two engines racing for a PC only one wins.
//
// The server's clock may jump (set by hand, or a daylight-saving change on a server that does not
// run on UTC). When an engine sees it move forward by more than a third of a lease against its
// own steady clock, it takes no lease that ran out from under another engine for one lease
// period: the holders renew theirs meanwhile. A backward jump only makes leases last longer.
class TPollLeases {
public:
    // Milliseconds on a steady clock (only differences count); tests pass a fake.
    using NowMs = std::function<std::int64_t()>;
    struct TCandidate {
        qint64 PcId = -1;
        qint64 GroupId = -1;
    };

    // `params` must not carry a shared attachment: the leases use an attachment of their own.
    TPollLeases(TConnectionParams params, std::string engine_id, TPollShard shard,
                std::int64_t lease_ms, NowMs now = {});
    ~TPollLeases();
    TPollLeases(const TPollLeases&) = delete;
    TPollLeases& operator=(const TPollLeases&) = delete;

    // One transaction: renew, take, claim, for the PCs the engine knows. False (LastError set)
    // when the store could not be reached; the leases held before stay held until they run out.
    bool Renew(const std::vector<TCandidate>& pcs);
    // Whether the engine may start a contact with the PC now: it holds the lease, with at least a
    // third of the lease period left.
    bool Holds(qint64 pc_id) const;
    // The PCs held since the last Renew that were not held before it (their rows in memory may be
    // out of date: another engine polled them meanwhile).
    const std::vector<qint64>& NewlyHeld() const { return newly_held_; }
    std::size_t HeldCount() const;
    // Held PCs outside the engine's own share.
    std::size_t TakenOverCount() const { return taken_over_; }
    // Lets every lease of this engine run out now, so other engines take them at their next poll,
    // and removes the engine from the living.
    bool Release();

    // Tests only: runs in Renew between reading the leases and taking them.
    std::function<void()> AfterReadForTesting;
    // Tests only: milliseconds added to the server's clock as Renew reads it.
    std::function<std::int64_t()> ServerClockShiftForTesting;

    const std::string& EngineId() const { return engine_id_; }
    const TPollShard& Shard() const { return shard_; }
    std::int64_t LeaseMs() const { return lease_ms_; }
    const QString& LastError() const { return last_error_; }

    // One row of the lease table, for listings.
    struct TLease {
        qint64 PcId = -1;
        std::string Owner;
        std::int64_t ExpiresAt = 0; // by the server's clock
        bool Claimed = false;
        std::string ClaimedBy; // the engine that asked for it back
    };
    static bool List(const TConnectionParams& params, std::vector<TLease>* leases, QString* error);

private:
    std::int64_t Now() const { return now_(); }

    DbConnection connection_;
    const std::string engine_id_;
    const TPollShard shard_;
    const std::int64_t lease_ms_;
    NowMs now_;
    const std::int64_t started_;
    mutable std::mutex mutex_;                  // held_until_ is read by the workers
    std::map<qint64, std::int64_t> held_until_; // PC -> when its lease runs out, by now_
    std::vector<qint64> newly_held_;
    std::size_t taken_over_ = 0;
    bool renewed_ = false;
    // The server's clock and ours at the last renewal, to see the server's clock jump.
    std::int64_t last_server_ms_ = 0;
    std::int64_t last_local_ms_ = 0;
    bool clock_jumped_ = false;          // the server's clock jumped forward ...
    std::int64_t no_takeover_until_ = 0; // ... so no run-out lease is taken until then (by now_)
    QString last_error_;
};

} // namespace glx
