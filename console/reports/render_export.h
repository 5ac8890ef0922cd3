#pragma once

#include "console/reports/render_template.h"

#include <QByteArray>
#include <QString>
#include <vector>

namespace glx {

// The settings of an export of the laid-out pages to text: how texts are quoted and separated,
// and what happens to empty texts and page ends.
struct TExportOptions {
    double HorizontalScale = 1;
    double VerticalScale = 1;
    bool KillEmptyLines = true;
    bool AlwaysQuote = true;
    bool PageBreaks = false;
    QChar Quote = QLatin1Char('"');
    QChar Delimiter = QLatin1Char('\t');
    // For a file a spreadsheet opens: a UTF-8 byte order mark first, and a cell that would start a
    // formula ("=SUM(1+2)") is kept as text, as in the report files (SpreadsheetText).
    bool SpreadsheetSafe = false;
};

// The two export filters the print preview offers besides its own formats.
struct TExportFilter {
    QString Description; // as listed in the save dialog, e.g. "ASCII Text file (*.txt)"
    QString Extension;   // "*.txt"
    TExportOptions Options;
};
TExportFilter TextExportFilter();
TExportFilter CsvExportFilter();

// The pages' texts as lines: each page's texts placed on lines by their height on the page
// (14 report units a line; a page holds lines 0 to 200), texts with the same rectangle joined
// into one cell, cells sorted by top and then left, a new line where the top changes, cells joined
// with the delimiter. A cell is quoted when always-quote is set or it holds the delimiter, the
// quote character or a line break; a quote character inside a quoted cell is doubled. Lines end
// in CR LF; UTF-8. With page breaks a form feed line follows every page.
QByteArray ExportReportText(const std::vector<TReportDocument>& documents,
                            const TExportOptions& options);
// Writes the export into a file, replacing it. False with the reason when it cannot be written.
bool WriteReportExport(const std::vector<TReportDocument>& documents, const TExportFilter& filter,
                       const QString& file, QString* error);

} // namespace glx
