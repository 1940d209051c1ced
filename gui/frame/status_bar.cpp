/*
 * Paints the status bar and the controls on it so that one picture seems to run under them without
 * a break. look() composes the picture at the bar's size and keeps the result; onPaint() draws it
 * whole, and behind() hands a child the part at its own position. The children start their themed
 * paint with paintBehind() and put text, icon or groove on top. Each onPaint passes its drawing to
 * paintedByTheme() and falls back to the base class's paint when that returns false. look() needs
 * the picture to be there, so showsPicture() must be asked first.
 */
#include "gui/frame/status_bar.h"

#include "gui/theme/themed_controls.h"

using namespace FX;

// ---- the bar

FXDEFMAP(FXKStatusBar) FXKStatusBarMap[] = {
    FXMAPFUNC(SEL_PAINT, 0, FXKStatusBar::onPaint),
};
FXIMPLEMENT(FXKStatusBar, FXStatusBar, FXKStatusBarMap, ARRAYNUMBER(FXKStatusBarMap))

FXKStatusBar::FXKStatusBar(FXComposite* container, FXuint opts, FXint x, FXint y, FXint w, FXint h, FXint pl,
                           FXint pr, FXint pt, FXint pb, FXint hs, FXint vs)
    : FXStatusBar(container, opts, x, y, w, h, pl, pr, pt, pb, hs, vs) {
  // The toolkit's constructor made its own corner and line, not yet on the screen; ours take their
  // places, in the same order.
  delete corner;
  delete status;
  // The inherited members must point to the new children, since the base class goes on using them
  // for its layout and its accessors.
  corner = new FXKDragCorner(this);
  status = new FXKStatusLine(this);
  // The corner is a new window, so the option has to be applied to it again.
  setCornerStyle((opts & STATUSBAR_WITH_DRAGCORNER) != 0);
}

FXImage* FXKStatusBar::picture(FXApp* app) {
  // IMAGE_KEEP holds the pixel data after the image is created; look() composes from it again at a
  // new size.
  return keptPicture(app, "status_bar.png", IMAGE_KEEP);
}

bool FXKStatusBar::showsPicture() {
  return currentTheme() && fxdrawhook == &FXKPainted::drawThemed && picture(getApp());
}

// Precondition: showsPicture() is true, because the picture is dereferenced here without a test.
// Both callers check it first. The reference stays valid until a call at another size replaces the
// pixels.
const FXKPixels& FXKStatusBar::look() {
  if (look_ && look_->width() == width && look_->height() == height) return *look_;
  look_.emplace(width, height, backColor);
  const FXImage& image = *picture(getApp());
  const FXRectangle whole(0, 0, static_cast<FXshort>(image.getWidth()), static_cast<FXshort>(image.getHeight()));
  const FXRectangle bar(0, 0, static_cast<FXshort>(width), static_cast<FXshort>(height));
  // The same depth limit as in drawOptions(), and the two must change together: the stretched look
  // is the one drawn with IMAGE_NEAREST.
  if (getVisual()->getDepth() > 16)
    frameImage(*look_, bar, image, whole);
  else
    stretchImage(*look_, bar, image, whole);
  return *look_;
}

bool FXKStatusBar::behind(FXWindow* child, FXKPixels& pixels) {
  // getX() and getY() count from the child's direct parent, so they are places in look() only for
  // the bar's own children. A deeper window gets false, with its pixels untouched.
  if (!showsPicture() || child->getParent() != this) return false;
  pixels.copyPart(look(), child->getX(), child->getY());
  return true;
}

// A stretched picture on a shallow screen takes the nearest colours: dithered, the bar and each
// child would show their own patterns, with seams between them.
FXuint FXKStatusBar::drawOptions() const { return getVisual()->getDepth() > 16 ? 0 : IMAGE_NEAREST; }

long FXKStatusBar::onPaint(FXObject* sender, FXSelector sel, void* ptr) {
  // The test comes first so that look() is not reached without a picture.
  if (showsPicture() && paintedByTheme(this, ptr, [&](FXTheme&, FXDCWindow& dc) {
        look().draw(dc, 0, 0, drawOptions());
        return true;
      }))
    return 1;
  return FXStatusBar::onPaint(sender, sel, ptr);
}

// ---- the status line

FXDEFMAP(FXKStatusLine) FXKStatusLineMap[] = {
    FXMAPFUNC(SEL_PAINT, 0, FXKStatusLine::onPaint),
};
FXIMPLEMENT(FXKStatusLine, FXStatusLine, FXKStatusLineMap, ARRAYNUMBER(FXKStatusLineMap))

FXKStatusLine::FXKStatusLine(FXComposite* container, FXObject* receiver, FXSelector selector)
    : FXStatusLine(container, receiver, selector) {}

