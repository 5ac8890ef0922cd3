/*
 * Builds a three-page editor for one power scheme and writes each user change straight into the
 * TPowerScheme passed to SetScheme. SetScheme fills the widgets while loading_ is set, so the
 * change handlers neither write back nor mark the scheme dirty; it then clears dirty_ and
 * refreshes which controls are enabled. After that, each handler (task list, plans, XP time lists,
 * idle action boxes, the two "also set" boxes) changes scheme_ and calls MarkDirty, which sets
 * dirty_ and emits changed(). Tasks are added and edited through TaskDialog. The standby and
 * hibernate lists are rebuilt against each other, and CheckTimes gives the owning dialog the first
 * invalid pair.
 */
#include "console/ui/schemes/scheme_frame.h"

#include "console/ui/schemes/task_dialog.h"
#include "shared/model/power_scheme.h"
#include "shared/model/scheme_task.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

// The task icons live in the library's resources; a static library registers them by hand.
static void RegisterSchemeResources() {
    // Q_INIT_RESOURCE cannot be used inside a namespace, which is why this free function exists;
    // the constructor calls it once through a function-local static.
    Q_INIT_RESOURCE(schemes);
}

namespace glx::ui::schemes {

namespace {

// The item data role that holds a task row's TSchemeTask pointer. Every change to the tasks
// rebuilds the list through FillTasks, so rows are never kept across a change.
constexpr int kTaskRole = Qt::UserRole + 1;

QLabel* Wrapped(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

// Any type other than hibernate, standby or wake gets the shutdown icon.
QString TaskIcon(int type) {
    switch (type) {
    case kTaskHibernate:
        return QStringLiteral(":/schemes/task-hibernate.svg");
    case kTaskStandby:
        return QStringLiteral(":/schemes/task-standby.svg");
    case kTaskWake:
        return QStringLiteral(":/schemes/task-wake.svg");
    default:
        return QStringLiteral(":/schemes/task-shutdown.svg");
    }
}

} // namespace

SchemeFrame::SchemeFrame(QWidget* parent) : QWidget(parent) {
    // The static is initialised only once, on the first frame built, so the resources are
    // registered before any task icon is loaded.
    static const bool registered = (RegisterSchemeResources(), true);
    (void)registered;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    pages_ = new QTabWidget(this);
    pages_->setObjectName(QStringLiteral("schemePages"));
    // SetScheme resets both tab widgets to index 0, so this tab order decides that a loaded scheme
    // opens on the tasks page (and on the Standard XP sub-page).
    pages_->addTab(BuildTasksPage(), tr("Main Greenlatch Power Tasks"));
    pages_->addTab(BuildPlanPage(), tr("Additional Win7 / Vista Power Plans"));
    pages_->addTab(BuildXpPage(), tr("Additional WinXP / 2000 Power Schemes"));
    layout->addWidget(pages_);
}

QWidget* SchemeFrame::BuildTasksPage() {
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(new QLabel(tr("Greenlatch Power Tasks in this scheme:"), page));
    auto* row = new QHBoxLayout;
    tasks_ = new QTreeWidget(page);
    tasks_->setObjectName(QStringLiteral("tasks"));
    tasks_->setColumnCount(2);
    tasks_->setHeaderLabels({tr("Time"), tr("Task")});
    tasks_->setRootIsDecorated(false);
    tasks_->setUniformRowHeights(false);
    tasks_->setIconSize(QSize(22, 22));
    tasks_->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    tasks_->header()->setStretchLastSection(true);
    row->addWidget(tasks_, 1);
    auto* buttons = new QVBoxLayout;
    auto* add = new QPushButton(tr("Add"), page);
    add->setObjectName(QStringLiteral("addTask"));
    add->setToolTip(tr("Add a new task to this scheme"));
    edit_task_ = new QPushButton(tr("Edit"), page);
    edit_task_->setObjectName(QStringLiteral("editTask"));
    edit_task_->setToolTip(tr("Change the details for this task"));
    delete_task_ = new QPushButton(tr("Delete"), page);
    delete_task_->setObjectName(QStringLiteral("deleteTask"));
    delete_task_->setToolTip(tr("Delete this task from this scheme"));
    for (QPushButton* b : {add, edit_task_, delete_task_}) {
        buttons->addWidget(b);
    }
    buttons->addStretch(1);
    row->addLayout(buttons);
    layout->addLayout(row, 1);
    warnings_ = new QCheckBox(
        tr("Enable Visible Shutdown Warnings on remote PCs that use this scheme."), page);
    warnings_->setObjectName(QStringLiteral("visibleWarnings"));
    warnings_->setToolTip(tr("Leave this unchecked to maintain standard Greenlatch remote PC "
                             "behaviour"));
    layout->addWidget(warnings_);

    connect(add, &QPushButton::clicked, this, &SchemeFrame::AddTask);
    connect(edit_task_, &QPushButton::clicked, this, &SchemeFrame::EditTask);
    connect(delete_task_, &QPushButton::clicked, this, &SchemeFrame::DeleteTask);
    connect(tasks_, &QTreeWidget::itemDoubleClicked, this, &SchemeFrame::EditTask);
    connect(tasks_, &QTreeWidget::itemSelectionChanged, this, &SchemeFrame::UpdateEnabled);
    // The setting is stored as the string "1" or "0". While a scheme is loading, the handler skips
    // the write, so loading does not mark the scheme dirty.
    connect(warnings_, &QCheckBox::toggled, this, [this](bool on) {
        if (!loading_ && scheme_) {
            scheme_->SetShowVisibleWarnings(on ? "1" : "0");
            MarkDirty();
        }
    });
    return page;
}

QWidget* SchemeFrame::BuildPlanPage() {
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    auto* title = new QLabel(tr("Select a Power Plan"), page);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    layout->addWidget(title);
    layout->addWidget(Wrapped(tr("Power plans can help you maximise your computer's performance "
                                 "or conserve energy."),
                              page));
    auto* group = new QGroupBox(tr("Available Plans"), page);
    auto* group_layout = new QVBoxLayout(group);
    also_plans_ = new QCheckBox(tr("Also set Windows power plans"), group);
    also_plans_->setObjectName(QStringLiteral("alsoSetPlans"));
    also_plans_->setToolTip(tr("Leave this unchecked if you do NOT want Greenlatch to also set "
                               "Windows Power Plans"));
    group_layout->addWidget(also_plans_);
    // Each radio button keeps its plan's id. Only a toggle on to an id different from the scheme's
    // writes and marks dirty; the toggled(false) of the button losing the check is ignored.
    const std::vector<Rules::Plan> plans = Rules::Plans();
    for (std::size_t i = 0; i < plans.size(); ++i) {
        auto* button = new QRadioButton(plans[i].caption, group);
        button->setObjectName(QStringLiteral("plan%1").arg(i));
        group_layout->addWidget(button);
        plans_[i] = button;
        const QString id = QString::fromLatin1(plans[i].id);
        connect(button, &QRadioButton::toggled, this, [this, id](bool on) {
            if (on && !loading_ && scheme_ &&
                QString::fromStdString(scheme_->PowerPlanID()) != id) {
                scheme_->SetPowerPlanID(id.toStdString());
                MarkDirty();
            }
        });
    }
    group_layout->addStretch(1);
    layout->addWidget(group, 1);
    // Both "also set" boxes, on two pages, share OnAlsoSet, which keeps them mirrored.
    connect(also_plans_, &QCheckBox::toggled, this, &SchemeFrame::OnAlsoSet);
    return page;
}

QWidget* SchemeFrame::Note(QWidget* parent) const {
    auto* note = Wrapped(tr("Note: There are some applications and device drivers that do not "
                            "correctly handle power management settings and can stop Windows "
                            "Power Schemes from putting your PCs into standby when it is "
                            "perfectly safe to do so."),
                         parent);
    // The note is never put in advanced_labels_, so UpdateEnabled never greys it out; it stays
    // readable while the controls around it are disabled.
    note->setEnabled(true);
    return note;
}

QWidget* SchemeFrame::BuildXpPage() {
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    xp_pages_ = new QTabWidget(page);
    xp_pages_->setObjectName(QStringLiteral("xpPages"));
    layout->addWidget(xp_pages_);

    // Standard: the eight time lists.
    auto* standard = new QWidget(xp_pages_);
    auto* s_layout = new QVBoxLayout(standard);
    s_layout->addWidget(Wrapped(tr("Enter the appropriate settings for this Power Scheme.  Enter "
                                   "settings for both Powered and Battery mode to cover any "
                                   "laptops."),
                                standard));
    auto* settings = new QGroupBox(tr("Settings"), standard);
    auto* grid = new QGridLayout(settings);
    grid->addWidget(new QLabel(tr("When computer is: "), settings), 0, 0);
    grid->addWidget(new QLabel(tr("Plugged in"), settings), 0, 1);
    grid->addWidget(new QLabel(tr("Running on batteries"), settings), 0, 2);
    const QString rows[] = {tr("Turn off monitor:"), tr("Turn off hard disks:"),
                            tr("System standby:"), tr("System hibernates:")};
    // The row order must match kMonitor, kDisks, kStandby and kHibernate, because r is compared
    // with those constants here and the lists are later fetched by them through TimeList. The
    // names give object names such as "monitorAC" and "hibernateDC".
    static const char* const kNames[] = {"monitor", "disks", "standby", "hibernate"};
    for (int r = 0; r < 4; ++r) {
        grid->addWidget(new QLabel(rows[r], settings), r + 1, 0);
        for (int b = 0; b < 2; ++b) {
            auto* combo = new QComboBox(settings);
            combo->setObjectName(QLatin1String(kNames[r]) +
                                 (b ? QStringLiteral("DC") : QStringLiteral("AC")));
            // Disk lists start at 120 seconds, hibernate lists at 60 and the others at 0. For
            // example, r == kDisks fills the list from TimeoutList(120). LoadTimes later rebuilds
            // the standby and hibernate lists for the loaded scheme.
            const std::uint32_t minimum = r == kDisks ? 120 : r == kHibernate ? 60 : 0;
            Fill(combo, Rules::TimeoutList(minimum));
            grid->addWidget(combo, r + 1, b + 1);
            times_[static_cast<std::size_t>(r)][static_cast<std::size_t>(b)] = combo;
            // Row and column are captured by value, so one handler serves all eight lists; column
            // 1 (b != 0) is the battery (DC) side.
            connect(combo, &QComboBox::currentIndexChanged, this,
                    [this, r, b] { OnTimeChosen(r, b != 0); });
        }
    }
    s_layout->addWidget(settings);
    also_schemes_ = new QCheckBox(tr("Also set Windows power schemes"), standard);
    also_schemes_->setObjectName(QStringLiteral("alsoSetSchemes"));
    also_schemes_->setToolTip(tr("Leave this unchecked if you do NOT want Greenlatch to also set "
                                 "Windows Power Schemes"));
    s_layout->addWidget(also_schemes_);
    s_layout->addStretch(1);
    s_layout->addWidget(Note(standard));
    xp_pages_->addTab(standard, tr("Standard"));
    connect(also_schemes_, &QCheckBox::toggled, this, &SchemeFrame::OnAlsoSet);

    // Advanced: the idle action flags.
    auto* advanced = new QWidget(xp_pages_);
    auto* a_layout = new QVBoxLayout(advanced);
    auto* intro = Wrapped(tr("When the computer is ready to suspend through a Windows Power "
                             "Scheme:"),
                          advanced);
    a_layout->addWidget(intro);
    // advanced_labels_ holds every label that follows the "also set" box. Labels added through
    // explain also go into dependent_labels_, which also follow the critical box.
    advanced_labels_.push_back(intro);
    // The box passes itself to OnAdvancedChanged, so the handler knows which flag the user
    // touched.
    auto box = [&](const char* name, const QString& text) {
        auto* b = new QCheckBox(text, advanced);
        b->setObjectName(QLatin1String(name));
        a_layout->addWidget(b);
        connect(b, &QCheckBox::toggled, this, [this, b] { OnAdvancedChanged(b); });
        return b;
    };
    auto explain = [&](const QString& text) {
        auto* label = Wrapped(text, advanced);
        label->setContentsMargins(24, 0, 0, 4);
        a_layout->addWidget(label);
        advanced_labels_.push_back(label);
        dependent_labels_.push_back(label);
    };
    critical_ = box("critical", tr("Force a critical suspension"));
    query_ = box("query", tr("Ask permission to suspend from any running applications"));
    explain(tr("(Gives running applications the chance to deny an automated suspension)"));
    ignore_ = box("override", tr("Ignore any applications that don't respond"));
    explain(tr("(Still suspend if an application doesn't reply to the permission request)"));
    ui_allowed_ = box("uiAllowed", tr("Allow running applications to prompt the user for "
                                      "directions on how to prepare for suspension"));
    password_ = box("password", tr("Require a password to resume after suspension"));
    auto* standard_note =
        Wrapped(tr("(This behaviour is standard on newer operating systems)"), advanced);
    standard_note->setContentsMargins(24, 0, 0, 4);
    a_layout->addWidget(standard_note);
    advanced_labels_.push_back(standard_note);
    a_layout->addStretch(1);
    a_layout->addWidget(Note(advanced));
    xp_pages_->addTab(advanced, tr("Advanced"));
    return page;
}

// The blocker stops clear and addItem from firing currentIndexChanged. Otherwise OnTimeChosen
// would write the value of a half-filled list into the scheme. Each entry keeps its seconds as
// item data, which Seconds reads back.
void SchemeFrame::Fill(QComboBox* combo, const std::vector<Rules::Timeout>& list) {
    const QSignalBlocker block(combo);
    combo->clear();
    for (const Rules::Timeout& t : list) {
        combo->addItem(t.text, static_cast<qulonglong>(t.seconds));
    }
}

// An invalid current data value, such as that of an empty list, converts to 0.
std::uint32_t SchemeFrame::Seconds(const QComboBox* combo) {
    return static_cast<std::uint32_t>(combo->currentData().toULongLong());
}

QComboBox* SchemeFrame::TimeList(int row, bool battery) const {
    return times_[static_cast<std::size_t>(row)][battery ? 1 : 0];
}

// The scheme is dereferenced without a check, so it must not be null. loading_ is set before any
// widget changes, so every signal raised while filling skips the handlers' writes.
void SchemeFrame::SetScheme(TPowerScheme* scheme) {
    scheme_ = scheme;
    loading_ = true;
    pages_->setCurrentIndex(0);
    xp_pages_->setCurrentIndex(0);
    // A value not offered in the list selects the first entry, so the list is never left without a
    // current item.
    auto select_equal = [](QComboBox* combo, std::uint32_t seconds) {
        const int i = combo->findData(static_cast<qulonglong>(seconds));
        combo->setCurrentIndex(i >= 0 ? i : 0);
    };
    select_equal(TimeList(kMonitor, false), scheme->VideoTimeoutAC());
    select_equal(TimeList(kMonitor, true), scheme->VideoTimeoutDC());
    select_equal(TimeList(kDisks, false), scheme->SpinDownTimeoutAC());
    select_equal(TimeList(kDisks, true), scheme->SpinDownTimeoutDC());
    // Any plan but the three shows as Balanced; the scheme keeps its own until a button is chosen.
    std::size_t plan = 0;
    const std::vector<Rules::Plan> plans = Rules::Plans();
    for (std::size_t i = 0; i < plans.size(); ++i) {
        if (scheme->PowerPlanID() == plans[i].id) {
            plan = i;
        }
    }
    plans_[plan]->setChecked(true);
    warnings_->setChecked(scheme->VisibleWarningsOn());
    FillTasks();
    // The editor does not offer "disable wakes"; it is dropped from both sets.
    for (const bool battery : {false, true}) {
        const std::uint32_t word =
            battery ? scheme->IdleActionFlagsDC() : scheme->IdleActionFlagsAC();
        const std::uint32_t kept =
            IdleActionFlags::FromWord(word).Exclude(IdleActionFlag::DisableWakes).ToWord();
        // Stripping the flag changes the scheme while loading_ is set. dirty_ is cleared at the
        // end, so this rewrite alone does not count as a user change.
        battery ? scheme->SetIdleActionFlagsDC(kept) : scheme->SetIdleActionFlagsAC(kept);
        // The standby and hibernate lists are rebuilt per power source from the idle action and
        // timeouts, not chosen by a simple lookup.
        LoadTimes(battery);
    }
    // The boxes show only the AC flags. OnAdvancedChanged writes one word to both AC and DC, so
    // after any edit the two sets agree.
    const IdleActionFlags flags = IdleActionFlags::FromWord(scheme->IdleActionFlagsAC());
    critical_->setChecked(flags.Has(IdleActionFlag::Critical));
    password_->setChecked(flags.Has(IdleActionFlag::LockConsole));
    ignore_->setChecked(flags.Has(IdleActionFlag::OverrideApps));
    query_->setChecked(flags.Has(IdleActionFlag::QueryAllowed));
    ui_allowed_->setChecked(flags.Has(IdleActionFlag::UIAllowed));
    // Both boxes show SetWPS. Their toggled signals reach OnAlsoSet, which leaves the scheme alone
    // while loading_ is set.
    also_schemes_->setChecked(scheme->SetWPS());
    also_plans_->setChecked(scheme->SetWPS());
    loading_ = false;
    dirty_ = false;
    UpdateEnabled();
}

// Fills one side's standby and hibernate lists from the scheme's idle action. Sleep selects
// standby at the idle time and hibernate at idle plus the hibernate timeout. Hibernate selects
// standby "never" (the last entry) and hibernate at the idle time. Any other action sets both
// lists to their last entries. For example, sleep with idle 1200 s and hibernate 1800 s selects
// standby nearest 1200 and, from a list starting at 1200, hibernate nearest 3000.
void SchemeFrame::LoadTimes(bool battery) {
    QComboBox* standby = TimeList(kStandby, battery);
    QComboBox* hibernate = TimeList(kHibernate, battery);
    const std::uint32_t action = battery ? scheme_->IdleActionDC() : scheme_->IdleActionAC();
    const std::uint32_t idle = battery ? scheme_->IdleTimeoutDC() : scheme_->IdleTimeoutAC();
    const std::uint32_t s4 =
        battery ? scheme_->HibernateTimeoutDC() : scheme_->HibernateTimeoutAC();
    const std::vector<Rules::Timeout> all_standby = Rules::TimeoutList(0);
    Fill(standby, all_standby);
    // The last entry of the full standby list serves as "never standby".
    const int never_standby = standby->count() - 1;
    if (action == kPowerActionSleep) {
        standby->setCurrentIndex(Rules::NearestChoice(all_standby, idle));
        if (s4 != 0) {
            // The scheme counts hibernation from the start of standby, while the list counts it
            // from the start of idling, so the two are added.
            const std::uint32_t h = s4 + idle;
            const auto list =
                Rules::TimeoutList(std::max<std::uint32_t>(60, idle), h > Rules::kFiveHours);
            Fill(hibernate, list);
            hibernate->setCurrentIndex(Rules::NearestChoice(list, h));
        } else {
            const auto list = Rules::TimeoutList(std::max<std::uint32_t>(60, idle));
            Fill(hibernate, list);
            // With no hibernation after standby, the list's last entry is selected.
            hibernate->setCurrentIndex(hibernate->count() - 1);
        }
    } else if (action == kPowerActionHibernate) {
        standby->setCurrentIndex(never_standby);
        const auto list = Rules::TimeoutList(60, idle > Rules::kFiveHours);
        Fill(hibernate, list);
        hibernate->setCurrentIndex(Rules::NearestChoice(list, idle));
    } else {
        standby->setCurrentIndex(never_standby);
        Fill(hibernate, Rules::TimeoutList(60));
        hibernate->setCurrentIndex(hibernate->count() - 1);
    }
}

// Monitor and disk choices go straight to their timeouts. A standby choice rebuilds the hibernate
// list. The default case is the hibernate row, which is stored together with the current standby
// value because the scheme's setter takes the pair. Each case ends in one MarkDirty.
void SchemeFrame::OnTimeChosen(int row, bool battery) {
    if (loading_ || !scheme_) {
        return;
    }
    const std::uint32_t value = Seconds(TimeList(row, battery));
    switch (row) {
    case kMonitor:
        battery ? scheme_->SetVideoTimeoutDC(value) : scheme_->SetVideoTimeoutAC(value);
        break;
    case kDisks:
        battery ? scheme_->SetSpinDownTimeoutDC(value) : scheme_->SetSpinDownTimeoutAC(value);
        break;
    case kStandby:
        OnStandbyChosen(battery);
        break;
    default: {
        const std::uint32_t s = Seconds(TimeList(kStandby, battery));
        battery ? scheme_->SetStandbyHibernateDC(s, value)
                : scheme_->SetStandbyHibernateAC(s, value);
        break;
    }
    }
    MarkDirty();
}

void SchemeFrame::OnStandbyChosen(bool battery) {
    QComboBox* hibernate = TimeList(kHibernate, battery);
    // The blocker keeps the refill from re-entering OnTimeChosen. The previous hibernate choice is
    // read before the list is replaced.
    const QSignalBlocker block(hibernate);
    const std::uint32_t s = Seconds(TimeList(kStandby, battery));
    const std::uint32_t previous = Seconds(hibernate);
    // Hibernation comes after standby: only the later choices stay, and 5 hours of standby
    // offers 6 hours of hibernation. Without standby the standard choices come back, and 6 hours
    // stays when it was chosen, rather than turning into the first choice.
    const bool six = s == Rules::kFiveHours || (s == 0 && previous == Rules::kSixHours);
    Fill(hibernate, Rules::TimeoutList(std::max<std::uint32_t>(60, s), six));
    hibernate->setCurrentIndex(0);
    // The old hibernate choice is selected again when it is still later than the new standby, or
    // when either value is zero and it still appears in the list. For example, previous 3600 with
    // new standby 1800 finds 3600 again; new standby 7200 leaves index 0 selected.
    if (s < previous || s == 0 || previous == 0) {
        const int again = hibernate->findData(static_cast<qulonglong>(previous));
        if (again >= 0) {
            hibernate->setCurrentIndex(again);
        }
    }
    const std::uint32_t h = Seconds(hibernate);
    // Both values are stored as a pair; OnTimeChosen marks the scheme dirty afterwards.
    battery ? scheme_->SetStandbyHibernateDC(s, h) : scheme_->SetStandbyHibernateAC(s, h);
}

// While loading, only the enabling is refreshed. Otherwise the AC word is edited and then written
// to both AC and DC.
void SchemeFrame::OnAdvancedChanged(QCheckBox* box) {
    if (loading_ || !scheme_) {
        UpdateEnabled();
        return;
    }
    IdleActionFlags flags = IdleActionFlags::FromWord(scheme_->IdleActionFlagsAC());
    auto set = [&flags](IdleActionFlag flag, bool on) {
        on ? flags.Include(flag) : flags.Exclude(flag);
    };
    if (box == critical_) {
        if (critical_->isChecked()) {
            // A critical suspension asks nobody: the three boxes that would ask are cleared.
            for (QCheckBox* b : {query_, ignore_, ui_allowed_}) {
                // Each clear is blocked so it does not re-enter this handler and write flags from
                // a half-updated state.
                const QSignalBlocker block(b);
                b->setChecked(false);
            }
            set(IdleActionFlag::QueryAllowed, false);
            set(IdleActionFlag::OverrideApps, false);
            set(IdleActionFlag::UIAllowed, false);
            set(IdleActionFlag::Critical, true);
        } else {
            set(IdleActionFlag::Critical, false);
            set(IdleActionFlag::QueryAllowed, query_->isChecked());
            set(IdleActionFlag::OverrideApps, ignore_->isChecked());
            set(IdleActionFlag::UIAllowed, ui_allowed_->isChecked());
        }
    } else if (box == query_) {
        set(IdleActionFlag::QueryAllowed, box->isChecked());
    } else if (box == ignore_) {
        set(IdleActionFlag::OverrideApps, box->isChecked());
    } else if (box == ui_allowed_) {
        set(IdleActionFlag::UIAllowed, box->isChecked());
    } else if (box == password_) {
        set(IdleActionFlag::LockConsole, box->isChecked());
    }
    scheme_->SetIdleActionFlagsAC(flags.ToWord());
    scheme_->SetIdleActionFlagsDC(flags.ToWord());
    MarkDirty();
    UpdateEnabled();
}

void SchemeFrame::OnAlsoSet(bool on) {
    // The two boxes are one setting shown on two pages.
    for (QCheckBox* b : {also_plans_, also_schemes_}) {
        // Blocking stops the mirrored box from calling OnAlsoSet again; the box the user clicked
        // already shows the new state.
        const QSignalBlocker block(b);
        b->setChecked(on);
    }
    if (!loading_ && scheme_) {
        scheme_->SetSetWPS(on);
        MarkDirty();
    }
    UpdateEnabled();
}

// Every control on the plan and XP pages follows also_schemes_. The three asking boxes and their
// explanations also need critical unchecked; for example, also-set on with critical on disables
// them. The task buttons follow the number of selected rows through Rules::ButtonsFor.
void SchemeFrame::UpdateEnabled() {
    const bool on = also_schemes_->isChecked();
    for (QRadioButton* b : plans_) {
        b->setEnabled(on);
    }
    for (const auto& row : times_) {
        for (QComboBox* c : row) {
            c->setEnabled(on);
        }
    }
    critical_->setEnabled(on);
    password_->setEnabled(on);
    for (QLabel* l : advanced_labels_) {
        l->setEnabled(on);
    }
    const bool asking = on && !critical_->isChecked();
    for (QCheckBox* b : {query_, ignore_, ui_allowed_}) {
        b->setEnabled(asking);
    }
    for (QLabel* l : dependent_labels_) {
        l->setEnabled(asking);
    }
    const Rules::ListButtons buttons =
        Rules::ButtonsFor(static_cast<int>(tasks_->selectedItems().size()));
    edit_task_->setEnabled(buttons.edit);
    delete_task_->setEnabled(buttons.edit); // one task at a time
}

void SchemeFrame::MarkDirty() {
    dirty_ = true;
    emit changed();
}

// Checks the AC pair first, then DC, and returns the first problem found, or an empty string when
// both pass. SchemeDialog::accept calls it before closing.
QString SchemeFrame::CheckTimes() const {
    for (const bool battery : {false, true}) {
        const QString problem = Rules::CheckStandbyHibernate(
            Seconds(TimeList(kStandby, battery)), Seconds(TimeList(kHibernate, battery)), battery);
        if (!problem.isEmpty()) {
            return problem;
        }
    }
    return {};
}

// Rebuilds the list from the scheme's tasks, sorted by offset; stable_sort keeps collection order
// for equal offsets. Only the task passed as select is selected and scrolled to, so null leaves
// nothing selected. UpdateEnabled runs last because the rebuild drops the old selection.
void SchemeFrame::FillTasks(const TSchemeTask* select) {
    tasks_->clear();
    if (!scheme_) {
        return;
    }
    std::vector<TSchemeTask*> sorted;
    for (std::size_t i = 0; i < scheme_->Tasks().Count(); ++i) {
        sorted.push_back(scheme_->Tasks().Items(i));
    }
    std::stable_sort(sorted.begin(), sorted.end(), [](const TSchemeTask* a, const TSchemeTask* b) {
        return a->Offset() < b->Offset();
    });
    for (TSchemeTask* task : sorted) {
        auto* item = new QTreeWidgetItem(tasks_);
        item->setText(0, Rules::TimeText(task->Offset()));
        QString text = Rules::TaskText(task->TaskType());
        const QString idle = Rules::TaskIdleText(task->TaskType(), task->Idle());
        if (!idle.isEmpty()) {
            // The idle text goes on a second line of the task cell; setUniformRowHeights(false)
            // lets such rows grow taller.
            text += QLatin1Char('\n') + idle;
        }
        item->setText(1, text);
        item->setIcon(1, QIcon(TaskIcon(task->TaskType())));
        item->setData(0, kTaskRole, QVariant::fromValue(static_cast<void*>(task)));
        if (task == select) {
            tasks_->setCurrentItem(item);
            item->setSelected(true);
            tasks_->scrollToItem(item);
        }
    }
    UpdateEnabled();
}

// Collects the offsets of all tasks except the one being edited, so an edited task may keep its
// own time. With no scheme loaded, the set is empty.
std::set<int> SchemeFrame::TakenMinutes(const TSchemeTask* except) const {
    std::set<int> taken;
    for (std::size_t i = 0; scheme_ && i < scheme_->Tasks().Count(); ++i) {
        const TSchemeTask* task = scheme_->Tasks().Items(i);
        if (task != except) {
            taken.insert(task->Offset());
        }
    }
    return taken;
}

void SchemeFrame::AddTask() {
    if (!scheme_) {
        return;
    }
    TaskDialog dialog(TakenMinutes(nullptr), Now(), this);
    if (dialog.exec() == QDialog::Accepted) {
        KeepTask(dialog.Task(), nullptr);
    }
}

void SchemeFrame::EditTask() {
    const QList<QTreeWidgetItem*> selected = tasks_->selectedItems();
    if (!scheme_ || selected.size() != 1) {
        return;
    }
    // The row's task pointer, stored by FillTasks under kTaskRole.
    auto* task = static_cast<TSchemeTask*>(selected.front()->data(0, kTaskRole).value<void*>());
    TaskDialog dialog(TakenMinutes(task), Now(), this);
    dialog.SetTask(*task);
    if (dialog.exec() == QDialog::Accepted) {
        KeepTask(dialog.Task(), task);
    }
}

// Checks the input again against the other tasks' minutes and returns without a change if there is
// any problem. A new task is added to the scheme with its ID and repeat, and repeat is forced off
// for wake tasks. The task is marked modified, and the list is rebuilt with it selected.
void SchemeFrame::KeepTask(const Rules::TaskInput& input, TSchemeTask* task) {
    if (!Rules::CheckTask(input, TakenMinutes(task)).isEmpty()) {
        return; // the dialog said why and did not close
    }
    if (!task) {
        task = scheme_->Tasks().Add();
        task->SetSchemeID(scheme_->ID());
        task->SetTaskInfo("");
        task->SetRepeat(input.type != kTaskWake && input.repeat);
    } else if (input.type != kTaskWake) {
        task->SetRepeat(input.repeat); // a wake task keeps its repeat
    }
    task->SetOffset(input.offset);
    task->SetIdle(input.idle);
    task->SetTaskType(input.type);
    task->SetModified(true);
    FillTasks(task);
    MarkDirty();
}

void SchemeFrame::DeleteTask() {
    const QList<QTreeWidgetItem*> selected = tasks_->selectedItems();
    if (!scheme_ || selected.size() != 1) {
        return;
    }
    // Only Yes deletes; No or closing the box leaves the task in place.
    if (QMessageBox::question(this, tr("Confirm"),
                              tr("Are you sure you wish to delete this PowerTask?"),
                              QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) {
        return;
    }
    auto* task = static_cast<TSchemeTask*>(selected.front()->data(0, kTaskRole).value<void*>());
    scheme_->Tasks().DeleteTask(task); // a stored task's ID is kept for the save
    // Rebuilt with nothing selected, so Edit and Delete are disabled again.
    FillTasks();
    MarkDirty();
}

} // namespace glx::ui::schemes
