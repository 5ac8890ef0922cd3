// glx_poll_bench: full polls of a running simulated fleet (glx-fleet in another process), timed.
// With the store: the console engine with its worker pool on an embedded database, every PC
// installed and Ready as after "pc install"; each poll is one PollTick and the jobs it queues.
// With --no-store (the baseline): the same conversations with the same PCs, by as many threads as
// the engine has workers, through the same identifier and protocol client, and no store.
// Prints one line per poll: "poll <n> <pcs> <seconds> <pcs_per_s> <ok> <cpu_ms_per_pc>", then the
// process's peak memory (VmHWM) and peak thread count.
#include "console/data/firebird_environment.h"
#include "console/data/schema.h"
#include "console/engine/manager_engine.h"
#include "console/engine/remote_admin_identifier.h"
#include "console/engine/remote_comms.h"
#include "console/engine/site_secret.h"
#include "shared/model/ini_document.h"
#include "shared/model/pc_job.h"
#include "shared/model/power_scheme.h"
#include "tools/glx-fleet/fleet.h"

#include <CLI/CLI.hpp>
#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sys/resource.h>
#include <thread>

#ifndef GLX_DELIVERED_VERSION
#define GLX_DELIVERED_VERSION "0.0.0.0"
#endif

namespace {

using Seconds = std::chrono::duration<double>;

// The machine's clock moved on by a settable amount, so that a second poll finds every PC due
// again without waiting a day.
class ShiftedClock final : public glx::Clock {
public:
    glx::TDateTime Now() const override { return system_.Now() + shift_.load(); }
    std::chrono::steady_clock::time_point Monotonic() const override { return system_.Monotonic(); }
    void Shift(glx::TDateTime days) { shift_ = shift_.load() + days; }

private:
    glx::SystemClock system_;
    std::atomic<glx::TDateTime> shift_{0};
};

long StatusField(const char* name) {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == name) {
            long value = 0;
            status >> value;
            return value;
        }
        status.ignore(4096, '\n');
    }
    return 0;
}

// The highest thread count seen while a poll runs.
struct ThreadPeak {
    long peak = 0;
    void Sample() { peak = std::max(peak, StatusField("Threads:")); }
};

// CPU time of the whole process so far (user and system), in seconds.
double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// "poll <n> <pcs> <seconds> <pcs_per_s> <ok> <cpu_ms_per_pc>": the CPU figure is this process's
// own, so it says what the poll costs even when other work shares the machine.
void Report(int poll, std::size_t pcs, double seconds, std::size_t ok, double cpu_seconds) {
    std::printf("poll %d %zu %.3f %.1f %zu %.2f\n", poll, pcs, seconds,
                seconds > 0 ? static_cast<double>(pcs) / seconds : 0.0, ok,
                pcs > 0 ? cpu_seconds * 1000.0 / static_cast<double>(pcs) : 0.0);
    std::fflush(stdout);
}

// The scheme every PC is given on every day.
void DescribeScheme(glx::TPowerScheme& scheme) {
    scheme.SetName("Evening");
    glx::TSchemeTask* task = scheme.Tasks().Add();
    task->SetTaskType(2);
    task->SetOffset(19 * 60);
    task->SetIdle(15);
}

struct BenchOptions {
    std::string fleet_root;
    std::string first;
    int count = 0;
    std::uint16_t port = 6960;
    std::string work;
    bool no_store = false;
    int polls = 2;
    int workers = 30;
    // The site key the fleet's clients hold: the conversations go through the authenticated
    // channel. Empty: the fleet's clients have none and speak the open protocol.
    std::string site_key_file;
};

// --- with the store: the console engine ---

