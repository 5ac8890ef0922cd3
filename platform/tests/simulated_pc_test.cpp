/*
 * Tests the simulated PC through the same Platform interfaces the client uses. Each fixture test
 * opens a SimulatedPc in its own temporary folder, changes it through UpdateState or by editing
 * its state file, and checks what the interfaces report. Several tests drop and reopen the PC to
 * show that the state file and registry file carry values across opens. Recorder collects power
 * broadcasts and service controls, and each test that installs it detaches it again before
 * returning. The last tests check MAC text formatting and the platform factory without a fixture
 * PC.
 */
#include "platform/platform.h"
#include "platform/sim/simulated_pc.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <random>
#include <vector>

namespace glx {
namespace {

namespace fs = std::filesystem;

// A fresh folder per test, removed afterwards.
class SimulatedPcTest : public ::testing::Test {
protected:
    // A random number plus the test's name keeps folders apart across tests and repeated runs.
    // Open builds a new PC in the folder and reports why through `error` when it returns null.
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("glx_sim_" + std::to_string(std::random_device{}()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::string error;
        pc_ = SimulatedPc::Open(root_, error);
        ASSERT_NE(pc_, nullptr) << error;
    }
    // The PC is dropped before its folder is removed. The error_code overload keeps a failed
    // removal from throwing.
    void TearDown() override {
        pc_.reset();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    fs::path root_;
    std::unique_ptr<SimulatedPc> pc_;
};

// Records what the platform delivers.
struct Recorder : PowerEventSink, ServiceControlSink {
    // Power broadcast codes in delivery order.
    std::vector<std::uint32_t> broadcasts;
    // Service controls in delivery order.
    std::vector<ServiceControl> controls;
    void OnPowerBroadcast(std::uint32_t code) override { broadcasts.push_back(code); }
    void OnServiceControl(ServiceControl control) override { controls.push_back(control); }
};

// A new folder gets a Windows 7–like version of 6.1, its folders, the default address and the
// client's service already running.
TEST_F(SimulatedPcTest, NewFolderIsAWindows7PcWithItsFoldersAndReadableState) {
    Platform& platform = *pc_;
    EXPECT_TRUE(fs::is_directory(root_ / "Windows"));
    // The common application data folder is named at once and made by whoever first writes there.
    EXPECT_EQ(platform.System().CommonAppDataFolder(), root_ / "ProgramData");
    EXPECT_FALSE(fs::exists(root_ / "ProgramData"));
    // Open writes the state file as soon as it creates the PC.
    EXPECT_TRUE(fs::exists(root_ / SimulatedPc::kStateFileName));
    const OsVersionInfo v = platform.System().VersionInfo();
    EXPECT_EQ(v.major, 6u);
    EXPECT_EQ(v.minor, 1u);
    EXPECT_EQ(platform.System().WindowsDirectory(), root_ / "Windows");
    EXPECT_EQ(platform.System().ProgramPath(), root_ / "Windows" / "GLXCli.exe");
    EXPECT_EQ(platform.Network().ListenAddress(), "127.0.0.1");
    EXPECT_FALSE(platform.Sessions().FindShellProcess().has_value());
    EXPECT_EQ(platform.Services().QueryServiceState("glxcli"), ServiceStateCode::Running);
}

// Changing state and then reopening goes through Save and Load. Each field set here must come back
// equal.
TEST_F(SimulatedPcTest, StateFileChangesSurviveReopening) {
    pc_->UpdateState([](SimPcState& s) {
        s.version.major = 5;
        s.version.product = OsProductType::Server;
        s.user = "alice";
        s.macs = {MacAddress{0, 0x16, 0x3e, 0xa, 0xb, 0xc}};
        s.mac_source = SimMacSource::InterfaceTable;
        s.suspend = SimSuspendBehaviour::Missing;
        s.denied_privileges = {"SeShutdownPrivilege"};
    });
    pc_.reset();
    std::string error;
    pc_ = SimulatedPc::Open(root_, error);
    ASSERT_NE(pc_, nullptr);
    const SimPcState s = pc_->State();
    EXPECT_EQ(s.version.major, 5u);
    EXPECT_EQ(s.version.product, OsProductType::Server);
    EXPECT_EQ(s.user, "alice");
    ASSERT_EQ(s.macs.size(), 1u);
    // Compared as text, which also shows the lower-case, dash-separated form.
    EXPECT_EQ(FormatMacAddress(s.macs[0]), "00-16-3e-0a-0b-0c");
    EXPECT_EQ(s.mac_source, SimMacSource::InterfaceTable);
    EXPECT_EQ(s.suspend, SimSuspendBehaviour::Missing);
    EXPECT_EQ(s.denied_privileges, std::vector<std::string>{"SeShutdownPrivilege"});
}

// The first request fails for want of the privilege and sends no service control. After enabling
// the privilege, a forced power-off sends exactly one Shutdown control and records the machine as
// off, with one shutdown.
TEST_F(SimulatedPcTest, ShutdownNeedsThePrivilegeAndThenStopsTheService) {
    Recorder recorder;
    Platform& platform = *pc_;
    platform.Services().SetControlSink(&recorder);
    ShutdownRequest request;
    SysResult result = platform.Power().InitiateSystemShutdown(request);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, win_error::kPrivilegeNotHeld);
    EXPECT_TRUE(recorder.controls.empty());

    ASSERT_TRUE(platform.Security().EnablePrivilege("SeShutdownPrivilege"));
    EXPECT_TRUE(platform.Power().ExitWindows(exit_windows::kPowerOff | exit_windows::kForce).ok);
    EXPECT_EQ(recorder.controls, std::vector<ServiceControl>{ServiceControl::Shutdown});
    EXPECT_FALSE(pc_->State().powered_on);
    EXPECT_EQ(pc_->State().shutdowns, 1);
    platform.Services().SetControlSink(nullptr);
}

TEST_F(SimulatedPcTest, DeniedPrivilegeCannotBeEnabled) {
    pc_->UpdateState([](SimPcState& s) { s.denied_privileges = {"SeShutdownPrivilege"}; });
    // The lower-case spelling is still refused, so denied names match ignoring case. Privileges
    // that are not listed can still be enabled.
    EXPECT_FALSE(pc_->Security().EnablePrivilege("seshutdownprivilege"));
    EXPECT_TRUE(pc_->Security().EnablePrivilege("SeTcbPrivilege"));
}

TEST_F(SimulatedPcTest, SuspendBroadcastsSleepsAndResumes) {
    Recorder recorder;
    Platform& platform = *pc_;
    platform.Power().SetPowerEventSink(&recorder);
    bool slept_as_hibernate = false;
    std::size_t broadcasts_while_asleep = 0;
    // The hook runs while the PC sleeps. It records the hibernate flag and how many broadcasts had
    // arrived by then.
    pc_->SetSleepHook([&](bool hibernate) {
        slept_as_hibernate = hibernate;
        broadcasts_while_asleep = recorder.broadcasts.size();
    });
    ASSERT_TRUE(platform.Security().EnablePrivilege("SeShutdownPrivilege"));
    EXPECT_TRUE(platform.Power().SetSuspendState(true, true, false).ok);
    EXPECT_TRUE(slept_as_hibernate);
    EXPECT_EQ(broadcasts_while_asleep, 1u);
    // One broadcast arrives before the sleep and two after it.
    EXPECT_EQ(recorder.broadcasts, (std::vector<std::uint32_t>{4, 18, 7}));
    EXPECT_EQ(pc_->State().hibernations, 1);
    platform.Power().SetPowerEventSink(nullptr);
}

TEST_F(SimulatedPcTest, SuspendFaults) {
    Recorder recorder;
    pc_->Power().SetPowerEventSink(&recorder);
    ASSERT_TRUE(pc_->Security().EnablePrivilege("SeShutdownPrivilege"));
    pc_->UpdateState([](SimPcState& s) { s.suspend = SimSuspendBehaviour::Missing; });
    // A missing function reports error 0 and names the missing export instead of an error code.
    SysResult missing = pc_->Power().SetSuspendState(false, true, false);
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.error, 0u);
    EXPECT_EQ(missing.missing, "Function not found: powrprof.dll.SetSuspendState");

