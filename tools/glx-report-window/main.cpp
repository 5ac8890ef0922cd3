// glx-report-window: opens one report window of the console on a store, for trying the windows
// before the main window opens them and for the README's screenshots.
#include "console/reports/forms/backups_form.h"
#include "console/reports/forms/report_forms.h"

#include <CLI/CLI.hpp>
#include <QApplication>
#include <QFileInfo>
#include <QSpinBox>
#include <QTimer>
#include <memory>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    CLI::App app{"glx-report-window: one report window of the console on a store"};
    std::string store;
    std::string data;
    std::string window = "cost";
    // -1 means no --mode was given, and each window picks its own default below; the hours window
    // keeps only the parity, so --mode 3 opens mode 1.
    int mode = -1;
    // 0 leaves the monthly window's year picker at its own value.
    int year = 0;
    bool preview = false;
    app.add_option("--store", store, "database file")->required();
    app.add_option("--data", data, "the console's data folder")->required();
    app.add_option("--window", window, "hours, cost, pcs, monthly, schemes, conversions")
        ->check(CLI::IsMember({"hours", "cost", "pcs", "monthly", "schemes", "conversions"}));
    app.add_option("--mode", mode, "report mode 0-5 (hours 0-1, cost and carbon 2-5)")
        ->check(CLI::Range(0, 5));
    app.add_option("--year", year, "year of the monthly window")->check(CLI::Range(2000, 3000));
    app.add_flag("--preview", preview, "open the print preview once the rows are in");
    CLI11_PARSE(app, argc, argv);

    glx::TReportFormContext context;
    // Made absolute against the current directory, so a relative --store path also works.
    context.Params.databaseFile = QFileInfo(QString::fromStdString(store)).absoluteFilePath();
    context.DataFolder = QString::fromStdString(data);
    // The conversion rates window takes only the data folder and is not a report form; its dialog
    // result becomes the exit code, 0 when accepted.
    if (window == "conversions") {
        glx::TConversionRatesForm form(context.DataFolder);
        return form.exec() == QDialog::Accepted ? 0 : 1;
    }
    std::unique_ptr<glx::TReportFormBase> form;
    if (window == "hours") {
        form = std::make_unique<glx::THoursReportForm>(
            context, static_cast<glx::TReportMode>(mode < 0 ? 0 : mode % 2));
    } else if (window == "cost") {
        // Modes below 2, the unset -1 included, become 2.
        form = std::make_unique<glx::TCostReportForm>(
            context, static_cast<glx::TReportMode>(mode < 2 ? 2 : mode));
    } else if (window == "pcs") {
        form = std::make_unique<glx::TPCReportForm>(context);
    } else if (window == "monthly") {
        // Only --mode 1 passes true; every other mode passes false.
        auto monthly = std::make_unique<glx::TYearlySummaryReport>(context, mode == 1);
        if (year != 0) {
            monthly->YearPicker()->setValue(year);
        }
        form = std::move(monthly);
    } else {
        form = std::make_unique<glx::TPCSchemesReportForm>(context);
    }
    if (preview) {
        // Fires once, on the first Refreshed. The zero timer runs Preview from the event loop
        // after the refresh handler has returned. The lambdas hold form by reference, and form
        // lives until main returns.
        QObject::connect(
            form.get(), &glx::TReportFormBase::Refreshed, form.get(),
            [&form]() { QTimer::singleShot(0, form.get(), [&form]() { form->Preview(); }); },
            Qt::SingleShotConnection);
    }
    // The dialog's result is ignored, so these windows always exit 0.
    form->exec();
    return 0;
}
