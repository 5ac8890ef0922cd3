#pragma once

#include <QDialog>
#include <QStringList>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

class QComboBox;
class QCheckBox;
class QLabel;
class QLineEdit;

namespace glx::ui {

// A scheme as the day picker offers it.
struct SchemeChoice {
    std::int32_t id = -1;
    QString name;
};

// "Select a Scheme": the scheme of each weekday for the selected PCs or group, or "No Scheme".
class DaySchemeDialog : public QDialog {
    Q_OBJECT
public:
    DaySchemeDialog(const std::vector<SchemeChoice>& schemes, QWidget* parent = nullptr);
    // Presets the seven days, Monday first (-1 = none).
    void SetDays(const std::array<std::int32_t, 7>& days);
    std::array<std::int32_t, 7> Days() const;
    bool NoScheme() const;

private:
    void SetAll(int choice);
    std::vector<SchemeChoice> schemes_;
    QComboBox* all_ = nullptr;
    std::array<QComboBox*, 7> days_{};
    QCheckBox* no_scheme_ = nullptr;
};

// "Find my PCs" by address range: the first and last IPv4 address of a range to add.
class AddRangeDialog : public QDialog {
    Q_OBJECT
public:
    explicit AddRangeDialog(QWidget* parent = nullptr);
    QString From() const;
    QString To() const;

private:
    QLineEdit* from_ = nullptr;
    QLineEdit* to_ = nullptr;
};

// The tips dialog: one tip at a time, "Next Tip", and whether it shows at start.
class TipsDialog : public QDialog {
    Q_OBJECT
public:
    TipsDialog(bool show_at_startup, QWidget* parent = nullptr);
    bool ShowAtStartup() const;
    static QStringList Tips();

private:
    void Next();
    QLabel* tip_ = nullptr;
    QCheckBox* show_ = nullptr;
    int index_ = 0;
};

} // namespace glx::ui
