#pragma once
// A horizontal slider that splits its range in two and labels both parts with their share: the
// part left of the head filled in the slot colour with its percentage, the part right of it in the
// text colour with the rest. The labels change only when the percentage does.
#include <cstdint>

#include "gui/fox.h"
#include "gui/theme/theme.h"
#include "gui/theme/themed_controls.h"

class FXKSizer : public FXKSlider, public FXKPainted {
  FXDECLARE(FXKSizer)
 public:
  FXKSizer(FX::FXComposite* parent_window, FX::FXObject* target = nullptr, FX::FXSelector id = 0,
           FX::FXuint opts = FX::SLIDER_HORIZONTAL | FX::SLIDER_INSIDE_BAR, FX::FXint lo = 0, FX::FXint hi = 100,
           FX::FXint x = 0, FX::FXint y = 0, FX::FXint w = 0, FX::FXint h = 0);

  FX::FXint getDefaultHeight() override;
  void layout() override;
  bool drawClassic(FX::FXDCWindow& dc, const FX::FXRectangle& rect) override;
  bool drawThemed(FX::FXDCWindow& dc, const FX::FXRectangle& rect) override;

  // The slider's own setter, then the labels.
  virtual void setValue(FX::FXint v);
  // New labels for value v when its percentage differs from the last one; true when they changed
  // (and the sizer is repainted).
  virtual bool updateLabels(FX::FXint v);

  // Formats in printf form: the part's percentage, then its units.
  void setFormats(const FX::FXString& left, const FX::FXString& right);
  void setScale(int s) { scale = s; }
  const FX::FXString& getLeftLabel() const { return leftLabel; }
  const FX::FXString& getRightLabel() const { return rightLabel; }
  int getPercent() const { return lastPercent; }

  long onPaint(FX::FXObject*, FX::FXSelector, void* ptr);

 protected:
  FXKSizer() = default;

  FX::FXString leftFormat{"%d%%"};
  FX::FXString rightFormat{"%d%%"};
  FX::FXString leftLabel;
  FX::FXString rightLabel;
  FX::FXFont* font = nullptr;
  int scale = 100;
  FX::FXColor textColor = FXRGB(255, 255, 255);
  int lastPercent = -1;
};
