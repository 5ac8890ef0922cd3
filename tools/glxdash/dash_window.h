#pragma once

#include "tools/glxdash/dash_figures.h"

#include <QFutureWatcher>
#include <QLocale>
#include <QTimer>
#include <QWidget>
#include <functional>

class QChartView;
class QLabel;

namespace glx {

// What the dashboard reads: the store, the conversion factors of the data folder's defaults.ini,
// the locale, and the clock (local date-time as a day count) it asks for "now".
struct TDashSettings {
    TConnectionParams Params;
    QString DataFolder;
    QLocale Locale = QLocale::system();
    std::function<TDateTime()> Now;
};

// The dashboard window, "Greenlatch Dashboard": the PCs asleep, off and awake now; hours, kWh,
// cost and kgCO2 saved today, this week and this year; a chart of the hours saved on each of the
// last 30 days. Read-only; refreshed every minute on a worker thread with an attachment of its own.
class TDashWindow : public QWidget {
    Q_OBJECT
public:
    explicit TDashWindow(TDashSettings settings, QWidget* parent = nullptr);
    ~TDashWindow() override;

    // Starts a refresh now (one at a time).
    void Refresh();
    bool Refreshing() const { return watcher_.isRunning(); }
    // The figure texts by name ("asleep", "off", "awake", "today.hours", "week.cost", ...), for the
    // tests and the status line.
    QString FigureText(const QString& name) const;
    const TDashFigures& Figures() const { return figures_; }
    QString Status() const;
    // What the status line shows: the moment of the figures, or why they could not be read.
    QString StatusText() const;
    QChartView* Chart() const { return chart_; }
    QTimer& Timer() { return timer_; }

    // Raises and activates the window (the console asks for this through a second start).
    void BringForward();

signals:
    void Refreshed();

private:
    struct Outcome {
        TDashFigures Figures;
        QString Error;
    };
    void Finished();
    void Show(const TDashFigures& figures);

    TDashSettings settings_;
    TSavingsFactors factors_;
    TDashFigures figures_;
    QHash<QString, QLabel*> labels_;
    QLabel* status_ = nullptr;
    QChartView* chart_ = nullptr;
    QTimer timer_;
    QFutureWatcher<Outcome> watcher_;
};

} // namespace glx
