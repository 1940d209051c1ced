// The toolkit's window on the framebuffer: every created window is one node of the graphics
// layer's window tree, held in the window's handle. Geometry, visibility, stacking and repaint
// requests go to that node; focus, grabs, selection, clipboard and drag and drop are kept by the
// application object, inside this one process.
#include <fox-1.6/fx.h>
#include <fox-1.6/fxkeys.h>
#include <fox-1.6/FXComposeContext.h>
#include <fox-1.6/FXTranslator.h>

#include <cstring>

#include "framebuffer/graphics/cursor.h"
#include "framebuffer/graphics/events.h"
#include "framebuffer/graphics/region.h"
#include "framebuffer/graphics/window.h"
#include "framebuffer/toolkit/backend.h"

using namespace FX;
using tabulon::toolkit::NodeOf;

namespace {

// The layout hints share the options word with other option bits. This mask picks out the part
// that setLayoutHints() may replace and getLayoutHints() returns.
constexpr FXuint kLayoutMask = 0x00000FFF;

// The node a child window hangs under: the parent's, or the screen's root for top-level windows.
GrWindow* ParentNode(const FXWindow* parent) {
  // A null parent gives a null node, and move() and position() then add no offset to the child's
  // coordinates.
  if (!parent) return nullptr;
  GrWindow* n = NodeOf(parent);
  return n;
}

// Adds up the toolkit positions from w upwards, stopping before the window that has no parent, so
// the root itself gives (0, 0). A child at (5, 7) in a top-level window at (100, 50) gives (105,
// 57). It reads no nodes, so it works for windows that are not created yet.
void ScreenOrigin(const FXWindow* w, FXint& x, FXint& y) {
  x = y = 0;
  for (; w && w->getParent(); w = w->getParent()) {
    x += w->getX();
    y += w->getY();
  }
}

}  // namespace

FXDEFMAP(FXWindow) FXWindowMap[] = {
    FXMAPFUNC(SEL_PAINT, 0, FXWindow::onPaint),
    FXMAPFUNC(SEL_MAP, 0, FXWindow::onMap),
    FXMAPFUNC(SEL_UNMAP, 0, FXWindow::onUnmap),
    FXMAPFUNC(SEL_CONFIGURE, 0, FXWindow::onConfigure),
    FXMAPFUNC(SEL_UPDATE, 0, FXWindow::onUpdate),
    FXMAPFUNC(SEL_MOTION, 0, FXWindow::onMotion),
    FXMAPFUNC(SEL_MOUSEWHEEL, 0, FXWindow::onMouseWheel),
    FXMAPFUNC(SEL_ENTER, 0, FXWindow::onEnter),
    FXMAPFUNC(SEL_LEAVE, 0, FXWindow::onLeave),
    FXMAPFUNC(SEL_LEFTBUTTONPRESS, 0, FXWindow::onLeftBtnPress),
    FXMAPFUNC(SEL_LEFTBUTTONRELEASE, 0, FXWindow::onLeftBtnRelease),
    FXMAPFUNC(SEL_MIDDLEBUTTONPRESS, 0, FXWindow::onMiddleBtnPress),
    FXMAPFUNC(SEL_MIDDLEBUTTONRELEASE, 0, FXWindow::onMiddleBtnRelease),
    FXMAPFUNC(SEL_RIGHTBUTTONPRESS, 0, FXWindow::onRightBtnPress),
    FXMAPFUNC(SEL_RIGHTBUTTONRELEASE, 0, FXWindow::onRightBtnRelease),
    FXMAPFUNC(SEL_BEGINDRAG, 0, FXWindow::onBeginDrag),
    FXMAPFUNC(SEL_ENDDRAG, 0, FXWindow::onEndDrag),
    FXMAPFUNC(SEL_DRAGGED, 0, FXWindow::onDragged),
    FXMAPFUNC(SEL_KEYPRESS, 0, FXWindow::onKeyPress),
    FXMAPFUNC(SEL_KEYRELEASE, 0, FXWindow::onKeyRelease),
    FXMAPFUNC(SEL_UNGRABBED, 0, FXWindow::onUngrabbed),
    FXMAPFUNC(SEL_DESTROY, 0, FXWindow::onDestroy),
    FXMAPFUNC(SEL_FOCUS_SELF, 0, FXWindow::onFocusSelf),
    FXMAPFUNC(SEL_FOCUSIN, 0, FXWindow::onFocusIn),
    FXMAPFUNC(SEL_FOCUSOUT, 0, FXWindow::onFocusOut),
    FXMAPFUNC(SEL_SELECTION_LOST, 0, FXWindow::onSelectionLost),
    FXMAPFUNC(SEL_SELECTION_GAINED, 0, FXWindow::onSelectionGained),
    FXMAPFUNC(SEL_SELECTION_REQUEST, 0, FXWindow::onSelectionRequest),
    FXMAPFUNC(SEL_CLIPBOARD_LOST, 0, FXWindow::onClipboardLost),
    FXMAPFUNC(SEL_CLIPBOARD_GAINED, 0, FXWindow::onClipboardGained),
    FXMAPFUNC(SEL_CLIPBOARD_REQUEST, 0, FXWindow::onClipboardRequest),
    FXMAPFUNC(SEL_DND_ENTER, 0, FXWindow::onDNDEnter),
    FXMAPFUNC(SEL_DND_LEAVE, 0, FXWindow::onDNDLeave),
    FXMAPFUNC(SEL_DND_MOTION, 0, FXWindow::onDNDMotion),
    FXMAPFUNC(SEL_DND_DROP, 0, FXWindow::onDNDDrop),
    FXMAPFUNC(SEL_DND_REQUEST, 0, FXWindow::onDNDRequest),
    FXMAPFUNC(SEL_QUERY_HELP, 0, FXWindow::onQueryHelp),
    FXMAPFUNC(SEL_QUERY_TIP, 0, FXWindow::onQueryTip),
    FXMAPFUNC(SEL_COMMAND, FXWindow::ID_SHOW, FXWindow::onCmdShow),
    FXMAPFUNC(SEL_COMMAND, FXWindow::ID_HIDE, FXWindow::onCmdHide),
    FXMAPFUNC(SEL_UPDATE, FXWindow::ID_TOGGLESHOWN, FXWindow::onUpdToggleShown),
    FXMAPFUNC(SEL_COMMAND, FXWindow::ID_TOGGLESHOWN, FXWindow::onCmdToggleShown),
    FXMAPFUNC(SEL_COMMAND, FXWindow::ID_RAISE, FXWindow::onCmdRaise),
    FXMAPFUNC(SEL_COMMAND, FXWindow::ID_LOWER, FXWindow::onCmdLower),
    FXMAPFUNC(SEL_COMMAND, FXWindow::ID_ENABLE, FXWindow::onCmdEnable),
    FXMAPFUNC(SEL_COMMAND, FXWindow::ID_DISABLE, FXWindow::onCmdDisable),
    FXMAPFUNC(SEL_UPDATE, FXWindow::ID_TOGGLEENABLED, FXWindow::onUpdToggleEnabled),
    FXMAPFUNC(SEL_COMMAND, FXWindow::ID_TOGGLEENABLED, FXWindow::onCmdToggleEnabled),
    FXMAPFUNC(SEL_COMMAND, FXWindow::ID_UPDATE, FXWindow::onCmdUpdate),
    FXMAPFUNC(SEL_COMMAND, FXWindow::ID_DELETE, FXWindow::onCmdDelete),
};

FXIMPLEMENT(FXWindow, FXDrawable, FXWindowMap, ARRAYNUMBER(FXWindowMap))

// The drag types are numbers into the application's name table; the two fixed ones are there from
// the start, the others are registered when the display opens.
FXDragType FXWindow::octetType = 0;
FXDragType FXWindow::deleteType = 0;
FXDragType FXWindow::textType = 0;
FXDragType FXWindow::utf8Type = 0;
FXDragType FXWindow::utf16Type = 0;
FXDragType FXWindow::colorType = 0;
FXDragType FXWindow::urilistType = 0;
const FXDragType FXWindow::stringType = 1;
const FXDragType FXWindow::imageType = 2;

const FXchar FXWindow::octetTypeName[] = "application/octet-stream";
const FXchar FXWindow::deleteTypeName[] = "DELETE";
const FXchar FXWindow::textTypeName[] = "text/plain";
const FXchar FXWindow::colorTypeName[] = "application/x-color";
const FXchar FXWindow::urilistTypeName[] = "text/uri-list";
const FXchar FXWindow::utf8TypeName[] = "UTF8_STRING";
const FXchar FXWindow::utf16TypeName[] = "text/utf16";

