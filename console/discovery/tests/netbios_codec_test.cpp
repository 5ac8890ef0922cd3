/*
 * Checks the NetBIOS codec by building messages with the encoders, reading fixed byte offsets out
 * of them, and feeding them back through the parsers. Requests parse only as requests and replies
 * only as replies. Every truncated or oversized reply is refused, and so is any reply whose counts
 * or lengths promise more bytes than it holds.
 */
#include "console/discovery/netbios_codec.h"

#include <gtest/gtest.h>
#include <string>

namespace glx {
namespace {

// Copies the `count` bytes starting at `from` into a string, one character per byte, so that
// encoded name bytes can be compared as text; `from + count` must not pass the end of `bytes`.
std::string Hex(const std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t count) {
    return std::string(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                       bytes.begin() + static_cast<std::ptrdiff_t>(from + count));
}

// A short name is blank-padded to 15 characters with the suffix as byte 15; a 16-character name
// keeps its last character as the suffix. PlainNetbiosName drops the trailing blanks, and a
// 20-character name comes back as its first 15 characters, here "A-LONG-NAME-OF-".
TEST(NetbiosCodec, NamesAreBlankPaddedWithTheSuffixLast) {
    const auto fred = NetbiosName("FRED");
    EXPECT_EQ(std::string(fred.begin(), fred.begin() + 15), "FRED           ");
    EXPECT_EQ(fred[15], 0);
    const auto sixteen = NetbiosName("ABCDEFGHIJKLMNOP");
    EXPECT_EQ(sixteen[15], 'P');
    EXPECT_EQ(PlainNetbiosName(fred), "FRED");
    EXPECT_EQ(PlainNetbiosName(NetbiosName("A-LONG-NAME-OF-20-CH")), "A-LONG-NAME-OF-");
}

TEST(NetbiosCodec, NameQueryOnTheWire) {
    const auto query = EncodeNameQuery(0x1234, "FRED", true);
    // 12 header bytes, then 34 name bytes (a length byte of 32, 32 encoded characters and a
    // closing 0), then 2 bytes of type and 2 of class.
    ASSERT_EQ(query.size(), 12u + 34u + 4u);
    // The id is written high byte first: 0x1234 gives 0x12 then 0x34.
    EXPECT_EQ(query[0], 0x12);
    EXPECT_EQ(query[1], 0x34);
    EXPECT_EQ(query[2], 0x01); // recursion desired
    EXPECT_EQ(query[3], 0x10); // broadcast
    EXPECT_EQ(query[5], 1);    // one question
    EXPECT_EQ(query[12], 32);
    // "FRED" and blanks in the half-byte encoding, the 0 suffix as "AA".
    EXPECT_EQ(Hex(query, 13, 32), "EGFCEFEECACACACACACACACACACACAAA");
    // The name ends at 12 + 1 + 32 = 45, so byte 45 is the closing zero and type and class start
    // at 46.
    EXPECT_EQ(query[45], 0);
    EXPECT_EQ(query[47], 0x20); // NB
    EXPECT_EQ(query[49], 0x01); // IN
    // With broadcast false, the flag bit in byte 3 stays clear.
    EXPECT_EQ(EncodeNameQuery(1, "FRED", false)[3], 0x00);
    // A node status query asks about the name "*" and differs from a name query in its type byte.
    const auto status = EncodeNodeStatusQuery(7);
    EXPECT_EQ(Hex(status, 13, 2), "CK"); // "*"
    EXPECT_EQ(status[47], 0x21);         // NBSTAT
}

TEST(NetbiosCodec, RequestsAndRepliesRoundTrip) {
    const auto request = ParseNetbiosRequest(EncodeNameQuery(9, "PC00001", false));
    ASSERT_TRUE(request);
    EXPECT_EQ(request->id, 9);
    EXPECT_EQ(request->question, TNetbiosQuestion::Name);
    EXPECT_EQ(PlainNetbiosName(request->name), "PC00001");
    const auto status_request = ParseNetbiosRequest(EncodeNodeStatusQuery(10));
    ASSERT_TRUE(status_request);
    EXPECT_EQ(status_request->question, TNetbiosQuestion::NodeStatus);
    // The same bytes that parse as a request must not parse as a reply, so the direction bit
    // decides which parser accepts a message.
    EXPECT_FALSE(ParseNetbiosReply(EncodeNameQuery(9, "PC00001", false))) << "not a reply";

    const auto answer =
        ParseNetbiosReply(EncodeNameQueryReply(9, NetbiosName("PC00001"), 0x7F000002));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->id, 9);
    EXPECT_EQ(answer->rcode, 0);
    EXPECT_EQ(answer->addresses, std::vector<TIPv4>{0x7F000002});
    EXPECT_FALSE(ParseNetbiosRequest(EncodeNameQueryReply(9, NetbiosName("X"), 1)))
        << "not a request";

