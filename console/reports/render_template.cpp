/*
 * Defines the six printed report layouts in code and turns report data into positioned pages that
 * can be painted to a printer or a PDF. Each template is a page header, a data band repeated once
 * per row and a page footer, all built from memos whose text holds bracketed variables.
 * LayoutReport spreads the rows over pages, keeps running totals as it goes, expands each memo's
 * variables against the data's values, stores the results as placed texts, and adds one page per
 * chart after the table pages. PaintReportPage then draws those texts, shrinking or eliding any
 * that overflow, plus two horizontal rules and any chart; PrintReports and WriteReportPdf drive it
 * page by page.
 */
#include "console/reports/render_template.h"

#include <QFontMetricsF>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>

namespace glx {

namespace {

// Font pixel sizes in report units, which MemoFont applies directly, and the width of the
// page-number and date boxes.
constexpr double kTitleSize = 17;
constexpr double kTextSize = 13;
constexpr double kStampWidth = 200;
// The title, page number and date lines at the top of every page header.
constexpr double kTitleLinesHeight = 44;

// The defaults give regular, left-aligned, vertically centred text at the body size.
TReportMemo Memo(double x, double y, double width, const QString& text, bool bold = false,
                 double size = kTextSize, Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter) {
    TReportMemo memo;
    memo.X = x;
    memo.Y = y;
    memo.Width = width;
    memo.Text = text;
    memo.Bold = bold;
    memo.FontSize = size;
    memo.Align = align;
    return memo;
}

// Wraps a name in brackets, for example "Title" becomes "[Title]", so that ExpandVariables
// replaces it.
QString Var(const char* name) {
    return QLatin1Char('[') + QLatin1String(name) + QLatin1Char(']');
}

// The page header: the title on the first line with the page number at its right end, the date
// of printing below the page number, and the column titles at the band's foot.
TReportBand Header(double top, double height, double x, double width, const char* title,
                   const std::vector<std::pair<double, double>>& columns,
                   const std::vector<const char*>& titles) {
    TReportBand band;
    band.Top = top;
    band.Height = height;
    // The title spans the whole width at y 0. The page-number box overlaps its rightmost 200
    // units.
    band.Memos.push_back(Memo(x, 0, width, Var(title), true, kTitleSize));
    // Boxes of their own at the right end, so that an export keeps them apart from the title.
    const double stamp_x = x + width - kStampWidth;
    band.Memos.push_back(Memo(stamp_x, 0, kStampWidth,
                              QStringLiteral("Page [Page#] of [TotalPages]"), false, kTextSize,
                              Qt::AlignRight | Qt::AlignVCenter));
    band.Memos.push_back(Memo(stamp_x, 22, kStampWidth, QStringLiteral("[Date] [Time]"), false,
                              kTextSize, Qt::AlignRight | Qt::AlignVCenter));
    // Column titles sit 24 units above the band's foot, so in a 96-high header they start at y 72.
    const double column_y = height - 24;
    // titles must have at least as many entries as columns, because titles[i] is read for each
    // column.
    for (std::size_t i = 0; i < columns.size(); ++i) {
        band.Memos.push_back(
            Memo(columns[i].first, column_y, columns[i].second, Var(titles[i]), true));
    }
    return band;
}

TReportBand DataBand(double top, double height,
                     const std::vector<std::pair<double, double>>& columns,
                     const std::vector<const char*>& fields) {
    TReportBand band;
    band.Top = top;
    band.Height = height;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        band.Memos.push_back(
            Memo(columns[i].first, (height - 20) / 2, columns[i].second, Var(fields[i])));
    }
    return band;
}

struct FooterMemo {
    double x;
    double width;
    QString text;
};

TReportBand Footer(double top, double height, const std::vector<FooterMemo>& memos) {
    TReportBand band;
    band.Top = top;
    band.Height = height;
    for (const FooterMemo& memo : memos) {
        band.Memos.push_back(Memo(memo.x, (height - 20) / 2, memo.width, memo.text, true));
    }
    return band;
}

// Three 345-wide columns from x 18 end at 18 + 3 × 345 = 1053, the same right edge as the header's
// 1035-wide span.
TReportTemplate TimeRep() {
    TReportTemplate t;
    t.Name = QStringLiteral("TimeRep");
    const std::vector<std::pair<double, double>> columns{{18, 345}, {363, 345}, {708, 345}};
    t.PageHeader = Header(48, 96, 18, 1035, "TimeReportTitle", columns,
                          {"ComputerTitle", "IPTitle", "DurationTitle"});
    t.Data = DataBand(184, 36, columns, {"Computer", "IP", "Duration"});
    // The footer's bracketed variables are filled from the fixed values and the data's totals
    // callback.
    t.PageFooter = Footer(252, 32,
                          {{18, 96, Var("RunningTotalTitle")},
                           {114, 300, QStringLiteral("[ComputerTitle]: [PCSubTotal]")},
                           {714, 300, QStringLiteral("[DurationTitle]: [DurationSubTotal]")}});
    return t;
}

TReportTemplate CostRep() {
    TReportTemplate t;
    t.Name = QStringLiteral("CostRep");
    const std::vector<std::pair<double, double>> columns{{18, 345}, {363, 345}, {708, 345}};
    t.PageHeader = Header(48, 96, 18, 1035, "CostReportTitle", columns,
                          {"ComputerTitle", "DurationTitle", "CostTitle"});
    t.Data = DataBand(184, 36, columns, {"Computer", "Duration", "Cost"});
    t.PageFooter = Footer(252, 32,
                          {{18, 96, Var("RunningTotalTitle")},
                           {114, 244, QStringLiteral("[ComputerTitle]: [PCSubTotal]")},
                           {358, 345, QStringLiteral("[DurationTitle]: [DurationSubTotal]")},
                           {703, 300, QStringLiteral("[CostTitle]: [CostSubTotal]")}});
    return t;
}

TReportTemplate MonthRep() {
    TReportTemplate t;
    t.Name = QStringLiteral("MonthRep");
    const std::vector<std::pair<double, double>> columns{
        {18, 209}, {227, 295}, {522, 245}, {767, 286}};
    t.PageHeader = Header(48, 96, 18, 1035, "MonthReportTitle", columns,
                          {"MonthTitle", "DurationTitle", "CostTitle", "CarbonTitle"});
    t.Data = DataBand(184, 36, columns, {"Month", "Duration", "Cost", "Carbon"});
    t.PageFooter = Footer(244, 32,
                          {{18, 208, Var("RunningTotalTitle")},
                           {226, 295, QStringLiteral("[DurationTitle]:[DurationSubTotal]")},
                           {521, 245, QStringLiteral("[CostTitle]: [CostSubTotal]")},
                           {766, 287, QStringLiteral("[CarbonTitle]: [CarbonSubTotal]")}});
    return t;
}

TReportTemplate PCRep() {
    TReportTemplate t;
    t.Name = QStringLiteral("PCRep");
    // Portrait page: the short A4 side is the width.
    t.PageWidth = kA4ShortUnits;
    t.PageHeight = kA4LongUnits;
    const std::vector<std::pair<double, double>> columns{{22, 345}, {367, 369}};
    t.PageHeader = Header(48, 96, 22, 714, "PCReportTitle", columns, {"ComputerTitle", "IPTitle"});
    t.Data = DataBand(184, 36, columns, {"Computer", "IP"});
    t.PageFooter = Footer(252, 32,
                          {{22, 96, Var("RunningTotalTitle")},
                           {118, 300, QStringLiteral("[ComputerTitle]: [PCSubTotal]")}});
    return t;
}

TReportTemplate WakeRep() {
    TReportTemplate t;
    t.Name = QStringLiteral("WakeRep");
    t.PageWidth = kA4ShortUnits;
    t.PageHeight = kA4LongUnits;
    const std::vector<std::pair<double, double>> columns{{22, 260}, {282, 170}, {452, 284}};
    t.PageHeader = Header(48, 96, 22, 714, "WakeReportTitle", columns,
                          {"ComputerTitle", "IPTitle", "SentTitle"});
    t.Data = DataBand(184, 36, columns, {"Computer", "IP", "Sent"});
    t.PageFooter = Footer(252, 32,
                          {{22, 96, Var("RunningTotalTitle")},
                           {118, 300, QStringLiteral("[ComputerTitle]: [PCSubTotal]")}});
    return t;
}

TReportTemplate SchemeRep() {
    TReportTemplate t;
    t.Name = QStringLiteral("SchemeRep");
    std::vector<std::pair<double, double>> columns{{20, 165}, {187, 113}};
    // Seven day columns of 107 units each follow the computer and group columns.
    for (double x : {302, 410, 516, 621, 730, 839, 946}) {
        columns.emplace_back(x, 107);
    }
    t.PageHeader =
        Header(52, 64, 18, 1035, "SchemeReportTitle", columns,
               {"ComputerTitle", "GroupTitle", "MondayTitle", "TuesdayTitle", "WednesdayTitle",
                "ThursdayTitle", "FridayTitle", "SaturdayTitle", "SundayTitle"});
    t.Data = DataBand(192, 32, columns,
                      {"Computer", "Group", "MondayScheme", "TuesdayScheme", "WednesdayScheme",
                       "ThursdayScheme", "FridayScheme", "SaturdayScheme", "SundayScheme"});
    t.PageFooter = Footer(256, 32,
                          {{18, 96, Var("RunningTotalTitle")},
                           {114, 244, QStringLiteral("[ComputerTitle]: [PCSubTotal]")}});
    return t;
}

// Variable lookups are case-insensitive because keys are stored lower-cased here and
// ExpandVariables lowers every name it finds.
QHash<QString, QString> Lowered(const QHash<QString, QString>& values) {
    QHash<QString, QString> lowered;
    for (auto it = values.begin(); it != values.end(); ++it) {
        lowered.insert(it.key().toLower(), it.value());
    }
    return lowered;
}

// A later insert replaces an earlier value under the same lower-cased key, so row fields and
// totals override fixed values of the same name.
void Merge(QHash<QString, QString>& into, const QHash<QString, QString>& values) {
    for (auto it = values.begin(); it != values.end(); ++it) {
        into.insert(it.key().toLower(), it.value());
    }
}

void PlaceBand(const TReportBand& band, double top, const QHash<QString, QString>& lowered,
               std::vector<TPlacedText>& texts, double below = -1) {
    for (const TReportMemo& memo : band.Memos) {
        // With a cut-off, any memo whose bottom passes it is skipped. Chart pages pass 44, so the
        // title lines stay but the column titles, at y 72 in a 96-high header, are left out.
        if (below >= 0 && memo.Y + memo.Height > below) {
            continue;
        }
        TPlacedText text;
        // Memo positions are relative to their band, so each placed rectangle is shifted down by
        // the band's top on the page.
        text.Rect = QRectF(memo.X, top + memo.Y, memo.Width, memo.Height);
        text.Text = ExpandVariables(memo.Text, lowered);
        text.Align = memo.Align;
        text.Bold = memo.Bold;
        text.FontSize = memo.FontSize;
        texts.push_back(std::move(text));
    }
}

QFont MemoFont(const TPlacedText& text) {
    QFont font(QStringLiteral("Arial"));
    font.setStyleHint(QFont::SansSerif);
    // Sizes are rounded to whole pixels, and never below 1.
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(text.FontSize))));
    font.setBold(text.Bold);
    return font;
}