    pc_->UpdateState([](SimPcState& s) {
        s.suspend = SimSuspendBehaviour::Fail;
        // With the Fail behaviour, the configured error comes back as given, and neither failure
        // broadcasts anything.
        s.suspend_error = 1314;
    });
    SysResult failed = pc_->Power().SetSuspendState(false, true, false);
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.error, 1314u);
    EXPECT_TRUE(recorder.broadcasts.empty());
    pc_->Power().SetPowerEventSink(nullptr);
}

TEST_F(SimulatedPcTest, OwnServiceRefusesStopWhileItSaysSoAndDeleteUninstalls) {
    Recorder recorder;
    ServiceManager& services = pc_->Services();
    services.SetControlSink(&recorder);
    // While the service says it accepts no stop, StopService fails with kInvalidServiceControl and
    // no control is sent. The name "GLXCli" finds the same service queried as "glxcli" in the
    // first test.
    services.SetAcceptStopAndPause(false);
    SysResult refused = services.StopService("GLXCli");
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error, win_error::kInvalidServiceControl);
    services.SetAcceptStopAndPause(true);
    EXPECT_TRUE(services.StopService("GLXCli").ok);
    EXPECT_EQ(recorder.controls, std::vector<ServiceControl>{ServiceControl::Stop});
    // After deletion the service reports NotInstalled, and an unknown name gives
    // kServiceDoesNotExist.
    EXPECT_TRUE(services.DeleteService("GLXCli").ok);
    EXPECT_EQ(services.QueryServiceState("GLXCli"), ServiceStateCode::NotInstalled);
    EXPECT_EQ(services.StopService("Nothing").error, win_error::kServiceDoesNotExist);
    services.SetControlSink(nullptr);
}

