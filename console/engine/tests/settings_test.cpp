/*
 * Tests TConsoleSettings and the helpers beside it against real files in a fresh temporary folder
 * for each test. Each test builds settings on that folder, saves Config.ini, GLXCli.ini or
 * GLXSrv.ini there, and reads them back through IniDocument to check keys, defaults and round
 * trips. Other tests cover the password cipher and the permissions of its key file, job limits and
 * conversion factors read from INI files, one-time dialogs that remember their check box, address
 * classification, and MAC lookup from an ARP-style table file.
 */
#include "console/engine/console_settings.h"

#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <sys/stat.h>

namespace glx::testing {
namespace {

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The random suffix keeps tests that run at the same time, or leftovers of an earlier run,
        // from sharing a folder; TearDown removes it whatever the test left behind.
        dir_ = std::filesystem::temp_directory_path() /
               ("glx_settings_" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    IniDocument Read(const std::string& name) {
        IniDocument ini;
        // A file that fails to load is reported as a test failure, but the document is still
        // returned, so the checks that follow fail on their values rather than stopping the test.
        EXPECT_TRUE(ini.LoadFromFile(dir_ / name));
        return ini;
    }
    std::filesystem::path dir_;
};

TEST_F(SettingsTest, DefaultsWithoutConfig) {
    // The file named here does not exist, so every field checked below must come from the
    // defaults; Loaded is still true.
    TConsoleSettings settings(dir_);
    settings.Load(dir_ / "Config.ini");
    EXPECT_TRUE(settings.Loaded);
    EXPECT_EQ(settings.CommsPort, 6960);
    EXPECT_EQ(settings.CheckFrequency, 1);
    EXPECT_TRUE(settings.Networked);
    EXPECT_TRUE(settings.AutoInstall);
    EXPECT_EQ(settings.WakePort, 7);
    EXPECT_EQ(settings.ServerPort, 6980);
    EXPECT_EQ(settings.IPStart, "0.0.0.0");
    EXPECT_FALSE(settings.ServerHost.empty());
}

// Unset, the clients are told this machine's own reachable addresses, never a loopback one: a PC
// would see the console come from its real address and refuse it.
TEST_F(SettingsTest, DefaultAllowedConsolesAreThisMachinesReachableAddresses) {
    TConsoleSettings settings(dir_);
    settings.SaveClientIni(dir_ / "GLXCli.ini");
    const std::string written = Read("GLXCli.ini").ReadString("Settings", "Allowed Consoles", "");
    std::string expected;
    // Each address is checked against loopback (127. prefix, ::1) and IPv6 link-local (fe80:);
    // rfind from position 0 is a starts-with test. The addresses are joined with commas in the
    // order LocalConsoleAddresses gives, and with no addresses at all the computer name is
    // expected instead.
    for (const std::string& address : LocalConsoleAddresses()) {
        EXPECT_NE(address.rfind("127.", 0), 0u) << address;
        EXPECT_NE(address, "::1");
        EXPECT_NE(address.rfind("fe80:", 0), 0u) << address;
        expected += (expected.empty() ? "" : ",") + address;
    }
    EXPECT_EQ(written, expected.empty() ? LocalComputerName() : expected);
    EXPECT_EQ(written.find("127."), std::string::npos) << written;
    // EffectiveAllowedConsoles must give the same text that the client file received.
    EXPECT_EQ(settings.EffectiveAllowedConsoles(), written);

    settings.Save(dir_ / "Config.ini");
    // With the default "x", an empty result means the key is present but blank, not filled with
    // the computed list.
    EXPECT_EQ(Read("Config.ini").ReadString("Settings", "Allowed Consoles", "x"), "")
        << "the default follows the machine's addresses; it is not frozen into the settings";
}

// A list of separators names nobody: the clients are told the default, never an empty list.
TEST_F(SettingsTest, ABlankAllowedConsolesListMeansThisConsole) {
    TConsoleSettings settings(dir_);
    // Empty text, a lone semicolon, and mixes of semicolons, commas and spaces all count as blank,
    // so separators and whitespace are both dropped before the list is judged empty.
    for (const char* blank : {"", ";", "; ", " , ;"}) {
        settings.AllowedConsoles = blank;
        EXPECT_EQ(settings.EffectiveAllowedConsoles(), settings.ThisConsole()) << blank;
    }
}

// Broadcasts to a client-reported subnet wider than /16 are off unless set, and the setting is
// kept.
TEST_F(SettingsTest, WideSubnetBroadcastsAreOffUnlessSet) {
    TConsoleSettings settings(dir_);
    EXPECT_FALSE(settings.WakeWideSubnets);
    settings.Save(dir_ / "Config.ini");
    // Left at false, the key is not written at all, so a default config carries no such key.
    EXPECT_FALSE(Read("Config.ini").ValueExists("Wake On Lan", "Wide Subnet Broadcasts"));
    settings.WakeWideSubnets = true;
    settings.Save(dir_ / "Config.ini");
    // A fresh object loads the file, so the true value comes from disk and not from the object
    // that saved it.
    TConsoleSettings loaded(dir_);
    loaded.Load(dir_ / "Config.ini");
    EXPECT_TRUE(loaded.WakeWideSubnets);
}

TEST_F(SettingsTest, SaveLoadRoundTripAndTheWarningKeys) {
    TConsoleSettings settings(dir_);
    settings.ConsoleVersion = "3.2.0.1";
    settings.CommsPort = 7000;
    settings.Networked = false;
    settings.DomainPassword = "s3cret pass";
    settings.WakePort = 9;
    settings.AllowedConsoles = "console.example";
    settings.Save(dir_ / "Config.ini");
    settings.SaveClientIni(dir_ / "GLXCli.ini");
    settings.SaveServerIni(dir_ / "GLXSrv.ini");

    const IniDocument config = Read("Config.ini");
    // The section list is compared in order, so Save must write General, Settings, Wake On Lan,
    // Tips and Schemes in that sequence.
    EXPECT_EQ(config.ReadSections(),
              (std::vector<std::string>{"General", "Settings", "Wake On Lan", "Tips", "Schemes"}));
    EXPECT_EQ(config.ReadString("General", "LastSavedByVersion", ""), "3.2.0.1");
    // Config.ini keeps the singular key, while the client file uses the plural one and must not
    // carry the singular.
    EXPECT_EQ(config.ReadString("Settings", "VisibleShutDownWarning", ""), "0");
    EXPECT_EQ(config.ReadString("Settings", "Networked", ""), "0");
    const std::string secret = config.ReadString("Settings", "Domain Password", "");
    // Only the absence of the plain text is checked here; the loaded copy below must get the
    // password back, and both objects are built on dir_.
    EXPECT_EQ(secret.find("s3cret"), std::string::npos) << "the password is never stored plain";

    const IniDocument client = Read("GLXCli.ini");
    EXPECT_EQ(client.ReadString("Settings", "VisibleShutDownWarnings", ""), "0");
    EXPECT_FALSE(client.ValueExists("Settings", "VisibleShutDownWarning"));
    EXPECT_EQ(client.ReadInteger("Settings", "Comms Port", 0), 7000);
    EXPECT_EQ(client.ReadString("Settings", "Allowed Consoles", ""), "console.example");
    // The console names itself, and tells the client its wake port (the only one a relayed
    // wake-up may use besides 7 and 9).
    EXPECT_EQ(client.ReadString("Settings", "Installing Console", ""), settings.ThisConsole());
    EXPECT_FALSE(settings.ThisConsole().empty());
    EXPECT_EQ(client.ReadInteger("Wake On Lan", "Wake Port", 0), 9);
    // No port was set for the server, so both the client and the server file carry the default
    // 6980.
    EXPECT_EQ(client.ReadInteger("Server", "Port", 0), 6980);
    EXPECT_EQ(Read("GLXSrv.ini").ReadInteger("Server", "Port", 0), 6980);

    TConsoleSettings loaded(dir_);
    loaded.Load(dir_ / "Config.ini");
    EXPECT_EQ(loaded.CommsPort, 7000);
    EXPECT_FALSE(loaded.Networked);
    EXPECT_EQ(loaded.WakePort, 9);
    EXPECT_EQ(loaded.AllowedConsoles, "console.example");
    EXPECT_EQ(loaded.DomainPassword, "s3cret pass");
    EXPECT_EQ(loaded.LastSavedByVersion, "3.2.0.1");

    struct stat info {};
    ASSERT_EQ(::stat(settings.PasswordKeyFile().c_str(), &info), 0);
    // Masking with 0777 keeps only the permission bits; 0600 is read and write for the owner
    // alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(SettingsTest, UnreadableValuesFallBack) {
    // Each value is malformed for its type: "yes" is not the numeric form Networked is saved in,
    // 99999 is above the largest TCP port 65535, and ZZ12 does not decrypt. Each of these falls
    // back to its default, while the valid Check Frequency=3 is still taken.
    std::ofstream(dir_ / "Config.ini") << "[Settings]\r\nNetworked=yes\r\nComms Port=99999\r\n"
                                          "Domain Password=ZZ12\r\nCheck Frequency=3\r\n";
    TConsoleSettings settings(dir_);
    settings.Load(dir_ / "Config.ini");
    EXPECT_TRUE(settings.Networked);
    EXPECT_EQ(settings.CommsPort, 6960);
    EXPECT_EQ(settings.DomainPassword, "");
    EXPECT_EQ(settings.CheckFrequency, 3);
}

// How the PCs are logged in to: Kerberos only when a realm is named; NTLM to a name only a
// broadcast resolves only when allowed. A save keeps what the administrator wrote.
TEST_F(SettingsTest, LoginPolicyKeys) {
    TConsoleSettings defaults(dir_);
    defaults.Load(dir_ / "Config.ini");
    EXPECT_EQ(defaults.KerberosRealm, "");
    EXPECT_FALSE(defaults.NtlmToBroadcastNames);

    std::ofstream(dir_ / "Config.ini")
        << "[Network]\r\nKerberos Realm= CORP.EXAMPLE.COM \r\nNTLM To NetBIOS Names=1\r\n";
    TConsoleSettings settings(dir_);
    settings.Load(dir_ / "Config.ini");
    EXPECT_EQ(settings.KerberosRealm, "CORP.EXAMPLE.COM");
    EXPECT_TRUE(settings.NtlmToBroadcastNames);
    // Saving and loading again checks that Save writes both login keys back rather than dropping
    // them.
    settings.Save(dir_ / "Config.ini");
    TConsoleSettings again(dir_);
    again.Load(dir_ / "Config.ini");
    EXPECT_EQ(again.KerberosRealm, "CORP.EXAMPLE.COM");
    EXPECT_TRUE(again.NtlmToBroadcastNames);
}

TEST_F(SettingsTest, PasswordCipherRefusesForeignTextsAndOpenKeyFiles) {
    const TPasswordCipher cipher("key one");
    const std::string secret = cipher.Encrypt("pass");
    EXPECT_EQ(cipher.Decrypt(secret).value_or("?"), "pass");
    // A wrong key must not give the plain text; value_or("") lets it either refuse or return other
    // bytes.
    EXPECT_NE(TPasswordCipher("key two").Decrypt(secret).value_or(""), "pass");
    // Text that is not hex, and empty text, give no value at all rather than an empty password.
    EXPECT_FALSE(cipher.Decrypt("not hex").has_value());
    EXPECT_FALSE(cipher.Decrypt("").has_value());

    const auto key_file = dir_ / "open.key";
    std::ofstream(key_file) << "0123456789ABCDEF\n";
    // Adding read permission for others is enough for FromKeyFile to refuse the file and fill the
    // error text.
    std::filesystem::permissions(key_file, std::filesystem::perms::others_read,
                                 std::filesystem::perm_options::add);
    std::string error;
    EXPECT_FALSE(TPasswordCipher::FromKeyFile(key_file, &error).has_value());
    EXPECT_NE(error.find("readable by nobody else"), std::string::npos);
}

TEST_F(SettingsTest, JobLimitsAndConversions) {
    // A missing file gives the default of 30 threads.
    EXPECT_EQ(TJobLimits::Read(dir_ / "missing.ini").MaxThreads, 30);
    std::ofstream(dir_ / "TuneApp.ini") << "[General]\nMax Threads=2\n[Specific]\nMax Install=0\n";
    const TJobLimits limits = TJobLimits::Read(dir_ / "TuneApp.ini");
    EXPECT_EQ(limits.MaxThreads, 2);
    // Max Install=0 sets only the middle slot, and the other two keep their defaults 30 and 20;
    // MaxThreads comes from [General].
    EXPECT_EQ(limits.MaxPerKind, (std::array<int, 3>{30, 0, 20}));

    std::ofstream(dir_ / "defaults.ini") << "[Conversions]\nCostPerKwh=0.25\nWattagePerPC=x\n";
    const TConversionFactors factors = TConversionFactors::Read(dir_ / "defaults.ini");
    EXPECT_DOUBLE_EQ(factors.CostPerKwh, 0.25);
    // WattagePerPC=x does not parse, so its default 275 stays; CO2PerKwh is absent and keeps
    // 0.525.
    EXPECT_DOUBLE_EQ(factors.WattagePerPC, 275);
    EXPECT_DOUBLE_EQ(factors.CO2PerKwh, 0.525);
}

TEST_F(SettingsTest, AskOnceRemembersTheCheckBox) {
    int shown = 0;
    std::vector<TOneTimeDialog> dialogs;
    // The callback counts each dialog, keeps a copy for the caption checks below, and answers
    // {false, true} every time.
    TOneTimeAnswers answers(dir_ / "Settings.ini", [&](const TOneTimeDialog& dialog) {
        ++shown;
        dialogs.push_back(dialog);
        return TOneTimeAnswer{false, true};
    });
    // The first call shows the dialog and returns its false answer, because nothing is stored
    // under the key yet.
    EXPECT_FALSE(answers.AskOnce("Delete the group?", "ConfirmDeleteGroup", true));
    EXPECT_EQ(shown, 1);
    // Stored: the default answer comes back without asking.
    EXPECT_TRUE(answers.AskOnce("Delete the group?", "ConfirmDeleteGroup", true));
    EXPECT_EQ(shown, 1);
    // The remembered state lives under [OneTimeInfo] in Settings.ini, keyed by the name passed to
    // AskOnce.
    EXPECT_EQ(Read("Settings.ini").ReadString("OneTimeInfo", "ConfirmDeleteGroup", ""), "1");
    // InformOnce uses its own key, so it shows a dialog even though ConfirmDeleteGroup is already
    // stored.
    answers.InformOnce("New groups ...", "NewGroupInfo");
    ASSERT_EQ(shown, 2);
    // A question gets the Confirm caption and the "ask" wording, while an information note gets
    // the Information caption, the "show" wording and question set to false.
    EXPECT_EQ(dialogs[0].caption, "Confirm");
    EXPECT_EQ(dialogs[0].check_box, "Don't ask me again");
    EXPECT_TRUE(dialogs[0].question);
    EXPECT_EQ(dialogs[1].caption, "Information");
    EXPECT_EQ(dialogs[1].check_box, "Don't show this again");
    EXPECT_FALSE(dialogs[1].question);
}

// One classification case: the text, whether IsIPAddress accepts it, and whether HasDot finds a
// dot.
struct AddressCase {
    std::string text;
    bool ip;
    bool dot;
};

class AddressTexts : public ::testing::TestWithParam<AddressCase> {};

TEST_P(AddressTexts, Classified) {
    EXPECT_EQ(IsIPAddress(GetParam().text), GetParam().ip);
    EXPECT_EQ(HasDot(GetParam().text), GetParam().dot);
}

INSTANTIATE_TEST_SUITE_P(Texts, AddressTexts,
                         ::testing::Values(AddressCase{"192.168.1.10", true, true},
                                           AddressCase{"pc01", false, false},
                                           AddressCase{"pc01.example.com", false, true},
                                           AddressCase{"300.1.1.1", false, true},
                                           AddressCase{"", false, false}));

TEST_F(SettingsTest, LookupMACReadsTheArpTable) {
    const auto table = dir_ / "arp";
    // The rows follow the Linux /proc/net/arp layout. The first row has flags 0x2 and a real
    // hardware address; the second has flags 0x0 and no hardware address set.
    std::ofstream(table)
        << "IP address       HW type     Flags       HW address            Mask     Device\n"
           "127.0.0.9        0x1         0x2         0a:1b:2c:3d:4e:5f     *        lo\n"
           "127.0.0.8        0x1         0x0         00:00:00:00:00:00     *        lo\n";
    std::string mac;
    EXPECT_TRUE(LookupMAC("127.0.0.9", mac, table));
    // The address found is turned to upper case with dashes between the bytes.
    EXPECT_EQ(mac, "0A-1B-2C-3D-4E-5F");
    EXPECT_FALSE(LookupMAC("127.0.0.8", mac, table));
    // A failed lookup clears the output, so the value from the previous call does not survive.
    EXPECT_EQ(mac, "");
    // A table path that does not exist gives false rather than an error.
    EXPECT_FALSE(LookupMAC("not an address", mac, dir_ / "no such table"));
    EXPECT_FALSE(LookupMAC("0.0.0.0", mac, table));
    // localhost must resolve to the IPv4 loopback address, and empty text gives empty text.
    EXPECT_EQ(ResolveHost("localhost"), "127.0.0.1");
    EXPECT_EQ(ResolveHost(""), "");
}

} // namespace
} // namespace glx::testing
