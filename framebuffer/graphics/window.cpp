// The window tree and exposure.
#include "framebuffer/graphics/window.h"

#include "framebuffer/graphics/context.h"
#include "framebuffer/graphics/events.h"
#include "framebuffer/graphics/image.h"
#include "framebuffer/graphics/screen.h"

namespace {

// Keeps a tree of shaped windows and works out which part of the screen must be drawn next.
// Showing, hiding, moving, reshaping or restacking a window takes the affected pixels out of one
// shared painted region. GrNextExposure compares that region with the screen, and GrBuildExposure
// finds the front window at the first missing point, hands out its share and counts it as painted.
// Child lists run front to back, and stored rectangles, shapes and shadows are in screen
// coordinates. A shadow is made by letting the windows beneath draw into an image, which is
// darkened and copied to the screen.
GrWindow* root = nullptr;
GrRegion painted;
GrRegion lastExposed;

GrRect ScreenRect() { return GrRect{0, 0, grScreen.width, grScreen.height}; }

void Unpaint(const GrRegion& area) { painted.Subtract(area); }

void ClearSubtreeMarks(GrWindow* w) {
  for (GrWindow* c = w->firstChild; c; c = c->next) {
    c->flags &= ~uint32_t{GrWindowRepaintMark};
    ClearSubtreeMarks(c);
  }
}

}  // namespace

GrRegion& GrPaintedRegion() { return painted; }
const GrRegion& GrLastExposedArea() { return lastExposed; }
GrWindow* GrGetRootWindow() { return root; }

// A repeated call resizes the same root, and clearing the painted region makes the whole screen
// due for exposure.
void GrInitRootWindow(int32_t width, int32_t height) {
  if (!root) root = new GrWindow();
  root->x0 = root->y0 = 0;
  root->x1 = width;
  root->y1 = height;
  root->flags = GrWindowMapped;
  painted.Clear();
}

GrWindow::GrWindow(GrWindow* parent_, int32_t x, int32_t y, int32_t width, int32_t height, void* user_)
    : user(user_), x0(x), y0(y), x1(x + (width < 0 ? 0 : width)), y1(y + (height < 0 ? 0 : height)) {
  shape.SetRect(GrRect{x0, y0, x1, y1});
  Link(parent_);
  SendRect(GrEventCreate);
  SendRect(GrEventConfigure);
}

GrWindow::~GrWindow() {
  GrEvent e{};
  e.type = GrEventDestroy;
  e.window = this;
  GrSendEvent(e);
  // This must run before Unlink, because visibility is worked out through the parent. A marked
  // window is skipped: its area has already left the painted region.
  if (Mapped() && !IsRepaintMarked()) {
    GrRegion vis;
    GetVisibleRegion(vis, firstChild, true, shadow != nullptr);
    Unpaint(vis);
  }
  Unlink();
  delete shadow;
}

void GrWindow::SendRect(uint32_t type) {
  GrEvent e{};
  e.type = type;
  e.window = this;
  e.x0 = x0;
  e.y0 = y0;
  e.x1 = x1;
  e.y1 = y1;
  GrSendEvent(e);
}

void GrWindow::Link(GrWindow* p) {
  parent = p;
  prev = nullptr;
  next = p->firstChild;
  if (next) next->prev = this;
  else p->lastChild = this;
  p->firstChild = this;
}

void GrWindow::Unlink() {
  if (!parent) return;
  if (prev) prev->next = next;
  else parent->firstChild = next;
  if (next) next->prev = prev;
  else parent->lastChild = prev;
  prev = next = nullptr;
  parent = nullptr;
}

// Recurses up to the root, then narrows on the way back: each level intersects its own shape and
// subtracts the mapped children in front of stop. With children A, B, C from front to back, a
// query for B makes the parent subtract only A. A null stop subtracts all mapped children;
// firstChild as stop subtracts none, which gives the window with its subtree. An unmapped ancestor
// empties the result.
void GrWindow::GetVisibleRegion(GrRegion& out, const GrWindow* stop, bool rootIsPainted, bool withShadow) const {
  if (!Mapped()) {
    out.Clear();
    return;
  }
  if (!parent) {
    // Starting from the painted region yields only pixels that still have to be unpainted;
    // starting from the screen yields pure geometry.
    if (rootIsPainted) out.Copy(painted);
    else out.SetRect(ScreenRect());
  } else {
    parent->GetVisibleRegion(out, this, rootIsPainted, withShadow);
    if (withShadow && shadow) {
      GrRegion own;
      own.Copy(shape);
      own.Union(*shadow);
      out.Intersect(own);
    } else {
      out.Intersect(shape);
    }
  }
  for (const GrWindow* c = firstChild; c && c != stop && out.HasArea(); c = c->next) {
    if (!c->Mapped()) continue;
    out.Subtract(c->shape);
    if (withShadow && c->shadow) out.Subtract(*c->shadow);
  }
}

