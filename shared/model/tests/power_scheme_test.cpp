/*
 * Tests the power scheme model: the Windows power policy byte image, the idle action flag set, a
 * scheme's week-file text and loading it back, the standby and hibernate adjustment, and the
 * TPowerSchemes list. FakeWindows implements WindowsPowerSchemes, so each test chooses the
 * enumerated schemes, the active index and the active policy. Fill sets every field of one scheme.
 * kFilledText is the exact text AppendToStrings must produce for that scheme under section "3", so
 * the save, assign and week-file tests compare against it.
 */
#include "shared/model/power_scheme.h"

#include <gtest/gtest.h>
#include <ostream>

namespace glx {
namespace {

// Windows schemes of a pretend machine.
class FakeWindows : public WindowsPowerSchemes {
public:
    // Each override returns its public field, so a test changes the pretend machine by assigning
    // to the fields.
    std::vector<WindowsPowerSchemeInfo> EnumerateSchemes() const override { return schemes; }
    std::optional<std::uint32_t> ActiveSchemeIndex() const override { return active; }
    std::optional<PowerPolicy> ReadActivePolicy() const override { return policy; }

    std::vector<WindowsPowerSchemeInfo> schemes;
    // Starts at 0, so a list built on a fresh fake has an active scheme; an empty policy makes
    // ReadActivePolicy return nullopt.
    std::optional<std::uint32_t> active = 0u;
    std::optional<PowerPolicy> policy;
};

// Sets every field, including one repeating shutdown task. Its offset of 1290 minutes is 21 × 60 +
// 30, which DescribeTo shows as 21:30:00.
void Fill(TPowerScheme& scheme) {
    scheme.SetID(12);
    scheme.SetName("Office Hours");
    scheme.SetDescription("Weekdays");
    scheme.SetIndex(3);
    scheme.SetVideoTimeoutAC(600);
    scheme.SetVideoTimeoutDC(300);
    scheme.SetSpinDownTimeoutAC(1200);
    scheme.SetSpinDownTimeoutDC(600);
    scheme.SetIdleActionAC(kPowerActionSleep);
    scheme.SetIdleActionDC(kPowerActionHibernate);
    scheme.SetIdleTimeoutAC(1800);
    scheme.SetIdleTimeoutDC(900);
    scheme.SetHibernateTimeoutAC(3600);
    scheme.SetRevision(4);
    scheme.SetIdleActionFlagsAC(0x80000001);
    scheme.SetIdleActionFlagsDC(0x20000002);
    scheme.SetShowVisibleWarnings("1");
    scheme.SetSetWPS(true);
    TSchemeTask* task = scheme.Tasks().Add();
    task->SetTaskID(5);
    task->SetSchemeID(12);
    task->SetTaskType(kTaskShutdown);
    task->SetOffset(1290);
    task->SetIdle(15);
    task->SetRepeat(true);
}

// The flag words are written as signed 32-bit numbers, so 0x80000001 appears as -2147483647 and
// 0x20000002 as 536870914. HibernateTimeoutDC is 0 because Fill never sets it. Tasks go in a
// "<section> Tasks" section, with keys prefixed "Task <n> ".
const std::vector<std::string> kFilledText = {
    "[3]",
    "ID=12",
    "Name=Office Hours",
    "Desc=Weekdays",
    "Index=3",
    "PowerPlanID={381B4222-F694-41F0-9685-FF5BB260DF2E}",
    "VideoTimeoutAC=600",
    "VideoTimeoutDC=300",
    "SpinDownTimeoutAC=1200",
    "SpinDownTimeoutDC=600",
    "IdleActionAC=2",
    "IdleActionDC=3",
    "IdleTimeoutAC=1800",
    "IdleTimeoutDC=900",
    "HibernateTimeoutAC=3600",
    "HibernateTimeoutDC=0",
    "Revision=4",
    "IdleActionFlagsAC=-2147483647",
    "IdleActionFlagsDC=536870914",
    "ShowVisibleWarnings=1",
    "SetWPS=1",
    "[3 Tasks]",
    "Task 0 TaskID=5",
    "Task 0 SchemeID=12",
    "Task 0 TaskType=0",
    "Task 0 Offset=1290",
    "Task 0 Idle=15",
    "Task 0 TaskInfo=",
    "Task 0 Repeat=1",
};

// The image is 144 little-endian bytes, with the mach part starting at byte 80. For example,
// 0x80000004 puts 0x04 at byte 20 and 0x80 at byte 23. A 143-byte span is rejected.
TEST(PowerPolicy, ImageHasTheWindowsLayout) {
    PowerPolicy policy;
    policy.user.IdleDc.Flags = 0x80000004;
    policy.user.VideoTimeoutAc = 0x11223344;
    policy.user.ForcedThrottleDc = 0x7F;
    policy.mach.DozeS4TimeoutDc = 0xA0B0C0D0;
    policy.mach.OverThrottledDc.EventCode = 9;
    const auto bytes = PowerPolicyToBytes(policy);
    ASSERT_EQ(bytes.size(), 144u);
    EXPECT_EQ(bytes[20], 0x04);
    EXPECT_EQ(bytes[23], 0x80);
    EXPECT_EQ(bytes[56], 0x44);
    EXPECT_EQ(bytes[59], 0x11);
    EXPECT_EQ(bytes[77], 0x7F);
    EXPECT_EQ(bytes[80 + 32], 0xD0);
    EXPECT_EQ(bytes[80 + 35], 0xA0);
    EXPECT_EQ(bytes[80 + 60], 9);
    EXPECT_EQ(PowerPolicyFromBytes(bytes), policy);
    EXPECT_FALSE(PowerPolicyFromBytes(std::span(bytes).first(143)));
}

struct FlagCase {
    IdleActionFlag flag;
    std::uint32_t bit;
    friend std::ostream& operator<<(std::ostream& out, const FlagCase& c) {
        // Names a failing case by its bit in hex.
        return out << std::hex << c.bit;
    }
};

class IdleFlag : public testing::TestWithParam<FlagCase> {};

TEST_P(IdleFlag, MapsToItsWindowsBit) {
    const auto [flag, bit] = GetParam();
    EXPECT_EQ(IdleActionFlags::Bit(flag), bit);
    EXPECT_EQ(IdleActionFlags().Include(flag).ToWord(), bit);
    EXPECT_TRUE(IdleActionFlags::FromWord(bit).Has(flag));
    // FromWord keeps only the seven member bits, mask 0xF0000007, before Exclude clears one, so
    // all ones minus 0x80000000 gives 0x70000007.
    EXPECT_EQ(IdleActionFlags::FromWord(0xFFFFFFFF).Exclude(flag).ToWord(), 0xF0000007u & ~bit);
}

INSTANTIATE_TEST_SUITE_P(Table, IdleFlag,
                         testing::Values(FlagCase{IdleActionFlag::Critical, 0x80000000},
                                         FlagCase{IdleActionFlag::DisableWakes, 0x40000000},
                                         FlagCase{IdleActionFlag::LightestFirst, 0x10000000},
                                         FlagCase{IdleActionFlag::LockConsole, 0x20000000},
                                         FlagCase{IdleActionFlag::OverrideApps, 0x00000004},
                                         FlagCase{IdleActionFlag::QueryAllowed, 0x00000001},
                                         FlagCase{IdleActionFlag::UIAllowed, 0x00000002}));

// A new scheme has ID -1 and the balanced power plan, is not modified and has no tasks.
TEST(PowerScheme, DefaultsOfANewScheme) {
    TPowerScheme scheme;
    EXPECT_EQ(scheme.ID(), -1);
    EXPECT_EQ(scheme.Index(), 0);
    EXPECT_EQ(scheme.Revision(), 0);
    EXPECT_EQ(scheme.PowerPlanID(), kBalancedPowerPlan);
    EXPECT_EQ(scheme.Policy(), PowerPolicy{});
    EXPECT_FALSE(scheme.Modified());
    EXPECT_FALSE(scheme.SetWPS());
    EXPECT_EQ(scheme.Tasks().Count(), 0u);
}

TEST(PowerScheme, TextFormIsByteExact) {
    TPowerScheme scheme;
    Fill(scheme);
    std::vector<std::string> lines;
    scheme.AppendToStrings(lines, "3");
    EXPECT_EQ(lines, kFilledText);
}

TEST(PowerScheme, FlagsKeepOnlyTheSevenMembersAndDoNotMarkModified) {
    TPowerScheme scheme;
    scheme.SetIdleActionFlagsAC(0x80000000 | 0x08 | 0x00010000);
    EXPECT_EQ(scheme.IdleActionFlagsAC(), 0x80000000u);
    EXPECT_FALSE(scheme.Modified());
    std::vector<std::string> lines;
    scheme.AppendToStrings(lines, "1");
    EXPECT_EQ(lines[17], "IdleActionFlagsAC=-2147483648");

    IniDocument ini;
    ini.LoadFromLines(lines);
    TPowerScheme loaded;
    loaded.LoadFromIniSection(ini, "1");
    EXPECT_EQ(loaded.IdleActionFlagsAC(), 0x80000000u);
}

// SetIdleTimeoutAC writes both user.IdleTimeoutAc and mach.DozeTimeoutAc. The first call marks the
// scheme modified even though the idle value is already 600, because the doze value of 300
// differs. The repeat call changes nothing, so Modified stays false.
TEST(PowerScheme, IdleTimeoutWritesTheDozeTimeoutToo) {
    PowerPolicy policy;
    policy.user.IdleTimeoutAc = 600;
    policy.mach.DozeTimeoutAc = 300;
    TPowerScheme scheme;
    scheme.SetPolicy(policy);
    scheme.SetModified(false);
    scheme.SetIdleTimeoutAC(600);
    EXPECT_TRUE(scheme.Modified());
    EXPECT_EQ(scheme.Policy().mach.DozeTimeoutAc, 600u);

    scheme.SetModified(false);
    scheme.SetIdleTimeoutAC(600);
    EXPECT_FALSE(scheme.Modified());
    scheme.SetIdleTimeoutDC(5);
    EXPECT_EQ(scheme.Policy().user.IdleTimeoutDc, 5u);
    EXPECT_EQ(scheme.Policy().mach.DozeTimeoutDc, 5u);
}

// Any text other than "1" is written and copied as "0".
TEST(PowerScheme, VisibleWarningsAreOnlyOnForOne) {
    TPowerScheme scheme;
    scheme.SetShowVisibleWarnings("yes");
    std::vector<std::string> lines;
    scheme.AppendToStrings(lines, "1");
    EXPECT_EQ(lines[19], "ShowVisibleWarnings=0");

    TPowerScheme copy;
    copy.Assign(scheme);
    EXPECT_EQ(copy.ShowVisibleWarnings(), "0");
    scheme.SetShowVisibleWarnings("1");
    copy.Assign(scheme);
    EXPECT_EQ(copy.ShowVisibleWarnings(), "1");
}

// Assign copies every field and the policy, marks the copy modified and leaves the OnLog callback
// behind.
TEST(PowerScheme, AssignCopiesEverythingButCallbacks) {
    TPowerScheme source;
    Fill(source);
    int logged = 0;
    source.OnLog = [&](std::string_view) { ++logged; };
    source.SetModified(false);
    TPowerScheme copy;
    copy.Assign(source);
    EXPECT_TRUE(copy.Modified());
    EXPECT_FALSE(copy.OnLog);
    std::vector<std::string> lines;
    copy.AppendToStrings(lines, "3");
    EXPECT_EQ(lines, kFilledText);
    EXPECT_EQ(copy.Policy(), source.Policy());
}

// The expected values apply to both AC and DC, because the test sets both sides with the same
// pair.
struct StandbyCase {
    const char* name;
    std::uint32_t standby, hibernate;
    std::uint32_t min_sleep, max_sleep, action, idle, doze_s4;
    const char* log;
    friend std::ostream& operator<<(std::ostream& out, const StandbyCase& c) {
        return out << c.name;
    }
};

class StandbyHibernate : public testing::TestWithParam<StandbyCase> {};

// Neither setter marks the scheme modified. The log must hold exactly the header, the case message
// and a rule of 68 '=' signs, which shows that the DC call logs nothing.
TEST_P(StandbyHibernate, SetsTheWindowsIdleBehaviour) {
    const StandbyCase& c = GetParam();
    TPowerScheme scheme;
    std::vector<std::string> log;
    scheme.OnLog = [&](std::string_view line) { log.emplace_back(line); };
    scheme.SetStandbyHibernateAC(c.standby, c.hibernate);
    scheme.SetStandbyHibernateDC(c.standby, c.hibernate);
    const PowerPolicy& p = scheme.Policy();
    EXPECT_EQ(p.mach.MinSleepAc, c.min_sleep);
    EXPECT_EQ(p.user.MaxSleepAc, c.max_sleep);
    EXPECT_EQ(p.user.IdleAc.Action, c.action);
    EXPECT_EQ(p.user.IdleTimeoutAc, c.idle);
    EXPECT_EQ(p.mach.DozeTimeoutAc, c.idle);
    EXPECT_EQ(p.mach.DozeS4TimeoutAc, c.doze_s4);
    EXPECT_EQ(p.mach.MinSleepDc, c.min_sleep);
    EXPECT_EQ(p.user.MaxSleepDc, c.max_sleep);
    EXPECT_EQ(p.user.IdleDc.Action, c.action);
    EXPECT_EQ(p.user.IdleTimeoutDc, c.idle);
    EXPECT_EQ(p.mach.DozeTimeoutDc, c.idle);
    EXPECT_EQ(p.mach.DozeS4TimeoutDc, c.doze_s4);
    EXPECT_FALSE(scheme.Modified());
    // Only the AC variant logs.
    const std::vector<std::string> expected = {
        "  <PS>     =============== Adjusting AC settings to match CPL structure "
        "===================",
        std::string("  <PS>     ") + c.log, "  <PS>     " + std::string(68, '=')};
    EXPECT_EQ(log, expected);
}

// Idle action 2 matches kPowerActionSleep and 3 matches kPowerActionHibernate, as in kFilledText.
// In the Both case, standby 600 and hibernate 1800 give an idle timeout of 600 and a
// doze-to-hibernate timeout of 1800 - 600 = 1200.
INSTANTIATE_TEST_SUITE_P(
    Table, StandbyHibernate,
    testing::Values(
        StandbyCase{"Neither", 0, 0, 1, 1, 0, 0, 0, "No Hibernate and No Standby Time set"},
        StandbyCase{"StandbyOnly", 900, 0, 2, 4, 2, 900, 0,
                    "No Hibernate Time Specified - Setting Idle action to Standby"},
        StandbyCase{"Both", 600, 1800, 2, 5, 2, 600, 1200,
                    "Both Standby and Hibernate Time Specified - Adjusting the offsets"},
        StandbyCase{"HibernateBeforeStandby", 1200, 600, 2, 5, 2, 1200, 600,
                    "Both Standby and Hibernate Time Specified - Adjusting the offsets"},
        StandbyCase{"HibernateOnly", 0, 3600, 2, 5, 3, 3600, 0,
                    "No Standby Time Specified - Setting Idle action to Hibernate"}));

// Saving section "1" again replaces both "1" and "1 Tasks" and moves them after "3". The file text
// is then kFilledText followed by Monday's own text.
TEST(WeekFile, SaveReplacesADaysSectionsAndMovesThemToTheEnd) {
    IniDocument week;
    TPowerScheme monday;
    monday.SetName("Mon");
    monday.SaveToIniSection(week, "1");
    TPowerScheme wednesday;
    Fill(wednesday);
    wednesday.SaveToIniSection(week, "3");
    monday.SetName("Mon 2");
    monday.SaveToIniSection(week, "1");
    EXPECT_EQ(week.ReadSections(), (std::vector<std::string>{"3", "3 Tasks", "1", "1 Tasks"}));
    EXPECT_EQ(week.ReadString("1", "Name", ""), "Mon 2");

    std::vector<std::string> expected = kFilledText;
    std::vector<std::string> monday_text;
    monday.AppendToStrings(monday_text, "1");
    expected.insert(expected.end(), monday_text.begin(), monday_text.end());
    EXPECT_EQ(week.ToLines(), expected);
}

// LoadFromDay starts from the active Windows policy and then applies the day's section. MinSleepAc
// 3 and OptimizeForPowerAc 1 come through untouched, while VideoTimeoutAc 99 is replaced by 600.
// The loaded scheme is left unmodified.
TEST(WeekFile, LoadFromDayReadsTheDayOverTheActivePolicy) {
    TPowerScheme source;
    Fill(source);
    std::vector<std::string> week;
    source.AppendToStrings(week, "3");

    FakeWindows windows;
    PowerPolicy active;
    active.mach.MinSleepAc = 3;
    active.user.OptimizeForPowerAc = 1;
    active.user.VideoTimeoutAc = 99;
    windows.policy = active;
    TPowerScheme scheme(&windows);
    scheme.LoadFromDay(3, week);

    EXPECT_EQ(scheme.Name(), "Office Hours");
    EXPECT_EQ(scheme.Description(), "Weekdays");
    EXPECT_EQ(scheme.Index(), 3);
    EXPECT_EQ(scheme.ID(), -1); // the client does not read ID and Revision
    EXPECT_EQ(scheme.Revision(), 0);
    EXPECT_EQ(scheme.VideoTimeoutAC(), 600u);
    EXPECT_EQ(scheme.IdleTimeoutAC(), 1800u);
    EXPECT_EQ(scheme.Policy().mach.DozeTimeoutAc, 1800u);
    EXPECT_EQ(scheme.HibernateTimeoutAC(), 3600u);
    EXPECT_EQ(scheme.IdleActionFlagsAC(), 0x80000001u);
    EXPECT_EQ(scheme.Policy().mach.MinSleepAc, 3u); // from the active Windows scheme
    EXPECT_EQ(scheme.Policy().user.OptimizeForPowerAc, 1);
    EXPECT_TRUE(scheme.SetWPS());
    EXPECT_EQ(scheme.ShowVisibleWarnings(), "1");
    ASSERT_EQ(scheme.Tasks().Count(), 1u);
    EXPECT_EQ(scheme.Tasks().Items(0)->Offset(), 1290);
    EXPECT_FALSE(scheme.Modified());
}

TEST(WeekFile, MissingDayOrKeysKeepTheDefaults) {
    TPowerScheme scheme;
    // A file with only an empty line has no section "2", so every default stays.
    scheme.LoadFromDay(2, std::vector<std::string>{""}); // the week file of a PC without schemes
    EXPECT_EQ(scheme.Name(), "");
    EXPECT_EQ(scheme.PowerPlanID(), kBalancedPowerPlan);
    EXPECT_EQ(scheme.Tasks().Count(), 0u);

    // A non-numeric value loads as 0, and a missing SetWPS key loads as false.
    scheme.LoadFromDay(1, std::vector<std::string>{"[1]", "Name=Plain", "VideoTimeoutAC=x"});
    EXPECT_EQ(scheme.Name(), "Plain");
    EXPECT_EQ(scheme.PowerPlanID(), kBalancedPowerPlan);
    EXPECT_EQ(scheme.VideoTimeoutAC(), 0u);
    EXPECT_FALSE(scheme.SetWPS());
}

// An offset of 1440 minutes is 24:00, one past the last minute of a day, so the load throws
// TaskTimeError. The log still ends with the closing "LoadFromIniSection" line.
TEST(WeekFile, BadTaskOffsetFailsTheLoadAndClosesTheLog) {
    TPowerScheme scheme;
    std::vector<std::string> log;
    scheme.OnLog = [&](std::string_view line) { log.emplace_back(line); };
    const std::vector<std::string> week = {"[1]", "Name=Bad", "[1 Tasks]", "Task 0 TaskID=1",
                                           "Task 0 Offset=1440"};
    EXPECT_THROW(scheme.LoadFromDay(1, week), TaskTimeError);
    const std::vector<std::string> expected = {
        "  <PS>     === LoadFromIniSection ===",
        "  <PS>     Loading the active scheme settings",
        "  <PS>     Loading settings from section: 1",
        "  <PS>     Loading tasks from section: 1 Tasks",
        "  <PS>     === LoadFromIniSection ===",
    };
    EXPECT_EQ(log, expected);
}

// Unlike the week-file text, DescribeTo prints flag words unsigned, so 0x80000001 appears as
// 2147483649. A scheme without tasks ends its dump with "No tasks stored".
TEST(PowerScheme, DescribeToDumpsTheScheme) {
    TPowerScheme scheme;
    Fill(scheme);
    std::vector<std::string> lines;
    scheme.DescribeTo(lines);
    const std::vector<std::string> expected = {
        "Scheme Name: Office Hours",
        "Description: Weekdays",
        "PowerPlanID: {381B4222-F694-41F0-9685-FF5BB260DF2E}",
        "Set Windows Power Scheme settings: Yes",
        "ShowVisibleWarnings: 1",
        "Video Timeout AC: 600",
        "Video Timeout DC: 300",
        "Spindown Timeout AC: 1200",
        "Spindown Timeout DC: 600",
        "Idle Action AC: 2",
        "Idle Action DC: 3",
        "Idle Timeout AC: 1800",
        "Idle Timeout DC: 900",
        "Hibernate Timeout AC: 3600",
        "Hibernate Timeout DC: 0",
        "Idle Action Flags AC: 2147483649",
        "Idle Action Flags DC: 536870914",
        "Task 0 TaskID: 5",
        "Task 0 SchemeID: 12",
        "Task 0 Task Type: Shutdown",
        "Task 0 Time: 21:30:00",
        "Task 0 Time Offset: 1290",
        "Task 0 Task Info: ",
        "Task 0 Idle: 15",
        "Task 0 Repeat: Yes",
    };
    EXPECT_EQ(lines, expected);

    TPowerScheme empty;
    lines.clear();
    empty.DescribeTo(lines);
    EXPECT_EQ(lines.back(), "No tasks stored");
}

class SchemeList : public testing::Test {
protected:
    // Windows indices 0, 1 and 3 leave a gap at 2, and two schemes share a name, so position,
    // index and name lookups can be told apart.
    SchemeList() {
        windows_.schemes = {{0, "Home/Office Desk", "Desk", {}},
                            {1, "Portable/Laptop", "Laptop", {}},
                            {3, "Portable/Laptop", "Second", {}}};
        windows_.schemes[1].Policy.user.VideoTimeoutAc = 300;
        windows_.active = 1u;
    }
    FakeWindows windows_;
};

TEST_F(SchemeList, RefreshEnumeratesTheWindowsSchemes) {
    TPowerSchemes list(&windows_);
    ASSERT_EQ(list.Count(), 3u);
    EXPECT_EQ(list.ActiveIndex(), 1u);
    EXPECT_EQ(list.Items(1)->Name(), "Portable/Laptop");
    EXPECT_EQ(list.Items(1)->VideoTimeoutAC(), 300u);
    // Items takes a list position, and position 3 is past the three schemes.
    EXPECT_EQ(list.Items(3), nullptr);

    // An activation makes the list re-read the active index.
    windows_.active = 3u;
    const auto scheme = list.NewScheme();
    // The activation callback makes the list read the active index from Windows again.
    scheme->OnActivated(*scheme);
    EXPECT_EQ(list.ActiveIndex(), 3u);

    windows_.schemes.clear();
    list.Refresh();
    EXPECT_EQ(list.Count(), 0u);
    // A list built without a Windows source is empty.
    EXPECT_EQ(TPowerSchemes().Count(), 0u);
}

// Name lookups are case-sensitive and return the first match among duplicates. With the third
// argument true, the scheme found is marked modified. FindByIndex matches the Windows index, not
// the position.
TEST_F(SchemeList, Lookups) {
    TPowerSchemes list(&windows_);
    EXPECT_EQ(list.FindByName("portable/laptop"), nullptr); // case-sensitive
    TPowerScheme* found = list.FindByName("Portable/Laptop", "", true);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->Description(), "Laptop"); // the first match
    EXPECT_TRUE(found->Modified());
    EXPECT_EQ(list.FindByName("Portable/Laptop", "Home/Office Desk"), list.Items(0));
    EXPECT_EQ(list.FindByName("Portable/Laptop", "   "), list.Items(1));
    EXPECT_FALSE(list.Items(1)->Modified());
    EXPECT_EQ(list.FindByIndex(3), list.Items(2));
    EXPECT_EQ(list.FindByIndex(2), nullptr);
    EXPECT_EQ(list.FindByNameAndDescription("Portable/Laptop", "Second"), list.Items(2));
    EXPECT_TRUE(list.Exists("Home/Office Desk", "Desk"));
    EXPECT_FALSE(list.Exists("Home/Office Desk", "Laptop"));
}

// AddCopy gives a blank-named source the supplied name, keeps its ID and marks the copy modified.
// FindByID with a name renames the match and, with false, clears Modified. NewScheme's result is
// not in the list until Add. Removal by name needs the description to match too.
TEST_F(SchemeList, ConsoleOperations) {
    TPowerSchemes list(&windows_);
    list.Clear();
    TPowerScheme source;
    Fill(source);
    source.SetName("  ");
    TPowerScheme* copy = list.AddCopy(source, "New Scheme");
    EXPECT_EQ(copy->Name(), "New Scheme");
    EXPECT_TRUE(copy->Modified());
    EXPECT_EQ(copy->ID(), 12);

    TPowerScheme* found = list.FindByID(12, "Renamed", false);
    ASSERT_EQ(found, copy);
    EXPECT_EQ(copy->Name(), "Renamed");
    EXPECT_FALSE(copy->Modified());
    EXPECT_EQ(list.FindByID(12)->Name(), "Renamed");
    EXPECT_EQ(list.FindByID(13), nullptr);

    auto fresh = list.NewScheme();
    fresh->SetName("Second");
    fresh->SetDescription("D");
    EXPECT_EQ(list.Count(), 1u); // not added until Add
    list.Add(std::move(fresh));
    EXPECT_EQ(list.Count(), 2u);

    EXPECT_FALSE(list.RemoveByNameAndDescription("Second", "other"));
    EXPECT_TRUE(list.RemoveByNameAndDescription("Second", "D"));
    EXPECT_FALSE(list.RemoveByID(99));
    EXPECT_TRUE(list.RemoveByID(12));
    EXPECT_EQ(list.Count(), 0u);
}

} // namespace
} // namespace glx
