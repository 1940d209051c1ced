#pragma once
// A side-by-side splitter whose first pane gives way when the window is narrow: the last pane keeps
// the width a window inside it cannot do without (one that cannot scroll, as the graph's legend),
// the first pane takes what is left, down to a least width. The bar is dragged no further than that
// either. The width the first pane was given (its default, a kept one or the person's drag) is
// remembered, and comes back once there is room again.
#include "gui/fox.h"

class FXKPaneSplitter : public FX::FXSplitter {
  FXDECLARE(FXKPaneSplitter)
 public:
  // `least`: the first pane's width below which it gives no more.
  FXKPaneSplitter(FX::FXComposite* parent_window, FX::FXint least, FX::FXuint opts);
  // The window whose default width the last pane keeps while it is shown.
  void keepWidthOf(FX::FXWindow* kept) { kept_ = kept; }
  void layout() override;
  // The first pane's width as it was given, not as a narrow window left it.
  FX::FXint wantedWidth() const { return wanted_; }

  long onDrag(FX::FXObject*, FX::FXSelector, void*);

 protected:
  FXKPaneSplitter() = default;

 private:
  FX::FXint least_ = 0;
  FX::FXWindow* kept_ = nullptr;
  FX::FXint wanted_ = -1;
  FX::FXint given_ = -1;
};
