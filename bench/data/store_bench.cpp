// Figures of the console's data store on a generated store, each reported against a baseline
// measured in the same run:
//   - LastEventTime per PC (the poll asks it for every PC) against a primary-key lookup, on the
//     big store and on a small one, to show that it does not grow with the number of events;
//   - CollectEvents of a 50-record block against opening an attachment and one lookup;
//   - the hours report and the yearly summary against a single scan of PWREVENTS.
//
// Run by hand:  build-data/bench/data/glx_data_bench [--pcs=N] [--events=N] [--keep=DIR]
// Defaults: 10,000 PCs and 10,000,000 events (a few minutes to generate); --keep keeps the
// generated stores in DIR and reuses them on the next run. Google Benchmark flags pass through.
#include "console/data/computer.h"
#include "console/data/data_module.h"
#include "console/data/report_queries.h"
#include "console/data/schema.h"
#include "shared/model/clock.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace glx {
namespace {

// The size of a generated store.
struct StoreSize {
    int pcs = 10'000;
    long long events = 10'000'000;
};

bool Fail(const QString& message) {
    std::fprintf(stderr, "glx_data_bench: %s\n", qPrintable(message));
    return false;
}

bool Run(DbConnection& connection, const QString& text) {
    return connection.InTransaction([&](QSqlDatabase& db) {
        QSqlQuery query(db);
        return query.exec(text) || connection.Fail(query.lastError());
    });
}

// Switches the store's forced writes with gfix (no attachment may be open).
bool SetForcedWrites(const TConnectionParams& params, bool on) {
    QProcess gfix;
    gfix.start(QStringLiteral("gfix"),
               {QStringLiteral("-write"), on ? QStringLiteral("sync") : QStringLiteral("async"),
                QStringLiteral("-user"), params.user, params.databaseFile});
    return gfix.waitForFinished(60000) && gfix.exitStatus() == QProcess::NormalExit &&
           gfix.exitCode() == 0;
}

// Makes a current store at params with the PCs and their events. The events of a PC run one a day
// from 2021-01-01 evening, lasting 8 to 13 hours, with mixed action types (never 7); every 20th has
// not come back. Generated inside the engine, in transactions of 500 PCs.
bool Generate(const TConnectionParams& params, const StoreSize& size) {
    QString error;
    if (!CreateVersion1Database(params, &error)) {
        return Fail(error);
    }
    {
        TFirebirdDataModule module(params);
        if (!module.Connect() || !module.UpgradeSchema()) {
            return Fail(module.LastError());
        }
    }
    // While the rows go in, writes are not forced to disk and the lookup index waits; both are
    // back before anything is measured.
    if (!SetForcedWrites(params, false)) {
        return Fail(QStringLiteral("gfix cannot switch forced writes off"));
    }
    QElapsedTimer timer;
    timer.start();
    DbConnection connection(params);
    if (!Run(connection,
             QStringLiteral("DROP INDEX %1").arg(QLatin1String(schema::kLastEventIndex)))) {
        return Fail(connection.LastError());
    }
    if (!Run(connection,
             QStringLiteral("EXECUTE BLOCK AS DECLARE p INTEGER = 0; BEGIN WHILE (p < %1) DO BEGIN "
                            "INSERT INTO COMPUTERS (COMPUTER, IPADDRESS, GROUPID, DAY1SCHEMEID, "
                            "DAY2SCHEMEID, DAY3SCHEMEID, DAY4SCHEMEID, DAY5SCHEMEID, DAY6SCHEMEID, "
                            "DAY7SCHEMEID) VALUES ('PC' || :p, '10.0.' || (:p / 250) || '.' || "
                            "MOD(:p, 250), 1, -1, -1, -1, -1, -1, -1, -1); p = p + 1; END END")
                 .arg(size.pcs))) {
        return Fail(connection.LastError());
    }
    const long long per_pc = size.events / size.pcs;
    constexpr int kPcsPerTransaction = 500;
    for (int first = 1; first <= size.pcs; first += kPcsPerTransaction) {
        const QString block =
            QStringLiteral(
                "EXECUTE BLOCK AS\n"
                "DECLARE p BIGINT; DECLARE k INTEGER; DECLARE s TIMESTAMP; DECLARE w TIMESTAMP;\n"
                "DECLARE t INTEGER;\n"
                "BEGIN\n"
                "  FOR SELECT ID FROM COMPUTERS WHERE ID BETWEEN %1 AND %2 INTO :p DO BEGIN\n"
                "    k = 0;\n"
                "    WHILE (k < %3) DO BEGIN\n"
                "      s = DATEADD(MINUTE, k * 1440 + MOD(p * 37, 600), TIMESTAMP '2021-01-01 "
                "18:00:00');\n"
                "      t = DECODE(MOD(k + p, 10), 0, 0, 1, 1, 2, 2, 3, 4, 4, 8, 5, 9, 6, 4, 7, 1, "
                "8, 5, "
                "6);\n"
                "      IF (MOD(k, 20) = 19) THEN\n"
                "        INSERT INTO PWREVENTS VALUES (:p, :t, :s, TIMESTAMP '1899-12-30 "
                "00:00:00', "
                "TIMESTAMP '1899-12-30 00:00:00', 0);\n"
                "      ELSE BEGIN\n"
                "        w = DATEADD(MINUTE, 480 + MOD(k * 13, 300), s);\n"
                "        INSERT INTO PWREVENTS VALUES (:p, :t, :s, :w, TIMESTAMP '1899-12-30 "
                "00:00:00' "
                "+ (:w - :s), 1);\n"
                "      END\n"
                "      k = k + 1;\n"
                "    END\n"
                "  END\n"
                "END")
                .arg(first)
                .arg(first + kPcsPerTransaction - 1)
                .arg(per_pc);
        if (!Run(connection, block)) {
            return Fail(connection.LastError());
        }
    }
    const double inserted = static_cast<double>(timer.elapsed()) / 1000.0;
    connection.Close();
    {
        TFirebirdDataModule module(params);
        if (!module.Connect() || !module.EnsureIndexes()) {
            return Fail(module.LastError());
        }
    }
    if (!SetForcedWrites(params, true)) {
        return Fail(QStringLiteral("gfix cannot switch forced writes on"));
    }
    std::printf("generated %d PCs and %lld events in %.1f s (rows %.1f s, index %.1f s)\n",
                size.pcs, per_pc * size.pcs, static_cast<double>(timer.elapsed()) / 1000.0,
                inserted, static_cast<double>(timer.elapsed()) / 1000.0 - inserted);
    std::fflush(stdout);
    return true;
}

// A store kept in the folder when it exists, generated otherwise.
bool PrepareStore(const QString& folder, const StoreSize& size, TConnectionParams& params) {
    QDir().mkpath(folder);
    params.databaseFile =
        QDir(folder).filePath(QStringLiteral("bench-%1-%2.fdb").arg(size.pcs).arg(size.events));
    if (QFileInfo::exists(params.databaseFile)) {
        std::printf("reusing %s\n", qPrintable(params.databaseFile));
        TFirebirdDataModule module(params);
        return module.OpenStore() || Fail(module.LastError());
    }
    return Generate(params, size);
}

// Collects each benchmark's time per iteration, then prints the figures against their baselines.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& reports) override {
        ConsoleReporter::ReportRuns(reports);
        for (const Run& run : reports) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                milliseconds_[run.benchmark_name()] =
                    run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) *
                    1000.0;
            }
        }
    }

    void PrintRatios(const std::vector<std::pair<std::string, std::string>>& pairs) const {
        std::printf("\n%-46s %12s  %-34s %12s %9s\n", "figure", "ms/call", "baseline (same run)",
                    "ms/call", "ratio");
        for (const auto& [figure, baseline] : pairs) {
            const auto f = Find(figure);
            const auto b = Find(baseline);
            if (f < 0 || b <= 0) {
                continue;
            }
            std::printf("%-46s %12.3f  %-34s %12.3f %9.2f\n", figure.c_str(), f, baseline.c_str(),
                        b, f / b);
        }
    }

