/*
 * Exercises TcpConnection against a live TcpServer on the loopback address. It covers the framing
 * of lines, counted lists and counted blocks, and how reads end on bad, short or silent input. It
 * also covers deadlines on reads, writes and connects, Close called from another thread, and the
 * addresses reported for each end. Most tests start a server through ConnectionTest::Serve, with a
 * handler that runs on the server's side, and then connect a client with Connect. They then
 * compare what the client reads, or what the server's hooks wrote into the shared EventLog. Serve
 * must run before Connect, because Connect asks server_ for its port.
 */
#include "shared/protocol/framing.h"
#include "shared/protocol/protocol_error.h"
#include "shared/protocol/tcp_connection.h"
#include "shared/protocol/tcp_server.h"
#include "shared/protocol/tests/tcp_test_support.h"

#include <asio.hpp>
#include <future>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace glx {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using test::ErrorOf;
using test::EventLog;
using test::Gate;
using test::IsDropped;
using test::kHangGuard;

// Returns only the count prefix that AppendCount writes for n, so the cases can glue counts to raw
// payload bytes and build frames by hand.
std::string Count(std::int32_t n) {
    std::string out;
    AppendCount(out, n);
    return out;
}

// A server on 127.0.0.1 with a handler chosen by each test, and a log of its hooks.
class ConnectionTest : public ::testing::Test {
protected:
    // Replaces any earlier server, so a test serves with one handler at a time. A failed start is
    // reported as a test failure with its error text, yet the server is still returned.
    TcpServer& Serve(ConnectionHandler handler, ServerOptions options = {}) {
        server_ = std::make_unique<TcpServer>(context_, std::move(options), std::move(handler),
                                              test::LoggingHooks(log_));
        const auto started = server_->Start();
        EXPECT_TRUE(started.ok) << started.error;
        return *server_;
    }

    // Only valid after Serve, since the port comes from server_.
    TcpConnection Connect(ConnectOptions options = {}) {
        return ConnectTcp("127.0.0.1", server_->Port(), options);
    }

    // Opens the gate before stopping, so that a handler parked in gate_.Wait() can return and Stop
    // is not left waiting on it.
    void TearDown() override {
        gate_.Open();
        if (server_) {
            server_->Stop();
        }
    }

    NetworkContext context_;
    // Receives the server's hook events and anything a handler adds; tests wait on it because
    // handlers run apart from the test's own thread.
    EventLog log_;
    // Lets a handler block until the test or TearDown opens it.
    Gate gate_;
    std::unique_ptr<TcpServer> server_;
};

// Reads one of each frame and sends them back, so that the client can check what arrived.
void EchoFrames(TcpConnection& connection) {
    // The writes keep the order of the reads, so the client gets the four frames back in the order
    // it sent them; the handler returns after one round.
    const auto first = connection.ReadLine();
    const auto list = connection.ReadCountedLines();
    const auto block = connection.ReadCountedBlock();
    const auto last = connection.ReadLine();
    connection.WriteLine(first);
    connection.WriteCountedLines(list);
    connection.WriteCountedBlock(block);
    connection.WriteLine(last);
}

TEST_F(ConnectionTest, FramesSentInFragmentsArriveWhole) {
    Serve(EchoFrames);
    // The wire image mixes a bare "\n" line end, lines ending in "\r\n", an empty list entry, and
    // a block holding CR, LF, a NUL and a high byte. The reads must therefore split on framing
    // alone and never on content inside a block.
    const std::string wire = "CONFIGSCHEME\n"s + Count(3) + "[1]\r\nName=A\r\n\r\n" + Count(5) +
                             "\r\n\x00\xFFz"s + "last line\r\n";
    // Fragment sizes of 1, 3 and 7 bytes cut counts, line ends and block bytes at different
    // places, while the last size sends the whole image in one write. Each size uses a fresh
    // connection, because the handler echoes only once.
    for (const std::size_t fragment :
         {std::size_t{1}, std::size_t{3}, std::size_t{7}, wire.size()}) {
        auto connection = Connect();
        for (std::size_t at = 0; at < wire.size(); at += fragment) {
            connection.WriteBytes(std::string_view(wire).substr(at, fragment));
        }
        EXPECT_EQ(connection.ReadLine(), "CONFIGSCHEME");
        EXPECT_EQ(connection.ReadCountedLines(), (std::vector<std::string>{"[1]", "Name=A", ""}));
        const auto block = connection.ReadCountedBlock();
        EXPECT_EQ(std::string(block.begin(), block.end()), "\r\n\x00\xFFz"s);
        EXPECT_EQ(connection.ReadLine(), "last line") << "fragments of " << fragment;
    }
}

