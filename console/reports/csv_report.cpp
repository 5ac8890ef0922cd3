/*
 * Builds the CSV files of the console's report windows and writes them to disk. Each report
 * function starts a TCsvReport with NewReport (title, time stamp, headings, the locale's
 * separator) and appends one row of text fields per record. CsvReportText then turns the report
 * into quoted, separator-joined CR LF lines behind a UTF-8 byte order mark, and WriteCsvReport
 * saves that text under the report's file name. Cost and carbon figures are first formatted as the
 * conversions of conversions.h show them, then reduced to plain numbers and given the locale's
 * decimal sign. Saved days are split into full days and a time of day from one rounded millisecond
 * count.
 */
#include "console/reports/csv_report.h"

#include "console/reports/conversions.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTime>
#include <cmath>

namespace glx {

namespace {

// 24 x 60 x 60 x 1000 milliseconds.
constexpr long long kMsPerDay = 86'400'000;

// Keeps only the characters QChar::isDigit accepts, in order, dropping separators and spaces.
QString Digits(const QString& text) {
    QString digits;
    for (const QChar c : text) {
        if (c.isDigit()) {
            digits += c;
        }
    }
    return digits;
}

// The calendar day of a day count, built from DecodeDate's year, month and day parts; the time of
// day is dropped.
QDate DateOfDayCount(TDateTime value) {
    const DateParts parts = DecodeDate(value);
    return QDate(parts.year, parts.month, parts.day);
}

QString ShortDateText(TDateTime value, const QLocale& locale) {
    return locale.toString(DateOfDayCount(value), QLocale::ShortFormat);
}

// Characters 7-10, 4-5 and 1-2 of a 10-character short date, digits only, when they make the eight
// digits of a year, a month and a day (a "dd/mm/yyyy" locale); the ISO date's digits otherwise, so
// that every period has a name of its own.
QString FileNameDate(TDateTime value, const QLocale& locale) {
    const QString text = ShortDateText(value, locale);
    if (text.size() == 10) {
        // For "25/12/2024" the pieces are "2024", "12" and "25", giving "20241225". For an ISO
        // short date "2024-12-25" they are "2-25", "4-" and "20", whose digits "225420" are only
        // six, so the fallback below is taken.
        const QString digits = Digits(text.mid(6, 4) + text.mid(3, 2) + text.mid(0, 2));
        if (digits.size() == 8) {
            return digits;
        }
    }
    // The ISO order needs no locale, so a short date of any length or order still gives eight
    // digits here.
    return DateOfDayCount(value).toString(QStringLiteral("yyyyMMdd"));
}

// The long time format without its time-zone name.
QString LongTimeFormat(const QLocale& locale) {
    QString format = locale.timeFormat(QLocale::LongFormat);
    // Removing every 't' drops the time-zone pattern, so "HH:mm:ss t" becomes "HH:mm:ss " and the
    // trim then removes the space left behind.
    format.remove(QLatin1Char('t'));
    return format.trimmed();
}

// The stamp of the file's first line: the short date of the moment of writing, a space, then the
// long time without a zone.
QString StampText(const QDateTime& now, const QLocale& locale) {
    return locale.toString(now.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           locale.toString(now.time(), LongTimeFormat(locale));
}

// The saved time in whole milliseconds, so that the full days and the time of day agree.
long long SavedMilliseconds(double days) {
    // Rounding once and splitting this one integer keeps the two columns consistent: 0.99999999999
    // days gives 86,400,000 ms, so 1 full day and 00:00:00 rather than 0 days and a time of
    // 24:00:00. 1.5 days gives 129,600,000 ms.
    return std::llround(SavedDays(days) * static_cast<double>(kMsPerDay));
}

// Fills everything but the rows, which each report function appends afterwards; the title gets a
// fixed prefix and the separator follows the format's locale.
TCsvReport NewReport(const QString& file_name, const QString& title, const QStringList& headings,
                     const TCsvFormat& format) {
    TCsvReport report;
    report.FileName = file_name;
    report.Title = QStringLiteral("Greenlatch - ") + title;
    report.Stamp = StampText(format.Now, format.Locale);
    report.Headings = headings;
    report.Separator = CsvSeparator(format.Locale);
    return report;
}

// The prefix carries the opening parenthesis: "Cost savings (" with "£" gives "Cost savings (£)".
QString CurrencyHeading(const QString& prefix, const QLocale& locale) {
    return prefix + CurrencySymbol(locale) + QLatin1Char(')');
}

} // namespace

// The emptiness test comes first because front() needs a character; an empty name is returned
// unchanged. "-5" becomes "'-5", "Lab-5" stays as it is.
QString SpreadsheetText(const QString& name) {
    static const QString kFormulaStarts = QStringLiteral("=+-@\t\r");
    return !name.isEmpty() && kFormulaStarts.contains(name.front()) ? QLatin1Char('\'') + name
                                                                    : name;
}

QByteArray Utf8ByteOrderMark() {
    return QByteArrayLiteral("\xEF\xBB\xBF");
}

// Compares the whole decimal sign text, so a locale whose sign is anything other than a single
// full stop gets ";".
QChar CsvSeparator(const QLocale& locale) {
    return locale.decimalPoint() == QStringLiteral(".") ? QLatin1Char(',') : QLatin1Char(';');
}

// Every full stop is replaced, so the plain text should hold only the decimal one, as the number
// texts of CostNumberText and CarbonNumberText do.
QString CsvNumber(const QString& plain, const QLocale& locale) {
    if (CsvSeparator(locale) == QLatin1Char(',')) {
        return plain;
    }
    QString number = plain;
    return number.replace(QLatin1Char('.'), locale.decimalPoint());
}

// Example: He said "hi" is written as "He said ""hi""" with the outer quotes added.
QString CsvField(const QString& value) {
    QString quoted = value;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QByteArray CsvReportText(const TCsvReport& report) {
    // At least one field, so a report without headings still gets a field on each of its empty
    // lines.
    const qsizetype width = std::max<qsizetype>(report.Headings.size(), 1);
    auto line = [&report](const QStringList& fields) {
        QStringList quoted;
        quoted.reserve(fields.size());
        for (const QString& field : fields) {
            quoted.append(CsvField(field));
        }
        return quoted.join(report.Separator) + QStringLiteral("\r\n");
    };
    // Padding only lengthens: with a single heading the first line still keeps both the title and
    // the stamp.
    QStringList first{report.Title, report.Stamp};
    while (first.size() < width) {
        first.append(QString());
    }
    // The blank second and fourth lines have as many empty fields as there are headings.
    const QStringList empty(width, QString());
    QString text = line(first) + line(empty) + line(report.Headings) + line(empty);
    // Rows are written with their own number of fields; nothing pads or cuts them to the headings'
    // width.
    for (const QStringList& row : report.Rows) {
        text += line(row);
    }
    // The byte order mark tells a spreadsheet that the file is UTF-8 ("£", names).
    return Utf8ByteOrderMark() + text.toUtf8();
}

QString CsvReportFolder(const QString& data_folder) {
    // cleanPath drops a trailing delimiter and doubled ones, so the appended part never produces
    // "//".
    QString folder = QDir::cleanPath(data_folder);
    return folder + QStringLiteral("/CSVreportFiles/");
}

TCsvWriteResult WriteCsvReport(const TCsvReport& report, const QString& folder) {
    TCsvWriteResult result;
    // The path is set before any check, so the Empty and failed results still name the file.
    result.Path = QDir(folder).filePath(report.FileName);
    // A report without rows is not written, and its folder is not created.
    if (report.Rows.isEmpty()) {
        result.Result = TCsvWriteResult::Status::Empty;
        return result;
    }
    // mkpath also succeeds when the folder is already there. On failure Result stays at its
    // default, Failed.
    if (!QDir().mkpath(folder)) {
        result.Error = QStringLiteral("Cannot create the folder %1").arg(folder);
        return result;
    }
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves any earlier file of that name untouched.
    QSaveFile file(result.Path);
    if (!file.open(QIODevice::WriteOnly)) {
        result.Error = QStringLiteral("Cannot write %1: %2").arg(result.Path, file.errorString());
        return result;
    }
    // A failed write is not checked here; QSaveFile remembers it and commit then returns false.
    file.write(CsvReportText(report));
    if (!file.commit()) {
        result.Error = QStringLiteral("Cannot write %1: %2").arg(result.Path, file.errorString());
        return result;
    }
    result.Result = TCsvWriteResult::Status::Written;
    return result;
}

// Example: "Between20240101and20241231" for a dd/mm/yyyy locale; an undated period leaves names
// like "GLX_HoursSaved.CSV".
QString FileNameDatePart(const TReportPeriod& period, const QLocale& locale) {
    if (!period.Dated()) {
        return {};
    }
    return QStringLiteral("Between") + FileNameDate(period.Start, locale) + QStringLiteral("and") +
           FileNameDate(period.End, locale);
}

QString TitleDatePart(const TReportPeriod& period, const QLocale& locale) {
    if (!period.Dated()) {
        return {};
    }
    return QStringLiteral(" Between ") + ShortDateText(period.Start, locale) +
           QStringLiteral(" and ") + ShortDateText(period.End, locale);
}

// Integer division of the rounded count: 1.5 days gives 129,600,000 / 86,400,000 = 1.
QString FullDaysText(double days) {
    return QString::number(SavedMilliseconds(days) / kMsPerDay);
}

QString TimeOfDayText(double days, const QLocale& locale) {
    // SavedDays turns a negative or non-number time into 0, so the remainder is never negative
    // and, being below 86,400,000, fits an int. For 1.5 days it is 43,200,000 ms, shown as
    // 12:00:00.
    const int rest = static_cast<int>(SavedMilliseconds(days) % kMsPerDay);
    return locale.toString(QTime::fromMSecsSinceStartOfDay(rest), LongTimeFormat(locale));
}

TCsvReport HoursCsvReport(const std::vector<TPCSavingsRow>& rows, bool power_tasks,
                          const TReportPeriod& period, const TCsvFormat& format) {
    // With power tasks the name gains "ByPowerTasks" and the title " by Power Tasks"; the columns
    // stay the same.
    const QString tasks_name = power_tasks ? QStringLiteral("ByPowerTasks") : QString();
    const QString tasks_title = power_tasks ? QStringLiteral(" by Power Tasks") : QString();
    TCsvReport report = NewReport(
        QStringLiteral("GLX_HoursSaved") + tasks_name + FileNameDatePart(period, format.Locale) +
            QStringLiteral(".CSV"),
        QStringLiteral("Total time saved") + tasks_title + TitleDatePart(period, format.Locale),
        {QStringLiteral("ComputerName"), QStringLiteral("IP-Address"), QStringLiteral("Full days"),
         QStringLiteral("Time")},
        format);
    for (const TPCSavingsRow& row : rows) {
        report.Rows.append({SpreadsheetText(row.Computer), SpreadsheetText(row.IPAddress),
                            FullDaysText(row.Days), TimeOfDayText(row.Days, format.Locale)});
    }
    return report;
}

TCsvReport CostCsvReport(const std::vector<TPCSavingsRow>& rows, TReportMode mode,
                         const TReportPeriod& period, const TCsvFormat& format,
                         const std::optional<std::vector<double>>& kg_per_row) {
    const bool carbon = mode == TReportMode::Carbon || mode == TReportMode::CarbonByPowerTasks;
    // Own figures are used only when there is exactly one per row; a list of another length is
    // ignored and every row uses the format's single factor.
    const bool own_kg = carbon && kg_per_row && kg_per_row->size() == rows.size();
    const bool power_tasks = CountsPowerTasksOnly(mode);
    const TConversionFactors& f = format.Factors;
    TCsvReport report = NewReport(
        QStringLiteral("GLX_") +
            (carbon ? QStringLiteral("CarbonSaved") : QStringLiteral("CostSaved")) +
            (power_tasks ? QStringLiteral("ByPowerTasks") : QString()) +
            FileNameDatePart(period, format.Locale) + QStringLiteral(".CSV"),
        (carbon ? QStringLiteral("Total kgCO2 saved") : QStringLiteral("Total cost saved")) +
            (power_tasks ? QStringLiteral(" by Power Tasks") : QString()) +
            TitleDatePart(period, format.Locale),
        {QStringLiteral("ComputerName"), QStringLiteral("IP-Address"), QStringLiteral("Full days"),
         QStringLiteral("Time"),
         carbon ? QStringLiteral("Carbon savings (kgCO2)")
                : CurrencyHeading(QStringLiteral("Cost savings ("), format.Locale)},
        format);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const TPCSavingsRow& row = rows[i];
        // Each figure is first formatted as the reports show it and then reduced, so its rounding
        // is that of the text: "£1,254.50" gives "1254.50" for en_GB, and "1.254,50 €" gives
        // "1254.50", then "1254,50" for de_DE. Carbon keeps the three decimals of "%5.3f".
        const QString value = CsvNumber(
            own_kg ? CarbonNumberText(KgCO2Text((*kg_per_row)[i], format.Locale), format.Locale)
            : carbon
                ? CarbonNumberText(
                      CarbonText(true, f.CO2PerKwh, f.WattagePerPC, row.Days, format.Locale),
                      format.Locale)
                : CostNumberText(CostText(f.CostPerKwh, f.WattagePerPC, row.Days, format.Locale),
                                 format.Locale),
            format.Locale);
        report.Rows.append({SpreadsheetText(row.Computer), SpreadsheetText(row.IPAddress),
                            FullDaysText(row.Days), TimeOfDayText(row.Days, format.Locale), value});
    }
    return report;
}

// Only names and addresses, no figures, so the file has two columns.
TCsvReport PCListCsvReport(const std::vector<TPCListRow>& rows, const TReportPeriod& period,
                           const TCsvFormat& format) {
    TCsvReport report =
        NewReport(QStringLiteral("GLX_PCsSuspendedByPowerTasks") +
                      FileNameDatePart(period, format.Locale) + QStringLiteral(".CSV"),
                  QStringLiteral("PCs Suspended by Greenlatch Power Tasks") +
                      TitleDatePart(period, format.Locale),
                  {QStringLiteral("ComputerName"), QStringLiteral("IP-Address")}, format);
    for (const TPCListRow& row : rows) {
        report.Rows.append({SpreadsheetText(row.Computer), SpreadsheetText(row.IPAddress)});
    }
    return report;
}

TCsvReport MonthlyCsvReport(const TMonthlySavings& months, int year, bool power_tasks,
                            const TCsvFormat& format) {
    const TConversionFactors& f = format.Factors;
    // Named by the year alone; there is no period part.
    TCsvReport report = NewReport(
        QStringLiteral("GLX_TotalSavingsForYear") + QString::number(year) +
            (power_tasks ? QStringLiteral("ByPowerTasks") : QString()) + QStringLiteral(".CSV"),
        QStringLiteral("Total Savings for Year: ") + QString::number(year) +
            (power_tasks ? QStringLiteral(" by Power Tasks") : QString()),
        {QStringLiteral("Month"), QStringLiteral("Full days"), QStringLiteral("Time"),
         CurrencyHeading(QStringLiteral("Cost Saved ("), format.Locale),
         QStringLiteral("CO2 Saved (Kg)")},
        format);
    // Always twelve rows, months without savings included, so this report is never skipped as
    // empty. It reads entries 0 to 11 of months.
    for (int month = 1; month <= 12; ++month) {
        const double days = months[static_cast<std::size_t>(month - 1)];
        report.Rows.append(
            {MonthName(month), FullDaysText(days), TimeOfDayText(days, format.Locale),
             CsvNumber(CostNumberText(CostText(f.CostPerKwh, f.WattagePerPC, days, format.Locale),
                                      format.Locale),
                       format.Locale),
             CsvNumber(CarbonNumberText(
                           CarbonText(true, f.CO2PerKwh, f.WattagePerPC, days, format.Locale),
                           format.Locale),
                       format.Locale)});
    }
    return report;
}

TCsvReport SchemesCsvReport(const std::vector<TPCSchemesRow>& rows, const TCsvFormat& format) {
    QStringList headings{QStringLiteral("ComputerName"), QStringLiteral("GroupName")};
    for (const char* day :
         {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"}) {
        headings.append(QStringLiteral("Scheme for ") + QLatin1String(day));
    }
    TCsvReport report = NewReport(QStringLiteral("GLX_Schemes.CSV"),
                                  QStringLiteral("Schemes in use report."), headings, format);
    // A row gets one field per scheme it holds, so a row without exactly seven schemes is wider or
    // narrower than the headings.
    for (const TPCSchemesRow& row : rows) {
        QStringList fields{SpreadsheetText(row.Computer), SpreadsheetText(row.Group)};
        for (const QString& scheme : row.Schemes) {
            fields.append(SpreadsheetText(scheme));
        }
        report.Rows.append(fields);
    }
    return report;
}

TCsvReport WakeCsvReport(const std::vector<TFailedWake>& rows, const TCsvFormat& format) {
    TCsvReport report = NewReport(QStringLiteral("GLX_Wakeups.CSV"),
                                  QStringLiteral("PCs that did not wake when asked."),
                                  {QStringLiteral("ComputerName"), QStringLiteral("IPAddress"),
                                   QStringLiteral("WakeSent"), QStringLiteral("SecondsWatched")},
                                  format);
    for (const TFailedWake& row : rows) {
        QString sent;
        // A date-time of zero or below leaves the cell empty. Otherwise the date and time parts
        // are rebuilt into a QDateTime to the second and shown in the locale's short date-time
        // format.
        if (row.sent > 0) {
            const DateParts date = DecodeDate(row.sent);
            const TimeParts time = DecodeTime(row.sent);
            sent = format.Locale.toString(QDateTime(QDate(date.year, date.month, date.day),
                                                    QTime(time.hour, time.minute, time.second)),
                                          QLocale::ShortFormat);
        }
        report.Rows.append({SpreadsheetText(row.name), SpreadsheetText(row.ip), sent,
                            QString::number(row.watched_seconds)});
    }
    return report;
}

// A month outside 1 to 12 gives an empty text.
QString MonthName(int month) {
    constexpr std::array<const char*, 12> kNames{"January",   "February", "March",    "April",
                                                 "May",       "June",     "July",     "August",
                                                 "September", "October",  "November", "December"};
    return month >= 1 && month <= 12
               ? QString::fromLatin1(kNames[static_cast<std::size_t>(month - 1)])
               : QString();
}

} // namespace glx
