// The frame of a top-level window on the framebuffer: the border and title bar a window manager
// would draw, the title-bar drag that moves the window, the close box, and a keyboard move
// (Alt+F7, then the arrow keys; Enter keeps the place, Escape goes back) for a person without a mouse.
#include "linux/toolkit/top_frame.h"

#include <fox-1.6/fxkeys.h>

#include <map>

using namespace FX;

namespace tabulon::toolkit {

namespace {

std::map<const FXTopWindow*, FXTopMDIChild*>& Frames() {
  static auto* frames = new std::map<const FXTopWindow*, FXTopMDIChild*>;
  return *frames;
}

bool Decorated(const FXTopWindow* top) { return (top->getDecorations() & (DECOR_TITLE | DECOR_BORDER)) != 0; }

}  // namespace

FXDEFMAP(FXTopMDIChild) FXTopMDIChildMap[] = {
    FXMAPFUNC(SEL_PAINT, 0, FXTopMDIChild::onPaint),
    FXMAPFUNC(SEL_LEFTBUTTONPRESS, 0, FXTopMDIChild::onLeftBtnPress),
    FXMAPFUNC(SEL_LEFTBUTTONRELEASE, 0, FXTopMDIChild::onLeftBtnRelease),
    FXMAPFUNC(SEL_MOTION, 0, FXTopMDIChild::onMotion),
    FXMAPFUNC(SEL_KEYPRESS, 0, FXTopMDIChild::onKeyPress),
    FXMAPFUNC(SEL_KEYRELEASE, 0, FXTopMDIChild::onKeyRelease),
    FXMAPFUNC(SEL_COMMAND, FXTopMDIChild::ID_KEYMOVE, FXTopMDIChild::onCmdKeyMove),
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
  auto& frames = Frames();
  auto it = frames.find(top);
  if (it != frames.end() && it->second == this) frames.erase(it);
}

FXTopMDIChild* FrameOf(const FXTopWindow* top) {
  auto& frames = Frames();
  auto it = frames.find(top);
  return it == frames.end() ? nullptr : it->second;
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
  position(top->getX() - l, top->getY() - a, top->getWidth() + l + r, top->getHeight() + a + b);
  // A window that covers the screen has nowhere to show a frame.
  if (top->shown() && !top->isMaximized()) show();
  else hide();
  update();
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
  bool active = top->hasFocus() || keyMove;
  dc.setForeground(active ? a->getSelbackColor() : a->getShadowColor());
  dc.fillRectangle(kBorder, kBorder, width - 2 * kBorder, t);
  FXFont* font = a->getNormalFont();
  if (font && font->id()) {
    FXint right = hasClose() ? closeBox().x - 4 : width - kBorder - 4;
    dc.setClipRectangle(kBorder, kBorder, FXMAX(right - kBorder, 0), t);
    dc.setFont(font);
    dc.setForeground(active ? a->getSelforeColor() : a->getBaseColor());
    const FXString& title = top->getTitle();
    dc.drawText(kBorder + 4, kBorder + (t - font->getFontHeight()) / 2 + font->getFontAscent(), title.text(),
                title.length());
    dc.clearClipRectangle();
  }
  if (hasClose()) {
    FXRectangle r = closeBox();
    dc.setForeground(a->getBaseColor());
    dc.fillRectangle(r.x, r.y, r.w, r.h);
    dc.setForeground(closing ? a->getShadowColor() : a->getHiliteColor());
    dc.fillRectangle(r.x, r.y, r.w - 1, 1);
    dc.fillRectangle(r.x, r.y, 1, r.h - 1);
    dc.setForeground(closing ? a->getHiliteColor() : FXRGB(0, 0, 0));
    dc.fillRectangle(r.x, r.y + r.h - 1, r.w, 1);
    dc.fillRectangle(r.x + r.w - 1, r.y, 1, r.h);
    dc.setForeground(a->getForeColor());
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
  if (keyMove) endKeyMove(true);
  top->raise();
  if (!(top->getDecorations() & DECOR_TITLE)) return 1;
  FXint t = titleHeight(getApp());
  if (ev->win_y < kBorder || ev->win_y >= kBorder + t) return 1;
  grab();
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
  return 1;
}

long FXTopMDIChild::onLeftBtnRelease(FXObject*, FXSelector, void* ptr) {
  auto* ev = static_cast<FXEvent*>(ptr);
  ungrab();
  dragging = false;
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

long FXTopMDIChild::onCmdKeyMove(FXObject*, FXSelector, void*) {
  if (keyMove || !top->shown() || top->isMaximized()) return 1;
  keyMove = true;
  startX = top->getX();
  startY = top->getY();
  grabKeyboard();
  update();
  return 1;
}

void FXTopMDIChild::endKeyMove(bool keep) {
  if (!keyMove) return;
  keyMove = false;
  ungrabKeyboard();
  if (!keep) top->move(startX, startY);
  update();
}

// While a keyboard move runs, every key is the frame's: none reaches the window's controls.
long FXTopMDIChild::onKeyPress(FXObject*, FXSelector, void* ptr) {
  if (!keyMove) return 0;
  auto* ev = static_cast<FXEvent*>(ptr);
  FXint step = (ev->state & SHIFTMASK) ? 1 : kKeyStep;
  switch (ev->code) {
    case KEY_Left:
    case KEY_KP_Left: moveFramed(top->getX() - step, top->getY()); break;
    case KEY_Right:
    case KEY_KP_Right: moveFramed(top->getX() + step, top->getY()); break;
    case KEY_Up:
    case KEY_KP_Up: moveFramed(top->getX(), top->getY() - step); break;
    case KEY_Down:
    case KEY_KP_Down: moveFramed(top->getX(), top->getY() + step); break;
    case KEY_Return:
    case KEY_KP_Enter: endKeyMove(true); break;
    case KEY_Escape: endKeyMove(false); break;
    default: break;
  }
  return 1;
}

long FXTopMDIChild::onKeyRelease(FXObject*, FXSelector, void*) { return keyMove ? 1 : 0; }

}  // namespace tabulon::toolkit
