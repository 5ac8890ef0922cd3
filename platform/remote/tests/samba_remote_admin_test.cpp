// The Samba backend against a real smbd on loopback, in a network namespace of the test's own.
#include "platform/remote/samba_remote_admin.h"
#include "platform/remote/testing/smbd_peer.h"

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <sstream>

namespace glx {
namespace {

using testing::SmbdPeer;

std::string Slurp(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class SambaAdminTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { peer_ = SmbdPeer::Start(why_); }
    static void TearDownTestSuite() { peer_.reset(); }

    void SetUp() override {
        if (!peer_) {
            GTEST_SKIP() << why_;
        }
        RemoteAdminOptions options;
        options.kind = RemoteAdminKind::Samba;
        options.reply_timeout = std::chrono::seconds(10);
        std::string error;
        auto made = CreateRemoteAdministration(options, error);
        ASSERT_TRUE(made) << error;
        admin_.reset(static_cast<SambaRemoteAdministration*>(made.release()));
        admin_->SetLogin(LoginOfAccount(peer_->User(), peer_->Password()));
    }

    // A file of `size` bytes in the test's folder.
    std::filesystem::path Source(const std::string& name, std::size_t size, char fill) {
        const auto file = peer_->Root() / name;
        std::ofstream(file, std::ios::binary) << std::string(size, fill);
        return file;
    }

    static inline std::unique_ptr<SmbdPeer> peer_;
    static inline std::string why_;
    std::unique_ptr<SambaRemoteAdministration> admin_;
    const std::string pc_ = std::string("\\\\") + SmbdPeer::kAddress;
};

TEST_F(SambaAdminTest, ServerInformationAndSharesAsWindowsReportsThem) {
    RemoteServerInfo info;
    const SysResult asked = admin_->Servers().ServerInformation(pc_, info);
    ASSERT_TRUE(asked.ok) << admin_->SystemMessage(asked.error);
    EXPECT_EQ(info.platform, OsPlatform::WindowsNT);
    EXPECT_EQ(info.comment, "Greenlatch test PC");
    EXPECT_EQ(info.name, "GLXTESTPC");
    // Samba calls itself a Windows 7 class NT server.
    EXPECT_EQ(info.major, 6u);
    EXPECT_EQ(info.minor, 1u);
    EXPECT_NE(info.type & server_type::kServerNt, 0u);

    for (const int level : {2, 1}) {
        std::vector<RemoteShare> shares;
        ASSERT_TRUE(admin_->Servers().ListShares(pc_, level, shares).ok) << level;
        std::map<std::string, RemoteShare> by_name;
        for (const auto& share : shares) {
            by_name[share.name] = share;
        }
        ASSERT_TRUE(by_name.count("ADMIN$") && by_name.count("C$") && by_name.count("IPC$"))
            << level;
        // Samba's administrative shares are plain disk shares, without Windows' special flag.
        EXPECT_EQ(by_name["ADMIN$"].type, share_type::kDisk);
        EXPECT_EQ(by_name["IPC$"].type & share_type::kIpc, share_type::kIpc);
        if (level == 2) {
            EXPECT_EQ(by_name["ADMIN$"].path.substr(0, 3), "C:\\");
            EXPECT_NE(by_name["ADMIN$"].path.find("\\C\\Windows"), std::string::npos)
                << by_name["ADMIN$"].path;
        } else {
            EXPECT_EQ(by_name["ADMIN$"].path, "");
        }
    }
}

TEST_F(SambaAdminTest, CopyWritesThenReplacesAndFolderExistsFollowsTheShare) {
    EXPECT_TRUE(admin_->Files().FolderExists(pc_ + "\\C$\\Windows"));
    EXPECT_FALSE(admin_->Files().FolderExists(pc_ + "\\C$\\WinNT"));
    EXPECT_FALSE(admin_->Files().FolderExists(pc_ + "\\NoShare$\\Windows"));

    const auto first = Source("first.exe", 200 * 1024, 'a');
    const auto second = Source("second.exe", 1000, 'b');
    const std::string target = pc_ + "\\ADMIN$\\GLXCli.exe";
    ASSERT_TRUE(admin_->Files().CopyFileTo(first, target, true).ok);
    EXPECT_EQ(Slurp(peer_->WindowsFolder() / "GLXCli.exe"), Slurp(first));

    const SysResult kept = admin_->Files().CopyFileTo(second, target, false);
    EXPECT_FALSE(kept.ok);
    EXPECT_EQ(kept.error, 80u);
    EXPECT_EQ(Slurp(peer_->WindowsFolder() / "GLXCli.exe"), Slurp(first));

    ASSERT_TRUE(admin_->Files().CopyFileTo(second, target, true).ok);
    EXPECT_EQ(Slurp(peer_->WindowsFolder() / "GLXCli.exe"), Slurp(second));
    // Nothing of the copy is left beside the program.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator(peer_->WindowsFolder())) {
        ++files;
    }
    EXPECT_EQ(files, 1u);

