#pragma once

#include "console/data/connection.h"
#include "shared/model/action_log.h"
#include "shared/model/clock.h"
#include "shared/model/pc_job.h"

#include <QSqlRecord>
#include <QString>
#include <QStringList>
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace glx {

class TEventSpool;
struct TKeptEventsOwner;

// What a PC record needs from the console that owns it: the clock, the client's command port and
// whether the per-PC debug log is switched on. The manager implements it; TComputerSettings is the
// plain form for tools and tests.
class TComputerContext {
public:
    virtual ~TComputerContext() = default;
    virtual const Clock& GetClock() const = 0;
    // The console setting "Comms Port".
    virtual std::uint16_t CommsPort() const = 0;
    // True when the console was started with "Debug-All" or "Debug-" followed by this name.
    virtual bool DebugLogFor(const QString& computer_name) const = 0;
    // Where power events a PC handed over are kept while they cannot be stored; empty: nowhere.
    virtual std::filesystem::path EventSpoolFolder() const { return {}; }
};

// A fixed context: a clock, a port and the console's command-line switches.
class TComputerSettings : public TComputerContext {
public:
    explicit TComputerSettings(const Clock& clock, std::uint16_t comms_port = 6960,
                               QStringList switches = {})
        : clock_(clock), comms_port_(comms_port), switches_(std::move(switches)) {}
    const Clock& GetClock() const override { return clock_; }
    std::uint16_t CommsPort() const override { return comms_port_; }
    bool DebugLogFor(const QString& computer_name) const override;
    std::filesystem::path EventSpoolFolder() const override { return spool_folder_; }
    void SetEventSpoolFolder(std::filesystem::path folder) { spool_folder_ = std::move(folder); }

private:
    const Clock& clock_;
    std::uint16_t comms_port_;
    QStringList switches_;
    std::filesystem::path spool_folder_;
};

// The console's side of the client's "EVENTS" command, as the engine's protocol client provides
// it: the actions a PC recorded after a moment, carried as the action-log file image.
class IEventsSource {
public:
    virtual ~IEventsSource() = default;
    // Asks for the actions recorded after since. reply gets the client's answer ("OK" with a block,
    // "NONE" when there is nothing new); block gets the action-log image (header and records).
    // False when the conversation failed.
    virtual bool GetEvents(std::string& reply, std::string& block, TDateTime since) = 0;
};

// One entry of a PC's history: a status message and when it happened.
struct TComputerHistory {
    QString Message;
    TDateTime Time = 0;
};

// What the console last learned about the client service on a PC (kept up to date by the
// engine's network identification), for the status text of the PC list.
struct TClientFacts {
    // 0 unknown, 1 not installed, 2 installed and not running, 3 running, 4 starting.
    int ServiceStatus = 0;
    // The running client is older than the one delivered with the console; its version.
    bool OlderClient = false;
    QString RunningVersion;
};

// One managed PC: identity and addresses, the scheme of each weekday, what the console last learned
// from its client, its place in the engine's state machine and a history of what happened to it.
// This class keeps the data and composes the statements; TFireBirdComputer runs them.
class TComputer {
public:
    // ConnectState values.
    enum : int { kDisconnected = 0, kQueued = 1, kConnectedIdle = 2, kBusy = 3 };
    // Activity values.
    enum : int { kIdle = 0, kConnecting = 1, kInstalling = 2, kRemoving = 3, kDeleting = 4 };

    explicit TComputer(const TComputerContext& context);
    virtual ~TComputer() = default;
    TComputer(const TComputer&) = delete;
    TComputer& operator=(const TComputer&) = delete;

    // Store operations; the base class has no store (reads give nothing, writes fail).
    virtual void BeginBatch() {}
    virtual void EndBatch() {}
    virtual bool DeleteFromStore();
    virtual bool InsertIntoStore() { return false; }
    virtual bool Save();
    // Saves as Save does, but hands the row to the store's shared transaction and returns without
    // waiting for it where the store allows that (the same order as Save is kept for the PC). A
    // failure is told by the next save of the PC, which then writes the row again.
    virtual void SaveInBackground() { Save(); }
    virtual bool LoadJobs();
    virtual bool Reload();
    // The newest stored sleep time of the PC, or 0. Read from the store once, then kept up to date
    // by the events this PC object stores.
    virtual TDateTime LastEventTime() { return 0; }
    // Sets the kept newest sleep time (read by whoever loaded many PCs at once).
    void SetKnownLastEventTime(TDateTime value) { last_event_time_ = value; }
    // The store is read again the next time (another console may have stored events meanwhile).
    void ForgetLastEventTime() { last_event_time_.reset(); }
    // Rebuilds the PC's stored events as an action log and loads it into the reader.
    virtual bool ReadStoredEvents(TActionLogReader& /*reader*/) { return false; }
    // Stores events in the batch (between BeginBatch and EndBatch): the rows before the first
    // failing one stay, and *stored (when given) says how many that are. False with the message
    // in StatusText.
    virtual bool StoreEvents(const std::vector<TPOAction>& /*actions*/,
                             std::size_t* stored = nullptr) {
        if (stored) {
            *stored = 0;
        }
        return false;
    }

    // Stores the events kept from an earlier collection, then fetches the actions recorded since
    // the newest stored one and stores them as PWREVENTS rows. True on success and when the client
    // has nothing new. The client forgets what it hands over, so received actions that cannot be
    // stored are kept in the PC's spool file (EventSpoolFile) and stored by a later collection,
    // each exactly once; while some are kept, nothing new is fetched. False with EventsError set
    // when storing failed, or with the message in StatusText when receiving did.
    bool CollectEvents(IEventsSource& source);
    // Why the last collection could not store the events; empty when it could.
    const QString& EventsError() const { return events_error_; }
    // The file holding this PC's received events that are not stored yet; empty when the context
    // names no spool folder.
    std::filesystem::path EventSpoolFile() const;
    // Stores the events another engine of the same store kept for this PC in its own folder
    // (it stopped and will not come back), leaving out those stored already, and removes its file
    // once they are stored. False, with the reason in message, when the file is refused or the
    // store fails (the file then stays).
    bool ImportKeptEvents(const TEventSpool& from, QString& message);

    // Statements, composed with bound values.
    SqlStatement InsertStatement() const;
    SqlStatement UpdateStatement() const;
    SqlStatement DeleteStatement() const;
    SqlStatement LastEventStatement() const;
    SqlStatement JobsStatement() const;
    SqlStatement StoredEventsStatement() const;
    static SqlStatement EventInsertStatement(qint64 computer_id, const TPOAction& action);

    // Reads a COMPUTERS row ("Select * FROM Computers") into the PC and clears Dirty.
    void LoadFromRecord(const QSqlRecord& row);

    // The folder of the per-PC debug logs (with a trailing delimiter); the log of a PC is
    // <folder><name>.log, the name reduced to characters that are safe in a file name.
    void SetFolder(const QString& path);
    const QString& Folder() const { return folder_; }

    // Fields. Each read and write takes the record's lock: the PC's worker, the window and the
    // store threads use the same record; texts are returned as copies.
    qint64 ID() const;
    void SetID(qint64 id);
    QString ComputerName() const;
    // A new name resets what the console knew about the PC on the network and restarts its debug
    // log.
    void SetComputerName(const QString& name);
    QString IPAddress() const;
    void SetIPAddress(const QString& value);
    QString MACAddress() const;
    void SetMACAddress(const QString& value);
    TDateTime Discovered() const;
    void SetDiscovered(TDateTime value);
    TDateTime Connected() const;
    // Also sets LastAttempt.
    void SetConnected(TDateTime value);
    TDateTime LastAttempt() const;
    void SetLastAttempt(TDateTime value);
    QString LastSchemeName() const;
    void SetLastSchemeName(const QString& value);
    QString LastSchemeDesc() const;
    void SetLastSchemeDesc(const QString& value);
    // Day 1 (Monday) .. 7 (Sunday); -1 = none. A different ID also sets UpdateReqd.
    std::int32_t DaySchemeID(int day) const;
    void SetDaySchemeID(int day, std::int32_t scheme_id);
    // The "needs update" mark: the PC's schemes are to be sent. Read and set from any thread.
    bool UpdateReqd() const;
    // Setting it (again) records now as the moment the PC's schemes became due to be sent and
    // starts a new generation of the mark. Clearing it here is unconditional (the client was
    // removed); a contact that sent the schemes clears it with ClearUpdateReqd.
    void SetUpdateReqd(bool value);
    // When this run last made the PC's schemes due to be sent (a scheme change, an install); 0
    // when it has not.
    TDateTime UpdateReqdSince() const;
    // The mark's generation: every change that makes the PC's schemes due (a day's scheme, a
    // scheme edited, an install, "Apply Now") starts a new one.
    std::uint64_t UpdateGeneration() const;
    // Clears the mark for what a contact sent, built while the mark was at `generation`. A change
    // made since (while the contact ran) keeps the mark, and UpdateArrivedDuringContact says so.
    // True when cleared.
    bool ClearUpdateReqd(std::uint64_t generation);
    // The schemes a contact sent were older than a change made while it ran: the PC is due again
    // even within the hour of that contact. Reset when the mark is cleared.
    bool UpdateArrivedDuringContact() const;
    bool JobsChanged() const;
    void SetJobsChanged(bool value);
    std::uint32_t ExecState() const;
    void SetExecState(std::uint32_t value);
    bool SupportsSuspend() const;
    void SetSupportsSuspend(bool value);
    bool IsInstalled() const;
    void SetIsInstalled(bool value);
    bool AutoWake() const;
    void SetAutoWake(bool value);
    bool WeekDays() const;
    void SetWeekDays(bool value);
    QString WakeTime() const;
    void SetWakeTime(const QString& value);
    qint64 GroupID() const;
    void SetGroupID(qint64 value);

    // Engine state; read and written by the main thread and the PC's worker.
    int ConnectState() const { return connect_state_.load(); }
    void SetConnectState(int value) { connect_state_.store(value); }
    int Activity() const { return activity_.load(); }
    void SetActivity(int value) { activity_.store(value); }

    // The status text, history and last error are written by the PC's worker and read by the
    // window; each read returns a copy taken under the record's lock.
    QString StatusText() const;
    void SetStatusText(const QString& value);
    // The newest entries of the PC's history (at most kMaxHistory; the per-PC debug log, when on,
    // keeps every one).
    static constexpr std::size_t kMaxHistory = 200;
    std::vector<TComputerHistory> History() const;
    void ClearHistory();
    // Appends a history entry stamped now (and a line to the debug log when it is on); the oldest
    // entries go once there are more than kMaxHistory.
    void AddHistory(const QString& message);
    // Entries added since the PC was made, including those that have gone since.
    std::uint64_t HistoryAdded() const;

    // The last failure the engine recorded for the PC and when; kept after later successes.
    QString LastError() const;
    TDateTime LastErrorTime() const;
    void SetLastError(const QString& text, TDateTime when);

    std::vector<TPCJobInfo>& Jobs() { return jobs_; }
    const std::vector<TPCJobInfo>& Jobs() const { return jobs_; }
    TClientFacts ClientFacts() const;
    void SetClientFacts(const TClientFacts& facts);
    bool NetworkInfoGathered() const;
    void SetNetworkInfoGathered(bool value);

    bool Dirty() const { return dirty_; }
    void SetDirty(bool value) { dirty_ = value; }
    TDateTime ReloadTime() const { return reload_time_; }

    // Helpers of the engine.
    QString ConnectAddress() const;
    std::uint16_t CommsPort() const { return context_.CommsPort(); }
    std::int32_t TodaysScheme() const;
    bool HasAnyDayScheme() const;
    bool SameSchemeAllWeek() const;
    QString StatusDisplayText() const;

    const QString& DebugLogFile() const { return debug_log_file_; }
    bool DebugLogOn() const { return debug_log_on_; }

    const TComputerContext& Context() const { return context_; }

protected:
    TDateTime Now() const { return context_.GetClock().Now(); }
    void MarkReloaded() { reload_time_ = Now(); }
    // Sets a stored text field and Dirty when the value really changes.
    bool Change(QString& field, const QString& value);
    // The PC a kept file must name.
    TKeptEventsOwner KeptEventsOwner() const;
    // The folder of kept events, opened (made when missing); nullptr, with why, when the context
    // names none or it is refused (told once in the PC's history).
    std::unique_ptr<TEventSpool> OpenEventSpool(QString& why);
    // Stores the actions; what cannot be stored is kept in the spool (when there is one; else
    // no_spool_reason says why it is lost). False with EventsError.
    // once: rows stored already are left out (StoreEventsOnce).
    bool StoreOrKeep(TEventSpool* spool, const QString& no_spool_reason,
                     const std::vector<TPOAction>& actions, bool once = false);
    // Stores what the PC's kept file holds and removes it; false (what is left kept) when that
    // fails. Rows already stored (the console stopped after storing them and before removing the
    // file) are not stored again. A file that fails its checks is set aside, not stored.
    bool StoreKeptEvents(TEventSpool* spool);
    // Stores the events as StoreEvents does, leaving out those already stored for the PC (the same
    // action at the same sleep time).
    virtual bool StoreEventsOnce(const std::vector<TPOAction>& actions,
                                 std::size_t* stored = nullptr) {
        return StoreEvents(actions, stored);
    }
    // Notes the newest sleep time of actions just stored.
    void NoteStored(const std::vector<TPOAction>& actions, std::size_t stored);
    std::optional<TDateTime> last_event_time_;
    // True while this object knows the PC has no spool file: it found none, or removed the one it
    // wrote. Looked for again after a reload (another console may have kept events meanwhile).
    bool spool_absent_ = false;
    // Why the folder of kept events was last refused; empty while it is usable.
    QString spool_refusal_;

    // Fields set straight from the store, without marking the PC dirty.
    qint64 id_ = -1;
    QString computer_name_;
    QString ip_address_;
    QString mac_address_;
    TDateTime discovered_ = 0;
    TDateTime connected_ = 0;
    TDateTime last_attempt_ = 0;
    QString last_scheme_name_;
    QString last_scheme_desc_;
    // Guards the week's schemes and the update mark (read by the PC's worker while the window or
    // glxctl changes them) and the status, history and last error (the other way round).
    mutable std::recursive_mutex record_mutex_;
    std::array<std::int32_t, 7> day_scheme_id_{-1, -1, -1, -1, -1, -1, -1};
    bool update_reqd_ = false;
    TDateTime update_reqd_since_ = 0;
    std::uint64_t update_generation_ = 0;
    bool update_during_contact_ = false;
    bool jobs_changed_ = false;
    std::uint32_t exec_state_ = 0;
    bool supports_suspend_ = true;
    bool is_installed_ = false;
    bool auto_wake_ = false;
    bool week_days_ = true;
    QString wake_time_;
    qint64 group_id_ = -1;

private:
    const TComputerContext& context_;
    std::atomic<int> connect_state_{kDisconnected};
    std::atomic<int> activity_{kIdle};
    QString status_text_;
    QString events_error_;
    QString last_error_;
    TDateTime last_error_time_ = 0;
    std::vector<TComputerHistory> history_;
    std::uint64_t history_added_ = 0;
    std::vector<TPCJobInfo> jobs_{TPCJobInfo(kJobDefrag)};
    TClientFacts client_facts_;
    bool network_info_gathered_ = false;
    std::atomic<bool> dirty_{false};
    TDateTime reload_time_ = 0;
    QString folder_;
    QString debug_log_file_;
    bool debug_log_on_ = false;
};

// A PC kept in the Firebird store. Every operation opens an attachment on the calling thread
// (the main thread or the PC's worker) with a copy of the master connection's parameters; a batch
// keeps one open from BeginBatch to EndBatch.
class TFireBirdComputer : public TComputer {
public:
    TFireBirdComputer(const TComputerContext& context, TConnectionParams params);
    ~TFireBirdComputer() override;

    void BeginBatch() override;
    void EndBatch() override;
    bool DeleteFromStore() override;
    // Inserts the PC and takes its new ID from the insert itself. False (ID stays -1) on failure;
    // the message is in StatusText.
    bool InsertIntoStore() override;
    bool Save() override;
    void SaveInBackground() override;
    bool LoadJobs() override;
    bool Reload() override;
    TDateTime LastEventTime() override;
    bool ReadStoredEvents(TActionLogReader& reader) override;
    bool StoreEvents(const std::vector<TPOAction>& actions, std::size_t* stored = nullptr) override;

    const TConnectionParams& Params() const { return params_; }

protected:
    bool StoreEventsOnce(const std::vector<TPOAction>& actions,
                         std::size_t* stored = nullptr) override;

private:
    // What a background save left to tell: its failure, set on the store's thread.
    struct BackgroundSave {
        std::mutex mutex;
        QString error;
    };
    // Reports a failed background save (history, dirty again); true when there was one.
    bool TakeBackgroundFailure();
    bool InsertEvents(const std::vector<TPOAction>& actions, bool skip_stored, std::size_t* stored);

    TConnectionParams params_;
    std::unique_ptr<DbConnection> batch_;
    std::shared_ptr<BackgroundSave> background_ = std::make_shared<BackgroundSave>();
};

// Where a test may stop the storing of events, to see what a console killed there leaves
// behind. The environment variable GLX_TEST_STORE_HOLD="<point>:<n>" makes the n-th arrival at
// <point> ("asking", "kept", "stored") and every later arrival at any point write
// "store hold <point>" to standard error and wait until the process is killed. Unset: nothing.
void StoreHoldPoint(const char* point);

} // namespace glx
