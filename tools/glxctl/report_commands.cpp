/*
 * Implements glxctl's "report" subcommand and the conversion-factor options of "config". CLI11
 * fills a shared ReportOptions. Prepare checks those options and builds a ReportRun: connection,
 * data folder, period, number format and per-year carbon table. Run then dispatches on --type to
 * one Run* function. Each of these reads rows from the store, prints a fixed-width table, can lay
 * the same data out as PDF or text/CSV exports, and with --csv writes report files into the data
 * folder. The exit code is 2 when Prepare refuses the options, 1 when a read or write fails or a
 * StoreError is caught, and 0 otherwise. The factor options are parsed in the system's number
 * format, and once config's command line is parsed they read and possibly rewrite defaults.ini.
 */
#include "tools/glxctl/report_commands.h"

#include "console/engine/console_settings.h"
#include "console/engine/secret_store.h"
#include "console/reports/carbon_factors.h"
#include "console/reports/conversions.h"
#include "console/reports/csv_report.h"
#include "console/reports/render_data.h"
#include "console/reports/render_export.h"
#include "console/reports/render_template.h"
#include "console/reports/report_rows.h"

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTime>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace glx::glxctl {

namespace {

// What "report" is asked for on the command line.
struct ReportOptions {
    // Database file; Prepare makes it absolute only when it is opened in-process, because with
    // --host the path names a file on the server.
    std::string store;
    std::string host;
    // The range 1 to 65535 is enforced by the option's check in AddReportCommands, not here.
    int port = 3050;
    std::string password_file;
    std::string data_folder;
    // CLI11's IsMember check limits this to the eight listed names; "hours", "cost" and "carbon"
    // all reach RunFigure.
    std::string type = "savings";
    bool power_tasks = false;
    // Kept as text until Prepare parses it; --from and --to are tied by needs() so both are given
    // or neither.
    std::string from;
    std::string to;
    // Zero means the current year, resolved in RunMonthly.
    int year = 0;
    bool csv = false;
    // Empty keeps the locale that run.format was constructed with.
    std::string locale;
    // Empty means no PDF; Renders tests this and the two export paths together.
    std::string pdf;
    std::string text_export;
    std::string csv_export;
};

// Everything a report run works with once the options are checked.
struct ReportRun {
    // Host, port, file and password, filled in Prepare; IsEmbedded depends on the host being set
    // first.
    TConnectionParams params;
    QString data_folder;
    // Left as constructed when --from is absent; PeriodText then calls it "all stored events".
    TReportPeriod period;
    TCsvFormat format;
    // Per-year carbon factors from defaults.ini; when it has no years, every report uses the
    // single CO2PerKwh factor.
    TCarbonFactorTable carbon;
};

// Converts through Qt's toStdString, which gives UTF-8.
std::string Text(const QString& text) {
    return text.toStdString();
}

std::filesystem::path DefaultsIniFile(const std::filesystem::path& data_folder) {
    return data_folder / "defaults.ini";
}

// The data folder named on the command line, else the default one; nothing (after saying why) when
// the user has no home folder to hold it.
std::optional<std::string> DataFolder(const std::string& given, CommandContext& context) {
    // A folder given on the command line is used as is; whether it exists is not checked here.
    if (!given.empty()) {
        return given;
    }
    std::string why;
    const auto folder = TConsoleFolders::DefaultDataFolder(&why);
    if (!folder) {
        // The message ends in "with --data", so the reason is followed by the way around it.
        context.err << "glxctl: " << why << " with --data\n";
        return std::nullopt;
    }
    return folder->string();
}

// leftJustified pads but does not cut, so Cell("PC", 24) is 25 characters, and a name longer than
// the width pushes the later columns right.
QString Cell(const QString& text, int width) {
    return text.leftJustified(width) + QLatin1Char(' ');
}

// Fixed notation with three decimals, e.g. 1.5 days gives "1.500".
QString Days(double days) {
    return QString::number(days, 'f', 3);
}

QString Duration(double days) {
    const QString text = SavedDurationText(days);
    // An empty duration text is shown as "None" so the column is never blank.
    return text.isEmpty() ? QStringLiteral("None") : text;
}

bool ParseDate(const std::string& text, const char* option, TDateTime& value,
               CommandContext& context) {
    // Qt::ISODate accepts yyyy-mm-dd; an impossible date such as 2023-02-30 gives an invalid QDate
    // and is refused.
    const QDate date = QDate::fromString(QString::fromStdString(text), Qt::ISODate);
    if (!date.isValid()) {
        context.err << "glxctl: " << option << ": not a date (yyyy-mm-dd): " << text << '\n';
        return false;
    }
    // The target is written only after the date has been checked.
    value = EncodeDate(date.year(), date.month(), date.day());
    return true;
}

// Checks the options and gathers what the run needs; false (with a message) when they do not fit.
bool Prepare(const ReportOptions& options, ReportRun& run, CommandContext& context) {
    // Trimmed so a host of blanks counts as no host; IsEmbedded on the next lines reads this
    // field.
    run.params.hostName = QString::fromStdString(options.host).trimmed();
    run.params.port = options.port;
    const QString file = QString::fromStdString(options.store);
    run.params.databaseFile = run.params.IsEmbedded() ? QFileInfo(file).absoluteFilePath() : file;
    if (!options.password_file.empty()) {
        TSecret password;
        // The why string is scoped to this check; on failure the password is left unset and the
        // run stops.
        if (std::string why; !ReadSecretFile(options.password_file, password, why)) {
            context.err << "glxctl: " << why << '\n';
            return false;
        }
        // Decoded as UTF-8 and trimmed, which drops surrounding whitespace such as the file's line
        // end.
        run.params.password =
            QString::fromUtf8(password.View().data(), static_cast<qsizetype>(password.size()))
                .trimmed();
    }
    // Only an in-process file can be checked locally; a server path is left to the connection.
    if (run.params.IsEmbedded() && !QFileInfo::exists(run.params.databaseFile)) {
        context.err << "glxctl: Cannot find storage file: " << Text(run.params.databaseFile)
                    << '\n';
        return false;
    }
    // Only --from is tested because CLI11's needs() guarantees --to with it; the && short-circuits
    // so a bad --from stops before --to is parsed.
    if (!options.from.empty() && (!ParseDate(options.from, "--from", run.period.Start, context) ||
                                  !ParseDate(options.to, "--to", run.period.End, context))) {
        return false;
    }
    // Equal dates pass this check; only a start after the end is refused.
    if (run.period.Start > run.period.End) {
        context.err << "glxctl: --from is after --to\n";
        return false;
    }
    // Monthly reads by --year, and schemes and wake read no period, so dates are refused rather
    // than silently ignored.
    if (run.period.Dated() &&
        (options.type == "monthly" || options.type == "schemes" || options.type == "wake")) {
        context.err << "glxctl: the " << options.type << " report takes no --from and --to\n";
        return false;
    }
    // The wake run has no rendered layout; RunWakeups relies on this and never calls
    // WriteRendered.
    if (options.type == "wake" &&
        (!options.pdf.empty() || !options.text_export.empty() || !options.csv_export.empty())) {
        // Said rather than ignored: a run that writes no file must not look like one that did.
        context.err << "glxctl: the wake report is printed from the console's window; here it "
                       "takes --csv only\n";
        return false;
    }
    // Resolved after the store and date checks, so a folder problem is reported only once those
    // pass.
    const std::optional<std::string> data_folder = DataFolder(options.data_folder, context);
    if (!data_folder) {
        return false;
    }
    run.data_folder = QString::fromStdString(*data_folder);
    if (!options.locale.empty()) {
        // Qt uses the C locale for a name it cannot parse, so a mistyped --locale does not fail
        // here.
        run.format.Locale = QLocale(QString::fromStdString(options.locale));
    }
    // Taken once, so every file of this run carries the same time.
    run.format.Now = QDateTime::currentDateTime();
    // defaults.ini is written in the user's number format, whatever format the report is shown in.
    const TSavingsFactors factors =
        ReadSavingsFactors(DefaultsIniFile(*data_folder), QLocale::system());
    run.format.Factors = factors.Conversions;
    run.carbon = factors.Carbon;
    // Only savings, cost, carbon and monthly convert days into cost or carbon, so only they stop
    // on unusable factors.
    const bool uses_factors = options.type != "hours" && options.type != "pcs" &&
                              options.type != "schemes" && options.type != "wake";
    if (uses_factors && !factors.Usable()) {
        // Each problem is listed before the advice line, so all bad factors are reported in one
        // run.
        for (const QString& problem : factors.Problems) {
            context.err << "glxctl: " << Text(problem) << '\n';
        }
        context.err << "glxctl: correct it with glxctl config --wattage, --cost-per-kwh or "
                       "--co2-factor\n";
        return false;
    }
    return true;
}

// DecodeDate splits the stored TDateTime into year, month and day for a QDate.
QString ShortDate(TDateTime value, const QLocale& locale) {
    const DateParts parts = DecodeDate(value);
    return locale.toString(QDate(parts.year, parts.month, parts.day), QLocale::ShortFormat);
}

QString PeriodText(const ReportRun& run) {
    if (!run.period.Dated()) {
        return QStringLiteral("all stored events");
    }
    // Describes End as the midnight that opens that day, with a wake at exactly that moment
    // counted.
    return QStringLiteral("events that woke from %1 up to midnight at the start of %2, a wake at "
                          "exactly that midnight included")
        .arg(ShortDate(run.period.Start, run.format.Locale),
             ShortDate(run.period.End, run.format.Locale));
}

void PrintHeader(const char* title, bool power_tasks, const ReportRun& run,
                 CommandContext& context) {
    // E.g. "Savings via power tasks (all stored events)" for an undated run with --power-tasks.
    context.out << title << (power_tasks ? " via power tasks" : "") << " (" << Text(PeriodText(run))
                << ")\n";
}

void PrintFactors(const ReportRun& run, CommandContext& context) {
    const TConversionFactors& f = run.format.Factors;
    // The doubles go through the stream's default formatting, not the report locale.
    context.out << "Conversion factors: " << f.WattagePerPC << " W per PC, " << f.CostPerKwh
                << " per kWh, " << f.CO2PerKwh << " kgCO2e per kWh\n";
    // The per-year list is described with the C locale, independent of --locale.
    if (run.carbon.HasYears()) {
        context.out << "Carbon factors by year of saving (defaults.ini [CO2 By Year]): "
                    << Text(run.carbon.Describe(QLocale::c())) << '\n';
    }
}

// The carbon of each row with the factor of the year each saving happened in, when defaults.ini
// has such factors; otherwise none (the single factor applies).
std::optional<std::vector<double>> CarbonPerRow(const std::vector<TPCSavingsRow>& rows,
                                                TReportMode mode, const ReportRun& run) {
    // Null tells callers to compute carbon from the single factor with CarbonText.
    if (!run.carbon.HasYears()) {
        return std::nullopt;
    }
    // Reads the savings again split by year; callers index the result with the row index, so it
    // has one value per row in the rows' order.
    return KgCO2PerRow(rows, ReadPCSavingsByYear(run.params, mode, run.period),
                       run.format.Factors.WattagePerPC, run.carbon);
}

// The monthly report's factors: the year's own carbon factor where defaults.ini has one.
TCsvFormat MonthlyFormat(const ReportRun& run, int year) {
    // A copy, so run.format keeps the single factor for the other output lines.
    TCsvFormat format = run.format;
    format.Factors.CO2PerKwh = run.carbon.ForYear(year);
    return format;
}

// The printed layouts of the report: a PDF file, and the text and CSV exports of its pages.
bool WriteRendered(const ReportOptions& options, const std::vector<TReportDocument>& documents,
                   CommandContext& context) {
    // Failures accumulate: one failed output does not stop the remaining ones.
    bool ok = true;
    // Shared by every write; it is printed only right after the call that failed.
    QString error;
    if (!options.pdf.empty()) {
        const QString file = QString::fromStdString(options.pdf);
        if (WriteReportPdf(documents, file, &error)) {
            context.out << "PDF report written to " << options.pdf << '\n';
        } else {
            context.err << "glxctl: " << Text(error) << '\n';
            ok = false;
        }
    }
    // Each export is paired with its filter so one loop handles both; the pointers refer into
    // options, which outlives the loop.
    const std::pair<const std::string*, TExportFilter> exports[] = {
        {&options.text_export, TextExportFilter()}, {&options.csv_export, CsvExportFilter()}};
    for (const auto& [path, filter] : exports) {
        if (path->empty()) {
            continue;
        }
        if (WriteReportExport(documents, filter, QString::fromStdString(*path), &error)) {
            context.out << "Report exported to " << *path << '\n';
        } else {
            context.err << "glxctl: " << Text(error) << '\n';
            ok = false;
        }
    }
    return ok;
}

// True when any of the PDF, text or CSV export paths was given.
bool Renders(const ReportOptions& options) {
    return !options.pdf.empty() || !options.text_export.empty() || !options.csv_export.empty();
}

// The template is chosen by the data's own TemplateName before laying it out.
TReportDocument Laid(TReportData data) {
    const TReportTemplate layout = ReportTemplate(data.TemplateName);
    return LayoutReport(layout, std::move(data));
}

// Writes one report file and says where; false when it could not be written.
bool WriteFile(const TCsvReport& report, const ReportRun& run, CommandContext& context) {
    // Writes into the data folder's report subfolder, named by CsvReportFolder.
    const TCsvWriteResult result = WriteCsvReport(report, CsvReportFolder(run.data_folder));
    switch (result.Result) {
    case TCsvWriteResult::Status::Written:
        context.out << "Your CSV report has been stored in filename: " << Text(report.FileName)
                    << " in FolderName: " << Text(CsvReportFolder(run.data_folder)) << '\n';
        return true;
    // An empty report counts as success, so no rows does not raise the exit code.
    case TCsvWriteResult::Status::Empty:
        context.out << "Nothing to write to " << Text(report.FileName)
                    << ": the report has no rows\n";
        return true;
    // Breaks to the shared error message below; a status outside the three named ones also ends
    // there.
    case TCsvWriteResult::Status::Failed:
        break;
    }
    context.err << "glxctl: " << Text(result.Error) << '\n';
    return false;
}

// Hours, cost and carbon side by side for every PC, and the total.
int RunSavings(const ReportOptions& options, const ReportRun& run, CommandContext& context) {
    // Each figure has a plain mode and a power-task mode; --power-tasks picks the latter.
    const TReportMode mode =
        options.power_tasks ? TReportMode::HoursByPowerTasks : TReportMode::Hours;
    const auto rows = ReadPCSavings(run.params, mode, run.period);
    const TConversionFactors& f = run.format.Factors;
    const QLocale& locale = run.format.Locale;
    const TReportMode carbon_mode =
        options.power_tasks ? TReportMode::CarbonByPowerTasks : TReportMode::Carbon;
    // One carbon value per row from per-year factors, or null when defaults.ini has none.
    const auto kg = CarbonPerRow(rows, carbon_mode, run);
    PrintHeader("Savings", options.power_tasks, run, context);
    // Widths 24, 15, 10, 32 and 14 match the Cell calls in the line lambda below; the last column
    // is unpadded.
    context.out << Text(Cell(QStringLiteral("PC"), 24) + Cell(QStringLiteral("IP address"), 15) +
                        Cell(QStringLiteral("Days"), 10) + Cell(QStringLiteral("Time saved"), 32) +
                        Cell(QStringLiteral("Cost saved"), 14) + QStringLiteral("kgCO2 reduced"))
                << '\n';
    // own_kg, when present, replaces the single-factor carbon; the other columns are computed from
    // days.
    auto line = [&](const QString& name, const QString& ip, double days,
                    std::optional<double> own_kg) {
        context.out << Text(Cell(name, 24) + Cell(ip, 15) + Cell(Days(days), 10) +
                            Cell(Duration(days), 32) +
                            Cell(CostText(f.CostPerKwh, f.WattagePerPC, days, locale), 14) +
                            (own_kg ? KgCO2Text(*own_kg, locale)
                                    : CarbonText(true, f.CO2PerKwh, f.WattagePerPC, days, locale)))
                    << '\n';
    };
    // Summed only from per-year values; stays 0 and unused when kg is null.
    double total_kg = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const TPCSavingsRow& row = rows[i];
        line(row.Computer, row.IPAddress, row.Days,
             kg ? std::optional<double>((*kg)[i]) : std::nullopt);
        total_kg += kg ? (*kg)[i] : 0;
    }
    // The total line uses TotalDays; with per-year factors its carbon is the sum of the rows'
    // values, not a single-factor result on the total days.
    line(QStringLiteral("Total (%1 PCs)").arg(rows.size()), QString(), TotalDays(rows),
         kg ? std::optional<double>(total_kg) : std::nullopt);
    PrintFactors(run, context);
    // Short-circuits: with no export paths rendered is true and nothing is laid out; otherwise
    // hours, cost and carbon pages are written in that order.
    const bool rendered =
        !Renders(options) ||
        WriteRendered(
            options,
            {Laid(HoursReportData(rows, options.power_tasks, run.period, run.format)),
             Laid(CostReportData(
                 rows, options.power_tasks ? TReportMode::CostByPowerTasks : TReportMode::Cost,
                 run.period, run.format)),
             Laid(CostReportData(rows, carbon_mode, run.period, run.format, kg))},
            context);
    // Without --csv the exit code reflects only the rendered files.
    if (!options.csv) {
        return rendered ? 0 : 1;
    }
    // Each of the three files is written in its own statement, so a failure in one does not skip
    // the others.
    const bool hours =
        WriteFile(HoursCsvReport(rows, options.power_tasks, run.period, run.format), run, context);
    const bool cost = WriteFile(
        CostCsvReport(rows, options.power_tasks ? TReportMode::CostByPowerTasks : TReportMode::Cost,
                      run.period, run.format),
        run, context);
    const bool carbon =
        WriteFile(CostCsvReport(rows, carbon_mode, run.period, run.format, kg), run, context);
    return rendered && hours && cost && carbon ? 0 : 1;
}

// One figure per PC: hours, cost or carbon.
int RunFigure(const ReportOptions& options, const ReportRun& run, CommandContext& context) {
    // hours gives 0, cost 2, anything else (carbon) 4.
    const int base = options.type == "hours" ? 0 : options.type == "cost" ? 2 : 4;
    // The cast assumes the modes are numbered in pairs, each plain mode followed by its power-task
    // mode; e.g. cost with --power-tasks gives 2 + 1 = 3.
    const TReportMode mode = static_cast<TReportMode>(base + (options.power_tasks ? 1 : 0));
    const auto rows = ReadPCSavings(run.params, mode, run.period);
    const TConversionFactors& f = run.format.Factors;
    const QLocale& locale = run.format.Locale;
    // Per-year carbon applies only to the carbon figure.
    const auto kg = base == 4 ? CarbonPerRow(rows, mode, run) : std::nullopt;
    const char* titles[] = {"Total hours saved", "Total cost saved", "Carbon emissions reduced"};
    // base / 2 maps 0, 2, 4 onto the three titles.
    PrintHeader(titles[base / 2], options.power_tasks, run, context);
    const QString value_title = base == 0   ? QStringLiteral("Days")
                                : base == 2 ? QStringLiteral("Cost Saved")
                                            : QStringLiteral("kgCO2 Reduced");
    context.out << Text(Cell(QStringLiteral("Computer"), 24) +
                        Cell(QStringLiteral("IP Address"), 15) +
                        Cell(QStringLiteral("Total Time"), 32) + value_title)
                << '\n';
    auto line = [&](const QString& name, const QString& ip, double days,
                    std::optional<double> own_kg) {
        // The value column is days, cost, or carbon; for carbon, per-year values are used when
        // present.
        const QString value = base == 0   ? Days(days)
                              : base == 2 ? CostText(f.CostPerKwh, f.WattagePerPC, days, locale)
                              : own_kg
                                  ? KgCO2Text(*own_kg, locale)
                                  : CarbonText(true, f.CO2PerKwh, f.WattagePerPC, days, locale);
        context.out << Text(Cell(name, 24) + Cell(ip, 15) + Cell(Duration(days), 32) + value)
                    << '\n';
    };
    double total_kg = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const TPCSavingsRow& row = rows[i];
        line(row.Computer, row.IPAddress, row.Days,
             kg ? std::optional<double>((*kg)[i]) : std::nullopt);
        total_kg += kg ? (*kg)[i] : 0;
    }
    line(QStringLiteral("Total (%1 PCs)").arg(rows.size()), QString(), TotalDays(rows),
         kg ? std::optional<double>(total_kg) : std::nullopt);
    // The hours figure uses no conversion, so its factors are not printed.
    if (base != 0) {
        PrintFactors(run, context);
    }
    const bool rendered =
        !Renders(options) ||
        WriteRendered(
            options,
            {base == 0 ? Laid(HoursReportData(rows, options.power_tasks, run.period, run.format))
                       : Laid(CostReportData(rows, mode, run.period, run.format, kg))},
            context);
    if (!options.csv) {
        return rendered ? 0 : 1;
    }
    const TCsvReport report =
        base == 0 ? HoursCsvReport(rows, options.power_tasks, run.period, run.format)
                  : CostCsvReport(rows, mode, run.period, run.format, kg);
    // && binds before ?:, and WriteFile is evaluated first, so the CSV file is written even when
    // rendering failed.
    return WriteFile(report, run, context) && rendered ? 0 : 1;
}

