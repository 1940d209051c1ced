#pragma once
// A row of windows of one width (the widest one's) that flows onto more rows when the row is too
// narrow for them all, as the graph's colour legend, which cannot scroll, needs in a small window.
// While one row fits it is the toolkit's horizontal frame of uniform width; on more rows the
// windows stand in as many equal columns as fit, each filling its column when it fills x.
#include "gui/fox.h"

class FXKFlowFrame : public FX::FXHorizontalFrame {
  FXDECLARE(FXKFlowFrame)
 public:
  // Options, padding and spacing as the toolkit's horizontal frame's; the vertical spacing lies
  // between rows. The frame packs its windows at a uniform width whatever `opts` says.
  FXKFlowFrame(FX::FXComposite* parent_window, FX::FXuint opts, FX::FXint pl, FX::FXint pr, FX::FXint pt,
               FX::FXint pb, FX::FXint hs, FX::FXint vs);
  void layout() override;
  // The height at the frame's own width (its default width before it has one).
  FX::FXint getDefaultHeight() override;
  FX::FXint getHeightForWidth(FX::FXint w) override;
  // The narrowest width at which every window fits within height h (one row when none does).
  FX::FXint getWidthForHeight(FX::FXint h) override;

 protected:
  FXKFlowFrame() = default;

 private:
  struct Cells {
    int count = 0;
    FX::FXint width = 0, height = 0;
  };
  // The shown windows: their number and the widest default width and tallest default height.
  Cells cells();
  // How many columns a width holds (at least one, at most every window).
  int columns(const Cells& c, FX::FXint w) const;
  FX::FXint heightOf(const Cells& c, int columns) const;
  FX::FXint widthOf(const Cells& c, int columns) const;
};
