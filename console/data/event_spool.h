#pragma once

#include "shared/model/action_log.h"
#include "shared/model/datetime.h"

#include <QString>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace glx {

// The PC a kept file belongs to, and when it was written.
struct TKeptEventsOwner {
    qint64 PcID = -1;
    QString ComputerName;
};

// The folder where the console keeps the power events a client handed over while they cannot be
// stored: one file per PC ("PC<id>.events"), a line naming the PC followed by the action-log
// image of the events. Others must not be able to prepare or change anything in it, so the
// folder is made owner-only and refused when it belongs to another user or is open to others;
// every file is reached through the folder's descriptor without following links, written as a
// new temporary file and renamed over the old one, and synced with the folder before the caller
// counts on it. A kept file is checked (its PC, whole records, sane times) before it is trusted.
class TEventSpool {
public:
    explicit TEventSpool(std::filesystem::path folder);
    ~TEventSpool();
    TEventSpool(const TEventSpool&) = delete;
    TEventSpool& operator=(const TEventSpool&) = delete;

    // Opens the folder, making it (mode 0700) when create is set and it is missing. False, with a
    // message that says what to do, when it cannot be opened or others could change it.
    bool Open(bool create, std::string* why);
    bool IsOpen() const { return fd_ >= 0; }
    const std::filesystem::path& Folder() const { return folder_; }

    static std::string FileName(qint64 pc_id);
    std::filesystem::path FileOf(qint64 pc_id) const { return folder_ / FileName(pc_id); }

    // Replaces the PC's kept file with these actions (none: removes it); synced before it returns.
    // The error text on failure, empty on success.
    std::string Write(const TKeptEventsOwner& owner, const std::vector<TPOAction>& actions) const;
    std::string Remove(qint64 pc_id) const;

    enum class ReadResult { Absent, Good, Refused };
    // Reads the PC's kept file and checks it against the PC and the time now. Refused, with why,
    // when the file is not a plain file of this user, names another PC, holds a broken record or a
    // time that cannot be true.
    ReadResult Read(const TKeptEventsOwner& owner, TDateTime now, std::vector<TPOAction>& actions,
                    std::string& why) const;
    // Renames the PC's kept file to "<name>.unreadable" (kept for the administrator); its new
    // path, or empty when that failed.
    std::filesystem::path SetAside(qint64 pc_id) const;
    // The IDs of the PCs that have kept files, in increasing order.
    std::vector<qint64> KeptPcIDs() const;

    // The bytes of a kept file, and the check of them (used by Read and by tests).
    static std::string Compose(const TKeptEventsOwner& owner,
                               const std::vector<TPOAction>& actions);
    static bool Parse(std::string_view bytes, const TKeptEventsOwner& owner, TDateTime now,
                      std::vector<TPOAction>& actions, std::string& why);

private:
    std::filesystem::path folder_;
    int fd_ = -1;
};

} // namespace glx
