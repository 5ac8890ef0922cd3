/*
 * Tests the line, counted-list and counted-block framing parsers and the writers that produce
 * their wire form. The stream tests feed one mixed conversation through FragmentedStream, cut at
 * one split point, at every pair of split points, in fixed fragment sizes and with a cut-off end,
 * and require the same items every time. That only works if a parser given a partial frame reports
 * NeedMore, consumes nothing, and succeeds once the rest arrives. Table-driven cases pin each
 * parser's edges: exact limits, one byte over, and negative and huge counts. The writer tests
 * check the bytes written and that parsing them gives back the input unchanged.
 */
#include "shared/protocol/framing.h"
#include "shared/protocol/protocol_error.h"

#include <algorithm>
#include <cstdint>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace glx {
namespace {

using namespace std::string_literals;

// AppendCount's 4-byte big-endian form of n (258 gives 00 00 01 02, -2 gives FF FF FF FE, as
// FramingWriters checks), used to build the expected wires.
std::string Count(std::int32_t n) {
    std::string out;
    AppendCount(out, n);
    return out;
}

// Delivers a byte string to a reader in fragments of the given sizes (the last size repeats),
// the way a socket hands over whatever has arrived.
class FragmentedStream {
public:
    // fragments[i] is the size of the i-th delivery; an empty list hands over the whole wire in
    // one delivery.
    FragmentedStream(std::string wire, std::vector<std::size_t> fragments)
        : wire_(std::move(wire)), fragments_(std::move(fragments)) {}

    // A view into buffered_ that Deliver and Consume invalidate, so callers take it afresh after
    // either.
    std::string_view Buffered() const { return buffered_; }
    std::size_t Delivered() const { return delivered_; }
    std::size_t BufferedPeak() const { return peak_; }
    // Drops the bytes a parser consumed, as a reader does once a frame is complete; the peak is
    // not lowered.
    void Consume(std::size_t n) { buffered_.erase(0, n); }

