#include "app.h"

void App::drawSettingsPanel() {}
void App::drawPrepPanel() {}
void App::drawOutputPanel() {}