int RunEngine(const BenchOptions& o, ThreadPeak& threads) {
    QString error;
    if (!glx::FirebirdEnvironment::Prepare(&error)) {
        std::fprintf(stderr, "glx_poll_bench: %s\n", error.toStdString().c_str());
        return 1;
    }
    const std::filesystem::path work(o.work);
    glx::TConnectionParams params;
    params.databaseFile = QString::fromStdString((work / "GLX.fdb").string());
    if (!glx::CreateVersion1Database(params, &error)) {
        std::fprintf(stderr, "glx_poll_bench: %s\n", error.toStdString().c_str());
        return 1;
    }
    glx::RemoteAdminOptions admin_options;
    admin_options.kind = glx::RemoteAdminKind::Simulated;
    admin_options.fleet_root = o.fleet_root;
    std::string admin_error;
    std::shared_ptr<glx::RemoteAdministration> admin =
        glx::CreateRemoteAdministration(admin_options, admin_error);
    if (!admin) {
        std::fprintf(stderr, "glx_poll_bench: %s\n", admin_error.c_str());
        return 1;
    }
    ShiftedClock clock;
    glx::TManagerOptions options;
    options.program_folder = work / "program";
    options.data_folder = work / "data";
    options.clock = &clock;
    options.connection = params;
    options.delivered_version = GLX_DELIVERED_VERSION;
    options.remote_admin = admin;
    std::filesystem::create_directories(options.program_folder);
    if (!o.site_key_file.empty()) {
        // The console of the fleet's site: the engine finds the key in its data folder.
        std::string key_error;
        if (!glx::ImportSiteKey(options.data_folder, o.site_key_file, key_error)) {
            std::fprintf(stderr, "glx_poll_bench: %s\n", key_error.c_str());
            return 1;
        }
    }
    {
        std::ofstream tune(options.program_folder / "TuneApp.ini");
        tune << "[General]\r\nMax Threads=" << o.workers
             << "\r\n[Specific]\r\nMax Communicate=" << o.workers << "\r\n";
    }
    glx::TManagerEngine engine(std::move(options));
    if (!engine.Initialise()) {
        std::fprintf(stderr, "glx_poll_bench: %s\n", engine.StartupError.toStdString().c_str());
        return 1;
    }
    engine.Settings().Loaded = true;
    engine.Settings().CommsPort = o.port;

    const auto setup_begin = std::chrono::steady_clock::now();
    std::int32_t scheme_id = -1;
    {
        std::unique_lock lock(engine.SchemesLock());
        auto scheme = engine.Schemes().NewScheme();
        DescribeScheme(*scheme);
        glx::TPowerScheme* added = engine.Schemes().Add(std::move(scheme));
        if (!engine.Schemes().SaveAll()) {
            std::fprintf(stderr, "glx_poll_bench: cannot save the scheme\n");
            return 1;
        }
        scheme_id = added->ID();
    }
    // The PCs go in with one transaction, as they stand after "pc install" (installed, their week
    // to be sent); adding them one by one through the list would take minutes for 10,000.
    const auto addresses = glx::FleetAddresses(o.first, o.count);
    {
        glx::DbConnection connection(params);
        const bool added = connection.InTransaction([&](QSqlDatabase& db) {
            QSqlQuery query(db);
            if (!query.prepare(QStringLiteral(
                    "INSERT INTO COMPUTERS (COMPUTER, IPADDRESS, MACADDRESS, DISCOVERED, "
                    "CONNECTED, "
                    "GROUPID, LASTSCHEMENAME, LASTSCHEMEDESC, APPLYSCHEMEID, DAY1SCHEMEID, "
                    "DAY2SCHEMEID, DAY3SCHEMEID, DAY4SCHEMEID, DAY5SCHEMEID, DAY6SCHEMEID, "
                    "DAY7SCHEMEID, UPDATEREQD, ISINSTALLED) VALUES (?, ?, '', ?, ?, ?, 'Unknown', "
                    "'Unknown', -1, ?, ?, ?, ?, ?, ?, ?, 1, 1)"))) {
                return connection.Fail(query.lastError());
            }
            const QVariant now = glx::TimestampValue(clock.Now());
            for (int n = 1; n <= o.count; ++n) {
                QVariantList values{
                    QString::fromStdString(glx::FleetPcName(n)),
                    QString::fromStdString(addresses->at(static_cast<std::size_t>(n - 1))), now,
                    now, engine.Groups().DefaultGroupID()};
                for (int day = 1; day <= 7; ++day) {
                    values.append(scheme_id);
                }
                for (int i = 0; i < values.size(); ++i) {
                    query.bindValue(i, values[i]);
                }
                if (!query.exec()) {
                    return connection.Fail(query.lastError());
                }
            }
            return true;
        });
        if (!added || !engine.Computers().LoadAll()) {
            std::fprintf(stderr, "glx_poll_bench: cannot add the PCs: %s\n",
                         connection.LastError().toStdString().c_str());
            return 1;
        }
    }
    for (std::size_t i = 0; i < engine.Computers().Count(); ++i) {
        // Contacted by "pc install" just now: Ready.
        glx::TComputer& pc = *engine.Computers().Item(i);
        pc.SetConnectState(glx::TComputer::kConnectedIdle);
        pc.SetLastAttempt(clock.Now());
    }
    std::printf("setup %d PCs in the store in %.2f s\n", o.count,
                Seconds(std::chrono::steady_clock::now() - setup_begin).count());
    std::fflush(stdout);

    // "pc install" contacted every PC just now: the first poll comes after the hour between two
    // attempts, and sends every PC its week.
    clock.Shift(61.0 / 1440.0);
    for (int poll = 1; poll <= o.polls; ++poll) {
        const glx::TDateTime started = clock.Now();
        const auto begin = std::chrono::steady_clock::now();
        const double cpu_begin = ProcessCpuSeconds();
        engine.PauseTimer();
        engine.PollTick();
        engine.PauseTimer(); // one poll, no second one from the engine's timer
        while (engine.Jobs().Running() > 0 || engine.Jobs().Queued() > 0) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            threads.Sample();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        engine.Jobs().WaitForWorkers();
        engine.FlushStore(); // the poll ends when what it stored is durable
        const double seconds = Seconds(std::chrono::steady_clock::now() - begin).count();
        QCoreApplication::sendPostedEvents();
        std::size_t ok = 0;
        for (std::size_t i = 0; i < engine.Computers().Count(); ++i) {
            const glx::TComputer& pc = *engine.Computers().Item(i);
            ok += pc.ConnectState() == glx::TComputer::kConnectedIdle &&
                          pc.Connected() >= started && pc.StatusText().isEmpty()
                      ? 1
                      : 0;
        }
        Report(poll, engine.Computers().Count(), seconds, ok, ProcessCpuSeconds() - cpu_begin);
        // The next poll finds every PC due again: past the hour between attempts and the check
        // frequency.
        clock.Shift(engine.Settings().CheckFrequency + 2.0 / 24.0);
    }
    engine.Shutdown();
    return 0;
}

