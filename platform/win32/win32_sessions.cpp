// The Win32 platform: the logged-on user, tokens, impersonation, profiles and process launch.
#include "platform/win32/win32_platform.h"
#include "platform/win32/win32_text.h"

#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <lmaccess.h>
#include <sddl.h>
#include <string_view>
#include <tlhelp32.h>

namespace glx::win32 {

namespace {

// Token and process values are raw handles widened to 64 bits through uintptr_t; FromHandle is the
// inverse, so a round trip gives back the same handle and 0 stands for a null handle.
HANDLE AsHandle(std::uint64_t value) {
    return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value));
}

std::uint64_t FromHandle(HANDLE handle) {
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(handle));
}

// Lengths must match first; then each character pair is compared after towlower, one character at
// a time under the current C locale.
bool EqualNoCase(std::wstring_view a, std::wstring_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](wchar_t x, wchar_t y) { return std::towlower(x) == std::towlower(y); });
}

// Everything after the last backslash or forward slash; a path with neither comes back whole.
// Example: "C:\dir\app.exe" gives "app.exe".
std::wstring FileNameOf(const std::wstring& path) {
    const auto slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// The first call reports the size needed, terminator included; the second must return a length
// below that size, otherwise empty is returned. Used to bring both sides of a path comparison into
// one form.
std::wstring ShortPath(const std::wstring& path) {
    const DWORD size = GetShortPathNameW(path.c_str(), nullptr, 0);
    if (size == 0) {
        return {};
    }
    std::wstring buffer(size, L'\0');
    const DWORD length = GetShortPathNameW(path.c_str(), buffer.data(), size);
    if (length == 0 || length >= size) {
        return {};
    }
    buffer.resize(length);
    return buffer;
}

// A token's information of the given class; empty when it cannot be read.
std::vector<BYTE> TokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS what) {
    // The first call with a null buffer only reports the needed size; 0 means the class cannot be
    // read at all. Callers check the buffer is at least the struct's size before casting it.
    DWORD size = 0;
    GetTokenInformation(token, what, nullptr, 0, &size);
    if (size == 0) {
        return {};
    }
    std::vector<BYTE> data(size);
    if (!GetTokenInformation(token, what, data.data(), size, &size)) {
        return {};
    }
    return data;
}

// Copies GetLengthSid bytes out, so the result stays valid after the token buffer or ACL it
// pointed into is freed; a null or invalid SID gives an empty vector, which callers treat as not
// found.
std::vector<std::uint8_t> SidBytes(PSID sid) {
    if (sid == nullptr || !IsValidSid(sid)) {
        return {};
    }
    const auto* bytes = static_cast<const std::uint8_t*>(sid);
    return {bytes, bytes + GetLengthSid(sid)};
}

// The window station is the process's, the desktop the calling thread's; the callers here never
// close these handles.
HANDLE DesktopObjectHandle(DesktopObject object) {
    return object == DesktopObject::WindowStation
               ? static_cast<HANDLE>(GetProcessWindowStation())
               : static_cast<HANDLE>(GetThreadDesktop(GetCurrentThreadId()));
}

} // namespace

