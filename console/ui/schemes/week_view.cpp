/*
 * Builds a modal dialog that shows the power scheme stored for each weekday of a set of PCs, and
 * lets one combo box per day reassign that day on all of them at once. The constructor copies the
 * engine's schemes into schemes_ under a shared lock. It then builds the widgets, and FillWeek
 * fills the tree from the PCs while FillChoices fills the combos; each combo change calls
 * ShowTasks to show the chosen scheme's tasks. Apply turns the seven combo values into a week for
 * operations::AssignDaySchemes, refills both views from the PCs, emits applied when at least one
 * PC was saved and reports failures in a message box. RunWeekView runs the dialog and tells
 * whether any Apply saved a PC.
 */
#include "console/ui/schemes/week_view.h"

#include "console/data/computer.h"
#include "console/engine/manager_engine.h"
#include "console/engine/operations/day_schemes.h"
#include "console/ui/schemes/scheme_rules.h"
#include "shared/model/power_scheme.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <shared_mutex>

namespace glx::ui::schemes {

namespace {

// Monday comes first, so kDayNames[day - 1] names days 1..7; QT_TRANSLATE_NOOP marks each name
// under the WeekView context so the later tr(day) calls find their translations.
const char* const kDayNames[] = {QT_TRANSLATE_NOOP("glx::ui::schemes::WeekView", "Monday"),
                                 QT_TRANSLATE_NOOP("glx::ui::schemes::WeekView", "Tuesday"),
                                 QT_TRANSLATE_NOOP("glx::ui::schemes::WeekView", "Wednesday"),
                                 QT_TRANSLATE_NOOP("glx::ui::schemes::WeekView", "Thursday"),
                                 QT_TRANSLATE_NOOP("glx::ui::schemes::WeekView", "Friday"),
                                 QT_TRANSLATE_NOOP("glx::ui::schemes::WeekView", "Saturday"),
                                 QT_TRANSLATE_NOOP("glx::ui::schemes::WeekView", "Sunday")};

} // namespace

WeekView::WeekView(TManagerEngine& engine, std::vector<TComputer*> pcs, const QString& what,
                   QWidget* parent)
    : QDialog(parent), engine_(engine), pcs_(std::move(pcs)) {
    setWindowTitle(tr("Week View"));
    setObjectName(QStringLiteral("weekView"));
    {
        // The scheme list is read under the engine's shared lock and copied into schemes_, so
        // after this block the dialog works only on that snapshot and never touches
        // engine_.Schemes() again.
        std::shared_lock lock(engine_.SchemesLock());
        for (std::size_t i = 0; i < engine_.Schemes().Count(); ++i) {
            const TPowerScheme* s = engine_.Schemes().Items(i);
            Choice c{s->ID(), QString::fromStdString(s->Name()), {}, {}};
            const QString description = QString::fromStdString(s->Description());
            // A blank or whitespace-only description leaves the combo text as the bare name;
            // otherwise, e.g. name "Office" with description "weekdays", the text becomes "Office
            // (weekdays)".
            c.text = description.trimmed().isEmpty()
                         ? c.name
                         : QStringLiteral("%1 (%2)").arg(c.name, description);
            // Each pair holds an offset and its display line, so the lines can be ordered by
            // offset rather than by the order the scheme stores its tasks.
            std::vector<std::pair<int, QString>> lines;
            for (std::size_t t = 0; t < s->Tasks().Count(); ++t) {
                const TSchemeTask* task = s->Tasks().Items(t);
                lines.emplace_back(task->Offset(), Rules::TimeText(task->Offset()) +
                                                       QStringLiteral("  ") +
                                                       Rules::TaskText(task->TaskType()));
            }
            // Ordered by offset only; e.g. tasks at offsets 1110 and 480 come out as the 480 line
            // first, then the 1110 line.
            std::sort(lines.begin(), lines.end(),
                      [](const auto& a, const auto& b) { return a.first < b.first; });
            QStringList texts;
            for (const auto& line : lines) {
                texts << line.second;
            }
            // A scheme without tasks shows "no power tasks" beside its combo instead of an empty
            // label.
            c.tasks = texts.isEmpty() ? tr("no power tasks") : texts.join(QStringLiteral(", "));
            schemes_.push_back(std::move(c));
        }
    }
    // Sorted after the lock is released, case-insensitively by combo text, so every day's combo
    // lists the schemes in the same order.
    std::sort(schemes_.begin(), schemes_.end(), [](const Choice& a, const Choice& b) {
        return a.text.compare(b.text, Qt::CaseInsensitive) < 0;
    });

    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(tr("The power scheme of each day of the week for %1").arg(what), this);
    title->setWordWrap(true);
    layout->addWidget(title);

    week_ = new QTreeWidget(this);
    week_->setObjectName(QStringLiteral("week"));
    week_->setRootIsDecorated(false);
    // One column for the computer name plus seven day columns, matching the eight header labels
    // built below.
    week_->setColumnCount(8);
    QStringList headers{tr("Computer")};
    for (const char* day : kDayNames) {
        headers << tr(day);
    }
    week_->setHeaderLabels(headers);
    week_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // The tree only displays; changes are made through the day combos below it.
    week_->setSelectionMode(QAbstractItemView::NoSelection);
    layout->addWidget(week_, 1);

    auto* change = new QGroupBox(tr("Change the days of all these PCs"), this);
    auto* grid = new QGridLayout(change);
    // Days run 1..7 to match Day() and TComputer::DaySchemeID; i is the 0-based slot into days_
    // and tasks_.
    for (int day = 1; day <= 7; ++day) {
        const auto i = static_cast<std::size_t>(day - 1);
        grid->addWidget(new QLabel(tr(kDayNames[i]), change), day - 1, 0);
        auto* combo = new QComboBox(change);
        combo->setObjectName(QStringLiteral("day%1").arg(day));
        combo->setMinimumWidth(240);
        grid->addWidget(combo, day - 1, 1);
        days_[i] = combo;
        tasks_[i] = new QLabel(change);
        tasks_[i]->setObjectName(QStringLiteral("tasks%1").arg(day));
        grid->addWidget(tasks_[i], day - 1, 2);
        // day is captured by value, so each combo refreshes only its own task label; FillChoices
        // blocks these signals while it repopulates.
        connect(combo, &QComboBox::currentIndexChanged, this, [this, day] { ShowTasks(day); });
    }
    grid->setColumnStretch(2, 1);
    layout->addWidget(change);

    outcome_ = new QLabel(this);
    outcome_->setObjectName(QStringLiteral("outcome"));
    outcome_->setWordWrap(true);
    layout->addWidget(outcome_);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* apply = buttons->addButton(tr("Apply"), QDialogButtonBox::ApplyRole);
    apply->setObjectName(QStringLiteral("apply"));
    buttons->addButton(QDialogButtonBox::Close);
    connect(apply, &QPushButton::clicked, this, &WeekView::Apply);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // Both fills need schemes_ already sorted and every widget created, so they run last.
    FillWeek();
    FillChoices();
    resize(900, 520);
}

// -1 is the "no scheme" id and shows as "None"; an id missing from the snapshot, e.g. 42, shows as
// "Unknown scheme (42)" rather than an empty cell.
QString WeekView::SchemeName(std::int32_t id) const {
    if (id == -1) {
        return tr("None");
    }
    for (const Choice& c : schemes_) {
        if (c.id == id) {
            return c.name;
        }
    }
    return tr("Unknown scheme (%1)").arg(id);
}

void WeekView::FillWeek() {
    // Rebuilt from scratch on each call, so after Apply every row shows the PCs' current day
    // schemes.
    week_->clear();
    for (const TComputer* pc : pcs_) {
        QStringList row{pc->ComputerName()};
        for (int day = 1; day <= 7; ++day) {
            row << SchemeName(pc->DaySchemeID(day));
        }
        new QTreeWidgetItem(week_, row);
    }
}

void WeekView::FillChoices() {
    for (int day = 1; day <= 7; ++day) {
        QComboBox* combo = Day(day);
        // Holds back currentIndexChanged while the list is cleared and refilled, so ShowTasks runs
        // once, explicitly, after the final index is set.
        const QSignalBlocker block(combo);
        combo->clear();
        bool mixed = false;
        // The first PC's scheme is the reference; with no PCs it is -1, so the day counts as not
        // mixed and "None" is selected.
        const std::int32_t first = pcs_.empty() ? -1 : pcs_.front()->DaySchemeID(day);
        for (const TComputer* pc : pcs_) {
            mixed = mixed || pc->DaySchemeID(day) != first;
        }
        // The kKeep entry is offered only when the PCs disagree, and it is then at index 0; e.g.
        // Monday 5 on one PC and 7 on another selects "(as each PC has it)".
        if (mixed) {
            combo->addItem(tr("(as each PC has it)"), kKeep);
        }
        combo->addItem(tr("None"), -1);
        for (const Choice& c : schemes_) {
            combo->addItem(c.text, c.id);
        }
        // When all PCs agree, their shared id is selected; an id not listed (findData gives -1)
        // falls back to index 0, which is "None" because no kKeep entry was added.
        combo->setCurrentIndex(mixed ? 0 : std::max(0, combo->findData(first)));
        ShowTasks(day);
    }
}

// The label is cleared first, so kKeep, which matches no Choice, leaves it empty; otherwise it
// shows the matching scheme's task line.
void WeekView::ShowTasks(int day) {
    QLabel* label = tasks_[static_cast<std::size_t>(day - 1)];
    const std::int32_t id = Day(day)->currentData().toInt();
    label->clear();
    for (const Choice& c : schemes_) {
        if (c.id == id) {
            label->setText(c.tasks);
        }
    }
}

// Fails without touching the combo when the id is not listed, e.g. kKeep on a day where all PCs
// agree; a successful change fires currentIndexChanged, so the task label follows.
bool WeekView::Choose(int day, std::int32_t scheme_id) {
    const int index = Day(day)->findData(scheme_id);
    if (index < 0) {
        return false;
    }
    Day(day)->setCurrentIndex(index);
    return true;
}

bool WeekView::Apply() {
    operations::TWeekChoice week;
    for (int day = 1; day <= 7; ++day) {
        const std::int32_t id = Day(day)->currentData().toInt();
        // kKeep belongs to this dialog; the operation takes its own kKeepDay for a day left as
        // each PC has it, and any other id, -1 included, is assigned.
        week[static_cast<std::size_t>(day - 1)] = id == kKeep ? operations::kKeepDay : id;
    }
    // A PC whose days did not change is not written (and not sent anything).
    const operations::TAssignResult result = operations::AssignDaySchemes(pcs_, week);
    const QStringList& failures = result.failures;
    const std::size_t written = result.saved.size();
    // Both views are refilled from the PCs before any message appears, so the dialog shows what
    // was actually stored even when some PCs failed.
    FillWeek();
    FillChoices();
    // applied fires whenever at least one PC was saved, even alongside failures, so RunWeekView
    // reports a write in that case too.
    if (written > 0) {
        emit applied();
    }
    if (!failures.isEmpty()) {
        outcome_->setText(tr("Not saved."));
        QMessageBox::warning(this, tr("Error"),
                             tr("The schemes could not be saved:") + QStringLiteral("\n") +
                                 failures.join(QStringLiteral("\n")));
        return false;
    }
    // The outcome line comes from UpdateOutlook of the first PC only; with no PCs it is left
    // blank.
    outcome_->setText(pcs_.empty() ? QString()
                                   : tr("Saved: %1.").arg(engine_.UpdateOutlook(*pcs_.front())));
    return true;
}

QString WeekView::Outcome() const {
    return outcome_->text();
}

// The dialog runs modally; written turns true the first time any Apply saves a PC and stays true
// even if later Applies fail or the dialog is simply closed.
bool RunWeekView(TManagerEngine& engine, std::vector<TComputer*> pcs, const QString& what,
                 QWidget* parent) {
    WeekView view(engine, std::move(pcs), what, parent);
    bool written = false;
    // The lambda holds written by reference, which is sound because applied can only fire during
    // exec, while written is alive.
    QObject::connect(&view, &WeekView::applied, [&written] { written = true; });
    view.exec();
    return written;
}

} // namespace glx::ui::schemes
