/*
 * Lays out, hit-tests and draws a tree of light rectangles inside one scrolling window. An
 * element's place is relative to its container, so toWindow adds offsets on the way up and the
 * window adds its scroll position last. A recalc marks the element and its containers and ends at
 * the window, whose layout gives the root its own size. Painting runs downwards with a shrinking
 * clip region, so that the background fills only what no child covered. Containers own their
 * children, and a destroyed element takes itself out of its container.
 */
#include "gui/views/terminal.h"
#include "gui/widgets/scroll_bar.h"

#include <algorithm>
#include <climits>

using namespace FX;

FXIMPLEMENT(FXKTerminal, FXObject, nullptr, 0)
FXIMPLEMENT(FXKContainer, FXKTerminal, nullptr, 0)

FXKTerminal::FXKTerminal(FXKContainer* parent) {
  if (parent) parent->appendChild(this);
}

FXKTerminal::FXKTerminal(FXKContainerWindow* window) {
  if (window) window->rootContainer().appendChild(this);
}

FXKTerminal::~FXKTerminal() {
  if (container) container->removeChild(this);
}

FXKTerminal* FXKTerminal::hitTest(FXint, FXint) { return nullptr; }

// A new size brings a layout and a repaint. A move alone only stores the coordinates, since the
// contents are placed relative to them.
void FXKTerminal::position(FXint nx, FXint ny, FXint nw, FXint nh) {
  const bool resized = nw != w || nh != h;
  if (nx != x || ny != y || resized) {
    x = static_cast<FXshort>(nx);
    y = static_cast<FXshort>(ny);
    w = static_cast<FXshort>(nw);
    h = static_cast<FXshort>(nh);
    if (resized) {
      layout();
      update();
      return;
    }
  }
  // Reached when the size stayed the same: a recalc since the last layout still has to be served.
  if (flags & FLAG_LAYOUT) {
    layout();
    update();
  }
}

void FXKTerminal::recalc() {
  flags |= FLAG_LAYOUT;
  if (container) container->recalc();
}

FXKContainerWindow* FXKTerminal::toWindow(FXPoint& point) const {
  if (!container) return nullptr;
  point.x = static_cast<FXshort>(point.x + x);
  point.y = static_cast<FXshort>(point.y + y);
  return container->toWindow(point);
}

// Turns the rectangle so that a search in any direction becomes a search upwards. For DOWN, an
// element at y 30 to 50 becomes -50 to -30, which lies above a start at y 10 to 30, now -30 to
// -10.
void FXKTerminal::getDirectedRect(FXRectangle& rect, int direction) const {
  FXPoint corner(0, 0);
  toWindow(corner);
  FXint x0 = corner.x, y0 = corner.y, x1 = x0 + w, y1 = y0 + h;
  FXint a0 = x0, a1 = x1, b0 = y0, b1 = y1;
  switch (direction) {
    case DOWN: b0 = -y1; b1 = -y0; break;
    case LEFT: a0 = y0; a1 = y1; b0 = x0; b1 = x1; break;
    case RIGHT: a0 = y0; a1 = y1; b0 = -x1; b1 = -x0; break;
    default: break;
  }
  rect.x = static_cast<FXshort>(a0);
  rect.y = static_cast<FXshort>(b0);
  rect.w = static_cast<FXshort>(a1 - a0);
  rect.h = static_cast<FXshort>(b1 - b0);
}

// The caller sets bestDistance and tieBreak before the first call, as they are compared before
// they are written. At equal distance the smaller cross coordinate wins.
void FXKTerminal::rateCandidate(const FXRectangle& search, int direction, FXKTerminal*& best, FXint& bestDistance,
                                FXint& tieBreak) {
  FXRectangle c;
  getDirectedRect(c, direction);
  const FXint left = search.x, right = search.x + search.w, top = search.y;
  const FXint cx0 = c.x, cx1 = c.x + c.w, cy1 = c.y + c.h;
  // The candidate must end at or before the edge of the search and share some of its cross range;
  // merely touching sideways is not enough.
  if (cy1 > top || std::max(cx0, left) >= std::min(cx1, right)) return;
  const FXint distance = top - cy1;
  if (distance < bestDistance || (distance == bestDistance && cx0 < tieBreak)) {
    best = this;
    bestDistance = distance;
    tieBreak = cx0;
  }
}

