#include "console/engine/console_settings.h"

#include "shared/model/number_text.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <gcrypt.h>
#include <ifaddrs.h>
#include <mutex>
#include <net/if.h>
#include <netdb.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace glx {

namespace {

constexpr std::size_t kBlock = 8; // Blowfish block size

void InitialiseGcrypt() {
    static std::once_flag once;
    std::call_once(once, [] {
        gcry_check_version(nullptr);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    });
}

std::string ToHex(const std::string& bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

std::optional<std::string> FromHex(std::string_view hex) {
    if (hex.size() % 2 != 0) {
        return std::nullopt;
    }
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        unsigned value = 0;
        const auto [end, ec] = std::from_chars(hex.data() + i, hex.data() + i + 2, value, 16);
        if (ec != std::errc() || end != hex.data() + i + 2) {
            return std::nullopt;
        }
        out += static_cast<char>(value);
    }
    return out;
}

// Runs Blowfish-CBC over data in place; false on any library error.
bool RunCipher(const std::string& key, const std::string& iv, std::string& data, bool encrypt) {
    InitialiseGcrypt();
    gcry_cipher_hd_t handle = nullptr;
    if (gcry_cipher_open(&handle, GCRY_CIPHER_BLOWFISH, GCRY_CIPHER_MODE_CBC, 0) != 0) {
        return false;
    }
    const bool ok =
        gcry_cipher_setkey(handle, key.data(), key.size()) == 0 &&
        gcry_cipher_setiv(handle, iv.data(), iv.size()) == 0 &&
        (encrypt ? gcry_cipher_encrypt(handle, data.data(), data.size(), nullptr, 0)
                 : gcry_cipher_decrypt(handle, data.data(), data.size(), nullptr, 0)) == 0;
    gcry_cipher_close(handle);
    return ok;
}

std::string RandomBytes(std::size_t count) {
    InitialiseGcrypt();
    std::string bytes(count, '\0');
    gcry_randomize(bytes.data(), bytes.size(), GCRY_STRONG_RANDOM);
    return bytes;
}

std::uint16_t ReadPort(const IniDocument& ini, const char* section, const char* key,
                       std::uint16_t fallback) {
    const std::int32_t value = ini.ReadInteger(section, key, fallback);
    return value >= 0 && value <= 65535 ? static_cast<std::uint16_t>(value) : fallback;
}

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// Loads the file (when it exists), lets the caller change it, and writes it back whole, making its
// folder first.
template <typename Edit>
void EditIniFile(const std::filesystem::path& file, Edit edit) {
    IniDocument ini;
    ini.LoadFromFile(file);
    edit(ini);
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    ini.SaveToFile(file);
}

} // namespace

// --- folders ---------------------------------------------------------------------------------

std::filesystem::path TConsoleFolders::DataFolderUnder(const std::filesystem::path& common) {
    return common / "Ombrix" / "Greenlatch";
}

std::filesystem::path TConsoleFolders::CommonAppDataFolder() {
    if (const char* common = std::getenv("GLX_COMMON_APPDATA"); common && *common) {
        return common;
    }
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
        return xdg;
    }
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home && *home ? home : "/tmp") / ".local" / "share";
}

// --- password cipher -------------------------------------------------------------------------

std::optional<TPasswordCipher> TPasswordCipher::FromKeyFile(const std::filesystem::path& file,
                                                            std::string* error) {
    auto fail = [&](const std::string& text) -> std::optional<TPasswordCipher> {
        if (error) {
            *error = text;
        }
        return std::nullopt;
    };
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    const int made = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (made >= 0) {
        const std::string key = ToHex(RandomBytes(16));
        const bool written =
            ::write(made, key.data(), key.size()) == static_cast<ssize_t>(key.size());
        ::close(made);
        if (!written) {
            return fail("cannot write the password key file " + file.string());
        }
    }
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) {
        return fail("cannot read the password key file " + file.string());
    }
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0 || info.st_uid != ::geteuid()) {
        return fail("the password key file " + file.string() +
                    " must belong to this user and be readable by nobody else");
    }
    std::ifstream in(file, std::ios::binary);
    std::string key;
    std::getline(in, key);
    key = std::string(TrimBlanks(key));
    if (key.empty()) {
        return fail("the password key file " + file.string() + " is empty");
    }
    return TPasswordCipher(key);
}

