// Top-level windows without a window manager: each is a node under the screen's root, placed and
// raised by the program itself, inside a frame of ours (border, title bar) when it has
// decorations; the one that holds the focus is the application's active window, which the keys
// go to. Children are packed along the window's sides.
#include <fox-1.6/fx.h>
#include <fox-1.6/fxkeys.h>

#include "framebuffer/graphics/screen.h"
#include "framebuffer/toolkit/backend.h"
#include "framebuffer/toolkit/top_frame.h"

using namespace FX;
using tabulon::toolkit::FrameOf;
using tabulon::toolkit::FXTopMDIChild;
using tabulon::toolkit::applyPendingPlacement;
using tabulon::toolkit::forgetPlacement;
using tabulon::toolkit::hasPendingPlacement;

namespace {

constexpr FXuint kSideMask = LAYOUT_SIDE_LEFT | LAYOUT_SIDE_RIGHT | LAYOUT_SIDE_TOP | LAYOUT_SIDE_BOTTOM;

bool Horizontal(FXuint hints) {
  FXuint side = hints & kSideMask;
  return side == LAYOUT_SIDE_LEFT || side == LAYOUT_SIDE_RIGHT;
}

}  // namespace

FXDEFMAP(FXTopWindow) FXTopWindowMap[] = {
    FXMAPFUNC(SEL_FOCUS_SELF, 0, FXWindow::onFocusSelf),
    FXMAPFUNC(SEL_FOCUS_UP, 0, FXTopWindow::onFocusUp),
    FXMAPFUNC(SEL_FOCUS_DOWN, 0, FXTopWindow::onFocusDown),
    FXMAPFUNC(SEL_FOCUS_LEFT, 0, FXTopWindow::onFocusLeft),
    FXMAPFUNC(SEL_FOCUS_RIGHT, 0, FXTopWindow::onFocusRight),
    FXMAPFUNC(SEL_SESSION_NOTIFY, 0, FXTopWindow::onSessionNotify),
    FXMAPFUNC(SEL_SESSION_CLOSED, 0, FXTopWindow::onSessionClosed),
    FXMAPFUNC(SEL_COMMAND, FXTopWindow::ID_MAXIMIZE, FXTopWindow::onCmdMaximize),
    FXMAPFUNC(SEL_COMMAND, FXTopWindow::ID_MINIMIZE, FXTopWindow::onCmdMinimize),
    FXMAPFUNC(SEL_COMMAND, FXTopWindow::ID_RESTORE, FXTopWindow::onCmdRestore),
    FXMAPFUNC(SEL_COMMAND, FXTopWindow::ID_CLOSE, FXTopWindow::onCmdClose),
    FXMAPFUNC(SEL_COMMAND, FXTopWindow::ID_SETSTRINGVALUE, FXTopWindow::onCmdSetStringValue),
    FXMAPFUNC(SEL_COMMAND, FXTopWindow::ID_GETSTRINGVALUE, FXTopWindow::onCmdGetStringValue),
    FXMAPFUNC(SEL_COMMAND, FXTopWindow::ID_SETICONVALUE, FXTopWindow::onCmdSetIconValue),
    FXMAPFUNC(SEL_COMMAND, FXTopWindow::ID_GETICONVALUE, FXTopWindow::onCmdGetIconValue),
};

FXIMPLEMENT_ABSTRACT(FXTopWindow, FXShell, FXTopWindowMap, ARRAYNUMBER(FXTopWindowMap))

FXTopWindow::FXTopWindow()
    : icon(nullptr), miniIcon(nullptr), padtop(0), padbottom(0), padleft(0), padright(0), hspacing(0), vspacing(0) {}

FXTopWindow::FXTopWindow(FXApp* ap, const FXString& name, FXIcon* ic, FXIcon* mi, FXuint opts, FXint x, FXint y,
                         FXint w, FXint h, FXint pl, FXint pr, FXint pt, FXint pb, FXint hs, FXint vs)
    : FXShell(ap, opts, x, y, w, h),
      title(name),
      icon(ic),
      miniIcon(mi),
      padtop(pt),
      padbottom(pb),
      padleft(pl),
      padright(pr),
      hspacing(hs),
      vspacing(vs) {
  accelTable = new FXAccelTable;
}

