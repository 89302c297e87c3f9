// The process-wide factory of web views: the platform layer installs its engine here, and the web shell asks
// for a view when it is created without one.
#include "velora/VeloraUI/UIWeb/VWebViewBackend.h"

#include <atomic>

namespace {

std::atomic<VWebViewBackendFactory> g_factory{nullptr};

} // namespace

void VSetWebViewBackendFactory(VWebViewBackendFactory factory) {
    g_factory.store(factory, std::memory_order_release);
}

VWebViewBackend *VMakeWebViewBackend() {
    VWebViewBackendFactory factory = g_factory.load(std::memory_order_acquire);
    return factory ? factory() : nullptr;
}
