// GLXVSW.exe: the warning program in the user's session on Windows. The client service starts it
// at logon; it keeps one connection to the service on 127.0.0.1, reports the user's idle time (the
// system's last input) and shows the shutdown warnings the service asks for.
//   GLXVSW                 run (one instance per user; a second start leaves at once, unless
//                          the service gave it a launch token: then it replaces the first)
//   GLXVSW /TERMINATE      make the running instance end
//   GLXVSW --port N        use port N instead of "Comms2ndPort" of GLXCli.INI beside the program
#include "tools/glxvsw/session_idle.h"
#include "tools/glxvsw/warning_channel.h"
#include "tools/glxvsw/win32/vsw_win32.h"

#include <chrono>
#include <filesystem>
#include <shellapi.h>
#include <string>
#include <vector>

namespace {

std::string Utf8(const wchar_t* text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) {
        return {};
    }
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    out.pop_back(); // the terminating zero
    return out;
}

std::vector<std::string> Arguments() {
    std::vector<std::string> arguments;
    int count = 0;
    wchar_t** list = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!list) {
        return arguments;
    }
    for (int i = 1; i < count; ++i) {
        arguments.push_back(Utf8(list[i]));
    }
    LocalFree(list);
    return arguments;
}

// The client service's token for this start, taken out of the environment so that nothing this
// program starts inherits it.
std::string TakeLaunchToken() {
    const std::wstring name = L"GLXVSW_TOKEN";
    std::wstring value(128, L'\0');
    const DWORD length =
        GetEnvironmentVariableW(name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    SetEnvironmentVariableW(name.c_str(), nullptr);
    if (length == 0 || length >= value.size()) {
        return {}; // unset, or longer than any token
    }
    value.resize(length);
    std::string token = Utf8(value.c_str());
    const auto first = token.find_first_not_of(" \t\r\n");
    const auto last = token.find_last_not_of(" \t\r\n");
    return first == std::string::npos ? std::string() : token.substr(first, last - first + 1);
}

std::filesystem::path ProgramFolder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return {};
        }
        if (length < path.size()) {
            path.resize(length);
            return std::filesystem::path(path).parent_path();
        }
        path.resize(path.size() * 2); // the path was cut short
    }
}

} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    const glx::WarningProgramOptions options = glx::ParseWarningProgramArguments(Arguments());
    const std::wstring name = glx::vsw::InstanceName();
    if (options.terminate) {
        // 0 when the running instance ended or none ran; 1 when it did not end in time.
        const bool ended = glx::vsw::InstanceLock::SendTerminate(name, 10000);
        HANDLE still = OpenMutexW(SYNCHRONIZE, FALSE, name.c_str());
        if (still) {
            CloseHandle(still);
        }
        return ended || !still ? 0 : 1;
    }
    const std::string token = TakeLaunchToken();
    glx::vsw::InstanceLock lock(name);
    if (!lock.Claim()) {
        if (token.empty()) {
            return 0; // already running for this user
        }
        // The service started this one with a fresh token, which the running one does not know:
        // this one takes over.
        glx::vsw::InstanceLock::SendTerminate(name, 10000);
        if (!lock.Claim()) {
            return 0;
        }
    }
    const int port = glx::WarningChannelPort(options, ProgramFolder());

    glx::SessionIdleTime session_idle;
    glx::IdleReportCounter counter;
    glx::vsw::WarningWindow window;
    glx::vsw::ChannelWindow channel(static_cast<std::uint16_t>(port),
                                    {[&] {
                                         return counter.Report(session_idle.IdleSeconds(),
                                                               std::chrono::steady_clock::now());
                                     },
                                     [&] { counter.Reset(std::chrono::steady_clock::now()); },
                                     [&](int seconds) { window.ShowWarning(seconds); }, nullptr});
    channel.SetToken(token);
    if (!channel.Start()) {
        return 1;
    }
    // Until "/TERMINATE" (or the session's end) asks this instance to go.
    glx::vsw::PumpMessages(nullptr, INFINITE, lock.TerminateEvent());
    return 0;
}
