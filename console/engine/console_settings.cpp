/*
 * Holds the console's settings plumbing: finding its folders from the environment and the password
 * database, a Blowfish-CBC password cipher built on libgcrypt, and reading and writing the INI
 * files for Config.ini, the client and server settings, job limits, conversion factors and
 * remembered dialog answers. Every writer loads the existing file, writes its own keys on top and
 * saves it whole, so a missing file simply starts empty. Load and Save get a fresh cipher from
 * Cipher() each time, and that call may create the key file in the data folder on first use. The
 * network helpers at the end read the ARP table, resolve names and list interface addresses, and
 * ThisConsole uses them to name this console in the client's settings.
 */
#include "console/engine/console_settings.h"

#include "console/engine/path_checks.h"
#include "shared/model/number_text.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <gcrypt.h>
#include <ifaddrs.h>
#include <mutex>
#include <net/if.h>
#include <netdb.h>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace glx {

namespace {

// Serves as both the IV length and the padding unit. Encrypt pads to a multiple of it, and Decrypt
// refuses any ciphertext that is not one, because CBC works only on whole blocks.
constexpr std::size_t kBlock = 8; // Blowfish block size

// libgcrypt has to be initialised once before any cipher or random call. call_once makes that hold
// even when several threads arrive at once, which is why RunCipher and RandomBytes both call this
// first.
void InitialiseGcrypt() {
    static std::once_flag once;
    std::call_once(once, [] {
        gcry_check_version(nullptr);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    });
}

// Writes two upper-case digits per byte, high nibble first, so byte 0x3A becomes "3A" and the
// output is always twice the input length.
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

// Reverses ToHex and accepts either case. Input of odd length, or any pair that is not two hex
// digits, gives nothing; empty input gives an empty string.
std::optional<std::string> FromHex(std::string_view hex) {
    if (hex.size() % 2 != 0) {
        return std::nullopt;
    }
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        unsigned value = 0;
        const auto [end, ec] = std::from_chars(hex.data() + i, hex.data() + i + 2, value, 16);
        // The end check catches a pair that only half parses. For "4G", from_chars stops after the
        // "4", end falls one short of i + 2, and the text is rejected.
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
    // The && chain stops at the first failing step, so a failed setkey skips setiv and the cipher
    // run. The data length must already be a multiple of kBlock: Encrypt's padding and Decrypt's
    // length check ensure that.
    const bool ok =
        gcry_cipher_setkey(handle, key.data(), key.size()) == 0 &&
        gcry_cipher_setiv(handle, iv.data(), iv.size()) == 0 &&
        (encrypt ? gcry_cipher_encrypt(handle, data.data(), data.size(), nullptr, 0)
                 : gcry_cipher_decrypt(handle, data.data(), data.size(), nullptr, 0)) == 0;
    // Once the open has succeeded, the handle is closed on every path, whether the steps above
    // succeeded or failed.
    gcry_cipher_close(handle);
    return ok;
}

// Uses strong randomness. It supplies both the 8-byte IV of each encryption and the 16 bytes of a
// new key file.
std::string RandomBytes(std::size_t count) {
    InitialiseGcrypt();
    std::string bytes(count, '\0');
    gcry_randomize(bytes.data(), bytes.size(), GCRY_STRONG_RANDOM);
    return bytes;
}

// The value is read as a 32-bit integer, and anything outside 0..65535 falls back instead of
// wrapping when narrowed. For example, 70000 or -1 gives the fallback. A missing key also gives
// the fallback, because it is passed as the read default.
std::uint16_t ReadPort(const IniDocument& ini, const char* section, const char* key,
                       std::uint16_t fallback) {
    const std::int32_t value = ini.ReadInteger(section, key, fallback);
    return value >= 0 && value <= 65535 ? static_cast<std::uint16_t>(value) : fallback;
}

// Casts through unsigned char so that bytes above 127 never reach tolower as negative values.
// ResolveHost uses it before a lookup.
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
    // The load result is ignored, so a missing or unreadable file starts as an empty document. The
    // directory-creation and save results below are ignored too.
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

namespace {

// The folder an environment variable names, when it names an absolute one.
std::optional<std::filesystem::path> FolderVariable(const char* name) {
    // An unset variable and an empty one both count as not set. A relative value such as
    // HOME=home/me is rejected as well, so only absolute folders are ever returned.
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    std::filesystem::path folder(value);
    return folder.is_absolute() ? std::optional(folder) : std::nullopt;
}

// The home folder of the effective user in the password database.
std::optional<std::filesystem::path> PasswordDatabaseHome(std::string* why) {
    const uid_t uid = ::geteuid();
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // Starts from the size the system suggests, or 16384 when sysconf gives none (-1).
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    int result = 0;
    // On ERANGE the buffer doubles and the call is retried, up to 1 MiB: 16384, 32768, and so on
    // to 1048576, which gets one last try. If that still fails, result stays ERANGE and the lookup
    // fails below.
    while ((result = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < (1u << 20)) {
        buffer.resize(buffer.size() * 2);
    }
    // Only an absolute home is accepted, the same rule FolderVariable applies. Not found, a lookup
    // error and a relative pw_dir all end with the explanation written into why, when the caller
    // asked for one.
    if (result == 0 && found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/') {
        return std::filesystem::path(found->pw_dir);
    }
    if (why != nullptr) {
        *why = "HOME is not set and user " + std::to_string(uid) +
               " has no home folder in the password database: name the data folder";
    }
    return std::nullopt;
}

} // namespace

// The variables are tried in order: GLX_COMMON_APPDATA, then XDG_DATA_HOME, and both are used as
// they stand. Only the home fallback gets ".local/share" appended, so HOME=/home/a gives
// /home/a/.local/share.
std::optional<std::filesystem::path> TConsoleFolders::CommonAppDataFolder(std::string* why) {
    if (auto common = FolderVariable("GLX_COMMON_APPDATA")) {
        return common;
    }
    if (auto xdg = FolderVariable("XDG_DATA_HOME")) {
        return xdg;
    }
    auto home = FolderVariable("HOME");
    if (!home) {
        // This is the only path that fills why. When an earlier variable matched, why is left
        // untouched.
        home = PasswordDatabaseHome(why);
    }
    if (!home) {
        return std::nullopt;
    }
    return *home / ".local" / "share";
}

std::optional<std::filesystem::path> TConsoleFolders::DefaultDataFolder(std::string* why) {
    const auto common = CommonAppDataFolder(why);
    // Appends DataFolderUnder's two fixed folder names to the common folder. Nothing when the
    // common folder has none, and why then carries the reason.
    return common ? std::optional(DataFolderUnder(*common)) : std::nullopt;
}

std::string TConsoleFolders::ProgramFolderProblem(const std::filesystem::path& folder) {
    // Wraps the first reason found into the full message shown to the user. Each check below
    // returns as soon as one fails.
    auto refuse = [&](const std::string& what) {
        return "The program folder " + folder.string() + " cannot be used: " + what +
               ". Its GLXCli.exe is installed on every PC as a service that runs as LocalSystem, "
               "so no other user may be able to change it: make it and the folders above it "
               "writable by their owner only (chmod go-w), or choose another program folder.";
    };
    // Judged as the system resolves it (a ".." after a link goes up from the link's target), so
    // the folder checked is the folder used.
    if (std::string why = TrustedFolderProblem(folder); !why.empty()) {
        return refuse(why);
    }
    // The client programs in it, and the folders their links lead to.
    for (const char* name : {"GLXCli.exe", "GLXVSW.exe"}) {
        std::string why;
        // A folder is refused only when a check fails and gives a reason. A false result with an
        // empty reason lets the loop go on to the next program.
        if (!OpenCheckedFile(folder / name, why) && !why.empty()) {
            return refuse(why);
        }
    }
    return {};
}

std::string TConsoleFolders::DataFolderProblem(const std::filesystem::path& folder) {
    // Only the folder chain is checked here; unlike the program folder, no files inside are
    // opened.
    if (std::string why = TrustedFolderProblem(folder); !why.empty()) {
        return "The data folder " + folder.string() + " cannot be used: " + why +
               ". Its Config.ini and the client's settings in it are sent to every PC, so no "
               "other user may be able to change them: make it and the folders above it "
               "writable by their owner only (chmod go-w), or choose another data folder.";
    }
    return {};
}

// --- password cipher -------------------------------------------------------------------------

std::optional<TPasswordCipher> TPasswordCipher::FromKeyFile(const std::filesystem::path& file,
                                                            std::string* error) {
    // Writes the error only when the caller passed somewhere to put it, and always yields nothing.
    auto fail = [&](const std::string& text) -> std::optional<TPasswordCipher> {
        if (error) {
            *error = text;
        }
        return std::nullopt;
    };
    std::error_code ec;
    // The folder is created first so that open can create the file. Errors are ignored here,
    // because a file that still does not exist makes the stat below fail.
    std::filesystem::create_directories(file.parent_path(), ec);
    // O_EXCL makes creation atomic: only the first caller creates and fills the file. Every later
    // call fails this open and goes on to read the key already there. The mode is 0600 before the
    // umask applies.
    const int made = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (made >= 0) {
        // The 16 random bytes are stored as 32 hex characters. That 32-character text, not the raw
        // bytes, is what later becomes the Blowfish key.
        const std::string key = ToHex(RandomBytes(16));
        const bool written =
            ::write(made, key.data(), key.size()) == static_cast<ssize_t>(key.size());
        ::close(made);
        // A short write is reported as a failure.
        if (!written) {
            return fail("cannot write the password key file " + file.string());
        }
    }
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) {
        return fail("cannot read the password key file " + file.string());
    }
    // Any group or other permission bit, or an owner other than the effective user, refuses the
    // file. For example, 0640 fails while 0600 and 0400 pass.
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0 || info.st_uid != ::geteuid()) {
        return fail("the password key file " + file.string() +
                    " must belong to this user and be readable by nobody else");
    }
    std::ifstream in(file, std::ios::binary);
    std::string key;
    // Only the first line counts, with blanks trimmed, so a trailing newline or extra lines do not
    // change the key.
    std::getline(in, key);
    key = std::string(TrimBlanks(key));
    if (key.empty()) {
        return fail("the password key file " + file.string() + " is empty");
    }
    return TPasswordCipher(key);
}