    // Appends the next fragment; false at the end of the stream.
    bool Deliver() {
        if (delivered_ == wire_.size()) {
            return false;
        }
        // Past the end of the list the last size repeats: with {3} every delivery is 3 bytes.
        const std::size_t size =
            fragments_.empty() ? wire_.size() : fragments_[std::min(next_, fragments_.size() - 1)];
        ++next_;
        // A size of 0 still delivers one byte, so a split at 0 cannot stall the reader, and the
        // last piece is clipped to what is left. On the 72-byte mixed wire, {0, 72} delivers 1
        // byte and then 71.
        const std::size_t n = std::min(std::max<std::size_t>(size, 1), wire_.size() - delivered_);
        buffered_.append(wire_, delivered_, n);
        delivered_ += n;
        // Highest buffer size ever reached, which the overlong tests bound.
        peak_ = std::max(peak_, buffered_.size());
        return true;
    }

private:
    std::string wire_;
    std::vector<std::size_t> fragments_;
    // Index of the next fragment size; it grows past the list and is clamped where it is used.
    std::size_t next_ = 0;
    // Bytes of wire_ handed over so far; equal to wire_.size() once the stream is exhausted.
    std::size_t delivered_ = 0;
    std::size_t peak_ = 0;
    std::string buffered_;
};

// One item read from a stream: a line, a list of lines or a block (kept as a string), or the
// status that ended the reading.
using Item = std::variant<std::string, std::vector<std::string>, ParseStatus>;
// Selects which parser ReadItem calls.
enum class Kind { Line, List, Block };

// Reads one item of the given kind, delivering fragments while the parser needs more.
Item ReadItem(FragmentedStream& stream, Kind kind, const FramingLimits& limits) {
    // Each round parses the whole buffer from its start, because a NeedMore parse keeps no state;
    // only a Good parse removes bytes.
    for (;;) {
        const auto bytes = stream.Buffered();
        std::optional<Item> item;
        ParseStatus status{};
        std::size_t consumed = 0;
        if (kind == Kind::Line) {
            auto r = ParseLine(bytes, limits.maxLineBytes);
            status = r.status;
            consumed = r.consumed;
            // Copied into an owned string here, before Consume below erases the buffered bytes.
            item = std::string(r.value);
        } else if (kind == Kind::List) {
            auto r = ParseCountedLines(bytes, limits);
            status = r.status;
            consumed = r.consumed;
            item = std::move(r.value);
        } else {
            auto r = ParseCountedBlock(bytes, limits);
            status = r.status;
            consumed = r.consumed;
            item = std::string(r.value);
        }
        if (status == ParseStatus::Bad) {
            return ParseStatus::Bad;
        }
        if (status == ParseStatus::Good) {
            // A Good parse must take at least one byte, or the next read would see the same frame
            // again.
            EXPECT_GT(consumed, 0u);
            stream.Consume(consumed);
            return *item;
        }
        // A NeedMore parse must leave the buffer untouched, since the next round reparses it from
        // the start.
        EXPECT_EQ(consumed, 0u) << "NeedMore consumes nothing";
        if (!stream.Deliver()) {
            // The wire ran out in the middle of the item: NeedMore becomes the final item.
            return ParseStatus::NeedMore;
        }
    }
}

// Reads one item per kind, in order, and stops at the first status item, which is then the last
// element of the result.
std::vector<Item> ReadAll(FragmentedStream& stream, const std::vector<Kind>& kinds,
                          const FramingLimits& limits = {}) {
    std::vector<Item> items;
    for (const auto kind : kinds) {
        items.push_back(ReadItem(stream, kind, limits));
        if (std::holds_alternative<ParseStatus>(items.back())) {
            break;
        }
    }
    return items;
}

// A conversation mixing every frame kind, with awkward bytes in the payloads.
struct Conversation {
    std::string wire;
    std::vector<Kind> kinds;
    std::vector<Item> expected;
};

Conversation MixedConversation() {
    Conversation c;
    c.wire = "CONFIGSCHEME\r\n"s + "name\n"s + Count(3) + "[1]\r\nName=Office\r\n\r\n" + "OK\r\n" +
             Count(6) + "\x00\x01\r\n\xFF\n"s + Count(0) + Count(-4) + "tail\r\r\n";
    c.kinds = {Kind::Line,  Kind::Line, Kind::List, Kind::Line,
               Kind::Block, Kind::List, Kind::List, Kind::Line};
    // Count(-4) reads as an empty list, like Count(0). The block keeps its CR, LF and zero bytes.
    // "tail\r\r\n" loses only its final CR.
    c.expected = {"CONFIGSCHEME"s,
                  "name"s,
                  std::vector<std::string>{"[1]", "Name=Office", ""},
                  "OK"s,
                  "\x00\x01\r\n\xFF\n"s,
                  std::vector<std::string>{},
                  std::vector<std::string>{},
                  "tail\r"s};
    return c;
}

TEST(FramingStream, EverySplitPointGivesTheSameItems) {
    const auto c = MixedConversation();
    // split runs from 0 to 72 inclusive. A split of 0 becomes a 1-byte first fragment, and a split
    // of 72 delivers everything at once.
    for (std::size_t split = 0; split <= c.wire.size(); ++split) {
        FragmentedStream stream(c.wire, {split, c.wire.size()});
        EXPECT_EQ(ReadAll(stream, c.kinds), c.expected) << "split at " << split;
        // Everything was consumed; no byte is left behind after the last line.
        EXPECT_TRUE(stream.Buffered().empty());
    }
}

TEST(FramingStream, ByteByByteAndOddFragmentsGiveTheSameItems) {
    const auto c = MixedConversation();
    // Sizes that do not divide the frame lengths, so boundaries land at many offsets inside
    // counts, lines and the block.
    for (const std::size_t size : {1u, 2u, 3u, 5u, 7u, 13u}) {
        FragmentedStream stream(c.wire, {size});
        EXPECT_EQ(ReadAll(stream, c.kinds), c.expected) << "fragments of " << size;
    }
}

TEST(FramingStream, EverySplitOfTwoPointsGivesTheSameItems) {
    const auto c = MixedConversation();
    for (std::size_t a = 0; a <= c.wire.size(); ++a) {
        // About 2,700 three-fragment deliveries (73·74/2 pairs); ASSERT stops at the first failure
        // instead of repeating it thousands of times.
        for (std::size_t b = a; b <= c.wire.size(); ++b) {
            FragmentedStream stream(c.wire, {a, b - a, c.wire.size()});
            ASSERT_EQ(ReadAll(stream, c.kinds), c.expected) << "splits at " << a << ", " << b;
        }
    }
}

TEST(FramingStream, OverlongLineIsRefusedBeforeItsEndArrives) {
    // A peer that never sends a line feed must not make the reader buffer without bound.
    FragmentedStream stream(std::string(200000, 'x'), {1000});
    const auto items = ReadAll(stream, {Kind::Line});
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0], Item{ParseStatus::Bad});
    // Bad must come once the buffer passes kMaxLineBytes, at most one 1000-byte fragment later.
    EXPECT_LE(stream.BufferedPeak(), kMaxLineBytes + 1000);
}

