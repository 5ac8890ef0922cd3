/*
 * Registers the engine-backed subcommands (config, pc, scheme, poll, wake and group) on a CLI11
 * app and runs them. Each subcommand's callback passes its parsed options to a Run function. That
 * function builds a TManagerEngine through OpenEngine from the shared store and connection
 * options, works on the engine's settings, computers, schemes or groups, and writes results to the
 * context's out stream and problems to err. It then stores its exit code in the CommandContext: 0
 * on success, 1 when the store or an operation fails, and usually 2 for input it rejects. Commands
 * that contact PCs queue jobs on the engine and then turn the Qt event loop in WaitForJobs until
 * the jobs drain, or, for poll --loop, run QCoreApplication::exec until a signal quits it.
 * PollProgress and ContactLog hang on the engine's OnPoll, OnChange and OnContact callbacks while
 * a poll runs.
 */
#include "tools/glxctl/engine_commands.h"

#include "console/discovery/address_rules.h"
#include "console/discovery/netbios_resolver.h"
#include "console/engine/manager_engine.h"
#include "console/engine/secret_store.h"
#include "console/engine/shutdown_signals.h"
#include "console/engine/operations/apply_now.h"
#include "console/engine/operations/day_schemes.h"
#include "console/engine/operations/groups.h"
#include "shared/model/clock.h"
#include "shared/model/datetime.h"
#include "tools/glx-fleet/accelerated_clock.h"
#include "tools/glxctl/remote_commands.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <csignal>
#include <iomanip>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace glx::glxctl {

// Attaches the options every engine command shares. --store is required. --password-file and
// --fleet-root must exist when the command line is parsed. --comms-port is held to 1-65535, so
// OpenEngine's later cast to 16 bits keeps the value whole.
void AddEngineOptions(CLI::App& command, EngineOptions& options) {
    command.add_option("--store", options.store, "database file (on the server with --host)")
        ->required();
    command.add_option("--host", options.host,
                       "Firebird server; without it the file is opened "
                       "in-process");
    command.add_option("--port", options.port, "Firebird server port")->capture_default_str();
    command
        .add_option("--password-file", options.password_file,
                    "file whose first line is the database password")
        ->check(CLI::ExistingFile);
    command.add_option("--data", options.data_folder,
                       "the console's data folder (Config.ini, GLXCli.ini; default: "
                       "<common app data>/Ombrix/Greenlatch)");
    command.add_option("--program", options.program_folder,
                       "the console's program folder (TuneApp.ini; default: the data folder)");
    command
        .add_option("--comms-port", options.comms_port,
                    "the clients' command port for this run (default: Config.ini, 6960)")
        ->check(CLI::Range(1, 65535));
    command
        .add_option("--fleet-root", options.fleet_root,
                    "administer the PCs of the simulated fleet in this folder (finds, installs "
                    "and removes the client through its remote administration)")
        ->check(CLI::ExistingDirectory);
}

// Turns the shared options into a started engine. On any failure it writes one "glxctl:" line to
// err and returns null, so every caller only needs to return 1. `network` is non-null only for
// commands that talk to real PCs. It is filled after a successful start, and only when
// --fleet-root is not given.
std::unique_ptr<TManagerEngine> OpenEngine(const EngineOptions& options, const Clock& clock,
                                           CommandContext& context,
                                           std::shared_ptr<RemoteAdministration>* network) {
    TConnectionParams params;
    // Trimmed before IsEmbedded chooses between an in-process open of the file and a server
    // connection.
    params.hostName = QString::fromStdString(options.host).trimmed();
    params.port = options.port;
    const QString file = QString::fromStdString(options.store);
    // In-process, a relative path is made absolute against the current directory, so
    // "data/glx.fdb" run from /srv becomes "/srv/data/glx.fdb". With a server the text is passed
    // as given, because it names a file on the server.
    params.databaseFile = params.IsEmbedded() ? QFileInfo(file).absoluteFilePath() : file;
    if (!options.password_file.empty()) {
        TSecret password;
        if (std::string why; !ReadSecretFile(options.password_file, password, why)) {
            context.err << "glxctl: " << why << '\n';
            return nullptr;
        }
        // Trimmed after decoding, so a trailing line break or blanks in the file never become part
        // of the password.
        params.password =
            QString::fromUtf8(password.View().data(), static_cast<qsizetype>(password.size()))
                .trimmed();
    }
    TManagerOptions engine_options;
    engine_options.data_folder = options.data_folder;
    // Without --data the platform's default data folder is used. When that cannot be found, the
    // reason is printed with a hint to give --data.
    if (options.data_folder.empty()) {
        std::string why;
        const auto data_folder = TConsoleFolders::DefaultDataFolder(&why);
        if (!data_folder) {
            context.err << "glxctl: " << why << " with --data\n";
            return nullptr;
        }
        engine_options.data_folder = *data_folder;
    }
    // An empty --program means the program folder is the data folder itself.
    engine_options.program_folder = options.program_folder.empty()
                                        ? engine_options.data_folder
                                        : std::filesystem::path(options.program_folder);
    engine_options.clock = &clock;
    engine_options.connection = params;
    // --fleet-root wins over real networking: the simulated administration is used, and the
    // network branch below is skipped. As a result `*network` is never set, and pc identify, which
    // needs it, returns 1.
    if (!options.fleet_root.empty()) {
        RemoteAdminOptions admin_options;
        admin_options.kind = RemoteAdminKind::Simulated;
        admin_options.fleet_root = options.fleet_root;
        std::string error;
        engine_options.remote_admin = CreateRemoteAdministration(admin_options, error);
        if (!engine_options.remote_admin) {
            context.err << "glxctl: " << error << '\n';
            return nullptr;
        }
    } else if (network) {
        std::string error;
        engine_options.remote_admin = NetworkAdministration(error);
        if (!engine_options.remote_admin) {
            context.err << "glxctl: " << error << '\n';
            return nullptr;
        }
        // Names without a dot are asked of NetBIOS before DNS.
        engine_options.address_resolver = SystemAddressResolver();
    }
    // When this yields nothing, SetIdentifyMode is not called below, and the engine keeps the mode
    // it has after Initialise.
    const std::optional<TIdentifyMode> identify = ParseIdentifyMode(options.identify);
    // Only poll sets network_identify. A separate administration used just for identifying PCs is
    // created when no other administration exists and client-only identification was not asked
    // for. A failure is fatal only for an explicit "remote". With "auto", or with no --identify,
    // the engine starts without it.
    if (options.fleet_root.empty() && !network && options.network_identify &&
        identify != TIdentifyMode::Client) {
        std::string error;
        engine_options.network_admin = NetworkAdministration(error);
        if (!engine_options.network_admin && identify == TIdentifyMode::Remote) {
            context.err << "glxctl: --identify remote: " << error << '\n';
            return nullptr;
        }
    }
    // Copies of the shared pointers are kept here because engine_options is moved into the engine
    // on the next line. After that they can only be reached through these copies.
    std::shared_ptr<RemoteAdministration> admin = engine_options.remote_admin;
    std::shared_ptr<RemoteAdministration> network_admin = engine_options.network_admin;
    auto engine = std::make_unique<TManagerEngine>(std::move(engine_options));
    // Nothing below runs on a failed start. The engine's own StartupError text is the message.
    if (!engine->Initialise()) {
        context.err << "glxctl: " << engine->StartupError.toStdString() << '\n';
        return nullptr;
    }
    // The domain account is taken from engine->Settings(), so it can only be applied once the
    // engine exists and has initialised.
    if (network && admin) {
        UseDomainAccount(*admin, engine->Settings(), context);
        *network = admin;
    }
    if (network_admin) {
        UseDomainAccount(*network_admin, engine->Settings(), context);
    }
    if (identify) {
        engine->SetIdentifyMode(*identify);
    }
    engine->Settings().Loaded = true;
    // 0 means --comms-port was not given. The override changes only the settings in memory for
    // this run, after whatever Initialise loaded.
    if (options.comms_port != 0) {
        engine->Settings().CommsPort = static_cast<std::uint16_t>(options.comms_port);
    }
    return engine;
}

