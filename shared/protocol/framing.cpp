/*
 * Implements the parsers and writers declared in framing.h. Each parser returns NeedMore with
 * nothing consumed until the whole item is present. It returns Bad as soon as the bytes already
 * received break a limit, and otherwise Good with the consumed count. The counted parsers build on
 * ParseCount and the list parser on ParseLine. Writers check everything that can fail before
 * appending, so out only ever grows by a complete item.
 */
#include "shared/protocol/framing.h"

#include "shared/protocol/protocol_error.h"

#include <algorithm>
#include <limits>

namespace glx {

namespace {

// Bad results keep consumed at 0 and value default, so callers read only status and error.
template <typename T>
ParseResult<T> Bad(std::string error) {
    ParseResult<T> result;
    result.status = ParseStatus::Bad;
    result.error = std::move(error);
    return result;
}

template <typename T>
ParseResult<T> Good(std::size_t consumed, T value) {
    ParseResult<T> result;
    result.status = ParseStatus::Good;
    result.consumed = consumed;
    result.value = std::move(value);
    return result;
}

std::string LineTooLong(std::size_t maxLineBytes) {
    return "line longer than " + std::to_string(maxLineBytes) + " bytes";
}

} // namespace

ParseResult<std::string_view> ParseLine(std::string_view bytes, std::size_t maxLineBytes) {
    // Only the first maxLineBytes + 2 bytes can hold the end of an acceptable line (its text,
    // a carriage return and the line feed).
    const std::size_t window =
        bytes.size() - std::min(bytes.size(), maxLineBytes) <= 2 ? bytes.size() : maxLineBytes + 2;
    // Example with maxLineBytes 4: for 9 received bytes the window is 6, so a line feed at
    // position 6 or later is never searched for and the text is refused below as too long.
    const std::size_t lf = bytes.substr(0, window).find('\n');
    if (lf == std::string_view::npos) {
        // No line feed yet. More bytes can still end an acceptable line unless the text already
        // exceeds the limit: a carriage return at position maxLineBytes may still be dropped.
        if (bytes.size() > maxLineBytes + 1 ||
            (bytes.size() == maxLineBytes + 1 && bytes[maxLineBytes] != '\r')) {
            // With maxLineBytes 4, "abcd\r" stays NeedMore because a line feed would still end a
            // four-byte line, while "abcde" is already Bad.
            return Bad<std::string_view>(LineTooLong(maxLineBytes));
        }
        return {};
    }
    std::size_t length = lf;
    // Only one carriage return is dropped: "ab\r\r\n" gives "ab\r".
    if (length > 0 && bytes[length - 1] == '\r') {
        --length;
    }
    // Checked again once the line feed is found: "abcde\n" with maxLineBytes 4 has length 5 and is
    // refused.
    if (length > maxLineBytes) {
        return Bad<std::string_view>(LineTooLong(maxLineBytes));
    }
    // consumed covers the line feed, so the next parse starts at the following line.
    return Good(lf + 1, bytes.substr(0, length));
}

ParseResult<std::int32_t> ParseCount(std::string_view bytes) {
    if (bytes.size() < 4) {
        return {};
    }
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        // Big-endian: bytes 00 00 01 02 give 258, and FF FF FF FF gives -1 after the cast.
        value = (value << 8) | static_cast<std::uint8_t>(bytes[i]);
    }
    return Good<std::int32_t>(4, static_cast<std::int32_t>(value));
}

ParseResult<std::int32_t> ParseListCount(std::string_view bytes, const FramingLimits& limits) {
    auto count = ParseCount(bytes);
    // Negative counts pass here; ParseCountedLines then reads no lines for them.
    if (count.status == ParseStatus::Good && count.value > limits.maxListLines) {
        return Bad<std::int32_t>("counted list of " + std::to_string(count.value) +
                                 " lines exceeds the limit of " +
                                 std::to_string(limits.maxListLines));
    }
    return count;
}

ParseResult<std::int32_t> ParseBlockCount(std::string_view bytes, const FramingLimits& limits) {
    auto count = ParseCount(bytes);
    if (count.status != ParseStatus::Good) {
        return count;
    }
    // A block count must be 0 or more, unlike a list count.
    if (count.value < 0) {
        return Bad<std::int32_t>("negative block count " + std::to_string(count.value));
    }
    if (count.value > limits.maxBlockBytes) {
        return Bad<std::int32_t>("block of " + std::to_string(count.value) +
                                 " bytes exceeds the limit of " +
                                 std::to_string(limits.maxBlockBytes));
    }
    return count;
}

