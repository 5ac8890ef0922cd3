/*
 * Tests the client's Windows power scheme handling on a simulated PC. On version 5.1 the scheme is
 * written into the registry power policies of the user and the system account and activated by
 * index. On later versions a power plan GUID is applied instead. Results are read back from the
 * simulated registry, the PC state and the service's last error text. The wire tests send
 * CONFIGSCHEME and then ACTIVATESCHEME to the running service.
 */
#include "client/power/tests/power_fixture.h"
#include "client/power/user_session.h"

#include <functional>
#include <gtest/gtest.h>

namespace glx::testing {
namespace {

// A Windows XP PC with the default schemes 0 to 5 for the user and the system account.
class SchemesTest : public PowerFixture {
protected:
    // Resetting both ".DEFAULT" and the user's SID key gives each the default schemes 0 to 5. The
    // client's scheme therefore takes the first free index, 6.
    void SetUpXp(bool user_logged_on) {
        pc_->UpdateState([&](SimPcState& s) {
            s.version.major = 5;
            s.version.minor = 1;
            s.user = user_logged_on ? "alice" : "";
        });
        StartPower();
        power_->ResetUserPowerPolicies(".DEFAULT");
        power_->ResetUserPowerPolicies(pc_->State().user_sid);
    }
    std::vector<std::string> Week() {
        std::vector<std::string> lines;
        // Monday's scheme with no tasks and SetWPS on; activation needs no tasks.
        AppendDay(lines, 1, "Office", {}, true);
        return lines;
    }
    std::optional<std::string> UserSchemeName(const std::string& user_key, int index) {
        return pc_->Registry().ReadString(
            RegistryRoot::Users,
            "\\" + user_key + "\\Control Panel\\PowerCfg\\PowerPolicies\\" + std::to_string(index),
            "Name");
    }
};

TEST_F(SchemesTest, NewSchemeTakesIndexSixForUserAndSystemAndIsActivated) {
    SetUpXp(true);
    power_->WriteSchemeToProfiles(Week());
    EXPECT_EQ(UserSchemeName(pc_->State().user_sid, 6), "Office");
    EXPECT_EQ(UserSchemeName(".DEFAULT", 6), "Office");
    // Activation by name returns 2 and sets the system's CurrentPowerPolicy to "6". Repeating it
    // with the settings already in place makes no further admin write. An unknown name returns 0.
    EXPECT_EQ(power_->DoActivateWindowsPowerScheme("Office"), 2);
    EXPECT_EQ(pc_->Registry().ReadString(RegistryRoot::Users, "\\.DEFAULT\\Control Panel\\PowerCfg",
                                         "CurrentPowerPolicy"),
              "6");
    EXPECT_EQ(pc_->State().admin_policy.MaxSleep, 5u);
    const int writes = pc_->State().admin_writes;
    EXPECT_EQ(power_->DoActivateWindowsPowerScheme("Office"), 2);
    EXPECT_EQ(pc_->State().admin_writes, writes); // already as required: not written again
    EXPECT_EQ(power_->DoActivateWindowsPowerScheme("Nowhere"), 0);
    EXPECT_TRUE(LogHas("   6) Office"));
}

TEST_F(SchemesTest, EmptyListGivesIndexZero) {
    pc_->UpdateState([](SimPcState& s) {
        s.version.major = 5;
        s.version.minor = 1;
    });
    StartPower();
    // Without the resets no scheme exists, so the client's scheme takes index 0.
    power_->ConfigureWindowsScheme(Week());
    EXPECT_EQ(UserSchemeName(".DEFAULT", 0), "Office");
}

TEST_F(SchemesTest, RevisionMismatchAsSystemResetsDefaultAndRetries) {
    // No user is logged on, the system's PowerCfg key is deleted, and the first write is refused
    // with a revision mismatch. The client resets the SYSTEM defaults and retries once, which
    // restores the default scheme at index 5 too.
    SetUpXp(false);
    pc_->Registry().DeleteTree(RegistryRoot::Users, "\\.DEFAULT\\Control Panel\\PowerCfg");
    pc_->UpdateState([](SimPcState& s) { s.revision_mismatch_writes = 1; });
    power_->ConfigureWindowsScheme(Week());
    EXPECT_TRUE(LogHas(">> Resetting for user: \"SYSTEM\" <<"));
    EXPECT_TRUE(LogHas("2nd Attempt successful"));
    EXPECT_EQ(UserSchemeName(".DEFAULT", 5), "Max Battery"); // the defaults came back
}

TEST_F(SchemesTest, UserWithoutRightsGetsTheSchemeAndTheActiveSlotThroughTheRegistry) {
    SetUpXp(true);
    // The user may not write schemes, so the scheme is forced in through the registry. The swap
    // then trades slot 0 with the scheme's slot, moving the old slot-0 scheme to 6.
    pc_->UpdateState([](SimPcState& s) { s.may_write_schemes = false; });
    const std::string sid = pc_->State().user_sid;
    power_->WriteSchemeToProfiles(Week());
    EXPECT_TRUE(LogHas("Force Installing scheme"));
    EXPECT_EQ(UserSchemeName(sid, 6), "Office");
    power_->SwapWithActiveScheme("Office");
    EXPECT_EQ(UserSchemeName(sid, 0), "Office"); // the active slot (0) holds ours
    EXPECT_EQ(UserSchemeName(sid, 6), "Home/Office Desk");
}

TEST_F(SchemesTest, SwapWithTheActiveSlotWhenTheUserMayWrite) {
    SetUpXp(true);
    const std::string sid = pc_->State().user_sid;
    power_->WriteSchemeToProfiles(Week());
    power_->SwapWithActiveScheme("Office");
    EXPECT_EQ(UserSchemeName(sid, 0), "Office");
    EXPECT_EQ(UserSchemeName(sid, 6), "Home/Office Desk");
    // true lists the user's schemes and false the system's. The swap touched only the user's key,
    // so the system's slot 0 still holds its default.
    EXPECT_EQ(power_->GetSchemeNames(true).at(0).name, "Office");
    EXPECT_EQ(power_->GetSchemeNames(false).at(0).name, "Home/Office Desk"); // the system's
}

TEST_F(SchemesTest, MissingFunctionAbortsTheRoutineWithItsText) {
    SetUpXp(false);
    pc_->UpdateState([](SimPcState& s) { s.missing_functions = {"SetActivePwrScheme"}; });
    power_->ConfigureWindowsScheme(Week());
    // A missing powrprof.dll export makes activation return 1, and the function's name ends up in
    // LastErrorText.
    EXPECT_EQ(power_->DoActivateWindowsPowerScheme("Office"), 1);
    EXPECT_EQ(service_->LastErrorText, "Function not found: powrprof.dll.SetActivePwrScheme");
}

struct PlanCase {
    const char* name;
    int major, minor;
    const char* plan;
    bool set_wps;
    bool ok;
    const char* error;
};

class PlanTest : public PowerFixture, public ::testing::WithParamInterface<PlanCase> {};

TEST_P(PlanTest, AppliesOrRefuses) {
    const PlanCase& c = GetParam();
    pc_->UpdateState([&](SimPcState& s) {
        s.version.major = static_cast<std::uint32_t>(c.major);
        s.version.minor = static_cast<std::uint32_t>(c.minor);
    });
    StartPower();
    service_->SetWPS = c.set_wps;
    // On success the plan is stored in upper case, whatever case was sent. Each refusal leaves its
    // own text in LastErrorText.
    EXPECT_EQ(power_->ApplyPowerPlan(c.plan), c.ok);
    if (c.ok) {
        std::string upper = c.plan;
        for (char& ch : upper) {
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        }
        EXPECT_EQ(pc_->State().active_plan, upper);
    } else {
        EXPECT_EQ(service_->LastErrorText, c.error);
    }
}

// Braces are required. A GUID of spaces is blank. SetWPS off refuses even a valid plan. Version
// 5.1 refuses plans altogether.
INSTANTIATE_TEST_SUITE_P(
    Table, PlanTest,
    ::testing::Values(
        PlanCase{"LowerCaseAccepted", 10, 0, "{8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c}", true, true,
                 ""},
        PlanCase{"Windows11", 10, 0, "{A1841308-3541-4FAB-BC81-F71556F20B4A}", true, true, ""},
        PlanCase{"WithoutBraces", 6, 1, "8C5E7FDA-E8BF-4A96-9A85-A6E23A8C635C", true, false,
                 "Power Plan GUID \"8C5E7FDA-E8BF-4A96-9A85-A6E23A8C635C\" is not valid.  Error "
                 "is: '8C5E7FDA-E8BF-4A96-9A85-A6E23A8C635C' is not a valid GUID value"},
        PlanCase{"Blank", 6, 1, "   ", true, false, "Power Plan GUID is blank - cannot apply"},
        PlanCase{"SetWpsOff", 6, 1, "{A1841308-3541-4FAB-BC81-F71556F20B4A}", false, false,
                 "Not setting PowerPlan (SetWPS=0)"},
        PlanCase{"WindowsXp", 5, 1, "{A1841308-3541-4FAB-BC81-F71556F20B4A}", true, false,
                 "OS does not support Power Plans - cannot apply"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(SidText, StandardFormAndLargeAuthority) {
    // The text round-trips. An authority too large for decimal is expected in hex. Bytes that form
    // no SID give "".
    const auto sid = SimulatedPc::SidFromText("S-1-5-21-1004336348-1177238915-682003330-1000");
    ASSERT_TRUE(sid);
    EXPECT_EQ(FormatSidText(*sid), "S-1-5-21-1004336348-1177238915-682003330-1000");
    const std::vector<std::uint8_t> big{1, 1, 0x12, 0x34, 0, 0, 0, 5, 7, 0, 0, 0};
    EXPECT_EQ(FormatSidText(big), "S-1-0x123400000005-7");
    EXPECT_EQ(FormatSidText(std::vector<std::uint8_t>{1, 2, 0}), "");
}

// --- "ACTIVATESCHEME" over the wire with the real power layer ---

struct ActivateCase {
    const char* name;
    int major, minor;
    int day;          // the day of the week file's one scheme (today is Monday, 1)
    const char* plan; // the scheme's power plan
    std::function<void(SimPcState&)> fault;
    std::string reply;
    std::string active; // the plan or XP scheme index active afterwards
};

class ActivateSchemeTest : public PowerFixture, public ::testing::WithParamInterface<ActivateCase> {
protected:
    std::string ActiveXpScheme() {
        // The system account's active scheme index, or "" if unset.
        return pc_->Registry()
            .ReadString(RegistryRoot::Users, "\\.DEFAULT\\Control Panel\\PowerCfg",
                        "CurrentPowerPolicy")
            .value_or("");
    }
};

TEST_P(ActivateSchemeTest, ReappliesTodaysScheme) {
    const ActivateCase& c = GetParam();
    const bool xp = c.major == 5;
    pc_->UpdateState([&](SimPcState& s) {
        s.version.major = static_cast<std::uint32_t>(c.major);
        s.version.minor = static_cast<std::uint32_t>(c.minor);
        s.user = "alice";
    });
    // On version 5 the user's and system's default schemes are reset, so the scheme lands in slot
    // 6.
    StartPower();
    if (xp) {
        power_->ResetUserPowerPolicies(".DEFAULT");
        power_->ResetUserPowerPolicies(pc_->State().user_sid);
    }
    {
        TcpConnection conn = Connect();
        std::vector<std::string> week;
        AppendDay(week, c.day, "Office", {}, true, c.plan);
        conn.WriteLine("CONFIGSCHEME");
        conn.WriteLine("Office");
        conn.WriteLine("Office scheme");
        conn.WriteCountedLines(week);
        // Read only to end the exchange; this reply differs by case.
        conn.ReadLine(); // whether today's scheme applied is the case below
    }
    // Somebody changes the PC's power settings behind the client's back.
    if (xp) {
        ASSERT_TRUE(pc_->Schemes().SetActivePwrScheme(0).ok);
    } else {
        pc_->UpdateState([](SimPcState& s) { s.active_plan = std::string(kBalancedPowerPlan); });
    }
    if (c.fault) {
        pc_->UpdateState(c.fault);
    }

    TcpConnection conn = Connect();
    conn.WriteLine("ACTIVATESCHEME");
    conn.WriteLine("Office");
    EXPECT_EQ(conn.ReadLine(), c.reply);
    EXPECT_EQ(xp ? ActiveXpScheme() : pc_->State().active_plan, c.active);
}

// NoSchemeToday puts the scheme on Wednesday: the reply is "OK", but the plan stays
// kBalancedPowerPlan. Failures reply "Error Setting Plan: " or "Error Activating: " followed by
// the error text, and leave the changed setting in place.
INSTANTIATE_TEST_SUITE_P(
    Wire, ActivateSchemeTest,
    ::testing::Values(
        ActivateCase{"PlanRestored", 6, 1, 1, "{8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c}", nullptr,
                     "OK", "{8C5E7FDA-E8BF-4A96-9A85-A6E23A8C635C}"},
        ActivateCase{"PlanWithoutBraces", 6, 1, 1, "8C5E7FDA-E8BF-4A96-9A85-A6E23A8C635C", nullptr,
                     "Error Setting Plan: Power Plan GUID \"8C5E7FDA-E8BF-4A96-9A85-A6E23A8C635C\" "
                     "is not valid.  Error is: '8C5E7FDA-E8BF-4A96-9A85-A6E23A8C635C' is not a "
                     "valid GUID value",
                     std::string(kBalancedPowerPlan)},
        ActivateCase{"NoSchemeToday", 6, 1, 3, "{8C5E7FDA-E8BF-4A96-9A85-A6E23A8C635C}", nullptr,
                     "OK", std::string(kBalancedPowerPlan)},
        ActivateCase{"XpSchemeRestored", 5, 1, 1, "", nullptr, "OK", "6"},
        ActivateCase{"XpActivationFails", 5, 1, 1, "",
                     [](SimPcState& s) { s.missing_functions = {"SetActivePwrScheme"}; },
                     "Error Activating: Function not found: powrprof.dll.SetActivePwrScheme", "0"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

} // namespace
} // namespace glx::testing
