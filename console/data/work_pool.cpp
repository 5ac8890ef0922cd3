#include "console/data/work_pool.h"

#include <QThreadPool>

namespace glx {

QThreadPool* WorkPool() {
    // Lives as long as the program; its threads end when they have been idle for a while.
    static QThreadPool* pool = [] {
        auto* made = new QThreadPool;
        made->setMaxThreadCount(8);
        made->setObjectName(QStringLiteral("GLX work"));
        return made;
    }();
    return pool;
}

} // namespace glx
