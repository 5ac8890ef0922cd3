// Refreshes the cost report window over a large store, offscreen, and reports: the time of the
// same query run directly (the baseline, in this run), the window's refresh time as a ratio of it,
// whether the progress bar showed while the rows were read, and the longest pause of the UI thread
// (a 10 ms timer's worst lateness) during the refresh.
//   glx_report_window_bench STORE DATA_FOLDER
#include "console/reports/forms/report_forms.h"
#include "console/reports/report_rows.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProgressBar>
#include <QTimer>
#include <QTreeView>
#include <algorithm>
#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: glx_report_window_bench STORE DATA_FOLDER\n");
        return 2;
    }
    glx::TReportFormContext context;
    context.Params.databaseFile = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
    context.DataFolder = QString::fromLocal8Bit(argv[2]);

    QElapsedTimer clock;
    clock.start();
    const auto rows = glx::ReadPCSavings(context.Params, glx::TReportMode::Cost);
    const qint64 baseline_ms = clock.elapsed();

    glx::TCostReportForm form(context, glx::TReportMode::Cost);
    form.show();
    QProgressBar* progress = form.findChild<QProgressBar*>();
    bool progress_seen = false;
    qint64 worst_gap_ms = 0;
    QElapsedTimer tick;
    QTimer beat;
    beat.setInterval(10);
    QObject::connect(&beat, &QTimer::timeout, [&] {
        worst_gap_ms = std::max(worst_gap_ms, tick.restart() - 10);
        progress_seen = progress_seen || (progress != nullptr && progress->isVisible());
    });
    QObject::connect(&form, &glx::TReportFormBase::Refreshed, &app, &QApplication::quit);
    clock.restart();
    tick.start();
    beat.start();
    form.Refresh();
    QTimer::singleShot(600000, &app, &QApplication::quit); // bounded
    app.exec();
    const qint64 refresh_ms = clock.elapsed();
    std::printf("PCs in the report: %zu (window rows %d)\n", rows.size(),
                form.List()->model()->rowCount());
    std::printf("baseline query: %lld ms; window refresh: %lld ms (%.2fx the query)\n",
                static_cast<long long>(baseline_ms), static_cast<long long>(refresh_ms),
                baseline_ms > 0 ? static_cast<double>(refresh_ms) / baseline_ms : 0.0);
    std::printf("progress shown during the refresh: %s; longest UI pause: %lld ms\n",
                progress_seen ? "yes" : "no", static_cast<long long>(worst_gap_ms));
    return 0;
}
