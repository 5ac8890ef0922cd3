/*
 * Creates the remote administration backend chosen by the options and provides text helpers that
 * backends share: Windows' wording for error codes, and parsers for machine names, UNC paths and
 * dotted IPv4 addresses. The helpers work on their arguments alone and keep no state. A backend
 * this build lacks comes back as nullptr with the reason in `error`, never as an exception.
 */
#include "platform/remote/remote_admin.h"

#include "platform/remote/sim_admin_protocol.h"
#include "platform/remote/sim_remote_admin.h"

#ifdef GLX_HAVE_SAMBA
#include "platform/remote/samba_remote_admin.h"
#endif

#include <charconv>

namespace glx {

std::unique_ptr<RemoteAdministration> CreateRemoteAdministration(const RemoteAdminOptions& options,
                                                                 std::string& error) {
    switch (options.kind) {
    case RemoteAdminKind::Simulated:
        // The simulated backend is refused before construction when it has no fleet folder, so it
        // is never built without one.
        if (options.fleet_root.empty()) {
            error = "The simulated network needs the fleet's folder";
            return nullptr;
        }
        return std::make_unique<SimRemoteAdministration>(options);
    case RemoteAdminKind::Win32:
        error = "This build has no Windows network administration";
        return nullptr;
    // Whether Samba is available is fixed at compile time; without GLX_HAVE_SAMBA this case fails
    // like Win32.
    case RemoteAdminKind::Samba:
#ifdef GLX_HAVE_SAMBA
        return std::make_unique<SambaRemoteAdministration>(options);
#else
        error = "This build has no Windows network administration (it was built without Samba's "
                "client libraries)";
        return nullptr;
#endif
    }
    // Reached only by a kind value outside the enumerators, such as an integer cast to
    // RemoteAdminKind.
    error = "Unknown remote administration backend";
    return nullptr;
}

std::string WindowsErrorText(std::uint32_t code) {
    switch (code) {
    case win_error::kSuccess:
        return "The operation completed successfully.";
    case win_error::kFileNotFound:
        return "The system cannot find the file specified.";
    // Codes without a named constant are matched as bare numbers, so a new case must not repeat a
    // value already in this switch.
    case 3: // path not found
        return "The system cannot find the path specified.";
    case win_error::kAccessDenied:
        return "Access is denied.";
    case remote_error::kBadNetPath:
        return "The network path was not found.";
    case remote_error::kBadNetName:
        return "The network name cannot be found.";
    case 80: // file exists
        return "The file exists.";
    case win_error::kCallNotImplemented:
        return "This function is not supported on this system.";
    case remote_error::kInvalidServiceName:
        return "The filename, directory name, or volume label syntax is incorrect.";
    case remote_error::kServiceRequestTimeout:
        return "The service did not respond to the start or control request in a timely fashion.";
    case remote_error::kServiceAlreadyRunning:
        return "An instance of the service is already running.";
    case win_error::kServiceDoesNotExist:
        return "The specified service does not exist as an installed service.";
    case win_error::kServiceNotActive:
        return "The service has not been started.";
    case remote_error::kServiceMarkedForDelete:
        return "The specified service has been marked for deletion.";
    case remote_error::kServiceExists:
        return "The specified service already exists.";
    case kRpcUnavailable:
        return "The RPC server is unavailable.";
    case remote_error::kLogonFailure:
        return "The user name or password is incorrect.";
    case remote_error::kRpcProcedureOutOfRange:
        return "The procedure number is out of range.";
    case 29:
        return "The system cannot write to the specified device.";
    // The program's own codes have the customer bit set, so they cannot clash with Windows' codes,
    // and get wording of this program's own.
    case remote_error::kSigningRefused:
        return "The PC's answers were not signed (or it refused the connection); nothing is "
               "written to a PC's shares without signing.";
    case remote_error::kTargetIsLink:
        return "The file on the PC is a link (a reparse point); it is not replaced.";
    case remote_error::kBroadcastNameRefused:
        return "The PC's name was found only by a NetBIOS broadcast; no password login is made "
               "to it (use its DNS name or address, or allow it in Config.ini).";
    case remote_error::kTemporaryNameTaken:
        return "The name of the temporary copy is taken on the PC by another file; remove it or "
               "find out who made it.";
    case 50:
        return "The request is not supported.";
    case 1717:
        return "The interface is unknown.";
    case 1726:
        return "The remote procedure call failed.";
    case 1728:
        return "The remote procedure call failed and did not execute.";
    default:
        // Any other code is shown by number, for example 1234 gives "Unknown error 1234.".
        return "Unknown error " + std::to_string(code) + ".";
    }
}

std::string MachineOfName(std::string_view name) {
    // Every leading separator of either kind is stripped, so "\\PC\ADMIN$\x" gives "PC", "PC"
    // stays "PC", and "" or "\\" gives "".
    while (!name.empty() && (name.front() == '\\' || name.front() == '/')) {
        name.remove_prefix(1);
    }
    const auto end = name.find_first_of("\\/");
    return std::string(name.substr(0, end));
}

std::optional<UncPath> ParseUncPath(std::string_view text) {
    if (text.size() < 2 || text[0] != '\\' || text[1] != '\\') {
        return std::nullopt;
    }
    text.remove_prefix(2);
    UncPath path;
    auto slash = text.find('\\');
    // Refuses "\\PC", which has no backslash after the machine, and "\\\share", whose machine is
    // empty.
    if (slash == std::string_view::npos || slash == 0) {
        return std::nullopt;
    }
    path.machine = std::string(text.substr(0, slash));
    text.remove_prefix(slash + 1);
    slash = text.find('\\');
    path.share = std::string(text.substr(0, slash));
    // The share runs to the next backslash or to the end, so "\\PC\" yields an empty share and is
    // refused.
    if (path.share.empty()) {
        return std::nullopt;
    }
    // With no backslash after the share, `rest` stays empty. "\\PC\C$\" also gives an empty
    // `rest`.
    if (slash != std::string_view::npos) {
        path.rest = std::string(text.substr(slash + 1));
    }
    return path;
}

bool IsIpv4Address(std::string_view text) {
    int parts = 0;
    // Reads exactly four numbers. from_chars takes no sign or space, and fails on a value too
    // large for `unsigned`. The length check refuses "0001" even though its value fits.
    while (parts < 4) {
        unsigned value = 0;
        const char* begin = text.data();
        const char* end = text.data() + text.size();
        auto [ptr, ec] = std::from_chars(begin, end, value);
        if (ec != std::errc() || ptr == begin || value > 255 || ptr - begin > 3) {
            return false;
        }
        ++parts;
        text.remove_prefix(static_cast<std::size_t>(ptr - begin));
        if (parts < 4) {
            // A dot must follow each of the first three numbers, so "1.2.3" fails here when the
            // fourth number is looked for.
            if (text.empty() || text.front() != '.') {
                return false;
            }
            text.remove_prefix(1);
        }
    }
    return text.empty();
}

} // namespace glx