TEST_F(ConnectionTest, LargeListsAndBlocksCrossTheSocketIntact) {
    Serve(EchoFrames);
    auto connection = Connect();
    std::vector<std::string> lines;
    // Around 790 KB of lines plus a 3 MiB block: the client writes everything before reading, and
    // the handler reads everything before echoing.
    for (int i = 0; i < 5000; ++i) {
        lines.push_back("Task" + std::to_string(i) + "=" + std::string(150, 'a' + i % 26));
    }
    std::vector<std::uint8_t> block(3 * 1024 * 1024);
    for (std::size_t i = 0; i < block.size(); ++i) {
        // A cycling byte pattern (i*7 truncated to 8 bits), so that a lost, repeated or shifted
        // byte changes the comparison.
        block[i] = static_cast<std::uint8_t>(i * 7);
    }
    connection.WriteLine("first");
    connection.WriteCountedLines(lines);
    connection.WriteCountedBlock(block);
    connection.WriteLine("last");
    EXPECT_EQ(connection.ReadLine(), "first");
    EXPECT_EQ(connection.ReadCountedLines(), lines);
    EXPECT_EQ(connection.ReadCountedBlock(), block);
    EXPECT_EQ(connection.ReadLine(), "last");
}

// What a misbehaving or vanishing peer sends, which frame the server reads, and how that read ends.
struct BadInputCase {
    std::string name;
    std::string kind; // LINE, LIST or BLOCK: what the handler reads after the first line
    std::string bytes;
    // Whether the client closes right after sending, so that the server's read meets end of stream
    // instead of waiting.
    bool peerClosesAfter;
    std::optional<ProtocolErrc> expected; // nothing: the read succeeds and the server answers
};

class BadInputTest : public ConnectionTest, public ::testing::WithParamInterface<BadInputCase> {};

TEST_P(BadInputTest, ServerReadEndsAsExpected) {
    const auto& c = GetParam();
    // The handler reads the kind line and then one frame of that kind. On success it answers with
    // the size read. On a ProtocolError it logs the code and rethrows, so the server's own error
    // hook still runs.
    Serve([this](TcpConnection& connection) {
        const auto kind = connection.ReadLine();
        try {
            std::size_t size = 0;
            if (kind == "LINE") {
                size = connection.ReadLine().size();
            } else if (kind == "LIST") {
                size = connection.ReadCountedLines().size();
            } else {
                size = connection.ReadCountedBlock().size();
            }
            connection.WriteLine("read " + std::to_string(size));
        } catch (const ProtocolError& e) {
            log_.Add("code " + std::to_string(static_cast<int>(e.Code())));
            throw;
        }
    });
    auto connection = Connect();
    connection.WriteLine(c.kind);
    connection.WriteBytes(c.bytes);
    if (c.peerClosesAfter) {
        connection.Close();
    }
    // The end hook runs once the handler returns or throws, so from here on the log holds
    // everything the server did with this connection.
    ASSERT_TRUE(log_.WaitFor("end 127.0.0.1"));
    if (!c.expected) {
        EXPECT_EQ(log_.Events(), (std::vector<std::string>{"start 127.0.0.1", "end 127.0.0.1"}));
        EXPECT_EQ(connection.ReadLine().rfind("read ", 0), 0u);
        return;
    }
    // A failed read leaves four events in order: start, the handler's code entry, the server's
    // error hook, and end.
    EXPECT_EQ(log_.Count("code " + std::to_string(static_cast<int>(*c.expected))), 1u);
    const auto events = log_.Events();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[2].rfind("error 127.0.0.1: ", 0), 0u) << events[2];
    // When the client closed first it cannot tell a drop from its own close, so only the open case
    // checks that the server dropped the connection.
    if (!c.peerClosesAfter) {
        EXPECT_TRUE(IsDropped(connection)) << "the server drops the connection";
    }
}

