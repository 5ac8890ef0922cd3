#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <atomic>
#include <chrono>

namespace glx {
class TManagerEngine;
}

namespace glx::ui {

// Turns the engine's notifications into one queued signal for the UI thread: many notifications
// before the UI thread gets to them make one repaint, and while they keep coming (a poll of many
// PCs) the signal comes at most once every `kMinGap`, so the window's refresh of its rows does not
// take the UI thread's time turn after turn. Post may be called from any thread.
class EngineAdapter : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kMinGap{100};

    explicit EngineAdapter(TManagerEngine& engine, QObject* parent = nullptr);
    ~EngineAdapter() override;
    void Post();

signals:
    void changed();

private:
    void Deliver();

    TManagerEngine& engine_;
    std::atomic<bool> pending_{false};
    QElapsedTimer since_last_;
    QTimer later_;
};

} // namespace glx::ui
