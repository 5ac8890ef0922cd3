#include "console/ui/engine_adapter.h"

#include "console/engine/manager_engine.h"

namespace glx::ui {

EngineAdapter::EngineAdapter(TManagerEngine& engine, QObject* parent)
    : QObject(parent), engine_(engine) {
    engine_.OnChange = [this](TManagerEngine&) { Post(); };
}

EngineAdapter::~EngineAdapter() {
    engine_.OnChange = nullptr;
}

void EngineAdapter::Post() {
    if (pending_.exchange(true)) {
        return;
    }
    QMetaObject::invokeMethod(
        this,
        [this] {
            pending_ = false;
            emit changed();
        },
        Qt::QueuedConnection);
}

} // namespace glx::ui
