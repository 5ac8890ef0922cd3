/*
 * Tests TcpServer as its clients see it. It checks several connections served at once with hooks
 * logging start, end, error and refusals, and the accept filter built from PeerAllowList. It also
 * checks the per-server cap and the NetworkContext cap shared by its servers, stopping,
 * restarting, bind failures, and the thread cost of many listeners. ServerTest::Start builds each
 * server on the fixture's context_ with hooks writing into log_. Tests compare that log and the
 * connection counters with what clients observe, and wait on log entries because handlers run
 * apart from the test thread.
 */
#include "shared/protocol/protocol_error.h"
#include "shared/protocol/tcp_connection.h"
#include "shared/protocol/tcp_server.h"
#include "shared/protocol/tests/tcp_test_support.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace glx {
namespace {

using namespace std::chrono_literals;
using test::ErrorOf;
using test::EventLog;
using test::Gate;
using test::IsDropped;

// Greets like a command server, then answers each line until "BYE".
void GreetAndEcho(TcpConnection& connection) {
    // The greeting ends with an empty line, which ExpectGreeting checks as the third line read.
    connection.WriteLines(std::vector<std::string>{"Test Service", "Version: 1.2.3.4", ""});
    // Every line except BYE is echoed back; BYE returns from the handler, which ends the
    // connection.
    for (;;) {
        const auto line = connection.ReadLine();
        if (line == "BYE") {
            return;
        }
        connection.WriteLine("ECHO " + line);
    }
}

void ExpectGreeting(TcpConnection& connection) {
    EXPECT_EQ(connection.ReadLine(), "Test Service");
    EXPECT_EQ(connection.ReadLine(), "Version: 1.2.3.4");
    EXPECT_EQ(connection.ReadLine(), "");
}

// Binds the client to local before connecting, so the server sees that address as the peer; it
// connects to the server's own listen address.
TcpConnection ConnectFrom(const std::string& local, const TcpServer& server) {
    ConnectOptions options;
    options.localAddress = local;
    return ConnectTcp(server.Address(), server.Port(), options);
}

class ServerTest : public ::testing::Test {
protected:
    // There is no TearDown; each server lives until the returned pointer is destroyed.
    std::unique_ptr<TcpServer> Start(ServerOptions options = {},
                                     ConnectionHandler handler = GreetAndEcho) {
        auto server = std::make_unique<TcpServer>(context_, std::move(options), std::move(handler),
                                                  test::LoggingHooks(log_));
        const auto started = server->Start();
        EXPECT_TRUE(started.ok) << started.error;
        return server;
    }

