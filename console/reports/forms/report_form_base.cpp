/*
 * Builds the frame shared by every report window: heading, optional date filter, sortable list,
 * progress bar, and Print, CSV and Close buttons. Subclasses supply Query, Fill, PrintData and
 * CsvReport. Refresh takes a closure from Query on the GUI thread and runs it on the work pool.
 * Finished passes the rows to Fill only if no later Refresh or Cancel has raised the generation
 * counter. The first show restores the saved window place and starts reading, and closing saves
 * the place to Screens.ini.
 */
#include "console/reports/forms/report_form_base.h"

#include "console/data/work_pool.h"
#include "console/reports/forms/report_rules.h"
#include "console/reports/render_export.h"

#include <QCoreApplication>
#include <QDateEdit>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace glx {

namespace {

// Turns a calendar date into the day count that EncodeDate returns, as used for the period bounds.
TDateTime DayCount(const QDate& date) {
    return EncodeDate(date.year(), date.month(), date.day());
}

// Shows an information box at the window's top-left corner, moved 60 right and 48 down.
void InformAt(QWidget* window, const QString& text) {
    QMessageBox box(QMessageBox::Information, QStringLiteral("Information"), text, QMessageBox::Ok,
                    window);
    box.move(window->geometry().topLeft() + QPoint(60, 48));
    box.exec();
}

} // namespace

// --- the frame of every report window ---------------------------------------------------------

TReportFormBase::TReportFormBase(const TReportFormContext& context, const QString& screens_section,
                                 bool filter_frame, QWidget* parent)
    : QDialog(parent), context_(context), section_(screens_section) {
    // The factors are read once here, so later edits to defaults.ini do not reach an open window.
    const std::filesystem::path defaults =
        std::filesystem::path(context_.DataFolder.toStdString()) / "defaults.ini";
    savings_ = ReadSavingsFactors(defaults, context_.Locale);
    factors_ = savings_.Conversions;
    carbon_ = savings_.Carbon;
    // Default file picker; Qt returns an empty string on cancel, which SaveCsv treats as no file
    // chosen.
    AskCsvFile = [this](const QString& proposed) {
        return QFileDialog::getSaveFileName(this, QStringLiteral("Save report to file"), proposed,
                                            QStringLiteral("CSV files (*.CSV *.csv)"));
    };
    Inform = [this](const QString& text) { InformAt(this, text); };

    auto* layout = new QVBoxLayout(this);
    heading_ = new QLabel(this);
    QFont heading_font = heading_->font();
    // The heading is bold and 1.4 times the default point size.
    heading_font.setPointSizeF(heading_font.pointSizeF() * 1.4);
    heading_font.setBold(true);
    heading_->setFont(heading_font);
    layout->addWidget(heading_);

    // A row of controls above the list; without the filter frame, Refresh goes here.
    extra_ = new QWidget(this);
    extra_->setLayout(new QHBoxLayout);
    extra_->layout()->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(extra_);

    if (filter_frame) {
        filter_ = new QGroupBox(QStringLiteral("Filter"), this);
        auto* row = new QHBoxLayout(filter_);
        all_records_ = new QRadioButton(QStringLiteral("All records"), filter_);
        between_ = new QRadioButton(QStringLiteral("Between dates"), filter_);
        // All records is checked before the toggled handlers are connected, so construction starts
        // no refresh and the date edits stay disabled.
        all_records_->setChecked(true);
        // The date range starts as one month back up to today.
        start_ = new QDateEdit(context_.Now().date().addMonths(-1), filter_);
        end_ = new QDateEdit(context_.Now().date(), filter_);
        for (QDateEdit* edit : {start_, end_}) {
            edit->setCalendarPopup(true);
            edit->setDisplayFormat(context_.Locale.dateFormat(QLocale::ShortFormat));
            edit->setEnabled(false);
        }
        refresh_ = new QPushButton(QStringLiteral("Refresh"), filter_);
        row->addWidget(all_records_);
        row->addWidget(between_);
        row->addWidget(start_);
        row->addWidget(new QLabel(QStringLiteral("and"), filter_));
        row->addWidget(end_);
        row->addStretch();
        row->addWidget(refresh_);
        layout->addWidget(filter_);
        // Choosing either option refreshes at once.
        connect(all_records_, &QRadioButton::toggled, this, [this](bool on) {
            if (on) {
                Refresh();
            }
        });
        // A change of option fires toggled on both buttons, but only the one turning on refreshes,
        // so one click gives one refresh; the date edits follow this option.
        connect(between_, &QRadioButton::toggled, this, [this](bool on) {
            start_->setEnabled(on);
            end_->setEnabled(on);
            if (on) {
                Refresh();
            }
        });
    } else {
        refresh_ = new QPushButton(QStringLiteral("Refresh"), extra_);
        extra_->layout()->addWidget(refresh_);
    }
    connect(refresh_, &QPushButton::clicked, this, &TReportFormBase::Refresh);

    auto* middle = new QHBoxLayout;
    // The view shows the proxy, so view rows differ from model rows; DisplayOrder maps them back.
    model_ = new TReportTableModel(this);
    proxy_ = new TReportSortProxy(this);
    proxy_->setSourceModel(model_);
    list_ = new QTreeView(this);
    list_->setModel(proxy_);
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setAlternatingRowColors(true);
    list_->setSortingEnabled(true);
    list_->header()->setSortIndicatorShown(true);
    // The list and the side panel split the width 3:2; the side panel is hidden here.
    middle->addWidget(list_, 3);
    side_ = new QWidget(this);
    side_->setLayout(new QVBoxLayout);
    side_->layout()->setContentsMargins(0, 0, 0, 0);
    side_->hide();
    middle->addWidget(side_, 2);
    layout->addLayout(middle, 1);

    auto* bottom = new QHBoxLayout;
    progress_ = new QProgressBar(this);
    // A 0..0 range makes the bar a busy indicator with no percentage.
    progress_->setRange(0, 0);
    progress_->setFormat(QStringLiteral("Reading the store ..."));
    progress_->hide();
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancel_->hide();
    print_ = new QPushButton(QStringLiteral("Print"), this);
    csv_ = new QPushButton(QStringLiteral("CSV"), this);
    csv_->setToolTip(QStringLiteral("Save report to file"));
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    bottom->addWidget(progress_, 1);
    bottom->addWidget(cancel_);
    bottom->addStretch();
    bottom->addWidget(print_);
    bottom->addWidget(csv_);
    bottom->addWidget(close);
    layout->addLayout(bottom);
    connect(cancel_, &QPushButton::clicked, this, &TReportFormBase::CancelRefresh);
    connect(print_, &QPushButton::clicked, this, &TReportFormBase::Preview);
    connect(csv_, &QPushButton::clicked, this, &TReportFormBase::SaveCsv);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);

    // Owned by the form; its finished signal drives Finished.
    watcher_ = new QFutureWatcher<TQueryOutcome>(this);
    connect(watcher_, &QFutureWatcher<TQueryOutcome>::finished, this, &TReportFormBase::Finished);
    resize(760, 480);
    UpdateActions();
}

