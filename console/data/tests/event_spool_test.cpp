// The folder of kept power events: nobody else can prepare or change what the console keeps there,
// and a kept file is checked before anything in it is stored.
#include "console/data/computer_list.h"
#include "console/data/event_spool.h"
#include "console/data/tests/store_fixture.h"
#include "shared/model/testing/fake_clock.h"

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace glx {
namespace {

namespace fs = std::filesystem;
using testing::StoreFixture;

// The fixed "now" for the fake clock and for Parse. Test times are offsets from it in days, so
// kNow + 300 is 300 days ahead.
const TDateTime kNow = EncodeDateTime(2024, 3, 5, 14, 30, 15);

// Reads the whole file as raw bytes. A missing file gives an empty string.
std::string ReadAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteAll(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// lstat reports a link's own mode, not its target's. The 07777 mask keeps the permission and
// special bits and drops the file type. A missing path gives 0.
mode_t ModeOf(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// Each test gets its own fresh temporary folder, which is removed when the test ends.
class EventSpoolFolderTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    fs::path Base() const { return dir_.path().toStdString(); }
    QTemporaryDir dir_;
};

// The folder is made private; one that others prepared, or that is open to them, is refused
// with a message that says what to do.
TEST_F(EventSpoolFolderTest, OnlyAPrivateFolderOfThisUserIsUsed) {
    struct Case {
        const char* name;
        std::function<fs::path(const fs::path&)> prepare;
        const char* refused; // nullptr: used
    };
    // Each case prepares a folder under Base() and says whether Open accepts it. The first returns
    // a path that does not exist yet.
    const Case cases[] = {
        {"missing: made owner-only", [](const fs::path& base) { return base / "made"; }, nullptr},
        {"private",
         [](const fs::path& base) {
             fs::create_directory(base / "private");
             ::chmod((base / "private").c_str(), 0700);
             return base / "private";
         },
         nullptr},
        {"open to everyone",
         [](const fs::path& base) {
             fs::create_directory(base / "open");
             ::chmod((base / "open").c_str(), 0777);
             return base / "open";
         },
         "chmod 700"},
        {"readable by others",
         [](const fs::path& base) {
             fs::create_directory(base / "readable");
             ::chmod((base / "readable").c_str(), 0755);
             return base / "readable";
         },
         "others have rights"},
        {"a link to a private folder",
         [](const fs::path& base) {
             fs::create_directory(base / "target");
             ::chmod((base / "target").c_str(), 0700);
             // The target itself would be accepted, so only the link causes the refusal.
             fs::create_directory_symlink(base / "target", base / "link");
             return base / "link";
         },
         "is a link"},
    };
    // All cases share Base() but each uses its own name, so they do not disturb one another.
    for (const Case& c : cases) {
        const fs::path folder = c.prepare(Base());
        TEventSpool spool(folder);
        std::string why;
        const bool used = spool.Open(true, &why);
        if (c.refused == nullptr) {
            EXPECT_TRUE(used) << c.name << ": " << why;
            // Accepted folders end at exactly 0700, including the one Open had to create.
            EXPECT_EQ(ModeOf(folder), 0700u) << c.name;
        } else {
            EXPECT_FALSE(used) << c.name;
            EXPECT_NE(why.find(c.refused), std::string::npos) << c.name << ": " << why;
            // Besides the advice, each refusal names the folder it refused.
            EXPECT_NE(why.find(folder.string()), std::string::npos) << c.name << ": " << why;
        }
    }
}

TEST_F(EventSpoolFolderTest, AFolderOfAnotherUserIsRefused) {
    // Giving a folder to another user needs root, so the test is skipped otherwise.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to give a folder to another user";
    }
    const fs::path folder = Base() / "theirs";
    fs::create_directory(folder);
    ::chmod(folder.c_str(), 0700);
    // A gid of -1 leaves the group unchanged.
    ASSERT_EQ(::chown(folder.c_str(), 54321, static_cast<gid_t>(-1)), 0);
    TEventSpool spool(folder);
    std::string why;
    EXPECT_FALSE(spool.Open(true, &why));
    EXPECT_NE(why.find("belongs to user 54321"), std::string::npos) << why;
}

// A link planted where the temporary file goes (or where the kept file is) is never followed:
// the file it points at stays as it was.
TEST_F(EventSpoolFolderTest, PlantedLinksAreNotFollowed) {
    // Not created yet; Open creates it privately.
    const fs::path folder = Base() / "spool";
    TEventSpool spool(folder);
    ASSERT_TRUE(spool.Open(true, nullptr));
    const fs::path victim = Base() / "victim";
    WriteAll(victim, "precious");
    const TKeptEventsOwner owner{1, QStringLiteral("PC1")};
    const std::vector<TPOAction> actions{{kActionSuspended, 45000.5, 45000.6}};

    // Two rounds, first with the link at the temporary name and then at the kept name. In both,
    // Write must produce a fresh regular file.
    for (const char* planted : {"PC1.events.tmp", "PC1.events"}) {
        // Removes the previous round's kept file so this round's link can take the name.
        fs::remove(folder / "PC1.events");
        fs::create_symlink(victim, folder / planted);
        // An empty string means the write succeeded.
        EXPECT_EQ(spool.Write(owner, actions), "") << planted;
        EXPECT_EQ(ReadAll(victim), "precious") << planted;
        EXPECT_FALSE(fs::is_symlink(folder / "PC1.events")) << planted;
        // The kept file is the owner-only regular file Write made, not the planted link.
        EXPECT_EQ(ModeOf(folder / "PC1.events"), 0600u) << planted;
        std::vector<TPOAction> read;
        std::string why;
        EXPECT_EQ(spool.Read(owner, kNow, read, why), TEventSpool::ReadResult::Good) << why;
        EXPECT_EQ(read.size(), 1u);
    }
    // A link as the kept file is refused, not read through.
    fs::remove(folder / "PC1.events");
    // The forged file outside the folder is a valid composition for this owner, so only the link
    // itself can be the reason it is refused.
    WriteAll(Base() / "forged", TEventSpool::Compose(owner, actions));
    fs::create_symlink(Base() / "forged", folder / "PC1.events");
    std::vector<TPOAction> read;
    std::string why;
    EXPECT_EQ(spool.Read(owner, kNow, read, why), TEventSpool::ReadResult::Refused);
    EXPECT_TRUE(read.empty());
}

// A kept file is stored only when it names the PC, holds whole records and times that can be
// true.
TEST(EventSpoolParseTest, KeptFilesAreCheckedBeforeTheyAreTrusted) {
    const TKeptEventsOwner owner{7, QStringLiteral("PC07")};
    // Two records in time order, both before kNow. The shutdown's end time is 0.
    const std::vector<TPOAction> good{{kActionSuspended, kNow - 2, kNow - 1.5},
                                      {kActionShutdown, kNow - 1, 0}};
    const std::string whole = TEventSpool::Compose(owner, good);
    // An action log without the header Compose adds, used for the "bare action log" case.
    TActionLogStreamWriter plain;
    plain.AppendRecord(good[0]);
    struct Case {
        const char* name;
        std::string bytes;
        const char* why; // nullptr: good
    };
    const Case cases[] = {
        {"as written", whole, nullptr},
        {"another PC's ID", TEventSpool::Compose({8, QStringLiteral("PC07")}, good), "not to PC 7"},
        {"another PC's name", TEventSpool::Compose({7, QStringLiteral("PC99")}, good),
         "not to PC 7"},
        {"a bare action log", plain.Stream(), "not a file of kept Power Events"},
        {"a record cut short", whole.substr(0, whole.size() - 3), "whole number of records"},
        {"bytes after the records", whole + "x", "whole number of records"},
        {"300 days ahead of now",
         TEventSpool::Compose(owner, {{kActionSuspended, kNow - 1, kNow + 300}}), "cannot be true"},
        {"started in the future", TEventSpool::Compose(owner, {{kActionShutdown, kNow + 2, 0}}),
         "cannot be true"},
        {"woke before it slept",
         TEventSpool::Compose(owner, {{kActionSuspended, kNow - 1, kNow - 2}}), "cannot be true"},
        {"before any PC recorded anything",
         TEventSpool::Compose(owner, {{kActionSuspended, 1.0, 2.0}}), "cannot be true"},
        {"out of order",
         TEventSpool::Compose(owner,
                              {{kActionShutdown, kNow - 1, 0}, {kActionShutdown, kNow - 2, 0}}),
         "cannot be true"},
    };
    // Each case parses with the same owner and kNow. Only "as written" may succeed.
    for (const Case& c : cases) {
        std::vector<TPOAction> actions;
        std::string why;
        const bool ok = TEventSpool::Parse(c.bytes, owner, kNow, actions, why);
        if (c.why == nullptr) {
            EXPECT_TRUE(ok) << c.name << ": " << why;
            ASSERT_EQ(actions.size(), good.size()) << c.name;
            EXPECT_EQ(actions[0].EndTime, good[0].EndTime) << c.name;
        } else {
            EXPECT_FALSE(ok) << c.name;
            // A failed parse hands back no actions, so nothing of a refused file can be stored.
            EXPECT_TRUE(actions.empty()) << c.name;
            EXPECT_NE(why.find(c.why), std::string::npos) << c.name << ": " << why;
        }
    }
}

// Collection against a real store: a forged kept file is set aside without a row stored from it,
// and a folder others could change is not used while the poll goes on storing.
class SpoolCollectionTest : public StoreFixture {
protected:
    // Stands in for a PC: with no block set it answers "NONE", otherwise "OK" with the block. It
    // always reports success.
    class Client : public IEventsSource {
    public:
        bool GetEvents(std::string& reply, std::string& block, TDateTime) override {
            reply = block_.empty() ? "NONE" : "OK";
            block = block_;
            return true;
        }
        std::string block_;
    };

    // The spool folder is set on context_ before the list is built from it. The PC must get a real
    // ID, as its kept-file name and owner checks use it.
    void SetUp() override {
        StoreFixture::SetUp();
        CreateCurrent();
        context_.SetEventSpoolFolder(Spool());
        list_ = std::make_unique<TFirebirdComputerList>(context_, params_);
        pc_ = list_->AddComputer(QStringLiteral("PC01"), QStringLiteral("10.0.0.1"), -1);
        ASSERT_NE(pc_->ID(), -1);
    }
    fs::path Spool() const { return Folder().toStdString() + "/spool"; }
    int EventCount() { return Scalar(QStringLiteral("SELECT COUNT(*) FROM PWREVENTS")).toInt(); }
    bool HistoryHas(const QString& text) const {
        for (const TComputerHistory& entry : pc_->History()) {
            if (entry.Message.contains(text)) {
                return true;
            }
        }
        return false;
    }

    // clock_ is declared before context_, which takes it, so the clock exists when the settings
    // are built.
    FakeClock clock_{kNow};
    TComputerSettings context_{clock_};
    std::unique_ptr<TFirebirdComputerList> list_;
    TComputer* pc_ = nullptr;
    Client client_;
};

TEST_F(SpoolCollectionTest, AForgedKeptFileIsSetAsideAndNothingOfItIsStored) {
    fs::create_directory(Spool());
    ::chmod(Spool().c_str(), 0700);
    const fs::path kept = pc_->EventSpoolFile();
    struct Case {
        const char* name;
        std::string bytes;
    };
    const TKeptEventsOwner owner{pc_->ID(), pc_->ComputerName()};
    const Case cases[] = {
        {"a sleep that ends 300 days from now",
         TEventSpool::Compose(owner, {{kActionSuspended, kNow - 1, kNow + 300}})},
        {"another PC's file", TEventSpool::Compose({pc_->ID() + 1, QStringLiteral("PC02")},
                                                   {{kActionSuspended, kNow - 1, kNow - 0.5}})},
    };
    for (const Case& c : cases) {
        // Removes the set-aside copy from the previous case, so the check below proves this case
        // made its own.
        fs::remove(Spool() / (kept.filename().string() + ".unreadable"));
        WriteAll(kept, c.bytes);
        ::chmod(kept.c_str(), 0600);
        pc_->Reload();
        // Collection still succeeds: a refused kept file does not fail the poll.
        ASSERT_TRUE(pc_->CollectEvents(client_)) << c.name;
        EXPECT_EQ(EventCount(), 0) << c.name;
        // The kept file is moved aside under a ".unreadable" name rather than deleted or left in
        // place.
        EXPECT_FALSE(fs::exists(kept)) << c.name;
        EXPECT_TRUE(fs::exists(Spool() / (kept.filename().string() + ".unreadable"))) << c.name;
        EXPECT_TRUE(HistoryHas(QStringLiteral("are not stored"))) << c.name;
    }
}

TEST_F(SpoolCollectionTest, AFolderOthersCanChangeIsNotUsedAndThePollGoesOn) {
    fs::create_directory(Spool());
    ::chmod(Spool().c_str(), 0777);
    // A kept file planted there is not read.
    const TKeptEventsOwner owner{pc_->ID(), pc_->ComputerName()};
    WriteAll(pc_->EventSpoolFile(),
             TEventSpool::Compose(owner, {{kActionSuspended, kNow - 2, kNow - 1}}));
    TActionLogStreamWriter block;
    block.AppendRecord({kActionShutdown, kNow - 0.5, 0});
    client_.block_ = block.Stream();
    ASSERT_TRUE(pc_->CollectEvents(client_)) << pc_->EventsError().toStdString();
    // Only the client's one shutdown was stored. The planted suspend was never read.
    EXPECT_EQ(EventCount(), 1); // the client's, not the planted one
    EXPECT_TRUE(HistoryHas(QStringLiteral("chmod 700"))) << "the refusal says what to do";
    // The planted file is left where it is, since the refused folder is not touched at all.
    EXPECT_TRUE(fs::exists(pc_->EventSpoolFile())) << "nothing in the folder is touched";
}

} // namespace
} // namespace glx
