/*
 * Tests the simulated remote-administration backend, in two parts. The first covers the pure
 * helpers: mapping Windows-style paths into a per-PC folder, parsing UNC names, machine names and
 * IPv4 addresses, and the factory that picks a backend from options. The second covers the full
 * request path. In the fixture, SimRemoteAdministration sends counted-line requests to a TcpServer
 * on a loopback address. That server's ServeSimAdmin handler resolves the requested address to a
 * FakeHost and calls its overrides. FakeHost records what it served, and tests lock its mutex
 * before reading or changing its fields while requests may be in flight.
 */
#include "platform/remote/sim_admin_protocol.h"
#include "platform/remote/sim_remote_admin.h"
#include "shared/model/ini_document.h"
#include "shared/protocol/protocol_error.h"
#include "shared/protocol/tcp_connection.h"
#include "shared/protocol/tcp_server.h"

#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <random>
#include <sstream>

namespace glx {
namespace {

// --- paths and names ---

struct MapCase {
    // Windows-style local path of a share, such as a share entry would carry.
    const char* local;
    // The part of a UNC path after the share name, with backslashes as separators.
    const char* rest;
    const char* expected; // relative to the PC folder; nullptr = refused
};

// One test instance runs per MapCase listed in the instantiation below.
class MapSimPcPathTest : public ::testing::TestWithParam<MapCase> {};

TEST_P(MapSimPcPathTest, StaysInsideThePcFolder) {
    const MapCase& c = GetParam();
    const std::filesystem::path pc = "/fleet/127.0.0.2";
    const auto mapped = MapSimPcPath(pc, c.local, c.rest);
    if (c.expected == nullptr) {
        // gtest only evaluates the streamed message when the expectation fails, that is when a
        // value is present, so dereferencing here shows the path that was wrongly accepted.
        EXPECT_FALSE(mapped.has_value()) << mapped->string();
    } else {
        ASSERT_TRUE(mapped.has_value());
        // An empty expected string stands for the drive root itself; pc / "" would add a trailing
        // separator and compare unequal to the PC folder.
        EXPECT_EQ(*mapped, std::string(c.expected).empty() ? pc : pc / c.expected);
    }
}

// Accepted cases show the drive letter in either case, a trailing backslash and backslashes turned
// into folders: "c:\\" plus "Windows\\GLXCli.ini" gives pc/Windows/GLXCli.ini. Refused cases cover
// ".." in either part, a "." component, forward-slash climbing, a colon in the rest, another
// drive, a path without a drive, and empty input. Names come from the index because the paths hold
// characters gtest names cannot.
INSTANTIATE_TEST_SUITE_P(
    Cases, MapSimPcPathTest,
    ::testing::Values(
        MapCase{"C:\\Windows", "GLXCli.exe", "Windows/GLXCli.exe"},
        MapCase{"c:\\", "Windows\\GLXCli.ini", "Windows/GLXCli.ini"}, MapCase{"C:\\", "", ""},
        MapCase{"C:\\Windows\\", "", "Windows"}, MapCase{"C:\\..\\other", "", nullptr},
        MapCase{"C:\\Windows", "..\\..\\etc\\passwd", nullptr},
        MapCase{"C:\\Windows", ".\\x", nullptr}, MapCase{"C:\\Windows", "a/../../b", nullptr},
        MapCase{"C:\\Windows", "file:stream", nullptr}, MapCase{"D:\\Data", "", nullptr},
        MapCase{"Windows", "", nullptr}, MapCase{"", "", nullptr}),
    [](const ::testing::TestParamInfo<MapCase>& param) { return std::to_string(param.index); });

// A UNC path needs two leading backslashes, a non-empty machine and a non-empty share; the rest
// may be empty. "\\\\PC\\" fails on its empty share, "\\\\\\ADMIN$" on its empty machine.
TEST(RemoteNames, UncPathsMachinesAndAddresses) {
    const auto unc = ParseUncPath("\\\\PC00001\\ADMIN$\\GLXCli.exe");
    ASSERT_TRUE(unc.has_value());
    EXPECT_EQ(unc->machine, "PC00001");
    EXPECT_EQ(unc->share, "ADMIN$");
    EXPECT_EQ(unc->rest, "GLXCli.exe");
    const auto share_only = ParseUncPath("\\\\127.0.0.5\\C$");
    ASSERT_TRUE(share_only.has_value());
    EXPECT_EQ(share_only->share, "C$");
    EXPECT_EQ(share_only->rest, "");
    for (const char* bad : {"PC\\ADMIN$", "\\\\PC", "\\\\PC\\", "\\\\\\ADMIN$", ""}) {
        EXPECT_FALSE(ParseUncPath(bad).has_value()) << bad;
    }
    // MachineOfName drops the leading backslashes and everything from the share on; a bare name
    // comes back unchanged.
    EXPECT_EQ(MachineOfName("\\\\PC00001"), "PC00001");
    EXPECT_EQ(MachineOfName("\\\\PC00001\\C$\\x"), "PC00001");
    EXPECT_EQ(MachineOfName("pc7"), "pc7");
    for (const char* good : {"127.0.0.1", "10.1.2.3", "255.255.255.255"}) {
        EXPECT_TRUE(IsIpv4Address(good)) << good;
    }
    // Rejected in turn are three parts, an octet above 255, five parts, letters, an empty part and
    // a trailing space.
    for (const char* bad :
         {"127.0.0", "127.0.0.256", "1.2.3.4.5", "a.b.c.d", "1..2.3", "1.2.3.4 "}) {
        EXPECT_FALSE(IsIpv4Address(bad)) << bad;
    }
}

// Default options select the simulated kind, as the third case shows by setting only the root, so
// they fail for lack of a fleet root. The root need not exist when the backend is created.
TEST(RemoteAdminFactory, SimulatedNeedsAFolderAndWin32IsAbsent) {
    std::string error;
    EXPECT_EQ(CreateRemoteAdministration({}, error), nullptr);
    EXPECT_FALSE(error.empty());
    RemoteAdminOptions win32;
    win32.kind = RemoteAdminKind::Win32;
    error.clear();
    EXPECT_EQ(CreateRemoteAdministration(win32, error), nullptr);
    EXPECT_FALSE(error.empty());
    RemoteAdminOptions sim;
    sim.fleet_root = "/nonexistent";
    EXPECT_NE(CreateRemoteAdministration(sim, error), nullptr);
}

// --- the backend against one simulated PC answering the protocol ---

// A PC that answers from fields the test sets and records the requests it serves.
class FakeHost final : public SimAdminHost {
public:
    // Guards the fields below against the test reading or changing them while the server handles a
    // request.
    std::mutex mutex;
    // Returned verbatim; the first fixture test checks every field after the round trip.
    RemoteServerInfo info{
        "PC00001",       OsPlatform::WindowsNT, 6, 1, server_type::kWorkstation | server_type::kNt,
        "Simulated PC 1"};
    // Order matters: the copy test erases the first entry to close ADMIN$. IPC$ has an empty path
    // and so no folder to map.
    std::vector<RemoteShare> shares{
        {"ADMIN$", share_type::kAdminDisk, "Remote Admin", 0, "C:\\Windows"},
        {"C$", share_type::kAdminDisk, "Default share", 0, "C:\\"},
        {"IPC$", share_type::kIpc | share_type::kSpecial, "Remote IPC", 0, ""}};
    // Holds registrations as decoded from the wire, which lets the test see whether the password
    // crossed.
    std::vector<ServiceRegistration> created;
    // Log of served verbs in order; share listings add "SHARES <level>" entries, while status and
    // install are not logged.
    std::vector<std::string> calls;
    // Starts as NotInstalled and ServiceInstall moves it to Stopped, so status queries before and
    // after installing differ.
    ServiceStateCode state = ServiceStateCode::NotInstalled;