// Disconnecting keeps finished from reaching the form once destruction has begun.
TReportFormBase::~TReportFormBase() {
    // A refresh still running finishes on its own; its rows are dropped with the watcher.
    watcher_->disconnect(this);
}

TReportPeriod TReportFormBase::Period() const {
    // With no filter frame, or with All records chosen, the result is a default-constructed
    // period.
    if (between_ == nullptr || !between_->isChecked()) {
        return {};
    }
    return {DayCount(start_->date()), DayCount(end_->date())};
}

void TReportFormBase::Refresh() {
    // Each refresh takes a new generation number; Finished ignores a result tagged with an older
    // one.
    ++generation_;
    last_error_.clear();
    // Reports that use factors stop here when the factors are unusable, leaving an empty list and
    // the problem text.
    if (UsesFactors() && !savings_.Usable()) {
        // Figures made from a factor that is not there would look right and be wrong.
        last_error_ = savings_.ProblemText();
        model_->SetRows({});
        UpdateActions();
        // No box while the window is hidden; the error stays in last_error_.
        if (isVisible()) {
            QMessageBox::critical(this, QStringLiteral("Error"), last_error_);
        }
        // Refreshed is emitted even on this early return.
        emit Refreshed();
        return;
    }
    progress_->show();
    cancel_->show();
    refresh_->setEnabled(false);
    const int generation = generation_;
    // Query is called on the GUI thread so it can copy form state; the closure it returns must use
    // only those copies.
    std::function<std::any()> query = Query();
    // The generation is stored on the watcher so Finished can compare it with the current one.
    watcher_->setProperty("generation", generation);
    watcher_->setFuture(QtConcurrent::run(glx::WorkPool(), [query]() {
        TQueryOutcome outcome;
        // A std::exception from the query becomes Error text; other exception types are not caught
        // here.
        try {
            outcome.Rows = query();
        } catch (const std::exception& error) {
            outcome.Error = QString::fromUtf8(error.what());
        }
        return outcome;
    }));
}

