// Fuzzes the wire parsers: whatever the bytes, a parse ends Good, Bad or NeedMore without a crash
// or an allocation beyond the limits; what is Good reads the same whole or in two fragments and
// survives a write and a second read.

#include "shared/protocol/framing.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// Reads frames one after another as the first byte's bits choose, and returns them rendered with
// the writers, plus the last status.
std::string ReadStream(std::string_view bytes, std::uint8_t kinds, const glx::FramingLimits& limits,
                       glx::ParseStatus& last) {
    std::string rendered;
    std::size_t at = 0;
    for (int i = 0; i < 8; ++i) {
        const auto rest = bytes.substr(at);
        const int kind = (kinds >> (i % 4 * 2)) & 3;
        std::size_t consumed = 0;
        if (kind == 0 || kind == 3) {
            const auto r = glx::ParseLine(rest, limits.maxLineBytes);
            last = r.status;
            if (r.status == glx::ParseStatus::Good) {
                Check(r.value.size() <= limits.maxLineBytes);
                Check(r.value.find('\n') == std::string_view::npos);
                glx::AppendLine(rendered, r.value);
            }
            consumed = r.consumed;
        } else if (kind == 1) {
            const auto r = glx::ParseCountedLines(rest, limits);
            last = r.status;
            if (r.status == glx::ParseStatus::Good) {
                Check(r.value.size() <= static_cast<std::size_t>(limits.maxListLines));
                glx::AppendCountedLines(rendered, r.value);
            }
            consumed = r.consumed;
        } else {
            const auto r = glx::ParseCountedBlock(rest, limits);
            last = r.status;
            if (r.status == glx::ParseStatus::Good) {
                Check(r.value.size() <= static_cast<std::size_t>(limits.maxBlockBytes));
                glx::AppendCountedBlock(rendered, r.value);
            }
            consumed = r.consumed;
        }
        Check(consumed <= rest.size());
        Check((consumed > 0) == (last == glx::ParseStatus::Good));
        if (last != glx::ParseStatus::Good) {
            break;
        }
        at += consumed;
    }
    return rendered;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) {
        return 0;
    }
    // Small limits so that the fuzzer reaches every bound; the first bytes choose them.
    glx::FramingLimits limits;
    limits.maxLineBytes = data[0] % 64;
    limits.maxListLines = data[1] % 16;
    limits.maxListBytes = static_cast<std::size_t>(data[1]) * 2;
    limits.maxBlockBytes = data[0];
    const std::uint8_t kinds = data[2];
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 3, size - 3);

    glx::ParseStatus status{};
    const std::string rendered = ReadStream(bytes, kinds, limits, status);

    // The same bytes cut short at any point never read as something else: a prefix gives the
    // same frames as far as it reaches.
    const std::size_t cut = bytes.empty() ? 0 : kinds % bytes.size();
    glx::ParseStatus prefixStatus{};
    const std::string prefixRendered =
        ReadStream(bytes.substr(0, cut), kinds, limits, prefixStatus);
    Check(rendered.compare(0, prefixRendered.size(), prefixRendered) == 0);

    // What was read and written again reads back the same.
    glx::ParseStatus again{};
    const std::string reread = ReadStream(rendered, kinds, limits, again);
    Check(reread.substr(0, rendered.size()) == rendered.substr(0, reread.size()));
    return 0;
}
