#include "gui/frame/combo_button.h"

#include <algorithm>
#include <vector>

#include "gui/browser.h"
#include "gui/widgets/popup_pane.h"
#include "gui/theme/themed_controls.h"
#include "gui/frame/toolbar_panel.h"

using namespace FX;

namespace {
// The strips and how many combo buttons are made on the display now.
FXImage* main_strip = nullptr;
FXImage* arrow_strip = nullptr;
int strip_users = 0;

void takeStrips(FXApp* app) {
  if (strip_users++ > 0) return;
  // Kept client-side: each paint stretches a row of them to the part's size.
  main_strip = loadPicture(app, "combo_button_main.png", IMAGE_KEEP | IMAGE_OPAQUE);
  arrow_strip = loadPicture(app, "combo_button_arrow.png", IMAGE_KEEP | IMAGE_OPAQUE);
}

void releaseStrips() {
  if (strip_users == 0 || --strip_users > 0) return;
  delete main_strip;
  delete arrow_strip;
  main_strip = arrow_strip = nullptr;
}

// Row `row` of a strip stretched over (x, y, w, h), nearest pixel: the row's outline stays one
// pixel at its edges whatever the size.
void drawStretchedRow(FXDCWindow& dc, FXApp* app, const FXImage* strip, FXint row, FXint x, FXint y, FXint w,
                      FXint h) {
  if (!strip || w <= 0 || h <= 0) return;
  const FXint sw = strip->getWidth(), sh = FXKComboButton::kStripRow;
  if (strip->getHeight() < (row + 1) * sh) return;
  std::vector<FXColor> pixels(static_cast<size_t>(w) * h);
  for (FXint j = 0; j < h; ++j) {
    const FXint sy = row * sh + (h > 1 ? j * (sh - 1) / (h - 1) : 0);
    for (FXint i = 0; i < w; ++i) {
      const FXint sx = w > 1 ? i * (sw - 1) / (w - 1) : 0;
      pixels[static_cast<size_t>(j) * w + i] = strip->getPixel(sx, sy);
    }
  }
  FXImage part(app, pixels.data(), IMAGE_OPAQUE, w, h);
  part.create();
  dc.drawImage(&part, x, y);
}
}  // namespace

// ---- combo button

FXDEFMAP(FXKComboButton) FXKComboButtonMap[] = {
    FXK_PAINTED_MAP(FXKComboButton),
    FXMAPFUNC(SEL_ENTER, 0, FXKComboButton::onEnterLeave),
    FXMAPFUNC(SEL_LEAVE, 0, FXKComboButton::onEnterLeave),
    FXMAPFUNC(SEL_LEFTBUTTONPRESS, 0, FXKComboButton::onLeftBtnPress),
    FXMAPFUNC(SEL_LEFTBUTTONRELEASE, 0, FXKComboButton::onLeftBtnRelease),
    FXMAPFUNC(SEL_MOTION, 0, FXKComboButton::onMotion),
    FXMAPFUNC(SEL_UNGRABBED, 0, FXKComboButton::onUngrabbed),
    FXMAPFUNC(SEL_COMMAND, FXWindow::ID_POST, FXKComboButton::onCmdPost),
    FXMAPFUNC(SEL_COMMAND, FXWindow::ID_UNPOST, FXKComboButton::onCmdUnpost),
    FXMAPFUNC(SEL_COMMAND, 0, FXKComboButton::onCmdChosen),
};
FXIMPLEMENT(FXKComboButton, FXMenuButton, FXKComboButtonMap, ARRAYNUMBER(FXKComboButtonMap))

FXKComboButton::FXKComboButton(FXComposite* container, const FXString& caption, FXIcon* picture, FXPopup* popup,
                               FXObject* receiver, FXSelector selector, FXuint opts, FXint pad)
    : FXKLabelParts(container, caption, picture, popup, opts | ICON_ABOVE_TEXT | MENUBUTTON_NOARROWS, 0, 0, 0, 0) {
  // The menu button leaves its target unset: the main part is a button with a command of its own.
  setTarget(receiver);
  setSelector(selector);
  setPadding(pad);
}

