#pragma once

#include "console/ui/schemes/scheme_rules.h"

#include <QDialog>
#include <QTime>
#include <optional>
#include <set>

class QCheckBox;
class QGroupBox;
class QLabel;
class QRadioButton;
class QSpinBox;
class QTimeEdit;

namespace glx {
class TSchemeTask;
}

namespace glx::ui::schemes {

// "Edit Task": when, what (wake the PC, or suspend it in one of three ways once the user has been
// idle long enough) and whether a resumed PC repeats it. OK checks the task against the minutes
// the scheme's other tasks already take; a refused task keeps the dialog open.
class TaskDialog : public QDialog {
    Q_OBJECT
public:
    // A new task starts at the given time's hour, minute 0.
    TaskDialog(std::set<int> taken, QTime now, QWidget* parent = nullptr);
    void SetTask(const TSchemeTask& task);
    Rules::TaskInput Task() const;

    // Fills the controls as a user would (the tests use it); an offset outside the day stays
    // as it is, so that OK refuses it.
    void SetInput(const Rules::TaskInput& input);
    // Whether the suspend controls can be used (not for a wake task).
    bool SuspendControlsEnabled() const;

    void accept() override;
    void reject() override;

private:
    void UpdateEnabled();

    std::set<int> taken_;
    std::optional<int> offset_override_; // a time the time field cannot show
    std::optional<int> idle_override_;   // idle minutes the spin box cannot show
    QTimeEdit* at_ = nullptr;
    QRadioButton* wake_ = nullptr;
    QRadioButton* suspend_ = nullptr;
    QGroupBox* suspend_type_ = nullptr;
    QSpinBox* idle_ = nullptr;
    QRadioButton* standby_ = nullptr;
    QRadioButton* hibernate_ = nullptr;
    QRadioButton* shutdown_ = nullptr;
    QCheckBox* repeat_ = nullptr;
};

} // namespace glx::ui::schemes
