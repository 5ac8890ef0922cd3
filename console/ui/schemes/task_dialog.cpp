/*
 * Builds and checks one scheduled power task. The constructor lays out a time field, a wake or
 * suspend choice, a suspend group (idle minutes, standby, hibernate or shutdown, and repeat) and
 * OK/Cancel. SetTask and SetInput push a task into the controls, and Task reads them back as a
 * Rules::TaskInput. accept runs that input through Rules::CheckTask against the minutes the other
 * tasks take. Two optional overrides hold an offset or an idle value the widgets cannot show, so
 * Task still reports it and the check can refuse it; changing the matching widget drops the
 * override.
 */
#include "console/ui/schemes/task_dialog.h"

#include "shared/model/scheme_task.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace glx::ui::schemes {

TaskDialog::TaskDialog(std::set<int> taken, QTime now, QWidget* parent)
    : QDialog(parent), taken_(std::move(taken)) {
    setWindowTitle(tr("Edit Task"));
    auto* layout = new QVBoxLayout(this);

    auto* at_row = new QHBoxLayout;
    at_row->addWidget(new QLabel(tr("At"), this));
    // An invalid time falls back to 00:00; otherwise the minutes are dropped, so 14:37 starts the
    // task at 14:00, offset 840.
    at_ = new QTimeEdit(QTime(now.isValid() ? now.hour() : 0, 0), this);
    at_->setObjectName(QStringLiteral("at"));
    at_->setDisplayFormat(QStringLiteral("HH:mm"));
    at_row->addWidget(at_);
    at_row->addWidget(new QLabel(tr("(24 hour clock)"), this));
    at_row->addStretch(1);
    layout->addLayout(at_row);
    // Once the user changes the time, the field counts again instead of an out-of-day offset kept
    // by SetInput.
    connect(at_, &QTimeEdit::timeChanged, this, [this] { offset_override_.reset(); });

    auto* actions = new QGroupBox(tr("Actions"), this);
    auto* actions_layout = new QVBoxLayout(actions);
    wake_ = new QRadioButton(tr("Wake the PC up"), actions);
    wake_->setObjectName(QStringLiteral("wake"));
    suspend_ = new QRadioButton(tr("Enter Suspend mode"), actions);
    suspend_->setObjectName(QStringLiteral("suspend"));
    suspend_->setChecked(true);
    actions_layout->addWidget(wake_);
    actions_layout->addWidget(suspend_);
    layout->addWidget(actions);

    suspend_type_ = new QGroupBox(tr("Suspend Type"), this);
    auto* type_layout = new QVBoxLayout(suspend_type_);
    auto* idle_row = new QHBoxLayout;
    idle_row->addWidget(new QLabel(tr("if the user has been idle for more than "), suspend_type_));
    idle_ = new QSpinBox(suspend_type_);
    idle_->setObjectName(QStringLiteral("idle"));
    // The arrows step 5, 10, up to 120, but SetInput can still set a value between the steps, such
    // as 7, which only the check refuses.
    idle_->setRange(5, 120);
    idle_->setSingleStep(5);
    idle_->setValue(5);
    idle_->findChild<QLineEdit*>()->setReadOnly(true); // chosen with the arrows, not typed
    // Same rule as for the time: a value the user picks replaces any idle minutes kept aside by
    // SetInput.
    connect(idle_, &QSpinBox::valueChanged, this, [this] { idle_override_.reset(); });
    idle_row->addWidget(idle_);
    idle_row->addWidget(new QLabel(tr("minutes"), suspend_type_));
    idle_row->addStretch(1);
    type_layout->addLayout(idle_row);
    standby_ = new QRadioButton(tr("Put the PC into Standby - Low Power usage, unplugging while in "
                                   "standby would lose data.  Quick to resume."),
                                suspend_type_);
    standby_->setObjectName(QStringLiteral("standby"));
    hibernate_ = new QRadioButton(tr("Hibernate the PC - Minimal Power usage, memory saved to the "
                                     "hard drive, unplugging while hibernated won't lose data."),
                                  suspend_type_);
    hibernate_->setObjectName(QStringLiteral("hibernate"));
    shutdown_ = new QRadioButton(
        tr("Shutdown the PC - No Power usage, completely turns off the PC."), suspend_type_);
    shutdown_->setObjectName(QStringLiteral("shutdown"));
    // With suspend and shutdown checked, a new task reads back as a shutdown after 5 idle minutes.
    shutdown_->setChecked(true);
    repeat_ = new QCheckBox(tr("If the PC is resumed, repeat this task."), suspend_type_);
    repeat_->setObjectName(QStringLiteral("repeat"));
    for (QWidget* w : std::initializer_list<QWidget*>{standby_, hibernate_, shutdown_, repeat_}) {
        type_layout->addWidget(w);
    }
    layout->addWidget(suspend_type_);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &TaskDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &TaskDialog::reject);
    layout->addWidget(buttons);
    // Only wake's toggle is watched; wake and suspend are auto-exclusive siblings, so choosing
    // suspend unchecks wake and fires it too.
    connect(wake_, &QRadioButton::toggled, this, &TaskDialog::UpdateEnabled);
    // Run once so the enabled state matches the initial suspend choice.
    UpdateEnabled();
}

