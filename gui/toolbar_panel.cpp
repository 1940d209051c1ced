/*
 * Places tool bars in a row and, when they are wider than the panel, slides them by a zero or
 * negative pixel offset. An arrow press arrives at onCmdScroll, and setScrollOffset then clamps
 * the new offset and moves the bars; layout recomputes every position from the stored offset. The
 * arrows are created first, so walks over the bars start at the right arrow's next sibling.
 */
#include "gui/toolbar_panel.h"

#include <algorithm>

using namespace FX;

FXDEFMAP(FXKExplorerToolbarPanel) FXKExplorerToolbarPanelMap[] = {
    FXMAPFUNCS(SEL_COMMAND, FXKExplorerToolbarPanel::ID_SCROLL_RIGHT, FXKExplorerToolbarPanel::ID_SCROLL_LEFT,
               FXKExplorerToolbarPanel::onCmdScroll),
};
FXIMPLEMENT(FXKExplorerToolbarPanel, FXHorizontalFrame, FXKExplorerToolbarPanelMap,
            ARRAYNUMBER(FXKExplorerToolbarPanelMap))

FXKExplorerToolbarPanel::FXKExplorerToolbarPanel(FXComposite* container, FXuint opts, FXint x, FXint y, FXint w,
                                                 FXint h, FXint pl, FXint pr, FXint pt, FXint pb)
    : FXHorizontalFrame(container, opts, x, y, w, h, pl, pr, pt, pb, 0, 0) {
  const FXuint arrow = ARROW_TOOLBAR | ARROW_REPEAT | FRAME_SUNKEN | LAYOUT_FILL_Y;
  left_ = new FXArrowButton(this, this, ID_SCROLL_LEFT, arrow | ARROW_LEFT, 0, 0, 0, 0, 2, 2, 2, 2);
  right_ = new FXArrowButton(this, this, ID_SCROLL_RIGHT, arrow | ARROW_RIGHT | LAYOUT_RIGHT, 0, 0, 0, 0, 2, 2, 2, 2);
  left_->hide();
  right_->hide();
}

FXint FXKExplorerToolbarPanel::visibleWidth() const {
  return width - padleft - padright - 2 * border;
}

FXint FXKExplorerToolbarPanel::contentWidth() const {
  FXint sum = 0;
  for (FXWindow* bar = right_->getNext(); bar; bar = bar->getNext())
    if (bar->shown()) sum += bar->getDefaultWidth();
  return sum;
}

FXint FXKExplorerToolbarPanel::getDefaultWidth() {
  return contentWidth() + padleft + padright + 2 * border;
}

void FXKExplorerToolbarPanel::layout() {
  const FXint visible = visibleWidth();
  const FXint content = contentWidth();
  // Everything fits: the bars start at the left edge again. Content that ends left of the right
  // edge (the window grew) is pulled back so it ends there.
  if (content <= visible) {
    scroll_offset_ = 0;
  } else if (content + scroll_offset_ < visible) {
    // With 500 pixels of content, 400 visible and an offset of -150, the content would end at 350,
    // so the offset becomes -100.
    scroll_offset_ = visible - content;
  }
  const FXint top = border + padtop;
  const FXint inner_height = std::max(0, height - padtop - padbottom - 2 * border);
  FXint x = scroll_offset_ + border + padleft;
  for (FXWindow* bar = right_->getNext(); bar; bar = bar->getNext()) {
    if (!bar->shown()) continue;
    const FXint w = bar->getDefaultWidth();
    bar->position(x, top, w, inner_height);
    x += w;
  }
  // Needs the offset corrected above, since both arrows depend on it.
  placeArrows(content + scroll_offset_ > visible);
  flags &= ~FLAG_DIRTY;
}

// The bars are later siblings and would cover the arrows, hence raise() each time one is shown.
void FXKExplorerToolbarPanel::placeArrows(bool right_shown) {
  const FXint top = border + padtop;
  const FXint inner_height = std::max(0, height - padtop - padbottom - 2 * border);
  if (scroll_offset_ < 0) {
    left_->position(border + padleft, top, left_->getDefaultWidth(), inner_height);
    left_->show();
    left_->raise();
  } else {
    left_->hide();
  }
  if (right_shown) {
    const FXint w = right_->getDefaultWidth();
    right_->position(width - border - padright - w, top, w, inner_height);
    right_->show();
    right_->raise();
  } else {
    right_->hide();
  }
}

void FXKExplorerToolbarPanel::setScrollOffset(FXint x) {
  // 400 visible and 500 of content give -100. The min with 0 keeps the clamp's bounds in order
  // when everything fits.
  const FXint lowest = std::min(0, visibleWidth() - contentWidth());
  x = std::clamp(x, lowest, 0);
  const FXint by = x - scroll_offset_;
  if (by == 0) return;
  scroll_offset_ = x;
  for (FXWindow* bar = right_->getNext(); bar; bar = bar->getNext())
    if (bar->shown()) bar->move(bar->getX() + by, bar->getY());
  placeArrows(contentWidth() + scroll_offset_ > visibleWidth());
  update();
}

long FXKExplorerToolbarPanel::onCmdScroll(FXObject*, FXSelector sel, void*) {
  const bool right = FXSELID(sel) == ID_SCROLL_RIGHT;
  // The right arrow moves the content left, so it subtracts. From -90 a step asks for -110, which
  // the clamp may cut short.
  setScrollOffset(scroll_offset_ + (right ? -kScrollStep : kScrollStep));
  return 1;
}