FXTopWindow::FXTopWindow(FXWindow* ow, const FXString& name, FXIcon* ic, FXIcon* mi, FXuint opts, FXint x, FXint y,
                         FXint w, FXint h, FXint pl, FXint pr, FXint pt, FXint pb, FXint hs, FXint vs)
    : FXShell(ow, opts, x, y, w, h),
      title(name),
      icon(ic),
      miniIcon(mi),
      padtop(pt),
      padbottom(pb),
      padleft(pl),
      padright(pr),
      hspacing(hs),
      vspacing(vs) {
  accelTable = new FXAccelTable;
}

// Titles, icons and decorations are a window manager's to show; there is none.
void FXTopWindow::settitle() {}
void FXTopWindow::seticons() {}
void FXTopWindow::setdecorations() {}

void FXTopWindow::create() {
  bool fresh = !xid;
  FXShell::create();
  if (icon) icon->create();
  if (miniIcon) miniIcon->create();
  if (!fresh || !xid || FrameOf(this)) return;
  FXint l, r, a, b;
  FXTopMDIChild::insets(this, l, r, a, b);
  if (l + r + a + b == 0) return;
  auto* frame = new FXTopMDIChild(this);
  frame->create();
  // The frame goes under the window it surrounds.
  FXShell::raise();
  frame->follow();
}

// The frame is the top-level window's own: it goes when the window's node goes.
static void DropFrame(FXTopWindow* top) {
  delete FrameOf(top);
}

void FXTopWindow::detach() {
  FXShell::detach();
  if (icon) icon->detach();
  if (miniIcon) miniIcon->detach();
}

namespace {

// A window that goes while the keys are its own gives them back to its owner, as hiding it does
// (a window manager would): the progress window of a check is deleted while active, and the
// control the person was in would otherwise wait for the next key to have the focus again. The
// window going is told nothing: its controls' targets may be gone already.
void GiveKeysToOwner(FXTopWindow* going) {
  FXWindow* own = going->getOwner() ? going->getOwner()->getShell() : nullptr;
  if (own && own != going->getRoot() && own->shown() && own->id()) own->setFocus();
}

}  // namespace

void FXTopWindow::destroy() {
  if (getApp()->activeWindow == this) {
    getApp()->activeWindow = nullptr;
    if (id()) GiveKeysToOwner(this);
  }
  DropFrame(this);
  FXShell::destroy();
}

void FXTopWindow::show() {
  if (shown()) return;
  // Showing a minimised window gives it back its content.
  if (FXTopMDIChild* frame = FrameOf(this))
    if (frame->minimized()) {
      frame->restoreFramed();
      return;
    }
  // The first show takes a placement loaded from the settings (which shows the window itself).
  if (applyPendingPlacement(this)) return;
  FXShell::show();
  if (FXTopMDIChild* frame = FrameOf(this)) frame->follow();
  raise();
  setFocus();
}

void FXTopWindow::hide() {
  if (!shown()) {
    // A minimised window hidden by the program goes altogether, title bar and all.
    if (FXTopMDIChild* frame = FrameOf(this)) frame->forgetMinimized();
    return;
  }
  killFocus();
  FXShell::hide();
  if (FXTopMDIChild* frame = FrameOf(this)) frame->follow();
}

// A placement loaded from the settings wins over the one asked for here.
void FXTopWindow::show(FXuint placement) {
  if (!hasPendingPlacement(this)) place(placement);
  show();
}

