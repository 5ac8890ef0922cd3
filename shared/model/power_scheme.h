#pragma once

#include "shared/model/ini_document.h"
#include "shared/model/scheme_task.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace glx {

// The Windows power policy image of a scheme, laid out as Windows lays out POWER_POLICY: the user
// part (80 bytes) followed by the machine part (64 bytes), little-endian. Every field is naturally
// aligned and the padding is spelt out, so the structs need no packing; the asserts below hold the
// layout to the published offsets.
// An action Windows takes (POWER_ACTION_POLICY): the action, its flag word and an event code.
struct PowerActionPolicy {
    std::uint32_t Action = 0;
    std::uint32_t Flags = 0;
    std::uint32_t EventCode = 0;
    friend bool operator==(const PowerActionPolicy&, const PowerActionPolicy&) = default;
};
// The per-user part of a scheme (USER_POWER_POLICY).
struct UserPowerPolicy {
    std::uint32_t Revision = 0;
    PowerActionPolicy IdleAc;
    PowerActionPolicy IdleDc;
    std::uint32_t IdleTimeoutAc = 0;
    std::uint32_t IdleTimeoutDc = 0;
    std::uint8_t IdleSensitivityAc = 0;
    std::uint8_t IdleSensitivityDc = 0;
    std::uint8_t ThrottlePolicyAc = 0;
    std::uint8_t ThrottlePolicyDc = 0;
    std::uint32_t MaxSleepAc = 0; // a system power state
    std::uint32_t MaxSleepDc = 0;
    std::uint32_t Reserved[2] = {0, 0};
    std::uint32_t VideoTimeoutAc = 0;
    std::uint32_t VideoTimeoutDc = 0;
    std::uint32_t SpindownTimeoutAc = 0;
    std::uint32_t SpindownTimeoutDc = 0;
    std::uint8_t OptimizeForPowerAc = 0;
    std::uint8_t OptimizeForPowerDc = 0;
    std::uint8_t FanThrottleToleranceAc = 0;
    std::uint8_t FanThrottleToleranceDc = 0;
    std::uint8_t ForcedThrottleAc = 0;
    std::uint8_t ForcedThrottleDc = 0;
    std::uint8_t Padding[2] = {0, 0};
    friend bool operator==(const UserPowerPolicy&, const UserPowerPolicy&) = default;
};
// The machine-wide part of a scheme (MACHINE_POWER_POLICY).
struct MachinePowerPolicy {
    std::uint32_t Revision = 0;
    std::uint32_t MinSleepAc = 0; // a system power state
    std::uint32_t MinSleepDc = 0;
    std::uint32_t ReducedLatencySleepAc = 0;
    std::uint32_t ReducedLatencySleepDc = 0;
    std::uint32_t DozeTimeoutAc = 0;
    std::uint32_t DozeTimeoutDc = 0;
    std::uint32_t DozeS4TimeoutAc = 0;
    std::uint32_t DozeS4TimeoutDc = 0;
    std::uint8_t MinThrottleAc = 0;
    std::uint8_t MinThrottleDc = 0;
    std::uint8_t Padding[2] = {0, 0};
    PowerActionPolicy OverThrottledAc;
    PowerActionPolicy OverThrottledDc;
    friend bool operator==(const MachinePowerPolicy&, const MachinePowerPolicy&) = default;
};
// A whole scheme's policy (POWER_POLICY).
struct PowerPolicy {
    UserPowerPolicy user;
    MachinePowerPolicy mach;
    friend bool operator==(const PowerPolicy&, const PowerPolicy&) = default;
};

static_assert(sizeof(PowerActionPolicy) == 12);
static_assert(sizeof(UserPowerPolicy) == 80);
static_assert(sizeof(MachinePowerPolicy) == 64);
static_assert(sizeof(PowerPolicy) == 144);
static_assert(offsetof(UserPowerPolicy, IdleTimeoutAc) == 28);
static_assert(offsetof(UserPowerPolicy, MaxSleepAc) == 40);
static_assert(offsetof(UserPowerPolicy, VideoTimeoutAc) == 56);
static_assert(offsetof(UserPowerPolicy, OptimizeForPowerAc) == 72);
static_assert(offsetof(MachinePowerPolicy, DozeTimeoutAc) == 20);
static_assert(offsetof(MachinePowerPolicy, DozeS4TimeoutAc) == 28);
static_assert(offsetof(MachinePowerPolicy, OverThrottledAc) == 40);
static_assert(std::endian::native == std::endian::little, "the policy image is little-endian");

