#pragma once
// How a dialog tells its controls to read the engine again. A control that shows engine state
// derives from FXKRefreshable; the dialog hands its mask down the window tree with refreshWindows,
// which reaches every refreshable window inside, however deep.
#include <cstdint>

#include "gui/fox.h"

// The masks the dialogs pass: everything, a full rebuild (lists and current texts), and the one
// after a control changed a value of the open context.
enum : uint32_t {
  REFRESH_ALL = ~0u,
  REFRESH_FULL = 0x1,
  REFRESH_CONTROL = 0x400,
};

class FXKRefreshable {
 public:
  virtual ~FXKRefreshable() = default;
  // Reads again what the mask names and shows it.
  virtual void refresh(uint32_t mask) = 0;
};

// refresh(mask) on every refreshable window below `window` (not on `window` itself), parents
// before their children.
void refreshWindows(FX::FXWindow* window, uint32_t mask);