// Bars with the labels under them, a few value lines behind them and the title above.
void PaintChart(QPainter& painter, const TReportChart& chart, const QRectF& area) {
    QFont font(QStringLiteral("Arial"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(13);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(QRectF(area.left(), area.top(), area.width(), 24), Qt::AlignCenter,
                     chart.Title);
    font.setBold(false);
    font.setPixelSize(11);
    painter.setFont(font);
    // The plot leaves 60 units on the left for tick labels, 20 on the right, and 36 at the top and
    // bottom for the title and month labels.
    const QRectF plot(area.left() + 60, area.top() + 36, area.width() - 80, area.height() - 72);
    const TChartScale scale = ChartScale(
        chart.Values.empty() ? 0.0 : *std::max_element(chart.Values.begin(), chart.Values.end()));
    const double axis_top = scale.Top;
    for (int tick = 0; tick < scale.Ticks; ++tick) {
        const double value = scale.Step * tick;
        // Values map linearly onto the plot: 0 at its bottom and axis_top at its top.
        const double y = plot.bottom() - value / axis_top * plot.height();
        painter.setPen(QPen(QColor(200, 200, 200), 0));
        painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
        painter.setPen(Qt::black);
        painter.drawText(QRectF(area.left(), y - 8, 54, 16), Qt::AlignRight | Qt::AlignVCenter,
                         scale.Label(value));
    }
    painter.save();
    // The unit label is drawn rotated a quarter turn, centred on the plot's vertical middle near
    // the left edge.
    painter.translate(area.left() + 8, plot.center().y());
    painter.rotate(-90);
    painter.drawText(QRectF(-60, -8, 120, 16), Qt::AlignCenter, chart.ValueUnit);
    painter.restore();
    const std::size_t count = chart.Values.size();
    // Each value gets an equal slot, and the bar covers the middle 70 % of it with 15 % left on
    // either side. An empty list still divides by one slot.
    const double slot = plot.width() / static_cast<double>(std::max<std::size_t>(1, count));
    for (std::size_t i = 0; i < count; ++i) {
        const double height = chart.Values[i] / axis_top * plot.height();
        const QRectF bar(plot.left() + static_cast<double>(i) * slot + slot * 0.15,
                         plot.bottom() - height, slot * 0.7, height);
        painter.fillRect(bar, QColor(46, 125, 50));
        painter.setPen(Qt::black);
        // When there are fewer labels than values, the extra bars are drawn without a label.
        if (i < static_cast<std::size_t>(chart.Labels.size())) {
            painter.drawText(
                QRectF(plot.left() + static_cast<double>(i) * slot, plot.bottom() + 4, slot, 16),
                Qt::AlignHCenter | Qt::AlignTop, chart.Labels[static_cast<qsizetype>(i)]);
        }
    }
    painter.setPen(QPen(Qt::black, 0));
    painter.drawLine(plot.bottomLeft(), plot.bottomRight());
    painter.drawLine(plot.bottomLeft(), plot.topLeft());
}

} // namespace

// If the text is wider than its box, the font shrinks one pixel at a time down to (size * 2 + 2) /
// 3 pixels, which is 9 for 13. Whatever still overflows is then cut at the right with an ellipsis.
TShownText ShownText(const TPlacedText& text) {
    TShownText shown{MemoFont(text), text.Text};
    const double width = text.Rect.width();
    double natural = QFontMetricsF(shown.Font).horizontalAdvance(text.Text);
    // A zero natural width skips the shrinking loop entirely.
    if (natural > width && natural > 0) {
        const int size = shown.Font.pixelSize();
        const int smallest = std::max(1, (size * 2 + 2) / 3);
        for (int smaller = size - 1; smaller >= smallest && natural > width; --smaller) {
            shown.Font.setPixelSize(smaller);
            natural = QFontMetricsF(shown.Font).horizontalAdvance(text.Text);
        }
    }
    shown.Text = QFontMetricsF(shown.Font).elidedText(text.Text, Qt::ElideRight, width);
    return shown;
}

QString TChartScale::Label(double value) const {
    return QString::number(value, 'f', Decimals);
}

QString TChartScale::LabelFormat() const {
    // Gives a printf-style format for QValueAxis, such as "%.1f" when Decimals is 1.
    return QStringLiteral("%.%1f").arg(Decimals);
}

// For example, with a largest value of 84: raw_step is 21 and magnitude is 10. Steps of 10 and 20
// are too small, so 50 is chosen. That gives ceil(1.68) + 1 = 3 ticks, a top of 100 and 0
// decimals.
TChartScale ChartScale(double largest) {
    TChartScale scale;
    // A non-finite, zero or negative maximum returns the default scale unchanged.
    if (!std::isfinite(largest) || largest <= 0) {
        return scale;
    }
    const double raw_step = largest / 4;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw_step)));
    for (double factor : {1.0, 2.0, 5.0, 10.0}) {
        scale.Step = factor * magnitude;
        // The small tolerance lets a step that equals raw_step, such as 25 for a largest value of
        // 100, count as large enough despite floating-point error.
        if (scale.Step >= raw_step * (1 - 1e-12)) {
            break;
        }
    }
    // The epsilon stops an exact multiple from gaining a tick. With 100 and a step of 50 the
    // result is 3 ticks, not 4.
    scale.Ticks = static_cast<int>(std::ceil(largest / scale.Step - 1e-9)) + 1;
    scale.Top = scale.Step * (scale.Ticks - 1);
    // Decimals follow the step's magnitude: a step of 0.05 gives 2, and a step of 5 or more gives
    // 0.
    scale.Decimals = std::max(0, static_cast<int>(-std::floor(std::log10(scale.Step) + 1e-9)));
    return scale;
}