TEST_F(SimulatedPcTest, MacAddressesComeFromNetbiosOrTheInterfaceTable) {
    NetworkInfo& net = pc_->Network();
    // The default source answers through NetBIOS with one adapter. After switching to
    // InterfaceTable, the NetBIOS query returns nothing and the address appears as an Ethernet
    // row.
    auto netbios = net.NetbiosAdapterAddresses();
    ASSERT_TRUE(netbios.has_value());
    ASSERT_EQ(netbios->size(), 1u);
    pc_->UpdateState([](SimPcState& s) { s.mac_source = SimMacSource::InterfaceTable; });
    EXPECT_FALSE(net.NetbiosAdapterAddresses().has_value());
    bool found = false;
    for (const auto& row : net.InterfaceTable()) {
        if (row.type == kInterfaceTypeEthernet && row.physical_address.size() == 6 &&
            row.physical_address[0] == 0x02) {
            found = true;
        }
    }
    EXPECT_TRUE(found);
}

TEST_F(SimulatedPcTest, RegistryKeepsValuesAcrossReopeningAndDeletesTrees) {
    RegistryAccess& reg = pc_->Registry();
    // Written with a leading backslash, but read back below without one and in lower case, so key
    // paths and value names match either way.
    const char* key = "\\Software\\Test\\PowerPolicies\\3";
    EXPECT_TRUE(reg.WriteString(RegistryRoot::Users, key, "Name", "Always On").ok);
    EXPECT_TRUE(reg.WriteBinary(RegistryRoot::Users, key, "Policies", {0, 1, 0xfe}).ok);
    // An empty key must survive reopening too.
    EXPECT_TRUE(reg.CreateKey(RegistryRoot::Users, "Software\\Empty").ok);
    pc_.reset();
    std::string error;
    pc_ = SimulatedPc::Open(root_, error);
    RegistryAccess& again = pc_->Registry();
    EXPECT_EQ(again.ReadString(RegistryRoot::Users, "software\\test\\powerpolicies\\3", "name"),
              "Always On");
    EXPECT_EQ(again.ReadBinary(RegistryRoot::Users, key, "Policies"),
              (std::vector<std::uint8_t>{0, 1, 0xfe}));
    EXPECT_FALSE(again.ReadString(RegistryRoot::LocalMachine, key, "Name").has_value());
    EXPECT_TRUE(again.KeyExists(RegistryRoot::Users, "Software\\Empty"));
    // Writing under a deeper key leaves its parents existing.
    EXPECT_TRUE(again.KeyExists(RegistryRoot::Users, "Software\\Test"));
    EXPECT_TRUE(again.DeleteTree(RegistryRoot::Users, "Software\\Test").ok);
    EXPECT_FALSE(again.KeyExists(RegistryRoot::Users, "Software\\Test\\PowerPolicies"));
    // The change applies to the registry reference obtained before it, and writes then fail with
    // kAccessDenied.
    pc_->UpdateState([](SimPcState& s) { s.registry_fails = true; });
    EXPECT_EQ(again.WriteString(RegistryRoot::Users, key, "Name", "x").error,
              win_error::kAccessDenied);
}