// The cases pair a line of exactly kMaxLineBytes with one a byte over, and add a line that never
// ends. They also give negative and INT32_MAX counts for lists and blocks, and closes partway
// through each frame kind. A negative list count reads as a success, while a negative block count
// is a framing error.
INSTANTIATE_TEST_SUITE_P(
    Peers, BadInputTest,
    ::testing::Values(
        BadInputCase{"LongestLine", "LINE", std::string(kMaxLineBytes, 'x') + "\r\n", false,
                     std::nullopt},
        BadInputCase{"OverlongLine", "LINE", std::string(kMaxLineBytes + 1, 'x') + "\r\n", false,
                     ProtocolErrc::Framing},
        BadInputCase{"EndlessLine", "LINE", std::string(100000, 'x'), false, ProtocolErrc::Framing},
        BadInputCase{"NegativeListCountIsEmpty", "LIST", Count(-5), false, std::nullopt},
        BadInputCase{"HugeListCount", "LIST", Count(INT32_MAX), false, ProtocolErrc::Framing},
        BadInputCase{"NegativeBlockCount", "BLOCK", Count(-1), false, ProtocolErrc::Framing},
        BadInputCase{"HugeBlockCount", "BLOCK", Count(INT32_MAX), false, ProtocolErrc::Framing},
        BadInputCase{"ClosedMidLine", "LINE", "GETM", true, ProtocolErrc::PeerClosed},
        BadInputCase{"ClosedMidList", "LIST", Count(3) + "[1]\r\nName=", true,
                     ProtocolErrc::PeerClosed},
        BadInputCase{"ClosedBeforeListCount", "LIST", "\x00\x00"s, true, ProtocolErrc::PeerClosed},
        BadInputCase{"ClosedMidBlock", "BLOCK", Count(24) + "\x01\x02\x03", true,
                     ProtocolErrc::PeerClosed}),
    [](const auto& param) { return param.param.name; });

// A read or write with a short deadline against a peer that keeps silent, and how it ends.
struct DeadlineCase {
    std::string name;
    std::string sent; // what the client sends before going silent
    // The server-side call under test; each case below sets a deadline of 100 ms or less, directly
    // or through SetTimeouts.
    std::function<void(TcpConnection&)> serverCall;
};

class DeadlineTest : public ConnectionTest, public ::testing::WithParamInterface<DeadlineCase> {};

TEST_P(DeadlineTest, ServerCallTimesOutAndTheConnectionIsDropped) {
    const auto& c = GetParam();
    Serve([this, &c](TcpConnection& connection) {
        // After the call fails the handler records three things: whether it was a time-out,
        // whether the connection closed itself, and whether a later write is refused as Unusable.
        const auto code = ErrorOf([&] { c.serverCall(connection); });
        log_.Add(code == ProtocolErrc::Timeout ? "timed out" : "no time-out");
        log_.Add(connection.IsOpen() ? "open" : "closed");
        log_.Add(ErrorOf([&] { connection.WriteLine("late"); }) == ProtocolErrc::Unusable
                     ? "unusable"
                     : "usable");
    });
    auto connection = Connect();
    connection.WriteBytes(c.sent);
    ASSERT_TRUE(log_.WaitFor("end 127.0.0.1"));
    EXPECT_EQ(log_.Events(), (std::vector<std::string>{"start 127.0.0.1", "timed out", "closed",
                                                       "unusable", "end 127.0.0.1"}));
    // The client sees the drop as well, since the time-out closed the server's side.
    EXPECT_TRUE(IsDropped(connection));
}

