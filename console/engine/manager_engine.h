#pragma once

#include "console/data/computer_list.h"
#include "console/data/data_module.h"
#include "console/data/groups.h"
#include "console/data/poll_leases.h"
#include "console/data/schemes_db.h"
#include "console/engine/console_settings.h"
#include "console/engine/job_list.h"
#include "console/engine/poll_identifier.h"
#include "console/engine/remote_admin_identifier.h"
#include "console/engine/remote_comms.h"
#include "console/engine/remote_pc_info.h"
#include "console/engine/wake_on_lan.h"

#include <QStringList>
#include <QTimer>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <shared_mutex>
#include <thread>

namespace glx {

// What the engine is built with: its folders, clock, store and the parts tests replace.
struct TManagerOptions {
    std::filesystem::path program_folder;
    std::filesystem::path data_folder;
    const Clock* clock = nullptr; // required
    // The store; when empty, Settings.ini [Storage] of the program folder says where it is.
    std::optional<TConnectionParams> connection;
    // How PCs are identified and the client installed; null: through `remote_admin` when given
    // (the client from the program folder, its settings from the data folder), else the client
    // protocol alone.
    std::unique_ptr<IPCIdentifier> identifier;
    std::shared_ptr<RemoteAdministration> remote_admin;
    // How the identifiers made here find a PC's addresses; empty: their own lookups.
    TAddressResolver address_resolver;
    // The real network's administration (Samba) when `remote_admin` is not given: the poll
    // identifies PCs through it or through their client as Config.ini [Poll] "Identify" says.
    std::shared_ptr<RemoteAdministration> network_admin;
    TCommsDeadlines deadlines;
    // The client version delivered with the console; when not given, the file version of
    // GLXCli.exe in the program folder, read once now ("0.0.0.0" when it has none).
    std::optional<std::string> delivered_version;
    // The console's command-line switches ("Debug-All", "Debug-<name>").
    QStringList switches;
};

// The console's engine: settings, the store with its PC, group and scheme lists, and the jobs that
// contact PCs on worker threads; decides when each PC is contacted.
class TManagerEngine final : public TComputerContext {
public:
    explicit TManagerEngine(TManagerOptions options);
    // Stops the workers and waits for them before anything they use is freed.
    ~TManagerEngine() override;
    TManagerEngine(const TManagerEngine&) = delete;
    TManagerEngine& operator=(const TManagerEngine&) = delete;

    // Runs the loading of the lists and returns its result, e.g. on another thread while this one
    // keeps its event loop going; nothing else may use the engine meanwhile.
    using TLoadRunner = std::function<bool(const std::function<bool()>& load)>;
    // Settings, store, groups, PCs and schemes; false with StartupError. The groups, PCs and
    // schemes are loaded through `run_load` when given.
    bool Initialise(const TLoadRunner& run_load = {});
    bool ConfigExists() const;
    void SaveSettings();
    void LoadSettings();
    // How the poll identifies PCs, from Config.ini [Poll] "Identify" when the settings are loaded;
    // a command line may set it for one run. Applies only with a network administration.
    TIdentifyMode IdentifyMode() const { return identify_mode_.load(); }
    void SetIdentifyMode(TIdentifyMode mode) { identify_mode_ = mode; }
    // Polls at once when there are PCs, then every two minutes.
    void StartPolling();
    void PauseTimer();
    // The poll: queues a job for every due PC (and an install for every PC waiting for one) in one
    // pass; the number of jobs queued. A sliced poll that is under way is finished by it.
    int PollTick();
    // The timer's poll: the same decisions a slice at a time, a few milliseconds of this thread per
    // event-loop turn, so that a window on it stays responsive; OnPoll is told once every PC has
    // been decided. False when the engine does not poll now. Each PC is decided once a poll, in
    // list order as the poll began; PCs added meanwhile wait for the next poll, PCs removed are
    // skipped; a stop or close between slices queues no more.
    bool BeginPoll();
    // Decides up to `limit` more PCs of the poll begun; false once it has ended.
    bool ContinuePoll(std::size_t limit);
    bool PollRunning() const { return poll_run_.has_value(); }
    void StopEverything();
    void Shutdown();
    // Waits until the PC rows the jobs handed to the store are written.
    void FlushStore();
    // Whether the poll contacts the PC: never within the hour after an attempt, except a PC that
    // waits for its schemes and that the last attempt reached.
    bool IsDue(const TComputer& pc) const;
    // The last contact found the PC without its client and the console installs automatically:
    // the poll installs it whatever the hour.
    bool InstallPending(TComputer& pc);
    // When a PC's pending schemes will go out, as a user is told it ("sent at the next poll").
    QString UpdateOutlook(const TComputer& pc) const;

