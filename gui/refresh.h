#pragma once
// Windows that re-read their state from the engine when told what changed. An operation dialog
// hands its refresh mask down its window tree: a window that is refreshable re-reads (and passes
// the mask on to its own children when it wants to); any other window passes it through.
#include <cstdint>

#include "gui/fox.h"

// Masks the dialogs and their controls use.
enum : uint32_t {
  REFRESH_FULL = 0x1 | 0x10,   // rebuild lists and current texts
  REFRESH_CONTROL = 1024,      // a control of the window changed the engine
  REFRESH_ALL = 0xffffffffu,
};

inline bool isFullRefresh(uint32_t mask) { return (mask & REFRESH_FULL) != 0; }

class FXKRefreshable {
 public:
  virtual ~FXKRefreshable() = default;
  virtual void refresh(uint32_t mask) = 0;
};

// Refreshes every child of window: the refreshable ones themselves, the others through their
// own children.
inline void refreshChildren(FX::FXWindow* window, uint32_t mask) {
  for (FX::FXWindow* child = window->getFirst(); child; child = child->getNext()) {
    if (auto* r = dynamic_cast<FXKRefreshable*>(child))
      r->refresh(mask);
    else
      refreshChildren(child, mask);
  }
}
