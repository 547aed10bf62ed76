#include "app.h"
#include "launch.h"

void applyLaunchOptions(App&, const LaunchOptions&) {}
