// The simulated PC: its folder, state and registry files, hooks and the view from outside.

#include "platform/sim/simulated_pc.h"

#include "platform/sim/simulated_pc_internal.h"

#include <cstdio>
#include <system_error>

namespace glx {

std::unique_ptr<SimulatedPc> SimulatedPc::Open(const std::filesystem::path& root,
                                               std::string& error) {
    std::error_code ec;
    std::filesystem::create_directories(root / "Windows", ec);
    if (!ec) {
        std::filesystem::create_directories(root / "ProgramData", ec);
    }
    if (ec) {
        error = "Cannot create the simulated PC at " + root.string() + ": " + ec.message();
        return nullptr;
    }
    IniDocument ini;
    ini.LoadFromFile(root / kStateFileName);
    SimPcState state;
    state.Load(ini);
    IniDocument registry;
    registry.LoadFromFile(root / kRegistryFileName);
    std::unique_ptr<SimulatedPc> pc(
        new SimulatedPc(std::filesystem::absolute(root, ec), state, std::move(registry)));
    std::lock_guard lock(pc->mutex_);
    pc->SaveStateLocked();
    pc->SyncFilesLocked();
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
    std::filesystem::create_directories(system_dir, ec);
    const auto defrag = system_dir / "Defrag.Exe";
    if (state_.defragmenter) {
        if (!std::filesystem::exists(defrag, ec)) {
            std::FILE* file = std::fopen(defrag.string().c_str(), "wb");
            if (file != nullptr) {
                std::fclose(file);
            }
        }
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
    change(state_);
    SaveStateLocked();
    SyncFilesLocked();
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
    state_.powered_on = true;
    SaveStateLocked();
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
