/*
 * Reads and writes the binary action log, which is a fixed header (magic bytes and a 32-bit
 * version) followed by 24-byte records, each holding a code and two doubles, all little-endian.
 * Every write goes through WriteActionTo on a ByteStore, either a caller's string or a file opened
 * for one call, so both share the same repair of a damaged header or tail. TActionLogReader parses
 * a whole stream or a size-capped file, and SelectInto copies the records newer than a time into a
 * fresh log. TActionLogFileWriter takes one mutex for every file access and keeps a generation
 * counter, so a selection can be removed later without losing records appended in between.
 */
#include "shared/model/action_log.h"

#include <array>
#include <bit>
#include <cstdio>
#include <fstream>
#include <system_error>

namespace glx {

namespace {

constexpr std::array<unsigned char, 10> kMagic = {'P', 0, 'W', 0, 'R', 0, 'A', 0, 'C', 0};

// Writes the value least significant byte first into four bytes that must already exist at at,
// because nothing is resized here.
void PutU32(std::string& out, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

void PutDouble(std::string& out, std::size_t at, double value) {
    const auto bits = std::bit_cast<std::uint64_t>(value);
    for (int i = 0; i < 8; ++i) {
        out[at + static_cast<std::size_t>(i)] = static_cast<char>((bits >> (8 * i)) & 0xFF);
    }
}

// Builds the value little-endian by walking from the highest offset down and shifting left at each
// step, so bytes 01 02 read with bytes=2 give 0x0201. There is no bounds check; callers make sure
// the range exists.
std::uint64_t GetLittle(std::string_view in, std::size_t at, int bytes) {
    std::uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        value = (value << 8) | static_cast<unsigned char>(in[at + static_cast<std::size_t>(i)]);
    }
    return value;
}

// The version goes right after the magic bytes, and 10 + 4 bytes fill the 14-byte header exactly.
std::string EncodeHeader() {
    std::string header(kActionLogHeaderSize, '\0');
    for (std::size_t i = 0; i < kMagic.size(); ++i) {
        header[i] = static_cast<char>(kMagic[i]);
    }
    PutU32(header, kMagic.size(), static_cast<std::uint32_t>(kActionLogVersion));
    return header;
}

// Record layout: the code as 32 bits at offset 0, four zero bytes, the start time at 8 and the end
// time at 16.
std::string EncodeRecord(const TPOAction& action) {
    std::string record(kActionLogRecordSize, '\0');
    PutU32(record, 0, action.ActionCode);
    PutDouble(record, 8, action.StartTime);
    PutDouble(record, 16, action.EndTime);
    return record;
}

TPOAction DecodeRecord(std::string_view record) {
    TPOAction action;
    action.ActionCode = static_cast<std::uint8_t>(GetLittle(record, 0, 1));
    action.StartTime = std::bit_cast<double>(GetLittle(record, 8, 8));
    action.EndTime = std::bit_cast<double>(GetLittle(record, 16, 8));
    return action;
}

// A valid header needs the full header length, the exact magic bytes and a version of at least 1
// read as signed, so a version field with its top bit set is rejected.
bool HasValidHeader(std::string_view bytes) {
    if (bytes.size() < kActionLogHeaderSize) {
        return false;
    }
    for (std::size_t i = 0; i < kMagic.size(); ++i) {
        if (static_cast<unsigned char>(bytes[i]) != kMagic[i]) {
            return false;
        }
    }
    return static_cast<std::int32_t>(GetLittle(bytes, kMagic.size(), 4)) >= 1;
}

// Random access to the bytes of a log, in memory or in a file, so the writer's rule is written
// once.
class ByteStore {
public:
    virtual ~ByteStore() = default;
    virtual std::uint64_t Size() = 0;
    // Read reports false rather than returning fewer bytes, so no caller ever decodes a short
    // record.
    virtual bool Read(std::uint64_t at, std::string& out, std::size_t count) = 0;
    virtual bool Write(std::uint64_t at, std::string_view bytes) = 0;
    virtual bool Truncate(std::uint64_t size) = 0;
};

class StringStore final : public ByteStore {
public:
    explicit StringStore(std::string& bytes) : bytes_(bytes) {}
    std::uint64_t Size() override { return bytes_.size(); }
    bool Read(std::uint64_t at, std::string& out, std::size_t count) override {
        if (at + count > bytes_.size()) {
            return false;
        }
        out.assign(bytes_, static_cast<std::size_t>(at), count);
        return true;
    }
    bool Write(std::uint64_t at, std::string_view bytes) override {
        const auto pos = static_cast<std::size_t>(at);
        // Writing past the end grows the string first, which fills any gap with zero bytes, so
        // replace only has to overwrite.
        if (pos + bytes.size() > bytes_.size()) {
            bytes_.resize(pos + bytes.size());
        }
        bytes_.replace(pos, bytes.size(), bytes);
        return true;
    }
    bool Truncate(std::uint64_t size) override {
        bytes_.resize(static_cast<std::size_t>(size));
        return true;
    }

private:
    std::string& bytes_;
};

// A file opened for reading and writing (created when missing).
class FileStore final : public ByteStore {
public:
    // Opens an existing file for update. Only when that fails and the file is known not to exist
    // is it created empty; an existing file that cannot be opened, or a failed existence check,
    // leaves the store closed.
    explicit FileStore(const std::filesystem::path& path) : path_(path) {
        file_ = Open(path, "r+b");
        if (file_ == nullptr) {
            std::error_code error;
            if (!std::filesystem::exists(path, error) && !error) {
                file_ = Open(path, "w+b");
            }
        }
    }
    ~FileStore() override {
        if (file_ != nullptr) {
            std::fclose(file_);
        }
    }
    FileStore(const FileStore&) = delete;
    FileStore& operator=(const FileStore&) = delete;

