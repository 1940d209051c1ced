/*
 * Draws disks as lines of cells, a disk cell followed by partition cells sized by weight, and
 * offers a small control for the kind colours. buildGraphLines() clones browser items into cells,
 * layoutGraphCells() places them, and preparePicture() draws each into a cached image that
 * painting copies to the window. A picture holds for one size, colour and enabled state, so a
 * change of any of these must lead to a new one. Selection, current item and marks stay in the
 * browser and are read while painting. Both widgets register with the browser in create() and sign
 * off in destroy() and the destructor.
 */
#include "gui/views/disk_graph.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include <fxkeys.h>

#include "app/catalog.h"
#include "gui/widgets/popup_pane.h"
#include "gui/disk_status.h"
#include "gui/widgets/scroll_bar.h"

using namespace FX;

namespace {

constexpr FXColor kTextColor = 0xff560000;
// The cells' own surfaces, drawn in place of pictures: enabled and disabled partition cells, the
// disk cell, the used-space bar.
constexpr FXColor kCellBack[2] = {FXRGB(0xf7, 0xf7, 0xf2), FXRGB(0xd8, 0xd8, 0xd8)};
// Indexed by the state preparePicture() works out: 0 for enabled, 1 for a disabled partition cell.
// Disk cells use entry 0.
constexpr FXColor kCellEdge[2] = {FXRGB(0x9c, 0xa4, 0xb4), FXRGB(0xb0, 0xb0, 0xb0)};
constexpr FXColor kDiskBack = FXRGB(0xe2, 0xe8, 0xf0);
constexpr FXColor kUsedBar[2] = {FXRGB(0xa8, 0xb8, 0xd8), FXRGB(0xc0, 0xc0, 0xc0)};
constexpr FXColor kErrorMark = FXRGB(0xd0, 0x10, 0x10);
constexpr int kBarHeight = 4;

// Relies on the kind values forming one range. A kind added between these two counts as a holder,
// and addCells() then casts its item to FXKPvHolder without a check.
bool isHolderKind(int32_t kind) { return kind >= KIND_HOLDER && kind <= KIND_LOGICAL; }
bool isPartitionKind(int32_t kind) { return kind == KIND_PRIMARY || kind == KIND_LOGICAL; }

FXWString textOf(const FXKPvBrowserItem& item, int column) {
  FXWString out;
  item.getText(column, out);
  return out;
}

// The label with the drive letter after it, or the letter alone.
FXWString labelAndLetter(const FXKPvHolder& h) {
  FXWString letter = h.letter ? FXWString(h.letter) + u":" : FXWString();
  // Label Data with letter D gives "Data (D:)", the label alone "Data", the letter alone "D:".
  // With neither the result is empty, which graphCellTip() tests before adding a line break.
  if (h.label.isEmpty()) return letter;
  if (letter.isEmpty()) return h.label;
  return h.label + u" (" + letter + u")";
}

}  // namespace

// Every weighted cell gets the minimum width plus a share of what is left. Suppose a minimum of
// 40, a line of 500, a disk cell of 100 and weights 3 and 1: 400 remain, less 2 * 40 leaves 320 to
// share, so f is 80. The first cell is 3 * 80 + 40 = 280 wide, and the last takes the remaining
// 120.
std::vector<FXKGraphSpan> layoutGraphLine(int lineWidth, int diskWidth, const std::vector<uint64_t>& weights) {
  std::vector<FXKGraphSpan> spans;
  // A negative diskWidth means that the line has no disk cell; zero still yields a span for one.
  const bool disk = diskWidth >= 0;
  const size_t n = weights.size() + (disk ? 1 : 0);
  if (n == 0) return spans;
  int x = 0;
  int64_t rest = lineWidth;
  if (disk) {
    spans.push_back({0, diskWidth});
    x = diskWidth;
    rest = int64_t{lineWidth} - diskWidth;
  }
  if (weights.empty()) return spans;
  uint64_t sum = 0;
  for (uint64_t w : weights) sum += w;
  // Taken unsigned, a line narrower than its minimum widths would share out some four billion
  // pixels; a line of nothing but empty areas would divide by zero. Both share nothing instead.
  const int64_t shared = std::max<int64_t>(0, rest - static_cast<int64_t>(n - 1) * kGraphMinCellWidth);
  const double f = sum ? static_cast<double>(shared) / static_cast<double>(sum) : 0.0;
  for (size_t i = 0; i < weights.size(); ++i) {
    int width;
    // The last cell takes the remainder, so the pixels lost by truncating the others leave no gap
    // at the right edge. It too keeps the minimum, which means a narrow line runs past lineWidth
    // and has to be scrolled.
    if (i + 1 < weights.size())
      width = static_cast<int>(std::trunc(static_cast<double>(weights[i]) * f + kGraphMinCellWidth));
    else
      width = std::max(lineWidth - x, kGraphMinCellWidth);
    spans.push_back({x, width});
    x += width;
  }
  return spans;
}

