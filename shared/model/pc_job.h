#pragma once

#include "shared/model/datetime.h"
#include "shared/model/ini_document.h"

#include <cstdint>
#include <string>
#include <vector>

namespace glx {

// Job types and frequencies of PC jobs.
inline constexpr std::uint8_t kJobDefrag = 0;
inline constexpr std::uint8_t kJobNever = 0;
inline constexpr std::uint8_t kJobDaily = 1;
inline constexpr std::uint8_t kJobWeekly = 2;
inline constexpr std::uint8_t kJobMonthly = 3;

// The section of the jobs file and of Session.ini that holds the jobs.
inline constexpr std::string_view kJobsSection = "Jobs";

// The week of the month (1..5) that holds the day: weeks run Monday to Sunday and belong to the
// month that holds their Thursday, so 2024-07-31 (a Wednesday) is in week 1 of August. 0 for a
// value that is not a valid date-time.
int WeekOfTheMonth(TDateTime value);

// Whether a job of this frequency last performed at last_performed (0 = never, which counts as
// Saturday 1899-12-30) is due at now: daily when the day of the week differs, weekly when the
// week of the month differs, monthly when the month differs; never for any other frequency.
bool IsJobDue(std::uint8_t frequency, TDateTime last_performed, TDateTime now);

// A recurring maintenance job of a PC (type 0, defragmentation) and how often it runs.
class TPCJobInfo {
public:
    explicit TPCJobInfo(std::uint8_t job_type = kJobDefrag) : job_type_(job_type) {}

    std::uint8_t JobType() const { return job_type_; }
    std::uint8_t Frequency() const { return frequency_; }
    // Marks the job modified when the frequency changes.
    void SetFrequency(std::uint8_t frequency);
    bool Modified() const { return modified_; }
    void SetModified(bool modified) { modified_ = modified; }

    // The key of the frequency: the job type in decimal and " Frequency" ("0 Frequency").
    std::string FrequencyKey() const;

private:
    bool modified_ = false;
    std::uint8_t frequency_ = kJobNever;
    std::uint8_t job_type_;
};

// A job on the client, with the time it was last started.
class TPCJobAction : public TPCJobInfo {
public:
    using TPCJobInfo::TPCJobInfo;

    TDateTime LastPerformed = 0; // 0 = never

    bool IsDue(TDateTime now) const { return IsJobDue(Frequency(), LastPerformed, now); }
    // Frequency 0, not modified, never performed.
    void Reset();
    // The key of the last-performed time in Session.ini ("0 Last Performed").
    std::string LastPerformedKey() const;
};

// The jobs payload sent with CONFIGJOBS and kept as the jobs file: "[Jobs]" and one line
// "<type> Frequency=<frequency>" per job.
std::vector<std::string> JobsPayload(const std::vector<TPCJobInfo>& jobs);

// Reads each job's frequency from a jobs file (default 0; a value outside 0..255 counts as 0).
void LoadJobFrequencies(const IniDocument& jobs_file, std::vector<TPCJobAction>& jobs);
// Reads and writes each job's last-performed time in Session.ini, in the fixed date-time text
// form; a missing or unreadable time is 0.
void LoadJobTimes(const IniDocument& session, std::vector<TPCJobAction>& jobs);
void SaveJobTimes(IniDocument& session, const std::vector<TPCJobAction>& jobs);

} // namespace glx
