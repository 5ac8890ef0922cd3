/*
 * Runs the console engine's client installation end to end: a SimulatedFleet of PCs on a loopback
 * network answers remote administration, and a TManagerEngine polls, identifies, installs, starts
 * and removes the client service through it. The fixture's SetUp prepares folders, a delivered
 * client file, a version-1 database and fleet options. Each test adjusts fleet_options_ before
 * calling Start, which builds the fleet, the remote administration and the engine in that order
 * and stores one scheme. Fleet and engine share one FakeClock, so time moves only when a test
 * advances it. FinishJobs must follow each poll so that workers, the store and posted Qt events
 * settle before anything is checked.
 */
#include "console/data/schema.h"
#include "console/engine/manager_engine.h"
#include "console/engine/remote_admin_identifier.h"
#include "shared/model/testing/fake_clock.h"
#include "shared/protocol/protocol_error.h"
#include "shared/protocol/secure_channel.h"
#include "shared/protocol/tcp_connection.h"
#include "tools/glx-fleet/fleet.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <thread>

namespace glx::testing {
namespace {

// A simulated fleet in this process on the test's own loopback network, on a fake clock, and an
// engine whose PCs are identified and installed through the fleet's remote administration.
class InstallTest : public ::testing::Test {
protected:
    // Only fills in fleet_options_; the fleet is not started here, so each test can set count,
    // installed and the fault sets before calling Start.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        const std::filesystem::path root(dir_.path().toStdString());
        program_ = root / "program";
        data_ = root / "data";
        fleet_root_ = root / "fleet";
        std::filesystem::create_directories(program_);
        // This file is what installs copy to the PCs;
        // AClientProgramThatOthersCanChangeIsNotDelivered later opens up its permissions.
        std::ofstream(program_ / "GLXCli.exe") << "delivered client";
        params_.databaseFile = dir_.filePath(QStringLiteral("GLX.fdb"));
        QString error;
        // The database must exist before Start, because Initialise opens it through params_.
        ASSERT_TRUE(CreateVersion1Database(params_, &error)) << error.toStdString();
        std::random_device random;
        fleet_options_.first_address = "127." + std::to_string(150 + random() % 40) + "." +
                                       std::to_string(random() % 250 + 1) + ".2";
        fleet_options_.root = fleet_root_;
        // The same clock is handed to the engine in Start, so one Advance moves both the fleet and
        // the console.
        fleet_options_.clock = &clock_;
        fleet_options_.driver_threads = 0;
        fleet_options_.network_threads = 2;
    }
    // The engine goes first, while the fleet it reaches through admin_ still exists.
    void TearDown() override {
        engine_.reset();
        fleet_.reset();
    }

    void Start() {
        fleet_ = std::make_unique<SimulatedFleet>(fleet_options_);
        std::string error;
        ASSERT_TRUE(fleet_->Start(error)) << error;
        RemoteAdminOptions admin_options;
        admin_options.fleet_root = fleet_root_;
        // The returned pointer is owned from here by a shared_ptr, which the engine also holds
        // through options.remote_admin.
        admin_ =
            std::shared_ptr<RemoteAdministration>(CreateRemoteAdministration(admin_options, error));
        ASSERT_NE(admin_, nullptr) << error;

        TManagerOptions options;
        options.program_folder = program_;
        options.data_folder = data_;
        options.clock = &clock_;
        options.connection = params_;
        options.delivered_version = "3.2.0.1";
        options.deadlines.greeting = std::chrono::seconds(5);
        options.deadlines.reply = std::chrono::seconds(5);
        options.remote_admin = admin_; // the engine identifies and installs through it
        engine_ = std::make_unique<TManagerEngine>(std::move(options));
        // On failure, StartupError holds the reason, which is printed with the assertion.
        ASSERT_TRUE(engine_->Initialise()) << engine_->StartupError.toStdString();
        engine_->Settings().Loaded = true;
        // The engine must talk to the port the simulated clients listen on, not to a port read
        // from settings.
        engine_->Settings().CommsPort = fleet_options_.client_port;

        // The lock lives until Start returns, so it covers every scheme change and SaveAll below.
        std::unique_lock lock(engine_->SchemesLock());
        auto scheme = engine_->Schemes().NewScheme();
        scheme->SetName("Evening");
        TSchemeTask* task = scheme->Tasks().Add();
        task->SetTaskType(2);
        task->SetOffset(19 * 60);
        task->SetIdle(15);
        // Add takes ownership of the new scheme and returns the stored one, whose ID is read after
        // SaveAll.
        TPowerScheme* added = engine_->Schemes().Add(std::move(scheme));
        ASSERT_TRUE(engine_->Schemes().SaveAll());
        scheme_id_ = added->ID(); // given by the store
    }