bool GrWindow::IsRepaintMarked() const {
  for (const GrWindow* w = this; w; w = w->parent)
    if (w->flags & GrWindowRepaintMark) return true;
  return false;
}

void GrWindow::ClearRepaintMarks() {
  for (GrWindow* c = firstChild; c; c = c->next)
    if (c->flags & GrWindowRepaintMark) {
      c->flags &= ~uint32_t{GrWindowRepaintMark};
      ClearSubtreeMarks(c);
    }
}

void GrWindow::Invalidate(const GrRect& r) {
  if (IsRepaintMarked()) return;
  GrRegion vis;
  // Shadows of windows in front are not cut out, so the pixels beneath them are unpainted too and
  // the shadow is shaded again over the new content.
  GetVisibleRegion(vis, nullptr, true, false);
  vis.IntersectRect(GrRect{r.x0 + x0, r.y0 + y0, r.x1 + x0, r.y1 + y0});
  Unpaint(vis);
}

// Unpaints the window, its children and its own shadow, then sets a mark saying so. While the mark
// stands on a window or an ancestor, later calls return early, so whoever changes the geometry
// must clear the window's own mark first or the new area is missed.
void GrWindow::InvalidateTree(bool force) {
  if (IsRepaintMarked() && !force) return;
  GrRegion vis;
  GetVisibleRegion(vis, firstChild, true, shadow != nullptr);
  Unpaint(vis);
  flags |= GrWindowRepaintMark;
}

void GrWindow::Show() {
  if (Mapped()) return;
  flags &= ~uint32_t{GrWindowRepaintMark};
  flags |= GrWindowMapped;
  InvalidateTree(false);
  GrEvent e{};
  e.type = GrEventMap;
  e.window = this;
  GrSendEvent(e);
}

void GrWindow::Hide() {
  if (!Mapped()) return;
  // Has to happen while the window is still mapped, since an unmapped one has an empty visible
  // region.
  InvalidateTree(false);
  flags &= ~uint32_t{GrWindowMapped | GrWindowRepaintMark};
  GrEvent e{};
  e.type = GrEventUnmap;
  e.window = this;
  GrSendEvent(e);
}

void GrWindow::MoveTree(int32_t dx, int32_t dy) {
  x0 += dx;
  x1 += dx;
  y0 += dy;
  y1 += dy;
  shape.Offset(dx, dy);
  if (shadow) shadow->Offset(dx, dy);
  for (GrWindow* c = firstChild; c; c = c->next) c->MoveTree(dx, dy);
}

void GrWindow::Move(int32_t x, int32_t y) {
  int32_t dx = x - x0, dy = y - y0;
  if (dx == 0 && dy == 0) return;
  InvalidateTree(false);
  MoveTree(dx, dy);
  // The first InvalidateTree marked the window for its old place; without this the second call
  // would return early and leave the new place unpainted.
  flags &= ~uint32_t{GrWindowRepaintMark};
  InvalidateTree(false);
  GrRect b;
  shape.GetBounds(b);
  GrEvent e{};
  e.type = GrEventConfigure;
  e.window = this;
  e.x0 = b.x0;
  e.y0 = b.y0;
  e.x1 = b.x1;
  e.y1 = b.y1;
  GrSendEvent(e);
}

// The shape shifted by 5 pixels both ways, less the shape itself. A 100x50 window at (0, 0) gets a
// right strip from (100, 5) to (105, 50) and a bottom strip from (5, 50) to (105, 55).
void GrWindow::MakeShadow() {
  if (!shadow) shadow = new GrRegion();
  shadow->Copy(shape);
  shadow->Offset(5, 5);
  shadow->Subtract(shape);
}

