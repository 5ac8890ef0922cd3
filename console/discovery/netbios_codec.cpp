/*
 * Builds and parses NetBIOS name service messages as byte vectors. Each encoder appends a 12-byte
 * header, then the first-level encoded name, then the question type and class, and for replies a
 * resource record. Each parser walks the message through the bounds-checked Reader and fills a
 * request or reply struct. All multi-byte fields are written by Put16/Put32 and read by
 * Reader::U16/U32 high byte first. ReadName decodes only a name's first 32-byte label and stops at
 * a compression pointer without following it. No state is kept between calls.
 */
#include "console/discovery/netbios_codec.h"

#include <cctype>
#include <cstdio>

namespace glx {

namespace {

// Header flag bits; for example, a reply from EncodeNameQueryReply carries 0x8000 | 0x0400 |
// 0x0100 = 0x8500.
constexpr std::uint16_t kResponseFlag = 0x8000;
constexpr std::uint16_t kRecursionDesired = 0x0100;
constexpr std::uint16_t kBroadcastFlag = 0x0010;
constexpr std::uint16_t kAuthoritative = 0x0400;
constexpr std::uint16_t kClassInternet = 0x0001;
// The id, the flags and four counts, two bytes each.
constexpr std::size_t kHeaderSize = 12;
// Sixteen name bytes at two letters each.
constexpr std::size_t kEncodedNameSize = 32;

// Most significant byte first, so 0x8500 is written as 0x85, 0x00.
void Put16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    Put16(out, static_cast<std::uint16_t>(value >> 16));
    Put16(out, static_cast<std::uint16_t>(value));
}

// The authority and additional counts are always written as zero, which gives the 12 bytes that
// kHeaderSize expects.
void PutHeader(std::vector<std::uint8_t>& out, std::uint16_t id, std::uint16_t flags,
               std::uint16_t questions, std::uint16_t answers) {
    Put16(out, id);
    Put16(out, flags);
    Put16(out, questions);
    Put16(out, answers);
    Put16(out, 0);
    Put16(out, 0);
}

// The first-level encoding: each byte as two letters 'A' + nibble, as one label.
void PutName(std::vector<std::uint8_t>& out, const std::array<std::uint8_t, 16>& name) {
    // The length byte 32 makes the encoded name a single label, and the closing zero ends it with
    // no scope. The result is 34 bytes, and '*' (0x2A) becomes 'C','K'.
    out.push_back(kEncodedNameSize);
    for (const std::uint8_t byte : name) {
        out.push_back(static_cast<std::uint8_t>('A' + (byte >> 4)));
        out.push_back(static_cast<std::uint8_t>('A' + (byte & 0x0f)));
    }
    out.push_back(0);
}

// Reads within the message only; every read past the end fails.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> data) : data_(data) {}
    bool U8(std::uint8_t& value) {
        // position_ never exceeds the size, so this sum cannot wrap.
        if (position_ + 1 > data_.size()) {
            return false;
        }
        value = data_[position_++];
        return true;
    }
    bool U16(std::uint16_t& value) {
        if (position_ + 2 > data_.size()) {
            return false;
        }
        // The first byte is the high one, matching Put16.
        value = static_cast<std::uint16_t>(data_[position_] << 8 | data_[position_ + 1]);
        position_ += 2;
        return true;
    }
    bool U32(std::uint32_t& value) {
        std::uint16_t high = 0;
        std::uint16_t low = 0;
        if (!U16(high) || !U16(low)) {
            return false;
        }
        value = std::uint32_t{high} << 16 | low;
        return true;
    }
    bool Skip(std::size_t count) {
        // Comparing against the bytes left, rather than adding count to position_, keeps a huge
        // count from wrapping around.
        if (count > data_.size() - position_) {
            return false;
        }
        position_ += count;
        return true;
    }
    std::size_t Position() const { return position_; }
    std::size_t Remaining() const { return data_.size() - position_; }
    std::span<const std::uint8_t> Data() const { return data_; }

private:
    std::span<const std::uint8_t> data_;
    std::size_t position_ = 0;
};

