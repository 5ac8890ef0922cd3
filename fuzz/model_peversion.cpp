// Fuzzes the program version reader: any bytes give a version or nothing, never a read past the
// end.
#include "shared/model/pe_version.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto version = glx::PeFileVersion(std::span(data, size));
    if (version) {
        // Four numbers of at most five digits and three dots.
        if (version->empty() || version->size() > 23) {
            std::abort();
        }
    }
    return 0;
}
