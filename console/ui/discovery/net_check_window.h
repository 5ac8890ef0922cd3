#pragma once

#include <QDialog>
#include <chrono>
#include <functional>
#include <string>

namespace glx::ui {

// "Checking for Network connectivity...": the one small window that callers (the wizard, before
// it asks the directory for its root) show in front of themselves while slow directory calls run.
// Ready() turns true once it has been painted.
class NetCheckWindow : public QDialog {
    Q_OBJECT
public:
    explicit NetCheckWindow(QWidget* parent = nullptr);
    bool Ready() const { return ready_; }
    // Shows the window in front of its parent, waits (handling events) until it is painted, runs
    // `work` on a thread of its own and returns its result once it ended and the window was up
    // for at least `minimum`; the window stays responsive meanwhile, and is hidden at the end.
    std::string Run(const std::function<std::string()>& work,
                    std::chrono::milliseconds minimum = std::chrono::milliseconds(0));

protected:
    void showEvent(QShowEvent* event) override;

private:
    bool ready_ = false;
};

} // namespace glx::ui
