/*
 * Lays out shown windows in a grid whose cell is the widest default width by the tallest default
 * height. The size queries and the layout share the same measuring and column count, so the height
 * reported for a width matches the rows placed at it.
 */
#include "gui/widgets/flow_frame.h"

#include <algorithm>

using namespace FX;

FXIMPLEMENT(FXKFlowFrame, FXHorizontalFrame, nullptr, 0)

FXKFlowFrame::FXKFlowFrame(FXComposite* parent_window, FXuint opts, FXint pl, FXint pr, FXint pt, FXint pb, FXint hs,
                           FXint vs)
    : FXHorizontalFrame(parent_window, opts | PACK_UNIFORM_WIDTH, 0, 0, 0, 0, pl, pr, pt, pb, hs, vs) {}

FXKFlowFrame::Cells FXKFlowFrame::cells() {
  Cells c;
  for (FXWindow* w = getFirst(); w; w = w->getNext()) {
    if (!w->shown()) continue;
    ++c.count;
    c.width = std::max(c.width, w->getDefaultWidth());
    c.height = std::max(c.height, w->getDefaultHeight());
  }
  return c;
}

int FXKFlowFrame::columns(const Cells& c, FXint w) const {
  const FXint inner = w - padleft - padright - 2 * border;
  // One spacing is added because n columns have n - 1 gaps: for 250 inside, cells of 80 and
  // spacing 10, 260 / 90 gives 2 columns.
  const FXint fit = (inner + hspacing) / std::max<FXint>(1, c.width + hspacing);
  return std::clamp<int>(fit, 1, std::max(1, c.count));
}

FXint FXKFlowFrame::heightOf(const Cells& c, int cols) const {
  // Rounds up: 7 windows in 3 columns take 3 rows.
  const int rows = (c.count + cols - 1) / cols;
  return rows * c.height + std::max(0, rows - 1) * vspacing + padtop + padbottom + 2 * border;
}

FXint FXKFlowFrame::widthOf(const Cells& c, int cols) const {
  return cols * c.width + std::max(0, cols - 1) * hspacing + padleft + padright + 2 * border;
}

FXint FXKFlowFrame::getHeightForWidth(FXint w) {
  const Cells c = cells();
  return heightOf(c, columns(c, w));
}

FXint FXKFlowFrame::getDefaultHeight() { return getHeightForWidth(width > 1 ? width : getDefaultWidth()); }

FXint FXKFlowFrame::getWidthForHeight(FXint h) {
  const Cells c = cells();
  // More columns never make the frame taller, so the first count that fits is the narrowest.
  for (int cols = 1; cols < c.count; ++cols)
    if (heightOf(c, cols) <= h) return widthOf(c, cols);
  return widthOf(c, std::max(1, c.count));
}

void FXKFlowFrame::layout() {
  const Cells c = cells();
  const int cols = columns(c, width);
  // Also taken with no shown windows, as the column count is at least 1.
  if (cols >= c.count) {
    FXHorizontalFrame::layout();
    return;
  }
  const FXint left = border + padleft, top = border + padtop;
  const FXint column = std::max<FXint>(c.width, (width - padleft - padright - 2 * border - (cols - 1) * hspacing) / cols);
  int i = 0;
  for (FXWindow* w = getFirst(); w; w = w->getNext()) {
    if (!w->shown()) continue;
    const FXint x = left + (i % cols) * (column + hspacing), y = top + (i / cols) * (c.height + vspacing);
    const FXint cw = (w->getLayoutHints() & LAYOUT_FILL_X) ? column : w->getDefaultWidth();
    w->position(x, y, cw, w->getDefaultHeight());
    ++i;
  }
  // The toolkit's layout, which clears this mark, was not called on this path.
  flags &= ~FLAG_DIRTY;
}
