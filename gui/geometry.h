#pragma once
// Window placement kept in the settings: any window its position, size and shown flag, a top-level
// window its normal rectangle and state. An empty section keeps nothing.
#include <cstdint>

#include "gui/fox.h"

struct FXKPlacement {
  int32_t state = 0;  // 6 maximised, 7 minimised, 0 normal; -1 none pending
  int16_t x = 0, y = 0, width = 0, height = 0;
};

bool saveGeometry(FX::FXWindow* window, FX::FXRegistry& settings, const FX::FXString& section);
bool loadGeometry(FX::FXWindow* window, FX::FXRegistry& settings, const FX::FXString& section);

FXKPlacement getPlacement(FX::FXTopWindow* window);
void setPlacement(FX::FXTopWindow* window, const FXKPlacement& placement);
bool saveGeometry(FX::FXTopWindow* window, FX::FXRegistry& settings, const FX::FXString& section);
// Reads the placement and applies it at once: a window that is not shown yet gets it before it shows.
bool loadGeometry(FX::FXTopWindow* window, FX::FXRegistry& settings, const FX::FXString& section);

// Under a window manager the program keeps a top-level window's placement itself (above). Where
// the toolkit frames the top-level windows itself, the toolkit keeps it (its frame knows the
// normal rectangle, and a loaded placement waits for the window's first show): the program hands
// its calls over at start, and the two above go through them. Null gives the program's own back.
struct FXKTopGeometryCalls {
  bool (*save)(FX::FXTopWindow* window, FX::FXRegistry& settings, const FX::FXString& section);
  bool (*load)(FX::FXTopWindow* window, FX::FXRegistry& settings, const FX::FXString& section);
};
void setTopGeometryCalls(const FXKTopGeometryCalls* calls);