    // Shared by every server started in one test; its OpenConnections counts across all of them.
    NetworkContext context_;
    EventLog log_;
};

TEST_F(ServerTest, ServesConnectionsSideBySideWithHooksAroundEach) {
    auto server = Start();
    auto first = ConnectTcp("127.0.0.1", server->Port());
    auto second = ConnectTcp("127.0.0.1", server->Port());
    ExpectGreeting(first);
    ExpectGreeting(second);
    // The first connection's thread is waiting for a line; the second is served meanwhile.
    second.WriteLine("GETMAC");
    EXPECT_EQ(second.ReadLine(), "ECHO GETMAC");
    first.WriteLine("VER");
    EXPECT_EQ(first.ReadLine(), "ECHO VER");
    // Both counters, the server's and the context's, include connections still being served.
    EXPECT_EQ(server->OpenConnections(), 2u);
    EXPECT_EQ(context_.OpenConnections(), 2u);

    first.WriteLine("BYE");
    // Returning from the handler closes the connection, and the client sees that as a drop.
    EXPECT_TRUE(IsDropped(first));
    ASSERT_TRUE(log_.WaitFor("end 127.0.0.1"));
    // One connection remains, and the log shows both starts but only one end.
    EXPECT_EQ(server->OpenConnections(), 1u);
    EXPECT_EQ(log_.Count("start 127.0.0.1"), 2u);
    EXPECT_EQ(log_.Count("end 127.0.0.1"), 1u);
}

TEST_F(ServerTest, HandlerErrorDropsTheConnectionAndIsReported) {
    auto server = Start({}, [](TcpConnection& connection) {
        if (connection.ReadLine() == "FAIL") {
            // The exception's message appears in the error hook's entry, between start and end.
            throw std::runtime_error("week file missing");
        }
    });
    auto connection = ConnectTcp("127.0.0.1", server->Port());
    connection.WriteLine("FAIL");
    EXPECT_TRUE(IsDropped(connection));
    ASSERT_TRUE(log_.WaitFor("end 127.0.0.1"));
    EXPECT_EQ(log_.Events(),
              (std::vector<std::string>{"start 127.0.0.1", "error 127.0.0.1: week file missing",
                                        "end 127.0.0.1"}));
}

// A peer's address, the filter settings, and whether the peer is served.
struct FilterCase {
    std::string name;
    std::string peer;
    std::vector<std::string> allowed;
    bool alwaysAllowLoopback;
    bool served;
};

class AcceptFilterTest : public ServerTest, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(AcceptFilterTest, AdmitsOnlyAllowedPeers) {
    const auto& c = GetParam();
    ServerOptions options;
    // The allow list becomes the server's accept filter, while alwaysAllowLoopback is a separate
    // option.
    options.acceptFilter = PeerAllowList(c.allowed).Filter();
    options.alwaysAllowLoopback = c.alwaysAllowLoopback;
    auto server = Start(options);
    auto connection = ConnectFrom(c.peer, *server);
    if (c.served) {
        ExpectGreeting(connection);
        EXPECT_EQ(log_.Count("refused " + c.peer + ": peer not allowed"), 0u);
    } else {
        EXPECT_TRUE(IsDropped(connection));
        EXPECT_TRUE(log_.WaitFor("refused " + c.peer + ": peer not allowed"));
        // A refused peer never reaches the handler, so no start hook runs for it.
        EXPECT_EQ(log_.Count("start " + c.peer), 0u);
    }
}

// By these cases, an empty list, or a list with no valid entry, admits every peer. An IPv4-mapped
// IPv6 entry matches the plain IPv4 peer, and alwaysAllowLoopback admits a loopback peer that the
// list does not name.
INSTANTIATE_TEST_SUITE_P(
    Peers, AcceptFilterTest,
    ::testing::Values(
        FilterCase{"ListedPeer", "127.0.0.7", {"10.1.1.1", "127.0.0.7"}, false, true},
        FilterCase{"UnlistedPeer", "127.0.0.8", {"10.1.1.1", "127.0.0.7"}, false, false},
        FilterCase{"EmptyListAdmitsAll", "127.0.0.8", {}, false, true},
        FilterCase{"OnlyInvalidEntriesAdmitAll", "127.0.0.8", {"console-pc"}, false, true},
        FilterCase{"MappedFormMatches", "127.0.0.7", {"::ffff:127.0.0.7"}, false, true},
        FilterCase{"LoopbackAlwaysAllowed", "127.0.0.8", {"10.1.1.1"}, true, true}),
    [](const auto& param) { return param.param.name; });

TEST(PeerAllowList, KeepsWhatIsNotAnAddressAside) {
    const PeerAllowList list({"192.168.1.20", "console-pc", "", "fe80::1"});
    // Entries that are not addresses, the empty string among them, are kept in order by Invalid
    // and never match, not even a peer spelled the same way.
    EXPECT_EQ(list.Invalid(), (std::vector<std::string>{"console-pc", ""}));
    EXPECT_TRUE(list.Allows("192.168.1.20"));
    EXPECT_TRUE(list.Allows("::ffff:192.168.1.20"));
    EXPECT_TRUE(list.Allows("fe80::1"));
    EXPECT_FALSE(list.Allows("192.168.1.2"));
    EXPECT_FALSE(list.Allows("console-pc"));
}

TEST(IsLoopbackAddress, KnowsTheWholeLoopbackNet) {
    for (const char* address :
         {"127.0.0.1", "127.0.0.5", "127.255.255.254", "::1", "::ffff:127.0.0.9"}) {
        EXPECT_TRUE(IsLoopbackAddress(address)) << address;
    }
    for (const char* address :
         {"128.0.0.1", "10.0.0.1", "::2", "::ffff:10.0.0.1", "", "localhost"}) {
        EXPECT_FALSE(IsLoopbackAddress(address)) << address;
    }
}

TEST_F(ServerTest, RefusesConnectionsBeyondTheCap) {
    ServerOptions options;
    options.maxConnections = 2;
    auto server = Start(options);
    auto first = ConnectTcp("127.0.0.1", server->Port());
    auto second = ConnectTcp("127.0.0.1", server->Port());
    ExpectGreeting(first);
    ExpectGreeting(second);

    auto third = ConnectTcp("127.0.0.1", server->Port());
    // The third connect succeeds at the socket level and is then dropped, with a refusal logged
    // instead of a start.
    EXPECT_TRUE(IsDropped(third));
    EXPECT_TRUE(log_.WaitFor("refused 127.0.0.1: too many connections"));

    first.WriteLine("BYE");
    ASSERT_TRUE(log_.WaitFor("end 127.0.0.1"));
    // Once the first handler has ended, its slot is free again and the next peer is served.
    auto fourth = ConnectTcp("127.0.0.1", server->Port());
    ExpectGreeting(fourth);
    EXPECT_EQ(server->OpenConnections(), 2u);
}

TEST(NetworkContext, CapsConnectionsAcrossItsServers) {
    NetworkContextOptions contextOptions;
    contextOptions.maxConnections = 1;
    NetworkContext context(contextOptions);
    EventLog log;
    ServerOptions a;
    a.address = "127.0.0.21";
    ServerOptions b;
    b.address = "127.0.0.22";
    TcpServer first(context, a, GreetAndEcho, test::LoggingHooks(log));
    TcpServer second(context, b, GreetAndEcho, test::LoggingHooks(log));
    ASSERT_TRUE(first.Start().ok);
    ASSERT_TRUE(second.Start().ok);
    auto served = ConnectTcp("127.0.0.21", first.Port());
    ExpectGreeting(served);
    // Both servers count against one cap of 1 in the shared context, so the second server refuses
    // a peer although it serves no one else.
    auto refused = ConnectTcp("127.0.0.22", second.Port());
    EXPECT_TRUE(IsDropped(refused));
    // The refusal names the peer address the server saw, which is the client's local address, and
    // its wording tells the process-wide cap apart from the per-server one.
    EXPECT_TRUE(log.WaitFor("refused " + refused.LocalAddress() +
                            ": too many connections in this process"));
}

TEST_F(ServerTest, StopClosesOpenConnectionsAndTheListener) {
    EventLog handlerLog;
    auto server = Start({}, [&handlerLog](TcpConnection& connection) {
        connection.WriteLine("hello");
        // Waits far longer than the test lasts: only the stop can end this read.
        const auto code = ErrorOf([&] { connection.ReadLine(std::chrono::minutes(10)); });
        handlerLog.Add(code == ProtocolErrc::Interrupted ? "interrupted" : "other");
    });
    const auto port = server->Port();
    std::vector<TcpConnection> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(ConnectTcp("127.0.0.1", port));
        EXPECT_EQ(clients.back().ReadLine(), "hello");
    }
    // Stop closes every open connection, waking each blocked read with Interrupted. The counts
    // below are checked without waiting, so Stop must return only after the handlers and end hooks
    // have run.
    server->Stop();

