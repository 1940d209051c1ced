#pragma once

#include "gui/fox.h"

// Presses the default button of the top window that holds the window (what Enter does where the
// focused control keeps Enter to itself: a spinner's entry, a label field); false when there is
// none or it is off.
bool pressDefaultButton(FX::FXWindow* inside);