// The 6 pixels are the bar's margins inside the cell. A cell 106 wide with size 200 and free 50
// has 150 used, giving 100 * 150 / 200 = 75 pixels. The product is formed in doubles, since width
// times a large count could overflow 64 bits.
int graphUsedWidth(int cellWidth, uint64_t size, uint64_t free) {
  if (size == 0 || cellWidth <= 6) return 0;
  // A free count above the size (a stale or damaged statistic) shows as nothing used.
  const uint64_t used = free >= size ? 0 : size - free;
  return static_cast<int>(std::trunc(static_cast<double>(cellWidth - 6) * static_cast<double>(used) /
                                     static_cast<double>(size)));
}

// ---- model

namespace {

// Appends to line in iterator order and calls itself for extended partitions, so logical
// partitions appear between their neighbours. A null iterator simply adds nothing.
void addCells(FXKPvBrowser& browser, const FXKBrowserItem* parent, FXKPvGraphLine& line) {
  std::unique_ptr<FXKIterator::iterator> it(browser.makeIterator(parent));
  for (; it && it->valid(); it->next()) {
    const FXKBrowserItem* child = it->current();
    if (!browser.isShown(child)) continue;
    if (child->kind() == KIND_EXTENDED) {
      // Logical partitions take their place in the disk's line; the container itself has no cell.
      addCells(browser, child, line);
      continue;
    }
    // Other kinds must be dropped before this point, because the cast to FXKPvHolder below is
    // unchecked.
    if (!isHolderKind(child->kind())) continue;
    FXKPvGraphCell cell;
    // The cell owns its clone, which therefore outlives the iterator. load() is called before size
    // and colour are taken from it.
    cell.item.reset(static_cast<FXKPvBrowserItem*>(child->clone()));
    cell.item->load();
    cell.weight = static_cast<const FXKPvHolder*>(cell.item.get())->size;
    cell.color = browser.itemColor(cell.item.get());
    line.cells.push_back(std::move(cell));
  }
}

}  // namespace

// Each shown disk gives one line, even one without partitions. The result carries no places or
// pictures yet; layoutGraphCells() and preparePicture() add those.
std::vector<FXKPvGraphLine> buildGraphLines(FXKPvBrowser& browser) {
  std::vector<FXKPvGraphLine> lines;
  std::unique_ptr<FXKIterator::iterator> disks(browser.makeIterator(browser.rootItem()));
  for (; disks && disks->valid(); disks->next()) {
    const FXKBrowserItem* d = disks->current();
    if (d->kind() != KIND_DISK || !browser.isShown(d)) continue;
    FXKPvGraphLine line;
    FXKPvGraphCell diskCell;
    diskCell.disk = true;
    diskCell.item.reset(static_cast<FXKPvBrowserItem*>(d->clone()));
    diskCell.item->load();
    const auto* disk = static_cast<const FXKPvDisk*>(diskCell.item.get());
    line.disk = disk->disk;
    // An archive's number stays empty, and drawing, measuring and the tip all leave an empty
    // number out.
    if (!(disk->flags & FXKPvDisk::FLAG_ARCHIVE)) diskCell.number = textOf(*disk, 2);
    diskCell.capacity = textOf(*disk, 1);
    diskCell.icon = browser.itemIcon(disk, 1);
    diskCell.color = browser.itemColor(disk);
    // The disk cell has to go in first: layoutGraphCells() and rebuild() recognise it by looking
    // at the front cell alone.
    line.cells.push_back(std::move(diskCell));
    addCells(browser, d, line);
    lines.push_back(std::move(line));
  }
  return lines;
}

// The line's y and height must be set beforehand, as they are copied into the cells. Spans and
// cells match by index, which holds because the disk, if present, is the first cell and its span
// is the first span.
void layoutGraphCells(FXKPvGraphLine& line, int width, int diskWidth) {
  std::vector<uint64_t> weights;
  const bool disk = !line.cells.empty() && line.cells.front().disk;
  for (const FXKPvGraphCell& c : line.cells)
    if (!c.disk) weights.push_back(c.weight);
  const std::vector<FXKGraphSpan> spans = layoutGraphLine(width, disk ? diskWidth : -1, weights);
  for (size_t i = 0; i < spans.size() && i < line.cells.size(); ++i) {
    FXKPvGraphCell& c = line.cells[i];
    // Pictures are drawn from their own origin, so a cell that only changes place keeps its
    // picture; a new width or height makes it useless.
    if (c.width != spans[i].width || c.height != line.height) c.picture.reset();
    c.x = spans[i].x;
    c.width = spans[i].width;
    c.y = line.y;
    c.height = line.height;
  }
}

// Cuts one character at a time until the text and its dots fit. With 10 pixels per character and a
// maximum of 60, "Windows" needs 70; the cuts go down to "Win...", which is exactly 60. The width
// callback keeps this free of any font.
FXWString shortenGraphText(const FXWString& text, const std::function<int(const FXWString&)>& width, int maxWidth) {
  if (width(text) <= maxWidth) return text;
  FXWString shortened = text;
  while (shortened.length() > 0) {
    shortened.truncate(shortened.length() - 1);
    if (width(shortened + u"...") <= maxWidth) break;
  }
  // Nothing but the dots left: the line stays empty.
  return shortened.isEmpty() ? FXWString() : shortened + u"...";
}

