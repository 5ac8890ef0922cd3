/*
 * Flattens laid-out report pages into delimited text lines for a text or CSV file. ExportPage
 * groups a page's placed texts into lines by their top edge, merges texts that share a rectangle
 * into one cell, sorts the cells by top and then left, and writes one line per top position.
 * ExportReportText runs it over every page of every document in order, and WriteReportExport saves
 * the result. The two filters differ in delimiter, quoting, the handling of empty texts and the
 * spreadsheet guard.
 */
#include "console/reports/render_export.h"

#include "console/reports/csv_report.h"

#include <QSaveFile>
#include <algorithm>
#include <cmath>
#include <map>

namespace glx {

namespace {

// Texts whose line index falls outside 0 to 200 are dropped from the export.
constexpr int kLinesPerPage = 200;
constexpr double kLineHeight = 14;

// Texts that share one rectangle, joined in the order they were placed.
struct Cell {
    QRectF Rect;
    QString Text;
    int Order = 0;
};

// For example, with the double-quote character as Quote, the text say "hi" becomes "say ""hi""".
QString QuoteCell(const QString& text, const TExportOptions& options) {
    const bool needs = options.AlwaysQuote || text.contains(options.Delimiter) ||
                       text.contains(options.Quote) || text.contains(QLatin1Char('\n')) ||
                       text.contains(QLatin1Char('\r'));
    if (!needs) {
        return text;
    }
    QString doubled = text;
    doubled.replace(options.Quote, QString(2, options.Quote));
    return options.Quote + doubled + options.Quote;
}

void ExportPage(const TReportPage& page, const TExportOptions& options, QByteArray& out) {
    // A positive vertical scale divides the line height: 14 units at scale 1 and 7 at scale 2. A
    // zero or negative scale is treated as 1.
    const double line_height =
        kLineHeight / (options.VerticalScale > 0 ? options.VerticalScale : 1);
    // Lines by vertical position; within a line by x, equal x in arrival order.
    std::map<int, std::vector<std::pair<const TPlacedText*, int>>> lines;
    int arrival = 0;
    for (const TPlacedText& text : page.Texts) {
        const int line = static_cast<int>(std::lround(text.Rect.top() / line_height));
        if (line < 0 || line > kLinesPerPage) {
            continue;
        }
        lines[line].emplace_back(&text, arrival++);
    }
    std::vector<Cell> cells;
    for (auto& [line, texts] : lines) {
        // The stable sort keeps texts with an equal left edge in the order they were placed.
        std::stable_sort(texts.begin(), texts.end(), [](const auto& a, const auto& b) {
            return a.first->Rect.left() < b.first->Rect.left();
        });
        for (const auto& [text, order] : texts) {
            if (options.KillEmptyLines && text->Text.trimmed().isEmpty()) {
                continue;
            }
            // Texts with an identical rectangle are concatenated in sorted order. The search
            // covers all cells collected so far, not only the current line.
            auto same = std::find_if(cells.begin(), cells.end(),
                                     [&](const Cell& cell) { return cell.Rect == text->Rect; });
            if (same != cells.end()) {
                same->Text += text->Text;
            } else {
                cells.push_back({text->Rect, text->Text, order});
            }
        }
    }
    // This ordering uses the exact top, not the rounded line, so two cells on the same line index
    // but with different tops end up on separate output lines.
    std::stable_sort(cells.begin(), cells.end(), [](const Cell& a, const Cell& b) {
        if (a.Rect.top() != b.Rect.top()) {
            return a.Rect.top() < b.Rect.top();
        }
        return a.Rect.left() < b.Rect.left();
    });
    QString line;
    bool open = false;
    double top = 0;
    for (const Cell& cell : cells) {
        // A change of top closes the current line.
        if (open && cell.Rect.top() != top) {
            out += line.toUtf8() + "\r\n";
            line.clear();
            open = false;
        }
        if (open) {
            line += options.Delimiter;
        }
        line +=
            QuoteCell(options.SpreadsheetSafe ? SpreadsheetText(cell.Text) : cell.Text, options);
        top = cell.Rect.top();
        open = true;
    }
    if (open) {
        out += line.toUtf8() + "\r\n";
    }
    // With page breaks, a form feed on its own line follows each page.
    if (options.PageBreaks) {
        out += "\f\r\n";
    }
}

} // namespace

TExportFilter TextExportFilter() {
    TExportFilter filter;
    filter.Description = QStringLiteral("ASCII Text file") + QStringLiteral(" (*.txt)");
    filter.Extension = QStringLiteral("*.txt");
    filter.Options.KillEmptyLines = true;
    filter.Options.AlwaysQuote = true;
    filter.Options.PageBreaks = false;
    filter.Options.Delimiter = QLatin1Char('\t');
    return filter;
}

TExportFilter CsvExportFilter() {
    TExportFilter filter;
    filter.Description = QStringLiteral("CSV File") + QStringLiteral(" (*.csv)");
    filter.Extension = QStringLiteral("*.csv");
    filter.Options.KillEmptyLines = false;
    filter.Options.AlwaysQuote = false;
    filter.Options.PageBreaks = false;
    filter.Options.Delimiter = QLatin1Char(',');
    filter.Options.SpreadsheetSafe = true;
    return filter;
}

QByteArray ExportReportText(const std::vector<TReportDocument>& documents,
                            const TExportOptions& options) {
    // Only spreadsheet-safe exports begin with the UTF-8 byte order mark.
    QByteArray out = options.SpreadsheetSafe ? Utf8ByteOrderMark() : QByteArray();
    for (const TReportDocument& document : documents) {
        for (const TReportPage& page : document.Pages) {
            ExportPage(page, options, out);
        }
    }
    return out;
}

bool WriteReportExport(const std::vector<TReportDocument>& documents, const TExportFilter& filter,
                       const QString& file, QString* error) {
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // open, write or commit leaves any existing file unchanged.
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly) ||
        out.write(ExportReportText(documents, filter.Options)) < 0 || !out.commit()) {
        if (error != nullptr) {
            *error = QStringLiteral("Cannot write %1: %2").arg(file, out.errorString());
        }
        return false;
    }
    return true;
}

} // namespace glx
