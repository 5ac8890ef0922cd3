/*
 * Runs glxctl as a child process against a fresh report store in a temporary folder, with LC_ALL
 * set for each call. The tests check how "config" parses the conversion factors and writes them to
 * defaults.ini, how "report" reads them back, and how unreadable factors and a program folder that
 * others can write are refused. Each test gets its own temporary directory from the fixture.
 * Glxctl appends --store and --data to every command line, so all runs share that store and data
 * folder.
 */
#include "console/reports/tests/report_store.h"
#include "tools/glxctl/tests/glxctl_run.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace glx {
namespace {

// "glxctl config" and "glxctl report" on the report store, in a locale given by LC_ALL.
class GlxctlConversionConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        QString error;
        ASSERT_TRUE(testing::CreateReportStore(Store(), &error)) << error.toStdString();
    }

    QString Store() const { return dir_.filePath(QStringLiteral("GLX.fdb")); }
    QString Data() const { return dir_.filePath(QStringLiteral("data")); }
    QString DefaultsIni() const { return Data() + QStringLiteral("/defaults.ini"); }

    // arguments is taken by value so that the command can be put in front and the --store and
    // --data pair added at the end. The locale goes only into the child's environment.
    CommandText Glxctl(const QString& command, QStringList arguments, const QString& locale) {
        arguments.prepend(command);
        arguments << QStringLiteral("--store") << Store() << QStringLiteral("--data") << Data();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LC_ALL"), locale);
        return RunGlxctlText(arguments, environment);
    }

    // A missing or unreadable file reads as empty.
    QByteArray DefaultsText() const {
        QFile file(DefaultsIni());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir dir_;
};

