// The console window's figures, each against a baseline of the same run.
//
//   glx_console_bench load [--pcs 10000] [--groups 20] [--runs 3] [--work DIR]
//     Makes a store with the PCs spread over the groups (one group holds 6/25 of them, the others
//     an equal share), then times, in turns: the baseline, the engine loading the same rows without
//     any window (settings, groups, PCs, schemes), and the console window opened on the store,
//     shown, with the largest group listed and painted. Prints the medians and their ratio.
//
//   glx_console_bench stall --fleet-root DIR --first IP --count N --port P [--work DIR]
//     With the window shown on a store of the fleet's PCs (the largest group listed), runs one
//     poll of every PC and samples the UI thread's event-loop latency every 10 ms until the poll
//     has ended: prints the distribution, the longest stall and the UI thread's own CPU time per
//     sample; --one-pass decides every PC in one pass as the engine's timer did before.
//     bench/console/run_console_bench.sh starts the fleet.
#include "console/data/connection.h"
#include "console/data/data_module.h"
#include "console/data/firebird_environment.h"
#include "console/data/schema.h"
#include "console/ui/computers_model.h"
#include "console/ui/main_window.h"
#include "platform/remote/remote_admin.h"
#include "shared/model/clock.h"
#include "shared/model/power_scheme.h"
#include "tools/glx-fleet/fleet.h"

#include <CLI/CLI.hpp>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <vector>

#ifndef GLX_DELIVERED_VERSION
#define GLX_DELIVERED_VERSION "0.0.0.0"
#endif