    EXPECT_FALSE(server->IsListening());
    EXPECT_EQ(server->OpenConnections(), 0u);
    EXPECT_EQ(context_.OpenConnections(), 0u);
    EXPECT_EQ(handlerLog.Count("interrupted"), 3u);
    EXPECT_EQ(log_.Count("end 127.0.0.1"), 3u);
    for (auto& client : clients) {
        EXPECT_TRUE(IsDropped(client));
    }
    // The listener is closed too, so a new connect to the port fails.
    EXPECT_EQ(ErrorOf([&] { ConnectTcp("127.0.0.1", port); }), ProtocolErrc::ConnectFailed);
}

TEST_F(ServerTest, StopWaitsForABusyHandlerWhoseNextCallFails) {
    Gate gate;
    EventLog handlerLog;
    auto server = Start({}, [&](TcpConnection& connection) {
        connection.WriteLine("busy");
        gate.Wait(); // busy elsewhere while the server stops
        handlerLog.Add(ErrorOf([&] { connection.WriteLine("done"); }) == ProtocolErrc::Interrupted
                           ? "interrupted"
                           : "other");
    });
    auto client = ConnectTcp("127.0.0.1", server->Port());
    EXPECT_EQ(client.ReadLine(), "busy");
    std::thread opener([&] {
        // The stop closes the connection first and must then wait for the handler to end: let
        // the handler go on only once the client has seen the close.
        EXPECT_TRUE(IsDropped(client));
        gate.Open();
    });
    // Stop blocks here until the handler returns; the gate opens only after the client has seen
    // the close, so Stop must close before it waits.
    server->Stop();
    opener.join();
    // The handler's write after the close fails with Interrupted, not Unusable.
    EXPECT_EQ(handlerLog.Events(), std::vector<std::string>{"interrupted"});
    EXPECT_EQ(log_.Count("end 127.0.0.1"), 1u);
}

