// The Samba backend against a real smbd on loopback, in a network namespace of the test's own.
#include "platform/remote/samba_remote_admin.h"
#include "platform/remote/testing/smb_wire.h"
#include "platform/remote/testing/smbd_peer.h"

#include <chrono>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

namespace glx {
namespace {

using testing::SmbCapture;
using testing::SmbdPeer;
using testing::SmbMessage;
using testing::SmbMiddle;
namespace smb2_command = testing::smb2_command;
using Clock = std::chrono::steady_clock;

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
        admin_ = Admin(options);
    }

    std::unique_ptr<SambaRemoteAdministration> Admin(RemoteAdminOptions options) {
        options.kind = RemoteAdminKind::Samba;
        std::string error;
        auto made = CreateRemoteAdministration(options, error);
        EXPECT_TRUE(made) << error;
        std::unique_ptr<SambaRemoteAdministration> admin(
            static_cast<SambaRemoteAdministration*>(made.release()));
        if (admin) {
            admin->SetLogin(LoginOfAccount(peer_->User(), peer_->Password()));
        }
        return admin;
    }

    // Starts the test server again with these global options (none: as the suite has it).
    void RestartServer(const std::string& extra_options) {
        peer_.reset();
        peer_ = SmbdPeer::Start(why_, extra_options);
        ASSERT_TRUE(peer_) << why_;
        admin_->SetLogin(LoginOfAccount(peer_->User(), peer_->Password()));
    }

