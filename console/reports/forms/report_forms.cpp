/*
 * Implements the report windows: a flat table model with a sort proxy, the frame shared by every
 * report window, one window per report (hours, cost and carbon, PCs suspended, monthly, schemes,
 * failed wake-ups), and the conversion-rates dialog. Each report window sets its columns in its
 * constructor. It hands the frame a Query closure that copies what it needs and runs on a worker
 * thread, and a Fill that keeps the typed rows in rows_ and gives display rows to the shared
 * model. The first show restores the window's place and starts a refresh, and Finished checks the
 * refresh's generation before calling Fill. Print and CSV read rows_ through the proxy's display
 * order, so rows_ and the model's rows must stay aligned index by index.
 */
#include "console/reports/forms/report_forms.h"

#include "console/data/work_pool.h"
#include "console/reports/conversions.h"
#include "console/reports/forms/report_rules.h"
#include "console/reports/render_data.h"
#include "console/reports/render_export.h"

#include <QApplication>
#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSortFilterProxyModel>
#include <QSpinBox>
#include <QToolBar>
#include <QTreeView>
#include <QVBoxLayout>
#include <QValueAxis>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>

namespace glx {

namespace {

// Turns a calendar date into the store's day value by passing year, month and day to EncodeDate;
// only the date part counts.
TDateTime DayCount(const QDate& date) {
    return EncodeDate(date.year(), date.month(), date.day());
}

// Sorts by the model's sort key: text without regard to case, saved days by their difference in
// whole days, numbers as numbers.
class TReportSortProxy : public QSortFilterProxyModel {
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

protected:
    // Header clicks reach here through the proxy. The model's SortKindOf decides how the two
    // SortRole values are compared, and any kind not handled falls through to the case-insensitive
    // text comparison.
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override {
        auto* model = static_cast<const TReportTableModel*>(sourceModel());
        const QVariant a = model->data(left, TReportTableModel::SortRole);
        const QVariant b = model->data(right, TReportTableModel::SortRole);
        switch (model->SortKindOf(left.column())) {
        case TReportTableModel::SortKind::Days:
            // Saved days are compared through CompareSavedDays, so two values inside the same
            // whole day sort as equal rather than by their fraction.
            return CompareSavedDays(a.toDouble(), b.toDouble()) < 0;
        case TReportTableModel::SortKind::Number:
            // Number columns hold small integers (the monthly window's month 1 to 12), so an
            // integer comparison is enough.
            return a.toInt() < b.toInt();
        case TReportTableModel::SortKind::Text:
            break;
        }
        return a.toString().compare(b.toString(), Qt::CaseInsensitive) < 0;
    }
};

QString Duration(double days) {
    // Formats with 0 as DurationText's second argument; the result can be empty, which
    // DurationOrNone relies on.
    return DurationText(days, 0);
}

QString DurationOrNone(double days) {
    const QString text = DurationText(days, 0);
    // For example, a month with no saved time gives an empty text here, and the monthly list shows
    // "None" instead of a blank cell.
    return text.isEmpty() ? QStringLiteral("None") : text;
}

// Shows an information box at the window's top-left corner, moved 60 right and 48 down.
void InformAt(QWidget* window, const QString& text) {
    // The box is modal and parented to the window, and exec blocks until the user presses OK.
    QMessageBox box(QMessageBox::Information, QStringLiteral("Information"), text, QMessageBox::Ok,
                    window);
    // For example, a window whose top-left corner is at (100, 200) gets the box at (160, 248).
    box.move(window->geometry().topLeft() + QPoint(60, 48));
    box.exec();
}

} // namespace

// --- the list model ---------------------------------------------------------------------------

void TReportTableModel::SetColumns(std::vector<Column> columns) {
    // A full reset rather than column inserts: the proxy and the list re-read every header and
    // cell, and the proxy re-sorts.
    beginResetModel();
    columns_ = std::move(columns);
    endResetModel();
}

void TReportTableModel::SetRows(std::vector<Row> rows) {
    // Replacing all rows at once resets the model, so the list's selection is lost and the proxy
    // sorts again by its current column.
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

TReportTableModel::SortKind TReportTableModel::SortKindOf(int column) const {
    // Any column outside the known range counts as text, so the sort proxy never indexes past
    // columns_.
    return column >= 0 && column < static_cast<int>(columns_.size())
               ? columns_[static_cast<std::size_t>(column)].Sort
               : SortKind::Text;
}

int TReportTableModel::rowCount(const QModelIndex& parent) const {
    // A flat list: only the invisible root has children, so the tree view shows a plain table with
    // no expandable rows.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TReportTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant TReportTableModel::data(const QModelIndex& index, int role) const {
    // Indexes outside the current rows or columns yield an empty QVariant; this can happen for an
    // index taken before a reset.
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size()) ||
        index.column() >= static_cast<int>(columns_.size())) {
        return {};
    }
    const Row& row = rows_[static_cast<std::size_t>(index.row())];
    const Column& column = columns_[static_cast<std::size_t>(index.column())];
    if (role == Qt::DisplayRole) {
        // Each column formats its own cell from the row through its Text function, so one Row type
        // serves every window.
        return column.Text(row);
    }
    if (role == SortRole) {
        // SortRole gives the raw value behind the cell, so durations and months sort by value and
        // not by their formatted text.
        switch (column.Sort) {
        case SortKind::Days:
            return row.Days;
        case SortKind::Number:
            return row.Number;
        case SortKind::Text:
            return column.Text(row);
        }
    }
    return {};
}

QVariant TReportTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
        section < static_cast<int>(columns_.size())) {
        // Only horizontal display titles are given; the list shows no row headers.
        return columns_[static_cast<std::size_t>(section)].Title;
    }
    return {};
}

