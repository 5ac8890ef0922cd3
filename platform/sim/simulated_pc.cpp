// The simulated PC: its folder, state and registry files, hooks and the view from outside.

#include "platform/sim/simulated_pc.h"

#include "platform/sim/simulated_pc_internal.h"

#include <cstdio>
#include <system_error>

namespace glx {

namespace {

// Makes `folder`, whose parent exists as a rule: one call where create_directories makes several.
void MakeFolder(const std::filesystem::path& folder, std::error_code& ec) {
    if (!std::filesystem::create_directory(folder, ec) && ec) {
        std::filesystem::create_directories(folder, ec);
    }
}

} // namespace

bool WriteNewSimFile(const std::filesystem::path& file, std::string_view text) {
    // "x": refused when the file exists.
    std::FILE* out = std::fopen(file.string().c_str(), "wbx");
    if (out == nullptr) {
        return false;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    if (std::fclose(out) != 0 || !written) {
        std::error_code ec;
        std::filesystem::remove(file, ec);
        return false;
    }
    return true;
}

std::unique_ptr<SimulatedPc> SimulatedPc::Open(const std::filesystem::path& root,
                                               std::string& error,
                                               const std::function<void(SimPcState&)>& adjust) {
    std::error_code ec;
    MakeFolder(root, ec);
    if (!ec) {
        MakeFolder(root / "Windows", ec);
    }
    if (ec) {
        error = "Cannot create the simulated PC at " + root.string() + ": " + ec.message();
        return nullptr;
    }
    IniDocument ini;
    const bool had_state = ini.LoadFromFile(root / kStateFileName);
    SimPcState state;
    state.Load(ini);
    if (adjust) {
        adjust(state);
    }
    IniDocument registry;
    registry.LoadFromFile(root / kRegistryFileName);
    std::unique_ptr<SimulatedPc> pc(
        new SimulatedPc(std::filesystem::absolute(root, ec), state, std::move(registry)));
    std::lock_guard lock(pc->mutex_);
    // The state file gets the defaults of whatever it lacks, and is written only when that (or
    // `adjust`) changed it.
    const std::string before = had_state ? ini.ToText() : std::string();
    pc->state_.Save(ini);
    const std::string after = ini.ToText();
    if (!had_state) {
        if (!WriteNewSimFile(root / kStateFileName, after)) {
            ini.SaveToFile(root / kStateFileName);
        }
    } else if (after != before) {
        ini.SaveToFile(root / kStateFileName);
    }
    // The system directory is made when first asked for; a defragmenter the state has taken away
    // goes at once.
    if (!pc->state_.defragmenter) {
        pc->SyncFilesLocked();
    }
    return pc;
}

SimulatedPc::SimulatedPc(std::filesystem::path root, SimPcState state, IniDocument registry)
    : root_(std::move(root)), state_(std::move(state)), registry_(std::move(registry)) {
    // The interactive window station and desktop as Windows sets them up: the system account
    // and the administrators have full access.
    const AccessEntry system{true, *SidFromText("S-1-5-18"), 0x000F037F};
    const AccessEntry admins{true, *SidFromText("S-1-5-32-544"), 0x000F037F};
    desktop_access_[DesktopObject::WindowStation] = {system, admins};
    desktop_access_[DesktopObject::Desktop] = {system, admins};
}

void SimulatedPc::SyncFilesLocked() {
    // The defragmenter is present or not as the state says.
    std::error_code ec;
    const auto system_dir = root_ / "Windows" / "system32";
    const auto defrag = system_dir / "Defrag.Exe";
    if (state_.defragmenter) {
        MakeFolder(system_dir, ec);
        // "x": made only when it is not there yet.
        std::FILE* file = std::fopen(defrag.string().c_str(), "wbx");
        if (file != nullptr) {
            std::fclose(file);
        }
        system_folder_made_ = true;
    } else {
        std::filesystem::remove(defrag, ec);
    }
}

void SimulatedPc::SaveStateLocked() {
    IniDocument ini;
    ini.LoadFromFile(root_ / kStateFileName);
    state_.Save(ini);
    ini.SaveToFile(root_ / kStateFileName);
}

void SimulatedPc::SaveRegistryLocked() {
    registry_.SaveToFile(root_ / kRegistryFileName);
}

SimPcState SimulatedPc::State() const {
    std::lock_guard lock(mutex_);
    return state_;
}

void SimulatedPc::UpdateState(const std::function<void(SimPcState&)>& change) {
    std::lock_guard lock(mutex_);
    const SimPcState before = state_;
    change(state_);
    if (state_ == before) {
        return; // the file already says so
    }
    SaveStateLocked();
    if (state_.defragmenter != before.defragmenter &&
        (system_folder_made_ || !state_.defragmenter)) {
        SyncFilesLocked();
    }
}

void SimulatedPc::SetSleepHook(std::function<void(bool hibernate)> hook) {
    std::lock_guard lock(mutex_);
    sleep_hook_ = std::move(hook);
}

void SimulatedPc::SetShutdownHook(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    shutdown_hook_ = std::move(hook);
}

void SimulatedPc::Deliver(std::uint32_t code) {
    std::lock_guard lock(sink_mutex_);
    if (power_sink_ != nullptr) {
        power_sink_->OnPowerBroadcast(code);
    }
}

void SimulatedPc::Broadcast(std::uint32_t code) {
    Deliver(code);
}

void SimulatedPc::SendServiceControl(ServiceControl control) {
    std::lock_guard lock(sink_mutex_);
    if (control_sink_ != nullptr) {
        control_sink_->OnServiceControl(control);
    }
}

void SimulatedPc::PowerOn() {
    std::lock_guard lock(mutex_);
    if (!state_.powered_on) {
        state_.powered_on = true;
        SaveStateLocked();
    }
}

int SimulatedPc::BeepCount() const {
    std::lock_guard lock(mutex_);
    return beeps_;
}

std::vector<SimKeyEvent> SimulatedPc::KeyEvents() const {
    std::lock_guard lock(mutex_);
    return keys_;
}

bool SimulatedPc::AcceptsStopAndPause() const {
    std::lock_guard lock(mutex_);
    return accepts_stop_;
}

ServiceRunStatus SimulatedPc::ReportedStatus() const {
    std::lock_guard lock(mutex_);
    return reported_;
}

std::set<std::string> SimulatedPc::EnabledPrivileges() const {
    std::lock_guard lock(mutex_);
    return enabled_privileges_;
}

std::set<std::filesystem::path> SimulatedPc::SecuredPaths() const {
    std::lock_guard lock(mutex_);
    return secured_;
}

std::vector<std::string> SimulatedPc::AuthorizedApplications() const {
    std::lock_guard lock(mutex_);
    return authorized_;
}

std::optional<ShutdownRequest> SimulatedPc::LastShutdownRequest() const {
    std::lock_guard lock(mutex_);
    return last_shutdown_;
}

} // namespace glx
