/*
 * Checks the conversions from saved time to text and to energy, cost and carbon figures. Saved
 * time is a TDateTime span in days. DurationText splits the gap between two values into calendar
 * units. SavedFigures, SavedKwh, CostText and CarbonText turn days into kWh, money and kgCO2
 * through a wattage and per-kWh factors, formatted for a locale. CostNumberText and
 * CarbonNumberText read those texts back as plain CSV numbers, and negative saved time is treated
 * as nothing saved.
 */
#include "console/reports/conversions.h"

#include <gtest/gtest.h>
#include <limits>
#include <ostream>

namespace glx {
namespace {

// These are fractions of a day because TDateTime counts whole days; 1.5 days is one day and twelve
// hours.
constexpr double kHour = 1.0 / 24.0;
constexpr double kMinute = 1.0 / 1440.0;
constexpr double kSecond = 1.0 / 86400.0;

const QLocale kBritish(QLocale::English, QLocale::UnitedKingdom);
const QLocale kGerman(QLocale::German, QLocale::Germany);

// Holds the inputs for one DurationCase call. a and b are the two ends, and their order does not
// change the text; milliseconds allows a "msecs" part only when nothing larger is shown.
struct DurationCase {
    const char* name;
    TDateTime a;
    TDateTime b;
    bool milliseconds;
    const char* text;
};

// gtest calls this to show a parameter in failure output, so a case prints as its name rather than
// its bytes.
void PrintTo(const DurationCase& c, std::ostream* os) {
    *os << c.name;
}

class SavingsDurationTextTest : public ::testing::TestWithParam<DurationCase> {};

TEST_P(SavingsDurationTextTest, Text) {
    const DurationCase& c = GetParam();
    EXPECT_EQ(DurationText(c.a, c.b, c.milliseconds).toStdString(), c.text);
}

// The last argument names each test after its case, so names must stay unique and be made of
// letters, digits and underscores. Day 0 is 1899-12-30, so a span from 0 is counted on real
// months: 40 days gives 1 month 1 week 2 days.
INSTANTIATE_TEST_SUITE_P(
    Cases, SavingsDurationTextTest,
    ::testing::Values(
        DurationCase{"zero", 0, 0, false, ""}, DurationCase{"zero_with_msecs", 0, 0, true, ""},
        DurationCase{"day_and_a_half", 1.5, 0, false, "1 day 12 hrs"},
        DurationCase{"forty_days", 40, 0, false, "1 month 1 week 2 days"},
        DurationCase{"order_does_not_matter", 0, 40, false, "1 month 1 week 2 days"},
        DurationCase{"one_of_each_singular", 7 + 1 + kHour + kMinute + kSecond, 0, false,
                     "1 week 1 day 1 hr 1 min 1 sec"},
        DurationCase{"plurals", 2 + 2 * kHour + 2 * kMinute + 2 * kSecond, 0, false,
                     "2 days 2 hrs 2 mins 2 secs"},
        // 1899-12-30 to 1900-01-13: the end day borrows December's 31 days.
        DurationCase{"two_weeks_across_the_year", 14 + kHour, 0, false, "2 weeks 1 hr"},
        // 1900-02-28: one month counted, the rest in weeks of January's days.
        DurationCase{"sixty_days", 60, 0, false, "1 month 4 weeks 1 day"},
        DurationCase{"a_year", 365, 0, false, "1 year"},
        DurationCase{"thirteen_hours_summed_inexactly", 10 * kHour + 2 * kHour + kHour, 0, false,
                     "13 hrs"},
        DurationCase{"milliseconds_only_when_asked", 0.25 * kSecond, 0, false, ""},
        DurationCase{"milliseconds_when_nothing_else", 0.25 * kSecond, 0, true, "250 msecs"},
        DurationCase{"one_millisecond", 0.001 * kSecond, 0, true, "1 msec"},
        DurationCase{"milliseconds_not_added_to_text", kSecond + 0.25 * kSecond, 0, true, "1 sec"},
        DurationCase{"calendar_dates", EncodeDate(2024, 3, 31), EncodeDate(2024, 2, 29), false,
                     "1 month 2 days"},
        // A fleet total beyond the year 9999 still reads as years.
        DurationCase{"beyond_the_last_date", 146097.0 * 100 + 40, 0, false,
                     "40000 years 1 month 1 week 2 days"},
        DurationCase{"not_a_number", std::numeric_limits<double>::quiet_NaN(), 0, false, ""},
        DurationCase{"infinite", std::numeric_limits<double>::infinity(), 0, false, ""}),
    [](const ::testing::TestParamInfo<DurationCase>& param_info) { return param_info.param.name; });

// The default factors give 6.6 kWh for one day, which is 275 W over 24 hours. At 0.19 a kWh that
// costs 1.254, and at 0.525 kg a kWh it is 3.465 kg.
TEST(SavingsConversionsTest, OneDaySavedWithTheDefaultFactors) {
    const TConversionFactors defaults;
    const TSavedFigures figures = SavedFigures(defaults, 1.0);
    EXPECT_NEAR(static_cast<double>(figures.Kwh), 6.6, 1e-12);
    EXPECT_NEAR(static_cast<double>(figures.Cost), 1.254, 1e-12);
    EXPECT_NEAR(static_cast<double>(figures.KgCO2), 3.465, 1e-12);
    // 100 W for half a day is 100 × 12 / 1000 = 1.2 kWh.
    EXPECT_NEAR(static_cast<double>(SavedKwh(100, 0.5)), 1.2, 1e-12);
}

// Holds the expected texts for one number of days: cost and carbon as shown to the user, and the
// plain numbers a CSV gets from them.
struct MoneyCase {
    const char* name;
    QLocale locale;
    double days;
    const char* cost;
    const char* cost_number;
    const char* carbon_short;
    const char* carbon_long;
    const char* carbon_number;
};

void PrintTo(const MoneyCase& c, std::ostream* os) {
    *os << c.name;
}

class SavingsMoneyTextTest : public ::testing::TestWithParam<MoneyCase> {};

// The short carbon text is the one read back, so CarbonNumberText must undo the locale's grouping
// and decimal comma.
TEST_P(SavingsMoneyTextTest, CostAndCarbonTextsAndTheirCsvNumbers) {
    const MoneyCase& c = GetParam();
    const TConversionFactors f;
    const QString cost = CostText(f.CostPerKwh, f.WattagePerPC, c.days, c.locale);
    EXPECT_EQ(cost.toStdString(), c.cost);
    EXPECT_EQ(CostNumberText(cost, c.locale).toStdString(), c.cost_number);
    // true selects the short form with three decimals, false the long one with six.
    const QString carbon = CarbonText(true, f.CO2PerKwh, f.WattagePerPC, c.days, c.locale);
    EXPECT_EQ(carbon.toStdString(), c.carbon_short);
    EXPECT_EQ(CarbonText(false, f.CO2PerKwh, f.WattagePerPC, c.days, c.locale).toStdString(),
              c.carbon_long);
    EXPECT_EQ(CarbonNumberText(carbon, c.locale).toStdString(), c.carbon_number);
}

// With the defaults, one day costs 1.254, shown rounded as £1.25; 1000 days costs 1254.00 and
// comes to 3465 kg. Negative and NaN days all come out as zero.
INSTANTIATE_TEST_SUITE_P(
    Cases, SavingsMoneyTextTest,
    ::testing::Values(
        MoneyCase{"one_day_gb", kBritish, 1.0, "£1.25", "1.25", "3.465 kgCO2", "3.465000 kgCO2",
                  "3.465"},
        MoneyCase{"nothing_saved_gb", kBritish, 0.0, "£0.00", "0.00", "0.000 kgCO2",
                  "0.000000 kgCO2", "0.000"},
        // 1000 days: 1254 currency units, with a group separator in the text but not the number.
        MoneyCase{"thousands_gb", kBritish, 1000.0, "£1,254.00", "1254.00", "3465.000 kgCO2",
                  "3465.000000 kgCO2", "3465.000"},
        // A decimal comma and a full stop as group separator still give the plain amount.
        MoneyCase{"thousands_de", kGerman, 1000.0, "1.254,00\u00a0€", "1254.00", "3465,000 kgCO2",
                  "3465,000000 kgCO2", "3465.000"},
        // A wake recorded before its sleep saves nothing: no negative cost or carbon.
        MoneyCase{"wake_before_sleep_gb", kBritish, -30 * kMinute, "£0.00", "0.00", "0.000 kgCO2",
                  "0.000000 kgCO2", "0.000"},
        MoneyCase{"not_a_number_gb", kBritish, std::numeric_limits<double>::quiet_NaN(), "£0.00",
                  "0.00", "0.000 kgCO2", "0.000000 kgCO2", "0.000"},
        // The C locale (a program started by cron) has no currency: a cost still shows one.
        MoneyCase{"thousands_c", QLocale::c(), 1000.0, "£1,254.00", "1254.00", "3465.000 kgCO2",
                  "3465.000000 kgCO2", "3465.000"}),
    [](const ::testing::TestParamInfo<MoneyCase>& param_info) { return param_info.param.name; });

TEST(SavingsConversionsTest, FactorsFromSettingsChangeTheTexts) {
    // 2 days at 100 W is 4.8 kWh.
    EXPECT_EQ(CostText(0.5, 100, 2.0, kBritish), QStringLiteral("£2.40"));
    // The same 4.8 kWh at 1.0 kg a kWh gives 4.800 kg, just as 4.8 kWh at 0.5 a kWh gives the 2.40
    // above.
    EXPECT_EQ(CarbonText(true, 1.0, 100, 2.0, kBritish), QStringLiteral("4.800 kgCO2"));
}

TEST(SavingsConversionsTest, CurrencySymbolBeforeOrAfterTheAmount) {
    const struct {
        QLocale locale;
        const char* symbol;
    } cases[] = {
        {kBritish, "£"},
        {QLocale(QLocale::English, QLocale::UnitedStates), "$"},
        // The symbol follows the amount ("0,00 €"): the column title keeps it all the same.
        {kGerman, "€"},
        {QLocale(QLocale::French, QLocale::France), "€"},
        {QLocale::c(), "£"},
    };
    // The C locale has no currency of its own and is expected to give £; the locale name is
    // printed so a failing case can be told apart.
    for (const auto& c : cases) {
        EXPECT_EQ(CurrencySymbol(c.locale).toStdString(), c.symbol)
            << c.locale.name().toStdString();
    }
}

TEST(SavingsConversionsTest, WakeBeforeSleepSavesNoTime) {
    // Every text made from a saved time agrees: nothing saved, not "30 mins".
    EXPECT_EQ(SavedDays(-30 * kMinute), 0.0);
    EXPECT_EQ(SavedDurationText(-30 * kMinute), QString());
    EXPECT_EQ(SavedDurationText(30 * kMinute), QStringLiteral("30 mins"));
    // Negative days give no energy either, whatever the wattage.
    EXPECT_EQ(static_cast<double>(SavedKwh(275, -1.0)), 0.0);
    // A cost text in parentheses (another program's negative amount) still reads as negative.
    EXPECT_EQ(CostNumberText(QStringLiteral("(£1.25)"), kBritish), QStringLiteral("-1.25"));
}

} // namespace
} // namespace glx
