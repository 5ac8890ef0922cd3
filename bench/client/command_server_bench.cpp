// Request round trips through the client's command server ("SUSPENDSTATE": two reply lines,
// platform calls, a debug-log check) against a plain line echo on the same network library and
// loopback, one and four clients; and the resident memory of idle client services against idle
// echo listeners. The figures that matter are the ratios printed at the end.
#include "client/service/client_service.h"
#include "platform/sim/simulated_pc.h"
#include "shared/model/testing/fake_clock.h"
#include "shared/protocol/tcp_connection.h"
#include "shared/protocol/tcp_server.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

fs::path TempRoot(const std::string& name) {
    return fs::temp_directory_path() /
           ("glx_bench_" + name + "_" + std::to_string(std::random_device{}()));
}

// A client service on a simulated PC, listening on a free loopback port.
struct ServiceUnderTest {
    // Opens the simulated PC, gives it the loopback address, and writes GLXCli.INI with Comms Port
    // 0 and this host as console, all before the service is built and started on that PC and the
    // fake clock.
    explicit ServiceUnderTest(std::shared_ptr<glx::NetworkContext> network, const std::string& name,
                              const std::string& address = "127.0.0.1")
        : root(TempRoot(name)) {
        std::string error;
        pc = glx::SimulatedPc::Open(root, error);
        pc->UpdateState([&](glx::SimPcState& s) { s.address = address; });
        glx::IniDocument ini;
        ini.WriteString("Settings", "Comms Port", "0");
        ini.WriteString("Settings", "Installing Console", "127.0.0.1"); // a console here
        ini.SaveToFile(root / "Windows" / "GLXCli.INI");
        glx::TClientService::Options options;
        options.network = std::move(network);
        service = std::make_unique<glx::TClientService>(*pc, clock, std::move(options));
        service->Start();
    }
    // The service is released before the PC it was given, and both before the folder is removed;
    // the error_code overload of remove_all reports failure instead of throwing.
    ~ServiceUnderTest() {
        service.reset();
        pc.reset();
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path root;
    glx::FakeClock clock;
    std::unique_ptr<glx::SimulatedPc> pc;
    std::unique_ptr<glx::TClientService> service;
};

// A server that answers every line with the same line.
std::unique_ptr<glx::TcpServer> EchoServer(glx::NetworkContext& network,
                                           const std::string& address = "127.0.0.1") {
    // Port 0 lets the system pick a free port, read back later through Port().
    glx::ServerOptions options;
    options.address = address;
    options.port = 0;
    options.maxConnections = 64;
    // Each line read is written back as one line, so an Echo round trip is one write and one read,
    // against two reply lines for the command server.
    auto server = std::make_unique<glx::TcpServer>(network, options, [](glx::TcpConnection& c) {
        for (;;) {
            const std::string line = c.ReadLine();
            c.WriteLine(line);
        }
    });
    server->Start();
    return server;
}

// network is declared first, so it exists before echo and client are built on it; both share one
// context and thus the same network library setup.
struct Shared {
    std::shared_ptr<glx::NetworkContext> network =
        std::make_shared<glx::NetworkContext>(glx::NetworkContextOptions{2, 256});
    std::unique_ptr<glx::TcpServer> echo = EchoServer(*network);
    std::unique_ptr<ServiceUnderTest> client =
        std::make_unique<ServiceUnderTest>(network, "throughput");
};

// A function-local static is built on the first benchmark call and then kept for the one- and
// four-thread runs alike.
Shared& Servers() {
    static Shared shared;
    return shared;
}

void Echo(benchmark::State& state) {
    // Each benchmark thread opens its own connection, so Threads(4) means four concurrent clients.
    glx::TcpConnection c = glx::ConnectTcp("127.0.0.1", Servers().echo->Port());
    for (auto _ : state) {
        c.WriteLine("SUSPENDSTATE");
        benchmark::DoNotOptimize(c.ReadLine());
    }
    state.SetItemsProcessed(state.iterations());
}

void Command(benchmark::State& state) {
    glx::TcpConnection c = glx::ConnectTcp("127.0.0.1", Servers().client->service->CommandPort());
    // The three greeting lines are read before timing so that no iteration takes one as a reply.
    for (int i = 0; i < 3; ++i) {
        c.ReadLine(); // the greeting
    }
    for (auto _ : state) {
        c.WriteLine("SUSPENDSTATE");
        benchmark::DoNotOptimize(c.ReadLine());
        benchmark::DoNotOptimize(c.ReadLine());
    }
    // One item per request, so items_per_second is requests per second, which RatioReporter reads.
    state.SetItemsProcessed(state.iterations());
}

// Real time is measured because the server's work happens off the client thread; run names become
// e.g. Echo/real_time/threads:4, the form Ratios looks up.
BENCHMARK(Echo)->UseRealTime()->Threads(1)->Threads(4);
BENCHMARK(Command)->UseRealTime()->Threads(1)->Threads(4);

// The second field of statm is resident pages; with 4096-byte pages, 500 pages gives 500 * 4 =
// 2000 KiB. An unreadable file leaves 0.
long ResidentKiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Resident memory per idle instance: echo listeners (baseline) and started client services, each
// on its own loopback address as in a simulated fleet.
void IdleMemory(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    double echo_kib = 0;
    double service_kib = 0;
    for (auto _ : state) {
        auto network = std::make_shared<glx::NetworkContext>(glx::NetworkContextOptions{2, 4096});
        long before = ResidentKiB();
        std::vector<std::unique_ptr<glx::TcpServer>> echoes;
        for (int i = 0; i < count; ++i) {
            echoes.push_back(EchoServer(*network, "127.0.1." + std::to_string(i + 1)));
        }
        // Growth divided by count gives KiB per listener, e.g. 2000 KiB over 100 is 20 KiB each.
        echo_kib = static_cast<double>(ResidentKiB() - before) / count;
        // Re-read so the listeners still alive are not charged to the services.
        before = ResidentKiB();
        std::vector<std::unique_ptr<ServiceUnderTest>> services;
        for (int i = 0; i < count; ++i) {
            services.push_back(std::make_unique<ServiceUnderTest>(
                network, "idle" + std::to_string(i), "127.0.2." + std::to_string(i + 1)));
        }
        service_kib = static_cast<double>(ResidentKiB() - before) / count;
    }
    state.counters["echo_KiB_each"] = echo_kib;
    state.counters["service_KiB_each"] = service_kib;
    // A zero echo figure gives a ratio of 0 rather than a division by zero.
    state.counters["service_over_echo"] = echo_kib > 0 ? service_kib / echo_kib : 0;
}

BENCHMARK(IdleMemory)->Arg(100)->Iterations(1)->Unit(benchmark::kMillisecond);

// Prints the ratios of the command server to the echo baseline after the run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Records each run's time and rate by name before the console output; Echo and Command use the
    // default nanosecond unit, so 25000 ns becomes 2.5e-5 s.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.iterations > 0) {
                seconds_per_request_[run.benchmark_name()] =
                    run.GetAdjustedRealTime() / 1e9 *
                    (run.time_unit == benchmark::kNanosecond ? 1 : 1e3);
                per_second_[run.benchmark_name()] =
                    run.counters.count("items_per_second")
                        ? static_cast<double>(run.counters.at("items_per_second"))
                        : 0;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // Prints a line per thread count only when both runs were recorded and the echo rate is above
    // zero; latency 50 µs against 20 µs prints 2.50x.
    void Ratios() const {
        for (const char* threads : {"threads:1", "threads:4"}) {
            const std::string echo = std::string("Echo/real_time/") + threads;
            const std::string command = std::string("Command/real_time/") + threads;
            if (per_second_.count(echo) && per_second_.count(command) && per_second_.at(echo) > 0) {
                std::printf("%s: command server latency %.2fx the echo's, throughput %.2fx "
                            "(%.0f vs %.0f requests/s)\n",
                            threads,
                            seconds_per_request_.at(command) / seconds_per_request_.at(echo),
                            per_second_.at(command) / per_second_.at(echo), per_second_.at(command),
                            per_second_.at(echo));
            }
        }
    }

private:
    std::map<std::string, double> seconds_per_request_;
    std::map<std::string, double> per_second_;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    // Passing the reporter routes every run through ReportRuns, so Ratios has all figures once
    // this returns.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.Ratios();
    benchmark::Shutdown();
    return 0;
}