    // What an earlier run of the console last learned of a PC (kept in the data folder).
    struct TLastKnown {
        QString State; // the status display text then
        TDateTime Time = 0;
    };
    TLastKnown LastKnown(const TComputer& pc) const;

    // An existing PC (by name) is marked discovered now; otherwise it is added to the default
    // group. *is_new tells which. Returns the PC (null when it could not be made).
    TComputer* FindOrAddComputer(const QString& name, const QString& ip, bool* is_new = nullptr);
    bool QueueCheck(TComputer& pc);
    bool QueueInstall(TComputer& pc);
    // "Apply Now": sends everything at once; false when the PC is already queued or busy.
    bool ApplyNow(TComputer& pc);
    // Runs the removal on this thread; false when refused or when it failed.
    bool UninstallClient(TComputer& pc);
    // Deletes the PC's row and frees it; false when it is at work or the row was not deleted.
    bool RemoveComputer(TComputer* pc);
    // The same in steps, with the store work on any thread: PrepareRemoval (owning thread) refuses
    // a PC at work and marks the PC as being deleted, so no poll or command takes it; the PC's
    // TComputerList::DeleteRow deletes its row; FinishRemoval (owning thread) then frees it, or
    // puts back one whose row was not deleted.
    bool PrepareRemoval(TComputer& pc);
    void FinishRemoval(TComputer* pc, bool deleted);
    void ClearAllComputers();
    // "Wake Now" for one PC: the wake-up packets, then the PC's row records it. False when no
    // packet could be sent (the PC's history says why) or the row could not be marked.
    // A PC on a subnet the console is not on is woken through an installed client on that
    // subnet (one that lists "WAKE"); the console's own packets go when none relays it.
    bool WakeNow(TComputer& pc, TWakeOnLan& wake);
    // After a wake-up: watches (blocking) for the PC's client for at most `timeout`, then
    // RecordWake.
    TWakeWatch WatchWake(TComputer& pc, std::chrono::seconds timeout);
    // The same watch on a thread of its own (the console's window does not wait): what it saw
    // reaches the PC's history and row on the Qt event loop's thread, then OnChange.
    void StartWakeWatch(TComputer& pc, std::chrono::seconds timeout);
    // Puts what the watch saw into the PC's history and its row.
    void RecordWake(TComputer& pc, const TWakeWatch& watch);

    // The jobs, run on the workers.
    void Communicate(TComputer& pc, TRemotePCInfo& info);
    void Converse(TComputer& pc, TRemotePCInfo& info);
    void SendSchemes(TComputer& pc, TRemoteCommsClass& comms);
    // Asks a client that lists "GETSUBNET" for its subnet mask, once a run, and stores it.
    void LearnSubnet(TComputer& pc, TRemoteCommsClass& comms);
    // Asks installed clients on the subnet to send the wake-up; the one that did.
    std::optional<QString> RelayWake(TComputer& pc, const TWakeSubnet& subnet,
                                     std::uint16_t wake_port);
    void SendJobsToClient(TComputer& pc, TRemoteCommsClass& comms);
    void InstallClient(TComputer& pc, TRemotePCInfo& info);

    // The week file the PC is sent: each day's scheme under the day's number; one empty line when
    // there is none but an update is required; nothing when there is nothing to send.
    std::vector<std::string> WeekLinesFor(const TComputer& pc);

    TRemotePCInfo& RemoteInfo(TComputer& pc);
    bool IsQueuedOrBusy(TComputer& pc);

    TConsoleSettings& Settings() { return settings_; }
    TFirebirdComputerList& Computers() { return *computers_; }
    TFirebirdGroupList& Groups() { return *groups_; }
    TPowerSchemesDB& Schemes() { return *schemes_; }
    // Held by whoever changes the scheme list while workers may read it.
    std::shared_mutex& SchemesLock() { return schemes_mutex_; }
    TFirebirdDataModule& DataModule() { return *data_module_; }
    TJobList& Jobs() { return *jobs_; }
    TRemoteFunctionsHelper& Notifier() { return *notifier_; }
    const TConnectionParams& ConnectionParams() const { return params_; }
    // Where the client programs the console installs are (GLXCli.exe, GLXVSW.exe).
    const std::filesystem::path& ProgramFolder() const { return program_folder_; }
    // The client version the console installs.
    const std::string& DeliveredVersion() const { return delivered_version_; }
    const std::filesystem::path& DataFolder() const { return data_folder_; }
    std::filesystem::path ConfigFile() const { return data_folder_ / "Config.ini"; }
    std::filesystem::path ClientIniFile() const { return data_folder_ / "GLXCli.ini"; }
    std::filesystem::path ServerIniFile() const { return data_folder_ / "GLXSrv.ini"; }