// Resolves the configured shell name through the search path, then walks a process snapshot and
// returns the first process whose image matches; the loop ends as soon as a result is set.
std::optional<ShellProcess> Win32Platform::FindShellProcess() {
    // The shell program as Winlogon starts it.
    const auto shell =
        ReadString(RegistryRoot::LocalMachine,
                   "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon", "Shell");
    if (!shell || shell->empty()) {
        return std::nullopt;
    }
    const std::wstring shell_name = Wide(*shell);
    wchar_t found[MAX_PATH];
    const DWORD found_length =
        SearchPathW(nullptr, shell_name.c_str(), nullptr, MAX_PATH, found, nullptr);
    // Zero means not found, and a length of MAX_PATH or more is the size the buffer would have
    // needed, so both give no result.
    if (found_length == 0 || found_length >= MAX_PATH) {
        return std::nullopt;
    }
    // Two keys are kept: processes whose full path can be read are compared by short path, the
    // others only by bare file name, so any process with the same file name matches in that case.
    const std::wstring shell_short = ShortPath(std::wstring(found, found_length));
    if (shell_short.empty()) {
        return std::nullopt;
    }
    const std::wstring shell_file = FileNameOf(std::wstring(found, found_length));

    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    // When this function is unavailable, every process is compared by its snapshot file name.
    auto* full_image_name = query_full_image_name_.Get();
    std::optional<ShellProcess> result;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more && !result;
         more = Process32NextW(snapshot, &entry)) {
        // The process's full path where it can be read, its file name otherwise.
        std::wstring path;
        if (full_image_name != nullptr) {
            // Limited query access is all the image-name read asks for; a process that cannot be
            // opened falls back to its file name.
            HANDLE process =
                OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
            if (process != nullptr) {
                wchar_t image[MAX_PATH * 2];
                // size goes in as the buffer's capacity in characters and is taken on return as
                // the path's length to copy.
                DWORD size = MAX_PATH * 2;
                if (full_image_name(process, 0, image, &size)) {
                    path.assign(image, size);
                }
                CloseHandle(process);
            }
        }
        const bool match = !path.empty() ? EqualNoCase(ShortPath(path), shell_short)
                                         : EqualNoCase(entry.szExeFile, shell_file);
        if (match) {
            // The reported path is the full path when it was read, the snapshot's file name
            // otherwise.
            result = ShellProcess{Narrow(!path.empty() ? path : std::wstring(entry.szExeFile)),
                                  entry.th32ProcessID};
        }
    }
    CloseHandle(snapshot);
    return result;
}

// Finds the window by class name alone and returns the id of the process that owns it; no window,
// or a zero id, gives no value.
std::optional<std::uint32_t> Win32Platform::TaskbarProcessId() {
    HWND taskbar = FindWindowW(L"Shell_TrayWnd", nullptr);
    if (taskbar == nullptr) {
        return std::nullopt;
    }
    DWORD process_id = 0;
    GetWindowThreadProcessId(taskbar, &process_id);
    if (process_id == 0) {
        return std::nullopt;
    }
    return process_id;
}

// The process handle is closed here, the token is handed out as a UserToken for CloseToken. The
// error code is read before CloseHandle so closing cannot overwrite it.
SysResult Win32Platform::OpenProcessToken(std::uint32_t process_id, UserToken& token) {
    HANDLE process = OpenProcess(MAXIMUM_ALLOWED, FALSE, process_id);
    if (process == nullptr) {
        return SysResult::Failure(GetLastError());
    }
    HANDLE opened = nullptr;
    const BOOL ok = ::OpenProcessToken(process, MAXIMUM_ALLOWED, &opened);
    const DWORD error = GetLastError();
    CloseHandle(process);
    if (!ok) {
        return SysResult::Failure(error);
    }
    token = FromHandle(opened);
    return SysResult::Success();
}

// Both functions are resolved at run time; if either is unavailable the result is Missing and
// session is left untouched. Otherwise session is set before the token query, so it holds the
// console session even when that query fails.
SysResult Win32Platform::ConsoleSessionUserToken(std::uint32_t& session, UserToken& token) {
    auto* console_session = wts_console_session_.Get();
    if (console_session == nullptr) {
        return SysResult::Missing(wts_console_session_.MissingText());
    }
    auto* query_user_token = wts_query_user_token_.Get();
    if (query_user_token == nullptr) {
        return SysResult::Missing(wts_query_user_token_.MissingText());
    }
    session = console_session();
    HANDLE opened = nullptr;
    if (!query_user_token(session, &opened)) {
        return SysResult::Failure(GetLastError());
    }
    token = FromHandle(opened);
    return SysResult::Success();
}

