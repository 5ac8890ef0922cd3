#include "platform/remote/samba_remote_admin.h"

#include "platform/remote/arp_request.h"
#include "platform/remote/samba_svcctl.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <condition_variable>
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
#include <thread>
#include <unistd.h>

namespace glx {

// Everything one call needs to reach one PC, copied, so that a call that is given up can finish
// on its own after its caller has gone.
struct SambaReach {
    std::string host;  // what the libraries connect to: an address, or with Kerberos the name
    RemoteLogin login; // with Kerberos and a user, the user is a principal ("user@REALM")
    bool kerberos = false;
    bool broadcast_names = false;
    std::uint16_t port = 445;
    std::chrono::milliseconds connect_timeout{3000};
    std::chrono::milliseconds reply_timeout{10000};
};

namespace {

// Samba's client libraries (network management, SMB client, DCE/RPC) share process-wide state.
// Never destroyed: a call that was given up may still hold it while the program ends.
std::mutex& SambaLibraries() {
    static auto* mutex = new std::mutex;
    return *mutex;
}

// The IPv4 address the system's resolver (DNS, the hosts file) gives for a name.
std::optional<std::string> SystemAddressOf(const std::string& host) {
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

// Whether a PC answers on its SMB port: it may refuse or not take the connection, take it and
// never answer (a stalled machine, or one that only pretends to be there), or answer a negotiate
// request. Asked before the libraries are, which wait far longer on a silent peer.
enum class SmbProbe { Answers, Unreachable, Silent };

// An SMB2 NEGOTIATE request offering the dialects 2.0.2 to 3.0.2, in its session message.
std::vector<unsigned char> NegotiateRequest() {
    std::vector<unsigned char> body(64 + 36 + 8, 0);
    unsigned char* header = body.data();
    header[0] = 0xFE;
    header[1] = 'S';
    header[2] = 'M';
    header[3] = 'B';
    header[4] = 64; // structure size
    header[14] = 1; // credits asked for
    unsigned char* request = header + 64;
    request[0] = 36; // structure size
    request[2] = 4;  // dialect count
    request[4] = 1;  // signing enabled
    const std::uint16_t dialects[] = {0x0202, 0x0210, 0x0300, 0x0302};
    for (std::size_t i = 0; i < 4; ++i) {
        request[36 + 2 * i] = static_cast<unsigned char>(dialects[i] & 0xFF);
        request[36 + 2 * i + 1] = static_cast<unsigned char>(dialects[i] >> 8);
    }
    std::vector<unsigned char> message(4 + body.size(), 0);
    message[3] = static_cast<unsigned char>(body.size()); // the session message's length
    std::copy(body.begin(), body.end(), message.begin() + 4);
    return message;
}

SmbProbe ProbeSmb(const std::string& host, std::uint16_t port, std::chrono::milliseconds connect_in,
                  std::chrono::milliseconds answer_in) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || !found) {
        return SmbProbe::Unreachable;
    }
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    SmbProbe result = SmbProbe::Unreachable;
    if (fd >= 0) {
        bool connected = connect(fd, found->ai_addr, found->ai_addrlen) == 0;
        if (!connected && errno == EINPROGRESS) {
            pollfd waiting{fd, POLLOUT, 0};
            int error = 0;
            socklen_t length = sizeof error;
            connected = poll(&waiting, 1, static_cast<int>(connect_in.count())) == 1 &&
                        getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
        }
        if (connected) {
            const auto request = NegotiateRequest();
            result = SmbProbe::Silent;
            if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
                static_cast<ssize_t>(request.size())) {
                // Any answer will do, a closed connection included: only silence is stalling.
                pollfd waiting{fd, POLLIN, 0};
                if (poll(&waiting, 1, static_cast<int>(answer_in.count())) == 1) {
                    result = SmbProbe::Answers;
                }
            }
        }
        close(fd);
    }
    freeaddrinfo(found);
    return result;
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

using Reach = SambaReach;

// Runs `call` on a thread of its own and waits for it until `deadline`; nothing when the deadline
// came first. A call given up goes on until the libraries' own timeouts end it, and its result is
// dropped; `given_up` tells it that nobody waits any more, so that it stops at its next step.
template <typename Result, typename Call>
std::optional<Result> Bounded(std::chrono::milliseconds deadline, Call call) {
    struct State {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<Result> result;
        std::atomic<bool> given_up{false};
    };
    auto state = std::make_shared<State>();
    std::thread([state, call = std::move(call)]() mutable {
        Result result = call(state->given_up);
        std::lock_guard lock(state->mutex);
        state->result = std::move(result);
        state->done.notify_all();
    }).detach();
    std::unique_lock lock(state->mutex);
    if (!state->done.wait_for(lock, deadline, [&] { return state->result.has_value(); })) {
        state->given_up = true;
        return std::nullopt;
    }
    return std::move(state->result);
}

// One SMB client context for one operation, logged in as the console's account. Every request
// is signed (the library requires signing whenever encryption is asked for) and the session is
// encrypted where the PC offers SMB3 encryption.
class SmbSession {
public:
    explicit SmbSession(const Reach& reach) : reach_(reach) {
        context_ = smbc_new_context();
        if (!context_) {
            return;
        }
        smbc_setOptionUserData(context_, this);
        smbc_setFunctionAuthDataWithContext(context_, &SmbSession::Authenticate);
        smbc_setOptionProtocols(context_, "SMB2_02", "SMB3");
        smbc_setOptionNoAutoAnonymousLogin(context_, 1);
        smbc_setOptionSmbEncryptionLevel(context_, SMBC_ENCRYPTLEVEL_REQUEST);
        smbc_setPort(context_, reach_.port);
        smbc_setTimeout(context_, static_cast<int>(reach_.reply_timeout.count()));
        smbc_setOptionUseKerberos(context_, reach_.kerberos ? 1 : 0);
        smbc_setOptionFallbackAfterKerberos(context_, 0);
        smbc_setOptionUseCCache(context_, reach_.kerberos && reach_.login.user.empty() ? 1 : 0);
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
        put(self->reach_.login.domain, workgroup, workgroup_size);
        put(self->reach_.login.user, user, user_size);
        put(self->reach_.login.password, password, password_size);
    }

