#pragma once

#include "console/ui/schemes/scheme_rules.h"

#include <QTime>
#include <QWidget>
#include <array>
#include <functional>
#include <set>
#include <vector>

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace glx {
class TPowerScheme;
class TSchemeTask;
} // namespace glx

namespace glx::ui::schemes {

// The pages of one scheme: its power tasks and the visible-warnings switch, the Windows power plan,
// and the Windows XP-style settings ("Standard" and "Advanced"). Works directly on the scheme it is
// given; every change marks it dirty.
class SchemeFrame : public QWidget {
    Q_OBJECT
public:
    explicit SchemeFrame(QWidget* parent = nullptr);
    // Loads the scheme into the pages; the frame changes it from then on.
    void SetScheme(TPowerScheme* scheme);
    bool Dirty() const { return dirty_; }
    // Why the scheme's times cannot be kept (empty when they can).
    QString CheckTimes() const;

    // The task commands. Add and Edit open "Edit Task" and keep what it gives; Delete asks first.
    void AddTask();
    void EditTask();
    void DeleteTask();
    // Keeps the task the dialog gave: a new one, or the one at `task`.
    void KeepTask(const Rules::TaskInput& input, TSchemeTask* task);
    std::function<QTime()> Now = [] { return QTime::currentTime(); };

    // What the tests and the screenshot reach.
    QTabWidget* Pages() const { return pages_; }
    QTreeWidget* TaskTree() const { return tasks_; }
    QComboBox* TimeList(int row,
                        bool battery) const; // rows: 0 monitor, 1 disks, 2 standby, 3 hibernate
    QCheckBox* AlsoSetSchemes() const { return also_schemes_; }
    QCheckBox* AlsoSetPlans() const { return also_plans_; }
    QCheckBox* Critical() const { return critical_; }
    QRadioButton* PlanButton(int i) const { return plans_[static_cast<std::size_t>(i)]; }
    QPushButton* EditTaskButton() const { return edit_task_; }
    QPushButton* DeleteTaskButton() const { return delete_task_; }
    QCheckBox* VisibleWarnings() const { return warnings_; }

signals:
    void changed();

private:
    enum TimeRow { kMonitor = 0, kDisks, kStandby, kHibernate };
    QWidget* BuildTasksPage();
    QWidget* BuildPlanPage();
    QWidget* BuildXpPage();
    QWidget* Note(QWidget* parent) const;
    void FillTasks(const TSchemeTask* select = nullptr);
    std::set<int> TakenMinutes(const TSchemeTask* except) const;
    void LoadTimes(bool battery);
    void OnTimeChosen(int row, bool battery);
    void OnStandbyChosen(bool battery);
    void OnAdvancedChanged(QCheckBox* box);
    void OnAlsoSet(bool on);
    void UpdateEnabled();
    void MarkDirty();
    static void Fill(QComboBox* combo, const std::vector<Rules::Timeout>& list);
    static std::uint32_t Seconds(const QComboBox* combo);

    TPowerScheme* scheme_ = nullptr;
    bool loading_ = false;
    bool dirty_ = false;
    QTabWidget* pages_ = nullptr;
    QTabWidget* xp_pages_ = nullptr;
    QTreeWidget* tasks_ = nullptr;
    QPushButton* edit_task_ = nullptr;
    QPushButton* delete_task_ = nullptr;
    QCheckBox* warnings_ = nullptr;
    QCheckBox* also_plans_ = nullptr;
    std::array<QRadioButton*, 3> plans_{};
    QCheckBox* also_schemes_ = nullptr;
    std::array<std::array<QComboBox*, 2>, 4> times_{}; // [row][battery]
    QCheckBox* critical_ = nullptr;
    QCheckBox* query_ = nullptr;
    QCheckBox* ignore_ = nullptr;
    QCheckBox* ui_allowed_ = nullptr;
    QCheckBox* password_ = nullptr;
    std::vector<QLabel*> advanced_labels_;  // every label of the "Advanced" page
    std::vector<QLabel*> dependent_labels_; // the explanations under query and ignore
};

} // namespace glx::ui::schemes
