/*
 * Owns the console's store, PC list, groups, schemes and job queue, decides which PCs to contact
 * on each poll, and carries out the contacts that the job workers run. The constructor picks an
 * identifier, opens the data module with one shared attachment and builds the lists. Initialise
 * then checks the folders and site key, creates the timers, opens the store and loads the lists. A
 * poll has three steps: BeginPoll snapshots the PCs, ContinuePoll decides them a few at a time (or
 * all at once from PollTick), and EndPoll reports what was queued and restarts the period timer.
 * Each queued job reaches RunJob on a worker, which goes through Communicate and Converse (or
 * InstallClient) and ends by saving the row and a per-PC status file; when a shard is set, poll
 * leases confine both polls and jobs to the PCs this engine holds.
 */
#include "console/engine/manager_engine.h"

#include "console/data/power_events.h"
#include "console/data/schema.h"
#include "console/data/translate.h"
#include "console/data/wake_records.h"
#include "console/engine/site_secret.h"
#include "shared/model/ini_document.h"
#include "shared/model/pc_job.h"
#include "shared/model/pe_version.h"

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <limits>
#include <mutex>
#include <thread>

#ifndef GLX_CONSOLE_VERSION
// Used only when the build gives no version; the constructor copies it into
// settings_.ConsoleVersion.
#define GLX_CONSOLE_VERSION "0.0.0.0"
#endif

