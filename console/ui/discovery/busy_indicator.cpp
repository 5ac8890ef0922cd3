/*
 * Draws a ring of kSteps dots whose brightness goes round. A timer firing every 80 ms advances
 * step_ and schedules a repaint, and paintEvent fades each dot by how far it trails the current
 * step. Stop halts the timer and repaints, so every dot drops to one faint level.
 */
#include "console/ui/discovery/busy_indicator.h"

#include <QPainter>
#include <cmath>
#include <numbers>

namespace glx::ui {

BusyIndicator::BusyIndicator(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("busyIndicator"));
    setFixedSize(sizeHint());
    timer_.setInterval(80);
    connect(&timer_, &QTimer::timeout, this, [this] {
        step_ = (step_ + 1) % kSteps;
        update();
    });
}

void BusyIndicator::Start() {
    timer_.start();
}

void BusyIndicator::Stop() {
    timer_.stop();
    update();
}

void BusyIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor colour = palette().color(QPalette::Highlight);
    const double radius = std::min(width(), height()) / 2.0 - 5;
    const QPointF centre(width() / 2.0, height() / 2.0);
    for (int i = 0; i < kSteps; ++i) {
        // The dot at the current step is the darkest; those behind it fade.
        const int age = (step_ - i + kSteps) % kSteps;
        QColor dot = colour;
        dot.setAlphaF(Running() ? std::max(0.15, 1.0 - age / double(kSteps)) : 0.3);
        // Angle 0 is at the top. With x = sin and y = -cos on Qt's downward y axis, the dots run
        // clockwise.
        const double angle = 2 * std::numbers::pi * i / kSteps;
        painter.setPen(Qt::NoPen);
        painter.setBrush(dot);
        painter.drawEllipse(centre + QPointF(radius * std::sin(angle), -radius * std::cos(angle)),
                            3.5, 3.5);
    }
}

} // namespace glx::ui