    bool IsOpen() const { return file_ != nullptr; }
    // The fclose result is returned so a failed final flush counts as a failed write. This needs
    // an open file, and afterwards the destructor does nothing.
    bool Close() {
        const bool ok = std::fclose(file_) == 0;
        file_ = nullptr;
        return ok;
    }
    // Flushes first so the size on disk includes buffered writes. An error reports 0, which
    // WriteActionTo treats as an empty log.
    std::uint64_t Size() override {
        std::error_code error;
        std::fflush(file_);
        const auto size = std::filesystem::file_size(path_, error);
        return error ? 0 : size;
    }
    bool Read(std::uint64_t at, std::string& out, std::size_t count) override {
        out.assign(count, '\0');
        return Seek(at) && std::fread(out.data(), 1, count, file_) == count;
    }
    bool Write(std::uint64_t at, std::string_view bytes) override {
        return Seek(at) && std::fwrite(bytes.data(), 1, bytes.size(), file_) == bytes.size() &&
               std::fflush(file_) == 0;
    }
    bool Truncate(std::uint64_t size) override {
        std::fflush(file_);
        std::error_code error;
        std::filesystem::resize_file(path_, size, error);
        return !error;
    }

private:
    // On Windows both the path and the mode go to the wide-character open; the mode is ASCII, so
    // widening it one char at a time is enough.
    static std::FILE* Open(const std::filesystem::path& path, const char* mode) {
#ifdef _WIN32
        const std::wstring wide_mode(mode, mode + std::char_traits<char>::length(mode));
        return _wfopen(path.c_str(), wide_mode.c_str());
#else
        return std::fopen(path.c_str(), mode);
#endif
    }
    bool Seek(std::uint64_t at) {
        return std::fseek(file_, static_cast<long>(at), SEEK_SET) == 0;
    }

