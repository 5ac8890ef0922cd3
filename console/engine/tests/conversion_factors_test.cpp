/*
 * Checks how TConversionFactors reads and writes the [Conversions] section of a defaults file in a
 * per-test temporary folder: values in the user's locale or the plain form, each bad value
 * reported with key, value and file and replaced by its default, and writes that keep other
 * sections and refuse bad values. The German and British locales differ in their decimal
 * separator, on which most cases turn.
 */
#include "console/engine/console_settings.h"

#include <QLocale>
#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <sstream>

namespace glx::testing {
namespace {

namespace fs = std::filesystem;

const QLocale kGerman(QLocale::German, QLocale::Germany);
const QLocale kBritish(QLocale::English, QLocale::UnitedKingdom);

class ConversionFactorsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A random suffix keeps separate runs from sharing a folder; TearDown removes it with all
        // its files.
        dir_ = fs::temp_directory_path() /
               ("glx_conversions_" + std::to_string(std::random_device{}()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Each call replaces the whole file with the section header and the given lines, with CRLF
    // line ends.
    fs::path Defaults(const std::string& conversions) {
        std::ofstream(dir_ / "defaults.ini") << "[Conversions]\r\n" << conversions;
        return dir_ / "defaults.ini";
    }
    std::string FileText() {
        // Binary mode keeps the CRLF bytes that the expectations compare.
        std::ifstream in(dir_ / "defaults.ini", std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fs::path dir_;
};

struct ReadCase {
    const char* name;
    const QLocale* locale;
    const char* value;   // CostPerKwh
    double expected;     // the factor read
    const char* problem; // nullptr: none
};

TEST_F(ConversionFactorsTest, ValuesAreReadInTheUsersLocaleThenInThePlainForm) {
    // Every refused value leaves CostPerKwh at 0.19 with exactly one problem; an empty value gives
    // 0.19 with none. WattagePerPC is not in the file, so it reads as 275 in every case.
    const ReadCase cases[] = {
        {"German decimal comma", &kGerman, "0,25", 0.25, nullptr},
        {"plain form in a German locale", &kGerman, "0.25", 0.25, nullptr},
        {"plain form in a British locale", &kBritish, "0.25", 0.25, nullptr},
        {"blanks around the number", &kBritish, " 0.25 ", 0.25, nullptr},
        // A comma is no decimal separator here; taking it as a thousands separator would make 25.
        {"comma in a British locale", &kBritish, "0,25", 0.19, "Not a valid unit cost"},
        {"not a number", &kBritish, "cheap", 0.19, "Not a valid unit cost"},
        {"zero", &kBritish, "0", 0.19, "Not a valid unit cost"},
        {"negative", &kGerman, "-0,5", 0.19, "Not a valid unit cost"},
        {"infinite", &kBritish, "inf", 0.19, "Not a valid unit cost"},
        {"empty: the default", &kBritish, "", 0.19, nullptr},
    };
    for (const ReadCase& c : cases) {
        const fs::path file = Defaults(std::string("CostPerKwh=") + c.value + "\r\n");
        std::vector<std::string> problems;
        const TConversionFactors factors = TConversionFactors::Read(file, *c.locale, &problems);
        EXPECT_DOUBLE_EQ(factors.CostPerKwh, c.expected) << c.name;
        EXPECT_DOUBLE_EQ(factors.WattagePerPC, 275) << c.name;
        if (c.problem == nullptr) {
            EXPECT_TRUE(problems.empty()) << c.name << ": " << problems.front();
        } else {
            ASSERT_EQ(problems.size(), 1u) << c.name;
            // Says what is wrong, with the key, the value and the file.
            EXPECT_NE(problems[0].find(c.problem), std::string::npos) << problems[0];
            EXPECT_NE(problems[0].find(std::string("CostPerKwh=") + c.value), std::string::npos)
                << problems[0];
            EXPECT_NE(problems[0].find(file.string()), std::string::npos) << problems[0];
        }
    }
}

// The file lists the conversion factor, cost and wattage, but the problems come as power, cost,
// factor: their order follows the checks, not the file.
TEST_F(ConversionFactorsTest, EveryBadValueIsNamedInTheWindowsOrder) {
    const fs::path file =
        Defaults("DefraCO2ConversionFactor=0\r\nCostPerKwh=-1\r\nWattagePerPC=x\r\n");
    std::vector<std::string> problems;
    const TConversionFactors factors = TConversionFactors::Read(file, kBritish, &problems);
    ASSERT_EQ(problems.size(), 3u);
    // rfind at position 0 tests that the message starts with the text.
    EXPECT_EQ(problems[0].rfind("Not a valid power value", 0), 0u) << problems[0];
    EXPECT_EQ(problems[1].rfind("Not a valid unit cost", 0), 0u) << problems[1];
    EXPECT_EQ(problems[2].rfind("Not a valid conversion factor", 0), 0u) << problems[2];
    // Problem judges the values held, and the bad ones were replaced by defaults, so it finds
    // nothing.
    EXPECT_EQ(factors.Problem(), ""); // the defaults stand in
}

TEST_F(ConversionFactorsTest, WrittenInTheLocaleKeepingTheRestOfTheFile) {
    // Written directly, without Defaults, so that a second section precedes [Conversions] for
    // Write to keep.
    std::ofstream(dir_ / "defaults.ini")
        << "[Scheme]\r\nIdle=15\r\n[Conversions]\r\nWattagePerPC=100\r\n";
    TConversionFactors factors;
    factors.WattagePerPC = 1250.5;
    factors.CostPerKwh = 0.2;
    factors.CO2PerKwh = 0.233;
    std::string error;
    // The existing WattagePerPC=100 must give way to the new value.
    ASSERT_TRUE(factors.Write(dir_ / "defaults.ini", kGerman, &error)) << error;
    const std::string text = FileText();
    EXPECT_NE(text.find("[Scheme]\r\nIdle=15\r\n"), std::string::npos) << text;
    // No thousands separator: "1.250,5" would read back as 1.2505 in the plain form.
    EXPECT_NE(text.find("WattagePerPC=1250,5\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("CostPerKwh=0,2\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("DefraCO2ConversionFactor=0,233\r\n"), std::string::npos) << text;

    // Reading back in the same locale must return the three written values without problems.
    std::vector<std::string> problems;
    const TConversionFactors read =
        TConversionFactors::Read(dir_ / "defaults.ini", kGerman, &problems);
    EXPECT_TRUE(problems.empty());
    EXPECT_DOUBLE_EQ(read.WattagePerPC, 1250.5);
    EXPECT_DOUBLE_EQ(read.CostPerKwh, 0.2);
    EXPECT_DOUBLE_EQ(read.CO2PerKwh, 0.233);
}

TEST_F(ConversionFactorsTest, NonPositiveValuesAreNotWritten) {
    struct Case {
        double wattage, cost, factor;
        const char* message;
    };
    // Each case holds one bad value except the last; NaN counts as an invalid conversion factor.
    const Case cases[] = {
        {0, 0.19, 0.525, "Not a valid power value"},
        {275, -0.1, 0.525, "Not a valid unit cost"},
        {275, 0.19, 0, "Not a valid conversion factor"},
        {275, 0.19, std::nan(""), "Not a valid conversion factor"},
        // The first bad value is named, in the order the window checks them.
        {-1, 0, 0, "Not a valid power value"},
    };
    // Written once; after every refused Write the file must still hold exactly these bytes.
    std::ofstream(dir_ / "defaults.ini") << "[Conversions]\r\nWattagePerPC=100\r\n";
    for (const Case& c : cases) {
        TConversionFactors factors;
        factors.WattagePerPC = c.wattage;
        factors.CostPerKwh = c.cost;
        factors.CO2PerKwh = c.factor;
        // Problem and the error of Write carry the same message.
        EXPECT_EQ(factors.Problem(), c.message);
        std::string error;
        EXPECT_FALSE(factors.Write(dir_ / "defaults.ini", kBritish, &error));
        EXPECT_EQ(error, c.message);
    }
    EXPECT_EQ(FileText(), "[Conversions]\r\nWattagePerPC=100\r\n");
}

} // namespace
} // namespace glx::testing
