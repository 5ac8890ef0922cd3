#pragma once

// The framing shared by the command protocol, the local warning channel and the server
// synchronisation: text lines, counted line lists and counted byte blocks.
//
// Received lines end at a line feed; a carriage return right before it is dropped. Sent lines end
// with carriage return and line feed. Counts are 32-bit signed integers in network byte order.
// The parsers are pure: they look at the bytes received so far and say Good (with what they read
// and how many bytes that took), Bad (the bytes break the framing; the connection must be dropped)
// or NeedMore (nothing consumed; call again with more bytes).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace glx {

// Longest received line, without its terminator, that the protocol accepts.
inline constexpr std::size_t kMaxLineBytes = 16384;

// Upper bounds applied to everything the peer announces before it is trusted.
struct FramingLimits {
    // Longest line without its terminator; longer lines are refused.
    std::size_t maxLineBytes = kMaxLineBytes;
    // Most lines a counted line list may announce. The largest real list is a week file of a few
    // hundred lines (seven scheme sections and their task sections).
    std::int32_t maxListLines = 10000;
    // Most bytes (lines with their terminators) a counted line list may occupy after its count.
    std::size_t maxListBytes = 1024 * 1024;
    // Most bytes a counted byte block may announce. The largest real block is an action log of
    // 24-byte records behind a 14-byte header: 4 MiB holds about 175,000 records.
    std::int32_t maxBlockBytes = 4 * 1024 * 1024;
};

// How a parse ended.
enum class ParseStatus { Good, Bad, NeedMore };

// The outcome of one parse: the status, the bytes consumed (0 unless Good), the value read (when
// Good) and why the bytes were refused (when Bad).
template <typename T>
struct ParseResult {
    ParseStatus status = ParseStatus::NeedMore;
    std::size_t consumed = 0;
    T value{};
    std::string error;
};

// One text line; the value views the input and holds neither the line feed nor a carriage
// return right before it.
ParseResult<std::string_view> ParseLine(std::string_view bytes,
                                        std::size_t maxLineBytes = kMaxLineBytes);

// One 32-bit signed big-endian count, unchecked.
ParseResult<std::int32_t> ParseCount(std::string_view bytes);

// The count of a counted line list, checked against the limits: above maxListLines is Bad; zero
// or less is Good and means an empty list.
ParseResult<std::int32_t> ParseListCount(std::string_view bytes, const FramingLimits& limits = {});

// The count of a counted byte block, checked against the limits: negative or above maxBlockBytes
// is Bad.
ParseResult<std::int32_t> ParseBlockCount(std::string_view bytes, const FramingLimits& limits = {});

// A whole counted line list: the count, then that many lines.
ParseResult<std::vector<std::string>> ParseCountedLines(std::string_view bytes,
                                                        const FramingLimits& limits = {});

// A whole counted byte block: the count, then that many bytes; the value views the input.
ParseResult<std::string_view> ParseCountedBlock(std::string_view bytes,
                                                const FramingLimits& limits = {});

// Writers append the wire form to out. A line that holds a line feed would be read as two lines
// by the peer, and a list or block too long for a 32-bit count cannot be announced: both throw
// ProtocolError (ProtocolErrc::Argument) and leave out unchanged.
void AppendLine(std::string& out, std::string_view line);
void AppendCount(std::string& out, std::int32_t count);
void AppendCountedLines(std::string& out, std::span<const std::string> lines);
void AppendCountedBlock(std::string& out, std::span<const std::uint8_t> block);
void AppendCountedBlock(std::string& out, std::string_view block);

} // namespace glx
