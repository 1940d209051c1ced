/*
 * Works in two passes over the sibling windows: the first takes spacing and fixed heights off the
 * box, the second positions each child from the top down. Measuring and placing share one width
 * rule, so wrapped text gets the same height in both. Hidden children take neither height nor
 * spacing.
 */
#include "gui/widgets/stack_layout.h"

#include <algorithm>

using namespace FX;

namespace {
FXint ChildWidth(FXWindow* c, FXint width) {
  return (c->getLayoutHints() & LAYOUT_FILL_X) ? width : std::min(width, c->getDefaultWidth());
}
}  // namespace

FXint FXKStackHeight(FXWindow* first, FXint width, FXint vspacing) {
  FXint h = 0, shown = 0;
  for (FXWindow* c = first; c; c = c->getNext())
    if (c->shown()) h += c->getHeightForWidth(ChildWidth(c, width)) + (shown++ ? vspacing : 0);
  return h;
}

void FXKStackChildren(FXWindow* first, const FXKStackBox& box) {
  FXint rest = box.height, filling = 0, shown = 0;
  for (FXWindow* c = first; c; c = c->getNext()) {
    if (!c->shown()) continue;
    if (shown++) rest -= box.vspacing;
    if (c->getLayoutHints() & LAYOUT_FILL_Y)
      ++filling;
    else
      rest -= c->getHeightForWidth(ChildWidth(c, box.width));
  }
  FXint y = box.top;
  for (FXWindow* c = first; c; c = c->getNext()) {
    if (!c->shown()) continue;
    const FXuint hints = c->getLayoutHints();
    const FXint w = ChildWidth(c, box.width);
    const FXint x = (hints & LAYOUT_FILL_X) || !(hints & LAYOUT_CENTER_X) ? box.left : box.left + (box.width - w) / 2;
    FXint h;
    if (hints & LAYOUT_FILL_Y) {
      // Dividing by the fillers still to come hands the rounding remainder on: 100 among three
      // gives 33, 33, 34. An overfull box gives them 0.
      h = std::max(0, rest / filling--);
      rest -= h;
    } else {
      h = c->getHeightForWidth(w);
    }
    c->position(x, y, w, h);
    y += h + box.vspacing;
  }
}