std::string TPasswordCipher::Encrypt(std::string_view plain) const {
    std::string data(plain);
    const std::size_t pad = kBlock - data.size() % kBlock; // PKCS#5: 1..8 bytes of the count
    data.append(pad, static_cast<char>(pad));
    const std::string iv = RandomBytes(kBlock);
    if (!RunCipher(key_, iv, data, true)) {
        return {};
    }
    return ToHex(iv + data);
}

std::optional<std::string> TPasswordCipher::Decrypt(std::string_view hex) const {
    auto bytes = FromHex(TrimBlanks(hex));
    if (!bytes || bytes->size() < 2 * kBlock || bytes->size() % kBlock != 0) {
        return std::nullopt;
    }
    const std::string iv = bytes->substr(0, kBlock);
    std::string data = bytes->substr(kBlock);
    if (!RunCipher(key_, iv, data, false)) {
        return std::nullopt;
    }
    const auto pad = static_cast<unsigned char>(data.back());
    if (pad < 1 || pad > kBlock) {
        return std::nullopt;
    }
    for (std::size_t i = data.size() - pad; i < data.size(); ++i) {
        if (static_cast<unsigned char>(data[i]) != pad) {
            return std::nullopt;
        }
    }
    data.resize(data.size() - pad);
    return data;
}

// --- settings --------------------------------------------------------------------------------

TConsoleSettings::TConsoleSettings(std::filesystem::path data_folder)
    : data_folder_(std::move(data_folder)) {
    ServerHost = LocalComputerName();
}

std::optional<TPasswordCipher> TConsoleSettings::Cipher() const {
    if (!password_key_.empty()) {
        return TPasswordCipher(password_key_);
    }
    return TPasswordCipher::FromKeyFile(PasswordKeyFile());
}

void TConsoleSettings::Load(const std::filesystem::path& file) {
    IniDocument ini;
    ini.LoadFromFile(file);
    AutoInstall = ini.ReadBool("Settings", "Auto Install", AutoInstall);
    const std::string secret = ini.ReadString("Settings", "Domain Password", "");
    DomainPassword.clear();
    if (!secret.empty()) {
        if (auto cipher = Cipher()) {
            DomainPassword = cipher->Decrypt(secret).value_or("");
        }
    }
    IPStart = ini.ReadString("Settings", "IP Start", IPStart);
    IPEnd = ini.ReadString("Settings", "IP End", IPEnd);
    DomainName = ini.ReadString("Settings", "Domain Name", DomainName);
    DomainLogin = ini.ReadString("Settings", "Domain Login", DomainLogin);
    const std::int32_t style = ini.ReadInteger("Settings", "Network Scan Style", NetworkScanStyle);
    NetworkScanStyle = style >= 0 && style <= 255 ? static_cast<std::uint8_t>(style) : 0;
    const std::int32_t parallelism = ini.ReadInteger("Settings", "Ping Parallelism", 64);
    PingParallelism = parallelism >= 1 && parallelism <= 1024 ? parallelism : 64;
    CommsPort = ReadPort(ini, "Settings", "Comms Port", CommsPort);
    LocalCommsPort = ReadPort(ini, "Settings", "LocalCommsPort", LocalCommsPort);
    CheckFrequency = ini.ReadInteger("Settings", "Check Frequency", CheckFrequency);
    Networked = ini.ReadBool("Settings", "Networked", Networked);
    ServerPort = ini.ReadInteger("Settings", "Server Port", ServerPort);
    ServerHost = ini.ReadString("Settings", "Server Host", ServerHost);
    ShowTipsAtStartup = ini.ReadBool("Tips", "ShowAtStartup", ShowTipsAtStartup);
    InitialSchemeCreated = ini.ReadBool("Schemes", "InitialSchemeCreated", InitialSchemeCreated);
    WakePort = ini.ReadInteger("Wake On Lan", "Wake Port", WakePort);
    AllowedConsoles = std::string(TrimBlanks(ini.ReadString("Settings", "Allowed Consoles", "")));
    LastSavedByVersion = ini.ReadString("General", "LastSavedByVersion", "");
    Loaded = true;
}

