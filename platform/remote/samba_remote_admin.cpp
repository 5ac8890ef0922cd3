#include "platform/remote/samba_remote_admin.h"

#include "platform/remote/arp_request.h"
#include "platform/remote/samba_svcctl.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <libsmbclient.h>
#include <netapi.h>
#include <netdb.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace glx {
namespace {

// Samba's client libraries (network management, SMB client, DCE/RPC) share process-wide state.
std::mutex& SambaLibraries() {
    static std::mutex mutex;
    return mutex;
}

constexpr std::uint32_t kPathNotFound = 3;
constexpr std::uint32_t kFileExists = 80;
constexpr std::uint32_t kWriteFault = 29;
constexpr std::uint32_t kNotSupported = 50;
constexpr std::uint32_t kCanNotComplete = 1003;

// Raw share types of the network management interface.
constexpr std::uint32_t kRawSpecial = 0x80000000u;

// A machine name as it may appear in an SMB URL or an RPC binding: a host name or an IPv4
// address, nothing that could change what the URL or binding says.
bool PlainHost(const std::string& host) {
    if (host.empty() || host.size() > 253) {
        return false;
    }
    for (const char c : host) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
        if (!ok) {
            return false;
        }
    }
    return true;
}

// A path below a share as an SMB URL path: backslashes become slashes, every other byte that is
// not plainly safe is percent-encoded, and "." or ".." steps are refused.
std::optional<std::string> UrlPath(std::string_view path) {
    std::string out;
    std::string step;
    auto flush = [&]() -> bool {
        if (step == "." || step == "..") {
            return false;
        }
        out += step;
        step.clear();
        return true;
    };
    for (const char c : path) {
        if (c == '\\' || c == '/') {
            if (!flush()) {
                return std::nullopt;
            }
            out += '/';
            continue;
        }
        const auto u = static_cast<unsigned char>(c);
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '$' || c == ' ') {
            step += c;
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", u);
            step += hex;
        }
    }
    if (!flush()) {
        return std::nullopt;
    }
    return out;
}

std::optional<std::string> SmbUrl(const UncPath& unc) {
    if (!PlainHost(unc.machine)) {
        return std::nullopt;
    }
    const auto share = UrlPath(unc.share);
    const auto rest = UrlPath(unc.rest);
    if (!share || !rest || share->find('/') != std::string::npos) {
        return std::nullopt;
    }
    std::string url = "smb://" + unc.machine + "/" + *share;
    if (!rest->empty()) {
        url += "/" + *rest;
    }
    return url;
}

// True when the machine accepts a connection on the SMB port within the time; a machine that does
// not is "not found", as Windows says of a machine it cannot reach.
bool AcceptsSmb(const std::string& host, std::chrono::milliseconds timeout) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), "445", &hints, &found) != 0 || !found) {
        return false;
    }
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    bool connected = false;
    if (fd >= 0) {
        if (connect(fd, found->ai_addr, found->ai_addrlen) == 0) {
            connected = true;
        } else if (errno == EINPROGRESS) {
            pollfd waiting{fd, POLLOUT, 0};
            int error = 0;
            socklen_t length = sizeof error;
            connected = poll(&waiting, 1, static_cast<int>(timeout.count())) == 1 &&
                        getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
        }
        close(fd);
    }
    freeaddrinfo(found);
    return connected;
}

std::uint32_t ErrorOfErrno(int error) {
    switch (error) {
    case EACCES:
    case EPERM:
        return win_error::kAccessDenied;
    case ENOENT:
    case ENOTDIR:
        return kPathNotFound;
    case EEXIST:
        return kFileExists;
    case EHOSTUNREACH:
    case ENETUNREACH:
    case ECONNREFUSED:
    case ETIMEDOUT:
    case ENODEV:
        return remote_error::kBadNetPath;
    case ENOSPC:
    case EIO:
    case ECONNRESET:
    case EPIPE:
        return kWriteFault;
    default:
        return kWriteFault;
    }
}

// One SMB client context for one operation, logged in as the console's account.
class SmbSession {
public:
    SmbSession(const RemoteLogin& login, std::chrono::milliseconds timeout) : login_(login) {
        context_ = smbc_new_context();
        if (!context_) {
            return;
        }
        smbc_setOptionUserData(context_, this);
        smbc_setFunctionAuthDataWithContext(context_, &SmbSession::Authenticate);
        smbc_setOptionProtocols(context_, "SMB2_02", "SMB3");
        smbc_setOptionNoAutoAnonymousLogin(context_, 1);
        smbc_setTimeout(context_, static_cast<int>(timeout.count()));
        const bool kerberos = login_.user.empty();
        smbc_setOptionUseKerberos(context_, kerberos ? 1 : 0);
        smbc_setOptionFallbackAfterKerberos(context_, 0);
        smbc_setOptionUseCCache(context_, kerberos ? 1 : 0);
        if (!smbc_init_context(context_)) {
            smbc_free_context(context_, 1);
            context_ = nullptr;
        }
    }
    ~SmbSession() {
        if (context_) {
            smbc_free_context(context_, 1);
        }
    }
    SmbSession(const SmbSession&) = delete;
    SmbSession& operator=(const SmbSession&) = delete;