TEST_F(SimulatedPcTest, ComputerNameIsTheConfiguredOneAndResolvesOnlyToItself) {
    SimulatedPc* pc = pc_.get();
    pc->UpdateState([](SimPcState& s) {
        s.computer_name = "pc07.fleet.example";
        s.address = "127.0.66.7";
    });
    NetworkInfo& network = pc->Network();
    EXPECT_EQ(network.DnsFullyQualifiedName(), "pc07.fleet.example");
    // The NetBIOS name is the first label of the configured name in upper case, so
    // "pc07.fleet.example" gives "PC07".
    EXPECT_EQ(network.NetBiosName(), "PC07");
    // Only names of this PC resolve, and only to its configured address. The reverse lookup works
    // only for that address.
    EXPECT_EQ(network.FirstIPv4Address("pc07"), "127.0.66.7");
    EXPECT_EQ(network.FirstIPv4Address("other"), std::nullopt);
    EXPECT_EQ(network.HostNameOf("127.0.66.7"), "pc07.fleet.example");
    EXPECT_EQ(network.HostNameOf("127.0.66.8"), std::nullopt);
    // With no configured name, both name queries report nothing.
    pc->UpdateState([](SimPcState& s) { s.computer_name.clear(); });
    EXPECT_EQ(network.DnsFullyQualifiedName(), std::nullopt);
    EXPECT_EQ(network.NetBiosName(), std::nullopt);
}