FXKComboButton::~FXKComboButton() {
  if (id()) releaseStrips();
}

void FXKComboButton::create() {
  const bool made = id() != 0;
  FXMenuButton::create();
  if (!made && id()) takeStrips(getApp());
}

void FXKComboButton::destroy() {
  if (id()) releaseStrips();
  FXMenuButton::destroy();
}

void FXKComboButton::setPadding(FXint pad) {
  padleft = padtop = padbottom = pad + 1;
  padright = pad + kArrowWidth;
  recalc();
}

FXImage* FXKComboButton::mainStrip() { return main_strip; }
FXImage* FXKComboButton::arrowStrip() { return arrow_strip; }

void FXKComboButton::drawContent(FXDCWindow& dc) {
  drawPictureAndText(dc, placeParts(icon), isEnabled() ? nullptr : greyed_.of(icon, backColor));
  const FXint main_width = width - padright;
  if (hasFocus()) dc.drawFocusRectangle(border + 1, border + 1, main_width - 2 * border - 2, height - 2 * border - 2);
  // The arrow: a triangle 9 pixels wide and 5 high in the middle of its part, in the shadow colour
  // when disabled. A screen of 256 colours shows the shadow colour as the back colour itself; the
  // arrow takes a shade darker there, or it would vanish.
  FXColor arrow = textColor;
  if (!isEnabled()) {
    FXVisual* shown_by = getVisual();
    arrow = shadowColor;
    if (shown_by && shown_by->getPixel(arrow) == shown_by->getPixel(backColor)) arrow = makeShadowColor(shadowColor);
  }
  dc.setForeground(arrow);
  const FXint ax = main_width + (padright - 9) / 2, ay = (height - 5) / 2;
  for (FXint i = 0; i < 5; ++i) dc.fillRectangle(ax + i, ay + i, 9 - 2 * i, 1);
}

bool FXKComboButton::drawClassic(FXDCWindow& dc, const FXRectangle&) {
  const FXint main_width = width - padright;
  dc.setForeground(backColor);
  dc.fillRectangle(0, 0, width, height);
  if (state == PART_MAIN) {
    drawSunkenRectangle(dc, 0, 0, main_width, height);
    drawSunkenRectangle(dc, main_width, 0, padright, height);
  } else if (state == PART_POPUP) {
    drawRaisedRectangle(dc, 0, 0, main_width, height);
    drawSunkenRectangle(dc, main_width, 0, padright, height);
  } else if (isEnabled() && underCursor()) {
    drawRaisedRectangle(dc, 0, 0, main_width, height);
    drawRaisedRectangle(dc, main_width, 0, padright, height);
  }
  drawContent(dc);
  return true;
}

bool FXKComboButton::drawThemed(FXDCWindow& dc, const FXRectangle&) {
  const FXint main_width = width - padright;
  dc.setForeground(backColor);
  dc.fillRectangle(0, 0, width, height);
  FXint main_row = -1, arrow_row = -1;
  if (state == PART_MAIN) {
    main_row = arrow_row = 2;
  } else if (state == PART_POPUP) {
    main_row = 1;
    arrow_row = 2;
  } else if (isEnabled() && underCursor()) {
    main_row = arrow_row = 1;
  }
  if (main_row >= 0) {
    drawStretchedRow(dc, getApp(), main_strip, main_row, 0, 0, main_width, height);
    drawStretchedRow(dc, getApp(), arrow_strip, arrow_row, main_width, 0, padright, height);
  }
  drawContent(dc);
  return true;
}

long FXKComboButton::onEnterLeave(FXObject* sender, FXSelector sel, void* ptr) {
  if (state != PART_POPUP) update();
  return toolkitEnterOrLeave<FXMenuButton>(this, sender, sel, ptr);
}

