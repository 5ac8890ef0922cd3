#include "console/engine/secret_store.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace glx::testing {
namespace {

namespace fs = std::filesystem;

class SecretFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "glx_secret_XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        base_ = pattern;
    }
    void TearDown() override { fs::remove_all(base_); }
    fs::path base_;
};

// A password file others can read is refused with the command that fixes it; the owner's own
// file gives its first line, without the line end.
TEST_F(SecretFileTest, OnlyAFileOthersCannotReadIsTaken) {
    struct Case {
        const char* name;
        mode_t mode;
        std::string content;
        const char* password; // nullptr: refused
    };
    const Case cases[] = {
        {"owner only", 0600, "s3cret pass\r\nsecond line\n", "s3cret pass"},
        {"owner read-only", 0400, "s3cret", "s3cret"},
        {"readable by everyone", 0644, "s3cret\n", nullptr},
        {"readable by the group", 0640, "s3cret\n", nullptr},
        {"writable by the group", 0620, "s3cret\n", nullptr},
    };
    for (const Case& c : cases) {
        const fs::path file = base_ / "password";
        fs::remove(file);
        std::ofstream(file) << c.content;
        ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
        TSecret secret("before");
        std::string why;
        const bool read = ReadSecretFile(file, secret, why);
        if (c.password != nullptr) {
            EXPECT_TRUE(read) << c.name << ": " << why;
            EXPECT_EQ(secret.View(), c.password) << c.name;
        } else {
            EXPECT_FALSE(read) << c.name;
            EXPECT_NE(why.find("chmod 600 " + file.string()), std::string::npos)
                << c.name << ": " << why;
            EXPECT_EQ(why.find("s3cret"), std::string::npos) << "the password is never shown";
            EXPECT_EQ(secret.View(), "before") << c.name;
        }
    }
    // Not a plain file.
    TSecret secret;
    std::string why;
    EXPECT_FALSE(ReadSecretFile(base_, secret, why));
}

// One buffer of its own, wiped when the text changes; copies are independent.
TEST(SecretTest, HoldsItsOwnCopyAndWipesIt) {
    TSecret secret("first password");
    TSecret copy = secret;
    const char* buffer = secret.View().data();
    secret = "x";
    EXPECT_EQ(secret.View(), "x");
    EXPECT_EQ(secret.View().data(), buffer) << "a shorter text reuses the buffer";
    EXPECT_EQ(std::string(buffer, 14), std::string("x") + std::string(13, '\0'))
        << "the rest of the old text is wiped";
    EXPECT_EQ(copy.View(), "first password");
    copy.Clear();
    EXPECT_TRUE(copy.empty());
    TSecret moved = std::move(secret);
    EXPECT_EQ(moved.View(), "x");
}

// A process that calls DisableCoreDumps writes no core file and cannot be inspected as a dump.
TEST(SecretTest, CoreDumpsAreSwitchedOff) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        DisableCoreDumps();
        rlimit core{};
        ::getrlimit(RLIMIT_CORE, &core);
        const bool off =
            core.rlim_cur == 0 && core.rlim_max == 0 && ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0;
        ::_exit(off ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
} // namespace glx::testing