    // NetbiosMacText renders the six unit-id bytes in lower-case hex, joined by dashes.
    const TMacBytes mac{0x02, 0x47, 0x4c, 0x00, 0x00, 0x01};
    const auto status = ParseNetbiosReply(EncodeNodeStatusReply(
        10, {{NetbiosName("PC00001"), 0x0400}, {NetbiosName("WORKGROUP"), 0x8400}}, mac));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->question, TNetbiosQuestion::NodeStatus);
    ASSERT_EQ(status->names.size(), 2u);
    EXPECT_EQ(PlainNetbiosName(status->names[1].name), "WORKGROUP");
    EXPECT_EQ(status->names[1].flags, 0x8400);
    ASSERT_TRUE(status->unit_id);
    EXPECT_EQ(NetbiosMacText(*status->unit_id), "02-47-4c-00-00-01");
}

TEST(NetbiosCodec, NegativeAnswerCarriesItsCode) {
    auto message = EncodeNameQueryReply(5, NetbiosName("GONE"), 0);
    // The low bits of byte 3 carry the reply code; ORing in 3 must surface as rcode 3 with no
    // addresses.
    message[3] = static_cast<std::uint8_t>(message[3] | 0x03); // name error
    const auto reply = ParseNetbiosReply(message);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->rcode, 3);
    EXPECT_TRUE(reply->addresses.empty());
}

// Every cut of a valid reply, and replies whose counts promise more than they hold, are refused.
TEST(NetbiosCodec, TruncatedOversizedAndLyingRepliesAreRefused) {
    const auto name_reply = EncodeNameQueryReply(1, NetbiosName("PC1"), 0x0A000001);
    const auto status_reply =
        EncodeNodeStatusReply(2, {{NetbiosName("PC1"), 0x0400}}, TMacBytes{1, 2, 3, 4, 5, 6});
    // Each prefix length from 0 up to one byte short of the whole message must be refused, for
    // both kinds of reply.
    for (const auto* whole : {&name_reply, &status_reply}) {
        for (std::size_t size = 0; size < whole->size(); ++size) {
            const std::vector<std::uint8_t> cut(whole->begin(),
                                                whole->begin() + static_cast<std::ptrdiff_t>(size));
            EXPECT_FALSE(ParseNetbiosReply(cut)) << size;
        }
    }
    auto oversized = status_reply;
    // The content stays valid; only the size, one byte past kMaxNetbiosMessage, causes the
    // refusal.
    oversized.resize(kMaxNetbiosMessage + 1, 0);
    EXPECT_FALSE(ParseNetbiosReply(oversized));

    auto too_many_names = status_reply;
    // The name count sits right after the answer's 12 + 34 + 10 header bytes.
    too_many_names[12 + 34 + 10] = 200;
    EXPECT_FALSE(ParseNetbiosReply(too_many_names));

    auto long_data = name_reply;
    // Byte 54 follows the name, the type, the class and the 4-byte time to live, so it is the high
    // byte of the data length; 0x40 there means at least 0x4000 bytes.
    long_data[12 + 34 + 8] = 0x40; // data length far past the end
    EXPECT_FALSE(ParseNetbiosReply(long_data));

    auto looping_name = name_reply;
    // 0x3f = 63 replaces the length byte of 32, so the label claims more bytes than the name field
    // holds.
    looping_name[12] = 0x3f; // a label running past the end
    EXPECT_FALSE(ParseNetbiosReply(looping_name));
}

} // namespace
} // namespace glx