// ---- Construction -------------------------------------------------------------------------------

FXWindow::FXWindow() {
  parent = owner = first = last = next = prev = focus = nullptr;
  wk = 0;
  composeContext = nullptr;
  defaultCursor = dragCursor = nullptr;
  accelTable = nullptr;
  target = nullptr;
  message = 0;
  xpos = ypos = 0;
  backColor = 0;
  // save() and load() do not carry the flags, so a window filled in by load() starts with the
  // flags set here.
  flags = FLAG_DIRTY | FLAG_UPDATE | FLAG_RECALC;
  options = 0;
}

// The root window.
FXWindow::FXWindow(FXApp* a, FXVisual* vis) : FXDrawable(a, 1, 1) {
  parent = owner = first = last = next = prev = focus = nullptr;
  wk = 1;
  composeContext = nullptr;
  visual = vis;
  defaultCursor = a->getDefaultCursor(DEF_ARROW_CURSOR);
  dragCursor = a->getDefaultCursor(DEF_ARROW_CURSOR);
  accelTable = nullptr;
  target = nullptr;
  message = 0;
  xpos = ypos = 0;
  backColor = 0;
  // The root counts as focused from the start, so setFocus() on a window directly below it finds a
  // focused parent and sends SEL_FOCUSIN.
  flags = FLAG_DIRTY | FLAG_UPDATE | FLAG_RECALC | FLAG_SHOWN | FLAG_ENABLED | FLAG_FOCUSED;
  options = LAYOUT_FIX_X | LAYOUT_FIX_Y | LAYOUT_FIX_WIDTH | LAYOUT_FIX_HEIGHT;
}

// A top-level window: a child of the root, owned by another window or by none.
FXWindow::FXWindow(FXApp* a, FXWindow* own, FXuint opts, FXint x, FXint y, FXint w, FXint h)
    : FXDrawable(a, w, h) {
  parent = a->getRootWindow();
  owner = own;
  first = last = next = focus = nullptr;
  // The new window joins the end of the root's child list. The old last child must be read before
  // parent->last is overwritten.
  prev = parent->last;
  if (prev) prev->next = this;
  else parent->first = this;
  parent->last = this;
  wk = 1;
  composeContext = nullptr;
  visual = parent->getVisual();
  defaultCursor = a->getDefaultCursor(DEF_ARROW_CURSOR);
  dragCursor = a->getDefaultCursor(DEF_ARROW_CURSOR);
  accelTable = nullptr;
  target = nullptr;
  message = 0;
  xpos = x;
  ypos = y;
  backColor = a->getBaseColor();
  // FLAG_SHOWN is left out, so create() makes the node but leaves the window hidden until show()
  // is called.
  flags = FLAG_DIRTY | FLAG_UPDATE | FLAG_RECALC | FLAG_SHELL;
  options = opts;
}

FXWindow::FXWindow(FXComposite* p, FXuint opts, FXint x, FXint y, FXint w, FXint h)
    : FXDrawable(p->getApp(), w, h) {
  parent = p;
  // A child window is owned by its parent, so walking up the owners from a child leads to its
  // top-level window and on to that window's owner.
  owner = p;
  first = last = next = focus = nullptr;
  prev = parent->last;
  if (prev) prev->next = this;
  else parent->first = this;
  parent->last = this;
  wk = 1;
  composeContext = nullptr;
  visual = p->getVisual();
  defaultCursor = getApp()->getDefaultCursor(DEF_ARROW_CURSOR);
  dragCursor = getApp()->getDefaultCursor(DEF_ARROW_CURSOR);
  accelTable = nullptr;
  target = nullptr;
  message = 0;
  xpos = x;
  ypos = y;
  backColor = getApp()->getBaseColor();
  // FLAG_SHOWN is set, so create() goes on to show() the child. FLAG_ENABLED is not, so the button
  // and key handlers turn input away until enable() is called.
  flags = FLAG_DIRTY | FLAG_UPDATE | FLAG_RECALC | FLAG_SHOWN;
  options = opts;
  // A child added to a laid-out window needs a place in it.
  parent->recalc();
}

FXWindow::~FXWindow() {
  // Inside a destructor this call runs FXWindow::destroy(), not an override in a derived class. It
  // comes first because it still needs the handle and the application pointer.
  destroy();
  delete composeContext;
  composeContext = (FXComposeContext*)-1L;
  if (prev) prev->next = next;
  else if (parent) parent->first = next;
  if (next) next->prev = prev;
  else if (parent) parent->last = prev;
  // Only the parent's pointer is dropped. killFocus() would send SEL_FOCUSOUT to an object that is
  // already being taken apart.
  if (parent && parent->focus == this) parent->changeFocus(nullptr);
  if (parent) parent->recalc();
  FXApp* a = getApp();
  // The pointers below are cleared here even though destroy() clears some of them, because
  // destroy() returns early for a window without a handle. A pointer left behind would lead the
  // application into freed memory.
  if (a && a != (FXApp*)-1L) {
    if (a->refresher == this) a->refresher = nullptr;
    if (a->refresherstop == this) a->refresherstop = nullptr;
    if (a->activeWindow == this) a->activeWindow = nullptr;
    if (a->cursorWindow == this) a->cursorWindow = nullptr;
    if (a->mouseGrabWindow == this) a->mouseGrabWindow = nullptr;
    if (a->keyboardGrabWindow == this) a->keyboardGrabWindow = nullptr;
    if (a->keyWindow == this) a->keyWindow = nullptr;
    if (a->selectionWindow == this) a->selectionWindow = nullptr;
    if (a->clipboardWindow == this) a->clipboardWindow = nullptr;
    if (a->dropWindow == this) a->dropWindow = nullptr;
    if (a->dragWindow == this) a->dragWindow = nullptr;
    if ((FXWindow*)a->popupWindow == this) a->popupWindow = nullptr;
    tabulon::toolkit::ForgetModalWindow(a->invocation, this);
  }
  // The links are set to -1 rather than null, so a dead window does not look like a live one that
  // merely has no relatives.
  parent = owner = first = last = next = prev = focus = (FXWindow*)-1L;
  defaultCursor = dragCursor = (FXCursor*)-1L;
  // A window that made its own key table (a menu pane does) leaves it to this destructor; a
  // top-level window has deleted its own already.
  if (accelTable != (FXAccelTable*)-1L) delete accelTable;
  accelTable = (FXAccelTable*)-1L;
  target = (FXObject*)-1L;
}

// ---- Tree queries -------------------------------------------------------------------------------

FXWindow* FXWindow::getShell() const {
  // Climbs until the grandparent is null, which stops at the direct child of the root. Called on
  // the root, it returns the root itself.
  const FXWindow* w = this;
  while (w->parent && w->parent->parent) w = w->parent;
  return const_cast<FXWindow*>(w);
}

FXWindow* FXWindow::getRoot() const {
  const FXWindow* w = this;
  while (w->parent) w = w->parent;
  return const_cast<FXWindow*>(w);
}

bool FXWindow::isShell() const { return (flags & FLAG_SHELL) != 0; }

// Follows owners, not parents, so a top-level window owned by this one counts although its parent
// is the root. A window counts as its own owner, and null gives false.
bool FXWindow::isOwnerOf(const FXWindow* window) const {
  for (; window; window = window->owner)
    if (window == this) return true;
  return false;
}

// Follows parents and starts at the window itself, so a window is reported as a child of itself.
bool FXWindow::isChildOf(const FXWindow* window) const {
  for (const FXWindow* w = this; w; w = w->parent)
    if (w == window) return true;
  return false;
}

// True for the window itself as well, which reparent() relies on to refuse putting a window under
// itself or under one of its descendants.
bool FXWindow::containsChild(const FXWindow* child) const {
  for (; child; child = child->parent)
    if (child == this) return true;
  return false;
}

// Searches from the last child to the first, so where siblings overlap the later one wins. That
// order is the sibling list's, which raise() and lower() do not change. Hidden children are
// skipped and only direct children are looked at. The right and bottom edges are exclusive: a
// child at 10 with width 20 covers 10 to 29.
FXWindow* FXWindow::getChildAt(FXint x, FXint y) const {
  for (FXWindow* c = last; c; c = c->prev)
    if (c->shown() && c->xpos <= x && c->ypos <= y && x < c->xpos + c->width && y < c->ypos + c->height) return c;
  return nullptr;
}

FXint FXWindow::numChildren() const {
  FXint n = 0;
  for (FXWindow* c = first; c; c = c->next) ++n;
  return n;
}

FXint FXWindow::indexOfChild(const FXWindow* window) const {
  FXint i = 0;
  for (FXWindow* c = first; c; c = c->next, ++i)
    if (c == window) return i;
  return -1;
}