void FXTopWindow::place(FXuint placement) {
  FXint sw = getRoot()->getWidth(), sh = getRoot()->getHeight();
  FXint wx = xpos, wy = ypos;
  FXint ww = width > 1 ? width : getDefaultWidth();
  FXint wh = height > 1 ? height : getDefaultHeight();
  switch (placement) {
    case PLACEMENT_CURSOR: {
      FXint cx = 0, cy = 0;
      FXuint buttons = 0;
      getRoot()->getCursorPosition(cx, cy, buttons);
      wx = cx - ww / 2;
      wy = cy - wh / 2;
      break;
    }
    case PLACEMENT_OWNER: {
      FXWindow* own = getOwner() ? getOwner()->getShell() : nullptr;
      if (own && own != getRoot()) {
        FXint ox = 0, oy = 0;
        own->translateCoordinatesTo(ox, oy, getRoot(), 0, 0);
        wx = ox + (own->getWidth() - ww) / 2;
        wy = oy + (own->getHeight() - wh) / 2;
      } else {
        wx = (sw - ww) / 2;
        wy = (sh - wh) / 2;
      }
      break;
    }
    case PLACEMENT_SCREEN:
      wx = (sw - ww) / 2;
      wy = (sh - wh) / 2;
      break;
    case PLACEMENT_MAXIMIZED:
      wx = wy = 0;
      ww = sw;
      wh = sh;
      break;
    default: break;
  }
  if (placement != PLACEMENT_DEFAULT && placement != PLACEMENT_MAXIMIZED) {
    // Every placement keeps the window and its frame on the screen, the title bar above all.
    FXint l, r, a, b;
    FXTopMDIChild::insets(this, l, r, a, b);
    if (ww > sw - l - r) ww = FXMAX(sw - l - r, 1);
    if (wh > sh - a - b) wh = FXMAX(sh - a - b, 1);
    if (wx + ww + r > sw) wx = sw - ww - r;
    if (wy + wh + b > sh) wy = sh - wh - b;
    if (wx < l) wx = l;
    if (wy < a) wy = a;
  }
  position(wx, wy, ww, wh);
}

FXint FXTopWindow::getDefaultWidth() {
  FXint w = 0, h = 0;
  FXint uw = 0;
  if (options & PACK_UNIFORM_WIDTH)
    for (FXWindow* c = getFirst(); c; c = c->getNext())
      if (c->shown()) uw = FXMAX(uw, c->getDefaultWidth());
  bool any = false;
  for (FXWindow* c = getLast(); c; c = c->getPrev()) {
    if (!c->shown()) continue;
    FXuint hints = c->getLayoutHints();
    FXint cw = (hints & LAYOUT_FIX_WIDTH) ? c->getWidth() : (options & PACK_UNIFORM_WIDTH) ? uw : c->getDefaultWidth();
    if (Horizontal(hints)) w = cw + (any ? w + hspacing : 0);
    else w = FXMAX(w, cw);
    (void)h;
    any = true;
  }
  return padleft + padright + w;
}

FXint FXTopWindow::getDefaultHeight() {
  FXint h = 0;
  FXint uh = 0;
  if (options & PACK_UNIFORM_HEIGHT)
    for (FXWindow* c = getFirst(); c; c = c->getNext())
      if (c->shown()) uh = FXMAX(uh, c->getDefaultHeight());
  bool any = false;
  for (FXWindow* c = getLast(); c; c = c->getPrev()) {
    if (!c->shown()) continue;
    FXuint hints = c->getLayoutHints();
    FXint ch = (hints & LAYOUT_FIX_HEIGHT) ? c->getHeight() : (options & PACK_UNIFORM_HEIGHT) ? uh : c->getDefaultHeight();
    if (!Horizontal(hints)) h = ch + (any ? h + vspacing : 0);
    else h = FXMAX(h, ch);
    any = true;
  }
  return padtop + padbottom + h;
}

