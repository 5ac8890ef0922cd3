/*
 * Moves windows between their on-screen geometry and the per-window sections of the screens file,
 * going through RestorePlacement and SavePlacement, which read, correct and write the values.
 * RestoreWindow applies a minimised or maximised state, or else the stored size and position;
 * SaveWindow records the state together with the normal size.
 */
#include "console/ui/placement.h"

#include "console/reports/forms/report_rules.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace glx::ui {

Placement ReadPlacement(const std::filesystem::path& file, const QString& section,
                        const QRect& design, const QRect& screen) {
    const TWindowPlacement read =
        RestorePlacement(QString::fromStdString(file.string()), section, design, screen);
    return {read.Geometry, read.State};
}

void WritePlacement(const std::filesystem::path& file, const QString& section,
                    const Placement& placement) {
    SavePlacement(QString::fromStdString(file.string()), section,
                  {placement.rect, placement.state});
}

void RestoreWindow(QWidget& window, const std::filesystem::path& file, const QString& section) {
    const QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    // Without any screen, a 1920 by 1080 area is used for the correction.
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1920, 1080);
    // The window's current position and size are passed as the values to keep when keys are
    // missing.
    const QRect design(window.pos(), window.size());
    const Placement placement = ReadPlacement(file, section, design, available);
    // A minimised or maximised window gets only its state; the stored rectangle is not applied.
    if (placement.state == 1) {
        window.setWindowState(Qt::WindowMinimized);
    } else if (placement.state == 2) {
        window.setWindowState(Qt::WindowMaximized);
    } else {
        window.resize(placement.rect.size());
        window.move(placement.rect.topLeft());
    }
}

void SaveWindow(const QWidget& window, const std::filesystem::path& file, const QString& section) {
    Placement placement;
    // Minimised is checked first, so a window that is both is saved as 1.
    placement.state = window.isMinimized() ? 1 : (window.isMaximized() ? 2 : 0);
    // normalGeometry gives the restored size of a minimised or maximised window, so a later normal
    // restore does not get the full-screen size.
    const QRect normal =
        window.isMaximized() || window.isMinimized() ? window.normalGeometry() : window.geometry();
    placement.rect = QRect(window.pos(), normal.size());
    WritePlacement(file, section, placement);
}

} // namespace glx::ui