inline constexpr std::size_t kPowerPolicySize = sizeof(PowerPolicy);
// The policy as the 144 bytes Windows reads and writes, and back (nothing unless 144 bytes).
std::vector<std::uint8_t> PowerPolicyToBytes(const PowerPolicy& policy);
std::optional<PowerPolicy> PowerPolicyFromBytes(std::span<const std::uint8_t> bytes);

// Windows power actions and system power states that schemes use.
inline constexpr std::uint32_t kPowerActionNone = 0;
inline constexpr std::uint32_t kPowerActionSleep = 2;
inline constexpr std::uint32_t kPowerActionHibernate = 3;
inline constexpr std::uint32_t kPowerStateWorking = 1;
inline constexpr std::uint32_t kPowerStateSleeping1 = 2;
inline constexpr std::uint32_t kPowerStateSleeping3 = 4;
inline constexpr std::uint32_t kPowerStateHibernate = 5;

// One member of the idle-action flag set.
enum class IdleActionFlag : std::uint8_t {
    Critical,
    DisableWakes,
    LightestFirst,
    LockConsole,
    OverrideApps,
    QueryAllowed,
    UIAllowed,
};

// The seven idle-action flags a scheme keeps, exchanged as the Windows flag word; other bits of a
// word are dropped.
class IdleActionFlags {
public:
    IdleActionFlags() = default;
    static IdleActionFlags FromWord(std::uint32_t word);
    std::uint32_t ToWord() const;
    static std::uint32_t Bit(IdleActionFlag flag);

    bool Has(IdleActionFlag flag) const { return (members_ & Mask(flag)) != 0; }
    IdleActionFlags& Include(IdleActionFlag flag);
    IdleActionFlags& Exclude(IdleActionFlag flag);
    friend bool operator==(const IdleActionFlags&, const IdleActionFlags&) = default;

private:
    static std::uint8_t Mask(IdleActionFlag flag) {
        return static_cast<std::uint8_t>(1u << static_cast<unsigned>(flag));
    }
    std::uint8_t members_ = 0;
};

// A Windows power scheme as the machine enumerates it.
struct WindowsPowerSchemeInfo {
    std::int32_t Index = 0;
    std::string Name;
    std::string Description;
    PowerPolicy Policy;
};

// The Windows power schemes of the machine where the model runs. The client's platform layer
// supplies the real one; NoWindowsPowerSchemes stands in where there is none (the console, tests).
class WindowsPowerSchemes {
public:
    virtual ~WindowsPowerSchemes() = default;
    // The schemes in enumeration order; empty on Windows Vista and later or when enumeration fails
    // at the start (a failure later keeps the schemes enumerated before it).
    virtual std::vector<WindowsPowerSchemeInfo> EnumerateSchemes() const = 0;
    // The index of the active scheme; nothing when it cannot be read.
    virtual std::optional<std::uint32_t> ActiveSchemeIndex() const = 0;
    // The active scheme's policy; nothing when it cannot be read.
    virtual std::optional<PowerPolicy> ReadActivePolicy() const = 0;
};

// No Windows schemes: an empty list, active index 0 and an all-zero active policy.
class NoWindowsPowerSchemes final : public WindowsPowerSchemes {
public:
    std::vector<WindowsPowerSchemeInfo> EnumerateSchemes() const override { return {}; }
    std::optional<std::uint32_t> ActiveSchemeIndex() const override { return 0u; }
    std::optional<PowerPolicy> ReadActivePolicy() const override { return PowerPolicy{}; }
    // The shared instance (it has no state).
    static const NoWindowsPowerSchemes& Instance();
};

// The Balanced Windows power plan, the default PowerPlanID.
inline constexpr std::string_view kBalancedPowerPlan = "{381B4222-F694-41F0-9685-FF5BB260DF2E}";

// A power scheme: what Windows does when the PC is idle on mains and battery, whether the Windows
// settings are overwritten at all, the power plan, the visible-warnings switch and the timed tasks
// of the day. Assigned to a PC per weekday and carried in the week file.
class TPowerScheme {
public:
    using LogCallback = std::function<void(std::string_view)>;
    using ActivatedCallback = std::function<void(TPowerScheme&)>;

    // The Windows schemes source is used by ReadActivePolicy (and so by the loads); null means
    // none.
    explicit TPowerScheme(const WindowsPowerSchemes* windows = nullptr);
    TPowerScheme(const TPowerScheme&) = delete;
    TPowerScheme& operator=(const TPowerScheme&) = delete;
    virtual ~TPowerScheme() = default;