namespace {

// Converts Qt text to std::string for the output streams.
std::string Text(const QString& text) {
    return text.toStdString();
}

// A zero date stands for "never" and prints as "-". Any other value is formatted as a date and
// time.
std::string DateText(TDateTime value) {
    return value == 0 ? std::string("-") : FormatDateTimeText(value);
}

// Looks a PC up by its exact stored name. It prints the miss itself, so each caller only decides
// whether to stop or to count a failure.
TComputer* FindPc(TManagerEngine& engine, const std::string& name, CommandContext& context) {
    TComputer* pc = engine.Computers().FindByName(QString::fromStdString(name));
    if (!pc) {
        context.err << "glxctl: no PC named " << name << '\n';
    }
    return pc;
}

// Adds the PCs named on the command line to the targets; false (after saying which) when a name is
// not in the store.
bool AppendNamedPcs(TManagerEngine& engine, const std::vector<std::string>& names,
                    CommandContext& context, std::vector<TComputer*>& targets) {
    for (const std::string& name : names) {
        TComputer* pc = FindPc(engine, name, context);
        // Stops at the first unknown name. PCs before it may already be in `targets`, but every
        // caller returns as soon as this gives false.
        if (!pc) {
            return false;
        }
        targets.push_back(pc);
    }
    return true;
}

// Follows the polls: after each, one line when its jobs have ended (how many of the PCs it
// contacted are done, and how many of those failed), and a summary at the end.
class PollProgress {
public:
    // quiet_when_idle: a poll that contacts nobody prints nothing.
    PollProgress(TManagerEngine& engine, CommandContext& context, bool quiet_when_idle)
        : engine_(engine), context_(context), quiet_when_idle_(quiet_when_idle) {}

    // A poll queued jobs for these PCs: they are its batch.
    void Started(const std::vector<TComputer*>& queued) {
        Report(); // a batch still open when the next poll comes is reported as it stands
        // In one-shot mode a poll that queued nothing neither counts nor prints. In loop mode it
        // still opens an empty batch, and the Update call below reports it at once as "0/0 PC(s)
        // done, 0 failed".
        if (queued.empty() && quiet_when_idle_) {
            return;
        }
        ++polls_;
        batch_ = queued;
        open_ = true;
        Update();
    }
    // After a job event: reports the batch once all of it has ended.
    void Update() {
        // A batch stays open while any of its PCs is still queued or busy. With 5 PCs of which 2
        // are busy, Done() is 3 < 5 and nothing is printed.
        if (!open_ || Done() < batch_.size()) {
            return;
        }
        Report();
    }
    // Reports a batch still open, then the run's totals. It then counts every PC in the store by
    // its status text; std::map prints those counts sorted by text.
    void Summary() {
        Report();
        context_.out << "Summary: " << polls_ << " poll(s), " << contacted_ << " contact(s), "
                     << failed_ << " failed\n";
        std::map<std::string, int> states;
        for (std::size_t i = 0; i < engine_.Computers().Count(); ++i) {
            ++states[Text(engine_.Computers().Item(i)->StatusDisplayText())];
        }
        for (const auto& [state, count] : states) {
            context_.out << "  " << count << " PC(s): " << state << '\n';
        }
        context_.out << std::flush;
    }

private:
    // Queued or busy means the PC's job has not ended. Any other state counts as done.
    static bool Active(const TComputer& pc) {
        return pc.ConnectState() == TComputer::kQueued || pc.ConnectState() == TComputer::kBusy;
    }
    std::size_t Done() const {
        std::size_t done = 0;
        for (const TComputer* pc : batch_) {
            done += Active(*pc) ? 0 : 1;
        }
        return done;
    }
    // open_ is cleared first, so each batch is reported once. A later Update or Summary prints
    // nothing until the next Started.
    void Report() {
        if (!open_) {
            return;
        }
        open_ = false;
        std::size_t failed = 0;
        const std::size_t done = Done();
        // A failure is an ended PC left disconnected. With a batch of 4, of which 3 ended and 1 of
        // those is disconnected, the line reads "3/4 PC(s) done, 1 failed", contacted_ grows by 3
        // and failed_ by 1.
        for (const TComputer* pc : batch_) {
            failed += !Active(*pc) && pc->ConnectState() == TComputer::kDisconnected ? 1 : 0;
        }
        // When Started cuts a batch short, its unfinished PCs count neither as contacted nor as
        // failed, now or later.
        contacted_ += done;
        failed_ += failed;
        context_.out << DateText(engine_.GetClock().Now()) << "  poll " << polls_ << ": " << done
                     << '/' << batch_.size() << " PC(s) done, " << failed << " failed\n"
                     << std::flush;
    }

