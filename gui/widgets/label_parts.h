#pragma once
// What our buttons that draw their own faces share with the toolkit's label paint: where the icon
// and the text go by the widget's justification options, and the text drawn as the toolkit draws
// it (in the text colour, or, when disabled, a light copy one pixel down and right under a copy
// in the shadow colour). Toolkit is FXLabel or a class derived from it.
#include "gui/fox.h"

template <class Toolkit>
class FXKLabelParts : public Toolkit {
 public:
  using Toolkit::Toolkit;

 protected:
  FXKLabelParts() = default;

  struct Parts {
    FX::FXint tx = 0, ty = 0, tw = 0, th = 0, ix = 0, iy = 0;
  };
  // The places of the label's text and of picture (the icon it shows, or null).
  Parts placeParts(const FX::FXIcon* picture) {
    Parts p;
    FX::FXint iw = 0, ih = 0;
    if (!this->label.empty()) {
      p.tw = this->labelWidth(this->label);
      p.th = this->labelHeight(this->label);
    }
    if (picture) {
      iw = picture->getWidth();
      ih = picture->getHeight();
    }
    this->just_x(p.tx, p.ix, p.tw, iw);
    this->just_y(p.ty, p.iy, p.th, ih);
    return p;
  }
  // The icon at its place, and the text. While the widget is off the text is embossed and the icon
  // is `disabled` in its place, or embossed without one.
  void drawPictureAndText(FX::FXDCWindow& dc, const Parts& p, FX::FXIcon* disabled) {
    if (FX::FXIcon* picture = this->icon) {
      if (this->isEnabled())
        dc.drawIcon(picture, p.ix, p.iy);
      else if (disabled)
        dc.drawIcon(disabled, p.ix, p.iy);
      else
        dc.drawIconSunken(picture, p.ix, p.iy);
    }
    drawText(dc, p);
  }
  // The text at its place moved by (dx, dy); nothing without one.
  void drawText(FX::FXDCWindow& dc, const Parts& p, FX::FXint dx = 0, FX::FXint dy = 0) {
    if (this->label.empty()) return;
    dc.setFont(this->font);
    if (this->isEnabled()) {
      dc.setForeground(this->textColor);
      this->drawLabel(dc, this->label, this->hotoff, p.tx + dx, p.ty + dy, p.tw, p.th);
    } else {
      dc.setForeground(this->hiliteColor);
      this->drawLabel(dc, this->label, this->hotoff, p.tx + dx + 1, p.ty + dy + 1, p.tw, p.th);
      dc.setForeground(this->shadowColor);
      this->drawLabel(dc, this->label, this->hotoff, p.tx + dx, p.ty + dy, p.tw, p.th);
    }
  }
};
