/*
 * Shows one PC's "PC Properties" dialog: the constructor builds three tabbed pages once, and
 * SetComputer fills them for each PC. SetComputer resets the fields, copies the PC's addresses,
 * today's scheme and suspend facts, and lists its in-memory session history. It then reads the
 * stored power actions on a WorkPool thread, and the watcher reading_ calls ShowActions on the UI
 * thread when the reader is ready. Placement is restored in the constructor and saved in done,
 * both under the "Session History" section and only when a screens file was given; the destructor
 * waits for any read still running.
 */
#include "console/ui/pc_history_window.h"

#include "console/data/work_pool.h"
#include "console/engine/manager_engine.h"
#include "console/reports/conversions.h"
#include "console/ui/main_window.h"
#include "console/ui/placement.h"
#include "console/ui/presenter.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <mutex>

namespace glx::ui {

// The engine may be null; SetComputer then skips the scheme lookup and the scheme rows keep "None"
// and "Unknown". Tabs are added in the order Properties, Power Action History, Session History.
PcHistoryWindow::PcHistoryWindow(TManagerEngine* engine, std::filesystem::path screens_file,
                                 QWidget* parent)
    : QDialog(parent), engine_(engine), screens_file_(std::move(screens_file)) {
    // Runs before the pc.svg icon is loaded below, so the resource is there even when the dialog
    // is made without the main window.
    InitUiResources();
    setWindowTitle(tr("PC Properties"));
    resize(560, 420);
    auto* layout = new QVBoxLayout(this);
    pages_ = new QTabWidget(this);
    layout->addWidget(pages_, 1);

    properties_ = new QWidget(pages_);
    auto* props = new QHBoxLayout(properties_);
    auto* picture = new QLabel(properties_);
    picture->setPixmap(QIcon(QStringLiteral(":/icons/pc.svg")).pixmap(64, 64));
    picture->setAlignment(Qt::AlignTop);
    props->addWidget(picture);
    auto* right = new QVBoxLayout;
    name_ = new QLabel(properties_);
    QFont bold = name_->font();
    bold.setBold(true);
    // The name is 1.3 times the label's default size, e.g. a 9 pt font becomes 11.7 pt.
    bold.setPointSizeF(bold.pointSizeF() * 1.3);
    name_->setFont(bold);
    right->addWidget(name_);
    auto* form = new QFormLayout;
    ip_ = new QLabel(properties_);
    mac_ = new QLabel(properties_);
    last_checked_ = new QLabel(properties_);
    scheme_ = new QLabel(properties_);
    scheme_description_ = new QLabel(properties_);
    scheme_description_->setWordWrap(true);
    for (QLabel* label : {ip_, mac_, last_checked_, scheme_}) {
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    form->addRow(tr("IP Address:"), ip_);
    form->addRow(tr("MAC Address:"), mac_);
    form->addRow(tr("Last Checked:"), last_checked_);
    form->addRow(tr("Current Scheme:"), scheme_);
    // An empty label puts the scheme description on its own row under the scheme name.
    form->addRow(QString(), scheme_description_);
    right->addLayout(form);
    error_box_ = new QGroupBox(properties_);
    auto* box_layout = new QVBoxLayout(error_box_);
    error_text_ = new QPlainTextEdit(error_box_);
    error_text_->setReadOnly(true);
    box_layout->addWidget(error_text_);
    // Stays hidden until SetComputer gets a suspend report with a caption.
    error_box_->hide();
    right->addWidget(error_box_, 1);
    right->addStretch();
    props->addLayout(right, 1);
    pages_->addTab(properties_, tr("Properties"));

    events_page_ = new QWidget(pages_);
    auto* events = new QVBoxLayout(events_page_);
    events->addWidget(
        new QLabel(tr("This is the history of the Power events / actions that occurred on the PC"),
                   events_page_));
    actions_ = new QListWidget(events_page_);
    actions_->setAlternatingRowColors(true);
    events->addWidget(actions_, 1);
    pages_->addTab(events_page_, tr("Power Action History"));

    auto* session = new QWidget(pages_);
    auto* sessions = new QVBoxLayout(session);
    sessions->addWidget(new QLabel(tr("This is the history of Greenlatch communications with this "
                                      "PC since you started the console."),
                                   session));
    history_ = new QListWidget(session);
    history_->setAlternatingRowColors(true);
    sessions->addWidget(history_, 1);
    auto* clear = new QPushButton(tr("Clear"), session);
    clear->setToolTip(tr("Clear the session History for this PC"));
    // Empties both the shown list and the PC's own history, so reopening the same PC does not
    // bring the entries back; with no PC set, only the list is cleared.
    connect(clear, &QPushButton::clicked, this, [this] {
        history_->clear();
        if (pc_) {
            pc_->ClearHistory();
        }
    });
    auto* clear_row = new QHBoxLayout;
    clear_row->addStretch();
    clear_row->addWidget(clear);
    sessions->addLayout(clear_row);
    pages_->addTab(session, tr("Session History"));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // Connected once, before any future is set, so every read started by SetComputer ends in
    // ShowActions on the UI thread.
    connect(&reading_, &QFutureWatcher<std::shared_ptr<TActionLogReader>>::finished, this,
            &PcHistoryWindow::ShowActions);
    // An empty path turns off both the restore here and the save in done.
    if (!screens_file_.empty()) {
        RestoreWindow(*this, screens_file_, QStringLiteral("Session History"));
    }
    // Set after the restore so the Properties page is always current first; SetSinglePcForm can
    // change this afterwards.
    pages_->setCurrentWidget(properties_);
}

// Blocks until a read still running on the pool returns, so the watcher is not destroyed while its
// future runs.
PcHistoryWindow::~PcHistoryWindow() {
    reading_.waitForFinished();
}

// Runs for the Close button (reject) as well as accept, so the placement is saved however the
// dialog ends.
void PcHistoryWindow::done(int result) {
    if (!screens_file_.empty()) {
        SaveWindow(*this, screens_file_, QStringLiteral("Session History"));
    }
    QDialog::done(result);
}

// The name, addresses, error box and both lists are reset before the null check, so a null PC
// leaves the dialog showing "Unknown" with empty lists.
void PcHistoryWindow::SetComputer(TComputer* pc) {
    pc_ = pc;
    name_->setText(tr("Unknown"));
    ip_->setText(tr("Unknown"));
    mac_->setText(tr("Unknown"));
    error_box_->hide();
    actions_->clear();
    history_->clear();
    setWindowTitle(tr("PC Properties"));
    if (!pc) {
        return;
    }
    name_->setText(pc->ComputerName());
    ip_->setText(pc->IPAddress().isEmpty() ? tr("Unknown") : pc->IPAddress());
    mac_->setText(pc->MACAddress().isEmpty() ? tr("Unknown") : pc->MACAddress());
    // A Connected time of 0 is shown as "Never".
    last_checked_->setText(pc->Connected() != 0 ? DateTimeText(pc->Connected()) : tr("Never"));

    scheme_->setText(tr("None"));
    scheme_description_->setText(tr("Unknown"));
    // A TodaysScheme of -1 keeps "None". The scheme list is scanned under the engine's shared
    // lock; the loop does not stop at a match, so with duplicate IDs the last one wins.
    if (engine_ && pc->TodaysScheme() != -1) {
        std::shared_lock lock(engine_->SchemesLock());
        for (std::size_t i = 0; i < engine_->Schemes().Count(); ++i) {
            const TPowerScheme* scheme = engine_->Schemes().Items(i);
            if (scheme->ID() == pc->TodaysScheme()) {
                scheme_->setText(QString::fromStdString(scheme->Name()));
                scheme_description_->setText(QString::fromStdString(scheme->Description()));
            }
        }
    }

    // The report's caption is empty when nothing is worth saying, and then the box stays hidden.
    const SuspendReport report = SuspendCapability(pc->SupportsSuspend(), pc->ExecState());
    if (!report.caption.isEmpty()) {
        error_box_->setTitle(report.caption);
        error_text_->setPlainText(report.text);
        error_box_->show();
    }

    setWindowTitle(tr("Properties for PC %1").arg(pc->ComputerName()));
    for (const TComputerHistory& entry : pc->History()) {
        history_->addItem(QStringLiteral("%1 - %2").arg(DateTimeText(entry.Time), entry.Message));
    }

    // The placeholder and the busy cursor stay until ShowActions clears the list and unsets the
    // cursor.
    actions_->addItem(tr("Reading the power actions..."));
    setCursor(Qt::BusyCursor);
    // setFuture makes the watcher stop watching any earlier read, so after a quick switch between
    // PCs only the latest PC's actions are shown. The reader is created per read and returned by
    // shared_ptr so the watcher's result keeps it alive.
    reading_.setFuture(QtConcurrent::run(glx::WorkPool(), [pc] {
        auto reader = std::make_shared<TActionLogReader>();
        pc->ReadStoredEvents(*reader);
        return reader;
    }));
}

void PcHistoryWindow::ShowActions() {
    unsetCursor();
    actions_->clear();
    // A null reader leaves the list empty, because the loop condition checks it first.
    const std::shared_ptr<TActionLogReader> reader = reading_.result();
    for (std::size_t i = 0; reader && i < reader->Count(); ++i) {
        const TPOAction& action = *reader->Items(i);
        // The code's text is translated here at run time, so it is looked up in this dialog's
        // translation context.
        const QString what = tr(ActionCodeText(action.ActionCode).c_str());
        if (action.HasEndTime()) {
            actions_->addItem(
                tr("%1 - %2.  Duration: %3")
                    .arg(DateTimeText(action.StartTime), what, DurationText(action.Duration(), 0)));
        } else {
            // An action with no end time shows only one moment: its start, or its end time when
            // the start is 0.
            const TDateTime when = action.StartTime != 0 ? action.StartTime : action.EndTime;
            actions_->addItem(QStringLiteral("%1 - %2.").arg(DateTimeText(when), what));
        }
    }
}

// Spins the event loop in 20 ms slices so that the watcher's finished signal, and with it
// ShowActions, can run while waiting. The last processEvents delivers a signal posted just as the
// loop ended; with a timeout of 0 only that single pass runs.
bool PcHistoryWindow::WaitForActions(int timeout_ms) {
    QElapsedTimer timer;
    timer.start();
    while (reading_.isRunning() && timer.elapsed() < timeout_ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    QCoreApplication::processEvents();
    return !reading_.isRunning();
}

void PcHistoryWindow::SetSinglePcForm(bool single) {
    // Hides the Properties tab rather than removing it, so clearing single mode shows it again at
    // the same index.
    const int index = pages_->indexOf(properties_);
    pages_->setTabVisible(index, !single);
    pages_->setCurrentWidget(single ? events_page_ : properties_);
}

} // namespace glx::ui
