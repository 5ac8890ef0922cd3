/*
 * Checks CompareVersions over a table of pairs, each compared both ways so that swapping the
 * arguments must negate the result. The rows cover numeric rather than textual part order,
 * missing, extra, empty and non-numeric parts, an out-of-range part and a part with spaces around
 * its number.
 */
#include "shared/model/version.h"

#include <gtest/gtest.h>
#include <ostream>

namespace glx {
namespace {

struct VersionCase {
    const char* a;
    const char* b;
    int expected;
    friend std::ostream& operator<<(std::ostream& out, const VersionCase& c) {
        return out << '"' << c.a << "\" vs \"" << c.b << '"';
    }
};

class CompareVersionsCase : public testing::TestWithParam<VersionCase> {};

TEST_P(CompareVersionsCase, Compares) {
    const auto& c = GetParam();
    EXPECT_EQ(CompareVersions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    EXPECT_EQ(CompareVersions(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
}

INSTANTIATE_TEST_SUITE_P(
    Table, CompareVersionsCase,
    testing::Values(VersionCase{"1.1.1.1", "1.1.1.0", 1}, VersionCase{"3.0.1.0", "3.0.1", 0},
                    VersionCase{"1.2", "1.10", -1}, VersionCase{"2.0.0.0", "10.0.0.0", -1},
                    VersionCase{"a.b", "0.0.0.0", 0}, VersionCase{"1.x.3.4", "1.0.3.4", 0},
                    VersionCase{"1.2.3.4.9", "1.2.3.4", 0}, VersionCase{"", "0", 0},
                    VersionCase{"3.0.0.9", "3.0.1.0", -1},
                    VersionCase{"99999999999.0.0.0", "0.0.0.0", 0},
                    VersionCase{" 4 .0.0.0", "3.9.9.9", 1}));

} // namespace
} // namespace glx
