/*
 * Wires the client's power control to its service and runs the PC jobs. Attach must come first: it
 * stores the service pointer that every other method dereferences, and it builds the Windows
 * scheme helper and the defragmentation worker from the service's platform and version code. Job
 * times are read from the jobs file and the session file, advanced by CheckJobs, and written back
 * to the session file. Detach destroys the worker.
 */
#include "client/power/client_power.h"

#include "client/service/client_service.h"
#include "shared/model/ini_document.h"

#include <system_error>

namespace glx {

TClientPower::TClientPower() = default;
TClientPower::~TClientPower() = default;

void TClientPower::Attach(TClientService& service) {
    service_ = &service;
    windows_ =
        std::make_unique<PlatformPowerSchemes>(service.GetPlatform(), service.WindowsVersionCode());
    // The worker's callbacks capture the service pointer, not this, so they call KeepAwake and
    // DebugMsg on the service directly; the service must outlive the worker.
    TClientService* owner = &service;
    defrag_ = std::make_unique<TDefragThread>(
        service.GetPlatform(), service.WindowsVersionCode(),
        [owner](std::uint32_t flags) { return owner->KeepAwake(flags); },
        [owner](std::string_view text) { owner->DebugMsg("Defrag: " + std::string(text)); });
}

void TClientPower::Detach() {
    defrag_.reset();
}

bool TClientPower::RunInUserSession(const std::string& program, const std::string& parameters,
                                    const ProcessEnvironment& environment) {
    return glx::RunInUserSession(service_->GetPlatform(), service_->WindowsVersionCode(), program,
                                 parameters, LogSink(), environment);
}

// --- PC jobs ---

void TClientPower::LoadJobs() {
    // Every job is reset first, so a missing jobs file leaves the jobs reset rather than keeping
    // stale times.
    for (auto& job : jobs_) {
        job.Reset();
    }
    std::error_code ec;
    if (!std::filesystem::is_regular_file(service_->JobsFile(), ec)) {
        return;
    }
    IniDocument jobs_file;
    jobs_file.LoadFromFile(service_->JobsFile());
    LoadJobFrequencies(jobs_file, jobs_);
    LoadJobTimes(service_->ReadSessionFile(), jobs_);
}

void TClientPower::SaveJobTimes() {
    service_->EditSessionFile([this](IniDocument& session) { glx::SaveJobTimes(session, jobs_); });
}

void TClientPower::ReloadJobsAfterConfigure() {
    // The times are reset and saved before the reload, so LoadJobs reads the cleared times back
    // from the session file.
    for (auto& job : jobs_) {
        job.Reset();
    }
    SaveJobTimes();
    LoadJobs();
}

void TClientPower::CheckJobs() {
    const TDateTime now = service_->GetClock().Now();
    for (auto& job : jobs_) {
        if (!job.IsDue(now)) {
            continue;
        }
        if (job.JobType() == kJobDefrag && defrag_ && !defrag_->Busy()) {
            Log("Starting Defrag Thread");
            const DefragStart start = defrag_->StartRun();
            if (start.result == DefragStart::Result::Started) {
                Log("Defrag Thread started successfully");
            } else if (start.result == DefragStart::Result::Failed) {
                Log("Error starting Defrag Thread: " + start.error);
            }
        }
        // The time is recorded whether or not the defragmenter started, and it is saved to the
        // session file at once.
        job.LastPerformed = now;
        SaveJobTimes();
    }
}

DefragStart TClientPower::StartDefrag() {
    if (!defrag_) {
        return {DefragStart::Result::Failed, "Defrag.exe not found"};
    }
    return defrag_->StartRun();
}

} // namespace glx