    // n is 1-based. Addresses().at throws if n exceeds the fleet's count. The address serves as
    // both the name and the IP of the new computer.
    TComputer* AddPc(int n) {
        const QString ip = QString::fromStdString(fleet_->Addresses().at(n - 1));
        TComputer* pc = engine_->FindOrAddComputer(ip, ip);
        EXPECT_NE(pc, nullptr);
        if (pc) {
            // Days 1 to 7 all get the Evening scheme, so every week sent carries it and
            // LastSchemeName can be checked against "Evening".
            for (int day = 1; day <= 7; ++day) {
                pc->SetDaySchemeID(day, scheme_id_);
            }
            EXPECT_TRUE(pc->Save());
        }
        return pc;
    }

    // Lets the hour between two contacts pass, polls, and waits for the jobs.
    void PollAfterAnHour() {
        // 61 minutes is past the hour between two contacts, so the PC is due again.
        // InstallAndSchemesFollowAtTheNextPolls shows that 2 minutes are enough after a successful
        // contact.
        clock_.Advance(std::chrono::minutes(61));
        engine_->PollTick();
        FinishJobs();
    }
    void FinishJobs() {
        // Order matters: workers finish before the store is flushed, and posted events are
        // delivered last so that status and history reflect both.
        engine_->Jobs().WaitForWorkers();
        engine_->FlushStore();
        QCoreApplication::sendPostedEvents();
    }

