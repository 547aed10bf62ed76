#include "app.h"

void App::drawCanvas() {}
