#pragma once

class QThreadPool;

namespace glx {

// The threads the windows hand their slow work to (store queries and saves, scans, checks).
// Not Qt's global pool: the raster paint engine of the Qt we build on splits its fills and line
// drawing over the global pool and waits for those pieces, so a report query that holds a thread
// of that pool for seconds would freeze every repaint of the window waiting for it.
QThreadPool* WorkPool();

} // namespace glx