bool FXKComboButton::passToListUnder(FXSelector sel, const FXEvent* event, long& answer) {
  if (state != PART_POPUP) return false;
  FXEvent moved;
  FXWindow* under = windowUnder(pane, event, moved);
  if (!under) return false;
  answer = under->handle(this, sel, &moved);
  return true;
}

long FXKComboButton::onLeftBtnPress(FXObject* sender, FXSelector sel, void* ptr) {
  const auto* event = static_cast<const FXEvent*>(ptr);
  // The button holds the pointer until it first moves over the open list: a press that comes at
  // once after a jump onto the list belongs to the row under it, not to closing the list.
  if (long answer = 0; passToListUnder(sel, event, answer)) return answer;
  if (state == PART_POPUP || inArrowPart(event->win_x)) {
    // Opens the list, or closes it when it is open.
    return FXMenuButton::onLeftBtnPress(sender, sel, ptr);
  }
  if (!isEnabled() || (flags & FLAG_PRESSED)) return 0;
  handle(this, FXSEL(SEL_FOCUS_SELF, 0), ptr);
  flags &= ~FLAG_TIP;
  grab();
  if (target && target->tryHandle(this, FXSEL(SEL_LEFTBUTTONPRESS, message), ptr)) return 1;
  state = PART_MAIN;
  flags |= FLAG_PRESSED;
  update();
  return 1;
}

long FXKComboButton::onLeftBtnRelease(FXObject* sender, FXSelector sel, void* ptr) {
  const auto* event = static_cast<const FXEvent*>(ptr);
  if (long answer = 0; passToListUnder(sel, event, answer)) return answer;
  if (!(isEnabled() && state == PART_MAIN && (flags & FLAG_PRESSED))) return FXMenuButton::onLeftBtnRelease(sender, sel, ptr);
  // Settled before the grab goes: losing the grab would otherwise read as the list closing.
  flags &= ~FLAG_PRESSED;
  state = PART_NONE;
  ungrab();
  if (target && target->tryHandle(this, FXSEL(SEL_LEFTBUTTONRELEASE, message), ptr)) return 1;
  update();
  // One step: the main part of the Undo and Redo buttons undoes or redoes the last one.
  if (target) target->tryHandle(this, FXSEL(SEL_COMMAND, message), reinterpret_cast<void*>(1));
  return 1;
}

long FXKComboButton::onMotion(FXObject* sender, FXSelector sel, void* ptr) {
  // While the main part is down no list is open to hand the pointer to.
  if (state == PART_MAIN) return 1;
  return FXMenuButton::onMotion(sender, sel, ptr);
}

long FXKComboButton::onUngrabbed(FXObject* sender, FXSelector sel, void* ptr) {
  if (state == PART_MAIN) {
    // Another window took the pointer: the press is given up, nothing runs.
    FXLabel::onUngrabbed(sender, sel, ptr);
    state = PART_NONE;
    flags &= ~FLAG_PRESSED;
    update();
    return 1;
  }
  return FXMenuButton::onUngrabbed(sender, sel, ptr);
}

long FXKComboButton::onCmdPost(FXObject* sender, FXSelector sel, void* ptr) {
  // However the list opens (the arrow, the space key, a hot key), its part is the one shown down.
  FXMenuButton::onCmdPost(sender, sel, ptr);
  if (state != PART_NONE) state = PART_POPUP;
  update();
  return 1;
}

long FXKComboButton::onCmdUnpost(FXObject* sender, FXSelector sel, void* ptr) {
  if (state == PART_POPUP) FXMenuButton::onCmdUnpost(sender, sel, ptr);
  state = PART_NONE;
  flags &= ~FLAG_PRESSED;
  update();
  return 1;
}

long FXKComboButton::onCmdChosen(FXObject*, FXSelector, void* ptr) {
  // The list's choice (a number of steps) goes to the button's target as its own command.
  if (target) target->tryHandle(this, FXSEL(SEL_COMMAND, message), ptr);
  return 0;
}