FXWindow* FXWindow::childAtIndex(FXint index) const {
  if (index < 0) return nullptr;
  // Index 2 follows two links from the first child. An index past the end runs off the list and
  // returns null.
  FXWindow* c = first;
  while (c && index--) c = c->next;
  return c;
}

// Takes each ancestor of a, nearest first, and looks for it among the ancestors of b, so the first
// hit is the closest common one. Both chains include the windows themselves: if a contains b, the
// answer is a. Windows in separate trees give null.
FXWindow* FXWindow::commonAncestor(FXWindow* a, FXWindow* b) {
  if (!a || !b) return nullptr;
  for (FXWindow* x = a; x; x = x->parent)
    for (FXWindow* y = b; y; y = y->parent)
      if (x == y) return x;
  return nullptr;
}

// True if b comes later than a in the same sibling list. The test is strict, so a window is not
// before itself, and a must not be null.
bool FXWindow::before(const FXWindow* a, const FXWindow* b) {
  while (a->next) {
    a = a->next;
    if (a == b) return true;
  }
  return false;
}

bool FXWindow::after(const FXWindow* a, const FXWindow* b) {
  while (a->prev) {
    a = a->prev;
    if (a == b) return true;
  }
  return false;
}

// Searches depth first, testing a window ahead of its children and earlier children ahead of later
// ones. If several windows carry the flag, the first in that order is returned.
FXWindow* FXWindow::findDefault(FXWindow* window) {
  if (!window) return nullptr;
  if (window->flags & FLAG_DEFAULT) return window;
  for (FXWindow* c = window->first; c; c = c->next)
    if (FXWindow* d = findDefault(c)) return d;
  return nullptr;
}

// The same depth-first search as findDefault(), for FLAG_INITIAL.
FXWindow* FXWindow::findInitial(FXWindow* window) {
  if (!window) return nullptr;
  if (window->flags & FLAG_INITIAL) return window;
  for (FXWindow* c = window->first; c; c = c->next)
    if (FXWindow* d = findInitial(c)) return d;
  return nullptr;
}

bool FXWindow::doesOverrideRedirect() const { return false; }
bool FXWindow::doesSaveUnder() const { return false; }
bool FXWindow::isComposite() const { return false; }
void FXWindow::addColormapWindows() {}
void FXWindow::remColormapWindows() {}

// ---- Size and layout ----------------------------------------------------------------------------

FXint FXWindow::getDefaultWidth() { return 1; }
FXint FXWindow::getDefaultHeight() { return 1; }
// The given height is ignored. Going through getDefaultWidth() means that a class which overrides
// only the default size gets a matching answer here too.
FXint FXWindow::getWidthForHeight(FXint) { return getDefaultWidth(); }
FXint FXWindow::getHeightForWidth(FXint) { return getDefaultHeight(); }

// Only records the position; the node is not moved here. recalc() marks the window dirty, and that
// flag is what keeps a later move() to the same x from returning early.
void FXWindow::setX(FXint x) {
  xpos = x;
  recalc();
}

void FXWindow::setY(FXint y) {
  ypos = y;
  recalc();
}

// Unlike setX(), this resizes the node at once. recalc() then marks this window and its parents
// dirty so that the new size is taken into the layout. Negative widths become 0.
void FXWindow::setWidth(FXint w) {
  if (w < 0) w = 0;
  if (width != w) {
    resize(w, height);
    recalc();
  }
}

void FXWindow::setHeight(FXint h) {
  if (h < 0) h = 0;
  if (height != h) {
    resize(width, h);
    recalc();
  }
}

void FXWindow::setLayoutHints(FXuint lout) {
  // Replaces the bits under the mask and keeps the rest: options 0x12345 with hints 0x00F01 become
  // 0x12F01. Bits of lout outside the mask are dropped.
  FXuint opts = (options & ~kLayoutMask) | (lout & kLayoutMask);
  if (options != opts) {
    options = opts;
    recalc();
  }
}

FXuint FXWindow::getLayoutHints() const { return options & kLayoutMask; }

// Runs up to the root, so one changed child marks the whole chain above it dirty. Siblings and
// children are not marked.
void FXWindow::recalc() {
  if (parent) parent->recalc();
  flags |= FLAG_DIRTY;
}

// This base version places no children and only clears the flag. An override has to clear
// FLAG_DIRTY too, because a window that stays dirty is not mapped by move(), resize(), position()
// or show().
void FXWindow::layout() { flags &= ~FLAG_DIRTY; }

// Sends SEL_UPDATE to this window and then to its whole subtree, parents ahead of children.
void FXWindow::forceRefresh() {
  handle(this, FXSEL(SEL_UPDATE, 0), nullptr);
  for (FXWindow* c = first; c; c = c->next) c->forceRefresh();
}

// A window shown while its layout was pending goes on the screen once the layout is done.
#define MapWhenLaidOut()                                                                      \
  do {                                                                                        \
    GrWindow* laid = NodeOf(this);                                                            \
    if (laid && (flags & FLAG_SHOWN) && !(flags & FLAG_DIRTY) && !laid->Mapped()) laid->Show(); \
  } while (0)

void FXWindow::move(FXint x, FXint y) {
  // An unchanged position may be skipped only when the window is clean. A dirty one may hold a
  // position from setX() or setY() that its node has not received, or may still need its layout.
  if (!(flags & FLAG_DIRTY) && x == xpos && y == ypos) return;
  xpos = x;
  ypos = y;
  if (GrWindow* node = NodeOf(this)) {
    GrWindow* pn = ParentNode(parent);
    // The parent node's x0 and y0 are added to the parent-relative position. With x0 = 100 and x =
    // 5 the node is moved to 105.
    node->Move(x + (pn ? pn->x0 : 0), y + (pn ? pn->y0 : 0));
  }
  // A pending layout waits until the window has a real size: at width 1 or height 0 it stays
  // dirty, and so unmapped.
  if ((flags & FLAG_DIRTY) && width > 1 && height > 0) layout();
  MapWhenLaidOut();
}

void FXWindow::resize(FXint w, FXint h) {
  if (w < 0) w = 0;
  if (h < 0) h = 0;
  // As in move(), a dirty window goes on even when its size is unchanged, so that its layout is
  // done.
  if (!(flags & FLAG_DIRTY) && w == width && h == height) return;
  width = w;
  height = h;
  if (GrWindow* node = NodeOf(this)) {
    // The shape is given relative to the node's own corner, so a resize replaces the rectangle and
    // leaves the position alone.
    GrRegion r;
    r.SetRect(GrRect{0, 0, w, h});
    node->SetShape(r);
  }
  // There is no test for FLAG_DIRTY here: getting past the early return already means that the
  // window is dirty or its size has changed.
  if (w > 1 && h > 0) layout();
  MapWhenLaidOut();
}

void FXWindow::position(FXint x, FXint y, FXint w, FXint h) {
  if (w < 0) w = 0;
  if (h < 0) h = 0;
  // Must be worked out before width and height are overwritten, since both the shape and the
  // layout below depend on it.
  bool resized = w != width || h != height;
  if (x != xpos || y != ypos || resized) {
    xpos = x;
    ypos = y;
    width = w;
    height = h;
    if (resized) {
      if (GrWindow* node = NodeOf(this)) {
        GrRegion r;
        r.SetRect(GrRect{0, 0, w, h});
        node->SetShape(r);
      }
    }
  }
  // The node is moved even when the numbers did not change, because setX() and setY() store a
  // position without passing it to the node.
  if (GrWindow* node = NodeOf(this)) {
    GrWindow* pn = ParentNode(parent);
    node->Move(x + (pn ? pn->x0 : 0), y + (pn ? pn->y0 : 0));
  }
  // A width of 1 is enough here, whereas move() and resize() need more than 1. A move alone does
  // not cause a layout if the window is clean.
  if (width > 0 && height > 0 && ((flags & FLAG_DIRTY) || resized)) layout();
  MapWhenLaidOut();
}

// ---- Creation -----------------------------------------------------------------------------------

