#include "shared/model/power_scheme.h"

#include "shared/model/number_text.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace glx {

// The byte conversions below use memcpy, which is only defined for trivially copyable types.
static_assert(std::is_trivially_copyable_v<PowerPolicy>);

std::vector<std::uint8_t> PowerPolicyToBytes(const PowerPolicy& policy) {
    std::vector<std::uint8_t> bytes(kPowerPolicySize);
    std::memcpy(bytes.data(), &policy, kPowerPolicySize);
    return bytes;
}

std::optional<PowerPolicy> PowerPolicyFromBytes(std::span<const std::uint8_t> bytes) {
    // The buffer size must match exactly; a shorter or longer buffer gives nothing.
    if (bytes.size() != kPowerPolicySize) {
        return std::nullopt;
    }
    PowerPolicy policy;
    std::memcpy(&policy, bytes.data(), kPowerPolicySize);
    return policy;
}

namespace {

// Bit indexes this table by the enumerator's value, so the entries follow the enum's order, not
// the order of bit values.
constexpr std::uint32_t kFlagBits[] = {
    0x80000000u, // Critical
    0x40000000u, // DisableWakes
    0x10000000u, // LightestFirst
    0x20000000u, // LockConsole
    0x00000004u, // OverrideApps
    0x00000001u, // QueryAllowed
    0x00000002u, // UIAllowed
};
constexpr IdleActionFlag kAllFlags[] = {
    IdleActionFlag::Critical,    IdleActionFlag::DisableWakes, IdleActionFlag::LightestFirst,
    IdleActionFlag::LockConsole, IdleActionFlag::OverrideApps, IdleActionFlag::QueryAllowed,
    IdleActionFlag::UIAllowed,
};

// Assigns and marks the owner modified only on a real change. The flag is never cleared here.
template <typename T>
void Change(T& field, const T& value, bool& modified) {
    if (field != value) {
        field = value;
        modified = true;
    }
}

void ChangeText(std::string& field, std::string_view value, bool& modified) {
    if (field != value) {
        field = std::string(value);
        modified = true;
    }
}

// The value is written as its signed 32-bit pattern, so 0xFFFFFFFF is saved as -1. The INI reader
// takes only decimal text that fits 32 bits signed.
std::string Signed(std::uint32_t value) {
    return std::to_string(static_cast<std::int32_t>(value));
}

// The standby/hibernate rule for one power source; returns the case's log line.
std::string_view ApplyStandbyHibernate(std::uint32_t standby, std::uint32_t hibernate,
                                       std::uint32_t& min_sleep, std::uint32_t& max_sleep,
                                       std::uint32_t& idle_action, std::uint32_t& idle_timeout,
                                       std::uint32_t& doze_timeout, std::uint32_t& doze_s4) {
    // With neither time set, the machine stays working with no idle action, and all timeouts are
    // 0.
    if (standby == 0 && hibernate == 0) {
        min_sleep = kPowerStateWorking;
        max_sleep = kPowerStateWorking;
        idle_action = kPowerActionNone;
        idle_timeout = doze_timeout = 0;
        doze_s4 = 0;
        return "No Hibernate and No Standby Time set";
    }
    min_sleep = kPowerStateSleeping1;
    // With only standby set, the machine sleeps after the standby time and never hibernates on its
    // own.
    if (hibernate == 0) {
        max_sleep = kPowerStateSleeping3;
        idle_action = kPowerActionSleep;
        idle_timeout = doze_timeout = standby;
        doze_s4 = 0;
        return "No Hibernate Time Specified - Setting Idle action to Standby";
    }
    max_sleep = kPowerStateHibernate;
    // With only hibernate set, the idle action itself is hibernation after that time.
    if (standby == 0) {
        idle_action = kPowerActionHibernate;
        idle_timeout = doze_timeout = hibernate;
        doze_s4 = 0;
        return "No Standby Time Specified - Setting Idle action to Hibernate";
    }
    idle_action = kPowerActionSleep;
    idle_timeout = doze_timeout = standby;
    // The hibernate offset is the distance between the two times in either order. Standby 600 with
    // hibernate 1800 gives 1200, and standby 1800 with hibernate 600 also gives 1200.
    doze_s4 = hibernate >= standby ? hibernate - standby : standby - hibernate;
    return "Both Standby and Hibernate Time Specified - Adjusting the offsets";
}

} // namespace