void FXKTerminal::draw(FXKPaint& paint, const FXRectangle&) {
  // The marker of an element that forgot to draw itself.
  paint.dc.setForeground(0xff0000ff);
  paint.fill(0, 0, w, h);
  paint.dc.setForeground(0xff00ff00);
  paint.dc.drawRectangle(paint.ox, paint.oy, w - 1, h - 1);
}

FXKContainerWindow* FXKTerminal::getWindow() const {
  const FXKTerminal* t = this;
  while (t->container) t = t->container;
  const auto* root = dynamic_cast<const FXKContainer*>(t);
  return root ? root->window : nullptr;
}

// The root has no container, so this does nothing for it; the window repaints itself instead.
void FXKTerminal::update(FXint ux, FXint uy, FXint uw, FXint uh) const {
  if (!container) return;
  FXPoint p(static_cast<FXshort>(ux), static_cast<FXshort>(uy));
  FXKContainerWindow* window = toWindow(p);
  if (window) window->update(p.x, p.y, uw, uh);
}

// ---- container

FXKContainer::~FXKContainer() { deleteChildren(); }

// The first child that holds the point wins, which agrees with draw, where earlier children cover
// later ones. A child that finds nothing deeper is itself the answer.
FXKTerminal* FXKContainer::hitTest(FXint px, FXint py) {
  for (FXKTerminal* child : children_) {
    if (!child->contains(px, py)) continue;
    FXKTerminal* hit = child->hitTest(px - child->x, py - child->y);
    return hit ? hit : child;
  }
  return nullptr;
}

void FXKContainer::create() {
  for (FXKTerminal* child : children_) child->create();
}

void FXKContainer::destroy() {
  for (FXKTerminal* child : children_) child->destroy();
}

void FXKContainer::recalc() {
  FXKTerminal::recalc();
  if (window) window->recalc();
}

// The root is the container without a parent, and there the scroll offset is added. The point has
// already been moved when null is returned.
FXKContainerWindow* FXKContainer::toWindow(FXPoint& point) const {
  point.x = static_cast<FXshort>(point.x + x);
  point.y = static_cast<FXshort>(point.y + y);
  if (container) return container->toWindow(point);
  if (!window) return nullptr;
  window->toWindowPoint(point);
  return window;
}

// Children are drawn front to back: each one's rectangle is taken out of the clip, so later
// children and the background cannot paint over it.
void FXKContainer::draw(FXKPaint& paint, const FXRectangle& rect) {
  const FXRegion mine = paint.clip;
  for (FXKTerminal* child : children_) {
    if (paint.clip.empty()) break;
    // The part of the child inside rect. With rect at y 15, height 10, and a child at y 20, height
    // 10, iy is 20 and ih is 5; the child is asked for y 0, height 5.
    const FXint ix = std::max<FXint>(rect.x, child->x), iy = std::max<FXint>(rect.y, child->y);
    const FXint iw = std::min<FXint>(rect.x + rect.w, child->x + child->w) - ix;
    const FXint ih = std::min<FXint>(rect.y + rect.h, child->y + child->h) - iy;
    if (iw <= 0 || ih <= 0) continue;
    const FXRegion area(paint.ox + ix, paint.oy + iy, iw, ih);
    const FXRegion rest = paint.clip;
    paint.clip = rest * area;
    if (!paint.clip.empty()) {
      paint.dc.setClipRegion(paint.clip);
      paint.ox += child->x;
      paint.oy += child->y;
      child->draw(paint, FXRectangle(static_cast<FXshort>(ix - child->x), static_cast<FXshort>(iy - child->y),
                                     static_cast<FXshort>(iw), static_cast<FXshort>(ih)));
      paint.ox -= child->x;
      paint.oy -= child->y;
    }
    paint.clip = rest - FXRegion(paint.ox + child->x, paint.oy + child->y, child->w, child->h);
  }
  if (!paint.clip.empty()) {
    paint.dc.setClipRegion(paint.clip);
    drawBackground(paint, rect);
  }
  // The caller subtracts this container's whole rectangle itself, so it gets its clip back
  // unchanged.
  paint.clip = mine;
}

