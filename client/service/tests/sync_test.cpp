/*
 * Tests the client's synchronisation with its server: how the PC's name is chosen, how the next
 * run is scheduled, and what each conversation with a loopback SyncPeer sends and leaves behind on
 * disk and in the log. The SyncTest fixture starts a SyncPeer on the fixture's network, points the
 * service's "Server" settings at its port and then starts TClientService with a fixed PC name.
 * RunOneSync drives the fake clock until the sync thread has run, and when the peer is expected to
 * talk it also waits for the peer to record the conversation. The peer's conversations are counted
 * in talks_, so any test that replaces the peer must reset that count. The authenticated tests
 * write a client site key file before the service starts, and give the peer the same key, another
 * key or none.
 */
#include "client/service/sync_thread.h"
#include "client/service/tests/service_fixture.h"
#include "shared/model/action_log.h"
#include "tools/sync-peer/sync_peer.h"

#include <array>
#include <atomic>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace glx::testing {
namespace {

using namespace std::chrono_literals;

// Each case feeds fixed answers to the four lookups and checks which one wins: a fully qualified
// name is taken as it is; otherwise the NetBIOS name is resolved to an IPv4 address and that
// address's host name is used; if the reverse lookup or the resolution fails, the NetBIOS name
// itself is returned; with no names at all the result is empty.
TEST(DeterminePcName, FollowsTheFallbacks) {
    using Name = std::optional<std::string>;
    struct Case {
        const char* what;
        Name fqdn, netbios, address, host, expected;
    };
    const Case cases[] = {
        {"fully qualified", "pc01.corp.example", "PC01", "10.0.0.1", "pc01", "pc01.corp.example"},
        {"resolved", std::nullopt, "PC01", "10.0.0.1", "pc01.corp.example", "pc01.corp.example"},
        {"reverse fails", std::nullopt, "PC01", "10.0.0.1", std::nullopt, "PC01"},
        {"no address", std::nullopt, "PC01", std::nullopt, "x", "PC01"},
        {"no name", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& k : cases) {
        std::string resolved_name;
        PcNameLookups lookups;
        lookups.fully_qualified_name = [&] { return k.fqdn; };
        lookups.netbios_name = [&] { return k.netbios; };
        // Records the name handed to the forward lookup so the check below can see how the NetBIOS
        // name was passed on.
        lookups.first_ipv4_address = [&](const std::string& name) {
            resolved_name = name;
            return k.address;
        };
        lookups.host_name_of = [&](const std::string&) { return k.host; };
        EXPECT_EQ(DeterminePcName(lookups), k.expected) << k.what;
        // Only cases without a fully qualified name but with a NetBIOS name reach the forward
        // lookup; in the others resolved_name stays empty.
        if (!k.fqdn && k.netbios) {
            EXPECT_EQ(resolved_name, "pc01") << "the NetBIOS name is resolved in lower case";
        }
    }
}

// A service whose server settings point at a sync peer on loopback.
class SyncTest : public ServiceFixture {
protected:
    static constexpr const char* kPc = "pc01.corp.example";

    // The peer must be started before the settings are written, because the port it listens on is
    // only known after Start; a failing ASSERT here returns from this helper only.
    void StartWithPeer(SyncPeer::Options peer_options = {}) {
        peer_ = std::make_unique<SyncPeer>(*network_, peer_options);
        std::string error;
        ASSERT_TRUE(peer_->Start(error)) << error;
        SetSetting("Server", "Hostname", "127.0.0.1");
        SetSetting("Server", "Port", std::to_string(peer_->Port()));
        StartNamedService();
    }

    void StartNamedService() {
        SetSetting("Settings", "Debug", "1");
        TClientService::Options options;
        options.network = network_;
        // A fixed name keeps the conversation's first line and the logged PC name the same on
        // every machine that runs the tests.
        options.pc_name = [] { return std::optional<std::string>(kPc); };
        service_ = std::make_unique<TClientService>(*pc_, clock_, std::move(options));
        service_->Start();
    }

    // Moves the clock on, a second at a time, until a synchronisation has run; waits for it.
    void RunOneSync(bool peer_talks = true) {
        const TDateTime before = service_->NextSyncTime();
        // 3 * 3600 one-second steps cover three hours, longer than the largest interval the tests
        // schedule (7200 s), so a pending run is always reached if the service schedules one.
        for (int i = 0; i < 3 * 3600; ++i) {
            AdvanceAndPump(1s);
            // A busy thread, or a next-sync time that differs from the one read before, both show
            // that a run has started and rescheduled.
            if (!service_->SynchThread().IsIdle() || service_->NextSyncTime() != before) {
                ASSERT_TRUE(service_->SynchThread().WaitUntilIdle(20s));
                // talks_ is the running count of conversations the peer should have noted in this
                // test, so the first run waits for 1, the second for 2, and so on.
                if (peer_ && peer_talks) {
                    // The peer notes the conversation once the client has hung up.
                    ASSERT_TRUE(peer_->WaitForConversations(++talks_, 10s));
                }
                return;
            }
        }
        FAIL() << "no synchronisation started";
    }

    double SecondsToNextSync() const {
        // The difference of the two TDateTime values is in days, so it is scaled to seconds; for
        // example 0.01 days gives 864 s.
        return (service_->NextSyncTime() - clock_.Now()) * kSecondsPerDay;
    }

    void LogActions(std::initializer_list<std::uint8_t> codes) {
        for (std::uint8_t code : codes) {
            ASSERT_TRUE(service_->ActionLog().LogAction(code));
            // Moving the clock a minute after each record gives every record its own time, which
            // the server's since-time comparison relies on.
            clock_.Advance(60s);
        }
    }

    void TearDown() override {
        // The service is destroyed first so its sync thread can no longer talk to the peer when
        // the peer is torn down.
        DestroyService();
        peer_.reset(); // before the network context goes
        ServiceFixture::TearDown();
    }

    std::unique_ptr<SyncPeer> peer_;
    std::size_t talks_ = 0;
};

// ScheduleNextSync(min, max) picks a time between min and max seconds ahead but keeps a pending
// earlier time, unless that time has already passed.
TEST_F(SyncTest, ScheduleNextSyncKeepsTheEarlierTime) {
    StartNamedService();
    clock_.Advance(240s); // past the start-up's time; nothing runs, the loop is not pumped
    service_->ScheduleNextSync(100, 101);
    EXPECT_NEAR(SecondsToNextSync(), 100, 0.01);
    service_->ScheduleNextSync(2700, 7200); // later: the earlier time stays
    EXPECT_NEAR(SecondsToNextSync(), 100, 0.01);
    service_->ScheduleNextSync(60, 61); // earlier: taken
    EXPECT_NEAR(SecondsToNextSync(), 60, 0.01);
    clock_.Advance(61s); // passed: any new time is taken
    service_->ScheduleNextSync(2700, 2701);
    EXPECT_NEAR(SecondsToNextSync(), 2700, 0.01);
    // Each round moves two hours past the pending time, so a new time is always taken and must
    // land within [900, 2700) seconds.
    for (int i = 0; i < 50; ++i) {
        clock_.Advance(7200s);
        service_->ScheduleNextSync(900, 2700);
        const double s = SecondsToNextSync();
        EXPECT_TRUE(s >= 900 - 0.01 && s < 2700) << s;
    }
}

TEST_F(SyncTest, NoNewerSchemeUploadsTheHistoryAndStops) {
    StartWithPeer();
    LogActions({kActionAutomaticSuspend, kActionWokenUp, kActionShutdownRemotely});
    RunOneSync();
    ASSERT_EQ(peer_->Conversations().size(), 1u);
    const auto talk = peer_->Conversations()[0];
    EXPECT_EQ(talk.lines, (std::vector<std::string>{kPc, "HIST", "OK", "OK", "STOP"}));
    EXPECT_EQ(talk.uploaded_records, 2u);
    EXPECT_EQ(peer_->History(kPc).size(), 2u);
    EXPECT_FALSE(std::filesystem::exists(ActionLogFile())) << "a sent block deletes the log";
    EXPECT_TRUE(LogHas(">> Synch: >> PC is: \"pc01.corp.example\""));
    EXPECT_TRUE(LogHas(">> Synch: >> No newer scheme information is available"));
    // After a successful run the next one is 2700 to 7200 seconds away; the 2 s margin allows for
    // the clock having moved during the run.
    const double next = SecondsToNextSync();
    EXPECT_TRUE(next > 2700 - 2 && next < 7200) << next;

    // Nothing new since: "NONE", and an empty log file stays where it is.
    std::ofstream(ActionLogFile(), std::ios::binary)
        << std::string("P\0W\0R\0A\0C\0", 10) << std::string("\1\0\0\0", 4);
    // The file written above holds a header and no records, so the peer answers NONE and the
    // client keeps the file rather than deleting it.
    RunOneSync();
    ASSERT_EQ(peer_->Conversations().size(), 2u);
    EXPECT_EQ(peer_->Conversations()[1].lines,
              (std::vector<std::string>{kPc, "HIST", "NONE", "STOP"}));
    EXPECT_TRUE(std::filesystem::exists(ActionLogFile()));
}

// The second run sends only the record logged after the first; the peer's history holds each
// record once, in order.
TEST_F(SyncTest, OnlyRecordsNewerThanTheServersAreSent) {
    StartWithPeer();
    LogActions({kActionAutomaticSuspend});
    RunOneSync();
    LogActions({kActionAutomaticShutdown});
    RunOneSync();
    const auto history = peer_->History(kPc);
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].ActionCode, kActionAutomaticSuspend);
    EXPECT_EQ(history[1].ActionCode, kActionAutomaticShutdown);
}

