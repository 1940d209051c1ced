/*
 * Draws a slider as two labelled parts and keeps the labels in step with its position. The
 * position can change through the setter, a layout or a drag, so each of these paths, and painting
 * too, ends up in updateLabels. That method formats new texts only for a new percentage.
 */
#include "gui/widgets/sizer.h"

#include <algorithm>

using namespace FX;

namespace {

// FXRectangle holds 16-bit coordinates, so the values must fit a short.
FXRectangle box(FXint x, FXint y, FXint w, FXint h) {
  return FXRectangle(static_cast<FXshort>(x), static_cast<FXshort>(y), static_cast<FXshort>(w), static_cast<FXshort>(h));
}

}  // namespace

FXDEFMAP(FXKSizer) FXKSizerMap[] = {
    FXMAPFUNC(SEL_PAINT, 0, FXKSizer::onPaint),
};
FXIMPLEMENT(FXKSizer, FXKSlider, FXKSizerMap, ARRAYNUMBER(FXKSizerMap))

FXKSizer::FXKSizer(FXComposite* parent_window, FXObject* tgt, FXSelector id, FXuint opts, FXint lo, FXint hi, FXint x,
                   FXint y, FXint w, FXint h)
    : FXKSlider(parent_window, tgt, id, opts, x, y, w, h, 0, 0, 0, 0) {
  font = getApp()->getNormalFont();
  setSlotColor(FXRGB(0, 0, 255));
  // The range comes before the first labels, which are worked out from its span.
  FXSlider::setRange(lo, hi);
  updateLabels(pos);
}

FXint FXKSizer::getDefaultHeight() { return font->getFontHeight() + 10; }

void FXKSizer::layout() {
  FXSlider::layout();
  // A drag moves the slider's position without its setter: the labels follow here.
  updateLabels(pos);
}

void FXKSizer::setValue(FXint v) {
  FXSlider::setValue(v);
  updateLabels(pos);
}

void FXKSizer::setFormats(const FXString& left, const FXString& right) {
  leftFormat = left;
  rightFormat = right;
  // No percentage is negative in a range from 0 up, so -1 makes updateLabels format again even
  // though the position is the same.
  lastPercent = -1;
  updateLabels(pos);
}

bool FXKSizer::updateLabels(FXint v) {
  const int64_t span = int64_t{range[1]} - range[0];
  // With a range of 0 to 200, a scale of 100 and v at 50 this is 25: the left label gets 25 and
  // 50, the right one 75 and 150. An empty range gives 0 instead of a division by zero.
  const int percent = span > 0 ? static_cast<int>(int64_t{scale} * v / span) : 0;
  if (percent == lastPercent) return false;
  lastPercent = percent;
  // The formats are the program's own, with a number for each of their two places at most.
  leftLabel = FXStringFormat(leftFormat.text(), percent, v);
  rightLabel = FXStringFormat(rightFormat.text(), scale - percent, range[1] - v);
  update();
  return true;
}

long FXKSizer::onPaint(FXObject* sender, FXSelector sel, void* ptr) {
  updateLabels(pos);
  // The themed look is the slider's: the theme's, else the toolkit's.
  if (fxdrawhook == &FXKPainted::drawThemed) return FXKSlider::onPaint(sender, sel, ptr);
  return paintEvent(ptr);
}

bool FXKSizer::drawThemed(FXDCWindow& dc, const FXRectangle& rect) { return drawClassic(dc, rect); }

bool FXKSizer::drawClassic(FXDCWindow& dc, const FXRectangle& rect) {
  const FXint b = border;
  // The frame and the pads around the slot.
  dc.setForeground(backColor);
  dc.fillRectangle(0, 0, width, height);
  drawFrame(dc, 0, 0, width, height);
  const FXint slotX = b + padleft, slotRight = width - b - padright;
  const FXint slotY = b + padtop, slotBottom = height - b - padbottom;
  const FXint slotW = slotRight - slotX, slotH = slotBottom - slotY;
  // The sunken frame takes 2 pixels on each side, so a slot of 4 has no inside left to draw.
  if (slotW <= 4 || slotH <= 4) return true;
  drawDoubleSunkenRectangle(dc, slotX, slotY, slotW, slotH);
  const FXint innerY = slotY + 2, innerH = slotH - 4;
  // Text is placed by its baseline: with 20 pixels inside, a font height of 14 and an ascent of 11
  // it lies 3 + 11 = 14 below innerY.
  const FXint textY = innerY + (innerH - font->getFontHeight()) / 2 + font->getFontAscent();
  dc.setFont(font);

  // Left of the head: the slot colour with its share.
  const FXint leftX = slotX + 2, leftW = std::max(headpos - leftX, 0);
  if (leftW > 0) {
    dc.setForeground(slotColor);
    dc.fillRectangle(leftX, innerY, leftW, innerH);
    // Clipped to the part and to the area being repainted, so a long label does not run under the
    // head.
    dc.setClipRectangle(box(leftX, innerY, leftW, innerH) * rect);
    dc.setForeground(textColor);
    const FXint tw = font->getTextWidth(leftLabel);
    // Centred, but at least 2 pixels in: a text of 30 in a part of 20 starts at 2 and loses its
    // end, not its beginning.
    dc.drawText(leftX + std::max((leftW - tw) / 2, 2), textY, leftLabel);
    dc.setClipRectangle(rect);
  }

  drawSliderHead(dc, headpos, innerY, headsize, innerH);

  // Right of the head: the text colour with the rest.
  const FXint rightX = headpos + headsize, rightW = slotRight - 2 - rightX;
  if (rightW > 0) {
    dc.setForeground(textColor);
    dc.fillRectangle(rightX, innerY, rightW, innerH);
    dc.setClipRectangle(box(rightX, innerY, std::max(rightW - 4, 0), innerH) * rect);
    dc.setForeground(slotColor);
    const FXint tw = font->getTextWidth(rightLabel);
    dc.drawText(rightX + std::max((rightW - tw) / 2, 0), textY, rightLabel);
  }
  // Gives the caller's clip back after the narrower one for the label.
  dc.setClipRectangle(rect);
  return true;
}
