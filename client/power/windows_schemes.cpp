// Windows power schemes (XP-style, written per user and for the system account) and power plans.
#include "client/power/windows_schemes.h"

#include "client/power/client_power.h"
#include "client/power/user_session.h"
#include "client/service/client_service.h"
#include "client/service/todays_scheme.h"
#include "platform/windows_version.h"

#include <algorithm>
#include <cctype>

namespace glx {

namespace {

const char* const kUserPolicies = "\\Control Panel\\PowerCfg\\PowerPolicies\\";
const char* const kMachinePolicies =
    "\\Software\\Microsoft\\Windows\\CurrentVersion\\Controls Folder\\PowerCfg\\PowerPolicies\\";

// The administrator policy enforced before every activation.
constexpr AdminPowerPolicy kRequiredAdminPolicy{2, 5, 0, 999999999, 0, 999999999};

struct DefaultScheme {
    const char* name;
    const char* description;
    std::uint32_t idle_flags_ac, idle_flags_dc, idle_ac, idle_dc;
    std::uint8_t throttle_ac, throttle_dc;
    std::uint32_t video_ac, video_dc, spindown_ac, spindown_dc;
    std::uint8_t optimise_ac, optimise_dc, fan_ac, fan_dc;
};

constexpr DefaultScheme kDefaultSchemes[] = {
    {"Home/Office Desk",
     "This scheme is suited to most home or desktop computers that are left plugged in all the "
     "time.",
     1, 0, 0, 300, 0, 3, 1200, 300, 0, 600, 1, 1, 100, 80},
    {"Portable/Laptop",
     "This scheme is designed for extended battery life for portable computers on the road.", 1, 1,
     1200, 300, 3, 3, 900, 300, 1800, 300, 1, 1, 100, 80},
    {"Presentation", "This scheme keeps the monitor on for doing presentations.", 1, 1, 0, 900, 3,
     2, 0, 0, 0, 300, 1, 1, 80, 80},
    {"Always On",
     "This scheme keeps the computer running so that it can be accessed from the network.  Use "
     "this scheme if you do not have network wakeup hardware.",
     1, 0, 0, 0, 0, 0, 1200, 900, 0, 1800, 0, 1, 100, 100},
    {"Minimal Power Management",
     "This scheme keeps the computer on and optimizes it for high performance.", 1, 0, 0, 300, 3, 3,
     900, 300, 0, 900, 0, 1, 100, 100},
    {"Max Battery", "This scheme is extremely aggressive for saving power.", 1, 5, 1200, 120, 3, 2,
     900, 60, 0, 180, 1, 1, 100, 50},
};

// Only the first 80 bytes of the serialized policy are kept, the same split WriteSchemeToRegistry
// uses for the per-user "Policies" value.
std::vector<std::uint8_t> UserBytes(const UserPowerPolicy& user) {
    PowerPolicy policy;
    policy.user = user;
    auto bytes = PowerPolicyToBytes(policy);
    bytes.resize(80);
    return bytes;
}

const char* SleepStateName(std::uint32_t state) {
    constexpr const char* kNames[] = {"Unspecified", "Working",   "Sleep1",   "Sleep2",
                                      "Sleep3",      "Hibernate", "Shutdown", "Maximum"};
    // Values of 8 and above have no name in the table and read as "Unknown".
    return state < 8 ? kNames[state] : "Unknown";
}

// Returns -1 for anything that is not a hexadecimal digit. Letters of either case are accepted.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

} // namespace

// Turns a system function that could not be found into a PowerFunctionMissing exception. The
// public routines below catch it, log it, and most of them also store it in LastErrorText; any
// other result is passed through unchanged.
SysResult Bound(const SysResult& result) {
    if (result.IsMissing()) {
        throw PowerFunctionMissing(result.missing);
    }
    return result;
}

// index must be 0 to 5, the rows of kDefaultSchemes. Fields that have no column in the table, such
// as sensitivity 50, maximum sleep state and forced throttle 100, are the same for every default
// scheme.
UserPowerPolicy DefaultUserPolicy(int index) {
    const DefaultScheme& d = kDefaultSchemes[index];
    UserPowerPolicy p;
    p.Revision = 1;
    p.IdleAc = {kPowerActionSleep, d.idle_flags_ac, 0};
    p.IdleDc = {kPowerActionSleep, d.idle_flags_dc, 0};
    p.IdleTimeoutAc = d.idle_ac;
    p.IdleTimeoutDc = d.idle_dc;
    p.IdleSensitivityAc = 50;
    p.IdleSensitivityDc = 50;
    p.ThrottlePolicyAc = d.throttle_ac;
    p.ThrottlePolicyDc = d.throttle_dc;
    p.MaxSleepAc = kPowerStateSleeping3;
    p.MaxSleepDc = kPowerStateSleeping3;
    p.VideoTimeoutAc = d.video_ac;
    p.VideoTimeoutDc = d.video_dc;
    p.SpindownTimeoutAc = d.spindown_ac;
    p.SpindownTimeoutDc = d.spindown_dc;
    p.OptimizeForPowerAc = d.optimise_ac;
    p.OptimizeForPowerDc = d.optimise_dc;
    p.FanThrottleToleranceAc = d.fan_ac;
    p.FanThrottleToleranceDc = d.fan_dc;
    p.ForcedThrottleAc = 100;
    p.ForcedThrottleDc = 100;
    return p;
}

// Dashes must sit at text positions 9, 14, 19 and 24; the 32 hex digits between them fill the 16
// bytes in the order they appear. For example, "{00112233-..." stores 0x00, 0x11, 0x22, 0x33 as
// bytes 0 to 3. The error text is filled in first and cleared only on success.
std::optional<PlanGuid> ParsePlanGuid(const std::string& text, std::string& error) {
    error = "'" + text + "' is not a valid GUID value";
    // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
    if (text.size() != 38 || text.front() != '{' || text.back() != '}') {
        return std::nullopt;
    }
    PlanGuid guid{};
    std::size_t byte = 0;
    // i advances by 2 per byte and by 1 per dash, so after 16 bytes and 4 dashes it reaches
    // exactly 37, the closing brace.
    for (std::size_t i = 1; i < 37;) {
        if (i == 9 || i == 14 || i == 19 || i == 24) {
            if (text[i] != '-') {
                return std::nullopt;
            }
            ++i;
            continue;
        }
        const int hi = HexDigit(text[i]);
        const int lo = HexDigit(text[i + 1]);
        if (hi < 0 || lo < 0) {
            return std::nullopt;
        }
        guid[byte++] = static_cast<std::uint8_t>(hi * 16 + lo);
        i += 2;
    }
    error.clear();
    return guid;
}

// --- PlatformPowerSchemes ---

std::vector<WindowsPowerSchemeInfo> PlatformPowerSchemes::EnumerateSchemes() const {
    std::vector<WindowsPowerSchemeInfo> list;
    // On systems with power plans the old scheme list is never read, so the result is empty.
    if (HasPowerPlans(version_code_)) {
        return list;
    }
    std::vector<PwrSchemeEntry> entries;
    if (!Bound(platform_.Schemes().EnumPwrSchemes(entries)).ok) {
        return list;
    }
    for (const auto& entry : entries) {
        WindowsPowerSchemeInfo info;
        info.Index = static_cast<std::int32_t>(entry.index);
        info.Name = entry.name;
        info.Description = entry.description;
        // A scheme whose policy bytes do not parse still appears, with a default PowerPolicy.
        info.Policy = PowerPolicyFromBytes(entry.policy).value_or(PowerPolicy{});
        list.push_back(std::move(info));
    }
    return list;
}

std::optional<std::uint32_t> PlatformPowerSchemes::ActiveSchemeIndex() const {
    if (HasPowerPlans(version_code_)) {
        return std::nullopt;
    }
    std::uint32_t index = 0;
    if (!Bound(platform_.Schemes().GetActivePwrScheme(index)).ok) {
        return std::nullopt;
    }
    return index;
}

std::optional<PowerPolicy> PlatformPowerSchemes::ReadActivePolicy() const {
    if (HasPowerPlans(version_code_)) {
        return std::nullopt;
    }
    std::uint32_t index = 0;
    // Only a missing function is acted on here; any other failure leaves index at 0, so scheme 0
    // is then read.
    Bound(platform_.Schemes().GetActivePwrScheme(index));
    std::vector<std::uint8_t> bytes;
    if (!Bound(platform_.Schemes().ReadPwrScheme(index, bytes)).ok) {
        return std::nullopt;
    }
    return PowerPolicyFromBytes(bytes);
}

// --- TClientPower: the registry and scheme routines ---

const WindowsPowerSchemes* TClientPower::WindowsSchemes() {
    return windows_.get();
}

std::string TClientPower::ErrorText(std::uint32_t code) {
    return service_->SuspendErrorText(code);
}

// False both when the query fails and when it succeeds but says no.
bool TClientPower::CanUserWritePwrScheme() {
    bool allowed = false;
    return Bound(service_->GetPlatform().Schemes().CanUserWritePwrScheme(allowed)).ok && allowed;
}

// With per_user the per-user half goes under HKEY_USERS for the shell user's SID; otherwise it
// goes under the current user's hive, which is the impersonated user's only while the thread
// impersonates. The machine key always receives the bytes from offset 80 on. Only key creation and
// the binary writes can fail the call; the two string writes are not checked.
bool TClientPower::WriteSchemeToRegistry(std::uint32_t index, const std::string& name,
                                         const std::string& description, bool per_user,
                                         const PowerPolicy& policy, std::string& error) {
    Platform& platform = service_->GetPlatform();
    RegistryAccess& registry = platform.Registry();
    RegistryRoot root = RegistryRoot::CurrentUser;
    std::string user_key = kUserPolicies + std::to_string(index);
    if (per_user) {
        const std::string sid = LoggedOnUserSid(platform);
        if (sid.empty()) {
            error = "Can't get the User SID";
            return false;
        }
        root = RegistryRoot::Users;
        user_key = "\\" + sid + user_key;
    }
    if (const SysResult created = registry.CreateKey(root, user_key); !created.ok) {
        error = ErrorText(created.error);
        return false;
    }
    const auto bytes = PowerPolicyToBytes(policy);
    registry.WriteString(root, user_key, "Description", description);
    registry.WriteString(root, user_key, "Name", name);
    if (const SysResult written =
            registry.WriteBinary(root, user_key, "Policies", {bytes.begin(), bytes.begin() + 80});
        !written.ok) {
        error = ErrorText(written.error);
        return false;
    }
    const std::string machine_key = kMachinePolicies + std::to_string(index);
    if (!registry.CreateKey(RegistryRoot::LocalMachine, machine_key).ok) {
        error = "Error opening machine policy key";
        return false;
    }
    if (const SysResult written = registry.WriteBinary(
            RegistryRoot::LocalMachine, machine_key, "Policies", {bytes.begin() + 80, bytes.end()});
        !written.ok) {
        error = ErrorText(written.error);
        return false;
    }
    return true;
}

// Deletes the user's whole PowerPolicies tree and rebuilds it with the six default schemes at
// indices 0 to 5, with policy 0 marked current.
void TClientPower::ResetUserPowerPolicies(const std::string& user_key) {
    RegistryAccess& registry = service_->GetPlatform().Registry();
    const std::string base = "\\" + user_key + "\\Control Panel\\PowerCfg";
    if (registry.KeyExists(RegistryRoot::Users, base + "\\PowerPolicies")) {
        registry.DeleteTree(RegistryRoot::Users, base + "\\PowerPolicies");
    }
    if (!registry.CreateKey(RegistryRoot::Users, base).ok) {
        return;
    }
    registry.WriteString(RegistryRoot::Users, base, "CurrentPowerPolicy", "0");
    // The count of 6 matches the rows of kDefaultSchemes.
    for (int i = 0; i < 6; ++i) {
        const std::string key = base + "\\PowerPolicies\\" + std::to_string(i);
        registry.CreateKey(RegistryRoot::Users, key);
        registry.WriteString(RegistryRoot::Users, key, "Name", kDefaultSchemes[i].name);
        registry.WriteString(RegistryRoot::Users, key, "Description",
                             kDefaultSchemes[i].description);
        registry.WriteBinary(RegistryRoot::Users, key, "Policies", UserBytes(DefaultUserPolicy(i)));
    }
}

bool TClientPower::SaveAsWindowsScheme(const TPowerScheme& scheme) {
    Platform& platform = service_->GetPlatform();
    const auto write = [&] {
        return Bound(platform.Schemes().WritePwrScheme(static_cast<std::uint32_t>(scheme.Index()),
                                                       scheme.Name(), scheme.Description(),
                                                       PowerPolicyToBytes(scheme.Policy())));
    };
    // A second attempt is made only when the system is not Windows 9x and the error is a revision
    // mismatch; every other failure is logged and returned as false.
    SysResult result = write();
    if (result.ok) {
        return true;
    }
    const char* api =
        IsWindows9x(service_->WindowsVersionCode()) ? "WritePwrSchemeA" : "WritePwrSchemeW";
    if (IsWindows9x(service_->WindowsVersionCode()) ||
        result.error != win_error::kRevisionMismatch) {
        Log(std::string(api) + " Failed with error: " + ErrorText(result.error));
        return false;
    }
    Log(">> Revision Level Error: Attempting to reset Power Policies <<");
    const std::string account = platform.System().ThreadAccountName();
    Log(">> Resetting for user: \"" + account + "\" <<");
    // An empty account name or "SYSTEM" resets the .DEFAULT hive. Otherwise the shell user's SID
    // is used, and when that SID cannot be found nothing is reset but the write is still retried
    // once.
    if (account.empty() || account == "SYSTEM") {
        ResetUserPowerPolicies(".DEFAULT");
    } else if (const std::string sid = LoggedOnUserSid(platform); !sid.empty()) {
        ResetUserPowerPolicies(sid);
    }
    result = write();
    if (result.ok) {
        Log("2nd Attempt successful");
        return true;
    }
    Log("2nd Attempt WritePwrSchemeW Failed with error: " + ErrorText(result.error));
    return false;
}

// Reads the administrator policy and writes kRequiredAdminPolicy only when it differs, then reads
// it again to log the result. The read and write return signed status codes, where any negative
// value is a failure.
void TClientPower::EnsureAdminPowerPolicy() {
    PowerSchemesApi& api = service_->GetPlatform().Schemes();
    Log("---------");
    Log("Getting the Admin Power Policy");
    const auto describe = [this](const AdminPowerPolicy& p) {
        Log("Current Admin Settings");
        Log("       Video Timeout Range: " + std::to_string(p.MinVideoTimeout) + " - " +
            std::to_string(p.MaxVideoTimeout));
        Log("       Disk Spindown Range: " + std::to_string(p.MinSpindownTimeout) + " - " +
            std::to_string(p.MaxSpindownTimeout));
        Log(std::string("           Min Sleep: ") + SleepStateName(p.MinSleep));
        Log(std::string("           Max Sleep: ") + SleepStateName(p.MaxSleep));
    };
    AdminPowerPolicy current;
    const std::int32_t status = api.ReadAdminPowerPolicy(current);
    if (status < 0) {
        Log("Failed to get the Admin Power Policy.  Error is: " +
            ErrorText(static_cast<std::uint32_t>(status)));
    } else {
        describe(current);
        if (!(current == kRequiredAdminPolicy)) {
            Log("Adjusting Admin Power Policy");
            Log("Setting the Admin Power Policy for user: " +
                service_->GetPlatform().System().ThreadAccountName());
            const std::int32_t set = api.WriteAdminPowerPolicy(kRequiredAdminPolicy);
            if (set >= 0) {
                Log("Successfully set the Admin Power Policy");
            } else if (set == nt_status::kAccessDenied) {
                Log("Failed to set the Admin Power Policy.  Access Denied. ErrorCode is: " +
                    std::to_string(set));
            } else if (set == nt_status::kBufferTooSmall) {
                Log("Failed to set the Admin Power Policy.  Buffer is too small. ErrorCode is: " +
                    std::to_string(set));
            } else {
                Log("Failed to set the Admin Power Policy.  Error is: " +
                    ErrorText(static_cast<std::uint32_t>(set)));
            }
            Log("Reading the Admin Power Policy Again");
            if (api.ReadAdminPowerPolicy(current) >= 0) {
                describe(current);
            } else {
                Log("Failed on 2nd reading");
            }
        }
    }
    Log("---------");
}

// One more than the largest index in the list, or 0 for an empty list. For example, indices 0, 1
// and 4 give 5, so gaps are not reused.
std::uint32_t TClientPower::NewSchemeIndex(const TPowerSchemes& schemes) {
    if (schemes.Count() == 0) {
        return 0;
    }
    std::uint32_t largest = 0;
    for (std::size_t i = 0; i < schemes.Count(); ++i) {
        largest = std::max(largest, static_cast<std::uint32_t>(schemes.Items(i)->Index()));
    }
    return largest + 1;
}

bool TClientPower::CreateAsNewWindowsPowerScheme(TPowerSchemes& schemes, const std::string& name,
                                                 const std::string& description) {
    Log("========");
    const std::uint8_t code = service_->WindowsVersionCode();
    // Version codes 2 and 5 are refused outright, as are systems with power plans and users who
    // may not write schemes.
    if (code == 2 || code == 5) {
        Log("OS does not support Power Schemes - Cannot create");
        return false;
    }
    if (HasPowerPlans(code)) {
        Log("OS does not support old style Power Schemes - Cannot create");
        return false;
    }
    if (!CanUserWritePwrScheme()) {
        Log("Not permitted to write power schemes - cannot create");
        return false;
    }
    const std::uint32_t index = NewSchemeIndex(schemes);
    Log("Creating using index: " + std::to_string(index));
    auto scheme = schemes.NewScheme();
    Log("CreateAsNewWindowsPowerScheme Routine Starting");
    scheme->SetName(name);
    scheme->SetDescription(description);
    scheme->SetIndex(static_cast<std::int32_t>(index));
    scheme->SetShowVisibleWarnings("0");
    // The new scheme starts from the currently active policy before it is saved under the new
    // index.
    scheme->ReadActivePolicy();
    const bool saved = SaveAsWindowsScheme(*scheme);
    Log("CreateAsNewWindowsPowerSchemeRoutine Ending");
    Log(saved ? "Scheme Created Successfully" : "Failed in CreateAsNewWindowsPowerScheme");
    // The scheme joins the list even when saving failed.
    schemes.Add(std::move(scheme));
    Log("========");
    return saved;
}

// Today's scheme from the week-file lines, over the active Windows policy.
std::unique_ptr<TPowerScheme> TClientPower::TodayFromLines(const std::vector<std::string>& lines) {
    // Only TaskTimeError is swallowed; any other exception from loading reaches the caller.
    auto scheme = std::make_unique<TPowerScheme>(windows_.get());
    try {
        scheme->LoadFromDay(service_->DayOfWeek, lines);
    } catch (const TaskTimeError&) {
        // The tasks do not matter here.
    }
    return scheme;
}

void TClientPower::ConfigureWindowsScheme(const std::vector<std::string>& lines) {
    TPowerSchemes schemes(windows_.get());
    const auto today = TodayFromLines(lines);
    Log("  Configuring Windows Power Scheme: '" + today->Name() + "'");
    if (TPowerScheme* existing = schemes.FindByName(today->Name())) {
        Log("  A Scheme of that name already exists - adjusting settings");
        const std::int32_t index = existing->Index();
        // Assign also copies the index, so the existing Windows index is saved first and restored
        // afterwards, and the save overwrites that scheme rather than creating another.
        existing->Assign(*today);
        existing->SetIndex(index);
        Log("  Saving Scheme as Windows Scheme");
        SaveAsWindowsScheme(*existing);
        return;
    }
    Log("  No scheme of this name exists - creating");
    if (!CreateAsNewWindowsPowerScheme(schemes, today->Name(), today->Description())) {
        Log("  Failed creating new Windows Power scheme - cannot continue");
        return;
    }
    // Creating saved the active policy under the new name; this second save replaces it with
    // today's settings.
    TPowerScheme* created = schemes.FindByName(today->Name());
    if (created == nullptr) {
        Log("  *** Failed finding the scheme we just created ***");
        return;
    }
    Log("  Applying Settings");
    const std::int32_t index = created->Index();
    created->Assign(*today);
    created->SetIndex(index);
    Log("  Saving Scheme as Windows Scheme");
    SaveAsWindowsScheme(*created);
}

// Writes the registry directly instead of using the scheme functions, always for the shell user's
// SID, so it fails with "Can't get the User SID" when nobody runs the shell.
void TClientPower::ForceInstallScheme(const std::vector<std::string>& lines) {
    TPowerSchemes schemes(windows_.get());
    const auto today = TodayFromLines(lines);
    Log("  Force-Installing Windows Power Scheme: '" + today->Name() + "'");
    std::string error;
    if (const TPowerScheme* existing = schemes.FindByName(today->Name())) {
        Log("  A Windows Power Scheme of that name already exists - adjusting settings");
        Log(WriteSchemeToRegistry(static_cast<std::uint32_t>(existing->Index()), today->Name(),
                                  today->Description(), true, today->Policy(), error)
                ? std::string("  Scheme Installed ok")
                : "  Error writing Power Scheme details: " + error);
        return;
    }
    Log("  No Windows Power Scheme of this name exists - creating");
    const std::uint32_t index = NewSchemeIndex(schemes);
    Log("Creating using index: " + std::to_string(index));
    Log(WriteSchemeToRegistry(index, today->Name(), today->Description(), true, today->Policy(),
                              error)
            ? std::string("  Windows Power Scheme Installed ok")
            : "  Error writing Power Scheme details: " + error);
}

// The callback captures this, so it must not outlive this object.
TImpersonation::LogCallback TClientPower::LogSink() {
    return [this](std::string_view text) { Log(text); };
}

// The scheme list is built while impersonating, so the first ConfigureWindowsScheme edits the
// logged-on user's schemes. A user who may not write schemes is reverted, and the scheme is then
// force-installed from the service's context.
void TClientPower::WriteSchemeToProfiles(const std::vector<std::string>& week_lines) {
    try {
        Log("-----");
        Log("Writing Windows power scheme details to Windows profiles");
        Log("Starting Impersonation");
        {
            TImpersonation user(service_->GetPlatform(), service_->WindowsVersionCode(), LogSink());
            if (user.Impersonate()) {
                Log("Impersonation OK.  Checking the current user: " + user.UserName());
                if (CanUserWritePwrScheme()) {
                    Log("User has sufficient privileges to write power schemes");
                    ConfigureWindowsScheme(week_lines);
                } else {
                    Log("This user is not permitted to write power schemes.  Reverting..");
                    user.Revert();
                    Log("Force Installing scheme");
                    ForceInstallScheme(week_lines);
                }
            } else {
                Log("No user logged on - not writing for the current user");
            }
            Log("Reverting to System Context");
        }
        Log("Writing for system");
        ConfigureWindowsScheme(week_lines);
        Log("Windows power scheme details written to Windows profiles");
        Log("-----");
    } catch (const PowerFunctionMissing& e) {
        Log(e.what());
        service_->LastErrorText = e.what();
    }
}

void TClientPower::SwapWithActiveScheme(const std::string& name) {
    try {
        Log("Swapping Active Windows Power Scheme Details for logged on user");
        Log("Starting Impersonation");
        TImpersonation user(service_->GetPlatform(), service_->WindowsVersionCode(), LogSink());
        if (!user.Impersonate()) {
            Log("Impersonation failed.  No user logged on");
            return;
        }
        Log("Impersonation OK.  Swapping Windows Power scheme details for user: " +
            user.UserName());
        TPowerSchemes schemes(windows_.get());
        TPowerScheme* ours = schemes.FindByName(name);
        TPowerScheme* active =
            schemes.FindByIndex(static_cast<std::int32_t>(schemes.ActiveIndex()));
        if (active == nullptr) {
            Log("Could not find the currently active windows power scheme");
            active = ours;
        }
        if (ours == nullptr) {
            Log("Could not find our windows power scheme");
            return;
        }
        Log("Active Scheme is: " + active->Name() + " (" + std::to_string(active->Index()) + ")");
        Log("Our Scheme is: " + ours->Name() + " (" + std::to_string(ours->Index()) + ")");
        Log("Swapping Details");
        if (CanUserWritePwrScheme()) {
            Log("User has rights to alter windows power schemes");
            // A copy of the active scheme is kept because Assign overwrites it before its details
            // are given to ours; each scheme then gets its own index back before saving.
            TPowerScheme saved;
            saved.Assign(*active);
            const std::int32_t active_index = active->Index();
            const std::int32_t our_index = ours->Index();
            active->Assign(*ours);
            active->SetIndex(active_index);
            ours->Assign(saved);
            ours->SetIndex(our_index);
            SaveAsWindowsScheme(*ours);
            SaveAsWindowsScheme(*active);
            Log("Swapped");
        } else {
            Log("User does not have rights to alter windows power schemes - reverting");
            user.Revert();
            std::string error;
            Log("Force writing our windows power scheme as the active windows power scheme");
            // Our details go to the active scheme's index and the active details to ours, written
            // straight to the registry in the service's context for the shell user's SID.
            if (!WriteSchemeToRegistry(static_cast<std::uint32_t>(active->Index()), ours->Name(),
                                       ours->Description(), true, ours->Policy(), error)) {
                Log("Error writing our windows power scheme as the active windows power scheme: " +
                    error);
            }
            Log("Force writing the previously active windows power scheme as our windows power "
                "scheme");
            if (!WriteSchemeToRegistry(static_cast<std::uint32_t>(ours->Index()), active->Name(),
                                       active->Description(), true, active->Policy(), error)) {
                Log("Error writing the active windows power scheme as our windows power scheme: " +
                    error);
            }
        }
        // The impersonation's destructor at the end of the try block does the actual revert; the
        // message is logged only when it will.
        if (user.Impersonating()) {
            Log("Reverting to System Context");
        }
    } catch (const PowerFunctionMissing& e) {
        Log(e.what());
        service_->LastErrorText = e.what();
    }
}

// Returns 0 when no scheme has the name, 1 when activation failed or a function was missing (with
// LastErrorText set), and 2 when the scheme was activated. The administrator policy is enforced
// before every activation.
int TClientPower::DoActivateWindowsPowerScheme(const std::string& name) {
    Log("-------------------------");
    Log("DoActivateWindowsPowerScheme Started");
    service_->LastErrorText.clear();
    int result = 0;
    try {
        TPowerSchemes schemes(windows_.get());
        if (TPowerScheme* scheme = schemes.FindByName(name)) {
            Log("Windows Power Scheme Found.  Index is: " + std::to_string(scheme->Index()));
            Log("Assigning Debug event");
            EnsureAdminPowerPolicy();
            Log("======");
            Log("Activate called for scheme: " + scheme->Name());
            const SysResult activated = Bound(service_->GetPlatform().Schemes().SetActivePwrScheme(
                static_cast<std::uint32_t>(scheme->Index())));
            if (activated.ok) {
                Log("Scheme Activated OK");
                Log("Windows Power Scheme Activated Successfully");
                result = 2;
            } else {
                const std::string text = ErrorText(activated.error);
                Log("Failed activating scheme: " + std::to_string(scheme->Index()) +
                    " Error is: " + text);
                service_->LastErrorText = text;
                result = 1;
            }
            Log("======");
            Log("Unwiring Debug event");
        } else {
            Log("Windows Power Scheme not found... known schemes are:");
            for (std::size_t i = 0; i < schemes.Count(); ++i) {
                Log("   " + std::to_string(i) + ") " + schemes.Items(i)->Name());
            }
        }
    } catch (const PowerFunctionMissing& e) {
        Log(e.what());
        service_->LastErrorText = e.what();
        result = 1;
    }
    Log("DoActivateWindowsPowerScheme Complete");
    Log("-------------------------");
    return result;
}

bool TClientPower::ApplyPowerPlan(const std::string& plan_id) {
    std::string& error_text = service_->LastErrorText;
    if (!HasPowerPlans(service_->WindowsVersionCode())) {
        error_text = "OS does not support Power Plans - cannot apply";
        return false;
    }
    std::string trimmed = plan_id;
    // Strips spaces and tabs from both ends of the copy; an all-blank id becomes empty, since
    // erasing from npos removes everything. Parsing below still uses plan_id as given.
    trimmed.erase(0, trimmed.find_first_not_of(" \t"));
    trimmed.erase(trimmed.find_last_not_of(" \t") + 1);
    if (trimmed.empty()) {
        error_text = "Power Plan GUID is blank - cannot apply";
        return false;
    }
    // The checks run in a fixed order, and each sets its own error text: power plan support, a
    // blank id, the SetWPS switch, GUID syntax, then the system call.
    if (!service_->SetWPS) {
        error_text = "Not setting PowerPlan (SetWPS=0)";
        return false;
    }
    std::string parse_error;
    const auto guid = ParsePlanGuid(plan_id, parse_error);
    if (!guid) {
        error_text = "Power Plan GUID \"" + plan_id + "\" is not valid.  Error is: " + parse_error;
        return false;
    }
    const SysResult result = service_->GetPlatform().Schemes().PowerSetActiveScheme(*guid);
    if (result.IsMissing()) {
        error_text = result.missing;
        return false;
    }
    if (!result.ok) {
        error_text = ErrorText(result.error);
        return false;
    }
    return true;
}

std::vector<SchemeNameEntry> TClientPower::GetSchemeNames(bool logged_on_user) {
    std::vector<SchemeNameEntry> names;
    try {
        std::optional<TImpersonation> user;
        if (logged_on_user) {
            Log("GetLoggedOnSchemeNames Routine Starting");
            user.emplace(service_->GetPlatform(), service_->WindowsVersionCode(), LogSink());
            // The result of Impersonate is ignored, so with nobody logged on the names come from
            // the service's own schemes.
            user->Impersonate(); // nobody logged on: the service's own schemes
        }
        TPowerSchemes schemes(windows_.get());
        for (std::size_t i = 0; i < schemes.Count(); ++i) {
            names.push_back({schemes.Items(i)->Name(), schemes.Items(i)->Description()});
        }
        if (logged_on_user) {
            // Resetting the optional destroys the impersonation and reverts the thread before the
            // routine's end is logged; on an exception the optional's destructor does the same.
            user.reset();
            Log("GetLoggedOnSchemeNames Routine Complete");
        }
    } catch (const PowerFunctionMissing& e) {
        Log(e.what());
    }
    return names;
}

std::optional<std::vector<std::string>> TClientPower::GetSchemeSettings(const std::string& name) {
    try {
        TPowerSchemes schemes(windows_.get());
        const TPowerScheme* scheme = schemes.FindByName(name);
        if (scheme == nullptr) {
            return std::nullopt;
        }
        IniDocument ini;
        // The scheme is written to an in-memory INI document and read back as text lines: a
        // "[section]" header, then key=value lines, then a blank line after each section.
        scheme->SaveToIniSection(ini, "General");
        std::vector<std::string> lines;
        for (const auto& section : ini.ReadSections()) {
            lines.push_back("[" + section + "]");
            for (const auto& key : ini.ReadSection(section)) {
                lines.push_back(key + "=" + ini.ReadString(section, key, ""));
            }
            lines.push_back("");
        }
        return lines;
    } catch (const PowerFunctionMissing& e) {
        Log(e.what());
        return std::nullopt;
    }
}

} // namespace glx