TEST_F(SyncTest, WakeIsAnnouncedInTheFirstConversationAfterAResumeOnly) {
    StartWithPeer();
    // A resume broadcast sets SyncAfterResume and brings the next run to 30 to 180 seconds ahead.
    pc_->Broadcast(static_cast<std::uint32_t>(PowerEvent::ResumeSuspend));
    Pump();
    EXPECT_TRUE(service_->SyncAfterResume);
    const double next = SecondsToNextSync();
    EXPECT_TRUE(next >= 30 && next < 180) << next;
    RunOneSync();
    RunOneSync();
    const auto talks = peer_->Conversations();
    ASSERT_EQ(talks.size(), 2u);
    ASSERT_GE(talks[0].lines.size(), 2u);
    EXPECT_EQ(talks[0].lines[1], "WAKE") << "right after the scheme-information answer";
    EXPECT_TRUE(talks[0].wake);
    // The wake flag is cleared by the first conversation, so the second one carries no WAKE.
    EXPECT_FALSE(talks[1].wake);
}

TEST_F(SyncTest, ANewerWeekFileIsStoredAndApplied) {
    const std::vector<std::string> week{"[1]", "Name=Office", "ShowVisibleWarnings=1", "[1 Tasks]"};
    StartWithPeer();
    peer_->SetWeekFile(kPc, week);
    RunOneSync();
    const auto talk = peer_->Conversations().at(0);
    EXPECT_EQ(talk.lines, (std::vector<std::string>{kPc, "HIST", "NONE", "DETAILS", "OK"}));
    EXPECT_TRUE(talk.week_file_delivered);
    std::ifstream in(WindowsDir() / "GLXCli.sch", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // The stored file has each line ended by CRLF, whatever the peer sent.
    EXPECT_EQ(text.str(), "[1]\r\nName=Office\r\nShowVisibleWarnings=1\r\n[1 Tasks]\r\n");
    const std::string log = LogText();
    const auto saved = log.find("Saving the scheme details to file");
    ASSERT_NE(saved, std::string::npos);
    // Both lines are searched from the point where saving was logged, so they must come after it.
    EXPECT_NE(log.find("=== Applying Correct Scheme ===", saved), std::string::npos);
    EXPECT_NE(log.find("<<<<<<<<<<<<<<<<<<<", saved), std::string::npos);
    EXPECT_TRUE(service_->Loop().IsEnabled(service_->HousekeepingTimer()));
}

TEST_F(SyncTest, DetailsAnsweredNoneLeaveTheWeekFileAlone) {
    SyncPeer::Options options;
    // The peer answers NONE to DETAILS, which ends the conversation there without writing
    // GLXCli.sch.
    options.details_say_none = true;
    StartWithPeer(options);
    peer_->SetWeekFile(kPc, {"[1]", "Name=Office"});
    RunOneSync();
    EXPECT_EQ(peer_->Conversations().at(0).lines,
              (std::vector<std::string>{kPc, "HIST", "NONE", "DETAILS"}));
    EXPECT_FALSE(std::filesystem::exists(WindowsDir() / "GLXCli.sch"));
    EXPECT_FALSE(LogHas("Saving the scheme details to file"));
    const double next = SecondsToNextSync();
    EXPECT_TRUE(next > 2700 - 2 && next < 7200) << "counts as a success: " << next;
}

TEST_F(SyncTest, FailedRunsComeBackSoonerAndKeepTheActionLog) {
    struct Case {
        const char* what;
        bool configured;
        const char* greeting;
        const char* error;
    };
    // One case fails before any connection, the other after connecting but before anything is
    // sent; both must schedule the next run 900 to 2700 seconds ahead and keep the action log.
    const Case cases[] = {
        {"no server configured", false, nullptr, "Cannot establish connection: "},
        {"wrong greeting", true, "Hello", "UnExpected Greeting message, received: Hello"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        if (k.configured) {
            SyncPeer::Options options;
            options.greeting = k.greeting;
            StartWithPeer(options);
        } else {
            StartNamedService();
        }
        LogActions({kActionAutomaticSuspend});
        RunOneSync();
        EXPECT_TRUE(service_->SynchThread().Failed);
        EXPECT_TRUE(LogHas(std::string(">> Error synchronising with the server: ") + k.error));
        EXPECT_TRUE(LogHas("The synchronisation failed.  Next attempt will be sooner"));
        const double next = SecondsToNextSync();
        EXPECT_TRUE(next > 900 - 2 && next < 2700) << next;
        EXPECT_TRUE(std::filesystem::exists(ActionLogFile()));
        // Only the case with a peer reaches it; the peer records a conversation with no lines, and
        // the peer and its count are reset for the next case.
        if (peer_) {
            ASSERT_TRUE(peer_->WaitForConversations(1, 10s));
            EXPECT_TRUE(peer_->Conversations()[0].lines.empty()) << "nothing sent";
            DestroyService();
            peer_.reset();
            talks_ = 0;
        }
        DestroyService();
        // The action log is removed so the next case starts with an empty one.
        std::filesystem::remove(ActionLogFile());
    }
}

// Without a name given by its host, the client names its PC as the platform does: the simulated
// PC's configured name, not the name of the machine the simulation runs on.
TEST_F(SyncTest, PcNameComesFromThePlatform) {
    // No pc_name is passed to the service, so the name comes from the simulated PC's state set
    // here.
    pc_->UpdateState([](SimPcState& s) { s.computer_name = "pc42.fleet.example"; });
    peer_ = std::make_unique<SyncPeer>(*network_, SyncPeer::Options{});
    std::string error;
    ASSERT_TRUE(peer_->Start(error)) << error;
    SetSetting("Server", "Hostname", "127.0.0.1");
    SetSetting("Server", "Port", std::to_string(peer_->Port()));
    SetSetting("Settings", "Debug", "1");
    TClientService::Options options;
    options.network = network_;
    service_ = std::make_unique<TClientService>(*pc_, clock_, std::move(options));
    service_->Start();
    RunOneSync();
    ASSERT_EQ(peer_->Conversations().size(), 1u);
    ASSERT_FALSE(peer_->Conversations()[0].lines.empty());
    EXPECT_EQ(peer_->Conversations()[0].lines[0], "pc42.fleet.example");
    EXPECT_TRUE(LogHas(">> Synch: >> PC is: \"pc42.fleet.example\""));
}

// An empty host would reach whatever listens on the PC's own loopback at the server port: a run
// without a server host fails before it connects anywhere and keeps the action log.
TEST_F(SyncTest, BlankServerHostFailsWithoutConnecting) {
    // Both the empty and the all-blank host must be refused before connecting; RunOneSync is told
    // not to wait for the peer, and the 2 s wait must then find no conversation.
    for (const char* host : {"", "   "}) {
        SCOPED_TRACE(std::string("host '") + host + "'");
        peer_ = std::make_unique<SyncPeer>(*network_, SyncPeer::Options{});
        std::string error;
        ASSERT_TRUE(peer_->Start(error)) << error;
        SetSetting("Server", "Hostname", host);
        SetSetting("Server", "Port", std::to_string(peer_->Port()));
        StartNamedService();
        LogActions({kActionAutomaticSuspend});
        RunOneSync(false);
        EXPECT_TRUE(service_->SynchThread().Failed);
        EXPECT_TRUE(LogHas(">> Error synchronising with the server: Cannot establish connection: "
                           "no server host name is set"));
        EXPECT_TRUE(std::filesystem::exists(ActionLogFile()));
        EXPECT_FALSE(peer_->WaitForConversations(1, 2s)) << "the loopback listener was reached";
        DestroyService();
        peer_.reset();
        std::filesystem::remove(ActionLogFile());
    }
}

// The worker's thread ends when it has no more work; a wake that arrives while it is ending must
// still be run, by a new thread.
TEST_F(SyncTest, WakesRightAfterARunAreNeverLost) {
    StartWithPeer();
    std::atomic<int> completions{0};
    // The worker is built without the service's scheduling so its own Wake and WaitUntilIdle are
    // exercised directly; the callback checks each run succeeded and counts it.
    TSynchThread worker(
        service_->ActionLog(), [] { return std::optional<std::string>(kPc); }, {},
        [&](TSynchThread& thread) {
            EXPECT_FALSE(thread.Failed) << thread.ErrorText;
            ++completions;
        });
    EXPECT_TRUE(worker.IsIdle());
    constexpr int kRuns = 40;
    // Each of the 40 rounds wakes the worker right after the previous run went idle; completions
    // must equal the round number, so no wake may be dropped.
    for (int i = 1; i <= kRuns; ++i) {
        ASSERT_TRUE(worker.Wake("127.0.0.1", peer_->Port(), false)) << "run " << i;
        ASSERT_TRUE(worker.WaitUntilIdle(20s)) << "run " << i;
        ASSERT_EQ(completions, i);
    }
    EXPECT_TRUE(peer_->WaitForConversations(kRuns, 10s));
}

} // namespace
} // namespace glx::testing