TEST(FramingStream, OverlongListIsRefusedBeforeItsEndArrives) {
    FramingLimits limits;
    limits.maxListBytes = 100;
    // 1000 lines of 12 bytes make 12,000 bytes, far past the 100-byte limit.
    std::string wire = Count(1000);
    for (int i = 0; i < 1000; ++i) {
        wire += "0123456789\r\n";
    }
    FragmentedStream stream(wire, {7});
    EXPECT_EQ(ReadAll(stream, {Kind::List}, limits), std::vector<Item>{ParseStatus::Bad});
    // The 4-byte count, the 100-byte limit, at most one more 12-byte line and one 7-byte fragment.
    EXPECT_LE(stream.BufferedPeak(), 4u + 100u + 12u + 7u);
}

TEST(FramingStream, StreamEndingMidItemNeedsMore) {
    const auto c = MixedConversation();
    // Cut inside the list's lines, inside the block and inside the last line: the items before
    // the cut are read, the one cut short needs more.
    const struct {
        std::size_t cut;
        std::size_t itemsRead;
    } cuts[] = {{30, 2}, {56, 4}, {c.wire.size() - 1, 7}};
    for (const auto& [cut, itemsRead] : cuts) {
        FragmentedStream stream(c.wire.substr(0, cut), {3});
        const auto items = ReadAll(stream, c.kinds);
        ASSERT_EQ(items.size(), itemsRead + 1) << "cut at " << cut;
        EXPECT_EQ(items.back(), Item{ParseStatus::NeedMore}) << "cut at " << cut;
        // The items before the cut match the expected ones, in order.
        EXPECT_TRUE(std::equal(items.begin(), items.end() - 1, c.expected.begin()));
    }
}

// One line parse: the input, the expected status and, when Good, the line and bytes consumed.
struct LineCase {
    std::string name;
    std::string input;
    ParseStatus status;
    std::string line;
    std::size_t consumed;
};

class ParseLineTest : public ::testing::TestWithParam<LineCase> {};

// Non-Good parses consume nothing, and an error text is present exactly when the status is Bad.
TEST_P(ParseLineTest, ParsesAsExpected) {
    const auto& c = GetParam();
    const auto r = ParseLine(c.input);
    EXPECT_EQ(r.status, c.status);
    if (c.status == ParseStatus::Good) {
        EXPECT_EQ(r.value, c.line);
        EXPECT_EQ(r.consumed, c.consumed);
    } else {
        EXPECT_EQ(r.consumed, 0u);
    }
    EXPECT_EQ(r.error.empty(), c.status != ParseStatus::Bad);
}

// A line of exactly the limit, the longest the default ParseLine accepts.
const std::string kMax(kMaxLineBytes, 'a');

