/*
 * Tests the key handshake, the frame ciphers it produces, framed traffic over a loopback
 * TcpServer, HTTP prelude detection and site key files. Handshake drives both ends in memory, in
 * the order they run on the wire: the responder's offer line, the initiator's proof, the
 * responder's answer, the initiator's check, and only then each side's cipher. The frame tests
 * seal text at one end, open it at the other, and damage the wire to show the receiver takes
 * nothing at or after a replayed, reordered, dropped, foreign or altered frame. ChannelServer runs
 * the responder side of the same sequence inside a connection handler and reports outcomes through
 * an event log the tests wait on.
 */
#include "shared/protocol/protocol_error.h"
#include "shared/protocol/secure_channel.h"
#include "shared/protocol/tcp_connection.h"
#include "shared/protocol/tcp_server.h"
#include "shared/protocol/tests/tcp_test_support.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace glx {
namespace {

using namespace std::chrono_literals;

// Keys made from different fill values differ; the tests pair KeyOf(1) with KeyOf(2) or KeyOf(9)
// to get a wrong key.
SiteKey KeyOf(std::uint8_t fill) {
    std::array<std::uint8_t, kSiteKeyBytes> bytes{};
    bytes.fill(fill);
    bytes[0] = 0x42;
    return SiteKey(bytes);
}

// Both ends of a finished handshake, or nothing when it failed.
struct Ends {
    std::unique_ptr<FrameCipher> initiator;
    std::unique_ptr<FrameCipher> responder;
};

// Runs offer, proof, answer and verify, in that order. Any refusal yields nullopt, so ciphers are
// taken only from a handshake both sides accepted.
std::optional<Ends> Handshake(const SiteKey& initiator_key, const SiteKey& responder_key,
                              ChannelPurpose initiator_purpose = ChannelPurpose::Commands,
                              ChannelPurpose responder_purpose = ChannelPurpose::Commands) {
    ResponderHandshake responder(responder_key, responder_purpose);
    InitiatorHandshake initiator(initiator_key, initiator_purpose);
    const auto proof = initiator.Respond(responder.OfferLine());
    if (!proof) {
        return std::nullopt;
    }
    const auto answer = responder.Answer(*proof);
    if (!answer || !initiator.Verify(*answer)) {
        return std::nullopt;
    }
    return Ends{initiator.TakeCipher(), responder.TakeCipher()};
}

struct HandshakeCase {
    const char* name;
    std::uint8_t responder_key;
    ChannelPurpose responder_purpose;
    bool succeeds;
};

class HandshakeTest : public ::testing::TestWithParam<HandshakeCase> {};

TEST_P(HandshakeTest, SucceedsOnlyWithTheSameKeyAndPurpose) {
    const auto& c = GetParam();
    // The initiator always uses key 1 and Commands; only the responder's key and purpose vary.
    const auto ends =
        Handshake(KeyOf(1), KeyOf(c.responder_key), ChannelPurpose::Commands, c.responder_purpose);
    EXPECT_EQ(ends.has_value(), c.succeeds) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HandshakeTest,
    ::testing::Values(HandshakeCase{"same key", 1, ChannelPurpose::Commands, true},
                      HandshakeCase{"wrong key", 2, ChannelPurpose::Commands, false},
                      HandshakeCase{"proof for the sync channel", 1, ChannelPurpose::Sync, false}),
    [](const auto& case_info) {
        // GoogleTest parameter names may hold only letters, digits and underscores, so the spaces
        // are replaced.
        std::string name = case_info.param.name;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

TEST(Handshake, AProofIsGoodForOneOfferOnly) {
    const SiteKey key = KeyOf(1);
    ResponderHandshake first(key, ChannelPurpose::Commands);
    InitiatorHandshake console(key, ChannelPurpose::Commands);
    const auto proof = console.Respond(first.OfferLine());
    ASSERT_TRUE(proof);
    const auto answer = first.Answer(*proof);
    ASSERT_TRUE(answer);

    // Replayed to a fresh responder (another connection), the recorded proof fails.
    ResponderHandshake second(key, ChannelPurpose::Commands);
    // Each responder makes a fresh offer, so a proof bound to the first offer fails against the
    // second.
    EXPECT_NE(second.OfferLine(), first.OfferLine());
    EXPECT_FALSE(second.Answer(*proof));

    // An initiator that sent a new nonce does not take the recorded answer.
    InitiatorHandshake another(key, ChannelPurpose::Commands);
    // another answers the first offer with a nonce of its own, so the answer computed for console
    // does not verify for it.
    ASSERT_TRUE(another.Respond(first.OfferLine()));
    EXPECT_FALSE(another.Verify(*answer));
}

TEST(Handshake, TheInitiatorsOwnProofReflectedBackIsRefused) {
    const SiteKey key = KeyOf(1);
    ResponderHandshake responder(key, ChannelPurpose::Commands);
    InitiatorHandshake initiator(key, ChannelPurpose::Commands);
    const auto proof = initiator.Respond(responder.OfferLine());
    ASSERT_TRUE(proof);
    // "AUTH <nonce> <proof>" -> "AUTH OK <proof>": the same MAC with the initiator's role label.
    const std::string reflected = "AUTH OK " + proof->substr(proof->rfind(' ') + 1);
    // Verify must tell the two roles apart even with the same key and the same offer.
    EXPECT_FALSE(initiator.Verify(reflected));
}

TEST(Handshake, MalformedLinesAreRefused) {
    const SiteKey key = KeyOf(1);
    for (const char* line :
         {"", "AUTH", "AUTH 00 11", "GETMAC", "AUTH GLX1 zz", "POST / HTTP/1.1"}) {
        ResponderHandshake responder(key, ChannelPurpose::Commands);
        EXPECT_FALSE(responder.Answer(line)) << line;
        InitiatorHandshake initiator(key, ChannelPurpose::Commands);
        EXPECT_FALSE(initiator.Respond(line)) << line;
        EXPECT_FALSE(IsChannelOffer(line)) << line;
    }
}

// --- frames ---

std::string Sealed(FrameCipher& cipher, std::string_view text) {
    std::string wire;
    // Seal appends every frame the text needs to wire; long text becomes several frames, as
    // LongTextIsSplit shows.
    cipher.Seal(text, wire);
    return wire;
}

// Opens every frame in wire; the plaintext so far and how the last parse ended.
struct Opened {
    std::string plain;
    ParseStatus last = ParseStatus::NeedMore;
    int frames = 0;
};

// Opens frames until the wire is used up or a frame is not Good; an empty wire leaves last at
// NeedMore. The fault cases expect a failed Open to add no plaintext.
Opened OpenAll(FrameCipher& cipher, std::string_view wire) {
    Opened out;
    while (!wire.empty()) {
        const auto frame = cipher.Open(wire, out.plain);
        out.last = frame.status;
        if (frame.status != ParseStatus::Good) {
            return out;
        }
        ++out.frames;
        wire.remove_prefix(frame.consumed);
    }
    return out;
}

struct FrameFault {
    const char* name;
    // Builds what the receiver gets from three frames "one", "two", "three" of one session and
    // a frame "one" of another session with the same key.
    std::function<std::string(const std::vector<std::string>& frames, const std::string& other)>
        wire;
    std::string plain; // what the receiver takes before the fault
    ParseStatus last;
};

class FrameFaultTest : public ::testing::TestWithParam<FrameFault> {};

// Each case builds the receiver's wire from these frames and checks how much plaintext the
// responder took and how its last Open ended.
TEST_P(FrameFaultTest, NothingAfterTheFaultIsTaken) {
    const auto& c = GetParam();
    auto session = Handshake(KeyOf(1), KeyOf(1));
    // other shares the site key, yet its frame is refused within session, so each handshake yields
    // its own frame keys.
    auto other = Handshake(KeyOf(1), KeyOf(1));
    ASSERT_TRUE(session && other);
    std::vector<std::string> frames;
    for (const char* text : {"one\r\n", "two\r\n", "three\r\n"}) {
        frames.push_back(Sealed(*session->initiator, text));
    }
    const std::string foreign = Sealed(*other->initiator, "one\r\n");
    const Opened opened = OpenAll(*session->responder, c.wire(frames, foreign));
    EXPECT_EQ(opened.plain, c.plain) << c.name;
    EXPECT_EQ(opened.last, c.last) << c.name;
}

std::string Join(std::initializer_list<std::string> parts) {
    std::string out;
    for (const auto& part : parts) {
        out += part;
    }
    return out;
}

// Replayed, dropped and reordered frames show that frames must arrive in sequence. A truncated
// frame only needs more bytes. Changing one ciphertext byte or the type byte makes even the first
// frame Bad.
INSTANTIATE_TEST_SUITE_P(Cases, FrameFaultTest,
                         ::testing::Values(FrameFault{"in order",
                                                      [](const auto& f, const auto&) {
                                                          return Join({f[0], f[1], f[2]});
                                                      },
                                                      "one\r\ntwo\r\nthree\r\n", ParseStatus::Good},
                                           FrameFault{"replayed",
                                                      [](const auto& f, const auto&) {
                                                          return Join({f[0], f[0]});
                                                      },
                                                      "one\r\n", ParseStatus::Bad},
                                           FrameFault{"reordered",
                                                      [](const auto& f, const auto&) {
                                                          return Join({f[1], f[0]});
                                                      },
                                                      "", ParseStatus::Bad},
                                           FrameFault{"one dropped",
                                                      [](const auto& f, const auto&) {
                                                          return Join({f[0], f[2]});
                                                      },
                                                      "one\r\n", ParseStatus::Bad},
                                           FrameFault{"spliced from another session",
                                                      [](const auto& f, const auto& o) {
                                                          return Join({f[0], o});
                                                      },
                                                      "one\r\n", ParseStatus::Bad},
                                           FrameFault{"truncated",
                                                      [](const auto& f, const auto&) {
                                                          return f[0] +
                                                                 f[1].substr(0, f[1].size() - 1);
                                                      },
                                                      "one\r\n", ParseStatus::NeedMore},
                                           FrameFault{"bit flipped in the ciphertext",
                                                      [](const auto& f, const auto&) {
                                                          std::string w = f[0];
                                                          // The first byte after the header, i.e. the first
                                                          // byte of ciphertext.
                                                          w[FrameCipher::kHeaderBytes] ^= 0x01;
                                                          return w;
                                                      },
                                                      "", ParseStatus::Bad},
                                           FrameFault{"data frame relabelled as the end",
                                                      [](const auto& f, const auto&) {
                                                          std::string w = f[0];
                                                          // Byte 0 holds the frame type; a data frame
                                                          // relabelled as End is refused, not taken as a clean
                                                          // end.
                                                          w[0] = static_cast<char>(
                                                              FrameCipher::Type::End);
                                                          return w;
                                                      },
                                                      "", ParseStatus::Bad},
                                           FrameFault{"length beyond the largest frame",
                                                      [](const auto&, const auto&) {
                                                          // These four bytes alone give Bad rather than
                                                          // NeedMore, so the length is refused before the
                                                          // reader waits for any body.
                                                          return std::string("\x17\x7f\xff\xff", 4);
                                                      },
                                                      "", ParseStatus::Bad}),
                         [](const auto& case_info) {
                             std::string name = case_info.param.name;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

TEST(FrameCipher, EachDirectionHasItsOwnKey) {
    auto ends = Handshake(KeyOf(1), KeyOf(1));
    ASSERT_TRUE(ends);
    // A frame the initiator sent, played back to the initiator as if from the responder.
    const std::string wire = Sealed(*ends->initiator, "GETMAC\r\n");
    std::string plain;
    // The initiator opens with its receive key, which differs from its send key, so its own frame
    // fails and nothing is appended.
    EXPECT_EQ(ends->initiator->Open(wire, plain).status, ParseStatus::Bad);
    EXPECT_TRUE(plain.empty());
}

TEST(FrameCipher, LongTextIsSplitAndTheCiphertextHidesIt) {
    auto ends = Handshake(KeyOf(1), KeyOf(1));
    ASSERT_TRUE(ends);
    // Three full frames plus 5 bytes, hence 4 frames.
    const std::string text(3 * FrameCipher::kMaxFramePlain + 5, 'A');
    const std::string wire = Sealed(*ends->initiator, text);
    // No run of the plaintext shows through in the ciphertext.
    EXPECT_EQ(wire.find("AAAAAAAA"), std::string::npos);
    const Opened opened = OpenAll(*ends->responder, wire);
    EXPECT_EQ(opened.frames, 4);
    EXPECT_EQ(opened.plain, text);
}

// --- over a connection ---

// A responder on loopback that authenticates, then answers each line with "echo <line>", and a
// counted block with its size; "END" makes it end the conversation cleanly, "CUT" makes it close
// without the end frame.
class ChannelServer {
public:
    explicit ChannelServer(const SiteKey& key) : key_(key) {
        server_ = std::make_unique<TcpServer>(network_, ServerOptions{},
                                              [this](TcpConnection& c) { Serve(c); });
        EXPECT_TRUE(server_->Start());
    }
    std::uint16_t Port() const { return server_->Port(); }
    // Written from connection threads; tests wait on it with WaitFor.
    test::EventLog events;

private:
    // Runs on the connection's own thread. The offer and the answer go in clear; after StartFrames
    // every read and write passes through the cipher. Any ProtocolError ends the conversation:
    // PeerClosed (the initiator's end frame) is logged as "peer ended", anything else as "failed".
    void Serve(TcpConnection& c) {
        try {
            ResponderHandshake handshake(key_, ChannelPurpose::Commands);
            c.WriteLine(handshake.OfferLine());
            const auto answer = handshake.Answer(c.ReadLine());
            // Wrong key or purpose: returning closes the connection before any framed traffic.
            if (!answer) {
                events.Add("refused");
                return;
            }
            c.WriteLine(*answer);
            // Comes after writing the answer, which the initiator still reads in clear.
            c.StartFrames(handshake.TakeCipher());
            for (;;) {
                const std::string line = c.ReadLine();
                if (line == "BLOCK") {
                    // Replies with the block's byte count, e.g. "100000".
                    c.WriteLine(std::to_string(c.ReadCountedBlock().size()));
                } else if (line == "END") {
                    // Sends the end frame, so the peer's next read fails with PeerClosed.
                    c.EndFrames();
                    return;
                } else if (line == "CUT") {
                    // Closes without an end frame; the peer sees a Network error instead.
                    return;
                } else {
                    c.WriteLine("echo " + line);
                }
            }
        } catch (const ProtocolError& error) {
            events.Add(error.Code() == ProtocolErrc::PeerClosed ? "peer ended" : "failed");
        }
    }

    SiteKey key_;
    NetworkContext network_;
    // Declared last, so it is destroyed first. Its Stop joins the connection threads while
    // network_, key_ and events still exist, and the NetworkContext outlives its server.
    std::unique_ptr<TcpServer> server_;
};

// Connects, reads the offer line in clear and authenticates; the call fails with
// ProtocolErrc::Authentication when the server's key differs. The 10-second read deadline keeps a
// stuck test from hanging forever.
TcpConnection OpenChannel(std::uint16_t port, const SiteKey& key) {
    ConnectOptions options;
    options.connection.readTimeout = 10s;
    TcpConnection c = ConnectTcp("127.0.0.1", port, options);
    AuthenticateAsInitiator(c, key, ChannelPurpose::Commands, c.ReadLine(), 10s);
    return c;
}

TEST(ChannelConnection, CarriesLinesAndBlocksAndEndsCleanly) {
    ChannelServer server(KeyOf(1));
    TcpConnection c = OpenChannel(server.Port(), KeyOf(1));
    // Authenticating switches the client to frames as well.
    EXPECT_TRUE(c.Framed());
    c.WriteLine("GETMAC");
    EXPECT_EQ(c.ReadLine(), "echo GETMAC");
    const std::string block(100000, 'x');
    c.WriteLine("BLOCK");
    c.WriteCountedBlock(block);
    EXPECT_EQ(c.ReadLine(), "100000");
    c.WriteLine("hello");
    // After sending its end frame the client can still read the echo already on its way; the
    // server then logs "peer ended".
    c.EndFrames();
    EXPECT_EQ(c.ReadLine(), "echo hello");
    EXPECT_TRUE(server.events.WaitFor("peer ended"));
}

TEST(ChannelConnection, TheEndFrameAndACutAreToldApart) {
    ChannelServer server(KeyOf(1));
    TcpConnection ended = OpenChannel(server.Port(), KeyOf(1));
    ended.WriteLine("END");
    // The server's end frame makes the client's read fail with PeerClosed.
    EXPECT_EQ(test::ErrorOf([&] { ended.ReadLine(); }), ProtocolErrc::PeerClosed);

    TcpConnection cut = OpenChannel(server.Port(), KeyOf(1));
    cut.WriteLine("CUT");
    // A close with no end frame is a Network error, so a truncated conversation is not taken for a
    // finished one.
    EXPECT_EQ(test::ErrorOf([&] { cut.ReadLine(); }), ProtocolErrc::Network);
}

TEST(ChannelConnection, AWrongKeyGetsNoChannel) {
    ChannelServer server(KeyOf(1));
    EXPECT_EQ(test::ErrorOf([&] { OpenChannel(server.Port(), KeyOf(9)); }),
              ProtocolErrc::Authentication);
    // The server also logs its own refusal.
    EXPECT_TRUE(server.events.WaitFor("refused"));
}

TEST(ChannelConnection, PlainTextAfterTheHandshakeIsNotTaken) {
    ChannelServer server(KeyOf(1));
    ConnectOptions options;
    options.connection.readTimeout = 10s;
    TcpConnection c = ConnectTcp("127.0.0.1", server.Port(), options);
    InitiatorHandshake handshake(KeyOf(1), ChannelPurpose::Commands);
    // Runs the initiator's steps by hand and never calls StartFrames, so the next line goes out in
    // clear.
    c.WriteLine(*handshake.Respond(c.ReadLine()));
    ASSERT_TRUE(handshake.Verify(c.ReadLine()));
    // Someone in the path appends a clear command after the real handshake.
    c.WriteLine("POWEROFF");
    // The server's framed read refuses the clear line with an error other than PeerClosed.
    EXPECT_TRUE(server.events.WaitFor("failed"));
}

// --- HTTP preludes ---

struct HttpCase {
    const char* line;
    bool http;
};

class HttpPreludeTest : public ::testing::TestWithParam<HttpCase> {};

TEST_P(HttpPreludeTest, MethodWordThenHttpVersion) {
    EXPECT_EQ(LooksLikeHttpRequest(GetParam().line), GetParam().http) << GetParam().line;
}

// Only a method word at the very start followed by an HTTP/1.x version counts, in any letter case;
// HTTP/2, a leading space and a bare version do not.
INSTANTIATE_TEST_SUITE_P(
    Cases, HttpPreludeTest,
    ::testing::Values(HttpCase{"POST / HTTP/1.1", true}, HttpCase{"GET /index.html HTTP/1.0", true},
                      HttpCase{"options * http/1.1", true}, HttpCase{"GETMAC", false},
                      HttpCase{"CLEAR EVENTS", false}, HttpCase{"HTTP/1.1", false},
                      HttpCase{" GET / HTTP/1.1", false}, HttpCase{"GET / HTTP/2", false}));

// --- key files ---

class SiteKeyFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // One folder per test, named from the run's random seed and the test's name, so runs and
        // tests do not share files; anything left from an earlier run is removed first.
        folder_ =
            std::filesystem::temp_directory_path() /
            ("glx-site-key-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    std::filesystem::path folder_;
};

TEST_F(SiteKeyFileTest, WrittenOwnerOnlyAndReadBack) {
    const SiteKey key = SiteKey::Generate();
    std::string error;
    // The writer reports failure through its return value and the error text.
    ASSERT_TRUE(WriteSiteKeyFile(folder_ / "k", key, error)) << error;
    const auto read = ReadSiteKeyFile(folder_ / "k");
    ASSERT_TRUE(read.key) << read.error;
    EXPECT_EQ(read.key->FileText(), key.FileText());
    EXPECT_NE(key.FileText(), SiteKey::Generate().FileText());
#ifndef _WIN32
    struct stat st {};
    ASSERT_EQ(::stat((folder_ / "k").c_str(), &st), 0);
    // On POSIX the file is readable and writable by its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
    // A new file is never written over an existing one.
    EXPECT_FALSE(WriteSiteKeyFile(folder_ / "k", SiteKey::Generate(), error, false));
    EXPECT_EQ(ReadSiteKeyFile(folder_ / "k").key->FileText(), key.FileText());
}

TEST_F(SiteKeyFileTest, AFileOthersMayReadOrThatHoldsNoKeyIsRefused) {
    // A missing file gives no key and no error text, unlike a file that exists but holds no key.
    EXPECT_FALSE(ReadSiteKeyFile(folder_ / "missing").key);
    EXPECT_TRUE(ReadSiteKeyFile(folder_ / "missing").error.empty());
    { std::ofstream(folder_ / "short") << "abcdef\n"; }
    // Owner-only permissions, so the refusal comes from the six-character content, not from the
    // mode.
    std::filesystem::permissions(folder_ / "short", std::filesystem::perms::owner_read |
                                                        std::filesystem::perms::owner_write);
    EXPECT_FALSE(ReadSiteKeyFile(folder_ / "short").key);
    EXPECT_NE(ReadSiteKeyFile(folder_ / "short").error, "");
#ifndef _WIN32
    std::string error;
    ASSERT_TRUE(WriteSiteKeyFile(folder_ / "wide", SiteKey::Generate(), error));
    // Adding group read is enough for the reader to refuse a key file it could otherwise read, and
    // the error tells the user to run chmod 600.
    std::filesystem::permissions(folder_ / "wide", std::filesystem::perms::group_read,
                                 std::filesystem::perm_options::add);
    const auto wide = ReadSiteKeyFile(folder_ / "wide");
    EXPECT_FALSE(wide.key);
    EXPECT_NE(wide.error.find("chmod 600"), std::string::npos) << wide.error;
    // A link to a good key file is not followed.
    ASSERT_TRUE(WriteSiteKeyFile(folder_ / "good", SiteKey::Generate(), error));
    std::filesystem::create_symlink(folder_ / "good", folder_ / "link");
    // Refused even though the link's target is a valid owner-only key file.
    EXPECT_FALSE(ReadSiteKeyFile(folder_ / "link").key);
#endif
}

} // namespace
} // namespace glx