std::string TPasswordCipher::Encrypt(std::string_view plain) const {
    std::string data(plain);
    // Padding always adds at least one byte. A 5-byte password gets three bytes of 0x03 and fills
    // one block; an 8-byte password gets a whole extra block of 0x08 and becomes 16 bytes.
    const std::size_t pad = kBlock - data.size() % kBlock; // PKCS#5: 1..8 bytes of the count
    data.append(pad, static_cast<char>(pad));
    const std::string iv = RandomBytes(kBlock);
    if (!RunCipher(key_, iv, data, true)) {
        return {};
    }
    // The IV goes in front of the ciphertext. A 5-byte password gives 8 + 8 bytes, written as 32
    // hex characters. A cipher failure returns an empty string instead.
    return ToHex(iv + data);
}

std::optional<std::string> TPasswordCipher::Decrypt(std::string_view hex) const {
    auto bytes = FromHex(TrimBlanks(hex));
    // At least 16 bytes are required, an IV plus one block, and the length must be whole blocks.
    // This also guarantees that data is not empty when back() is read below.
    if (!bytes || bytes->size() < 2 * kBlock || bytes->size() % kBlock != 0) {
        return std::nullopt;
    }
    const std::string iv = bytes->substr(0, kBlock);
    std::string data = bytes->substr(kBlock);
    if (!RunCipher(key_, iv, data, false)) {
        return std::nullopt;
    }
    // A wrong key usually surfaces here as bad padding: the last byte must be 1..8, and each of
    // that many trailing bytes must equal it.
    const auto pad = static_cast<unsigned char>(data.back());
    if (pad < 1 || pad > kBlock) {
        return std::nullopt;
    }
    // Because pad is at most 8 and data holds at least one 8-byte block, the start index cannot
    // underflow.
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
    // Looks up the canonical host name at construction, so building settings can wait on name
    // resolution. An empty name is possible when the host name cannot be read.
    ServerHost = LocalComputerName();
}

