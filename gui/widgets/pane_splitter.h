#pragma once
// A splitter of two panes in which the kept pane (the first one, or the last one when the splitter
// is reversed, as the toolkit's splitter keeps the size of every pane but the one that stretches)
// gives way when the window is small. Each pane can name a least size and a window inside it that
// cannot scroll (the graph's legend); when there is not room for everything, in this order:
//   1. the kept pane gives its size, down to its least, for the other pane's least and its window's
//      default size;
//   2. the other pane gives way, its window down to its least size for the room across (the legend
//      flows onto more rows);
//   3. the kept pane goes below its least, so that neither window is ever cut off.
// The bar is dragged no further than that either. The size the kept pane was given (its default, a
// kept one or the person's drag) is remembered and comes back once there is room again; a window in
// the kept pane that cannot scroll is not part of that size, so the pane grows and shrinks with it.
#include "gui/fox.h"

class FXKPaneSplitter : public FX::FXSplitter {
  FXDECLARE(FXKPaneSplitter)
 public:
  // `opts` as the toolkit's splitter's (vertical, reversed, tracking, layout hints).
  FXKPaneSplitter(FX::FXComposite* parent_window, FX::FXuint opts);
  // The kept pane's least size along the split and the window inside it that cannot scroll.
  void keepInKeptPane(FX::FXint least, FX::FXWindow* whole = nullptr) {
    kept_least_ = least;
    kept_whole_ = whole;
  }
  // The same for the other pane, the one that stretches.
  void keepInOtherPane(FX::FXint least, FX::FXWindow* whole = nullptr) {
    other_least_ = least;
    other_whole_ = whole;
  }
  void layout() override;
  // The kept pane's size along the split as it was given, not as a small window left it; -1 before
  // the first layout.
  FX::FXint wantedSize();

  long onDrag(FX::FXObject*, FX::FXSelector, void*);

 protected:
  FXKPaneSplitter() = default;

 private:
  bool vertical() const { return (options & FX::SPLITTER_VERTICAL) != 0; }
  FX::FXint along(FX::FXWindow* w) const { return vertical() ? w->getHeight() : w->getWidth(); }
  FX::FXWindow* keptPane() const;
  // The room a window that cannot scroll takes along the split when it spans `span` across: its
  // default size, or its least one.
  FX::FXint wholeSize(FX::FXWindow* whole, FX::FXint span, bool least) const;
  // The splitter's size across the split, which every pane spans.
  FX::FXint across() const { return vertical() ? width : height; }

  FX::FXint kept_least_ = 0, other_least_ = 0;
  FX::FXWindow* kept_whole_ = nullptr;
  FX::FXWindow* other_whole_ = nullptr;
  // The kept pane's wanted size less its whole window; -1: none yet.
  FX::FXint wanted_ = -1;
  FX::FXint given_ = -1;
};
