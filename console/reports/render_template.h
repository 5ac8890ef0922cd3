#pragma once

#include <QColor>
#include <QFont>
#include <QHash>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

class QPainter;
class QPagedPaintDevice;

namespace glx {

// Report layouts are drawn in report units: a sheet of A4 is 1071 units long and 757 wide, so a
// unit is about a quarter of a millimetre. The page is scaled to whatever paper the device has.
constexpr double kA4LongUnits = 1071;
constexpr double kA4ShortUnits = 757;

// One text box of a band. The text may hold variables in square brackets ("[ComputerTitle]:
// [PCSubTotal]") that are replaced when the band is placed; names match without regard to case.
struct TReportMemo {
    double X = 0;
    double Y = 0; // from the band's top
    double Width = 0;
    double Height = 20;
    QString Text;
    Qt::Alignment Align = Qt::AlignLeft | Qt::AlignVCenter;
    bool Bold = false;
    double FontSize = 13; // pixel size in report units
};

// A horizontal strip of the page: the page header at the top of every page, the data band once
// per row, the page footer at the bottom of every page.
struct TReportBand {
    double Top = 0;
    double Height = 0;
    std::vector<TReportMemo> Memos;
};

// A report layout: its name, the page (width and height in report units; landscape when wider
// than high) and its three bands.
struct TReportTemplate {
    QString Name;
    double PageWidth = kA4LongUnits;
    double PageHeight = kA4ShortUnits;
    TReportBand PageHeader;
    TReportBand Data;
    TReportBand PageFooter;
    double BottomMargin = 36; // the page footer ends this far above the page's bottom edge

    bool Landscape() const { return PageWidth > PageHeight; }
    // The top of the page footer, and how many data rows fit between the first row and it.
    double FooterTop() const { return PageHeight - BottomMargin - PageFooter.Height; }
    int RowsPerPage() const;
};

// The layouts by name: "TimeRep", "CostRep", "MonthRep", "PCRep", "SchemeRep", "WakeRep". An
// unknown name gives a template without a name and without bands.
TReportTemplate ReportTemplate(const QString& name);
QStringList ReportTemplateNames();

// What the data source has counted so far while walking the rows.
struct TRunningTotals {
    int Rows = 0;
    double Days = 0;
    double KgCO2 = 0; // the rows' own carbon figures, where the rows carry them
};

// One row of the data band: its field values by variable name, and the figures that the running
// totals add up.
struct TReportRow {
    QHash<QString, QString> Fields;
    double Days = 0;
    double KgCO2 = 0;
};

// A bar chart drawn below the rows on a page of its own (the monthly report's months).
// The value scale of a bar chart: from 0 to Top in Ticks - 1 equal steps of 1, 2 or 5 times a
// power of ten, with labels of as many decimals as the step needs, so that no two labels read
// alike. A chart without values (all 0) gets 0 to 4 in steps of 1.
struct TChartScale {
    double Step = 1;
    double Top = 4;
    int Ticks = 5;
    int Decimals = 0;
    QString Label(double value) const;
    // The printf format of the labels, e.g. "%.0f".
    QString LabelFormat() const;
};
TChartScale ChartScale(double largest);

struct TReportChart {
    QString Title;
    QStringList Labels;
    std::vector<double> Values;
    QString ValueUnit; // shown beside the axis, e.g. "hours"
};

// What a report is filled with: the fixed variables (titles, column titles, dates), the rows in
// display order and how the footer's running totals read.
struct TReportData {
    QString TemplateName;
    QHash<QString, QString> Values;
    std::vector<TReportRow> Rows;
    // The footer's variables (PCSubTotal, DurationSubTotal, ...) for the totals so far.
    std::function<QHash<QString, QString>(const TRunningTotals&)> Totals;
    std::vector<TReportChart> Charts;
};

// One text as it lands on a page, in report units from the page's top-left corner.
struct TPlacedText {
    QRectF Rect;
    QString Text;
    Qt::Alignment Align = Qt::AlignLeft | Qt::AlignVCenter;
    bool Bold = false;
    double FontSize = 13;
};

// One page of a laid-out report: its texts, the rows it holds and the totals at its end.
struct TReportPage {
    int Number = 1;
    int FirstRow = 0;
    int RowCount = 0;
    TRunningTotals Totals;
    std::vector<TPlacedText> Texts;
    int Chart = -1; // index of the data's chart drawn in ChartRect, -1 for none
    QRectF ChartRect;
};

// A laid-out report: every page with its texts in place.
struct TReportDocument {
    TReportTemplate Template;
    std::vector<TReportPage> Pages;
    TReportData Data;
};

// Replaces every "[Name]" whose name is among the values (without regard to case); other
// bracketed texts stay as they are.
QString ExpandVariables(const QString& text, const QHash<QString, QString>& values);

// Lays the rows out on pages: the page header at its place on every page, as many rows as fit
// from the data band's place downwards, the page footer with the running totals up to the page's
// last row, then a page per chart. A report without rows still has one page. "Page#",
// "TotalPages", "Date" and "Time" are variables of every band.
TReportDocument LayoutReport(const TReportTemplate& layout, TReportData data);

// How a text is drawn in its rectangle: a text too wide for it is set in a smaller font, down to
// two thirds of its size, before it is shortened with "..." (a group name in a narrow column).
struct TShownText {
    QFont Font;
    QString Text;
};
TShownText ShownText(const TPlacedText& text);

// Draws one page on a painter whose device is `device_width` pixels wide; the page is scaled to
// that width.
void PaintReportPage(QPainter& painter, const TReportDocument& document, int page_index,
                     double device_width);
// Prints every page of the reports on the device (printer or PDF writer), one sheet each, each
// report in its template's orientation. False when the device cannot be painted on.
bool PrintReports(const std::vector<TReportDocument>& documents, QPagedPaintDevice& device);
// Writes the reports, one after the other, as one PDF file on A4. False with the reason when it
// cannot be written.
bool WriteReportPdf(const std::vector<TReportDocument>& documents, const QString& file,
                    QString* error);

} // namespace glx