void FXWindow::create() {
  // A second call does nothing, and before the application is initialized no node is made at all.
  if (xid) return;
  if (!getApp()->isInitialized()) return;
  // fxerror() ends the program, so the code below can count on the parent's handle and on a visual
  // being there.
  if (!parent->id()) fxerror("%s::create: trying to create window before creating parent window.\n", getClassName());
  if (owner && !owner->id())
    fxerror("%s::create: trying to create window before creating owner window.\n", getClassName());
  if (!visual) fxerror("%s::create: trying to create window without a visual.\n", getClassName());
  // The visual and the cursors are made ahead of the node, so they are ready if show() puts the
  // window on the screen below.
  visual->create();
  if (defaultCursor) defaultCursor->create();
  if (dragCursor) dragCursor->create();
  GrWindow* pn = NodeOf(parent);
  // The node is given this window as its last argument; handleDrag() later gets from a node back
  // to its window through the node's user pointer.
  auto* node = new GrWindow(pn, xpos + pn->x0, ypos + pn->y0, width, height, this);
  // The handle is the node's address itself, so a non-zero xid stands for a created window
  // throughout this class.
  xid = reinterpret_cast<FXID>(node);
  GrRegion shape;
  shape.SetRect(GrRect{0, 0, width, height});
  node->SetShape(shape);
  // Balanced by the decrement in destroy().
  getApp()->windowCount++;
  if (flags & FLAG_SHOWN) {
    // show() returns at once if the flag is already set, so it is cleared first and show() sets it
    // again. A new window is normally still dirty; its node is then mapped by the move(), resize()
    // or position() that completes its layout.
    flags &= ~FLAG_SHOWN;
    show();
  }
}

// Takes over a handle only if the window has none. The rest of the class treats that handle as a
// node address.
void FXWindow::attach(FXID w) {
  if (!xid) xid = w;
}

// Lets go of the handle without deleting the node, which is the difference from destroy().
void FXWindow::detach() {
  if (visual) visual->detach();
  if (defaultCursor) defaultCursor->detach();
  if (dragCursor) dragCursor->detach();
  if (xid) {
    FXApp* a = getApp();
    if (a->mouseGrabWindow == this) a->mouseGrabWindow = nullptr;
    if (a->keyboardGrabWindow == this) a->keyboardGrabWindow = nullptr;
    xid = 0;
  }
}

void FXWindow::destroy() {
  if (!xid) return;
  FXApp* a = getApp();
  GrWindow* node = NodeOf(this);
  // The graphics layer's root node is never deleted from here, nor is any node while the
  // application is not initialized.
  if (a->isInitialized() && node != GrGetRootWindow()) delete node;
  if (a->mouseGrabWindow == this) a->mouseGrabWindow = nullptr;
  if (a->keyboardGrabWindow == this) a->keyboardGrabWindow = nullptr;
  if (a->cursorWindow == this) a->cursorWindow = nullptr;
  if (a->refresher == this) a->refresher = nullptr;
  if (a->windowCount) a->windowCount--;
  // With the handle cleared a second destroy() returns at once, so the destructor may call it
  // after an explicit destroy().
  xid = 0;
}

void FXWindow::createComposeContext() {
  if (!composeContext) {
    composeContext = new FXComposeContext(getApp(), this, 0);
    // The context is made on first demand. Its own create() is run only if this window already has
    // a handle.
    if (xid) composeContext->create();
  }
}

void FXWindow::destroyComposeContext() {
  delete composeContext;
  // Back to null, so that createComposeContext() can build a new one later.
  composeContext = nullptr;
}

// ---- Shapes -------------------------------------------------------------------------------------

// The tree shapes a node by a region; the toolkit's shaped windows (bitmaps, icons) keep their
// rectangle here, which is what every window of the programs uses.
void FXWindow::setShape(const FXRegion&) { clearShape(); }
void FXWindow::setShape(FXBitmap*) { clearShape(); }
void FXWindow::setShape(FXIcon*) { clearShape(); }

// Sets the same full rectangle that create() gives the node. Without a node there is nothing to
// do, since create() will set it.
void FXWindow::clearShape() {
  if (GrWindow* node = NodeOf(this)) {
    GrRegion r;
    r.SetRect(GrRect{0, 0, width, height});
    node->SetShape(r);
  }
}

// ---- Visibility and stacking --------------------------------------------------------------------

void FXWindow::show() {
  if (flags & FLAG_SHOWN) return;
  // The flag records the wish even when there is no node yet; create() acts on it later.
  flags |= FLAG_SHOWN;
  GrWindow* node = NodeOf(this);
  // Shown before its layout is done, the node is mapped by the next GUI update walk.
  if (node && !(flags & FLAG_DIRTY) && !node->Mapped()) node->Show();
}

void FXWindow::hide() {
  if (!(flags & FLAG_SHOWN)) return;
  // Focus is given up while the window still counts as shown, so the focus-out handlers run before
  // its state changes and no hidden window keeps the focus.
  killFocus();
  flags &= ~FLAG_SHOWN;
  if (GrWindow* node = NodeOf(this)) node->Hide();
}

// Tells only this window's own flag. It is also true for a window whose parent is hidden.
bool FXWindow::shown() const { return (flags & FLAG_SHOWN) != 0; }

void FXWindow::raise() {
  if (GrWindow* node = NodeOf(this)) node->Raise();
}

void FXWindow::lower() {
  if (GrWindow* node = NodeOf(this)) node->Lower();
}

void FXWindow::reparent(FXWindow* father, FXWindow* other) {
  if (!father) fxerror("%s::reparent: NULL parent specified.\n", getClassName());
  if (!parent) fxerror("%s::reparent: cannot reparent root window.\n", getClassName());
  if (parent == getRoot() || father == getRoot())
    fxerror("%s::reparent: cannot reparent toplevel window.\n", getClassName());
  if (other && father != other->parent) fxerror("%s::reparent: wrong parent for other.\n", getClassName());
  // The window is already in the wanted place, so focus and layout are left undisturbed.
  if (father == parent && next == other) return;
  if (containsChild(father)) fxerror("%s::reparent: new parent is child of window.\n", getClassName());
  // Both windows must be created or neither, so that the node tree can follow the toolkit's tree.
  if (xid && !father->id()) fxerror("%s::reparent: new parent not created yet.\n", getClassName());
  if (!xid && father->id()) fxerror("%s::reparent: window not created yet.\n", getClassName());
  // Focus and layout of the old parent are dealt with while the window is still linked to it.
  // After the relinking both calls would reach the new parent.
  killFocus();
  parent->recalc();
  if (prev) prev->next = next;
  else parent->first = next;
  if (next) next->prev = prev;
  else parent->last = prev;
  parent = father;
  owner = father;
  next = other;
  // Read only after the unlinking above, because both parents may be the same. With children A, B,
  // C and A moved in front of C, the list is B, C by now, so prev becomes B. A null other appends
  // the window at the end.
  prev = other ? other->prev : parent->last;
  if (prev) prev->next = this;
  else parent->first = this;
  if (next) next->prev = this;
  else parent->last = this;
  if (xid && father->id()) NodeOf(this)->Reparent(NodeOf(father));
  // This second recalc() marks the chain above the new parent.
  recalc();
}

// ---- Repaint ------------------------------------------------------------------------------------

void FXWindow::update(FXint x, FXint y, FXint w, FXint h) const {
  GrWindow* node = NodeOf(this);
  if (!node) return;
  // An area wholly outside the window is dropped here, before the clipping.
  if (x >= width || y >= height || x + w <= 0 || y + h <= 0) return;
  if (x < 0) {
    // Moving the left edge to 0 takes the hidden part off the width: x = -10 with w = 30 becomes x
    // = 0 with w = 20.
    w += x;
    x = 0;
  }
  if (y < 0) {
    h += y;
    y = 0;
  }
  // The far edges are cut to the window: with a width of 100, x = 90 and w = 30 leave w = 10.
  if (x + w > width) w = width - x;
  if (y + h > height) h = height - y;
  if (w <= 0 || h <= 0) return;
  // The node takes corner coordinates, not a width and height.
  node->Invalidate(GrRect{x, y, x + w, y + h});
}

void FXWindow::update() const { update(0, 0, width, height); }

// The pixels come from the exposure the event loop fetches: nothing is painted ahead of it.
void FXWindow::repaint(FXint, FXint, FXint, FXint) const {}
void FXWindow::repaint() const {}

// No pixels are moved. The whole area is repainted in its new state, and dx and dy only decide
// whether there is anything to do.
void FXWindow::scroll(FXint x, FXint y, FXint w, FXint h, FXint dx, FXint dy) const {
  GrWindow* node = NodeOf(this);
  if (node && (dx || dy)) node->Invalidate(GrRect{x, y, x + w, y + h});
}

// ---- Input state --------------------------------------------------------------------------------

bool FXWindow::isEnabled() const { return (flags & FLAG_ENABLED) != 0; }
bool FXWindow::isActive() const { return (flags & FLAG_ACTIVE) != 0; }
// Classes that take keyboard input override this. With false, onFocusSelf() accepts the focus only
// for a top-level window.
bool FXWindow::canFocus() const { return false; }
bool FXWindow::hasFocus() const { return (flags & FLAG_FOCUSED) != 0; }