long FXKStatusLine::onPaint(FXObject* sender, FXSelector sel, void* ptr) {
  if (paintedByTheme(this, ptr, [&](FXTheme&, FXDCWindow& dc) {
        paintBehind(dc, this);
        dc.setFont(font);
        // Where the toolkit's own paint puts the text, so it stays put when the theme changes.
        FXint x = padleft;
        // Centres the text line between the pads, then goes down to the baseline. With height 20,
        // pads of 2, no border, font height 14 and ascent 11: 2 + (20 - 4 - 14) / 2 + 11 = 14.
        const FXint y = border + padtop + (height - padtop - padbottom - (border << 1) - font->getFontHeight()) / 2 +
                        font->getFontAscent();
        // A help text's part before its line break is the highlighted one.
        const FXint split = status.find('\n');
        // For "Copy\nCopies it" split is 4: four characters are drawn highlighted and x moves past
        // them.
        if (split >= 0) {
          dc.setForeground(textHighlightColor);
          dc.drawText(x, y, status.text(), split);
          x += font->getTextWidth(status.text(), split);
        }
        dc.setForeground(textColor);
        // Skips the line break itself: with split 4 the rest starts at character 5. Without a
        // break split is -1, so the start is 0 and the length is the whole text.
        dc.drawText(x, y, status.text() + split + 1, status.length() - split - 1);
        drawFrame(dc, 0, 0, width, height);
        return true;
      }))
    return 1;
  return FXStatusLine::onPaint(sender, sel, ptr);
}

// ---- the drag corner

FXDEFMAP(FXKDragCorner) FXKDragCornerMap[] = {
    FXMAPFUNC(SEL_PAINT, 0, FXKDragCorner::onPaint),
};
FXIMPLEMENT(FXKDragCorner, FXDragCorner, FXKDragCornerMap, ARRAYNUMBER(FXKDragCornerMap))

FXKDragCorner::FXKDragCorner(FXComposite* container) : FXDragCorner(container) {}

long FXKDragCorner::onPaint(FXObject* sender, FXSelector sel, void* ptr) {
  if (paintedByTheme(this, ptr, [&](FXTheme& theme, FXDCWindow& dc) { return theme.drawDragCorner(dc, this); }))
    return 1;
  return FXDragCorner::onPaint(sender, sel, ptr);
}

// ---- a frameless button

FXDEFMAP(FXKStatusButton) FXKStatusButtonMap[] = {
    FXMAPFUNC(SEL_PAINT, 0, FXKStatusButton::onPaint),
};
FXIMPLEMENT(FXKStatusButton, FXKButton, FXKStatusButtonMap, ARRAYNUMBER(FXKStatusButtonMap))

FXKStatusButton::FXKStatusButton(FXComposite* container, const FXString& text, FXIcon* picture, FXObject* receiver,
                                 FXSelector selector, FXuint opts, FXint x, FXint y, FXint w, FXint h, FXint pl,
                                 FXint pr, FXint pt, FXint pb)
    : FXKButton(container, text, picture, receiver, selector, opts, x, y, w, h, pl, pr, pt, pb) {}

long FXKStatusButton::onPaint(FXObject* sender, FXSelector sel, void* ptr) {
  // An engaged button needs its pressed look even when it has no frame, so the state counts as
  // well as the options.
  const bool plain = !(options & (FRAME_RAISED | FRAME_SUNKEN | BUTTON_TOOLBAR)) && state != STATE_ENGAGED;
  if (plain && paintedByTheme(this, ptr, [&](FXTheme&, FXDCWindow& dc) {
        paintBehind(dc, this);
        drawContent(dc);
        drawFrame(dc, 0, 0, width, height);
        return true;
      }))
    return 1;
  return FXKButton::onPaint(sender, sel, ptr);
}

// ---- a separator

FXDEFMAP(FXKStatusSeparator) FXKStatusSeparatorMap[] = {
    FXMAPFUNC(SEL_PAINT, 0, FXKStatusSeparator::onPaint),
};
FXIMPLEMENT(FXKStatusSeparator, FXVerticalSeparator, FXKStatusSeparatorMap, ARRAYNUMBER(FXKStatusSeparatorMap))

FXKStatusSeparator::FXKStatusSeparator(FXComposite* container, FXuint opts, FXint x, FXint y, FXint w, FXint h,
                                       FXint pl, FXint pr, FXint pt, FXint pb)
    : FXVerticalSeparator(container, opts, x, y, w, h, pl, pr, pt, pb) {}

long FXKStatusSeparator::onPaint(FXObject* sender, FXSelector sel, void* ptr) {
  // Masking the three style bits together lets through a groove alone, not one combined with a
  // ridge or a line.
  const bool groove = (options & (SEPARATOR_GROOVE | SEPARATOR_RIDGE | SEPARATOR_LINE)) == SEPARATOR_GROOVE;
  if (groove && paintedByTheme(this, ptr, [&](FXTheme&, FXDCWindow& dc) {
        paintBehind(dc, this);
        // A dark line and a light one, centred across, as tall as the pads leave.
        const FXint x = border + padleft + (width - padleft - padright - (border << 1) - 2) / 2;
        // The two lines are 2 pixels wide together: in a width of 10 without pads or border they
        // take columns 4 and 5. With height 20 and pads of 1 they run 18 pixels from y = 1.
        const FXint y = border + padtop, h = height - padtop - padbottom - (border << 1);
        dc.setForeground(shadowColor);
        dc.fillRectangle(x, y, 1, h);
        dc.setForeground(hiliteColor);
        dc.fillRectangle(x + 1, y, 1, h);
        return true;
      }))
    return 1;
  return FXVerticalSeparator::onPaint(sender, sel, ptr);
}