// --- the frame of every report window ---------------------------------------------------------

TReportFormBase::TReportFormBase(const TReportFormContext& context, const QString& screens_section,
                                 bool filter_frame, QWidget* parent)
    : QDialog(parent), context_(context), section_(screens_section) {
    // Both factor sets are read once, here; a change to defaults.ini made later reaches this
    // window only when a new one is opened.
    const std::filesystem::path defaults =
        std::filesystem::path(context_.DataFolder.toStdString()) / "defaults.ini";
    factors_ = TConversionFactors::Read(defaults);
    carbon_ = TCarbonFactorTable::Read(defaults);

    auto* layout = new QVBoxLayout(this);
    heading_ = new QLabel(this);
    QFont heading_font = heading_->font();
    // The heading is 1.4 times the dialog's font and bold; for example, a 9-point font gives a
    // 12.6-point heading.
    heading_font.setPointSizeF(heading_font.pointSizeF() * 1.4);
    heading_font.setBold(true);
    heading_->setFont(heading_font);
    layout->addWidget(heading_);

    extra_ = new QWidget(this);
    // An empty row above the list; the windows without a filter frame put Refresh here, and the
    // monthly window inserts its year picker in front of it.
    extra_->setLayout(new QHBoxLayout);
    extra_->layout()->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(extra_);

    if (filter_frame) {
        filter_ = new QGroupBox(QStringLiteral("Filter"), this);
        auto* row = new QHBoxLayout(filter_);
        all_records_ = new QRadioButton(QStringLiteral("All records"), filter_);
        between_ = new QRadioButton(QStringLiteral("Between dates"), filter_);
        // Checked before the toggled handlers are connected below, so building the window starts
        // no refresh; the first refresh comes from showEvent.
        all_records_->setChecked(true);
        // The default range is the last month up to today; the pickers stay disabled until
        // "Between dates" is chosen.
        start_ = new QDateEdit(QDate::currentDate().addMonths(-1), filter_);
        end_ = new QDateEdit(QDate::currentDate(), filter_);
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
            // Switching options toggles both radio buttons, one off and one on; acting only on
            // "on" gives a single refresh per switch.
            if (on) {
                Refresh();
            }
        });
        connect(between_, &QRadioButton::toggled, this, [this](bool on) {
            // The pickers follow the option, so they are editable only while the between-dates
            // period is in force.
            start_->setEnabled(on);
            end_->setEnabled(on);
            if (on) {
                Refresh();
            }
        });
    } else {
        // Without a filter frame the only way to re-read the store is this button in the extra
        // row.
        refresh_ = new QPushButton(QStringLiteral("Refresh"), extra_);
        extra_->layout()->addWidget(refresh_);
    }
    connect(refresh_, &QPushButton::clicked, this, &TReportFormBase::Refresh);

    auto* middle = new QHBoxLayout;
    model_ = new TReportTableModel(this);
    // The list shows the proxy, never the model directly, so every proxy row index has to go
    // through mapToSource before it can index the model or rows_.
    proxy_ = new TReportSortProxy(this);
    proxy_->setSourceModel(model_);
    list_ = new QTreeView(this);
    list_->setModel(proxy_);
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setAlternatingRowColors(true);
    // Header clicks sort the proxy through TReportSortProxy::lessThan; the model keeps the order
    // Fill gave it.
    list_->setSortingEnabled(true);
    list_->header()->setSortIndicatorShown(true);
    middle->addWidget(list_, 3);
    side_ = new QWidget(this);
    side_->setLayout(new QVBoxLayout);
    side_->layout()->setContentsMargins(0, 0, 0, 0);
    // Hidden until a window puts something in it; the monthly window shows it with its chart. The
    // list and the side space share the width 3 to 2.
    side_->hide();
    middle->addWidget(side_, 2);
    layout->addLayout(middle, 1);

    auto* bottom = new QHBoxLayout;
    progress_ = new QProgressBar(this);
    // A range of 0 to 0 makes the bar a busy indicator, since a refresh reports no progress of its
    // own.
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
    // Close goes through reject and so through done, which saves the window's place.
    connect(close, &QPushButton::clicked, this, &QDialog::reject);

    watcher_ = new QFutureWatcher<TQueryOutcome>(this);
    // One watcher for the whole life of the window; each refresh gives it a new future, and
    // Finished runs on the user-interface thread when that future ends.
    connect(watcher_, &QFutureWatcher<TQueryOutcome>::finished, this, &TReportFormBase::Finished);
    resize(760, 480);
    // Called while the base part is still being built, so the base AlwaysPrintable answers and,
    // with no rows yet, Print and CSV start disabled.
    UpdateActions();
}

// Disconnecting keeps a late finished signal from reaching Finished, which would call Fill on a
// window being taken apart.
TReportFormBase::~TReportFormBase() {
    // A refresh still running finishes on its own; its rows are dropped with the watcher.
    watcher_->disconnect(this);
}

TReportPeriod TReportFormBase::Period() const {
    // No filter frame, or "All records" chosen, gives the default period, which the readers take
    // as no date limit.
    if (between_ == nullptr || !between_->isChecked()) {
        return {};
    }
    // Both dates come from the pickers as whole days; for example, 1 March to 31 March gives the
    // day values of those two dates.
    return {DayCount(start_->date()), DayCount(end_->date())};
}