private:
    double Find(const std::string& prefix) const {
        for (const auto& [name, ms] : milliseconds_) {
            if (name.rfind(prefix, 0) == 0) {
                return ms;
            }
        }
        return -1;
    }
    std::map<std::string, double> milliseconds_;
};

// Runs one statement with one bound value in its own transaction and reads the first column.
void Lookup(DbConnection& connection, const QString& text, const QVariant& value) {
    const bool ok = connection.InTransaction([&](QSqlDatabase& db) {
        QSqlQuery query(db);
        query.setForwardOnly(true);
        if (!ExecStatement(query, {text, {value}})) {
            return connection.Fail(query.lastError());
        }
        if (query.next()) {
            benchmark::DoNotOptimize(query.value(0));
        }
        return true;
    });
    if (!ok) {
        std::fprintf(stderr, "lookup failed: %s\n", qPrintable(connection.LastError()));
        std::abort();
    }
}

const QString kPkLookup = QStringLiteral("SELECT COMPUTER FROM COMPUTERS WHERE ID=?");
const QString kLastEvent = QStringLiteral(
    "SELECT FIRST 1 SLEEPDATETIME FROM PWREVENTS WHERE COMPUTERID=? ORDER BY SLEEPDATETIME DESC");
// The same question without the lookup index: ordering on an expression cannot use it.
const QString kLastEventUnindexed = QStringLiteral(
    "SELECT FIRST 1 SLEEPDATETIME FROM PWREVENTS WHERE COMPUTERID=? ORDER BY SLEEPDATETIME + 0 "
    "DESC");