// Gives the cell's upper and lower line, each shortened separately to maxWidth. For a partition
// whose "Backup (E:)" has to be cut to something like "Back...", the upper line becomes "E:"
// instead.
std::pair<FXWString, FXWString> graphCellTexts(const FXKPvHolder& holder,
                                               const std::function<int(const FXWString&)>& width, int maxWidth) {
  FXWString first, second;
  if (isPartitionKind(holder.kind())) {
    first = shortenGraphText(labelAndLetter(holder), width, maxWidth);
    // A shortened label says less than the letter alone.
    if (holder.letter && first.endsWith(FXWString(u"...")))
      first = shortenGraphText(FXWString(holder.letter) + u":", width, maxWidth);
    second = textOf(holder, 8) + u"  " + textOf(holder, 0);
  } else {
    first = shortenGraphText(textOf(holder, 0), width, maxWidth);
    second = textOf(holder, 8);
  }
  // On a disk the engine will not write every cell says why in place of its size.
  if (FXWString why = neverWrittenText(&holder); !why.isEmpty()) second = why;
  return {first, shortenGraphText(second, width, maxWidth)};
}

// Line breaks go in only where needed: a partition with neither label nor letter starts directly
// with its next line, and a disk without a number starts with its capacity.
FXWString graphCellTip(const FXKPvGraphCell& cell) {
  const FXKPvBrowserItem& item = *cell.item;
  FXWString tip;
  if (cell.disk) {
    if (!cell.number.isEmpty()) tip.formatMessage(messageText(MSG_DISK_NUMBER), FXFormattable(cell.number));
    if (!cell.capacity.isEmpty()) {
      if (!tip.isEmpty()) tip += u'\n';
      tip += messageText(MSG_TOTAL_SIZE) + u" " + cell.capacity;
    }
    FXWString model = textOf(item, 4);
    if (!model.isEmpty()) tip += FXWString(u"\n") + model;
  } else {
    if (isPartitionKind(item.kind())) {
      tip = labelAndLetter(static_cast<const FXKPvHolder&>(item));
      if (!tip.isEmpty()) tip += u'\n';
    }
    tip += textOf(item, 0) + u" " + textOf(item, 8);
  }
  if (FXWString why = neverWrittenText(&item); !why.isEmpty()) tip += FXWString(u"\n") + why;
  return tip;
}

// ---- view

FXDEFMAP(FXKPvGraphView) FXKPvGraphViewMap[] = {
    FXMAPFUNC(SEL_PAINT, 0, FXKPvGraphView::onPaint),
    FXMAPFUNC(SEL_CHANGED, FXKDocument::ID_BROWSER, FXKPvGraphView::onBrowser),
    FXMAPFUNC(SEL_SELECTED, FXKDocument::ID_BROWSER, FXKPvGraphView::onSelectionNotice),
    FXMAPFUNC(SEL_DESELECTED, FXKDocument::ID_BROWSER, FXKPvGraphView::onSelectionNotice),
    FXMAPFUNC(SEL_LEFTBUTTONPRESS, 0, FXKPvGraphView::onLeftBtnPress),
    FXMAPFUNC(SEL_KEYPRESS, 0, FXKPvGraphView::onKeyPress),
    FXMAPFUNC(SEL_KEYRELEASE, 0, FXKPvGraphView::onKeyRelease),
    FXMAPFUNC(SEL_MOTION, 0, FXKPvGraphView::onMotion),
    FXMAPFUNC(SEL_QUERY_TIP, 0, FXKPvGraphView::onQueryTip),
    FXMAPFUNC(SEL_THEME_CHANGED, 0, FXKPvGraphView::onThemeChanged),
    FXMAPFUNC(SEL_RIGHTBUTTONRELEASE, 0, FXKPvGraphView::onRightBtnRelease),
    FXMAPFUNC(SEL_COMMAND, FXWindow::ID_QUERY_MENU, FXKPvGraphView::onCmdContextMenu),
};
FXIMPLEMENT(FXKPvGraphView, FXScrollArea, FXKPvGraphViewMap, ARRAYNUMBER(FXKPvGraphViewMap))

FXKPvGraphView::FXKPvGraphView(FXComposite* parent_window, FXKPvBrowser* browser, FXuint opts, FXint x, FXint y,
                               FXint w, FXint h)
    : FXScrollArea(parent_window, opts, x, y, w, h), browser_(browser) {
  useThemedScrollBars(this, horizontal, vertical);
  flags |= FLAG_ENABLED | FLAG_SHOWN;
  font_ = getApp()->getNormalFont();
  backColor = getApp()->getBaseColor();
  // One step of the horizontal bar moves the graph by one minimum cell width.
  horizontal->setLine(kGraphMinCellWidth);
}

FXKPvGraphView::~FXKPvGraphView() {
  // A popup is a child of the root window and not of this view, so it has to be deleted here.
  delete context_menu_;
  // Covers a view deleted without destroy(). The browser is called here, so it must outlive the
  // view.
  if (browser_) browser_->handle(this, FXSEL(SEL_DESTROY, 0), nullptr);
}

void FXKPvGraphView::create() {
  FXScrollArea::create();
  // rebuild() measures text with this font, and real metrics are available only once it has been
  // created.
  font_->create();
  // Registering makes the browser tell this view of every change from now on.
  if (browser_) browser_->handle(this, FXSEL(SEL_CREATE, 0), nullptr);
  rebuild();
}

