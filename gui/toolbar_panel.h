#pragma once
// The strip that holds the tool bars side by side. When the window is narrower than the bars, the
// bars scroll sideways behind two arrow buttons instead of being cut at the right edge, so every
// button stays reachable at any window width.
#include "gui/fox.h"

class FXKExplorerToolbarPanel : public FX::FXHorizontalFrame {
  FXDECLARE(FXKExplorerToolbarPanel)
 public:
  enum {
    ID_SCROLL_RIGHT = FX::FXHorizontalFrame::ID_LAST,
    ID_SCROLL_LEFT,
    ID_LAST
  };
  // Pixels one press of an arrow moves the bars.
  static constexpr FX::FXint kScrollStep = 20;

  FXKExplorerToolbarPanel(FX::FXComposite* container, FX::FXuint opts = 0, FX::FXint x = 0, FX::FXint y = 0,
                          FX::FXint w = 0, FX::FXint h = 0, FX::FXint pl = 0, FX::FXint pr = 0, FX::FXint pt = 0,
                          FX::FXint pb = 0);

  void layout() override;
  FX::FXint getDefaultWidth() override;
  // Moves every bar so the content starts at x (0 or negative) and shows the arrows that apply.
  virtual void setScrollOffset(FX::FXint x);
  FX::FXint scrollOffset() const { return scroll_offset_; }
  FX::FXArrowButton* leftArrow() const { return left_; }
  FX::FXArrowButton* rightArrow() const { return right_; }

  long onCmdScroll(FX::FXObject*, FX::FXSelector, void*);

 protected:
  FXKExplorerToolbarPanel() = default;

 private:
  // The width the bars may use: the panel less its borders and paddings.
  FX::FXint visibleWidth() const;
  // The sum of the shown bars' default widths.
  FX::FXint contentWidth() const;
  // Shows the left arrow while the content is scrolled, the right one while it runs past the right
  // edge, each above the bars at its edge.
  void placeArrows(bool right_shown);

  FX::FXArrowButton* left_ = nullptr;
  FX::FXArrowButton* right_ = nullptr;
  FX::FXint scroll_offset_ = 0;
};
