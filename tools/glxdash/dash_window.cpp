/*
 * Builds the dashboard window: the three "PCs now" counts, a grid of saved figures by period and
 * unit, a 30-day bar chart and a status line, with every figure label kept in labels_ under a name
 * such as "awake" or "week.kwh". Refresh, called directly or by the one-minute timer, runs
 * ReadDashFigures on the work pool with copies of the connection parameters and the moment. The
 * watcher's finished signal brings the outcome back to Finished on the GUI thread, which shows the
 * figures or puts the error on the status line, and then emits Refreshed. Show turns each period's
 * days into texts through DashSaving, using the factors read once in the constructor, and rebuilds
 * the chart's series and axes.
 */
#include "tools/glxdash/dash_window.h"

#include "console/data/work_pool.h"
#include "console/reports/conversions.h"
#include "console/reports/render_template.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QDir>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>
#include <QValueAxis>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>

namespace glx {

namespace {

// Figure labels start as "-" and keep it until a read succeeds, so a store that cannot be read
// leaves "-" showing. They are bold at 1.5 times the font size (times scale) and right-aligned so
// the figures of a column line up.
QLabel* FigureLabel(QWidget* parent, double scale = 1.0) {
    auto* label = new QLabel(QStringLiteral("-"), parent);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 1.5 * scale);
    font.setBold(true);
    label->setFont(font);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

} // namespace

TDashWindow::TDashWindow(TDashSettings settings, QWidget* parent)
    : QWidget(parent), settings_(std::move(settings)) {
    setWindowTitle(QStringLiteral("Greenlatch Dashboard"));
    // The factors are read once, here: a change to defaults.ini shows only in a new window. Their
    // problems are kept in factors_ and shown by Status.
    factors_ = ReadSavingsFactors(std::filesystem::path(settings_.DataFolder.toStdString()) /
                                      "defaults.ini",
                                  settings_.Locale);
    // When the settings give no clock, the local wall clock is used, to the second with
    // milliseconds 0. The tests give a fixed clock instead.
    if (!settings_.Now) {
        settings_.Now = [] {
            const QDateTime now = QDateTime::currentDateTime();
            return EncodeDateTime(now.date().year(), now.date().month(), now.date().day(),
                                  now.time().hour(), now.time().minute(), now.time().second(), 0);
        };
    }
    auto* layout = new QVBoxLayout(this);

    auto* now = new QGroupBox(QStringLiteral("PCs now"), this);
    auto* now_grid = new QGridLayout(now);
    const std::pair<const char*, const char*> states[] = {
        {"awake", "Awake"}, {"asleep", "Asleep (standby)"}, {"off", "Off or hibernated"}};
    int column = 0;
    for (const auto& [key, title] : states) {
        // Each count stands centred under its caption.
        auto* caption = new QLabel(QLatin1String(title), now);
        caption->setAlignment(Qt::AlignCenter);
        now_grid->addWidget(caption, 0, column);
        QLabel* figure = FigureLabel(now, 1.3);
        figure->setAlignment(Qt::AlignCenter);
        // The three counts are stored under "awake", "asleep" and "off", the names Show and
        // FigureText look up.
        labels_.insert(QLatin1String(key), figure);
        now_grid->addWidget(figure, 1, column);
        now_grid->setColumnStretch(column, 1);
        ++column;
    }
    layout->addWidget(now);

    auto* saved = new QGroupBox(QStringLiteral("Saved"), this);
    auto* grid = new QGridLayout(saved);
    const char* units[] = {"hours", "kwh", "cost", "co2"};
    const char* unit_titles[] = {"Hours", "kWh", "Cost", "kgCO2"};
    const std::pair<const char*, const char*> periods[] = {
        {"today", "Today"}, {"week", "This week"}, {"year", "This year"}};
    // A year's figures of a large fleet run to ten characters or more: the columns keep a clear
    // gap between them and share the width that the period names leave.
    grid->setHorizontalSpacing(fontMetrics().averageCharWidth() * 4);
    // Column 0 holds the period names, so the units take columns 1 to 4, each with stretch 1 so
    // they share the width the names leave.
    for (int u = 0; u < 4; ++u) {
        grid->addWidget(new QLabel(QLatin1String(unit_titles[u]), saved), 0, u + 1, Qt::AlignRight);
        grid->setColumnStretch(u + 1, 1);
    }
    int row = 1;
    for (const auto& [key, title] : periods) {
        grid->addWidget(new QLabel(QLatin1String(title), saved), row, 0);
        for (int u = 0; u < 4; ++u) {
            // For example "year" and "cost" give "year.cost".
            const QString name = QLatin1String(key) + QLatin1Char('.') + QLatin1String(units[u]);
            labels_.insert(name, FigureLabel(saved));
            grid->addWidget(labels_.value(name), row, u + 1);
        }
        ++row;
    }
    layout->addWidget(saved);

    auto* chart = new QChart;
    chart->setTitle(QStringLiteral("Hours saved, last 30 days"));
    chart->legend()->hide();
    chart_ = new QChartView(chart, this);
    chart_->setRenderHint(QPainter::Antialiasing);
    chart_->setMinimumHeight(260);
    layout->addWidget(chart_, 1);

    status_ = new QLabel(this);
    layout->addWidget(status_);

    // Connected before any future is set, so no finished signal is missed.
    connect(&watcher_, &QFutureWatcher<Outcome>::finished, this, &TDashWindow::Finished);
    timer_.setInterval(60 * 1000);
    connect(&timer_, &QTimer::timeout, this, &TDashWindow::Refresh);
    // The timer starts with the window, but its first tick comes only after a minute, so the first
    // figures need an explicit Refresh.
    timer_.start();
    resize(900, 660);
}

TDashWindow::~TDashWindow() {
    // Disconnecting first keeps Finished from running on a window being destroyed. Waiting then
    // lets the worker end before the watcher, a member, goes away.
    watcher_.disconnect(this);
    watcher_.waitForFinished();
}

void TDashWindow::Refresh() {
    // Only one read runs at a time: a call or timer tick during a slow read is dropped, not
    // queued.
    if (watcher_.isRunning()) {
        return;
    }
    // The parameters and the moment are copied on the GUI thread, so the worker touches no member
    // of the window. The moment is the time the refresh started, not the time the read ends.
    const TConnectionParams params = settings_.Params;
    const TDateTime now = settings_.Now();
    watcher_.setFuture(QtConcurrent::run(glx::WorkPool(), [params, now]() {
        Outcome outcome;
        try {
            outcome.Figures = ReadDashFigures(params, now);
        } catch (const std::exception& error) {
            outcome.Error = QString::fromUtf8(error.what());
        }
        return outcome;
    }));
}

void TDashWindow::Finished() {
    const Outcome outcome = watcher_.result();
    // Only an empty Error counts as success.
    if (!outcome.Error.isEmpty()) {
        // The figures shown stay; the status line says why they are not new.
        status_->setText(QStringLiteral("Cannot read the store: ") + outcome.Error);
    } else {
        Show(outcome.Figures);
    }
    // Emitted after either outcome; the tests wait on it.
    emit Refreshed();
}

void TDashWindow::Show(const TDashFigures& figures) {
    // figures_ is set first because Status reads it at the end of this method.
    figures_ = figures;
    const QLocale& locale = settings_.Locale;
    labels_.value(QStringLiteral("awake"))->setText(QString::number(figures.Awake()));
    labels_.value(QStringLiteral("asleep"))->setText(QString::number(figures.Asleep));
    labels_.value(QStringLiteral("off"))->setText(QString::number(figures.Off));
    const DateParts today = DecodeDate(figures.Now);
    // The week is split by year so each part takes its own year's carbon factor. For example, on
    // Wednesday 1 January 2025 the week began on Monday 30 December 2024: with DaysWeek 2.0 and
    // DaysWeekLastYear 0.5 the map is {2024: 0.5, 2025: 1.5}.
    const std::pair<const char*, std::map<int, double>> periods[] = {
        {"today", {{today.year, figures.DaysToday}}},
        {"week",
         {{today.year - 1, figures.DaysWeekLastYear},
          {today.year, figures.DaysWeek - figures.DaysWeekLastYear}}},
        {"year", {{today.year, figures.DaysYear}}}};
    for (const auto& [key, days] : periods) {
        const TDashSaving saving = DashSaving(days, factors_, locale);
        const QString prefix = QLatin1String(key) + QLatin1Char('.');
        labels_.value(prefix + QStringLiteral("hours"))->setText(saving.Hours);
        labels_.value(prefix + QStringLiteral("kwh"))->setText(saving.Kwh);
        labels_.value(prefix + QStringLiteral("cost"))->setText(saving.Cost);
        labels_.value(prefix + QStringLiteral("co2"))->setText(saving.KgCO2);
    }
    QChart* chart = chart_->chart();
    // removeAllSeries deletes the old series, but removeAxis only detaches an axis, so each axis
    // is deleted here to avoid piling up axes over the refreshes.
    chart->removeAllSeries();
    for (QAbstractAxis* axis : chart->axes()) {
        chart->removeAxis(axis);
        delete axis;
    }
    auto* set = new QBarSet(QStringLiteral("Hours"));
    set->setColor(QColor(46, 125, 50));
    QStringList days;
    // Bar i is FirstChartDay plus i days, in hours (the SavedDays value times 24).
    for (std::size_t i = 0; i < figures.Last30Days.size(); ++i) {
        *set << SavedDays(figures.Last30Days[i]) * 24;
        const QDate day = figures.FirstChartDay.addDays(static_cast<qint64>(i));
        // Every fifth day shows its date. Categories must differ from each other, so the days
        // between get labels of different numbers of zero-width spaces.
        days << (i == 0 || i % 5 == 4 ? locale.toString(day, QStringLiteral("d MMM"))
                                      : QString(static_cast<qsizetype>(i) + 1, QChar(0x200B)));
    }
    auto* series = new QBarSeries;
    series->append(set);
    chart->addSeries(series);
    auto* x = new QBarCategoryAxis;
    x->append(days);
    // A day is a narrow bar: upright, its date would be cut to "..." to fit the bar's width.
    x->setLabelsAngle(-90);
    chart->addAxis(x, Qt::AlignBottom);
    series->attachAxis(x);
    // The largest bar, in hours, sets the top of the hours axis.
    double largest = 0;
    for (double day : figures.Last30Days) {
        largest = std::max(largest, SavedDays(day) * 24);
    }
    // An empty store still gets a scale: 0 to 4 hours.
    const TChartScale scale = ChartScale(largest);
    auto* y = new QValueAxis;
    y->setTitleText(QStringLiteral("hours"));
    y->setRange(0, scale.Top);
    y->setTickCount(scale.Ticks);
    y->setLabelFormat(scale.LabelFormat());
    chart->addAxis(y, Qt::AlignLeft);
    series->attachAxis(y);
    // A successful read also replaces an earlier "Cannot read the store" text.
    status_->setText(Status());
}

QString TDashWindow::FigureText(const QString& name) const {
    const QLabel* label = labels_.value(name);
    // An unknown name gives an empty string rather than failing.
    return label != nullptr ? label->text() : QString();
}

// Any factor problems come first, on a line of their own. Then comes the count of PCs and the
// moment of the figures to the minute, in the locale's short format. Before the first successful
// read these are the zero defaults of figures_.
QString TDashWindow::Status() const {
    const DateParts date = DecodeDate(figures_.Now);
    const TimeParts time = DecodeTime(figures_.Now);
    const QString problems =
        factors_.Usable() ? QString() : factors_.ProblemText() + QLatin1Char('\n');
    return problems +
           QStringLiteral("%1 PCs in the store; figures of %2, refreshed every minute")
               .arg(figures_.PCs)
               .arg(settings_.Locale.toString(
                   QDateTime(QDate(date.year, date.month, date.day), QTime(time.hour, time.minute)),
                   QLocale::ShortFormat));
}

QString TDashWindow::StatusText() const {
    return status_->text();
}

void TDashWindow::BringForward() {
    // show alone does not restore a minimized window, so it is restored first.
    if (isMinimized()) {
        showNormal();
    }
    show();
    raise();
    activateWindow();
}

} // namespace glx
