/*
 * The console's main window: a stacked widget holds a networked overview page (index 0), with a
 * groups tree beside a sortable computers list, and a single-PC page (index 1) for a console that
 * is not networked. Named QActions are built first, and menus, toolbar and context menus look them
 * up by name. Open then initialises the engine and picks the page, and StartUp runs the wizard,
 * the first scan and polling. Commands read the selection through SelectedPcs or ListedPcs and do
 * store or network work off the UI thread, through RunStoreWork or a QtConcurrent job. Afterwards
 * they refresh the model rows, group counts, status bar and action states, the same refresh that
 * the adapter's changed signal drives for engine updates.
 */
#include "console/ui/main_window.h"

#include "console/data/report_queries.h"
#include "console/data/work_pool.h"
#include "console/discovery/address_rules.h"
#include "console/discovery/netbios_resolver.h"
#include "console/engine/operations/apply_now.h"
#include "console/engine/operations/day_schemes.h"
#include "console/engine/operations/groups.h"
#include "console/reports/conversions.h"
#include "console/reports/forms/report_forms.h"
#include "console/ui/computers_model.h"
#include "console/ui/dialogs.h"
#include "console/ui/discovery/find_pcs_window.h"
#include "console/ui/discovery/scan_progress_window.h"
#include "console/ui/engine_adapter.h"
#include "console/ui/pc_history_window.h"
#include "console/ui/placement.h"
#include "console/ui/schemes/schemes_editor.h"
#include "console/ui/schemes/week_view.h"
#include "console/ui/store_work.h"
#include "console/ui/wizard/wizard_form.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTextBrowser>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <set>

// The icons and the help text live in the library's resources; a static library needs them
// registered by hand.
static void RegisterResources() {
    // The argument is the resource collection's base name. Q_INIT_RESOURCE cannot be used inside a
    // namespace, which is why this helper stands before glx::ui opens.
    Q_INIT_RESOURCE(greenlatch);
}

