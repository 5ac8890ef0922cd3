#pragma once

#include "console/data/work_pool.h"

#include <QEventLoop>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>
#include <type_traits>

namespace glx::ui {

// Runs store work (saves, deletes) on a thread of the pool and returns its result once it ended.
// Meanwhile this thread keeps its event loop going with user input held back: the windows paint,
// the engine's queued signals arrive, and no command can start on data the work is writing.
template <typename Work>
auto RunStoreWork(Work work) -> std::invoke_result_t<Work> {
    using Result = std::invoke_result_t<Work>;
    QFutureWatcher<Result> watcher;
    QEventLoop loop;
    QObject::connect(&watcher, &QFutureWatcher<Result>::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(QtConcurrent::run(glx::WorkPool(), std::move(work)));
    if (!watcher.isFinished()) {
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    if constexpr (!std::is_void_v<Result>) {
        return watcher.result();
    }
}

} // namespace glx::ui
