#pragma once
// The main window's status bar as the program makes it. Under the image theme one picture of its own
// covers the whole bar: framed over it on screens of more than 16 bits per pixel, stretched (and
// never dithered) on shallower ones. The toolkit gives every child a window of its own and fills it
// with its back colour, which would hide the picture; so the bar's status line and drag corner, and
// the button and separator made below, start their themed paint from the part of the picture behind
// them and draw their own look over it. Under the classic paint every part is the toolkit's.
#include <optional>

#include "gui/fox.h"
#include "gui/theme/theme.h"
#include "gui/widgets/button.h"

class FXKStatusBar : public FX::FXStatusBar, public FXKBackdrop {
  FXDECLARE(FXKStatusBar)
 public:
  FXKStatusBar(FX::FXComposite* container, FX::FXuint opts = 0, FX::FXint x = 0, FX::FXint y = 0, FX::FXint w = 0,
               FX::FXint h = 0, FX::FXint pl = 3, FX::FXint pr = 3, FX::FXint pt = 2, FX::FXint pb = 2,
               FX::FXint hs = 4, FX::FXint vs = 0);
  // The bar's picture, 68 x 15, loaded on first use and kept for the rest of the run; null when the
  // program's data lacks it.
  static FX::FXImage* picture(FX::FXApp* app);
  // Whether the picture covers the bar now (the image theme's paint and the picture at hand).
  bool showsPicture();

  bool behind(FX::FXWindow* child, FXKPixels& pixels) override;
  FX::FXuint drawOptions() const override;

  long onPaint(FX::FXObject*, FX::FXSelector, void*);

 protected:
  FXKStatusBar() = default;

 private:
  // The bar's whole look at its present size, composed again only when the size changes: every
  // child's paint takes its part from it.
  const FXKPixels& look();

  std::optional<FXKPixels> look_;
};

// The status line: its normal or help text over the bar's picture.
class FXKStatusLine : public FX::FXStatusLine {
  FXDECLARE(FXKStatusLine)
 public:
  explicit FXKStatusLine(FX::FXComposite* container, FX::FXObject* receiver = nullptr, FX::FXSelector selector = 0);
  long onPaint(FX::FXObject*, FX::FXSelector, void*);

 protected:
  FXKStatusLine() = default;
};

// The drag corner, drawn by the theme's drawDragCorner.
class FXKDragCorner : public FX::FXDragCorner {
  FXDECLARE(FXKDragCorner)
 public:
  explicit FXKDragCorner(FX::FXComposite* container);
  long onPaint(FX::FXObject*, FX::FXSelector, void*);

 protected:
  FXKDragCorner() = default;
};

// A button without a frame on the bar: its icon and text over the picture. A framed, tool-bar or
// engaged button paints as our other buttons do.
class FXKStatusButton : public FXKButton {
  FXDECLARE(FXKStatusButton)
 public:
  FXKStatusButton(FX::FXComposite* container, const FX::FXString& text, FX::FXIcon* picture = nullptr,
                  FX::FXObject* receiver = nullptr, FX::FXSelector selector = 0, FX::FXuint opts = FX::FRAME_NONE,
                  FX::FXint x = 0, FX::FXint y = 0, FX::FXint w = 0, FX::FXint h = 0, FX::FXint pl = FX::DEFAULT_PAD,
                  FX::FXint pr = FX::DEFAULT_PAD, FX::FXint pt = FX::DEFAULT_PAD, FX::FXint pb = FX::DEFAULT_PAD);
  long onPaint(FX::FXObject*, FX::FXSelector, void*);

 protected:
  FXKStatusButton() = default;
};

// An upright groove on the bar, over the picture; other separators keep the toolkit's paint.
class FXKStatusSeparator : public FX::FXVerticalSeparator {
  FXDECLARE(FXKStatusSeparator)
 public:
  FXKStatusSeparator(FX::FXComposite* container, FX::FXuint opts = FX::SEPARATOR_GROOVE | FX::LAYOUT_FILL_Y,
                     FX::FXint x = 0, FX::FXint y = 0, FX::FXint w = 0, FX::FXint h = 0, FX::FXint pl = 0,
                     FX::FXint pr = 0, FX::FXint pt = 1, FX::FXint pb = 1);
  long onPaint(FX::FXObject*, FX::FXSelector, void*);

 protected:
  FXKStatusSeparator() = default;
};