    // Asks PC n's service manager to stop the client and lets the client's loop hear it. A client
    // refuses while the console's last connection is still closing on the client's side: retried,
    // bounded, waiting for that thread rather than for time.
    void StopClient(int n) {
        // The literal "\\\\" is two backslashes, giving a UNC machine name such as \\127.157.12.2.
        const std::string machine = "\\\\" + fleet_->Addresses().at(n - 1);
        SysResult result;
        // At most 5000 tries about 1 ms apart. Only kInvalidServiceControl is retried; success or
        // any other error ends the loop and is judged by the assertion below.
        for (int i = 0; i < 5000; ++i) {
            result = admin_->Services().ServiceStop(machine, "GLXCli");
            if (result.ok || result.error != win_error::kInvalidServiceControl) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(result.ok) << result.error;
        // Lets the client loop on each simulated PC run, so the stopped client actually reacts.
        fleet_->PumpAll();
    }

    static std::string Status(const TComputer& pc) { return pc.StatusDisplayText().toStdString(); }
    // Compares whole messages exactly, so spacing such as the double space after "Failed
    // Installing Client:" must match.
    static bool InHistory(const TComputer& pc, const QString& text) {
        for (const auto& entry : pc.History()) {
            if (entry.Message == text) {
                return true;
            }
        }
        return false;
    }

    QTemporaryDir dir_;
    std::filesystem::path program_;
    std::filesystem::path data_;
    std::filesystem::path fleet_root_;
    TConnectionParams params_;
    FakeClock clock_;
    FleetOptions fleet_options_;
    std::unique_ptr<SimulatedFleet> fleet_;
    std::shared_ptr<RemoteAdministration> admin_;
    std::unique_ptr<TManagerEngine> engine_;
    // Stays -1 until Start stores the scheme.
    std::int32_t scheme_id_ = -1;
};

// PCs 1 and 2 have every share, PC 3 has only the C share, PC 4 has no shares and PC 5 does not
// answer. Install succeeds wherever some share is open, so on PCs 1 to 3.
TEST_F(InstallTest, PollInstallsThroughTheOpenShareAndRemovalLeavesTheFiles) {
    fleet_options_.count = 5;
    fleet_options_.installed = false;
    fleet_options_.no_admin_share = {3};
    fleet_options_.no_shares = {4};
    fleet_options_.unreachable = {5};
    Start();
    std::vector<TComputer*> pcs;
    for (int n = 1; n <= 5; ++n) {
        pcs.push_back(AddPc(n));
    }

    // The first poll finds out what each PC is.
    engine_->PollTick();
    FinishJobs();
    for (int n = 1; n <= 4; ++n) {
        const TComputer& pc = *pcs[n - 1];
        EXPECT_EQ(pc.ConnectState(), TComputer::kConnectedIdle) << n;
        EXPECT_EQ(pc.StatusText(), QStringLiteral("Client is not installed")) << n;
        // Fleet MACs end in the PC's number: n = 3 gives "02-47-4C-00-00-03". This form holds only
        // for single-digit n.
        EXPECT_EQ(pc.MACAddress().toStdString(), "02-47-4C-00-00-0" + std::to_string(n));
        const TRemotePCInfo& info = engine_->RemoteInfo(*pcs[n - 1]);
        EXPECT_EQ(info.OSCode, 12) << n; // Windows 7 workstation
        EXPECT_EQ(info.AdminShareOpen.load(), n <= 2 ? 1 : 0) << n;
        EXPECT_EQ(info.CShareOpen, n <= 3 ? 1 : 0) << n;
    }
    EXPECT_EQ(engine_->RemoteInfo(*pcs[0]).AdminSharePath, "C:\\Windows");
    EXPECT_EQ(pcs[4]->StatusText(), QStringLiteral("PC is not responding"));

    // The next poll installs the client where it is missing (automatic installation is on).
    PollAfterAnHour();
    for (int n = 1; n <= 3; ++n) {
        const TComputer& pc = *pcs[n - 1];
        EXPECT_TRUE(pc.IsInstalled()) << n << ": " << pc.StatusText().toStdString();
        EXPECT_TRUE(InHistory(pc, QStringLiteral("Client Installed"))) << n;
        EXPECT_EQ(fleet_->ClientVersion(n), "3.2.0.1") << n;
        for (const char* file : {"GLXCli.exe", "GLXCli.ini"}) {
            EXPECT_TRUE(std::filesystem::exists(fleet_->PcFolder(n) / "Windows" / file)) << n;
        }
    }
    // PC 4 has neither share, so install fails, the reason is both stored and logged, and the PC
    // is left disconnected.
    EXPECT_FALSE(pcs[3]->IsInstalled());
    EXPECT_EQ(engine_->RemoteInfo(*pcs[3]).LastError, "No open Admin shares");
    EXPECT_TRUE(
        InHistory(*pcs[3], QStringLiteral("Failed Installing Client:  No open Admin shares")));
    EXPECT_EQ(pcs[3]->ConnectState(), TComputer::kDisconnected);
    // Only the three installed PCs run a client; PC 5 never answered and PC 4 was never installed.
    EXPECT_EQ(fleet_->Counts().clients_running, 3);

    // Then the installed clients get their week and are ready.
    PollAfterAnHour();
    for (int n = 1; n <= 3; ++n) {
        EXPECT_EQ(Status(*pcs[n - 1]), "Ready") << n;
        EXPECT_EQ(pcs[n - 1]->LastSchemeName(), QStringLiteral("Evening")) << n;
        EXPECT_TRUE(std::filesystem::exists(fleet_->PcFolder(n) / "Windows" / "GLXCli.sch")) << n;
    }

    // A stopped client is created again and started.
    StopClient(2);
    // After the stop, ApplyNow finds the service present but not running. QueueInstall then
    // recreates and starts it, bringing the PC back to Ready.
    ASSERT_TRUE(engine_->ApplyNow(*pcs[1]));
    FinishJobs();
    EXPECT_EQ(Status(*pcs[1]), "Client not started");
    ASSERT_TRUE(engine_->QueueInstall(*pcs[1]));
    FinishJobs();
    EXPECT_TRUE(InHistory(*pcs[1], QStringLiteral("Client Installed")));
    EXPECT_EQ(Status(*pcs[1]), "Ready");
    EXPECT_EQ(admin_->Services().ServiceStatus("\\\\" + fleet_->Addresses()[1], "GLXCli"),
              ServiceStateCode::Running);

    // Removal stops and deletes the service; the files stay.
    ASSERT_TRUE(engine_->UninstallClient(*pcs[0])) << engine_->RemoteInfo(*pcs[0]).LastError;
    fleet_->PumpAll();
    EXPECT_FALSE(pcs[0]->IsInstalled());
    EXPECT_TRUE(InHistory(*pcs[0], QStringLiteral("Client Uninstalled")));
    EXPECT_TRUE(std::filesystem::exists(fleet_->PcFolder(1) / "Windows" / "GLXCli.exe"));
    EXPECT_EQ(fleet_->ClientVersion(1), "");
    ASSERT_TRUE(engine_->ApplyNow(*pcs[0]));
    FinishJobs();
    EXPECT_EQ(Status(*pcs[0]), "Client not installed");
    // Removing it again fails with the service manager's reason.
    EXPECT_FALSE(engine_->UninstallClient(*pcs[0]));
    EXPECT_TRUE(pcs[0]->History().back().Message.startsWith(
        QStringLiteral("Failed uninstalling Client: Failed uninstalling Service: ")));
}

// The console's install leaves its site key on the PC, owner-only; the client then takes commands
// only through the channel (a local POWEROFF is refused) and goes on serving the console.
TEST_F(InstallTest, InstalledClientsHoldTheSiteKeyAndTakeOnlyTheChannel) {
    fleet_options_.count = 1;
    fleet_options_.installed = false;
    Start();
    TComputer* pc = AddPc(1);
    ASSERT_NE(pc, nullptr);
    engine_->PollTick();
    FinishJobs();
    PollAfterAnHour(); // installs
    PollAfterAnHour(); // sends the week
    EXPECT_EQ(Status(*pc), "Ready");

    // The console's key in its data folder and the copy delivered into the PC's Windows folder
    // must have identical file text.
    const auto console_key = ReadSiteKeyFile(data_ / "Site.key");
    ASSERT_TRUE(console_key.key) << console_key.error;
    const auto pc_key_file = fleet_->PcFolder(1) / "Windows" / "GLXCli.key";
    const auto pc_key = ReadSiteKeyFile(pc_key_file);
    ASSERT_TRUE(pc_key.key) << pc_key.error;
    EXPECT_EQ(pc_key.key->FileText(), console_key.key->FileText());
    // Masking group and others bits must leave nothing, meaning only the owner may access the PC's
    // key file.
    const auto perms = std::filesystem::status(pc_key_file).permissions();
    EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
              std::filesystem::perms::none);