// The data band repeats from its top down to the footer's top. A partial band does not count, and
// at least one row always fits.
int TReportTemplate::RowsPerPage() const {
    if (Data.Height <= 0) {
        return 1;
    }
    return std::max(1, static_cast<int>(std::floor((FooterTop() - Data.Top) / Data.Height)));
}

// Matching is case-insensitive. An unknown name yields a default-constructed template.
TReportTemplate ReportTemplate(const QString& name) {
    if (name.compare(QLatin1String("TimeRep"), Qt::CaseInsensitive) == 0) {
        return TimeRep();
    }
    if (name.compare(QLatin1String("CostRep"), Qt::CaseInsensitive) == 0) {
        return CostRep();
    }
    if (name.compare(QLatin1String("MonthRep"), Qt::CaseInsensitive) == 0) {
        return MonthRep();
    }
    if (name.compare(QLatin1String("PCRep"), Qt::CaseInsensitive) == 0) {
        return PCRep();
    }
    if (name.compare(QLatin1String("SchemeRep"), Qt::CaseInsensitive) == 0) {
        return SchemeRep();
    }
    if (name.compare(QLatin1String("WakeRep"), Qt::CaseInsensitive) == 0) {
        return WakeRep();
    }
    return {};
}

QStringList ReportTemplateNames() {
    return {QStringLiteral("TimeRep"), QStringLiteral("CostRep"),   QStringLiteral("MonthRep"),
            QStringLiteral("PCRep"),   QStringLiteral("SchemeRep"), QStringLiteral("WakeRep")};
}

