/*
 * Decides when a recurring PC job is due and moves job settings between INI documents. IsJobDue
 * compares the last-performed time with now using the weekday, the week of the month from
 * WeekOfTheMonth, or the month. Frequencies are read from the jobs file into TPCJobAction objects
 * and written out by JobsPayload. The last-performed times are loaded from and saved to
 * Session.ini.
 */
#include "shared/model/pc_job.h"

namespace glx {

int WeekOfTheMonth(TDateTime value) {
    const int day_of_week = DayOfTheWeek(value);
    if (day_of_week == 0) {
        return 0;
    }
    // With Monday as day 1, adding 4 - day_of_week moves to the Thursday of the same week. For
    // Sunday 2024-08-04 (day 7) that is -3, which lands on Thursday 2024-08-01, so the week is 1.
    const TDateTime thursday = DateOf(value) + (4 - day_of_week);
    const DateParts date = DecodeDate(thursday);
    // A Thursday on day 8 to 14 of its month gives (7..13) / 7 + 1 = 2.
    return date.day == 0 ? 0 : (date.day - 1) / 7 + 1;
}

bool IsJobDue(std::uint8_t frequency, TDateTime last_performed, TDateTime now) {
    switch (frequency) {
    case kJobDaily:
        // Only the weekday is compared, so a job last run exactly seven days ago is not due.
        return DayOfTheWeek(now) != DayOfTheWeek(last_performed);
    case kJobWeekly:
        return WeekOfTheMonth(now) != WeekOfTheMonth(last_performed);
    case kJobMonthly:
        // The year is not compared, so July of one year and July of the next count as the same
        // month.
        return DecodeDate(now).month != DecodeDate(last_performed).month;
    default:
        return false;
    }
}

void TPCJobInfo::SetFrequency(std::uint8_t frequency) {
    if (frequency != frequency_) {
        frequency_ = frequency;
        modified_ = true;
    }
}

std::string TPCJobInfo::FrequencyKey() const {
    return std::to_string(job_type_) + " Frequency";
}

void TPCJobAction::Reset() {
    SetFrequency(kJobNever);
    // This must follow SetFrequency, which marks the job modified when the frequency changes.
    SetModified(false);
    LastPerformed = 0;
}

std::string TPCJobAction::LastPerformedKey() const {
    return std::to_string(JobType()) + " Last Performed";
}

std::vector<std::string> JobsPayload(const std::vector<TPCJobInfo>& jobs) {
    std::vector<std::string> lines{"[" + std::string(kJobsSection) + "]"};
    for (const auto& job : jobs) {
        lines.push_back(job.FrequencyKey() + "=" + std::to_string(job.Frequency()));
    }
    return lines;
}

void LoadJobFrequencies(const IniDocument& jobs_file, std::vector<TPCJobAction>& jobs) {
    for (auto& job : jobs) {
        const auto value = jobs_file.ReadInteger(kJobsSection, job.FrequencyKey(), 0);
        job.SetFrequency(value >= 0 && value <= 255 ? static_cast<std::uint8_t>(value) : kJobNever);
    }
}

void LoadJobTimes(const IniDocument& session, std::vector<TPCJobAction>& jobs) {
    for (auto& job : jobs) {
        job.LastPerformed = session.ReadDateTime(kJobsSection, job.LastPerformedKey(), 0);
    }
}

void SaveJobTimes(IniDocument& session, const std::vector<TPCJobAction>& jobs) {
    for (const auto& job : jobs) {
        session.WriteDateTime(kJobsSection, job.LastPerformedKey(), job.LastPerformed);
    }
}

} // namespace glx