// A key set with SetPasswordKey takes precedence. Otherwise the key file is read, or created on
// the first call, and its error text is dropped: a failure just yields no cipher.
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
    // Clearing first stops a password from an earlier Load from surviving. A value that cannot be
    // decrypted, or a missing cipher, leaves it empty without any report.
    DomainPassword.Clear();
    if (!secret.empty()) {
        if (auto cipher = Cipher()) {
            if (std::optional<std::string> plain = cipher->Decrypt(secret)) {
                DomainPassword = *plain;
                // The decrypted plain copy is wiped once DomainPassword holds it.
                WipeString(*plain);
            }
        }
    }
    IPStart = ini.ReadString("Settings", "IP Start", IPStart);
    IPEnd = ini.ReadString("Settings", "IP End", IPEnd);
    DomainName = ini.ReadString("Settings", "Domain Name", DomainName);
    DomainLogin = ini.ReadString("Settings", "Domain Login", DomainLogin);
    const std::int32_t style = ini.ReadInteger("Settings", "Network Scan Style", NetworkScanStyle);
    // Out of range gives 0, not the previous value. For example, 300 becomes 0.
    NetworkScanStyle = style >= 0 && style <= 255 ? static_cast<std::uint8_t>(style) : 0;
    // The [Directory] keys are read with fixed defaults rather than the current members, so a key
    // that is absent resets them on each Load.
    const std::int32_t start_tls = ini.ReadInteger("Directory", "StartTLS", 1);
    // Only 0, 1 and 2 are accepted; anything else, such as 5, becomes 1.
    DirectoryStartTls = start_tls >= 0 && start_tls <= 2 ? start_tls : 1;
    RefuseClearBinds = ini.ReadBool("Directory", "Refuse Clear Binds", false);
    DirectoryCAFile = ini.ReadString("Directory", "CA File", "");
    const std::int32_t parallelism = ini.ReadInteger("Settings", "Ping Parallelism", 64);
    // Accepts 1..1024; 0 or 2000 becomes 64.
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
    WakeWideSubnets = ini.ReadBool("Wake On Lan", "Wide Subnet Broadcasts", WakeWideSubnets);
    // Blank text is normalised to empty, which EffectiveAllowedConsoles treats as unset.
    AllowedConsoles = std::string(TrimBlanks(ini.ReadString("Settings", "Allowed Consoles", "")));
    LastSavedByVersion = ini.ReadString("General", "LastSavedByVersion", "");
    const std::int32_t period = ini.ReadInteger("Poll", "Period", kDefaultPollPeriod);
    // Accepts 1..86400 seconds; 0 becomes 120. The Lease below accepts 0..604800 (seven days), and
    // anything else becomes 0, meaning three poll periods.
    PollPeriod = period >= 1 && period <= 86400 ? period : kDefaultPollPeriod;
    const std::int32_t lease = ini.ReadInteger("Poll", "Lease", 0);
    LeaseSeconds = lease >= 0 && lease <= 7 * 86400 ? lease : 0;
    Shard = std::string(TrimBlanks(ini.ReadString("Poll", "Shard", "")));
    // A missing key gives "id". The value is not validated here.
    ShardBy = std::string(TrimBlanks(ini.ReadString("Poll", "Shard By", "id")));
    PollIdentify = std::string(TrimBlanks(ini.ReadString("Poll", "Identify", PollIdentify)));
    KerberosRealm = std::string(TrimBlanks(ini.ReadString("Network", "Kerberos Realm", "")));
    NtlmToBroadcastNames = ini.ReadBool("Network", "NTLM To NetBIOS Names", false);
    // Set even when the file was missing, because the load result is not checked.
    Loaded = true;
}