// Names cannot contain brackets. An unknown name is left exactly as written, so "[Page#] of
// [Nope]" with only page# set to 2 gives "2 of [Nope]".
QString ExpandVariables(const QString& text, const QHash<QString, QString>& values) {
    static const QRegularExpression kVariable(QStringLiteral("\\[([^\\[\\]]+)\\]"));
    QString result;
    qsizetype done = 0;
    auto it = kVariable.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        const QString name = match.captured(1).toLower();
        result += text.mid(done, match.capturedStart() - done);
        const auto value = values.constFind(name);
        result += value != values.constEnd() ? *value : match.captured(0);
        done = match.capturedEnd();
    }
    return result + text.mid(done);
}

TReportDocument LayoutReport(const TReportTemplate& layout, TReportData data) {
    TReportDocument document;
    document.Template = layout;
    document.Data = std::move(data);
    const TReportData& source = document.Data;
    const int per_page = layout.RowsPerPage();
    const int rows = static_cast<int>(source.Rows.size());
    // Ceiling division with a minimum of one page, so an empty report still prints its header and
    // footer. For example, 25 rows at 20 per page give 2 pages.
    const int table_pages = std::max(1, (rows + per_page - 1) / per_page);
    const int total_pages = table_pages + static_cast<int>(source.Charts.size());

    QHash<QString, QString> fixed = Lowered(source.Values);
    // The total includes chart pages, so [TotalPages] counts every page in the document.
    fixed.insert(QStringLiteral("totalpages"), QString::number(total_pages));

    TRunningTotals totals;
    // The footer reads totals by reference, so each page's footer shows the sum of all rows up to
    // the end of that page, not just the rows on it.
    auto footer = [&](TReportPage& page) {
        page.Totals = totals;
        QHash<QString, QString> values = fixed;
        if (source.Totals) {
            Merge(values, source.Totals(totals));
        }
        values.insert(QStringLiteral("page#"), QString::number(page.Number));
        PlaceBand(layout.PageFooter, layout.FooterTop(), values, page.Texts);
    };
    // A chart page's header has the title lines but not the column titles of the rows.
    auto header = [&](TReportPage& page, bool chart) {
        QHash<QString, QString> values = fixed;
        values.insert(QStringLiteral("page#"), QString::number(page.Number));
        PlaceBand(layout.PageHeader, layout.PageHeader.Top, values, page.Texts,
                  chart ? kTitleLinesHeight : -1);
    };

    for (int page_index = 0; page_index < table_pages; ++page_index) {
        TReportPage page;
        page.Number = page_index + 1;
        page.FirstRow = page_index * per_page;
        // The last page takes whatever rows remain. With no rows, the clamp keeps the count at 0.
        page.RowCount = std::min(per_page, rows - page.FirstRow);
        page.RowCount = std::max(0, page.RowCount);
        header(page, false);
        for (int i = 0; i < page.RowCount; ++i) {
            const TReportRow& row = source.Rows[static_cast<std::size_t>(page.FirstRow + i)];
            totals.Rows += 1;
            totals.Days += row.Days;
            totals.KgCO2 += row.KgCO2;
            QHash<QString, QString> values = fixed;
            // Row fields override fixed values with the same lower-cased name.
            Merge(values, row.Fields);
            values.insert(QStringLiteral("page#"), QString::number(page.Number));
            // Row i on the page is drawn one band height below row i - 1.
            PlaceBand(layout.Data, layout.Data.Top + layout.Data.Height * i, values, page.Texts);
        }
        footer(page);
        document.Pages.push_back(std::move(page));
    }
    for (std::size_t chart = 0; chart < source.Charts.size(); ++chart) {
        TReportPage page;
        page.Number = static_cast<int>(document.Pages.size()) + 1;
        // A chart page starts after the last row, so it adds nothing to the totals.
        page.FirstRow = rows;
        header(page, true);
        page.Chart = static_cast<int>(chart);
        // The chart's left margin is the x of the first header memo, and it is mirrored on the
        // right.
        const double left = layout.PageHeader.Memos.empty() ? 18 : layout.PageHeader.Memos[0].X;
        // The chart fills the space from the data band's top to 12 units above the footer.
        page.ChartRect = QRectF(left, layout.Data.Top, layout.PageWidth - 2 * left,
                                layout.FooterTop() - layout.Data.Top - 12);
        footer(page);
        document.Pages.push_back(std::move(page));
    }
    return document;
}