INSTANTIATE_TEST_SUITE_P(
    Silence, DeadlineTest,
    ::testing::Values(DeadlineCase{"NothingSent", "", [](TcpConnection& c) { c.ReadLine(100ms); }},
                      DeadlineCase{"HalfALine", "GETAC",
                                   [](TcpConnection& c) { c.ReadLine(100ms); }},
                      DeadlineCase{"ListShortOfLines", Count(3) + "a\r\n",
                                   [](TcpConnection& c) { c.ReadCountedLines(100ms); }},
                      DeadlineCase{"BlockShortOfBytes", Count(100) + "abc",
                                   [](TcpConnection& c) { c.ReadCountedBlock(100ms); }},
                      DeadlineCase{"DefaultTimeoutApplies", "x",
                                   [](TcpConnection& c) {
                                       // Both defaults are set short, so the ReadLine below, given
                                       // no deadline of its own, times out on the default alone.
                                       c.SetTimeouts(50ms, 50ms);
                                       c.ReadLine();
                                   }}),
    [](const auto& param) { return param.param.name; });

TEST_F(ConnectionTest, TricklingPeerCannotStretchTheDeadline) {
    // The deadline covers the whole read: a peer that keeps the bytes coming one at a time, far
    // slower than a block of 4 MiB needs, still runs into it.
    Serve([this](TcpConnection& connection) {
        const auto code = ErrorOf([&] { connection.ReadCountedBlock(150ms); });
        log_.Add(code == ProtocolErrc::Timeout ? "timed out" : "no time-out");
    });
    auto connection = Connect();
    // Announces a 4 MiB block and then sends it one byte per write. The loop stops at the first
    // write that fails, which happens once the server's time-out has closed the connection.
    connection.WriteBytes(Count(4 * 1024 * 1024));
    std::optional<ProtocolErrc> stopped;
    for (int i = 0; i < 4 * 1024 * 1024 && !stopped; ++i) {
        stopped = ErrorOf([&] { connection.WriteBytes("x"); });
    }
    // If the loop ran to the end, every byte went through and the trickle stretched the deadline.
    EXPECT_TRUE(stopped.has_value()) << "the server read the whole trickle";
    ASSERT_TRUE(log_.WaitFor("end 127.0.0.1"));
    // Exactly one entry: the handler ran once, and its read ended on the deadline.
    EXPECT_EQ(log_.Count("timed out"), 1u);
}

TEST_F(ConnectionTest, ClientReadTimesOutWhenTheServerKeepsSilent) {
    // Like a client that has no MAC address: the command gets no reply line at all.
    Serve([](TcpConnection& connection) { connection.ReadLine(); });
    auto connection = Connect();
    try {
        connection.ReadLine(100ms);
        FAIL() << "no time-out";
    } catch (const ProtocolError& e) {
        EXPECT_EQ(e.Code(), ProtocolErrc::Timeout);
        // The message carries the deadline in milliseconds.
        EXPECT_STREQ(e.what(), "line read timed out after 100 ms");
    }
    // A time-out leaves the client's connection closed, and later calls fail with Unusable instead
    // of blocking again.
    EXPECT_FALSE(connection.IsOpen());
    EXPECT_EQ(ErrorOf([&] { connection.ReadLine(); }), ProtocolErrc::Unusable);
}

TEST_F(ConnectionTest, WriteTimesOutWhenThePeerStopsReading) {
    // The handler never reads, so the client's 64 MiB write can only end on its 200 ms deadline;
    // TearDown opens the gate afterwards.
    Serve([this](TcpConnection&) { gate_.Wait(); });
    auto connection = Connect();
    const std::string flood(64 * 1024 * 1024, 'x');
    EXPECT_EQ(ErrorOf([&] { connection.WriteBytes(flood, 200ms); }), ProtocolErrc::Timeout);
    EXPECT_FALSE(connection.IsOpen());
}

TEST_F(ConnectionTest, CloseFromAnotherThreadWakesABlockedRead) {
    Serve([](TcpConnection& connection) { connection.ReadLine(); });
    auto connection = Connect();
    // The read runs on another thread with an unbounded wait, so only the Close on this thread can
    // end it.
    auto reader = std::async(std::launch::async, [&] {
        // A time-out too long to add to the clock means no time-out at all.
        return ErrorOf([&] { connection.ReadLine(std::chrono::milliseconds::max()); });
    });
    // The reader may or may not have entered its wait yet: both must end in Interrupted.
    connection.Close();
    ASSERT_EQ(reader.wait_for(kHangGuard), std::future_status::ready);
    EXPECT_EQ(reader.get(), ProtocolErrc::Interrupted);
    EXPECT_FALSE(connection.IsOpen());
}