    std::filesystem::path path_;
    std::FILE* file_ = nullptr;
};

// The writer's rule on any store. A store that is not empty but holds no valid header, or ends
// in part of a record, is repaired first: otherwise everything written after the damage would be
// unreadable.
bool WriteActionTo(ByteStore& store, std::uint8_t code, TDateTime time) {
    std::uint64_t size = store.Size();
    std::string bytes;
    // A store that is not empty but cannot yield a valid header is emptied and started over; a
    // 10-byte store, for example, is too short for a header.
    if (size > 0 && (!store.Read(0, bytes, kActionLogHeaderSize) || !HasValidHeader(bytes))) {
        if (!store.Truncate(0)) {
            return false;
        }
        size = 0;
    }
    if (size == 0) {
        if (!store.Write(0, EncodeHeader())) {
            return false;
        }
        size = kActionLogHeaderSize;
    }
    // Example: a store of 14 + 24 + 5 = 43 bytes has 5 partial bytes and is cut to 38, leaving one
    // whole record.
    const std::uint64_t partial = (size - kActionLogHeaderSize) % kActionLogRecordSize;
    if (partial != 0) {
        if (!store.Truncate(size - partial)) {
            return false;
        }
        size -= partial;
    }
    // Woken up never adds a record. When there is no record, or the last one is already closed
    // (its end time is not 0), there is nothing to do and the call still succeeds.
    if (code == kActionWokenUp) {
        if (size < kActionLogHeaderSize + kActionLogRecordSize) {
            return true;
        }
        const std::uint64_t last = size - kActionLogRecordSize;
        if (!store.Read(last, bytes, kActionLogRecordSize)) {
            return false;
        }
        TPOAction action = DecodeRecord(bytes);
        if (action.EndTime != 0) {
            return true;
        }
        action.EndTime = time;
        // Rewrite only the end time so the stored code field stays as it was.
        return store.Write(last + 16, EncodeRecord(action).substr(16));
    }
    // Every other code appends a new open record with end time 0.
    return store.Write(size, EncodeRecord(TPOAction{code, time, 0}));
}

} // namespace

std::string ActionCodeText(int code) {
    switch (code) {
    case kActionShutdown:
        return "Shutdown by Greenlatch";
    case kActionSuspended:
        return "Suspended by Greenlatch";
    case kActionShutdownRemotely:
        return "Shutdown Remotely by Greenlatch";
    case kActionBatteryLow:
        return "Battery Low";
    case kActionAutomaticSuspend:
        return "Automatic Suspend";
    case kActionAutomaticHibernate:
        return "Automatic Hibernate";
    case kActionAutomaticShutdown:
        return "Automatic Shutdown";
    case kActionWokenUp:
        return "PC woken up";
    case kActionHibernated:
        return "Hibernated by Greenlatch";
    case kActionHibernatedRemotely:
        return "Hibernated Remotely by Greenlatch";
    default:
        return "Unknown (" + std::to_string(code) + ")";
    }
}

TDateTime TPOAction::Duration() const {
    return EndTime != 0 && EndTime >= StartTime ? EndTime - StartTime : 0.0;
}

void TActionLogWriter::WriteAction(std::string& stream, std::uint8_t code, TDateTime time) const {
    StringStore store(stream);
    WriteActionTo(store, code, time);
}

// Unlike WriteAction, this appends with no repair and keeps the end time it is given, so copied
// records stay unchanged.
void TActionLogStreamWriter::AppendRecord(const TPOAction& action) {
    if (stream_.empty()) {
        stream_ = EncodeHeader();
    }
    stream_ += EncodeRecord(action);
}

// The state is reset first, so a bad header leaves an empty, invalid reader with version 0.
void TActionLogReader::LoadFromStream(std::string_view stream) {
    items_.clear();
    is_valid_ = false;
    version_ = 0;
    if (!HasValidHeader(stream)) {
        return;
    }
    is_valid_ = true;
    version_ = static_cast<std::int32_t>(GetLittle(stream, kMagic.size(), 4));
    stream.remove_prefix(kActionLogHeaderSize);
    items_.reserve(stream.size() / kActionLogRecordSize);
    // Example: 14 + 50 bytes gives two records and 2 leftover bytes; both records are kept, but
    // the leftover marks the log invalid.
    while (stream.size() >= kActionLogRecordSize) {
        items_.push_back(DecodeRecord(stream.substr(0, kActionLogRecordSize)));
        stream.remove_prefix(kActionLogRecordSize);
    }
    if (!stream.empty()) {
        is_valid_ = false;
    }
}

// A missing file, or a failed existence check, leaves the earlier contents as they were; every
// later failure has already cleared them.
void TActionLogReader::LoadFromFile(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::exists(path, error)) {
        return;
    }
    items_.clear();
    is_valid_ = false;
    version_ = 0;
    const auto size = std::filesystem::file_size(path, error);
    if (error) {
        return;
    }
    // An oversized file is read only up to kMaxFileSize, so the records in that prefix are kept
    // but the result is invalid.
    const bool too_large = size > kMaxFileSize;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return;
    }
    std::string bytes(static_cast<std::size_t>(too_large ? kMaxFileSize : size), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (in.bad()) {
        return;
    }
    // gcount gives the bytes actually read, so a file that shrank after the size check is still
    // parsed as read.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    LoadFromStream(bytes);
    if (too_large) {
        is_valid_ = false;
    }
}