// The limit counts the line without its terminator, so kMax plus CR LF is Good. One more byte is
// Bad even before any line feed arrives. A CR right after kMax waits for the next byte and turns
// Bad when that byte is not a line feed.
INSTANTIATE_TEST_SUITE_P(
    Lines, ParseLineTest,
    ::testing::Values(
        LineCase{"CrLf", "GETMAC\r\nnext", ParseStatus::Good, "GETMAC", 8},
        LineCase{"LfOnly", "GETMAC\nnext", ParseStatus::Good, "GETMAC", 7},
        LineCase{"Empty", "\r\n", ParseStatus::Good, "", 2},
        LineCase{"EmptyLf", "\n", ParseStatus::Good, "", 1},
        LineCase{"OnlyTheLastCrDropped", "a\r\r\n", ParseStatus::Good, "a\r", 4},
        LineCase{"InnerCrKept", "a\rb\n", ParseStatus::Good, "a\rb", 4},
        LineCase{"AnyByteKept", "\x00\x7F\xFF\x1A\n"s, ParseStatus::Good, "\x00\x7F\xFF\x1A"s, 5},
        LineCase{"NoInput", "", ParseStatus::NeedMore, "", 0},
        LineCase{"NoLineFeedYet", "GETMAC\r", ParseStatus::NeedMore, "", 0},
        LineCase{"LongestWithCrLf", kMax + "\r\n", ParseStatus::Good, kMax, kMaxLineBytes + 2},
        LineCase{"LongestWithLf", kMax + "\n", ParseStatus::Good, kMax, kMaxLineBytes + 1},
        LineCase{"LongestAwaitingLf", kMax + "\r", ParseStatus::NeedMore, "", 0},
        LineCase{"LongestAwaitingTerminator", kMax, ParseStatus::NeedMore, "", 0},
        LineCase{"OneTooLong", kMax + "b\r\n", ParseStatus::Bad, "", 0},
        LineCase{"OneTooLongNoLf", kMax + "b", ParseStatus::Bad, "", 0},
        LineCase{"CrThenMoreBytes", kMax + "\rb", ParseStatus::Bad, "", 0},
        LineCase{"FarTooLong", std::string(100000, 'z') + "\n", ParseStatus::Bad, "", 0}),
    [](const auto& param) { return param.param.name; });

// With a limit of 0 only an empty line passes. A lone CR may still start a terminator, so it needs
// more; any other byte is already too long.
TEST(ParseLine, LimitIsAParameter) {
    EXPECT_EQ(ParseLine("abcd\n", 4).status, ParseStatus::Good);
    EXPECT_EQ(ParseLine("abcde\n", 4).status, ParseStatus::Bad);
    EXPECT_EQ(ParseLine("\n", 0).status, ParseStatus::Good);
    EXPECT_EQ(ParseLine("\r", 0).status, ParseStatus::NeedMore);
    EXPECT_EQ(ParseLine("a", 0).status, ParseStatus::Bad);
}

// One counted-frame parse: the input and its expected outcome.
struct CountedCase {
    std::string name;
    std::string input;
    ParseStatus status;
    std::size_t consumed;
};

class ParseCountedLinesTest : public ::testing::TestWithParam<CountedCase> {};

// Small limits of 100 lines and 1000 bytes keep the edge inputs cheap to build; a non-Good result
// carries no lines.
TEST_P(ParseCountedLinesTest, ParsesAsExpected) {
    const auto& c = GetParam();
    FramingLimits limits;
    limits.maxListLines = 100;
    limits.maxListBytes = 1000;
    const auto r = ParseCountedLines(c.input, limits);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.consumed, c.consumed);
    if (r.status != ParseStatus::Good) {
        EXPECT_TRUE(r.value.empty());
    }
}