void TConsoleSettings::Save(const std::filesystem::path& file) const {
    EditIniFile(file, [&](IniDocument& ini) {
        // Records ConsoleVersion, the running console's version, not the LastSavedByVersion that
        // was read.
        ini.WriteString("General", "LastSavedByVersion", ConsoleVersion);
        ini.WriteBool("Settings", "Auto Install", AutoInstall);
        ini.WriteInteger("Settings", "Comms Port", CommsPort);
        ini.WriteInteger("Settings", "LocalCommsPort", LocalCommsPort);
        // Config.ini always gets 0 for this key; the member is written only to the client file.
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
                secret = cipher->Encrypt(DomainPassword.View());
            }
        }
        // The key is always written. When there is no password, no cipher, or Encrypt fails, it is
        // written empty and replaces any stored secret.
        ini.WriteString("Settings", "Domain Password", secret);
        ini.WriteString("Settings", "Server Host", ServerHost);
        ini.WriteInteger("Settings", "Server Port", ServerPort);
        ini.WriteString("Settings", "Allowed Consoles", AllowedConsoles);
        ini.WriteInteger("Wake On Lan", "Wake Port", WakePort);
        // Added only when switched on, and kept up to date once the key exists, so files that
        // never used it stay without it.
        if (WakeWideSubnets || ini.ValueExists("Wake On Lan", "Wide Subnet Broadcasts")) {
            ini.WriteBool("Wake On Lan", "Wide Subnet Broadcasts", WakeWideSubnets);
        }
        ini.WriteBool("Tips", "ShowAtStartup", ShowTipsAtStartup);
        ini.WriteBool("Schemes", "InitialSchemeCreated", InitialSchemeCreated);
        // All four [Poll] keys are written together once any of them differs from its default or
        // the section already exists; for example, PollPeriod 60 adds all four. Identify, Kerberos
        // Realm and NTLM To NetBIOS Names are read by Load but not written here, so the file keeps
        // whatever it holds for them.
        if (!Shard.empty() || PollPeriod != kDefaultPollPeriod || LeaseSeconds != 0 ||
            ShardBy != "id" || ini.SectionExists("Poll")) {
            ini.WriteInteger("Poll", "Period", PollPeriod);
            ini.WriteInteger("Poll", "Lease", LeaseSeconds);
            ini.WriteString("Poll", "Shard", Shard);
            ini.WriteString("Poll", "Shard By", ShardBy);
        }
        // Follows the same rule as [Poll]: the section appears only when some value is not its
        // default, or when it is already present.
        if (DirectoryStartTls != 1 || RefuseClearBinds || !DirectoryCAFile.empty() ||
            ini.SectionExists("Directory")) {
            ini.WriteInteger("Directory", "StartTLS", DirectoryStartTls);
            ini.WriteBool("Directory", "Refuse Clear Binds", RefuseClearBinds);
            ini.WriteString("Directory", "CA File", DirectoryCAFile);
        }
    });
}

