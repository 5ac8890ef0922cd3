#include "console/reports/tests/report_store.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace glx {
namespace {

// One run of the glxctl program.
struct CommandRun {
    int exit_code = -1;
    QString out;
    QString err;
};

CommandRun Glxctl(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral(GLXCTL_PATH), arguments);
    CommandRun run;
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// The line of the output that starts with the text (empty when none does).
QString LineStarting(const QString& output, const QString& start) {
    for (const QString& line : output.split(QLatin1Char('\n'))) {
        if (line.startsWith(start)) {
            return line.simplified();
        }
    }
    return {};
}

// "glxctl report" on the report store (see report_store.h), with a data folder of its own.
class GlxctlReportTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        QString error;
        ASSERT_TRUE(testing::CreateReportStore(Store(), &error)) << error.toStdString();
    }

    QString Store() const { return dir_.filePath(QStringLiteral("GLX.fdb")); }
    QString Data() const { return dir_.filePath(QStringLiteral("data")); }

    CommandRun Report(QStringList arguments) {
        arguments.prepend(QStringLiteral("report"));
        arguments << QStringLiteral("--store") << Store() << QStringLiteral("--data") << Data()
                  << QStringLiteral("--locale") << QStringLiteral("en_GB");
        return Glxctl(arguments);
    }

    QTemporaryDir dir_;
};

TEST_F(GlxctlReportTest, PrintsHoursCostAndCarbonPerPCAndInTotal) {
    const CommandRun run = Report({});
    ASSERT_EQ(run.exit_code, 0) << run.err.toStdString();
    // 15.5 h at 275 W: 4.2625 kWh, 0.809875 at 0.19 and 2.2378125 kg at 0.525.
    EXPECT_EQ(LineStarting(run.out, QStringLiteral("alpha")),
              QStringLiteral("alpha 10.0.0.1 0.646 15 hrs 30 mins £0.81 2.238 kgCO2"));
    EXPECT_EQ(LineStarting(run.out, QStringLiteral("Lab")),
              QStringLiteral("Lab \"A\", room 1 10.0.0.2 2.625 2 days 15 hrs £3.29 9.096 kgCO2"));
    // 126.5 h: 34.7875 kWh, 6.609625 and 18.2634375 kg.
    EXPECT_EQ(LineStarting(run.out, QStringLiteral("Total")),
              QStringLiteral("Total (3 PCs) 5.271 5 days 6 hrs 30 mins £6.61 18.263 kgCO2"));
    EXPECT_TRUE(LineStarting(run.out, QStringLiteral("charlie")).isEmpty());
    EXPECT_FALSE(QDir(Data() + QStringLiteral("/CSVreportFiles")).exists());

    // Power tasks only, between two dates: alpha's standby alone (the shutdown woke on 11 March).
    const CommandRun dated = Report({QStringLiteral("--power-tasks"), QStringLiteral("--from"),
                                     QStringLiteral("2024-03-01"), QStringLiteral("--to"),
                                     QStringLiteral("2024-03-11")});
    ASSERT_EQ(dated.exit_code, 0) << dated.err.toStdString();
    // 3.85 kWh: 0.7315 (the carbon, 2.02125 kg, lies on a rounding edge and is not checked).
    EXPECT_TRUE(LineStarting(dated.out, QStringLiteral("Total"))
                    .startsWith(QStringLiteral("Total (1 PCs) 0.583 14 hrs £0.73 ")))
        << dated.out.toStdString();
}

TEST_F(GlxctlReportTest, FactorsComeFromDefaultsIni) {
    ASSERT_TRUE(QDir().mkpath(Data()));
    QFile defaults(Data() + QStringLiteral("/defaults.ini"));
    ASSERT_TRUE(defaults.open(QIODevice::WriteOnly));
    defaults.write("[Conversions]\r\nWattagePerPC=100\r\nCostPerKwh=1\r\n"
                   "DefraCO2ConversionFactor=2\r\n");
    defaults.close();
    const CommandRun run = Report({QStringLiteral("--type"), QStringLiteral("cost")});
    ASSERT_EQ(run.exit_code, 0) << run.err.toStdString();
    // 15.5 h at 100 W is 1.55 kWh.
    EXPECT_EQ(LineStarting(run.out, QStringLiteral("alpha")),
              QStringLiteral("alpha 10.0.0.1 15 hrs 30 mins £1.55"));
    const CommandRun carbon = Report({QStringLiteral("--type"), QStringLiteral("carbon")});
    EXPECT_EQ(LineStarting(carbon.out, QStringLiteral("alpha")),
              QStringLiteral("alpha 10.0.0.1 15 hrs 30 mins 3.100 kgCO2"));
}