// Tries narrower access step by step, first for the process and then for its token, so a caller
// without full rights can still read the user; every handle opened is closed before return.
std::optional<std::vector<std::uint8_t>> Win32Platform::ProcessUserSid(std::uint32_t process_id) {
    HANDLE process = OpenProcess(PROCESS_ALL_ACCESS, FALSE, process_id);
    if (process == nullptr) {
        process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, process_id);
    }
    if (process == nullptr) {
        return std::nullopt;
    }
    // The token with all access, else read, else query access.
    HANDLE token = nullptr;
    for (DWORD access : {static_cast<DWORD>(TOKEN_ALL_ACCESS), static_cast<DWORD>(TOKEN_READ),
                         static_cast<DWORD>(TOKEN_QUERY)}) {
        if (::OpenProcessToken(process, access, &token)) {
            break;
        }
        // Reset after each failed attempt so a null token after the loop means all three accesses
        // were refused.
        token = nullptr;
    }
    CloseHandle(process);
    if (token == nullptr) {
        return std::nullopt;
    }
    const std::vector<BYTE> data = TokenInformation(token, TokenUser);
    CloseHandle(token);
    // A buffer smaller than TOKEN_USER is treated as unreadable before it is cast.
    if (data.size() < sizeof(TOKEN_USER)) {
        return std::nullopt;
    }
    auto sid = SidBytes(reinterpret_cast<const TOKEN_USER*>(data.data())->User.Sid);
    if (sid.empty()) {
        return std::nullopt;
    }
    return sid;
}

// A malformed SID string or a failed lookup gives empty. Both buffers hold 257 characters;
// name_size returns as the name's length without its terminator. The domain is looked up but only
// the account name is returned.
std::string Win32Platform::AccountNameForSid(const std::string& sid_text) {
    PSID sid = nullptr;
    if (!ConvertStringSidToSidW(Wide(sid_text).c_str(), &sid)) {
        return {};
    }
    wchar_t name[257];
    DWORD name_size = 257;
    wchar_t domain[257];
    DWORD domain_size = 257;
    SID_NAME_USE use{};
    std::string result;
    if (LookupAccountSidW(nullptr, sid, name, &name_size, domain, &domain_size, &use)) {
        result = Narrow(std::wstring_view(name, name_size));
    }
    // The converted SID is allocated by the system and freed here on both outcomes.
    LocalFree(sid);
    return result;
}

// The calling thread acts as the token's user until RevertToSelf; the token stays the caller's to
// close.
SysResult Win32Platform::ImpersonateLoggedOnUser(UserToken token) {
    if (!::ImpersonateLoggedOnUser(AsHandle(token))) {
        return SysResult::Failure(GetLastError());
    }
    return SysResult::Success();
}

void Win32Platform::RevertToSelf() {
    ::RevertToSelf();
}

// All three functions are resolved at run time; without the info or free function, or with an
// empty name, the result is empty. The domain-controller lookup is optional.
std::wstring Win32Platform::UserProfilePath(const std::wstring& user_name) {
    auto* get_dc_name = net_get_dc_name_.Get();
    auto* get_user_info = net_user_get_info_.Get();
    auto* free_buffer = net_api_buffer_free_.Get();
    if (get_user_info == nullptr || free_buffer == nullptr || user_name.empty()) {
        return {};
    }
    // The domain controller when there is one, this machine otherwise.
    std::wstring server;
    BYTE* dc = nullptr;
    // Zero status with a buffer is success; the buffer is freed whenever one came back, after its
    // name is copied.
    if (get_dc_name != nullptr && get_dc_name(nullptr, nullptr, &dc) == 0 && dc != nullptr) {
        server = reinterpret_cast<const wchar_t*>(dc);
    }
    if (dc != nullptr) {
        free_buffer(dc);
    }
    BYTE* info = nullptr;
    std::wstring path;
    if (get_user_info(server.empty() ? nullptr : server.c_str(), user_name.c_str(), 3, &info) ==
            0 &&
        info != nullptr) {
        // Level 3 means info is a USER_INFO_3; a null profile field leaves the path empty, and
        // LoadUserProfile then passes no profile path.
        const wchar_t* profile = reinterpret_cast<const USER_INFO_3*>(info)->usri3_profile;
        if (profile != nullptr) {
            path = profile;
        }
    }
    if (info != nullptr) {
        free_buffer(info);
    }
    return path;
}

