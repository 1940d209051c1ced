// The corner grip that resizes its top-level window: with no window manager, the drag resizes
// the window itself.
#include <fox-1.6/fx.h>

using namespace FX;

// There is no drag flag here: the pointer grab taken on press is what marks a resize in progress,
// and onMotion tests it.
FXDEFMAP(FXDragCorner) FXDragCornerMap[] = {
    FXMAPFUNC(SEL_PAINT, 0, FXDragCorner::onPaint),
    FXMAPFUNC(SEL_LEFTBUTTONPRESS, 0, FXDragCorner::onLeftBtnPress),
    FXMAPFUNC(SEL_LEFTBUTTONRELEASE, 0, FXDragCorner::onLeftBtnRelease),
    FXMAPFUNC(SEL_MOTION, 0, FXDragCorner::onMotion),
};

FXIMPLEMENT(FXDragCorner, FXWindow, FXDragCornerMap, ARRAYNUMBER(FXDragCornerMap))

FXDragCorner::FXDragCorner() : hiliteColor(0), shadowColor(0), oldw(0), oldh(0), xoff(0), yoff(0), ewmh(FALSE) {
  flags |= FLAG_ENABLED;
}

FXDragCorner::FXDragCorner(FXComposite* p)
    : FXWindow(p, LAYOUT_RIGHT | LAYOUT_BOTTOM), oldw(0), oldh(0), xoff(0), yoff(0), ewmh(FALSE) {
  flags |= FLAG_ENABLED;
  hiliteColor = getApp()->getHiliteColor();
  shadowColor = getApp()->getShadowColor();
  backColor = getApp()->getBaseColor();
  defaultCursor = getApp()->getDefaultCursor(DEF_DRAGBR_CURSOR);
  // Both cursors are the same, so the pointer keeps its shape when the grab begins.
  dragCursor = defaultCursor;
}

// The ridges start 12 pixels in from the right and bottom edges, so 13 leaves one pixel of
// background before the first.
FXint FXDragCorner::getDefaultWidth() { return 13; }
FXint FXDragCorner::getDefaultHeight() { return 13; }

void FXDragCorner::create() { FXWindow::create(); }

long FXDragCorner::onPaint(FXObject*, FXSelector, void* ptr) {
  auto* ev = static_cast<FXEvent*>(ptr);
  FXDCWindow dc(this, ev);
  // The exposed area is cleared first because the ridges cover just some of the pixels.
  dc.setForeground(backColor);
  dc.fillRectangle(ev->rect.x, ev->rect.y, ev->rect.w, ev->rect.h);
  // Three pairs of diagonal ridges in the corner.
  for (FXint i = 0; i < 3; ++i) {
    // Each ridge is one light and two dark diagonals, and the step of 4 leaves one bare between
    // ridges. At width 13 they start at x 1, 2, 3, then 5, 6, 7, then 9, 10, 11.
    FXint o = 4 * i;
    dc.setForeground(hiliteColor);
    dc.drawLine(width - 12 + o, height - 1, width - 1, height - 12 + o);
    dc.setForeground(shadowColor);
    dc.drawLine(width - 11 + o, height - 1, width - 1, height - 11 + o);
    dc.drawLine(width - 10 + o, height - 1, width - 1, height - 10 + o);
  }
  return 1;
}

// Stores the window's size and the pointer's position at the start; onMotion works out each new
// size from these four values.
long FXDragCorner::onLeftBtnPress(FXObject*, FXSelector, void* ptr) {
  if (!isEnabled()) return 0;
  auto* ev = static_cast<FXEvent*>(ptr);
  FXWindow* shell = getShell();
  oldw = shell->getWidth();
  oldh = shell->getHeight();
  // Root coordinates are needed because the grip moves with the corner as the window is resized,
  // which would shift positions measured from the grip.
  xoff = ev->root_x;
  yoff = ev->root_y;
  grab();
  return 1;
}

long FXDragCorner::onLeftBtnRelease(FXObject*, FXSelector, void*) {
  if (!isEnabled()) return 0;
  ungrab();
  return 1;
}

long FXDragCorner::onMotion(FXObject*, FXSelector, void* ptr) {
  if (!grabbed()) return 0;
  auto* ev = static_cast<FXEvent*>(ptr);
  FXWindow* shell = getShell();
  // The size is the starting size plus the whole pointer travel, so clamped steps leave no error
  // behind. With oldw 400 and xoff 500, a pointer at 530 gives 430; at 380 it gives 280, which a
  // default width of 300 raises to 300.
  FXint w = FXMAX(oldw + ev->root_x - xoff, shell->getDefaultWidth());
  FXint h = FXMAX(oldh + ev->root_y - yoff, shell->getDefaultHeight());
  // Motion that leaves both sizes as they are, as when held at the minimum, causes no resize.
  if (w != shell->getWidth() || h != shell->getHeight()) shell->resize(w, h);
  return 1;
}

// A repaint is asked for only when the colour really changes; setShadowColor does the same.
void FXDragCorner::setHiliteColor(FXColor clr) {
  if (clr != hiliteColor) {
    hiliteColor = clr;
    update();
  }
}

void FXDragCorner::setShadowColor(FXColor clr) {
  if (clr != shadowColor) {
    shadowColor = clr;
    update();
  }
}

// Only the two ridge colours are added to the base data; the drag values have meaning just between
// press and release. load must read in this same order.
void FXDragCorner::save(FXStream& store) const {
  FXWindow::save(store);
  store << hiliteColor << shadowColor;
}

void FXDragCorner::load(FXStream& store) {
  FXWindow::load(store);
  store >> hiliteColor >> shadowColor;
}
