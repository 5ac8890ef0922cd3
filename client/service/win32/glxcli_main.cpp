// GLXCli on Windows: the client service.
//   GLXCli                      run as the service GLXCli (started by the service manager)
//   GLXCli /nostartedbyscm      the same (the console registers the service with it)
//   GLXCli /install             register the service (skipped when it is installed and stopped)
//   GLXCli /uninstall           stop and remove the service (skipped when it is not installed)
//   GLXCli /INSTALL9X           the Windows 9x self-installation (nothing elsewhere)
//   GLXCli /WAKE | /DEBUG | /IDLETIME | /RESETIDLE   end at once
//   GLXCli --sim DIR [switch]   run in the foreground on the simulated PC rooted at DIR (Ctrl+C
//                               or the console's close ends it), as the Linux program does
#include "client/power/client_power.h"
#include "client/power/user_session.h"
#include "client/service/client_service.h"
#include "client/service/program_main.h"
#include "platform/platform.h"
#include "platform/win32/service_host.h"
#include "platform/win32/win32_factory.h"
#include "platform/windows_version.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <windows.h>

namespace {

glx::win32::ServiceRegistration Registration() {
    return {glx::TClientService::kServiceName,
            glx::TClientService::kDisplayName,
            glx::TClientService::kDisplayName,
            {}};
}

// The options every GLXCli service object gets; `end_process` ends the program at once.
glx::TClientService::Options ServiceOptions(std::function<void()> end_process) {
    glx::TClientService::Options options;
    options.power_layer = std::make_unique<glx::TClientPower>();
    options.end_process = std::move(end_process);
    // The version the program reports is its own file's version resource.
    options.version_text = glx::win32::ProgramVersionText();
    return options;
}

// The service while the service manager runs it: NtServiceCreate, NtServiceStart and
// NtServiceExecute, the request loop, NtServiceStop and NtServiceDestroy, in this order.
int RunService(glx::Platform& platform) {
    glx::SystemClock clock;
    glx::TClientService service(platform, clock, ServiceOptions([&platform] {
                                    // "UNINSTALL": the service has been removed; the manager
                                    // hears that it stopped before the process ends.
                                    glx::win32::ReportServiceStopped(platform);
                                    std::fflush(nullptr);
                                    std::_Exit(0);
                                }));
    service.Start();
    service.Loop().Run();
    service.Stop();
    return 0;
}

// NtServiceBeforeInstall, then the registration.
int Install(glx::Platform& platform) {
    const auto state = platform.Services().QueryServiceState(glx::TClientService::kServiceName);
    if (state == glx::ServiceStateCode::Stopped) {
        std::fprintf(stderr, "GLXCli: the service is installed already\n");
        return 0;
    }
    const glx::SysResult result =
        glx::win32::InstallService(Registration(), platform.System().ProgramPath());
    if (!result.ok) {
        std::fprintf(stderr, "GLXCli: the service could not be installed: %s (%u)\n",
                     platform.System().SystemMessage(result.error).c_str(), result.error);
        return 1;
    }
    std::fprintf(stderr, "GLXCli: the service %s is installed\n",
                 glx::TClientService::kServiceName);
    return 0;
}

// NtServiceBeforeUninstall, then the removal.
int Uninstall(glx::Platform& platform) {
    const auto state = platform.Services().QueryServiceState(glx::TClientService::kServiceName);
    if (state == glx::ServiceStateCode::NotInstalled) {
        std::fprintf(stderr, "GLXCli: the service is not installed\n");
        return 0;
    }
    if (platform.Sessions().FindShellProcess()) {
        // The warning program of the logged-on user ends with the service.
        const auto warning = platform.System().ProgramPath().parent_path() / "GLXVSW.exe";
        glx::RunInUserSession(platform, glx::WindowsVersionCode(platform.System().VersionInfo()),
                              warning.string(), "/TERMINATE");
    }
    const glx::SysResult result = glx::win32::UninstallService(glx::TClientService::kServiceName);
    if (!result.ok) {
        std::fprintf(stderr, "GLXCli: the service could not be removed: %s (%u)\n",
                     platform.System().SystemMessage(result.error).c_str(), result.error);
        return 1;
    }
    std::fprintf(stderr, "GLXCli: the service %s is removed\n", glx::TClientService::kServiceName);
    return 0;
}

// The service object of the foreground run, for the console's control handler.
std::atomic<glx::TClientService*> g_foreground{nullptr};

BOOL WINAPI ConsoleControl(DWORD /*event*/) {
    if (glx::TClientService* service = g_foreground.load()) {
        service->Loop().Post([service] {
            service->Stop();
            service->Loop().Quit();
        });
        return TRUE;
    }
    return FALSE;
}

// The service in the foreground on a simulated PC; Ctrl+C or closing the console stops it.
int RunSimulated(const std::string& sim_root) {
    glx::ForegroundHooks hooks;
    hooks.started = [](glx::TClientService& service) {
        g_foreground = &service;
        SetConsoleCtrlHandler(&ConsoleControl, TRUE);
    };
    hooks.ended = [] {
        SetConsoleCtrlHandler(&ConsoleControl, FALSE);
        g_foreground = nullptr;
    };
    return glx::RunOnSimulatedPc(sim_root, ServiceOptions([] {
                                     std::fflush(nullptr);
                                     std::_Exit(0);
                                 }),
                                 hooks);
}

int Usage() {
    std::fprintf(stderr,
                 "usage: GLXCli [/install | /uninstall | /nostartedbyscm | /INSTALL9X | /WAKE | "
                 "/DEBUG | /IDLETIME | /RESETIDLE]\n"
                 "       GLXCli --sim DIR\n"
                 "GLXCli runs as the Windows service %s, started by the service manager.\n",
                 glx::TClientService::kServiceName);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    const glx::ProgramArguments arguments = glx::ParseProgramArguments(argc, argv);
    if (arguments.help) {
        return Usage();
    }
    const std::string& first = arguments.first;
    if (glx::EndsAtOnce(first)) {
        return 0;
    }
    if (!arguments.sim_root.empty()) {
        if (first == "/INSTALL9X" || first == "/INSTALL" || first == "/UNINSTALL") {
            return 0; // the simulated PC's program lies in its Windows directory already
        }
        return RunSimulated(arguments.sim_root);
    }

    std::string error;
    if (first == "/INSTALL9X" || first == "/INSTALL" || first == "/UNINSTALL") {
        glx::PlatformOptions options;
        options.kind = glx::PlatformKind::Win32;
        auto platform = glx::CreatePlatform(options, error);
        if (!platform) {
            std::fprintf(stderr, "GLXCli: %s\n", error.c_str());
            return 1;
        }
        if (first == "/INSTALL9X") {
            // The self-installation is for Windows 95, 98 and ME, which cannot run this program.
            return 0;
        }
        return first == "/INSTALL" ? Install(*platform) : Uninstall(*platform);
    }

    switch (
        glx::win32::RunServiceDispatcher(glx::TClientService::kServiceName, &RunService, error)) {
    case glx::win32::DispatchResult::Served:
        return 0;
    case glx::win32::DispatchResult::NotStartedByManager:
        std::fprintf(stderr, "GLXCli: not started by the service manager.\n");
        return Usage();
    case glx::win32::DispatchResult::Failed:
        break;
    }
    std::fprintf(stderr, "GLXCli: %s\n", error.c_str());
    return 1;
}