int RunPCs(const ReportOptions& options, const ReportRun& run, CommandContext& context) {
    // Only PCs with events in the run's period are listed.
    const auto rows = ReadPowerTaskPCs(run.params, run.period);
    // Always false: the list is by definition of power tasks, so the header adds no suffix.
    PrintHeader("PCs suspended by power tasks", false, run, context);
    context.out << Text(Cell(QStringLiteral("Computer"), 24) + QStringLiteral("IP Address"))
                << '\n';
    for (const TPCListRow& row : rows) {
        context.out << Text(Cell(row.Computer, 24) + row.IPAddress) << '\n';
    }
    context.out << rows.size() << " PC(s)\n";
    const bool rendered =
        !Renders(options) ||
        WriteRendered(options, {Laid(PCReportData(rows, run.period, run.format))}, context);
    if (!options.csv) {
        return rendered ? 0 : 1;
    }
    // As in RunFigure, the CSV is written whether or not rendering succeeded.
    return WriteFile(PCListCsvReport(rows, run.period, run.format), run, context) && rendered ? 0
                                                                                              : 1;
}

int RunMonthly(const ReportOptions& options, const ReportRun& run, CommandContext& context) {
    // 0 means this year; the option's check keeps a given year between 2000 and 3000.
    const int year = options.year != 0 ? options.year : QDate::currentDate().year();
    const TMonthlySavings months = ReadMonthlySavings(run.params, year, options.power_tasks);
    // All cost and carbon figures of the year use this format, including its per-year carbon
    // factor.
    const TCsvFormat format = MonthlyFormat(run, year);
    const TConversionFactors& f = format.Factors;
    const QLocale& locale = format.Locale;
    context.out << "Monthly Breakdown - Total Savings"
                << (options.power_tasks ? " via Power Tasks" : "") << " for year: " << year << '\n';
    context.out << Text(Cell(QStringLiteral("Month"), 10) + Cell(QStringLiteral("Time Saved"), 32) +
                        Cell(QStringLiteral("Cost Saved"), 14) + QStringLiteral("kgCO2 Saved"))
                << '\n';
    auto line = [&](const QString& name, double days) {
        context.out << Text(Cell(name, 10) + Cell(Duration(days), 32) +
                            Cell(CostText(f.CostPerKwh, f.WattagePerPC, days, locale), 14) +
                            CarbonText(true, f.CO2PerKwh, f.WattagePerPC, days, locale))
                    << '\n';
    };
    double total = 0;
    for (int month = 1; month <= 12; ++month) {
        // months is indexed from 0, so January is months[0].
        const double days = months[static_cast<std::size_t>(month - 1)];
        total += days;
        line(MonthName(month), days);
    }
    // The total's cost and carbon are computed from the summed days with the same factors.
    line(QStringLiteral("Total"), total);
    PrintFactors(run, context);
    // Printed only when defaults.ini has per-year factors, since otherwise it repeats the single
    // factor.
    if (run.carbon.HasYears()) {
        context.out << "Carbon factor used for " << year << ": " << f.CO2PerKwh
                    << " kgCO2e per kWh\n";
    }
    const bool rendered =
        !Renders(options) ||
        WriteRendered(options, {Laid(MonthReportData(months, year, options.power_tasks, format))},
                      context);
    if (!options.csv) {
        return rendered ? 0 : 1;
    }
    return WriteFile(MonthlyCsvReport(months, year, options.power_tasks, format), run, context) &&
                   rendered
               ? 0
               : 1;
}

