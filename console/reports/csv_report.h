#pragma once

#include "console/data/wake_records.h"
#include "console/engine/console_settings.h"
#include "console/reports/report_rows.h"

#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <array>
#include <optional>
#include <vector>

namespace glx {

// One CSV report file as it is written: its proposed name, the first line's title and time
// stamp, the headings (line 3) and the rows in display order.
struct TCsvReport {
    QString FileName;
    QString Title;
    QString Stamp;
    QStringList Headings;
    QList<QStringList> Rows;
    QChar Separator = QLatin1Char(','); // CsvSeparator of the report's locale
};

// What the report files are formatted with: the locale's formats, the moment of writing and the
// conversion factors read when the report was made.
struct TCsvFormat {
    QLocale Locale = QLocale::system();
    QDateTime Now;
    TConversionFactors Factors;
};

// A name as a spreadsheet keeps it: a cell that starts with a character that makes it a formula
// ("=", "+", "-", "@", or a tab or carriage return) gets an apostrophe in front.
QString SpreadsheetText(const QString& name);
// The UTF-8 byte order mark that tells a spreadsheet how the file is encoded ("£", names).
QByteArray Utf8ByteOrderMark();

// The field separator a spreadsheet set to the locale splits a CSV file at: "," where the
// locale's decimal sign is a full stop (the plain form), ";" where it is anything else (a
// spreadsheet there takes "," as the decimal sign).
QChar CsvSeparator(const QLocale& locale);
// A plain number with a full stop ("1254.50") as such a spreadsheet reads it: the full stop
// becomes the locale's decimal sign where the separator is ";" ("1254,50" for de_DE).
QString CsvNumber(const QString& plain, const QLocale& locale);

// One field: always enclosed in double quotes, a quote inside the value doubled, so a value with a
// comma, a quote or a line break keeps its place in the file.
QString CsvField(const QString& value);
// The lines of the file, each ending in CR LF, fields joined by the report's separator: line 1 the
// title, the stamp and empty fields up to the headings' width, line 2 empty fields, line 3 the
// headings, line 4 empty fields, then the rows. UTF-8 behind a byte order mark.
QByteArray CsvReportText(const TCsvReport& report);

// The data folder's "CSVreportFiles" folder, with a trailing delimiter.
QString CsvReportFolder(const QString& data_folder);

// The outcome of writing one report file.
struct TCsvWriteResult {
    enum class Status { Written, Empty, Failed };
    Status Result = Status::Failed;
    QString Path;  // the file written (or that would have been)
    QString Error; // why it failed
};
// Writes the report into the folder (made when missing) under its proposed name, replacing a file
// of that name; the new file appears whole or not at all. A report without rows writes nothing.
TCsvWriteResult WriteCsvReport(const TCsvReport& report, const QString& folder);

// The date part of a dated report's file name: "Between", the start date, "and", the end date, each
// the short date text rearranged to year, month, day when it is 10 characters long and reduced to
// digits; when that does not give eight digits (a short date of another length or order), the ISO
// date's digits "yyyymmdd". Empty without a period.
QString FileNameDatePart(const TReportPeriod& period, const QLocale& locale);
// The date part of a dated report's title: " Between <start> and <end>" in the short date format.
QString TitleDatePart(const TReportPeriod& period, const QLocale& locale);
// The whole number of saved days, and the rest of a day as a time in the long time format.
QString FullDaysText(double days);
QString TimeOfDayText(double days, const QLocale& locale);

// The report files, one per report window. Names (PCs, addresses, groups, schemes) that start like
// a spreadsheet formula are written with an apostrophe in front; numbers are written as they are.
TCsvReport HoursCsvReport(const std::vector<TPCSavingsRow>& rows, bool power_tasks,
                          const TReportPeriod& period, const TCsvFormat& format);
// Modes 2 and 3 (cost) and 4 and 5 (carbon). A carbon file takes each row's own figure when it is
// given one per row (the factors of the years the savings happened in, as the report shows them),
// otherwise the single factor of the format.
TCsvReport CostCsvReport(const std::vector<TPCSavingsRow>& rows, TReportMode mode,
                         const TReportPeriod& period, const TCsvFormat& format,
                         const std::optional<std::vector<double>>& kg_per_row = std::nullopt);
TCsvReport PCListCsvReport(const std::vector<TPCListRow>& rows, const TReportPeriod& period,
                           const TCsvFormat& format);
TCsvReport MonthlyCsvReport(const TMonthlySavings& months, int year, bool power_tasks,
                            const TCsvFormat& format);
TCsvReport SchemesCsvReport(const std::vector<TPCSchemesRow>& rows, const TCsvFormat& format);
// The PCs whose last wake-up was not answered, with when it was sent.
TCsvReport WakeCsvReport(const std::vector<TFailedWake>& rows, const TCsvFormat& format);

// The English month name, "January" for 1.
QString MonthName(int month);

} // namespace glx
