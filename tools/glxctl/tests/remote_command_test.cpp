// glxctl administering a "PC" that is a private smbd on a test host of the test's own: identify,
// install and remove-client through SMB and svcctl, as on a Windows network.
#include "platform/remote/testing/smb_wire.h"
#include "platform/remote/testing/smbd_peer.h"
#include "shared/model/testing/pe_image.h"
#include "tools/glxctl/tests/glxctl_run.h"

#include <QTemporaryDir>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

namespace glx {
namespace {

using testing::SmbdPeer;

std::string Slurp(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class GlxctlRemote : public ::testing::Test {
protected:
    static void SetUpTestSuite() { peer_ = SmbdPeer::Start(why_); }
    static void TearDownTestSuite() { peer_.reset(); }

    void SetUp() override {
        if (!peer_) {
            GTEST_SKIP() << why_;
        }
        ASSERT_TRUE(dir_.isValid());
        program_ = std::filesystem::path(dir_.filePath("program").toStdString());
        std::filesystem::create_directories(program_);
        ASSERT_EQ(Glxctl({"store", "create", dir_.filePath("GLX.fdb")}, false).code, 0);
        ASSERT_EQ(Glxctl({"store", "upgrade", dir_.filePath("GLX.fdb")}, false).code, 0);
        ASSERT_EQ(Glxctl({"pc", "add", kPc}).code, 0);
    }

    CommandRun Glxctl(QStringList args, bool engine = true) {
        if (engine) {
            args << "--store" << dir_.filePath("GLX.fdb") << "--data" << dir_.filePath("data")
                 << "--program" << dir_.filePath("program");
        }
        return RunGlxctl(args);
    }

    // Stores the account with this password in the console's settings.
    void Account(const std::string& password) {
        const QString file = dir_.filePath("password.txt");
        std::ofstream(file.toStdString()) << password << '\n';
        std::filesystem::permissions(file.toStdString(),
                                     std::filesystem::perms::owner_read |
                                         std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::replace);
        const CommandRun run =
            Glxctl({"config", "--domain-user", QString::fromStdString(peer_->User()),
                    "--domain-password-file", file});
        ASSERT_EQ(run.code, 0) << run.err;
        EXPECT_NE(run.out.find("Domain Password set"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find(password), std::string::npos) << "the password is never shown";
        EXPECT_EQ(Slurp(dir_.filePath("data/Config.ini").toStdString()).find(password),
                  std::string::npos)
            << "the password is stored encrypted";
    }

    static inline std::unique_ptr<SmbdPeer> peer_;
    static inline std::string why_;
    static inline const QString kPc = SmbdPeer::kAddress;
    QTemporaryDir dir_;
    std::filesystem::path program_;
};

TEST_F(GlxctlRemote, IdentifiesInstallsAndRemovesAsOnWindows) {
    Account(peer_->Password());
    testing_pe::WritePeImage(program_ / "GLXCli.exe", 9, 8, 7, 6);

    CommandRun run = Glxctl({"pc", "identify", kPc});
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("Responding:     yes"), std::string::npos) << run.out;
    // Samba reports itself as an NT 6.1 server: the code of Server 2008 R2.
    EXPECT_NE(run.out.find("code 13 (Greenlatch test PC)"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("ADMIN$:         open (C:\\"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("C$:             open (C:\\"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Client:         not installed"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Delivered:      9.8.7.6"), std::string::npos) << run.out;

    // The files arrive through ADMIN$; Samba's service manager refuses to create the service.
    run = Glxctl({"pc", "install", kPc});
    EXPECT_EQ(run.code, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("Note: no GLXVSW.exe"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("Failed Installing Service.  Error is: The procedure number is out of "
                           "range. ($6D1)"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(Slurp(peer_->WindowsFolder() / "GLXCli.exe"), Slurp(program_ / "GLXCli.exe"));
    EXPECT_TRUE(std::filesystem::exists(peer_->WindowsFolder() / "GLXCli.ini"));

    run = Glxctl({"pc", "remove-client", kPc});
    EXPECT_EQ(run.code, 1) << run.out << run.err;
    EXPECT_NE(run.err.find("Failed uninstalling Service: The specified service does not exist as "
                           "an installed service. ($424)"),
              std::string::npos)
        << run.err;
}

TEST_F(GlxctlRemote, ThePollIdentifiesAPcOffThisMachineAsItsSettingSays) {
    Account(peer_->Password());
    testing_pe::WritePeImage(program_ / "GLXCli.exe", 9, 8, 7, 6);

    ASSERT_EQ(Glxctl({"scheme", "create", "Office", "--task", "shutdown@18:30/15"}).code, 0);
    ASSERT_EQ(Glxctl({"scheme", "assign", "Office", "--days", "1-5", "--pc", kPc}).code, 0);

    for (const char* file : {"GLXCli.exe", "GLXCli.ini"}) {
        std::filesystem::remove(peer_->WindowsFolder() / file); // what an earlier test copied
    }
    // Config.ini says: through the client alone (the poll before this setting). No client
    // answers, so the PC is not responding and nothing is copied.
    std::ofstream(dir_.filePath("data/Config.ini").toStdString(), std::ios::app)
        << "[Poll]\r\nIdentify=client\r\n";
    CommandRun run = Glxctl({"poll"});
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("Disconnected: PC is not responding"), std::string::npos) << run.out;
    EXPECT_FALSE(std::filesystem::exists(peer_->WindowsFolder() / "GLXCli.exe"));

    // auto for this run: a PC off loopback is identified through SMB, found without a client, and
    // the client is copied through ADMIN$; Samba then refuses to create the service.
    run = Glxctl({"poll", "--identify", "auto", "--apply-now", kPc});
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("Failed Installing Service.  Error is: The procedure number is out of "
                           "range. ($6D1)"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(Slurp(peer_->WindowsFolder() / "GLXCli.exe"), Slurp(program_ / "GLXCli.exe"));

    EXPECT_NE(Glxctl({"poll", "--identify", "sometimes"}).code, 0);
    // The peer is shared by the tests: it is left without a client.
    for (const char* file : {"GLXCli.exe", "GLXCli.ini"}) {
        std::filesystem::remove(peer_->WindowsFolder() / file);
    }
}

TEST_F(GlxctlRemote, AWrongPasswordIsRefusedWithTheCode) {
    Account(peer_->Password() + "-wrong");
    testing_pe::WritePeImage(program_ / "GLXCli.exe", 9, 8, 7, 6);

    CommandRun run = Glxctl({"pc", "identify", kPc});
    EXPECT_EQ(run.code, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("Responding:     yes"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Error:          The user name or password is incorrect. ($52E)"),
              std::string::npos)
        << run.out;

    run = Glxctl({"pc", "install", kPc});
    EXPECT_EQ(run.code, 1) << run.out << run.err;
    EXPECT_NE(run.err.find("No open Admin shares"), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(peer_->WindowsFolder() / "GLXCli.exe"));
}

// A PC that takes the connection and then says nothing is "not responding", and glxctl says so
// within the bound, where it used to wait for minutes.
TEST_F(GlxctlRemote, AStalledPcIsNotResponding) {
    std::string why;
    auto stalled = testing::SmbMiddle::Start(*peer_, testing::SmbMiddle::Mode::Silent, why);
    ASSERT_TRUE(stalled) << why;
    Account(peer_->Password());
    const QString pc = testing::SmbMiddle::kAddress;
    ASSERT_EQ(Glxctl({"pc", "add", pc}).code, 0);

    const auto started = std::chrono::steady_clock::now();
    const CommandRun run = Glxctl({"pc", "identify", pc});
    // Generous, only to fail rather than hang: the PC must be given up within 30 s.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    EXPECT_EQ(run.code, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("Responding:     no"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Error:          The network path was not found. ($35)"),
              std::string::npos)
        << run.out;
    EXPECT_GT(stalled->Connections(), 0);
}

TEST_F(GlxctlRemote, WithoutAClientProgramNothingIsTouched) {
    Account(peer_->Password());
    const CommandRun run = Glxctl({"pc", "install", kPc});
    EXPECT_EQ(run.code, 2) << run.out << run.err;
    EXPECT_NE(run.err.find("there is no GLXCli.exe to install"), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(peer_->WindowsFolder() / "GLXCli.ini"));
}

} // namespace
} // namespace glx