    TManagerEngine& engine_;
    CommandContext& context_;
    const bool quiet_when_idle_;
    // The PCs of the current poll, as handed to Started. They are looked at again by state on
    // every Update.
    std::vector<TComputer*> batch_;
    // True from Started until that batch is reported.
    bool open_ = false;
    // Polls that opened a batch. With quiet_when_idle, empty polls are not counted.
    int polls_ = 0;
    // Totals over all reported batches, shown by Summary.
    std::size_t contacted_ = 0;
    std::size_t failed_ = 0;
};

// Waits for the running and queued jobs.
void WaitForJobs(TManagerEngine& engine, PollProgress* progress = nullptr) {
    // Replaces any OnChange handler that was set. It is set back to nullptr at the end, not
    // restored, so no handler outlives this call with a stale `progress` pointer.
    engine.OnChange = [progress](TManagerEngine&) {
        if (progress) {
            progress->Update();
        }
    };
    // Each pass lets queued Qt events run for up to 100 ms, so engine notifications reach this
    // thread and OnChange fires. The short sleep keeps the loop from spinning when no events are
    // waiting.
    while (engine.Jobs().Running() > 0 || engine.Jobs().Queued() > 0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Both counters can reach zero while workers are still finishing. The order is: wait for the
    // workers, flush the store, then deliver the events they posted. That way the final Update
    // sees every PC's end state.
    engine.Jobs().WaitForWorkers();
    engine.FlushStore();
    QCoreApplication::sendPostedEvents();
    if (progress) {
        progress->Update();
    }
    engine.OnChange = nullptr;
}

// Each PC with its state, what it said last, and the last failure. A PC this run did not contact
// shows what an earlier run learned, with its time.
void PrintPcs(TManagerEngine& engine, CommandContext& context) {
    // Column widths match the data rows below: name 24, IP 16, MAC 19, last contact 20, then the
    // status with no width.
    context.out << std::left << std::setw(24) << "PC" << std::setw(16) << "IP" << std::setw(19)
                << "MAC" << std::setw(20) << "Last contact"
                << "Status\n";
    for (std::size_t i = 0; i < engine.Computers().Count(); ++i) {
        const TComputer& pc = *engine.Computers().Item(i);
        std::string state = Text(pc.StatusDisplayText());
        // A PC with no attempt in this run and still disconnected shows the state stored from an
        // earlier run with its time, or "Not contacted yet" when none was stored.
        if (pc.LastAttempt() == 0 && pc.ConnectState() == TComputer::kDisconnected) {
            const TManagerEngine::TLastKnown known = engine.LastKnown(pc);
            if (!known.State.isEmpty()) {
                state = Text(known.State) + " (as of " + DateText(known.Time) + ")";
            } else {
                state = "Not contacted yet";
            }
        }
        // The detail text is added only when it says more than the display text, so a state is not
        // printed twice.
        if (!pc.StatusText().isEmpty() && pc.StatusText() != pc.StatusDisplayText()) {
            state += ": " + Text(pc.StatusText());
        }
        context.out << std::left << std::setw(24) << Text(pc.ComputerName()) << std::setw(16)
                    << Text(pc.IPAddress()) << std::setw(19) << Text(pc.MACAddress())
                    << std::setw(20) << DateText(pc.Connected()) << state << '\n';
        if (!pc.LastError().isEmpty()) {
            context.out << "    last error " << DateText(pc.LastErrorTime()) << ": "
                        << Text(pc.LastError()) << '\n';
        }
    }
}

// "1-5", "6,7", "all": the weekdays (1 = Monday).
bool ParseDays(const std::string& text, std::vector<int>& days) {
    days.clear();
    if (text == "all") {
        days = {1, 2, 3, 4, 5, 6, 7};
        return true;
    }
    std::size_t start = 0;
    // Each pass takes one comma-separated part. `<=` with an empty text, or a trailing comma,
    // gives an empty part, and stoi throws on it, so the result is false. For example, "1-3,6"
    // yields 1, 2, 3, 6, while "5-2" and "0" are refused by the range check.
    while (start <= text.size()) {
        const std::size_t comma = text.find(',', start);
        // When there is no further comma, `comma - start` wraps to a huge count, and substr then
        // takes the rest of the text.
        const std::string part = text.substr(start, comma - start);
        const std::size_t dash = part.find('-');
        try {
            const int from = std::stoi(part.substr(0, dash));
            const int to = dash == std::string::npos ? from : std::stoi(part.substr(dash + 1));
            if (from < 1 || to > 7 || from > to) {
                return false;
            }
            for (int day = from; day <= to; ++day) {
                days.push_back(day);
            }
        } catch (const std::exception&) {
            return false;
        }
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    // Repeats such as "1,1-2" are kept as 1, 1, 2. The caller then writes the same weekday twice.
    return !days.empty();
}

// "shutdown@18:30", "hibernate@22:00/30" (idle minutes after the slash).
bool ParseTask(const std::string& text, TSchemeTask& task) {
    // A type's index here is the stored task type: shutdown 0, hibernate 1, standby 2, wake 3.
    // RunSchemeList prints types by the same order.
    static const std::vector<std::string> kTypes{"shutdown", "hibernate", "standby", "wake"};
    const std::size_t at = text.find('@');
    if (at == std::string::npos) {
        return false;
    }
    const std::string type = text.substr(0, at);
    std::string rest = text.substr(at + 1);
    int idle = 0;
    // The idle minutes after "/" are cut off before the time is parsed, so "hibernate@22:00/30"
    // parses "22:00" with an idle of 30.
    if (const std::size_t slash = rest.find('/'); slash != std::string::npos) {
        try {
            idle = std::stoi(rest.substr(slash + 1));
        } catch (const std::exception&) {
            return false;
        }
        rest = rest.substr(0, slash);
    }
    const auto kind = std::find(kTypes.begin(), kTypes.end(), type);
    const auto time = ParseTaskTime(rest);
    // Refused when the type is unknown, the time does not parse, or the idle is negative, as in
    // "wake@07:00/-5".
    if (kind == kTypes.end() || !time || idle < 0) {
        return false;
    }
    task.SetTaskType(static_cast<std::uint8_t>(kind - kTypes.begin()));
    // The offset is the time in minutes. The parsed time is multiplied by 24*60 and rounded, which
    // gives 1110 for 18:30, and RunSchemeList turns that back into 18:30 with /60 and %60.
    task.SetOffset(static_cast<std::int32_t>(std::lround(*time * 24 * 60)));
    task.SetTaskTime(*time);
    task.SetIdle(idle);
    return true;
}

// --- the commands ----------------------------------------------------------------------------

struct ConfigOptions : EngineOptions {
    // Empty strings and zero numbers mean "not given", and RunConfig leaves those settings
    // unchanged.
    std::string domain_user;
    std::string domain_password_file;
    int set_comms_port = 0;
    std::string networked;
    std::string auto_install;
    int check_frequency = 0;
    int wake_port = 0;
    std::string allowed_consoles;
    // Set from the option's count by the callback, so leaving --allowed-consoles out is told apart
    // from giving it.
    bool allowed_consoles_given = false;
    std::string shard;
    std::string shard_by;
    int poll_period = 0;
    // -1 means not given, because 0 is a real value: a lease of three poll periods.
    int lease = -1;
};

// "Allowed Consoles": host names or addresses separated by "," or ";" ("auto" for this machine's
// own addresses). Each entry is letters, digits and ".-_:" only, so the list cannot reach past its
// line of the client's settings file. Nothing when an entry is not of that form.
std::optional<std::string> AllowedConsolesSetting(const std::string& text) {
    // Only the exact text "auto" maps to the empty setting, which RunConfig reports as this
    // machine's addresses. " auto" is first stripped of its blank and then kept as a host named
    // "auto".
    if (text == "auto") {
        return std::string();
    }
    std::string normalised;
    std::string entry;
    auto take = [&] {
        if (entry.empty()) {
            return false;
        }
        normalised += (normalised.empty() ? "" : ",") + entry;
        entry.clear();
        return true;
    };
    for (const char c : text) {
        if (c == ',' || c == ';') {
            if (!take()) {
                return std::nullopt;
            }
        } else if (c == ' ') {
            // Blanks are dropped wherever they stand, including inside an entry, so "pc 1" is
            // stored as "pc1".
            continue; // blanks around the separators
        } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' ||
                   c == '_' || c == ':') {
            entry += c;
        } else {
            return std::nullopt;
        }
    }
    if (!take()) {
        return std::nullopt;
    }
    return normalised;
}

// Applies each given option to the loaded settings, then writes them out. Every rejection returns
// before SaveSettings, so a bad --allowed-consoles or --shard leaves all files as they were.
int RunConfig(const ConfigOptions& options, CommandContext& context) {
    SystemClock clock;
    auto engine = OpenEngine(options, clock, context);
    if (!engine) {
        return 1;
    }
    TConsoleSettings& s = engine->Settings();
    if (!options.domain_user.empty()) {
        s.DomainLogin = options.domain_user;
    }
    if (!options.domain_password_file.empty()) {
        // The first line of the file; the password is never on the command line or in a log.
        if (std::string why; !ReadSecretFile(options.domain_password_file, s.DomainPassword, why)) {
            context.err << "glxctl: " << why << '\n';
            return 1;
        }
    }
    if (options.set_comms_port) {
        s.CommsPort = static_cast<std::uint16_t>(options.set_comms_port);
    }
    if (!options.networked.empty()) {
        // The option's check allows only "on" or "off". Any value other than "on" turns the
        // setting off.
        s.Networked = options.networked == "on";
    }
    if (!options.auto_install.empty()) {
        s.AutoInstall = options.auto_install == "on";
    }
    if (options.check_frequency) {
        s.CheckFrequency = options.check_frequency;
    }
    if (options.wake_port) {
        s.WakePort = options.wake_port;
    }
    if (options.allowed_consoles_given) {
        const auto allowed = AllowedConsolesSetting(options.allowed_consoles);
        if (!allowed) {
            context.err << "glxctl: --allowed-consoles takes host names or addresses separated by "
                           "\",\" (or \"auto\"), not "
                        << options.allowed_consoles << '\n';
            return 2;
        }
        s.AllowedConsoles = *allowed;
    }
    // "off" clears the shard. Any other value must parse as i/n and is stored in TPollShard's own
    // text form rather than as typed.
    if (!options.shard.empty()) {
        if (options.shard == "off") {
            s.Shard.clear();
        } else if (const auto shard = TPollShard::Parse(options.shard)) {
            s.Shard = shard->Text();
        } else {
            context.err << "glxctl: --shard takes i/n with 1 <= i <= n (or off), not "
                        << options.shard << '\n';
            return 2;
        }
    }
    if (!options.shard_by.empty()) {
        s.ShardBy = options.shard_by;
    }
    if (options.poll_period) {
        s.PollPeriod = options.poll_period;
    }
    // Compared with >= so that an explicit 0 is stored, unlike the other numeric options, where 0
    // means not given.
    if (options.lease >= 0) {
        s.LeaseSeconds = options.lease;
    }
    // Writes the console's settings, the clients' settings file and the server settings file, in
    // that order. The summary after it reads back the values now in effect.
    engine->SaveSettings();
    s.SaveClientIni(engine->ClientIniFile());
    s.SaveServerIni(engine->ServerIniFile());
    context.out << "Wrote " << engine->ConfigFile().string() << " and "
                << engine->ClientIniFile().string() << '\n'
                << "Comms Port " << s.CommsPort << ", Networked " << (s.Networked ? "on" : "off")
                << ", Auto Install " << (s.AutoInstall ? "on" : "off") << ", Check Frequency "
                << s.CheckFrequency << " day(s), Wake Port " << s.WakePort << '\n'
                << "Allowed Consoles " << s.EffectiveAllowedConsoles()
                << (s.AllowedConsoles.empty() ? " (this machine's addresses)" : "") << '\n'
                << "Domain Login " << (s.DomainLogin.empty() ? "(none)" : s.DomainLogin)
                << ", Domain Password " << (s.DomainPassword.empty() ? "not set" : "set") << '\n'
                << "Poll Period " << s.PollPeriod << " s, Shard "
                << (s.Shard.empty() ? std::string("off (polls every PC, no leases)")
                                    : s.Shard + " by " + s.ShardBy)
                << ", Lease " << s.EffectiveLeaseSeconds() << " s"
                << (s.LeaseSeconds == 0 ? " (3 poll periods)" : "") << '\n';
    return 0;
}

// Shared by pc add, identify, install and remove-client, and extended by WakeOptions. Each command
// reads only the fields it registers.
struct PcOptions : EngineOptions {
    std::vector<std::string> names;
    std::string range;
    std::string mac;
    bool check = false;
    bool all = false;
};

// Adds the named PCs, then every address of --range after them. A name that fails is counted, and
// the rest are still added; the exit code is 1 if any failed.
int RunPcAdd(const PcOptions& options, CommandContext& context) {
    SystemClock clock;
    auto engine = OpenEngine(options, clock, context);
    if (!engine) {
        return 1;
    }
    std::vector<std::string> names = options.names;
    if (!options.range.empty()) {
        std::string error;
        const auto addresses = AddressRange(options.range, error);
        if (!addresses) {
            context.err << "glxctl: " << error << '\n';
            return 2;
        }
        names.insert(names.end(), addresses->begin(), addresses->end());
    }
    if (names.empty()) {
        context.err << "glxctl: name PCs or give --range\n";
        return 2;
    }
    // A MAC is accepted only for exactly one PC, whether named or from a range of one, and only
    // when it parses.
    if (!options.mac.empty() && (names.size() != 1 || !ParseMacAddress(options.mac))) {
        context.err << "glxctl: --mac takes one MAC address (00-11-22-33-44-55) for one PC\n";
        return 2;
    }
    int failures = 0;
    for (const std::string& name : names) {
        // A name that is already an IP address is its own address. Otherwise it is resolved, and
        // an empty result means no address was found, which the output below leaves out.
        const std::string ip = IsIPAddress(name) ? name : ResolveHost(name);
        bool is_new = false;
        TComputer* pc = engine->FindOrAddComputer(QString::fromStdString(name),
                                                  QString::fromStdString(ip), &is_new);
        // An ID of -1 means the PC has no row in the store, so it counts as not added, whatever
        // the lookup returned.
        if (!pc || pc->ID() == -1) {
            context.err << "glxctl: cannot add " << name << ": "
                        << Text(engine->Computers().LastError()) << '\n';
            ++failures;
            continue;
        }
        if (!options.mac.empty()) {
            // A PC that sleeps now cannot tell the console its MAC address for a wake-up.
            pc->SetMACAddress(QString::fromStdString(options.mac));
        }
        // A PC already in the store is always saved, so a new --mac reaches the store. A new PC is
        // saved only when it holds unsaved changes.
        if (!is_new || pc->Dirty()) {
            pc->Save();
        }
        context.out << (is_new ? "Added " : "Known ") << name << (ip.empty() ? "" : " (" + ip + ")")
                    << '\n';
        // --check contacts only PCs added in this run. PCs already known are listed but not
        // queued.
        if (options.check && is_new) {
            engine->QueueCheck(*pc);
        }
    }
    // After the jobs end, the whole store is listed, not just the PCs added.
    if (options.check) {
        WaitForJobs(*engine);
        PrintPcs(*engine, context);
    }
    return failures == 0 ? 0 : 1;
}

// Needs real network administration. With --fleet-root OpenEngine never fills `network`, so this
// returns 1 without asking any PC.
int RunPcIdentify(const PcOptions& options, CommandContext& context) {
    SystemClock clock;
    std::shared_ptr<RemoteAdministration> network;
    auto engine = OpenEngine(options, clock, context, &network);
    if (!engine || !network) {
        return 1;
    }
    return IdentifyPcs(*engine, network, options.names, context) == 0 ? 0 : 1;
}

int RunPcList(const EngineOptions& options, CommandContext& context) {
    SystemClock clock;
    auto engine = OpenEngine(options, clock, context);
    if (!engine) {
        return 1;
    }
    PrintPcs(*engine, context);
    return 0;
}

int RunInstall(const PcOptions& options, CommandContext& context) {
    // Equal sides mean both --all and names were given, or neither was. Both cases are refused
    // before the store is opened.
    if (options.all == !options.names.empty()) {
        context.err << "glxctl: name PCs or give --all\n";
        return 2;
    }
    SystemClock clock;
    std::shared_ptr<RemoteAdministration> network;
    auto engine = OpenEngine(options, clock, context, &network);
    if (!engine) {
        return 1;
    }
    // The client program files are checked before anything is queued, so a missing file installs
    // nothing anywhere.
    if (!CheckClientPrograms(engine->ProgramFolder(), context)) {
        return 2;
    }
    // The client's settings file that is copied with it.
    engine->Settings().SaveClientIni(engine->ClientIniFile());
    std::vector<TComputer*> targets;
    // With --all every PC in the store is a target. The names added after it are empty in that
    // case, because the check above forbids both together.
    for (std::size_t i = 0; options.all && i < engine->Computers().Count(); ++i) {
        targets.push_back(engine->Computers().Item(i));
    }
    if (!AppendNamedPcs(*engine, options.names, context, targets)) {
        return 1;
    }
    int failures = 0;
    std::vector<TComputer*> queued;
    for (TComputer* pc : targets) {
        // A PC whose install cannot be queued is reported and counted now. Only queued PCs are
        // judged after the wait.
        if (engine->QueueInstall(*pc)) {
            queued.push_back(pc);
        } else {
            context.err << "glxctl: " << Text(pc->ComputerName())
                        << ": not installed (busy, or its client is running)\n";
            ++failures;
        }
    }
    WaitForJobs(*engine);
    for (TComputer* pc : queued) {
        const TRemotePCInfo& info = engine->RemoteInfo(*pc);
        // Success needs both an installed client and no error from the remote side. The message
        // prefers the remote error over the PC's status text.
        if (pc->IsInstalled() && info.LastError.empty()) {
            context.out << Text(pc->ComputerName()) << ": Client Installed ("
                        << Text(pc->StatusDisplayText()) << ")\n";
        } else {
            context.err << "glxctl: " << Text(pc->ComputerName()) << ": "
                        << (info.LastError.empty() ? Text(pc->StatusText()) : info.LastError)
                        << '\n';
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}

int RunRemoveClient(const PcOptions& options, CommandContext& context) {
    SystemClock clock;
    std::shared_ptr<RemoteAdministration> network;
    auto engine = OpenEngine(options, clock, context, &network);
    if (!engine) {
        return 1;
    }
    int failures = 0;
    for (const std::string& name : options.names) {
        TComputer* pc = FindPc(*engine, name, context);
        if (!pc) {
            ++failures;
            continue;
        }
        // The result comes straight from UninstallClient; no jobs are waited for. The reason
        // printed is the PC's newest history message, or "refused" when it has none.
        if (!engine->UninstallClient(*pc)) {
            const QString reason =
                pc->History().empty() ? QStringLiteral("refused") : pc->History().back().Message;
            context.err << "glxctl: " << name << ": " << Text(reason) << '\n';
            ++failures;
            continue;
        }
        context.out << name << ": client removed\n";
    }
    return failures == 0 ? 0 : 1;
}

struct SchemeOptions : EngineOptions {
    std::string name;
    std::string description;
    std::vector<std::string> tasks;
    // The default "all" gives the scheme every weekday when --days is not given.
    std::string days = "all";
    std::vector<std::string> pcs;
    std::string group;
};

int RunSchemeCreate(const SchemeOptions& options, CommandContext& context) {
    SystemClock clock;
    auto engine = OpenEngine(options, clock, context);
    if (!engine) {
        return 1;
    }
    // The lock is held exclusively from the name check to the save, so another holder of
    // SchemesLock cannot add a scheme of the same name in between.
    std::unique_lock lock(engine->SchemesLock());
    TPowerSchemesDB& schemes = engine->Schemes();
    for (std::size_t i = 0; i < schemes.Count(); ++i) {
        // Names are compared exactly, so names that differ only in case are both allowed.
        if (schemes.Items(i)->Name() == options.name) {
            context.err << "glxctl: a scheme named " << options.name << " exists\n";
            return 1;
        }
    }
    auto scheme = schemes.NewScheme();
    scheme->SetName(options.name);
    scheme->SetDescription(options.description);
    for (const std::string& text : options.tasks) {
        // The task is added to the new scheme before it is parsed. A parse failure returns before
        // schemes.Add, so the scheme never enters the list or the store.
        TSchemeTask* task = scheme->Tasks().Add();
        if (!ParseTask(text, *task)) {
            context.err << "glxctl: a task is TYPE@HH:MM[/IDLE] with TYPE shutdown, hibernate, "
                           "standby or wake, not "
                        << text << '\n';
            return 2;
        }
    }
    // `scheme` was moved from, so the message below uses the pointer Add returns.
    TPowerScheme* added = schemes.Add(std::move(scheme));
    // SaveAll can fail by returning false or by throwing. Both end with exit 1 and the reason on
    // err.
    try {
        if (!schemes.SaveAll()) {
            context.err << "glxctl: " << Text(schemes.LastError()) << '\n';
            return 1;
        }
    } catch (const std::exception& error) {
        context.err << "glxctl: " << error.what() << '\n';
        return 1;
    }
    context.out << "Created scheme " << added->Name() << " (ID " << added->ID() << ") with "
                << added->Tasks().Count() << " task(s)\n";
    return 0;
}

int RunSchemeList(const EngineOptions& options, CommandContext& context) {
    SystemClock clock;
    auto engine = OpenEngine(options, clock, context);
    if (!engine) {
        return 1;
    }
    // A shared lock is enough for reading; it only keeps out writers such as scheme create.
    std::shared_lock lock(engine->SchemesLock());
    for (std::size_t i = 0; i < engine->Schemes().Count(); ++i) {
        const TPowerScheme& scheme = *engine->Schemes().Items(i);
        context.out << scheme.ID() << "  " << scheme.Name() << "  (" << scheme.Description()
                    << ")\n";
        for (std::size_t t = 0; t < scheme.Tasks().Count(); ++t) {
            const TSchemeTask& task = *scheme.Tasks().Items(t);
            static const char* kTypes[] = {"shutdown", "hibernate", "standby", "wake"};
            const int type = task.TaskType();
            // The offset in minutes is printed as HH:MM, so 1110 prints as "18:30". The fill is
            // set back to blanks so later output is not padded with zeros.
            context.out << "    " << (type >= 0 && type < 4 ? kTypes[type] : "?") << " at "
                        << std::setfill('0') << std::setw(2) << task.Offset() / 60 << ':'
                        << std::setw(2) << task.Offset() % 60 << std::setfill(' ') << ", idle "
                        << task.Idle() << " min\n";
        }
    }
    return 0;
}

// The days and the choice between --pc and --group are checked before the store is opened, so bad
// input costs no connection.
int RunSchemeAssign(const SchemeOptions& options, CommandContext& context) {
    std::vector<int> days;
    if (!ParseDays(options.days, days)) {
        context.err << "glxctl: days are \"all\", a day 1-7 (1 = Monday), a range or a list\n";
        return 2;
    }
    // Exactly one of --pc and --group is allowed. Both, or neither, is refused.
    if (options.pcs.empty() == options.group.empty()) {
        context.err << "glxctl: name PCs with --pc or one group with --group\n";
        return 2;
    }
    SystemClock clock;
    auto engine = OpenEngine(options, clock, context);
    if (!engine) {
        return 1;
    }
    std::int32_t scheme_id = -1;
    // "none" leaves scheme_id at -1. Written to the chosen days, it clears them, as the help text
    // says.
    if (options.name != "none") {
        std::shared_lock lock(engine->SchemesLock());
        for (std::size_t i = 0; i < engine->Schemes().Count(); ++i) {
            // The loop does not stop at a match, so if two schemes share a name, the last one
            // listed wins.
            if (engine->Schemes().Items(i)->Name() == options.name) {
                scheme_id = engine->Schemes().Items(i)->ID();
            }
        }
        if (scheme_id == -1) {
            context.err << "glxctl: no scheme named " << options.name << '\n';
            return 1;
        }
    }
    std::vector<TComputer*> targets;
    if (!options.group.empty()) {
        TGroupInfo* group = engine->Groups().FindByName(QString::fromStdString(options.group));
        if (!group) {
            context.err << "glxctl: no group named " << options.group << '\n';
            return 1;
        }
        // A group's members are the PCs whose GroupID equals its ID. A group with no PCs gives no
        // targets and reports nothing.
        for (std::size_t i = 0; i < engine->Computers().Count(); ++i) {
            if (engine->Computers().Item(i)->GroupID() == group->GroupID()) {
                targets.push_back(engine->Computers().Item(i));
            }
        }
    }
    if (!AppendNamedPcs(*engine, options.pcs, context, targets)) {
        return 1;
    }
    operations::TWeekChoice week;
    // Days not listed keep whatever scheme they have. Day 1 (Monday) is index 0, so "6,7" writes
    // indexes 5 and 6.
    week.fill(operations::kKeepDay);
    for (int day : days) {
        week[static_cast<std::size_t>(day - 1)] = scheme_id;
    }
    const operations::TAssignResult result = operations::AssignDaySchemes(targets, week);
    for (const QString& failure : result.failures) {
        context.err << "glxctl: " << Text(failure) << '\n';
    }
    // A PC counts as done when it was saved or needed no change. Its failures were already printed
    // from result.failures.
    for (TComputer* pc : targets) {
        const bool failed =
            std::find(result.saved.begin(), result.saved.end(), pc) == result.saved.end() &&
            std::find(result.unchanged.begin(), result.unchanged.end(), pc) ==
                result.unchanged.end();
        if (!failed) {
            context.out << Text(pc->ComputerName()) << ": " << options.name << " on day(s) "
                        << options.days << " (" << Text(engine->UpdateOutlook(*pc)) << ")\n";
        }
    }
    return result.Ok() ? 0 : 1;
}

struct PollOptions : EngineOptions {
    bool loop = false;
    std::vector<std::string> apply;
    // 1 is real time; RunPoll switches to the accelerated clock only above 1.
    double accelerate = 1;
    std::string contact_log;
};

// One line per contact: start and end (milliseconds since 1970 UTC), the engine, the PC. Lines
// come from the workers; each is written whole.
class ContactLog {
public:
    // Opened for appending, so several runs, or several engines given the same path, add to one
    // file.
    explicit ContactLog(const std::string& path) : file_(QString::fromStdString(path)) {
        ok_ = file_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text);
    }
    bool Ok() const { return ok_; }
    void Write(const std::string& engine, const TComputer& pc, std::int64_t start,
               std::int64_t end) {
        // The line is built before the lock is taken. Only the write and the flush are serialised
        // across worker threads, and the flush puts each line on disk at once.
        const QByteArray line = QStringLiteral("%1 %2 %3 %4\n")
                                    .arg(start)
                                    .arg(end)
                                    .arg(QString::fromStdString(engine), pc.ComputerName())
                                    .toUtf8();
        std::lock_guard lock(mutex_);
        file_.write(line);
        file_.flush();
    }

private:
    std::mutex mutex_;
    QFile file_;
    bool ok_ = false;
};

// For example: "Leases: 12 PC(s) held, 2 of them outside shard 1/3". The reason is added only
// while the last renewal has failed.
std::string LeaseLine(const TPollLeases& leases) {
    return "Leases: " + std::to_string(leases.HeldCount()) + " PC(s) held, " +
           std::to_string(leases.TakenOverCount()) + " of them outside shard " +
           leases.Shard().Text() +
           (leases.LastError().isEmpty()
                ? std::string()
                : " (last renewal failed: " + leases.LastError().toStdString() + ")");
}

int RunPoll(const PollOptions& options, CommandContext& context) {
    // Declared before the engine, so it is destroyed after it, and the engine's clock pointer
    // stays valid for the engine's whole life.
    std::unique_ptr<Clock> clock;
    if (options.accelerate > 1) {
        clock = std::make_unique<AcceleratedClock>(options.accelerate);
    } else {
        clock = std::make_unique<SystemClock>();
    }
    auto engine = OpenEngine(options, *clock, context);
    if (!engine) {
        return 1;
    }
    // A shard setting the engine could not use stops the poll, with a hint pointing at config
    // --shard.
    if (!engine->PollSettingsError.isEmpty()) {
        context.err << "glxctl: " << Text(engine->PollSettingsError)
                    << " (glxctl config --shard)\n";
        return 1;
    }
    std::unique_ptr<ContactLog> contacts;
    // Without leases every log line names "this engine".
    const std::string engine_id =
        engine->PollLeases() ? engine->PollLeases()->EngineId() : std::string("this engine");
    if (const TPollLeases* leases = engine->PollLeases()) {
        context.out << "Engine " << leases->EngineId() << ", shard " << leases->Shard().Text()
                    << " by " << (leases->Shard().ByGroup ? "group" : "id") << ", lease "
                    << leases->LeaseMs() / 1000 << " s, poll every "
                    << engine->Settings().PollPeriod << " s\n"
                    << std::flush;
    }
    if (!options.contact_log.empty()) {
        contacts = std::make_unique<ContactLog>(options.contact_log);
        if (!contacts->Ok()) {
            context.err << "glxctl: cannot write " << options.contact_log << '\n';
            return 1;
        }
        // Called from worker threads. It captures the unique_ptr by reference and the id by value;
        // both live until RunPoll returns.
        engine->OnContact = [&contacts, engine_id](const TComputer& pc, std::int64_t start,
                                                   std::int64_t end) {
            contacts->Write(engine_id, pc, start, end);
        };
    }
    std::vector<TComputer*> apply;
    // Every --apply-now name is looked up before anything is sent. One unknown name ends the run
    // with 1.
    for (const std::string& name : options.apply) {
        TComputer* pc = FindPc(*engine, name, context);
        if (!pc) {
            return 1;
        }
        apply.push_back(pc);
    }
    const operations::TApplyResult applied = operations::ApplyNow(*engine, apply);
    // One line per skipped PC, all with the same text.
    for (std::size_t i = 0; i < applied.skipped.size(); ++i) {
        context.err << "glxctl: One or more PCs are already being checked\n";
    }
    PollProgress progress(*engine, context, !options.loop);
    std::size_t last_held = 0;
    std::size_t last_taken_over = 0;
    // Prints a lease line only when the held or taken-over count changes, or while the last
    // renewal has an error; such an error is therefore repeated on every poll. The poll's queued
    // PCs then open a new progress batch.
    engine->OnPoll = [&](TManagerEngine& e, const std::vector<TComputer*>& queued) {
        if (const TPollLeases* leases = e.PollLeases();
            leases &&
            (leases->HeldCount() != last_held || leases->TakenOverCount() != last_taken_over ||
             !leases->LastError().isEmpty())) {
            last_held = leases->HeldCount();
            last_taken_over = leases->TakenOverCount();
            context.out << DateText(e.GetClock().Now()) << "  " << LeaseLine(*leases) << '\n'
                        << std::flush;
        }
        progress.Started(queued);
    };
    if (!options.loop) {
        // A contact can leave work that needs no hour's wait: a client to install, then the
        // schemes for it. A few rounds finish that; each round contacts only the PCs due.
        constexpr int kRounds = 3;
        // Each round polls once and waits for its jobs. Stops early when a tick queued nothing and
        // no job is left, so an idle store costs one tick.
        for (int round = 0; round < kRounds; ++round) {
            const int queued = engine->PollTick();
            if (queued == 0 && engine->Jobs().Running() == 0 && engine->Jobs().Queued() == 0) {
                break;
            }
            WaitForJobs(*engine, &progress);
        }
        engine->OnPoll = nullptr;
        // One-shot polling prints the list and returns 0, whatever the contacts did.
        PrintPcs(*engine, context);
        return 0;
    }
    const int period = engine->Settings().PollPeriod;
    // Whole minutes print as minutes: 120 gives "2 minutes", 60 gives "1 minute", and 90 gives "90
    // s".
    context.out << "Polling every "
                << (period % 60 == 0
                        ? std::to_string(period / 60) + " minute" + (period == 60 ? "" : "s")
                        : std::to_string(period) + " s")
                << "; Ctrl-C ends.\n"
                << std::flush;
    // SIGINT and SIGTERM end the loop as a quit does; the store library is kept from shutting
    // its engine down under the poll.
    TShutdownSignals stop_signals([](int) { QCoreApplication::quit(); });
    stop_signals.StoreOpened();
    // Loop mode has no WaitForJobs, so progress is hooked up directly.
    engine->OnChange = [&progress](TManagerEngine&) { progress.Update(); };
    engine->StartPolling();
    // Runs until the signal handler quits the application.
    QCoreApplication::exec();
    // The engine is shut down, its workers waited for and their posted events delivered before the
    // callbacks are cleared. That way the last job changes reach progress before Summary prints.
    engine->Shutdown();
    engine->Jobs().WaitForWorkers();
    QCoreApplication::sendPostedEvents();
    engine->OnChange = nullptr;
    engine->OnPoll = nullptr;
    engine->OnContact = nullptr;
    progress.Summary();
    if (engine->PollLeases()) {
        context.out << "Leases released\n" << std::flush;
    }
    return 0;
}

struct WakeOptions : PcOptions {
    std::string target;
    bool wait = false;
    // Seconds to watch with --wait, 120 unless --timeout is given.
    int timeout = 120;
};

int RunWake(const WakeOptions& options, CommandContext& context) {
    SystemClock clock;
    auto engine = OpenEngine(options, clock, context);
    if (!engine) {
        return 1;
    }
    UdpWakeSender sender;
    TWakeTargets targets;
    if (!options.target.empty()) {
        const std::string target = options.target;
        // --target replaces both destinations, the one for each PC's address and the broadcast.
        targets.directed = [target](std::string_view) { return target; };
        targets.broadcast = target;
    }
    // Asks for a PC's MAC by its IP. An empty answer means none was found.
    TWakeOnLan wake(sender, targets, [](const std::string& ip, std::string& mac) {
        mac = LookupMACAsking(ip);
        return !mac.empty();
    });
    int failures = 0;
    for (const std::string& name : options.names) {
        TComputer* pc = FindPc(*engine, name, context);
        if (!pc) {
            ++failures;
            continue;
        }
        try {
            // The counter of history lines ever added, not the history's size, measures what
            // WakeNow wrote. If it goes from 10 to 12, the last 2 lines are taken. min() keeps the
            // start at 0 when more lines were added than the history holds.
            const std::uint64_t before = pc->HistoryAdded();
            const bool woken = engine->WakeNow(*pc, wake);
            const std::size_t added = static_cast<std::size_t>(pc->HistoryAdded() - before);
            const auto& history = pc->History();
            std::vector<std::string> lines;
            for (std::size_t i = history.size() - std::min(added, history.size());
                 i < history.size(); ++i) {
                lines.push_back(Text(history[i].Message));
            }
            // With no MAC on record, or nothing written, it counts as a failure. The newest line
            // explains why, or "nothing sent" when there is none.
            if (pc->MACAddress().trimmed().isEmpty() || lines.empty()) {
                context.err << "glxctl: " << name << ": "
                            << (lines.empty() ? std::string("nothing sent") : lines.back()) << '\n';
                ++failures;
                continue;
            }
            // The first line says the wake-up went out; any further one is a packet that did
            // not (or a row that could not be saved).
            context.out << name << ": " << lines.front() << '\n';
            // What the relay did goes to the output; a packet that failed is an error.
            for (std::size_t i = 1; i < lines.size(); ++i) {
                // Lines holding " failed: " go to err with the "glxctl:" prefix. Other relay lines
                // go to out.
                const bool failed = lines[i].find(" failed: ") != std::string::npos;
                (failed ? context.err << "glxctl: " : context.out)
                    << name << ": " << lines[i] << '\n';
            }
            // When WakeNow reports failure, more than one line means the packets failed. A single
            // line means the send was logged but could not be recorded.
            if (!woken) {
                context.err << "glxctl: " << name
                            << (lines.size() > 1 ? ": no wake-up could be sent\n"
                                                 : ": the wake-up could not be recorded\n");
                ++failures;
            } else if (options.wait) {
                // Only a recorded wake-up is watched. A PC that does not come up within the
                // timeout counts as a failure.
                const TWakeWatch watch =
                    engine->WatchWake(*pc, std::chrono::seconds(options.timeout));
                context.out << name << ": " << (watch.woke ? "woke in " : "did not wake in ")
                            << watch.seconds << " s\n";
                if (!watch.woke) {
                    ++failures;
                }
            }
        } catch (const std::exception& error) {
            context.err << "glxctl: " << name << ": " << error.what() << '\n';
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}

struct GroupOptions : EngineOptions {
    std::string name;
    std::vector<std::string> pcs;
};

// Adding a group that already exists succeeds with exit 0, so repeating the command is harmless.
// Name problems exit 2, and store errors exit 1.
int RunGroupAdd(const GroupOptions& options, CommandContext& context) {
    SystemClock clock;
    auto engine = OpenEngine(options, clock, context);
    if (!engine) {
        return 1;
    }
    const operations::TGroupResult added =
        operations::AddGroup(*engine, QString::fromStdString(options.name));
    switch (added.problem) {
    case operations::TGroupNameProblem::Exists:
        context.out << "Known group " << options.name << '\n';
        return 0;
    case operations::TGroupNameProblem::Empty:
        context.err << "glxctl: a group needs a name\n";
        return 2;
    case operations::TGroupNameProblem::InvalidCharacter:
        context.err << "glxctl: a group name holds only 0-9, a-z, A-Z, blanks, hyphens, full "
                       "stops, commas and double quotes\n";
        return 2;
    case operations::TGroupNameProblem::None:
        break;
    }
    // The name was fine, so a failure here comes from the store, and its error text is shown.
    if (!added.Ok()) {
        context.err << "glxctl: cannot add the group " << options.name << ": " << Text(added.error)
                    << '\n';
        return 1;
    }
    context.out << "Added group " << options.name << '\n';
    return 0;
}

int RunGroupList(const EngineOptions& options, CommandContext& context) {
    SystemClock clock;
    auto engine = OpenEngine(options, clock, context);
    if (!engine) {
        return 1;
    }
    // Scans every PC for each group. A PC whose GroupID matches no group is counted nowhere.
    for (std::size_t g = 0; g < engine->Groups().Count(); ++g) {
        const TGroupInfo& group = *engine->Groups().Item(g);
        int members = 0;
        for (std::size_t i = 0; i < engine->Computers().Count(); ++i) {
            members += engine->Computers().Item(i)->GroupID() == group.GroupID() ? 1 : 0;
        }
        context.out << Text(group.GroupName()) << "  (" << members << " PC(s))\n";
    }
    return 0;
}

int RunGroupMove(const GroupOptions& options, CommandContext& context) {
    SystemClock clock;
    auto engine = OpenEngine(options, clock, context);
    if (!engine) {
        return 1;
    }
    // The group is checked and every name resolved before any PC changes. An unknown name moves
    // nothing.
    const TGroupInfo* group = engine->Groups().FindByName(QString::fromStdString(options.name));
    if (!group) {
        context.err << "glxctl: no group named " << options.name << '\n';
        return 1;
    }
    std::vector<TComputer*> targets;
    if (!AppendNamedPcs(*engine, options.pcs, context, targets)) {
        return 1;
    }
    int failures = 0;
    for (TComputer* pc : targets) {
        pc->SetGroupID(group->GroupID());
        // A PC that fails to save is reported with its status text. The remaining PCs are still
        // moved.
        if (!pc->Save()) {
            context.err << "glxctl: " << Text(pc->ComputerName()) << ": " << Text(pc->StatusText())
                        << '\n';
            ++failures;
            continue;
        }
        context.out << Text(pc->ComputerName()) << " -> " << options.name << '\n';
    }
    return failures == 0 ? 0 : 1;
}

} // namespace

void AddEngineCommands(CLI::App& app, CommandContext& context) {
    // Held by shared_ptr so the callback can own it. CLI11 writes the parsed values into it before
    // the callback runs, after this function has returned.
    auto config_options = std::make_shared<ConfigOptions>();
    CLI::App* config = app.add_subcommand(
        "config", "show or change the console settings; writes Config.ini and GLXCli.ini");
    AddEngineOptions(*config, *config_options);
    config->add_option("--domain-user", config_options->domain_user,
                       "the Windows account that administers the PCs (DOMAIN\\user), "
                       "Domain Login");
    config
        ->add_option("--domain-password-file", config_options->domain_password_file,
                     "file whose first line is that account's password (stored encrypted)")
        ->check(CLI::ExistingFile);
    config->add_option("--set-comms-port", config_options->set_comms_port, "Comms Port")
        ->check(CLI::Range(1, 65535));
    config->add_option("--networked", config_options->networked, "on or off")
        ->check(CLI::IsMember({"on", "off"}));
    config->add_option("--auto-install", config_options->auto_install, "on or off")
        ->check(CLI::IsMember({"on", "off"}));
    config->add_option("--check-frequency", config_options->check_frequency, "days")
        ->check(CLI::Range(1, 365));
    config->add_option("--wake-port", config_options->wake_port, "UDP port of wake-ups")
        ->check(CLI::Range(1, 65535));
    // Kept so the callback can ask whether the option was given, since the value alone cannot show
    // that.
    CLI::Option* allowed =
        config->add_option("--allowed-consoles", config_options->allowed_consoles,
                           "the consoles the clients take commands from: host names or addresses "
                           "separated by \",\", or \"auto\" for this machine's own addresses "
                           "(written to GLXCli.ini; reinstall or redeploy it to the PCs)");
    config->add_option("--shard", config_options->shard,
                       "this engine's share of the PCs when several engines share the store: "
                       "i/n (1 <= i <= n), or off");
    config->add_option("--shard-by", config_options->shard_by, "id or group")
        ->check(CLI::IsMember({"id", "group"}));
    config->add_option("--poll-period", config_options->poll_period, "seconds between polls")
        ->check(CLI::Range(1, 86400));
    config
        ->add_option("--lease", config_options->lease,
                     "seconds a poll lease lasts (0: three poll periods)")
        ->check(CLI::Range(0, 7 * 86400));
    config->callback([config_options, allowed, &context] {
        config_options->allowed_consoles_given = allowed->count() > 0;
        // The exit code is left in the context for main. The subcommand's callback runs only when
        // that subcommand was chosen.
        context.exit_code = RunConfig(*config_options, context);
    });

    CLI::App* pc = app.add_subcommand("pc", "add and list PCs, install and remove their client");
    // `pc` alone does nothing; one of its subcommands must follow. The same holds for scheme and
    // group.
    pc->require_subcommand(1);
    // AddEngineCommand gives back the new subcommand and the options object its Run function will
    // get.
    auto [add, add_options] =
        AddEngineCommand(*pc, "add", "add PCs by name or IP address", RunPcAdd, context);
    // Not required, because --range can supply the PCs instead. RunPcAdd refuses a command with
    // neither.
    add->add_option("NAME", add_options->names, "PC names or addresses");
    add->add_option("--range", add_options->range,
                    "every IPv4 address from one to another, e.g. 127.0.0.2-127.0.0.26");
    add->add_flag("--check", add_options->check, "contact the new PCs at once");
    add->add_option("--mac", add_options->mac,
                    "the PC's MAC address, for waking a PC that cannot be asked (one PC)");

    AddEngineCommand(*pc, "list", "list the PCs with their status", RunPcList, context);

    auto [install, install_options] =
        AddEngineCommand(*pc, "install",
                         "install the client service on PCs through their admin shares (the real "
                         "network, or the simulated fleet of --fleet-root)",
                         RunInstall, context);
    install->add_option("NAME", install_options->names, "PC names");
    // Whether --all or names were given is checked in RunInstall, not by the parser.
    install->add_flag("--all", install_options->all, "every PC in the store");

    auto [identify, identify_options] = AddEngineCommand(
        *pc, "identify",
        "ask PCs what a poll asks (Windows, addresses, admin shares, client status)", RunPcIdentify,
        context);
    identify->add_option("NAME", identify_options->names, "PC names or addresses")->required();

    auto [remove, remove_options] = AddEngineCommand(
        *pc, "remove-client", "remove the client service from PCs", RunRemoveClient, context);
    remove->add_option("NAME", remove_options->names, "PC names")->required();

    CLI::App* scheme = app.add_subcommand("scheme", "create, list and assign power schemes");
    scheme->require_subcommand(1);
    auto [create, create_options] = AddEngineCommand(
        *scheme, "create", "create a scheme with its tasks", RunSchemeCreate, context);
    create->add_option("NAME", create_options->name, "scheme name")->required();
    create->add_option("--description", create_options->description, "scheme description");
    create->add_option("--task", create_options->tasks,
                       "a task: TYPE@HH:MM[/IDLE], TYPE shutdown, hibernate, standby or wake, "
                       "IDLE the idle minutes required (repeatable)");

    AddEngineCommand(*scheme, "list", "list the schemes and their tasks", RunSchemeList, context);

    auto [assign, assign_options] = AddEngineCommand(
        *scheme, "assign", "give PCs or a group a scheme on some weekdays (\"none\" clears)",
        RunSchemeAssign, context);
    assign->add_option("NAME", assign_options->name, "scheme name, or none")->required();
    assign
        ->add_option("--days", assign_options->days,
                     "all, a day 1-7 (1 = Monday), a range 1-5 or a list 6,7")
        ->capture_default_str();
    // --pc and --group exclude each other; RunSchemeAssign enforces this.
    assign->add_option("--pc", assign_options->pcs, "a PC (repeatable)");
    assign->add_option("--group", assign_options->group, "every PC of a group");

    auto [poll, poll_options] = AddEngineCommand(
        app, "poll", "contact every due PC once (or every two minutes with --loop)", RunPoll,
        context);
    // Only poll sets this, so only poll may get a separate administration for identifying PCs.
    poll_options->network_identify = true;
    poll->add_option("--identify", poll_options->identify,
                     "how PCs are identified: client (their client alone), remote (server "
                     "information, shares and service manager over SMB) or auto (client for "
                     "loopback PCs, remote for the others); default: Config.ini [Poll] Identify, "
                     "auto")
        ->check(CLI::IsMember({"client", "remote", "auto"}, CLI::ignore_case));
    poll->add_flag("--loop", poll_options->loop, "keep polling until interrupted");
    poll->add_option("--apply-now", poll_options->apply,
                     "send these PCs their schemes now, even if contacted within the hour");
    poll->add_option("--accelerate", poll_options->accelerate,
                     "the console's clock runs this many times faster (tests and demos: PCs "
                     "fall due again sooner; poll leases keep real time)")
        ->check(CLI::Range(1.0, 1e7));
    poll->add_option("--contact-log", poll_options->contact_log,
                     "append a line per contact: start and end in ms since 1970 UTC, engine, PC");

    auto [wake, wake_options] =
        AddEngineCommand(app, "wake", "send Wake-on-LAN packets to PCs", RunWake, context);
    wake->add_option("NAME", wake_options->names, "PC names")->required();
    wake->add_option("--target", wake_options->target,
                     "send both packets to this address instead of the subnet and the limited "
                     "broadcast (e.g. 127.0.0.1 for a test)")
        ->check(CLI::ValidIPV4);
    wake->add_flag("--wait", wake_options->wait,
                   "watch for each PC's client after the wake-up and say whether it woke");
    wake->add_option("--timeout", wake_options->timeout, "seconds to watch with --wait")
        ->capture_default_str()
        ->check(CLI::Range(1, 3600));

    CLI::App* group = app.add_subcommand("group", "add and list groups, move PCs into a group");
    group->require_subcommand(1);
    auto [group_add, group_add_options] =
        AddEngineCommand(*group, "add", "add a group", RunGroupAdd, context);
    group_add->add_option("NAME", group_add_options->name, "group name")->required();
    AddEngineCommand(*group, "list", "list the groups with their PC counts", RunGroupList, context);
    auto [group_move, group_move_options] =
        AddEngineCommand(*group, "move", "move PCs into a group", RunGroupMove, context);
    group_move->add_option("NAME", group_move_options->name, "group name")->required();
    // Required, because moving no PCs has no meaning.
    group_move->add_option("--pc", group_move_options->pcs, "a PC (repeatable)")->required();
}

} // namespace glx::glxctl
