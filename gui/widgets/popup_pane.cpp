#include "gui/widgets/popup_pane.h"

using namespace FX;

FXDEFMAP(FXKContextMenu) FXKContextMenuMap[] = {
    FXMAPFUNC(SEL_MAP, 0, FXKContextMenu::onMap),
    FXMAPFUNC(SEL_LEFTBUTTONPRESS, 0, FXKContextMenu::onButton),
    FXMAPFUNC(SEL_LEFTBUTTONRELEASE, 0, FXKContextMenu::onButton),
    FXMAPFUNC(SEL_MIDDLEBUTTONPRESS, 0, FXKContextMenu::onButton),
    FXMAPFUNC(SEL_MIDDLEBUTTONRELEASE, 0, FXKContextMenu::onButton),
    FXMAPFUNC(SEL_RIGHTBUTTONPRESS, 0, FXKContextMenu::onButton),
    FXMAPFUNC(SEL_RIGHTBUTTONRELEASE, 0, FXKContextMenu::onButton),
};
FXIMPLEMENT(FXKContextMenu, FXMenuPane, FXKContextMenuMap, ARRAYNUMBER(FXKContextMenuMap))

FXKContextMenu::FXKContextMenu(FXWindow* owner_window) : FXMenuPane(owner_window) {}

long FXKContextMenu::onMap(FXObject* sender, FXSelector sel, void* ptr) {
  // Opened under the pointer, the toolkit's menu lets go of the pointer so its entries see it come
  // and go, and takes it back only on a leave it is not told of: a click outside then went to the
  // window under it and the menu stayed open. Held, the menu lets go at the first move over it.
  const long handled = FXMenuPane::onMap(sender, sel, ptr);
  if (!getGrabOwner()->grabbed()) getGrabOwner()->grab();
  return handled;
}

long FXKContextMenu::onButton(FXObject* sender, FXSelector sel, void* ptr) {
  // The menu gets the buttons itself only while it holds the pointer: a click that comes at once
  // after a jump onto it, before it let go, belongs to the entry under it; one outside closes it.
  FXEvent moved;
  if (FXWindow* under = windowUnder(this, static_cast<const FXEvent*>(ptr), moved)) {
    if (under == this) return 1;
    // An entry acts on a click only once the pointer came over it.
    if (FXSELTYPE(sel) == SEL_LEFTBUTTONPRESS || FXSELTYPE(sel) == SEL_MIDDLEBUTTONPRESS ||
        FXSELTYPE(sel) == SEL_RIGHTBUTTONPRESS)
      under->handle(this, FXSEL(SEL_ENTER, 0), &moved);
    return under->handle(this, sel, &moved);
  }
  switch (FXSELTYPE(sel)) {
    case SEL_LEFTBUTTONPRESS:
    case SEL_MIDDLEBUTTONPRESS:
    case SEL_RIGHTBUTTONPRESS: return onButtonPress(sender, sel, ptr);
    default: return onButtonRelease(sender, sel, ptr);
  }
}

FXWindow* windowUnder(FXWindow* pane, const FXEvent* event, FXEvent& moved) {
  if (!pane || !pane->shown()) return nullptr;
  FXint x = 0, y = 0;
  pane->translateCoordinatesFrom(x, y, pane->getRoot(), event->root_x, event->root_y);
  if (x < 0 || y < 0 || x >= pane->getWidth() || y >= pane->getHeight()) return nullptr;
  FXWindow* under = pane;
  while (FXWindow* child = under->getChildAt(x, y)) {
    x -= child->getX();
    y -= child->getY();
    under = child;
  }
  moved = *event;
  moved.win_x = x;
  moved.win_y = y;
  return under;
}

bool passKeyToMenu(FXMenuPane* menu, FXSelector sel, void* event) {
  return menu && menu->shown() && menu->handle(menu, sel, event);
}
