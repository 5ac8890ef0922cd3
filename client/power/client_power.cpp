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
}

void TClientPower::Detach() {}

// --- PC jobs ---

void TClientPower::LoadJobs() {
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
        if (job.JobType() == kJobDefrag) {
            const DefragStart start = StartDefrag();
            if (start.result != DefragStart::Result::Busy) {
                Log("Starting Defrag Thread");
                Log(start.result == DefragStart::Result::Started
                        ? std::string("Defrag Thread started successfully")
                        : "Error starting Defrag Thread: " + start.error);
            }
        }
        job.LastPerformed = now;
        SaveJobTimes();
    }
}

DefragStart TClientPower::StartDefrag() {
    return {DefragStart::Result::Failed, "Defrag.exe not found"};
}

} // namespace glx