    // Copies everything but the callbacks (tasks included; ShowVisibleWarnings becomes "0" unless
    // it is "0" or "1") and marks the scheme modified.
    void Assign(const TPowerScheme& source);

    std::int32_t Index() const { return index_; }
    const std::string& Description() const { return description_; }
    const std::string& Name() const { return name_; }
    const std::string& ShowVisibleWarnings() const { return show_visible_warnings_; }
    bool VisibleWarningsOn() const { return show_visible_warnings_ == "1"; }
    const PowerPolicy& Policy() const { return policy_; }
    std::int32_t ID() const { return id_; }
    std::int32_t Revision() const { return revision_; }
    bool Modified() const { return modified_; }
    bool SetWPS() const { return set_wps_; }
    const std::string& PowerPlanID() const { return power_plan_id_; }
    TSchemeTasks& Tasks() { return *tasks_; }
    const TSchemeTasks& Tasks() const { return *tasks_; }

    // Setters mark the scheme modified when the value changes; SetPolicy always does.
    void SetIndex(std::int32_t value);
    void SetDescription(std::string_view value);
    void SetName(std::string_view value);
    void SetShowVisibleWarnings(std::string_view value);
    void SetPolicy(const PowerPolicy& value);
    void SetID(std::int32_t value);
    void SetRevision(std::int32_t value);
    void SetModified(bool value) { modified_ = value; }
    void SetSetWPS(bool value);
    void SetPowerPlanID(std::string_view value);

    // Named views on the policy, in seconds (0 = never) or as Windows power actions.
    std::uint32_t VideoTimeoutAC() const { return policy_.user.VideoTimeoutAc; }
    std::uint32_t VideoTimeoutDC() const { return policy_.user.VideoTimeoutDc; }
    std::uint32_t SpinDownTimeoutAC() const { return policy_.user.SpindownTimeoutAc; }
    std::uint32_t SpinDownTimeoutDC() const { return policy_.user.SpindownTimeoutDc; }
    std::uint32_t IdleActionAC() const { return policy_.user.IdleAc.Action; }
    std::uint32_t IdleActionDC() const { return policy_.user.IdleDc.Action; }
    std::uint32_t IdleTimeoutAC() const { return policy_.user.IdleTimeoutAc; }
    std::uint32_t IdleTimeoutDC() const { return policy_.user.IdleTimeoutDc; }
    std::uint32_t HibernateTimeoutAC() const { return policy_.mach.DozeS4TimeoutAc; }
    std::uint32_t HibernateTimeoutDC() const { return policy_.mach.DozeS4TimeoutDc; }
    // The flag words, as the seven-member set gives them.
    std::uint32_t IdleActionFlagsAC() const;
    std::uint32_t IdleActionFlagsDC() const;

    void SetVideoTimeoutAC(std::uint32_t value);
    void SetVideoTimeoutDC(std::uint32_t value);
    void SetSpinDownTimeoutAC(std::uint32_t value);
    void SetSpinDownTimeoutDC(std::uint32_t value);
    void SetIdleActionAC(std::uint32_t value);
    void SetIdleActionDC(std::uint32_t value);
    // Writes the user idle timeout and the machine doze timeout; modified when either differed.
    void SetIdleTimeoutAC(std::uint32_t value);
    void SetIdleTimeoutDC(std::uint32_t value);
    void SetHibernateTimeoutAC(std::uint32_t value);
    void SetHibernateTimeoutDC(std::uint32_t value);
    // Keep only the seven known flags of the word; does not mark the scheme modified.
    void SetIdleActionFlagsAC(std::uint32_t word);
    void SetIdleActionFlagsDC(std::uint32_t word);

    // Turns "standby after S seconds, hibernate H seconds after idleness began" (0 = never) into
    // the Windows idle settings; writes the policy without marking the scheme modified.
    void SetStandbyHibernateAC(std::uint32_t standby, std::uint32_t hibernate);
    void SetStandbyHibernateDC(std::uint32_t standby, std::uint32_t hibernate);