// profile only points into name and profile_path, so both must live until LoadUserProfileW
// returns.
SysResult Win32Platform::LoadUserProfile(UserToken token, const std::string& user_name) {
    std::wstring name = Wide(user_name);
    std::wstring profile_path = UserProfilePath(name);
    PROFILEINFOW profile{};
    profile.dwSize = sizeof profile;
    profile.dwFlags = PI_NOUI | PI_APPLYPOLICY;
    profile.lpUserName = name.data();
    // A roaming profile's path; none: the local profile.
    profile.lpProfilePath = profile_path.empty() ? nullptr : profile_path.data();
    if (!LoadUserProfileW(AsHandle(token), &profile)) {
        return SysResult::Failure(GetLastError());
    }
    std::lock_guard lock(profile_mutex_);
    // Only one profile handle is kept per token: an earlier load of the same token is unloaded
    // before its handle is replaced.
    if (auto it = profiles_.find(token); it != profiles_.end()) {
        ::UnloadUserProfile(AsHandle(token), it->second); // loaded twice: keep one
    }
    profiles_[token] = profile.hProfile;
    return SysResult::Success();
}

// The entry leaves the map under the lock and the unload runs after; a token never loaded, or
// already unloaded, gives ERROR_INVALID_PARAMETER. If the unload fails the entry is gone anyway.
SysResult Win32Platform::UnloadUserProfile(UserToken token) {
    HANDLE profile = nullptr;
    {
        std::lock_guard lock(profile_mutex_);
        const auto it = profiles_.find(token);
        if (it == profiles_.end()) {
            return SysResult::Failure(ERROR_INVALID_PARAMETER);
        }
        profile = it->second;
        profiles_.erase(it);
    }
    if (!::UnloadUserProfile(AsHandle(token), profile)) {
        return SysResult::Failure(GetLastError());
    }
    return SysResult::Success();
}

// Zero means no token, matching what FromHandle makes of a null handle.
void Win32Platform::CloseToken(UserToken token) {
    if (token != 0) {
        CloseHandle(AsHandle(token));
    }
}

// Returns the first group marked as a logon id that has a valid SID; a token with none gives no
// value.
std::optional<std::vector<std::uint8_t>> Win32Platform::TokenLogonSid(UserToken token) {
    const std::vector<BYTE> data = TokenInformation(AsHandle(token), TokenGroups);
    if (data.size() < sizeof(TOKEN_GROUPS)) {
        return std::nullopt;
    }
    const auto* groups = reinterpret_cast<const TOKEN_GROUPS*>(data.data());
    for (DWORD i = 0; i < groups->GroupCount; ++i) {
        if ((groups->Groups[i].Attributes & SE_GROUP_LOGON_ID) == SE_GROUP_LOGON_ID) {
            auto sid = SidBytes(groups->Groups[i].Sid);
            if (!sid.empty()) {
                return sid;
            }
        }
    }
    return std::nullopt;
}

// Failures before the reset leave list unchanged. On success, nullopt means the object has no DACL
// at all, while an empty vector means a DACL with no entries.
SysResult Win32Platform::ReadDesktopAccess(DesktopObject object,
                                           std::optional<std::vector<AccessEntry>>& list) {
    HANDLE handle = DesktopObjectHandle(object);
    if (handle == nullptr) {
        return SysResult::Failure(GetLastError());
    }
    SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION;
    DWORD needed = 0;
    // This first call only sizes the buffer; needed of 0 means it failed for some other reason.
    GetUserObjectSecurity(handle, &what, nullptr, 0, &needed);
    if (needed == 0) {
        return SysResult::Failure(GetLastError());
    }
    std::vector<BYTE> descriptor(needed);
    if (!GetUserObjectSecurity(handle, &what, descriptor.data(), needed, &needed)) {
        return SysResult::Failure(GetLastError());
    }
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL acl = nullptr;
    if (!GetSecurityDescriptorDacl(descriptor.data(), &present, &acl, &defaulted)) {
        return SysResult::Failure(GetLastError());
    }
    list.reset();
    if (!present || acl == nullptr) {
        return SysResult::Success(); // no access list at all
    }
    std::vector<AccessEntry> entries;
    // Entries GetAce cannot return are skipped.
    std::lock_guard lock(access_mutex_);
    for (DWORD i = 0; i < acl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(acl, i, &ace)) {
            continue;
        }
        const auto* header = static_cast<const ACE_HEADER*>(ace);
        AccessEntry entry;
        if (header->AceType == ACCESS_ALLOWED_ACE_TYPE) {
            const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
            entry.allowed = true;
            entry.mask = allowed->Mask;
            entry.sid = SidBytes(const_cast<DWORD*>(&allowed->SidStart));
        } else if (header->AceType == ACCESS_DENIED_ACE_TYPE) {
            const auto* denied = static_cast<const ACCESS_DENIED_ACE*>(ace);
            entry.allowed = false;
            entry.mask = denied->Mask;
            entry.sid = SidBytes(const_cast<DWORD*>(&denied->SidStart));
        } else {
            continue; // no other kind of entry is set on window stations and desktops
        }
        // The header flags are kept per allowed, SID and mask, since AccessEntry does not carry
        // them; WriteDesktopAccess looks them up again. Entries equal in all three share one
        // record, and the last one read wins.
        access_flags_[{entry.allowed, entry.sid, entry.mask}] = header->AceFlags;
        entries.push_back(std::move(entry));
    }
    list = std::move(entries);
    return SysResult::Success();
}