void FXKPvGraphView::destroy() {
  // Signing off comes first, so that no change notice reaches the view once its window is gone.
  if (browser_) browser_->handle(this, FXSEL(SEL_DESTROY, 0), nullptr);
  FXScrollArea::destroy();
}

// Two rows of text, with 19 pixels above them, where drawPartitionBody() starts its text, and 9
// below. A font height of 14 gives 56.
int FXKPvGraphView::lineHeight() const { return 2 * font_->getFontHeight() + 28; }

// The narrowest width at which each cell still has its minimum. getContentWidth() uses it as the
// lower limit, below which the graph scrolls instead of shrinking.
FXint FXKPvGraphView::getDefaultWidth() {
  FXint widest = 0;
  for (const FXKPvGraphLine& line : lines_) {
    FXint w = 0;
    for (const FXKPvGraphCell& c : line.cells) w += c.disk ? disk_width_ : kGraphMinCellWidth;
    widest = std::max(widest, w);
  }
  return widest;
}

FXint FXKPvGraphView::getDefaultHeight() {
  FXint h = static_cast<FXint>(lines_.size()) * lineHeight();
  // A view narrower than its cells need will show a horizontal bar, which would otherwise cover
  // part of the last line. A width of 0 is skipped as not yet known.
  if (width > 0 && width < getDefaultWidth()) h += horizontal->getDefaultHeight();
  return h;
}

// The content is as wide as the visible area or the narrowest graph, whichever is larger. It
// depends on whether the vertical bar is shown, which is why layout() may have to place the lines
// twice.
FXint FXKPvGraphView::getContentWidth() {
  FXint view = width - (vertical->shown() ? vertical->getDefaultWidth() : 0);
  return std::max(view, getDefaultWidth());
}

FXint FXKPvGraphView::getContentHeight() { return static_cast<FXint>(lines_.size()) * lineHeight(); }

// Places are in content coordinates, free of scrolling: painting adds pos_x and pos_y, and hit
// tests subtract them. Height and y come before layoutGraphCells(), which copies them.
void FXKPvGraphView::placeLines() {
  const int lh = lineHeight();
  const int cw = getContentWidth();
  for (size_t i = 0; i < lines_.size(); ++i) {
    lines_[i].y = static_cast<int>(i) * lh;
    lines_[i].height = lh;
    layoutGraphCells(lines_[i], cw, disk_width_);
  }
}

void FXKPvGraphView::layout() {
  const bool scrollbar = vertical->shown();
  placeLines();
  FXScrollArea::layout();
  // The scroll bar's coming or going changes the content width once more.
  if (vertical->shown() != scrollbar) {
    placeLines();
    FXScrollArea::layout();
  }
  update();
  flags &= ~FLAG_DIRTY;
}

void FXKPvGraphView::measureDiskCell(FXKPvGraphCell& cell) {
  // drawDiskBody() draws this icon, which requires its server-side image to exist.
  if (cell.icon) cell.icon->create();
  const int number = cell.number.isEmpty() ? 0 : font_->getTextWidth(fx(cell.number));
  const int capacity = font_->getTextWidth(fx(cell.capacity));
  const int icon = cell.icon ? cell.icon->getWidth() : 0;
  // Lines share one disk width, so their partitions start at the same x. The 9 is the gap between
  // icon and number, the 10 the two side margins: number 50, icon 32 and capacity 70 ask for
  // max(91, 70) + 10 = 101. The value only grows here.
  disk_width_ = std::max(disk_width_, std::max(number + icon + 9, capacity) + 10);
}

void FXKPvGraphView::rebuild() {
  if (!browser_) return;
  // The assignment frees the old cells with their items and pictures, so a pointer from cellAt()
  // must not be kept across a rebuild. Disk cells are measured before placeLines(), which needs
  // disk_width_.
  lines_ = buildGraphLines(*browser_);
  for (FXKPvGraphLine& line : lines_)
    if (!line.cells.empty() && line.cells.front().disk) measureDiskCell(line.cells.front());
  placeLines();
  recalc();
  update();
}

// The four bits listed leave cells and their sizes alone, so they need no rebuild. Any other bit,
// even when combined with these, rebuilds everything.
void FXKPvGraphView::refresh(uint32_t mask) {
  if (!browser_) return;
  if (mask & ~(CHANGE_SELECTION | CHANGE_CURRENT | CHANGE_MARKS | CHANGE_COLORS)) {
    rebuild();
    return;
  }
  // Only cells whose colour really changed lose their picture. Disk cells are passed over, as
  // drawDiskBody() does not use the colour.
  if (mask & CHANGE_COLORS)
    for (FXKPvGraphLine& line : lines_)
      for (FXKPvGraphCell& c : line.cells)
        if (!c.disk && c.color != browser_->itemColor(c.item.get())) {
          c.color = browser_->itemColor(c.item.get());
          c.picture.reset();
        }
  update();
}

// The pointer argument is the change mask itself, carried by value, and must not be dereferenced.
long FXKPvGraphView::onBrowser(FXObject*, FXSelector, void* ptr) {
  refresh(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ptr)));
  return 0;
}