void PaintReportPage(QPainter& painter, const TReportDocument& document, int page_index,
                     double device_width) {
    // An out-of-range index or a non-positive page width draws nothing.
    if (page_index < 0 || page_index >= static_cast<int>(document.Pages.size()) ||
        document.Template.PageWidth <= 0) {
        return;
    }
    const TReportPage& page = document.Pages[static_cast<std::size_t>(page_index)];
    painter.save();
    // A single uniform scale makes the template's full width span the device width at any
    // resolution.
    const double scale = device_width / document.Template.PageWidth;
    painter.scale(scale, scale);
    painter.setPen(Qt::black);
    for (const TPlacedText& text : page.Texts) {
        const TShownText shown = ShownText(text);
        painter.setFont(shown.Font);
        painter.drawText(text.Rect, static_cast<int>(text.Align), shown.Text);
    }
    // A rule under the column titles and above the page footer.
    const TReportTemplate& t = document.Template;
    const double left = t.PageHeader.Memos.empty() ? 18 : t.PageHeader.Memos[0].X;
    const double right = t.PageWidth - left;
    painter.setPen(QPen(Qt::black, 1));
    // One rule sits 2 units above the header's foot, below the column titles; the other sits at
    // the footer's top.
    const double under_titles = t.PageHeader.Top + t.PageHeader.Height - 2;
    painter.drawLine(QPointF(left, under_titles), QPointF(right, under_titles));
    painter.drawLine(QPointF(left, t.FooterTop()), QPointF(right, t.FooterTop()));
    if (page.Chart >= 0 && page.Chart < static_cast<int>(document.Data.Charts.size())) {
        PaintChart(painter, document.Data.Charts[static_cast<std::size_t>(page.Chart)],
                   page.ChartRect);
    }
    painter.restore();
}