void TReportFormBase::CancelRefresh() {
    // Raising the generation makes the pending result be ignored; the query itself runs to its
    // end.
    ++generation_;
    progress_->hide();
    cancel_->hide();
    refresh_->setEnabled(true);
    emit Refreshed();
}

bool TReportFormBase::Refreshing() const {
    // The progress bar's visibility is the refreshing flag.
    return !progress_->isHidden();
}

void TReportFormBase::Finished() {
    // Example: Refresh runs at generation 3 and Cancel makes it 4, so the result tagged 3 is
    // dropped here.
    if (watcher_->property("generation").toInt() != generation_) {
        return; // cancelled or superseded
    }
    progress_->hide();
    cancel_->hide();
    refresh_->setEnabled(true);
    const TQueryOutcome outcome = watcher_->result();
    // On error Fill is not called, so the list keeps its previous rows.
    if (!outcome.Error.isEmpty()) {
        last_error_ = outcome.Error;
        if (isVisible()) {
            QMessageBox::critical(this, QStringLiteral("Error"), outcome.Error);
        }
    } else {
        Fill(outcome.Rows);
        // Each successful fill sorts ascending on the default column, replacing any sort the user
        // chose, and fits the columns.
        list_->sortByColumn(DefaultSortColumn(), Qt::AscendingOrder);
        for (int column = 0; column < model_->columnCount(); ++column) {
            list_->resizeColumnToContents(column);
        }
    }
    UpdateActions();
    emit Refreshed();
}

void TReportFormBase::UpdateActions() {
    // Print and CSV need at least one row unless the report is always printable.
    const bool enabled = AlwaysPrintable() || model_->rowCount() > 0;
    print_->setEnabled(enabled);
    csv_->setEnabled(enabled);
}

std::vector<int> TReportFormBase::DisplayOrder() const {
    std::vector<int> order;
    for (int row = 0; row < proxy_->rowCount(); ++row) {
        // Maps each view row back to its model row; e.g. three rows sorted descending give 2, 1, 0
        // when the model holds them ascending.
        order.push_back(proxy_->mapToSource(proxy_->index(row, 0)).row());
    }
    return order;
}

TReportDocument TReportFormBase::PrintDocument() const {
    TReportData report = PrintData(DisplayOrder());
    // The subclass's data names its template, which is looked up and then laid out.
    const TReportTemplate layout = ReportTemplate(report.TemplateName);
    return LayoutReport(layout, std::move(report));
}

void TReportFormBase::Preview() {
    // Laid out once before the preview opens; the paint and export handlers hold references to it,
    // valid until exec() returns.
    const std::vector<TReportDocument> documents{PrintDocument()};
    // The default printer's paper; without a printer Qt's default page size.
    QPrinter printer(QPrinter::HighResolution);
    QPrintPreviewDialog preview(&printer, this);
    preview.setWindowTitle(windowTitle());
    preview.resize(1100, 800);
    connect(&preview, &QPrintPreviewDialog::paintRequested, this,
            [&documents](QPrinter* target) { PrintReports(documents, *target); });
    // The two export filters besides the preview's own print and PDF.
    if (auto* bar = preview.findChild<QToolBar*>()) {
        bar->addSeparator();
        // Each handler keeps its own copy of filter, while preview and documents are captured by
        // reference.
        for (const TExportFilter& filter : {TextExportFilter(), CsvExportFilter()}) {
            QAction* action = bar->addAction(filter.Description);
            connect(action, &QAction::triggered, &preview, [&preview, &documents, filter]() {
                const QString file = QFileDialog::getSaveFileName(
                    &preview, QStringLiteral("Export"), QString(), filter.Description);
                QString error;
                // Cancelling the file dialog gives an empty name, and nothing is written.
                if (!file.isEmpty() && !WriteReportExport(documents, filter, file, &error)) {
                    QMessageBox::critical(&preview, QStringLiteral("Error"), error);
                }
            });
        }
    }
    preview.exec();
}

