// The simulated PC's power schemes and plans (powrprof), kept in its registry.

#include "platform/sim/simulated_pc.h"
#include "platform/sim/simulated_pc_internal.h"

#include <cstdio>
#include <cstdlib>

namespace glx {

using sim_detail::EqualNoCase;
using sim_detail::kMachinePolicies;
using sim_detail::kUserPolicies;

// --- PowerSchemesApi: the schemes live in the registry, as on Windows XP ---

SysResult SimulatedPc::PowrProfCall(const char* function) {
    // Every powrprof entry point is gated here. A missing library fails each call, while a
    // function listed in missing_functions (compared case-insensitively) fails only that call. The
    // lock is released on return, so callers may take mutex_ afterwards.
    std::lock_guard lock(mutex_);
    if (state_.powrprof_missing) {
        return SysResult::Missing("Library not found: powrprof.dll");
    }
    for (const auto& missing : state_.missing_functions) {
        if (EqualNoCase(missing, function)) {
            return SysResult::Missing(std::string("Function not found: powrprof.dll.") + function);
        }
    }
    return SysResult::Success();
}

SysResult SimulatedPc::EnumPwrSchemes(std::vector<PwrSchemeEntry>& schemes) {
    if (auto bound = PowrProfCall("EnumPwrSchemes"); !bound.ok) {
        return bound;
    }
    schemes.clear();
    // Schemes live under the thread user's key plus kUserPolicies plus the index. Indexes 0 to 99
    // are scanned, and one without a Name is skipped, so gaps are allowed.
    const std::string user = "\\" + ThreadUserKey() + kUserPolicies;
    for (std::uint32_t index = 0; index < 100; ++index) {
        const std::string key = user + std::to_string(index);
        auto name = ReadString(RegistryRoot::Users, key, "Name");
        if (!name) {
            continue;
        }
        PwrSchemeEntry entry{
            index, *name, ReadString(RegistryRoot::Users, key, "Description").value_or(""),
            ReadBinary(RegistryRoot::Users, key, "Policies").value_or(std::vector<std::uint8_t>{})};
        // The user part is padded or cut to 80 bytes and the machine part to 64, giving the
        // 144-byte policy that WritePwrScheme splits. For example, a 10-byte user blob gets 70
        // zero bytes appended.
        entry.policy.resize(80);
        auto machine = ReadBinary(RegistryRoot::LocalMachine,
                                  kMachinePolicies + std::to_string(index), "Policies")
                           .value_or(std::vector<std::uint8_t>{});
        machine.resize(64);
        entry.policy.insert(entry.policy.end(), machine.begin(), machine.end());
        schemes.push_back(std::move(entry));
    }
    return SysResult::Success();
}

// Every scheme is enumerated and the matching index is picked. An absent index gives
// kFileNotFound, and powrprof gating errors pass through unchanged.
SysResult SimulatedPc::ReadPwrScheme(std::uint32_t index, std::vector<std::uint8_t>& policy) {
    std::vector<PwrSchemeEntry> schemes;
    if (auto result = EnumPwrSchemes(schemes); !result.ok) {
        return result;
    }
    for (const auto& scheme : schemes) {
        if (scheme.index == index) {
            policy = scheme.policy;
            return SysResult::Success();
        }
    }
    return SysResult::Failure(win_error::kFileNotFound);
}

SysResult SimulatedPc::WritePwrScheme(std::uint32_t index, const std::string& name,
                                      const std::string& description,
                                      const std::vector<std::uint8_t>& policy) {
    if (auto bound = PowrProfCall("WritePwrScheme"); !bound.ok) {
        return bound;
    }
    {
        std::lock_guard lock(mutex_);
        // While impersonating, writing needs may_write_schemes.
        if (ImpersonatingLocked() && !state_.may_write_schemes) {
            return SysResult::Failure(win_error::kAccessDenied);
        }
        // Each pending revision mismatch fails one write and is persisted. Because this runs
        // before the size check, even a mis-sized write uses one up.
        if (state_.revision_mismatch_writes > 0) {
            --state_.revision_mismatch_writes;
            SaveStateLocked();
            return SysResult::Failure(win_error::kRevisionMismatch);
        }
    }
    // The policy must be exactly 144 bytes. The first 80 go to the user key and the last 64 to the
    // machine key.
    if (policy.size() != 144) {
        return SysResult::Failure(win_error::kInvalidParameter);
    }
    const std::string key = "\\" + ThreadUserKey() + kUserPolicies + std::to_string(index);
    // The braced list evaluates all four writes, left to right, before any result is checked. A
    // failing write therefore does not stop the later ones; the loop only returns the first
    // failure.
    for (auto result :
         {WriteString(RegistryRoot::Users, key, "Name", name),
          WriteString(RegistryRoot::Users, key, "Description", description),
          WriteBinary(RegistryRoot::Users, key, "Policies", {policy.begin(), policy.begin() + 80}),
          WriteBinary(RegistryRoot::LocalMachine, kMachinePolicies + std::to_string(index),
                      "Policies", {policy.begin() + 80, policy.end()})}) {
        if (!result.ok) {
            return result;
        }
    }
    return SysResult::Success();
}

SysResult SimulatedPc::GetActivePwrScheme(std::uint32_t& index) {
    if (auto bound = PowrProfCall("GetActivePwrScheme"); !bound.ok) {
        return bound;
    }
    const auto text =
        ReadString(RegistryRoot::Users, "\\" + ThreadUserKey() + "\\Control Panel\\PowerCfg",
                   "CurrentPowerPolicy");
    // A missing value gives index 0, and so does a non-numeric text, through atoi.
    index = text ? static_cast<std::uint32_t>(std::atoi(text->c_str())) : 0;
    return SysResult::Success();
}

SysResult SimulatedPc::SetActivePwrScheme(std::uint32_t index) {
    if (auto bound = PowrProfCall("SetActivePwrScheme"); !bound.ok) {
        return bound;
    }
    std::vector<std::uint8_t> policy;
    // The scheme becomes active only if it exists; otherwise ReadPwrScheme's kFileNotFound is
    // returned and nothing is written.
    if (auto found = ReadPwrScheme(index, policy); !found.ok) {
        return found;
    }
    return WriteString(RegistryRoot::Users, "\\" + ThreadUserKey() + "\\Control Panel\\PowerCfg",
                       "CurrentPowerPolicy", std::to_string(index));
}

SysResult SimulatedPc::CanUserWritePwrScheme(bool& allowed) {
    if (auto bound = PowrProfCall("CanUserWritePwrScheme"); !bound.ok) {
        return bound;
    }
    std::lock_guard lock(mutex_);
    // This applies the same rule WritePwrScheme enforces: allowed unless impersonating without
    // may_write_schemes.
    allowed = !ImpersonatingLocked() || state_.may_write_schemes;
    return SysResult::Success();
}

// The admin policy calls bypass PowrProfCall, and reading always succeeds.
std::int32_t SimulatedPc::ReadAdminPowerPolicy(AdminPowerPolicy& policy) {
    std::lock_guard lock(mutex_);
    policy = state_.admin_policy;
    return nt_status::kSuccess;
}

std::int32_t SimulatedPc::WriteAdminPowerPolicy(const AdminPowerPolicy& policy) {
    std::lock_guard lock(mutex_);
    ++state_.admin_writes;
    // A negative (failure) status leaves the policy unchanged, but the write is still counted and
    // saved.
    if (state_.admin_write_status >= 0) {
        state_.admin_policy = policy;
    }
    SaveStateLocked();
    return state_.admin_write_status;
}

SysResult SimulatedPc::PowerSetActiveScheme(const PlanGuid& plan) {
    if (auto bound = PowrProfCall("PowerSetActiveScheme"); !bound.ok) {
        return bound;
    }
    std::lock_guard lock(mutex_);
    // 40 bytes hold the braces, 32 hex digits, 4 hyphens and the terminator (39 used). The bytes
    // are printed in stored order in upper-case hex.
    char text[40];
    std::snprintf(text, sizeof text,
                  "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", plan[0],
                  plan[1], plan[2], plan[3], plan[4], plan[5], plan[6], plan[7], plan[8], plan[9],
                  plan[10], plan[11], plan[12], plan[13], plan[14], plan[15]);
    state_.active_plan = text;
    SaveStateLocked();
    return SysResult::Success();
}

} // namespace glx