// Reads an encoded name (its first label decoded; a scope and pointers are read past). A pointer
// ends the name, as in DNS, and is not followed: replies that point back at the question carry the
// same name.
bool ReadName(Reader& reader, std::array<std::uint8_t, 16>& name, bool& decoded) {
    decoded = false;
    // At most 64 labels are read. A longer name falls out of the loop and fails.
    for (int labels = 0; labels < 64; ++labels) {
        std::uint8_t length = 0;
        if (!reader.U8(length)) {
            return false;
        }
        if (length == 0) {
            return true;
        }
        // Top bits 11 mark a two-byte pointer. Its second byte is skipped and the name counts as
        // ended.
        if ((length & 0xc0) == 0xc0) {
            return reader.Skip(1);
        }
        // Prefixes 01 and 10 are not label lengths, so the name is refused.
        if ((length & 0xc0) != 0) {
            return false;
        }
        const std::size_t start = reader.Position();
        if (!reader.Skip(length)) {
            return false;
        }
        // Only a first label of exactly 32 bytes is decoded; any other length leaves decoded false
        // and name untouched. If a letter outside A..P stops decoding, decoded stays false even
        // though the bytes before it were already written to name.
        if (labels == 0 && length == kEncodedNameSize) {
            const auto bytes = reader.Data().subspan(start, length);
            bool valid = true;
            for (std::size_t i = 0; i < 16; ++i) {
                const std::uint8_t high = bytes[2 * i];
                const std::uint8_t low = bytes[2 * i + 1];
                if (high < 'A' || high > 'P' || low < 'A' || low > 'P') {
                    valid = false;
                    break;
                }
                // Letters 'E','G' give (4 << 4) | 6 = 0x46, which is 'F'.
                name[i] = static_cast<std::uint8_t>((high - 'A') << 4 | (low - 'A'));
            }
            decoded = valid;
        }
    }
    return false;
}

} // namespace

std::array<std::uint8_t, 16> NetbiosName(std::string_view name, std::uint8_t suffix) {
    // For example, NetbiosName("PC1", 0x20) gives "PC1", then twelve blanks, then 0x20 at index
    // 15. With 16 or more characters, the first 16 are kept and the suffix is dropped.
    std::array<std::uint8_t, 16> out{};
    out.fill(' ');
    const std::size_t count = std::min<std::size_t>(name.size(), 16);
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = static_cast<std::uint8_t>(name[i]);
    }
    if (name.size() < 16) {
        out[15] = suffix;
    }
    return out;
}

std::string PlainNetbiosName(const std::array<std::uint8_t, 16>& name) {
    // Only the first 15 bytes are taken, which drops the suffix. Trailing blanks and zero bytes
    // are trimmed, so the wildcard '*' followed by zeros gives "*".
    std::string text(name.begin(), name.begin() + 15);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) {
        text.pop_back();
    }
    return text;
}

// The caller chooses the id and later matches replies against it. The name gets suffix 0 from
// NetbiosName's default.
std::vector<std::uint8_t> EncodeNameQuery(std::uint16_t id, std::string_view name, bool broadcast) {
    std::vector<std::uint8_t> out;
    PutHeader(out, id,
              static_cast<std::uint16_t>(kRecursionDesired | (broadcast ? kBroadcastFlag : 0)), 1,
              0);
    PutName(out, NetbiosName(name));
    Put16(out, static_cast<std::uint16_t>(TNetbiosQuestion::Name));
    Put16(out, kClassInternet);
    return out;
}

// The flags are zero: no recursion desired and no broadcast bit. The wildcard is '*' followed by
// fifteen zero bytes, not blanks.
std::vector<std::uint8_t> EncodeNodeStatusQuery(std::uint16_t id) {
    std::vector<std::uint8_t> out;
    PutHeader(out, id, 0, 1, 0);
    std::array<std::uint8_t, 16> wildcard{};
    wildcard[0] = '*';
    PutName(out, wildcard);
    Put16(out, static_cast<std::uint16_t>(TNetbiosQuestion::NodeStatus));
    Put16(out, kClassInternet);
    return out;
}