void TReportFormBase::SaveCsv() {
    const TCsvReport report = CsvReport();
    const QString folder = CsvReportFolder(context_.DataFolder);
    // Creates the CSV folder if needed before proposing a path inside it.
    QDir().mkpath(folder);
    const QString file = AskCsvFile(folder + report.FileName);
    if (file.isEmpty()) {
        Inform(QStringLiteral("You have not selected a filename,\rCSV output is not possible."));
        return;
    }
    TCsvReport named = report;
    // Only the chosen file's name is kept here; its folder goes to WriteCsvReport separately.
    named.FileName = QFileInfo(file).fileName();
    // The window waits under "Processing ..." until the file is written and at least the set time
    // has passed since writing began, then says where the file is.
    setEnabled(false);
    // Timing starts before the progress box, so the minimum wait includes its set-up.
    QElapsedTimer started;
    started.start();
    QProgressDialog progress(QStringLiteral("Processing ..."), QString(), 0, 100, this);
    progress.setWindowTitle(windowTitle());
    progress.setMinimumDuration(0);
    // Neither auto-reset nor auto-close, so the wrapping value below never closes the box.
    progress.setAutoReset(false);
    progress.setAutoClose(false);
    progress.setWindowModality(Qt::WindowModal);
    progress.setValue(0);
    progress.show();
    QTimer advance;
    advance.setInterval(100);
    // Every 100 ms the bar steps by one and wraps from 99 to 0, a full lap every 10 seconds.
    connect(&advance, &QTimer::timeout, &progress,
            [&progress] { progress.setValue((progress.value() + 1) % 100); });
    advance.start();
    // Lets the box paint before the blocking write.
    QCoreApplication::processEvents();
    const TCsvWriteResult result = WriteCsvReport(named, QFileInfo(file).absolutePath());
    // Example: with CsvProgressMs 1500 and a write taking 400 ms, a local event loop waits the
    // other 1100 ms.
    if (const qint64 left = context_.CsvProgressMs - started.elapsed(); left > 0) {
        QEventLoop wait;
        QTimer::singleShot(static_cast<int>(left), &wait, &QEventLoop::quit);
        wait.exec();
    }
    advance.stop();
    progress.close();
    setEnabled(true);
    // A status that is neither Failed nor Written shows no message.
    if (result.Result == TCsvWriteResult::Status::Failed) {
        Inform(result.Error);
        return;
    }
    if (result.Result == TCsvWriteResult::Status::Written) {
        Inform(QStringLiteral("Your CSV report has been stored in filename: ") + named.FileName +
               QStringLiteral("\r") + QStringLiteral("in FolderName: ") +
               QDir::toNativeSeparators(QFileInfo(file).absolutePath()));
    }
}

void TReportFormBase::showEvent(QShowEvent* event) {
    // Only on the first show: restore the saved place, then start reading.
    if (!shown_once_) {
        shown_once_ = true;
        RestorePlace();
        Refresh();
    }
    QDialog::showEvent(event);
}

void TReportFormBase::done(int result) {
    // Every close that goes through done() saves the place first.
    SavePlace();
    QDialog::done(result);
}

void TReportFormBase::RestorePlace() {
    QScreen* screen = this->screen();
    const QRect available =
        screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1920, 1080);
    const TWindowPlacement placement =
        RestorePlacement(QDir(context_.DataFolder).filePath(QStringLiteral("Screens.ini")),
                         section_, geometry(), available);
    setGeometry(placement.Geometry);
    // State 2 means maximised and 1 minimised, the same values SavePlace writes.
    if (placement.State == 2) {
        setWindowState(Qt::WindowMaximized);
    } else if (placement.State == 1) {
        setWindowState(Qt::WindowMinimized);
    }
}

void TReportFormBase::SavePlace() {
    TWindowPlacement placement;
    // A maximised or minimised window saves its normal geometry, so restoring brings back the
    // unmaximised size.
    placement.Geometry = isMaximized() || isMinimized() ? normalGeometry() : geometry();
    placement.State = isMaximized() ? 2 : isMinimized() ? 1 : 0;
    // An error while saving the file is of no consequence to the report.
    SavePlacement(QDir(context_.DataFolder).filePath(QStringLiteral("Screens.ini")), section_,
                  placement);
}

} // namespace glx
