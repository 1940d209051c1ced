#pragma once
// Children stacked top to bottom, each as tall as it asks to be at the width it gets (a text that
// wraps grows taller in a narrow column); those with LAYOUT_FILL_Y share what height is left. The
// panels of the main window's bottom and the preview lay out this way.
#include <fox-1.6/fx.h>

struct FXKStackBox {
  FX::FXint left = 0, top = 0;              // where the first child goes
  FX::FXint width = 0, height = 0;          // the room inside the padding and border
  FX::FXint vspacing = 0;                   // between two shown children
};

// The height the shown children from `first` on take at `width`, with the spacing between them.
FX::FXint FXKStackHeight(FX::FXWindow* first, FX::FXint width, FX::FXint vspacing);
// Places the shown children from `first` on in `box`: a child without LAYOUT_FILL_X keeps its
// default width (centred with LAYOUT_CENTER_X, else at the left).
void FXKStackChildren(FX::FXWindow* first, const FXKStackBox& box);
