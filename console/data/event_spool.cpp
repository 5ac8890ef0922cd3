/*
 * Keeps the power events of each PC in its own file inside a folder held open by descriptor. Open
 * checks the folder once and stores the descriptor in fd_. Write, Remove, Read, SetAside and
 * KeptPcIDs all act relative to fd_ and report that the folder is not open when it is missing.
 * Write builds the bytes with Compose, writes them to a temporary name and renames that over the
 * PC's file. Read opens without following links and checks owner, mode and size, then passes the
 * bytes to Parse, which returns the actions only after checking the header, the record size and
 * the time order.
 */
#include "console/data/event_spool.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace glx {

namespace {

constexpr std::string_view kMagic = "GLXKEPT 1 ";
// KeptPcIDs recognises kept files by the PC prefix and this suffix. The .tmp and .unreadable names
// therefore never count.
constexpr std::string_view kSuffix = ".events";
// A client's clock may run ahead of the console's; a day of it is taken, more is not.
constexpr TDateTime kClockSlack = 1.0;
// No PC recorded an action before this (2000-01-01).
constexpr TDateTime kEarliest = 36526.0;

std::string ErrnoText(const std::string& what, int error) {
    return what + ": " + std::strerror(error);
}

// Writes all of the bytes; false with errno set on failure.
bool WriteAll(int fd, std::string_view bytes) {
    // A short write leaves the rest in bytes for the next pass. EINTR retries, and any other error
    // stops with errno kept for the caller.
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace

TEventSpool::TEventSpool(std::filesystem::path folder) : folder_(std::move(folder)) {}

TEventSpool::~TEventSpool() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

// Returns at once when the folder is already open. fail closes any descriptor opened so far, so a
// refused folder never stays open. EEXIST from mkdir is accepted because an existing folder then
// goes through the same checks.
bool TEventSpool::Open(bool create, std::string* why) {
    auto fail = [&](const std::string& text) {
        if (why) {
            *why =
                "The folder of kept Power Events " + folder_.string() + " cannot be used: " + text;
        }
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
        return false;
    };
    if (fd_ >= 0) {
        return true;
    }
    if (folder_.empty()) {
        return fail("it has no name");
    }
    if (create && ::mkdir(folder_.c_str(), 0700) != 0 && errno != EEXIST) {
        return fail(ErrnoText("it cannot be made", errno));
    }
    // O_NOFOLLOW makes a symlink at the path fail with ELOOP, and O_DIRECTORY makes a plain file
    // fail with ENOTDIR. Both cases get the message below.
    fd_ = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd_ < 0) {
        const int error = errno;
        if (error == ELOOP || error == ENOTDIR) {
            return fail("it is a link or not a folder; remove it and let the console make it");
        }
        return fail(ErrnoText("it cannot be opened", error));
    }
    // The open folder is judged, so nothing can be swapped in after the check.
    struct stat info {};
    if (::fstat(fd_, &info) != 0) {
        return fail(ErrnoText("it cannot be read", errno));
    }
    if (info.st_uid != ::geteuid()) {
        return fail("it belongs to user " + std::to_string(info.st_uid) +
                    ", not to this one; remove it and let the console make it");
    }
    // Any group or other bit refuses the folder. For example, mode 0750 is refused and 0700
    // passes.
    if ((info.st_mode & 077) != 0) {
        return fail("others have rights to it; make it private with chmod 700 " + folder_.string());
    }
    return true;
}

// For example, id 42 gives PC42.events.
std::string TEventSpool::FileName(qint64 pc_id) {
    return "PC" + std::to_string(pc_id) + std::string(kSuffix);
}

std::string TEventSpool::Compose(const TKeptEventsOwner& owner,
                                 const std::vector<TPOAction>& actions) {
    TActionLogStreamWriter writer;
    for (const TPOAction& action : actions) {
        writer.AppendRecord(action);
    }
    QString name = owner.ComputerName;
    // The header ends at the first newline, so a line break in the name would cut it short. Line
    // breaks are therefore replaced by spaces.
    name.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    return std::string(kMagic) + std::to_string(owner.PcID) + ' ' + name.toStdString() + '\n' +
           writer.Stream();
}

// Only the first space splits the id from the name, so a name with spaces survives. The name is
// compared with the owner's without regard to case. actions is cleared first and filled only on
// success.
bool TEventSpool::Parse(std::string_view bytes, const TKeptEventsOwner& owner, TDateTime now,
                        std::vector<TPOAction>& actions, std::string& why) {
    actions.clear();
    const std::size_t line_end = bytes.find('\n');
    if (!bytes.starts_with(kMagic) || line_end == std::string_view::npos) {
        why = "it is not a file of kept Power Events";
        return false;
    }
    const std::string_view line = bytes.substr(kMagic.size(), line_end - kMagic.size());
    const std::size_t space = line.find(' ');
    const std::string id_text(line.substr(0, space));
    const std::string name(space == std::string_view::npos ? std::string_view()
                                                           : line.substr(space + 1));
    char* end = nullptr;
    const long long id = std::strtoll(id_text.c_str(), &end, 10);
    // strtoll must consume the whole id text. For example, "42x" leaves end on 'x' and the file is
    // refused.
    if (id_text.empty() || end == nullptr || *end != '\0' || id != owner.PcID ||
        QString::fromStdString(name).compare(owner.ComputerName, Qt::CaseInsensitive) != 0) {
        why = "it belongs to PC " + id_text + " (" + name + "), not to PC " +
              std::to_string(owner.PcID) + " (" + owner.ComputerName.toStdString() + ")";
        return false;
    }
    const std::string_view image = bytes.substr(line_end + 1);
    // For example, the header size plus three record sizes passes, while one byte more is refused
    // before the reader sees it.
    if (image.size() < kActionLogHeaderSize ||
        (image.size() - kActionLogHeaderSize) % kActionLogRecordSize != 0) {
        why = "its size is not a whole number of records";
        return false;
    }
    TActionLogReader reader;
    reader.LoadFromStream(image);
    if (!reader.IsValid()) {
        why = "its records cannot be read";
        return false;
    }
    // Start times must not go down, though equal starts pass. An end time of 0 skips the end
    // checks. Both times may run up to kClockSlack past now.
    TDateTime previous = 0;
    for (const TPOAction& action : reader.Actions()) {
        const bool start_sane =
            action.StartTime >= kEarliest && action.StartTime <= now + kClockSlack;
        const bool end_sane = action.EndTime == 0 || (action.EndTime >= action.StartTime &&
                                                      action.EndTime <= now + kClockSlack);
        if (!start_sane || !end_sane || action.StartTime < previous) {
            why = "it holds a record with times that cannot be true (" +
                  FormatDateTimeText(action.StartTime) + " to " +
                  (action.EndTime == 0 ? std::string("-") : FormatDateTimeText(action.EndTime)) +
                  ")";
            return false;
        }
        previous = action.StartTime;
    }
    actions = reader.Actions();
    return true;
}

std::string TEventSpool::Write(const TKeptEventsOwner& owner,
                               const std::vector<TPOAction>& actions) const {
    if (fd_ < 0) {
        return "the folder of kept Power Events is not open";
    }
    // An empty list removes the file rather than writing one with no records.
    if (actions.empty()) {
        return Remove(owner.PcID);
    }
    const std::string name = FileName(owner.PcID);
    const std::string temporary = name + ".tmp";
    const std::string bytes = Compose(owner, actions);
    // O_EXCL with mode 0600 guarantees a new, private temporary. An existing one is unlinked and
    // creation is retried once.
    constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int out = ::openat(fd_, temporary.c_str(), kFlags, 0600);
    if (out < 0 && errno == EEXIST) {
        // Left by a console stopped while writing; the folder is ours, so the name is too.
        ::unlinkat(fd_, temporary.c_str(), 0);
        out = ::openat(fd_, temporary.c_str(), kFlags, 0600);
    }
    if (out < 0) {
        return ErrnoText(temporary + " cannot be made", errno);
    }
    const bool written = WriteAll(out, bytes) && ::fsync(out) == 0;
    // errno is saved before close, which could overwrite it.
    const int write_error = errno;
    ::close(out);
    if (!written) {
        ::unlinkat(fd_, temporary.c_str(), 0);
        return ErrnoText(temporary + " cannot be written", write_error);
    }
    // The rename replaces the old file in one step, so a reader sees either the old content or the
    // new. The folder fsync afterwards makes the rename itself durable.
    if (::renameat(fd_, temporary.c_str(), fd_, name.c_str()) != 0) {
        const int error = errno;
        ::unlinkat(fd_, temporary.c_str(), 0);
        return ErrnoText(name + " cannot be replaced", error);
    }
    if (::fsync(fd_) != 0) {
        return ErrnoText("the folder of kept Power Events cannot be synced", errno);
    }
    return {};
}

std::string TEventSpool::Remove(qint64 pc_id) const {
    if (fd_ < 0) {
        return "the folder of kept Power Events is not open";
    }
    const std::string name = FileName(pc_id);
    // A file that is already missing counts as removed, and the folder is not synced in that case.
    if (::unlinkat(fd_, name.c_str(), 0) != 0) {
        if (errno == ENOENT) {
            return {};
        }
        return ErrnoText(name + " cannot be removed", errno);
    }
    if (::fsync(fd_) != 0) {
        return ErrnoText("the folder of kept Power Events cannot be synced", errno);
    }
    return {};
}

TEventSpool::ReadResult TEventSpool::Read(const TKeptEventsOwner& owner, TDateTime now,
                                          std::vector<TPOAction>& actions, std::string& why) const {
    actions.clear();
    if (fd_ < 0) {
        why = "the folder of kept Power Events is not open";
        return ReadResult::Refused;
    }
    const std::string name = FileName(owner.PcID);
    // O_NONBLOCK keeps open from hanging when the name is a FIFO; the S_ISREG check below then
    // refuses it.
    const int in = ::openat(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (in < 0) {
        if (errno == ENOENT) {
            return ReadResult::Absent;
        }
        why = ErrnoText(name + " cannot be opened", errno);
        return ReadResult::Refused;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{in};
    struct stat info {};
    if (::fstat(in, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
        (info.st_mode & 022) != 0) {
        why = name + " is not a private file of this user";
        return ReadResult::Refused;
    }
    // The limit is the largest action-log image plus 4096 bytes. The size is checked before the
    // buffer is allocated.
    const auto limit = static_cast<off_t>(TActionLogReader::kMaxFileSize + 4096);
    if (info.st_size > limit) {
        why = name + " is too large to be a file of kept Power Events";
        return ReadResult::Refused;
    }
    std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t got = 0;
    // Reads until the stat size is filled. End of file or an error stops early, and the buffer is
    // trimmed to what arrived, leaving Parse to judge a short file.
    while (got < bytes.size()) {
        const ssize_t n = ::read(in, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    std::string problem;
    if (!Parse(bytes, owner, now, actions, problem)) {
        why = name + ": " + problem;
        return ReadResult::Refused;
    }
    return ReadResult::Good;
}

// renameat replaces an earlier .unreadable file of the same PC. The path is returned whatever the
// folder sync gives.
std::filesystem::path TEventSpool::SetAside(qint64 pc_id) const {
    if (fd_ < 0) {
        return {};
    }
    const std::string name = FileName(pc_id);
    const std::string aside = name + ".unreadable";
    if (::renameat(fd_, name.c_str(), fd_, aside.c_str()) != 0) {
        return {};
    }
    ::fsync(fd_);
    return folder_ / aside;
}

std::vector<qint64> TEventSpool::KeptPcIDs() const {
    std::vector<qint64> ids;
    if (fd_ < 0) {
        return ids;
    }
    // fdopendir takes ownership of the descriptor it is given, and closedir closes it. A fresh
    // descriptor is therefore opened so that fd_ stays open.
    const int copy = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0) {
        return ids;
    }
    DIR* dir = ::fdopendir(copy);
    if (dir == nullptr) {
        ::close(copy);
        return ids;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (!name.starts_with("PC") || !name.ends_with(kSuffix)) {
            continue;
        }
        // For example, PC42.events leaves 42. The 18-digit cap keeps the value below the 64-bit
        // limit, so stoll cannot throw.
        const std::string digits(name.substr(2, name.size() - 2 - kSuffix.size()));
        if (digits.empty() || digits.size() > 18 ||
            !std::all_of(digits.begin(), digits.end(),
                         [](char c) { return c >= '0' && c <= '9'; })) {
            continue;
        }
        ids.push_back(std::stoll(digits));
    }
    ::closedir(dir);
    // readdir returns names in no set order, hence the sort.
    std::sort(ids.begin(), ids.end());
    return ids;
}

} // namespace glx