int RunSchemes(const ReportOptions& options, const ReportRun& run, CommandContext& context) {
    // Reads each PC's group and day schemes; the period is not used.
    const auto rows = ReadPCSchemes(run.params, run.data_folder);
    context.out << "Schemes in use\n";
    QString heading = Cell(QStringLiteral("Computer"), 24) + Cell(QStringLiteral("Group"), 20);
    // Monday to Saturday are padded to 16; Sunday is appended last without padding, so lines end
    // without trailing blanks.
    for (const char* day : {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"}) {
        heading += Cell(QLatin1String(day), 16);
    }
    context.out << Text(heading + QStringLiteral("Sunday")) << '\n';
    for (const TPCSchemesRow& row : rows) {
        QString line = Cell(row.Computer, 24) + Cell(row.Group, 20);
        // Schemes[0] to Schemes[6] follow the heading, Monday to Sunday.
        for (std::size_t day = 0; day < 6; ++day) {
            line += Cell(row.Schemes[day], 16);
        }
        context.out << Text(line + row.Schemes[6]) << '\n';
    }
    context.out << rows.size() << " PC(s)\n";
    const bool rendered =
        !Renders(options) ||
        WriteRendered(options, {Laid(SchemeReportData(rows, run.format))}, context);
    if (!options.csv) {
        return rendered ? 0 : 1;
    }
    return WriteFile(SchemesCsvReport(rows, run.format), run, context) && rendered ? 0 : 1;
}

int RunWakeups(const ReportOptions& options, const ReportRun& run, CommandContext& context) {
    // Null means the records could not be read, which is reported as exit code 1 rather than an
    // empty list.
    const auto rows = TWakeRecords(run.params).FailedWakes();
    if (!rows) {
        context.err << "glxctl: the wake-ups cannot be read\n";
        return 1;
    }
    context.out << "PCs that did not wake when asked\n";
    context.out << Text(Cell(QStringLiteral("Computer"), 24) + Cell(QStringLiteral("Address"), 16) +
                        Cell(QStringLiteral("Wake-up sent"), 20) + QStringLiteral("Watched"))
                << '\n';
    for (const TFailedWake& row : *rows) {
        const DateParts date = DecodeDate(row.sent);
        const TimeParts time = DecodeTime(row.sent);
        // A non-positive sent time is shown blank; otherwise it is printed in a fixed yyyy-MM-dd
        // hh:mm:ss form, not in the report locale.
        const QString sent = row.sent > 0 ? QDateTime(QDate(date.year, date.month, date.day),
                                                      QTime(time.hour, time.minute, time.second))
                                                .toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"))
                                          : QString();
        context.out << Text(Cell(row.name, 24) + Cell(row.ip, 16) + Cell(sent, 20) +
                            QStringLiteral("%1 s").arg(row.watched_seconds))
                    << '\n';
    }
    context.out << rows->size() << " PC(s)\n";
    // Prepare refused every export for this type, so only --csv remains to handle.
    if (!options.csv) {
        return 0;
    }
    return WriteFile(WakeCsvReport(*rows, run.format), run, context) ? 0 : 1;
}

int Run(const ReportOptions& options, CommandContext& context) {
    ReportRun run;
    if (!Prepare(options, run, context)) {
        // 2 separates refused options from a run that failed while reading or writing.
        return 2;
    }
    // Only StoreError is turned into a message; any other exception leaves Run.
    try {
        if (options.type == "savings") {
            return RunSavings(options, run, context);
        }
        if (options.type == "pcs") {
            return RunPCs(options, run, context);
        }
        if (options.type == "monthly") {
            return RunMonthly(options, run, context);
        }
        if (options.type == "schemes") {
            return RunSchemes(options, run, context);
        }
        if (options.type == "wake") {
            return RunWakeups(options, run, context);
        }
        // Reached by hours, cost and carbon, the only types left after IsMember.
        return RunFigure(options, run, context);
    } catch (const StoreError& error) {
        context.err << "glxctl: " << error.what() << '\n';
        return 1;
    }
}

// "config --wattage/--cost-per-kwh/--co2-factor": the conversion factors of defaults.ini, given
// in the user's number format or the plain one.
struct ConversionOptions {
    // Each factor is set only when its option was given; unset ones keep the value read from
    // defaults.ini.
    std::optional<double> wattage;
    std::optional<double> cost_per_kwh;
    std::optional<double> co2_factor;
};

// Takes a factor in the user's number format or the plain one; a factor that is no number above
// zero is refused with the conversion window's words.
CLI::Option* AddFactorOption(CLI::App& command, const std::string& name,
                             std::optional<double>& target, const std::string& description,
                             const std::string& invalid) {
    // The callback receives the raw text, so the value is parsed here in the system locale and not
    // by CLI11.
    return command.add_option_function<std::string>(
        name,
        [&target, invalid](const std::string& text) {
            const std::optional<double> value = ReadDecimal(text, QLocale::system());
            // !(*value > 0) also refuses NaN, which fails every comparison, as well as zero and
            // negatives.
            if (!value || !(*value > 0)) {
                // CLI11 reports this as a validation error, e.g. "Not a valid unit cost: abc".
                throw CLI::ValidationError(invalid + ": " + text);
            }
            target = *value;
        },
        description);
}

int RunConversionOptions(const ConversionOptions& options, const CLI::App& config,
                         CommandContext& context) {
    const std::optional<std::string> data =
        DataFolder(config.get_option("--data")->as<std::string>(), context);
    if (!data) {
        return 1;
    }
    const std::filesystem::path file = DefaultsIniFile(*data);
    std::vector<std::string> problems;
    // Factors that cannot be read are listed in problems and, per the message printed below,
    // replaced by their defaults.
    TConversionFactors factors = TConversionFactors::Read(file, QLocale::system(), &problems);
    const bool change = options.wattage || options.cost_per_kwh || options.co2_factor;
    if (change) {
        // Writing all three would replace an unreadable factor by its default unseen: such a
        // factor must be given as well.
        const std::pair<const char*, bool> given[] = {
            {"Not a valid power value", options.wattage.has_value()},
            {"Not a valid unit cost", options.cost_per_kwh.has_value()},
            {"Not a valid conversion factor", options.co2_factor.has_value()}};
        // All problems are checked before returning, so every factor that must also be given is
        // named at once.
        bool refused = false;
        for (const std::string& problem : problems) {
            for (const auto& [invalid, set] : given) {
                // Matching is by prefix: a problem text begins with the same words AddFactorOption
                // uses for that factor.
                if (!set && problem.starts_with(invalid)) {
                    context.err << "glxctl: " << problem << ": give this factor too\n";
                    refused = true;
                }
            }
        }
        if (refused) {
            return 1;
        }
        // Every unreadable factor was given on the command line if this point is reached, so none
        // of the read problems remain.
        problems.clear();
        // value_or keeps the value read from the file for factors not given.
        factors.WattagePerPC = options.wattage.value_or(factors.WattagePerPC);
        factors.CostPerKwh = options.cost_per_kwh.value_or(factors.CostPerKwh);
        factors.CO2PerKwh = options.co2_factor.value_or(factors.CO2PerKwh);
        std::string error;
        // Written in the system locale, the same one used to read defaults.ini.
        if (!factors.Write(file, QLocale::system(), &error)) {
            context.err << "glxctl: " << error << '\n';
            return 1;
        }
    }
    // Without changes this only reads: problems are printed as warnings and the exit code stays 0.
    for (const std::string& problem : problems) {
        context.err << "glxctl: " << problem << " (the default is used)\n";
    }
    context.out << (change ? "Wrote " : "Read ") << file.string() << ": " << factors.WattagePerPC
                << " W per PC, " << factors.CostPerKwh << " per kWh, " << factors.CO2PerKwh
                << " kgCO2e per kWh\n";
    return 0;
}

} // namespace