// Starts at the application's focus window and climbs, so it is true for that window and for its
// ancestors.
bool FXWindow::inFocusChain() const {
  for (FXWindow* f = getApp()->getFocusWindow(); f; f = f->parent)
    if (f == this) return true;
  return false;
}

// Each parent remembers one focus child, and the focus is the path through these pointers. The old
// sibling loses it first. If there was none, the parent may itself be outside the path, so it is
// asked to take the focus first, and so on upwards.
void FXWindow::setFocus() {
  if (parent && parent->focus != this) {
    if (parent->focus) parent->focus->killFocus();
    else parent->setFocus();
    parent->changeFocus(this);
    // If the parent lacks the focus, the child is only remembered; onFocusIn() of the parent
    // passes SEL_FOCUSIN on when the focus arrives there.
    if (parent->hasFocus()) handle(this, FXSEL(SEL_FOCUSIN, 0), nullptr);
  }
  flags |= FLAG_HELP;
}

// Works from the innermost window outwards. The child's killFocus() clears this window's focus
// pointer, so onFocusOut() below has no child left to tell a second time.
void FXWindow::killFocus() {
  if (parent && parent->focus == this) {
    if (focus) focus->killFocus();
    if (hasFocus()) handle(this, FXSEL(SEL_FOCUSOUT, 0), nullptr);
    parent->changeFocus(nullptr);
  }
  flags &= ~FLAG_HELP;
}

// Changes the pointer only. The focus messages are sent by setFocus() and killFocus().
void FXWindow::changeFocus(FXWindow* child) { focus = child; }

void FXWindow::setDefault(FXbool enable) {
  switch (enable) {
    case FALSE: flags &= ~FLAG_DEFAULT; break;
    case TRUE: flags |= FLAG_DEFAULT; break;
    default:
      // A value that is neither TRUE nor FALSE hands the decision to the initial flag: the window
      // marked initial becomes the default again, and others lose the mark.
      if (flags & FLAG_INITIAL) flags |= FLAG_DEFAULT;
      else flags &= ~FLAG_DEFAULT;
      break;
  }
}

bool FXWindow::isDefault() const { return (flags & FLAG_DEFAULT) != 0; }

void FXWindow::setInitial(bool enable) {
  if (enable) flags |= FLAG_INITIAL;
  else flags &= ~FLAG_INITIAL;
}

bool FXWindow::isInitial() const { return (flags & FLAG_INITIAL) != 0; }

void FXWindow::enable() { flags |= FLAG_ENABLED; }

void FXWindow::disable() {
  // Focus goes first, so the focus-out handlers still see an enabled window.
  killFocus();
  flags &= ~FLAG_ENABLED;
  if (getApp()->keyboardGrabWindow == this) getApp()->keyboardGrabWindow = nullptr;
}

// Registers the key in the nearest table found going up from this window, with separate messages
// for press and release. If no window on the way has a table, nothing is registered.
void FXWindow::addHotKey(FXHotKey code) {
  for (FXWindow* w = this; w; w = w->parent) {
    if (w->accelTable) {
      w->accelTable->addAccel(code, this, FXSEL(SEL_KEYPRESS, ID_HOTKEY), FXSEL(SEL_KEYRELEASE, ID_HOTKEY));
      return;
    }
  }
}

// Repeats the walk of addHotKey(), so it has to run while the window still hangs below the same
// table. After a move to another parent it would search a different chain.
void FXWindow::remHotKey(FXHotKey code) {
  for (FXWindow* w = this; w; w = w->parent) {
    if (w->accelTable) {
      w->accelTable->removeAccel(code);
      return;
    }
  }
}

// ---- Cursors and grabs --------------------------------------------------------------------------

void FXWindow::setDefaultCursor(FXCursor* cur) {
  if (cur == defaultCursor) return;
  if (!cur) fxerror("%s::setDefaultCursor: NULL cursor argument.\n", getClassName());
  if (xid) {
    if (!cur->id()) cur->create();
    // The cursor on the screen changes at once only if the pointer is in this window, the window
    // holds no mouse grab (the drag cursor is showing then) and no wait is in progress. Otherwise
    // it is only stored.
    if (getApp()->mouseGrabWindow != this && getApp()->cursorWindow == this && getApp()->waitCount == 0)
      GrSetCursor(reinterpret_cast<GrCursor*>(cur->id()));
  }
  defaultCursor = cur;
}

void FXWindow::setDragCursor(FXCursor* cur) {
  if (cur == dragCursor) return;
  if (!cur) fxerror("%s::setDragCursor: NULL cursor argument.\n", getClassName());
  if (xid) {
    if (!cur->id()) cur->create();
    // The counterpart of the test in setDefaultCursor(): the drag cursor is on the screen only
    // while this window holds the grab.
    if (getApp()->mouseGrabWindow == this && getApp()->waitCount == 0)
      GrSetCursor(reinterpret_cast<GrCursor*>(cur->id()));
  }
  dragCursor = cur;
}

FXint FXWindow::getCursorPosition(FXint& x, FXint& y, FXuint& buttons) const {
  GrWindow* node = NodeOf(this);
  // Without a node the result is 0 and the three outputs are left as they were.
  if (!node) return 0;
  int32_t px = 0, py = 0;
  uint32_t raw = 0;
  GrGetPointer(&px, &py, &raw);
  x = px - node->x0;
  y = py - node->y0;
  // The application's record of held buttons and modifiers, in the toolkit's masks.
  buttons = static_cast<FXuint>(getApp()->event.state);
  return 1;
}

// The pointer is not moved, and the 0 tells the caller so.
FXint FXWindow::setCursorPosition(FXint, FXint) { return 0; }

void FXWindow::grab() {
  if (!xid) return;
  if (dragCursor && !dragCursor->id()) dragCursor->create();
  // This only warns; the grab goes ahead.
  if (!(flags & FLAG_SHOWN)) fxwarning("%s::grab: Window is not visible.\n", getClassName());
  FXApp* a = getApp();
  // The previous holder hears that it lost the grab. Grabbing again from the same window sends
  // nothing.
  if (a->mouseGrabWindow && a->mouseGrabWindow != this)
    a->mouseGrabWindow->handle(this, FXSEL(SEL_UNGRABBED, 0), &a->event);
  if (a->waitCount == 0 && dragCursor && dragCursor->id()) GrSetCursor(reinterpret_cast<GrCursor*>(dragCursor->id()));
  a->mouseGrabWindow = this;
}

// Sends no SEL_UNGRABBED: that message goes out when another window takes the grab over. While a
// wait is in progress the cursor is left alone.
void FXWindow::ungrab() {
  if (!xid) return;
  FXApp* a = getApp();
  a->mouseGrabWindow = nullptr;
  if (a->waitCount == 0 && defaultCursor && defaultCursor->id())
    GrSetCursor(reinterpret_cast<GrCursor*>(defaultCursor->id()));
}

bool FXWindow::grabbed() const { return getApp()->mouseGrabWindow == this; }

void FXWindow::grabKeyboard() {
  if (xid) getApp()->keyboardGrabWindow = this;
}

void FXWindow::ungrabKeyboard() {
  if (xid && getApp()->keyboardGrabWindow == this) getApp()->keyboardGrabWindow = nullptr;
}

bool FXWindow::grabbedKeyboard() const { return getApp()->keyboardGrabWindow == this; }

bool FXWindow::underCursor() const { return getApp()->cursorWindow == this; }

// ---- Selection, clipboard, drag and drop: all inside this process ------------------------------

namespace {

// Replaces the list with a private copy. The old list is freed first, so types must not point into
// it. A null list or a count of 0 leaves it empty, which is how Release() and endDrag() clear it.
void CopyTypes(FXDragType*& list, FXuint& count, const FXDragType* types, FXuint n) {
  FXFREE(&list);
  count = 0;
  if (types && n) {
    FXMEMDUP(&list, types, FXDragType, n);
    count = n;
  }
}

// One of the three things a window can own (the selection, the clipboard, a drag): the
// application's owner and type list for it, and the messages that tell an owner it gained or lost
// it and ask it for its data. A drag is begun and ended, not gained or lost.
struct Ownership {
  // These are references to the application's own fields, so an Ownership can be a temporary:
  // assigning to owner or types changes the application directly.
  FXWindow*& owner;
  FXDragType*& types;
  FXuint& count;
  FXuint lost, gained, request;

