#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace glx::testing_pe {

// Offsets of the fields a test changes in the image PeImage builds.
inline constexpr std::size_t kPeOffsetField = 0x3C;
inline constexpr std::size_t kOptionalHeader = 0x58;
inline constexpr std::size_t kSectionTable = kOptionalHeader + 240;
inline constexpr std::size_t kResources = 0x200;
inline constexpr std::uint32_t kResourcesRva = 0x3000;

void Put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v);
void Put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v);

// A 64-bit program image with one resource section holding a version resource a.b.c.d, laid out as
// the linker lays it out: type directory, name directory, language directory, data entry, data.
std::vector<std::uint8_t> PeImage(std::uint16_t a, std::uint16_t b, std::uint16_t c,
                                  std::uint16_t d);

// Writes PeImage(a, b, c, d) to a file.
void WritePeImage(const std::filesystem::path& file, std::uint16_t a, std::uint16_t b,
                  std::uint16_t c, std::uint16_t d);

} // namespace glx::testing_pe