void AddConversionConfigOptions(CLI::App& config, CommandContext& context) {
    // Shared so the factor options' targets, captured by reference in their callbacks, stay alive
    // as long as the parse callback holds this pointer.
    auto options = std::make_shared<ConversionOptions>();
    AddFactorOption(config, "--wattage", options->wattage,
                    "average power of a PC with its monitor in watts (defaults.ini)",
                    "Not a valid power value");
    AddFactorOption(config, "--cost-per-kwh", options->cost_per_kwh,
                    "electricity cost per unit (kWh) (defaults.ini)", "Not a valid unit cost");
    AddFactorOption(config, "--co2-factor", options->co2_factor,
                    "conversion factor kWh -> kgCO2e (defaults.ini)",
                    "Not a valid conversion factor");
    // Runs once the command line of "config" is parsed and checked, before the settings are saved.
    config.parse_complete_callback([options, &config, &context] {
        // A nonzero code is stored and thrown as RuntimeError so CLI11 stops before config's later
        // steps run.
        if (const int code = RunConversionOptions(*options, config, context); code != 0) {
            context.exit_code = code;
            throw CLI::RuntimeError(code);
        }
    });
}

void AddReportCommands(CLI::App& app, CommandContext& context) {
    // Shared with the report callback so the options bound to CLI11 outlive this function.
    auto options = std::make_shared<ReportOptions>();
    CLI::App* report = app.add_subcommand(
        "report", "print the hours, cost and CO2 saved per PC and in total; --csv writes the "
                  "report files into the data folder's CSVreportFiles");
    // The only required option; every report needs a store.
    report->add_option("--store", options->store, "database file (on the server with --host)")
        ->required();
    report->add_option("--host", options->host,
                       "Firebird server; without it the file is opened in-process");
    report->add_option("--port", options->port, "Firebird server port")
        ->capture_default_str()
        ->check(CLI::Range(1, 65535));
    // CLI11 checks the file exists before Prepare reads it.
    report
        ->add_option("--password-file", options->password_file,
                     "file whose first line is the database password")
        ->check(CLI::ExistingFile);
    report->add_option("--data", options->data_folder,
                       "the console's data folder (defaults.ini, CSVreportFiles; default: "
                       "<common app data>/Ombrix/Greenlatch)");
    report
        ->add_option("--type", options->type,
                     "savings: hours, cost and CO2 together; hours, cost, carbon: one figure; "
                     "pcs: the PCs suspended by power tasks; monthly: the months of --year; "
                     "schemes: every PC's group and day schemes; wake: the PCs that did not "
                     "wake when asked")
        ->capture_default_str()
        ->check(CLI::IsMember(
            {"savings", "hours", "cost", "carbon", "pcs", "monthly", "schemes", "wake"}));
    report->add_flag("--power-tasks", options->power_tasks,
                     "count only the events of the console's own power tasks and commands");
    CLI::Option* from = report->add_option(
        "--from", options->from, "count the events that woke on or after this date (yyyy-mm-dd)");
    CLI::Option* to = report->add_option(
        "--to", options->to,
        "... and up to midnight at the start of this date (yyyy-mm-dd), a wake at exactly that "
        "midnight included, as the report windows do");
    // Mutual needs() make CLI11 refuse --from or --to alone; Prepare relies on this and tests only
    // --from.
    from->needs(to);
    to->needs(from);
    // The upper and lower bounds keep the year within what RunMonthly is asked to read.
    report->add_option("--year", options->year, "year of the monthly report (default: this year)")
        ->check(CLI::Range(2000, 3000));
    report->add_flag("--csv", options->csv,
                     "also write the CSV file(s) into <data folder>/CSVreportFiles");
    report->add_option("--pdf", options->pdf,
                       "also draw the printed report into this PDF file (A4; needs no display)");
    report->add_option("--text-export", options->text_export,
                       "also export the printed report's pages as a tab-separated text file");
    report->add_option("--csv-export", options->csv_export,
                       "also export the printed report's pages as a comma-separated file");
    report->add_option("--locale", options->locale,
                       "locale of the currency, date and time formats, e.g. en_GB (default: the "
                       "system's)");
    // The command's exit code is whatever Run returns: 0, 1 or 2.
    report->callback([options, &context] { context.exit_code = Run(*options, context); });
}

} // namespace glx::glxctl