namespace glx::ui {

// Callable any number of times: only the first call registers the resources.
void InitUiResources() {
    // A function-local static is initialised exactly once, even under concurrent first calls, so
    // the comma expression runs RegisterResources a single time and then yields true.
    static const bool done = (RegisterResources(), true);
    (void)done;
}

namespace {

// Column 0 of each group item keeps the group's ID under this role; the role after it (UserRole +
// 2) keeps the flag that marks the default group.
constexpr int kGroupIdRole = Qt::UserRole + 1;
// Only used to reselect the default group by its shown text, which SelectGroup matches without
// case, before newly found PCs are added to the list.
const QString kDefaultGroupName = QStringLiteral("Ungrouped Computers");

// A groups-tree node: sorted with the default group first, then by name without case.
class GroupItem : public QTreeWidgetItem {
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    // Reads the flag that AddGroupItem stores for the engine's default group.
    bool IsDefault() const { return data(0, Qt::UserRole + 2).toBool(); }
    // Qt calls this for both directions and reverses the result itself when sorting descending, so
    // this comparison decides where the default row lands either way.
    bool operator<(const QTreeWidgetItem& other) const override {
        const auto& o = static_cast<const GroupItem&>(other);
        // Sorting by the Total column compares the counts as numbers, so "10" sorts after "9".
        // This only applies between two ordinary groups or two default ones; a mixed pair falls
        // through to the default-first rule.
        if (treeWidget() && treeWidget()->sortColumn() == 1 && IsDefault() == o.IsDefault()) {
            return data(1, Qt::DisplayRole).toInt() < o.data(1, Qt::DisplayRole).toInt();
        }
        const bool ascending =
            !treeWidget() || treeWidget()->header()->sortIndicatorOrder() == Qt::AscendingOrder;
        // The default group stays on top in either direction.
        if (IsDefault() != o.IsDefault()) {
            // Example: A is default, B is not. Ascending, A<B is true, so A comes first.
            // Descending, B<A returns A's flag, true, so B counts as smaller, and the reversed
            // order again puts A first.
            return ascending ? IsDefault() : o.IsDefault();
        }
        // Both flags are passed as false because default-ness has already been settled above; only
        // the two names decide.
        return GroupLess(text(0), false, o.text(0), false);
    }
};

// Builds a resource path from a bare name, e.g. "find" becomes ":/icons/find.svg"; the resources
// must be registered first (InitUiResources).
QIcon Icon(const char* name) {
    return QIcon(QStringLiteral(":/icons/%1.svg").arg(QLatin1String(name)));
}

} // namespace

// --- GroupsTree -------------------------------------------------------------------------------

void GroupsTree::dragEnterEvent(QDragEnterEvent* event) {
    // A drag is taken only when it starts in the computers view linked as DragSource and carries
    // the computers model's MIME type; drags from other widgets or other applications are refused
    // at entry.
    if (event->source() == DragSource &&
        event->mimeData()->hasFormat(QString::fromLatin1(ComputersModel::kMimeType))) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

// The format was checked on entry, so moves only recheck the source.
void GroupsTree::dragMoveEvent(QDragMoveEvent* event) {
    if (event->source() == DragSource) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

// A drop from anywhere other than the linked computers view is refused, so pcsDropped only ever
// reports a move of that view's selected PCs.
void GroupsTree::dropEvent(QDropEvent* event) {
    if (event->source() != DragSource) {
        event->ignore();
        return;
    }
    // Reporting a copy keeps the source view from deleting the dragged rows on a move action.
    event->setDropAction(Qt::CopyAction); // the list removes the moved rows itself
    event->accept();
    // itemAt gives null when the drop lands below the last group; the receiver turns that into a
    // hint instead of a move.
    emit pcsDropped(itemAt(event->position().toPoint()));
}

// --- MainWindow -------------------------------------------------------------------------------

MainWindow::MainWindow(ConsoleOptions options, QWidget* parent)
    : QMainWindow(parent), options_(std::move(options)) {
    // Must run before the first Icon call just below, or the icon paths would not resolve.
    InitUiResources();
    setWindowTitle(tr("Greenlatch v7 Console"));
    setWindowIcon(Icon("greenlatch"));
    resize(980, 620);
    // Only the engine part of the options is moved out. The other fields (wake target, wizard
    // options, readme path) are still read later from options_.
    engine_ = std::make_unique<TManagerEngine>(std::move(options_.engine));
    // The adapter and the model hold references to *engine_, so the destructor deletes them
    // explicitly before the engine is reset.
    adapter_ = new EngineAdapter(*engine_, this);
    connect(adapter_, &EngineAdapter::changed, this, &MainWindow::OnEngineChanged);

    // Page order matters: the overview is added first (index 0) and the single-PC page second
    // (index 1), and ApplyLayout switches between them by these indexes.
    pages_ = new QStackedWidget(this);
    setCentralWidget(pages_);
    // Actions come before the menus because BuildMenus and the context menus look them up through
    // Action(), which returns null for an unknown name.
    BuildActions();
    BuildOverview();
    BuildSinglePc();
    BuildMenus();

    // The progress label and bar stay hidden until BeginProgress or status polling shows them.
    status_label_ = new QLabel(this);
    progress_label_ = new QLabel(this);
    progress_ = new QProgressBar(this);
    progress_->setMaximumWidth(220);
    progress_->hide();
    progress_label_->hide();
    statusBar()->addWidget(status_label_, 1);
    statusBar()->addPermanentWidget(progress_label_);
    statusBar()->addPermanentWidget(progress_);
    // opened_ is still false here, so this disables every command until Open succeeds and a later
    // update enables them.
    UpdateActions();
}

MainWindow::~MainWindow() {
    // A running client removal captures this window and the engine, so the destructor blocks until
    // it ends before anything it touches is freed.
    removal_.waitForFinished();
    // Geometry is saved only for a networked console that actually opened; the single-PC page has
    // a fixed size, and ApplyLayout restores the saved one when it returns to networked mode.
    if (opened_ && !single_mode_) {
        SaveWindow(*this, ScreensFile(), QStringLiteral("Main"));
    }
    if (engine_) {
        // Shutdown exceptions are swallowed so the remaining teardown still runs.
        try {
            engine_->Shutdown();
        } catch (...) { // freeing the manager never fails the close
        }
    }
    // The view is detached first so it never holds a proxy or model that is about to be deleted;
    // the model refers to the engine, so it goes before engine_.reset().
    computers_->setModel(nullptr);
    delete proxy_;
    delete model_;
    delete adapter_;
    engine_.reset();
}

// Window and dialog geometry live in the engine's data folder; the history windows get the same
// file.
std::filesystem::path MainWindow::ScreensFile() const {
    return engine_->DataFolder() / "Screens.ini";
}

void MainWindow::Inform(const QString& text) {
    QMessageBox::information(this, tr("Information"), text);
}

void MainWindow::ShowError(const QString& text) {
    QMessageBox::critical(this, tr("Error"), text);
}

// Unknown names give nullptr. Most callers dereference the result directly, so a name used there
// must be one registered by BuildActions or BuildMenus.
QAction* MainWindow::Action(const QString& name) const {
    const auto it = actions_.find(name);
    return it == actions_.end() ? nullptr : it->second;
}

void MainWindow::BuildActions() {
    // Each action gets its object name from the key it is stored under, an optional resource icon,
    // an optional shortcut and a slot on this window.
    auto add = [this](const QString& name, const QString& text, const char* icon,
                      void (MainWindow::*slot)(), const QKeySequence& keys = {}) {
        auto* action = new QAction(text, this);
        action->setObjectName(name);
        if (icon) {
            action->setIcon(Icon(icon));
        }
        if (!keys.isEmpty()) {
            action->setShortcut(keys);
        }
        connect(action, &QAction::triggered, this, slot);
        // Adding it to the window as well makes the shortcut fire even for actions that are only
        // shown in a context menu and never in the menu bar.
        addAction(action); // its shortcut works wherever the action is shown
        // A name registered twice would replace the earlier entry; the earlier QAction would stay
        // alive as a child but could no longer be found.
        actions_[name] = action;
        return action;
    };
    add(QStringLiteral("FindPCs"), tr("&Find my PCs"), "find", &MainWindow::FindPcs,
        QKeySequence(Qt::CTRL | Qt::Key_F));
    add(QStringLiteral("InstallAgent"), tr("Install Client"), "install", &MainWindow::InstallClient,
        QKeySequence(Qt::CTRL | Qt::Key_I));
    add(QStringLiteral("RemoveAgent"), tr("Remove Client"), "remove", &MainWindow::RemoveClient);
    add(QStringLiteral("DeleteComputer"), tr("Delete Computer"), "delete", &MainWindow::DeletePcs,
        QKeySequence::Delete);
    add(QStringLiteral("ChangeScheme"), tr("Change Scheme"), "scheme", &MainWindow::ChangeScheme,
        QKeySequence(Qt::CTRL | Qt::Key_S));
    add(QStringLiteral("CheckNow"), tr("Apply Now"), "apply", &MainWindow::CheckNow,
        QKeySequence(Qt::Key_F5));
    add(QStringLiteral("History"), tr("PC Properties / Session History"), "history",
        &MainWindow::ShowHistory, QKeySequence(Qt::ALT | Qt::Key_Return));
    add(QStringLiteral("WakeComputer"), tr("Wake Now"), "wake", &MainWindow::WakeNow,
        QKeySequence(Qt::CTRL | Qt::Key_W));
    add(QStringLiteral("NewGroup"), tr("New Group"), "group", &MainWindow::NewGroup,
        QKeySequence(Qt::CTRL | Qt::Key_N));
    add(QStringLiteral("ChangeSchemeForGroup"), tr("Change Scheme for Group"), "groupscheme",
        &MainWindow::ChangeGroupScheme);
    add(QStringLiteral("WeekView"), tr("Week View"), "scheme", &MainWindow::ShowWeek);
    add(QStringLiteral("GroupWeekView"), tr("Week View for Group"), "groupscheme",
        &MainWindow::ShowGroupWeek);
    add(QStringLiteral("CheckGroupNow"), tr("Check Group Now"), "applygroup",
        &MainWindow::CheckGroupNow, QKeySequence(Qt::SHIFT | Qt::Key_F5));
    add(QStringLiteral("RenameGroup"), tr("Rename Group"), nullptr, &MainWindow::RenameGroup,
        QKeySequence(Qt::Key_F2));
    add(QStringLiteral("DeleteGroup"), tr("Delete Group"), nullptr, &MainWindow::DeleteGroup);
    add(QStringLiteral("Rates"), tr("&Change conversion rates"), nullptr,
        &MainWindow::ConversionRates);
    // The tooltip is set through the returned pointer, since add() returns the created action.
    add(QStringLiteral("Backup"), tr("Backup"), nullptr, &MainWindow::Backup)
        ->setToolTip(tr("Create backups of\nthe Greenlatch\nDatabase."));
    add(QStringLiteral("LaunchDashboard"), tr("Dashboard"), "dashboard", &MainWindow::Dashboard);
    add(QStringLiteral("Tips"), tr("Show Tips"), nullptr, &MainWindow::ShowTips);
    add(QStringLiteral("Help"), tr("Frequently asked Questions"), nullptr, &MainWindow::Help,
        QKeySequence::HelpContents);
    add(QStringLiteral("About"), tr("&About"), nullptr, &MainWindow::About);
    Action(QStringLiteral("WakeComputer"))->setData(tr("Wake this PC now"));
    // Toolbar buttons show the icon text, so these two get shorter toolbar captions than their
    // menu text.
    Action(QStringLiteral("CheckGroupNow"))->setIconText(tr("Apply to Group Now"));
    Action(QStringLiteral("ChangeSchemeForGroup"))->setIconText(tr("Group Scheme"));
    // These are the commands that act on the computers list; their shortcuts are bound to this
    // window.
    for (const char* name : {"CheckNow", "CheckGroupNow", "ChangeScheme", "InstallAgent",
                             "RemoveAgent", "DeleteComputer", "WakeComputer", "History"}) {
        Action(QString::fromLatin1(name))->setShortcutContext(Qt::WindowShortcut);
    }
}

void MainWindow::BuildMenus() {
    QMenu* file = menuBar()->addMenu(tr("&File"));
    file->addAction(Action(QStringLiteral("Backup")));
    file->addSeparator();
    // Exit closes the window through QWidget::close, so the closeEvent save runs just as it does
    // for the title-bar button.
    QAction* exit = file->addAction(tr("E&xit"), this, &QWidget::close);
    exit->setShortcut(QKeySequence::Quit);

    QMenu* configure = menuBar()->addMenu(tr("Configure"));
    QAction* wizard = configure->addAction(tr("Start Greenlatch &Wizard"));
    wizard->setObjectName(QStringLiteral("Wizard"));
    // The lambda drops RunWizard's result, which the triggered signal has no use for.
    connect(wizard, &QAction::triggered, this, [this] { RunWizard(); });
    QAction* editor = configure->addAction(Icon("scheme"), tr("&Edit Power Schemes"));
    editor->setObjectName(QStringLiteral("EditPowerSchemes"));
    editor->setIconText(tr("Edit Schemes"));
    editor->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    connect(editor, &QAction::triggered, this, &MainWindow::EditSchemes);
    // The editor action is made here instead of in BuildActions, so it is registered by hand; the
    // single-PC page's Create button finds it by this name.
    actions_[QStringLiteral("EditPowerSchemes")] = editor;
    configure->addAction(Action(QStringLiteral("FindPCs")));
    configure->addAction(Action(QStringLiteral("Rates")));
    configure->addAction(Action(QStringLiteral("Tips")));

    reports_menu_ = menuBar()->addMenu(tr("&Reports"));
    struct ReportItem {
        const char* text;
        // Each report entry keeps a factory instead of a form, so a new form is built from a fresh
        // context every time the entry is chosen.
        std::function<TReportFormBase*(const TReportFormContext&, QWidget*)> make;
    };
    // The two hours modes get the hours form; every other mode, carbon included, gets the cost
    // form with the mode passed through.
    auto by_mode = [](TReportMode mode) {
        return [mode](const TReportFormContext& context, QWidget* parent) -> TReportFormBase* {
            if (mode == TReportMode::Hours || mode == TReportMode::HoursByPowerTasks) {
                return new THoursReportForm(context, mode, parent);
            }
            return new TCostReportForm(context, mode, parent);
        };
    };
    // The menu text is translated when the menu is built. The factory is copied into the slot, so
    // the ReportItem temporaries can go away afterwards.
    auto add_report = [this](QMenu* menu, const ReportItem& item) {
        connect(menu->addAction(tr(item.text)), &QAction::triggered, this,
                [this, make = item.make]() { OpenReport(make); });
    };
    add_report(reports_menu_, {"Total hours saved", by_mode(TReportMode::Hours)});
    add_report(reports_menu_,
               {"Total hours saved via power tasks", by_mode(TReportMode::HoursByPowerTasks)});
    add_report(reports_menu_, {"Total cost saved", by_mode(TReportMode::Cost)});
    add_report(reports_menu_,
               {"Total cost saved via power tasks", by_mode(TReportMode::CostByPowerTasks)});
    add_report(reports_menu_, {"Carbon emissions saving report", by_mode(TReportMode::Carbon)});
    add_report(reports_menu_, {"Carbon emissions saving via power tasks",
                               by_mode(TReportMode::CarbonByPowerTasks)});
    QMenu* monthly = reports_menu_->addMenu(tr("Monthly Breakdowns"));
    // One monthly entry plain and one restricted to power tasks; the flag goes to the yearly
    // summary form unchanged.
    for (const bool power_tasks : {false, true}) {
        add_report(monthly,
                   {power_tasks ? "Total monthly savings via power tasks" : "Total monthly savings",
                    [power_tasks](const TReportFormContext& context, QWidget* parent) {
                        return new TYearlySummaryReport(context, power_tasks, parent);
                    }});
    }
    add_report(reports_menu_, {"PCs suspended by Greenlatch",
                               [](const TReportFormContext& context, QWidget* parent) {
                                   return new TPCReportForm(context, parent);
                               }});
    add_report(reports_menu_,
               {"Schemes in use", [](const TReportFormContext& context, QWidget* parent) {
                    return new TPCSchemesReportForm(context, parent);
                }});
    add_report(reports_menu_,
               {"PCs that did not wake", [](const TReportFormContext& context, QWidget* parent) {
                    return new TWakeReportForm(context, parent);
                }});

    QMenu* help = menuBar()->addMenu(tr("&Help"));
    help->addAction(Action(QStringLiteral("Help")));
    help->addAction(Action(QStringLiteral("About")));

    QToolBar* tools = addToolBar(tr("Commands"));
    tools->setObjectName(QStringLiteral("toolbar"));
    tools->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    tools->setIconSize(QSize(24, 24));
    tools->setMovable(false);
    // The toolbar uses the same QAction objects as the menus, so enabling, text and shortcuts stay
    // in step everywhere.
    for (const char* name : {"InstallAgent", "RemoveAgent", "ChangeScheme", "CheckNow"}) {
        tools->addAction(Action(QString::fromLatin1(name)));
    }
    tools->addSeparator();
    for (const char* name : {"NewGroup", "ChangeSchemeForGroup", "CheckGroupNow"}) {
        tools->addAction(Action(QString::fromLatin1(name)));
    }
    tools->addSeparator();
    tools->addAction(editor);
    tools->addAction(Action(QStringLiteral("LaunchDashboard")));

    // The two context menus are built here and popped up by the views' customContextMenuRequested
    // handlers in BuildOverview.
    computers_menu_ = new QMenu(this);
    for (const char* name : {"InstallAgent", "RemoveAgent", "ChangeScheme", "CheckNow"}) {
        computers_menu_->addAction(Action(QString::fromLatin1(name)));
    }
    computers_menu_->addAction(Action(QStringLiteral("WeekView")));
    computers_menu_->addSeparator();
    computers_menu_->addAction(Action(QStringLiteral("WakeComputer")));
    computers_menu_->addAction(Action(QStringLiteral("History")));
    computers_menu_->addSeparator();
    computers_menu_->addAction(Action(QStringLiteral("DeleteComputer")));

    groups_menu_ = new QMenu(this);
    for (const char* name :
         {"NewGroup", "ChangeSchemeForGroup", "CheckGroupNow", "RenameGroup", "DeleteGroup"}) {
        groups_menu_->addAction(Action(QString::fromLatin1(name)));
    }
    // insertAction places the group week view just before "Check Group Now" in the group menu.
    groups_menu_->insertAction(Action(QStringLiteral("CheckGroupNow")),
                               Action(QStringLiteral("GroupWeekView")));
    // The week views follow the scheme commands' state.
    for (const auto& [from, to] : {std::pair{"ChangeScheme", "WeekView"},
                                   std::pair{"ChangeSchemeForGroup", "GroupWeekView"}}) {
        QAction* source = Action(QString::fromLatin1(from));
        QAction* target = Action(QString::fromLatin1(to));
        // UpdateActions never sets the week views itself. QAction::changed fires on any property
        // change of the source, and each time the target copies the source's enabled state.
        connect(source, &QAction::changed, target,
                [source, target] { target->setEnabled(source->isEnabled()); });
    }
}

void MainWindow::BuildOverview() {
    auto* overview = new QWidget(pages_);
    auto* layout = new QHBoxLayout(overview);
    layout->setContentsMargins(6, 6, 6, 6);
    auto* splitter = new QSplitter(overview);
    layout->addWidget(splitter);

    auto* groups_box = new QGroupBox(tr("Groups"), splitter);
    auto* groups_layout = new QVBoxLayout(groups_box);
    // The custom tree reports drops of computers as pcsDropped with the group item under the
    // cursor.
    groups_ = new GroupsTree(groups_box);
    groups_->setObjectName(QStringLiteral("groups"));
    groups_->setColumnCount(2);
    groups_->setHeaderLabels({tr("Group"), tr("Total")});
    groups_->setRootIsDecorated(false);
    groups_->setSelectionMode(QAbstractItemView::SingleSelection);
    // Names are edited only through the edit key or RenameGroup's editItem; AddGroupItem makes the
    // default group's item read-only.
    groups_->setEditTriggers(QAbstractItemView::EditKeyPressed);
    groups_->setAcceptDrops(true);
    groups_->setDropIndicatorShown(true);
    groups_->viewport()->setAcceptDrops(true);
    groups_->setDragDropMode(QAbstractItemView::DropOnly);
    // Sorting uses GroupItem::operator<, so the default group stays on top and the Total column
    // sorts as numbers.
    groups_->setSortingEnabled(true);
    groups_->sortByColumn(0, Qt::AscendingOrder);
    groups_->header()->setStretchLastSection(false);
    groups_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    groups_->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    groups_->setContextMenuPolicy(Qt::CustomContextMenu);
    groups_->setAlternatingRowColors(true);
    groups_layout->addWidget(groups_);
    // itemChanged also fires for count and text updates, which is why the code that fills the tree
    // blocks its signals; renames are handled by OnGroupRenamed.
    connect(groups_, &QTreeWidget::itemSelectionChanged, this, &MainWindow::OnGroupSelected);
    connect(groups_, &QTreeWidget::itemChanged, this, &MainWindow::OnGroupRenamed);
    connect(groups_, &GroupsTree::pcsDropped, this, [this](QTreeWidgetItem* target) {
        if (!target) {
            Inform(tr("To move computers between groups, drag the computers\r\nonto the name of "
                      "the appropriate group"));
            return;
        }
        // The drop target's stored group ID picks where the selected PCs go.
        MovePcsTo(target->data(0, kGroupIdRole).toLongLong());
    });
    connect(groups_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // Right-clicking a group makes it current so the menu's commands act on it; right-clicking
        // empty space keeps the current group.
        if (QTreeWidgetItem* item = groups_->itemAt(at)) {
            groups_->setCurrentItem(item);
        }
        groups_menu_->popup(groups_->viewport()->mapToGlobal(at));
    });

    auto* computers_box = new QGroupBox(tr("Computers"), splitter);
    auto* computers_layout = new QVBoxLayout(computers_box);
    computers_ = new QTreeView(computers_box);
    computers_->setObjectName(QStringLiteral("computers"));
    // The model reads the engine's computers and the proxy sorts them for the view; both are owned
    // by this window and deleted explicitly in the destructor.
    model_ = new ComputersModel(*engine_, this);
    proxy_ = new ComputersSortProxy(this);
    proxy_->setSourceModel(model_);
    computers_->setModel(proxy_);
    computers_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    computers_->setSelectionBehavior(QAbstractItemView::SelectRows);
    computers_->setAlternatingRowColors(true);
    computers_->setUniformRowHeights(true);
    computers_->setSortingEnabled(true);
    computers_->sortByColumn(kComputer, Qt::AscendingOrder);
    computers_->setDragEnabled(true);
    computers_->setDragDropMode(QAbstractItemView::DragOnly);
    computers_->setContextMenuPolicy(Qt::CustomContextMenu);
    computers_->setTreePosition(kScheme); // tree lines and expand buttons in the Scheme column
    computers_->setIconSize(QSize(16, 16));
    computers_->header()->setStretchLastSection(true);
    computers_->header()->setSectionResizeMode(QHeaderView::Interactive);
    // Viewport resizes come through eventFilter, which reshares the column widths.
    computers_->viewport()->installEventFilter(this);
    // Links the groups tree to this view so it only accepts drags that start here.
    groups_->DragSource = computers_;
    computers_layout->addWidget(computers_, 1);
    // Every change of selection re-evaluates which commands are enabled and updates the counted
    // captions.
    connect(computers_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &MainWindow::UpdateActions);
    connect(computers_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const QModelIndex index = computers_->indexAt(at);
        // Right-clicking an unselected row replaces the selection with that row; right-clicking
        // inside an existing multi-selection keeps it, so the menu acts on all of them.
        if (index.isValid() && !computers_->selectionModel()->isSelected(index)) {
            computers_->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect |
                                                            QItemSelectionModel::Rows);
        }
        computers_menu_->popup(computers_->viewport()->mapToGlobal(at));
    });
    connect(computers_, &QTreeView::doubleClicked, this, [this] {
        // A double click opens the history only when the History command would be enabled for the
        // current selection.
        if (CurrentStates().history) {
            ShowHistory();
        }
    });

