#pragma once

#include <QTimer>
#include <QWidget>

namespace glx::ui {

// A turning ring of dots that says work goes on: it turns while it is shown and running, and
// stands still once stopped.
class BusyIndicator : public QWidget {
    Q_OBJECT
public:
    explicit BusyIndicator(QWidget* parent = nullptr);
    void Start();
    void Stop();
    bool Running() const { return timer_.isActive(); }
    // The step of the turn shown (0 to kSteps - 1).
    int Step() const { return step_; }
    QSize sizeHint() const override { return {40, 40}; }

    static constexpr int kSteps = 12;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QTimer timer_;
    int step_ = 0;
};

} // namespace glx::ui