void TConsoleSettings::Save(const std::filesystem::path& file) const {
    EditIniFile(file, [&](IniDocument& ini) {
        ini.WriteString("General", "LastSavedByVersion", ConsoleVersion);
        ini.WriteBool("Settings", "Auto Install", AutoInstall);
        ini.WriteInteger("Settings", "Comms Port", CommsPort);
        ini.WriteInteger("Settings", "LocalCommsPort", LocalCommsPort);
        ini.WriteInteger("Settings", "VisibleShutDownWarning", 0);
        ini.WriteInteger("Settings", "Network Scan Style", NetworkScanStyle);
        ini.WriteInteger("Settings", "Ping Parallelism", PingParallelism);
        ini.WriteBool("Settings", "Networked", Networked);
        ini.WriteInteger("Settings", "Check Frequency", CheckFrequency);
        ini.WriteString("Settings", "IP Start", IPStart);
        ini.WriteString("Settings", "IP End", IPEnd);
        ini.WriteString("Settings", "Domain Name", DomainName);
        ini.WriteString("Settings", "Domain Login", DomainLogin);
        std::string secret;
        if (!DomainPassword.empty()) {
            if (auto cipher = Cipher()) {
                secret = cipher->Encrypt(DomainPassword);
            }
        }
        ini.WriteString("Settings", "Domain Password", secret);
        ini.WriteString("Settings", "Server Host", ServerHost);
        ini.WriteInteger("Settings", "Server Port", ServerPort);
        ini.WriteString("Settings", "Allowed Consoles", AllowedConsoles);
        ini.WriteInteger("Wake On Lan", "Wake Port", WakePort);
        ini.WriteBool("Tips", "ShowAtStartup", ShowTipsAtStartup);
        ini.WriteBool("Schemes", "InitialSchemeCreated", InitialSchemeCreated);
    });
}

void TConsoleSettings::SaveClientIni(const std::filesystem::path& file) const {
    EditIniFile(file, [&](IniDocument& ini) {
        ini.WriteInteger("Settings", "Comms Port", CommsPort);
        ini.WriteInteger("Settings", "LocalCommsPort", LocalCommsPort);
        ini.WriteInteger("Settings", "VisibleShutDownWarnings", VisibleShutDownWarning);
        ini.WriteString("Settings", "Allowed Consoles", EffectiveAllowedConsoles());
        ini.WriteString("Server", "Hostname", ServerHost);
        ini.WriteInteger("Server", "Port", ServerPort);
    });
}

std::string TConsoleSettings::EffectiveAllowedConsoles() const {
    if (!AllowedConsoles.empty()) {
        return AllowedConsoles;
    }
    std::string joined;
    for (const std::string& address : LocalConsoleAddresses()) {
        joined += (joined.empty() ? "" : ",") + address;
    }
    // Without a network address of its own the console can only be named.
    return joined.empty() ? LocalComputerName() : joined;
}

void TConsoleSettings::SaveServerIni(const std::filesystem::path& file) const {
    EditIniFile(file, [&](IniDocument& ini) { ini.WriteInteger("Server", "Port", ServerPort); });
}

// --- small files -----------------------------------------------------------------------------

TJobLimits TJobLimits::Read(const std::filesystem::path& file) {
    TJobLimits limits;
    IniDocument ini;
    if (!ini.LoadFromFile(file)) {
        return limits;
    }
    auto read = [&](const char* section, const std::string& key, int fallback) {
        const std::int32_t value = ini.ReadInteger(section, key, fallback);
        return value < 0 ? fallback : value;
    };
    limits.MaxThreads = read("General", "Max Threads", limits.MaxThreads);
    for (std::size_t kind = 0; kind < kJobKindNames.size(); ++kind) {
        limits.MaxPerKind[kind] =
            read("Specific", std::string("Max ") + kJobKindNames[kind], limits.MaxPerKind[kind]);
    }
    return limits;
}

TConversionFactors TConversionFactors::Read(const std::filesystem::path& file) {
    TConversionFactors factors;
    IniDocument ini;
    if (!ini.LoadFromFile(file)) {
        return factors;
    }
    auto read = [&](const char* key, double fallback) {
        const std::string text = ini.ReadString("Conversions", key, "");
        const std::string_view trimmed = TrimBlanks(text);
        double value = 0;
        const auto [end, ec] =
            std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), value);
        return ec == std::errc() && end == trimmed.data() + trimmed.size() ? value : fallback;
    };
    factors.CO2PerKwh = read("DefraCO2ConversionFactor", factors.CO2PerKwh);
    factors.CostPerKwh = read("CostPerKwh", factors.CostPerKwh);
    factors.WattagePerPC = read("WattagePerPC", factors.WattagePerPC);
    return factors;
}

// --- one-time answers ------------------------------------------------------------------------

