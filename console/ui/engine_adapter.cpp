/*
 * Coalesces the engine's change notifications into queued changed() signals. Post queues Deliver
 * only when pending_ was not already set. Deliver emits at once or starts later_ for the rest of
 * kMinGap.
 */
#include "console/ui/engine_adapter.h"

#include "console/engine/manager_engine.h"

namespace glx::ui {

EngineAdapter::EngineAdapter(TManagerEngine& engine, QObject* parent)
    : QObject(parent), engine_(engine) {
    engine_.OnChange = [this](TManagerEngine&) { Post(); };
    later_.setSingleShot(true);
    connect(&later_, &QTimer::timeout, this, [this] {
        since_last_.start();
        emit changed();
    });
}

EngineAdapter::~EngineAdapter() {
    engine_.OnChange = nullptr;
}

void EngineAdapter::Post() {
    if (pending_.exchange(true)) {
        return;
    }
    QMetaObject::invokeMethod(
        this, [this] { Deliver(); }, Qt::QueuedConnection);
}

void EngineAdapter::Deliver() {
    pending_ = false;
    if (later_.isActive()) {
        return; // the signal due at the end of the gap covers this one
    }
    const qint64 gap = kMinGap.count();
    if (!since_last_.isValid() || since_last_.elapsed() >= gap) {
        since_last_.start();
        emit changed();
        return;
    }
    // Example: if the last signal was 30 ms ago and the gap is 100 ms, the timer runs for 70 ms.
    later_.start(static_cast<int>(gap - since_last_.elapsed()));
}

} // namespace glx::ui