std::uint32_t IdleActionFlags::Bit(IdleActionFlag flag) {
    // The flag's value must be below 7, the size of the table.
    return kFlagBits[static_cast<std::size_t>(flag)];
}

// Bits outside the seven flags are dropped. 0x80000005 becomes Critical, OverrideApps and
// QueryAllowed, and 0x00000008 becomes the empty set.
IdleActionFlags IdleActionFlags::FromWord(std::uint32_t word) {
    IdleActionFlags flags;
    for (const IdleActionFlag flag : kAllFlags) {
        if ((word & Bit(flag)) != 0) {
            flags.Include(flag);
        }
    }
    return flags;
}

std::uint32_t IdleActionFlags::ToWord() const {
    std::uint32_t word = 0;
    for (const IdleActionFlag flag : kAllFlags) {
        if (Has(flag)) {
            word |= Bit(flag);
        }
    }
    return word;
}

// Include and Exclude return the set so that calls can be chained.
IdleActionFlags& IdleActionFlags::Include(IdleActionFlag flag) {
    members_ = static_cast<std::uint8_t>(members_ | Mask(flag));
    return *this;
}

IdleActionFlags& IdleActionFlags::Exclude(IdleActionFlag flag) {
    members_ = static_cast<std::uint8_t>(members_ & ~Mask(flag));
    return *this;
}

const NoWindowsPowerSchemes& NoWindowsPowerSchemes::Instance() {
    // A function-local static is built once on first use, and every caller shares it.
    static const NoWindowsPowerSchemes instance;
    return instance;
}

// ---- TPowerScheme ----

TPowerScheme::TPowerScheme(const WindowsPowerSchemes* windows)
    : tasks_(std::make_unique<TSchemeTasks>()),
      windows_(windows != nullptr ? windows : &NoWindowsPowerSchemes::Instance()) {}

void TPowerScheme::SetWindows(const WindowsPowerSchemes* windows) {
    windows_ = windows != nullptr ? windows : &NoWindowsPowerSchemes::Instance();
}

void TPowerScheme::Log(std::string_view text) const {
    if (OnLog) {
        OnLog("  <PS>     " + std::string(text));
    }
}

void TPowerScheme::Assign(const TPowerScheme& source) {
    // Assigning a scheme to itself only marks it modified.
    if (&source == this) {
        modified_ = true;
        return;
    }
    // The callbacks and the Windows source are not copied; they stay those of this scheme.
    id_ = source.id_;
    revision_ = source.revision_;
    index_ = source.index_;
    description_ = source.description_;
    // Any value other than "1" is stored as "0".
    show_visible_warnings_ = source.show_visible_warnings_ == "1" ? "1" : "0";
    set_wps_ = source.set_wps_;
    name_ = source.name_;
    power_plan_id_ = source.power_plan_id_;
    policy_ = source.policy_;
    tasks_->Assign(source.tasks_.get());
    modified_ = true;
}

void TPowerScheme::SetIndex(std::int32_t value) {
    Change(index_, value, modified_);
}
void TPowerScheme::SetDescription(std::string_view value) {
    ChangeText(description_, value, modified_);
}
void TPowerScheme::SetName(std::string_view value) {
    ChangeText(name_, value, modified_);
}
void TPowerScheme::SetShowVisibleWarnings(std::string_view value) {
    ChangeText(show_visible_warnings_, value, modified_);
}
// Unlike the other setters, this one marks the scheme modified even when the policy is unchanged.
void TPowerScheme::SetPolicy(const PowerPolicy& value) {
    policy_ = value;
    modified_ = true;
}
void TPowerScheme::SetID(std::int32_t value) {
    Change(id_, value, modified_);
}
void TPowerScheme::SetRevision(std::int32_t value) {
    Change(revision_, value, modified_);
}
void TPowerScheme::SetSetWPS(bool value) {
    Change(set_wps_, value, modified_);
}
void TPowerScheme::SetPowerPlanID(std::string_view value) {
    ChangeText(power_plan_id_, value, modified_);
}

std::uint32_t TPowerScheme::IdleActionFlagsAC() const {
    // Passing the word through the flag set hides bits that none of the seven flags know.
    return IdleActionFlags::FromWord(policy_.user.IdleAc.Flags).ToWord();
}
std::uint32_t TPowerScheme::IdleActionFlagsDC() const {
    return IdleActionFlags::FromWord(policy_.user.IdleDc.Flags).ToWord();
}