// Selection is painted over the cached pictures, so a repaint is enough and no picture has to be
// redrawn.
long FXKPvGraphView::onSelectionNotice(FXObject*, FXSelector, void*) {
  update();
  return 0;
}

// Expects content coordinates, so callers subtract the scroll offset first. The ranges exclude
// their right and lower ends, so a point on a shared border belongs to one cell only. Null means
// the point lies outside all cells.
const FXKPvGraphCell* FXKPvGraphView::cellAt(FXint x, FXint y) const {
  for (const FXKPvGraphLine& line : lines_) {
    if (y < line.y || y >= line.y + line.height) continue;
    for (const FXKPvGraphCell& c : line.cells)
      if (x >= c.x && x < c.x + c.width) return &c;
  }
  return nullptr;
}

void FXKPvGraphView::drawLine(FXDC& dc, const FXWString& text, FXint x, FXint y) {
  // y is the top of the text row, while drawText() wants the baseline; hence the added ascent.
  if (!text.isEmpty()) dc.drawText(x, y + font_->getFontAscent(), fx(text));
}

void FXKPvGraphView::paintMarks(FXDC& dc, const FXKPvGraphCell& cell, FXint ox, FXint oy, bool disk) {
  const FXint w = cell.width, h = cell.height;
  if (browser_->isSelected(cell.item.get())) {
    dc.setForeground(getApp()->getSelbackColor());
    dc.fillRectangle(ox, oy + h - 1 - kBarHeight, w, kBarHeight);
  }
  const FXKBrowserItem* current = browser_->currentItem();
  // Cells hold clones, so comparing pointers would never match; compare() returning 1 is the test
  // for the same item here, in the context menu and in moveCurrent().
  if (hasFocus() && current && current->compare(cell.item.get()) == 1) {
    dc.setForeground(0);
    if (disk)
      dc.drawFocusRectangle(ox + 3, oy + 3, w - 9, h - 9);
    else
      dc.drawFocusRectangle(ox + 3, oy + 2, w - 7, h - 7);
  }
  if (browser_->isMarked(cell.item.get())) {
    dc.setForeground(kTextColor);
    dc.fillRectangle(ox + w - 13 - 2, oy + 2, 13, 13);
  }
}

void FXKPvGraphView::drawDiskBody(FXDC& dc, const FXKPvGraphCell& cell) {
  const FXint w = cell.width, h = cell.height, f = font_->getFontHeight();
  dc.setForeground(kDiskBack);
  dc.fillRectangle(0, 0, w, h);
  dc.setForeground(kCellEdge[0]);
  dc.drawRectangle(0, 0, w - 1, h - 1);
  // The icon and the number share the first line, as high as the taller of the two.
  const FXint iw = cell.icon ? cell.icon->getWidth() : 0, ih = cell.icon ? cell.icon->getHeight() : 0;
  const FXint top_line = std::max(f, ih);
  const FXint x0 = 5;
  // Centres both rows together. With h 56, font height 14 and an icon 16 high, y0 is (56 - 16 - 14
  // - 9) / 2 = 8, and the capacity row starts at 8 + 16 + 1 = 25.
  const FXint y0 = (h - top_line - f - 9) / 2;
  if (cell.icon) dc.drawIcon(cell.icon, x0, y0 + (top_line - ih) / 2);
  dc.setForeground(kTextColor);
  if (!cell.number.isEmpty()) dc.drawText(x0 + iw + 9, y0 + font_->getFontAscent(), fx(cell.number));
  dc.drawText(x0, y0 + top_line + 1 + font_->getFontAscent(), fx(cell.capacity));
}

// Drawn from back to front: surface, edge, colour strip, error mark on the strip, used-space bar,
// then the text over the bar. Coordinates are those of the picture, not the window.
void FXKPvGraphView::drawPartitionBody(FXDC& dc, const FXKPvGraphCell& cell, int state) {
  const FXint w = cell.width, h = cell.height;
  const auto& holder = static_cast<const FXKPvHolder&>(*cell.item);
  const bool partition = isPartitionKind(holder.kind());
  dc.setForeground(kCellBack[state]);
  dc.fillRectangle(0, 0, w, h);
  dc.setForeground(kCellEdge[state]);
  dc.drawRectangle(0, 0, w - 1, h - 1);
  dc.setForeground(cell.color);
  dc.fillRectangle(2, 1, w - 6, 14);
  if (partition && holder.fsError) {
    dc.setForeground(kErrorMark);
    dc.fillRectangle(2, (14 - 12) / 2 + 1, 12, 12);
  }
  if (partition) {
    // The bar starts at x 3 and is at most w - 6 wide, so a completely full partition ends 3
    // pixels before the right edge.
    const int used = graphUsedWidth(w, holder.size, holder.free);
    if (used > 0) {
      dc.setForeground(kUsedBar[state]);
      dc.fillRectangle(3, 16, used, h - 22);
    }
  }
  // Keeps the text inside the cell's frame. A very narrow or low cell would give negative sizes,
  // which the limits turn into an empty clip.
  dc.setClipRectangle(6, 19, std::max(0, w - 12), std::max(0, h - 22));
  dc.setForeground(kTextColor);
  const auto [top, bottom] =
      graphCellTexts(holder, [this](const FXWString& t) { return font_->getTextWidth(fx(t)); }, w - 16);
  drawLine(dc, top, 6, 19);
  drawLine(dc, bottom, 6, 19 + font_->getFontHeight());
  dc.clearClipRectangle();
}