SysResult Win32Platform::WriteDesktopAccess(DesktopObject object,
                                            const std::vector<AccessEntry>& list) {
    HANDLE handle = DesktopObjectHandle(object);
    if (handle == nullptr) {
        return SysResult::Failure(GetLastError());
    }
    // ACL header plus, per entry, an allowed-ace struct less its SidStart DWORD plus the SID;
    // denied aces are the same size. Example: one entry with a 12-byte SID gives 8 + 12 - 4 + 12 =
    // 28 bytes.
    DWORD size = sizeof(ACL);
    for (const auto& entry : list) {
        // Every SID is checked before anything is built, so one bad entry fails the whole write
        // and nothing is changed.
        if (entry.sid.empty() || !IsValidSid(const_cast<std::uint8_t*>(entry.sid.data()))) {
            return SysResult::Failure(ERROR_INVALID_PARAMETER);
        }
        size += sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + static_cast<DWORD>(entry.sid.size());
    }
    std::vector<BYTE> acl_bytes(size);
    auto* acl = reinterpret_cast<PACL>(acl_bytes.data());
    if (!InitializeAcl(acl, size, ACL_REVISION)) {
        return SysResult::Failure(GetLastError());
    }
    {
        std::lock_guard lock(access_mutex_);
        // Entries go in list order, which becomes the DACL's order; an empty list writes an empty
        // DACL, unlike the absent DACL a read can return.
        for (const auto& entry : list) {
            // Entries read before keep their inheritance; new ones are for the object itself.
            const auto known = access_flags_.find({entry.allowed, entry.sid, entry.mask});
            const DWORD flags = known != access_flags_.end() ? known->second : 0;
            auto* sid = const_cast<std::uint8_t*>(entry.sid.data());
            const BOOL added =
                entry.allowed ? AddAccessAllowedAceEx(acl, ACL_REVISION, flags, entry.mask, sid)
                              : AddAccessDeniedAceEx(acl, ACL_REVISION, flags, entry.mask, sid);
            if (!added) {
                return SysResult::Failure(GetLastError());
            }
        }
    }
    SECURITY_DESCRIPTOR descriptor;
    // Only DACL information is set, so the object's owner and group are not touched.
    if (!InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE)) {
        return SysResult::Failure(GetLastError());
    }
    SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION;
    if (!SetUserObjectSecurity(handle, &what, &descriptor)) {
        return SysResult::Failure(GetLastError());
    }
    return SysResult::Success();
}

