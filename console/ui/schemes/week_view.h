#pragma once

#include <QDialog>
#include <array>
#include <cstdint>
#include <vector>

class QComboBox;
class QLabel;
class QTreeWidget;

namespace glx {
class TComputer;
class TManagerEngine;
} // namespace glx

namespace glx::ui::schemes {

// The week of some PCs (the selected ones, or a group's): for each PC the scheme of every day, and
// one list per day that changes that day for all of them. Apply writes the PCs, which marks them
// for an update that reaches them at their next contact.
class WeekView : public QDialog {
    Q_OBJECT
public:
    // Keeps this day as each PC has it (offered when the PCs differ on the day).
    static constexpr std::int32_t kKeep = -2;

    WeekView(TManagerEngine& engine, std::vector<TComputer*> pcs, const QString& what,
             QWidget* parent = nullptr);
    // Day 1 (Monday) .. 7 (Sunday).
    QComboBox* Day(int day) const { return days_[static_cast<std::size_t>(day - 1)]; }
    // Chooses a scheme (-1 none, kKeep) for a day, as the user would.
    bool Choose(int day, std::int32_t scheme_id);
    // Writes the chosen days into the PCs; false (with the reasons shown) when a PC could not be
    // written.
    bool Apply();
    QTreeWidget* Week() const { return week_; }
    QString Outcome() const;

signals:
    // PCs were written (the main window shows their new rows).
    void applied();

private:
    void FillWeek();
    void FillChoices();
    void ShowTasks(int day);
    QString SchemeName(std::int32_t id) const;

    TManagerEngine& engine_;
    std::vector<TComputer*> pcs_;
    struct Choice {
        std::int32_t id;
        QString name;
        QString text;  // "name (description)"
        QString tasks; // one line per task
    };
    std::vector<Choice> schemes_;
    QTreeWidget* week_ = nullptr;
    std::array<QComboBox*, 7> days_{};
    std::array<QLabel*, 7> tasks_{};
    QLabel* outcome_ = nullptr;
};

// Opens the week view; true when PCs were written.
bool RunWeekView(TManagerEngine& engine, std::vector<TComputer*> pcs, const QString& what,
                 QWidget* parent);

} // namespace glx::ui::schemes