// Draws the cell only when no picture exists or its enabled state has changed, so calling it again
// costs little. Since the state is compared here, enabling or disabling an item needs no explicit
// reset. A cell without area keeps a null picture.
void FXKPvGraphView::preparePicture(FXKPvGraphCell& cell) {
  if (cell.width <= 0 || cell.height <= 0) return;
  const int state = !cell.disk && browser_->isDisabled(cell.item.get()) ? 1 : 0;
  if (cell.picture && cell.pictureState == state) return;
  cell.picture = std::make_unique<FXImage>(getApp(), nullptr, 0, cell.width, cell.height);
  // The drawing context below needs an image that already exists on the server.
  cell.picture->create();
  FXDCWindow body(cell.picture.get());
  // The toolkit's drawing contexts share one graphics context: one made while the window's paint
  // context lives starts with that context's clip (the exposed part of the window, in window
  // places). The picture's own clip keeps its fills from being cut to it; the text went through
  // another path, so a cell came out black with only its text drawn.
  body.setClipRectangle(0, 0, cell.width, cell.height);
  body.setFont(font_);
  if (cell.disk)
    drawDiskBody(body, cell);
  else
    drawPartitionBody(body, cell, state);
  cell.pictureState = state;
}

void FXKPvGraphView::paintCell(FXDC& dc, FXKPvGraphCell& cell, FXint ox, FXint oy) {
  // Such a cell has no picture from preparePicture(), and drawImage() would be handed null.
  if (cell.width <= 0 || cell.height <= 0) return;
  preparePicture(cell);
  dc.drawImage(cell.picture.get(), ox, oy);
  // Selection, focus and mark go over the picture, never into it.
  paintMarks(dc, cell, ox, oy, cell.disk);
}

void FXKPvGraphView::paintLines(FXDC& dc, FXint x0, FXint y0) {
  dc.setFont(font_);
  for (FXKPvGraphLine& line : lines_)
    for (FXKPvGraphCell& c : line.cells) paintCell(dc, c, x0 + c.x, y0 + c.y);
}

long FXKPvGraphView::onPaint(FXObject*, FXSelector, void* ptr) {
  // The pictures are drawn before the window's paint context exists, so none is drawn under its clip.
  for (FXKPvGraphLine& line : lines_)
    for (FXKPvGraphCell& c : line.cells) preparePicture(c);
  return paintEvent(ptr);
}

bool FXKPvGraphView::drawClassic(FXDCWindow& dc, const FXRectangle& rect) {
  FXKPainted::drawClassic(dc, rect);
  // Comes after the base class's drawing, which would otherwise paint over the cells. The scroll
  // offsets turn content places into window places.
  paintLines(dc, pos_x, pos_y);
  return true;
}

// Claims the message without doing anything, so no base class handler runs for pointer motion.
long FXKPvGraphView::onMotion(FXObject*, FXSelector, void*) { return 1; }

long FXKPvGraphView::onThemeChanged(FXObject*, FXSelector, void* ptr) {
  // Cached pictures would keep the old look; they are made again at the next paint.
  for (FXKPvGraphLine& line : lines_)
    for (FXKPvGraphCell& c : line.cells) c.picture.reset();
  return themeChanged(this, ptr);
}

long FXKPvGraphView::onLeftBtnPress(FXObject*, FXSelector, void* ptr) {
  auto* ev = static_cast<FXEvent*>(ptr);
  // The focus is taken before the enabled test, so even a click that chooses nothing brings it
  // here.
  handle(this, FXSEL(SEL_FOCUS_SELF, 0), ptr);
  if (!isEnabled() || !browser_) return 1;
  // Window coordinates minus the scroll offset give the content coordinates that cellAt() expects.
  const FXKPvGraphCell* cell = cellAt(ev->win_x - pos_x, ev->win_y - pos_y);
  if (cell && !browser_->isDisabled(cell->item.get())) browser_->activateItem(cell->item.get(), ev->state, true);
  update();
  return 1;
}

// A right click chooses the cell under the pointer as a left click does, then opens its menu.
long FXKPvGraphView::onRightBtnRelease(FXObject* sender, FXSelector, void* ptr) {
  onLeftBtnPress(sender, FXSEL(SEL_LEFTBUTTONPRESS, 0), ptr);
  if (!isEnabled() || !browser_) return 0;
  handle(this, FXSEL(SEL_COMMAND, FXWindow::ID_QUERY_MENU), ptr);
  return 1;
}