    SysResult ServerInformation(RemoteServerInfo& out) override {
        out = info;
        return SysResult::Success();
    }
    SysResult ListShares(int level, std::vector<RemoteShare>& out) override {
        std::lock_guard lock(mutex);
        calls.push_back("SHARES " + std::to_string(level));
        out = shares;
        return SysResult::Success();
    }
    // Ignores the name: every service reports the one shared state.
    ServiceStateCode ServiceStatus(std::string_view) override { return state; }
    SysResult ServiceInstall(const ServiceRegistration& registration) override {
        std::lock_guard lock(mutex);
        created.push_back(registration);
        state = ServiceStateCode::Stopped;
        return SysResult::Success();
    }
    SysResult ServiceSetDescription(std::string_view name, std::string_view text) override {
        calls.push_back("DESCRIBE " + std::string(name) + " " + std::string(text));
        return SysResult::Success();
    }
    SysResult ServiceStart(std::string_view name) override {
        calls.push_back("START " + std::string(name));
        // Always fails, so the test can check that a host's error code comes back unchanged.
        return SysResult::Failure(win_error::kServiceDoesNotExist);
    }
    SysResult ServiceStop(std::string_view name) override {
        calls.push_back("STOP " + std::string(name));
        return SysResult::Success();
    }
    SysResult ServiceDelete(std::string_view name) override {
        calls.push_back("DELETE " + std::string(name));
        return SysResult::Success();
    }
    // Fixed answer whose MAC bytes the first fixture test expects to see formatted.
    NetbiosAnswer NodeStatus() override {
        return {"PC00001", "", MacAddress{0x02, 0x47, 0x4c, 0x00, 0x00, 0x07}};
    }
};

class SimRemoteAdminTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        // A loopback address of this test's own, so parallel tests never meet.
        ip_ = "127.201." + std::to_string(random() % 250 + 1) + "." +
              std::to_string(random() % 250 + 2);
        // A folder unique to this run under the system temp directory.
        root_ = std::filesystem::temp_directory_path() / ("glx_remote_" + std::to_string(random()));
        // The Windows folder exists up front so ADMIN$, local path C:\Windows, maps to an existing
        // folder; copies into folders that do not exist fail.
        std::filesystem::create_directories(sim_fleet::PcFolder(root_, ip_) / "Windows");
        network_ = std::make_shared<NetworkContext>(NetworkContextOptions{1, 16});
        ServerOptions server_options;
        server_options.address = ip_;
        // Every connection is served by ServeSimAdmin; only the fixture's own address resolves to
        // the fake, and other addresses get nullptr and are answered as unknown machines.
        server_ = std::make_unique<TcpServer>(*network_, server_options, [this](TcpConnection& c) {
            ServeSimAdmin(c, [this](const std::string& ip) {
                return ip == ip_ ? static_cast<SimAdminHost*>(&host_) : nullptr;
            });
        });
        // A failed start is fatal in SetUp, so the test body does not run.
        const auto started = server_->Start();
        ASSERT_TRUE(started.ok) << started.error;
        RemoteAdminOptions options;
        options.fleet_root = root_;
        options.sim_admin_address = ip_;
        // The backend talks to the port the server reports, not a fixed one.
        options.sim_admin_port = server_->Port();
        // Bounds how long a request to a silent address may wait for a reply.
        options.reply_timeout = std::chrono::seconds(5);
        admin_ = std::make_unique<SimRemoteAdministration>(options);
        source_ = root_ / "GLXCli.exe";
        // The copy tests compare this content at the destination.
        std::ofstream(source_) << "client program";
    }
    void TearDown() override {
        // The server goes first, while the network context it was built on and the fake its
        // handler uses still exist.
        server_.reset();
        network_.reset();
        std::error_code ec;
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        std::filesystem::remove_all(root_, ec);
    }
    // Writes the fleet directory the backend consults for names: the name maps to the given
    // address, and the admin endpoint points at this fixture's server.
    void WriteDirectory(const std::string& name, const std::string& ip) {
        IniDocument directory;
        directory.WriteString(sim_fleet::kNamesSection, name, ip);
        directory.WriteString(sim_fleet::kFleetSection, "AdminAddress", ip_);
        directory.WriteInteger(sim_fleet::kFleetSection, "AdminPort", server_->Port());
        ASSERT_TRUE(directory.SaveToFile(root_ / sim_fleet::kDirectoryFile));
    }
    // Reads the whole file, so a missing file gives an empty string.
    std::string Read(const std::filesystem::path& file) {
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::string ip_;
    std::filesystem::path root_;
    std::filesystem::path source_;
    // Declared before server_, so it outlives the server whose handler points at it.
    FakeHost host_;
    std::shared_ptr<NetworkContext> network_;
    std::unique_ptr<TcpServer> server_;
    std::unique_ptr<SimRemoteAdministration> admin_;
};

TEST_F(SimRemoteAdminTest, ServerInformationSharesAndNamesCrossTheWire) {
    RemoteServerInfo info;
    // Leading backslashes are accepted here; the share listing below passes the bare address.
    ASSERT_TRUE(admin_->Servers().ServerInformation("\\\\" + ip_, info).ok);
    EXPECT_EQ(info.name, "PC00001");
    EXPECT_EQ(info.major, 6u);
    EXPECT_EQ(info.minor, 1u);
    EXPECT_EQ(info.type, server_type::kWorkstation | server_type::kNt);
    EXPECT_EQ(info.comment, "Simulated PC 1");

    std::vector<RemoteShare> shares;
    ASSERT_TRUE(admin_->Servers().ListShares(ip_, 2, shares).ok);
    ASSERT_EQ(shares.size(), 3u);
    EXPECT_EQ(shares[0].name, "ADMIN$");
    // The fake set kAdminDisk; the integer survives the round trip as 17.
    EXPECT_EQ(shares[0].type, 17u);
    EXPECT_EQ(shares[0].path, "C:\\Windows");

    // By name through the fleet's directory, in any letter case.
    WriteDirectory("PC00001", ip_);
    // Lower case still finds the entry "PC00001" just written, so name lookup ignores letter case.
    EXPECT_TRUE(admin_->Servers().ServerInformation("\\\\pc00001", info).ok);
    EXPECT_EQ(admin_->Addresses().ResolveHost("PC00001"), ip_);
    const auto netbios = admin_->Addresses().QueryNetbiosName("pc00001");
    ASSERT_TRUE(netbios.has_value());
    EXPECT_EQ(netbios->ip, ip_);
    EXPECT_EQ(netbios->name, "PC00001");
    const auto mac = admin_->Addresses().LookupMac(ip_);
    ASSERT_TRUE(mac.has_value());
    // The NodeStatus bytes come back as lower-case hex pairs joined by dashes.
    EXPECT_EQ(FormatMacAddress(*mac), "02-47-4c-00-00-07");
}

TEST_F(SimRemoteAdminTest, MachinesThatAreNotThereAreNotFound) {
    RemoteServerInfo info;
    // An unknown name, a silent loopback address, and an address outside loopback that is never
    // contacted at all: all "network path not found".
    for (const std::string machine : {"\\\\NOSUCHPC", "\\\\127.201.0.1", "\\\\192.0.2.1"}) {
        // The unknown name, the silent address and the non-loopback address all give the same
        // code.
        const SysResult result = admin_->Servers().ServerInformation(machine, info);
        EXPECT_FALSE(result.ok) << machine;
        EXPECT_EQ(result.error, remote_error::kBadNetPath) << machine;
        // Service queries report the manager as unavailable rather than returning an error code.
        EXPECT_EQ(admin_->Services().ServiceStatus(machine, "GLXCli"),
                  ServiceStateCode::ManagerUnavailable);
        EXPECT_FALSE(admin_->Addresses().LookupMac(MachineOfName(machine)).has_value());
    }
    // Copies name an unknown machine in the UNC path and fail with the same code.
    EXPECT_EQ(admin_->Files().CopyFileTo(source_, "\\\\NOSUCHPC\\ADMIN$\\GLXCli.exe", true).error,
              remote_error::kBadNetPath);
    // The code maps to its fixed message text.
    EXPECT_EQ(admin_->SystemMessage(remote_error::kBadNetPath), "The network path was not found.");
}

TEST_F(SimRemoteAdminTest, CopiesReachTheShareFolderAndNoFurther) {
    const auto pc = sim_fleet::PcFolder(root_, ip_);
    // ADMIN$ maps to C:\Windows, so the file lands in pc/Windows.
    ASSERT_TRUE(
        admin_->Files().CopyFileTo(source_, "\\\\" + ip_ + "\\ADMIN$\\GLXCli.exe", true).ok);
    EXPECT_EQ(Read(pc / "Windows" / "GLXCli.exe"), "client program");
    ASSERT_TRUE(
        admin_->Files().CopyFileTo(source_, "\\\\" + ip_ + "\\c$\\Windows\\GLXCli.ini", true).ok);
    EXPECT_TRUE(std::filesystem::exists(pc / "Windows" / "GLXCli.ini"));
    EXPECT_TRUE(admin_->Files().FolderExists("\\\\" + ip_ + "\\C$\\Windows"));
    EXPECT_FALSE(admin_->Files().FolderExists("\\\\" + ip_ + "\\C$\\WinNT"));

    // Not overwriting an existing file; a missing folder; a missing source.
    EXPECT_FALSE(
        admin_->Files().CopyFileTo(source_, "\\\\" + ip_ + "\\ADMIN$\\GLXCli.exe", false).ok);
    // The folder "No" does not exist, and copying does not create it.
    EXPECT_FALSE(
        admin_->Files().CopyFileTo(source_, "\\\\" + ip_ + "\\ADMIN$\\No\\GLXCli.exe", true).ok);
    // A missing source is reported with the file-not-found code.
    EXPECT_EQ(admin_->Files()
                  .CopyFileTo(root_ / "missing.exe", "\\\\" + ip_ + "\\ADMIN$\\x.exe", true)
                  .error,
              win_error::kFileNotFound);

    // A path that climbs out of the share, and an IPC share, are refused.
    EXPECT_FALSE(
        admin_->Files().CopyFileTo(source_, "\\\\" + ip_ + "\\ADMIN$\\..\\..\\escaped", true).ok);
    // IPC$ has no local path, so it is not a reachable disk share.
    EXPECT_EQ(admin_->Files().CopyFileTo(source_, "\\\\" + ip_ + "\\IPC$\\x", true).error,
              remote_error::kBadNetName);
    EXPECT_FALSE(std::filesystem::exists(root_ / "escaped"));

    // A share the PC does not list (closed) cannot be reached, even though its folder exists.
    {
        std::lock_guard lock(host_.mutex);
        // Erasing the first entry closes ADMIN$; the lock keeps the server from reading the vector
        // mid-change.
        host_.shares.erase(host_.shares.begin()); // ADMIN$ closed
    }
    // Refused because the share is not listed, although pc/Windows still exists.
    EXPECT_EQ(admin_->Files().CopyFileTo(source_, "\\\\" + ip_ + "\\ADMIN$\\Other.exe", true).error,
              remote_error::kBadNetName);
    EXPECT_FALSE(std::filesystem::exists(pc / "Windows" / "Other.exe"));

    // A PC whose share path points outside its folder is not followed.
    {
        std::lock_guard lock(host_.mutex);
        // The only share now points two levels above the drive root, which path mapping refuses.
        host_.shares = {{"C$", share_type::kAdminDisk, "", 0, "C:\\..\\.."}};
    }
    EXPECT_FALSE(admin_->Files().CopyFileTo(source_, "\\\\" + ip_ + "\\C$\\evil", true).ok);
    // The file must not appear beside the fleet root either.
    EXPECT_FALSE(std::filesystem::exists(root_.parent_path() / "evil"));
}

TEST_F(SimRemoteAdminTest, ServiceRequestsCarryTheRegistrationButNotThePassword) {
    EXPECT_EQ(admin_->Services().ServiceStatus(ip_, "GLXCli"), ServiceStateCode::NotInstalled);
    ServiceRegistration registration;
    registration.name = "GLXCli";
    registration.display_name = "Greenlatch Client";
    registration.description = "The client";
    registration.account = "";
    registration.password = "secret";
    registration.interactive = true;
    // Passed through unchanged, arguments included, as the host's copy shows.
    registration.binary_path = "C:\\Windows\\GLXCli.exe /nostartedbyscm";
    ASSERT_TRUE(admin_->Services().ServiceInstall(ip_, registration).ok);
    // The fake moved to Stopped when it received the install.
    EXPECT_EQ(admin_->Services().ServiceStatus(ip_, "GLXCli"), ServiceStateCode::Stopped);
    {
        std::lock_guard lock(host_.mutex);
        ASSERT_EQ(host_.created.size(), 1u);
        const ServiceRegistration& seen = host_.created[0];
        EXPECT_EQ(seen.display_name, "Greenlatch Client");
        EXPECT_EQ(seen.binary_path, "C:\\Windows\\GLXCli.exe /nostartedbyscm");
        EXPECT_TRUE(seen.interactive);
        // A password was set on the registration, yet the host received it empty.
        EXPECT_TRUE(seen.password.empty());
    }
    const SysResult start = admin_->Services().ServiceStart(ip_, "GLXCli");
    EXPECT_FALSE(start.ok);
    // The fake's failure code arrives unchanged.
    EXPECT_EQ(start.error, win_error::kServiceDoesNotExist);
    EXPECT_TRUE(admin_->Services().ServiceStop(ip_, "GLXCli").ok);
    EXPECT_TRUE(admin_->Services().ServiceDelete(ip_, "GLXCli").ok);
    EXPECT_TRUE(admin_->Services().ServiceSetDescription(ip_, "GLXCli", "New text").ok);
    // This machine (an empty name) is not part of the simulated network.
    EXPECT_FALSE(admin_->Services().ServiceStart("", "GLXCli").ok);
    std::lock_guard lock(host_.mutex);
    // Lists each call in the order it was sent; status and install are absent because the fake
    // does not log them, and the empty-name start never reached the host.
    EXPECT_EQ(host_.calls, (std::vector<std::string>{"START GLXCli", "STOP GLXCli", "DELETE GLXCli",
                                                     "DESCRIBE GLXCli New text"}));
}

TEST_F(SimRemoteAdminTest, MalformedRequestsEndTheConversation) {
    ConnectOptions options;
    options.connection.readTimeout = std::chrono::seconds(5);
    TcpConnection connection = ConnectTcp(ip_, server_->Port(), options);
    // Requests are counted lines: a verb followed by its arguments, here machine and service.
    connection.WriteCountedLines(std::vector<std::string>{"SERVICESTATUS", ip_, "GLXCli"});
    // A two-line answer to the status query.
    EXPECT_EQ(connection.ReadCountedLines(), (std::vector<std::string>{"0", "1"}));
    // A machine the endpoint does not know: not found, and the conversation goes on.
    connection.WriteCountedLines(std::vector<std::string>{"SERVERINFO", "127.201.0.1"});
    // A one-line answer, and the connection stays open.
    EXPECT_EQ(connection.ReadCountedLines(), (std::vector<std::string>{"53"}));
    // Wrong argument count, then an unknown verb: the server closes without an answer.
    connection.WriteCountedLines(std::vector<std::string>{"SHARES", ip_});
    // SHARES takes a level as well as the machine, so the server drops the connection and the read
    // throws.
    EXPECT_THROW(connection.ReadCountedLines(), ProtocolError);

    // A fresh connection, since the first was closed.
    TcpConnection second = ConnectTcp(ip_, server_->Port(), options);
    second.WriteCountedLines(std::vector<std::string>{"FORMAT", ip_, "C:"});
    EXPECT_THROW(second.ReadCountedLines(), ProtocolError);

    std::vector<RemoteShare> shares;
    // Share records are five fields; four fields fail to decode, as does a type that is not a
    // number.
    EXPECT_FALSE(DecodeShares({"ADMIN$", "17", "x", "0"}, shares));
    EXPECT_FALSE(DecodeShares({"ADMIN$", "seventeen", "x", "0", "C:\\"}, shares));
    RemoteServerInfo info;
    // The platform field is not one DecodeServerInfo recognises, so decoding fails.
    EXPECT_FALSE(DecodeServerInfo({"PC", "OS/2", "4", "0", "0", ""}, info));
}

} // namespace
} // namespace glx