std::vector<std::uint8_t>
EncodeNameQueryReply(std::uint16_t id, const std::array<std::uint8_t, 16>& name, TIPv4 address) {
    std::vector<std::uint8_t> out;
    // With no question and one answer, the record's name follows the header directly.
    PutHeader(out, id, kResponseFlag | kAuthoritative | kRecursionDesired, 0, 1);
    PutName(out, name);
    Put16(out, static_cast<std::uint16_t>(TNetbiosQuestion::Name));
    Put16(out, kClassInternet);
    Put32(out, 300000); // time to live
    // The data length 6 covers two flag bytes and the four-byte address written below.
    Put16(out, 6);
    Put16(out, 0); // flags: unique name, B node
    Put32(out, address);
    return out;
}

std::vector<std::uint8_t> EncodeNodeStatusReply(std::uint16_t id,
                                                const std::vector<TNetbiosNodeName>& names,
                                                const TMacBytes& mac) {
    // The count goes into a single byte, so at most 255 names are written. The data length is 1 +
    // 18 per name (16 name bytes and 2 flag bytes) + 46; two names give 1 + 36 + 46 = 83.
    const std::size_t count = std::min<std::size_t>(names.size(), 255);
    constexpr std::size_t kStatistics = 46;
    std::vector<std::uint8_t> out;
    PutHeader(out, id, kResponseFlag | kAuthoritative, 0, 1);
    std::array<std::uint8_t, 16> wildcard{};
    wildcard[0] = '*';
    PutName(out, wildcard);
    Put16(out, static_cast<std::uint16_t>(TNetbiosQuestion::NodeStatus));
    Put16(out, kClassInternet);
    Put32(out, 0);
    Put16(out, static_cast<std::uint16_t>(1 + count * 18 + kStatistics));
    out.push_back(static_cast<std::uint8_t>(count));
    for (std::size_t i = 0; i < count; ++i) {
        out.insert(out.end(), names[i].name.begin(), names[i].name.end());
        Put16(out, names[i].flags);
    }
    // The statistics block starts with the MAC, and its remaining 40 bytes are zero.
    out.insert(out.end(), mac.begin(), mac.end());
    out.resize(out.size() + kStatistics - mac.size(), 0);
    return out;
}

std::optional<TNetbiosRequest> ParseNetbiosRequest(std::span<const std::uint8_t> message) {
    // No minimum size is checked here, because a short header fails in the Reader below.
    if (message.size() > kMaxNetbiosMessage) {
        return std::nullopt;
    }
    Reader reader(message);
    // skip receives the three counts this parser ignores.
    std::uint16_t id = 0, flags = 0, questions = 0, skip = 0;
    if (!reader.U16(id) || !reader.U16(flags) || !reader.U16(questions) || !reader.U16(skip) ||
        !reader.U16(skip) || !reader.U16(skip)) {
        return std::nullopt;
    }
    // Only queries (opcode 0) with one question.
    if ((flags & kResponseFlag) != 0 || (flags & 0x7800) != 0 || questions != 1) {
        return std::nullopt;
    }
    TNetbiosRequest request;
    request.id = id;
    bool decoded = false;
    std::uint16_t type = 0, klass = 0;
    // The name must decode from a 32-byte first label, and the class must be 1.
    if (!ReadName(reader, request.name, decoded) || !decoded || !reader.U16(type) ||
        !reader.U16(klass) || klass != kClassInternet) {
        return std::nullopt;
    }
    if (type != static_cast<std::uint16_t>(TNetbiosQuestion::Name) &&
        type != static_cast<std::uint16_t>(TNetbiosQuestion::NodeStatus)) {
        return std::nullopt;
    }
    request.question = static_cast<TNetbiosQuestion>(type);
    return request;
}