    ConnectOptions options;
    options.connection.readTimeout = std::chrono::seconds(5);
    // A raw TCP connection outside the secure channel. The first line is the service banner and
    // the second is skipped. The third must offer the channel, and a plain POWEROFF is met by the
    // connection failing, so ReadLine throws.
    TcpConnection c = ConnectTcp(fleet_->Addresses()[0], fleet_options_.client_port, options);
    EXPECT_EQ(c.ReadLine(), "Ombrix Greenlatch Client Service");
    c.ReadLine();
    EXPECT_TRUE(IsChannelOffer(c.ReadLine()));
    c.WriteLine("POWEROFF");
    EXPECT_THROW(c.ReadLine(), ProtocolError);

    // The refused local command does not disturb the client: a later contact after the hour still
    // leaves the PC Ready.
    clock_.Advance(std::chrono::minutes(61));
    ASSERT_TRUE(engine_->ApplyNow(*pc));
    FinishJobs();
    EXPECT_EQ(Status(*pc), "Ready");
}

// A site key file others may read stops the console with the way to fix it.
TEST_F(InstallTest, ASiteKeyOthersMayReadStopsTheConsole) {
    // No fleet is started here, because Initialise must fail on the key file before any PC is
    // contacted.
    std::filesystem::create_directories(data_);
    std::string error;
    ASSERT_TRUE(WriteSiteKeyFile(data_ / "Site.key", SiteKey::Generate(), error)) << error;
    // Adds read access for others to an otherwise valid key; StartupError must then carry the
    // chmod 600 hint.
    std::filesystem::permissions(data_ / "Site.key", std::filesystem::perms::others_read,
                                 std::filesystem::perm_options::add);
    TManagerOptions options;
    options.program_folder = program_;
    options.data_folder = data_;
    options.clock = &clock_;
    options.connection = params_;
    options.delivered_version = "3.2.0.1";
    TManagerEngine engine(std::move(options));
    EXPECT_FALSE(engine.Initialise());
    EXPECT_NE(engine.StartupError.toStdString().find("chmod 600"), std::string::npos)
        << engine.StartupError.toStdString();
}

// A PC found without its client gets it at the next poll, and its schemes at the one after: no
// hour's wait between contacts that succeed.
TEST_F(InstallTest, InstallAndSchemesFollowAtTheNextPolls) {
    fleet_options_.count = 1;
    fleet_options_.installed = false;
    Start();
    TComputer* pc = AddPc(1);
    engine_->PollTick();
    FinishJobs();
    EXPECT_EQ(pc->StatusText(), QStringLiteral("Client is not installed"));

    // PollTick returns a count, and a positive count means work was queued. After a successful
    // contact, two minutes are enough for the next step: install, then the schemes.
    clock_.Advance(std::chrono::minutes(2));
    EXPECT_GT(engine_->PollTick(), 0);
    FinishJobs();
    EXPECT_TRUE(pc->IsInstalled()) << pc->StatusText().toStdString();
    EXPECT_TRUE(pc->UpdateReqd());

    clock_.Advance(std::chrono::minutes(2));
    EXPECT_GT(engine_->PollTick(), 0);
    FinishJobs();
    EXPECT_EQ(Status(*pc), "Ready");
    EXPECT_FALSE(pc->UpdateReqd());
    EXPECT_TRUE(std::filesystem::exists(fleet_->PcFolder(1) / "Windows" / "GLXCli.sch"));

    clock_.Advance(std::chrono::minutes(2));
    // With the PC Ready and UpdateReqd cleared, a poll two minutes later queues nothing.
    EXPECT_EQ(engine_->PollTick(), 0) << "nothing left to do within the hour";
}

TEST_F(InstallTest, ARunningOlderClientIsReportedAndSentNothing) {
    fleet_options_.count = 2;
    fleet_options_.old_client = {2};
    Start();
    TComputer* current = AddPc(1);
    TComputer* older = AddPc(2);
    engine_->PollTick();
    FinishJobs();
    EXPECT_EQ(Status(*current), "Ready");
    EXPECT_TRUE(std::filesystem::exists(fleet_->PcFolder(1) / "Windows" / "GLXCli.sch"));
    EXPECT_EQ(older->StatusText(),
              QStringLiteral("An older client version is installed (3.0.0.0)"));
    EXPECT_EQ(Status(*older), "An older client version is running (3.0.0.0)");
    EXPECT_EQ(older->ConnectState(), TComputer::kConnectedIdle);
    EXPECT_FALSE(std::filesystem::exists(fleet_->PcFolder(2) / "Windows" / "GLXCli.sch"));
    EXPECT_FALSE(std::filesystem::exists(fleet_->PcFolder(2) / "Windows" / "GLXCli.pjb"));
    EXPECT_NE(older->LastSchemeName(), QStringLiteral("Evening"));
    // A running client is not installed over.
    EXPECT_FALSE(engine_->QueueInstall(*older));
}

// The Windows version code of a PC's server information.
TEST(OSCode, FromServerInformation) {
    struct Case {
        std::uint32_t major, minor, type;
        int code;
    };
    // Each row lists major, minor, server type bits and the expected code. Version 4.0 with no
    // type bits, 6.3 and 10.0 all map to 0.
    const Case cases[] = {
        {4, 0, server_type::kWindows, 8},
        {4, 0, server_type::kNt, 5},
        {4, 0, server_type::kServerNt, 5},
        {4, 0, 0, 0},
        {5, 0, 0, 6},
        {5, 1, 0, 7},
        {5, 2, 0, 9},
        {6, 0, 0, 10},
        {6, 0, server_type::kServerNt, 11},
        {6, 1, 0, 12},
        {6, 1, server_type::kServerNt, 13},
        {6, 2, 0, 14},
        {6, 2, server_type::kServerNt, 15},
        {6, 3, 0, 0},
        {10, 0, 0, 0},
    };
    for (const Case& c : cases) {
        RemoteServerInfo info;
        info.major = c.major;
        info.minor = c.minor;
        info.type = c.type;
        EXPECT_EQ(TRemoteAdminIdentifier::OSCodeOf(info), c.code) << c.major << '.' << c.minor;
    }
}

TEST_F(InstallTest, AClientProgramThatOthersCanChangeIsNotDelivered) {
    fleet_options_.count = 1;
    fleet_options_.installed = false;
    Start();
    TComputer* pc = AddPc(1);
    engine_->PollTick();
    FinishJobs();
    ASSERT_EQ(pc->StatusText(), QStringLiteral("Client is not installed"));

    // Opened up after the console started: the install checks the folder again.
    std::filesystem::permissions(program_ / "GLXCli.exe", std::filesystem::perms::others_write,
                                 std::filesystem::perm_options::add);
    PollAfterAnHour();
    EXPECT_FALSE(pc->IsInstalled());
    const std::string why = engine_->RemoteInfo(*pc).LastError;
    EXPECT_NE(why.find("GLXCli.exe is writable by other users"), std::string::npos) << why;
    // Nothing was copied: the PC's Windows folder has no client program.
    EXPECT_FALSE(std::filesystem::exists(fleet_->PcFolder(1) / "Windows" / "GLXCli.exe"));
}

// With an address resolver (the network's resolve order), the identifiers take a PC's addresses
// from it; a MAC it cannot give comes from the administration's ARP lookup of the address.
TEST_F(InstallTest, AddressesComeFromTheResolverWhenOneIsGiven) {
    fleet_options_.count = 1;
    Start();
    const std::string address = fleet_->Addresses().at(0);
    std::vector<std::string> asked;
    std::string mac_answer = "02-47-4c-aa-bb-cc";
    // Captures asked, address and mac_answer by reference, so changes made later in the test
    // change what the resolver answers.
    const TAddressResolver resolver = [&](const std::string& name, std::string& ip,
                                          std::string& mac) {
        asked.push_back(name);
        ip = address;
        mac = mac_answer;
    };
    TRemoteAdminIdentifier identifier(admin_, {program_, data_}, {}, {}, resolver);
    TRemotePCInfo info("3.2.0.1");
    info.UNCName = "\\\\FRONTDESK";
    // The resolver is asked with the name stripped of its leading backslashes, as the expected
    // {"FRONTDESK"} shows.
    identifier.ResolveAddresses(info);
    EXPECT_EQ(asked, std::vector<std::string>{"FRONTDESK"});
    EXPECT_EQ(info.IPAddress, address);
    EXPECT_EQ(info.MACAddress, "02-47-4c-aa-bb-cc");

    // A MAC answer of "Error" is not taken; the MAC comes instead from the administration's ARP
    // lookup of the resolved address.
    mac_answer = "Error";
    TRemotePCInfo fallback("3.2.0.1");
    fallback.UNCName = "\\\\FRONTDESK";
    identifier.ResolveAddresses(fallback);
    EXPECT_EQ(fallback.IPAddress, address);
    EXPECT_FALSE(fallback.MACAddress.empty());
    EXPECT_NE(fallback.MACAddress, "Error");

    // The protocol identifier asks only for what it does not know.
    asked.clear();
    mac_answer = "02-47-4c-aa-bb-cc";
    // The resolver is consulted only for what the info lacks. The first Identify fills both IP and
    // MAC, so the second asks nothing and asked keeps its single entry.
    TProtocolIdentifier protocol({}, {}, resolver);
    TRemotePCInfo known("3.2.0.1");
    known.CommsPort = fleet_options_.client_port;
    protocol.Identify(known, "FRONTDESK", address);
    EXPECT_EQ(asked, std::vector<std::string>{"FRONTDESK"});
    EXPECT_EQ(known.IPAddress, address);
    EXPECT_EQ(known.MACAddress, "02-47-4c-aa-bb-cc");
    EXPECT_EQ(known.Responding.load(), 1);
    protocol.Identify(known, "FRONTDESK", address);
    EXPECT_EQ(asked.size(), 1u);
}

} // namespace
} // namespace glx::testing
