// The real Win32 backend, run under Wine in the cross build (and on Windows itself). Wine's
// power-profile functions are stubs, so those tests check that failures come back as failures.
#include "platform/win32/dll_function.h"
#include "platform/win32/win32_factory.h"
#include "platform/win32/win32_platform.h"

#include <aclapi.h>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sddl.h>
#include <string>
#include <vector>

namespace glx::win32 {
namespace {

// Wine's ntdll says who it is; some Windows behaviours cannot be checked there.
bool RunningUnderWine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Whether this desktop lets a program create windows at all (a Wine prefix without a graphics
// driver does not).
bool WindowsCanBeCreated() {
    HWND probe = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
    if (probe == nullptr) {
        return false;
    }
    DestroyWindow(probe);
    return true;
}

// --- binding functions by name ---

struct BindCase {
    const char* name;
    const char* library;
    const char* function;
    const char* missing; // the expected text; empty: the function binds
};

class DllBinding : public ::testing::TestWithParam<BindCase> {};

TEST_P(DllBinding, ReportsWhatIsMissing) {
    const BindCase& c = GetParam();
    DllEntry entry(c.library, c.function);
    EXPECT_EQ(entry.MissingText(), c.missing);
    EXPECT_EQ(entry.Get() == nullptr, std::string(c.missing).size() > 0);
    // Asking again gives the same answer without binding anew.
    EXPECT_EQ(entry.MissingText(), c.missing);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DllBinding,
    ::testing::Values(BindCase{"Bound", "kernel32.dll", "GetTickCount", ""},
                      BindCase{"PowerProfile", "powrprof.dll", "GetPwrCapabilities", ""},
                      BindCase{"MissingLibrary", "glx_no_such_library.dll", "SetSuspendState",
                               "Library not found: glx_no_such_library.dll"},
                      BindCase{"MissingFunction", "kernel32.dll", "GlxNoSuchFunction",
                               "Function not found: kernel32.dll.GlxNoSuchFunction"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST(DllFunctionTest, CallsTheBoundFunction) {
    DllFunction<DWORD WINAPI()> process_id{"kernel32.dll", "GetCurrentProcessId"};
    auto* call = process_id.Get();
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call(), GetCurrentProcessId());
}

// --- the platform ---

class Win32PlatformTest : public ::testing::Test {
protected:
    Win32Platform pc;
    Platform& platform = pc;
};

TEST_F(Win32PlatformTest, FactoryGivesTheWin32Backend) {
    PlatformOptions options;
    options.kind = PlatformKind::Win32;
    std::string error;
    auto created = CreatePlatform(options, error);
    ASSERT_NE(created, nullptr) << error;
    EXPECT_NE(dynamic_cast<Win32Platform*>(created.get()), nullptr);
}

TEST_F(Win32PlatformTest, MachineFacts) {
    SystemInfo& system = platform.System();
    const OsVersionInfo version = system.VersionInfo();
    EXPECT_TRUE(version.query_ok);
    EXPECT_EQ(version.platform, OsPlatform::WindowsNT);
    EXPECT_GE(version.major, 5u);

    std::error_code ec;
    EXPECT_TRUE(std::filesystem::is_directory(system.WindowsDirectory(), ec));
    EXPECT_TRUE(std::filesystem::is_directory(system.SystemDirectory(), ec));
    const auto program = system.ProgramPath();
    EXPECT_TRUE(std::filesystem::is_regular_file(program, ec)) << program.string();
    EXPECT_EQ(program.filename().string(), "glx_platform_win32_tests.exe");
    const auto common = system.CommonAppDataFolder();
    ASSERT_TRUE(common.has_value());
    EXPECT_TRUE(std::filesystem::is_directory(*common, ec)) << common->string();

    // The system drive is a fixed drive and is in the drive mask.
    const char drive = system.WindowsDirectory().string().front();
    EXPECT_EQ(system.DriveTypeOf(drive), DriveType::Fixed);
    EXPECT_NE(system.LogicalDriveMask() & (1u << (std::toupper(drive) - 'A')), 0u);
    EXPECT_FALSE(system.ThreadAccountName().empty());
}

TEST_F(Win32PlatformTest, SystemMessagesWithoutTheLineBreak) {
    SystemInfo& system = platform.System();
    // The texts differ between Windows and Wine; both end a sentence without a line break.
    for (std::uint32_t code : {5u, 1060u, 1314u}) {
        const std::string message = system.SystemMessage(code);
        ASSERT_FALSE(message.empty()) << code;
        EXPECT_EQ(message.back(), '.') << message;
    }
    EXPECT_EQ(system.SystemMessage(0x2ffffff), ""); // no text for it
}

TEST_F(Win32PlatformTest, RegistryRoundTrip) {
    RegistryAccess& registry = platform.Registry();
    const std::string key =
        "\\Software\\GreenlatchTests\\Win32Platform" + std::to_string(GetCurrentProcessId());
    ASSERT_FALSE(registry.KeyExists(RegistryRoot::CurrentUser, key));

    EXPECT_TRUE(
        registry.WriteString(RegistryRoot::CurrentUser, key + "\\Nested", "Name", "Schéma été").ok);
    EXPECT_TRUE(registry.KeyExists(RegistryRoot::CurrentUser, key));
    // Without the leading backslash, and with the name in another case.
    EXPECT_EQ(registry.ReadString(RegistryRoot::CurrentUser, key.substr(1) + "\\Nested", "NAME"),
              "Schéma été");
    const std::vector<std::uint8_t> bytes{0, 1, 2, 0xff, 0, 0x80};
    EXPECT_TRUE(registry.WriteBinary(RegistryRoot::CurrentUser, key, "Policies", bytes).ok);
    EXPECT_EQ(registry.ReadBinary(RegistryRoot::CurrentUser, key, "Policies"), bytes);
    // A value of the other kind, or a missing one, reads as nothing.
    EXPECT_FALSE(registry.ReadString(RegistryRoot::CurrentUser, key, "Policies").has_value());
    EXPECT_FALSE(registry.ReadBinary(RegistryRoot::CurrentUser, key + "\\Nested", "Name"));
    EXPECT_FALSE(registry.ReadString(RegistryRoot::CurrentUser, key, "Missing").has_value());
    EXPECT_TRUE(registry.WriteString(RegistryRoot::CurrentUser, key, "Empty", "").ok);
    EXPECT_EQ(registry.ReadString(RegistryRoot::CurrentUser, key, "Empty"), "");

    EXPECT_TRUE(registry.CreateKey(RegistryRoot::CurrentUser, key + "\\A\\B\\C").ok);
    EXPECT_TRUE(registry.KeyExists(RegistryRoot::CurrentUser, key + "\\A\\B\\C"));
    EXPECT_TRUE(registry.DeleteTree(RegistryRoot::CurrentUser, key).ok);
    EXPECT_FALSE(registry.KeyExists(RegistryRoot::CurrentUser, key));
    // Deleting what is not there succeeds; the root itself is never deleted.
    EXPECT_TRUE(registry.DeleteTree(RegistryRoot::CurrentUser, key).ok);
    EXPECT_FALSE(registry.DeleteTree(RegistryRoot::CurrentUser, "\\").ok);
    EXPECT_TRUE(registry.KeyExists(RegistryRoot::CurrentUser, "Software"));
}

TEST_F(Win32PlatformTest, MissingServiceIsNotInstalled) {
    ServiceManager& services = platform.Services();
    const std::string name = "GLXCliNoSuchService";
    EXPECT_EQ(services.QueryServiceState(name), ServiceStateCode::NotInstalled);
    for (const SysResult& result :
         {services.StartService(name), services.StopService(name), services.DeleteService(name)}) {
        EXPECT_FALSE(result.ok);
        EXPECT_FALSE(result.IsMissing());
        EXPECT_EQ(result.error, 1060u);
    }
}

TEST_F(Win32PlatformTest, PowerSchemeFailuresAreReportedAsFailures) {
    PowerSchemesApi& schemes = platform.Schemes();
    const auto failed_with_a_code = [](const SysResult& result) {
        return !result.ok && !result.IsMissing() && result.error != 0;
    };
    std::vector<PwrSchemeEntry> found;
    const SysResult listed = schemes.EnumPwrSchemes(found);
    if (listed.ok) {
        for (const auto& scheme : found) {
            EXPECT_EQ(scheme.policy.size(), 144u) << scheme.name;
        }
    } else {
        EXPECT_TRUE(failed_with_a_code(listed));
        EXPECT_TRUE(found.empty());
    }
    std::uint32_t active = 0;
    const SysResult got = schemes.GetActivePwrScheme(active);
    EXPECT_TRUE(got.ok || failed_with_a_code(got));

    // No machine has a scheme with this index.
    std::vector<std::uint8_t> policy;
    EXPECT_TRUE(failed_with_a_code(schemes.ReadPwrScheme(9999, policy)));
    EXPECT_TRUE(policy.empty());
    // A policy image of the wrong size never reaches Windows.
    EXPECT_EQ(schemes.WritePwrScheme(9999, "x", "y", std::vector<std::uint8_t>(10)).error,
              static_cast<std::uint32_t>(ERROR_INVALID_PARAMETER));
}

TEST_F(Win32PlatformTest, PowerQueriesDoNotFail) {
    PowerManagement& power = platform.Power();
    const auto capabilities = power.PowerCapabilities();
    ASSERT_TRUE(capabilities.has_value());
    std::uint32_t state = 0;
    EXPECT_TRUE(power.QueryExecutionState(state).ok);
    // Asking for nothing new returns the previous flags, which always hold the continuous flag's
    // absence or presence but never zero on success.
    const auto previous = power.SetThreadExecutionState(execution_state::kContinuous);
    ASSERT_TRUE(previous.has_value());
    AdminPowerPolicy admin;
    const std::int32_t status = platform.Schemes().ReadAdminPowerPolicy(admin);
    if (status >= 0) {
        EXPECT_LE(admin.MinSleep, admin.MaxSleep);
    }
}

TEST_F(Win32PlatformTest, UnknownPrivilegeIsNotEnabled) {
    EXPECT_FALSE(platform.Security().EnablePrivilege("SeGlxNoSuchPrivilege"));
    EXPECT_EQ(platform.Sessions().PrivilegeDisplayName("SeGlxNoSuchPrivilege"), "");
}

// The access list a file or folder has now, in the security descriptor language.
std::wstring AccessListOf(const std::filesystem::path& path) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PACL acl = nullptr;
    if (GetNamedSecurityInfoW(path.wstring().c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, &acl, nullptr, &descriptor) != ERROR_SUCCESS) {
        return L"?";
    }
    wchar_t* text = nullptr;
    std::wstring result = L"?";
    if (ConvertSecurityDescriptorToStringSecurityDescriptorW(
            descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
        result = text;
        LocalFree(text);
    }
    LocalFree(descriptor);
    return result;
}

TEST_F(Win32PlatformTest, SecuredFilesAreNotWritableByEverybody) {
    if (RunningUnderWine()) {
        GTEST_SKIP() << "Wine accepts a file's access list but does not keep it";
    }
    const auto folder = std::filesystem::temp_directory_path() /
                        ("glx-secure-" + std::to_string(GetCurrentProcessId()));
    std::filesystem::create_directories(folder);
    const auto file = folder / "Session.ini";
    std::ofstream(file) << "[Session]\n";

    ASSERT_TRUE(platform.Security().SecureFolder(folder));
    ASSERT_TRUE(platform.Security().SecureFile(file));
    for (const auto& path : {folder, file}) {
        const std::wstring list = AccessListOf(path);
        SCOPED_TRACE(std::string(list.begin(), list.end()));
        EXPECT_EQ(list.rfind(L"D:P", 0), 0u);                // protected: nothing inherited
        EXPECT_EQ(list.find(L";;;WD)"), std::wstring::npos); // no entry for Everyone
        EXPECT_NE(list.find(L";;;SY)"), std::wstring::npos);
        EXPECT_NE(list.find(L";;;BA)"), std::wstring::npos);
    }
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

TEST_F(Win32PlatformTest, StartsAndWaitsForAProcess) {
    UserSessions& sessions = platform.Sessions();
    const auto cmd = platform.System().SystemDirectory() / "cmd.exe";
    StartedProcess started;
    ProcessStartInfo info;
    info.command_line = "\"" + cmd.string() + "\" /c exit 3";
    info.show_window = false;
    ASSERT_TRUE(sessions.StartProcess(0, info, started).ok);
    EXPECT_NE(started.process_id, 0u);
    EXPECT_TRUE(sessions.WaitForProcessEnd(started.process, std::chrono::seconds(30)));
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(reinterpret_cast<HANDLE>(started.process), &code));
    EXPECT_EQ(code, 3u);
    sessions.CloseProcessHandle(started.thread);
    sessions.CloseProcessHandle(started.process);

    info.command_line = "\"C:\\glx\\no such program.exe\" /x";
    const SysResult missing = sessions.StartProcess(0, info, started);
    EXPECT_FALSE(missing.ok);
    EXPECT_TRUE(missing.error == ERROR_FILE_NOT_FOUND || missing.error == ERROR_PATH_NOT_FOUND)
        << missing.error;
}

// Counts the power broadcasts and service controls that reach the service.
class RecordingSink : public PowerEventSink, public ServiceControlSink {
public:
    void OnPowerBroadcast(std::uint32_t code) override { codes.push_back(code); }
    void OnServiceControl(ServiceControl control) override { controls.push_back(control); }
    std::vector<std::uint32_t> codes;
    std::vector<ServiceControl> controls;
};

TEST_F(Win32PlatformTest, PowerWindowTurnsBroadcastsIntoEvents) {
    if (!WindowsCanBeCreated()) {
        GTEST_SKIP() << "no window can be created here (a Wine prefix needs the graphics driver "
                        "\"null\" under HKCU\\Software\\Wine\\Drivers)";
    }
    RecordingSink sink;
    platform.Power().SetPowerEventSink(&sink);
    HWND window = FindWindowW(L"GLXCliPowerWindow", nullptr);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(SendMessageW(window, WM_POWERBROADCAST, PBT_APMSUSPEND, 0), TRUE);
    SendMessageW(window, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0);
    SendMessageW(window, WM_POWERBROADCAST, 0x8013, 0); // a code the client does not know
    EXPECT_EQ(sink.codes, (std::vector<std::uint32_t>{4, 18, 0x8013}));
    platform.Power().SetPowerEventSink(nullptr);
    EXPECT_EQ(FindWindowW(L"GLXCliPowerWindow", nullptr), nullptr);
}

TEST_F(Win32PlatformTest, ServiceControlsReachTheSinkWhileAccepted) {
    RecordingSink sink;
    platform.Services().SetControlSink(&sink);
    platform.Power().SetPowerEventSink(&sink);
    EXPECT_EQ(pc.HandleServiceControl(SERVICE_CONTROL_POWEREVENT, PBT_APMRESUMESUSPEND, nullptr),
              static_cast<DWORD>(NO_ERROR));
    EXPECT_EQ(sink.codes, (std::vector<std::uint32_t>{7}));

    // While a console is connected the service refuses to stop or pause; shutdown still counts.
    platform.Services().SetAcceptStopAndPause(false);
    EXPECT_EQ(pc.HandleServiceControl(SERVICE_CONTROL_STOP, 0, nullptr),
              static_cast<DWORD>(ERROR_INVALID_SERVICE_CONTROL));
    EXPECT_EQ(pc.HandleServiceControl(SERVICE_CONTROL_PAUSE, 0, nullptr),
              static_cast<DWORD>(ERROR_INVALID_SERVICE_CONTROL));
    EXPECT_TRUE(sink.controls.empty());
    platform.Services().SetAcceptStopAndPause(true);
    EXPECT_EQ(pc.HandleServiceControl(SERVICE_CONTROL_STOP, 0, nullptr),
              static_cast<DWORD>(NO_ERROR));
    EXPECT_EQ(pc.HandleServiceControl(SERVICE_CONTROL_SHUTDOWN, 0, nullptr),
              static_cast<DWORD>(NO_ERROR));
    EXPECT_EQ(sink.controls,
              (std::vector<ServiceControl>{ServiceControl::Stop, ServiceControl::Shutdown}));
    EXPECT_EQ(pc.HandleServiceControl(0x7f, 0, nullptr),
              static_cast<DWORD>(ERROR_CALL_NOT_IMPLEMENTED));
    platform.Services().SetControlSink(nullptr);
    platform.Power().SetPowerEventSink(nullptr);
}

TEST(ProgramVersionTest, ComesFromTheProgramsVersionResource) {
    EXPECT_EQ(ProgramVersionText(), "1.2.3.40");
}

TEST_F(Win32PlatformTest, InterfaceTableAndListenAddress) {
    // Every machine has at least its loopback interface.
    EXPECT_FALSE(platform.Network().InterfaceTable().empty());
    EXPECT_EQ(platform.Network().ListenAddress(), "0.0.0.0");
}

} // namespace
} // namespace glx::win32