void TReportFormBase::Refresh() {
    // Each refresh takes a new generation number. Any refresh started before it, and any cancel,
    // makes older results fail the check in Finished.
    ++generation_;
    last_error_.clear();
    progress_->show();
    cancel_->show();
    refresh_->setEnabled(false);
    const int generation = generation_;
    // Query runs here on the user-interface thread, so its closure copies the current period, year
    // and settings before the worker starts.
    std::function<std::any()> query = Query();
    // The generation is stored on the watcher before the new future is set, so Finished compares
    // the number of the refresh it reports. For example, Refresh gives 1, Cancel raises the
    // counter to 2, and when the worker ends its 1 does not match, so the rows are dropped.
    watcher_->setProperty("generation", generation);
    watcher_->setFuture(QtConcurrent::run(glx::WorkPool(), [query]() {
        TQueryOutcome outcome;
        // A failure to read the store comes back as the error text instead of rows, and Finished
        // shows it.
        try {
            outcome.Rows = query();
        } catch (const std::exception& error) {
            outcome.Error = QString::fromUtf8(error.what());
        }
        return outcome;
    }));
}

void TReportFormBase::CancelRefresh() {
    // The worker is not stopped; bumping the generation is what makes its rows be dropped when it
    // ends. The list keeps the rows of the last finished refresh.
    ++generation_;
    progress_->hide();
    cancel_->hide();
    refresh_->setEnabled(true);
    // Emitted so anything waiting for the refresh to end stops waiting, even though no new rows
    // arrive.
    emit Refreshed();
}

bool TReportFormBase::Refreshing() const {
    // isHidden rather than isVisible, so a refresh counts as running even while the window itself
    // is not on screen.
    return !progress_->isHidden();
}

void TReportFormBase::Finished() {
    if (watcher_->property("generation").toInt() != generation_) {
        return; // cancelled or superseded
    }
    progress_->hide();
    cancel_->hide();
    refresh_->setEnabled(true);
    // Copied out of the watcher so the rows stay valid after another refresh replaces the
    // watcher's future.
    const TQueryOutcome outcome = watcher_->result();
    if (!outcome.Error.isEmpty()) {
        last_error_ = outcome.Error;
        // A window not on screen only records the error in last_error_; the list keeps its
        // previous rows.
        if (isVisible()) {
            QMessageBox::critical(this, QStringLiteral("Error"), outcome.Error);
        }
    } else {
        Fill(outcome.Rows);
        // Every refresh puts the list back into the window's default order, ascending, whatever
        // header the user clicked before.
        list_->sortByColumn(DefaultSortColumn(), Qt::AscendingOrder);
        // Column widths are fitted to the new contents after sorting; the proxy and model have the
        // same column count.
        for (int column = 0; column < model_->columnCount(); ++column) {
            list_->resizeColumnToContents(column);
        }
    }
    UpdateActions();
    emit Refreshed();
}

void TReportFormBase::UpdateActions() {
    // For example, a refresh that returns no rows disables Print and CSV, unless the window says
    // it is always printable.
    const bool enabled = AlwaysPrintable() || model_->rowCount() > 0;
    print_->setEnabled(enabled);
    csv_->setEnabled(enabled);
}

std::vector<int> TReportFormBase::DisplayOrder() const {
    std::vector<int> order;
    // For example, if the list shows source rows 2, 0 and 1 in that order, the result is [2, 0,
    // 1], which PrintData and CsvReport use to index rows_.
    for (int row = 0; row < proxy_->rowCount(); ++row) {
        order.push_back(proxy_->mapToSource(proxy_->index(row, 0)).row());
    }
    return order;
}

TReportDocument TReportFormBase::PrintDocument() const {
    // The window builds the report data in the list's order, the data names its template, and the
    // template lays the data out into the document that prints.
    TReportData report = PrintData(DisplayOrder());
    const TReportTemplate layout = ReportTemplate(report.TemplateName);
    return LayoutReport(layout, std::move(report));
}