TEST_F(GlxctlReportTest, CsvWritesTheReportFilesIntoTheDataFolder) {
    const CommandRun run = Report({QStringLiteral("--csv")});
    ASSERT_EQ(run.exit_code, 0) << run.err.toStdString();
    const QString folder = Data() + QStringLiteral("/CSVreportFiles/");
    for (const char* name : {"GLX_HoursSaved.CSV", "GLX_CostSaved.CSV", "GLX_CarbonSaved.CSV"}) {
        EXPECT_TRUE(run.out.contains(QStringLiteral("filename: ") + QLatin1String(name) +
                                     QStringLiteral(" in FolderName: ") + folder))
            << run.out.toStdString();
    }
    QFile cost(folder + QStringLiteral("GLX_CostSaved.CSV"));
    ASSERT_TRUE(cost.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = cost.readAll().split('\n');
    ASSERT_EQ(lines.size(), 8); // seven lines, each ending in CR LF
    EXPECT_TRUE(lines[0].startsWith("\xEF\xBB\xBF\"Greenlatch - Total cost saved\",\""));
    EXPECT_EQ(lines[2],
              "\"ComputerName\",\"IP-Address\",\"Full days\",\"Time\",\"Cost savings (£)\"\r");
    EXPECT_EQ(lines[6], "\"Lab \"\"A\"\", room 1\",\"10.0.0.2\",\"2\",\"15:00:00\",\"3.29\"\r");

    const CommandRun monthly =
        Report({QStringLiteral("--type"), QStringLiteral("monthly"), QStringLiteral("--year"),
                QStringLiteral("2024"), QStringLiteral("--csv")});
    ASSERT_EQ(monthly.exit_code, 0) << monthly.err.toStdString();
    EXPECT_EQ(LineStarting(monthly.out, QStringLiteral("January")),
              QStringLiteral("January 2 days £2.51 6.930 kgCO2"));
    EXPECT_EQ(LineStarting(monthly.out, QStringLiteral("February")),
              QStringLiteral("February None £0.00 0.000 kgCO2"));
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("GLX_TotalSavingsForYear2024.CSV")));

    const CommandRun schemes =
        Report({QStringLiteral("--type"), QStringLiteral("schemes"), QStringLiteral("--csv")});
    ASSERT_EQ(schemes.exit_code, 0) << schemes.err.toStdString();
    EXPECT_EQ(LineStarting(schemes.out, QStringLiteral("charlie")),
              QStringLiteral("charlie None None None None None None None None"));
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("GLX_Schemes.CSV")));

    // The PCs list of a period without power-task events has no rows: no file, and no failure.
    const CommandRun pcs =
        Report({QStringLiteral("--type"), QStringLiteral("pcs"), QStringLiteral("--from"),
                QStringLiteral("2025-01-01"), QStringLiteral("--to"), QStringLiteral("2025-02-01"),
                QStringLiteral("--csv")});
    ASSERT_EQ(pcs.exit_code, 0) << pcs.err.toStdString();
    EXPECT_TRUE(pcs.out.contains(QStringLiteral("0 PC(s)")));
    EXPECT_FALSE(QFile::exists(
        folder + QStringLiteral("GLX_PCsSuspendedByPowerTasksBetween20250101and20250201.CSV")));
}

TEST_F(GlxctlReportTest, CsvFolderThatCannotBeMadeFails) {
    ASSERT_TRUE(QDir().mkpath(Data()));
    QFile block(Data() + QStringLiteral("/CSVreportFiles"));
    ASSERT_TRUE(block.open(QIODevice::WriteOnly));
    block.close();
    const CommandRun run =
        Report({QStringLiteral("--type"), QStringLiteral("hours"), QStringLiteral("--csv")});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(run.err.contains(QStringLiteral("Cannot create the folder")))
        << run.err.toStdString();
}

TEST_F(GlxctlReportTest, BadOptionsAndMissingStoreExitNonZeroWithAMessage) {
    const CommandRun missing =
        Glxctl({QStringLiteral("report"), QStringLiteral("--store"),
                dir_.filePath(QStringLiteral("missing.fdb")), QStringLiteral("--data"), Data()});
    EXPECT_NE(missing.exit_code, 0);
    EXPECT_TRUE(missing.err.contains(QStringLiteral("Cannot find storage file")))
        << missing.err.toStdString();

    const CommandRun bad_date = Report({QStringLiteral("--from"), QStringLiteral("2024-13-01"),
                                        QStringLiteral("--to"), QStringLiteral("2024-12-01")});
    EXPECT_NE(bad_date.exit_code, 0);
    EXPECT_TRUE(bad_date.err.contains(QStringLiteral("not a date"))) << bad_date.err.toStdString();

    const CommandRun reversed = Report({QStringLiteral("--from"), QStringLiteral("2024-03-02"),
                                        QStringLiteral("--to"), QStringLiteral("2024-03-01")});
    EXPECT_NE(reversed.exit_code, 0);
    EXPECT_TRUE(reversed.err.contains(QStringLiteral("after")));

    EXPECT_NE(Report({QStringLiteral("--from"), QStringLiteral("2024-03-01")}).exit_code, 0);
    EXPECT_NE(Report({QStringLiteral("--type"), QStringLiteral("weekly")}).exit_code, 0);

    const CommandRun help = Glxctl({QStringLiteral("report"), QStringLiteral("--help")});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_TRUE(help.out.contains(QStringLiteral("--csv")));
    EXPECT_TRUE(help.out.contains(QStringLiteral("--power-tasks")));
}

} // namespace
} // namespace glx