std::optional<TNetbiosReply> ParseNetbiosReply(std::span<const std::uint8_t> message) {
    if (message.size() < kHeaderSize || message.size() > kMaxNetbiosMessage) {
        return std::nullopt;
    }
    Reader reader(message);
    std::uint16_t id = 0, flags = 0, questions = 0, answers = 0, skip = 0;
    if (!reader.U16(id) || !reader.U16(flags) || !reader.U16(questions) || !reader.U16(answers) ||
        !reader.U16(skip) || !reader.U16(skip)) {
        return std::nullopt;
    }
    // A reply may carry zero or one question; more are refused.
    if ((flags & kResponseFlag) == 0 || questions > 1) {
        return std::nullopt;
    }
    TNetbiosReply reply;
    reply.id = id;
    // The low four bits of the flags hold the result code.
    reply.rcode = static_cast<std::uint8_t>(flags & 0x000f);
    std::array<std::uint8_t, 16> name{};
    bool decoded = false;
    // Each question's name is read and its type and class are skipped. The decoded question name
    // stays in reply.name when no answer follows.
    for (std::uint16_t q = 0; q < questions; ++q) {
        if (!ReadName(reader, name, decoded) || !reader.Skip(4)) {
            return std::nullopt;
        }
    }
    reply.name = name;
    if (reply.rcode != 0) {
        // A negative answer: the name is not known.
        return reply;
    }
    // A positive reply with no answer record is refused.
    if (answers == 0) {
        return std::nullopt;
    }
    // The first answer is the one asked for.
    std::uint16_t type = 0, klass = 0, length = 0;
    std::uint32_t ttl = 0;
    // Checking length against the bytes left keeps the subspan below inside the message.
    if (!ReadName(reader, name, decoded) || !reader.U16(type) || !reader.U16(klass) ||
        !reader.U32(ttl) || !reader.U16(length) || length > reader.Remaining()) {
        return std::nullopt;
    }
    reply.name = name;
    const std::size_t start = reader.Position();
    // The data Reader sees only this record's data, so bytes after it are ignored.
    Reader data(message.subspan(start, length));
    if (type == static_cast<std::uint16_t>(TNetbiosQuestion::Name)) {
        reply.question = TNetbiosQuestion::Name;
        // Each entry is 2 flag bytes plus a 4-byte address; a length of 12 gives two addresses.
        // Because the length is a multiple of 6, the reads in the loop cannot fail, and the entry
        // flags are dropped.
        if (length % 6 != 0 || length == 0) {
            return std::nullopt;
        }
        for (std::size_t i = 0; i < length / 6u; ++i) {
            std::uint16_t entry_flags = 0;
            std::uint32_t address = 0;
            data.U16(entry_flags);
            data.U32(address);
            reply.addresses.push_back(address);
        }
        return reply;
    }
    if (type == static_cast<std::uint16_t>(TNetbiosQuestion::NodeStatus)) {
        reply.question = TNetbiosQuestion::NodeStatus;
        std::uint8_t count = 0;
        // The whole name table is checked up front, so the fixed 16-byte copies and the flag reads
        // in the loop stay in range.
        if (!data.U8(count) || data.Remaining() < std::size_t{count} * 18) {
            return std::nullopt;
        }
        for (std::uint8_t i = 0; i < count; ++i) {
            TNetbiosNodeName entry;
            const auto bytes = data.Data().subspan(data.Position(), 16);
            std::copy(bytes.begin(), bytes.end(), entry.name.begin());
            data.Skip(16);
            data.U16(entry.flags);
            reply.names.push_back(entry);
        }
        // The MAC is the first 6 bytes after the names. A shorter tail leaves unit_id empty.
        if (data.Remaining() >= 6) {
            TMacBytes mac{};
            const auto bytes = data.Data().subspan(data.Position(), 6);
            std::copy(bytes.begin(), bytes.end(), mac.begin());
            reply.unit_id = mac;
        }
        return reply;
    }
    // Answers of any other type are refused.
    return std::nullopt;
}

std::string NetbiosMacText(const TMacBytes& mac) {
    // Seventeen characters plus the terminator. Bytes 00 1a 2b 3c 4d 5e give "00-1a-2b-3c-4d-5e",
    // in lower case.
    char text[18];
    std::snprintf(text, sizeof text, "%2.2x-%2.2x-%2.2x-%2.2x-%2.2x-%2.2x", mac[0], mac[1], mac[2],
                  mac[3], mac[4], mac[5]);
    return text;
}

} // namespace glx
