#include "gui/widgets/button.h"

#include "gui/theme/theme.h"
#include "gui/theme/themed_controls.h"

using namespace FX;

namespace {

constexpr FXuint kFrameOptions = FRAME_SUNKEN | FRAME_RAISED | FRAME_THICK;

// Framed over the button's back colour: the rounded corners take it.
const char* const kPictureFiles[FXKButton::PICTURE_COUNT] = {"button_framed.png", "toolbar_button.png"};

bool themedPaint() { return fxdrawhook == &FXKPainted::drawThemed; }

// The control that holds the keys inside the shell: the end of its focus chain.
FXWindow* focusedIn(FXWindow* shell) {
  FXWindow* window = shell->getFocus();
  while (window && window->getFocus()) window = window->getFocus();
  return window;
}

// A button that becomes the default when it gets the keys.
bool maybeDefault(FXWindow* window) {
  auto* button = dynamic_cast<FXButton*>(window);
  return button && (button->getButtonStyle() & BUTTON_DEFAULT);
}

}  // namespace

FXDEFMAP(FXKButton) FXKButtonMap[] = {
    FXMAPFUNC(SEL_PAINT, 0, FXKButton::onPaint),
    FXMAPFUNC(SEL_ENTER, 0, FXKButton::onEnterLeave),
    FXMAPFUNC(SEL_LEAVE, 0, FXKButton::onEnterLeave),
    FXMAPFUNC(SEL_UPDATE, 0, FXKButton::onUpdate),
};
FXIMPLEMENT(FXKButton, FXButton, FXKButtonMap, ARRAYNUMBER(FXKButtonMap))

FXKButton::FXKButton(FXComposite* container, const FXString& text, FXIcon* picture, FXObject* receiver,
                     FXSelector selector, FXuint opts, FXint x, FXint y, FXint w, FXint h, FXint pl, FXint pr, FXint pt,
                     FXint pb)
    : FXKLabelParts(container, text, picture, receiver, selector, opts, x, y, w, h, pl, pr, pt, pb) {}

FXImage* FXKButton::picture(FXApp* app, Picture which) {
  if (which < 0 || which >= PICTURE_COUNT) return nullptr;
  // Kept client-side: each paint frames a row of one to the button's size.
  return keptPicture(app, kPictureFiles[which], IMAGE_KEEP | IMAGE_OPAQUE);
}

FXKButton::Picture FXKButton::facePicture() const { return (options & BUTTON_TOOLBAR) ? FACE_TOOLBAR : FACE_FRAMED; }

FXint FXKButton::faceRow() {
  if (!(options & kFrameOptions)) return ROW_NONE;
  const bool hot = underCursor();
  if (options & BUTTON_TOOLBAR) {
    if (state != STATE_UP) return ROW_PRESSED;
    return isEnabled() && hot ? ROW_HOT : ROW_NONE;
  }
  if (state != STATE_UP) return ROW_PRESSED;
  if (!isEnabled()) return ROW_DISABLED;
  if (hot) return ROW_HOT;
  // The focused button shows that the keys are with it, the default button that Enter presses it.
  FXWindow* shell = getShell();
  if (!shell || !shell->hasFocus()) return ROW_REST;
  if (hasFocus()) return ROW_FOCUSED;
  return showsDefault(shell) ? ROW_FOCUSED : ROW_REST;
}

bool FXKButton::showsDefault(FXWindow* shell) {
  // A button that may be the default takes it along with the keys.
  FXWindow* focused = focusedIn(shell);
  if (focused && focused != this && maybeDefault(focused)) return false;
  FXWindow* holder = findDefault(shell);
  if (holder == this) return true;
  // A control that is not a button (a text field) takes the default with the keys too; the initial
  // default button stays the dialog's answer to Enter.
  return isInitial() && !dynamic_cast<FXButton*>(holder);
}

bool FXKButton::drawThemed(FXDCWindow& dc) {
  const FXint row = faceRow();
  painted_row_ = row;
  FXImage* face = row == ROW_NONE ? nullptr : picture(getApp(), facePicture());
  if (row != ROW_NONE && (!face || face->getHeight() < (row + 1) * kFaceRow)) return false;
  const FXRectangle all(0, 0, static_cast<FXshort>(width), static_cast<FXshort>(height));
  if (face) {
    drawImageFramed(dc, all, *face,
                    FXRectangle(0, static_cast<FXshort>(row * kFaceRow), static_cast<FXshort>(face->getWidth()),
                                static_cast<FXshort>(kFaceRow)),
                    backColor);
  } else {
    dc.setForeground(backColor);
    dc.fillRectangle(0, 0, width, height);
  }
  drawContent(dc);
  return true;
}

void FXKButton::drawContent(FXDCWindow& dc) {
  FXIcon* disabled = isEnabled() ? nullptr : disabledPicture();
  Parts parts = placeParts(disabled ? disabled : icon);
  if (state != STATE_UP && (options & (FRAME_RAISED | FRAME_SUNKEN))) {
    ++parts.tx, ++parts.ty, ++parts.ix, ++parts.iy;
  }
  drawPictureAndText(dc, parts, disabled);
  if (isEnabled() && hasFocus()) dc.drawFocusRectangle(border + 1, border + 1, width - 2 * border - 2, height - 2 * border - 2);
}

long FXKButton::onPaint(FXObject* sender, FXSelector sel, void* ptr) {
  if (paintedByTheme(this, ptr, [&](FXTheme&, FXDCWindow& dc) { return drawThemed(dc); })) return 1;
  return FXButton::onPaint(sender, sel, ptr);
}

long FXKButton::onEnterLeave(FXObject* sender, FXSelector sel, void* ptr) {
  const long answer = toolkitEnterOrLeave<FXButton>(this, sender, sel, ptr);
  repaintForHotTracking(this);
  return answer;
}

long FXKButton::onUpdate(FXObject* sender, FXSelector sel, void* ptr) {
  const long answer = FXButton::onUpdate(sender, sel, ptr);
  if (themedPaint() && currentTheme() && id() && shown() && faceRow() != painted_row_) update();
  return answer;
}