    // Appends the text form (the scheme's section and its tasks section).
    void AppendToStrings(std::vector<std::string>& lines, std::string_view section) const;
    // Replaces the section and its tasks section in the document by the text form, at the end.
    void SaveToIniSection(IniDocument& ini, std::string_view section) const;
    // Loads the policy of the active Windows scheme, then the section's settings and tasks over it.
    // Throws TaskTimeError when a task's offset is outside 0..1439.
    void LoadFromIniSection(const IniDocument& ini, std::string_view section);
    // Loads the scheme of day 1 (Monday) .. 7 (Sunday) from the lines of a week file ("Name",
    // "Desc" and "Index", then LoadFromIniSection). A missing day leaves the name as it was.
    void LoadFromDay(int day, const std::vector<std::string>& week_file);
    void LoadFromDay(int day, const IniDocument& week_file);
    // Human-readable dump for the client's log.
    void DescribeTo(std::vector<std::string>& lines) const;
    // Reads the active Windows scheme's policy into Policy and clears Modified; a read that fails
    // leaves Policy as it was.
    void ReadActivePolicy();

    const WindowsPowerSchemes& Windows() const { return *windows_; }
    void SetWindows(const WindowsPowerSchemes* windows);

    // Called after an activation (by the client's platform code); the owning list re-reads its
    // active index.
    ActivatedCallback OnActivated;
    // Diagnostic sink; each line gets the prefix "  <PS>     ".
    LogCallback OnLog;
    void Log(std::string_view text) const;

private:
    std::int32_t index_ = 0;
    std::string description_;
    std::string name_;
    std::string show_visible_warnings_;
    PowerPolicy policy_{};
    std::int32_t id_ = -1;
    std::int32_t revision_ = 0;
    bool modified_ = false;
    std::unique_ptr<TSchemeTasks> tasks_;
    bool set_wps_ = false;
    std::string power_plan_id_{kBalancedPowerPlan};
    const WindowsPowerSchemes* windows_;
};

// The list of power schemes: on the client the machine's Windows schemes (Refresh), on the console
// the schemes of its database (the store subclass fills it). Owns its schemes.
class TPowerSchemes {
public:
    using LogCallback = std::function<void(std::string_view)>;

    // Enumerates the Windows schemes of the given source (none when null) through Refresh.
    explicit TPowerSchemes(const WindowsPowerSchemes* windows = nullptr);
    TPowerSchemes(const TPowerSchemes&) = delete;
    TPowerSchemes& operator=(const TPowerSchemes&) = delete;
    virtual ~TPowerSchemes() = default;

    // Replaces the list by the machine's Windows schemes and reads the active index.
    void Refresh();
    // Re-reads the index of the active Windows scheme (kept when it cannot be read).
    void RefreshActiveIndex();
    std::uint32_t ActiveIndex() const { return active_index_; }

    std::size_t Count() const { return items_.size(); }
    // The scheme at i, or nullptr when i is out of range.
    TPowerScheme* Items(std::size_t i) const {
        return i < items_.size() ? items_[i].get() : nullptr;
    }

    // First scheme named name (exact, case-sensitive), or named replacement when that is not blank
    // after trimming; its Modified becomes the given value. Null when none matches.
    TPowerScheme* FindByName(std::string_view name, std::string_view replacement = {},
                             bool modified = false);
    // First scheme with that Windows index.
    TPowerScheme* FindByIndex(std::int32_t index) const;
    // First scheme with that database ID; sets its Name to new_name when one is given, and
    // Modified to the given value.
    TPowerScheme* FindByID(std::int32_t id, std::string_view new_name = {}, bool modified = false);
    // First scheme with that name and description (both exact).
    TPowerScheme* FindByNameAndDescription(std::string_view name,
                                           std::string_view description) const;
    bool Exists(std::string_view name, std::string_view description) const {
        return FindByNameAndDescription(name, description) != nullptr;
    }
    // Adds a copy of the scheme (marked modified) whose name becomes default_name when the copy's
    // name is blank after trimming.
    TPowerScheme* AddCopy(const TPowerScheme& scheme, std::string_view default_name);
    // A scheme wired to this list (activation callback, Windows source, log), not added.
    std::unique_ptr<TPowerScheme> NewScheme();
    TPowerScheme* Add(std::unique_ptr<TPowerScheme> scheme);
    void Clear() { items_.clear(); }
    // Remove and free the first matching scheme; false when none matches.
    bool RemoveByNameAndDescription(std::string_view name, std::string_view description);
    bool RemoveByID(std::int32_t id);

    // Diagnostic sink; each line gets the prefix "PowerSchemes: ".
    LogCallback OnLog;
    void Log(std::string_view text) const;

private:
    std::vector<std::unique_ptr<TPowerScheme>> items_;
    std::uint32_t active_index_ = 0;
    const WindowsPowerSchemes* windows_;
};

} // namespace glx