void TPowerScheme::SetVideoTimeoutAC(std::uint32_t value) {
    Change(policy_.user.VideoTimeoutAc, value, modified_);
}
void TPowerScheme::SetVideoTimeoutDC(std::uint32_t value) {
    Change(policy_.user.VideoTimeoutDc, value, modified_);
}
void TPowerScheme::SetSpinDownTimeoutAC(std::uint32_t value) {
    Change(policy_.user.SpindownTimeoutAc, value, modified_);
}
void TPowerScheme::SetSpinDownTimeoutDC(std::uint32_t value) {
    Change(policy_.user.SpindownTimeoutDc, value, modified_);
}
void TPowerScheme::SetIdleActionAC(std::uint32_t value) {
    Change(policy_.user.IdleAc.Action, value, modified_);
}
void TPowerScheme::SetIdleActionDC(std::uint32_t value) {
    Change(policy_.user.IdleDc.Action, value, modified_);
}
// The doze timeout is kept equal to the idle timeout, as ApplyStandbyHibernate also does.
void TPowerScheme::SetIdleTimeoutAC(std::uint32_t value) {
    Change(policy_.user.IdleTimeoutAc, value, modified_);
    Change(policy_.mach.DozeTimeoutAc, value, modified_);
}
void TPowerScheme::SetIdleTimeoutDC(std::uint32_t value) {
    Change(policy_.user.IdleTimeoutDc, value, modified_);
    Change(policy_.mach.DozeTimeoutDc, value, modified_);
}
void TPowerScheme::SetHibernateTimeoutAC(std::uint32_t value) {
    Change(policy_.mach.DozeS4TimeoutAc, value, modified_);
}
void TPowerScheme::SetHibernateTimeoutDC(std::uint32_t value) {
    Change(policy_.mach.DozeS4TimeoutDc, value, modified_);
}
void TPowerScheme::SetIdleActionFlagsAC(std::uint32_t word) {
    // The word is stored with unknown bits dropped.
    policy_.user.IdleAc.Flags = IdleActionFlags::FromWord(word).ToWord();
}
void TPowerScheme::SetIdleActionFlagsDC(std::uint32_t word) {
    policy_.user.IdleDc.Flags = IdleActionFlags::FromWord(word).ToWord();
}

void TPowerScheme::SetStandbyHibernateAC(std::uint32_t standby, std::uint32_t hibernate) {
    Log("=============== Adjusting AC settings to match CPL structure ===================");
    Log(ApplyStandbyHibernate(standby, hibernate, policy_.mach.MinSleepAc, policy_.user.MaxSleepAc,
                              policy_.user.IdleAc.Action, policy_.user.IdleTimeoutAc,
                              policy_.mach.DozeTimeoutAc, policy_.mach.DozeS4TimeoutAc));
    Log(std::string(68, '='));
}

void TPowerScheme::SetStandbyHibernateDC(std::uint32_t standby, std::uint32_t hibernate) {
    // The same rule applies to the DC fields, without the log lines.
    ApplyStandbyHibernate(standby, hibernate, policy_.mach.MinSleepDc, policy_.user.MaxSleepDc,
                          policy_.user.IdleDc.Action, policy_.user.IdleTimeoutDc,
                          policy_.mach.DozeTimeoutDc, policy_.mach.DozeS4TimeoutDc);
}

