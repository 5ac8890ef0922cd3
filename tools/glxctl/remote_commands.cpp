/*
 * Helpers for glxctl commands that administer PCs over the network: they create the Samba backend,
 * give it the console's domain account, check the client programs before an install and print what
 * identification learns about each named PC. The private functions turn raw status bytes and
 * system error codes into the text that IdentifyPcs prints. Without GLX_HAVE_SAMBA,
 * UseDomainAccount does nothing.
 */
#include "tools/glxctl/remote_commands.h"

#include "console/engine/remote_admin_identifier.h"

#ifdef GLX_HAVE_SAMBA
#include "platform/remote/samba_remote_admin.h"
#endif

#include <cstdio>
#include <ostream>

namespace glx::glxctl {
namespace {

// Any status byte outside 1 to 4, including 0, reads as unknown.
const char* ClientStatusText(std::uint8_t status) {
    switch (status) {
    case 1:
        return "not installed";
    case 2:
        return "installed, not running";
    case 3:
        return "running";
    case 4:
        return "starting";
    default:
        return "unknown";
    }
}

// 255 marks a share that was never checked and 0 a closed one. Any other value means open, with
// the path added in parentheses when it is not empty.
std::string ShareText(std::uint8_t open, const std::string& path) {
    if (open == 255) {
        return "not checked";
    }
    if (open == 0) {
        return "closed";
    }
    return path.empty() ? "open" : "open (" + path + ")";
}

// Joins the backend's message for the code with the code in uppercase hexadecimal after a dollar
// sign, so 53 gives "<message> ($35)". Sixteen bytes hold any 32-bit value.
std::string CodeText(RemoteAdministration& admin, std::uint32_t code) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%X", code);
    return admin.SystemMessage(code) + " ($" + hex + ")";
}

} // namespace

std::shared_ptr<RemoteAdministration> NetworkAdministration(std::string& error) {
    RemoteAdminOptions options;
    options.kind = RemoteAdminKind::Samba;
    return CreateRemoteAdministration(options, error);
}

void UseDomainAccount([[maybe_unused]] RemoteAdministration& admin,
                      [[maybe_unused]] const TConsoleSettings& settings,
                      [[maybe_unused]] CommandContext& context) {
#ifdef GLX_HAVE_SAMBA
    // Only the Samba backend takes the login; any other backend is left untouched. The note
    // callback holds the context by reference, so the context must outlive the backend's use of
    // it.
    if (auto* samba = dynamic_cast<SambaRemoteAdministration*>(&admin)) {
        samba->SetLogin(
            LoginOfAccount(settings.DomainLogin, std::string(settings.DomainPassword.View())));
        samba->UseLoginPolicy({settings.KerberosRealm, settings.NtlmToBroadcastNames});
        samba->OnNote = [&context](const std::string& note) {
            context.err << "glxctl: note: " << note << '\n';
        };
    }
#endif
}

bool CheckClientPrograms(const std::filesystem::path& program_folder, CommandContext& context) {
    std::error_code ec;
    // A filesystem error sets ec and makes is_regular_file return false, so an unreadable folder
    // counts as a missing program.
    if (!std::filesystem::is_regular_file(program_folder / client_service::kProgram, ec)) {
        context.err << "glxctl: there is no " << client_service::kProgram << " to install in "
                    << program_folder.string()
                    << ": build the Windows client (make windows) and put it there, or name its "
                       "folder with --program\n";
        return false;
    }
    // GLXVSW.exe is optional: a missing copy is only noted on standard output and the check still
    // passes.
    if (!std::filesystem::is_regular_file(program_folder / "GLXVSW.exe", ec)) {
        context.out << "Note: no GLXVSW.exe in " << program_folder.string()
                    << "; the client is installed without it\n";
    }
    return true;
}

int IdentifyPcs(TManagerEngine& engine, std::shared_ptr<RemoteAdministration> admin,
                const std::vector<std::string>& names, CommandContext& context) {
    TRemoteAdminIdentifier identifier(admin, {engine.ProgramFolder(), engine.DataFolder()});
    int failures = 0;
    for (const std::string& name : names) {
        // Each name gets fresh info, seeded with the engine's delivered version and comms port,
        // before identification fills it in.
        TRemotePCInfo info(engine.DeliveredVersion());
        info.CommsPort = engine.Settings().CommsPort;
        identifier.Identify(info, name, "");
        context.out << name << '\n';
        context.out << "  Responding:     " << (info.Responding == 1 ? "yes" : "no") << '\n';
        // A PC that answers but yields OS code 0 is queried again for server information only to
        // find an error code to show. It counts as a failure even when that second query succeeds
        // and no error line is printed.
        if (info.Responding == 1 && info.OSCode == 0) {
            // Refused or not understood: say why, with the code, as the console's messages do.
            RemoteServerInfo server;
            const SysResult asked = admin->Servers().ServerInformation(info.UNCName, server);
            if (!asked.ok) {
                context.out << "  Error:          " << CodeText(*admin, asked.error) << '\n';
            }
            ++failures;
        } else if (info.Responding != 1) {
            context.out << "  Error:          " << CodeText(*admin, remote_error::kBadNetPath)
                        << '\n';
            ++failures;
        }
        context.out << "  Windows:        code " << static_cast<int>(info.OSCode)
                    << (info.OSDescription.empty() ? "" : " (" + info.OSDescription + ")") << '\n'
                    << "  IP address:     " << info.IPAddress << '\n'
                    << "  MAC address:    " << info.MACAddress << '\n'
                    << "  ADMIN$:         " << ShareText(info.AdminShareOpen, info.AdminSharePath)
                    << '\n'
                    << "  C$:             " << ShareText(info.CShareOpen, info.CSharePath) << '\n'
                    << "  Client:         " << ClientStatusText(info.ClientStatus)
                    << (info.RunningVersion.empty() ? "" : ", version " + info.RunningVersion)
                    << '\n'
                    << "  Delivered:      " << info.DeliveredVersion << '\n';
    }
    // The number of names that failed, 0 when every name was identified.
    return failures;
}

} // namespace glx::glxctl