    auto* find_row = new QHBoxLayout;
    auto* find_label = new QLabel(tr("Find &computer:"), computers_box);
    find_row->addWidget(find_label);
    find_box_ = new QLineEdit(computers_box);
    find_label->setBuddy(find_box_);
    find_box_->setObjectName(QStringLiteral("findBox"));
    find_button_ = new QPushButton(tr("Find"), computers_box);
    find_button_->setEnabled(false);
    find_row->addWidget(find_box_, 1);
    find_row->addWidget(find_button_);
    computers_layout->addLayout(find_row);
    // Whitespace-only text keeps the Find button disabled, and Return only searches when the
    // button is enabled, so an empty search never starts.
    connect(find_box_, &QLineEdit::textChanged, this,
            [this](const QString& text) { find_button_->setEnabled(!text.trimmed().isEmpty()); });
    connect(find_box_, &QLineEdit::returnPressed, this, [this] {
        if (find_button_->isEnabled()) {
            FindComputer();
        }
    });
    connect(find_button_, &QPushButton::clicked, this, &MainWindow::FindComputer);

    splitter->addWidget(groups_box);
    splitter->addWidget(computers_box);
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    // The two initial widths add up to the window's initial width of 980.
    splitter->setSizes({250, 730});
    pages_->addWidget(overview);
}