    const Reach& reach_;
    SMBCCTX* context_ = nullptr;
};

// The SMB URL of a UNC path on the machine the reach connects to.
std::optional<std::string> SmbUrlVia(const Reach& reach, UncPath unc) {
    unc.machine = reach.host;
    return SmbUrl(unc);
}

// Windows' file attribute of a reparse point: a symbolic link, junction or mount point.
constexpr std::uint32_t kReparsePoint = 0x400;

// The DOS attributes of an existing file on a share; nothing when they cannot be read.
std::optional<std::uint32_t> Attributes(SMBCCTX* context, const std::string& url) {
    char text[64] = {};
    if (smbc_getFunctionGetxattr(context)(context, url.c_str(), "system.dos_attr.mode", text,
                                          sizeof text - 1) < 0) {
        return std::nullopt;
    }
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 0);
    if (end == text) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// Copies `source` to `url` through a temporary file beside it. The temporary file is created new:
// a file of that name that is already there (someone else's, or a link) makes the copy fail
// without touching it. The new file takes its name only when complete, so a copy cut short
// leaves the working program in place, and never when the file it replaces is a link.
std::uint32_t CopyOver(SMBCCTX* context, const std::filesystem::path& source,
                       const std::string& url, const std::string& temporary, bool overwrite,
                       const std::function<void(std::uint64_t)>& progress,
                       const std::atomic<bool>& given_up) {
    std::ifstream in(source, std::ios::binary);
    if (!in) {
        return win_error::kFileNotFound;
    }
    struct stat st {};
    const bool exists = smbc_getFunctionStat(context)(context, url.c_str(), &st) == 0;
    if (!exists && errno != ENOENT && errno != ENOTDIR) {
        // Not even the share could be looked at: the login, the connection or its signing failed.
        return ErrorOfErrno(errno);
    }
    if (exists && !overwrite) {
        return kFileExists;
    }
    SMBCFILE* file = smbc_getFunctionOpen(context)(context, temporary.c_str(),
                                                   O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (!file) {
        return errno == EEXIST ? remote_error::kTemporaryNameTaken : ErrorOfErrno(errno);
    }
    std::vector<char> block(64 * 1024);
    std::uint64_t written = 0;
    std::uint32_t failure = 0;
    while (failure == 0) {
        if (given_up) {
            failure = remote_error::kBadNetPath;
            break;
        }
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
        if (failure == 0 && progress) {
            progress(written);
        }
    }
    if (smbc_getFunctionClose(context)(context, file) != 0 && failure == 0) {
        failure = ErrorOfErrno(errno);
    }
    if (failure == 0 && given_up) {
        failure = remote_error::kBadNetPath;
    }
    if (failure == 0 && smbc_getFunctionStat(context)(context, url.c_str(), &st) == 0) {
        // Looked at again just before it is replaced: a link is never replaced.
        const auto attributes = Attributes(context, url);
        if (!attributes) {
            failure = win_error::kAccessDenied;
        } else if ((*attributes & kReparsePoint) != 0) {
            failure = remote_error::kTargetIsLink;
        }
    }
    if (failure == 0 &&
        smbc_getFunctionRename(context)(context, temporary.c_str(), context, url.c_str()) != 0) {
        failure = ErrorOfErrno(errno);
    }
    if (failure != 0) {
        smbc_getFunctionUnlink(context)(context, temporary.c_str()); // ours; best effort
    }
    return failure;
}

// Access rights of the service manager.
constexpr std::uint32_t kManagerConnect = 0x0001;
constexpr std::uint32_t kManagerCreate = 0x0002;
constexpr std::uint32_t kManagerAll = 0x000F003F;

// Service type and start type of the svcctl interface.
constexpr std::uint32_t kOwnProcess = 0x10;
constexpr std::uint32_t kInteractive = 0x100;
constexpr std::uint32_t kAutoStart = 2;
constexpr std::uint32_t kDemandStart = 3;

// Runs one service-manager operation with the manager opened with `access`; the caller holds
// the libraries' lock.
template <typename Operation>
std::uint32_t WithManagerLocked(const Reach& reach, std::uint32_t access, Operation op) {
    glx_svcctl_login rpc_login{};
    rpc_login.domain = reach.login.domain.c_str();
    rpc_login.user = reach.login.user.c_str();
    rpc_login.password = reach.login.password.c_str();
    rpc_login.timeout_seconds = static_cast<unsigned>(std::max<long long>(
        1, std::chrono::duration_cast<std::chrono::seconds>(reach.reply_timeout).count()));
    rpc_login.kerberos = reach.kerberos ? 1 : 0;
    rpc_login.smb_port = reach.port;
    rpc_login.broadcast_names = reach.broadcast_names ? 1 : 0;
    glx_svcctl* manager = nullptr;
    const std::uint32_t opened = glx_svcctl_open(reach.host.c_str(), &rpc_login, access, &manager);
    if (opened != 0) {
        return opened;
    }
    const std::uint32_t result = op(manager);
    glx_svcctl_close(manager);
    return result;
}

// Runs a network management call with a context logged in as the console's account; the caller
// holds the libraries' lock. The context is freed after the call: it keeps its connections to the
// PCs, which would outlive a PC's restart and a change of the account.
template <typename Call>
NET_API_STATUS WithNetapi(const Reach& reach, Call call) {
    libnetapi_ctx* context = nullptr;
    if (const NET_API_STATUS started = libnetapi_init(&context); started != 0) {
        return started;
    }
    if (reach.kerberos) {
        libnetapi_set_use_kerberos(context);
    }
    if (reach.login.user.empty()) {
        libnetapi_set_use_ccache(context);
    } else {
        libnetapi_set_username(context, reach.login.user.c_str());
        libnetapi_set_password(context, reach.login.password.c_str());
        if (!reach.login.domain.empty()) {
            libnetapi_set_workgroup(context, reach.login.domain.c_str());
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

// The first step of every call, without the libraries' lock: a PC that takes the connection and
// then says nothing is not responding, and is not handed to the libraries.
bool Answers(const Reach& reach) {
    if (reach.broadcast_names && !IsIpv4Address(reach.host)) {
        return true; // only the libraries can find it; their timeouts and the deadline bound them
    }
    return ProbeSmb(reach.host, reach.port, reach.connect_timeout, reach.reply_timeout) ==
           SmbProbe::Answers;
}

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
    : options_(std::move(options)), policy_(options_.login_policy) {}

void SambaRemoteAdministration::SetLogin(RemoteLogin login) {
    std::lock_guard lock(login_mutex_);
    login_ = std::move(login);
}

void SambaRemoteAdministration::UseLoginPolicy(const RemoteLoginPolicy& policy) {
    std::lock_guard lock(login_mutex_);
    policy_ = policy;
}

std::string SambaRemoteAdministration::SystemMessage(std::uint32_t code) {
    return WindowsErrorText(code);
}

std::uint32_t SambaRemoteAdministration::Prepare(const std::string& machine, SambaReach& reach) {
    const std::string host = MachineOfName(machine);
    if (!PlainHost(host)) {
        return remote_error::kBadNetPath;
    }
    RemoteLoginPolicy policy;
    {
        std::lock_guard lock(login_mutex_);
        reach.login = login_;
        policy = policy_;
    }
    reach.port = options_.smb_port;
    reach.connect_timeout = options_.connect_timeout;
    reach.reply_timeout = options_.reply_timeout;
    reach.broadcast_names = policy.ntlm_to_broadcast_names;
    // Kerberos with a realm, or with the machine's own ticket when no account is set.
    reach.kerberos = !policy.kerberos_realm.empty() || reach.login.user.empty();
    if (!policy.kerberos_realm.empty() && !reach.login.user.empty()) {
        if (reach.login.user.find('@') == std::string::npos) {
            reach.login.user += "@" + policy.kerberos_realm;
        }
        reach.login.domain.clear();
    }
    if (IsIpv4Address(host) || reach.kerberos) {
        // Kerberos proves the PC is the one named, whoever answered for its name.
        reach.host = host;
        return 0;
    }
    // An NTLM login goes to the address the system's resolver (DNS, hosts) gives, never to one
    // the libraries found by a NetBIOS broadcast, which anyone on the segment may answer.
    if (const auto address = SystemAddressOf(host)) {
        reach.host = *address;
        return 0;
    }
    if (!policy.ntlm_to_broadcast_names) {
        return remote_error::kBroadcastNameRefused;
    }
    reach.host = host;
    return 0;
}

// --- RemoteServers ---

SysResult SambaRemoteAdministration::ServerInformation(const std::string& machine,
                                                       RemoteServerInfo& info) {
    Reach reach;
    if (const std::uint32_t refused = Prepare(machine, reach); refused != 0) {
        return SysResult::Failure(refused);
    }
    struct Answer {
        std::uint32_t status = 0;
        RemoteServerInfo info;
    };
    const auto answered = Bounded<Answer>(options_.call_deadline, [reach](const auto& given_up) {
        Answer answer;
        if (!Answers(reach)) {
            answer.status = remote_error::kBadNetPath;
            return answer;
        }
        std::lock_guard lock(SambaLibraries());
        if (given_up) {
            return answer; // nobody waits for it any more
        }
        answer.status = WithNetapi(reach, [&]() -> NET_API_STATUS {
            std::uint8_t* buffer = nullptr;
            const NET_API_STATUS asked = NetServerGetInfo(reach.host.c_str(), 101, &buffer);
            if (asked == 0 && buffer != nullptr) {
                const auto* server = reinterpret_cast<const SERVER_INFO_101*>(buffer);
                answer.info.name = server->sv101_name ? server->sv101_name : "";
                answer.info.platform = server->sv101_platform_id == 500 ? OsPlatform::WindowsNT
                                                                        : OsPlatform::Windows9x;
                answer.info.major = server->sv101_version_major & 0x0F; // high bits: flags
                answer.info.minor = server->sv101_version_minor;
                answer.info.type = server->sv101_type;
                answer.info.comment = server->sv101_comment ? server->sv101_comment : "";
            }
            if (buffer) {
                NetApiBufferFree(buffer);
            }
            return asked == 0 && buffer == nullptr
                       ? static_cast<NET_API_STATUS>(remote_error::kBadNetPath)
                       : asked;
        });
        if (answer.status == kCanNotComplete && !given_up) {
            // The library's answer for any failed connection: the service manager's connection
            // says what went wrong (a wrong password, access denied).
            const std::uint32_t why =
                WithManagerLocked(reach, kManagerConnect, [](glx_svcctl*) { return 0u; });
            if (why != 0) {
                answer.status = why;
            }
        }
        return answer;
    });
    if (!answered) {
        return SysResult::Failure(remote_error::kBadNetPath); // not responding in time
    }
    if (answered->status != 0) {
        return SysResult::Failure(answered->status);
    }
    info = answered->info;
    return SysResult::Success();
}

SysResult SambaRemoteAdministration::ListShares(const std::string& machine, int level,
                                                std::vector<RemoteShare>& shares) {
    shares.clear();
    if (level != 1 && level != 2) {
        return SysResult::Failure(win_error::kInvalidParameter);
    }
    Reach reach;
    if (const std::uint32_t refused = Prepare(machine, reach); refused != 0) {
        return SysResult::Failure(refused);
    }
    struct Answer {
        std::uint32_t status = 0;
        std::vector<RemoteShare> shares;
    };
    const auto answered = Bounded<Answer>(options_.call_deadline, [reach,
                                                                 level](const auto& given_up) {
        Answer answer;
        if (!Answers(reach)) {
            answer.status = remote_error::kBadNetPath;
            return answer;
        }
        std::lock_guard lock(SambaLibraries());
        if (given_up) {
            return answer;
        }
        answer.status = WithNetapi(reach, [&]() -> NET_API_STATUS {
            std::uint8_t* buffer = nullptr;
            std::uint32_t read = 0;
            std::uint32_t total = 0;
            std::uint32_t resume = 0;
            const NET_API_STATUS asked =
                NetShareEnum(reach.host.c_str(), static_cast<std::uint32_t>(level), &buffer,
                             0xFFFFFFFFu, &read, &total, &resume);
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
                answer.shares.push_back(std::move(share));
            }
            if (buffer) {
                NetApiBufferFree(buffer);
            }
            return asked;
        });
        return answer;
    });
    if (!answered) {
        return SysResult::Failure(remote_error::kBadNetPath);
    }
    if (answered->status != 0) {
        return SysResult::Failure(answered->status);
    }
    shares = answered->shares;
    return SysResult::Success();
}

// --- RemoteFiles ---

bool SambaRemoteAdministration::FolderExists(const std::string& unc_folder) {
    const auto unc = ParseUncPath(unc_folder);
    Reach reach;
    if (!unc || Prepare("\\\\" + unc->machine, reach) != 0) {
        return false;
    }
    const auto url = SmbUrlVia(reach, *unc);
    if (!url) {
        return false;
    }
    const auto found =
        Bounded<bool>(options_.call_deadline, [reach, url = *url](const auto& given_up) {
            if (!Answers(reach)) {
                return false;
            }
            std::lock_guard lock(SambaLibraries());
            if (given_up) {
                return false;
            }
            SmbSession session(reach);
            struct stat st {};
            return session.get() &&
                   smbc_getFunctionStat(session.get())(session.get(), url.c_str(), &st) == 0 &&
                   S_ISDIR(st.st_mode);
        });
    return found.value_or(false);
}

SysResult SambaRemoteAdministration::CopyFileTo(const std::filesystem::path& source,
                                                const std::string& unc_destination,
                                                bool overwrite) {
    const auto unc = ParseUncPath(unc_destination);
    if (!unc || unc->rest.empty()) {
        return SysResult::Failure(remote_error::kInvalidServiceName);
    }
    Reach reach;
    if (const std::uint32_t refused = Prepare("\\\\" + unc->machine, reach); refused != 0) {
        return SysResult::Failure(refused);
    }
    const auto url = SmbUrlVia(reach, *unc);
    UncPath temporary_unc = *unc;
    temporary_unc.rest += ".glx-copy";
    const auto temporary = SmbUrlVia(reach, temporary_unc);
    if (!url || !temporary) {
        return SysResult::Failure(remote_error::kInvalidServiceName);
    }
    const auto outcome = Bounded<std::uint32_t>(
        options_.call_deadline, [reach, source, url = *url, temporary = *temporary, overwrite,
                                 progress = OnCopyProgress](const std::atomic<bool>& given_up) {
            if (!Answers(reach)) {
                return remote_error::kBadNetPath;
            }
            std::lock_guard lock(SambaLibraries());
            if (given_up) {
                return remote_error::kBadNetPath;
            }
            SmbSession session(reach);
            if (!session.get()) {
                return kNotSupported;
            }
            const std::uint32_t failure =
                CopyOver(session.get(), source, url, temporary, overwrite, progress, given_up);
            if (failure == win_error::kAccessDenied && !given_up) {
                // The file library says "access denied" of a wrong password and of answers that
                // were not signed alike; the service manager's connection tells them apart.
                const std::uint32_t why =
                    WithManagerLocked(reach, kManagerConnect, [](glx_svcctl*) { return 0u; });
                if (why == remote_error::kSigningRefused || why == remote_error::kLogonFailure) {
                    return why;
                }
            }
            return failure;
        });
    if (!outcome) {
        return SysResult::Failure(remote_error::kBadNetPath);
    }
    return *outcome == 0 ? SysResult::Success() : SysResult::Failure(*outcome);
}

// --- RemoteServiceControl ---

template <typename Operation>
std::optional<std::uint32_t> SambaRemoteAdministration::WithManager(const std::string& machine,
                                                                    std::uint32_t access,
                                                                    Operation op) {
    Reach reach;
    if (const std::uint32_t refused = Prepare(machine, reach); refused != 0) {
        return refused;
    }
    return Bounded<std::uint32_t>(options_.call_deadline,
                                  [reach, access, op](const auto& given_up) {
                                      if (!Answers(reach)) {
                                          return remote_error::kBadNetPath;
                                      }
                                      std::lock_guard lock(SambaLibraries());
                                      if (given_up) {
                                          return remote_error::kBadNetPath;
                                      }
                                      return WithManagerLocked(reach, access, op);
                                  });
}

ServiceStateCode SambaRemoteAdministration::ServiceStatus(const std::string& machine,
                                                          std::string_view name) {
    struct Query {
        std::uint32_t error = 0;
        std::uint32_t state = 0;
        bool opened = false;
    };
    Reach reach;
    if (Prepare(machine, reach) != 0) {
        return ServiceStateCode::ManagerUnavailable;
    }
    const auto queried = Bounded<Query>(
        options_.call_deadline, [reach, service = std::string(name)](const auto& given_up) {
            Query query;
            if (!Answers(reach)) {
                return query;
            }
            std::lock_guard lock(SambaLibraries());
            if (given_up) {
                return query;
            }
            query.error = WithManagerLocked(reach, kManagerConnect, [&](glx_svcctl* manager) {
                query.opened = true;
                return glx_svcctl_query(manager, service.c_str(), &query.state);
            });
            return query;
        });
    if (!queried || !queried->opened) {
        return ServiceStateCode::ManagerUnavailable;
    }
    if (queried->error == win_error::kServiceDoesNotExist) {
        return ServiceStateCode::NotInstalled;
    }
    if (queried->error != 0) {
        return ServiceStateCode::ManagerUnavailable;
    }
    switch (queried->state) {
    case 4: // running
        return ServiceStateCode::Running;
    case 2: // start pending
        return ServiceStateCode::StartPending;
    default:
        return ServiceStateCode::Stopped;
    }
}

namespace {

SysResult ResultOf(const std::optional<std::uint32_t>& error) {
    if (!error) {
        return SysResult::Failure(remote_error::kBadNetPath);
    }
    return *error == 0 ? SysResult::Success() : SysResult::Failure(*error);
}

} // namespace

SysResult SambaRemoteAdministration::ServiceInstall(const std::string& machine,
                                                    const ServiceRegistration& registration) {
    const bool system_account = registration.account.empty() && registration.password.empty();
    const std::uint32_t type =
        kOwnProcess | (registration.interactive && system_account ? kInteractive : 0);
    return ResultOf(WithManager(
        machine, kManagerConnect | kManagerCreate, [registration, type](glx_svcctl* manager) {
            glx_svcctl_service service{};
            service.name = registration.name.c_str();
            service.display_name = registration.display_name.c_str();
            service.type = type;
            service.start_type = registration.automatic_start ? kAutoStart : kDemandStart;
            service.error_control = registration.error_control;
            service.binary_path = registration.binary_path.c_str();
            service.account = registration.account.c_str();
            service.password = registration.password.c_str();
            return glx_svcctl_create(manager, &service);
        }));
}

SysResult SambaRemoteAdministration::ServiceSetDescription(const std::string&, std::string_view,
                                                           std::string_view) {
    // The description is optional; the svcctl definitions this client is built on do not carry
    // the description structure, so it is not sent.
    return SysResult::Failure(kNotSupported);
}

SysResult SambaRemoteAdministration::ServiceStart(const std::string& machine,
                                                  std::string_view name) {
    return ResultOf(
        WithManager(machine, kManagerConnect, [service = std::string(name)](glx_svcctl* manager) {
            return glx_svcctl_start(manager, service.c_str());
        }));
}

SysResult SambaRemoteAdministration::ServiceStop(const std::string& machine,
                                                 std::string_view name) {
    return ResultOf(
        WithManager(machine, kManagerConnect, [service = std::string(name)](glx_svcctl* manager) {
            return glx_svcctl_stop(manager, service.c_str());
        }));
}

SysResult SambaRemoteAdministration::ServiceDelete(const std::string& machine,
                                                   std::string_view name) {
    return ResultOf(
        WithManager(machine, kManagerAll, [service = std::string(name)](glx_svcctl* manager) {
            return glx_svcctl_delete(manager, service.c_str());
        }));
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
    return SystemAddressOf(host);
}

} // namespace glx
