// The simulated PC's system information: version, folders, messages, drives.

#include "platform/sim/simulated_pc.h"
#include "platform/sim/simulated_pc_internal.h"

#include <cctype>
#include <thread>

namespace glx {

// --- SystemInfo ---

OsVersionInfo SimulatedPc::VersionInfo() {
    // Reads under `mutex_` because UpdateState can change `state_` from another thread, and
    // returns a copy taken under that lock.
    std::lock_guard lock(mutex_);
    return state_.version;
}

// Takes no lock: `root_` is const and set once by the constructor.
std::filesystem::path SimulatedPc::WindowsDirectory() {
    return root_ / "Windows";
}

std::optional<std::filesystem::path> SimulatedPc::CommonAppDataFolder() {
    std::lock_guard lock(mutex_);
    // With `common_app_data_missing` set, the folder query fails. Otherwise the path is returned
    // without checking that the folder exists on disk.
    if (state_.common_app_data_missing) {
        return std::nullopt;
    }
    return root_ / "ProgramData";
}

std::filesystem::path SimulatedPc::ProgramPath() {
    return root_ / "Windows" / kProgramName;
}

std::string SimulatedPc::SystemMessage(std::uint32_t code) {
    switch (code) {
    case win_error::kSuccess:
        return "The operation completed successfully.";
    case win_error::kFileNotFound:
        return "The system cannot find the file specified.";
    case win_error::kAccessDenied:
        return "Access is denied.";
    case win_error::kInvalidParameter:
        return "The parameter is incorrect.";
    case win_error::kCallNotImplemented:
        return "This function is not supported on this system.";
    case win_error::kInvalidServiceControl:
        return "The requested control is not valid for this service.";
    case win_error::kServiceDoesNotExist:
        return "The specified service does not exist as an installed service.";
    case win_error::kServiceNotActive:
        return "The service has not been started.";
    case win_error::kNotAllAssigned:
        return "Not all privileges or groups referenced are assigned to the caller.";
    case win_error::kRevisionMismatch:
        return "Indicates two revision levels are incompatible.";
    case win_error::kPrivilegeNotHeld:
        return "A required privilege is not held by the client.";
    case win_error::kNoSuchLogonSession:
        return "A specified logon session does not exist. It may already have been terminated.";
    default:
        return {}; // FormatMessage knows no text for it
    }
}

std::string SimulatedPc::ThreadAccountName() {
    std::lock_guard lock(mutex_);
    // Only a thread that called ImpersonateLoggedOnUser, and has not since called RevertToSelf,
    // finds an entry here and gets the user's name. Every other thread gets "SYSTEM".
    const auto it = impersonating_.find(std::this_thread::get_id());
    return it != impersonating_.end() ? it->second : "SYSTEM";
}

std::filesystem::path SimulatedPc::SystemDirectory() {
    std::lock_guard lock(mutex_);
    // Once SyncFilesLocked has set `system_folder_made_`, later calls skip it. With the
    // defragmenter off, nothing is made, so the returned folder may not exist.
    if (!system_folder_made_ && state_.defragmenter) {
        SyncFilesLocked(); // made when first asked for, with the defragmenter in it
    }
    return root_ / "Windows" / "system32";
}

std::uint32_t SimulatedPc::LogicalDriveMask() {
    std::lock_guard lock(mutex_);
    std::uint32_t mask = 0;
    for (const auto& [letter, type] : state_.drives) {
        // One bit per letter from 'A' at bit 0. The default drives {'C'} give 1 << 2 = 0x4.
        mask |= 1u << (letter - 'A');
    }
    return mask;
}

DriveType SimulatedPc::DriveTypeOf(char letter) {
    std::lock_guard lock(mutex_);
    // Upper-casing lets 'c' find the 'C' entry. The cast to unsigned char keeps std::toupper
    // defined for negative char values.
    const auto it =
        state_.drives.find(static_cast<char>(std::toupper(static_cast<unsigned char>(letter))));
    // A letter with no entry in `drives` reports NoRootDir.
    return it != state_.drives.end() ? it->second : DriveType::NoRootDir;
}

} // namespace glx