TEST_F(ServerTest, StartsAgainAfterAStopOnTheSamePort) {
    ServerOptions options;
    auto server = Start(options);
    const auto port = server->Port();
    {
        auto client = ConnectTcp("127.0.0.1", port);
        ExpectGreeting(client);
        server->Stop();
    }
    // The second server binds the port the first one has just released.
    options.port = port;
    auto again = Start(options);
    ASSERT_TRUE(again->IsListening());
    auto client = ConnectTcp("127.0.0.1", port);
    ExpectGreeting(client);
    // The first server object can also start again, on a new port of its own.
    ASSERT_TRUE(server->Start().ok);
    auto other = ConnectTcp("127.0.0.1", server->Port());
    ExpectGreeting(other);
}

TEST_F(ServerTest, BindFailureIsReportedAndTheFirstServerRunsOn) {
    auto first = Start();
    ServerOptions same;
    same.port = first->Port();
    TcpServer second(context_, same, GreetAndEcho);
    const auto result = second.Start();
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.error.empty());
    EXPECT_FALSE(second.IsListening());
    // A failed start leaves Port at 0.
    EXPECT_EQ(second.Port(), 0);

    ServerOptions bad;
    bad.address = "pc-name";
    // A host name is refused as a listen address, with a message quoting it.
    EXPECT_EQ(TcpServer(context_, bad, GreetAndEcho).Start().error,
              "invalid listen address \"pc-name\"");

    // The failed attempts leave the first server serving.
    auto client = ConnectTcp("127.0.0.1", first->Port());
    ExpectGreeting(client);
}

// Counts this process's threads as the entries of /proc/self/task, one per thread, so it needs
// /proc, hence the skip below.
std::size_t ThreadsOfThisProcess() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/task")) {
        ++count;
    }
    return count;
}

TEST(ManyServers, TwoHundredListenersShareOnePoolAndEachAnswersOnItsOwnAddress) {
    if (!std::filesystem::exists("/proc/self/task")) {
        GTEST_SKIP() << "needs /proc to count threads";
    }
    NetworkContext context;
    constexpr int kServers = 200;
    std::vector<std::unique_ptr<TcpServer>> servers;
    const auto threadsBefore = ThreadsOfThisProcess();
    std::uint16_t port = 0;
    for (int i = 1; i <= kServers; ++i) {
        ServerOptions options;
        // Each server listens on its own address in 127.0.1.x, which lets all 200 share one port.
        options.address = "127.0.1." + std::to_string(i);
        options.port = port; // the first picks a free port; the others share it
        servers.push_back(
            std::make_unique<TcpServer>(context, options, [](TcpConnection& connection) {
                connection.WriteLine(connection.LocalAddress());
            }));
        const auto started = servers.back()->Start();
        ASSERT_TRUE(started.ok) << options.address << ": " << started.error;
        port = servers.back()->Port();
    }
    // Starting the listeners must add no threads at all.
    EXPECT_EQ(ThreadsOfThisProcess(), threadsBefore) << "listening must not cost threads";
    for (int i = 1; i <= kServers; ++i) {
        const auto address = "127.0.1." + std::to_string(i);
        auto connection = ConnectTcp(address, port);
        // Each handler answers with the local address of its accepted connection, so the reply
        // shows which listener took the connect.
        EXPECT_EQ(connection.ReadLine(), address);
    }
    servers.clear();
    // Destroying the servers brings the thread count back to where it started and leaves no
    // connection open in the context.
    EXPECT_EQ(ThreadsOfThisProcess(), threadsBefore);
    EXPECT_EQ(context.OpenConnections(), 0u);
}

} // namespace
} // namespace glx