// The commands of the current cell's item (from the keyboard: at the current cell's corner).
long FXKPvGraphView::onCmdContextMenu(FXObject*, FXSelector, void* ptr) {
  auto* ev = static_cast<FXEvent*>(ptr);
  // A menu lives until the next request or the end of the view. The pointer is cleared at once
  // because the return below could otherwise leave it dangling.
  delete context_menu_;
  context_menu_ = nullptr;
  if (!browser_ || !browser_->currentItem()) return 0;
  context_menu_ = new FXKContextMenu(this);
  if (!browser_->fillContextMenu(context_menu_, true) || !context_menu_->getFirst()) return 0;
  context_menu_->create();
  FXint rx = 0, ry = 0;
  if (ev) {
    rx = ev->root_x;
    ry = ev->root_y;
  } else {
    // Without an event the menu opens at the middle of the current cell, moved by the scroll
    // offset and translated to screen coordinates. If no cell shows the current item, it opens at
    // the view's own origin.
    FXint cx = 0, cy = 0;
    for (const FXKPvGraphLine& line : lines_)
      for (const FXKPvGraphCell& c : line.cells)
        if (browser_->currentItem()->compare(c.item.get()) == 1) {
          cx = c.x + pos_x + c.width / 2;
          cy = c.y + pos_y + c.height / 2;
        }
    translateCoordinatesTo(rx, ry, getRoot(), cx, cy);
  }
  context_menu_->popup(nullptr, rx, ry);
  return 1;
}

// Needs a non-null browser_, which onKeyPress() checks. Returns false when there is nowhere to go,
// otherwise the result of activating the goal.
bool FXKPvGraphView::moveCurrent(FXuint key, FXuint state) {
  const FXKBrowserItem* current = browser_->currentItem();
  int line = -1, at = -1;
  for (size_t l = 0; l < lines_.size() && line < 0; ++l)
    for (size_t c = 0; c < lines_[l].cells.size(); ++c)
      if (current && current->compare(lines_[l].cells[c].item.get()) == 1) {
        line = static_cast<int>(l);
        at = static_cast<int>(c);
        break;
      }
  // With no current item among the cells, any arrow key starts at the first cell of the first
  // line.
  if (line < 0) {
    if (lines_.empty() || lines_[0].cells.empty()) return false;
    return browser_->activateItem(lines_[0].cells[0].item.get(), state, true);
  }
  const FXKPvGraphCell& from = lines_[line].cells[at];
  const int centre = from.x + from.width / 2;
  const FXKPvGraphCell* goal = nullptr;
  if (key == KEY_Left || key == KEY_KP_Left || key == KEY_Right || key == KEY_KP_Right) {
    const int step = (key == KEY_Left || key == KEY_KP_Left) ? -1 : 1;
    // Disabled cells are stepped over, and the search stops at the line's end without wrapping
    // round.
    for (int c = at + step; c >= 0 && c < static_cast<int>(lines_[line].cells.size()); c += step)
      if (!browser_->isDisabled(lines_[line].cells[c].item.get())) {
        goal = &lines_[line].cells[c];
        break;
      }
  } else {
    const int step = (key == KEY_Up || key == KEY_KP_Up) ? -1 : 1;
    // A line whose cells are all disabled leaves goal null, so the search goes on to the line
    // beyond it.
    for (int l = line + step; l >= 0 && l < static_cast<int>(lines_.size()) && !goal; l += step) {
      int best = -1;
      for (const FXKPvGraphCell& c : lines_[l].cells) {
        if (browser_->isDisabled(c.item.get())) continue;
        const int d = std::abs(c.x + c.width / 2 - centre);
        // Picks the cell whose centre is nearest to the current one. From centre 250, cells
        // centred at 50, 180 and 300 are 200, 70 and 50 away, so the third wins. On a tie the
        // strict comparison keeps the left one.
        if (best < 0 || d < best) {
          best = d;
          goal = &c;
        }
      }
    }
  }
  if (!goal) return false;
  // Scroll so that the cell moved to is in view.
  if (goal->x + pos_x < 0 || goal->x + pos_x >= getViewportWidth())
    setPosition(-goal->x, pos_y);
  // Scroll offsets are zero or negative, so -goal->y brings the cell's top to the upper edge.
  // pos_x is read afresh and already includes the horizontal scroll above.
  if (goal->y + pos_y < 0 || goal->y + goal->height + pos_y > getViewportHeight())
    setPosition(pos_x, -goal->y);
  return browser_->activateItem(goal->item.get(), state, true);
}

long FXKPvGraphView::onKeyPress(FXObject* sender, FXSelector sel, void* ptr) {
  if (passKeyToMenu(context_menu_, sel, ptr)) return 1;
  auto* ev = static_cast<FXEvent*>(ptr);
  if (!isEnabled() || !browser_) return 0;
  switch (ev->code) {
    case KEY_space:
      // With Control or Alt held, space does nothing but is still claimed.
      if (browser_->currentItem() && !(ev->state & (CONTROLMASK | ALTMASK))) {
        // This mode bit decides whether space toggles the item's mark or activates it as a click
        // would.
        if (browser_->selectionMode() & 0x10)
          browser_->toggleMark(browser_->currentItem(), ev->state, true);
        else
          browser_->activateItem(browser_->currentItem(), ev->state, true);
      }
      update();
      return 1;
    case KEY_Left:
    case KEY_KP_Left:
    case KEY_Right:
    case KEY_KP_Right:
    case KEY_Up:
    case KEY_KP_Up:
    case KEY_Down:
    case KEY_KP_Down:
      // The result is ignored: an arrow key is claimed even at the edge of the graph, so the base
      // class never acts on it.
      moveCurrent(ev->code, ev->state);
      update();
      return 1;
    case KEY_Page_Up:
    case KEY_KP_Page_Up:
      // Offsets are negative when scrolled, so adding a page moves towards the top and subtracting
      // one towards the bottom.
      setPosition(pos_x, pos_y + verticalScrollBar()->getPage());
      return 1;
    case KEY_Page_Down:
    case KEY_KP_Page_Down:
      setPosition(pos_x, pos_y - verticalScrollBar()->getPage());
      return 1;
    default:
      return FXScrollArea::onKeyPress(sender, sel, ptr);
  }
}