void MainWindow::BuildSinglePc() {
    auto* page = new QWidget(pages_);
    auto* layout = new QVBoxLayout(page);
    auto* info = new QGroupBox(tr("Information"), page);
    auto* info_layout = new QHBoxLayout(info);
    single_status_ = new QLabel(info);
    info_layout->addWidget(single_status_, 1);
    // This button is never enabled; it only carries the tooltip explaining how the client is
    // installed on this platform.
    auto* client = new QPushButton(tr("Install"), info);
    client->setEnabled(false);
    client->setToolTip(tr("The client service of this PC is installed with its own installer on "
                          "this platform."));
    info_layout->addWidget(client);
    layout->addWidget(info);

    auto* schemes = new QGroupBox(tr("Power Schemes"), page);
    auto* schemes_layout = new QHBoxLayout(schemes);
    schemes_layout->addWidget(new QLabel(tr("Current Scheme:"), schemes));
    single_scheme_ = new QLabel(schemes);
    schemes_layout->addWidget(single_scheme_, 1);
    auto* create = new QPushButton(tr("Create"), schemes);
    // Reuses the editor action, which BuildMenus registers after this page is built; it is only
    // looked up when the button is clicked.
    connect(create, &QPushButton::clicked, this,
            [this] { Action(QStringLiteral("EditPowerSchemes"))->trigger(); });
    auto* change = new QPushButton(tr("Change"), schemes);
    connect(change, &QPushButton::clicked, this, [this] {
        // LocalPc is null until the store is open, and then the button does nothing.
        if (TComputer* pc = LocalPc()) {
            std::array<std::int32_t, 7> days{};
            // Day numbers 1 to 7 map to array slots 0 to 6, so the dialog opens with the PC's
            // current week.
            for (int d = 1; d <= 7; ++d) {
                days[static_cast<std::size_t>(d - 1)] = pc->DaySchemeID(d);
            }
            AssignSchemes({pc}, days, false);
            RefreshSinglePc();
        }
    });
    schemes_layout->addWidget(create);
    schemes_layout->addWidget(change);
    layout->addWidget(schemes);

    auto* savings = new QGroupBox(tr("Savings"), page);
    auto* savings_layout = new QVBoxLayout(savings);
    savings_layout->addWidget(new QLabel(tr("Since you installed Greenlatch..."), savings));
    single_stats_ = new QTreeWidget(savings);
    single_stats_->setRootIsDecorated(false);
    single_stats_->setHeaderLabels(
        {tr("Statistics"), tr("Total saved"), tr("Total saved via Power Tasks")});
    savings_layout->addWidget(single_stats_, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* history = new QPushButton(tr("History"), savings);
    connect(history, &QPushButton::clicked, this, [this] {
        // A modal history window for the local PC, set up in its single-PC form.
        PcHistoryWindow window(engine_.get(), ScreensFile(), this);
        window.SetComputer(LocalPc());
        window.SetSinglePcForm(true);
        window.exec();
    });
    auto* rates = new QPushButton(tr("Rates"), savings);
    connect(rates, &QPushButton::clicked, this, &MainWindow::ConversionRates);
    buttons->addWidget(history);
    buttons->addWidget(rates);
    savings_layout->addLayout(buttons);
    layout->addWidget(savings, 1);
    pages_->addWidget(page);
}

// --- opening and start-up ---------------------------------------------------------------------

bool MainWindow::Open() {
    // The rows are read on a worker while this thread's event loop runs (a splash screen paints).
    if (!engine_->Initialise([](const std::function<bool()>& load) {
            // The engine hands over its loader; RunStoreWork runs it off this thread and returns
            // its bool to Initialise.
            return RunStoreWork([&load] { return load(); });
        })) {
        // The error text is kept for the caller to report; opened_ stays false, so commands stay
        // disabled.
        startup_error_ = engine_->StartupError;
        return false;
    }
    opened_ = true;
    // A console whose settings are not networked shows the single-PC page.
    single_mode_ = !engine_->Settings().Networked;
    ApplyLayout();
    // The groups are filled in either mode, and selecting the first group also loads the computers
    // list.
    FillGroups();
    return true;
}

void MainWindow::ApplyLayout() {
    if (single_mode_) {
        // The single-PC page uses a fixed size and never restores saved geometry.
        setFixedSize(781, 520);
        pages_->setCurrentIndex(1);
        RefreshSinglePc();
    } else {
        // Undoes the fixed size set by single-PC mode.
        setMinimumSize(0, 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        // The saved geometry is restored only the first time and when coming back from single-PC
        // mode, so a wizard rerun in networked mode keeps the window's current size.
        if (!layout_applied_ || last_layout_single_) {
            RestoreWindow(*this, ScreensFile(), QStringLiteral("Main"));
        }
        pages_->setCurrentIndex(0);
    }
    // Reports and network discovery are hidden in single-PC mode.
    reports_menu_->menuAction()->setVisible(!single_mode_);
    Action(QStringLiteral("FindPCs"))->setVisible(!single_mode_);
    layout_applied_ = true;
    last_layout_single_ = single_mode_;
}

bool MainWindow::StartUp(bool show_tips) {
    // Runs once; later calls return true straight away.
    if (started_) {
        return true;
    }
    started_ = true;
    if (show_tips && engine_->Settings().ShowTipsAtStartup) {
        ShowTips();
    }
    // A console that is not configured runs the wizard, and ends when it is still not.
    const bool wizard_ran = !engine_->ConfigExists() || !engine_->Settings().Loaded;
    if (wizard_ran) {
        RunWizard();
        // Cancelling the wizard without saving a configuration makes StartUp return false, and
        // polling never starts.
        if (!engine_->ConfigExists()) {
            QMessageBox::warning(this, tr("Warning"),
                                 tr("Greenlatch has not been configured and cannot continue.\r\n"
                                    "Please restart when you are ready to configure."));
            return false;
        }
    }
    const TConsoleSettings& settings = engine_->Settings();
    if (!single_mode_ && engine_->Computers().Count() == 0) {
        // An empty store: find the first PCs; after the wizard its range is taken as it stands.
        if (wizard_ran && settings.NetworkScanStyle == 1) {
            AddRange(QString::fromStdString(settings.IPStart),
                     QString::fromStdString(settings.IPEnd));
        } else {
            FindPcs();
        }
    } else if (single_mode_) {
        RefreshSinglePc();
    }
    // Polling starts after the first PCs are queued, and only when the console is configured.
    engine_->StartPolling();
    UpdateStatusBar();
    return true;
}

void MainWindow::Activate() {
    show();
    // Clears only the minimised flag, so a maximised window stays maximised.
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    raise();
    activateWindow();
    // The alert request lasts 300 ms.
    QApplication::alert(this, 300);
    // The caption flashes on, off and on.
    const QString caption = windowTitle();
    // Clearing the title after 100 ms and restoring it at 200 ms makes the caption blink once.
    QTimer::singleShot(100, this, [this] { setWindowTitle(QString()); });
    QTimer::singleShot(200, this, [this, caption] { setWindowTitle(caption); });
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Before a successful Open the engine's lists were never loaded, so there is nothing to save.
    if (opened_) {
        TManagerEngine* engine = engine_.get();
        // Changed groups and every computer are saved off the UI thread, and the close continues
        // once that work returns.
        RunStoreWork([engine] {
            engine->Groups().SaveChanged();
            engine->Computers().SaveAll();
        });
    }
    // The close is always accepted, even when the window was never opened.
    event->accept();
}

// --- the lists --------------------------------------------------------------------------------

QTreeWidgetItem* MainWindow::AddGroupItem(const TGroupInfo& group) {
    // New items belong to the tree but are not sorted until the caller sorts.
    auto* item = new GroupItem(groups_);
    const bool is_default = group.GroupID() == engine_->Groups().DefaultGroupID();
    item->setText(0, group.GroupName());
    item->setIcon(0, Icon("folder"));
    item->setData(0, kGroupIdRole, group.GroupID());
    // Stores the flag that GroupItem::IsDefault reads for sorting and that RenameGroup checks.
    item->setData(0, Qt::UserRole + 2, is_default);
    item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    Qt::ItemFlags flags = item->flags();
    // The default group's name cannot be edited; every other group's can.
    flags = is_default ? (flags & ~Qt::ItemIsEditable) : (flags | Qt::ItemIsEditable);
    item->setFlags(flags);
    return item;
}

void MainWindow::FillGroups() {
    // Blocking signals keeps the item changes from reaching OnGroupRenamed and the selection
    // handler; the selection handler is called once at the end instead.
    const QSignalBlocker block(groups_);
    groups_->clear();
    for (std::size_t i = 0; i < engine_->Groups().Count(); ++i) {
        AddGroupItem(*engine_->Groups().Item(i));
    }
    UpdateGroupCounts();
    // After sorting ascending, the top item is the default group whenever it exists, so that is
    // the group selected.
    groups_->sortItems(0, Qt::AscendingOrder);
    if (groups_->topLevelItemCount() > 0) {
        groups_->setCurrentItem(groups_->topLevelItem(0));
    }
    OnGroupSelected();
}

void MainWindow::UpdateGroupCounts() {
    // Example: three PCs in group 5 and none in group 7 give counts {5:3}; reading counts[7] then
    // adds 7 with 0, so that row shows "0".
    std::map<qint64, int> counts;
    for (std::size_t i = 0; i < engine_->Computers().Count(); ++i) {
        ++counts[engine_->Computers().Item(i)->GroupID()];
    }
    // Without the blocker each setText would emit itemChanged.
    const QSignalBlocker block(groups_);
    for (int i = 0; i < groups_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = groups_->topLevelItem(i);
        item->setText(1, QString::number(counts[item->data(0, kGroupIdRole).toLongLong()]));
    }
}

qint64 MainWindow::SelectedGroupId() const {
    const QList<QTreeWidgetItem*> selected = groups_->selectedItems();
    // -1 stands for no group selected; ShowGroup(-1) is also used when no group is left.
    return selected.isEmpty() ? -1 : selected.first()->data(0, kGroupIdRole).toLongLong();
}

std::vector<qint64> MainWindow::SelectedGroupIds() const {
    std::vector<qint64> ids;
    for (QTreeWidgetItem* item : groups_->selectedItems()) {
        ids.push_back(item->data(0, kGroupIdRole).toLongLong());
    }
    return ids;
}

void MainWindow::OnGroupSelected() {
    model_->ShowGroup(SelectedGroupId());
    ShareColumns();
    UpdateActions();
    UpdateStatusBar();
}

bool MainWindow::SelectGroup(const QString& name) {
    for (int i = 0; i < groups_->topLevelItemCount(); ++i) {
        // Names are matched without case. setCurrentItem is not blocked here, so the selection
        // handler reloads the list.
        if (groups_->topLevelItem(i)->text(0).compare(name, Qt::CaseInsensitive) == 0) {
            groups_->setCurrentItem(groups_->topLevelItem(i));
            return true;
        }
    }
    return false;
}

void MainWindow::SelectPcs(const QStringList& names) {
    QItemSelection selection;
    // Only top-level proxy rows are visited, so day child rows are never selected.
    for (int row = 0; row < proxy_->rowCount(); ++row) {
        const QModelIndex index = proxy_->index(row, 0);
        const TComputer* pc = model_->ComputerAt(proxy_->mapToSource(index));
        if (pc && names.contains(pc->ComputerName(), Qt::CaseInsensitive)) {
            // The selection spans the row from column 0 to the last column, matching the view's
            // row selection.
            selection.select(index, proxy_->index(row, kColumnCount - 1));
        }
    }
    computers_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

QString MainWindow::StatusTextOf(const QString& pc_name) const {
    const TComputer* pc = engine_->Computers().FindByName(pc_name);
    const QModelIndex index = pc ? model_->IndexOf(pc) : QModelIndex();
    // Empty when the PC is unknown or not in the list being shown; the text is read from the
    // model's status column.
    return index.isValid() ? model_->index(index.row(), kStatus).data().toString() : QString();
}

std::vector<TComputer*> MainWindow::SelectedPcs() const {
    std::vector<TComputer*> pcs;
    QModelIndexList rows = computers_->selectionModel()->selectedRows(0);
    // selectedRows gives no order, so it is sorted by proxy row and the result follows the shown
    // order; callers take front() as the topmost selected PC.
    std::sort(rows.begin(), rows.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    for (const QModelIndex& index : rows) {
        if (index.parent().isValid()) {
            continue; // child rows are days, not PCs
        }
        if (TComputer* pc = model_->ComputerAt(proxy_->mapToSource(index))) {
            pcs.push_back(pc);
        }
    }
    return pcs;
}

std::vector<TComputer*> MainWindow::ListedPcs() const {
    std::vector<TComputer*> pcs;
    // The PCs of the group being shown, in the model's own order, not the sorted order of the
    // view.
    for (int row = 0; row < model_->PcCount(); ++row) {
        pcs.push_back(model_->PcAt(row));
    }
    return pcs;
}

ActionStates MainWindow::CurrentStates() const {
    SelectionFacts facts;
    const QModelIndexList rows = computers_->selectionModel()->selectedRows(0);
    facts.selected_rows = static_cast<int>(rows.size());
    // Whether the client is installed only counts when exactly one row is selected; with more it
    // stays at its default.
    if (rows.size() == 1) {
        const TComputer* pc = model_->ComputerAt(proxy_->mapToSource(rows.first()));
        facts.first_installed = pc && pc->IsInstalled();
    }
    const std::vector<qint64> groups = SelectedGroupIds();
    facts.selected_groups = static_cast<int>(groups.size());
    // With no store open the default group ID is not asked for, so the flag stays false.
    facts.default_group_selected =
        !groups.empty() && opened_ && groups.front() == engine_->Groups().DefaultGroupID();
    facts.list_rows = model_->PcCount();
    return EnabledActions(facts);
}

void MainWindow::UpdateActions() {
    const ActionStates a = CurrentStates();
    const std::vector<TComputer*> pcs = SelectedPcs();
    // Clamped to at least 1, so the captions use the singular form when nothing is selected.
    const int count = std::max<int>(1, static_cast<int>(pcs.size()));
    auto set = [this](const char* name, bool enabled, const QString& text = {}) {
        QAction* action = Action(QString::fromLatin1(name));
        // Before Open every command is disabled, whatever the selection allows.
        action->setEnabled(enabled && opened_);
        if (!text.isEmpty()) {
            action->setText(text);
        }
    };
    set("InstallAgent", a.install, CountedText(CountedCommand::Install, count));
    set("RemoveAgent", a.remove, CountedText(CountedCommand::Remove, count));
    set("DeleteComputer", a.delete_pcs, CountedText(CountedCommand::DeletePc, count));
    set("ChangeScheme", a.change_scheme, CountedText(CountedCommand::ChangeScheme, count));
    set("CheckNow", a.check_now);
    set("History", a.history);
    set("WakeComputer", a.wake);
    set("NewGroup", a.new_group);
    set("ChangeSchemeForGroup", a.change_group_scheme,
        CountedText(CountedCommand::ChangeGroupScheme,
                    std::max<int>(1, static_cast<int>(SelectedGroupIds().size()))));
    set("CheckGroupNow", a.check_group);
    set("RenameGroup", a.rename_group);
    set("DeleteGroup", a.delete_group,
        CountedText(CountedCommand::DeleteGroup,
                    std::max<int>(1, static_cast<int>(SelectedGroupIds().size()))));
    // The counted texts above also change each action's text, and the toolbar shows icon text, so
    // the icon text is set back to the fixed short caption each time.
    for (const char* name : {"InstallAgent", "RemoveAgent", "DeleteComputer", "ChangeScheme"}) {
        // The toolbar keeps the short caption.
        static const std::map<QString, QString> kShort = {
            {QStringLiteral("InstallAgent"), tr("Install Client")},
            {QStringLiteral("RemoveAgent"), tr("Remove Client")},
            {QStringLiteral("DeleteComputer"), tr("Delete Computer")},
            {QStringLiteral("ChangeScheme"), tr("Change Scheme")}};
        Action(QString::fromLatin1(name))->setIconText(kShort.at(QString::fromLatin1(name)));
    }
}

void MainWindow::OnEngineChanged() {
    // Engine updates refresh changed rows and counts, and on the single-PC page its labels and
    // statistics too.
    model_->RefreshChanged();
    UpdateStatusBar();
    UpdateActions();
    if (single_mode_) {
        RefreshSinglePc();
    }
}

void MainWindow::UpdateStatusBar() {
    if (!opened_) {
        return;
    }
    // Running and queued checks together give the work still outstanding.
    const std::size_t running = static_cast<std::size_t>(engine_->Jobs().Running());
    const std::size_t queued = engine_->Jobs().Queued();
    const std::size_t active = running + queued;
    QString text = tr("%n PC(s) in this group", nullptr, model_->PcCount());
    text += QStringLiteral("   ·   ") +
            tr("%n PC(s) in all", nullptr, static_cast<int>(engine_->Computers().Count()));
    status_label_->setText(text);
    // When no check is outstanding the peak resets. The bar is hidden only if polling owns it, so
    // a BeginProgress run keeps its bar.
    if (active == 0) {
        poll_peak_ = 0;
        if (progress_label_->property("poll").toBool()) {
            EndProgress();
        }
        return;
    }
    // poll_peak_ keeps the largest outstanding count since the last idle moment. Example: 10
    // queued gives a peak of 10; later 3 running and 1 queued give active 4, shown as 6 of 10
    // done.
    poll_peak_ = std::max(poll_peak_, active);
    // Polling takes over the bar only when it is hidden or already showing polling progress.
    if (!progress_->isVisible() || progress_label_->property("poll").toBool()) {
        progress_label_->setProperty("poll", true);
        progress_label_->setText(tr("Checking PCs: %1 of %2 done (%3 running, %4 queued)")
                                     .arg(poll_peak_ - active)
                                     .arg(poll_peak_)
                                     .arg(running)
                                     .arg(queued));
        progress_->setRange(0, static_cast<int>(poll_peak_));
        progress_->setValue(static_cast<int>(poll_peak_ - active));
        progress_label_->show();
        progress_->show();
    }
}

void MainWindow::BeginProgress(const QString& label, int total) {
    // Marks the bar as owned by this operation so status updates leave it alone.
    progress_label_->setProperty("poll", false);
    progress_label_->setText(label);
    progress_->setRange(0, total);
    progress_->setValue(0);
    progress_label_->show();
    progress_->show();
}

void MainWindow::StepProgress(int done) {
    progress_->setValue(done);
    // Lets the bar repaint during a loop on the UI thread while user input waits.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void MainWindow::EndProgress() {
    // Clearing the flag hands the bar back to polling at the next status update.
    progress_label_->setProperty("poll", false);
    progress_->hide();
    progress_label_->hide();
}

void MainWindow::ShareColumns() {
    // Every column gets its share of the list's width (the status texts are the longest, so
    // their share is the largest); the last column takes what is left.
    static constexpr std::array<int, kColumnCount> kShares{12, 11, 21, 15, 41};
    const int width = computers_->viewport()->width();
    // A viewport that has not been laid out yet has no width, and then the widths are left alone.
    if (width <= 0) {
        return;
    }
    for (int c = 0; c < kColumnCount - 1; ++c) {
        // Example: a 1000-pixel viewport gives 120, 110, 210 and 150; the last column stretches
        // over what remains.
        computers_->setColumnWidth(c, width * kShares[static_cast<std::size_t>(c)] / 100);
    }
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == computers_->viewport() && event->type() == QEvent::Resize) {
        ShareColumns();
    }
    // Passing the event on keeps the viewport's own resize handling.
    return QMainWindow::eventFilter(watched, event);
}

// --- commands ---------------------------------------------------------------------------------

void MainWindow::FindPcs() {
    // In single-PC mode finding PCs only makes sure the local PC exists in the store.
    if (single_mode_) {
        LocalPc();
        return;
    }
    FindPcsWindow window(*engine_, this);
    if (window.exec() != QDialog::Accepted) {
        return;
    }
    ScanNetwork();
}

void MainWindow::ScanNetwork() {
    // Both flags are reset before each scan; OnPcFound sets one and the progress window's cancel
    // sets the other.
    new_pcs_found_ = false;
    engine_->ScanCancelled = false;
    ScanProgressWindow progress(
        *engine_,
        [this](const QString& name, const QString& address) { return OnPcFound(name, address); },
        this);
    // Services set on this window replace the ones the progress window would otherwise use.
    if (scan_services_) {
        progress.SetServices(*scan_services_);
    }
    progress.exec();
    UpdateGroupCounts();
    UpdateStatusBar();
    if (!new_pcs_found_) {
        // The scan's last error, when there is one, is added under the "none found" message.
        const QString why = progress.LastError();
        Inform(why.isEmpty() ? tr("No new PCs were found")
                             : tr("No new PCs were found") + QStringLiteral("\r\n") + why);
    }
}

bool MainWindow::OnPcFound(const QString& name, const QString& address) {
    // Returning false tells the scan to stop once it has been cancelled.
    if (engine_->ScanCancelled) {
        return false;
    }
    bool is_new = false;
    TComputer* pc = engine_->FindOrAddComputer(name, address, &is_new);
    // A PC that was already known is neither added to the list nor checked again.
    if (pc && is_new) {
        new_pcs_found_ = true;
        // Switches to the default group first, so the new row is added while that group is shown.
        if (SelectedGroupId() != engine_->Groups().DefaultGroupID()) {
            SelectGroup(kDefaultGroupName);
        }
        model_->AddPc(pc);
        // Each new PC is queued for a check, which the status bar counts as polling progress.
        engine_->QueueCheck(*pc);
    }
    return true;
}

void MainWindow::AddRange(const QString& from, const QString& to) {
    std::string error;
    const auto addresses =
        AddressRange((from + QLatin1Char('-') + (to.isEmpty() ? from : to)).toStdString(), error);
    if (!addresses) {
        Inform(QString::fromStdString(error));
        return;
    }
    const qint64 default_group = engine_->Groups().DefaultGroupID();
    // Shows the default group before adding, as OnPcFound does.
    if (SelectedGroupId() != default_group) {
        SelectGroup(kDefaultGroupName);
    }
    BeginProgress(tr("Adding PCs"), static_cast<int>(addresses->size()));
    int added = 0;
    int done = 0;
    for (const std::string& address : *addresses) {
        bool is_new = false;
        const QString ip = QString::fromStdString(address);
        // The address is used as both name and address.
        TComputer* pc = engine_->FindOrAddComputer(ip, ip, &is_new);
        if (pc && is_new) {
            ++added;
            model_->AddPc(pc);
            engine_->QueueCheck(*pc);
        }
        // Every address advances the bar, whether or not a PC was added.
        StepProgress(++done);
    }
    EndProgress();
    UpdateGroupCounts();
    UpdateStatusBar();
    if (added == 0) {
        Inform(tr("No new PCs were found"));
    }
}

void MainWindow::InstallClient() {
    for (TComputer* pc : SelectedPcs()) {
        // Only queues the install per selected PC and refreshes its row; the queue does the work
        // later.
        engine_->QueueInstall(*pc);
        model_->RefreshPc(pc);
    }
    UpdateStatusBar();
}

void MainWindow::RemoveClient() {
    const std::vector<TComputer*> pcs = SelectedPcs();
    // A second removal while one is running is ignored; removal_ also lets the destructor wait for
    // it.
    if (pcs.empty() || removal_.isRunning()) {
        return;
    }
    // The removal talks to the PCs: it runs off the UI thread, one PC after another, while the
    // window is disabled so that no PC of the list can go away meanwhile.
    centralWidget()->setEnabled(false);
    menuBar()->setEnabled(false);
    // The bar is owned by this operation, so polling updates leave it alone until EndProgress.
    BeginProgress(tr("Removing Client"), static_cast<int>(pcs.size()));
    TManagerEngine* engine = engine_.get();
    removal_ = QtConcurrent::run(glx::WorkPool(), [this, engine, pcs] {
        int skipped = 0;
        int done = 0;
        for (TComputer* pc : pcs) {
            // Widgets may only be touched on the UI thread, so each step is queued there; done is
            // captured before it is incremented, so the bar shows the PCs finished before this
            // one.
            QMetaObject::invokeMethod(
                this,
                [this, pc, done] {
                    progress_label_->setText(tr("Removing Client") + QStringLiteral(": ") +
                                             pc->ComputerName());
                    progress_->setValue(done);
                    model_->RefreshPc(pc);
                },
                Qt::QueuedConnection);
            if (!engine->UninstallClient(*pc)) {
                ++skipped; // refused (busy) or not reached: the PC keeps its client
            }
            ++done;
            adapter_->Post();
        }
        // The count of PCs that kept their client becomes the future's result.
        return skipped;
    });
    auto* watcher = new QFutureWatcher<int>(this);
    // finished is delivered on the UI thread. The window is enabled again and each removed PC's
    // row redrawn, and the skipped count decides the message.
    connect(watcher, &QFutureWatcher<int>::finished, this, [this, watcher, pcs] {
        const int skipped = watcher->result();
        watcher->deleteLater();
        EndProgress();
        centralWidget()->setEnabled(true);
        menuBar()->setEnabled(true);
        for (TComputer* pc : pcs) {
            model_->RefreshPc(pc);
        }
        UpdateActions();
        if (skipped > 0) {
            Inform(tr("Some computers are busy performing actions or not responding"));
        }
    });
    watcher->setFuture(removal_);
}

std::vector<TComputer*> MainWindow::DeletePcsFromStore(const std::vector<TComputer*>& pcs,
                                                       bool& busy, QStringList& failures) {
    std::vector<TComputer*> kept;
    std::vector<TComputer*> doomed;
    QStringList names;
    for (TComputer* pc : pcs) {
        // A PC that cannot be prepared (busy) stays in place, is reported as busy and is returned
        // among the kept PCs.
        if (!engine_->PrepareRemoval(*pc)) {
            busy = true;
            kept.push_back(pc);
            continue;
        }
        for (int day = 1; day <= 7; ++day) {
            // Every day's scheme is set to -1 before the PC's final save on the worker.
            pc->SetDaySchemeID(day, -1);
        }
        doomed.push_back(pc);
        names << pc->ComputerName();
    }
    BeginProgress(tr("Deleting Computer:"), static_cast<int>(doomed.size()));
    // The rows are deleted on a worker; the PCs stay, marked as being deleted, until it has ended.
    const std::vector<bool> deleted = RunStoreWork([this, doomed, names] {
        std::vector<bool> result;
        result.reserve(doomed.size());
        for (std::size_t i = 0; i < doomed.size(); ++i) {
            TComputer* pc = doomed[i];
            pc->Save();
            result.push_back(TComputerList::DeleteRow(*pc));
            QMetaObject::invokeMethod(
                this,
                [this, done = static_cast<int>(i + 1), name = names[static_cast<int>(i)]] {
                    progress_label_->setText(tr("Deleting Computer:") + QLatin1Char(' ') + name);
                    progress_->setValue(done);
                },
                Qt::QueuedConnection);
        }
        return result;
    });
    // The rows go first: the list must never paint a PC that has been freed.
    std::vector<const TComputer*> gone;
    for (std::size_t i = 0; i < doomed.size(); ++i) {
        if (deleted[i]) {
            gone.push_back(doomed[i]);
        }
    }
    model_->RemovePcs(gone);
    for (std::size_t i = 0; i < doomed.size(); ++i) {
        if (!deleted[i]) {
            // A failure is reported with the PC's name and its status text.
            failures << QStringLiteral("%1: %2").arg(names[static_cast<int>(i)],
                                                     doomed[i]->StatusText());
            kept.push_back(doomed[i]);
        }
        // Each prepared PC gets FinishRemoval with its outcome; a deleted PC is never touched
        // again after this call.
        engine_->FinishRemoval(doomed[i], deleted[i]);
        if (!deleted[i]) {
            model_->RefreshPc(doomed[i]);
        }
    }
    EndProgress();
    // The returned list holds the busy PCs and those whose rows could not be deleted.
    return kept;
}

void MainWindow::DeletePcs() {
    const std::vector<TComputer*> pcs = SelectedPcs();
    if (pcs.empty()) {
        return;
    }
    const QString question =
        pcs.size() == 1
            ? tr("Delete the PC %1 from Greenlatch?").arg(pcs[0]->ComputerName())
            : tr("Delete these %n PCs from Greenlatch?", nullptr, static_cast<int>(pcs.size()));
    if (QMessageBox::question(this, tr("Confirm"), question) != QMessageBox::Yes) {
        return;
    }
    // The selection and the cached local PC are cleared first, because deleted PCs' pointers must
    // not be used afterwards.
    centralWidget()->setEnabled(false);
    computers_->selectionModel()->clearSelection();
    local_pc_ = nullptr;
    bool busy = false;
    QStringList failures;
    // The returned kept list is not needed here; busy and failures carry what the user is told.
    DeletePcsFromStore(pcs, busy, failures);
    centralWidget()->setEnabled(true);
    UpdateGroupCounts();
    UpdateStatusBar();
    UpdateActions();
    if (!failures.isEmpty()) {
        ShowError(tr("These PCs could not be deleted:") + QStringLiteral("\r\n") +
                  failures.join(QStringLiteral("\r\n")));
    }
    if (busy) {
        Inform(tr("Some computers are busy performing actions and could not be deleted"));
    }
}

void MainWindow::AssignSchemes(const std::vector<TComputer*>& pcs,
                               const std::array<std::int32_t, 7>& preset, bool group_message) {
    std::vector<SchemeChoice> choices;
    {
        // The scheme list is copied under a shared lock, so the lock is not held while the dialog
        // is open.
        std::shared_lock lock(engine_->SchemesLock());
        for (std::size_t i = 0; i < engine_->Schemes().Count(); ++i) {
            const TPowerScheme* s = engine_->Schemes().Items(i);
            choices.push_back({s->ID(), QString::fromStdString(s->Name())});
        }
    }
    DaySchemeDialog dialog(choices, this);
    dialog.SetDays(preset);
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    const operations::TWeekChoice days = dialog.Days();
    bool some_without_client = false;
    for (TComputer* pc : pcs) {
        // Checked before saving, to choose which hint to show afterwards.
        some_without_client = some_without_client || !pc->IsInstalled();
    }
    const QStringList failures =
        RunStoreWork([pcs, days] { return operations::AssignDaySchemes(pcs, days).failures; });
    for (TComputer* pc : pcs) {
        model_->RefreshPc(pc);
    }
    if (!failures.isEmpty()) {
        ShowError(tr("The schemes could not be saved:") + QStringLiteral("\r\n") +
                  failures.join(QStringLiteral("\r\n")));
        return;
    }
    // No hint follows when the dialog chose no scheme or on the single-PC page.
    if (dialog.NoScheme() || single_mode_) {
        return;
    }
    const QString later = tr("Otherwise the PCs will be automatically updated next time they "
                             "connect.");
    if (some_without_client) {
        // The two variants differ only in the closing full stop.
        Inform((group_message ? tr("Not all the PCs you selected are running the Greenlatch client")
                              : tr("Not all the PCs you selected are running the Greenlatch "
                                   "client.")) +
               QStringLiteral("\r\n") +
               tr("Until you install the client the scheme will not be applied to those PCs.") +
               QStringLiteral("\r\n\r\n") +
               tr("You can apply your changes to the other PCs immediately by clicking \"Apply "
                  "Now\".") +
               QStringLiteral("\r\n") + later);
    } else {
        Inform(tr("You can apply your changes immediately by clicking \"Apply Now\".") +
               QStringLiteral("\r\n") + later);
    }
}

void MainWindow::ChangeScheme() {
    const std::vector<TComputer*> pcs = SelectedPcs();
    if (pcs.empty()) {
        return;
    }
    // The dialog starts from the topmost selected PC's week; SelectedPcs returns them in shown
    // order.
    std::array<std::int32_t, 7> preset{};
    for (int d = 1; d <= 7; ++d) {
        preset[static_cast<std::size_t>(d - 1)] = pcs.front()->DaySchemeID(d);
    }
    AssignSchemes(pcs, preset, false);
}

void MainWindow::ChangeGroupScheme() {
    // The new week is applied to every PC in the shown group, not just the selected ones.
    const std::vector<TComputer*> listed = ListedPcs();
    // With nothing selected every day starts at -1.
    std::array<std::int32_t, 7> preset{-1, -1, -1, -1, -1, -1, -1};
    const std::vector<TComputer*> selected = SelectedPcs();
    if (!selected.empty()) {
        for (int d = 1; d <= 7; ++d) {
            preset[static_cast<std::size_t>(d - 1)] = selected.front()->DaySchemeID(d);
        }
    }
    AssignSchemes(listed, preset, true);
}

void MainWindow::CheckNow() {
    ApplyNowTo(SelectedPcs());
}

void MainWindow::CheckGroupNow() {
    ApplyNowTo(ListedPcs());
}

void MainWindow::ApplyNowTo(const std::vector<TComputer*>& pcs) {
    // PCs already being checked are skipped and reported in a single message.
    const operations::TApplyResult result = operations::ApplyNow(*engine_, pcs);
    for (TComputer* pc : pcs) {
        model_->RefreshPc(pc);
    }
    UpdateStatusBar();
    if (!result.skipped.empty()) {
        Inform(tr("One or more PCs are already being checked"));
    }
}

void MainWindow::NewGroup() {
    QString name;
    operations::TGroupResult added;
    // Loops until a name is accepted or the dialog is cancelled, showing the last typed name again
    // after each complaint.
    for (;;) {
        bool ok = false;
        name = QInputDialog::getText(this, tr("New Group"), tr("Enter Group Name"),
                                     QLineEdit::Normal, name, &ok);
        if (!ok) {
            return;
        }
        added = operations::AddGroup(*engine_, name);
        // An empty name ends the command without a message.
        if (added.problem == operations::TGroupNameProblem::Empty) {
            return;
        }
        if (added.problem == operations::TGroupNameProblem::Exists) {
            Inform(tr("That group already exists"));
            continue;
        }
        if (added.problem == operations::TGroupNameProblem::InvalidCharacter) {
            Inform(tr("Your group name contains invalid characters") + QStringLiteral("\r\n") +
                   tr("Valid characters are: 0-9, a-z, A-Z, - and space"));
            continue;
        }
        // Any other outcome leaves the loop; the group pointer then decides between success and an
        // error.
        break;
    }
    TGroupInfo* group = added.group;
    if (!group) {
        ShowError(tr("The group could not be added: %1").arg(added.error));
        return;
    }
    QTreeWidgetItem* item = nullptr;
    {
        // Blocked so the new item's text changes do not look like a rename to OnGroupRenamed.
        const QSignalBlocker block(groups_);
        item = AddGroupItem(*group);
        item->setText(1, QStringLiteral("0"));
    }
    // Sorts by the current column and direction, so the new group takes its place in the order
    // already shown.
    groups_->sortItems(groups_->sortColumn(), groups_->header()->sortIndicatorOrder());
    groups_->scrollToItem(item);
    // The "don't show again" choice is stored in Settings.ini under the key given to InformOnce;
    // the callback's answer carries true and the check box state.
    TOneTimeAnswers answers(
        engine_->DataFolder() / "Settings.ini", [this](const TOneTimeDialog& d) {
            QMessageBox box(QMessageBox::Information, tr("Information"),
                            QString::fromStdString(d.message), QMessageBox::Ok, this);
            auto* check = new QCheckBox(tr("Don't show this again"), &box);
            box.setCheckBox(check);
            box.exec();
            return TOneTimeAnswer{true, check->isChecked()};
        });
    answers.InformOnce(tr("You can organise your PCs by dragging them from any group into your "
                          "new group")
                           .toStdString(),
                       "NewGroupInfo");
    UpdateActions();
}

void MainWindow::RenameGroup() {
    QList<QTreeWidgetItem*> selected = groups_->selectedItems();
    // The default group and multiple selections cannot be renamed, matching the item flags set in
    // AddGroupItem.
    if (selected.size() != 1 || static_cast<GroupItem*>(selected.first())->IsDefault()) {
        return;
    }
    // Committing the editor emits itemChanged, which OnGroupRenamed handles.
    groups_->editItem(selected.first(), 0);
}

void MainWindow::OnGroupRenamed(QTreeWidgetItem* item, int column) {
    // Count updates in column 1 are ignored, as is a commit that left the name as it was.
    if (column != 0) {
        return;
    }
    TGroupInfo* group = engine_->Groups().FindByID(item->data(0, kGroupIdRole).toLongLong());
    if (!group || group->GroupName() == item->text(0)) {
        return;
    }
    const QString name = item->text(0);
    // Blocked so putting the old name back does not run this handler again.
    const QSignalBlocker block(groups_);
    const operations::TGroupResult renamed =
        operations::RenameGroup(*engine_, group->GroupID(), name);
    // Each rejected name is replaced by the stored one, and all but Empty also explain why.
    switch (renamed.problem) {
    case operations::TGroupNameProblem::Empty:
        item->setText(0, group->GroupName());
        return;
    case operations::TGroupNameProblem::Exists:
        item->setText(0, group->GroupName());
        Inform(tr("A group with that name already exists"));
        return;
    case operations::TGroupNameProblem::InvalidCharacter:
        item->setText(0, group->GroupName());
        Inform(tr("Your group name contains invalid characters") + QStringLiteral("\r\n") +
               tr("Valid characters are: 0-9, a-z, A-Z, - and space"));
        return;
    case operations::TGroupNameProblem::None:
        break;
    }
    if (!renamed.Ok()) {
        ShowError(tr("An error occurred saving the new group name"));
    }
    // A new name can move the item, so the tree is sorted again.
    groups_->sortItems(groups_->sortColumn(), groups_->header()->sortIndicatorOrder());
}

void MainWindow::DeleteGroup() {
    // The same enablement rules as the toolbar apply to the shortcut and menu paths.
    if (!CurrentStates().delete_group) {
        return;
    }
    // The confirmation can be suppressed through Settings.ini; the callback returns the Yes/No
    // answer together with the check box state.
    TOneTimeAnswers answers(
        engine_->DataFolder() / "Settings.ini", [this](const TOneTimeDialog& d) {
            QMessageBox box(QMessageBox::Question, tr("Confirm"), QString::fromStdString(d.message),
                            QMessageBox::Yes | QMessageBox::No, this);
            auto* check = new QCheckBox(tr("Don't ask me again"), &box);
            box.setCheckBox(check);
            const bool yes = box.exec() == QMessageBox::Yes;
            return TOneTimeAnswer{yes, check->isChecked()};
        });
    if (!answers.AskOnce((tr("Deleting the group will delete all the PCs inside that group.") +
                          QStringLiteral("\r\n") + tr("Do you still want to delete the group?"))
                             .toStdString(),
                         "ConfirmDeleteGroup", true)) {
        return;
    }
    // The PCs of the shown group go first; their pointers may be freed, so the cached local PC is
    // cleared.
    centralWidget()->setEnabled(false);
    local_pc_ = nullptr;
    bool busy = false;
    QStringList failures;
    std::set<qint64> kept;
    for (const TComputer* pc : DeletePcsFromStore(ListedPcs(), busy, failures)) {
        // Any group that still has a busy or failed PC is kept.
        kept.insert(pc->GroupID());
    }
    const qint64 default_group = engine_->Groups().DefaultGroupID();
    for (QTreeWidgetItem* item : groups_->selectedItems()) {
        const qint64 id = item->data(0, kGroupIdRole).toLongLong();
        // A group is deleted only when it has no remaining PC and is not the default group.
        if (kept.count(id) || id == default_group) {
            continue;
        }
        if (engine_->Groups().DeleteGroup(id)) {
            // Deleting the item removes it from the tree.
            delete item;
        } else {
            ShowError(engine_->Groups().LastError());
        }
    }
    centralWidget()->setEnabled(true);
    UpdateGroupCounts();
    if (!failures.isEmpty()) {
        ShowError(tr("These PCs could not be deleted:") + QStringLiteral("\r\n") +
                  failures.join(QStringLiteral("\r\n")));
    }
    if (busy) {
        // After a busy or failed deletion the selection stays, so the remaining PCs stay on view.
        Inform(tr("Some PCs are currently being checked and could not be deleted"));
    } else if (failures.isEmpty()) {
        groups_->clearSelection();
        if (groups_->topLevelItemCount() > 0) {
            // Otherwise the top group, the default group when it exists, is shown next.
            groups_->setCurrentItem(groups_->topLevelItem(0));
        } else {
            // With no group left the list is emptied through ShowGroup(-1).
            model_->ShowGroup(-1);
        }
    }
    UpdateActions();
}

void MainWindow::MovePcsTo(qint64 group_id) {
    // A drop on the group already shown, or on an ID the engine does not know, does nothing.
    if (group_id == SelectedGroupId() || !engine_->Groups().FindByID(group_id)) {
        return;
    }
    const std::vector<TComputer*> pcs = SelectedPcs();
    std::vector<qint64> old_groups;
    for (TComputer* pc : pcs) {
        // The old group IDs are kept in order so a failed save can be undone per PC.
        old_groups.push_back(pc->GroupID());
        pc->SetGroupID(group_id);
    }
    // The saves run off this thread; a PC that could not be saved goes back to its group.
    const std::vector<bool> saved = RunStoreWork([pcs] {
        std::vector<bool> result;
        for (TComputer* pc : pcs) {
            result.push_back(pc->Save());
        }
        return result;
    });
    std::vector<const TComputer*> moved;
    QStringList failures;
    for (std::size_t i = 0; i < pcs.size(); ++i) {
        if (saved[i]) {
            moved.push_back(pcs[i]);
        } else {
            pcs[i]->SetGroupID(old_groups[i]);
            // A reverted PC stays listed in its old group, and its name and status text are
            // reported.
            failures << QStringLiteral("%1: %2").arg(pcs[i]->ComputerName(), pcs[i]->StatusText());
        }
    }
    computers_->selectionModel()->clearSelection();
    // Only the PCs that moved leave the list of the group being shown.
    model_->RemovePcs(moved);
    UpdateGroupCounts();
    UpdateStatusBar();
    UpdateActions();
    if (!failures.isEmpty()) {
        ShowError(tr("These PCs could not be moved:") + QStringLiteral("\r\n") +
                  failures.join(QStringLiteral("\r\n")));
    }
}

void MainWindow::WakeNow() {
    const std::vector<TComputer*> pcs = SelectedPcs();
    if (pcs.empty()) {
        return;
    }
    // The packets, a relay through another PC's client (which may take seconds) and the rows go
    // on a worker; the window paints meanwhile and takes no input.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    struct Outcome {
        std::vector<TComputer*> sent;
        QStringList problems;
    };
    TManagerEngine* engine = engine_.get();
    // The worker gets the engine pointer and a copy of the PC list; the result comes back by
    // value.
    const Outcome outcome = RunStoreWork([engine, pcs, target = options_.wake_target] {
        Outcome out;
        UdpWakeSender sender;
        for (TComputer* pc : pcs) {
            TWakeTargets targets;
            // A configured wake target receives both the directed and the broadcast packets for
            // every PC.
            if (!target.isEmpty()) {
                targets.directed = [t = target.toStdString()](std::string_view) { return t; };
                targets.broadcast = target.toStdString();
            } else if (pc->IPAddress().startsWith(QStringLiteral("127."))) {
                // A PC on this machine's loopback: its packets stay on this machine.
                targets.broadcast = pc->IPAddress().toStdString();
            }
            // The MAC is looked up from the PC's IP; an empty answer counts as a failed lookup.
            TWakeOnLan wake(sender, targets, [](const std::string& ip, std::string& mac) {
                mac = LookupMACAsking(ip);
                return !mac.empty();
            });
            try {
                const bool sent = engine->WakeNow(*pc, wake);
                if (sent) {
                    out.sent.push_back(pc);
                }
                const std::vector<TComputerHistory> history = pc->History();
                // A failed wake, or a PC without a MAC address, is explained by the last entry of
                // its history, when it has one.
                if ((!sent || pc->MACAddress().trimmed().isEmpty()) && !history.empty()) {
                    out.problems << QStringLiteral("%1: %2").arg(pc->ComputerName(),
                                                                 history.back().Message);
                }
            } catch (const std::exception& error) {
                out.problems << QStringLiteral("%1: %2").arg(pc->ComputerName(),
                                                             QString::fromLocal8Bit(error.what()));
            }
        }
        return out;
    });
    for (TComputer* pc : outcome.sent) {
        // The PC's history says whether it woke, once the watch ends.
        engine_->StartWakeWatch(*pc, std::chrono::seconds(120));
    }
    for (TComputer* pc : pcs) {
        model_->RefreshPc(pc);
    }
    QApplication::restoreOverrideCursor();
    if (!outcome.problems.isEmpty()) {
        ShowError(outcome.problems.join(QStringLiteral("\r\n")));
    }
}

void MainWindow::ShowHistory() {
    const std::vector<TComputer*> pcs = SelectedPcs();
    TComputer* pc = pcs.empty() ? nullptr : pcs.front();
    if (!pc) {
        // SelectedPcs skips child rows, so this resolves the first selected row directly.
        const QModelIndexList rows = computers_->selectionModel()->selectedRows(0);
        pc = rows.isEmpty() ? nullptr : model_->ComputerAt(proxy_->mapToSource(rows.first()));
    }
    if (!pc) {
        return;
    }
    PcHistoryWindow window(engine_.get(), ScreensFile(), this);
    window.SetComputer(pc);
    window.exec();
}

void MainWindow::ConversionRates() {
    TConversionRatesForm dialog(QString::fromStdString(engine_->DataFolder().string()),
                                QLocale::system(), this);
    // The single-PC statistics are computed from the conversion factors, so they are redrawn when
    // the dialog is accepted.
    if (dialog.exec() == QDialog::Accepted && single_mode_) {
        RefreshSinglePc();
    }
}

void MainWindow::Backup() {
    const QString store = engine_->ConnectionParams().databaseFile;
    // The backups form gets the folder holding the database file and the data folder.
    TBackupsForm dialog(QFileInfo(store).absolutePath(),
                        QString::fromStdString(engine_->DataFolder().string()), this);
    dialog.exec();
}

void MainWindow::OpenReport(
    const std::function<TReportFormBase*(const TReportFormContext&, QWidget*)>& make) {
    TReportFormContext context;
    context.Params = engine_->ConnectionParams();
    context.DataFolder = QString::fromStdString(engine_->DataFolder().string());
    // The form gets its own connection parameters and data folder; it deletes itself when closed,
    // and Refresh runs once it is shown.
    TReportFormBase* form = make(context, this);
    form->setAttribute(Qt::WA_DeleteOnClose);
    form->show();
    form->Refresh();
}

void MainWindow::Dashboard() {
    const QDir folder(QCoreApplication::applicationDirPath());
    QString program;
    // Both names are tried; when both exist, the second one found wins.
    for (const char* name : {"GLXDash", "GLXDash.exe"}) {
        if (folder.exists(QLatin1String(name))) {
            program = folder.filePath(QLatin1String(name));
        }
    }
#ifdef GLX_DASH_PATH
    // GLX_DASH_PATH, when defined at build time, is only used if nothing was found beside the
    // console.
    if (program.isEmpty() && QFileInfo::exists(QStringLiteral(GLX_DASH_PATH))) {
        program = QStringLiteral(GLX_DASH_PATH); // a console run from its build folder
    }
#endif
    if (program.isEmpty()) {
        QMessageBox::critical(this, tr("Error"), tr("The dashboard is missing"));
        return;
    }
    // Only one dashboard process is started while an earlier one is still running.
    if (dashboard_ && dashboard_->state() != QProcess::NotRunning) {
        return; // already running: the dashboard brings itself forward
    }
    const TConnectionParams& params = engine_->ConnectionParams();
    QStringList arguments{QStringLiteral("--store"), params.databaseFile, QStringLiteral("--data"),
                          QString::fromStdString(engine_->DataFolder().string())};
    // Host and port are passed only for a store that is not embedded.
    if (!params.IsEmbedded()) {
        arguments << QStringLiteral("--host") << params.hostName << QStringLiteral("--port")
                  << QString::number(params.port);
    }
    dashboard_ = new QProcess(this);
    dashboard_->start(program, arguments);
}

bool MainWindow::RunWizard() {
    wizard::WizardForm form(*engine_, options_.wizard, this);
    const bool finished = form.exec() == QDialog::Accepted;
    if (finished) {
        // Settings are reloaded only when the wizard finishes; the layout is applied again either
        // way.
        engine_->LoadSettings();
    }
    // The cached local PC is dropped, so LocalPc looks it up again after the wizard.
    local_pc_ = nullptr;
    single_mode_ = !engine_->Settings().Networked;
    ApplyLayout();
    if (!single_mode_) {
        // Reloads the list and actions for the shown group in networked mode.
        OnGroupSelected();
    }
    UpdateActions();
    return finished;
}

void MainWindow::ShowTips() {
    TipsDialog dialog(engine_->Settings().ShowTipsAtStartup, this);
    dialog.exec();
    // Settings are saved only when the check box state changed.
    if (dialog.ShowAtStartup() != engine_->Settings().ShowTipsAtStartup) {
        engine_->Settings().ShowTipsAtStartup = dialog.ShowAtStartup();
        engine_->SaveSettings();
    }
}

void MainWindow::Help() {
    QDialog dialog(this);
    dialog.setWindowTitle(tr("Greenlatch Help"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* browser = new QTextBrowser(&dialog);
    browser->setOpenExternalLinks(true);
    // A readme path in the options replaces the help bundled in the resources.
    QFile readme(options_.readme.isEmpty() ? QStringLiteral(":/help/README.md") : options_.readme);
    if (readme.open(QIODevice::ReadOnly)) {
        browser->setMarkdown(QString::fromUtf8(readme.readAll()));
    } else {
        browser->setPlainText(tr("The help file could not be read."));
    }
    layout->addWidget(browser);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, &dialog);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    dialog.resize(760, 560);
    dialog.exec();
}

void MainWindow::About() {
    QMessageBox box(this);
    box.setWindowTitle(tr("About Greenlatch"));
    box.setIconPixmap(Icon("greenlatch").pixmap(64, 64));
    box.setText(QStringLiteral("<b>%1</b>").arg(tr("Greenlatch v7 Console")));
    box.setInformativeText(tr("Version %1\nNetwork power management for fleets of Windows PCs.")
                               .arg(QCoreApplication::applicationVersion()));
    box.exec();
}

void MainWindow::FindComputer() {
    const QString text = find_box_->text();
    const QString wanted = text.trimmed();
    // The box is cleared before searching, so each search starts from an empty box.
    find_box_->clear();
    if (wanted.isEmpty()) {
        return;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The shown group is the group of the first listed PC, or the selected group when the list is
    // empty.
    const qint64 shown = model_->PcCount() > 0 ? model_->PcAt(0)->GroupID() : SelectedGroupId();
    for (std::size_t i = 0; i < engine_->Computers().Count(); ++i) {
        const TComputer* pc = engine_->Computers().Item(i);
        // Matching is a case-insensitive substring test. Only the first match in the whole store
        // decides whether to switch groups, and the switch reloads the list.
        if (pc->ComputerName().toUpper().contains(wanted.toUpper())) {
            if (pc->GroupID() != shown) {
                for (int g = 0; g < groups_->topLevelItemCount(); ++g) {
                    QTreeWidgetItem* item = groups_->topLevelItem(g);
                    if (item->data(0, kGroupIdRole).toLongLong() == pc->GroupID()) {
                        groups_->clearSelection();
                        groups_->setCurrentItem(item);
                        groups_->scrollToItem(item);
                    }
                }
            }
            break;
        }
    }
    QModelIndex found;
    for (int row = 0; row < proxy_->rowCount(); ++row) {
        const QModelIndex index = proxy_->index(row, 0);
        const TComputer* pc = model_->ComputerAt(proxy_->mapToSource(index));
        // The later matches overwrite found, so the last match in shown order is selected.
        // Example: searching "lab" with LAB1 and LAB2 shown selects LAB2.
        if (pc && pc->ComputerName().toUpper().contains(wanted.toUpper())) {
            found = index;
        }
    }
    QApplication::restoreOverrideCursor();
    if (found.isValid()) {
        computers_->selectionModel()->setCurrentIndex(found, QItemSelectionModel::ClearAndSelect |
                                                                 QItemSelectionModel::Rows);
        computers_->scrollTo(found);
        computers_->setFocus();
    } else {
        Inform(tr("No matching ComputerName found for your search selection."));
    }
}

// --- single-PC mode ---------------------------------------------------------------------------

TComputer* MainWindow::LocalPc() {
    // Looked up lazily and only after Open; the pointer is cached until DeletePcs, DeleteGroup or
    // RunWizard clear it.
    if (!local_pc_ && opened_) {
        const QString name = QString::fromStdString(LocalComputerName());
        local_pc_ = engine_->Computers().FindByName(name);
        if (!local_pc_) {
            // When the local name is not in the store, the PC is added with the loopback address.
            local_pc_ = engine_->FindOrAddComputer(name, QStringLiteral("127.0.0.1"));
        }
    }
    return local_pc_;
}

void MainWindow::RefreshSinglePc() {
    TComputer* pc = LocalPc();
    if (!pc) {
        return;
    }
    static const char* const kStates[] = {"Unknown", "Uninstalled", "Installed", "Started",
                                          "Starting"};
    // The service status is clamped to the five captions, so -1 shows "Unknown" and 7 shows
    // "Starting".
    const int state = std::clamp(pc->ClientFacts().ServiceStatus, 0, 4);
    single_status_->setText(tr("Greenlatch client Status: ") + tr(kStates[state]));
    single_scheme_->setText(model_->SchemeName(pc->TodaysScheme()));
    single_stats_->clear();
    TSinglePCQuery query;
    // A fresh query runs against the store each time the page is refreshed.
    query.Connect(engine_->ConnectionParams());
    query.Fetch(pc->ID());
    // The conversion factors are read from defaults.ini on every refresh, so changed rates show at
    // once.
    const TConversionFactors factors =
        TConversionFactors::Read(engine_->DataFolder() / "defaults.ini");
    const double total = query.TotalSaved();
    const double tasks = query.PowerTasksSaved();
    auto row = [&](const QString& what, const std::function<QString(double)>& text) {
        auto* item = new QTreeWidgetItem(single_stats_);
        item->setText(0, what);
        // A total of exactly zero shows "None" instead of a formatted amount.
        item->setText(1, total == 0 ? tr("None") : text(total));
        item->setText(2, tasks == 0 ? tr("None") : text(tasks));
    };
    row(tr("Time saved"), [](double days) { return DurationText(days, 0); });
    row(tr("Cost saved"),
        [&](double days) { return CostText(factors.CostPerKwh, factors.WattagePerPC, days); });
    row(tr("Carbon emissions reduced"), [&](double days) {
        return CarbonText(false, factors.CO2PerKwh, factors.WattagePerPC, days);
    });
}

void MainWindow::EditSchemes() {
    // Rows and the single-PC page are refreshed only when the editor reports a change.
    if (!schemes::RunSchemesEditor(*engine_, this)) {
        return;
    }
    for (TComputer* pc : ListedPcs()) {
        model_->RefreshPc(pc);
    }
    if (single_mode_) {
        RefreshSinglePc();
    }
}

void MainWindow::ShowWeek() {
    const std::vector<TComputer*> pcs = SelectedPcs();
    if (pcs.empty()) {
        return;
    }
    // The caption names the PC when exactly one is selected; otherwise it gives the count.
    const QString what = pcs.size() == 1 ? tr("the PC %1").arg(pcs.front()->ComputerName())
                                         : tr("%n selected PCs", nullptr, int(pcs.size()));
    if (schemes::RunWeekView(*engine_, pcs, what, this)) {
        for (TComputer* pc : pcs) {
            model_->RefreshPc(pc);
        }
    }
}

void MainWindow::ShowGroupWeek() {
    const std::vector<TComputer*> pcs = ListedPcs();
    const QTreeWidgetItem* group = groups_->currentItem();
    // With no current group the caption ends with an empty name.
    const QString what = tr("the group %1").arg(group ? group->text(0) : QString());
    if (schemes::RunWeekView(*engine_, pcs, what, this)) {
        for (TComputer* pc : pcs) {
            model_->RefreshPc(pc);
        }
    }
}

} // namespace glx::ui