TEST_F(ConnectionTest, LineWithALineFeedIsRefusedAndTheConnectionStaysUsable) {
    Serve([](TcpConnection& connection) { connection.WriteLine(connection.ReadLine()); });
    auto connection = Connect();
    // A line feed inside a line is an Argument error, and the same check applies to each entry of
    // a counted list.
    EXPECT_EQ(ErrorOf([&] { connection.WriteLine("CONFIGSCHEME\nPOWEROFF"); }),
              ProtocolErrc::Argument);
    const std::vector<std::string> lines{"ok", "not\nok"};
    EXPECT_EQ(ErrorOf([&] { connection.WriteCountedLines(lines); }), ProtocolErrc::Argument);
    // The server reads this as its first line, which shows that the two refused calls put nothing
    // on the wire ahead of it and left the connection open.
    connection.WriteLine("still here");
    EXPECT_EQ(connection.ReadLine(), "still here");
}

TEST_F(ConnectionTest, ReportsBothEndsAddresses) {
    Serve([](TcpConnection& connection) {
        connection.WriteLine(connection.PeerAddress() + " " + connection.LocalAddress());
    });
    ConnectOptions options;
    options.localAddress = "127.0.0.9";
    auto connection = Connect(options);
    EXPECT_EQ(connection.ReadLine(), "127.0.0.9 127.0.0.1");
    EXPECT_EQ(connection.PeerAddress(), "127.0.0.1");
    EXPECT_EQ(connection.LocalAddress(), "127.0.0.9");
}

TEST(ConnectTcp, FailsAtOnceWhenNothingListens) {
    // A port that was free a moment ago: bind it, note it, close it.
    NetworkContext context;
    std::uint16_t port = 0;
    {
        // The probe is destroyed at the closing brace, so by the time of the connect nothing
        // listens on the noted port.
        TcpServer probe(context, {}, [](TcpConnection&) {});
        ASSERT_TRUE(probe.Start().ok);
        port = probe.Port();
    }
    try {
        ConnectTcp("127.0.0.1", port);
        FAIL() << "connected";
    } catch (const ProtocolError& e) {
        // Without a timeout option the refusal still ends the call, as ConnectFailed with a
        // non-empty message.
        EXPECT_EQ(e.Code(), ProtocolErrc::ConnectFailed);
        EXPECT_STRNE(e.what(), "");
    }
}

TEST(ConnectTcp, TimesOutWhenTheListenerNeverAnswers) {
    // A listener with a backlog of none that never accepts: once its queue is full the system
    // drops further handshakes, so a connect waits until its time-out.
    asio::io_context io;
    asio::ip::tcp::acceptor listener(
        io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    listener.listen(0);
    const auto port = listener.local_endpoint().port();
    ConnectOptions options;
    options.timeout = 200ms;
    // Connects that succeed are kept open in queued so they keep occupying the listener's queue.
    // At most 8 attempts are made before the test gives up.
    std::vector<TcpConnection> queued;
    std::optional<ProtocolError> failure;
    for (int attempt = 0; attempt < 8 && !failure; ++attempt) {
        try {
            queued.push_back(ConnectTcp("127.0.0.1", port, options));
        } catch (const ProtocolError& e) {
            failure = e;
        }
    }
    ASSERT_TRUE(failure.has_value()) << "the listener's queue never filled";
    EXPECT_EQ(failure->Code(), ProtocolErrc::ConnectFailed);
    // A connect time-out surfaces as ConnectFailed rather than Timeout, with the wait stated in
    // the message.
    EXPECT_STREQ(failure->what(), "timed out after 200 ms");
}

TEST(ConnectTcp, ResolvesNames) {
    NetworkContext context;
    TcpServer server(context, {}, [](TcpConnection& c) { c.WriteLine("hello"); });
    ASSERT_TRUE(server.Start().ok);
    // A host name is accepted where an address is expected and resolved before connecting.
    auto connection = ConnectTcp("localhost", server.Port());
    EXPECT_EQ(connection.ReadLine(), "hello");
}

} // namespace
} // namespace glx
