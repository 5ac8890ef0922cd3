#include "console/engine/console_settings.h"
#include "console/engine/path_checks.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace glx::testing {
namespace {

namespace fs = std::filesystem;

// Sets the named environment variables (an empty optional clears one) and restores them after.
class ScopedEnvironment {
public:
    explicit ScopedEnvironment(const std::map<std::string, std::optional<std::string>>& values) {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name.c_str());
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
            Set(name, value);
        }
    }
    ~ScopedEnvironment() {
        for (const auto& [name, value] : saved_) {
            Set(name, value);
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    static void Set(const std::string& name, const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
    std::map<std::string, std::optional<std::string>> saved_;
};

// A user id that the password database does not know.
uid_t UnknownUser() {
    for (uid_t uid = 54321; uid < 54421; ++uid) {
        if (::getpwuid(uid) == nullptr) {
            return uid;
        }
    }
    return 0;
}

struct HomeCase {
    const char* name;
    std::optional<std::string> home;
    std::optional<std::string> xdg;
    bool from_password_database; // else from the variable given
};

class DataFolderWithoutHome : public ::testing::TestWithParam<HomeCase> {};

TEST_P(DataFolderWithoutHome, ComesFromTheUsersHomeNeverFromATemporaryFolder) {
    const HomeCase& c = GetParam();
    ScopedEnvironment env(
        {{"GLX_COMMON_APPDATA", std::nullopt}, {"HOME", c.home}, {"XDG_DATA_HOME", c.xdg}});
    const passwd* user = ::getpwuid(::geteuid());
    ASSERT_NE(user, nullptr);
    std::string why;
    const auto common = TConsoleFolders::CommonAppDataFolder(&why);
    ASSERT_TRUE(common.has_value()) << why;
    if (c.from_password_database) {
        EXPECT_EQ(*common, fs::path(user->pw_dir) / ".local" / "share");
    } else {
        EXPECT_EQ(*common, c.xdg && c.xdg->starts_with('/')
                               ? fs::path(*c.xdg)
                               : fs::path(*c.home) / ".local" / "share");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DataFolderWithoutHome,
    ::testing::Values(HomeCase{"HomeUnset", std::nullopt, std::nullopt, true},
                      HomeCase{"HomeEmpty", std::string(), std::string(), true},
                      // A relative folder would depend on where the console was started.
                      HomeCase{"HomeRelative", std::string("."), std::string("data"), true},
                      HomeCase{"HomeSet", std::string("/srv/admin"), std::nullopt, false},
                      HomeCase{"XdgSet", std::nullopt, std::string("/srv/xdg"), false}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(ConsoleFoldersTest, AUserWithoutAHomeGetsNoDataFolderAndIsToldWhy) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run as a user the password database does not know";
    }
    const uid_t stranger = UnknownUser();
    ASSERT_NE(stranger, 0u);
    // In a child process: it takes on the unknown user and looks for the folder.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::unsetenv("GLX_COMMON_APPDATA");
        ::unsetenv("XDG_DATA_HOME");
        ::unsetenv("HOME");
        if (::setuid(stranger) != 0) {
            ::_exit(3);
        }
        std::string why;
        const auto common = TConsoleFolders::CommonAppDataFolder(&why);
        ::_exit(common ? 1 : why.find("home folder") != std::string::npos ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: a folder was given; 2: no reason; 3: setuid failed";
}

// Program folders in a private folder under the system's temporary folder.
class ProgramFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "glx_program_XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        base_ = pattern;
    }
    void TearDown() override { fs::remove_all(base_); }

    fs::path Folder(const fs::path& relative, mode_t mode) {
        const fs::path folder = base_ / relative;
        fs::create_directories(folder);
        EXPECT_EQ(::chmod(folder.c_str(), mode), 0);
        return folder;
    }

    fs::path base_;
};

TEST_F(ProgramFolderTest, OnlyAFolderThatNoOtherUserCanChangeIsAccepted) {
    struct Case {
        const char* name;
        fs::path folder;
        const char* why; // nullptr: accepted
    };
    const Case cases[] = {
        {"owner only", Folder("safe", 0755), nullptr},
        {"world-writable", Folder("open", 0777), "writable by other users"},
        {"group-writable", Folder("group", 0775), "writable by other users"},
        // The sticky bit keeps others from replacing a file, not from making a missing one.
        {"sticky", Folder("sticky", 01777), "writable by other users"},
        // Others could rename the folder away and put their own in its place.
        {"under a world-writable folder", (Folder("parent", 0777), Folder("parent/p", 0755)),
         "writable by other users"},
        {"under a sticky folder (as /tmp)", (Folder("tmp", 01777), Folder("tmp/p", 0755)), nullptr},
        {"missing, under a safe folder", base_ / "safe" / "not yet", nullptr},
        {"missing, under an open folder", base_ / "open" / "not yet", "writable by other users"},
        // Nothing to deliver yet; whoever makes it owns it, which is judged when it is used.
        {"missing, under a sticky folder", base_ / "tmp" / "not yet", nullptr},
    };
    for (const Case& c : cases) {
        const std::string why = TConsoleFolders::ProgramFolderProblem(c.folder);
        if (c.why == nullptr) {
            EXPECT_EQ(why, "") << c.name;
        } else {
            EXPECT_NE(why.find(c.why), std::string::npos) << c.name << ": " << why;
            // The message says what is at stake.
            EXPECT_NE(why.find("GLXCli.exe"), std::string::npos) << c.name << ": " << why;
        }
    }
}

TEST_F(ProgramFolderTest, AClientProgramThatOthersCanChangeIsRefused) {
    const fs::path folder = Folder("safe", 0755);
    std::ofstream(folder / "GLXCli.exe") << "MZ";
    ASSERT_EQ(::chmod((folder / "GLXCli.exe").c_str(), 0644), 0);
    EXPECT_EQ(TConsoleFolders::ProgramFolderProblem(folder), "");
    ASSERT_EQ(::chmod((folder / "GLXCli.exe").c_str(), 0666), 0);
    const std::string why = TConsoleFolders::ProgramFolderProblem(folder);
    EXPECT_NE(why.find("GLXCli.exe is writable by other users"), std::string::npos) << why;
}

TEST_F(ProgramFolderTest, AFolderOrLinkOfAnotherUserIsRefused) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to give a folder to another user";
    }
    const uid_t stranger = UnknownUser();
    ASSERT_NE(stranger, 0u);
    const fs::path theirs = Folder("theirs", 0755);
    ASSERT_EQ(::chown(theirs.c_str(), stranger, static_cast<gid_t>(-1)), 0);
    const std::string why = TConsoleFolders::ProgramFolderProblem(theirs);
    EXPECT_NE(why.find("belongs to user " + std::to_string(stranger)), std::string::npos) << why;

    // A link in a sticky folder that another user owns can be pointed elsewhere by them.
    const fs::path safe = Folder("safe", 0755);
    const fs::path link = Folder("tmp", 01777) / "link";
    fs::create_directory_symlink(safe, link);
    EXPECT_EQ(TConsoleFolders::ProgramFolderProblem(link), "");
    ASSERT_EQ(::lchown(link.c_str(), stranger, static_cast<gid_t>(-1)), 0);
    const std::string link_why = TConsoleFolders::ProgramFolderProblem(link);
    EXPECT_NE(link_why.find("belongs to user"), std::string::npos) << link_why;
}