ParseResult<std::vector<std::string>> ParseCountedLines(std::string_view bytes,
                                                        const FramingLimits& limits) {
    using Result = ParseResult<std::vector<std::string>>;
    const auto count = ParseListCount(bytes, limits);
    if (count.status == ParseStatus::Bad) {
        return Bad<std::vector<std::string>>(count.error);
    }
    if (count.status == ParseStatus::NeedMore) {
        return {};
    }
    std::size_t offset = count.consumed;
    // Parse without keeping anything first, so that an incomplete list costs no allocation.
    for (std::int32_t i = 0; i < count.value; ++i) {
        const auto line = ParseLine(bytes.substr(offset), limits.maxLineBytes);
        if (line.status == ParseStatus::Bad) {
            return Bad<std::vector<std::string>>(line.error);
        }
        // The list exceeds maxListBytes in either of two ways. The complete lines so far may
        // already pass it. Or a line may still be incomplete while the bytes after the count
        // already pass it, so a list that never ends a line cannot stay pending beyond the limit.
        if (offset - count.consumed + line.consumed > limits.maxListBytes ||
            (line.status == ParseStatus::NeedMore &&
             bytes.size() - count.consumed > limits.maxListBytes)) {
            return Bad<std::vector<std::string>>("counted list longer than " +
                                                 std::to_string(limits.maxListBytes) + " bytes");
        }
        if (line.status == ParseStatus::NeedMore) {
            return {};
        }
        offset += line.consumed;
    }
    // Second pass: every line between count.consumed and offset was Good above, so each ParseLine
    // here succeeds and its text is only copied.
    Result result;
    result.status = ParseStatus::Good;
    result.consumed = offset;
    // A zero or negative count gives a Good empty list that consumed only the four count bytes.
    if (count.value > 0) {
        result.value.reserve(static_cast<std::size_t>(count.value));
    }
    for (std::size_t at = count.consumed; at < offset;) {
        const auto line = ParseLine(bytes.substr(at), limits.maxLineBytes);
        result.value.emplace_back(line.value);
        at += line.consumed;
    }
    return result;
}

ParseResult<std::string_view> ParseCountedBlock(std::string_view bytes,
                                                const FramingLimits& limits) {
    const auto count = ParseBlockCount(bytes, limits);
    if (count.status == ParseStatus::Bad) {
        return Bad<std::string_view>(count.error);
    }
    if (count.status == ParseStatus::NeedMore) {
        return {};
    }
    const auto size = static_cast<std::size_t>(count.value);
    // The whole block must have arrived: a count of 10 with 7 bytes after it gives NeedMore.
    if (bytes.size() - count.consumed < size) {
        return {};
    }
    // The value views bytes, so it stays valid only while the caller keeps that buffer unchanged.
    return Good(count.consumed + size, bytes.substr(count.consumed, size));
}

void AppendLine(std::string& out, std::string_view line) {
    // Checked before appending, so a refused line leaves out unchanged; a lone carriage return is
    // let through.
    if (line.find('\n') != std::string_view::npos) {
        throw ProtocolError(ProtocolErrc::Argument,
                            "a line to send holds a line feed and would be read as two lines");
    }
    out.append(line);
    out.append("\r\n");
}

void AppendCount(std::string& out, std::int32_t count) {
    // The cast through uint32 writes a negative count as its two's-complement bytes, which
    // ParseCount reads back as the same value.
    const auto value = static_cast<std::uint32_t>(count);
    out.push_back(static_cast<char>((value >> 24) & 0xFF));
    out.push_back(static_cast<char>((value >> 16) & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
    out.push_back(static_cast<char>(value & 0xFF));
}

namespace {

// Sizes above INT32_MAX would read back as negative, so they are refused before anything is
// written.
std::int32_t CheckedCount(std::size_t size, const char* what) {
    if (size > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        throw ProtocolError(ProtocolErrc::Argument,
                            std::string(what) + " too long for a 32-bit count");
    }
    return static_cast<std::int32_t>(size);
}

} // namespace

void AppendCountedLines(std::string& out, std::span<const std::string> lines) {
    // The count check comes first and the line feed scan second, so either failure throws before
    // out changes.
    const auto count = CheckedCount(lines.size(), "line list");
    for (const auto& line : lines) {
        if (line.find('\n') != std::string::npos) {
            // Checked before anything is appended, so out stays unchanged.
            AppendLine(out, line);
        }
    }
    // Lines are then appended directly, since each one was already checked.
    AppendCount(out, count);
    for (const auto& line : lines) {
        out.append(line);
        out.append("\r\n");
    }
}

void AppendCountedBlock(std::string& out, std::span<const std::uint8_t> block) {
    // CheckedCount runs before AppendCount, so an oversized block throws with out unchanged.
    AppendCount(out, CheckedCount(block.size(), "block"));
    out.append(reinterpret_cast<const char*>(block.data()), block.size());
}

void AppendCountedBlock(std::string& out, std::string_view block) {
    AppendCount(out, CheckedCount(block.size(), "block"));
    out.append(block);
}

} // namespace glx
