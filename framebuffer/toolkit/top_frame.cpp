// The frame of a top-level window on the framebuffer: the border and title bar a window manager
// would draw, the title-bar drag that moves the window, a border drag that sizes it, the maximise
// and close boxes, the window menu, and a keyboard move and size (Alt+F7 or Alt+F8, then the arrow
// keys; Enter keeps the change, Escape goes back) for a person without a mouse.
#include "framebuffer/toolkit/top_frame.h"

#include <fox-1.6/fxkeys.h>

#include <map>

using namespace FX;

namespace tabulon::toolkit {

namespace {

std::map<const FXTopWindow*, FXTopMDIChild*>& Frames() {
  static auto* frames = new std::map<const FXTopWindow*, FXTopMDIChild*>;
  return *frames;
}

std::array<FXString, kWindowMenuEntries>& MenuTexts() {
  static auto* texts =
      new std::array<FXString, kWindowMenuEntries>{"&Restore", "&Move", "&Size", "Mi&nimize", "Ma&ximize", "&Close"};
  return *texts;
}

bool Decorated(const FXTopWindow* top) { return (top->getDecorations() & (DECOR_TITLE | DECOR_BORDER)) != 0; }

// A title-bar button's face, raised or pressed in; leaves the foreground set for its symbol.
void Bevel(FXDCWindow& dc, const FXRectangle& r, bool pressed) {
  FXApp* a = dc.getApp();
  dc.setForeground(a->getBaseColor());
  dc.fillRectangle(r.x, r.y, r.w, r.h);
  dc.setForeground(pressed ? a->getShadowColor() : a->getHiliteColor());
  dc.fillRectangle(r.x, r.y, r.w - 1, 1);
  dc.fillRectangle(r.x, r.y, 1, r.h - 1);
  dc.setForeground(pressed ? a->getHiliteColor() : FXRGB(0, 0, 0));
  dc.fillRectangle(r.x, r.y + r.h - 1, r.w, 1);
  dc.fillRectangle(r.x + r.w - 1, r.y, 1, r.h);
  dc.setForeground(a->getForeColor());
}

}  // namespace

FXDEFMAP(FXTopMDIChild) FXTopMDIChildMap[] = {
    FXMAPFUNC(SEL_PAINT, 0, FXTopMDIChild::onPaint),
    FXMAPFUNC(SEL_LEFTBUTTONPRESS, 0, FXTopMDIChild::onLeftBtnPress),
    FXMAPFUNC(SEL_LEFTBUTTONRELEASE, 0, FXTopMDIChild::onLeftBtnRelease),
    FXMAPFUNC(SEL_MOTION, 0, FXTopMDIChild::onMotion),
    FXMAPFUNC(SEL_KEYPRESS, 0, FXTopMDIChild::onKeyPress),
    FXMAPFUNC(SEL_KEYRELEASE, 0, FXTopMDIChild::onKeyRelease),
    FXMAPFUNC(SEL_COMMAND, FXTopMDIChild::ID_KEYMOVE, FXTopMDIChild::onCmdKeyMove),
    FXMAPFUNC(SEL_COMMAND, FXTopMDIChild::ID_KEYSIZE, FXTopMDIChild::onCmdKeyMove),
    FXMAPFUNC(SEL_COMMAND, FXTopMDIChild::ID_WINDOW_MENU, FXTopMDIChild::onCmdWindowMenu),
    FXMAPFUNCS(SEL_COMMAND, FXTopMDIChild::ID_MENU_RESTORE, FXTopMDIChild::ID_MENU_CLOSE, FXTopMDIChild::onCmdMenu),
    FXMAPFUNCS(SEL_UPDATE, FXTopMDIChild::ID_KEYMOVE, FXTopMDIChild::ID_MENU_CLOSE, FXTopMDIChild::onUpdMenu),
};

FXIMPLEMENT(FXTopMDIChild, FXWindow, FXTopMDIChildMap, ARRAYNUMBER(FXTopMDIChildMap))

// The frame is a shell of its own under the root, owned by the framed window, so that a modal
// loop for that window lets the frame take input and refuses it for the frames of other windows.
FXTopMDIChild::FXTopMDIChild(FXTopWindow* framed) : FXWindow(framed->getApp(), framed, 0, 0, 0, 1, 1), top(framed) {
  flags |= FLAG_ENABLED;
  flags &= ~FLAG_SHOWN;
  backColor = getApp()->getBaseColor();
  Frames()[framed] = this;
}

FXTopMDIChild::~FXTopMDIChild() {
  delete menu;
  auto& frames = Frames();
  auto it = frames.find(top);
  if (it != frames.end() && it->second == this) frames.erase(it);
}

namespace {

std::map<const FXTopWindow*, Placement>& Pending() {
  static auto* pending = new std::map<const FXTopWindow*, Placement>;
  return *pending;
}

Placement CurrentRect(const FXTopWindow* top, FXint state) {
  return Placement{state, static_cast<FXshort>(top->getX()), static_cast<FXshort>(top->getY()),
                   static_cast<FXshort>(top->getWidth()), static_cast<FXshort>(top->getHeight())};
}

}  // namespace

Placement getPlacement(const FXTopWindow* top) {
  const FXTopMDIChild* frame = FrameOf(top);
  if (!frame || (!frame->maximized() && !frame->minimized())) return CurrentRect(top, kPlacementNormal);
  const FXRectangle r = frame->normalRect();
  return Placement{frame->maximized() ? kPlacementMaximized : kPlacementMinimized, r.x, r.y, r.w, r.h};
}

void setPlacement(FXTopWindow* top, const Placement& placement, bool apply) {
  if (!top->shown() && !apply) {
    Pending()[top] = placement;
    return;
  }
  const FXRectangle normalRect(placement.x, placement.y, placement.w, placement.h);
  if (placement.state == kPlacementMaximized) {
    top->position(placement.x, placement.y, placement.w, placement.h);
    top->maximize(FALSE);
  } else if (placement.state == kPlacementMinimized) {
    top->position(placement.x, placement.y, placement.w, placement.h);
    if (apply && !top->shown()) top->show();
    top->minimize(FALSE);
  } else {
    top->restore(FALSE);
    top->position(placement.x, placement.y, placement.w, placement.h);
  }
  if (FXTopMDIChild* frame = FrameOf(top)) frame->setNormalRect(normalRect);
  if (apply && !top->shown() && placement.state != kPlacementMinimized) top->show();
}

void saveGeometry(const FXTopWindow* top, FXSettings& settings, const char* section) {
  const Placement p = getPlacement(top);
  settings.writeIntEntry(section, "Xnormal", p.x);
  settings.writeIntEntry(section, "Ynormal", p.y);
  settings.writeIntEntry(section, "Widthnormal", p.w);
  settings.writeIntEntry(section, "Heightnormal", p.h);
  settings.writeIntEntry(section, "TopState", p.state == kPlacementMinimized ? kPlacementNormal : p.state);
}

void loadGeometry(FXTopWindow* top, FXSettings& settings, const char* section) {
  Placement p;
  p.state = settings.readIntEntry(section, "TopState", kPlacementNone);
  p.x = static_cast<FXshort>(settings.readIntEntry(section, "Xnormal", top->getX()));
  p.y = static_cast<FXshort>(settings.readIntEntry(section, "Ynormal", top->getY()));
  p.w = static_cast<FXshort>(settings.readIntEntry(section, "Widthnormal", top->getWidth()));
  p.h = static_cast<FXshort>(settings.readIntEntry(section, "Heightnormal", top->getHeight()));
  Pending()[top] = p;
}

bool hasPendingPlacement(const FXTopWindow* top) {
  auto it = Pending().find(top);
  return it != Pending().end() && it->second.state != kPlacementNone;
}

bool applyPendingPlacement(FXTopWindow* top) {
  auto it = Pending().find(top);
  if (it == Pending().end()) return false;
  const Placement p = it->second;
  Pending().erase(it);
  if (p.state == kPlacementNone) return false;
  setPlacement(top, p, true);
  return true;
}

void forgetPlacement(const FXTopWindow* top) { Pending().erase(top); }

void SetWindowMenuTexts(const std::array<FXString, kWindowMenuEntries>& texts) { MenuTexts() = texts; }

FXTopMDIChild* FrameOf(const FXTopWindow* top) {
  auto& frames = Frames();
  auto it = frames.find(top);
  return it == frames.end() ? nullptr : it->second;
}

bool WindowManagerKey(FXTopWindow* top, const FXEvent& event) {
  FXTopMDIChild* frame = FrameOf(top);
  if (!frame || !(event.state & ALTMASK) || (event.state & (CONTROLMASK | SHIFTMASK))) return false;
  FXuint id;
  switch (event.code) {
    case KEY_space: id = FXTopMDIChild::ID_WINDOW_MENU; break;
    case KEY_F7: id = FXTopMDIChild::ID_KEYMOVE; break;
    case KEY_F8: id = FXTopMDIChild::ID_KEYSIZE; break;
    default: return false;
  }
  // The release of the key is the frame's too: no control sees half of the key.
  if (event.type == SEL_KEYPRESS) frame->handle(top, FXSEL(SEL_COMMAND, id), nullptr);
  return true;
}

FXint FXTopMDIChild::titleHeight(FXApp* app) {
  FXFont* font = app->getNormalFont();
  FXint h = font && font->id() ? font->getFontHeight() + 6 : 0;
  return h < 18 ? 18 : h;
}

void FXTopMDIChild::insets(const FXTopWindow* top, FXint& left, FXint& right, FXint& above, FXint& below) {
  left = right = above = below = 0;
  if (!Decorated(top)) return;
  left = right = below = kBorder;
  above = kBorder + ((top->getDecorations() & DECOR_TITLE) ? titleHeight(top->getApp()) + 1 : 0);
}

void FXTopMDIChild::follow() {
  if (!id()) return;
  FXint l, r, a, b;
  insets(top, l, r, a, b);
  // A minimised window is its title bar alone.
  position(top->getX() - l, top->getY() - a, top->getWidth() + l + r, isMin ? a + b : top->getHeight() + a + b);
  // A window that covers the screen has nowhere to show a frame.
  if ((top->shown() || isMin) && !isMax) show();
  else hide();
  update();
}

void FXTopMDIChild::maximizeFramed() {
  if (isMax) return;
  if (isMin) restoreFramed();
  normal = FXRectangle(static_cast<FXshort>(top->getX()), static_cast<FXshort>(top->getY()),
                       static_cast<FXshort>(top->getWidth()), static_cast<FXshort>(top->getHeight()));
  isMax = true;
  top->position(0, 0, getRoot()->getWidth(), getRoot()->getHeight());
}

void FXTopMDIChild::minimizeFramed() {
  if (isMin) return;
  if (isMax) restoreFramed();
  normal = FXRectangle(static_cast<FXshort>(top->getX()), static_cast<FXshort>(top->getY()),
                       static_cast<FXshort>(top->getWidth()), static_cast<FXshort>(top->getHeight()));
  isMin = true;
  // The keys leave with the content: they go back to the window this one belongs to.
  top->killFocus();
  hideOwned();
  top->hide();
  follow();
}

void FXTopMDIChild::restoreFramed() {
  if (!isMax && !isMin) return;
  bool wasMin = isMin;
  isMax = isMin = false;
  top->position(normal.x, normal.y, normal.w, normal.h);
  if (wasMin) {
    top->show();
    showOwned();
  }
  follow();
}

void FXTopMDIChild::forgetMinimized() {
  if (!isMin) return;
  isMin = false;
  top->position(normal.x, normal.y, normal.w, normal.h);
  hiddenOwned.clear();
  follow();
}

// Owned windows are the shells under the root whose owner's shell is the framed window.
void FXTopMDIChild::hideOwned() {
  hiddenOwned.clear();
  for (FXWindow* w = getRoot()->getFirst(); w; w = w->getNext())
    if (w != top && w != this && w->shown() && w->getOwner() && w->getOwner()->getShell() == top &&
        w->isMemberOf(FXMETACLASS(FXTopWindow))) {
      hiddenOwned.push_back(w);
      w->hide();
    }
}

void FXTopMDIChild::showOwned() {
  // Only those still under the root: a window deleted meanwhile is not touched.
  for (FXWindow* w = getRoot()->getFirst(); w; w = w->getNext())
    for (FXWindow* h : hiddenOwned)
      if (w == h) w->show();
  hiddenOwned.clear();
}

void FXTopMDIChild::setFocus() {
  if (!top->hasFocus()) top->setFocus();
}

void FXTopMDIChild::killFocus() {}

bool FXTopMDIChild::hasClose() const { return (top->getDecorations() & DECOR_TITLE) && (top->getDecorations() & DECOR_CLOSE); }

FXRectangle FXTopMDIChild::closeBox() const {
  FXint t = titleHeight(getApp());
  FXint side = t - 4;
  return FXRectangle(static_cast<FXshort>(width - kBorder - 2 - side), static_cast<FXshort>(kBorder + 2),
                     static_cast<FXshort>(side), static_cast<FXshort>(side));
}

bool FXTopMDIChild::hasMaximize() const {
  return (top->getDecorations() & DECOR_TITLE) && (top->getDecorations() & DECOR_MAXIMIZE);
}

bool FXTopMDIChild::sizable() const { return (top->getDecorations() & DECOR_RESIZE) != 0; }

FXRectangle FXTopMDIChild::maximizeBox() const {
  FXRectangle r = closeBox();
  if (hasClose()) r.x = static_cast<FXshort>(r.x - r.w - 2);
  return r;
}

// The border is the edge it belongs to; along the border a stretch of the title bar's height from
// each corner takes both edges, so the corners are easy to hit.
FXuint FXTopMDIChild::edgesAt(FXint x, FXint y) const {
  if (!sizable() || isMin) return 0;
  const FXint corner = titleHeight(getApp());
  const bool onBorder = x < kBorder || x >= width - kBorder || y < kBorder || y >= height - kBorder;
  if (!onBorder) return 0;
  FXuint edges = 0;
  if (x < corner) edges |= kLeft;
  if (x >= width - corner) edges |= kRight;
  if (y < corner) edges |= kTop;
  if (y >= height - corner) edges |= kBottom;
  return edges;
}

long FXTopMDIChild::onPaint(FXObject*, FXSelector, void* ptr) {
  auto* ev = static_cast<FXEvent*>(ptr);
  FXApp* a = getApp();
  FXDCWindow dc(this, ev);
  dc.setForeground(backColor);
  dc.fillRectangle(0, 0, width, height);
  // A raised border two lines deep, as the toolkit draws its raised frames.
  dc.setForeground(a->getBaseColor());
  dc.fillRectangle(0, 0, width - 1, 1);
  dc.fillRectangle(0, 0, 1, height - 1);
  dc.setForeground(a->getHiliteColor());
  dc.fillRectangle(1, 1, width - 2, 1);
  dc.fillRectangle(1, 1, 1, height - 2);
  dc.setForeground(a->getShadowColor());
  dc.fillRectangle(1, height - 2, width - 2, 1);
  dc.fillRectangle(width - 2, 1, 1, height - 2);
  dc.setForeground(FXRGB(0, 0, 0));
  dc.fillRectangle(0, height - 1, width, 1);
  dc.fillRectangle(width - 1, 0, 1, height);
  if (!(top->getDecorations() & DECOR_TITLE)) return 1;
  FXint t = titleHeight(a);
  bool active = top->hasFocus() || keyMode != KeyMode::none;
  dc.setForeground(active ? a->getSelbackColor() : a->getShadowColor());
  dc.fillRectangle(kBorder, kBorder, width - 2 * kBorder, t);
  FXFont* font = a->getNormalFont();
  if (font && font->id()) {
    FXint right = hasMaximize() ? maximizeBox().x - 4 : hasClose() ? closeBox().x - 4 : width - kBorder - 4;
    dc.setClipRectangle(kBorder, kBorder, FXMAX(right - kBorder, 0), t);
    dc.setFont(font);
    dc.setForeground(active ? a->getSelforeColor() : a->getBaseColor());
    const FXString& title = top->getTitle();
    dc.drawText(kBorder + 4, kBorder + (t - font->getFontHeight()) / 2 + font->getFontAscent(), title.text(),
                title.length());
    dc.clearClipRectangle();
  }
  if (hasMaximize()) {
    // A window's outline: a box with a thick top edge.
    FXRectangle r = maximizeBox();
    bool down = maximizing;
    Bevel(dc, r, down);
    FXint m = r.w / 4, o = down ? 1 : 0;
    dc.drawRectangle(r.x + m + o, r.y + m + o, r.w - 2 * m - 1, r.h - 2 * m - 1);
    dc.fillRectangle(r.x + m + o, r.y + m + o, r.w - 2 * m, 2);
  }
  if (hasClose()) {
    FXRectangle r = closeBox();
    Bevel(dc, r, closing);
    FXint m = r.w / 4, o = closing ? 1 : 0;
    for (FXint k = 0; k < 2; ++k) {
      dc.drawLine(r.x + m + k + o, r.y + m + o, r.x + r.w - 1 - m - 1 + k + o, r.y + r.h - 1 - m - 1 + o);
      dc.drawLine(r.x + r.w - 1 - m - 1 + k + o, r.y + m + o, r.x + m + k + o, r.y + r.h - 1 - m - 1 + o);
    }
  }
  return 1;
}

long FXTopMDIChild::onLeftBtnPress(FXObject*, FXSelector, void* ptr) {
  auto* ev = static_cast<FXEvent*>(ptr);
  if (keyMode != KeyMode::none) endKeyMove(true);
  top->raise();
  if (FXuint edges = edgesAt(ev->win_x, ev->win_y)) {
    grab();
    sizing = edges;
    grabX = ev->root_x;
    grabY = ev->root_y;
    startX = top->getX();
    startY = top->getY();
    startW = top->getWidth();
    startH = top->getHeight();
    return 1;
  }
  if (!(top->getDecorations() & DECOR_TITLE)) return 1;
  FXint t = titleHeight(getApp());
  if (ev->win_y < kBorder || ev->win_y >= kBorder + t) return 1;
  grab();
  if (isMin && !(hasClose() && closeBox().contains(static_cast<FXshort>(ev->win_x), static_cast<FXshort>(ev->win_y)))) {
    // A press on a minimised window's title bar brings it back, the way a task bar's button would.
    ungrab();
    restoreFramed();
    top->raise();
    top->setFocus();
    return 1;
  }
  if (hasMaximize()) {
    FXRectangle r = maximizeBox();
    if (ev->win_x >= r.x && ev->win_x < r.x + r.w && ev->win_y >= r.y && ev->win_y < r.y + r.h) {
      maximizing = true;
      update();
      return 1;
    }
  }
  if (hasClose()) {
    FXRectangle r = closeBox();
    if (ev->win_x >= r.x && ev->win_x < r.x + r.w && ev->win_y >= r.y && ev->win_y < r.y + r.h) {
      closing = true;
      update();
      return 1;
    }
  }
  dragging = true;
  grabX = ev->root_x - top->getX();
  grabY = ev->root_y - top->getY();
  return 1;
}

long FXTopMDIChild::onMotion(FXObject*, FXSelector, void* ptr) {
  auto* ev = static_cast<FXEvent*>(ptr);
  if (dragging) moveFramed(ev->root_x - grabX, ev->root_y - grabY);
  else if (sizing) sizeFramed(sizing, ev->root_x - grabX, ev->root_y - grabY);
  else if (!grabbed()) {
    // The pointer shows which way a press on the border would size the window.
    // A left or right edge is a vertical one, sized sideways; the top and bottom edges up and down.
    static const FXuint cursors[16] = {DEF_ARROW_CURSOR,  DEF_DRAGV_CURSOR,  DEF_DRAGV_CURSOR,  DEF_ARROW_CURSOR,
                                       DEF_DRAGH_CURSOR,  DEF_DRAGTL_CURSOR, DEF_DRAGTR_CURSOR, DEF_ARROW_CURSOR,
                                       DEF_DRAGH_CURSOR,  DEF_DRAGTR_CURSOR, DEF_DRAGTL_CURSOR, DEF_ARROW_CURSOR,
                                       DEF_ARROW_CURSOR,  DEF_ARROW_CURSOR,  DEF_ARROW_CURSOR,  DEF_ARROW_CURSOR};
    setDefaultCursor(getApp()->getDefaultCursor(static_cast<FXDefaultCursor>(cursors[edgesAt(ev->win_x, ev->win_y)])));
  }
  return 1;
}

long FXTopMDIChild::onLeftBtnRelease(FXObject*, FXSelector, void* ptr) {
  auto* ev = static_cast<FXEvent*>(ptr);
  ungrab();
  dragging = false;
  sizing = 0;
  if (maximizing) {
    maximizing = false;
    update();
    FXRectangle r = maximizeBox();
    if (ev->win_x >= r.x && ev->win_x < r.x + r.w && ev->win_y >= r.y && ev->win_y < r.y + r.h) top->maximize(TRUE);
  }
  if (closing) {
    closing = false;
    update();
    FXRectangle r = closeBox();
    // The window decides what closing means (a dialog cancels), else its target does; when neither
    // answers the window is hidden, never deleted under whoever holds it.
    if (ev->win_x >= r.x && ev->win_x < r.x + r.w && ev->win_y >= r.y && ev->win_y < r.y + r.h)
      if (!top->handle(this, FXSEL(SEL_CLOSE, 0), nullptr) &&
          !(top->getTarget() && top->getTarget()->tryHandle(top, FXSEL(SEL_CLOSE, top->getSelector()), nullptr)))
        top->hide();
  }
  return 1;
}

// The window stays where its title bar can be reached again: the whole frame on the screen when it
// fits, else its upper-left corner.
void FXTopMDIChild::moveFramed(FXint x, FXint y) {
  FXint l, r, a, b;
  insets(top, l, r, a, b);
  FXWindow* root = getRoot();
  x = FXMIN(x, root->getWidth() - top->getWidth() - r);
  y = FXMIN(y, root->getHeight() - top->getHeight() - b);
  x = FXMAX(x, l);
  y = FXMAX(y, a);
  if (x != top->getX() || y != top->getY()) top->move(x, y);
}

void FXTopMDIChild::sizeFramed(FXuint edges, FXint dx, FXint dy) {
  FXint l, r, a, b;
  insets(top, l, r, a, b);
  FXWindow* root = getRoot();
  FXint x0 = startX, y0 = startY, x1 = startX + startW, y1 = startY + startH;
  // Each held edge follows the pointer, stopping at the screen's edge and short of the other edge.
  if (edges & kLeft) x0 = FXMIN(FXMAX(x0 + dx, l), x1 - kMinContentWidth);
  if (edges & kRight) x1 = FXMAX(FXMIN(x1 + dx, root->getWidth() - r), x0 + kMinContentWidth);
  if (edges & kTop) y0 = FXMIN(FXMAX(y0 + dy, a), y1 - kMinContentHeight);
  if (edges & kBottom) y1 = FXMAX(FXMIN(y1 + dy, root->getHeight() - b), y0 + kMinContentHeight);
  if (x0 != top->getX() || y0 != top->getY() || x1 - x0 != top->getWidth() || y1 - y0 != top->getHeight())
    top->position(x0, y0, x1 - x0, y1 - y0);
}

void FXTopMDIChild::startKeyMode(KeyMode mode) {
  if (keyMode != KeyMode::none || !top->shown() || isMax || isMin) return;
  if (mode == KeyMode::size && !sizable()) return;
  keyMode = mode;
  startX = top->getX();
  startY = top->getY();
  startW = top->getWidth();
  startH = top->getHeight();
  grabKeyboard();
  update();
}

long FXTopMDIChild::onCmdKeyMove(FXObject*, FXSelector sel, void*) {
  startKeyMode(FXSELID(sel) == ID_KEYSIZE ? KeyMode::size : KeyMode::move);
  return 1;
}

void FXTopMDIChild::endKeyMove(bool keep) {
  if (keyMode == KeyMode::none) return;
  keyMode = KeyMode::none;
  ungrabKeyboard();
  if (!keep) top->position(startX, startY, startW, startH);
  update();
}

FXMenuPane* FXTopMDIChild::windowMenu() {
  if (!menu) {
    // Owned by the framed window, so that its modal loop lets the menu take input.
    menu = new FXMenuPane(top);
    const auto& texts = MenuTexts();
    new FXMenuCommand(menu, texts[0], nullptr, this, ID_MENU_RESTORE);
    // The keys are the same in every language.
    new FXMenuCommand(menu, texts[1] + "\tAlt+F7", nullptr, this, ID_KEYMOVE);
    new FXMenuCommand(menu, texts[2] + "\tAlt+F8", nullptr, this, ID_KEYSIZE);
    new FXMenuCommand(menu, texts[3], nullptr, this, ID_MENU_MINIMIZE);
    new FXMenuCommand(menu, texts[4], nullptr, this, ID_MENU_MAXIMIZE);
    new FXMenuSeparator(menu);
    new FXMenuCommand(menu, texts[5], nullptr, this, ID_MENU_CLOSE);
    menu->create();
  }
  return menu;
}

// Under the title bar's left end, or at the screen's corner when the window covers the screen.
long FXTopMDIChild::onCmdWindowMenu(FXObject*, FXSelector, void*) {
  if (!top->shown() && !isMin) return 1;
  FXMenuPane* pane = windowMenu();
  FXint x = isMax ? 0 : getX() + kBorder, y = isMax ? 0 : getY() + kBorder + titleHeight(getApp());
  pane->popup(nullptr, x, y);
  return 1;
}

long FXTopMDIChild::onCmdMenu(FXObject*, FXSelector sel, void*) {
  switch (FXSELID(sel)) {
    case ID_MENU_RESTORE: top->restore(TRUE); break;
    case ID_MENU_MINIMIZE: top->minimize(TRUE); break;
    case ID_MENU_MAXIMIZE: top->maximize(TRUE); break;
    case ID_MENU_CLOSE:
      // As the close box: the window decides, else its target; when neither answers it is hidden.
      if (!top->handle(this, FXSEL(SEL_CLOSE, 0), nullptr) &&
          !(top->getTarget() && top->getTarget()->tryHandle(top, FXSEL(SEL_CLOSE, top->getSelector()), nullptr)))
        top->hide();
      break;
    default: break;
  }
  return 1;
}

// Each entry is offered when it would change something the window's decorations allow.
long FXTopMDIChild::onUpdMenu(FXObject* sender, FXSelector sel, void*) {
  const FXuint decor = top->getDecorations();
  bool on = true;
  switch (FXSELID(sel)) {
    case ID_MENU_RESTORE: on = isMax || isMin; break;
    case ID_KEYMOVE: on = !isMax && !isMin; break;
    case ID_KEYSIZE: on = !isMax && !isMin && sizable(); break;
    case ID_MENU_MINIMIZE: on = !isMin && (decor & DECOR_MINIMIZE); break;
    case ID_MENU_MAXIMIZE: on = !isMax && (decor & DECOR_MAXIMIZE); break;
    case ID_MENU_CLOSE: on = (decor & DECOR_CLOSE) != 0; break;
    default: return 0;
  }
  sender->handle(this, FXSEL(SEL_COMMAND, on ? ID_ENABLE : ID_DISABLE), nullptr);
  return 1;
}

// While a keyboard move or size runs, every key is the frame's: none reaches the window's controls.
// Sizing pulls the right and bottom edges.
long FXTopMDIChild::onKeyPress(FXObject*, FXSelector, void* ptr) {
  if (keyMode == KeyMode::none) return 0;
  auto* ev = static_cast<FXEvent*>(ptr);
  FXint step = (ev->state & SHIFTMASK) ? 1 : kKeyStep;
  FXint dx = 0, dy = 0;
  switch (ev->code) {
    case KEY_Left:
    case KEY_KP_Left: dx = -step; break;
    case KEY_Right:
    case KEY_KP_Right: dx = step; break;
    case KEY_Up:
    case KEY_KP_Up: dy = -step; break;
    case KEY_Down:
    case KEY_KP_Down: dy = step; break;
    case KEY_Return:
    case KEY_KP_Enter: endKeyMove(true); break;
    case KEY_Escape: endKeyMove(false); break;
    default: break;
  }
  if (keyMode == KeyMode::move && (dx || dy)) moveFramed(top->getX() + dx, top->getY() + dy);
  if (keyMode == KeyMode::size && (dx || dy)) {
    // Each step starts from where the window is now.
    FXint sx = startX, sy = startY, sw = startW, sh = startH;
    startX = top->getX();
    startY = top->getY();
    startW = top->getWidth();
    startH = top->getHeight();
    sizeFramed(kRight | kBottom, dx, dy);
    startX = sx;
    startY = sy;
    startW = sw;
    startH = sh;
  }
  return 1;
}

long FXTopMDIChild::onKeyRelease(FXObject*, FXSelector, void*) { return keyMode != KeyMode::none ? 1 : 0; }

}  // namespace tabulon::toolkit