void FXKContainer::drawBackground(FXKPaint& paint, const FXRectangle& rect) {
  FXKContainerWindow* owner = getWindow();
  if (owner) owner->drawBackground(paint, rect);
}

// The container owns the child from here on. The child must not still be in another container, as
// it is not taken out of one.
void FXKContainer::appendChild(FXKTerminal* child) {
  child->container = this;
  children_.push_back(child);
  recalc();
}

// When before is not in the list nothing changes, and the child stays with the caller.
void FXKContainer::insertChild(FXKTerminal* before, FXKTerminal* child) {
  auto at = std::find(children_.begin(), children_.end(), before);
  if (at == children_.end()) return;
  child->container = this;
  children_.insert(at, child);
  recalc();
}

// Does not delete the child and asks for no layout; it also runs from the child's destructor.
void FXKContainer::removeChild(FXKTerminal* child) {
  auto at = std::find(children_.begin(), children_.end(), child);
  if (at == children_.end()) return;
  children_.erase(at);
  child->container = nullptr;
}

// Each delete calls removeChild through the child's destructor, which shortens the list and so
// ends the loop.
void FXKContainer::deleteChildren() {
  while (!children_.empty()) delete children_.front();
}

// ---- window

FXDEFMAP(FXKContainerWindow) FXKContainerWindowMap[] = {
    FXMAPFUNC(SEL_PAINT, 0, FXKContainerWindow::onPaint),
};
FXIMPLEMENT(FXKContainerWindow, FXScrollArea, FXKContainerWindowMap, ARRAYNUMBER(FXKContainerWindowMap))

FXKContainerWindow::FXKContainerWindow(FXComposite* parent_window, FXuint opts, FXint x, FXint y, FXint w, FXint h)
    : FXScrollArea(parent_window, opts, x, y, w, h) {
  root.window = this;
  useThemedScrollBars(this, horizontal, vertical);
}

// The children go while the window's members are still whole, not later when root itself is
// destroyed.
FXKContainerWindow::~FXKContainerWindow() { root.deleteChildren(); }

// The window is created before its elements, and destroy goes the other way round.
void FXKContainerWindow::create() {
  FXScrollArea::create();
  root.create();
}

void FXKContainerWindow::destroy() {
  root.destroy();
  FXScrollArea::destroy();
}

void FXKContainerWindow::layout() {
  FXScrollArea::layout();
  root.position(0, 0, width, height);
  // A paint queued before the layout (a change of style asks for one) may already have drawn the
  // elements where they were; only their new places are asked for as they move, so the old ones
  // would keep what was drawn there.
  update();
  flags &= ~FLAG_DIRTY;
}

FXint FXKContainerWindow::getContentWidth() { return root.getDefaultWidth(); }
FXint FXKContainerWindow::getContentHeight() { return root.getHeightForWidth(width); }

// The scroll position is an offset added to the content: at pos_y -40, window y 10 is y 50 in the
// tree.
FXKTerminal* FXKContainerWindow::terminalAt(FXint x, FXint y) { return root.hitTest(x - pos_x, y - pos_y); }

void FXKContainerWindow::toWindowPoint(FXPoint& point) const {
  point.x = static_cast<FXshort>(point.x + pos_x);
  point.y = static_cast<FXshort>(point.y + pos_y);
}

void FXKContainerWindow::drawBackground(FXKPaint& paint, const FXRectangle& rect) {
  paint.dc.setForeground(backColor);
  paint.fill(rect.x, rect.y, rect.w, rect.h);
}

long FXKContainerWindow::onPaint(FXObject*, FXSelector, void* ptr) { return paintEvent(ptr); }

bool FXKContainerWindow::drawClassic(FXDCWindow& dc, const FXRectangle& area) {
  FXKPaint paint{dc, pos_x, pos_y, FXRegion(area.x, area.y, area.w, area.h)};
  const FXRectangle rect(static_cast<FXshort>(area.x - pos_x), static_cast<FXshort>(area.y - pos_y), area.w, area.h);
  root.draw(paint, rect);
  return true;
}