// ---- the tool bar's combo button

FXDEFMAP(FXKExplorerComboButton) FXKExplorerComboButtonMap[] = {
    FXMAPFUNC(SEL_RIGHTBUTTONPRESS, 0, FXKExplorerComboButton::onRightBtnPress),
    FXMAPFUNC(SEL_UPDATE, 0, FXKExplorerComboButton::onUpdate),
    FXMAPFUNC(SEL_CHANGED, FXKDocument::ID_BROWSER, FXKExplorerComboButton::onBrowserChanged),
};
FXIMPLEMENT(FXKExplorerComboButton, FXKComboButton, FXKExplorerComboButtonMap, ARRAYNUMBER(FXKExplorerComboButtonMap))

FXKExplorerComboButton::FXKExplorerComboButton(FXComposite* container, const FXString& caption, FXIcon* small_icon,
                                               FXIcon* medium_icon, FXIcon* large_icon, FXPopup* popup,
                                               FXObject* receiver, FXSelector selector)
    : FXKComboButton(container, FXString::null, medium_icon, popup, receiver, selector,
                     ICON_ABOVE_TEXT | MENUBUTTON_TOOLBAR | MENUBUTTON_DOWN | FRAME_RAISED, 6),
      icons_{small_icon, medium_icon, large_icon},
      caption_(caption) {
  setTipText(caption_.section('\t', 2));
  setHelpText(caption_.section('\t', 2));
  flags |= FLAG_REFRESH_ON_NOTICE;
}

void FXKExplorerComboButton::applyStyle(FXuint size, bool labels) {
  FXIcon* picture = icons_[size == 1 ? 0 : size == 2 ? 1 : 2];
  if (picture && id() && !picture->id()) picture->create();
  setIcon(picture);
  const FXint picture_width = picture ? picture->getWidth() : 0;
  if (labels) {
    setPadding(2);
    // The label wraps at spaces so the button, arrow part included, stays within its maximum width.
    setText(wrapToWidth(font, caption_.section('\t', 0), kMaximumWidth - padleft - padright - 2 * border));
  } else {
    setText(FXString::null);
    setPadding(picture_width / 4);
  }
  setTipText(caption_.section('\t', 2));
  recalc();
}

long FXKExplorerComboButton::onRightBtnPress(FXObject*, FXSelector sel, void* ptr) {
  // The tool bar's menu (icon sizes, labels) is the one a right click on any of its buttons opens.
  return getParent() ? getParent()->handle(this, sel, ptr) : 0;
}

void FXKExplorerComboButton::refresh(uint32_t mask) {
  if (target) target->tryHandle(this, FXSEL(SEL_UPDATE, message), nullptr);
  if (!(mask & CHANGE_TOOLBAR_STYLE)) return;
  FXKExplorerToolbarPanel* panel = nullptr;
  for (FXWindow* w = getParent(); w && !panel; w = w->getParent()) panel = dynamic_cast<FXKExplorerToolbarPanel*>(w);
  const FXuint style = panel ? panel->style() : FXuint(FXKExplorerToolbarPanel::STYLE_MEDIUM);
  applyStyle(style & FXKExplorerToolbarPanel::STYLE_SIZE, (style & FXKExplorerToolbarPanel::STYLE_TEXT_LABELS) != 0);
}

FXint FXKExplorerComboButton::getDefaultWidth() { return std::min(FXKComboButton::getDefaultWidth(), kMaximumWidth); }

long FXKExplorerComboButton::onUpdate(FXObject* sender, FXSelector sel, void* ptr) {
  if (!(flags & FLAG_REFRESH_ON_NOTICE)) return FXKComboButton::onUpdate(sender, sel, ptr);
  if (const uint32_t mask = pending_.take(this)) refresh(mask);
  return 1;
}

long FXKExplorerComboButton::onBrowserChanged(FXObject*, FXSelector, void* ptr) {
  pending_.add(ptr);
  return 0;
}
