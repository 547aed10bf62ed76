// Lets the worker threads tell the window's main loop that something on
// screen may have changed without any input (a job started or finished, a
// video decoded or a pass ended), so that a loop waiting for input draws
// again at once. The window installs the handler; without one (headless
// tests, benchmarks) a wake does nothing.
#pragma once

using WakeHandler = void (*)();

// The handler must be callable from any thread. Null removes it.
void setWakeHandler(WakeHandler handler);
// Calls the handler, if any; from any thread.
void wakeUi();