    SMBCCTX* get() const { return context_; }

private:
    static void Authenticate(SMBCCTX* context, const char*, const char*, char* workgroup,
                             int workgroup_size, char* user, int user_size, char* password,
                             int password_size) {
        const auto* self = static_cast<const SmbSession*>(smbc_getOptionUserData(context));
        auto put = [](const std::string& text, char* out, int size) {
            if (size <= 0) {
                return;
            }
            const auto n = std::min(text.size(), static_cast<std::size_t>(size - 1));
            std::memcpy(out, text.data(), n);
            out[n] = '\0';
        };
        put(self->login_.domain, workgroup, workgroup_size);
        put(self->login_.user, user, user_size);
        put(self->login_.password, password, password_size);
    }

    const RemoteLogin& login_;
    SMBCCTX* context_ = nullptr;
};

// Access rights of the service manager.
constexpr std::uint32_t kManagerConnect = 0x0001;
constexpr std::uint32_t kManagerCreate = 0x0002;
constexpr std::uint32_t kManagerAll = 0x000F003F;

// Service type and start type of the svcctl interface.
constexpr std::uint32_t kOwnProcess = 0x10;
constexpr std::uint32_t kInteractive = 0x100;
constexpr std::uint32_t kAutoStart = 2;
constexpr std::uint32_t kDemandStart = 3;

} // namespace

RemoteLogin LoginOfAccount(const std::string& account, std::string password) {
    RemoteLogin login;
    login.password = std::move(password);
    if (const auto slash = account.find('\\'); slash != std::string::npos) {
        login.domain = account.substr(0, slash);
        login.user = account.substr(slash + 1);
    } else {
        // "user@domain" goes to the server whole, which accepts it as a principal name.
        login.user = account;
    }
    return login;
}

SambaRemoteAdministration::SambaRemoteAdministration(RemoteAdminOptions options)
    : options_(std::move(options)) {}

void SambaRemoteAdministration::SetLogin(RemoteLogin login) {
    std::lock_guard lock(login_mutex_);
    login_ = std::move(login);
}

RemoteLogin SambaRemoteAdministration::Login() {
    std::lock_guard lock(login_mutex_);
    return login_;
}

std::string SambaRemoteAdministration::SystemMessage(std::uint32_t code) {
    return WindowsErrorText(code);
}

// --- RemoteServers ---

namespace {

// Runs a network management call with a context logged in as the console's account; the caller
// holds the libraries' lock. The context is freed after the call: it keeps its connections to the
// PCs, which would outlive a PC's restart and a change of the account.
template <typename Call>
NET_API_STATUS WithNetapi(const RemoteLogin& login, Call call) {
    libnetapi_ctx* context = nullptr;
    if (const NET_API_STATUS started = libnetapi_init(&context); started != 0) {
        return started;
    }
    if (login.user.empty()) {
        libnetapi_set_use_kerberos(context);
        libnetapi_set_use_ccache(context);
    } else {
        libnetapi_set_username(context, login.user.c_str());
        libnetapi_set_password(context, login.password.c_str());
        if (!login.domain.empty()) {
            libnetapi_set_workgroup(context, login.domain.c_str());
        }
    }
    const NET_API_STATUS status = call();
    libnetapi_free(context);
    return status;
}

std::uint32_t ShareTypeOf(std::uint32_t raw) {
    std::uint32_t type = 0;
    switch (raw & 0xFF) {
    case 0:
        type = share_type::kDisk;
        break;
    case 1:
        type = share_type::kPrintQueue;
        break;
    case 2:
        type = share_type::kDevice;
        break;
    case 3:
        type = share_type::kIpc;
        break;
    default:
        break;
    }
    if ((raw & kRawSpecial) != 0) {
        type |= share_type::kSpecial;
    }
    return type;
}

} // namespace

