/*
 * Holds the handler in one atomic, loaded once per wake, so the pointer tested is the pointer
 * called.
 */
#include "wake.h"

#include <atomic>

namespace {
std::atomic<WakeHandler> g_handler{nullptr};
}

void setWakeHandler(WakeHandler handler) {
    g_handler.store(handler);
}

void wakeUi() {
    if (WakeHandler handler = g_handler.load()) handler();
}
