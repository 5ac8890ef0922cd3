#pragma once

#include <QRect>
#include <QString>
#include <filesystem>

class QWidget;

namespace glx::ui {

// A window's place as "Screens.ini" keeps it: one section per window.
struct Placement {
    QRect rect;
    int state = 0; // 0 normal, 1 minimised, 2 maximised
};

// Reads the section (missing keys keep the current value) and corrects it as the report windows
// do (`CorrectPlacement`).
Placement ReadPlacement(const std::filesystem::path& file, const QString& section,
                        const QRect& design, const QRect& screen);
// Writes the section; errors are ignored.
void WritePlacement(const std::filesystem::path& file, const QString& section,
                    const Placement& placement);

// The same for a window: restore before it is shown, save when it closes.
void RestoreWindow(QWidget& window, const std::filesystem::path& file, const QString& section);
void SaveWindow(const QWidget& window, const std::filesystem::path& file, const QString& section);

} // namespace glx::ui