void TaskDialog::UpdateEnabled() {
    // A wake task has no idle time, no kind of suspension and no repeat.
    suspend_type_->setEnabled(!wake_->isChecked());
}

bool TaskDialog::SuspendControlsEnabled() const {
    // QWidget::isEnabled is false for a child of a disabled parent, so for a wake task all three
    // read false together.
    return suspend_type_->isEnabled() && idle_->isEnabled() && repeat_->isEnabled();
}

void TaskDialog::SetTask(const TSchemeTask& task) {
    Rules::TaskInput input;
    input.type = task.TaskType();
    input.offset = task.Offset();
    input.idle = task.Idle();
    input.repeat = task.Repeat();
    SetInput(input);
}

void TaskDialog::SetInput(const Rules::TaskInput& input) {
    // 465 shows as 07:45; -1 or 1440 leaves the field as it was and keeps the raw value for Task.
    if (input.offset >= 0 && input.offset < kMinutesPerDay) {
        at_->setTime(QTime(input.offset / 60, input.offset % 60));
        offset_override_.reset();
    } else {
        offset_override_ = input.offset;
    }
    (input.type == kTaskWake ? wake_ : suspend_)->setChecked(true);
    switch (input.type) {
    case kTaskStandby:
        standby_->setChecked(true);
        break;
    case kTaskHibernate:
        hibernate_->setChecked(true);
        break;
    default:
        shutdown_->setChecked(true);
        break;
    }
    // The spin box keeps to its range; a value it cannot show is kept aside for the check.
    idle_override_.reset();
    // setValue clamps to 5..120 and may fire valueChanged, which clears the override, so the
    // override is set only afterwards: idle 0 shows 5, but Task still reports 0.
    idle_->setValue(input.idle);
    if (idle_->value() != input.idle) {
        idle_override_ = input.idle;
    }
    repeat_->setChecked(input.repeat);
    UpdateEnabled();
}

Rules::TaskInput TaskDialog::Task() const {
    Rules::TaskInput input;
    const QTime t = at_->time();
    // Example: 18:30 with no override gives 18*60+30 = 1110.
    input.offset = offset_override_.value_or(t.hour() * 60 + t.minute());
    // Wake is tested first because one of the suspend-kind buttons stays checked even while wake
    // is chosen.
    if (wake_->isChecked()) {
        input.type = kTaskWake;
    } else if (standby_->isChecked()) {
        input.type = kTaskStandby;
    } else if (hibernate_->isChecked()) {
        input.type = kTaskHibernate;
    } else {
        input.type = kTaskShutdown;
    }
    // Idle and repeat are reported whatever the action, with the values the disabled controls hold
    // for a wake task.
    input.idle = idle_override_.value_or(idle_->value());
    input.repeat = repeat_->isChecked();
    return input;
}

void TaskDialog::accept() {
    // Any non-empty text from the check is a refusal, such as a minute already in taken_ or an
    // offset outside the day.
    const QString problem = Rules::CheckTask(Task(), taken_);
    if (!problem.isEmpty()) {
        QMessageBox::information(this, tr("Information"), problem);
        // Returning without QDialog::accept keeps the dialog open with its result unchanged.
        return;
    }
    QDialog::accept();
}

void TaskDialog::reject() {
    // Cancel and Escape both reach reject, so each asks first; No is the default button.
    const auto answer = QMessageBox::question(
        this, tr("Confirm"),
        tr("You will lose any/all changes you may have made to\nthis power task if you do not use "
           "the OK button.\n\nAre you sure you wish to discard changes?"),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer == QMessageBox::Yes) {
        QDialog::reject();
    }
}

} // namespace glx::ui::schemes
