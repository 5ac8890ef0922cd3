/*
 * Tests PeFileVersion, which takes the four-part fixed file version from the version resource of a
 * PE image in memory, and PeFileVersionOfFile, which does the same for a path. The testing_pe
 * PeImage builder creates the images. Each corruption case overwrites one 32-bit field with Put32
 * and expects std::nullopt. The truncation test tries every shorter prefix of a good image. A
 * program built by the Windows tool chain is checked only when GLX_TEST_WINDOWS_PROGRAM is
 * defined.
 */
#include "shared/model/pe_version.h"
#include "shared/model/testing/pe_image.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace glx {
namespace {

using testing_pe::kOptionalHeader;
using testing_pe::kPeOffsetField;
using testing_pe::kResources;
using testing_pe::kSectionTable;
using testing_pe::PeImage;
using testing_pe::Put32;

TEST(PeFileVersionTest, ReadsTheFixedFileVersion) {
    EXPECT_EQ(PeFileVersion(PeImage(3, 2, 0, 1)), "3.2.0.1");
    // 65535 is the largest value a 16-bit version part can hold, and it must print without sign or
    // truncation.
    EXPECT_EQ(PeFileVersion(PeImage(65535, 10, 400, 7)), "65535.10.400.7");
}

TEST(PeFileVersionTest, ACutImageGivesNothing) {
    const auto image = PeImage(3, 2, 0, 1);
    // The version block is the last thing the reader needs.
    const std::size_t needed = kResources + 0x58 + 92;
    // Every prefix shorter than needed must yield nullopt, so no read may go past the span's end.
    // The full needed length alone must still give the version.
    for (std::size_t size = 0; size < needed; ++size) {
        EXPECT_EQ(PeFileVersion(std::span(image.data(), size)), std::nullopt) << size;
    }
    EXPECT_EQ(PeFileVersion(std::span(image.data(), needed)), "3.2.0.1");
}

// what names the case in failure output; at is a byte offset into the image; value is the 32-bit
// word written there.
struct Corruption {
    const char* what;
    std::size_t at;
    std::uint32_t value;
};

class PeFileVersionCorrupt : public testing::TestWithParam<Corruption> {};

TEST_P(PeFileVersionCorrupt, GivesNothing) {
    auto image = PeImage(3, 2, 0, 1);
    Put32(image, GetParam().at, GetParam().value);
    EXPECT_EQ(PeFileVersion(image), std::nullopt) << GetParam().what;
}

// The table hits each level the reader walks: DOS header, PE signature, optional header, data
// directories, sections, resource directories, data entry and version block. Values near 2^32,
// such as 0xFFFFFFF0, make an offset plus size go past the end of the image. The directory that
// points back at offset 0x18 must end the walk instead of repeating it.
INSTANTIATE_TEST_SUITE_P(
    Table, PeFileVersionCorrupt,
    testing::Values(Corruption{"header offset past the end", kPeOffsetField, 0xFFFFFFF0u},
                    Corruption{"no PE signature", 0x40, 0x00004551},
                    Corruption{"unknown optional header", kOptionalHeader, 0x30b},
                    Corruption{"two resource directories missing", kOptionalHeader + 108, 2},
                    Corruption{"resources outside every section", kOptionalHeader + 128, 0x9000},
                    Corruption{"section data past the end", kSectionTable + 20, 0xFFFFFF00u},
                    Corruption{"no version type", kResources + 16, 3},
                    Corruption{"huge entry count", kResources + 12, 0xFFFFFFFFu},
                    Corruption{"subdirectory outside the resources", kResources + 20, 0x8000FFF0u},
                    Corruption{"a directory that points at itself", kResources + 0x18 + 20,
                               0x80000000u | 0x18},
                    Corruption{"data entry outside the image", kResources + 0x48, 0x7FFFFFF0u},
                    Corruption{"data larger than its section", kResources + 0x48 + 4, 0x1000},
                    Corruption{"wrong key", kResources + 0x58 + 6, 'W'},
                    Corruption{"wrong fixed-part signature", kResources + 0x58 + 40, 0xFEEF04BCu}));

#ifdef GLX_TEST_WINDOWS_PROGRAM
// A program the Windows tool chain built with a version resource of 1,2,3,40.
TEST(PeFileVersionTest, ReadsAProgramOfTheWindowsToolChain) {
    EXPECT_EQ(PeFileVersionOfFile(GLX_TEST_WINDOWS_PROGRAM), "1.2.3.40");
}
#endif

// The missing file, the text file that starts with "MZ" and the folder itself must all give
// nullopt instead of throwing. A random folder name keeps concurrent runs apart.
TEST(PeFileVersionTest, FilesThatAreNoProgramGiveNothing) {
    const auto folder = std::filesystem::path(testing::TempDir()) /
                        ("glx-pe-" + std::to_string(std::random_device()()));
    std::filesystem::create_directories(folder);
    EXPECT_EQ(PeFileVersionOfFile(folder / "missing.exe"), std::nullopt);
    {
        std::ofstream(folder / "text.exe") << "MZ but no program";
        testing_pe::WritePeImage(folder / "good.exe", 4, 0, 0, 2);
    }
    EXPECT_EQ(PeFileVersionOfFile(folder / "text.exe"), std::nullopt);
    EXPECT_EQ(PeFileVersionOfFile(folder / "good.exe"), "4.0.0.2");
    EXPECT_EQ(PeFileVersionOfFile(folder), std::nullopt);
    // The removal runs even after a failed EXPECT, because EXPECT does not abort the test.
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace glx
