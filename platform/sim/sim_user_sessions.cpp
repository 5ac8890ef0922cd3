// The simulated PC's user sessions: the logged-on user, impersonation, profiles, desktop access and
// process launch.

#include "platform/sim/simulated_pc.h"
#include "platform/sim/simulated_pc_internal.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

namespace glx {

using sim_detail::EqualNoCase;
using sim_detail::kShellProcessId;
using sim_detail::kUserToken;

// --- UserSessions ---

std::optional<ShellProcess> SimulatedPc::FindShellProcess() {
    std::lock_guard lock(mutex_);
    // Fails unless a user is logged on, the shell was found, and the shell setting is non-empty
    // and matches the running shell, ignoring case. For example, "Explorer.EXE" matches
    // "explorer.exe".
    if (state_.user.empty() || !state_.shell_found || state_.shell.empty() ||
        !EqualNoCase(state_.shell, state_.running_shell)) {
        return std::nullopt;
    }
    return ShellProcess{"C:\\WINDOWS\\" + state_.shell, 1000};
}

// Turns "S-R-A-S1-S2…" into the binary layout: a revision byte, a count of sub-authorities, the
// authority in six big-endian bytes, then each sub-authority in four little-endian bytes. For
// example, "S-1-5-18" gives parts {1,5,18} and the 12 bytes {1,1, 0,0,0,0,0,5, 18,0,0,0}.
std::optional<std::vector<std::uint8_t>> SimulatedPc::SidFromText(const std::string& text) {
    std::vector<std::uint64_t> parts;
    if (text.size() < 2 || (text[0] != 'S' && text[0] != 's') || text[1] != '-') {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    bool digits = false;
    // The loop runs to `i == text.size()` so that the last number is stored just like one that a
    // dash ends.
    for (std::size_t i = 2; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '-') {
            // An empty field is rejected, as in "S-1--5" or a trailing "-".
            if (!digits) {
                return std::nullopt;
            }
            parts.push_back(value);
            value = 0;
            digits = false;
        } else if (text[i] >= '0' && text[i] <= '9' && value < (1ull << 48)) {
            value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
            digits = true;
        } else {
            return std::nullopt;
        }
    }
    // At least a revision and an authority are needed. At most 15 sub-authorities (17 parts) are
    // allowed, and the revision must fit in a byte.
    if (parts.size() < 2 || parts.size() > 17 || parts[0] > 255) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> sid{static_cast<std::uint8_t>(parts[0]),
                                  static_cast<std::uint8_t>(parts.size() - 2)};
    // Shifts 40, 32, … 0 write the authority's six bytes from high to low.
    for (int shift = 40; shift >= 0; shift -= 8) {
        sid.push_back(static_cast<std::uint8_t>(parts[1] >> shift));
    }
    for (std::size_t i = 2; i < parts.size(); ++i) {
        // Each sub-authority is written low byte first.
        for (int shift = 0; shift < 32; shift += 8) {
            sid.push_back(static_cast<std::uint8_t>(parts[i] >> shift));
        }
    }
    return sid;
}

// Callers must already hold `mutex_`.
bool SimulatedPc::ImpersonatingLocked() const {
    return impersonating_.count(std::this_thread::get_id()) > 0;
}

std::string SimulatedPc::ThreadUserKey() {
    std::lock_guard lock(mutex_);
    // The key is the configured `user_sid`, not the user name stored in `impersonating_`.
    return ImpersonatingLocked() ? state_.user_sid : ".DEFAULT";
}

std::optional<std::uint32_t> SimulatedPc::TaskbarProcessId() {
    std::lock_guard lock(mutex_);
    // With `taskbar` false, no process ID is given even though a user is logged on.
    if (state_.user.empty() || !state_.taskbar) {
        return std::nullopt;
    }
    return kShellProcessId;
}

SysResult SimulatedPc::OpenProcessToken(std::uint32_t process_id, UserToken& token) {
    std::lock_guard lock(mutex_);
    // Only the shell's process yields a token, and it is always the single `kUserToken`.
    if (state_.user.empty() || process_id != kShellProcessId) {
        return SysResult::Failure(win_error::kInvalidParameter);
    }
    token = kUserToken;
    return SysResult::Success();
}

SysResult SimulatedPc::ConsoleSessionUserToken(std::uint32_t& session, UserToken& token) {
    std::lock_guard lock(mutex_);
    if (state_.wts_missing) {
        return SysResult::Missing("Function not found: wtsapi32.dll.WTSQueryUserToken");
    }
    // `session` is set before the logon check, so the caller sees session 1 even when the call
    // fails with 1008.
    session = 1;
    if (state_.user.empty()) {
        return SysResult::Failure(1008); // no token: nobody is logged on
    }
    token = kUserToken;
    return SysResult::Success();
}

std::optional<std::vector<std::uint8_t>> SimulatedPc::ProcessUserSid(std::uint32_t process_id) {
    std::lock_guard lock(mutex_);
    if (state_.user.empty() || process_id != kShellProcessId) {
        return std::nullopt;
    }
    // A malformed `user_sid` in the state gives nothing, the same as no user.
    return SidFromText(state_.user_sid);
}

std::string SimulatedPc::AccountNameForSid(const std::string& sid_text) {
    std::lock_guard lock(mutex_);
    // Compares SID texts ignoring case. The result is empty when nobody is logged on or the SID is
    // not the user's.
    return !state_.user.empty() && EqualNoCase(sid_text, state_.user_sid) ? state_.user
                                                                          : std::string();
}

SysResult SimulatedPc::ImpersonateLoggedOnUser(UserToken token) {
    std::lock_guard lock(mutex_);
    if (token != kUserToken || state_.user.empty()) {
        return SysResult::Failure(win_error::kInvalidParameter);
    }
    // Per thread: another call on the same thread overwrites the entry, and other threads stay
    // SYSTEM.
    impersonating_[std::this_thread::get_id()] = state_.user;
    return SysResult::Success();
}

void SimulatedPc::RevertToSelf() {
    std::lock_guard lock(mutex_);
    // On a thread that is not impersonating, this does nothing.
    impersonating_.erase(std::this_thread::get_id());
}

SysResult SimulatedPc::LoadUserProfile(UserToken token, const std::string& /*user_name*/) {
    std::lock_guard lock(mutex_);
    // `profile_fails` wins: the call is refused even with the right token.
    if (state_.profile_fails || token != kUserToken) {
        return SysResult::Failure(win_error::kAccessDenied);
    }
    // A set, so loading twice leaves one entry. The first unload succeeds and the second fails
    // with InvalidParameter.
    profiles_loaded_.insert(token);
    return SysResult::Success();
}

SysResult SimulatedPc::UnloadUserProfile(UserToken token) {
    std::lock_guard lock(mutex_);
    return profiles_loaded_.erase(token) > 0 ? SysResult::Success()
                                             : SysResult::Failure(win_error::kInvalidParameter);
}

void SimulatedPc::CloseToken(UserToken /*token*/) {}

// --- process launch ---

std::optional<std::vector<std::uint8_t>> SimulatedPc::TokenLogonSid(UserToken token) {
    std::lock_guard lock(mutex_);
    if (token != kUserToken || state_.user.empty()) {
        return std::nullopt;
    }
    return SidFromText(state_.logon_sid);
}

SysResult SimulatedPc::ReadDesktopAccess(DesktopObject object,
                                         std::optional<std::vector<AccessEntry>>& list) {
    std::lock_guard lock(mutex_);
    // A non-zero `desktop_access_error` blocks reading and writing alike.
    if (state_.desktop_access_error != 0) {
        return SysResult::Failure(state_.desktop_access_error);
    }
    // `operator[]` creates an empty entry for an object not yet present. The constructor seeds
    // both objects with the system and administrators entries.
    list = desktop_access_[object];
    return SysResult::Success();
}

SysResult SimulatedPc::WriteDesktopAccess(DesktopObject object,
                                          const std::vector<AccessEntry>& list) {
    std::lock_guard lock(mutex_);
    if (state_.desktop_access_error != 0) {
        return SysResult::Failure(state_.desktop_access_error);
    }
    desktop_access_[object] = list;
    return SysResult::Success();
}

std::optional<std::filesystem::path>
SimulatedPc::ProgramOfCommandLine(const std::string& command_line) const {
    // As CreateProcess reads a command line without an application name: a quoted first part, or
    // the shortest run of blank-separated words that names an existing file.
    std::error_code ec;
    // If there is no closing quote, `find` returns npos, and `substr(1, npos - 1)` takes the rest
    // of the line.
    if (!command_line.empty() && command_line.front() == '"') {
        const auto end = command_line.find('"', 1);
        const std::filesystem::path program = command_line.substr(1, end - 1);
        return std::filesystem::is_regular_file(program, ec) ? std::optional(program)
                                                             : std::nullopt;
    }
    // Tries each prefix that ends at a space, shortest first, then the whole line. For "C:\Program
    // Files\a.exe -x", it tries "C:\Program" and then "C:\Program Files\a.exe".
    std::size_t end = 0;
    while (end != std::string::npos) {
        end = command_line.find(' ', end + 1);
        const std::filesystem::path program = command_line.substr(0, end);
        // The error_code overload makes a path that cannot be checked count as no file instead of
        // throwing.
        if (!program.empty() && std::filesystem::is_regular_file(program, ec)) {
            return program;
        }
    }
    return std::nullopt;
}

SysResult SimulatedPc::StartProcess(UserToken token, const ProcessStartInfo& info,
                                    StartedProcess& started) {
    std::unique_lock lock(mutex_);
    // `launch_error` is checked before the token, so it fails every start.
    if (state_.launch_error != 0) {
        return SysResult::Failure(state_.launch_error);
    }
    // Token 0 starts the process as the service itself, recorded as "SYSTEM".
    if (token != 0) {
        if (token != kUserToken || state_.user.empty()) {
            return SysResult::Failure(win_error::kInvalidParameter);
        }
        // Starting a process as another user needs these two privileges of the service.
        for (const auto& denied : state_.denied_privileges) {
            // Denying either of the two privileges is enough to fail with PrivilegeNotHeld.
            if (EqualNoCase(denied, "SeAssignPrimaryTokenPrivilege") ||
                EqualNoCase(denied, "SeIncreaseQuotaPrivilege")) {
                return SysResult::Failure(win_error::kPrivilegeNotHeld);
            }
        }
    }
    const auto program = ProgramOfCommandLine(info.command_line);
    if (!program) {
        return SysResult::Failure(win_error::kFileNotFound);
    }
    SimProcess process;
    // IDs follow the number of starts so far: 4000, 4004, 4008, …; the thread ID is the process ID
    // + 1.
    process.process_id = static_cast<std::uint32_t>(4000 + 4 * processes_.size());
    process.command_line = info.command_line;
    process.program = *program;
    process.account = token != 0 ? state_.user : "SYSTEM";
    process.desktop = info.desktop;
    process.environment = info.environment;
    process.shown = info.show_window;
    const std::string file_name = program->filename().string();
    // A program whose file name matches an `end_at_once` entry, ignoring case, is recorded as
    // already ended.
    process.running =
        std::none_of(state_.end_at_once.begin(), state_.end_at_once.end(),
                     [&](const std::string& name) { return EqualNoCase(name, file_name); });
    processes_.push_back(process);
    // Two handles per start from the rising `next_handle_`. Both map to the process ID, so either
    // can be waited on.
    started.process = next_handle_++;
    started.thread = next_handle_++;
    started.process_id = process.process_id;
    started.thread_id = process.process_id + 1;
    process_handles_[started.process] = process.process_id;
    process_handles_[started.thread] = process.process_id;
    // Wakes WaitForProcessCount and WaitForProcessEnd waiters.
    process_changed_.notify_all();
    // The hook is copied under the lock and run after unlocking, so it can call the PC's locking
    // methods without blocking on the non-recursive `mutex_`.
    const auto hook = launch_hook_;
    lock.unlock();
    if (hook) {
        hook(process);
    }
    return SysResult::Success();
}

void SimulatedPc::WaitForProcessIdle(ProcessHandle /*process*/) {}

bool SimulatedPc::WaitForProcessEnd(ProcessHandle process, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    const auto ended = [&] {
        const auto handle = process_handles_.find(process);
        if (handle == process_handles_.end()) {
            return true; // an invalid handle: the wait fails at once
        }
        for (const auto& entry : processes_) {
            if (entry.process_id == handle->second) {
                return !entry.running;
            }
        }
        // A handle whose process is not in the list counts as ended.
        return true;
    };
    // Returns the predicate's value: false only if the process is still running when `limit` runs
    // out.
    return process_changed_.wait_for(lock, limit, ended);
}

void SimulatedPc::CloseProcessHandle(ProcessHandle handle) {
    std::lock_guard lock(mutex_);
    // A later wait on a closed handle returns true at once.
    process_handles_.erase(handle);
}

std::string SimulatedPc::PrivilegeDisplayName(std::string_view name) {
    if (EqualNoCase(name, "SeAssignPrimaryTokenPrivilege")) {
        return "Replace a process level token";
    }
    if (EqualNoCase(name, "SeIncreaseQuotaPrivilege")) {
        return "Adjust memory quotas for a process";
    }
    // Names other than these two get an empty display name.
    return {};
}

std::vector<SimProcess> SimulatedPc::Processes() const {
    std::lock_guard lock(mutex_);
    return processes_;
}

bool SimulatedPc::EndProcess(std::uint32_t process_id) {
    std::lock_guard lock(mutex_);
    for (auto& process : processes_) {
        // Only a running process can be ended; ending it again returns false.
        if (process.process_id == process_id && process.running) {
            process.running = false;
            process_changed_.notify_all();
            return true;
        }
    }
    return false;
}

bool SimulatedPc::WaitForProcessCount(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    // Counts every start, including processes that have already ended.
    return process_changed_.wait_for(lock, limit, [&] { return processes_.size() >= count; });
}

void SimulatedPc::SetLaunchHook(std::function<void(const SimProcess&)> hook) {
    std::lock_guard lock(mutex_);
    // A start that has already copied the old hook still runs the old hook.
    launch_hook_ = std::move(hook);
}

std::vector<AccessEntry> SimulatedPc::DesktopAccess(DesktopObject object) const {
    std::lock_guard lock(mutex_);
    // Uses `find` instead of `[]` so the const method adds no entry; an unknown object gives an
    // empty list.
    const auto it = desktop_access_.find(object);
    return it != desktop_access_.end() ? it->second : std::vector<AccessEntry>{};
}

} // namespace glx