void RegisterAll(const TConnectionParams& big, const TConnectionParams& small, int pcs,
                 const TComputerContext& context) {
    auto random_pc = [pcs](std::mt19937& random) {
        return std::uniform_int_distribution<int>(1, pcs)(random);
    };
    // Queries on an open attachment, as inside a poll's batch.
    auto on_attachment = [random_pc](const TConnectionParams& params, const QString& text) {
        return [params, text, random_pc](benchmark::State& state) {
            DbConnection connection(params);
            std::mt19937 random(7);
            for (auto _ : state) {
                Lookup(connection, text, random_pc(random));
            }
        };
    };
    benchmark::RegisterBenchmark("baseline/pk_lookup", on_attachment(big, kPkLookup))
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("last_event_time/query", on_attachment(big, kLastEvent))
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("last_event_time/query_small_store",
                                 on_attachment(small, kLastEvent))
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("last_event_time/query_without_index",
                                 on_attachment(big, kLastEventUnindexed))
        ->Unit(benchmark::kMillisecond);

    // With an attachment of its own per call, as LastEventTime outside a batch.
    benchmark::RegisterBenchmark("baseline/attach_pk_lookup", [big,
                                                               random_pc](benchmark::State& state) {
        std::mt19937 random(7);
        for (auto _ : state) {
            DbConnection connection(big);
            Lookup(connection, kPkLookup, random_pc(random));
        }
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("last_event_time/own_attachment", [big, random_pc, &context](
                                                                       benchmark::State& state) {
        std::mt19937 random(7);
        for (auto _ : state) {
            TFireBirdComputer pc(context, big);
            pc.SetID(random_pc(random));
            benchmark::DoNotOptimize(pc.LastEventTime());
        }
    })->Unit(benchmark::kMillisecond);

    // A poll's collection of 50 new actions: lookup of the newest, then the batch of inserts.
    benchmark::RegisterBenchmark("collect_events/50_records", [big, random_pc,
                                                               &context](benchmark::State& state) {
        // The client's answer: 50 actions in the action-log image.
        class Fifty : public IEventsSource {
        public:
            bool GetEvents(std::string& reply, std::string& block, TDateTime since) override {
                TActionLogStreamWriter writer;
                const TDateTime start = since > 0 ? since : EncodeDate(2024, 1, 1);
                for (int i = 1; i <= 50; ++i) {
                    writer.AppendRecord(
                        {static_cast<std::uint8_t>(i % 3), start + i * 0.5, start + i * 0.5 + 0.3});
                }
                reply = "OK";
                block = writer.Stream();
                return true;
            }
        } client;
        std::mt19937 random(11);
        for (auto _ : state) {
            TFireBirdComputer pc(context, big);
            pc.SetID(random_pc(random));
            if (!pc.CollectEvents(client)) {
                state.SkipWithError(pc.StatusText().toStdString().c_str());
                break;
            }
        }
    })->Unit(benchmark::kMillisecond);

    // Reports sum over every event: against one scan of the table.
    benchmark::RegisterBenchmark(
        "baseline/table_scan",
        [big](benchmark::State& state) {
            DbConnection connection(big);
            for (auto _ : state) {
                Lookup(connection, QStringLiteral("SELECT COUNT(*) FROM PWREVENTS WHERE 1=?"), 1);
            }
        })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(2);
    for (int type : {0, 1}) {
        benchmark::RegisterBenchmark(type == 0 ? "report/hours_total" : "report/hours_power_tasks",
                                     [big, type](benchmark::State& state) {
                                         for (auto _ : state) {
                                             TTimeQueryBrowser query;
                                             query.Connect(big);
                                             query.SetReportType(type);
                                             query.Run();
                                             benchmark::DoNotOptimize(query.RecordCount());
                                         }
                                     })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
    }
    benchmark::RegisterBenchmark("report/pcs_with_power_tasks",
                                 [big](benchmark::State& state) {
                                     for (auto _ : state) {
                                         TPCQueryBrowser query;
                                         query.Connect(big);
                                         query.Run();
                                         benchmark::DoNotOptimize(query.RecordCount());
                                     }
                                 })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    benchmark::RegisterBenchmark("report/yearly_summary",
                                 [big](benchmark::State& state) {
                                     for (auto _ : state) {
                                         TYearlySummaryQuery query(2022);
                                         query.Connect(big);
                                         query.Run();
                                         benchmark::DoNotOptimize(query.RecordCount());
                                     }
                                 })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
}

} // namespace
} // namespace glx