namespace glx {

namespace {

// The period a new poll timer starts with (two minutes); StartPolling replaces it with PollPeriod
// seconds times 1000.
constexpr int kPollIntervalMs = 120000;
// A poll decides its PCs in steps of a few, until this much of the owning thread is spent in one
// turn of the event loop.
constexpr std::chrono::milliseconds kPollSliceBudget{4};
// PCs decided between two checks of the slice budget, so one turn can overrun the 4 ms by as long
// as eight PollOne calls take.
constexpr std::size_t kPollSliceStep = 8;
// TDateTime counts days, so an hour is 1/24; IsDue and UpdateOutlook add it to a PC's LastAttempt.
constexpr TDateTime kOneHour = 1.0 / 24.0;

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// The literal "Error" counts as no value: address fields holding either are filled again from what
// a contact found.
bool EmptyOrError(const QString& text) {
    return text.isEmpty() || text == QLatin1String("Error");
}

} // namespace

TManagerEngine::TManagerEngine(TManagerOptions options)
    : clock_(*options.clock), program_folder_(std::move(options.program_folder)),
      data_folder_(std::move(options.data_folder)), deadlines_(options.deadlines),
      delivered_version_(options.delivered_version
                             ? std::move(*options.delivered_version)
                             : PeFileVersionOfFile(program_folder_ / client_service::kProgram)
                                   .value_or("0.0.0.0")),
      switches_(std::move(options.switches)), identifier_(std::move(options.identifier)),
      settings_(data_folder_) {
    settings_.ConsoleVersion = GLX_CONSOLE_VERSION;
    // Before the identifiers take their copies of the deadlines: every conversation carries it.
    if (!deadlines_.site_key) {
        // A key that cannot be loaded or created is not thrown; its reason is kept and Initialise
        // refuses to start with it.
        TSiteKeyLoad site_key = LoadOrCreateSiteKey(data_folder_);
        deadlines_.site_key = std::move(site_key.key);
        site_key_error_ = std::move(site_key.error);
    }
    if (!identifier_ && options.remote_admin) {
        identifier_ = std::make_unique<TRemoteAdminIdentifier>(
            std::move(options.remote_admin), TClientFileSources{program_folder_, data_folder_},
            deadlines_, TRemoteAdminIdentifier::Pause{}, options.address_resolver);
    }
    // Builds the protocol identifier on demand; it copies deadlines_ when called, which is after
    // the site key has been filled in.
    auto by_protocol = [this, resolver = options.address_resolver] {
        return std::make_unique<TProtocolIdentifier>(
            deadlines_, [](const std::string& ip, std::string& mac) { return LookupMAC(ip, mac); },
            resolver);
    };
    if (!identifier_ && options.network_admin) {
        network_admin_ = options.network_admin;
        // The chooser asks identify_mode_ on each identification, so a mode changed by
        // LoadSettings takes effect without rebuilding it.
        identifier_ = std::make_unique<TChoosingIdentifier>(
            [this] { return identify_mode_.load(); }, by_protocol(),
            std::make_unique<TRemoteAdminIdentifier>(
                std::move(options.network_admin), TClientFileSources{program_folder_, data_folder_},
                deadlines_, TRemoteAdminIdentifier::Pause{}, options.address_resolver));
    }
    if (!identifier_) {
        identifier_ = by_protocol();
    }
    notifier_ = std::make_unique<TRemoteFunctionsHelper>();
    // Every change published on the notifier's channel, including those from the job list, reaches
    // OnChange when it is set.
    notifier_->Subscribe(this, [this](TRemoteFunctionsHelper&, void*) {
        if (OnChange) {
            OnChange(*this);
        }
    });
    if (options.connection) {
        data_module_ = std::make_unique<TFirebirdDataModule>(*options.connection);
    } else {
        data_module_ =
            TFirebirdDataModule::DataModuleCreate(QString::fromStdString(program_folder_.string()));
    }
    params_ = data_module_->ConnectionParams();
    // The PCs, groups and schemes share one attachment: the workers are short-lived threads, and
    // opening an attachment for each job cost more than the job's conversation.
    params_.shared = std::make_shared<DbSharedAttachment>(params_);
    computers_ = std::make_unique<TFirebirdComputerList>(*this, params_);
    // A changed PC list only raises ListChanged; whoever shows the list reads and clears it.
    computers_->OnChange = [this] { ListChanged = true; };
    groups_ = std::make_unique<TFirebirdGroupList>(params_);
    schemes_ = std::make_unique<TPowerSchemesDB>(params_, Q(data_folder_.string()));
    // The job list's limits come from TuneApp.ini in the program folder; each job it runs calls
    // RunJob on its worker.
    jobs_ = std::make_unique<TJobList>(
        TJobLimits::Read(program_folder_ / "TuneApp.ini"),
        [this](TJobKind kind, TComputer& pc, TRemotePCInfo& info) { RunJob(kind, pc, info); },
        notifier_->Channel());
}

// Teardown order matters: wake watches first (they read clock_ and watches_cancelled_), then the
// timers and the poll, then the workers, and only then the leases, the notifier and the store.
TManagerEngine::~TManagerEngine() {
    closing_ = true;
    // WatchForWake is given this flag, so the watch threads end early and the joins below do not
    // wait out their time-outs.
    watches_cancelled_ = true;
    for (std::thread& watch : wake_watches_) {
        watch.join();
    }
    if (poll_timer_) {
        poll_timer_->stop();
    }
    // Dropped without EndPoll, so OnPoll is not called while the engine is being destroyed.
    poll_run_.reset();
    slice_timer_.reset();
    jobs_->SetClosing(true);
    jobs_->StopAll();
    jobs_->WaitForWorkers(); // nothing a worker uses is freed before it has ended
    jobs_.reset();
    ReleasePollLeases();
    notifier_->Unsubscribe(this);
    data_module_->Disconnect();
}

// Case-insensitive: "debug-all" turns on every PC's log, and "DEBUG-pc7" only that of the PC named
// pc7.
bool TManagerEngine::DebugLogFor(const QString& computer_name) const {
    for (const QString& s : switches_) {
        if (s.compare(QLatin1String("Debug-All"), Qt::CaseInsensitive) == 0 ||
            s.compare(QLatin1String("Debug-") + computer_name, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

// With an embedded store at /data/glx.fdb the spool is /data/glx-unstored-events, next to the
// store; otherwise it is the data folder's "unstored-events".
std::filesystem::path TManagerEngine::EventSpoolFolder() const {
    if (params_.IsEmbedded() && !params_.databaseFile.isEmpty()) {
        const std::filesystem::path store(params_.databaseFile.toStdString());
        return store.parent_path() / (store.stem().string() + "-unstored-events");
    }
    return data_folder_ / "unstored-events";
}

bool TManagerEngine::Initialise(const TLoadRunner& run_load) {
    initialising_ = true;
    StartupError.clear();
    // Clears initialising_ on every return, including the failing ones and an exception from the
    // load.
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{initialising_};
    // The client pushed to every PC and the store's location come from the program folder.
    if (std::string why = TConsoleFolders::ProgramFolderProblem(program_folder_); !why.empty()) {
        StartupError = QString::fromStdString(why);
        return false;
    }
    // Config.ini and the client's settings sent to every PC come from the data folder.
    if (std::string why = TConsoleFolders::DataFolderProblem(data_folder_); !why.empty()) {
        StartupError = QString::fromStdString(why);
        return false;
    }
    if (!site_key_error_.empty()) {
        StartupError = QString::fromStdString(site_key_error_);
        return false;
    }
    // Created once: a later Initialise keeps the timers and their connections.
    if (!poll_timer_) {
        poll_timer_ = std::make_unique<QTimer>();
        poll_timer_->setInterval(kPollIntervalMs);
        QObject::connect(poll_timer_.get(), &QTimer::timeout, [this] { BeginPoll(); });
        slice_timer_ = std::make_unique<QTimer>();
        slice_timer_->setInterval(0);
        QObject::connect(slice_timer_.get(), &QTimer::timeout, [this] {
            // A few milliseconds of decisions per turn of the event loop.
            const auto until = std::chrono::steady_clock::now() + kPollSliceBudget;
            // Stops when ContinuePoll reports the poll ended or the budget is spent; the
            // zero-interval timer fires again on the next turn of the event loop.
            while (ContinuePoll(kPollSliceStep) && std::chrono::steady_clock::now() < until) {
            }
        });
    }
    // Ends any poll under way before the lists are loaded again, so no snapshot of the old list is
    // decided.
    EndPoll(); // the PCs are read again
    // Without Config.ini the identify mode and the network admin's account stay as they were.
    if (ConfigExists()) {
        LoadSettings();
    }
    // Reads the loaded [Poll] settings, so it comes after LoadSettings; a bad setting does not
    // fail the start but leaves PollSettingsError set, and BeginPoll then polls nothing.
    SetUpPollLeases();
    // Connect, upgrade when the version is not current, and make sure the start-up indexes exist.
    if (!data_module_->OpenStore()) {
        StartupError = data_module_->LastError();
        return false;
    }
    // The lists: the longest part of a start with many PCs, run where the caller says.
    const std::function<bool()> load = [this] {
        if (!groups_->Load()) {
            StartupError = groups_->LastError();
            return false;
        }
        if (!computers_->LoadAll()) {
            StartupError = computers_->LastError();
            return false;
        }
        last_known_.clear();
        for (std::size_t i = 0; i < computers_->Count(); ++i) {
            LoadPcStatus(*computers_->Item(i));
        }
        // Exclusive against WeekLinesFor, which workers run under a shared lock.
        std::unique_lock lock(schemes_mutex_);
        if (!schemes_->LoadAll()) {
            StartupError = schemes_->LastError();
            return false;
        }
        return true;
    };
    // An empty runner runs the load on this thread.
    return run_load ? run_load(load) : load();
}

bool TManagerEngine::ConfigExists() const {
    return std::filesystem::exists(ConfigFile());
}

void TManagerEngine::SaveSettings() {
    settings_.Save(ConfigFile());
}

void TManagerEngine::LoadSettings() {
    if (ConfigExists()) {
        settings_.Load(ConfigFile());
    }
    // An empty or unknown PollIdentify gives Auto.
    identify_mode_ = ParseIdentifyMode(settings_.PollIdentify).value_or(TIdentifyMode::Auto);
    if (network_admin_ && !settings_.DomainLogin.empty()) {
        // The backend keeps its own copy for its logins; this one goes at once.
        std::string password(settings_.DomainPassword.View());
        // The local copy of the password is wiped right after the backend has taken its own.
        network_admin_->UseAccount(settings_.DomainLogin, password);
        WipeString(password);
    }
    if (network_admin_) {
        // The login policy is passed whenever the backend exists, whether or not an account is
        // set.
        network_admin_->UseLoginPolicy({settings_.KerberosRealm, settings_.NtlmToBroadcastNames});
    }
}

// An empty Shard means no leases: every PC is this engine's. A shard reads as "i/n", for example
// "2/3".
bool TManagerEngine::SetUpPollLeases() {
    leases_.reset();
    leases_renewed_ = false;
    PollSettingsError.clear();
    if (settings_.Shard.empty()) {
        return true;
    }
    auto shard = TPollShard::Parse(settings_.Shard);
    if (!shard) {
        PollSettingsError =
            Tr("The setting [Poll] Shard=%1 is not valid: it takes i/n with 1 <= i <= n")
                .arg(Q(settings_.Shard));
        return false;
    }
    // Compared exactly: "ID" or "Group" are rejected.
    if (settings_.ShardBy != "id" && settings_.ShardBy != "group") {
        PollSettingsError = Tr("The setting [Poll] Shard By=%1 is not valid: it takes id or group")
                                .arg(Q(settings_.ShardBy));
        return false;
    }
    shard->ByGroup = settings_.ShardBy == "group";
    // Seconds to milliseconds in 64 bits, so a long lease cannot overflow an int.
    leases_ = std::make_unique<TPollLeases>(
        data_module_->ConnectionParams(), MakeEngineId(), *shard,
        static_cast<std::int64_t>(settings_.EffectiveLeaseSeconds()) * 1000);
    return true;
}

void TManagerEngine::RenewPollLeases() {
    std::vector<TPollLeases::TCandidate> candidates;
    std::map<qint64, TComputer*> by_id;
    candidates.reserve(computers_->Count());
    for (std::size_t i = 0; i < computers_->Count(); ++i) {
        TComputer& pc = *computers_->Item(i);
        // A PC with ID -1 is not stored yet and is never a lease candidate, so with leases it is
        // never polled.
        if (pc.ID() != -1) {
            candidates.push_back({pc.ID(), pc.GroupID()});
            by_id[pc.ID()] = &pc;
        }
    }
    // On failure nothing is reloaded and leases_renewed_ stays as it was.
    if (!leases_->Renew(candidates)) {
        return; // the leases held stay held until they run out
    }
    // The first renewal after SetUpPollLeases takes leases on PCs just loaded, so only later
    // renewals reload what was newly taken.
    if (leases_renewed_) {
        // Another engine may have polled these since they were loaded.
        for (const qint64 id : leases_->NewlyHeld()) {
            // operator[] gives null for an id not among the candidates; the check skips it, and a
            // PC in use is not reloaded under its worker.
            if (TComputer* pc = by_id[id]; pc && !IsQueuedOrBusy(*pc)) {
                pc->Reload();
            }
        }
    }
    leases_renewed_ = true;
}

void TManagerEngine::ReleasePollLeases() {
    if (leases_) {
        leases_->Release();
    }
}

void TManagerEngine::StartPolling() {
    if (poll_timer_) {
        // PollPeriod is in seconds: 300 becomes 300000 ms.
        poll_timer_->setInterval(settings_.PollPeriod * 1000);
    }
    if (computers_->Count() > 0) {
        BeginPoll();
    }
    // While a poll runs the timer stays off; EndPoll starts it when the poll ends.
    if (poll_timer_ && !closing_ && !poll_run_) {
        poll_timer_->start(); // else when the poll has ended
    }
}

void TManagerEngine::PauseTimer() {
    if (poll_timer_) {
        poll_timer_->stop();
    }
    if (poll_run_) {
        // The poll under way ends without restarting the timer either.
        poll_run_->restart_timer = false;
    }
}

// Example: last attempt 10:00, now 10:30, so within the hour; the PC is due only if an update is
// required, the 10:00 contact reached it (Connected at or after 10:00) and the update was asked
// for at or after 10:00 or during that contact. After the hour: a PC never reached and without
// schemes is not due; a required update or no contact yet makes it due; so does a last contact
// older than CheckFrequency (in days, like TDateTime); otherwise only changed jobs do.
bool TManagerEngine::IsDue(const TComputer& pc) const {
    const TDateTime now = Now();
    if (pc.LastAttempt() + kOneHour > now) {
        // Within the hour only a PC whose schemes became due after a contact that reached it (an
        // install, a scheme change) is contacted again; one that failed, or whose schemes that
        // contact could not send, is not tried again so soon.
        // A change made while that contact sent older schemes counts as made after it.
        const bool reached = pc.Connected() != 0 && pc.Connected() >= pc.LastAttempt();
        const bool newer =
            pc.UpdateReqdSince() >= pc.LastAttempt() || pc.UpdateArrivedDuringContact();
        return pc.UpdateReqd() && reached && newer;
    }
    if (pc.Connected() == 0 && !pc.HasAnyDayScheme()) {
        return false;
    }
    if (pc.UpdateReqd() || pc.Connected() == 0) {
        return true;
    }
    if (pc.Connected() + settings_.CheckFrequency < now) {
        return true;
    }
    return pc.JobsChanged();
}

// A whole poll on the calling thread, continuing one already under way; returns how many PCs were
// queued, 0 when no poll could begin.
int TManagerEngine::PollTick() {
    if (!poll_run_ && !BeginPoll()) {
        return 0;
    }
    while (ContinuePoll(std::numeric_limits<std::size_t>::max())) {
    }
    return last_poll_queued_;
}

bool TManagerEngine::BeginPoll() {
    // A poll under way is left to run on; nothing new is snapshotted.
    if (poll_run_) {
        return true;
    }
    // An engine that cannot tell its share polls nothing rather than every PC.
    if (!settings_.Loaded || closing_ || stopping_ || !PollSettingsError.isEmpty()) {
        return false;
    }
    // The period timer stays off for the whole poll; EndPoll restarts it.
    if (poll_timer_) {
        poll_timer_->stop();
    }
    if (settings_.Networked && leases_) {
        RenewPollLeases();
    }
    TPollRun run;
    // With Networked off the snapshot is empty: the first ContinuePoll ends the poll, queuing
    // nothing but still calling OnPoll.
    if (settings_.Networked) {
        run.pcs.reserve(computers_->Count());
        for (std::size_t i = 0; i < computers_->Count(); ++i) {
            run.pcs.push_back(computers_->Item(i));
        }
    }
    poll_run_ = std::move(run);
    if (slice_timer_) {
        slice_timer_->start();
    }
    return true;
}

// True while PCs remain to decide; false once the poll has ended, including when this call ended
// it. `limit` counts entries taken, null ones included.
bool TManagerEngine::ContinuePoll(std::size_t limit) {
    if (!poll_run_) {
        return false;
    }
    for (std::size_t n = 0; n < limit && poll_run_->next < poll_run_->pcs.size(); ++n) {
        if (closing_ || stopping_) {
            break;
        }
        // A null entry is a PC removed during the poll.
        TComputer* pc = poll_run_->pcs[poll_run_->next++];
        if (pc && PollOne(*pc)) {
            poll_run_->queued.push_back(pc);
        }
    }
    if (closing_ || stopping_ || poll_run_->next >= poll_run_->pcs.size()) {
        EndPoll();
        return false;
    }
    return true;
}

bool TManagerEngine::PollOne(TComputer& pc) {
    // A PC already queued, busy or in some activity is left to the work it has.
    if (IsQueuedOrBusy(pc) || pc.Activity() != TComputer::kIdle) {
        return false;
    }
    if (leases_ && !leases_->Holds(pc.ID())) {
        return false; // another engine's, or not leased yet
    }
    TRemotePCInfo& info = RemoteInfo(pc);
    // A pending install comes before IsDue, so it is not held back by the hour after the contact
    // that found no client.
    if (InstallPending(pc)) {
        // Found without its client by the last contact: installed now, not in an hour.
        jobs_->QueueJob(TJobKind::Install, pc, info);
        return true;
    }
    if (!IsDue(pc)) {
        return false;
    }
    // A PC connected but without a client whose last status said "not installed" (ClientStatus 1)
    // is not contacted again; it waits for an install.
    if (pc.ConnectState() == TComputer::kDisconnected ||
        (pc.ConnectState() == TComputer::kConnectedIdle &&
         (pc.IsInstalled() || info.ClientStatus != 1))) {
        jobs_->QueueJob(TJobKind::Communicate, pc, info);
        return true;
    }
    return false;
}

int TManagerEngine::EndPoll() {
    if (!poll_run_) {
        return 0;
    }
    // Moved out and cleared before OnPoll runs, so a handler may begin the next poll.
    const TPollRun run = std::move(*poll_run_);
    poll_run_.reset();
    if (slice_timer_) {
        slice_timer_->stop();
    }
    if (poll_timer_ && !closing_ && run.restart_timer) {
        poll_timer_->start();
    }
    last_poll_queued_ = static_cast<int>(run.queued.size());
    if (OnPoll) {
        OnPoll(*this, run.queued);
    }
    return last_poll_queued_;
}

bool TManagerEngine::InstallPending(TComputer& pc) {
    // ClientStatus 1 is the state Communicate reports as "Client is not installed".
    return settings_.AutoInstall && pc.ConnectState() == TComputer::kConnectedIdle &&
           !pc.IsInstalled() && RemoteInfo(pc).ClientStatus == 1;
}

// Follows IsDue's cases so the text matches what the poll will do; within the hour it names
// LastAttempt plus one hour.
QString TManagerEngine::UpdateOutlook(const TComputer& pc) const {
    if (!pc.UpdateReqd()) {
        return Tr("the PC has it already");
    }
    if (!settings_.Networked) {
        return Tr("not sent: the console does not contact PCs (Networked is off)");
    }
    if (pc.Connected() == 0 && !pc.HasAnyDayScheme()) {
        return Tr("not sent: the PC has no scheme and has never been contacted");
    }
    if (!pc.IsInstalled() && !settings_.AutoInstall) {
        return Tr("sent once the client is installed on the PC");
    }
    if (!IsDue(pc)) {
        return Tr("sent at the first poll after %1")
            .arg(Q(FormatDateTimeText(pc.LastAttempt() + kOneHour)));
    }
    return Tr("sent at the next poll");
}

void TManagerEngine::StopEverything() {
    // While set, BeginPoll refuses and ContinuePoll stops at its next PC.
    stopping_ = true;
    EndPoll();
    try {
        jobs_->StopAll();
        for (std::size_t i = 0; i < computers_->Count(); ++i) {
            TComputer* pc = computers_->Item(i);
            // Waits at most 9 x 300 ms = 2.7 s for each busy PC, then goes on.
            for (int n = 0; n < 9 && pc->ConnectState() == TComputer::kBusy; ++n) {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
            }
        }
    } catch (...) { // stopping never fails
    }
    stopping_ = false;
}

void TManagerEngine::Shutdown() {
    // Set first, so neither EndPoll nor a later StartPolling restarts the timer.
    closing_ = true;
    PauseTimer();
    StopEverything();
    if (leases_) {
        // Only with leases: releasing them while a contact ran would let another engine take a PC
        // still being contacted.
        jobs_->WaitForWorkers(); // no contact outlives the leases that cover it
        ReleasePollLeases();
    }
}

// One record per PC, created on first use with the delivered version and kept until
// ForgetRemoteInfo or ClearAllComputers; the map holds unique_ptrs, so the reference returned
// stays valid while other PCs are added. The port is refreshed on each call, so a changed
// CommsPort reaches the next job.
TRemotePCInfo& TManagerEngine::RemoteInfo(TComputer& pc) {
    std::lock_guard lock(remote_mutex_);
    auto& slot = remote_[&pc];
    if (!slot) {
        slot = std::make_unique<TRemotePCInfo>(delivered_version_);
    }
    slot->CommsPort = settings_.CommsPort;
    return *slot;
}

void TManagerEngine::ForgetRemoteInfo(const TComputer* pc) {
    std::lock_guard lock(remote_mutex_);
    remote_.erase(pc);
}

bool TManagerEngine::IsQueuedOrBusy(TComputer& pc) {
    // Busy is set by UninstallClient, which is not a queued job, so the connect state alone would
    // miss it.
    return pc.ConnectState() == TComputer::kQueued || pc.ConnectState() == TComputer::kBusy ||
           RemoteInfo(pc).Busy;
}

TComputer* TManagerEngine::FindOrAddComputer(const QString& name, const QString& ip, bool* is_new) {
    if (TComputer* pc = computers_->FindByName(name)) {
        // A PC found again by name gets its discovered time renewed; a new one goes into the
        // default group.
        pc->SetDiscovered(Now());
        if (is_new) {
            *is_new = false;
        }
        return pc;
    }
    if (is_new) {
        *is_new = true;
    }
    return computers_->AddComputer(name, ip, groups_->DefaultGroupID());
}

bool TManagerEngine::QueueCheck(TComputer& pc) {
    // Only a disconnected PC is checked; a connected one is left to the poll.
    if (pc.ConnectState() != TComputer::kDisconnected || IsQueuedOrBusy(pc)) {
        return false;
    }
    jobs_->QueueJob(TJobKind::Communicate, pc, RemoteInfo(pc));
    return true;
}

bool TManagerEngine::QueueInstall(TComputer& pc) {
    TRemotePCInfo& info = RemoteInfo(pc);
    // ClientStatus 3 is the running client that Communicate converses with, so there is nothing to
    // install.
    if (pc.Activity() != TComputer::kIdle || IsQueuedOrBusy(pc) || info.ClientStatus == 3) {
        return false;
    }
    jobs_->QueueJob(TJobKind::Install, pc, info);
    return true;
}

bool TManagerEngine::ApplyNow(TComputer& pc) {
    if (IsQueuedOrBusy(pc)) {
        return false;
    }
    // Forced to disconnected so that QueueCheck accepts it; the required update makes the contact
    // send the schemes.
    pc.SetConnectState(TComputer::kDisconnected);
    pc.SetUpdateReqd(true);
    return QueueCheck(pc);
}

// Runs on the calling thread and waits for the removal; Busy keeps polls and queueing away
// meanwhile.
bool TManagerEngine::UninstallClient(TComputer& pc) {
    if (pc.Activity() != TComputer::kIdle || IsQueuedOrBusy(pc)) {
        return false;
    }
    TRemotePCInfo& info = RemoteInfo(pc);
    pc.SetConnectState(TComputer::kBusy);
    pc.SetActivity(TComputer::kRemoving);
    pc.AddHistory(Tr("Uninstalling Client"));
    info.Busy = true;
    const bool removed = identifier_->RemoveClient(info, pc.ComputerName().toStdString(),
                                                   pc.ConnectAddress().toStdString());
    info.Busy = false;
    if (removed) {
        pc.SetIsInstalled(false);
        pc.SetUpdateReqd(false);
        info.RunningVersion.clear();
        TClientFacts facts = pc.ClientFacts();
        facts.RunningVersion.clear();
        pc.SetClientFacts(facts);
        pc.AddHistory(Tr("Client Uninstalled"));
        pc.Save();
    } else {
        pc.AddHistory(Tr("Failed uninstalling Client: %1").arg(Q(info.LastError)));
    }
    pc.SetConnectState(TComputer::kDisconnected);
    pc.SetActivity(TComputer::kIdle);
    return removed;
}

bool TManagerEngine::RemoveComputer(TComputer* pc) {
    if (!pc || !PrepareRemoval(*pc)) {
        return false;
    }
    // DeleteRow runs between PrepareRemoval and FinishRemoval, which may happen on different
    // threads when the caller splits them.
    const bool deleted = TComputerList::DeleteRow(*pc);
    FinishRemoval(pc, deleted);
    return deleted;
}

bool TManagerEngine::PrepareRemoval(TComputer& pc) {
    // Queued jobs go first; a PC whose worker is already running it cannot be removed yet.
    jobs_->RemoveQueuedFor(pc);
    if (IsQueuedOrBusy(pc)) {
        return false; // its worker still uses it
    }
    return computers_->BeginDelete(&pc);
}

void TManagerEngine::FinishRemoval(TComputer* pc, bool deleted) {
    if (!deleted) {
        computers_->EndDelete(pc, false);
        return;
    }
    if (poll_run_) {
        // The poll under way neither decides it nor tells of it.
        std::replace(poll_run_->pcs.begin(), poll_run_->pcs.end(), pc,
                     static_cast<TComputer*>(nullptr));
        std::erase(poll_run_->queued, pc);
    }
    // The file path and the id are read before EndDelete frees the PC; afterwards the pointer
    // serves only as a map key.
    const std::filesystem::path status = PcStatusFile(*pc);
    const qint64 id = pc->ID();
    computers_->EndDelete(pc, true); // frees it
    ForgetRemoteInfo(pc);
    last_known_.erase(pc);
    {
        std::lock_guard lock(status_mutex_);
        status_written_.erase(id);
    }
    std::error_code ec;
    std::filesystem::remove(status, ec);
}

void TManagerEngine::ClearAllComputers() {
    // Stops polls and jobs and waits for workers before any cache or row goes; closing_ is set
    // back at the end so polling resumes.
    Shutdown();
    jobs_->WaitForWorkers();
    groups_->Clear();
    {
        std::lock_guard lock(remote_mutex_);
        remote_.clear();
    }
    last_known_.clear();
    {
        std::lock_guard lock(status_mutex_);
        status_written_.clear();
    }
    TConsoleUtilsFirebird utils(params_);
    utils.DeleteAllComputers();
    // Reloaded so the list matches the emptied store.
    computers_->LoadAll(); // empty now
    closing_ = false;
    jobs_->SetClosing(false);
    if (poll_timer_) {
        poll_timer_->start();
    }
}

// Returns the name of the PC that relayed the wake-up, or nullopt when none did; each failure is
// written to the target's history.
std::optional<QString> TManagerEngine::RelayWake(TComputer& pc, const TWakeSubnet& subnet,
                                                 std::uint16_t wake_port) {
    // A few candidates at most: each one that does not answer costs a connect time-out.
    constexpr int kMostTries = 3;
    int tries = 0;
    for (const TRelayCandidate& candidate : TWakeRecords(params_).RelayCandidates()) {
        const auto address = IPv4Number(candidate.ip.toStdString());
        if (candidate.id == pc.ID() || !address || (*address & subnet.mask) != subnet.network) {
            continue;
        }
        // Counts only candidates on the subnet, so at most three are asked.
        if (++tries > kMostTries) {
            break;
        }
        // Short deadlines (2 s connect, 3 s greeting, 5 s reply) bound each try; the site key
        // still goes with it.
        TCommsDeadlines deadlines;
        deadlines.connect = std::chrono::milliseconds(2000);
        deadlines.greeting = std::chrono::milliseconds(3000);
        deadlines.reply = std::chrono::milliseconds(5000);
        deadlines.site_key = deadlines_.site_key;
        TRemoteCommsClass comms(deadlines);
        comms.Host = candidate.ip.toStdString();
        comms.Port = pc.CommsPort();
        std::vector<std::string> words;
        if (!comms.GetSupports(words)) {
            pc.AddHistory(Tr("%1 did not answer as a wake-up relay: %2")
                              .arg(candidate.name, QString::fromStdString(comms.LastError())));
            continue;
        }
        // A client that does not list "WAKE" among its supports is skipped without a wake request.
        if (std::find(words.begin(), words.end(), "WAKE") == words.end()) {
            // An older client: it is never asked.
            pc.AddHistory(Tr("%1 cannot relay wake-ups (client %2)")
                              .arg(candidate.name, QString::fromStdString(comms.ClientVersion())));
            continue;
        }
        const std::string reply =
            comms.SendWake(pc.MACAddress().trimmed().toStdString(), wake_port);
        if (reply == "OK") {
            return candidate.name;
        }
        pc.AddHistory(Tr("%1 did not relay the wake-up: %2")
                          .arg(candidate.name,
                               QString::fromStdString(reply.empty() ? comms.LastError() : reply)));
    }
    return std::nullopt;
}

// Waits on the calling thread until the PC answers or the time-out passes, then records the
// outcome.
TWakeWatch TManagerEngine::WatchWake(TComputer& pc, std::chrono::seconds timeout) {
    const TWakeWatch watch =
        WatchForWake(pc.ConnectAddress().toStdString(), pc.CommsPort(), timeout, clock_);
    RecordWake(pc, watch);
    return watch;
}

// The thread gets copies of the address, port and name rather than the PC, which may be removed
// while it waits. The outcome is handed to the application thread; there the PC is found again by
// name, and the weak pointer to alive_ shows whether the engine still exists.
void TManagerEngine::StartWakeWatch(TComputer& pc, std::chrono::seconds timeout) {
    const std::string host = pc.ConnectAddress().toStdString();
    const std::uint16_t port = pc.CommsPort();
    const QString name = pc.ComputerName();
    std::weak_ptr<int> alive = alive_;
    wake_watches_.emplace_back([this, host, port, timeout, name, alive] {
        const TWakeWatch watch = WatchForWake(host, port, timeout, clock_, &watches_cancelled_);
        // A cancelled watch records nothing.
        if (watches_cancelled_) {
            return;
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [this, name, watch, alive] {
                if (alive.expired()) {
                    return;
                }
                if (TComputer* found = computers_->FindByName(name)) {
                    RecordWake(*found, watch);
                    if (OnChange) {
                        OnChange(*this);
                    }
                }
            },
            Qt::QueuedConnection);
    });
}

void TManagerEngine::RecordWake(TComputer& pc, const TWakeWatch& watch) {
    pc.AddHistory(watch.woke ? Tr("Woke in %1 s").arg(watch.seconds)
                             : Tr("Did not wake in %1 s").arg(watch.seconds));
    TWakeRecords records(params_);
    // A store failure is kept in the PC's history rather than returned.
    if (!records.RecordOutcome(pc.ID(), watch.woke, watch.seconds, Now())) {
        pc.AddHistory(Tr("The wake-up's outcome could not be stored: %1").arg(records.LastError()));
    }
}

bool TManagerEngine::WakeNow(TComputer& pc, TWakeOnLan& wake) {
    TUpdatePC update(params_, clock_);
    update.SetTarget(pc.ID());
    const auto wake_port = static_cast<std::uint16_t>(settings_.WakePort);
    TWakeRoute route;
    // The client's own subnet mask, when LearnSubnet stored one, and whether wide masks may be
    // used, steer how the wake-up is routed.
    route.client_mask = TWakeRecords(params_).SubnetMask(pc.ID()).toStdString();
    route.allow_wide_client_mask = settings_.WakeWideSubnets;
    route.relay = [this, wake_port](TComputer& target, const TWakeSubnet& subnet) {
        return RelayWake(target, subnet, wake_port);
    };
    const bool sent = wake.WakePC(pc, wake_port, route);
    // WakePC may change the PC (its history, for one), so it is saved here.
    if (pc.Dirty()) {
        pc.Save();
    }
    // Only a wake-up that left the console is recorded as sent.
    return sent && update.MarkWakeSent();
}

void TManagerEngine::LearnSubnet(TComputer& pc, TRemoteCommsClass& comms) {
    {
        std::lock_guard lock(subnets_mutex_);
        // Insertion under the lock: workers contact PCs at once, and only the first contact with a
        // PC in this run asks.
        if (!subnets_asked_.insert(pc.ID()).second) {
            return; // once a run: a PC's subnet seldom changes
        }
    }
    std::vector<std::string> words;
    if (!comms.GetSupports(words) ||
        std::find(words.begin(), words.end(), "GETSUBNET") == words.end()) {
        return;
    }
    const std::string mask = comms.GetSubnetMask();
    // Only a mask that parses as an IPv4 address is stored.
    if (!mask.empty() && IPv4Number(mask)) {
        TWakeRecords(params_).SetSubnetMask(pc.ID(), QString::fromStdString(mask));
    }
}

// --- jobs ------------------------------------------------------------------------------------

void TManagerEngine::RunJob(TJobKind kind, TComputer& pc, TRemotePCInfo& info) {
    // Checked again when the job runs, since queueing from outside the poll does not check the
    // lease.
    if (leases_ && !leases_->Holds(pc.ID())) {
        // Another engine's PC ("Apply Now", a scan), or the lease ran short while the job waited
        // (the engine stalled): another engine may poll the PC now, so this one leaves it alone.
        pc.AddHistory(Tr("Not contacted: another console engine polls this PC (this engine does "
                         "not hold its poll lease)"));
        pc.SetConnectState(TComputer::kDisconnected);
        pc.SetActivity(TComputer::kIdle);
        return;
    }
    // A cancelled job contacts nothing but still saves the row and status below.
    if (!info.Cancelled()) {
        // Wall-clock milliseconds since the epoch, passed to OnContact as the contact's start and
        // end.
        const auto wall_ms = [] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                .count();
        };
        const std::int64_t started = wall_ms();
        if (kind == TJobKind::Install) {
            InstallClient(pc, info);
        } else {
            Communicate(pc, info);
        }
        if (OnContact) {
            OnContact(pc, started, wall_ms());
        }
        // A contact that failed, or events that could not be stored; not a state such as a
        // client that is not installed yet.
        const bool failed =
            pc.ConnectState() == TComputer::kDisconnected || !pc.EventsError().isEmpty();
        if (failed && !pc.StatusText().isEmpty()) {
            pc.SetLastError(pc.StatusText(), Now());
        }
    }
    // The row goes into the store's next shared transaction; the worker does not wait for it.
    // Events were stored (or kept in the spool) before the job got here.
    pc.SaveInBackground();
    SavePcStatus(pc, info);
}

void TManagerEngine::FlushStore() {
    if (params_.shared) {
        params_.shared->Flush();
    }
}

// --- what the engine learned, kept between runs -------------------------------------------

namespace {

// One line of an ini value: line breaks of an error message would start new keys.
std::string OneLine(const QString& text) {
    // For example "a\r\nb" becomes "a  b": each break becomes one space, so the length stays the
    // same.
    std::string line = text.toStdString();
    for (char& c : line) {
        if (c == '\r' || c == '\n') {
            c = ' ';
        }
    }
    return line;
}

} // namespace

std::filesystem::path TManagerEngine::PcStatusFile(const TComputer& pc) const {
    // For ID 42: <data folder>/pc-status/PC42.ini.
    return data_folder_ / "pc-status" / ("PC" + std::to_string(pc.ID()) + ".ini");
}

void TManagerEngine::SavePcStatus(const TComputer& pc, const TRemotePCInfo& info) {
    // A PC not stored yet (ID -1) has no status file.
    if (pc.ID() == -1) {
        return;
    }
    IniDocument ini;
    ini.WriteString("Status", "Computer", OneLine(pc.ComputerName()));
    ini.WriteString("Status", "State", OneLine(pc.StatusDisplayText()));
    ini.WriteString("Status", "Status", OneLine(pc.StatusText()));
    ini.WriteString("Status", "Last Error", OneLine(pc.LastError()));
    ini.WriteDateTime("Status", "Last Error Time", pc.LastErrorTime());
    ini.WriteInteger("Status", "Client Status", info.ClientStatus);
    ini.WriteString("Status", "Running Version", info.RunningVersion);
    // Written when what it says changes: the time then tells since when the PC has been so.
    std::string content = ini.ToText();
    {
        std::lock_guard lock(status_mutex_);
        std::string& written = status_written_[pc.ID()];
        if (written == content) {
            return;
        }
        written = std::move(content);
    }
    ini.WriteDateTime("Status", "Time", Now());
    const std::filesystem::path file = PcStatusFile(pc);
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    // The folder is created first; its failure is ignored, as is that of the save.
    ini.SaveToFile(file); // only a convenience: a failure loses nothing stored
}

void TManagerEngine::LoadPcStatus(TComputer& pc) {
    IniDocument ini;
    // A file whose Computer key differs from the PC's name is ignored.
    if (!ini.LoadFromFile(PcStatusFile(pc)) ||
        ini.ReadString("Status", "Computer", "") != pc.ComputerName().toStdString()) {
        return;
    }
    pc.SetStatusText(Q(ini.ReadString("Status", "Status", "")));
    pc.SetLastError(Q(ini.ReadString("Status", "Last Error", "")),
                    ini.ReadDateTime("Status", "Last Error Time", 0));
    TRemotePCInfo& info = RemoteInfo(pc);
    const std::int32_t status = ini.ReadInteger("Status", "Client Status", 0);
    // Outside 0 to 4 gives 0: a stored 7 reads as 0.
    info.ClientStatus = status >= 0 && status <= 4 ? static_cast<std::uint8_t>(status) : 0;
    info.RunningVersion = ini.ReadString("Status", "Running Version", "");
    pc.SetClientFacts({info.ClientStatus, info.IsOlderClient(), Q(info.RunningVersion)});
    last_known_[&pc] = {Q(ini.ReadString("Status", "State", "")),
                        ini.ReadDateTime("Status", "Time", 0)};
    // Time is removed before the text is remembered, matching the form SavePcStatus compares, so
    // an unchanged state does not rewrite the file.
    ini.DeleteKey("Status", "Time");
    std::lock_guard lock(status_mutex_);
    status_written_[pc.ID()] = ini.ToText();
}

TManagerEngine::TLastKnown TManagerEngine::LastKnown(const TComputer& pc) const {
    const auto found = last_known_.find(&pc);
    return found == last_known_.end() ? TLastKnown{} : found->second;
}

// Identify fills info (status, addresses, responding); the PC's own fields are then brought in
// line with what it found.
void TManagerEngine::Communicate(TComputer& pc, TRemotePCInfo& info) {
    pc.AddHistory(Tr("Attempting to Connect"));
    pc.SetLastAttempt(Now());
    info.IPAddress = pc.IPAddress().toStdString();
    info.MACAddress = pc.MACAddress().toStdString();
    identifier_->Identify(info, pc.ComputerName().toStdString(), pc.ConnectAddress().toStdString());
    pc.SetClientFacts({info.ClientStatus, info.IsOlderClient(), Q(info.RunningVersion)});

    const QString found_mac = Q(info.MACAddress);
    // A MAC address is taken only when the PC has none (or "Error"); a known one is never replaced
    // here.
    if (EmptyOrError(pc.MACAddress()) && found_mac != pc.MACAddress() && !found_mac.isEmpty()) {
        pc.SetMACAddress(found_mac);
    }
    const QString found_ip = Q(info.IPAddress);
    // A valid found address that differs replaces the PC's and is noted in the history.
    if (!EmptyOrError(found_ip) && found_ip != pc.IPAddress()) {
        pc.SetIPAddress(found_ip);
        pc.AddHistory(Tr("Updated IP Address.  New IP is: ") + found_ip);
    }
    // Still empty or "Error": the found value is taken even when it is no better, and the history
    // says so.
    if (EmptyOrError(pc.IPAddress())) {
        pc.SetIPAddress(found_ip);
        if (EmptyOrError(pc.IPAddress())) {
            pc.AddHistory(Tr("Cannot establish IP Address"));
        }
    }
    if (info.Cancelled()) {
        pc.SetConnectState(TComputer::kDisconnected);
        pc.SetActivity(TComputer::kIdle);
        return;
    }
    if (info.Refused) {
        // The PC is there and its client runs, but it turns this console away: not the same as
        // a PC that does not answer.
        const QString text = Q(info.LastError);
        pc.SetStatusText(text);
        pc.AddHistory(text);
        pc.SetConnectState(TComputer::kDisconnected);
        pc.SetActivity(TComputer::kIdle);
    } else if (info.Responding == 1) {
        pc.SetDirty(true);
        if (info.ClientStatus == 3) {
            Converse(pc, info);
        } else {
            const QString text = info.ClientStatus == 1 ? Tr("Client is not installed")
                                                        : Tr("Client is not running");
            pc.SetStatusText(text);
            pc.AddHistory(text);
            pc.SetConnectState(TComputer::kConnectedIdle);
            pc.SetActivity(TComputer::kIdle);
            pc.SetLastAttempt(Now());
        }
    } else {
        pc.SetStatusText(Tr("PC is not responding"));
        pc.AddHistory(Tr("PC is not responding"));
        pc.SetConnectState(TComputer::kDisconnected);
        pc.SetActivity(TComputer::kIdle);
    }
}

// comms lives on this stack frame, so the guard detaches it from info on every return.
void TManagerEngine::Converse(TComputer& pc, TRemotePCInfo& info) {
    pc.AddHistory(Tr("Reading the current Power Scheme"));
    TRemoteCommsClass comms(deadlines_);
    comms.NoneText = Tr("None").toStdString();
    comms.Host = pc.ConnectAddress().toStdString();
    comms.Port = pc.CommsPort();
    info.AttachComms(&comms);
    struct Detach {
        TRemotePCInfo& info;
        ~Detach() { info.AttachComms(nullptr); }
    } detach{info};

    // Marks a connection lost partway: disconnected, idle, last attempt now, and the comms error
    // as the status.
    auto lost = [&](const QString& history) {
        pc.AddHistory(history);
        pc.SetLastAttempt(Now());
        pc.SetConnectState(TComputer::kDisconnected);
        pc.SetActivity(TComputer::kIdle);
        pc.SetStatusText(Q(comms.LastError()));
    };

    if (!comms.Connect()) {
        lost(Tr("Cannot connect.  Error is: %1").arg(Q(comms.LastError())));
        return;
    }
    // An older client is connected but gets neither events nor schemes; it is left connected-idle
    // with its version in the status.
    if (info.IsOlderClient()) {
        const QString text =
            Tr("An older client version is installed (%1)").arg(Q(comms.ClientVersion()));
        pc.AddHistory(text);
        pc.SetStatusText(text);
        pc.SetActivity(TComputer::kIdle);
        pc.SetConnectState(TComputer::kConnectedIdle);
        return;
    }
    pc.SetIsInstalled(true);
    pc.SetStatusText({});
    if (EmptyOrError(pc.MACAddress())) {
        pc.AddHistory(Tr("Requesting Mac Address"));
        pc.SetMACAddress(Q(comms.GetMacAddress()));
    }

    // A PC whose events cannot be stored is still given its schemes; its status keeps saying why
    // the events wait.
    QString events_problem;
    // Three outcomes: events received but not stored (schemes still go, the problem stays in the
    // status), a comms error (the PC is marked disconnected here, though the schemes are still
    // sent below), or a failure with no error text.
    if (!pc.CollectEvents(comms)) {
        const QString error = Q(comms.LastError()).trimmed();
        if (!pc.EventsError().isEmpty()) {
            events_problem =
                Tr("The Power Events received could not be stored: %1").arg(pc.EventsError());
            pc.AddHistory(events_problem);
            pc.SetStatusText(events_problem);
        } else if (!error.isEmpty()) {
            pc.AddHistory(Tr("Error receiving Power events.  Error is: %1").arg(error));
            pc.SetStatusText(error);
            pc.SetLastAttempt(Now());
            pc.SetConnectState(TComputer::kDisconnected);
            pc.SetActivity(TComputer::kIdle);
        } else {
            events_problem = pc.StatusText();
            pc.AddHistory(Tr("Error receiving Power events.  Error is: %1").arg(events_problem));
        }
    }
    // Cancelled after the events: no schemes or jobs are sent, and the PC keeps the states set so
    // far.
    if (info.Cancelled()) {
        return;
    }

    pc.AddHistory(Tr("Setting the Power Scheme"));
    SendSchemes(pc, comms);
    pc.AddHistory(Tr("Sending Job Information"));
    SendJobsToClient(pc, comms);

    pc.AddHistory(Tr("Requesting Scheme Details"));
    std::string name;
    std::string description;
    if (!comms.GetActiveScheme(name, description)) {
        lost(Tr("Unexpected disconnection: %1").arg(Q(comms.LastError())));
        return;
    }
    pc.AddHistory(Tr("Power Scheme in use: ") + Q(name));
    pc.SetLastSchemeName(Q(name));
    pc.SetLastSchemeDesc(Q(description));
    pc.SetConnectState(TComputer::kConnectedIdle);
    pc.SetDirty(true);
    pc.SetConnected(Now());
    pc.SetActivity(TComputer::kIdle);
    // A storing problem with the events stays the status after an otherwise successful contact.
    pc.SetStatusText(events_problem);

    std::int32_t exec_state = 0;
    bool supports_suspend = true;
    if (!comms.GetSuspendState(exec_state, supports_suspend)) {
        lost(Tr("Unexpected disconnection getting system capabilities: %1")
                 .arg(Q(comms.LastError())));
        return;
    }
    pc.SetSupportsSuspend(supports_suspend);
    pc.SetExecState(static_cast<std::uint32_t>(exec_state));
    if (supports_suspend) {
        // Bit 1 of the execution state blocks suspends, bit 2 display suspends.
        if ((exec_state & 1) != 0) {
            pc.AddHistory(Tr("The PC is currently blocking suspends"));
        }
        if ((exec_state & 2) != 0) {
            pc.AddHistory(Tr("The PC is currently blocking display suspends"));
        }
    } else {
        pc.AddHistory(Tr("The PC does not support suspend power management"));
    }
    pc.SetConnectState(TComputer::kConnectedIdle);
    pc.SetConnected(Now());
    pc.SetActivity(TComputer::kIdle);
    pc.SetStatusText(events_problem);
    // Last, so that a client that stumbles over it has had the rest of the poll.
    LearnSubnet(pc, comms);
}

// Days 1 to 7, each with its assigned scheme tagged with the day number; a day set to -1, or
// naming a scheme not in the list, adds nothing.
std::vector<std::string> TManagerEngine::WeekLinesFor(const TComputer& pc) {
    std::vector<std::string> lines;
    if (!pc.HasAnyDayScheme() && !pc.UpdateReqd()) {
        return lines;
    }
    {
        std::shared_lock lock(schemes_mutex_);
        for (int day = 1; day <= 7; ++day) {
            const std::int32_t id = pc.DaySchemeID(day);
            if (id == -1) {
                continue;
            }
            // Looked up by hand: the list's own lookup also writes the scheme's Modified flag.
            for (std::size_t i = 0; i < schemes_->Count(); ++i) {
                const TPowerScheme* scheme = schemes_->Items(i);
                if (scheme->ID() == id) {
                    scheme->AppendToStrings(lines, std::to_string(day));
                    break;
                }
            }
        }
    }
    // An update required with no schemes gives one empty line, so SendSchemes still sends and can
    // clear the request.
    if (lines.empty() && pc.UpdateReqd()) {
        lines.emplace_back();
    }
    return lines;
}

void TManagerEngine::SendSchemes(TComputer& pc, TRemoteCommsClass& comms) {
    if (!pc.HasAnyDayScheme() && !pc.UpdateReqd()) {
        return;
    }
    pc.AddHistory(Tr("Sending the expected Power Scheme details"));
    // Read before the week is built: a change made from here on (the window, glxctl) starts a
    // newer generation, which this sending does not clear.
    const std::uint64_t generation = pc.UpdateGeneration();
    const std::vector<std::string> lines = WeekLinesFor(pc);
    if (lines.empty()) {
        return;
    }
    if (comms.SendScheme("All", "All Schemes", lines)) {
        pc.ClearUpdateReqd(generation);
        pc.SetConnected(Now());
        // Stored with the rest of the job's changes by the save that ends every job.
    } else {
        pc.AddHistory(Tr("Unexpected error: %1").arg(Q(comms.LastError())));
        pc.SetStatusText(Q(comms.LastError()));
    }
}

// One key per job in section "Jobs": type 2 every 30 gives "2 Frequency=30". JobsChanged is
// cleared only when the client took them.
void TManagerEngine::SendJobsToClient(TComputer& pc, TRemoteCommsClass& comms) {
    pc.AddHistory(Tr("Sending job details"));
    IniDocument jobs;
    for (const TPCJobInfo& job : pc.Jobs()) {
        jobs.WriteInteger("Jobs", std::to_string(job.JobType()) + " Frequency", job.Frequency());
    }
    if (comms.SendJobs(jobs.ToLines())) {
        pc.SetJobsChanged(false);
    } else {
        pc.AddHistory(Tr("Unexpected error: %1").arg(Q(comms.LastError())));
    }
}

// Communicate runs first to learn the PC's addresses and client state; the client's settings file
// is written afresh from the current settings before every install.
void TManagerEngine::InstallClient(TComputer& pc, TRemotePCInfo& info) {
    pc.AddHistory(Tr("Installing Client"));
    Communicate(pc, info);
    if (info.Cancelled()) {
        return;
    }
    settings_.SaveClientIni(ClientIniFile());
    info.LastError.clear();
    const bool installed = identifier_->InstallClient(info, pc.ComputerName().toStdString(),
                                                      pc.ConnectAddress().toStdString());
    info.RunningVersion = info.DeliveredVersion;
    pc.SetClientFacts({info.ClientStatus, false, Q(info.RunningVersion)});
    if (installed) {
        pc.AddHistory(Tr("Client Installed"));
        pc.SetIsInstalled(true);
        pc.SetActivity(TComputer::kIdle);
        pc.SetConnectState(TComputer::kConnectedIdle);
        pc.SetConnected(Now());
        pc.SetStatusText({});
        // The update required makes the PC due within the hour: Connected is now, after
        // LastAttempt, so the next poll sends the schemes.
        pc.SetUpdateReqd(true);
    } else {
        const QString text = Tr("Failed Installing Client:  %1").arg(Q(info.LastError));
        pc.AddHistory(text);
        pc.SetLastAttempt(Now());
        pc.SetConnectState(TComputer::kDisconnected);
        pc.SetActivity(TComputer::kIdle);
        // The install is what failed; an earlier state ("Client is not installed") is no reason.
        if (!info.LastError.empty() || pc.StatusText().isEmpty()) {
            pc.SetStatusText(text);
        }
    }
}

} // namespace glx