void TPowerScheme::AppendToStrings(std::vector<std::string>& lines,
                                   std::string_view section) const {
    // The section header comes first, then every key, then the tasks under "<section> Tasks".
    lines.push_back("[" + std::string(section) + "]");
    lines.push_back("ID=" + std::to_string(id_));
    lines.push_back("Name=" + name_);
    lines.push_back("Desc=" + description_);
    lines.push_back("Index=" + std::to_string(index_));
    lines.push_back("PowerPlanID=" + power_plan_id_);
    // Signed lets values such as 0xFFFFFFFF be read back unchanged.
    lines.push_back("VideoTimeoutAC=" + Signed(VideoTimeoutAC()));
    lines.push_back("VideoTimeoutDC=" + Signed(VideoTimeoutDC()));
    lines.push_back("SpinDownTimeoutAC=" + Signed(SpinDownTimeoutAC()));
    lines.push_back("SpinDownTimeoutDC=" + Signed(SpinDownTimeoutDC()));
    lines.push_back("IdleActionAC=" + Signed(IdleActionAC()));
    lines.push_back("IdleActionDC=" + Signed(IdleActionDC()));
    lines.push_back("IdleTimeoutAC=" + Signed(IdleTimeoutAC()));
    lines.push_back("IdleTimeoutDC=" + Signed(IdleTimeoutDC()));
    lines.push_back("HibernateTimeoutAC=" + Signed(HibernateTimeoutAC()));
    lines.push_back("HibernateTimeoutDC=" + Signed(HibernateTimeoutDC()));
    lines.push_back("Revision=" + std::to_string(revision_));
    lines.push_back("IdleActionFlagsAC=" + Signed(IdleActionFlagsAC()));
    lines.push_back("IdleActionFlagsDC=" + Signed(IdleActionFlagsDC()));
    lines.push_back(std::string("ShowVisibleWarnings=") + (VisibleWarningsOn() ? "1" : "0"));
    lines.push_back(std::string("SetWPS=") + (set_wps_ ? "1" : "0"));
    tasks_->AppendToStrings(lines, std::string(section) + " Tasks");
}

void TPowerScheme::SaveToIniSection(IniDocument& ini, std::string_view section) const {
    // Both sections are erased first, so keys that are no longer written do not survive the save.
    ini.EraseSection(section);
    ini.EraseSection(std::string(section) + " Tasks");
    std::vector<std::string> lines;
    AppendToStrings(lines, section);
    ini.AppendLines(lines);
}

void TPowerScheme::ReadActivePolicy() {
    // Without an active policy, the current one is kept. The modified flag is cleared in either
    // case.
    if (const auto policy = windows_->ReadActivePolicy()) {
        policy_ = *policy;
    }
    modified_ = false;
}

void TPowerScheme::LoadFromIniSection(const IniDocument& ini, std::string_view section) {
    // The closing line is logged however the load ends.
    struct Bracket {
        // Logs the closing line when the load returns or throws.
        const TPowerScheme& scheme;
        ~Bracket() { scheme.Log("=== LoadFromIniSection ==="); }
    };
    Log("=== LoadFromIniSection ===");
    const Bracket bracket{*this};
    Log("Loading the active scheme settings");
    // Starting from the active Windows policy means a key missing from the section keeps the
    // active value.
    ReadActivePolicy();
    Log("Loading settings from section: " + std::string(section));

    // The current value, cast to signed, is the default, and the result is cast back. Text of -1
    // becomes 0xFFFFFFFF.
    auto read = [&](std::string_view key, std::uint32_t current) {
        return static_cast<std::uint32_t>(
            ini.ReadInteger(section, key, static_cast<std::int32_t>(current)));
    };
    SetVideoTimeoutAC(read("VideoTimeoutAC", VideoTimeoutAC()));
    SetVideoTimeoutDC(read("VideoTimeoutDC", VideoTimeoutDC()));
    SetSpinDownTimeoutAC(read("SpinDownTimeoutAC", SpinDownTimeoutAC()));
    SetSpinDownTimeoutDC(read("SpinDownTimeoutDC", SpinDownTimeoutDC()));
    SetIdleActionAC(read("IdleActionAC", IdleActionAC()));
    SetIdleActionDC(read("IdleActionDC", IdleActionDC()));
    SetIdleTimeoutAC(read("IdleTimeoutAC", IdleTimeoutAC()));
    SetIdleTimeoutDC(read("IdleTimeoutDC", IdleTimeoutDC()));
    SetHibernateTimeoutAC(read("HibernateTimeoutAC", HibernateTimeoutAC()));
    SetHibernateTimeoutDC(read("HibernateTimeoutDC", HibernateTimeoutDC()));
    SetIdleActionFlagsAC(read("IdleActionFlagsAC", IdleActionFlagsAC()));
    SetIdleActionFlagsDC(read("IdleActionFlagsDC", IdleActionFlagsDC()));
    SetSetWPS(ini.ReadBool(section, "SetWPS", set_wps_));
    SetPowerPlanID(ini.ReadString(section, "PowerPlanID", power_plan_id_));
    SetShowVisibleWarnings(ini.ReadString(section, "ShowVisibleWarnings", show_visible_warnings_));

    // The tasks are cleared even when the tasks section is missing, so the scheme then has no
    // tasks.
    tasks_->Clear();
    const std::string tasks_section = std::string(section) + " Tasks";
    if (ini.SectionExists(tasks_section)) {
        Log("Loading tasks from section: " + tasks_section);
        tasks_->LoadFromIni(ini, tasks_section);
    }
    // The setters above mark the scheme modified; a completed load counts as unchanged.
    modified_ = false;
}

