/*
 * Walks the window tree depth first; a window that is not refreshable is passed over, its children
 * are not.
 */
#include "gui/widgets/refresh.h"

using namespace FX;

void refreshWindows(FXWindow* window, uint32_t mask) {
  if (!window) return;
  for (FXWindow* child = window->getFirst(); child; child = child->getNext()) {
    if (auto* r = dynamic_cast<FXKRefreshable*>(child)) r->refresh(mask);
    refreshWindows(child, mask);
  }
}
