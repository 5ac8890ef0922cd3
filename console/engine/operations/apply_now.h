#pragma once

#include <vector>

namespace glx {

class TComputer;
class TManagerEngine;

namespace operations {

// What "Apply Now" did.
struct TApplyResult {
    std::vector<TComputer*> queued;  // a contact that sends everything is queued
    std::vector<TComputer*> skipped; // already queued or at work: left as they were
};

// Sends each PC everything at once, whatever the hour. Runs on the engine's thread.
TApplyResult ApplyNow(TManagerEngine& engine, const std::vector<TComputer*>& pcs);

} // namespace operations
} // namespace glx