namespace {

using glx::ui::MainWindow;

int Fail(const QString& what) {
    std::fprintf(stderr, "glx_console_bench: %s\n", what.toStdString().c_str());
    return 1;
}

bool Run(glx::DbConnection& connection, const QString& sql, const QVariantList& binds = {}) {
    return connection.InTransaction([&](QSqlDatabase& db) {
        QSqlQuery query(db);
        if (!query.prepare(sql)) {
            return connection.Fail(query.lastError());
        }
        for (int i = 0; i < binds.size(); ++i) {
            query.bindValue(i, binds[i]);
        }
        return query.exec() || connection.Fail(query.lastError());
    });
}

// A current store at params; false with the reason printed.
bool MakeStore(const glx::TConnectionParams& params) {
    QString error;
    if (!glx::CreateVersion1Database(params, &error)) {
        return Fail(error), false;
    }
    glx::TFirebirdDataModule module(params);
    if (!module.Connect() || !module.UpgradeSchema()) {
        return Fail(module.LastError()), false;
    }
    return true;
}

glx::TManagerOptions EngineOptions(const std::filesystem::path& work,
                                   const glx::TConnectionParams& params, const glx::Clock& clock) {
    glx::TManagerOptions options;
    options.program_folder = work / "program";
    options.data_folder = work / "data";
    std::filesystem::create_directories(options.program_folder);
    std::filesystem::create_directories(options.data_folder);
    options.clock = &clock;
    options.connection = params;
    options.delivered_version = GLX_DELIVERED_VERSION;
    return options;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double Percentile(const std::vector<double>& sorted, double p) {
    if (sorted.empty()) {
        return 0;
    }
    const auto index = static_cast<std::size_t>(p / 100.0 * static_cast<double>(sorted.size() - 1));
    return sorted[index];
}

// --- load -------------------------------------------------------------------------------------

int RunLoad(int pcs, int groups, int runs, const std::filesystem::path& work) {
    glx::TConnectionParams params;
    params.databaseFile = QString::fromStdString((work / "GLX.fdb").string());
    QElapsedTimer timer;
    timer.start();
    if (!MakeStore(params)) {
        return 1;
    }
    // The groups: the default one and groups-1 more; the PCs in one statement per group.
    std::vector<qint64> ids;
    {
        glx::DbConnection connection(params);
        const bool ok = connection.InTransaction([&](QSqlDatabase& db) {
            QSqlQuery query(db);
            if (!query.exec(QStringLiteral("SELECT GROUPID FROM GROUPS")) || !query.next()) {
                return connection.Fail(query.lastError());
            }
            ids.push_back(query.value(0).toLongLong());
            for (int g = 1; g < groups; ++g) {
                if (!query.exec(QStringLiteral("INSERT INTO GROUPS (GROUPNAME) VALUES ('Floor %1') "
                                               "RETURNING GROUPID")
                                    .arg(g, 2, 10, QLatin1Char('0'))) ||
                    !query.next()) {
                    return connection.Fail(query.lastError());
                }
                ids.push_back(query.value(0).toLongLong());
            }
            return true;
        });
        if (!ok) {
            return Fail(connection.LastError());
        }
        int first = 0;
        for (int g = 0; g < groups; ++g) {
            // The last group holds 6/25 of the PCs; the others share the rest.
            const int count = g == groups - 1 ? pcs - first : pcs * 19 / 25 / (groups - 1);
            if (!Run(connection,
                     QStringLiteral(
                         "EXECUTE BLOCK AS DECLARE p INTEGER = %1; BEGIN WHILE (p < %2) DO BEGIN "
                         "INSERT INTO COMPUTERS (COMPUTER, IPADDRESS, GROUPID, DAY1SCHEMEID, "
                         "DAY2SCHEMEID, DAY3SCHEMEID, DAY4SCHEMEID, DAY5SCHEMEID, DAY6SCHEMEID, "
                         "DAY7SCHEMEID) VALUES ('PC' || :p, '10.' || (:p / 62500) || '.' || "
                         "MOD(:p / 250, 250) || '.' || MOD(:p, 250), %3, -1, -1, -1, -1, -1, -1, "
                         "-1); p = p + 1; END END")
                         .arg(first)
                         .arg(first + count)
                         .arg(ids[static_cast<std::size_t>(g)]))) {
                return Fail(connection.LastError());
            }
            first += count;
        }
    }
    const int largest = pcs - (groups - 1) * (pcs * 19 / 25 / (groups - 1));
    std::printf("setup %d PCs in %d groups (largest %d) in %.2f s\n", pcs, groups, largest,
                timer.elapsed() / 1000.0);
    std::fflush(stdout);

    glx::SystemClock clock;
    std::vector<double> baseline;
    std::vector<double> window;
    for (int run = 0; run < runs; ++run) {
        {
            timer.restart();
            glx::TManagerEngine engine(EngineOptions(work, params, clock));
            if (!engine.Initialise()) {
                return Fail(engine.StartupError);
            }
            baseline.push_back(timer.nsecsElapsed() / 1e6);
            if (engine.Computers().Count() != static_cast<std::size_t>(pcs)) {
                return Fail(
                    QStringLiteral("the engine loaded %1 PCs").arg(engine.Computers().Count()));
            }
        }
        {
            timer.restart();
            glx::ui::ConsoleOptions options;
            options.engine = EngineOptions(work, params, clock);
            MainWindow w(std::move(options));
            if (!w.Open()) {
                return Fail(w.StartupError());
            }
            w.show();
            if (!w.SelectGroup(
                    QStringLiteral("Floor %1").arg(groups - 1, 2, 10, QLatin1Char('0')))) {
                return Fail(QStringLiteral("no largest group"));
            }
            QApplication::processEvents();
            (void)w.grab(); // every visible row painted
            window.push_back(timer.nsecsElapsed() / 1e6);
            if (w.Model()->rowCount() != largest) {
                return Fail(QStringLiteral("the window lists %1 PCs").arg(w.Model()->rowCount()));
            }
        }
        std::printf("run %d: load without window %.1f ms, window shown and listed %.1f ms\n",
                    run + 1, baseline.back(), window.back());
        std::fflush(stdout);
    }
    const double b = Median(baseline);
    const double s = Median(window);
    std::printf("median: load without window %.1f ms, window %.1f ms; window/baseline %.2fx "
                "(target at most 2x): %s\n",
                b, s, s / b, s / b <= 2.0 ? "met" : "NOT met");
    return 0;
}

// --- stall ------------------------------------------------------------------------------------

// CPU time this thread has used, in milliseconds.
double ThreadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

int RunStall(const std::string& fleet_root, const std::string& first, int count, int port,
             const std::filesystem::path& work, bool one_pass) {
    glx::TConnectionParams params;
    params.databaseFile = QString::fromStdString((work / "GLX.fdb").string());
    if (!MakeStore(params)) {
        return 1;
    }
    glx::RemoteAdminOptions admin_options;
    admin_options.kind = glx::RemoteAdminKind::Simulated;
    admin_options.fleet_root = fleet_root;
    std::string admin_error;
    std::shared_ptr<glx::RemoteAdministration> admin =
        glx::CreateRemoteAdministration(admin_options, admin_error);
    if (!admin) {
        return Fail(QString::fromStdString(admin_error));
    }
    glx::SystemClock clock;
    glx::ui::ConsoleOptions options;
    options.engine = EngineOptions(work, params, clock);
    options.engine.remote_admin = admin;
    MainWindow w(std::move(options));
    if (!w.Open()) {
        return Fail(w.StartupError());
    }
    glx::TManagerEngine& engine = w.Engine();
    engine.Settings().Loaded = true;
    engine.Settings().CommsPort = static_cast<std::uint16_t>(port);
    engine.SaveSettings();
    // One scheme for every day of every PC.
    std::int32_t scheme_id = -1;
    {
        std::unique_lock lock(engine.SchemesLock());
        auto scheme = engine.Schemes().NewScheme();
        scheme->SetName("Office hours");
        scheme->SetDescription("Standby after work");
        glx::TSchemeTask* task = scheme->Tasks().Add();
        task->SetTaskType(2);
        task->SetOffset(18 * 60 + 30);
        task->SetIdle(15);
        glx::TPowerScheme* added = engine.Schemes().Add(std::move(scheme));
        if (!engine.Schemes().SaveAll()) {
            return Fail(QStringLiteral("cannot save the scheme"));
        }
        scheme_id = added->ID();
    }
    // The PCs as after "pc install": installed, their week to be sent.
    const auto addresses = glx::FleetAddresses(first, count);
    if (!addresses) {
        return Fail(QStringLiteral("bad --first"));
    }
    {
        glx::DbConnection connection(params);
        for (int n = 1; n <= count; ++n) {
            if (!Run(connection,
                     QStringLiteral("INSERT INTO COMPUTERS (COMPUTER, IPADDRESS, MACADDRESS, "
                                    "GROUPID, LASTSCHEMENAME, LASTSCHEMEDESC, APPLYSCHEMEID, "
                                    "DAY1SCHEMEID, DAY2SCHEMEID, DAY3SCHEMEID, DAY4SCHEMEID, "
                                    "DAY5SCHEMEID, DAY6SCHEMEID, DAY7SCHEMEID, UPDATEREQD, "
                                    "ISINSTALLED) VALUES (?, ?, '', ?, 'Unknown', 'Unknown', -1, "
                                    "?, ?, ?, ?, ?, ?, ?, 1, 1)"),
                     {QString::fromStdString(glx::FleetPcName(n)),
                      QString::fromStdString(addresses->at(static_cast<std::size_t>(n - 1))),
                      engine.Groups().DefaultGroupID(), scheme_id, scheme_id, scheme_id, scheme_id,
                      scheme_id, scheme_id, scheme_id})) {
                return Fail(connection.LastError());
            }
        }
    }
    if (!engine.Computers().LoadAll()) {
        return Fail(engine.Computers().LastError());
    }
    for (std::size_t i = 0; i < engine.Computers().Count(); ++i) {
        // Contacted by "pc install" two hours ago: due now, their week to be sent.
        glx::TComputer& pc = *engine.Computers().Item(i);
        pc.SetConnectState(glx::TComputer::kConnectedIdle);
        pc.SetLastAttempt(clock.Now() - 2.0 / 24.0);
    }
    w.FillGroups();
    w.resize(1200, 800);
    w.show();
    w.SelectGroup(QStringLiteral("Ungrouped Computers"));
    QApplication::processEvents();
    std::printf("setup %d PCs listed: %d rows\n", count, w.Model()->rowCount());
    std::fflush(stdout);

    // The sampler: a 10 ms timer; how late each tick comes is the UI thread's stall.
    // Beside it, the UI thread's own CPU time between two ticks: a tick that comes late while the
    // thread itself ran little waited for a core, not for the window's work.
    std::vector<double> late;
    std::vector<double> own;
    QElapsedTimer clock_ms;
    clock_ms.start();
    qint64 last = clock_ms.nsecsElapsed();
    double last_cpu = ThreadCpuMs();
    QTimer sampler;
    sampler.setTimerType(Qt::PreciseTimer);
    sampler.setInterval(10);
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        const qint64 now = clock_ms.nsecsElapsed();
        const double cpu = ThreadCpuMs();
        late.push_back(std::max(0.0, (now - last) / 1e6 - 10.0));
        own.push_back(cpu - last_cpu);
        last = now;
        last_cpu = cpu;
    });
    sampler.start();
    engine.PauseTimer();
    // The poll as the engine's timer runs it: decided a slice at a time on this thread.
    int queued = 0;
    double decided_ms = 0;
    QElapsedTimer poll;
    engine.OnPoll = [&](glx::TManagerEngine&, const std::vector<glx::TComputer*>& pcs) {
        queued = static_cast<int>(pcs.size());
        decided_ms = poll.nsecsElapsed() / 1e6;
    };
    poll.start();
    if (one_pass) {
        engine.PollTick(); // every PC decided in one go, as the timer did before
    } else if (!engine.BeginPoll()) {
        return Fail(QStringLiteral("the engine does not poll"));
    }
    const double tick_ms = poll.nsecsElapsed() / 1e6;
    engine.PauseTimer(); // one poll
    // An event loop that sleeps while it has nothing to do, as the console's does (processEvents
    // with a time limit never sleeps: it would spin and take a core from the workers).
    QEventLoop loop;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (engine.PollRunning()) {
            return;
        }
        if ((engine.Jobs().Running() == 0 && engine.Jobs().Queued() == 0) ||
            poll.elapsed() > 600000) {
            loop.quit();
        }
    });
    watch.start(50);
    loop.exec();
    const double seconds = poll.elapsed() / 1000.0;
    sampler.stop();
    std::size_t ready = 0;
    for (std::size_t i = 0; i < engine.Computers().Count(); ++i) {
        const glx::TComputer& pc = *engine.Computers().Item(i);
        ready += pc.ConnectState() == glx::TComputer::kConnectedIdle ? 1 : 0;
    }
    // The late ticks and how much of their wait the UI thread spent working.
    double own_in_late = 0;
    for (std::size_t i = 0; i < late.size(); ++i) {
        if (late[i] >= 100) {
            own_in_late = std::max(own_in_late, own[i]);
        }
    }
    std::sort(late.begin(), late.end());
    std::sort(own.begin(), own.end());
    const auto over = std::count_if(late.begin(), late.end(), [](double v) { return v >= 100; });
    std::printf("poll of %d PCs (%d jobs) in %.1f s, %zu ready; the poll began in %.1f ms of the "
                "UI thread and had decided every PC after %.1f ms; %zu samples of 10 ms\n",
                count, queued, seconds, ready, tick_ms, decided_ms, late.size());
    std::printf("UI thread lateness ms: p50 %.1f  p90 %.1f  p99 %.1f  p99.9 %.1f  max %.1f; "
                "samples >= 100 ms: %ld\n",
                Percentile(late, 50), Percentile(late, 90), Percentile(late, 99),
                Percentile(late, 99.9), late.empty() ? 0.0 : late.back(), static_cast<long>(over));
    std::printf(
        "UI thread's own CPU per 10 ms sample, ms: p50 %.1f  p99 %.1f  p99.9 %.1f  max %.1f; "
        "most in a sample late by 100 ms or more: %.1f\n",
        Percentile(own, 50), Percentile(own, 99), Percentile(own, 99.9),
        own.empty() ? 0.0 : own.back(), own_in_late);
    std::printf("longest stall %.1f ms (target under 100 ms): %s\n",
                late.empty() ? 0.0 : late.back(),
                !late.empty() && late.back() < 100 ? "met" : "NOT met");
    engine.OnPoll = nullptr;
    engine.Shutdown();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    CLI::App cli{"the console window's benchmarks"};
    cli.require_subcommand(1);
    int pcs = 10000;
    int groups = 20;
    int runs = 3;
    std::string work_dir;
    auto* load = cli.add_subcommand("load", "window shown and listed against the plain load");
    load->add_option("--pcs", pcs);
    load->add_option("--groups", groups)->check(CLI::Range(2, 1000));
    load->add_option("--runs", runs)->check(CLI::Range(1, 50));
    load->add_option("--work", work_dir, "folder for the store (default: a temporary one)");
    std::string fleet_root;
    std::string first;
    int count = 1000;
    int port = 0;
    auto* stall = cli.add_subcommand("stall", "UI thread stalls during a poll of a fleet");
    stall->add_option("--fleet-root", fleet_root)->required();
    stall->add_option("--first", first)->required();
    stall->add_option("--count", count)->required();
    stall->add_option("--port", port)->required();
    stall->add_option("--work", work_dir);
    bool one_pass = false;
    stall->add_flag("--one-pass", one_pass, "decide every PC in one pass (the poll as it was)");
    CLI11_PARSE(cli, argc, argv);

    QString error;
    if (!glx::FirebirdEnvironment::Prepare(&error)) {
        return Fail(error);
    }
    QTemporaryDir temporary;
    const std::filesystem::path work = work_dir.empty()
                                           ? std::filesystem::path(temporary.path().toStdString())
                                           : std::filesystem::path(work_dir);
    if (load->parsed()) {
        return RunLoad(pcs, groups, runs, work);
    }
    return RunStall(fleet_root, first, count, port, work, one_pass);
}