void FXTopWindow::layout() {
  FXint left = padleft, right = width - padright, top = padtop, bottom = height - padbottom;
  FXint uw = 0, uh = 0;
  for (FXWindow* c = getFirst(); c; c = c->getNext()) {
    if (!c->shown()) continue;
    if (options & PACK_UNIFORM_WIDTH) uw = FXMAX(uw, c->getDefaultWidth());
    if (options & PACK_UNIFORM_HEIGHT) uh = FXMAX(uh, c->getDefaultHeight());
  }
  for (FXWindow* c = getFirst(); c; c = c->getNext()) {
    if (!c->shown()) continue;
    FXuint hints = c->getLayoutHints();
    FXuint side = hints & kSideMask;
    FXint w = (hints & LAYOUT_FIX_WIDTH) ? c->getWidth() : (options & PACK_UNIFORM_WIDTH) ? uw : c->getDefaultWidth();
    FXint h = (hints & LAYOUT_FIX_HEIGHT) ? c->getHeight() : (options & PACK_UNIFORM_HEIGHT) ? uh : c->getDefaultHeight();
    FXint x, y;
    if (Horizontal(hints)) {
      if ((hints & LAYOUT_FILL_Y) && !(hints & LAYOUT_FIX_HEIGHT)) h = bottom - top;
      if ((hints & LAYOUT_FILL_X) && !(hints & LAYOUT_FIX_WIDTH)) w = right - left;
      if ((hints & LAYOUT_FIX_Y) == LAYOUT_FIX_Y) y = c->getY();
      else if (hints & LAYOUT_CENTER_Y) y = top + (bottom - top - h) / 2;
      else if (hints & LAYOUT_BOTTOM) y = bottom - h;
      else y = top;
      if (side == LAYOUT_SIDE_LEFT) {
        x = ((hints & LAYOUT_FIX_X) == LAYOUT_FIX_X) ? c->getX() : left;
        left += w + hspacing;
      } else {
        x = ((hints & LAYOUT_FIX_X) == LAYOUT_FIX_X) ? c->getX() : right - w;
        right -= w + hspacing;
      }
    } else {
      if ((hints & LAYOUT_FILL_X) && !(hints & LAYOUT_FIX_WIDTH)) w = right - left;
      if ((hints & LAYOUT_FILL_Y) && !(hints & LAYOUT_FIX_HEIGHT)) h = bottom - top;
      if ((hints & LAYOUT_FIX_X) == LAYOUT_FIX_X) x = c->getX();
      else if (hints & LAYOUT_CENTER_X) x = left + (right - left - w) / 2;
      else if (hints & LAYOUT_RIGHT) x = right - w;
      else x = left;
      if (side == LAYOUT_SIDE_BOTTOM) {
        y = ((hints & LAYOUT_FIX_Y) == LAYOUT_FIX_Y) ? c->getY() : bottom - h;
        bottom -= h + vspacing;
      } else {
        y = ((hints & LAYOUT_FIX_Y) == LAYOUT_FIX_Y) ? c->getY() : top;
        top += h + vspacing;
      }
    }
    c->position(x, y, FXMAX(w, 0), FXMAX(h, 0));
  }
  flags &= ~FLAG_DIRTY;
}

// The active window is the one the keys go to: it gets the focus messages a window manager's
// focus change would bring.
void FXTopWindow::setFocus() {
  FXShell::setFocus();
  FXApp* a = getApp();
  if (a->activeWindow == this) return;
  FXWindow* old = a->activeWindow;
  a->activeWindow = this;
  if (old) old->handle(old, FXSEL(SEL_FOCUSOUT, 0), nullptr);
  if (a->activeWindow == this) handle(this, FXSEL(SEL_FOCUSIN, 0), nullptr);
  // The title bars show which window the keys go to.
  if (old && old->isMemberOf(FXMETACLASS(FXTopWindow)))
    if (FXTopMDIChild* frame = FrameOf(static_cast<FXTopWindow*>(old))) frame->update();
  if (FXTopMDIChild* frame = FrameOf(this)) frame->update();
}

void FXTopWindow::killFocus() {
  FXShell::killFocus();
  FXApp* a = getApp();
  if (a->activeWindow != this) return;
  a->activeWindow = nullptr;
  handle(this, FXSEL(SEL_FOCUSOUT, 0), nullptr);
  if (FXTopMDIChild* frame = FrameOf(this)) frame->update();
  // The focus goes back to the window this one belongs to, as a window manager would give it.
  FXWindow* own = getOwner() ? getOwner()->getShell() : nullptr;
  if (own && own != getRoot() && own->shown()) own->setFocus();
}

FXbool FXTopWindow::getWMBorders(FXint& left, FXint& right, FXint& top, FXint& bottom) {
  FXTopMDIChild::insets(this, left, right, top, bottom);
  return TRUE;
}