bool IsActionSince(TDateTime start, TDateTime since) {
    return start > since && start - since > kOneSecond;
}

namespace {

// Copies the selected records of a reader into out, each as it stands in the file.
std::uint64_t SelectInto(const TActionLogReader& reader, TDateTime since,
                         TActionLogStreamWriter& out) {
    std::uint64_t count = 0;
    for (const TPOAction& action : reader.Actions()) {
        if (IsActionSince(action.StartTime, since)) {
            ++count;
            // The end time is copied only when both times are set, so a record with a zero start
            // goes out with end 0.
            out.AppendRecord(TPOAction{action.ActionCode, action.StartTime,
                                       action.HasEndTime() ? action.EndTime : 0.0});
        }
    }
    return count;
}

} // namespace

// Count and Output are reset first, so a missing file gives 0 and an output with no header at all.
void TActionLogFilter::Execute() {
    Count = 0;
    Output.Clear();
    std::error_code error;
    if (!std::filesystem::exists(FileName, error)) {
        return;
    }
    TActionLogReader reader;
    reader.LoadFromFile(FileName);
    Count = SelectInto(reader, Since, Output);
}

TActionLogFileWriter::TActionLogFileWriter(std::filesystem::path file_name, const Clock& clock)
    : file_name_(std::move(file_name)), clock_(clock) {}

// Each call opens the file, repairs it or appends, and closes it under the mutex; it succeeds only
// when both the write and the close succeed.
bool TActionLogFileWriter::LogAction(std::uint8_t code) {
    std::lock_guard lock(mutex_);
    FileStore store(file_name_);
    if (!store.IsOpen()) {
        return false;
    }
    const bool written = WriteActionTo(store, code, clock_.Now());
    return store.Close() && written;
}

// Returns the record exactly as written, so LogActionUnlessOpen and RemoveOpenAction can match it
// by code and start time. Woken up closes a record instead of adding one, so it returns nothing
// even when the write worked.
std::optional<TPOAction> TActionLogFileWriter::LogOwnAction(std::uint8_t code) {
    std::lock_guard lock(mutex_);
    FileStore store(file_name_);
    if (!store.IsOpen()) {
        return std::nullopt;
    }
    const TPOAction action{code, clock_.Now(), 0};
    const bool written = WriteActionTo(store, code, action.StartTime);
    if (!store.Close() || !written || code == kActionWokenUp) {
        return std::nullopt;
    }
    return action;
}

namespace {

// True when the store's last whole record is `own`, still open; its offset goes to `at`.
bool LastRecordIsOpen(ByteStore& store, const TPOAction& own, std::uint64_t& at) {
    // Returns false without repairing anything when the store is too short for a record, ends in
    // part of one, or has a bad header.
    const std::uint64_t size = store.Size();
    if (size < kActionLogHeaderSize + kActionLogRecordSize ||
        (size - kActionLogHeaderSize) % kActionLogRecordSize != 0) {
        return false;
    }
    std::string bytes;
    if (!store.Read(0, bytes, kActionLogHeaderSize) || !HasValidHeader(bytes)) {
        return false;
    }
    at = size - kActionLogRecordSize;
    if (!store.Read(at, bytes, kActionLogRecordSize)) {
        return false;
    }
    const TPOAction last = DecodeRecord(bytes);
    return last.ActionCode == own.ActionCode && last.StartTime == own.StartTime &&
           last.EndTime == 0;
}

} // namespace