// The path is judged as the system resolves it: a ".." after a link goes up from the link's
// target, and a client program that is a link is judged by the folder it leads to.
TEST_F(ProgramFolderTest, ThePathIsJudgedAsTheSystemResolvesIt) {
    const fs::path safe = Folder("safe", 0755);
    Folder("open", 0777);
    Folder("open/prog", 0755);
    Folder("open/inner", 0755);
    fs::create_directory_symlink(base_ / "open" / "inner", safe / "link");
    std::ofstream(base_ / "open" / "GLXCli.exe") << "MZ theirs";
    ::chmod((base_ / "open" / "GLXCli.exe").c_str(), 0644);
    const fs::path linked = Folder("linked", 0755);
    fs::create_symlink(base_ / "open" / "GLXCli.exe", linked / "GLXCli.exe");
    struct Case {
        const char* name;
        fs::path folder;
        const char* why; // nullptr: accepted
    };
    const Case cases[] = {
        // Lexically safe/prog; the system opens open/prog, under a folder anyone can write.
        {"link/.. out of a safe folder", safe / "link" / ".." / "prog", "writable by other users"},
        {"plain .. inside a safe folder", safe / ".." / "safe", nullptr},
        // The link is ours; the folder holding what it leads to is open to everyone.
        {"client program linked into an open folder", linked, "writable by other users"},
    };
    for (const Case& c : cases) {
        const std::string why = TConsoleFolders::ProgramFolderProblem(c.folder);
        if (c.why == nullptr) {
            EXPECT_EQ(why, "") << c.name;
        } else {
            EXPECT_NE(why.find(c.why), std::string::npos) << c.name << ": " << why;
            EXPECT_NE(why.find((base_ / "open").string()), std::string::npos)
                << c.name << ": " << why;
        }
    }
}

// The data folder (Config.ini, the client's settings) follows the same rule.
TEST_F(ProgramFolderTest, ADataFolderOthersCanChangeIsRefused) {
    struct Case {
        const char* name;
        fs::path folder;
        bool accepted;
    };
    const Case cases[] = {
        {"private", Folder("data", 0700), true},
        {"readable by others", Folder("readable", 0755), true},
        {"open to everyone", Folder("wide", 0777), false},
        {"group-writable", Folder("group", 0770), false},
        {"under an open folder", (Folder("up", 0777), Folder("up/data", 0700)), false},
        {"missing, under a private folder", base_ / "data" / "not yet", true},
    };
    for (const Case& c : cases) {
        const std::string why = TConsoleFolders::DataFolderProblem(c.folder);
        EXPECT_EQ(why.empty(), c.accepted) << c.name << ": " << why;
        if (!c.accepted) {
            EXPECT_NE(why.find("chmod go-w"), std::string::npos) << c.name << ": " << why;
        }
    }
}

// The file delivered is the file checked: once open, replacing what is at its path changes
// nothing that is read through it.
TEST_F(ProgramFolderTest, TheCheckedFileIsTheOneRead) {
    const fs::path folder = Folder("safe", 0755);
    const fs::path program = folder / "GLXCli.exe";
    std::ofstream(program) << "MZ checked";
    ::chmod(program.c_str(), 0644);
    std::string why;
    std::optional<TCheckedFile> opened = OpenCheckedFile(program, why);
    ASSERT_TRUE(opened) << why;
    fs::remove(program);
    std::ofstream(program) << "MZ swapped in";
    std::ifstream through(opened->OpenPath(), std::ios::binary);
    const std::string read{std::istreambuf_iterator<char>(through),
                           std::istreambuf_iterator<char>()};
    EXPECT_EQ(read, "MZ checked");

    // Missing: nothing to deliver, no complaint. Writable by others: refused with the reason.
    EXPECT_FALSE(OpenCheckedFile(folder / "GLXVSW.exe", why));
    EXPECT_EQ(why, "");
    ::chmod(program.c_str(), 0666);
    EXPECT_FALSE(OpenCheckedFile(program, why));
    EXPECT_NE(why.find("writable by other users"), std::string::npos) << why;
}

} // namespace
} // namespace glx::testing
