#include "gui/fox.h"

#include "app/catalog.h"

FX::FXString catalogFX(uint32_t n) { return toFXString(messageText(n)); }
