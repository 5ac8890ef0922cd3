#pragma once

#include <QObject>
#include <atomic>

namespace glx {
class TManagerEngine;
}

namespace glx::ui {

// Turns the engine's notifications into one queued signal for the UI thread: many notifications
// before the UI thread gets to them make one repaint. Post may be called from any thread.
class EngineAdapter : public QObject {
    Q_OBJECT
public:
    explicit EngineAdapter(TManagerEngine& engine, QObject* parent = nullptr);
    ~EngineAdapter() override;
    void Post();

signals:
    void changed();

private:
    TManagerEngine& engine_;
    std::atomic<bool> pending_{false};
};

} // namespace glx::ui
