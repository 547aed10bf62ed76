#include "app.h"

void App::drawSidePanel() {}
void App::drawColorEditor() {}
void App::applyColorEdit() {}
void App::updateHighlight() {}