// --- without the store: the same conversations ---

struct PcState {
    std::string name;
    std::string address;
    std::string mac;
    bool update_required = true;
};

// One PC's poll as the engine holds it (identify, then the client conversation), minus the store.
bool Converse(glx::TRemoteAdminIdentifier& identifier, PcState& pc, std::uint16_t port,
              const glx::TCommsDeadlines& deadlines, const std::vector<std::string>& week,
              const std::vector<std::string>& jobs) {
    glx::TRemotePCInfo info(GLX_DELIVERED_VERSION);
    info.CommsPort = port;
    info.IPAddress = pc.address;
    info.MACAddress = pc.mac;
    identifier.Identify(info, pc.name, pc.address);
    if (pc.mac.empty() && !info.MACAddress.empty()) {
        pc.mac = info.MACAddress;
    }
    if (info.Responding != 1 || info.ClientStatus != 3) {
        return false;
    }
    glx::TRemoteCommsClass comms{deadlines};
    comms.Host = pc.address;
    comms.Port = port;
    if (!comms.Connect() || info.IsOlderClient()) {
        return false;
    }
    if (pc.mac.empty()) {
        pc.mac = comms.GetMacAddress();
    }
    std::string reply;
    std::string block;
    if (!comms.GetEvents(reply, block, 0)) {
        return false;
    }
    if (comms.SendScheme("All", "All Schemes", week)) {
        pc.update_required = false;
    }
    comms.SendJobs(jobs);
    std::string name;
    std::string description;
    std::int32_t exec_state = 0;
    bool supports_suspend = true;
    return comms.GetActiveScheme(name, description) &&
           comms.GetSuspendState(exec_state, supports_suspend);
}