// A negative count reads as an empty list and consumes only its 4 count bytes. A count over
// maxListLines is Bad from the count alone. AtByteLimit has 499+1+499+1 = 1000 bytes after the
// count (1004 consumed), while OverByteLimit has 1202. MissingLines consumes nothing, not even the
// count.
INSTANTIATE_TEST_SUITE_P(
    Lists, ParseCountedLinesTest,
    ::testing::Values(
        CountedCase{"NoCountYet", "\x00\x00\x00"s, ParseStatus::NeedMore, 0},
        CountedCase{"Zero", Count(0) + "next\r\n", ParseStatus::Good, 4},
        CountedCase{"MinusOneMeansNone", Count(-1) + "next\r\n", ParseStatus::Good, 4},
        CountedCase{"MostNegativeMeansNone", Count(INT32_MIN), ParseStatus::Good, 4},
        CountedCase{"AtLineLimit", Count(100) + std::string(100, '\n'), ParseStatus::Good, 104},
        CountedCase{"OverLineLimitBeforeAnyLine", Count(101), ParseStatus::Bad, 0},
        CountedCase{"HugeCount", Count(INT32_MAX), ParseStatus::Bad, 0},
        CountedCase{"MissingLines", Count(3) + "a\r\nb\r\n", ParseStatus::NeedMore, 0},
        CountedCase{"OverlongLineInside", Count(2) + "a\r\n" + std::string(kMaxLineBytes + 1, 'x'),
                    ParseStatus::Bad, 0},
        CountedCase{"OverByteLimit",
                    Count(2) + std::string(600, 'x') + "\n" + std::string(600, 'y') + "\n",
                    ParseStatus::Bad, 0},
        CountedCase{"AtByteLimit",
                    Count(2) + std::string(499, 'x') + "\n" + std::string(499, 'y') + "\n",
                    ParseStatus::Good, 1004}),
    [](const auto& param) { return param.param.name; });

TEST(ParseCountedLines, KeepsTheLinesInOrderWithoutTerminators) {
    const auto r = ParseCountedLines(Count(3) + "[1]\r\nName=Office\n\r\nrest");
    ASSERT_EQ(r.status, ParseStatus::Good);
    EXPECT_EQ(r.value, (std::vector<std::string>{"[1]", "Name=Office", ""}));
    // After the 4-byte count: 5 for "[1]\r\n", 12 for "Name=Office\n" (LF only) and 2 for the
    // empty line. "rest" is left over.
    EXPECT_EQ(r.consumed, 4u + 5u + 12u + 2u);
}

class ParseCountedBlockTest : public ::testing::TestWithParam<CountedCase> {};

// A Good block's value is the raw bytes that follow the 4-byte count.
TEST_P(ParseCountedBlockTest, ParsesAsExpected) {
    const auto& c = GetParam();
    FramingLimits limits;
    limits.maxBlockBytes = 38;
    const auto r = ParseCountedBlock(c.input, limits);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.consumed, c.consumed);
    if (r.status == ParseStatus::Good) {
        EXPECT_EQ(r.value, std::string_view(c.input).substr(4, c.consumed - 4));
    }
}

// Unlike in lists, a negative block count is Bad. With the limit at 38, 38 bytes consume 42, and a
// count of 39 is Bad from the count alone. In Bytes the body is taken by length, so CR, LF and
// zero bytes pass and "OK" is left over.
INSTANTIATE_TEST_SUITE_P(
    Blocks, ParseCountedBlockTest,
    ::testing::Values(CountedCase{"NoCountYet", "\x00\x00"s, ParseStatus::NeedMore, 0},
                      CountedCase{"Empty", Count(0) + "OK\r\n", ParseStatus::Good, 4},
                      CountedCase{"Bytes", Count(5) + "\r\n\x00\xFF\nOK"s, ParseStatus::Good, 9},
                      CountedCase{"AtLimit", Count(38) + std::string(38, '\x07'), ParseStatus::Good,
                                  42},
                      CountedCase{"ShortOfBytes", Count(5) + "abcd", ParseStatus::NeedMore, 0},
                      CountedCase{"MinusOne", Count(-1) + "abcd", ParseStatus::Bad, 0},
                      CountedCase{"MostNegative", Count(INT32_MIN), ParseStatus::Bad, 0},
                      CountedCase{"OverLimit", Count(39), ParseStatus::Bad, 0},
                      CountedCase{"Huge", Count(INT32_MAX), ParseStatus::Bad, 0}),
    [](const auto& param) { return param.param.name; });

