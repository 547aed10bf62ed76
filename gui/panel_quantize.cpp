#include "app.h"

void App::drawQuantizePanel() {}