void GrWindow::SetShape(const GrRegion& region) {
  InvalidateTree(false);
  shape.Copy(region);
  // The region is relative to the old origin, and its bounds then become the new one: at (100,
  // 50), a region starting at (3, 0) moves the origin to (103, 50).
  shape.Offset(x0, y0);
  if (shape.HasArea()) {
    GrRect b;
    shape.GetBounds(b);
    x0 = b.x0;
    y0 = b.y0;
    x1 = b.x1;
    y1 = b.y1;
  } else {
    x0 = y0 = x1 = y1 = 0;
  }
  if (shadow) MakeShadow();
  flags &= ~uint32_t{GrWindowRepaintMark};
  InvalidateTree(false);
  SendRect(GrEventConfigure);
}

void GrWindow::SetShadow(bool on) {
  if (on && !shadow) {
    MakeShadow();
    flags |= GrWindowShadowOn;
    flags &= ~uint32_t{GrWindowRepaintMark};
    InvalidateTree(false);
  } else if (!on && (flags & GrWindowShadowOn)) {
    // The shadow must still exist here so that its pixels are unpainted with the window.
    InvalidateTree(false);
    delete shadow;
    shadow = nullptr;
    flags &= ~uint32_t{GrWindowShadowOn};
  }
}

void GrWindow::Raise() {
  if (!parent || !prev) return;
  GrRegion before, after;
  GetVisibleRegion(before, firstChild, false, true);
  GrWindow* p = parent;
  Unlink();
  Link(p);
  GetVisibleRegion(after, firstChild, false, true);
  // Only what the raise uncovered needs drawing; parts that were visible before keep their pixels.
  after.Subtract(before);
  Unpaint(after);
}

void GrWindow::Lower() {
  if (!parent || !next) return;
  GrRegion before, after;
  GetVisibleRegion(before, firstChild, false, true);
  GrWindow* p = parent;
  Unlink();
  parent = p;
  prev = p->lastChild;
  next = nullptr;
  if (prev) prev->next = this;
  else p->firstChild = this;
  p->lastChild = this;
  GetVisibleRegion(after, firstChild, false, true);
  // The reverse of Raise: what this window no longer shows now belongs to windows that were behind
  // it.
  before.Subtract(after);
  Unpaint(before);
}

// Changes only the links, making the window the front child. Its coordinates and the painted
// region stay as they are.
void GrWindow::Reparent(GrWindow* p) {
  Unlink();
  Link(p);
}

// During shadow shading this returns the image context set in redirect; otherwise it makes a new
// context that the caller gives back through ReleaseContext, which deletes anything but the
// redirect.
GrContext* GrWindow::GetContext() {
  if (redirect) return redirect;
  GrRegion vis;
  GetVisibleRegion(vis, nullptr, false, true);
  return grScreen.createScreenContext ? grScreen.createScreenContext(vis, x0, y0) : nullptr;
}

GrContext* GrWindow::CreateUnclippedContext() {
  GrRegion vis;
  GetVisibleRegion(vis, firstChild, false, false);
  return grScreen.createScreenContext ? grScreen.createScreenContext(vis, x0, y0) : nullptr;
}

void GrWindow::ReleaseContext(GrContext* context) {
  if (context && context != redirect) delete context;
}

// Goes down into the first child hit and never back to its siblings, so the result is the deepest
// window in front at that point, or the root.
GrWindow* GrWindowAt(int32_t x, int32_t y, bool withShadow) {
  if (!root || x < 0 || y < 0 || x >= grScreen.width || y >= grScreen.height) return nullptr;
  GrWindow* result = root;
  GrWindow* c = root->firstChild;
  while (c) {
    if (c->Mapped() && (c->shape.Contains(x, y) || (withShadow && c->shadow && c->shadow->Contains(x, y)))) {
      result = c;
      c = c->firstChild;
    } else {
      c = c->next;
    }
  }
  return result;
}

bool GrNextExposure(GrEvent* event) {
  if (!grScreen.isActive || !root) return false;
  GrRegion unpainted;
  unpainted.SetRect(ScreenRect());
  unpainted.Subtract(painted);
  if (!unpainted.HasArea()) {
    // Replaces the pieces collected from many exposures with one rectangle.
    painted.SetRect(ScreenRect());
    return false;
  }
  if (!event) return true;
  GrBuildExposure(unpainted, event, true);
  return true;
}