// The frame goes up first, then the window, so that nothing comes between them.
void FXTopWindow::raise() {
  if (FXTopMDIChild* frame = FrameOf(this)) frame->raise();
  FXShell::raise();
}

void FXTopWindow::move(FXint x, FXint y) {
  FXShell::move(x, y);
  if (FXTopMDIChild* frame = FrameOf(this)) frame->follow();
}

void FXTopWindow::resize(FXint w, FXint h) {
  FXShell::resize(w, h);
  if (FXTopMDIChild* frame = FrameOf(this)) frame->follow();
}

void FXTopWindow::position(FXint x, FXint y, FXint w, FXint h) {
  FXShell::position(x, y, w, h);
  if (FXTopMDIChild* frame = FrameOf(this)) frame->follow();
}

// A framed window keeps its normal rectangle in its frame; one without a frame only covers the screen.
FXbool FXTopWindow::maximize(FXbool notify) {
  if (FXTopMDIChild* frame = FrameOf(this)) frame->maximizeFramed();
  else position(0, 0, getRoot()->getWidth(), getRoot()->getHeight());
  if (notify && target) target->tryHandle(this, FXSEL(SEL_MAXIMIZE, message), nullptr);
  return TRUE;
}

// A framed window shrinks to its title bar and the windows it owns go with its content; without a
// frame there is nothing to shrink to and the window stays as it is.
FXbool FXTopWindow::minimize(FXbool notify) {
  FXTopMDIChild* frame = FrameOf(this);
  if (!frame) return FALSE;
  frame->minimizeFramed();
  if (notify && target) target->tryHandle(this, FXSEL(SEL_MINIMIZE, message), nullptr);
  return TRUE;
}

FXbool FXTopWindow::restore(FXbool notify) {
  if (FXTopMDIChild* frame = FrameOf(this)) frame->restoreFramed();
  if (notify && target) target->tryHandle(this, FXSEL(SEL_RESTORE, message), nullptr);
  return TRUE;
}

FXbool FXTopWindow::close(FXbool notify) {
  if (notify && target && target->tryHandle(this, FXSEL(SEL_CLOSE, message), this)) return FALSE;
  // The last main window ends the application; any other window is deleted.
  FXWindow* root = getRoot();
  for (FXWindow* w = root->getFirst(); w; w = w->getNext())
    if (w != this && w->isMemberOf(FXMETACLASS(FXMainWindow))) {
      delete this;
      return TRUE;
    }
  if (isMemberOf(FXMETACLASS(FXMainWindow))) {
    getApp()->exit(0);
    return TRUE;
  }
  delete this;
  return TRUE;
}

FXbool FXTopWindow::isMaximized() const {
  if (FXTopMDIChild* frame = FrameOf(this)) return frame->maximized();
  return xpos == 0 && ypos == 0 && width == getRoot()->getWidth() && height == getRoot()->getHeight();
}

FXbool FXTopWindow::isMinimized() const {
  FXTopMDIChild* frame = FrameOf(this);
  return frame && frame->minimized();
}

void FXTopWindow::setTitle(const FXString& name) {
  if (title == name) return;
  title = name;
  if (FXTopMDIChild* frame = FrameOf(this)) frame->update();
}

#define TABULON_PAD(setter, member) \
  void FXTopWindow::setter(FXint v) { \
    if (member != v) {              \
      member = v;                   \
      recalc();                     \
      update();                     \
    }                               \
  }
TABULON_PAD(setPadTop, padtop)
TABULON_PAD(setPadBottom, padbottom)
TABULON_PAD(setPadLeft, padleft)
TABULON_PAD(setPadRight, padright)
TABULON_PAD(setHSpacing, hspacing)
TABULON_PAD(setVSpacing, vspacing)

void FXTopWindow::setPackingHints(FXuint ph) {
  FXuint opts = (options & ~(PACK_UNIFORM_HEIGHT | PACK_UNIFORM_WIDTH)) | (ph & (PACK_UNIFORM_HEIGHT | PACK_UNIFORM_WIDTH));
  if (opts != options) {
    options = opts;
    recalc();
    update();
  }
}