void TPowerScheme::LoadFromDay(int day, const std::vector<std::string>& week_file) {
    IniDocument ini;
    ini.LoadFromLines(week_file);
    LoadFromDay(day, ini);
}

void TPowerScheme::LoadFromDay(int day, const IniDocument& week_file) {
    // Day 3 reads section "3". A missing key keeps the current name, description or index.
    const std::string section = std::to_string(day);
    SetName(week_file.ReadString(section, "Name", name_));
    SetDescription(week_file.ReadString(section, "Desc", description_));
    SetIndex(week_file.ReadInteger(section, "Index", index_));
    LoadFromIniSection(week_file, section);
}

void TPowerScheme::DescribeTo(std::vector<std::string>& lines) const {
    lines.push_back("Scheme Name: " + name_);
    lines.push_back("Description: " + description_);
    lines.push_back("PowerPlanID: " + power_plan_id_);
    lines.push_back(std::string("Set Windows Power Scheme settings: ") + (set_wps_ ? "Yes" : "No"));
    lines.push_back(std::string("ShowVisibleWarnings: ") + (VisibleWarningsOn() ? "1" : "0"));
    // Timeouts are shown unsigned here, while the actions are shown signed.
    lines.push_back("Video Timeout AC: " + std::to_string(VideoTimeoutAC()));
    lines.push_back("Video Timeout DC: " + std::to_string(VideoTimeoutDC()));
    lines.push_back("Spindown Timeout AC: " + std::to_string(SpinDownTimeoutAC()));
    lines.push_back("Spindown Timeout DC: " + std::to_string(SpinDownTimeoutDC()));
    lines.push_back("Idle Action AC: " + Signed(IdleActionAC()));
    lines.push_back("Idle Action DC: " + Signed(IdleActionDC()));
    lines.push_back("Idle Timeout AC: " + std::to_string(IdleTimeoutAC()));
    lines.push_back("Idle Timeout DC: " + std::to_string(IdleTimeoutDC()));
    lines.push_back("Hibernate Timeout AC: " + std::to_string(HibernateTimeoutAC()));
    lines.push_back("Hibernate Timeout DC: " + std::to_string(HibernateTimeoutDC()));
    lines.push_back("Idle Action Flags AC: " + std::to_string(IdleActionFlagsAC()));
    lines.push_back("Idle Action Flags DC: " + std::to_string(IdleActionFlagsDC()));
    if (tasks_->Count() == 0) {
        lines.emplace_back("No tasks stored");
        return;
    }
    for (std::size_t n = 0; n < tasks_->Count(); ++n) {
        const TSchemeTask& task = *tasks_->Items(n);
        const std::string prefix = "Task " + std::to_string(n);
        lines.push_back(prefix + " TaskID: " + std::to_string(task.TaskID()));
        lines.push_back(prefix + " SchemeID: " + std::to_string(task.SchemeID()));
        lines.push_back(prefix + " Task Type: " + TaskTypeText(task.TaskType()));
        lines.push_back(prefix + " Time: " + FormatTimeText(task.TaskTime()));
        lines.push_back(prefix + " Time Offset: " + std::to_string(task.Offset()));
        lines.push_back(prefix + " Task Info: " + task.TaskInfo());
        lines.push_back(prefix + " Idle: " + std::to_string(task.Idle()));
        lines.push_back(prefix + " Repeat: " + (task.Repeat() ? "Yes" : "No"));
    }
}

// ---- TPowerSchemes ----

TPowerSchemes::TPowerSchemes(const WindowsPowerSchemes* windows)
    : windows_(windows != nullptr ? windows : &NoWindowsPowerSchemes::Instance()) {
    // The list is filled from the Windows source at construction.
    Refresh();
}