int RunWithoutStore(const BenchOptions& o, ThreadPeak& threads) {
    glx::RemoteAdminOptions admin_options;
    admin_options.kind = glx::RemoteAdminKind::Simulated;
    admin_options.fleet_root = o.fleet_root;
    std::string error;
    std::shared_ptr<glx::RemoteAdministration> admin =
        glx::CreateRemoteAdministration(admin_options, error);
    if (!admin) {
        std::fprintf(stderr, "glx_poll_bench: %s\n", error.c_str());
        return 1;
    }
    const std::filesystem::path work(o.work);
    glx::TCommsDeadlines deadlines;
    if (!o.site_key_file.empty()) {
        glx::SiteKeyFileResult key = glx::ReadSiteKeyFile(o.site_key_file);
        if (!key.key) {
            std::fprintf(stderr, "glx_poll_bench: %s\n", key.error.c_str());
            return 1;
        }
        deadlines.site_key = std::make_shared<const glx::SiteKey>(*key.key);
    }
    glx::TRemoteAdminIdentifier identifier(
        admin, glx::TClientFileSources{work / "program", work / "data"}, deadlines);

    glx::TPowerScheme scheme;
    DescribeScheme(scheme);
    scheme.SetID(1);
    std::vector<std::string> week;
    for (int day = 1; day <= 7; ++day) {
        scheme.AppendToStrings(week, std::to_string(day));
    }
    glx::IniDocument jobs_ini;
    glx::TPCJobInfo defrag(glx::kJobDefrag);
    jobs_ini.WriteInteger("Jobs", std::to_string(defrag.JobType()) + " Frequency",
                          defrag.Frequency());
    const std::vector<std::string> jobs = jobs_ini.ToLines();

    const auto addresses = glx::FleetAddresses(o.first, o.count);
    std::vector<PcState> pcs(static_cast<std::size_t>(o.count));
    for (int n = 1; n <= o.count; ++n) {
        pcs[static_cast<std::size_t>(n - 1)] =
            PcState{glx::FleetPcName(n), addresses->at(static_cast<std::size_t>(n - 1)), {}, true};
    }
    for (int poll = 1; poll <= o.polls; ++poll) {
        std::atomic<std::size_t> next{0};
        std::atomic<std::size_t> ok{0};
        std::atomic<int> running{0};
        const auto begin = std::chrono::steady_clock::now();
        const double cpu_begin = ProcessCpuSeconds();
        std::vector<std::thread> workers;
        for (int w = 0; w < o.workers; ++w) {
            ++running;
            workers.emplace_back([&] {
                for (std::size_t i = next++; i < pcs.size(); i = next++) {
                    ok += Converse(identifier, pcs[i], o.port, deadlines, week, jobs) ? 1 : 0;
                }
                --running;
            });
        }
        while (running > 0) {
            threads.Sample();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        for (auto& worker : workers) {
            worker.join();
        }
        Report(poll, pcs.size(), Seconds(std::chrono::steady_clock::now() - begin).count(), ok,
               ProcessCpuSeconds() - cpu_begin);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    CLI::App cli{"Times full polls of a running simulated fleet by the console engine on an "
                 "embedded store, or (--no-store) the same conversations without the store."};
    BenchOptions o;
    cli.add_option("--fleet-root", o.fleet_root, "the running fleet's folder")->required();
    cli.add_option("--first", o.first, "address of the fleet's first PC")->required();
    cli.add_option("--count", o.count, "number of PCs")->required()->check(CLI::Range(1, 100000));
    cli.add_option("--port", o.port, "the clients' command port")->capture_default_str();
    cli.add_option("--work", o.work, "folder for the store and the console's files")->required();
    cli.add_flag("--no-store", o.no_store, "the baseline: the conversations without the store");
    cli.add_option("--polls", o.polls, "polls, one after the other")
        ->capture_default_str()
        ->check(CLI::Range(1, 10));
    cli.add_option(
        "--site-key-file", o.site_key_file,
        "the site key the fleet's clients hold (talk through the authenticated channel)");
    cli.add_option("--workers", o.workers, "worker threads (the engine's default is 30)")
        ->capture_default_str()
        ->check(CLI::Range(1, 200));
    CLI11_PARSE(cli, argc, argv);
    if (!glx::FleetAddresses(o.first, o.count)) {
        std::fprintf(stderr, "glx_poll_bench: the addresses do not fit in 127.0.0.0/8\n");
        return 2;
    }
    std::filesystem::create_directories(o.work);
    ThreadPeak threads;
    const int result = o.no_store ? RunWithoutStore(o, threads) : RunEngine(o, threads);
    std::printf("peak %ld KiB %ld threads\n", StatusField("VmHWM:"), threads.peak);
    return result;
}