    QString StartupError;
    // Why the [Poll] settings keep the engine from polling (a shard that is not valid); the rest
    // of the engine works, so the settings can be put right.
    QString PollSettingsError;
    bool Closing() const { return closing_; }
    bool Stopping() const { return stopping_; }
    // Set by the user interface to stop a network scan; read by the scan thread.
    std::atomic<bool> ScanCancelled{false};
    bool ListChanged = false;
    // Called on the owning thread after every job event.
    std::function<void(TManagerEngine&)> OnChange;
    // Called on the owning thread after every poll with the PCs it queued jobs for.
    std::function<void(TManagerEngine&, const std::vector<TComputer*>& queued)> OnPoll;
    // Called on the worker after each contact with a PC, with its start and end (milliseconds
    // since 1970 UTC, the machine's clock); set before polling starts.
    std::function<void(const TComputer&, std::int64_t start_ms, std::int64_t end_ms)> OnContact;

    // The poll leases when [Poll] Shard is set (several engines share the store), else null.
    const TPollLeases* PollLeases() const { return leases_.get(); }
    // Lets this engine's leases run out now (a clean stop); done by Shutdown too.
    void ReleasePollLeases();

    // TComputerContext
    const Clock& GetClock() const override { return clock_; }
    std::uint16_t CommsPort() const override { return settings_.CommsPort; }
    bool DebugLogFor(const QString& computer_name) const override;
    // Beside the store when it is a local file, else in the data folder.
    std::filesystem::path EventSpoolFolder() const override;

private:
    TDateTime Now() const { return clock_.Now(); }
    void RunJob(TJobKind kind, TComputer& pc, TRemotePCInfo& info);
    std::filesystem::path PcStatusFile(const TComputer& pc) const;
    // The PC's status, last error and client facts, for the next run (and `glxctl pc list`).
    void SavePcStatus(const TComputer& pc, const TRemotePCInfo& info);
    void LoadPcStatus(TComputer& pc);
    void ForgetRemoteInfo(const TComputer* pc);
    // Makes the poll leases from [Poll]; false with PollSettingsError for a setting that is not
    // valid.
    bool SetUpPollLeases();
    // Renews and takes the leases before a poll; PCs newly taken are read again from the store.
    void RenewPollLeases();
    // Queues the PC's job when the poll is due to contact it; true when it did.
    bool PollOne(TComputer& pc);
    // Ends the poll under way, if any: the timer runs again (unless closing or paused since the
    // poll began), then OnPoll. Returns how many jobs it queued.
    int EndPoll();

    // A poll decided a slice at a time.
    struct TPollRun {
        std::vector<TComputer*> pcs; // as the list was when it began; null: removed since
        std::size_t next = 0;
        std::vector<TComputer*> queued;
        bool restart_timer = true;
    };

    const Clock& clock_;
    std::filesystem::path program_folder_;
    std::filesystem::path data_folder_;
    TCommsDeadlines deadlines_;
    std::string site_key_error_; // the data folder's site key cannot be used
    std::string delivered_version_;
    QStringList switches_;
    std::unique_ptr<IPCIdentifier> identifier_;
    std::atomic<TIdentifyMode> identify_mode_{TIdentifyMode::Auto};
    // The real network's administration the poll identifies through (its account follows the
    // settings), or null.
    std::shared_ptr<RemoteAdministration> network_admin_;
    TConnectionParams params_;
    std::atomic<bool> watches_cancelled_{false};
    std::vector<std::thread> wake_watches_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0); // queued results check it
    std::mutex subnets_mutex_;
    std::set<qint64> subnets_asked_;
    TConsoleSettings settings_;
    std::unique_ptr<TRemoteFunctionsHelper> notifier_;
    std::unique_ptr<TFirebirdDataModule> data_module_;
    std::unique_ptr<TFirebirdComputerList> computers_;
    std::unique_ptr<TFirebirdGroupList> groups_;
    std::unique_ptr<TPowerSchemesDB> schemes_;
    std::shared_mutex schemes_mutex_;
    std::mutex remote_mutex_;
    std::map<const TComputer*, std::unique_ptr<TRemotePCInfo>> remote_;
    std::map<const TComputer*, TLastKnown> last_known_; // read at start, on the owning thread
    // What each PC's status file says (without its time), by PC ID: unchanged, it is not written.
    std::mutex status_mutex_;
    std::map<qint64, std::string> status_written_;
    std::unique_ptr<TJobList> jobs_;
    std::unique_ptr<QTimer> poll_timer_;
    std::unique_ptr<QTimer> slice_timer_; // zero interval: the next slice of the poll under way
    std::optional<TPollRun> poll_run_;
    int last_poll_queued_ = 0;
    std::unique_ptr<TPollLeases> leases_;
    bool leases_renewed_ = false; // a first renewal took the PCs as loaded at start
    bool closing_ = false;
    bool stopping_ = false;
    bool initialising_ = false;
};

} // namespace glx