SysResult SambaRemoteAdministration::ServerInformation(const std::string& machine,
                                                       RemoteServerInfo& info) {
    const std::string host = MachineOfName(machine);
    if (!PlainHost(host)) {
        return SysResult::Failure(remote_error::kBadNetPath);
    }
    if (!AcceptsSmb(host, options_.connect_timeout)) {
        return SysResult::Failure(remote_error::kBadNetPath);
    }
    const RemoteLogin login = Login();
    std::lock_guard lock(SambaLibraries());
    const NET_API_STATUS status = WithNetapi(login, [&]() -> NET_API_STATUS {
        std::uint8_t* buffer = nullptr;
        const NET_API_STATUS asked = NetServerGetInfo(host.c_str(), 101, &buffer);
        if (asked == 0 && buffer != nullptr) {
            const auto* server = reinterpret_cast<const SERVER_INFO_101*>(buffer);
            info.name = server->sv101_name ? server->sv101_name : "";
            info.platform =
                server->sv101_platform_id == 500 ? OsPlatform::WindowsNT : OsPlatform::Windows9x;
            info.major = server->sv101_version_major & 0x0F; // the high bits carry flags
            info.minor = server->sv101_version_minor;
            info.type = server->sv101_type;
            info.comment = server->sv101_comment ? server->sv101_comment : "";
        }
        if (buffer) {
            NetApiBufferFree(buffer);
        }
        return asked == 0 && buffer == nullptr
                   ? static_cast<NET_API_STATUS>(remote_error::kBadNetPath)
                   : asked;
    });
    if (status == kCanNotComplete) {
        // The library's answer for any failed connection: the service manager's connection says
        // what went wrong (a wrong password, access denied).
        const std::uint32_t why =
            WithManagerLocked(host, login, kManagerConnect, [](glx_svcctl*) { return 0u; });
        if (why != 0) {
            return SysResult::Failure(why);
        }
    }
    return status == 0 ? SysResult::Success()
                       : SysResult::Failure(static_cast<std::uint32_t>(status));
}

SysResult SambaRemoteAdministration::ListShares(const std::string& machine, int level,
                                                std::vector<RemoteShare>& shares) {
    shares.clear();
    const std::string host = MachineOfName(machine);
    if (!PlainHost(host)) {
        return SysResult::Failure(remote_error::kBadNetPath);
    }
    if (level != 1 && level != 2) {
        return SysResult::Failure(win_error::kInvalidParameter);
    }
    const RemoteLogin login = Login();
    std::lock_guard lock(SambaLibraries());
    const NET_API_STATUS status = WithNetapi(login, [&]() -> NET_API_STATUS {
        std::uint8_t* buffer = nullptr;
        std::uint32_t read = 0;
        std::uint32_t total = 0;
        std::uint32_t resume = 0;
        const NET_API_STATUS asked = NetShareEnum(host.c_str(), static_cast<std::uint32_t>(level),
                                                  &buffer, 0xFFFFFFFFu, &read, &total, &resume);
        constexpr std::uint32_t kMostShares = 10000;
        for (std::uint32_t i = 0; asked == 0 && buffer && i < read && i < kMostShares; ++i) {
            RemoteShare share;
            if (level == 2) {
                const auto& entry = reinterpret_cast<const SHARE_INFO_2*>(buffer)[i];
                share.name = entry.shi2_netname ? entry.shi2_netname : "";
                share.type = ShareTypeOf(entry.shi2_type);
                share.remark = entry.shi2_remark ? entry.shi2_remark : "";
                share.permissions = entry.shi2_permissions;
                share.path = entry.shi2_path ? entry.shi2_path : "";
            } else {
                const auto& entry = reinterpret_cast<const SHARE_INFO_1*>(buffer)[i];
                share.name = entry.shi1_netname ? entry.shi1_netname : "";
                share.type = ShareTypeOf(entry.shi1_type);
                share.remark = entry.shi1_remark ? entry.shi1_remark : "";
            }
            shares.push_back(std::move(share));
        }
        if (buffer) {
            NetApiBufferFree(buffer);
        }
        return asked;
    });
    if (status != 0) {
        shares.clear();
        return SysResult::Failure(static_cast<std::uint32_t>(status));
    }
    return SysResult::Success();
}

// --- RemoteFiles ---

bool SambaRemoteAdministration::FolderExists(const std::string& unc_folder) {
    const auto unc = ParseUncPath(unc_folder);
    const auto url = unc ? SmbUrl(*unc) : std::nullopt;
    if (!url) {
        return false;
    }
    const RemoteLogin login = Login();
    std::lock_guard lock(SambaLibraries());
    SmbSession session(login, options_.reply_timeout);
    if (!session.get()) {
        return false;
    }
    struct stat st {};
    return smbc_getFunctionStat(session.get())(session.get(), url->c_str(), &st) == 0 &&
           S_ISDIR(st.st_mode);
}