    // Through C$ into its Windows folder, as for a PC without ADMIN$.
    ASSERT_TRUE(admin_->Files().CopyFileTo(first, pc_ + "\\C$\\Windows\\GLXVSW.exe", true).ok);
    EXPECT_EQ(Slurp(peer_->WindowsFolder() / "GLXVSW.exe"), Slurp(first));
    // A path that tries to leave the share is refused before anything is sent.
    EXPECT_FALSE(admin_->Files().CopyFileTo(first, pc_ + "\\C$\\..\\escape.exe", true).ok);
}

TEST_F(SambaAdminTest, ACopyCutMidwayLeavesTheWorkingProgram) {
    RemoteServerInfo before;
    ASSERT_TRUE(admin_->Servers().ServerInformation(pc_, before).ok);
    const auto old_program = Source("old.exe", 4096, 'o');
    const auto new_program = Source("new.exe", 2 * 1024 * 1024, 'n');
    const std::string target = pc_ + "\\ADMIN$\\GLXCli.exe";
    ASSERT_TRUE(admin_->Files().CopyFileTo(old_program, target, true).ok);

    std::uint64_t cut_at = 0;
    admin_->OnCopyProgress = [&](std::uint64_t written) {
        if (cut_at == 0) {
            cut_at = written;
            peer_->Stop(); // the PC goes away in the middle of the copy
        }
    };
    const SysResult copied = admin_->Files().CopyFileTo(new_program, target, true);
    EXPECT_FALSE(copied.ok);
    EXPECT_GT(cut_at, 0u);
    EXPECT_LT(cut_at, std::filesystem::file_size(new_program));
    EXPECT_EQ(Slurp(peer_->WindowsFolder() / "GLXCli.exe"), Slurp(old_program));

    // The PC comes back (a new server) and is reached again: nothing of the old connection stays.
    peer_.reset();
    peer_ = SmbdPeer::Start(why_);
    ASSERT_TRUE(peer_) << why_;
    admin_->SetLogin(LoginOfAccount(peer_->User(), peer_->Password()));
    RemoteServerInfo info;
    EXPECT_TRUE(admin_->Servers().ServerInformation(pc_, info).ok);
    EXPECT_EQ(admin_->Services().ServiceStatus(pc_, "GLXCli"), ServiceStateCode::NotInstalled);
}

TEST_F(SambaAdminTest, WrongPasswordIsRefused) {
    admin_->SetLogin(LoginOfAccount(peer_->User(), peer_->Password() + "x"));
    RemoteServerInfo info;
    const SysResult asked = admin_->Servers().ServerInformation(pc_, info);
    EXPECT_FALSE(asked.ok);
    // Refused is not absent: the PC still counts as responding, and the reason is Windows' own.
    EXPECT_EQ(asked.error, remote_error::kLogonFailure);
    std::vector<RemoteShare> shares;
    EXPECT_FALSE(admin_->Servers().ListShares(pc_, 2, shares).ok);
    const auto source = Source("any.exe", 10, 'x');
    const SysResult copied = admin_->Files().CopyFileTo(source, pc_ + "\\ADMIN$\\GLXCli.exe", true);
    EXPECT_FALSE(copied.ok);
    EXPECT_EQ(copied.error, win_error::kAccessDenied);
    EXPECT_FALSE(std::filesystem::exists(peer_->WindowsFolder() / "GLXCli.exe"));
    EXPECT_EQ(admin_->Services().ServiceStatus(pc_, "RemoteRegistry"),
              ServiceStateCode::ManagerUnavailable);
    const SysResult deleted = admin_->Services().ServiceDelete(pc_, "GLXCli");
    EXPECT_EQ(deleted.error, remote_error::kLogonFailure);
    EXPECT_EQ(admin_->SystemMessage(deleted.error), "The user name or password is incorrect.");
}

// The MAC address of a PC the ARP table does not hold is asked for on the PC's subnet.
TEST_F(SambaAdminTest, AMacAddressMissingFromTheTableIsAskedFor) {
    // The server's own view of its link, from its network namespace.
    const std::string pid = Slurp(peer_->Root() / "smbd.pid");
    const std::string command = "nsenter -t " + pid.substr(0, pid.find('\n')) +
                                " -n ip -br link show glxsmb1 > '" +
                                (peer_->Root() / "link.txt").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::istringstream link(Slurp(peer_->Root() / "link.txt"));
    std::string name, state, mac_text;
    link >> name >> state >> mac_text;
    const auto expected = ParseMacAddress(mac_text);
    ASSERT_TRUE(expected) << mac_text;

    ASSERT_EQ(std::system("ip neigh flush dev glxsmb0"), 0); // this test's own network
    const std::string table = Slurp("/proc/net/arp");
    EXPECT_EQ(table.find(mac_text), std::string::npos) << "the table no longer knows the PC";
    std::vector<std::string> notes;
    admin_->OnNote = [&](const std::string& note) { notes.push_back(note); };
    EXPECT_EQ(admin_->Addresses().LookupMac(SmbdPeer::kAddress), expected);
    EXPECT_TRUE(notes.empty());
    // An address on no subnet of this machine is not asked for.
    EXPECT_EQ(admin_->Addresses().LookupMac("10.232.0.9"), std::nullopt);
}

TEST_F(SambaAdminTest, AMachineWithoutServerIsNotFound) {
    // Nothing listens on 127.0.0.2 in the test's network: connections are refused at once.
    RemoteServerInfo info;
    const SysResult asked = admin_->Servers().ServerInformation("\\\\127.0.0.2", info);
    EXPECT_FALSE(asked.ok);
    EXPECT_EQ(asked.error, remote_error::kBadNetPath);
    EXPECT_EQ(admin_->Services().ServiceStatus("\\\\127.0.0.2", "GLXCli"),
              ServiceStateCode::ManagerUnavailable);
}

TEST_F(SambaAdminTest, ServiceManagerOverSvcctl) {
    RemoteServiceControl& services = admin_->Services();
    EXPECT_EQ(services.ServiceStatus(pc_, "RemoteRegistry"), ServiceStateCode::Running);
    EXPECT_EQ(services.ServiceStatus(pc_, "NETLOGON"), ServiceStateCode::Stopped);
    EXPECT_EQ(services.ServiceStatus(pc_, "GLXCli"), ServiceStateCode::NotInstalled);

    ServiceRegistration registration;
    registration.name = "GLXCli";
    registration.display_name = "Greenlatch Client";
    registration.binary_path = "\"C:\\Windows\\GLXCli.exe\" /nostartedbyscm";
    // Samba's manager does not create services: it answers with an RPC fault.
    const SysResult created = services.ServiceInstall(pc_, registration);
    EXPECT_FALSE(created.ok);
    EXPECT_EQ(created.error, remote_error::kRpcProcedureOutOfRange);
    EXPECT_EQ(admin_->SystemMessage(created.error), "The procedure number is out of range.");

    const SysResult deleted = services.ServiceDelete(pc_, "GLXCli");
    EXPECT_EQ(deleted.error, win_error::kServiceDoesNotExist);
    EXPECT_EQ(services.ServiceStart(pc_, "GLXCli").error, win_error::kServiceDoesNotExist);
    // An account's password is never sent in a form the manager did not ask for.
    registration.account = ".\\someone";
    registration.password = "secret";
    EXPECT_EQ(services.ServiceInstall(pc_, registration).error, 50u);
}

} // namespace
} // namespace glx