// Covers one window per call; what lies outside its visible region stays unpainted for the next
// one.
void GrBuildExposure(GrRegion& area, GrEvent* event, bool withShadow) {
  int32_t px = 0, py = 0;
  area.GetFirstPoint(px, py);
  GrWindow* w = GrWindowAt(px, py, withShadow);
  if (!w) w = root;
  GrRegion vis;
  w->GetVisibleRegion(vis, nullptr, false, withShadow);
  area.Intersect(vis);
  w->flags &= ~uint32_t{GrWindowRepaintMark};
  // A mark left on an ancestor would make later invalidations of this window return early although
  // it is painted again.
  for (GrWindow* a = w->parent; a; a = a->parent) {
    a->ClearRepaintMarks();
    a->flags &= ~uint32_t{GrWindowRepaintMark};
  }
  if (withShadow) {
    painted.Union(area);
    lastExposed.Copy(area);
    if (w->shadow) {
      GrRegion part;
      part.Copy(area);
      part.Intersect(*w->shadow);
      GrDrawShadow(w, part);
      area.Subtract(*w->shadow);
    }
  }
  GrRect b{0, 0, 0, 0};
  // If only shadow was exposed, the rectangle is empty: a window at (100, 50) gets -100, -50 for
  // both corners.
  if (area.HasArea()) area.GetBounds(b);
  event->type = GrEventExpose;
  event->window = w;
  event->x0 = b.x0 - w->x0;
  event->y0 = b.y0 - w->y0;
  event->x1 = b.x1 - w->x0;
  event->y1 = b.y1 - w->y0;
}

void GrDrawShadow(GrWindow* w, const GrRegion& part) {
  GrRegion rest, piece;
  rest.Copy(part);
  // Two strips keep the images small, as one bounding box would span the whole window. Shaped
  // windows can leave a remainder, which is shaded afterwards.
  const GrRect strips[2] = {{w->x1, w->y0 + 5, w->x1 + 5, w->y1}, {w->x0 + 5, w->y1, w->x1 + 5, w->y1 + 5}};
  for (const GrRect& s : strips) {
    piece.Copy(rest);
    piece.IntersectRect(s);
    if (!piece.HasArea()) continue;
    GrRect b;
    piece.GetBounds(b);
    GrShadeArea(b, piece);
    rest.SubtractRect(s);
  }
  if (rest.HasArea()) {
    GrRect b;
    rest.GetBounds(b);
    GrShadeArea(b, rest);
  }
}

void GrShadeArea(const GrRect& rect, const GrRegion& area) {
  if (!area.HasArea() || !grScreen.createImageContext || !grScreen.context) return;
  GrImage image;
  image.Init(rect.x1 - rect.x0, rect.y1 - rect.y0, 0);
  GrContextI* ic = grScreen.createImageContext(image);
  if (!ic) {
    image.Free();
    return;
  }
  GrRegion rest, part;
  rest.Copy(area);
  while (rest.HasArea()) {
    part.Copy(rest);
    GrEvent e{};
    // Leaving shadows out finds the window beneath the shadow, and keeps GrBuildExposure from
    // drawing shadows and coming back here.
    GrBuildExposure(part, &e, false);
    if (!part.HasArea()) break;  // nothing of the rest lies in a window: cannot happen under the root
    GrWindow* w = e.window;
    // Places the window's origin within the image: with the window at x 100 and the rectangle at
    // 205 it is -105, so window column 105 lands in image column 0.
    ic->SetBaseOrigin(w->x0 - rect.x0, w->y0 - rect.y0);
    GrRegion local;
    local.Copy(part);
    local.Offset(-w->x0, -w->y0);
    ic->SetBounds(local);
    // The handler must draw before GrSendEvent returns, since GetContext hands out the image only
    // until the reset below.
    w->redirect = ic;
    GrSendEvent(e);
    w->redirect = nullptr;
    rest.Subtract(part);
  }
  // From here on the image context takes screen coordinates, as the region and rectangle do.
  ic->SetBaseOrigin(-rect.x0, -rect.y0);
  ic->SetBounds(area);
  ic->SetForeground(0);
  GrRegion whole;
  whole.SetRect(rect);
  ic->FillBlended(whole, 0x28);
  grScreen.context->SetClipRegion(area);
  grScreen.context->DrawImage(rect, image, 0, 0);
  grScreen.context->ResetClip();
  delete ic;
  image.Free();
}