SysResult SambaRemoteAdministration::CopyFileTo(const std::filesystem::path& source,
                                                const std::string& unc_destination,
                                                bool overwrite) {
    const auto unc = ParseUncPath(unc_destination);
    if (!unc || unc->rest.empty()) {
        return SysResult::Failure(remote_error::kInvalidServiceName);
    }
    const auto url = SmbUrl(*unc);
    UncPath temporary_unc = *unc;
    temporary_unc.rest += ".glx-copy";
    const auto temporary = SmbUrl(temporary_unc);
    if (!url || !temporary) {
        return SysResult::Failure(remote_error::kInvalidServiceName);
    }
    std::ifstream in(source, std::ios::binary);
    if (!in) {
        return SysResult::Failure(win_error::kFileNotFound);
    }
    const RemoteLogin login = Login();
    std::lock_guard lock(SambaLibraries());
    SmbSession session(login, options_.reply_timeout);
    SMBCCTX* context = session.get();
    if (!context) {
        return SysResult::Failure(kNotSupported);
    }
    struct stat st {};
    if (!overwrite && smbc_getFunctionStat(context)(context, url->c_str(), &st) == 0) {
        return SysResult::Failure(kFileExists);
    }
    // The new file is written beside the old one and takes its name only when complete, so a copy
    // cut short leaves the working program in place.
    SMBCFILE* file = smbc_getFunctionOpen(context)(context, temporary->c_str(),
                                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!file) {
        return SysResult::Failure(ErrorOfErrno(errno));
    }
    std::vector<char> block(64 * 1024);
    std::uint64_t written = 0;
    std::uint32_t failure = 0;
    while (failure == 0) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        if (got == 0) {
            if (in.bad()) {
                failure = win_error::kFileNotFound;
            }
            break;
        }
        std::size_t done = 0;
        while (done < got) {
            const ssize_t n =
                smbc_getFunctionWrite(context)(context, file, block.data() + done, got - done);
            if (n <= 0) {
                failure = ErrorOfErrno(n < 0 ? errno : EIO);
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        written += done;
        if (failure == 0 && OnCopyProgress) {
            OnCopyProgress(written);
        }
    }
    if (smbc_getFunctionClose(context)(context, file) != 0 && failure == 0) {
        failure = ErrorOfErrno(errno);
    }
    if (failure == 0 &&
        smbc_getFunctionRename(context)(context, temporary->c_str(), context, url->c_str()) != 0) {
        failure = ErrorOfErrno(errno);
    }
    if (failure != 0) {
        smbc_getFunctionUnlink(context)(context, temporary->c_str()); // best effort
        return SysResult::Failure(failure);
    }
    return SysResult::Success();
}

// --- RemoteServiceControl ---

template <typename Operation>
std::uint32_t SambaRemoteAdministration::WithManager(const std::string& machine,
                                                     std::uint32_t access, Operation op) {
    const std::string host = MachineOfName(machine);
    if (!PlainHost(host)) {
        return remote_error::kBadNetPath;
    }
    const RemoteLogin login = Login();
    std::lock_guard lock(SambaLibraries());
    return WithManagerLocked(host, login, access, op);
}

template <typename Operation>
std::uint32_t SambaRemoteAdministration::WithManagerLocked(const std::string& host,
                                                           const RemoteLogin& login,
                                                           std::uint32_t access, Operation op) {
    glx_svcctl_login rpc_login{};
    rpc_login.domain = login.domain.c_str();
    rpc_login.user = login.user.c_str();
    rpc_login.password = login.password.c_str();
    rpc_login.timeout_seconds = static_cast<unsigned>(std::max<long long>(
        1, std::chrono::duration_cast<std::chrono::seconds>(options_.reply_timeout).count()));
    glx_svcctl* manager = nullptr;
    const std::uint32_t opened = glx_svcctl_open(host.c_str(), &rpc_login, access, &manager);
    if (opened != 0) {
        return opened;
    }
    const std::uint32_t result = op(manager);
    glx_svcctl_close(manager);
    return result;
}

ServiceStateCode SambaRemoteAdministration::ServiceStatus(const std::string& machine,
                                                          std::string_view name) {
    const std::string service(name);
    std::uint32_t state = 0;
    bool opened = false;
    const std::uint32_t error = WithManager(machine, kManagerConnect, [&](glx_svcctl* manager) {
        opened = true;
        return glx_svcctl_query(manager, service.c_str(), &state);
    });
    if (!opened) {
        return ServiceStateCode::ManagerUnavailable;
    }
    if (error == win_error::kServiceDoesNotExist) {
        return ServiceStateCode::NotInstalled;
    }
    if (error != 0) {
        return ServiceStateCode::ManagerUnavailable;
    }
    switch (state) {
    case 4: // running
        return ServiceStateCode::Running;
    case 2: // start pending
        return ServiceStateCode::StartPending;
    default:
        return ServiceStateCode::Stopped;
    }
}

SysResult SambaRemoteAdministration::ServiceInstall(const std::string& machine,
                                                    const ServiceRegistration& registration) {
    glx_svcctl_service service{};
    service.name = registration.name.c_str();
    service.display_name = registration.display_name.c_str();
    const bool system_account = registration.account.empty() && registration.password.empty();
    service.type = kOwnProcess | (registration.interactive && system_account ? kInteractive : 0);
    service.start_type = registration.automatic_start ? kAutoStart : kDemandStart;
    service.error_control = registration.error_control;
    service.binary_path = registration.binary_path.c_str();
    service.account = registration.account.c_str();
    service.password = registration.password.c_str();
    const std::uint32_t error =
        WithManager(machine, kManagerConnect | kManagerCreate,
                    [&](glx_svcctl* manager) { return glx_svcctl_create(manager, &service); });
    return error == 0 ? SysResult::Success() : SysResult::Failure(error);
}

SysResult SambaRemoteAdministration::ServiceSetDescription(const std::string&, std::string_view,
                                                           std::string_view) {
    // The description is optional; the svcctl definitions this client is built on do not carry
    // the description structure, so it is not sent.
    return SysResult::Failure(kNotSupported);
}

SysResult SambaRemoteAdministration::ServiceStart(const std::string& machine,
                                                  std::string_view name) {
    const std::string service(name);
    const std::uint32_t error = WithManager(machine, kManagerConnect, [&](glx_svcctl* manager) {
        return glx_svcctl_start(manager, service.c_str());
    });
    return error == 0 ? SysResult::Success() : SysResult::Failure(error);
}

SysResult SambaRemoteAdministration::ServiceStop(const std::string& machine,
                                                 std::string_view name) {
    const std::string service(name);
    const std::uint32_t error = WithManager(machine, kManagerConnect, [&](glx_svcctl* manager) {
        return glx_svcctl_stop(manager, service.c_str());
    });
    return error == 0 ? SysResult::Success() : SysResult::Failure(error);
}

SysResult SambaRemoteAdministration::ServiceDelete(const std::string& machine,
                                                   std::string_view name) {
    const std::string service(name);
    const std::uint32_t error = WithManager(machine, kManagerAll, [&](glx_svcctl* manager) {
        return glx_svcctl_delete(manager, service.c_str());
    });
    return error == 0 ? SysResult::Success() : SysResult::Failure(error);
}

// --- AddressLookup ---

std::optional<MacAddress> SambaRemoteAdministration::LookupMac(const std::string& ip) {
    if (!IsIpv4Address(ip)) {
        return std::nullopt;
    }
    std::ifstream in(options_.arp_table);
    std::string line;
    std::getline(in, line); // the heading
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string entry_ip, hw_type, flags, hw_address;
        if (!(fields >> entry_ip >> hw_type >> flags >> hw_address) || entry_ip != ip) {
            continue;
        }
        if (hw_address != "00:00:00:00:00:00") { // else an incomplete entry
            return ParseMacAddress(hw_address);
        }
    }
    // Not in the table: ask the PC's subnet, when it is one of this machine's.
    std::string why;
    const auto mac = ArpRequest(ip, std::chrono::milliseconds(1000), why);
    if (!why.empty() && OnNote) {
        std::call_once(noted_, [&] { OnNote("no ARP request for missing MAC addresses: " + why); });
    }
    return mac;
}

std::optional<NetbiosAnswer> SambaRemoteAdministration::QueryNetbiosName(const std::string&) {
    // Names are resolved through the system's resolver, which asks NetBIOS where it is set up to.
    return std::nullopt;
}

std::optional<NetbiosAnswer> SambaRemoteAdministration::QueryNodeStatus(const std::string&) {
    return std::nullopt;
}

std::optional<std::string> SambaRemoteAdministration::ResolveHost(const std::string& name) {
    const std::string host = MachineOfName(name);
    if (IsIpv4Address(host)) {
        return host;
    }
    if (!PlainHost(host)) {
        return std::nullopt;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) {
        return std::nullopt;
    }
    char text[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    inet_ntop(AF_INET, &address->sin_addr, text, sizeof text);
    freeaddrinfo(found);
    return std::string(text);
}

} // namespace glx
