#pragma once

#include "shared/model/clock.h"
#include "shared/model/datetime.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace glx {

// Action codes recorded in the action log.
inline constexpr std::uint8_t kActionShutdown = 0;
inline constexpr std::uint8_t kActionSuspended = 1;
inline constexpr std::uint8_t kActionShutdownRemotely = 2;
inline constexpr std::uint8_t kActionBatteryLow = 3;
inline constexpr std::uint8_t kActionAutomaticSuspend = 4;
inline constexpr std::uint8_t kActionAutomaticHibernate = 5;
inline constexpr std::uint8_t kActionAutomaticShutdown = 6;
inline constexpr std::uint8_t kActionWokenUp = 7; // closes the open record
inline constexpr std::uint8_t kActionHibernated = 8;
inline constexpr std::uint8_t kActionHibernatedRemotely = 9;

// The action log file's name in the Windows directory.
inline constexpr std::string_view kActionLogFileName = "GLXActions.dat";
// Sizes of the header ("PWRAC" in UTF-16LE and a 32-bit version) and of one record.
inline constexpr std::size_t kActionLogHeaderSize = 14;
inline constexpr std::size_t kActionLogRecordSize = 24;
inline constexpr std::int32_t kActionLogVersion = 1;

// The display text of an action code ("Unknown (12)" for codes outside the table), before the
// console's translation.
std::string ActionCodeText(int code);

// One recorded power action: what happened, when, and when the PC came back (0 = not yet).
struct TPOAction {
    std::uint8_t ActionCode = 0;
    TDateTime StartTime = 0;
    TDateTime EndTime = 0;

    // True when both times are set.
    bool HasEndTime() const { return EndTime != 0 && StartTime != 0; }
    // EndTime - StartTime as a day fraction, or 0 when there is no end or it is earlier.
    TDateTime Duration() const;
};

// Writes actions into an action log held in a byte string (the in-memory stream).
class TActionLogWriter {
public:
    // Writes the header into an empty stream first. Code 7 closes the last record when it is still
    // open (its end time becomes the time) and adds nothing; any other code appends a record.
    void WriteAction(std::string& stream, std::uint8_t code, TDateTime time) const;
};

// An action log writer that owns its stream; the EVENTS reply and the server upload are built in
// it.
class TActionLogStreamWriter : public TActionLogWriter {
public:
    using TActionLogWriter::WriteAction;
    void WriteAction(std::uint8_t code, TDateTime time) { WriteAction(stream_, code, time); }
    // Appends a record as it stands (code, start, end), writing the header first when empty.
    void AppendRecord(const TPOAction& action);

    const std::string& Stream() const { return stream_; }
    std::string TakeStream() { return std::exchange(stream_, {}); }
    void Clear() { stream_.clear(); }

private:
    std::string stream_;
};

// Reads an action log: the header, then records until the end. A bad header gives no records and
// IsValid false; a record cut short ends the list with IsValid false.
class TActionLogReader {
public:
    // Files larger than this are read only up to it (and IsValid is false); a log this size holds
    // some 700,000 actions, far beyond anything a PC records between two collections.
    static constexpr std::uintmax_t kMaxFileSize = 16u * 1024u * 1024u;

    void LoadFromStream(std::string_view stream);
    // Does nothing when the file is missing; read errors leave the reader empty.
    void LoadFromFile(const std::filesystem::path& path);

    std::size_t Count() const { return items_.size(); }
    // The record at i, or nullptr when i is out of range.
    const TPOAction* Items(std::size_t i) const { return i < items_.size() ? &items_[i] : nullptr; }
    const std::vector<TPOAction>& Actions() const { return items_; }
    bool IsValid() const { return is_valid_; }
    std::int32_t Version() const { return version_; }

private:
    std::vector<TPOAction> items_;
    bool is_valid_ = false;
    std::int32_t version_ = 0;
};

// True when a record with this start time is newer than since: later by more than one second.
bool IsActionSince(TDateTime start, TDateTime since);

// Selects the records of an action log file newer than Since into Output (a complete log with
// header when anything was selected, empty otherwise) and counts them.
class TActionLogFilter {
public:
    explicit TActionLogFilter(std::filesystem::path file_name) : FileName(std::move(file_name)) {}

    void Execute();

    std::filesystem::path FileName;
    TActionLogStreamWriter Output;
    TDateTime Since = 0;
    std::uint64_t Count = 0;
};

// What a collection took from the action log file: the selected records as a complete log, and
// what is needed to remove the records that were read once they have been delivered.
struct ActionLogSelection {
    bool FileExisted = false;
    std::uint64_t Count = 0; // records selected
    std::string Block;       // header and selected records; empty when none were selected
    std::size_t RecordsRead = 0;
    std::uint64_t Generation = 0;
};

// The action log file of one PC. Every access goes through this object, which serialises them:
// LogAction appends (or closes the open record), SelectSince reads, and RemoveSelected deletes
// what a selection read while keeping every record written after it. So a collection (EVENTS, the
// server upload) that selects, sends, and then removes never loses an action logged meanwhile,
// and the writers are never blocked while a collection talks to the network.
class TActionLogFileWriter {
public:
    TActionLogFileWriter(std::filesystem::path file_name, const Clock& clock);

    const std::filesystem::path& FileName() const { return file_name_; }

    // Records the action at the clock's current time. The file is created when missing; a header
    // or a last record that is damaged is repaired first, so the new action can be read back.
    // False when the file could not be written (the action is lost; nothing else happens).
    bool LogAction(std::uint8_t code);
    // LogAction for an action the client starts itself: the record written (open), so that its
    // outcome can be tied to it later; nothing when the file could not be written.
    std::optional<TPOAction> LogOwnAction(std::uint8_t code);
    // Records the action unless the last record is `own` (same code and start) and still open;
    // true when it was skipped for that reason. Both are decided under one lock.
    bool LogActionUnlessOpen(std::uint8_t code, const TPOAction& own);
    // Removes the last record when it is `own` and still open: an action that did not happen.
    // False when it is not there (collected meanwhile, or followed by another record).
    bool RemoveOpenAction(const TPOAction& own);
    // Deletes the file when it exists (CLEAR EVENTS). False when it exists and cannot be deleted.
    bool Clear();

    // The records newer than since (IsActionSince), as a complete log.
    ActionLogSelection SelectSince(TDateTime since);
    // Removes the records that the selection read (all of the file as it was then), keeping the
    // ones written since; the file is deleted when nothing is left. Does nothing when the file
    // was cleared or collected by someone else in the meantime. False on a write error.
    bool RemoveSelected(const ActionLogSelection& selection);

private:
    std::filesystem::path file_name_;
    const Clock& clock_;
    std::mutex mutex_;
    std::uint64_t generation_ = 0; // counts removals, so a stale selection removes nothing
};

} // namespace glx
