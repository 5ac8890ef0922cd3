#include "console/ui/placement.h"

#include "shared/model/ini_document.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace glx::ui {

QRect CorrectPlacement(const QRect& saved, const QRect& design, const QRect& screen) {
    int left = saved.left();
    int top = saved.top();
    int width = saved.width();
    int height = saved.height();
    if (width < design.width()) {
        width = design.width();
        if (left < 0 || height < design.height()) {
            height = design.height();
            left = design.left();
            top = design.top();
        }
    }
    if (height < design.height()) {
        height = design.height();
        if (top < 0) {
            width = design.width();
            left = design.left();
            top = design.top();
        }
    }
    if (left < 0) {
        width += left - 20;
        left = 20;
    }
    if (top < 0) {
        height += top - 20;
        top = 20;
    }
    if (left + width > screen.right() + 1) {
        width = screen.right() + 1 - left;
    }
    if (top + height > screen.bottom() + 1) {
        height = screen.bottom() + 1 - top;
    }
    return {left, top, width, height};
}

Placement ReadPlacement(const std::filesystem::path& file, const QString& section,
                        const QRect& design, const QRect& screen) {
    IniDocument ini;
    ini.LoadFromFile(file);
    const std::string s = section.toStdString();
    Placement placement;
    placement.rect = design;
    placement.state = ini.ReadInteger(s, "SectionState", 0);
    if (placement.state == 0) {
        const QRect saved(ini.ReadInteger(s, "Left", design.left()),
                          ini.ReadInteger(s, "Top", design.top()),
                          ini.ReadInteger(s, "Width", design.width()),
                          ini.ReadInteger(s, "Height", design.height()));
        placement.rect = CorrectPlacement(saved, design, screen);
    }
    return placement;
}

void WritePlacement(const std::filesystem::path& file, const QString& section,
                    const Placement& placement) {
    IniDocument ini;
    ini.LoadFromFile(file);
    const std::string s = section.toStdString();
    ini.WriteInteger(s, "Width", placement.rect.width());
    ini.WriteInteger(s, "Height", placement.rect.height());
    ini.WriteInteger(s, "Left", placement.rect.left());
    ini.WriteInteger(s, "Top", placement.rect.top());
    ini.WriteInteger(s, "SectionState", placement.state);
    ini.SaveToFile(file);
}

void RestoreWindow(QWidget& window, const std::filesystem::path& file, const QString& section) {
    const QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1920, 1080);
    const QRect design(window.pos(), window.size());
    const Placement placement = ReadPlacement(file, section, design, available);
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
    placement.state = window.isMinimized() ? 1 : (window.isMaximized() ? 2 : 0);
    const QRect normal =
        window.isMaximized() || window.isMinimized() ? window.normalGeometry() : window.geometry();
    placement.rect = QRect(window.pos(), normal.size());
    WritePlacement(file, section, placement);
}

} // namespace glx::ui
