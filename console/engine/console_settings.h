#pragma once

#include "console/engine/secret_store.h"
#include "shared/model/ini_document.h"

#include <QLocale>
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace glx {

// The console's folders: the program folder (Settings.ini [Storage], TuneApp.ini, the delivered
// client) and the data folder (Config.ini, the client and server settings files, defaults.ini,
// Settings.ini [OneTimeInfo], the password key, the CSV reports).
struct TConsoleFolders {
    std::filesystem::path program;
    std::filesystem::path data;

    // The data folder under a common application-data folder: <common>/Ombrix/Greenlatch.
    static std::filesystem::path DataFolderUnder(const std::filesystem::path& common);
    // The common application-data folder of this machine: $GLX_COMMON_APPDATA when set, else the
    // user's data folder ($XDG_DATA_HOME or <home>/.local/share). The home is $HOME, or the user's
    // home in the password database when $HOME is not set; a variable that does not name an
    // absolute folder counts as not set. Nothing (and why) when the user has no home folder.
    static std::optional<std::filesystem::path> CommonAppDataFolder(std::string* why = nullptr);
    // The data folder when none is named: DataFolderUnder(CommonAppDataFolder()).
    static std::optional<std::filesystem::path> DefaultDataFolder(std::string* why = nullptr);

    // Why the folder cannot serve as the program folder, empty when it can. Its GLXCli.exe is
    // installed on every PC as a service that runs as LocalSystem, and its Settings.ini names the
    // store, so no other user may be able to change it: the folder, every folder above it (unless
    // sticky, as /tmp) and every link on the way must belong to this user or to root and be
    // writable by their owner only, and so must the client programs in it. A folder that does
    // not exist yet is judged by the folders above it (and again when it is used).
    static std::string ProgramFolderProblem(const std::filesystem::path& folder);
    // Why the folder cannot serve as the data folder, empty when it can: the same rule for the
    // folder and those above it (its settings go to every PC).
    static std::string DataFolderProblem(const std::filesystem::path& folder);
};

// Encrypts the domain password for Config.ini: Blowfish in CBC mode under the installation's key,
// a random IV in front, written as upper-case hexadecimal. The key comes from a setting or from a
// key file that only its owner can read (made with a random key on first use).
class TPasswordCipher {
public:
    // A key given as text (the "Password Key" setting); empty means: use the key file.
    explicit TPasswordCipher(std::string key) : key_(std::move(key)) {}
    // The key of the key file, made (mode 0600, random 16 bytes) when it does not exist. Nothing
    // when it can neither be read nor made, or when others can read it.
    static std::optional<TPasswordCipher> FromKeyFile(const std::filesystem::path& file,
                                                      std::string* error = nullptr);

    std::string Encrypt(std::string_view plain) const;
    // Nothing for a text that is not one of ours or was made with another key.
    std::optional<std::string> Decrypt(std::string_view hex) const;

private:
    std::string key_;
};

// The console's main configuration (Config.ini) and the settings files it writes for the client
// service and the server program.
class TConsoleSettings {
public:
    // Sets every default; the domain name and server host defaults are looked up now.
    explicit TConsoleSettings(std::filesystem::path data_folder);

    // Reads Config.ini; missing keys keep their defaults. Then Loaded is set.
    void Load(const std::filesystem::path& file);
    // Writes Config.ini in the fixed order; write errors are not reported.
    void Save(const std::filesystem::path& file) const;
    // The client's settings file: its port, the warning port, the server, and the consoles
    // allowed to command the clients (EffectiveAllowedConsoles).
    void SaveClientIni(const std::filesystem::path& file) const;
    // The server program's settings file: its port.
    void SaveServerIni(const std::filesystem::path& file) const;

    // Key material for "Domain Password": the key file in the data folder unless a key is set.
    std::filesystem::path PasswordKeyFile() const { return data_folder_ / "Password.key"; }
    void SetPasswordKey(std::string key) { password_key_ = std::move(key); }

    const std::filesystem::path& DataFolder() const { return data_folder_; }
    bool Loaded = false;
    bool AutoInstall = true;
    // Held locked in memory and wiped when it goes (TSecret).
    TSecret DomainPassword;
    std::string IPStart = "0.0.0.0";
    std::string IPEnd = "0.0.0.0";
    std::string DomainName;
    std::string DomainLogin;
    std::uint8_t NetworkScanStyle = 0;
    // The directory connection ([Directory]): StartTLS 0 never, 1 when the server offers it,
    // 2 always; whether a password may be sent over a connection that is not encrypted; the CA
    // certificates that vouch for the server (empty: the system's).
    std::int32_t DirectoryStartTls = 1;
    bool RefuseClearBinds = false;
    std::string DirectoryCAFile;
    // Echoes in flight at once during a range scan; 1 pings one address at a time.
    std::int32_t PingParallelism = 64;
    std::uint16_t CommsPort = 6960;
    std::uint16_t LocalCommsPort = 6940;
    std::uint16_t VisibleShutDownWarning = 0;
    std::int32_t CheckFrequency = 1;
    bool Networked = true;
    std::int32_t ServerPort = 6980;
    std::string ServerHost;
    bool ShowTipsAtStartup = true;
    bool InitialSchemeCreated = false;
    std::int32_t WakePort = 7;
    std::string LastSavedByVersion;
    // The console's own version, written as "LastSavedByVersion".
    std::string ConsoleVersion = "0.0.0.0";
    // The consoles the clients accept commands from ("Allowed Consoles": addresses or host names
    // separated by "," or ";"), written to the client's settings; empty: this machine's own
    // network addresses at the time the client's settings are written.
    std::string AllowedConsoles;
    // [Poll] "Identify": how the poll learns about a PC, "client", "remote" or "auto" (see
    // TIdentifyMode); another value counts as "auto".
    std::string PollIdentify = "auto";
    // [Network] "Kerberos Realm": logins to the PCs use Kerberos in this realm, never NTLM.
    std::string KerberosRealm;
    // [Network] "NTLM To NetBIOS Names": allows an NTLM login to a PC whose name only a NetBIOS
    // broadcast resolves (anyone on the segment can answer one); off unless set to 1.
    bool NtlmToBroadcastNames = false;
    // AllowedConsoles, or the default it stands for when empty or blank (ThisConsole).
    std::string EffectiveAllowedConsoles() const;
    // How this console names itself in the client settings it writes ("Installing Console"):
    // this machine's network addresses, or its name when it has none.
    std::string ThisConsole() const;
    // [Wake On Lan] "Wide Subnet Broadcasts": a wake-up may go to the directed broadcast of a
    // subnet wider than /16 that a PC's client reported; off: such a mask is not trusted.
    bool WakeWideSubnets = false;

    // [Poll]: how often the engine polls, and its share of the PCs when several engines share
    // one store. Written only when one of them differs from its default.
    static constexpr std::int32_t kDefaultPollPeriod = 120;
    std::int32_t PollPeriod = kDefaultPollPeriod; // "Period", seconds between polls (1 .. 86400)
    // "Lease", seconds a poll lease lasts; 0: three poll periods, which outlasts one missed
    // renewal and a poll that takes as long as its period.
    std::int32_t LeaseSeconds = 0;
    // "Shard": "i/n", this engine's part of the PCs; empty: the engine polls every PC and takes no
    // leases (it is alone on its store).
    std::string Shard;
    // "Shard By": "id" (the PC's ID) or "group" (the PCs of a group stay together).
    std::string ShardBy = "id";
    std::int32_t EffectiveLeaseSeconds() const {
        return LeaseSeconds > 0 ? LeaseSeconds : 3 * PollPeriod;
    }

private:
    std::optional<TPasswordCipher> Cipher() const;

    std::filesystem::path data_folder_;
    std::string password_key_;
};

// Job kinds of the manager, and the engine limits of TuneApp.ini.
enum class TJobKind : int { Communicate = 0, Install = 1, SetScheme = 2 };
inline constexpr std::array<const char*, 3> kJobKindNames{"Communicate", "Install", "Set Scheme"};

// The worker limits of TuneApp.ini in the program folder; 0 is no limit.
struct TJobLimits {
    int MaxThreads = 30;
    std::array<int, 3> MaxPerKind{30, 20, 20};
    // A missing file or key keeps the default; a negative value counts as the default too.
    static TJobLimits Read(const std::filesystem::path& file);
};

// The savings conversion factors of defaults.ini [Conversions], written and read in the user's
// number format.
struct TConversionFactors {
    double CO2PerKwh = 0.525;
    double CostPerKwh = 0.19;
    double WattagePerPC = 275;

    // Reads the factors: each value in the locale's number form or, failing that, in the plain
    // form with a full stop. A missing or empty key keeps its default. A value that is no number
    // above zero keeps the default too, and is named in problems ("Not a valid unit cost:
    // CostPerKwh=0,19 in <file> ..."), in the order the conversion window checks them.
    static TConversionFactors Read(const std::filesystem::path& file,
                                   const QLocale& locale = QLocale::system(),
                                   std::vector<std::string>* problems = nullptr);
    // The first factor that is not above zero, in the window's order and words ("Not a valid power
    // value", "Not a valid unit cost", "Not a valid conversion factor"); empty when all are.
    std::string Problem() const;
    // Writes the three keys in the locale's number form (no thousands separators) and keeps the
    // rest of the file. False, with the reason, when a factor is not above zero (nothing is
    // written) or the file cannot be written.
    bool Write(const std::filesystem::path& file, const QLocale& locale = QLocale::system(),
               std::string* error = nullptr) const;
};

// A decimal number in the locale's form or, failing that, in the plain form ("0,19" and "0.19" in a
// German locale, only "0.19" in an English one: thousands separators are not taken). Nothing when
// the text is neither, or is not finite.
std::optional<double> ReadDecimal(std::string_view text, const QLocale& locale);

// What a confirmation or information box shows and what the user answered.
struct TOneTimeDialog {
    std::string message;
    std::string caption;   // "Confirm" or "Information"
    std::string check_box; // "Don't ask me again" / "Don't show this again"
    bool default_answer = true;
    bool question = true; // Yes/No buttons; false: one OK button
};
struct TOneTimeAnswer {
    bool answer = true; // Yes (or OK)
    bool dont_ask_again = false;
};

// The remembered answers of the boxes with a "don't ask again" check box, kept in the data
// folder's Settings.ini [OneTimeInfo]. The box itself is the user interface's: it is passed in.
class TOneTimeAnswers {
public:
    using ShowDialog = std::function<TOneTimeAnswer(const TOneTimeDialog&)>;

    TOneTimeAnswers(std::filesystem::path settings_file, ShowDialog show)
        : file_(std::move(settings_file)), show_(std::move(show)) {}

    // Returns the default answer without asking when the key is set; otherwise asks, stores the
    // check box and returns the button pressed.
    bool AskOnce(const std::string& message, const std::string& key, bool default_answer);
    // The same with an information box (one OK button).
    void InformOnce(const std::string& message, const std::string& key);
    bool Suppressed(const std::string& key) const;

private:
    bool Run(const TOneTimeDialog& dialog, const std::string& key);

    std::filesystem::path file_;
    ShowDialog show_;
};

// The MAC address of an IPv4 address from the system's ARP table (six upper-case hexadecimal
// bytes joined by "-"). False with an empty text when the address does not parse, is 0, or is not
// in the table. The table is /proc/net/arp unless another is named.
bool LookupMAC(const std::string& ip, std::string& mac,
               const std::filesystem::path& arp_table = "/proc/net/arp");
// The text is a dotted IPv4 address.
bool IsIPAddress(std::string_view text);
// The text holds at least one ".".
bool HasDot(std::string_view text);
// The first IPv4 address of the lower-cased name, as dotted text; empty when there is none.
std::string ResolveHost(std::string_view name);
// This machine's fully qualified DNS name, or its plain host name when it has none.
std::string LocalComputerName();
// The addresses of this machine's interfaces that other machines can reach it by: every IPv4
// address outside 127.0.0.0/8 and every IPv6 address that is neither loopback nor link-local.
std::vector<std::string> LocalConsoleAddresses();

} // namespace glx