void TConsoleSettings::SaveClientIni(const std::filesystem::path& file) const {
    EditIniFile(file, [&](IniDocument& ini) {
        ini.WriteInteger("Settings", "Comms Port", CommsPort);
        ini.WriteInteger("Settings", "LocalCommsPort", LocalCommsPort);
        ini.WriteInteger("Settings", "VisibleShutDownWarnings", VisibleShutDownWarning);
        // Resolved at write time, so a blank list writes this machine's current addresses. A later
        // change of address takes effect only when the file is written again.
        ini.WriteString("Settings", "Allowed Consoles", EffectiveAllowedConsoles());
        // The console names itself: a client whose list is blank serves this console only.
        ini.WriteString("Settings", "Installing Console", ThisConsole());
        ini.WriteInteger("Wake On Lan", "Wake Port", WakePort);
        ini.WriteString("Server", "Hostname", ServerHost);
        ini.WriteInteger("Server", "Port", ServerPort);
    });
}

std::string TConsoleSettings::EffectiveAllowedConsoles() const {
    // Separators alone name nobody: the default applies, never "everyone".
    if (AllowedConsoles.find_first_not_of(",; \t") != std::string::npos) {
        return AllowedConsoles;
    }
    return ThisConsole();
}

std::string TConsoleSettings::ThisConsole() const {
    std::string joined;
    for (const std::string& address : LocalConsoleAddresses()) {
        joined += (joined.empty() ? "" : ",") + address;
    }
    // Without a network address of its own the console can only be named.
    return joined.empty() ? LocalComputerName() : joined;
}

void TConsoleSettings::SaveServerIni(const std::filesystem::path& file) const {
    // Writes only [Server] Port; other keys in the file are left as they are.
    EditIniFile(file, [&](IniDocument& ini) { ini.WriteInteger("Server", "Port", ServerPort); });
}

// --- small files -----------------------------------------------------------------------------