int main(int argc, char** argv) {
    glx::StoreSize size;
    QString keep;
    std::vector<char*> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--pcs=", 0) == 0) {
            size.pcs = std::max(1, std::atoi(arg.c_str() + 6));
        } else if (arg.rfind("--events=", 0) == 0) {
            size.events = std::max(1LL, std::atoll(arg.c_str() + 9));
        } else if (arg.rfind("--keep=", 0) == 0) {
            keep = QString::fromStdString(arg.substr(7));
        } else {
            rest.push_back(argv[i]);
        }
    }
    int rest_count = static_cast<int>(rest.size());
    benchmark::Initialize(&rest_count, rest.data());

    QTemporaryDir temporary;
    const QString folder = keep.isEmpty() ? temporary.path() : keep;
    // The small store has the same PCs and a hundredth of the events (at least one per PC).
    const glx::StoreSize small_size{size.pcs, std::max<long long>(size.pcs, size.events / 100)};
    glx::TConnectionParams big;
    glx::TConnectionParams small;
    if (!glx::PrepareStore(folder, size, big) || !glx::PrepareStore(folder, small_size, small)) {
        return 1;
    }
    glx::SystemClock clock;
    glx::TComputerSettings context(clock);
    glx::RegisterAll(big, small, size.pcs, context);

    glx::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios({
        {"last_event_time/query", "baseline/pk_lookup"},
        {"last_event_time/query_small_store", "baseline/pk_lookup"},
        {"last_event_time/query_without_index", "baseline/pk_lookup"},
        {"last_event_time/query", "last_event_time/query_small_store"},
        {"last_event_time/own_attachment", "baseline/attach_pk_lookup"},
        {"collect_events/50_records", "baseline/attach_pk_lookup"},
        {"report/hours_total", "baseline/table_scan"},
        {"report/hours_power_tasks", "baseline/table_scan"},
        {"report/pcs_with_power_tasks", "baseline/table_scan"},
        {"report/yearly_summary", "baseline/table_scan"},
    });
    benchmark::Shutdown();
    return 0;
}