// A host that opens many PCs pays for no file write that writes what is already there.
TEST_F(SimulatedPcTest, FilesAreWrittenOnlyWhenTheirContentChanges) {
    // Applied at every open. If it changed anything after the first open, the files would be
    // rewritten and the times below would differ.
    const auto adjust = [](SimPcState& s) {
        s.address = "127.0.0.9";
        s.computer_name = "PC9";
    };
    pc_.reset();
    std::string error;
    pc_ = SimulatedPc::Open(root_, error, adjust);
    ASSERT_NE(pc_, nullptr) << error;
    ASSERT_TRUE(pc_->Registry().WriteString(RegistryRoot::Users, "Software\\T", "A", "1").ok);
    const fs::path state = root_ / SimulatedPc::kStateFileName;
    const fs::path registry = root_ / SimulatedPc::kRegistryFileName;
    // Whole seconds: Windows keeps file times in steps of 100 ns, so a finer time comes back cut.
    auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24);
    // Cuts the time to whole seconds. For example, 12.3456789 s becomes 12 s, so the value reads
    // back unchanged.
    old_time -= old_time.time_since_epoch() % std::chrono::seconds(1);
    fs::last_write_time(state, old_time);
    fs::last_write_time(registry, old_time);

    pc_.reset();
    // Reopening with the same adjustment yields the same content, so nothing should be written.
    pc_ = SimulatedPc::Open(root_, error, adjust); // the same machine again
    ASSERT_NE(pc_, nullptr) << error;
    Platform& platform = *pc_;
    // Each call below leaves the content as it was: the same adjustment, powering on a PC that is
    // already on, starting a running service, writing an equal value and deleting a key that does
    // not exist.
    pc_->UpdateState(adjust);
    pc_->PowerOn();
    EXPECT_TRUE(platform.Services().StartService("GLXCli").ok); // already running
    EXPECT_TRUE(platform.Registry().WriteString(RegistryRoot::Users, "Software\\T", "A", "1").ok);
    EXPECT_TRUE(platform.Registry().DeleteTree(RegistryRoot::Users, "Software\\None").ok);
    EXPECT_EQ(fs::last_write_time(state), old_time);
    EXPECT_EQ(fs::last_write_time(registry), old_time);
    EXPECT_EQ(pc_->State().address, "127.0.0.9");

    // The system directory appears when first asked for, with the defragmenter in it.
    EXPECT_FALSE(fs::exists(root_ / "Windows" / "system32"));
    // Asking for the system directory creates it with Defrag.Exe, because the defragmenter flag
    // defaults to true.
    EXPECT_TRUE(fs::exists(platform.System().SystemDirectory() / "Defrag.Exe"));

    // A real change is written at once, and only what changed differs.
    pc_->UpdateState([](SimPcState& s) { s.suspends = 3; });
    platform.Registry().WriteString(RegistryRoot::Users, "Software\\T", "A", "2");
    EXPECT_NE(fs::last_write_time(state), old_time);
    EXPECT_NE(fs::last_write_time(registry), old_time);
    IniDocument ini;
    ini.LoadFromFile(state);
    EXPECT_EQ(ini.ReadInteger("Record", "Suspends", 0), 3);
    EXPECT_EQ(ini.ReadString("Network", "Address", ""), "127.0.0.9");
}

TEST(MacAddressText, FormatsLowerCaseAndParsesEitherSeparator) {
    // Formatting gives lower-case hex with dashes. Parsing also takes colons and upper case, but
    // needs six valid hex pairs.
    EXPECT_EQ(FormatMacAddress({0xAB, 0, 1, 0x10, 0xff, 0x7}), "ab-00-01-10-ff-07");
    EXPECT_EQ(ParseMacAddress("AB:00:01:10:FF:07"), (MacAddress{0xAB, 0, 1, 0x10, 0xff, 0x7}));
    EXPECT_FALSE(ParseMacAddress("AB-00-01-10-FF").has_value());
    EXPECT_FALSE(ParseMacAddress("AB-00-01-10-FF-0G").has_value());
}

TEST_F(SimulatedPcTest, DrivesAndTheDefragmenterComeFromTheStateFile) {
    Platform& platform = *pc_;
    const fs::path defrag = platform.System().SystemDirectory() / "Defrag.Exe";
    EXPECT_TRUE(fs::exists(defrag)); // a new PC has one fixed drive C: and the defragmenter
    // Bit 0 is A:, so 1u << 2 is C:, the one fixed drive a new PC has.
    EXPECT_EQ(platform.System().LogicalDriveMask(), 1u << 2);
    pc_.reset();
    IniDocument ini;
    ini.LoadFromFile(root_ / SimulatedPc::kStateFileName);
    // Mixes a lower-case letter, spaces after commas and an item ("1:Fixed") that Load skips.
    ini.WriteString("Drives", "Drives", "c:Fixed, D:CdRom, E:Fixed, F:Remote, 1:Fixed");
    ini.WriteBool("Processes", "Defragmenter", false);
    ASSERT_TRUE(ini.SaveToFile(root_ / SimulatedPc::kStateFileName));
    std::string error;
    pc_ = SimulatedPc::Open(root_, error);
    ASSERT_NE(pc_, nullptr) << error;
    SystemInfo& system = pc_->System();
    // Bits 2–5 are C: to F:. The skipped "1" item adds no bit.
    EXPECT_EQ(system.LogicalDriveMask(), (1u << 2) | (1u << 3) | (1u << 4) | (1u << 5));
    EXPECT_EQ(system.DriveTypeOf('C'), DriveType::Fixed);
    EXPECT_EQ(system.DriveTypeOf('d'), DriveType::CdRom);
    EXPECT_EQ(system.DriveTypeOf('F'), DriveType::Remote);
    // A letter with no entry reports NoRootDir.
    EXPECT_EQ(system.DriveTypeOf('G'), DriveType::NoRootDir);
    // With the defragmenter off, the reopened PC has no Defrag.Exe.
    EXPECT_FALSE(fs::exists(defrag));
}