bool PrintReports(const std::vector<TReportDocument>& documents, QPagedPaintDevice& device) {
    // Margins are zeroed so that the device width covers the whole page, which PaintReportPage's
    // scaling assumes.
    auto orient = [&](const TReportDocument& document) {
        QPageLayout layout = device.pageLayout();
        layout.setOrientation(document.Template.Landscape() ? QPageLayout::Landscape
                                                            : QPageLayout::Portrait);
        layout.setMargins(QMarginsF(0, 0, 0, 0));
        layout.setMinimumMargins(QMarginsF(0, 0, 0, 0));
        device.setPageLayout(layout);
    };
    // Returns false with no documents, before a painter has been begun on the device.
    if (documents.empty()) {
        return false;
    }
    // The first document's orientation is set before begin, because begin opens the first page.
    orient(documents.front());
    QPainter painter;
    if (!painter.begin(&device)) {
        return false;
    }
    bool first = true;
    for (const TReportDocument& document : documents) {
        for (int i = 0; i < static_cast<int>(document.Pages.size()); ++i) {
            // A new page comes only between pages, and it is oriented first so that it takes the
            // current document's layout.
            if (!first) {
                orient(document);
                device.newPage();
            }
            first = false;
            // The painter's device width follows the page's orientation.
            PaintReportPage(painter, document, i, device.width());
        }
    }
    // The result is end()'s outcome, so a failure while finishing the output also returns false.
    return painter.end();
}

bool WriteReportPdf(const std::vector<TReportDocument>& documents, const QString& file,
                    QString* error) {
    QPdfWriter writer(file);
    // Renders on A4 at 300 dots per inch. PrintReports then sets each document's orientation.
    writer.setResolution(300);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setCreator(QStringLiteral("Greenlatch"));
    if (!documents.empty()) {
        // The PDF's title is the first document's "Title" value, which is empty when that key is
        // absent.
        writer.setTitle(documents.front().Data.Values.value(QStringLiteral("Title")));
    }
    if (!PrintReports(documents, writer)) {
        if (error != nullptr) {
            *error = QStringLiteral("Cannot write the PDF file %1").arg(file);
        }
        return false;
    }
    return true;
}

} // namespace glx