  // Makes w the owner and records the types it offers. It fails for a window that is not created
  // or has no types, and then the present owner stays.
  bool Acquire(FXWindow* w, FXEvent* event, const FXDragType* list, FXuint n) {
    if (!w->id() || !list || !n) return false;
    if (owner && owner != w) {
      // The old owner gets its message while it is still recorded as owner and its type list is
      // still in place.
      owner->handle(w, FXSEL(lost, 0), event);
      owner = nullptr;
    }
    CopyTypes(types, count, list, n);
    // A window that is already the owner only has its type list replaced; it gets no second
    // message.
    if (owner != w) {
      owner = w;
      w->handle(w, FXSEL(gained, 0), event);
    }
    return true;
  }

  bool Release(FXWindow* w, FXEvent* event) {
    if (owner != w) return false;
    // The handler runs before the owner and types are cleared, so it can still query them.
    w->handle(w, FXSEL(lost, 0), event);
    owner = nullptr;
    CopyTypes(types, count, nullptr, 0);
    return true;
  }
};

}  // namespace

// The application's fields are the window's to use (it is the application's friend), so each
// member names them here and the one piece of code above does the rest.
#define TOOLKIT_OWNERSHIP(a, origin)                                                                          \
  ((origin) == FROM_SELECTION                                                                                 \
       ? Ownership{(a)->selectionWindow, (a)->xselTypeList, (a)->xselNumTypes, SEL_SELECTION_LOST,            \
                   SEL_SELECTION_GAINED, SEL_SELECTION_REQUEST}                                               \
   : (origin) == FROM_CLIPBOARD                                                                               \
       ? Ownership{(a)->clipboardWindow, (a)->xcbTypeList, (a)->xcbNumTypes, SEL_CLIPBOARD_LOST,              \
                   SEL_CLIPBOARD_GAINED, SEL_CLIPBOARD_REQUEST}                                               \
       : Ownership{(a)->dragWindow, (a)->xdndTypeList, (a)->xdndNumTypes, 0, 0, SEL_DND_REQUEST})

bool FXWindow::hasSelection() const { return getApp()->selectionWindow == this; }

bool FXWindow::acquireSelection(const FXDragType* types, FXuint numtypes) {
  FXApp* a = getApp();
  return TOOLKIT_OWNERSHIP(a, FROM_SELECTION).Acquire(this, &a->event, types, numtypes);
}

bool FXWindow::releaseSelection() {
  FXApp* a = getApp();
  return TOOLKIT_OWNERSHIP(a, FROM_SELECTION).Release(this, &a->event);
}

bool FXWindow::hasClipboard() const { return getApp()->clipboardWindow == this; }

bool FXWindow::acquireClipboard(const FXDragType* types, FXuint numtypes) {
  FXApp* a = getApp();
  return TOOLKIT_OWNERSHIP(a, FROM_CLIPBOARD).Acquire(this, &a->event, types, numtypes);
}

bool FXWindow::releaseClipboard() {
  FXApp* a = getApp();
  return TOOLKIT_OWNERSHIP(a, FROM_CLIPBOARD).Release(this, &a->event);
}

void FXWindow::dropEnable() { flags |= FLAG_DROPTARGET; }
void FXWindow::dropDisable() { flags &= ~FLAG_DROPTARGET; }
bool FXWindow::isDropEnabled() const { return (flags & FLAG_DROPTARGET) != 0; }
bool FXWindow::isDragging() const { return getApp()->dragWindow == this; }

bool FXWindow::beginDrag(const FXDragType* types, FXuint numtypes) {
  if (!xid) fxerror("%s::beginDrag: window has not yet been created.\n", getClassName());
  if (!types || !numtypes) fxerror("%s::beginDrag: should have at least one type to drag.\n", getClassName());
  FXApp* a = getApp();
  Ownership drag = TOOLKIT_OWNERSHIP(a, FROM_DRAGNDROP);
  // Stores the fields directly instead of using Acquire(), since there are no gained or lost
  // messages for a drag.
  CopyTypes(drag.types, drag.count, types, numtypes);
  drag.owner = this;
  a->dropWindow = nullptr;
  a->xdndTarget = 0;
  // The drag counts as rejected until a drop window answers through acceptDrop().
  a->ansAction = DRAG_REJECT;
  a->xdndStatusReceived = false;
  a->xdndRect = FXRectangle(0, 0, 0, 0);
  return true;
}

// Called for each pointer position of a drag, in root coordinates. It finds the node under the
// pointer, sends leave and enter messages when that node changes, and sends a motion message when
// the drop window needs one.
bool FXWindow::handleDrag(FXint x, FXint y, FXDragAction action) {
  if (!xid) fxerror("%s::handleDrag: window has not yet been created.\n", getClassName());
  if (action < DRAG_COPY || action > DRAG_PRIVATE) fxerror("%s::handleDrag: illegal drag action.\n", getClassName());
  FXApp* a = getApp();
  if (a->dragWindow != this) return false;
  a->ddeAction = action;
  GrWindow* node = GrWindowAt(x, y, false);
  FXWindow* tgt = node ? static_cast<FXWindow*>(node->user) : nullptr;
  bool entered = false;
  // The pointer has come to a different node. The old drop window is told first, and then the
  // answer is reset so that its acceptance cannot count for the new one.
  if (reinterpret_cast<FXID>(node) != a->xdndTarget) {
    if (a->dropWindow) a->dropWindow->handle(this, FXSEL(SEL_DND_LEAVE, 0), &a->event);
    a->dropWindow = nullptr;
    a->xdndTarget = reinterpret_cast<FXID>(node);
    a->ansAction = DRAG_REJECT;
    a->xdndStatusReceived = false;
    // A rectangle of one pixel at the pointer: at (40, 30) it covers just that pixel, so a step to
    // x = 41 already counts as outside.
    a->xdndRect = FXRectangle(static_cast<FXshort>(x), static_cast<FXshort>(y), 1, 1);
    // Only the window under the pointer is asked. Its parents are not tried if it does not accept
    // drops.
    if (tgt && tgt->isDropEnabled()) {
      a->dropWindow = tgt;
      tgt->handle(this, FXSEL(SEL_DND_ENTER, 0), &a->event);
      entered = true;
    }
  }
  // Read after the enter message, because its handler may have called setDragRectangle().
  const FXRectangle& r = a->xdndRect;
  bool outside = x < r.x || y < r.y || x >= r.x + r.w || y >= r.y + r.h;
  // Entering always brings one motion message. After that, a drop window which set a rectangle
  // without wanting updates is left in peace while the pointer stays inside it.
  if (a->dropWindow && (entered || outside || a->xdndWantUpdates)) {
    FXEvent& ev = a->event;
    ev.type = SEL_DND_MOTION;
    ev.time = 0;
    ev.root_x = x;
    ev.root_y = y;
    ev.win_x = x - node->x0;
    ev.win_y = y - node->y0;
    // The drop window answers within the handler call below, so by the time this method returns
    // its reply is in ansAction.
    a->xdndStatusReceived = true;
    a->dropWindow->handle(this, FXSEL(SEL_DND_MOTION, 0), &ev);
  }
  return true;
}

FXDragAction FXWindow::endDrag(bool drop) {
  FXApp* a = getApp();
  if (a->dragWindow != this) return DRAG_REJECT;
  FXDragAction result = DRAG_REJECT;
  if (a->dropWindow) {
    // A drop needs three things: the caller wants it, the drop window has been sent a motion
    // message, and it has accepted. Otherwise the window is told that the drag left.
    if (drop && a->xdndStatusReceived && a->ansAction != DRAG_REJECT) {
      // Taken before the handler runs, so the returned action is the one agreed on before the
      // drop.
      result = a->ansAction;
      a->dropWindow->handle(this, FXSEL(SEL_DND_DROP, 0), &a->event);
    } else {
      a->dropWindow->handle(this, FXSEL(SEL_DND_LEAVE, 0), &a->event);
    }
  }
  a->dropWindow = nullptr;
  a->xdndTarget = 0;
  // The owner and types are cleared only after the drop message, because its handler fetches the
  // data through getDNDData(), which has to find the source window.
  Ownership drag = TOOLKIT_OWNERSHIP(a, FROM_DRAGNDROP);
  drag.owner = nullptr;
  CopyTypes(drag.types, drag.count, nullptr, 0);
  return result;
}

bool FXWindow::isDropTarget() const { return getApp()->dropWindow == this; }

void FXWindow::setDragRectangle(FXint x, FXint y, FXint w, FXint h, bool wantupdates) const {
  FXApp* a = getApp();
  if (a->dropWindow != this) return;
  FXint ox, oy;
  // The rectangle arrives in window coordinates, but handleDrag() compares in root coordinates.
  // For a window with its origin at (105, 57), x = 10 and y = 0 become (115, 57).
  ScreenOrigin(this, ox, oy);
  a->xdndRect = FXRectangle(static_cast<FXshort>(x + ox), static_cast<FXshort>(y + oy), static_cast<FXshort>(w),
                            static_cast<FXshort>(h));
  a->xdndWantUpdates = wantupdates;
}