long FXKPvGraphView::onKeyRelease(FXObject* sender, FXSelector sel, void* ptr) {
  if (passKeyToMenu(context_menu_, sel, ptr)) return 1;
  auto* ev = static_cast<FXEvent*>(ptr);
  // Releases of the horizontal arrows are claimed just as their presses are; those of the vertical
  // arrows go on to the base class.
  switch (ev->code) {
    case KEY_Left:
    case KEY_KP_Left:
    case KEY_Right:
    case KEY_KP_Right:
      return 1;
    default:
      return FXScrollArea::onKeyRelease(sender, sel, ptr);
  }
}

long FXKPvGraphView::onQueryTip(FXObject* sender, FXSelector, void*) {
  if (!(flags & FLAG_TIP)) return 0;
  FXint x, y;
  FXuint buttons;
  // A tip query brings no pointer position, so it is asked for here. Returning 0 outside the cells
  // leaves the query unanswered.
  getCursorPosition(x, y, buttons);
  const FXKPvGraphCell* cell = cellAt(x - pos_x, y - pos_y);
  if (!cell) return 0;
  FXString tip = fx(graphCellTip(*cell));
  sender->handle(this, FXSEL(SEL_COMMAND, ID_SETSTRINGVALUE), &tip);
  return 1;
}

// ---- colour legend

namespace {
// The kind colours carry no alpha; the well blends a colour by its alpha, so it is shown opaque.
FXColor opaque(FXColor color) { return color | 0xff000000; }
}  // namespace

FXDEFMAP(FXKPvColorControl) FXKPvColorControlMap[] = {
    FXK_PAINTED_MAP(FXKPvColorControl),
    FXMAPFUNC(SEL_COMMAND, FXKPvColorControl::ID_COLOR, FXKPvColorControl::onCmdColor),
    FXMAPFUNC(SEL_CHANGED, FXKDocument::ID_BROWSER, FXKPvColorControl::onBrowser),
};
FXIMPLEMENT(FXKPvColorControl, FXHorizontalFrame, FXKPvColorControlMap, ARRAYNUMBER(FXKPvColorControlMap))

FXKPvColorControl::FXKPvColorControl(FXComposite* parent_window, FXKPvBrowser* browser, int index, FXuint opts)
    : FXHorizontalFrame(parent_window, opts, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0), browser_(browser), index_(index) {
  static constexpr uint32_t kLabels[3] = {850, 849, 851};
  // An index outside 0 to 2 gets the first label instead of reading past the array. The frame owns
  // the label and the well as child windows and deletes them itself.
  new FXLabel(this, catalogFX(kLabels[index < 0 || index > 2 ? 0 : index]), nullptr, LABEL_NORMAL | LAYOUT_CENTER_Y);
  // The well reports a picked colour to this control under ID_COLOR, which leads to onCmdColor().
  well_ = new FXColorWell(this, opaque(FXKPvBrowser::color(index)), this, ID_COLOR, COLORWELL_OPAQUEONLY | LAYOUT_CENTER_Y);
}

FXKPvColorControl::~FXKPvColorControl() {
  if (browser_) browser_->handle(this, FXSEL(SEL_DESTROY, 0), nullptr);
}

void FXKPvColorControl::create() {
  FXHorizontalFrame::create();
  if (browser_) browser_->handle(this, FXSEL(SEL_CREATE, 0), nullptr);
}

void FXKPvColorControl::destroy() {
  if (browser_) browser_->handle(this, FXSEL(SEL_DESTROY, 0), nullptr);
  FXHorizontalFrame::destroy();
}

void FXKPvColorControl::refresh(uint32_t mask) {
  // Other change bits do not concern the well. setRGBA() does not notify its target unless asked
  // to, so this update does not come back as a new command.
  if (mask & CHANGE_COLORS) well_->setRGBA(opaque(FXKPvBrowser::color(index_)));
}

long FXKPvColorControl::onBrowser(FXObject*, FXSelector, void* ptr) {
  refresh(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ptr)));
  return 0;
}

// The pointer argument is the colour value itself. A picked 0xff5080c0 is stored as 0x005080c0,
// and opaque() puts the alpha back when the well is refreshed.
long FXKPvColorControl::onCmdColor(FXObject*, FXSelector, void* ptr) {
  // The kind colours are kept without alpha, as the settings hold them.
  if (browser_) browser_->setColor(index_, static_cast<FXColor>(reinterpret_cast<uintptr_t>(ptr)) & 0x00ffffff);
  return 1;
}