// Only a skipped write returns true. Otherwise the action is written and the result is false
// whatever the write's outcome.
bool TActionLogFileWriter::LogActionUnlessOpen(std::uint8_t code, const TPOAction& own) {
    std::lock_guard lock(mutex_);
    FileStore store(file_name_);
    if (!store.IsOpen()) {
        return false;
    }
    std::uint64_t at = 0;
    if (LastRecordIsOpen(store, own, at)) {
        return true;
    }
    WriteActionTo(store, code, clock_.Now());
    store.Close();
    return false;
}

// Existence is checked first because the FileStore constructor would otherwise create an empty
// file just to find nothing in it.
bool TActionLogFileWriter::RemoveOpenAction(const TPOAction& own) {
    std::lock_guard lock(mutex_);
    std::error_code error;
    if (!std::filesystem::exists(file_name_, error)) {
        return false;
    }
    FileStore store(file_name_);
    if (!store.IsOpen()) {
        return false;
    }
    std::uint64_t at = 0;
    // Truncating at that record's offset drops only the last record and leaves the header and
    // every earlier record.
    if (!LastRecordIsOpen(store, own, at) || !store.Truncate(at)) {
        return false;
    }
    return store.Close();
}

// Bumping the generation makes every earlier selection stale, so a later RemoveSelected with one
// of them does nothing; this happens even if the delete fails. A missing file is not an error for
// remove.
bool TActionLogFileWriter::Clear() {
    std::lock_guard lock(mutex_);
    ++generation_;
    std::error_code error;
    std::filesystem::remove(file_name_, error);
    return !error;
}

// The generation and the records are taken under one lock, so any Clear or RemoveSelected that
// follows makes this selection stale. RecordsRead counts every record read, selected or not,
// because removal takes the whole file as it was.
ActionLogSelection TActionLogFileWriter::SelectSince(TDateTime since) {
    std::lock_guard lock(mutex_);
    ActionLogSelection selection;
    selection.Generation = generation_;
    std::error_code error;
    if (!std::filesystem::exists(file_name_, error)) {
        return selection;
    }
    selection.FileExisted = true;
    TActionLogReader reader;
    reader.LoadFromFile(file_name_);
    TActionLogStreamWriter out;
    selection.Count = SelectInto(reader, since, out);
    selection.Block = out.TakeStream();
    selection.RecordsRead = reader.Count();
    return selection;
}

bool TActionLogFileWriter::RemoveSelected(const ActionLogSelection& selection) {
    std::lock_guard lock(mutex_);
    // A selection from a missing file or an older generation counts as done, since nothing of it
    // is left to remove.
    if (!selection.FileExisted || selection.Generation != generation_) {
        return true;
    }
    // The generation is bumped before the work, so repeating the call with the same selection does
    // nothing, even if this call fails.
    ++generation_;
    TActionLogReader reader;
    reader.LoadFromFile(file_name_);
    std::error_code error;
    // Example: the selection read 5 records. If the file now holds 5, all of it was delivered and
    // the file is deleted; if it holds 7, records 5 and 6 are kept.
    if (reader.Count() <= selection.RecordsRead) {
        std::filesystem::remove(file_name_, error);
        return !error;
    }
    // Records were logged after the selection: keep them, in a fresh file.
    TActionLogStreamWriter rest;
    for (std::size_t i = selection.RecordsRead; i < reader.Count(); ++i) {
        rest.AppendRecord(*reader.Items(i));
    }
    // The kept records are written to a temporary file that is renamed over the log, so a failed
    // write leaves the old file in place.
    std::filesystem::path temporary = file_name_;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(rest.Stream().data(), static_cast<std::streamsize>(rest.Stream().size()));
        out.close();
        if (!out) {
            std::filesystem::remove(temporary, error);
            return false;
        }
    }
    std::filesystem::rename(temporary, file_name_, error);
    return !error;
}

} // namespace glx