void FXWindow::clearDragRectangle() const {
  FXApp* a = getApp();
  if (a->dropWindow != this) return;
  // No point lies inside an empty rectangle, so handleDrag() sends a motion message for each
  // position.
  a->xdndRect = FXRectangle(0, 0, 0, 0);
  a->xdndWantUpdates = true;
}

void FXWindow::acceptDrop(FXDragAction action) const {
  FXApp* a = getApp();
  if (a->dropWindow != this) return;
  // DRAG_ACCEPT stands for whatever action the source proposed in handleDrag(); another value is
  // taken as it is. A later call replaces an earlier answer.
  a->ansAction = action == DRAG_ACCEPT ? a->ddeAction : action;
}

FXDragAction FXWindow::didAccept() const {
  FXApp* a = getApp();
  // Only the source of the drag sees the answer; other windows get DRAG_REJECT.
  return a->dragWindow == this ? a->ansAction : DRAG_REJECT;
}

void FXWindow::dropFinished(FXDragAction) const {}

// Gives the caller its own copy of the type list, to be released with FXFREE as offeredDNDType()
// does. On failure types is null and numtypes is 0.
bool FXWindow::inquireDNDTypes(FXDNDOrigin origin, FXDragType*& types, FXuint& numtypes) const {
  FXApp* a = getApp();
  types = nullptr;
  numtypes = 0;
  const Ownership own = TOOLKIT_OWNERSHIP(a, origin);
  const FXDragType* list = own.types;
  // Without an owner the list counts as empty, even if old entries are still stored.
  const FXuint n = own.owner ? own.count : 0;
  if (!list || !n) return false;
  FXMEMDUP(&types, list, FXDragType, n);
  numtypes = n;
  return true;
}

bool FXWindow::offeredDNDType(FXDNDOrigin origin, FXDragType type) const {
  FXDragType* types = nullptr;
  FXuint n = 0;
  bool found = false;
  if (inquireDNDTypes(origin, types, n)) {
    for (FXuint i = 0; i < n; ++i)
      if (types[i] == type) found = true;
    FXFREE(&types);
  }
  return found;
}

FXDragAction FXWindow::inquireDNDAction() const { return getApp()->ddeAction; }

// Keeps the pointer itself, so the block passes to the application and must come from FXMALLOC or
// its relatives. One slot serves all origins; getDNDData() picks the data up from it, and data not
// picked up is freed by the next call.
bool FXWindow::setDNDData(FXDNDOrigin, FXDragType, FXuchar* bytes, FXuint size) const {
  FXApp* a = getApp();
  FXFREE(&a->ddeData);
  a->ddeData = bytes;
  a->ddeSize = size;
  return true;
}

bool FXWindow::setDNDData(FXDNDOrigin origin, FXDragType type, const FXString& string) const {
  FXuchar* bytes = nullptr;
  FXuint size = static_cast<FXuint>(string.length());
  // The extra byte holds a closing zero, which is not counted in the size passed on.
  if (!FXMALLOC(&bytes, FXuchar, size + 1)) return false;
  std::memcpy(bytes, string.text(), size);
  bytes[size] = 0;
  return setDNDData(origin, type, bytes, size);
}

// Fetches the data in one synchronous call: the owner's request handler runs and answers through
// setDNDData(), and the block it left is then handed to the caller, who must free it.
bool FXWindow::getDNDData(FXDNDOrigin origin, FXDragType type, FXuchar*& bytes, FXuint& size) const {
  FXApp* a = getApp();
  bytes = nullptr;
  size = 0;
  const Ownership own = TOOLKIT_OWNERSHIP(a, origin);
  FXWindow* owner_window = own.owner;
  const FXSelector sel = FXSEL(own.request, 0);
  if (!owner_window) return false;
  // Leftover data is dropped first, so an owner that does not answer leads to a null result and
  // not to an old block.
  FXFREE(&a->ddeData);
  a->ddeSize = 0;
  // The wanted type travels in the shared event's target field. The old value is put back, as the
  // caller may be in the middle of handling that same event.
  FXDragType saved = a->event.target;
  a->event.target = type;
  owner_window->handle(const_cast<FXWindow*>(this), sel, &a->event);
  a->event.target = saved;
  bytes = a->ddeData;
  size = a->ddeSize;
  // The slot is emptied without freeing, because the block belongs to the caller now.
  a->ddeData = nullptr;
  a->ddeSize = 0;
  return bytes != nullptr;
}

bool FXWindow::getDNDData(FXDNDOrigin origin, FXDragType type, FXString& string) const {
  FXuchar* bytes = nullptr;
  FXuint size = 0;
  string = FXString::null;
  if (!getDNDData(origin, type, bytes, size)) return false;
  // Uses the reported size rather than a closing zero, so data without one is read correctly.
  string.assign(reinterpret_cast<const FXchar*>(bytes), static_cast<FXint>(size));
  FXFREE(&bytes);
  return true;
}

// ---- Coordinates --------------------------------------------------------------------------------

bool FXWindow::contains(FXint parentx, FXint parenty) const {
  return xpos <= parentx && parentx < xpos + width && ypos <= parenty && parenty < ypos + height;
}

void FXWindow::translateCoordinatesFrom(FXint& tox, FXint& toy, const FXWindow* fromwindow, FXint fromx,
                                        FXint fromy) const {
  if (!fromwindow) fxerror("%s::translateCoordinatesFrom: from-window is NULL.\n", getClassName());
  FXint fx, fy, tx, ty;
  ScreenOrigin(fromwindow, fx, fy);
  ScreenOrigin(this, tx, ty);
  // Goes through root coordinates: point (10, 10) in a window at (100, 50), seen from a window at
  // (105, 57), is (5, 3).
  tox = fromx + fx - tx;
  toy = fromy + fy - ty;
}

void FXWindow::translateCoordinatesTo(FXint& tox, FXint& toy, const FXWindow* towindow, FXint fromx,
                                      FXint fromy) const {
  if (!towindow) fxerror("%s::translateCoordinatesTo: to-window is NULL.\n", getClassName());
  FXint fx, fy, tx, ty;
  ScreenOrigin(this, fx, fy);
  ScreenOrigin(towindow, tx, ty);
  tox = fromx + fx - tx;
  toy = fromy + fy - ty;
}

void FXWindow::setBackColor(FXColor clr) {
  if (clr != backColor) {
    backColor = clr;
    update();
  }
}

const FXchar* FXWindow::tr(const FXchar* text, const FXchar* hint) const {
  FXTranslator* t = getApp()->getTranslator();
  return t ? t->tr(getClassName(), text, hint) : text;
}

void FXWindow::save(FXStream& store) const {
  FXDrawable::save(store);
  // load() must read the fields in exactly this order. The flags are not written, so visibility,
  // focus and enabling are not carried over.
  store << parent << owner << first << last << next << prev << focus;
  store << defaultCursor << dragCursor << accelTable << target << message;
  store << xpos << ypos << backColor << tag << options;
}

void FXWindow::load(FXStream& store) {
  FXDrawable::load(store);
  store >> parent >> owner >> first >> last >> next >> prev >> focus;
  store >> defaultCursor >> dragCursor >> accelTable >> target >> message;
  store >> xpos >> ypos >> backColor >> tag >> options;
}

// ---- Message handlers ---------------------------------------------------------------------------

// Most messages are the target's to answer: the window itself has nothing to add.
#define TABULON_FORWARD(name, type)                                                            \
  long FXWindow::name(FXObject*, FXSelector, void* ptr) {                                     \
    return target && target->tryHandle(this, FXSEL(type, message), ptr);                      \
  }

long FXWindow::onPaint(FXObject*, FXSelector, void* ptr) {
  // A target that handles the message takes over the painting completely; the background is then
  // not filled.
  if (target && target->tryHandle(this, FXSEL(SEL_PAINT, message), ptr)) return 1;
  FXDCWindow dc(this, static_cast<FXEvent*>(ptr));
  dc.setForeground(backColor);
  dc.fillRectangle(0, 0, width, height);
  return 1;
}

