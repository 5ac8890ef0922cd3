#include "client/service/power_layer.h"

#include "client/service/client_service.h"

namespace glx {

void NoSchemesPowerLayer::Attach(TClientService& service) {
    service_ = &service;
}

bool NoSchemesPowerLayer::ApplyPowerPlan(const std::string&) {
    // As on a PC whose power library lacks the plan functions.
    service_->LastErrorText = "Function not found: powrprof.dll.PowerSetActiveScheme";
    return false;
}

DefragStart NoSchemesPowerLayer::StartDefrag() {
    return {DefragStart::Result::Failed, "Defrag.exe not found"};
}

} // namespace glx