TEST(FramingLimits, DefaultsCarryTheLargestRealPayloads) {
    const FramingLimits limits;
    // A week file: seven scheme sections of some 40 keys and task sections of up to 100 tasks.
    std::vector<std::string> week;
    for (int day = 1; day <= 7; ++day) {
        week.push_back("[" + std::to_string(day) + "]");
        for (int key = 0; key < 40; ++key) {
            week.push_back("Key" + std::to_string(key) + "=" + std::string(60, 'v'));
        }
        week.push_back("[" + std::to_string(day) + " Tasks]");
        for (int task = 0; task < 100; ++task) {
            week.push_back("Task" + std::to_string(task) + "=0,1320,30,1");
        }
    }
    std::string wire;
    AppendCountedLines(wire, week);
    // The default list limits must admit both the line count and the byte size of the week.
    EXPECT_EQ(ParseCountedLines(wire, limits).status, ParseStatus::Good);
    // An action log of ten actions a day for ten years: a 14-byte header and 24-byte records.
    const std::string actions(14 + 24 * 10 * 3660, '\x01');
    wire.clear();
    AppendCountedBlock(wire, actions);
    // 14 + 24·10·3660 = 878,414 bytes must fit the default maxBlockBytes.
    EXPECT_EQ(ParseCountedBlock(wire, limits).status, ParseStatus::Good);
}

TEST(FramingWriters, WriteTheWireForm) {
    std::string out;
    AppendLine(out, "OK");
    AppendLine(out, "");
    EXPECT_EQ(out, "OK\r\n\r\n");

    out.clear();
    AppendCount(out, 258);
    AppendCount(out, -2);
    // Counts are 4-byte big-endian two's complement: 258 is 00 00 01 02 and -2 is FF FF FF FE.
    EXPECT_EQ(out, "\x00\x00\x01\x02\xFF\xFF\xFF\xFE"s);

    out.clear();
    const std::vector<std::string> lines{"[1]", "", "Name=a\rb"};
    AppendCountedLines(out, lines);
    // A CR inside a line is written as is; only the appended CR LF ends the line.
    EXPECT_EQ(out, Count(3) + "[1]\r\n\r\nName=a\rb\r\n");

    out.clear();
    const std::vector<std::uint8_t> block{0, 13, 10, 255};
    AppendCountedBlock(out, block);
    // AppendCountedBlock also takes uint8_t bytes; 13 and 10 go out as a raw CR LF inside the
    // body.
    EXPECT_EQ(out, Count(4) + "\x00\r\n\xFF"s);
}

TEST(FramingWriters, WhatIsWrittenReadsBackUnchanged) {
    std::vector<std::string> lines;
    for (int i = 0; i < 300; ++i) {
        lines.push_back(
            std::string(static_cast<std::size_t>(i % 37), static_cast<char>('!' + i % 90)) +
            (i % 5 == 0 ? "\r" : ""));
    }
    std::string wire;
    AppendCountedLines(wire, lines);
    std::string block;
    // All 256 byte values.
    for (int i = 0; i < 256; ++i) {
        block.push_back(static_cast<char>(i));
    }
    AppendCountedBlock(wire, block);

    const auto list = ParseCountedLines(wire);
    ASSERT_EQ(list.status, ParseStatus::Good);
    // The writer's own CR LF is the terminator, so even a line ending in a carriage return
    // survives.
    EXPECT_EQ(list.value, lines);
    // The block is parsed from the offset where the list's consumed bytes end.
    const auto read = ParseCountedBlock(std::string_view(wire).substr(list.consumed));
    ASSERT_EQ(read.status, ParseStatus::Good);
    EXPECT_EQ(read.value, block);
}

TEST(FramingWriters, RefuseLinesThatWouldSplitAndLeaveTheOutputAlone) {
    std::string out = "kept";
    try {
        AppendLine(out, "two\nlines");
        // Reached only when AppendLine did not throw.
        FAIL() << "no error";
    } catch (const ProtocolError& e) {
        EXPECT_EQ(e.Code(), ProtocolErrc::Argument);
    }
    const std::vector<std::string> lines{"fine", "not\nfine"};
    EXPECT_THROW(AppendCountedLines(out, lines), ProtocolError);
    // Neither failing call appended anything: not the list's count, and not its valid first line.
    EXPECT_EQ(out, "kept");
}

} // namespace
} // namespace glx