TJobLimits TJobLimits::Read(const std::filesystem::path& file) {
    TJobLimits limits;
    IniDocument ini;
    // A missing or unreadable file returns the defaults: 30 threads and 30/20/20 per kind.
    if (!ini.LoadFromFile(file)) {
        return limits;
    }
    auto read = [&](const char* section, const std::string& key, int fallback) {
        const std::int32_t value = ini.ReadInteger(section, key, fallback);
        // A negative value falls back to the default, while 0 is kept and means no limit.
        return value < 0 ? fallback : value;
    };
    limits.MaxThreads = read("General", "Max Threads", limits.MaxThreads);
    // The per-kind keys are "Max " plus each name, so "Max Set Scheme", in kJobKindNames order,
    // which matches TJobKind's values.
    for (std::size_t kind = 0; kind < kJobKindNames.size(); ++kind) {
        limits.MaxPerKind[kind] =
            read("Specific", std::string("Max ") + kJobKindNames[kind], limits.MaxPerKind[kind]);
    }
    return limits;
}

namespace {

// The keys of [Conversions] in the order the conversion window checks them, with what it says of
// a value that is not above zero.
struct ConversionKey {
    const char* key;
    // A pointer to member, so the one table drives Read, Problem and Write alike.
    double TConversionFactors::*field;
    const char* invalid;
};
constexpr std::array<ConversionKey, 3> kConversionKeys{{
    {"WattagePerPC", &TConversionFactors::WattagePerPC, "Not a valid power value"},
    {"CostPerKwh", &TConversionFactors::CostPerKwh, "Not a valid unit cost"},
    {"DefraCO2ConversionFactor", &TConversionFactors::CO2PerKwh, "Not a valid conversion factor"},
}};

bool AboveZero(double value) {
    // Rejects NaN, infinities, zero and negatives.
    return std::isfinite(value) && value > 0;
}

} // namespace

std::optional<double> ReadDecimal(std::string_view text, const QLocale& locale) {
    const QString trimmed =
        QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).trimmed();
    if (trimmed.isEmpty()) {
        return std::nullopt;
    }
    // Tries the given locale first, then the C locale. For example, "0,19" in a German locale is
    // read by the first form, and "0.19" fails it and is read by the C form.
    for (QLocale form : {locale, QLocale::c()}) {
        // Refusing group separators makes German "1.000" fail the locale form and fall through to
        // C, which reads it as 1, not 1000.
        form.setNumberOptions(QLocale::RejectGroupSeparator);
        bool ok = false;
        const double value = form.toDouble(trimmed, &ok);
        if (ok && std::isfinite(value)) {
            return value;
        }
    }
    return std::nullopt;
}

TConversionFactors TConversionFactors::Read(const std::filesystem::path& file,
                                            const QLocale& locale,
                                            std::vector<std::string>* problems) {
    TConversionFactors factors;
    IniDocument ini;
    // A missing file returns the defaults and reports no problems.
    if (!ini.LoadFromFile(file)) {
        return factors;
    }
    for (const ConversionKey& entry : kConversionKeys) {
        const std::string text = ini.ReadString("Conversions", entry.key, "");
        // A blank value is skipped silently and keeps its default; only a non-blank invalid value
        // is reported.
        if (TrimBlanks(text).empty()) {
            continue;
        }
        const std::optional<double> value = ReadDecimal(text, locale);
        if (value && AboveZero(*value)) {
            factors.*entry.field = *value;
        } else if (problems != nullptr) {
            // The example shows the locale's own form of 0.5 too. German gives "0,5 or 0.5"; a
            // locale that writes 0.5 gives just "0.5".
            const std::string local_half = locale.toString(0.5).toStdString();
            problems->push_back(std::string(entry.invalid) + ": " + entry.key + "=" + text +
                                " in " + file.string() + " (a number above zero, such as " +
                                (local_half == "0.5" ? "0.5" : local_half + " or 0.5") + ")");
        }
    }
    return factors;
}

std::string TConversionFactors::Problem() const {
    for (const ConversionKey& entry : kConversionKeys) {
        // Checks in table order, so with both WattagePerPC and CostPerKwh at 0, only the power
        // message is returned.
        if (!AboveZero(this->*entry.field)) {
            return entry.invalid;
        }
    }
    return {};
}

