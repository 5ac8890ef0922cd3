// The wire library's server against a plain Asio echo server over the same loopback, measured in
// the same run: request round-trip latency, pipelined request throughput and connection set-up.
// Both servers answer each line with the same line; the same plain blocking Asio client drives
// both. A last pair opens a few hundred idle listeners on one process. At the end the ratios
// (wire library / plain Asio) are printed.

#include "shared/protocol/tcp_connection.h"
#include "shared/protocol/tcp_server.h"

#include <asio.hpp>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using asio::ip::tcp;

// A plain Asio echo server: one thread, asynchronous reads and writes, one line at a time.
class PlainEchoServer {
public:
    PlainEchoServer() : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        Accept();
        thread_ = std::thread([this] { io_.run(); });
    }
    ~PlainEchoServer() {
        io_.stop();
        thread_.join();
    }
    std::uint16_t Port() const { return acceptor_.local_endpoint().port(); }

private:
    // One accepted connection of the plain server.
    struct Session : std::enable_shared_from_this<Session> {
        explicit Session(tcp::socket s) : socket(std::move(s)) {}
        void Read() {
            asio::async_read_until(socket, input, '\n',
                                   [self = shared_from_this()](asio::error_code ec, std::size_t n) {
                                       if (ec) {
                                           return;
                                       }
                                       self->output.assign(asio::buffers_begin(self->input.data()),
                                                           asio::buffers_begin(self->input.data()) +
                                                               static_cast<std::ptrdiff_t>(n));
                                       self->input.consume(n);
                                       self->Write();
                                   });
        }
        void Write() {
            asio::async_write(socket, asio::buffer(output),
                              [self = shared_from_this()](asio::error_code ec, std::size_t) {
                                  if (!ec) {
                                      self->Read();
                                  }
                              });
        }
        tcp::socket socket;
        asio::streambuf input;
        std::string output;
    };

    void Accept() {
        acceptor_.async_accept([this](asio::error_code ec, tcp::socket socket) {
            if (ec) {
                return;
            }
            socket.set_option(tcp::no_delay(true));
            std::make_shared<Session>(std::move(socket))->Read();
            Accept();
        });
    }

    asio::io_context io_;
    tcp::acceptor acceptor_;
    std::thread thread_;
};

// The wire library's server with a trivial line handler: every line comes back.
class GlxEchoServer {
public:
    GlxEchoServer()
        : server_(context_, {}, [](glx::TcpConnection& connection) {
              for (;;) {
                  connection.WriteLine(connection.ReadLine());
              }
          }) {
        server_.Start();
    }
    std::uint16_t Port() const { return server_.Port(); }

private:
    glx::NetworkContext context_;
    glx::TcpServer server_;
};

// A plain blocking Asio client.
class Client {
public:
    explicit Client(std::uint16_t port) : socket_(io_) {
        socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
        socket_.set_option(tcp::no_delay(true));
    }
    void Send(const std::string& bytes) { asio::write(socket_, asio::buffer(bytes)); }
    std::size_t ReadLine() {
        const std::size_t n = asio::read_until(socket_, input_, '\n');
        input_.consume(n);
        return n;
    }

private:
    asio::io_context io_;
    tcp::socket socket_;
    asio::streambuf input_;
};

template <typename Server>
void RoundTrip(benchmark::State& state) {
    Server server;
    Client client(server.Port());
    const std::string request = "GETACTIVESCHEME\r\n";
    for (auto _ : state) {
        client.Send(request);
        benchmark::DoNotOptimize(client.ReadLine());
    }
    state.SetItemsProcessed(state.iterations());
}

template <typename Server>
void Pipelined(benchmark::State& state) {
    Server server;
    Client client(server.Port());
    const int batch = static_cast<int>(state.range(0));
    std::string requests;
    for (int i = 0; i < batch; ++i) {
        requests += "Task" + std::to_string(i) + "=0,1320,30,1\r\n";
    }
    for (auto _ : state) {
        client.Send(requests);
        for (int i = 0; i < batch; ++i) {
            benchmark::DoNotOptimize(client.ReadLine());
        }
    }
    state.SetItemsProcessed(state.iterations() * batch);
}