TEST_F(GlxctlConversionConfigTest, SetsTheFactorsInTheUsersLocaleForTheReports) {
    const QString german = QStringLiteral("de_DE.UTF-8");
    // Under de_DE, "0,5" is the locale's own form and "0.25" the plain form. Both are stored with
    // a comma, while the summary on stdout uses dots.
    const CommandText config = Glxctl(QStringLiteral("config"),
                                      {QStringLiteral("--wattage"), QStringLiteral("100"),
                                       QStringLiteral("--cost-per-kwh"), QStringLiteral("0,5"),
                                       QStringLiteral("--co2-factor"), QStringLiteral("0.25")},
                                      german);
    ASSERT_EQ(config.exit_code, 0) << config.err.toStdString();
    const QByteArray text = DefaultsText();
    EXPECT_TRUE(text.contains("WattagePerPC=100\r\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("CostPerKwh=0,5\r\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("DefraCO2ConversionFactor=0,25\r\n")) << text.toStdString();
    EXPECT_TRUE(
        config.out.contains(QStringLiteral("100 W per PC, 0.5 per kWh, 0.25 kgCO2e per kWh")))
        << config.out.toStdString();

    // The report reads them back in the same locale: the lab's 63 h at 100 W are 6.3 kWh.
    const CommandText report = Glxctl(QStringLiteral("report"),
                                      {QStringLiteral("--type"), QStringLiteral("cost"),
                                       QStringLiteral("--locale"), QStringLiteral("en_GB")},
                                      german);
    ASSERT_EQ(report.exit_code, 0) << report.err.toStdString();
    // Worked number: 6.3 kWh at 0.5 per kWh is 3.15, shown as £3.15 under --locale en_GB. This
    // holds only if CostPerKwh=0,5 was read back as 0.5 under de_DE.
    EXPECT_TRUE(report.out.contains(QStringLiteral("£3.15"))) << report.out.toStdString();

    // Changing one factor keeps the others; the plain form is taken in any locale.
    const CommandText one =
        Glxctl(QStringLiteral("config"), {QStringLiteral("--cost-per-kwh"), QStringLiteral("0.3")},
               german);
    ASSERT_EQ(one.exit_code, 0) << one.err.toStdString();
    EXPECT_TRUE(DefaultsText().contains("CostPerKwh=0,3\r\n"));
    EXPECT_TRUE(DefaultsText().contains("WattagePerPC=100\r\n"));
    EXPECT_TRUE(DefaultsText().contains("DefraCO2ConversionFactor=0,25\r\n"));
}

TEST_F(GlxctlConversionConfigTest, RefusesFactorsThatAreNotAboveZero) {
    struct Case {
        const char* option;
        const char* value;
        const char* message;
    };
    // The cases cover zero, a negative value, text that is not a number, and a comma under an
    // English locale; each must name its own factor in the message.
    const Case cases[] = {
        {"--wattage", "0", "Not a valid power value"},
        {"--cost-per-kwh", "-0.19", "Not a valid unit cost"},
        {"--co2-factor", "abc", "Not a valid conversion factor"},
        // A comma is not the decimal separator of an English locale.
        {"--cost-per-kwh", "0,19", "Not a valid unit cost"},
    };
    for (const Case& c : cases) {
        const CommandText run =
            Glxctl(QStringLiteral("config"), {QLatin1String(c.option), QLatin1String(c.value)},
                   QStringLiteral("en_GB.UTF-8"));
        EXPECT_NE(run.exit_code, 0) << c.option << ' ' << c.value;
        EXPECT_TRUE(run.err.contains(QLatin1String(c.message))) << run.err.toStdString();
        // No case may leave a defaults.ini behind: a refused value writes nothing.
        EXPECT_FALSE(QFile::exists(DefaultsIni())) << c.option << ' ' << c.value;
    }
}

TEST_F(GlxctlConversionConfigTest, AReportWithAnUnreadableFactorSaysSoInsteadOfUsingTheDefault) {
    ASSERT_TRUE(QDir().mkpath(Data()));
    QFile defaults(DefaultsIni());
    ASSERT_TRUE(defaults.open(QIODevice::WriteOnly));
    // The value is written with a comma, but every run below uses en_GB, where a comma is not a
    // decimal separator.
    defaults.write("[Conversions]\r\nCostPerKwh=0,25\r\n");
    defaults.close();
    const CommandText run =
        Glxctl(QStringLiteral("report"), {QStringLiteral("--locale"), QStringLiteral("en_GB")},
               QStringLiteral("en_GB.UTF-8"));
    EXPECT_NE(run.exit_code, 0) << run.out.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("Not a valid unit cost: CostPerKwh=0,25")))
        << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("--cost-per-kwh"))) << run.err.toStdString();

    // Setting another factor would write the unreadable one as its default: it must be given too.
    const CommandText other =
        Glxctl(QStringLiteral("config"), {QStringLiteral("--wattage"), QStringLiteral("100")},
               QStringLiteral("en_GB.UTF-8"));
    EXPECT_EQ(other.exit_code, 1);
    EXPECT_TRUE(other.err.contains(QStringLiteral("give this factor too")))
        << other.err.toStdString();
    // The file must be byte for byte as written, which shows that the refused config left it
    // untouched.
    EXPECT_EQ(DefaultsText(), QByteArray("[Conversions]\r\nCostPerKwh=0,25\r\n"));

    // The reports that use no factor still run.
    const CommandText pcs =
        Glxctl(QStringLiteral("report"), {QStringLiteral("--type"), QStringLiteral("pcs")},
               QStringLiteral("en_GB.UTF-8"));
    // A "pcs" report needs no conversion factor, so the bad CostPerKwh does not stop it.
    EXPECT_EQ(pcs.exit_code, 0) << pcs.err.toStdString();
}

TEST_F(GlxctlConversionConfigTest, AProgramFolderThatOthersCanWriteIsRefused) {
    const QString program = dir_.filePath(QStringLiteral("program"));
    ASSERT_TRUE(QDir().mkpath(program));
    // Mode 0777 lets other users write the program folder, so config must refuse it before writing
    // Config.ini.
    ASSERT_EQ(::chmod(program.toLocal8Bit().constData(), 0777), 0);
    const CommandText run = Glxctl(QStringLiteral("config"), {QStringLiteral("--program"), program},
                                   QStringLiteral("C"));
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(run.err.contains(program + QStringLiteral(" is writable by other users")))
        << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("LocalSystem"))) << run.err.toStdString();
    EXPECT_FALSE(QFile::exists(Data() + QStringLiteral("/Config.ini")));

    // Mode 0755 removes the write bit for others, and the same command then succeeds.
    ASSERT_EQ(::chmod(program.toLocal8Bit().constData(), 0755), 0);
    const CommandText safe = Glxctl(QStringLiteral("config"),
                                    {QStringLiteral("--program"), program}, QStringLiteral("C"));
    EXPECT_EQ(safe.exit_code, 0) << safe.err.toStdString();
}

} // namespace
} // namespace glx