void TPowerSchemes::Log(std::string_view text) const {
    if (OnLog) {
        OnLog("PowerSchemes: " + std::string(text));
    }
}

void TPowerSchemes::Refresh() {
    // The old schemes are destroyed, so pointers returned earlier no longer point to live schemes.
    items_.clear();
    for (auto& info : windows_->EnumerateSchemes()) {
        auto scheme = NewScheme();
        scheme->SetIndex(info.Index);
        scheme->SetName(info.Name);
        scheme->SetDescription(info.Description);
        // The policy setter always marks a scheme modified, so refreshed schemes start out
        // modified.
        scheme->SetPolicy(info.Policy);
        items_.push_back(std::move(scheme));
    }
    RefreshActiveIndex();
}

void TPowerSchemes::RefreshActiveIndex() {
    // Without an answer from Windows, the previous active index is kept.
    if (const auto index = windows_->ActiveSchemeIndex()) {
        active_index_ = *index;
    }
}

TPowerScheme* TPowerSchemes::FindByName(std::string_view name, std::string_view replacement,
                                        bool modified) {
    // A replacement made only of blanks is ignored, and the name is searched instead. The first
    // match gets the given modified flag.
    const std::string_view wanted = TrimBlanks(replacement).empty() ? name : replacement;
    for (auto& scheme : items_) {
        if (scheme->Name() == wanted) {
            scheme->SetModified(modified);
            return scheme.get();
        }
    }
    return nullptr;
}

TPowerScheme* TPowerSchemes::FindByIndex(std::int32_t index) const {
    for (const auto& scheme : items_) {
        if (scheme->Index() == index) {
            return scheme.get();
        }
    }
    return nullptr;
}

TPowerScheme* TPowerSchemes::FindByID(std::int32_t id, std::string_view new_name, bool modified) {
    for (auto& scheme : items_) {
        if (scheme->ID() == id) {
            // An empty new name leaves the name as it is.
            if (!new_name.empty()) {
                scheme->SetName(new_name);
            }
            scheme->SetModified(modified);
            return scheme.get();
        }
    }
    return nullptr;
}

TPowerScheme* TPowerSchemes::FindByNameAndDescription(std::string_view name,
                                                      std::string_view description) const {
    for (const auto& scheme : items_) {
        if (scheme->Name() == name && scheme->Description() == description) {
            return scheme.get();
        }
    }
    return nullptr;
}

TPowerScheme* TPowerSchemes::AddCopy(const TPowerScheme& scheme, std::string_view default_name) {
    auto copy = NewScheme();
    copy->Assign(scheme);
    // A copy with a blank name takes the default name.
    if (TrimBlanks(copy->Name()).empty()) {
        copy->SetName(default_name);
    }
    copy->SetModified(true);
    return Add(std::move(copy));
}

std::unique_ptr<TPowerScheme> TPowerSchemes::NewScheme() {
    auto scheme = std::make_unique<TPowerScheme>(windows_);
    // The callback refreshes this list's active index, so a scheme must not be activated after its
    // list is gone.
    scheme->OnActivated = [this](TPowerScheme&) { RefreshActiveIndex(); };
    return scheme;
}

TPowerScheme* TPowerSchemes::Add(std::unique_ptr<TPowerScheme> scheme) {
    // Nothing is added for a null scheme.
    if (!scheme) {
        return nullptr;
    }
    items_.push_back(std::move(scheme));
    // The list keeps ownership. The pointer stays valid until the scheme is removed or Refresh
    // runs.
    return items_.back().get();
}

bool TPowerSchemes::RemoveByNameAndDescription(std::string_view name,
                                               std::string_view description) {
    // Only the first scheme that matches both name and description is removed.
    const auto found = std::find_if(items_.begin(), items_.end(), [&](const auto& scheme) {
        return scheme->Name() == name && scheme->Description() == description;
    });
    if (found == items_.end()) {
        return false;
    }
    items_.erase(found);
    return true;
}

bool TPowerSchemes::RemoveByID(std::int32_t id) {
    // Only the first scheme with the id is removed.
    const auto found = std::find_if(items_.begin(), items_.end(),
                                    [&](const auto& scheme) { return scheme->ID() == id; });
    if (found == items_.end()) {
        return false;
    }
    items_.erase(found);
    return true;
}

} // namespace glx
