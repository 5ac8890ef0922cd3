/*
 * Keeps one PC's record in memory behind record_mutex_, with setters that mark it dirty only when
 * a stored value actually changes, and builds the SQL for that record, its jobs and its power
 * events. A scheduled-update mark carries a generation count, so a contact can clear only the mark
 * it saw when it began. TFireBirdComputer runs the statements in DbConnection transactions and
 * opens a connection per call, except that LastEventTime and InsertEvents reuse the one BeginBatch
 * makes until EndBatch. Save writes modified jobs, then the dirty row. SaveInBackground posts the
 * row update to a shared connection and hands any failure back through background_, so the next
 * save logs it and writes the row again.
 */
#include "console/data/computer.h"

#include "console/data/translate.h"

#include <QDir>
#include <QFile>
#include <QSqlQuery>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unistd.h>

namespace glx {

namespace {

// The part of a COMPUTERS row the list and Reload read.
constexpr std::array<const char*, 7> kDayColumns = {"DAY1SCHEMEID", "DAY2SCHEMEID", "DAY3SCHEMEID",
                                                    "DAY4SCHEMEID", "DAY5SCHEMEID", "DAY6SCHEMEID",
                                                    "DAY7SCHEMEID"};

// A null column gives an empty string; otherwise blanks are removed from both ends, so " PC01 "
// becomes "PC01".
QString TrimmedText(const QVariant& value) {
    return value.isNull() ? QString() : value.toString().trimmed();
}

// CHAR columns come back padded with blanks; the padding is not part of the value.
QString Unpadded(const QVariant& value) {
    // Only trailing blanks are cut, so leading blanks in the stored text are kept: "07:30   "
    // becomes "07:30".
    QString text = value.isNull() ? QString() : value.toString();
    while (text.endsWith(QLatin1Char(' '))) {
        text.chop(1);
    }
    return text;
}

// A computer name as a file name: characters other than letters, digits, '-', '_' and '.' become
// '_', and a leading dot is escaped, so a name can never leave the log folder.
QString SafeFileName(const QString& name) {
    // Works on UTF-16 units, so any non-ASCII letter also becomes '_'. For example "PC\01" becomes
    // "PC_01".
    QString safe;
    for (const QChar c : name) {
        const bool plain = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                           (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                           (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
                           c == QLatin1Char('-') || c == QLatin1Char('_') || c == QLatin1Char('.');
        safe += plain ? c : QLatin1Char('_');
    }
    // An empty name gives "_", and "..\x" is first mapped to ".._x" and then prefixed to "_.._x",
    // so the result never names the folder itself or its parent.
    if (safe.isEmpty() || safe.startsWith(QLatin1Char('.'))) {
        safe.prepend(QLatin1Char('_'));
    }
    return safe;
}

// One folder per effective user id, for example the temp path plus "/greenlatch-1000/" for uid
// 1000. It always ends in '/', so a file name can be appended directly.
QString DefaultLogFolder() {
    return QDir::tempPath() + QStringLiteral("/greenlatch-") + QString::number(::geteuid()) +
           QLatin1Char('/');
}

} // namespace

// Each option must match as a whole, ignoring case. "Debug-All" enables logging for every PC, and
// "debug-pc01" enables it for the name "PC01". An empty switch list gives false.
bool TComputerSettings::DebugLogFor(const QString& computer_name) const {
    for (const QString& option : switches_) {
        if (option.compare(QStringLiteral("Debug-All"), Qt::CaseInsensitive) == 0 ||
            option.compare(QStringLiteral("Debug-") + computer_name, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

// The last scheme name starts as the translated "Unknown", and logs go to the per-user temp folder
// until SetFolder is called.
TComputer::TComputer(const TComputerContext& context)
    : last_scheme_name_(Tr("Unknown")), context_(context), folder_(DefaultLogFolder()) {}

// Returns true and marks the record dirty only when the text differs, compared case-sensitively.
// SetComputerName calls this while already holding record_mutex_.
bool TComputer::Change(QString& field, const QString& value) {
    std::lock_guard lock(record_mutex_);
    if (field == value) {
        return false;
    }
    field = value;
    dirty_ = true;
    return true;
}

qint64 TComputer::ID() const {
    std::lock_guard lock(record_mutex_);
    return id_;
}

void TComputer::SetID(qint64 id) {
    std::lock_guard lock(record_mutex_);
    id_ = id;
}

QString TComputer::ComputerName() const {
    std::lock_guard lock(record_mutex_);
    return computer_name_;
}

QString TComputer::IPAddress() const {
    std::lock_guard lock(record_mutex_);
    return ip_address_;
}

QString TComputer::MACAddress() const {
    std::lock_guard lock(record_mutex_);
    return mac_address_;
}

TDateTime TComputer::Discovered() const {
    std::lock_guard lock(record_mutex_);
    return discovered_;
}

TDateTime TComputer::Connected() const {
    std::lock_guard lock(record_mutex_);
    return connected_;
}

TDateTime TComputer::LastAttempt() const {
    std::lock_guard lock(record_mutex_);
    return last_attempt_;
}

QString TComputer::LastSchemeName() const {
    std::lock_guard lock(record_mutex_);
    return last_scheme_name_;
}

QString TComputer::LastSchemeDesc() const {
    std::lock_guard lock(record_mutex_);
    return last_scheme_desc_;
}

bool TComputer::JobsChanged() const {
    std::lock_guard lock(record_mutex_);
    return jobs_changed_;
}

std::uint32_t TComputer::ExecState() const {
    std::lock_guard lock(record_mutex_);
    return exec_state_;
}

bool TComputer::SupportsSuspend() const {
    std::lock_guard lock(record_mutex_);
    return supports_suspend_;
}

bool TComputer::IsInstalled() const {
    std::lock_guard lock(record_mutex_);
    return is_installed_;
}

bool TComputer::AutoWake() const {
    std::lock_guard lock(record_mutex_);
    return auto_wake_;
}

bool TComputer::WeekDays() const {
    std::lock_guard lock(record_mutex_);
    return week_days_;
}

QString TComputer::WakeTime() const {
    std::lock_guard lock(record_mutex_);
    return wake_time_;
}

qint64 TComputer::GroupID() const {
    std::lock_guard lock(record_mutex_);
    return group_id_;
}

TClientFacts TComputer::ClientFacts() const {
    std::lock_guard lock(record_mutex_);
    return client_facts_;
}

bool TComputer::NetworkInfoGathered() const {
    std::lock_guard lock(record_mutex_);
    return network_info_gathered_;
}

// Not written by InsertStatement or UpdateStatement, so it does not make the record dirty. The
// same holds for the client facts and the network flag below.
void TComputer::SetLastAttempt(TDateTime value) {
    std::lock_guard lock(record_mutex_);
    last_attempt_ = value;
}

void TComputer::SetClientFacts(const TClientFacts& facts) {
    std::lock_guard lock(record_mutex_);
    client_facts_ = facts;
}

void TComputer::SetNetworkInfoGathered(bool value) {
    std::lock_guard lock(record_mutex_);
    network_info_gathered_ = value;
}

// Not guarded by record_mutex_. The log path is built from folder_ only when the name changes, so
// this must be called before the name is set for the log to land here.
void TComputer::SetFolder(const QString& path) {
    folder_ = path;
    if (!folder_.endsWith(QLatin1Char('/'))) {
        folder_ += QLatin1Char('/');
    }
}

// An unchanged name does nothing. A new name means another machine, so its client facts and
// network flag are reset. Any old log at the new path is deleted, so each name starts a fresh
// file. Debug logging is then decided again for the new name.
void TComputer::SetComputerName(const QString& name) {
    std::lock_guard lock(record_mutex_);
    if (!Change(computer_name_, name)) {
        return;
    }
    client_facts_ = TClientFacts{};
    network_info_gathered_ = false;
    debug_log_file_ = folder_ + SafeFileName(name) + QStringLiteral(".log");
    QFile::remove(debug_log_file_);
    debug_log_on_ = context_.DebugLogFor(name);
}

void TComputer::SetIPAddress(const QString& value) {
    Change(ip_address_, value);
}

void TComputer::SetMACAddress(const QString& value) {
    Change(mac_address_, value);
}

void TComputer::SetDiscovered(TDateTime value) {
    std::lock_guard lock(record_mutex_);
    if (discovered_ != value) {
        discovered_ = value;
        dirty_ = true;
    }
}

// Every connection also counts as an attempt. Only a new connected time makes the record dirty.
void TComputer::SetConnected(TDateTime value) {
    std::lock_guard lock(record_mutex_);
    last_attempt_ = value;
    if (connected_ != value) {
        connected_ = value;
        dirty_ = true;
    }
}

void TComputer::SetLastSchemeName(const QString& value) {
    Change(last_scheme_name_, value);
}

void TComputer::SetLastSchemeDesc(const QString& value) {
    Change(last_scheme_desc_, value);
}

// Day 1 maps to slot 0 and day 7 to slot 6. Any other day gives -1, the same value a day with no
// scheme holds.
std::int32_t TComputer::DaySchemeID(int day) const {
    std::lock_guard lock(record_mutex_);
    return day >= 1 && day <= 7 ? day_scheme_id_[static_cast<std::size_t>(day - 1)] : -1;
}

// Now() is read before taking the lock. A real change also raises the update mark and bumps the
// generation, so a contact already under way cannot clear the mark for the new scheme. Days
// outside 1 to 7 are ignored.
void TComputer::SetDaySchemeID(int day, std::int32_t scheme_id) {
    if (day < 1 || day > 7) {
        return;
    }
    const TDateTime now = Now();
    std::lock_guard lock(record_mutex_);
    std::int32_t& slot = day_scheme_id_[static_cast<std::size_t>(day - 1)];
    if (slot != scheme_id) {
        slot = scheme_id;
        dirty_ = true;
        update_reqd_ = true;
        update_reqd_since_ = now;
        ++update_generation_;
    }
}

namespace {

// Compare-and-set that raises the dirty flag only on a real change. Used for the non-text fields.
template <typename T, typename Dirty>
void SetFlag(T& field, T value, Dirty& dirty) {
    if (field != value) {
        field = value;
        dirty = true;
    }
}

} // namespace

bool TComputer::UpdateReqd() const {
    std::lock_guard lock(record_mutex_);
    return update_reqd_;
}

TDateTime TComputer::UpdateReqdSince() const {
    std::lock_guard lock(record_mutex_);
    return update_reqd_since_;
}

std::uint64_t TComputer::UpdateGeneration() const {
    std::lock_guard lock(record_mutex_);
    return update_generation_;
}

bool TComputer::UpdateArrivedDuringContact() const {
    std::lock_guard lock(record_mutex_);
    return update_during_contact_;
}

// Setting the mark, even when it is already set, stamps a new start time and bumps the generation.
// Clearing it also drops the flag that an update arrived during a contact, and leaves the old
// start time in place.
void TComputer::SetUpdateReqd(bool value) {
    const TDateTime now = value ? Now() : 0;
    std::lock_guard lock(record_mutex_);
    SetFlag(update_reqd_, value, dirty_);
    if (value) {
        update_reqd_since_ = now;
        ++update_generation_;
    } else {
        update_during_contact_ = false;
    }
}

// The caller passes the generation it read when its contact began. For example, a contact reads 5,
// a day scheme changes and the count becomes 6, and ClearUpdateReqd(5) then returns false and
// keeps the mark.
bool TComputer::ClearUpdateReqd(std::uint64_t generation) {
    std::lock_guard lock(record_mutex_);
    if (generation != update_generation_) {
        // Changed while the contact sent what it had built before: the mark stays for the
        // next contact, which is due at once.
        update_during_contact_ = update_reqd_;
        return false;
    }
    SetFlag(update_reqd_, false, dirty_);
    update_during_contact_ = false;
    return true;
}

// The jobs flag is stored through the UpdateReqd column, so a change makes the PC dirty too.
void TComputer::SetJobsChanged(bool value) {
    std::lock_guard lock(record_mutex_);
    SetFlag(jobs_changed_, value, dirty_);
}

void TComputer::SetExecState(std::uint32_t value) {
    std::lock_guard lock(record_mutex_);
    SetFlag(exec_state_, value, dirty_);
}

void TComputer::SetSupportsSuspend(bool value) {
    std::lock_guard lock(record_mutex_);
    SetFlag(supports_suspend_, value, dirty_);
}

void TComputer::SetIsInstalled(bool value) {
    std::lock_guard lock(record_mutex_);
    SetFlag(is_installed_, value, dirty_);
}

void TComputer::SetAutoWake(bool value) {
    std::lock_guard lock(record_mutex_);
    SetFlag(auto_wake_, value, dirty_);
}

void TComputer::SetWeekDays(bool value) {
    std::lock_guard lock(record_mutex_);
    SetFlag(week_days_, value, dirty_);
}

void TComputer::SetWakeTime(const QString& value) {
    Change(wake_time_, value);
}

void TComputer::SetGroupID(qint64 value) {
    std::lock_guard lock(record_mutex_);
    SetFlag(group_id_, value, dirty_);
}

QString TComputer::StatusText() const {
    std::lock_guard lock(record_mutex_);
    return status_text_;
}

void TComputer::SetStatusText(const QString& value) {
    std::lock_guard lock(record_mutex_);
    status_text_ = value;
}

std::vector<TComputerHistory> TComputer::History() const {
    std::lock_guard lock(record_mutex_);
    return history_;
}

void TComputer::ClearHistory() {
    std::lock_guard lock(record_mutex_);
    history_.clear();
}

std::uint64_t TComputer::HistoryAdded() const {
    std::lock_guard lock(record_mutex_);
    return history_added_;
}

QString TComputer::LastError() const {
    std::lock_guard lock(record_mutex_);
    return last_error_;
}

TDateTime TComputer::LastErrorTime() const {
    std::lock_guard lock(record_mutex_);
    return last_error_time_;
}

void TComputer::SetLastError(const QString& text, TDateTime when) {
    std::lock_guard lock(record_mutex_);
    last_error_ = text;
    last_error_time_ = when;
}

// Only the in-memory part runs under the lock; the file is written after unlocking so readers are
// not held up by disk I/O. If the limit were 100, a list of 100 entries loses its oldest 10 and
// holds 91 after the new entry.
void TComputer::AddHistory(const QString& message) {
    const TDateTime now = Now();
    std::unique_lock lock(record_mutex_);
    // Dropped a tenth at a time, so a long-running console does not move the list on every entry.
    if (history_.size() >= kMaxHistory) {
        history_.erase(history_.begin(),
                       history_.begin() + static_cast<std::ptrdiff_t>(
                                              history_.size() - kMaxHistory + kMaxHistory / 10));
    }
    history_.push_back({message, now});
    ++history_added_;
    lock.unlock();
    // No file is written until a name has been set with debug logging on, because the log path is
    // empty before that.
    if (!debug_log_on_ || debug_log_file_.isEmpty()) {
        return;
    }
    // The folder is created on every write, so logging carries on if it was removed. A file that
    // cannot be opened drops the line silently. Each line is the time, three blanks, and then the
    // message.
    QDir().mkpath(folder_);
    QFile log(debug_log_file_);
    if (log.open(QIODevice::Append | QIODevice::Text)) {
        log.write(QByteArray::fromStdString(FormatDateTimeText(now)) + "   " + message.toUtf8() +
                  "\n");
    }
}

// A name with a dot and no backslash is taken as a full host name. Otherwise the IP address is
// used, unless it is empty or "Error". As a last resort the name is used with its backslashes
// removed, so "\\PC01" becomes "PC01".
QString TComputer::ConnectAddress() const {
    if (computer_name_.contains(QLatin1Char('.')) && !computer_name_.contains(QLatin1Char('\\'))) {
        return computer_name_;
    }
    if (!ip_address_.isEmpty() && ip_address_ != QLatin1String("Error")) {
        return ip_address_;
    }
    QString name = computer_name_;
    return name.remove(QLatin1Char('\\'));
}

// Any day number outside 1 to 7 from DayOfTheWeek gives -1 through DaySchemeID.
std::int32_t TComputer::TodaysScheme() const {
    return DaySchemeID(DayOfTheWeek(Now()));
}

// -1 marks a day with no scheme.
bool TComputer::HasAnyDayScheme() const {
    std::lock_guard lock(record_mutex_);
    for (const std::int32_t id : day_scheme_id_) {
        if (id != -1) {
            return true;
        }
    }
    return false;
}

// True when all seven slots equal the first one, which includes a week that is all -1.
bool TComputer::SameSchemeAllWeek() const {
    std::lock_guard lock(record_mutex_);
    for (const std::int32_t id : day_scheme_id_) {
        if (id != day_scheme_id_[0]) {
            return false;
        }
    }
    return true;
}

// Activity indexes both text tables. Values 0 to 3 select a text, and anything else gives an empty
// string, as do unlisted connect or service states. Only service status 3 can show "Ready", and
// only when the running client is not older.
QString TComputer::StatusDisplayText() const {
    static constexpr std::array<const char*, 4> kQueuedTexts = {
        "Queued (Initialising)", "Queued (Connecting)", "Queued (Installing client)",
        "Queued (Removing client)"};
    static constexpr std::array<const char*, 4> kBusyTexts = {
        "Initialising", "Connecting", "Installing client", "Removing client"};
    std::lock_guard lock(record_mutex_);
    const int activity = Activity();
    switch (ConnectState()) {
    case kDisconnected:
        return Tr("Disconnected");
    case kQueued:
        return activity >= 0 && activity < 4 ? Tr(kQueuedTexts[static_cast<std::size_t>(activity)])
                                             : QString();
    case kConnectedIdle:
        switch (client_facts_.ServiceStatus) {
        case 0:
            return Tr("Client status unknown");
        case 1:
            return Tr("Client not installed");
        case 2:
            return Tr("Client not started");
        case 3:
            return client_facts_.OlderClient ? Tr("An older client version is running (%1)")
                                                   .arg(client_facts_.RunningVersion)
                                             : Tr("Ready");
        case 4:
            return Tr("Client starting");
        default:
            return QString();
        }
    case kBusy:
        return activity >= 0 && activity < 4 ? Tr(kBusyTexts[static_cast<std::size_t>(activity)])
                                             : QString();
    default:
        return QString();
    }
}

// A new row always starts with ApplySchemeID, every day scheme at -1 and UpdateReqd at 0, whatever
// is held in memory. Empty scheme texts are stored as "Unknown". The nine values follow the
// placeholder order, and RETURNING ID hands InsertIntoStore the new key.
SqlStatement TComputer::InsertStatement() const {
    std::lock_guard lock(record_mutex_);
    auto or_unknown = [](const QString& text) { return text.isEmpty() ? Tr("Unknown") : text; };
    return {QStringLiteral("INSERT INTO Computers (Computer, IPAddress, MACAddress, Discovered, "
                           "Connected, GroupID, LastSchemeName, LastSchemeDesc, ApplySchemeID, "
                           "Day1SchemeID, Day2SchemeID, Day3SchemeID, Day4SchemeID, Day5SchemeID, "
                           "Day6SchemeID, Day7SchemeID, UpdateReqd, WakeTime) VALUES (?, ?, ?, ?, "
                           "?, ?, ?, ?, -1, -1, -1, -1, -1, -1, -1, -1, 0, ?) RETURNING ID"),
            {computer_name_, ip_address_, mac_address_, TimestampValue(discovered_),
             TimestampValue(connected_), group_id_, or_unknown(last_scheme_name_),
             or_unknown(last_scheme_desc_), wake_time_}};
}

SqlStatement TComputer::UpdateStatement() const {
    // Written for every PC a poll reaches: the text is made once, and the values go into a list
    // of the right size.
    static const QString text = [] {
        QString days;
        for (int day = 1; day <= 7; ++day) {
            days += QStringLiteral("Day%1SchemeID=?, ").arg(day);
        }
        return QStringLiteral("UPDATE Computers SET Computer=?, IPAddress=?, MACAddress=?, "
                              "Discovered=?, Connected=?, GroupID=?, IsInstalled=?, "
                              "LastSchemeName=?, LastSchemeDesc=?, ") +
               days +
               QStringLiteral("UpdateReqd=?, ExecState=?, SupportsSuspend=?, AutoWake=?, "
                              "WeekDays=?, WakeTime=? WHERE (ID=?)");
    }();
    // The lock is held while DaySchemeID and UpdateReqd lock record_mutex_ again. The 23 values
    // are 9 fields, 7 day schemes, 6 more fields and the ID, and they must stay in the placeholder
    // order of the text.
    std::lock_guard lock(record_mutex_);
    QVariantList binds;
    binds.reserve(23);
    binds << computer_name_ << ip_address_ << mac_address_ << TimestampValue(discovered_)
          << TimestampValue(connected_) << group_id_ << (is_installed_ ? 1 : 0) << last_scheme_name_
          << last_scheme_desc_;
    for (int day = 1; day <= 7; ++day) {
        binds << DaySchemeID(day);
    }
    // The one UpdateReqd column holds 1 when either the update mark or the jobs flag is set.
    binds << (UpdateReqd() || jobs_changed_ ? 1 : 0) << static_cast<qint64>(exec_state_)
          << (supports_suspend_ ? 1 : 0) << (auto_wake_ ? 1 : 0) << (week_days_ ? 1 : 0)
          << wake_time_ << id_;
    return {text, binds};
}

SqlStatement TComputer::DeleteStatement() const {
    return {QStringLiteral("DELETE FROM Computers WHERE (ID=?)"), {id_}};
}

// Reads only the newest sleep time among this PC's events; FIRST 1 is Firebird's row limit.
SqlStatement TComputer::LastEventStatement() const {
    return {QStringLiteral("SELECT FIRST 1 SLEEPDATETIME FROM PWREVENTS WHERE COMPUTERID=? "
                           "ORDER BY SLEEPDATETIME DESC"),
            {id_}};
}

SqlStatement TComputer::JobsStatement() const {
    return {QStringLiteral("SELECT JOBTYPE, JOBFREQ FROM PCJOBS WHERE (ComputerID=?)"), {id_}};
}

SqlStatement TComputer::StoredEventsStatement() const {
    return {QStringLiteral("SELECT ACTIONTYPE, SLEEPDATETIME, WAKEDATETIME, COMPLETED FROM "
                           "PWREVENTS WHERE (ComputerID=?) ORDER BY SLEEPDATETIME, WAKEDATETIME"),
            {id_}};
}

SqlStatement TComputer::EventInsertStatement(qint64 computer_id, const TPOAction& action) {
    // An action with no end time is stored as not completed, with wake and duration both 0.
    // InsertEvents relies on the first three values being the PC, the action type and the sleep
    // time.
    const bool completed = action.HasEndTime();
    const TDateTime wake = completed ? action.EndTime : 0;
    // The duration is kept as a moment counted from the zero date-time (8 hours is
    // 12/30/1899 08:00:00); zero when the PC had not come back or came back "before" it slept.
    const TDateTime duration = completed && wake >= action.StartTime ? wake - action.StartTime : 0;
    return {QStringLiteral("INSERT INTO PWREVENTS (ComputerID, ActionType, SleepDateTime, "
                           "WakeDateTime, Duration, Completed) VALUES (?, ?, ?, ?, ?, ?)"),
            {computer_id, static_cast<int>(action.ActionCode), TimestampValue(action.StartTime),
             TimestampValue(wake), TimestampValue(duration), completed ? 1 : 0}};
}

// Field names are the upper-case ones the server returns. SetComputerName runs first and marks the
// record dirty, so dirty_ is cleared at the end and a freshly loaded row is not written back.
// Scheme texts are taken as they are, without trimming.
void TComputer::LoadFromRecord(const QSqlRecord& row) {
    std::lock_guard lock(record_mutex_);
    id_ = row.value(QStringLiteral("ID")).toLongLong();
    SetComputerName(TrimmedText(row.value(QStringLiteral("COMPUTER"))));
    ip_address_ = TrimmedText(row.value(QStringLiteral("IPADDRESS")));
    mac_address_ = TrimmedText(row.value(QStringLiteral("MACADDRESS")));
    discovered_ = DateTimeFromValue(row.value(QStringLiteral("DISCOVERED")));
    connected_ = DateTimeFromValue(row.value(QStringLiteral("CONNECTED")));
    last_scheme_name_ = row.value(QStringLiteral("LASTSCHEMENAME")).toString();
    last_scheme_desc_ = row.value(QStringLiteral("LASTSCHEMEDESC")).toString();
    for (std::size_t day = 0; day < kDayColumns.size(); ++day) {
        day_scheme_id_[day] =
            static_cast<std::int32_t>(row.value(QLatin1String(kDayColumns[day])).toLongLong());
    }
    update_reqd_ = row.value(QStringLiteral("UPDATEREQD")).toInt() == 1;
    exec_state_ = static_cast<std::uint32_t>(row.value(QStringLiteral("EXECSTATE")).toLongLong());
    supports_suspend_ = row.value(QStringLiteral("SUPPORTSSUSPEND")).toInt() == 1;
    is_installed_ = row.value(QStringLiteral("ISINSTALLED")).toInt() == 1;
    auto_wake_ = row.value(QStringLiteral("AUTOWAKE")).toInt() == 1;
    week_days_ = row.value(QStringLiteral("WEEKDAYS")).toInt() == 1;
    wake_time_ = Unpadded(row.value(QStringLiteral("WAKETIME")));
    group_id_ = row.value(QStringLiteral("GROUPID")).toLongLong();
    dirty_ = false;
}

// The base only logs the deletion and reports failure. TFireBirdComputer removes the row after
// calling this.
bool TComputer::DeleteFromStore() {
    AddHistory(QStringLiteral("Deleting for PC: ") + computer_name_);
    return false;
}

// With no store behind it, a save succeeds only when there is nothing to write.
bool TComputer::Save() {
    return !dirty_;
}

// Every job falls back to "never" and unmodified. The Firebird version then applies the stored
// rows on top.
bool TComputer::LoadJobs() {
    for (TPCJobInfo& job : jobs_) {
        job.SetFrequency(kJobNever);
        job.SetModified(false);
    }
    return false;
}

// Nothing is read here, so false is returned. The spool is assumed present again until found
// otherwise.
bool TComputer::Reload() {
    MarkReloaded();
    // Another console may have stored this PC's events since they were last read, or kept some.
    ForgetLastEventTime();
    spool_absent_ = false;
    return false;
}

// ---------------------------------------------------------------------------------------------

TFireBirdComputer::TFireBirdComputer(const TComputerContext& context, TConnectionParams params)
    : TComputer(context), params_(std::move(params)) {}

TFireBirdComputer::~TFireBirdComputer() = default;

// The connection is kept in batch_ and reused by LastEventTime and InsertEvents until EndBatch.
// Every other method still opens its own. A second BeginBatch replaces the first connection.
void TFireBirdComputer::BeginBatch() {
    batch_ = std::make_unique<DbConnection>(params_);
}

void TFireBirdComputer::EndBatch() {
    batch_.reset();
}

// The history line is written before the attempt. On failure the database error goes to the status
// text and false is returned.
bool TFireBirdComputer::DeleteFromStore() {
    TComputer::DeleteFromStore();
    DbConnection connection(params_);
    const bool ok = connection.InTransaction([&](QSqlDatabase& db) {
        QSqlQuery query(db);
        return ExecStatement(query, DeleteStatement()) || connection.Fail(query.lastError());
    });
    if (!ok) {
        SetStatusText(connection.LastError());
    }
    return ok;
}

// The ID returned by the insert is applied only after the transaction succeeds. A statement that
// returns no row counts as a failure.
bool TFireBirdComputer::InsertIntoStore() {
    DbConnection connection(params_);
    qint64 new_id = -1;
    const bool ok = connection.InTransaction([&](QSqlDatabase& db) {
        QSqlQuery query(db);
        if (!ExecStatement(query, InsertStatement()) || !query.next()) {
            return connection.Fail(query.lastError());
        }
        new_id = query.value(0).toLongLong();
        return true;
    });
    if (!ok) {
        SetStatusText(connection.LastError());
        return false;
    }
    SetID(new_id);
    return true;
}

// A failed background write is taken first, which marks the record dirty again, so this save
// writes the row again.
bool TFireBirdComputer::Save() {
    TakeBackgroundFailure();
    DbConnection connection(params_);
    bool result = true;
    // A PC whose insert failed earlier is inserted now, so its changes are not lost.
    if (id_ == -1 && !InsertIntoStore()) {
        AddHistory(QStringLiteral("Error saving: ") + StatusText());
        return false;
    }
    // A job row is updated by PC and job type, and inserted when the update touched no row. Its
    // modified flag is cleared whether or not the write succeeded.
    for (TPCJobInfo& job : Jobs()) {
        if (!job.Modified()) {
            continue;
        }
        const bool saved = connection.InTransaction([&](QSqlDatabase& db) {
            KeptQuery query(db);
            const QVariantList key{id_, static_cast<int>(job.JobType())};
            if (!query.Exec(
                    {QStringLiteral("UPDATE PCJOBS SET ComputerID=?, JobType=?, "
                                    "JobFreq=? WHERE (ComputerID=?) AND "
                                    "(JobType=?)"),
                     {id_, static_cast<int>(job.JobType()), static_cast<int>(job.Frequency()), id_,
                      static_cast<int>(job.JobType())}})) {
                return connection.Fail(query->lastError());
            }
            if (query->numRowsAffected() == 0 &&
                !query.Exec(
                    {QStringLiteral("INSERT INTO PCJOBS (ComputerID, JobType, "
                                    "JobFreq) VALUES (?, ?, ?)"),
                     {id_, static_cast<int>(job.JobType()), static_cast<int>(job.Frequency())}})) {
                return connection.Fail(query->lastError());
            }
            return true;
        });
        if (!saved) {
            SetStatusText(connection.LastError());
            result = false;
        }
        job.SetModified(false);
    }
    // The row is written only when dirty, and the dirty flag is cleared only after that write
    // succeeds.
    if (Dirty()) {
        const bool updated = connection.InTransaction([&](QSqlDatabase& db) {
            KeptQuery query(db);
            return query.Exec(UpdateStatement()) || connection.Fail(query->lastError());
        });
        if (updated) {
            SetDirty(false);
        } else {
            SetStatusText(connection.LastError());
            result = false;
        }
    }
    if (!result) {
        AddHistory(QStringLiteral("Error saving: ") + StatusText());
    }
    return result;
}

// The base reset runs first, so a job with no stored row stays "never". Only defrag rows with a
// frequency from 0 to 3 are applied; any other row is ignored.
bool TFireBirdComputer::LoadJobs() {
    TComputer::LoadJobs();
    DbConnection connection(params_);
    const bool ok = connection.InTransaction([&](QSqlDatabase& db) {
        QSqlQuery query(db);
        query.setForwardOnly(true);
        if (!ExecStatement(query, JobsStatement())) {
            return connection.Fail(query.lastError());
        }
        while (query.next()) {
            const int type = query.value(0).toInt();
            const int frequency = query.value(1).toInt();
            for (TPCJobInfo& job : Jobs()) {
                if (type == kJobDefrag && job.JobType() == type && frequency >= 0 &&
                    frequency < 4) {
                    job.SetFrequency(static_cast<std::uint8_t>(frequency));
                    job.SetModified(false);
                }
            }
        }
        return true;
    });
    if (!ok) {
        SetStatusText(connection.LastError());
    }
    return ok;
}

// Refreshes only the addresses, the update and installed flags and the two times. When no row has
// this ID, the values stay as they were and true is still returned.
bool TFireBirdComputer::Reload() {
    TComputer::Reload();
    DbConnection connection(params_);
    const bool ok = connection.InTransaction([&](QSqlDatabase& db) {
        QSqlQuery query(db);
        query.setForwardOnly(true);
        if (!ExecStatement(query, {QStringLiteral("SELECT IPADDRESS, MACADDRESS, UPDATEREQD, "
                                                  "ISINSTALLED, DISCOVERED, CONNECTED FROM "
                                                  "COMPUTERS WHERE ID=?"),
                                   {id_}})) {
            return connection.Fail(query.lastError());
        }
        if (query.next()) {
            std::lock_guard lock(record_mutex_);
            ip_address_ = TrimmedText(query.value(0));
            mac_address_ = TrimmedText(query.value(1));
            update_reqd_ = query.value(2).toInt() == 1;
            is_installed_ = query.value(3).toInt() == 1;
            discovered_ = DateTimeFromValue(query.value(4));
            connected_ = DateTimeFromValue(query.value(5));
        }
        return true;
    });
    if (!ok) {
        SetStatusText(Tr("Cannot access computers table (%1)").arg(connection.LastError()));
    }
    return ok;
}

// The result is cached until ForgetLastEventTime, which Reload calls. A PC with no events caches
// 0. A failed read returns 0 without caching, so the next call tries again.
TDateTime TFireBirdComputer::LastEventTime() {
    if (last_event_time_) {
        return *last_event_time_;
    }
    std::unique_ptr<DbConnection> own;
    DbConnection* connection = batch_.get();
    if (connection == nullptr) {
        own = std::make_unique<DbConnection>(params_);
        connection = own.get();
    }
    TDateTime newest = 0;
    const bool ok = connection->InTransaction([&](QSqlDatabase& db) {
        KeptQuery query(db);
        query.SetForwardOnly(true);
        if (!query.Exec(LastEventStatement())) {
            return connection->Fail(query->lastError());
        }
        newest = query->next() ? DateTimeFromValue(query->value(0)) : 0;
        return true;
    });
    if (!ok) {
        return 0;
    }
    last_event_time_ = newest;
    return newest;
}

// Each stored row becomes an action of its type at its sleep time, followed by a woken-up action
// at its wake time when the row is completed. The reader is loaded only when the whole query
// succeeds.
bool TFireBirdComputer::ReadStoredEvents(TActionLogReader& reader) {
    DbConnection connection(params_);
    TActionLogStreamWriter writer;
    const bool ok = connection.InTransaction([&](QSqlDatabase& db) {
        QSqlQuery query(db);
        query.setForwardOnly(true);
        if (!ExecStatement(query, StoredEventsStatement())) {
            return connection.Fail(query.lastError());
        }
        writer.Clear();
        while (query.next()) {
            writer.WriteAction(static_cast<std::uint8_t>(query.value(0).toInt()),
                               DateTimeFromValue(query.value(1)));
            if (query.value(3).toInt() == 1) {
                writer.WriteAction(kActionWokenUp, DateTimeFromValue(query.value(2)));
            }
        }
        return true;
    });
    if (!ok) {
        return false;
    }
    reader.LoadFromStream(writer.Stream());
    return true;
}

bool TFireBirdComputer::StoreEvents(const std::vector<TPOAction>& actions, std::size_t* stored) {
    return InsertEvents(actions, false, stored);
}

// Same as StoreEvents, except that events already in the table are skipped rather than inserted
// again.
bool TFireBirdComputer::StoreEventsOnce(const std::vector<TPOAction>& actions,
                                        std::size_t* stored) {
    return InsertEvents(actions, true, stored);
}

// Uses the batch connection when there is one. Results are reset inside the transaction, so they
// describe only its own pass. For example, with five actions where the third fails on a
// constraint, the first two are committed, *stored is 2, false is returned and the status shows
// the row error.
bool TFireBirdComputer::InsertEvents(const std::vector<TPOAction>& actions, bool skip_stored,
                                     std::size_t* stored) {
    std::unique_ptr<DbConnection> own;
    DbConnection* connection = batch_.get();
    if (connection == nullptr) {
        own = std::make_unique<DbConnection>(params_);
        connection = own.get();
    }
    QString row_error;
    std::size_t stored_rows = 0;
    // One transaction for the batch; a failing row ends it, and the rows before it are committed.
    const bool ok = connection->InTransaction([&](QSqlDatabase& db) {
        row_error.clear();
        stored_rows = 0;
        KeptQuery query(db);
        // The statement text does not depend on the action, so it is prepared once from an empty
        // action.
        if (!query.Prepare(EventInsertStatement(id_, TPOAction{}).text)) {
            return connection->Fail(query->lastError());
        }
        // The same PC, action and sleep time (to the second, as stored) is the same event.
        const QString stored_text =
            QStringLiteral("SELECT COUNT(*) FROM PWREVENTS WHERE COMPUTERID=? AND ACTIONTYPE=? AND "
                           "SLEEPDATETIME=?");
        KeptQuery present(db);
        present.SetForwardOnly(true);
        std::size_t inserted = 0;
        for (const TPOAction& action : actions) {
            const QVariantList values = EventInsertStatement(id_, action).binds;
            if (skip_stored) {
                if (!present.Exec({stored_text, {values[0], values[1], values[2]}})) {
                    return connection->Fail(present->lastError());
                }
                // An event already present counts as stored, so skipped events are included in
                // *stored.
                const bool already = present->next() && present->value(0).toLongLong() > 0;
                present->finish();
                if (already) {
                    ++inserted;
                    continue;
                }
            }
            for (int i = 0; i < values.size(); ++i) {
                query->bindValue(i, values[i]);
            }
            if (!query->exec()) {
                // A lost connection before any row is in fails the whole transaction. Any other
                // row error just stops the loop so the earlier rows commit.
                if (inserted == 0 && IsConnectionLost(query->lastError())) {
                    return connection->Fail(query->lastError());
                }
                row_error = ErrorMessage(query->lastError());
                break;
            }
            ++inserted;
        }
        stored_rows = inserted;
        return true;
    });
    if (stored) {
        *stored = ok ? stored_rows : 0;
    }
    if (!ok) {
        SetStatusText(connection->LastError());
        return false;
    }
    if (!row_error.isEmpty()) {
        SetStatusText(row_error);
        return false;
    }
    return true;
}

// Swapping takes the error and leaves the shared slot empty, so each failure is reported once.
// Returns whether there was a failure.
bool TFireBirdComputer::TakeBackgroundFailure() {
    QString error;
    {
        std::lock_guard lock(background_->mutex);
        error.swap(background_->error);
    }
    if (error.isEmpty()) {
        return false;
    }
    SetDirty(true); // written again with what the PC holds now
    AddHistory(QStringLiteral("Error saving: ") + error);
    return true;
}

// Falls back to a synchronous Save when there is no shared connection, when already on its thread,
// when the PC has no ID yet, or when jobs are modified, because the posted work writes only the
// row. The statement is built now with the current values, and dirty is cleared before posting. If
// the write fails, the next save restores the dirty flag.
void TFireBirdComputer::SaveInBackground() {
    TakeBackgroundFailure();
    const bool jobs_modified = std::any_of(Jobs().begin(), Jobs().end(),
                                           [](const TPCJobInfo& job) { return job.Modified(); });
    if (!params_.shared || params_.shared->OnOwnThread() || id_ == -1 || jobs_modified) {
        Save();
        return;
    }
    if (!Dirty()) {
        return;
    }
    SetDirty(false);
    std::shared_ptr<BackgroundSave> state = background_;
    // An empty error text is replaced with a fixed message, so a failure is never lost as an empty
    // string. Captured copies of background_ keep the state alive after this object is gone.
    auto note = [state](const QString& error) {
        std::lock_guard lock(state->mutex);
        state->error = error.isEmpty() ? QStringLiteral("the row was not written") : error;
    };
    params_.shared->Post(
        [update = UpdateStatement(), note](QSqlDatabase& db) {
            KeptQuery query(db);
            if (query.Exec(update)) {
                return true;
            }
            note(ErrorMessage(query->lastError()));
            return false;
        },
        [note, state](bool ok, const QString& error) {
            if (ok) {
                return;
            }
            // The completion reports the error only when the work itself did not record one, for
            // example when it never ran.
            bool noted = false;
            {
                std::lock_guard lock(state->mutex);
                noted = !state->error.isEmpty();
            }
            if (!noted) {
                note(error);
            }
        });
}

} // namespace glx