// Connect, one request and its answer, close: what a console poll pays per PC on top of its
// commands.
template <typename Server>
void ConnectAndAsk(benchmark::State& state) {
    Server server;
    for (auto _ : state) {
        Client client(server.Port());
        client.Send("VER\r\n");
        benchmark::DoNotOptimize(client.ReadLine());
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK_TEMPLATE(RoundTrip, PlainEchoServer)->Name("RoundTrip/plain_asio")->UseRealTime();
BENCHMARK_TEMPLATE(RoundTrip, GlxEchoServer)->Name("RoundTrip/glx_server")->UseRealTime();
BENCHMARK_TEMPLATE(Pipelined, PlainEchoServer)
    ->Name("Pipelined/plain_asio")
    ->Arg(256)
    ->UseRealTime();
BENCHMARK_TEMPLATE(Pipelined, GlxEchoServer)->Name("Pipelined/glx_server")->Arg(256)->UseRealTime();
// Bounded so that repeated runs do not exhaust the loopback's ephemeral ports.
BENCHMARK_TEMPLATE(ConnectAndAsk, PlainEchoServer)
    ->Name("ConnectAndAsk/plain_asio")
    ->Iterations(3000)
    ->UseRealTime();
BENCHMARK_TEMPLATE(ConnectAndAsk, GlxEchoServer)
    ->Name("ConnectAndAsk/glx_server")
    ->Iterations(3000)
    ->UseRealTime();

// Opening many idle listeners on one process, as the fleet simulator does with one per simulated
// PC (kept to a few hundred here so that the default descriptor limit of 1024 suffices).
std::string ListenAddress(int i) {
    return "127.0.3." + std::to_string(1 + i);
}

void Listeners_plain_asio(benchmark::State& state) {
    asio::io_context io;
    auto work = asio::make_work_guard(io);
    std::thread runner([&] { io.run(); });
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
        for (int i = 0; i < count; ++i) {
            acceptors.push_back(std::make_unique<tcp::acceptor>(
                io, tcp::endpoint(asio::ip::make_address(ListenAddress(i)), 0)));
            acceptors.back()->async_accept([](asio::error_code, tcp::socket) {});
        }
        state.PauseTiming();
        acceptors.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * count);
    work.reset();
    io.stop();
    runner.join();
}

void Listeners_glx_server(benchmark::State& state) {
    glx::NetworkContext context;
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        std::vector<std::unique_ptr<glx::TcpServer>> servers;
        for (int i = 0; i < count; ++i) {
            glx::ServerOptions options;
            options.address = ListenAddress(i);
            servers.push_back(
                std::make_unique<glx::TcpServer>(context, options, [](glx::TcpConnection&) {}));
            if (!servers.back()->Start()) {
                state.SkipWithError("a listener could not be opened");
                return;
            }
        }
        state.PauseTiming();
        servers.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * count);
}

BENCHMARK(Listeners_plain_asio)->Name("Listeners/plain_asio")->Arg(200)->UseRealTime();
BENCHMARK(Listeners_glx_server)->Name("Listeners/glx_server")->Arg(200)->UseRealTime();

// The console report, plus the ratio of each wire-library figure to its plain Asio baseline.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            if (run.error_occurred) {
                continue;
            }
            // With repetitions the median stands for the benchmark; otherwise the single run.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                times_[run.run_name.str()] = run.GetAdjustedRealTime();
                medians_ = true;
            } else if (run.run_type == Run::RT_Iteration && !medians_) {
                times_[run.run_name.str()] = run.GetAdjustedRealTime();
            }
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const auto& [name, time] : times_) {
            const auto slash = name.find("/glx_server");
            if (slash == std::string::npos) {
                continue;
            }
            auto baseline = name;
            baseline.replace(slash, 11, "/plain_asio");
            const auto found = times_.find(baseline);
            if (found != times_.end() && found->second > 0) {
                std::printf("ratio %-40s %.2f (glx_server time / plain_asio time)\n", name.c_str(),
                            time / found->second);
            }
        }
    }

private:
    std::map<std::string, double> times_;
    bool medians_ = false;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