SysResult Win32Platform::StartProcess(UserToken token, const ProcessStartInfo& info,
                                      StartedProcess& started) {
    std::wstring command_line = Wide(info.command_line);
    std::wstring desktop = Wide(info.desktop);
    std::wstring title;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.lpDesktop = desktop.empty() ? nullptr : desktop.data();
    startup.lpTitle = title.data();
    if (!info.show_window) {
        startup.dwFlags |= STARTF_USESHOWWINDOW;
        startup.wShowWindow = SW_HIDE;
    }
    PROCESS_INFORMATION process{};
    // Each child gets its own console and process group; no handles are inherited.
    DWORD flags = CREATE_NEW_PROCESS_GROUP | CREATE_NEW_CONSOLE;
    // The caller's environment with the given variables set on top (a block of "name=value"
    // strings, each ending in a zero, and one more zero at the end).
    std::wstring environment;
    if (!info.environment.empty()) {
        // Takes an inherited entry's name up to its first '=' after position 0 and compares it
        // case-insensitively with each key to override.
        auto overridden = [&](std::wstring_view entry) {
            const auto equals = entry.find(L'=', 1); // "=C:=C:\" entries begin with '='
            const std::wstring_view name = entry.substr(0, equals);
            for (const auto& [key, value] : info.environment) {
                const std::wstring wide = Wide(key);
                if (std::equal(name.begin(), name.end(), wide.begin(), wide.end(),
                               [](wchar_t a, wchar_t b) {
                                   return std::towupper(a) == std::towupper(b);
                               })) {
                    return true;
                }
            }
            return false;
        };
        // If the current block cannot be read, the child's block holds only the given variables.
        if (wchar_t* current = GetEnvironmentStringsW()) {
            for (const wchar_t* entry = current; *entry != L'\0'; entry += wcslen(entry) + 1) {
                if (!overridden(entry)) {
                    environment.append(entry);
                    environment.push_back(L'\0');
                }
            }
            FreeEnvironmentStringsW(current);
        }
        // Overrides go after the kept entries. Example: override PATH=X on "Path=A", "TEMP=B"
        // gives "TEMP=B", "PATH=X" and the closing zero.
        for (const auto& [key, value] : info.environment) {
            environment += Wide(key) + L"=" + Wide(value);
            environment.push_back(L'\0');
        }
        environment.push_back(L'\0');
        flags |= CREATE_UNICODE_ENVIRONMENT;
    }
    // With no variables given the block stays empty and null is passed, so the child inherits this
    // process's environment.
    void* block = environment.empty() ? nullptr : environment.data();
    // A nonzero token launches as that user, zero as this process; both returned handles pass to
    // the caller for CloseProcessHandle.
    const BOOL ok =
        token != 0 ? CreateProcessAsUserW(AsHandle(token), nullptr, command_line.data(), nullptr,
                                          nullptr, FALSE, flags, block, nullptr, &startup, &process)
                   : CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, flags,
                                    block, nullptr, &startup, &process);
    if (!ok) {
        return SysResult::Failure(GetLastError());
    }
    started.process = FromHandle(process.hProcess);
    started.thread = FromHandle(process.hThread);
    started.process_id = process.dwProcessId;
    started.thread_id = process.dwThreadId;
    return SysResult::Success();
}

void Win32Platform::WaitForProcessIdle(ProcessHandle process) {
    // Waits with no limit; the wait's result is not checked.
    WaitForInputIdle(AsHandle(process), INFINITE);
}

bool Win32Platform::WaitForProcessEnd(ProcessHandle process, std::chrono::milliseconds limit) {
    // Clamped to 0 through INFINITE - 1 so a negative limit becomes a poll and a huge one never
    // turns into INFINITE. Every result but a timeout returns true.
    const auto ms = std::clamp<std::chrono::milliseconds::rep>(limit.count(), 0, INFINITE - 1);
    return WaitForSingleObject(AsHandle(process), static_cast<DWORD>(ms)) != WAIT_TIMEOUT;
}

void Win32Platform::CloseProcessHandle(ProcessHandle handle) {
    if (handle != 0) {
        CloseHandle(AsHandle(handle));
    }
}

// The buffer holds 256 characters and size returns as the name's length; the language id is
// dropped, and a failed lookup gives empty.
std::string Win32Platform::PrivilegeDisplayName(std::string_view name) {
    wchar_t display[256];
    DWORD size = 256;
    DWORD language = 0;
    if (!LookupPrivilegeDisplayNameW(nullptr, Wide(name).c_str(), display, &size, &language)) {
        return {};
    }
    return Narrow(std::wstring_view(display, size));
}

} // namespace glx::win32