FXuint FXTopWindow::getPackingHints() const { return options & (PACK_UNIFORM_HEIGHT | PACK_UNIFORM_WIDTH); }

void FXTopWindow::setDecorations(FXuint decorations) {
  options = (options & ~DECOR_ALL) | (decorations & DECOR_ALL);
}

FXuint FXTopWindow::getDecorations() const { return options & DECOR_ALL; }

void FXTopWindow::setIcon(FXIcon* ic) { icon = ic; }
void FXTopWindow::setMiniIcon(FXIcon* ic) { miniIcon = ic; }

long FXTopWindow::onFocusUp(FXObject* sender, FXSelector, void* ptr) {
  return FXShell::onFocusPrev(sender, FXSEL(SEL_FOCUS_PREV, 0), ptr);
}
long FXTopWindow::onFocusDown(FXObject* sender, FXSelector, void* ptr) {
  return FXShell::onFocusNext(sender, FXSEL(SEL_FOCUS_NEXT, 0), ptr);
}
long FXTopWindow::onFocusLeft(FXObject* sender, FXSelector, void* ptr) {
  return FXShell::onFocusPrev(sender, FXSEL(SEL_FOCUS_PREV, 0), ptr);
}
long FXTopWindow::onFocusRight(FXObject* sender, FXSelector, void* ptr) {
  return FXShell::onFocusNext(sender, FXSEL(SEL_FOCUS_NEXT, 0), ptr);
}

long FXTopWindow::onSessionNotify(FXObject*, FXSelector, void*) { return 0; }
long FXTopWindow::onSessionClosed(FXObject*, FXSelector, void*) {
  close(TRUE);
  return 1;
}

long FXTopWindow::onCmdMaximize(FXObject*, FXSelector, void*) {
  maximize(TRUE);
  return 1;
}
long FXTopWindow::onCmdMinimize(FXObject*, FXSelector, void*) {
  minimize(TRUE);
  return 1;
}
long FXTopWindow::onCmdRestore(FXObject*, FXSelector, void*) {
  restore(TRUE);
  return 1;
}
long FXTopWindow::onCmdClose(FXObject*, FXSelector, void*) {
  close(TRUE);
  return 1;
}
long FXTopWindow::onCmdSetStringValue(FXObject*, FXSelector, void* ptr) {
  setTitle(*static_cast<FXString*>(ptr));
  return 1;
}
long FXTopWindow::onCmdGetStringValue(FXObject*, FXSelector, void* ptr) {
  *static_cast<FXString*>(ptr) = getTitle();
  return 1;
}
long FXTopWindow::onCmdSetIconValue(FXObject*, FXSelector, void* ptr) {
  setIcon(*static_cast<FXIcon**>(ptr));
  return 1;
}
long FXTopWindow::onCmdGetIconValue(FXObject*, FXSelector, void* ptr) {
  *static_cast<FXIcon**>(ptr) = getIcon();
  return 1;
}

void FXTopWindow::save(FXStream& store) const {
  FXShell::save(store);
  store << title << icon << miniIcon << padtop << padbottom << padleft << padright << hspacing << vspacing;
}

void FXTopWindow::load(FXStream& store) {
  FXShell::load(store);
  store >> title >> icon >> miniIcon >> padtop >> padbottom >> padleft >> padright >> hspacing >> vspacing;
}

FXTopWindow::~FXTopWindow() {
  // Only a window still made has an owner to give the keys to: when the application ends, every
  // window is destroyed before any is deleted, and an owner may be gone before the windows it owns.
  if (getApp() && getApp() != (FXApp*)-1L && getApp()->activeWindow == this) {
    getApp()->activeWindow = nullptr;
    if (id()) GiveKeysToOwner(this);
  }
  DropFrame(this);
  forgetPlacement(this);
  // The children go after this body and take their hot keys out of the table on their way.
  delete accelTable;
  accelTable = nullptr;
  icon = miniIcon = (FXIcon*)-1L;
}