// Each of these returns 0 when there is no target or the target declines, which tells the sender
// that the message was not handled.
TABULON_FORWARD(onMap, SEL_MAP)
TABULON_FORWARD(onUnmap, SEL_UNMAP)
TABULON_FORWARD(onConfigure, SEL_CONFIGURE)
TABULON_FORWARD(onMotion, SEL_MOTION)
TABULON_FORWARD(onMouseWheel, SEL_MOUSEWHEEL)
TABULON_FORWARD(onBeginDrag, SEL_BEGINDRAG)
TABULON_FORWARD(onEndDrag, SEL_ENDDRAG)
TABULON_FORWARD(onDragged, SEL_DRAGGED)
TABULON_FORWARD(onUngrabbed, SEL_UNGRABBED)
TABULON_FORWARD(onSelectionLost, SEL_SELECTION_LOST)
TABULON_FORWARD(onSelectionGained, SEL_SELECTION_GAINED)
TABULON_FORWARD(onSelectionRequest, SEL_SELECTION_REQUEST)
TABULON_FORWARD(onClipboardLost, SEL_CLIPBOARD_LOST)
TABULON_FORWARD(onClipboardGained, SEL_CLIPBOARD_GAINED)
TABULON_FORWARD(onClipboardRequest, SEL_CLIPBOARD_REQUEST)
TABULON_FORWARD(onDNDEnter, SEL_DND_ENTER)
TABULON_FORWARD(onDNDLeave, SEL_DND_LEAVE)
TABULON_FORWARD(onDNDMotion, SEL_DND_MOTION)
TABULON_FORWARD(onDNDDrop, SEL_DND_DROP)
TABULON_FORWARD(onDNDRequest, SEL_DND_REQUEST)
TABULON_FORWARD(onQueryTip, SEL_QUERY_TIP)

long FXWindow::onUpdate(FXObject*, FXSelector, void*) {
  // Clearing FLAG_UPDATE stops the update messages to the target without taking the target away.
  return (flags & FLAG_UPDATE) && target && target->tryHandle(this, FXSEL(SEL_UPDATE, message), nullptr);
}

long FXWindow::onEnter(FXObject*, FXSelector, void* ptr) {
  if (target && target->tryHandle(this, FXSEL(SEL_ENTER, message), ptr)) return 1;
  auto* ev = static_cast<FXEvent*>(ptr);
  // A crossing caused by a grab is no real visit by the pointer, so it does not allow a tip. Help
  // is allowed either way.
  if (ev && ev->code != CROSSINGGRAB) flags |= FLAG_TIP;
  flags |= FLAG_HELP;
  return 1;
}

long FXWindow::onLeave(FXObject*, FXSelector, void* ptr) {
  if (target && target->tryHandle(this, FXSEL(SEL_LEAVE, message), ptr)) return 1;
  flags &= ~(FLAG_TIP | FLAG_HELP);
  return 1;
}

// A button press or release ends the tip even on a disabled window, but only an enabled one passes
// the message to its target.
#define TABULON_BUTTON(name, type)                                                  \
  long FXWindow::name(FXObject*, FXSelector, void* ptr) {                          \
    flags &= ~FLAG_TIP;                                                            \
    return isEnabled() && target && target->tryHandle(this, FXSEL(type, message), ptr); \
  }

TABULON_BUTTON(onLeftBtnPress, SEL_LEFTBUTTONPRESS)
TABULON_BUTTON(onLeftBtnRelease, SEL_LEFTBUTTONRELEASE)
TABULON_BUTTON(onMiddleBtnPress, SEL_MIDDLEBUTTONPRESS)
TABULON_BUTTON(onMiddleBtnRelease, SEL_MIDDLEBUTTONRELEASE)
TABULON_BUTTON(onRightBtnPress, SEL_RIGHTBUTTONPRESS)
TABULON_BUTTON(onRightBtnRelease, SEL_RIGHTBUTTONRELEASE)

long FXWindow::onKeyPress(FXObject*, FXSelector sel, void* ptr) {
  flags &= ~FLAG_TIP;
  if (!isEnabled()) return 0;
  // The target is asked before the window's own key table. The table gets the original selector,
  // since it has to tell a press from a release.
  if (target && target->tryHandle(this, FXSEL(SEL_KEYPRESS, message), ptr)) return 1;
  return accelTable && accelTable->handle(this, sel, ptr);
}

long FXWindow::onKeyRelease(FXObject*, FXSelector sel, void* ptr) {
  if (!isEnabled()) return 0;
  if (target && target->tryHandle(this, FXSEL(SEL_KEYRELEASE, message), ptr)) return 1;
  return accelTable && accelTable->handle(this, sel, ptr);
}

long FXWindow::onDestroy(FXObject*, FXSelector, void*) { return 1; }

long FXWindow::onFocusSelf(FXObject*, FXSelector, void*) {
  // A top-level window takes the focus whether or not it is enabled or focusable.
  if ((isEnabled() && canFocus()) || isShell()) {
    setFocus();
    return 1;
  }
  return 0;
}

long FXWindow::onFocusIn(FXObject*, FXSelector, void* ptr) {
  // The flag is set before the target is told, and the remembered focus child comes last, so the
  // focus arrives from the outside in.
  flags |= FLAG_FOCUSED;
  if (target) target->tryHandle(this, FXSEL(SEL_FOCUSIN, message), ptr);
  if (focus) focus->handle(focus, FXSEL(SEL_FOCUSIN, 0), nullptr);
  return 1;
}

// The reverse of onFocusIn(): the child goes first and the flag last, so hasFocus() is still true
// while the target handles the message.
long FXWindow::onFocusOut(FXObject*, FXSelector, void* ptr) {
  if (focus) focus->handle(focus, FXSEL(SEL_FOCUSOUT, 0), nullptr);
  if (target) target->tryHandle(this, FXSEL(SEL_FOCUSOUT, message), ptr);
  flags &= ~FLAG_FOCUSED;
  return 1;
}

long FXWindow::onQueryHelp(FXObject* sender, FXSelector, void* ptr) {
  if (target && target->tryHandle(this, FXSEL(SEL_QUERY_HELP, message), ptr)) return 1;
  if (!tag.empty() && (flags & FLAG_HELP)) {
    // Sends the address of tag, so the receiver has to read the string during the call.
    sender->handle(this, FXSEL(SEL_COMMAND, ID_SETSTRINGVALUE), (void*)&tag);
    return 1;
  }
  return 0;
}

long FXWindow::onCmdShow(FXObject*, FXSelector, void*) {
  if (!shown()) {
    show();
    // show() does not mark the layout dirty, so the handler does it here to let the parents
    // arrange themselves anew.
    recalc();
  }
  return 1;
}

long FXWindow::onCmdHide(FXObject*, FXSelector, void*) {
  if (shown()) {
    hide();
    recalc();
  }
  return 1;
}

// Makes the sender, such as a menu entry, display the present state, and enables it because
// toggling is possible in both states.
long FXWindow::onUpdToggleShown(FXObject* sender, FXSelector, void*) {
  sender->handle(this, FXSEL(SEL_COMMAND, shown() ? ID_CHECK : ID_UNCHECK), nullptr);
  sender->handle(this, FXSEL(SEL_COMMAND, ID_ENABLE), nullptr);
  return 1;
}

long FXWindow::onCmdToggleShown(FXObject*, FXSelector, void*) {
  if (shown()) hide();
  else show();
  // The state has changed in either case, so the layout is marked without a test.
  recalc();
  return 1;
}

long FXWindow::onCmdRaise(FXObject*, FXSelector, void*) {
  raise();
  return 1;
}

long FXWindow::onCmdLower(FXObject*, FXSelector, void*) {
  lower();
  return 1;
}

long FXWindow::onCmdEnable(FXObject*, FXSelector, void*) {
  enable();
  return 1;
}

long FXWindow::onCmdDisable(FXObject*, FXSelector, void*) {
  disable();
  return 1;
}

long FXWindow::onUpdToggleEnabled(FXObject* sender, FXSelector, void*) {
  sender->handle(this, FXSEL(SEL_COMMAND, isEnabled() ? ID_CHECK : ID_UNCHECK), nullptr);
  sender->handle(this, FXSEL(SEL_COMMAND, ID_ENABLE), nullptr);
  return 1;
}

long FXWindow::onCmdToggleEnabled(FXObject*, FXSelector, void*) {
  if (isEnabled()) disable();
  else enable();
  return 1;
}

long FXWindow::onCmdUpdate(FXObject*, FXSelector, void*) {
  update();
  return 1;
}

long FXWindow::onUpdYes(FXObject* sender, FXSelector, void*) {
  sender->handle(this, FXSEL(SEL_COMMAND, ID_ENABLE), nullptr);
  sender->handle(this, FXSEL(SEL_COMMAND, ID_SHOW), nullptr);
  return 1;
}

long FXWindow::onCmdDelete(FXObject*, FXSelector, void*) {
  // The window must have been made with new, and the caller must not touch it once this returns.
  delete this;
  return 1;
}
