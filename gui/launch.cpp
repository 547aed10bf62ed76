#include "launch.h"

LaunchOptions parseLaunchOptions(const std::vector<std::string>&) {
    return {};
}