namespace glx::testing {
namespace {

// Every byte of the key is the same value, so fills 1 and 2 give two different keys.
SiteKey SyncKeyOf(std::uint8_t fill) {
    std::array<std::uint8_t, kSiteKeyBytes> bytes{};
    bytes.fill(fill);
    return SiteKey(bytes);
}

class AuthenticatedSyncTest : public SyncTest {
protected:
    void GiveClientKey(const SiteKey& key) {
        std::string error;
        // The key file is written before the service starts, in the directory where the service
        // looks for GLXCli.key.
        ASSERT_TRUE(WriteSiteKeyFile(WindowsDir() / "GLXCli.key", key, error)) << error;
    }
};

// A server that cannot prove it holds the client's key gets nothing, not even the PC's name, and
// the action log stays for the console.
struct ServerCase {
    const char* name;
    std::optional<std::uint8_t> server_key; // nothing: the open protocol's server
    bool uploads;
    const char* error;
};

class SyncServerTest : public AuthenticatedSyncTest,
                       public ::testing::WithParamInterface<ServerCase> {};

TEST_P(SyncServerTest, OnlyAServerWithTheKeyGetsTheRecords) {
    const auto& k = GetParam();
    GiveClientKey(SyncKeyOf(1));
    SyncPeer::Options options;
    // With no server key the peer speaks the open protocol; otherwise it holds the key made from
    // the given byte.
    if (k.server_key) {
        options.site_key = SyncKeyOf(*k.server_key);
    }
    StartWithPeer(options);
    LogActions({kActionAutomaticSuspend, kActionWokenUp, kActionShutdownRemotely});
    RunOneSync();
    const auto talk = peer_->Conversations().at(0);
    if (k.uploads) {
        EXPECT_TRUE(talk.authenticated);
        EXPECT_EQ(talk.lines, (std::vector<std::string>{kPc, "HIST", "OK", "OK", "STOP"}));
        EXPECT_EQ(peer_->History(kPc).size(), 2u);
        EXPECT_FALSE(std::filesystem::exists(ActionLogFile()));
        EXPECT_FALSE(service_->SynchThread().Failed);
        return;
    }
    // On refusal the peer must have seen neither the PC's name nor any line, and keeps no records.
    EXPECT_TRUE(talk.pc.empty()) << "the PC's name was sent";
    EXPECT_TRUE(talk.lines.empty());
    EXPECT_EQ(peer_->KeptRecords(), 0u);
    EXPECT_TRUE(std::filesystem::exists(ActionLogFile()));
    TActionLogReader kept;
    kept.LoadFromFile(ActionLogFile());
    // Both records the successful case would upload are still in the kept log.
    EXPECT_EQ(kept.Count(), 2u);
    EXPECT_TRUE(service_->SynchThread().Failed);
    EXPECT_TRUE(LogHas(k.error)) << LogText();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SyncServerTest,
    ::testing::Values(ServerCase{"SameKey", 1, true, ""},
                      ServerCase{"RogueServerWithAnotherKey", 2, false,
                                 "The server did not prove that it holds the site key"},
                      ServerCase{
                          "OpenProtocolServer", std::nullopt, false,
                          "The server does not offer the authenticated channel: nothing was sent"}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

// The peer's memory is bounded: an upload larger than its limit is refused before it is read,
// and beyond its record limit the oldest records go while each PC's since-time stays.
TEST_F(SyncTest, ThePeerRefusesAnOversizeUploadAndKeepsBoundedHistory) {
    SyncPeer::Options options;
    // The first upload is larger than this limit, so the peer refuses it and keeps nothing.
    options.max_upload_bytes = 14 + 24; // a header and one record
    options.max_kept_records = 1;
    StartWithPeer(options);
    LogActions({kActionAutomaticSuspend, kActionWokenUp, kActionAutomaticSuspend, kActionWokenUp});
    RunOneSync();
    auto talk = peer_->Conversations().at(0);
    EXPECT_NE(talk.refused.find("upload refused"), std::string::npos) << talk.refused;
    EXPECT_EQ(peer_->KeptRecords(), 0u);

    DestroyService();
    peer_.reset();
    talks_ = 0;
    std::filesystem::remove(ActionLogFile());
    // With the byte limit raised the upload is accepted, but only one record is kept because of
    // max_kept_records.
    options.max_upload_bytes = 1024;
    StartWithPeer(options);
    LogActions({kActionAutomaticSuspend, kActionWokenUp, kActionAutomaticSuspend, kActionWokenUp});
    RunOneSync();
    ASSERT_GE(peer_->Conversations().at(0).uploaded_records, 2u);
    EXPECT_EQ(peer_->KeptRecords(), 1u);
    LogActions({kActionAutomaticShutdown});
    RunOneSync();
    // Only what is newer than the latest record the peer ever had comes, although the older
    // ones were dropped.
    EXPECT_EQ(peer_->Conversations().at(1).uploaded_records, 1u);
    EXPECT_EQ(peer_->KeptRecords(), 1u);
}

} // namespace
} // namespace glx::testing