bool TOneTimeAnswers::Suppressed(const std::string& key) const {
    IniDocument ini;
    ini.LoadFromFile(file_);
    return ini.ReadBool("OneTimeInfo", key, false);
}

bool TOneTimeAnswers::Run(const TOneTimeDialog& dialog, const std::string& key) {
    if (Suppressed(key)) {
        return dialog.default_answer;
    }
    const TOneTimeAnswer answer =
        show_ ? show_(dialog) : TOneTimeAnswer{dialog.default_answer, false};
    IniDocument ini;
    ini.LoadFromFile(file_);
    ini.WriteBool("OneTimeInfo", key, answer.dont_ask_again);
    std::error_code ec;
    std::filesystem::create_directories(file_.parent_path(), ec);
    ini.SaveToFile(file_);
    return answer.answer;
}

bool TOneTimeAnswers::AskOnce(const std::string& message, const std::string& key,
                              bool default_answer) {
    return Run({message, "Confirm", "Don't ask me again", default_answer, true}, key);
}

void TOneTimeAnswers::InformOnce(const std::string& message, const std::string& key) {
    Run({message, "Information", "Don't show this again", true, false}, key);
}

// --- network names ---------------------------------------------------------------------------

bool IsIPAddress(std::string_view text) {
    in_addr address{};
    return inet_pton(AF_INET, std::string(text).c_str(), &address) == 1;
}

bool HasDot(std::string_view text) {
    return text.find('.') != std::string_view::npos;
}

bool LookupMAC(const std::string& ip, std::string& mac, const std::filesystem::path& arp_table) {
    mac.clear();
    in_addr address{};
    if (inet_pton(AF_INET, ip.c_str(), &address) != 1 || address.s_addr == 0) {
        return false;
    }
    std::ifstream in(arp_table);
    std::string line;
    std::getline(in, line); // the heading
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string entry_ip, hw_type, flags, hw_address;
        if (!(fields >> entry_ip >> hw_type >> flags >> hw_address) || entry_ip != ip) {
            continue;
        }
        // A complete entry has flag 0x2; an incomplete one shows 00:00:00:00:00:00.
        if (hw_address.size() != 17 || hw_address == "00:00:00:00:00:00") {
            return false;
        }
        for (std::size_t i = 0; i < hw_address.size(); ++i) {
            const char c = hw_address[i];
            mac +=
                i % 3 == 2 ? '-' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        return true;
    }
    return false;
}

std::string ResolveHost(std::string_view name) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    if (name.empty() || getaddrinfo(Lower(name).c_str(), nullptr, &hints, &result) != 0) {
        return {};
    }
    std::string text;
    if (result && result->ai_addr) {
        char buffer[INET_ADDRSTRLEN] = {};
        const auto* in = reinterpret_cast<const sockaddr_in*>(result->ai_addr);
        if (inet_ntop(AF_INET, &in->sin_addr, buffer, sizeof buffer)) {
            text = buffer;
        }
    }
    freeaddrinfo(result);
    return text;
}

std::string LocalComputerName() {
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0) {
        return {};
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* result = nullptr;
    std::string name = host;
    if (getaddrinfo(host, nullptr, &hints, &result) == 0) {
        if (result && result->ai_canonname && *result->ai_canonname) {
            name = result->ai_canonname;
        }
        freeaddrinfo(result);
    }
    return name;
}

std::vector<std::string> LocalConsoleAddresses() {
    std::vector<std::string> addresses;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return addresses;
    }
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || (entry->ifa_flags & IFF_UP) == 0 ||
            (entry->ifa_flags & IFF_LOOPBACK) != 0) {
            continue;
        }
        char text[INET6_ADDRSTRLEN] = {};
        if (entry->ifa_addr->sa_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
            // 127.0.0.0/8 is this machine whatever interface carries it.
            if ((ntohl(in->sin_addr.s_addr) >> 24) == 127 ||
                inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) == nullptr) {
                continue;
            }
        } else if (entry->ifa_addr->sa_family == AF_INET6) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
            // A link-local address needs its interface to mean anything: a PC cannot match it.
            if (IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr) || IN6_IS_ADDR_LINKLOCAL(&in6->sin6_addr) ||
                inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text) == nullptr) {
                continue;
            }
        } else {
            continue;
        }
        if (std::find(addresses.begin(), addresses.end(), text) == addresses.end()) {
            addresses.emplace_back(text);
        }
    }
    freeifaddrs(list);
    return addresses;
}

} // namespace glx
