/*
 * Asks the engine to send each given PC everything now, and sorts each PC into queued or skipped
 * by the engine's answer.
 */
#include "console/engine/operations/apply_now.h"

#include "console/engine/manager_engine.h"

namespace glx::operations {

TApplyResult ApplyNow(TManagerEngine& engine, const std::vector<TComputer*>& pcs) {
    TApplyResult result;
    for (TComputer* pc : pcs) {
        (engine.ApplyNow(*pc) ? result.queued : result.skipped).push_back(pc);
    }
    return result;
}

} // namespace glx::operations