    // The names in the PC's Windows folder.
    std::set<std::string> WindowsFiles() const {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(peer_->WindowsFolder())) {
            names.insert(entry.path().filename().string());
        }
        return names;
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
    // Told apart from answers that were not signed, which the file library also calls "denied".
    EXPECT_EQ(copied.error, remote_error::kLogonFailure);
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

// What a copy sends on the wire: with a server that does not encrypt, every request after the
// login is signed, the writes and the rename included; with one that offers encryption, the file's
// requests are encrypted and what goes before them is signed.
TEST_F(SambaAdminTest, CopiesAreSignedOrEncryptedOnTheWire) {
    struct Case {
        const char* server_options;
        bool encrypted;
    };
    // A server told not to sign ("server signing = disabled") still signs for a client that
    // requires it: SMB2 has no unsigned mode for such a client.
    const Case cases[] = {{"server smb encrypt = off", false},
                          {"server smb encrypt = off\nserver signing = disabled", false},
                          {"", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server_options);
        RestartServer(c.server_options);
        const auto program = Source("wire.exe", 300 * 1024, 'w');
        std::string why;
        auto capture = SmbCapture::Start("glxsmb0", why);
        ASSERT_TRUE(capture) << why;
        ASSERT_TRUE(admin_->Files().CopyFileTo(program, pc_ + "\\ADMIN$\\GLXCli.exe", true).ok);
        const std::vector<SmbMessage> messages = capture->Stop();
        EXPECT_EQ(Slurp(peer_->WindowsFolder() / "GLXCli.exe"), Slurp(program));

        std::map<std::uint16_t, int> requests;
        int encrypted = 0;
        bool logged_in = false;
        for (const SmbMessage& m : messages) {
            if (m.encrypted) {
                ++encrypted;
                continue;
            }
            if (m.command == smb2_command::kSessionSetup) {
                logged_in = true;
                continue;
            }
            // An echo (the library's check that a kept connection is alive) carries nothing.
            if (!logged_in || !m.to_server || m.command == smb2_command::kEcho) {
                continue;
            }
            ++requests[m.command];
            EXPECT_TRUE(m.signed_flag && m.has_signature) << "request " << m.command;
        }
        ASSERT_TRUE(logged_in);
        if (c.encrypted) {
            // The tree connection goes before the share's traffic is encrypted (and is signed,
            // as above); the file, its contents and the rename are not seen.
            EXPECT_GT(encrypted, 0);
            for (const std::uint16_t command :
                 {smb2_command::kCreate, smb2_command::kWrite, smb2_command::kSetInfo}) {
                EXPECT_EQ(requests[command], 0) << "request " << command << " in the clear";
            }
        } else {
            EXPECT_EQ(encrypted, 0);
            EXPECT_GE(requests[smb2_command::kCreate], 1);
            EXPECT_GE(requests[smb2_command::kWrite], 5);   // 300 KB in blocks of 64 KB
            EXPECT_GE(requests[smb2_command::kSetInfo], 1); // the rename
        }
    }
    RestartServer("");
}

// A device in the path that removes the server's signatures (to change its answers unseen)
// gets nothing written: the login is not completed without a signed answer.
TEST_F(SambaAdminTest, AnswersWithoutSignaturesGetNothingWritten) {
    std::string why;
    auto middle = SmbMiddle::Start(*peer_, SmbMiddle::Mode::Unsigning, why);
    ASSERT_TRUE(middle) << why;
    const auto program = Source("unsigned.exe", 4096, 'u');
    const auto before = WindowsFiles();
    const SysResult copied = admin_->Files().CopyFileTo(
        program, std::string("\\\\") + SmbMiddle::kAddress + "\\ADMIN$\\GLXCli.exe", true);
    EXPECT_FALSE(copied.ok);
    EXPECT_GT(middle->Connections(), 0);
    EXPECT_EQ(copied.error, remote_error::kSigningRefused) << admin_->SystemMessage(copied.error);
    EXPECT_EQ(WindowsFiles(), before);
    EXPECT_NE(Slurp(peer_->WindowsFolder() / "GLXCli.exe"), Slurp(program));
}

// The temporary copy is made new: whatever is already there under its name (a file of someone
// else's, a link out of the share, a link to nowhere) makes the copy fail, untouched.
TEST_F(SambaAdminTest, ATakenTemporaryNameFailsTheCopyCleanly) {
    const auto old_program = Source("old.exe", 1000, 'o');
    const auto new_program = Source("new.exe", 2000, 'n');
    const auto outside = Source("outside.txt", 10, 'x');
    const std::string target = pc_ + "\\ADMIN$\\GLXCli.exe";
    const auto temporary = peer_->WindowsFolder() / "GLXCli.exe.glx-copy";
    struct Case {
        const char* what;
        std::function<void()> plant;
        bool told_taken; // the server shows the name as taken (it hides links it won't follow)
    };
    const Case cases[] = {
        {"a file", [&] { std::ofstream(temporary) << "someone's"; }, true},
        {"a link out of the share", [&] { std::filesystem::create_symlink(outside, temporary); },
         false},
        {"a link to nowhere",
         [&] { std::filesystem::create_symlink(peer_->Root() / "nothing", temporary); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(admin_->Files().CopyFileTo(old_program, target, true).ok);
        c.plant();
        const SysResult copied = admin_->Files().CopyFileTo(new_program, target, true);
        EXPECT_FALSE(copied.ok);
        if (c.told_taken) {
            EXPECT_EQ(copied.error, remote_error::kTemporaryNameTaken)
                << admin_->SystemMessage(copied.error);
        }
        EXPECT_EQ(Slurp(peer_->WindowsFolder() / "GLXCli.exe"), Slurp(old_program));
        EXPECT_EQ(Slurp(outside), std::string(10, 'x'));
        EXPECT_FALSE(std::filesystem::exists(peer_->Root() / "nothing"));
        std::error_code ec;
        EXPECT_TRUE(std::filesystem::is_symlink(temporary, ec) ||
                    std::filesystem::is_regular_file(temporary, ec));
        std::filesystem::remove(temporary);
    }
}

// A PC that takes the connection and then says nothing is given up with "not found" (the
// console's "not responding"), whichever call meets it: silent from the start, or silent after
// the negotiation (then the call's deadline ends it).
TEST_F(SambaAdminTest, AStalledPcIsNotResponding) {
    struct Case {
        SmbMiddle::Mode mode;
        const char* what;
        std::chrono::milliseconds reply_timeout;
        std::chrono::milliseconds call_deadline;
    };
    const Case cases[] = {
        {SmbMiddle::Mode::Silent, "silent", std::chrono::seconds(10), std::chrono::seconds(25)},
        {SmbMiddle::Mode::Freezing, "silent after negotiating", std::chrono::seconds(6),
         std::chrono::seconds(3)},
    };
    // Generous, only to fail rather than hang; a PC must be given up within 30 s.
    const auto bound = std::chrono::seconds(30);
    const std::string pc = std::string("\\\\") + SmbMiddle::kAddress;
    const auto program = Source("stalled.exe", 1000, 's');
    const auto before = WindowsFiles();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string why;
        auto middle = SmbMiddle::Start(*peer_, c.mode, why);
        ASSERT_TRUE(middle) << why;
        RemoteAdminOptions options;
        options.reply_timeout = c.reply_timeout;
        options.call_deadline = c.call_deadline;
        auto admin = Admin(options);
        ASSERT_TRUE(admin);

        auto started = Clock::now();
        RemoteServerInfo info;
        const SysResult asked = admin->Servers().ServerInformation(pc, info);
        EXPECT_FALSE(asked.ok);
        EXPECT_EQ(asked.error, remote_error::kBadNetPath);
        EXPECT_LT(Clock::now() - started, bound);

        started = Clock::now();
        const SysResult copied =
            admin->Files().CopyFileTo(program, pc + "\\ADMIN$\\GLXCli.exe", true);
        EXPECT_EQ(copied.error, remote_error::kBadNetPath);
        EXPECT_LT(Clock::now() - started, bound);

        started = Clock::now();
        EXPECT_EQ(admin->Services().ServiceStatus(pc, "GLXCli"),
                  ServiceStateCode::ManagerUnavailable);
        std::vector<RemoteShare> shares;
        EXPECT_EQ(admin->Servers().ListShares(pc, 2, shares).error, remote_error::kBadNetPath);
        EXPECT_LT(Clock::now() - started, 2 * bound);
        EXPECT_GT(middle->Connections(), 0);
        EXPECT_EQ(WindowsFiles(), before);
    }
    // The calls given up end on their own; the real PC is reached again afterwards.
    RemoteServerInfo info;
    EXPECT_TRUE(admin_->Servers().ServerInformation(pc_, info).ok);
}

// Logins: with a Kerberos realm no NTLM login is made (the test server has no Kerberos, so the
// account that NTLM would log in with gets nowhere); a name that only a NetBIOS broadcast could
// resolve gets no password login unless that is allowed.
TEST_F(SambaAdminTest, LoginPolicyKeepsNtlmToWhereItIsSafe) {
    const auto program = Source("policy.exe", 100, 'p');
    const auto before = WindowsFiles();
    admin_->UseLoginPolicy({"GLX.INVALID", false});
    const SysResult kerberos =
        admin_->Files().CopyFileTo(program, pc_ + "\\ADMIN$\\GLXCli.exe", true);
    EXPECT_FALSE(kerberos.ok);
    RemoteServerInfo info;
    EXPECT_FALSE(admin_->Servers().ServerInformation(pc_, info).ok);
    EXPECT_EQ(WindowsFiles(), before);

    admin_->UseLoginPolicy({});
    const std::string unknown = "\\\\glx-no-such-pc";
    const SysResult refused =
        admin_->Files().CopyFileTo(program, unknown + "\\ADMIN$\\GLXCli.exe", true);
    EXPECT_EQ(refused.error, remote_error::kBroadcastNameRefused);
    EXPECT_EQ(admin_->Servers().ServerInformation(unknown, info).error,
              remote_error::kBroadcastNameRefused);
    admin_->UseLoginPolicy({"", true});
    EXPECT_NE(admin_->Servers().ServerInformation(unknown, info).error,
              remote_error::kBroadcastNameRefused);

    // The same account over NTLM to the address: the policy was all that kept it out.
    admin_->UseLoginPolicy({});
    EXPECT_TRUE(admin_->Files().CopyFileTo(program, pc_ + "\\ADMIN$\\GLXCli.exe", true).ok);
    EXPECT_EQ(Slurp(peer_->WindowsFolder() / "GLXCli.exe"), Slurp(program));
}

} // namespace
} // namespace glx
