/*
 * Builds a small 64-bit program image in memory, one field at a time at fixed offsets, for tests
 * that read its version resource. WritePeImage stores the same bytes in a file.
 */
#include "shared/model/testing/pe_image.h"

#include <cstring>
#include <fstream>

namespace glx::testing_pe {

// Writes the low 16 bits little-endian, so 0x1234 becomes 0x34 then 0x12; at + 1 must lie inside
// b.
void Put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    Put16(b, at, v & 0xFFFF);
    Put16(b, at + 2, v >> 16);
}

std::vector<std::uint8_t> PeImage(std::uint16_t a, std::uint16_t b, std::uint16_t c,
                                  std::uint16_t d) {
    // 0x300 zero bytes: the headers below kResources and then a 0x100-byte resource section; every
    // field not written stays zero.
    std::vector<std::uint8_t> image(kResources + 0x100, 0);
    image[0] = 'M';
    image[1] = 'Z';
    Put32(image, kPeOffsetField, 0x40);
    Put32(image, 0x40, 0x00004550);
    Put16(image, 0x44, 0x8664);
    Put16(image, 0x46, 1);   // sections
    Put16(image, 0x54, 240); // optional header size
    Put16(image, kOptionalHeader, 0x20b);
    Put32(image, kOptionalHeader + 108, 16); // data directories
    // The resource entry is the third data directory and each directory is 8 bytes, so it sits 16
    // bytes past the directory start at +112.
    Put32(image, kOptionalHeader + 112 + 16, kResourcesRva);
    Put32(image, kOptionalHeader + 112 + 20, 0x100);
    std::memcpy(&image[kSectionTable], ".rsrc", 5);
    Put32(image, kSectionTable + 8, 0x100);
    Put32(image, kSectionTable + 12, kResourcesRva);
    Put32(image, kSectionTable + 16, 0x100);
    Put32(image, kSectionTable + 20, kResources);
    const std::size_t r = kResources;
    Put16(image, r + 14, 1);
    Put32(image, r + 16, 16); // version resources
    // The high bit marks an entry that points to a further directory, at the given offset within
    // the section.
    Put32(image, r + 20, 0x80000000u | 0x18);
    Put16(image, r + 0x18 + 14, 1);
    Put32(image, r + 0x18 + 16, 1);
    Put32(image, r + 0x18 + 20, 0x80000000u | 0x30);
    Put16(image, r + 0x30 + 14, 1);
    Put32(image, r + 0x30 + 16, 0x409);
    Put32(image, r + 0x30 + 20, 0x48);
    // The section maps RVA kResourcesRva to file offset kResources, so the data at RVA
    // kResourcesRva + 0x58 starts at file offset r + 0x58.
    Put32(image, r + 0x48, kResourcesRva + 0x58);
    Put32(image, r + 0x48 + 4, 92);
    const std::size_t v = r + 0x58;
    Put16(image, v, 92);
    Put16(image, v + 2, 52);
    const char16_t key[] = u"VS_VERSION_INFO";
    for (std::size_t i = 0; i < 15; ++i) {
        Put16(image, v + 6 + 2 * i, key[i]);
    }
    // The 15-character key fills v + 6 to v + 36; its zero terminator and the padding are left
    // zero, so the fixed part starts at v + 40.
    Put32(image, v + 40, 0xFEEF04BDu);
    Put32(image, v + 44, 0x00010000u);
    Put32(image, v + 48, (std::uint32_t{a} << 16) | b);
    Put32(image, v + 52, (std::uint32_t{c} << 16) | d);
    return image;
}

void WritePeImage(const std::filesystem::path& file, std::uint16_t a, std::uint16_t b,
                  std::uint16_t c, std::uint16_t d) {
    const auto image = PeImage(a, b, c, d);
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()),
               static_cast<std::streamsize>(image.size()));
}

} // namespace glx::testing_pe