void TReportFormBase::Preview() {
    // Built once before the preview opens; every repaint, print and export uses this same
    // document.
    const std::vector<TReportDocument> documents{PrintDocument()};
    // The default printer's paper; without a printer Qt's default page size.
    QPrinter printer(QPrinter::HighResolution);
    QPrintPreviewDialog preview(&printer, this);
    preview.setWindowTitle(windowTitle());
    preview.resize(1100, 800);
    // The preview asks for painting each time it needs pages: on open, on page setup changes, and
    // when printing.
    connect(&preview, &QPrintPreviewDialog::paintRequested, this,
            [&documents](QPrinter* target) { PrintReports(documents, *target); });
    // The two export filters besides the preview's own print and PDF.
    if (auto* bar = preview.findChild<QToolBar*>()) {
        bar->addSeparator();
        for (const TExportFilter& filter : {TextExportFilter(), CsvExportFilter()}) {
            QAction* action = bar->addAction(filter.Description);
            // The handler holds references to preview and documents, both of which live until exec
            // returns.
            connect(action, &QAction::triggered, &preview, [&preview, &documents, filter]() {
                const QString file = QFileDialog::getSaveFileName(
                    &preview, QStringLiteral("Export"), QString(), filter.Description);
                QString error;
                // An empty name means the save dialog was cancelled, and nothing is written; a
                // failed write shows the reason over the preview.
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
    // The folder is created before the dialog so the proposed path points into an existing folder.
    QDir().mkpath(folder);
    const QString file = QFileDialog::getSaveFileName(this, QStringLiteral("Save report to file"),
                                                      folder + report.FileName,
                                                      QStringLiteral("CSV files (*.CSV *.csv)"));
    if (file.isEmpty()) {
        // The text breaks lines with a carriage return, as the other CSV messages do.
        InformAt(this,
                 QStringLiteral("You have not selected a filename,\rCSV output is not possible."));
        return;
    }
    // The report keeps its content, but it is written under the name and into the folder the user
    // chose, not the proposed ones.
    TCsvReport named = report;
    named.FileName = QFileInfo(file).fileName();
    // The whole window is disabled while the file is written, so no button can start another
    // action during the write.
    setEnabled(false);
    const TCsvWriteResult result = WriteCsvReport(named, QFileInfo(file).absolutePath());
    setEnabled(true);
    if (result.Result == TCsvWriteResult::Status::Failed) {
        QMessageBox::critical(this, QStringLiteral("Error"), result.Error);
        return;
    }
    // Only a written file is announced; any other status that is not a failure ends without a
    // message.
    if (result.Result == TCsvWriteResult::Status::Written) {
        InformAt(this, QStringLiteral("Your CSV report has been stored in filename: ") +
                           named.FileName + QStringLiteral("\r") +
                           QStringLiteral("in FolderName: ") +
                           QDir::toNativeSeparators(QFileInfo(file).absolutePath()));
    }
}

void TReportFormBase::showEvent(QShowEvent* event) {
    // Only the first show restores the place and reads the store; showing the window again after
    // hiding it keeps the rows it already has.
    if (!shown_once_) {
        shown_once_ = true;
        RestorePlace();
        Refresh();
    }
    QDialog::showEvent(event);
}

void TReportFormBase::done(int result) {
    // Every way of closing the dialog (accept, reject, Close, the title bar) passes through done,
    // so the place is always saved.
    SavePlace();
    QDialog::done(result);
}

void TReportFormBase::RestorePlace() {
    QScreen* screen = this->screen();
    // Without a screen, a 1920 by 1080 area is assumed for fitting the saved geometry.
    const QRect available =
        screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1920, 1080);
    const TWindowPlacement placement =
        RestorePlacement(QDir(context_.DataFolder).filePath(QStringLiteral("Screens.ini")),
                         section_, geometry(), available);
    // The saved or default geometry is set first, so a maximised window returns to that normal
    // size when restored.
    setGeometry(placement.Geometry);
    // The stored state: 2 is maximised and 1 minimised; anything else leaves the window in its
    // normal state.
    if (placement.State == 2) {
        setWindowState(Qt::WindowMaximized);
    } else if (placement.State == 1) {
        setWindowState(Qt::WindowMinimized);
    }
}

void TReportFormBase::SavePlace() {
    TWindowPlacement placement;
    // A maximised or minimised window saves its normal geometry, so the next opening restores the
    // un-maximised size together with the state.
    placement.Geometry = isMaximized() || isMinimized() ? normalGeometry() : geometry();
    placement.State = isMaximized() ? 2 : isMinimized() ? 1 : 0;
    // An error while saving the file is of no consequence to the report.
    SavePlacement(QDir(context_.DataFolder).filePath(QStringLiteral("Screens.ini")), section_,
                  placement);
}

// --- hours ------------------------------------------------------------------------------------

THoursReportForm::THoursReportForm(const TReportFormContext& context, TReportMode mode,
                                   QWidget* parent)
    : TReportFormBase(context,
                      static_cast<int>(mode) < 2 ? QStringLiteral("PC Time")
                                                 : QStringLiteral("PC Cost"),
                      true, parent),
      mode_(mode) {
    // The heading, the window title and the column titles all come from the mode, so one class
    // serves each hours, cost and carbon mode.
    heading_->setText(SavingsWindowHeading(mode));
    setWindowTitle(heading_->text());
    const QStringList titles = SavingsWindowColumns(mode);
    std::vector<TReportTableModel::Column> columns{
        {titles[0], [](const TReportTableModel::Row& r) { return r.Texts.value(0); }},
        {titles[1], [](const TReportTableModel::Row& r) { return r.Texts.value(1); }},
        {titles[2], [](const TReportTableModel::Row& r) { return Duration(r.Days); },
         TReportTableModel::SortKind::Days}};
    // Three columns: computer, IP address and the saved time, which sorts by days. The cost window
    // appends its fourth column to these.
    model_->SetColumns(std::move(columns));
}

std::function<std::any()> THoursReportForm::Query() const {
    // Copies only, so the closure running on the worker never touches the window or its widgets.
    const TConnectionParams params = context_.Params;
    const TReportMode mode = mode_;
    const TReportPeriod period = Period();
    return [params, mode, period]() -> std::any { return ReadPCSavings(params, mode, period); };
}

void THoursReportForm::Fill(const std::any& rows) {
    rows_ = std::any_cast<std::vector<TPCSavingsRow>>(rows);
    std::vector<TReportTableModel::Row> list;
    for (const TPCSavingsRow& row : rows_) {
        // One display row per savings row, in the same order, so model row i is rows_[i]; -1 marks
        // that there is no per-row carbon figure.
        list.push_back({{row.Computer, row.IPAddress}, row.Days, -1, 0});
    }
    model_->SetRows(std::move(list));
}

TReportData THoursReportForm::PrintData(const std::vector<int>& display_order) const {
    std::vector<TPCSavingsRow> ordered;
    for (int row : display_order) {
        // display_order holds model rows, which match rows_ one for one because Fill builds both
        // from the same list.
        ordered.push_back(rows_[static_cast<std::size_t>(row)]);
    }
    TCsvFormat format{context_.Locale, QDateTime::currentDateTime(), factors_};
    // The power-tasks flag and the current period go to the report so its title and period match
    // the list shown.
    return HoursReportData(ordered, mode_ == TReportMode::HoursByPowerTasks, Period(), format);
}

TCsvReport THoursReportForm::CsvReport() const {
    std::vector<TPCSavingsRow> ordered;
    // The same ordering as PrintData, taken from the list at the moment the CSV is saved.
    for (int row : DisplayOrder()) {
        ordered.push_back(rows_[static_cast<std::size_t>(row)]);
    }
    TCsvFormat format{context_.Locale, QDateTime::currentDateTime(), factors_};
    return HoursCsvReport(ordered, mode_ == TReportMode::HoursByPowerTasks, Period(), format);
}

// --- cost and carbon --------------------------------------------------------------------------

TCostReportForm::TCostReportForm(const TReportFormContext& context, TReportMode mode,
                                 QWidget* parent)
    : THoursReportForm(context, mode, parent) {
    // Two modes show kilograms of CO2 in the fourth column; every other mode shows a cost.
    const bool carbon = mode == TReportMode::Carbon || mode == TReportMode::CarbonByPowerTasks;
    const TConversionFactors f = factors_;
    const QLocale locale = context_.Locale;
    // Starts from the three columns set by THoursReportForm, so the fourth is appended to them.
    std::vector<TReportTableModel::Column> columns = model_->Columns();
    const QString title = SavingsWindowColumns(mode).value(3);
    if (carbon) {
        columns.push_back({title,
                           [f, locale](const TReportTableModel::Row& r) {
                               // A row carries its own figure (0 or more) only when the factors by
                               // year were applied; otherwise -1 sends it to the single factor
                               // from defaults.ini.
                               return r.KgCO2 >= 0 ? KgCO2Text(r.KgCO2, locale)
                                                   : CarbonText(true, f.CO2PerKwh, f.WattagePerPC,
                                                                r.Days, locale);
                           },
                           TReportTableModel::SortKind::Days});
    } else {
        columns.push_back({title,
                           [f, locale](const TReportTableModel::Row& r) {
                               // The cost depends only on the days saved and the two factors
                               // copied when the window was made.
                               return CostText(f.CostPerKwh, f.WattagePerPC, r.Days, locale);
                           },
                           TReportTableModel::SortKind::Days});
    }
    model_->SetColumns(std::move(columns));
    // The tool tip on the heading appears only for carbon modes that have factors by year.
    if (carbon && carbon_.HasYears()) {
        heading_->setToolTip(QStringLiteral("Carbon factors: ") + carbon_.Describe(locale));
    }
}

// The rows and, with factors by year, each row's carbon figure.
struct TCostRows {
    // The rows as read, in the reader's order.
    std::vector<TPCSavingsRow> Rows;
    // One figure per row, or empty when the mode is not carbon or there are no factors by year.
    std::vector<double> Kg;
};

std::function<std::any()> TCostReportForm::Query() const {
    const TConnectionParams params = context_.Params;
    const TReportMode mode = mode_;
    const TReportPeriod period = Period();
    const bool carbon = mode == TReportMode::Carbon || mode == TReportMode::CarbonByPowerTasks;
    // The factor table and wattage are copied, so the worker reads no member of the window.
    const TCarbonFactorTable table = carbon_;
    const double wattage = factors_.WattagePerPC;
    return [params, mode, period, carbon, table, wattage]() -> std::any {
        TCostRows result;
        result.Rows = ReadPCSavings(params, mode, period);
        // Carbon with factors by year needs a second read, split by year, so that each row's
        // kilograms can be worked out year by year.
        if (carbon && table.HasYears()) {
            result.Kg =
                KgCO2PerRow(result.Rows, ReadPCSavingsByYear(params, mode, period), wattage, table);
        }
        return result;
    };
}

void TCostReportForm::Fill(const std::any& rows) {
    // The cast must name the same type that Query returned, TCostRows here, or std::any_cast
    // throws.
    const auto result = std::any_cast<TCostRows>(rows);
    rows_ = result.Rows;
    kg_ = result.Kg;
    std::vector<TReportTableModel::Row> list;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        // A figure is used only when there is exactly one per row; otherwise every row gets -1 and
        // the column falls back to the single factor.
        list.push_back({{rows_[i].Computer, rows_[i].IPAddress},
                        rows_[i].Days,
                        kg_.size() == rows_.size() ? kg_[i] : -1.0,
                        0});
    }
    model_->SetRows(std::move(list));
}

TReportData TCostReportForm::PrintData(const std::vector<int>& display_order) const {
    std::vector<TPCSavingsRow> ordered;
    std::vector<double> kg;
    for (int row : display_order) {
        ordered.push_back(rows_[static_cast<std::size_t>(row)]);
        // The figures follow the same order as the rows only when their counts match; otherwise kg
        // stays empty.
        if (kg_.size() == rows_.size()) {
            kg.push_back(kg_[static_cast<std::size_t>(row)]);
        }
    }
    TCsvFormat format{context_.Locale, QDateTime::currentDateTime(), factors_};
    // An empty kg becomes nullopt, so the report works from the single factor; this also happens
    // when there are no rows.
    return CostReportData(ordered, mode_, Period(), format,
                          kg.empty() ? std::nullopt : std::optional<std::vector<double>>(kg));
}

TCsvReport TCostReportForm::CsvReport() const {
    std::vector<TPCSavingsRow> ordered;
    std::vector<double> kg;
    for (int row : DisplayOrder()) {
        ordered.push_back(rows_[static_cast<std::size_t>(row)]);
        // Same pairing rule as PrintData, so the CSV and the printed report give the same figures.
        if (kg_.size() == rows_.size()) {
            kg.push_back(kg_[static_cast<std::size_t>(row)]);
        }
    }
    TCsvFormat format{context_.Locale, QDateTime::currentDateTime(), factors_};
    return CostCsvReport(ordered, mode_, Period(), format,
                         kg.empty() ? std::nullopt : std::optional<std::vector<double>>(kg));
}

// --- PCs suspended ----------------------------------------------------------------------------

TPCReportForm::TPCReportForm(const TReportFormContext& context, QWidget* parent)
    : TReportFormBase(context, QStringLiteral("PC List"), true, parent) {
    // Two text columns only; Days stays 0 in every row, since this list holds no savings.
    heading_->setText(QStringLiteral("PCs suspended by Greenlatch"));
    setWindowTitle(heading_->text());
    model_->SetColumns({{QStringLiteral("Computer"),
                         [](const TReportTableModel::Row& r) { return r.Texts.value(0); }},
                        {QStringLiteral("IP Address"),
                         [](const TReportTableModel::Row& r) { return r.Texts.value(1); }}});
}

std::function<std::any()> TPCReportForm::Query() const {
    const TConnectionParams params = context_.Params;
    const TReportPeriod period = Period();
    // The PCs are read for the chosen period, or with no limit when "All records" is chosen.
    return [params, period]() -> std::any { return ReadPowerTaskPCs(params, period); };
}

void TPCReportForm::Fill(const std::any& rows) {
    rows_ = std::any_cast<std::vector<TPCListRow>>(rows);
    std::vector<TReportTableModel::Row> list;
    for (const TPCListRow& row : rows_) {
        // Computer and IP address are the only values shown; the other row fields take their empty
        // defaults.
        list.push_back({{row.Computer, row.IPAddress}, 0, -1, 0});
    }
    model_->SetRows(std::move(list));
}

TReportData TPCReportForm::PrintData(const std::vector<int>& display_order) const {
    std::vector<TPCListRow> ordered;
    for (int row : display_order) {
        ordered.push_back(rows_[static_cast<std::size_t>(row)]);
    }
    TCsvFormat format{context_.Locale, QDateTime::currentDateTime(), factors_};
    // The period goes into the report so it states which dates the list covers.
    return PCReportData(ordered, Period(), format);
}

TCsvReport TPCReportForm::CsvReport() const {
    std::vector<TPCListRow> ordered;
    for (int row : DisplayOrder()) {
        ordered.push_back(rows_[static_cast<std::size_t>(row)]);
    }
    TCsvFormat format{context_.Locale, QDateTime::currentDateTime(), factors_};
    // The same rows and period as the printed report, in the list's current order.
    return PCListCsvReport(ordered, Period(), format);
}

// --- monthly ----------------------------------------------------------------------------------

TYearlySummaryReport::TYearlySummaryReport(const TReportFormContext& context, bool power_tasks,
                                           QWidget* parent)
    : TReportFormBase(context, QStringLiteral("Monthly Breakdown"), false, parent),
      power_tasks_(power_tasks) {
    // No filter frame: the year picker takes the place of the date range, and Refresh sits in the
    // extra row.
    heading_->setText(MonthlyWindowHeading(power_tasks));
    setWindowTitle(heading_->text());
    year_ = new QSpinBox(Extra());
    // Changing the year does not read the store; the new year is read only when Refresh is
    // pressed.
    year_->setRange(2000, 3000);
    year_->setValue(QDate::currentDate().year());
    auto* row = static_cast<QHBoxLayout*>(Extra()->layout());
    // Inserted at the front of the extra row, so the label, the picker and a stretch come before
    // the Refresh button the frame already put there.
    row->insertWidget(0, new QLabel(QStringLiteral("Summary for year:"), Extra()));
    row->insertWidget(1, year_);
    row->insertStretch(2);

    const QLocale locale = context_.Locale;
    std::vector<TReportTableModel::Column> columns{
        {QStringLiteral("Month"),
         [](const TReportTableModel::Row& r) { return MonthName(r.Number); },
         TReportTableModel::SortKind::Number},
        {QStringLiteral("Time Saved"),
         [](const TReportTableModel::Row& r) { return DurationOrNone(r.Days); },
         TReportTableModel::SortKind::Days},
        {QStringLiteral("Cost Saved"),
         [this, locale](const TReportTableModel::Row& r) {
             // The factors are worked out each time a cell is drawn, so the cost follows the year
             // shown, not a copy from construction.
             const TConversionFactors f = YearFormat().Factors;
             return CostText(f.CostPerKwh, f.WattagePerPC, r.Days, locale);
         },
         TReportTableModel::SortKind::Days},
        {QStringLiteral("kgCO2 Saved"),
         [this, locale](const TReportTableModel::Row& r) {
             // The CO2 factor comes from the year table through YearFormat, so each year's figures
             // use that year's factor.
             const TConversionFactors f = YearFormat().Factors;
             return CarbonText(true, f.CO2PerKwh, f.WattagePerPC, r.Days, locale);
         },
         TReportTableModel::SortKind::Days}};
    model_->SetColumns(std::move(columns));

    auto* chart = new QChart;
    chart->setTitle(QStringLiteral("Hours saved per month"));
    chart->legend()->hide();
    // The chart sits in the frame's side space, which is shown for this window only; Fill replaces
    // the chart's series and axes each time.
    chart_ = new QChartView(chart, Side());
    chart_->setRenderHint(QPainter::Antialiasing);
    chart_->setMinimumWidth(320);
    Side()->layout()->addWidget(chart_);
    Side()->show();
    resize(1000, 520);
}

TCsvFormat TYearlySummaryReport::YearFormat() const {
    TCsvFormat format{context_.Locale, QDateTime::currentDateTime(), factors_};
    // The year whose rows are shown wins; before the first fill the picker's year is used. For
    // example, showing 2021 while the picker reads 2023 still uses 2021's factor.
    format.Factors.CO2PerKwh = carbon_.ForYear(year_shown_ != 0 ? year_shown_ : year_->value());
    return format;
}

std::function<std::any()> TYearlySummaryReport::Query() const {
    const TConnectionParams params = context_.Params;
    // The year is read from the picker when the refresh starts; a later change to the picker does
    // not reach this refresh.
    const int year = year_->value();
    const bool power_tasks = power_tasks_;
    return [params, year, power_tasks]() -> std::any {
        // The year travels with the rows, so Fill knows which year it is showing even if the
        // picker has changed since.
        return std::make_pair(year, ReadMonthlySavings(params, year, power_tasks));
    };
}

void TYearlySummaryReport::Fill(const std::any& rows) {
    // The cast must match the pair that Query returned, or std::any_cast throws.
    const auto [year, months] = std::any_cast<std::pair<int, TMonthlySavings>>(rows);
    year_shown_ = year;
    months_ = months;
    std::vector<TReportTableModel::Row> list;
    auto* set = new QBarSet(QStringLiteral("Hours"));
    set->setColor(QColor(46, 125, 50));
    QStringList labels;
    for (int month = 1; month <= 12; ++month) {
        // months_ holds twelve values, January at index 0, each a number of days saved.
        const double days = months_[static_cast<std::size_t>(month - 1)];
        list.push_back({{}, days, -1, month});
        *set << days * 24;
        labels << MonthName(month).left(3);
    }
    model_->SetRows(std::move(list));
    QChart* chart = chart_->chart();
    // The old series go first, then the old axes; removeAxis only detaches an axis from the chart,
    // so each one is deleted here.
    chart->removeAllSeries();
    for (QAbstractAxis* axis : chart->axes()) {
        chart->removeAxis(axis);
        delete axis;
    }
    auto* series = new QBarSeries;
    series->append(set);
    chart->addSeries(series);
    auto* x = new QBarCategoryAxis;
    x->append(labels);
    chart->addAxis(x, Qt::AlignBottom);
    series->attachAxis(x);
    auto* y = new QValueAxis;
    y->setTitleText(QStringLiteral("hours"));
    y->setLabelFormat(QStringLiteral("%.0f"));
    chart->addAxis(y, Qt::AlignLeft);
    series->attachAxis(y);
    // When no month has a positive saving, the axis is pinned to 0 to 1 so the chart still shows a
    // scale.
    if (std::all_of(months_.begin(), months_.end(), [](double days) { return days <= 0; })) {
        y->setRange(0, 1); // a year without savings: an empty chart rather than no scale
    } else {
        // With savings present, the axis range is rounded out to tidy tick values.
        y->applyNiceNumbers();
    }
    chart->setTitle(QStringLiteral("Hours saved per month, %1").arg(year));
}

TReportData TYearlySummaryReport::PrintData(const std::vector<int>& display_order) const {
    (void)display_order; // the printed report always lists January to December
    // The same year rule as YearFormat, so the report's year and its factor agree.
    return MonthReportData(months_, year_shown_ != 0 ? year_shown_ : year_->value(), power_tasks_,
                           YearFormat());
}

TCsvReport TYearlySummaryReport::CsvReport() const {
    // The CSV report takes the same months, year and factors as the printed report.
    return MonthlyCsvReport(months_, year_shown_ != 0 ? year_shown_ : year_->value(), power_tasks_,
                            YearFormat());
}

// --- schemes in use ---------------------------------------------------------------------------

TPCSchemesReportForm::TPCSchemesReportForm(const TReportFormContext& context, QWidget* parent)
    : TReportFormBase(context, QStringLiteral("PC Schemes List"), false, parent) {
    // No filter frame: schemes have no period, so the refresh reads the current state.
    heading_->setText(QStringLiteral("Schemes in use"));
    setWindowTitle(heading_->text());
    std::vector<TReportTableModel::Column> columns;
    const char* titles[] = {"Computer", "Group",  "Monday",   "Tuesday", "Wednesday",
                            "Thursday", "Friday", "Saturday", "Sunday"};
    // Nine columns: computer, group and one scheme per weekday; column i shows Texts[i], which is
    // empty where a row has fewer texts.
    for (int i = 0; i < 9; ++i) {
        columns.push_back({QLatin1String(titles[i]),
                           [i](const TReportTableModel::Row& r) { return r.Texts.value(i); }});
    }
    model_->SetColumns(std::move(columns));
    resize(1000, 480);
}

std::function<std::any()> TPCSchemesReportForm::Query() const {
    const TConnectionParams params = context_.Params;
    const QString folder = context_.DataFolder;
    // The data folder is passed to the reader along with the store settings.
    return [params, folder]() -> std::any { return ReadPCSchemes(params, folder); };
}

void TPCSchemesReportForm::Fill(const std::any& rows) {
    rows_ = std::any_cast<std::vector<TPCSchemesRow>>(rows);
    std::vector<TReportTableModel::Row> list;
    for (const TPCSchemesRow& row : rows_) {
        // An empty group or scheme is shown as "None" rather than as a blank cell.
        QStringList texts{row.Computer, row.Group.isEmpty() ? QStringLiteral("None") : row.Group};
        for (const QString& scheme : row.Schemes) {
            texts << (scheme.isEmpty() ? QStringLiteral("None") : scheme);
        }
        // The schemes are added in the order the row lists them, so they line up with the weekday
        // columns from Monday on.
        list.push_back({texts, 0, -1, 0});
    }
    model_->SetRows(std::move(list));
}

TReportData TPCSchemesReportForm::PrintData(const std::vector<int>& display_order) const {
    std::vector<TPCSchemesRow> ordered;
    for (int row : display_order) {
        ordered.push_back(rows_[static_cast<std::size_t>(row)]);
    }
    TCsvFormat format{context_.Locale, QDateTime::currentDateTime(), factors_};
    // The printed report takes the typed rows, not the display texts with their "None".
    return SchemeReportData(ordered, format);
}

TCsvReport TPCSchemesReportForm::CsvReport() const {
    std::vector<TPCSchemesRow> ordered;
    for (int row : DisplayOrder()) {
        ordered.push_back(rows_[static_cast<std::size_t>(row)]);
    }
    TCsvFormat format{context_.Locale, QDateTime::currentDateTime(), factors_};
    return SchemesCsvReport(ordered, format);
}

// --- wake-ups that were not answered ------------------------------------------------------

TWakeReportForm::TWakeReportForm(const TReportFormContext& context, QWidget* parent)
    : TReportFormBase(context, QStringLiteral("Wake Report"), false, parent) {
    heading_->setText(QStringLiteral("PCs that did not wake when asked"));
    setWindowTitle(heading_->text());
    model_->SetColumns({{QStringLiteral("Computer"),
                         [](const TReportTableModel::Row& r) { return r.Texts.value(0); }},
                        {QStringLiteral("IP Address"),
                         [](const TReportTableModel::Row& r) { return r.Texts.value(1); }},
                        {QStringLiteral("Wake-up sent"),
                         [](const TReportTableModel::Row& r) { return r.Texts.value(2); }},
                        {QStringLiteral("Watched"),
                         [](const TReportTableModel::Row& r) { return r.Texts.value(3); }}});
    resize(720, 420);
}

std::function<std::any()> TWakeReportForm::Query() const {
    const TConnectionParams params = context_.Params;
    return [params]() -> std::any {
        // An empty optional from FailedWakes is thrown as a StoreError, so the window reports that
        // the wake-ups cannot be read instead of showing an empty list.
        auto rows = TWakeRecords(params).FailedWakes();
        if (!rows) {
            throw StoreError(QStringLiteral("The wake-ups cannot be read"));
        }
        return *rows;
    };
}

void TWakeReportForm::Fill(const std::any& rows) {
    rows_ = std::any_cast<std::vector<TFailedWake>>(rows);
    std::vector<TReportTableModel::Row> list;
    for (const TFailedWake& row : rows_) {
        // The sent time is formatted with the window's locale, and the watched time is shown in
        // seconds: for example, 45 gives "45 s".
        list.push_back({{row.name, row.ip, WakeSentText(row, context_.Locale),
                         QStringLiteral("%1 s").arg(row.watched_seconds)},
                        0,
                        -1,
                        0});
    }
    model_->SetRows(std::move(list));
}

std::vector<TFailedWake> TWakeReportForm::Ordered(const std::vector<int>& display_order) const {
    // Shared by PrintData and CsvReport, so the print and the CSV put the rows in the same order
    // as the list.
    std::vector<TFailedWake> ordered;
    for (int row : display_order) {
        ordered.push_back(rows_[static_cast<std::size_t>(row)]);
    }
    return ordered;
}

TReportData TWakeReportForm::PrintData(const std::vector<int>& display_order) const {
    TCsvFormat format{context_.Locale, QDateTime::currentDateTime(), factors_};
    return WakeReportData(Ordered(display_order), format);
}

TCsvReport TWakeReportForm::CsvReport() const {
    TCsvFormat format{context_.Locale, QDateTime::currentDateTime(), factors_};
    // The order is taken from the list at the moment the CSV is saved.
    return WakeCsvReport(Ordered(DisplayOrder()), format);
}

// --- conversion rates -------------------------------------------------------------------------

TConversionRatesForm::TConversionRatesForm(const QString& data_folder, const QLocale& locale,
                                           QWidget* parent)
    : QDialog(parent), file_(QDir(data_folder).filePath(QStringLiteral("defaults.ini"))),
      locale_(locale) {
    setWindowTitle(QStringLiteral("Average Conversion rates ..."));
    // The fields start from the values in defaults.ini, shown in the user's locale: cost and
    // wattage with 2 decimals, the CO2 factor with 3.
    const TConversionFactors factors = TConversionFactors::Read(file_.toStdString());
    auto* layout = new QVBoxLayout(this);
    auto* text = new QLabel(QStringLiteral("Greenlatch v7 uses the following information to "
                                           "calculate average financial and CO2 savings."),
                            this);
    text->setWordWrap(true);
    layout->addWidget(text);
    auto* form = new QFormLayout;
    cost_ = new QLineEdit(locale_.toString(factors.CostPerKwh, 'f', 2), this);
    wattage_ = new QLineEdit(locale_.toString(factors.WattagePerPC, 'f', 2), this);
    factor_ = new QLineEdit(locale_.toString(factors.CO2PerKwh, 'f', 3), this);
    form->addRow(QStringLiteral("Electricity cost per unit (kWh):"), cost_);
    form->addRow(QStringLiteral("Average PC / Monitor Power consumption (watts):"), wattage_);
    form->addRow(QStringLiteral("Conversion Factor (kWh -> kgCO2e):"), factor_);
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &TConversionRatesForm::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The default shows a message box over this dialog; accept goes through Inform, so whatever
    // replaces it receives the validation message instead.
    Inform = [this](const QString& message) {
        QMessageBox::information(this, QStringLiteral("Information"), message);
    };
}

void TConversionRatesForm::accept() {
    // The three texts are checked with the same locale they were shown in, so the decimal
    // separator the user sees is the one that is accepted.
    const TConversionCheck check =
        CheckConversionRates(wattage_->text(), cost_->text(), factor_->text(), locale_);
    last_message_ = check.Message;
    // A Field of 0 or more names the first bad value: 0 wattage, 1 cost, 2 factor, the same order
    // as the arguments to CheckConversionRates. The dialog stays open with focus on that field.
    if (check.Field >= 0) {
        QLineEdit* fields[] = {wattage_, cost_, factor_};
        if (Inform) {
            Inform(check.Message);
        }
        fields[check.Field]->setFocus();
        return;
    }
    // Errors while saving the file are ignored; the callers re-read what is there.
    WriteConversionRates(file_, check.Wattage, check.CostPerKwh, check.CO2PerKwh, locale_);
    // Accepting only after writing means a caller that re-reads defaults.ini on acceptance sees
    // the new values.
    QDialog::accept();
}

} // namespace glx