bool TConversionFactors::Write(const std::filesystem::path& file, const QLocale& locale,
                               std::string* error) const {
    auto fail = [&](const std::string& text) {
        if (error != nullptr) {
            *error = text;
        }
        return false;
    };
    // The file is never touched when any factor is invalid.
    if (std::string problem = Problem(); !problem.empty()) {
        return fail(problem);
    }
    QLocale form = locale;
    // Shortest round-trip digits with no grouping, so 275 is written as "275" and 0.19 in German
    // as "0,19".
    form.setNumberOptions(QLocale::OmitGroupSeparator);
    IniDocument ini;
    // Loaded first so that other sections and keys survive the rewrite.
    ini.LoadFromFile(file);
    for (const ConversionKey& entry : kConversionKeys) {
        ini.WriteString(
            "Conversions", entry.key,
            form.toString(this->*entry.field, 'f', QLocale::FloatingPointShortest).toStdString());
    }
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (!ini.SaveToFile(file)) {
        return fail("cannot write " + file.string());
    }
    return true;
}

// --- one-time answers ------------------------------------------------------------------------

bool TOneTimeAnswers::Suppressed(const std::string& key) const {
    IniDocument ini;
    // Reads the file on every call and caches nothing; a missing file or key means not suppressed.
    ini.LoadFromFile(file_);
    return ini.ReadBool("OneTimeInfo", key, false);
}

bool TOneTimeAnswers::Run(const TOneTimeDialog& dialog, const std::string& key) {
    if (Suppressed(key)) {
        // Returns the dialog's default, not whatever button was pressed when the box was last
        // answered.
        return dialog.default_answer;
    }
    const TOneTimeAnswer answer =
        show_ ? show_(dialog) : TOneTimeAnswer{dialog.default_answer, false};
    IniDocument ini;
    // Reloaded just before writing so that keys changed since Suppressed read the file are kept.
    ini.LoadFromFile(file_);
    // The check-box state is written on every asked run, so a box answered without the tick stores
    // false.
    ini.WriteBool("OneTimeInfo", key, answer.dont_ask_again);
    std::error_code ec;
    std::filesystem::create_directories(file_.parent_path(), ec);
    ini.SaveToFile(file_);
    return answer.answer;
}

bool TOneTimeAnswers::AskOnce(const std::string& message, const std::string& key,
                              bool default_answer) {
    // The fields follow TOneTimeDialog's order: message, caption, check_box, default_answer,
    // question.
    return Run({message, "Confirm", "Don't ask me again", default_answer, true}, key);
}

void TOneTimeAnswers::InformOnce(const std::string& message, const std::string& key) {
    // question is false, so the box shows one OK button, and the answer is discarded.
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
    // Cleared up front, so every false return leaves mac empty.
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
        // Reads the first four columns: address, hardware type, flags, hardware address. The first
        // line for the address decides the result; later duplicates are never seen.
        if (!(fields >> entry_ip >> hw_type >> flags >> hw_address) || entry_ip != ip) {
            continue;
        }
        // A complete entry has flag 0x2; an incomplete one shows 00:00:00:00:00:00.
        if (hw_address.size() != 17 || hw_address == "00:00:00:00:00:00") {
            return false;
        }
        // The 17 characters are six pairs joined by five colons. Each position where i % 3 == 2
        // becomes "-", so "aa:bb:cc:dd:ee:0f" becomes "AA-BB-CC-DD-EE-0F".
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
    // Restricted to IPv4. An empty name or a failed lookup gives empty text without any call to
    // freeaddrinfo.
    if (name.empty() || getaddrinfo(Lower(name).c_str(), nullptr, &hints, &result) != 0) {
        return {};
    }
    std::string text;
    // Only the first result is used, even when the name has several addresses.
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
    // The buffer starts zeroed and one byte is held back, so the name always ends in a zero even
    // if gethostname truncates it.
    if (gethostname(host, sizeof host - 1) != 0) {
        return {};
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* result = nullptr;
    std::string name = host;
    // The canonical name replaces the plain one only when the lookup succeeds and returns a
    // non-empty name. Otherwise the gethostname result stands.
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
        // Skips entries with no address, interfaces that are down, and loopback interfaces.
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
            // Families other than IPv4 and IPv6, such as link-layer entries, are skipped.
            continue;
        }
        // The same address on two interfaces is listed once, in first-seen order.
        if (std::find(addresses.begin(), addresses.end(), text) == addresses.end()) {
            addresses.emplace_back(text);
        }
    }
    freeifaddrs(list);
    return addresses;
}

} // namespace glx
