/*
 * Tests the action log in several ways: the byte-exact output of the stream writer, tolerant
 * reading of damaged logs, the file writer's clock-stamped records and own-action checks, the time
 * filter, and collecting records by selecting them and later removing just those. Expected bytes
 * are built from kHeader and Record, so most cases compare against the writer's own encoding
 * rather than hand-written records. Each file test runs in its own temporary folder with a
 * FakeClock that starts at kEvening.
 */
#include "shared/model/action_log.h"
#include "shared/model/testing/fake_clock.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <ostream>
#include <thread>
#include <unistd.h>

namespace glx {
namespace {

// Turns pairs of hex digits into bytes. A trailing odd digit is dropped because the loop needs two
// characters, and a non-hex pair makes std::stoi throw.
std::string Hex(std::string_view hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return bytes;
}

const std::string kHeader = Hex("500057005200410043000100"
                                "0000");

// The code is cut to one byte before writing, so 0x105 is stored as 5. The writer's header is
// stripped to leave only the record.
std::string Record(std::uint32_t code, TDateTime start, TDateTime end) {
    TActionLogStreamWriter writer;
    writer.AppendRecord(TPOAction{static_cast<std::uint8_t>(code), start, end});
    return writer.Stream().substr(kActionLogHeaderSize);
}

// The two times are eight hours apart across a leap day, so a FakeClock advanced by 8 hours from
// kEvening reads exactly kMorning.
const TDateTime kEvening = EncodeDateTime(2024, 2, 29, 22, 0, 0);
const TDateTime kMorning = EncodeDateTime(2024, 3, 1, 6, 0, 0);

TEST(ActionLogWriter, SuspendThenWakeIsOneClosedRecordByteForByte) {
    TActionLogStreamWriter writer;
    writer.WriteAction(kActionAutomaticSuspend, kEvening);
    writer.WriteAction(kActionWokenUp, kMorning);
    writer.WriteAction(kActionWokenUp, kMorning + 0.5); // a second wake changes nothing
    EXPECT_EQ(writer.Stream(), kHeader + Hex("04000000"
                                             "00000000"
                                             "55555555fd24e640"    // 45351.91666 = 22:00
                                             "000000000825e640")); // 45352.25 = 06:00 next day
}

// With no record to close, a wake leaves only the header, and a second wake adds no second header.
TEST(ActionLogWriter, WakeOnAnEmptyOrRecordlessLogWritesOnlyTheHeader) {
    TActionLogStreamWriter writer;
    writer.WriteAction(kActionWokenUp, kMorning);
    EXPECT_EQ(writer.Stream(), kHeader);
    writer.WriteAction(kActionWokenUp, kMorning);
    EXPECT_EQ(writer.Stream(), kHeader);
}

// The shutdown and hibernate records are left open; the wake closes only the last one, so the
// shutdown record keeps end time 0.
TEST(ActionLogWriter, OtherCodesAppendOpenRecords) {
    TActionLogStreamWriter writer;
    writer.WriteAction(kActionShutdown, kEvening);
    writer.WriteAction(kActionHibernated, kMorning);
    writer.WriteAction(kActionWokenUp, kMorning + 0.25);
    EXPECT_EQ(writer.Stream(),
              kHeader + Record(0, kEvening, 0) + Record(8, kMorning, kMorning + 0.25));
}

// One read case: the bytes, how many records should be read, whether the log counts as valid, and
// the version reported.
struct ReadCase {
    const char* name;
    std::string bytes;
    std::size_t count;
    bool valid;
    std::int32_t version;
    friend std::ostream& operator<<(std::ostream& out, const ReadCase& c) { return out << c.name; }
};

std::vector<ReadCase> ReadCases() {
    const std::string three =
        Record(4, kEvening, kMorning) + Record(0x105, kMorning, 0) + Record(2, kMorning + 1, 0);
    // The cases splice the header as 10 bytes of magic plus a 4-byte little-endian version. A bad
    // header gives no records and version 0, while a cut after whole records keeps those records
    // and version 1 but marks the log invalid.
    return {
        {"empty", "", 0, false, 0},
        {"short", kHeader.substr(0, 9), 0, false, 0},
        {"header cut in the version", kHeader.substr(0, 12), 0, false, 0},
        {"wrong magic", Hex("50005700520041004400") + kHeader.substr(10), 0, false, 0},
        {"version 0", kHeader.substr(0, 10) + Hex("00000000"), 0, false, 0},
        {"negative version", kHeader.substr(0, 10) + Hex("ffffffff"), 0, false, 0},
        {"header only", kHeader, 0, true, 1},
        {"version 2", kHeader.substr(0, 10) + Hex("02000000") + three, 3, true, 2},
        {"three records", kHeader + three, 3, true, 1},
        {"three and a cut record", kHeader + three + std::string(10, 'x'), 3, false, 1},
    };
}

class ActionLogRead : public testing::TestWithParam<ReadCase> {};

TEST_P(ActionLogRead, ReadsWhatIsThere) {
    const ReadCase& c = GetParam();
    TActionLogReader reader;
    reader.LoadFromStream(c.bytes);
    EXPECT_EQ(reader.Count(), c.count);
    EXPECT_EQ(reader.IsValid(), c.valid);
    EXPECT_EQ(reader.Version(), c.version);
    // Items is expected to return null one past the last record rather than throw.
    EXPECT_EQ(reader.Items(c.count), nullptr);
    if (c.count == 3) {
        EXPECT_EQ(reader.Items(0)->ActionCode, 4);
        EXPECT_DOUBLE_EQ(reader.Items(0)->StartTime, kEvening);
        EXPECT_DOUBLE_EQ(reader.Items(0)->EndTime, kMorning);
        EXPECT_EQ(reader.Items(1)->ActionCode, 5); // the low byte of 0x105
        EXPECT_EQ(reader.Items(2)->EndTime, 0.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ActionLogRead, testing::ValuesIn(ReadCases()));

TEST(ActionLog, CodeTextsAndDurations) {
    EXPECT_EQ(ActionCodeText(0), "Shutdown by Greenlatch");
    EXPECT_EQ(ActionCodeText(7), "PC woken up");
    EXPECT_EQ(ActionCodeText(9), "Hibernated Remotely by Greenlatch");
    EXPECT_EQ(ActionCodeText(12), "Unknown (12)");
    EXPECT_DOUBLE_EQ((TPOAction{4, kEvening, kMorning}.Duration()), kMorning - kEvening);
    EXPECT_EQ((TPOAction{4, kMorning, kEvening}.Duration()), 0.0);
    EXPECT_EQ((TPOAction{4, kMorning, 0}.Duration()), 0.0);
    EXPECT_FALSE((TPOAction{4, 0, kMorning}.HasEndTime()));
    EXPECT_TRUE((TPOAction{4, kEvening, kMorning}.HasEndTime()));
}

class ActionLogFile : public testing::Test {
protected:
    // The folder name carries the process id and the test name, so concurrent runs and separate
    // tests do not share a log file.
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("glx_actionlog_test_" + std::to_string(::getpid()) + "_" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        path_ = dir_ / std::string(kActionLogFileName);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string Bytes() const {
        std::ifstream in(path_, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Replaces the whole file with the given bytes, to plant damaged or hand-made logs.
    void Put(const std::string& bytes) const { std::ofstream(path_, std::ios::binary) << bytes; }

    std::filesystem::path dir_;
    std::filesystem::path path_;
    FakeClock clock_{kEvening};
};

// FakeClock starts at kEvening, so the suspend record starts at 22:00 and the wake 8 hours later
// closes it at kMorning. Clear also succeeds on a file that is already gone.
TEST_F(ActionLogFile, LogsAtTheClockTimeAndClosesOnWake) {
    TActionLogFileWriter log(path_, clock_);
    ASSERT_TRUE(log.LogAction(kActionAutomaticSuspend));
    clock_.Advance(std::chrono::hours(8));
    ASSERT_TRUE(log.LogAction(kActionWokenUp));
    EXPECT_EQ(Bytes(), kHeader + Record(4, kEvening, kMorning));
    EXPECT_TRUE(log.Clear());
    EXPECT_FALSE(std::filesystem::exists(path_));
    EXPECT_TRUE(log.Clear());
}

// An own action's record is found again only while it is the last record and still open.
TEST_F(ActionLogFile, OwnOpenActionIsSkippedOverOrTakenBackOnlyWhileItIsLastAndOpen) {
    struct Case {
        const char* what;
        std::function<void(TActionLogFileWriter&)> after_own; // what happens after it
        bool found;
    };
    const Case cases[] = {
        {"still last and open", [](TActionLogFileWriter&) {}, true},
        {"closed by a wake", [](TActionLogFileWriter& log) { log.LogAction(kActionWokenUp); },
         false},
        {"another record after it",
         [](TActionLogFileWriter& log) { log.LogAction(kActionShutdownRemotely); }, false},
        {"collected meanwhile", [](TActionLogFileWriter& log) { log.Clear(); }, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Each case is run through both RemoveOpenAction and LogActionUnlessOpen, each time from a
        // fresh file.
        for (const bool remove : {false, true}) {
            std::filesystem::remove(path_);
            TActionLogFileWriter log(path_, clock_);
            const std::optional<TPOAction> own = log.LogOwnAction(kActionSuspended);
            ASSERT_TRUE(own.has_value());
            EXPECT_EQ(own->ActionCode, kActionSuspended);
            EXPECT_EQ(own->StartTime, kEvening);
            // Records written after the own one start one second later than it.
            clock_.Advance(std::chrono::seconds(1));
            k.after_own(log);
            TActionLogReader before;
            before.LoadFromFile(path_);
            TActionLogReader after;
            if (remove) {
                EXPECT_EQ(log.RemoveOpenAction(*own), k.found);
                after.LoadFromFile(path_);
                EXPECT_EQ(after.Count(), before.Count() - (k.found ? 1 : 0));
            } else {
                // When the own record is found it counts as still open, so nothing is written and
                // the call returns true. Otherwise an automatic-suspend record is appended and the
                // call returns false.
                EXPECT_EQ(log.LogActionUnlessOpen(kActionAutomaticSuspend, *own), k.found);
                after.LoadFromFile(path_);
                ASSERT_EQ(after.Count(), before.Count() + (k.found ? 0 : 1));
                if (!k.found) {
                    EXPECT_EQ(after.Actions().back().ActionCode, kActionAutomaticSuspend);
                }
            }
            // Resets the wall clock so that the next round's own record again starts at kEvening,
            // as the check on its start time expects.
            clock_.Set(kEvening);
        }
    }
}

TEST_F(ActionLogFile, WakeFirstCreatesAHeaderOnlyFile) {
    TActionLogFileWriter log(path_, clock_);
    ASSERT_TRUE(log.LogAction(kActionWokenUp));
    EXPECT_EQ(Bytes(), kHeader);
}

// The parent folder does not exist, so the write fails and LogAction returns false.
TEST_F(ActionLogFile, UnwritableFileLosesTheActionQuietly) {
    TActionLogFileWriter log(dir_ / "missing-folder" / "GLXActions.dat", clock_);
    EXPECT_FALSE(log.LogAction(kActionShutdown));
}

// Text shorter than a header is replaced by a fresh header before the record is appended.
TEST_F(ActionLogFile, RepairsDamageBeforeWriting) {
    TActionLogFileWriter log(path_, clock_);
    Put("garbage");
    ASSERT_TRUE(log.LogAction(kActionShutdown));
    EXPECT_EQ(Bytes(), kHeader + Record(0, kEvening, 0));

    // The four trailing bytes are less than a record. They are dropped, and the wake closes the
    // whole record before them.
    Put(kHeader + Record(1, kEvening, 0) + "torn");
    clock_.Advance(std::chrono::hours(8));
    ASSERT_TRUE(log.LogAction(kActionWokenUp)); // closes the last whole record
    EXPECT_EQ(Bytes(), kHeader + Record(1, kEvening, kMorning));
}

// A missing file reads as empty. Ten zero bytes after three records form a partial record, so
// three records are read and the log is invalid.
TEST_F(ActionLogFile, ReaderReadsTheFileAndIgnoresAMissingOne) {
    TActionLogReader reader;
    reader.LoadFromFile(path_);
    EXPECT_EQ(reader.Count(), 0u);
    Put(kHeader + Record(4, kEvening, kMorning) + Record(4, kMorning, 0) +
        Record(4, kMorning + 1, 0) + std::string(10, '\0'));
    reader.LoadFromFile(path_);
    EXPECT_EQ(reader.Count(), 3u);
    EXPECT_FALSE(reader.IsValid());
}

struct SinceCase {
    const char* name;
    double start_offset_seconds; // record start relative to since
    bool selected;
    friend std::ostream& operator<<(std::ostream& out, const SinceCase& c) { return out << c.name; }
};

class ActionLogSince : public ActionLogFile, public testing::WithParamInterface<SinceCase> {};

// Since is kEvening, and the record start is moved by the case's offset in seconds. Only starts
// more than one second after Since are copied; when none qualify, the output is empty, without
// even a header.
TEST_P(ActionLogSince, SelectsOnlyRecordsMoreThanASecondLater) {
    const TDateTime since = kEvening;
    const TDateTime start = since + GetParam().start_offset_seconds * kOneSecond;
    Put(kHeader + Record(1, start, kMorning));
    TActionLogFilter filter(path_);
    filter.Since = since;
    filter.Execute();
    EXPECT_EQ(filter.Count, GetParam().selected ? 1u : 0u);
    EXPECT_EQ(filter.Output.Stream(),
              GetParam().selected ? kHeader + Record(1, start, kMorning) : std::string());
}

INSTANTIATE_TEST_SUITE_P(Table, ActionLogSince,
                         testing::Values(SinceCase{"OneAndAHalfSecondsLater", 1.5, true},
                                         SinceCase{"HalfASecondLater", 0.5, false},
                                         SinceCase{"Equal", 0.0, false},
                                         SinceCase{"HalfASecondEarlier", -0.5, false},
                                         SinceCase{"AnHourLater", 3600.0, true}));

// The record whose start is 0 is not copied, leaving three.
TEST_F(ActionLogFile, FilterCopiesSelectedRecordsAndSkipsZeroStarts) {
    Put(kHeader + Record(0, 0, kMorning) + Record(4, kEvening, kMorning) +
        Record(0x0107, kMorning + 1, 0) + Record(2, kMorning + 2, 0));
    TActionLogFilter filter(path_);
    filter.Execute();
    EXPECT_EQ(filter.Count, 3u);
    // The record coded 7 is copied as it stands instead of closing the one before it.
    EXPECT_EQ(filter.Output.Stream(), kHeader + Record(4, kEvening, kMorning) +
                                          Record(7, kMorning + 1, 0) + Record(2, kMorning + 2, 0));

    // With a missing file, the Count and Output from the previous run are reset rather than kept.
    filter.FileName = dir_ / "missing.dat";
    filter.Execute();
    EXPECT_EQ(filter.Count, 0u);
    EXPECT_TRUE(filter.Output.Stream().empty());
}

TEST_F(ActionLogFile, CollectionKeepsActionsLoggedWhileItWasSending) {
    TActionLogFileWriter log(path_, clock_);
    ASSERT_TRUE(log.LogAction(kActionSuspended));
    clock_.Advance(std::chrono::hours(1));
    ASSERT_TRUE(log.LogAction(kActionShutdown));

    // SelectSince(0) takes every record, here the suspend and the shutdown, as one block that
    // reads as a log of its own.
    const ActionLogSelection taken = log.SelectSince(0);
    EXPECT_TRUE(taken.FileExisted);
    EXPECT_EQ(taken.Count, 2u);
    TActionLogReader block;
    block.LoadFromStream(taken.Block);
    EXPECT_EQ(block.Count(), 2u);

    clock_.Advance(std::chrono::hours(1));
    ASSERT_TRUE(log.LogAction(kActionHibernated)); // while the block is on its way
    // Only the selected records are removed; the hibernate record logged after the selection
    // stays.
    ASSERT_TRUE(log.RemoveSelected(taken));
    TActionLogReader rest;
    rest.LoadFromFile(path_);
    ASSERT_EQ(rest.Count(), 1u);
    EXPECT_EQ(rest.Items(0)->ActionCode, kActionHibernated);

    ASSERT_TRUE(log.RemoveSelected(taken)); // stale: removes nothing more
    rest.LoadFromFile(path_);
    EXPECT_EQ(rest.Count(), 1u);

    // Removing the last records deletes the file, so a later selection reports that no file
    // existed.
    const ActionLogSelection last = log.SelectSince(0);
    ASSERT_TRUE(log.RemoveSelected(last));
    EXPECT_FALSE(std::filesystem::exists(path_));
    EXPECT_FALSE(log.SelectSince(0).FileExisted);
}

TEST_F(ActionLogFile, SelectionThatFindsNothingStillRemovesTheFile) {
    TActionLogFileWriter log(path_, clock_);
    ASSERT_TRUE(log.LogAction(kActionSuspended));
    // The only record starts at kEvening, before kMorning, so nothing is selected; removing the
    // empty selection still deletes the file.
    const ActionLogSelection taken = log.SelectSince(kMorning);
    EXPECT_TRUE(taken.FileExisted);
    EXPECT_EQ(taken.Count, 0u);
    EXPECT_TRUE(taken.Block.empty());
    ASSERT_TRUE(log.RemoveSelected(taken));
    EXPECT_FALSE(std::filesystem::exists(path_));
}

// A Clear between selecting and removing makes the selection stale, so the shutdown logged
// afterwards is not removed.
TEST_F(ActionLogFile, ClearInBetweenMakesASelectionStale) {
    TActionLogFileWriter log(path_, clock_);
    ASSERT_TRUE(log.LogAction(kActionSuspended));
    const ActionLogSelection taken = log.SelectSince(0);
    ASSERT_TRUE(log.Clear());
    clock_.Advance(std::chrono::minutes(5));
    ASSERT_TRUE(log.LogAction(kActionShutdown));
    ASSERT_TRUE(log.RemoveSelected(taken));
    TActionLogReader rest;
    rest.LoadFromFile(path_);
    EXPECT_EQ(rest.Count(), 1u);
}

// One thread logs 300 shutdowns ten seconds apart while this thread keeps selecting and removing.
// The counts must add up to exactly 300, so no record may be lost between a selection and its
// removal, and none may be counted twice.
TEST_F(ActionLogFile, ConcurrentWritersAndCollectorsLoseNothing) {
    TActionLogFileWriter log(path_, clock_);
    constexpr int kActions = 300;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < kActions; ++i) {
            clock_.Advance(std::chrono::seconds(10));
            log.LogAction(kActionShutdown);
        }
        done = true;
    });
    std::uint64_t collected = 0;
    auto collect = [&] {
        const ActionLogSelection taken = log.SelectSince(0);
        collected += taken.Count;
        log.RemoveSelected(taken);
    };
    while (!done) {
        collect();
    }
    writer.join();
    // A last pass after join collects the records logged after the loop's final pass.
    collect();
    EXPECT_EQ(collected, static_cast<std::uint64_t>(kActions));
}

} // namespace
} // namespace glx