TEST_F(SimulatedPcTest, StartedProcessesAreRecordedUntilEnded) {
    const fs::path program = root_ / "Windows" / "Tool.exe";
    fs::create_directories(program.parent_path());
    { std::ofstream(program).put('x'); }
    pc_->UpdateState([](SimPcState& s) { s.end_at_once = {"quick.exe"}; });
    std::vector<std::uint32_t> hooked;
    pc_->SetLaunchHook([&](const SimProcess& p) { hooked.push_back(p.process_id); });
    UserSessions& sessions = pc_->Sessions();
    StartedProcess started;
    // Token 0 starts the program. The command line keeps its argument as given.
    ASSERT_TRUE(sessions.StartProcess(0, {program.string() + " /A", "", false, {}}, started).ok);
    // A zero wait on a running process reports that it has not ended.
    EXPECT_FALSE(sessions.WaitForProcessEnd(started.process, std::chrono::milliseconds(0)));
    EXPECT_TRUE(pc_->EndProcess(started.process_id));
    EXPECT_FALSE(pc_->EndProcess(started.process_id)); // not running any more
    EXPECT_TRUE(sessions.WaitForProcessEnd(started.process, std::chrono::milliseconds(0)));
    // The launch hook ran once, for this process.
    EXPECT_EQ(hooked, std::vector<std::uint32_t>{started.process_id});
    // Ended processes stay listed with their program and command line.
    ASSERT_EQ(pc_->Processes().size(), 1u);
    EXPECT_EQ(pc_->Processes()[0].program, program);
    EXPECT_EQ(pc_->Processes()[0].command_line, program.string() + " /A");
    // A program that is not there, and one the token may not start.
    EXPECT_EQ(
        sessions.StartProcess(0, {(root_ / "None.exe").string(), "", true, {}}, started).error, 2u);
    EXPECT_EQ(sessions.StartProcess(0x9999, {program.string(), "", true, {}}, started).error, 87u);
    const fs::path quick = root_ / "Windows" / "Quick.exe";
    { std::ofstream(quick).put('x'); }
    // "Quick.exe" matches the "quick.exe" entry in end_at_once ignoring case, so it has ended by
    // the time StartProcess returns. It is still recorded, which gives two processes.
    ASSERT_TRUE(sessions.StartProcess(0, {quick.string(), "", true, {}}, started).ok);
    EXPECT_TRUE(sessions.WaitForProcessEnd(started.process, std::chrono::milliseconds(0)));
    EXPECT_EQ(pc_->Processes().size(), 2u);
}

// On builds other than Windows, asking for the Win32 backend returns null with an error text. The
// simulated backend builds a PC under sim_root.
TEST(PlatformFactory, CreatesTheSimulatedPcAndRefusesMissingBackends) {
    std::string error;
    PlatformOptions options;
#ifndef _WIN32
    // Only the Windows build has the real Win32 backend (tested with it).
    options.kind = PlatformKind::Win32;
    EXPECT_EQ(CreatePlatform(options, error), nullptr);
    EXPECT_FALSE(error.empty());
#endif
    options.kind = PlatformKind::Simulated;
    options.sim_root =
        fs::temp_directory_path() / ("glx_factory_" + std::to_string(std::random_device{}()));
    auto platform = CreatePlatform(options, error);
    ASSERT_NE(platform, nullptr) << error;
    EXPECT_EQ(platform->System().WindowsDirectory().filename(), "Windows");
    platform.reset();
    fs::remove_all(options.sim_root);
}

} // namespace
} // namespace glx
