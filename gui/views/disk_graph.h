#pragma once
// The disk graph: one line per disk, a disk cell first, then one cell per partition or free area
// (logical partitions sit in their disk's line; the extended area has no cell of its own), each
// as wide as its share of the disk, at least a minimum. Cells are coloured by the browser's kind
// colours and show the used space of a partition as a bar inside the cell.
//
// The lines are a plain model built from the browser (buildGraphLines) and laid out by a free
// function, so the geometry can be checked without a display; the view only paints them.
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "gui/browser.h"
#include "gui/fox.h"
#include "gui/theme/theme.h"

// Where a cell lies along its line.
struct FXKGraphSpan {
  int x = 0;
  int width = 0;
  bool operator==(const FXKGraphSpan& o) const { return x == o.x && width == o.width; }
};

constexpr int kGraphMinCellWidth = 24;

// The spans of one line's cells. diskWidth < 0: no disk cell, every weight is a partition cell;
// otherwise the first span is the disk cell and the spans after it follow weights. The last cell
// takes what is left; widths never go below the minimum, and all-zero weights share nothing.
std::vector<FXKGraphSpan> layoutGraphLine(int lineWidth, int diskWidth, const std::vector<uint64_t>& weights);

// Width of the used-space bar inside a partition cell of that width; 0 for an empty partition.
int graphUsedWidth(int cellWidth, uint64_t size, uint64_t free);

struct FXKPvGraphCell {
  std::unique_ptr<FXKPvBrowserItem> item;  // owned clone, details loaded
  bool disk = false;
  uint64_t weight = 0;  // size in sectors; 0 for the disk cell
  FX::FXColor color = 0;
  FXWString number, capacity;  // disk cells only
  FX::FXIcon* icon = nullptr;   // disk cells only: the item's icon, the application's
  int x = 0, y = 0, width = 0, height = 0;
  // The cell as last painted, without selection, focus or mark; dropped when its size, colour,
  // enabled state or the theme changes.
  std::unique_ptr<FX::FXImage> picture;
  int pictureState = -1;
};

struct FXKPvGraphLine {
  uint32_t disk = 0;
  std::vector<FXKPvGraphCell> cells;
  int y = 0, height = 0;
};

// The lines of the browser's model: every shown disk with its shown holders in disk order.
std::vector<FXKPvGraphLine> buildGraphLines(FXKPvBrowser& browser);

// Places the cells of a line across width, the disk cell diskWidth wide.
void layoutGraphCells(FXKPvGraphLine& line, int width, int diskWidth);

class FXKPvGraphView : public FX::FXScrollArea, public FXKPainted {
  FXDECLARE(FXKPvGraphView)
 public:
  FXKPvGraphView(FX::FXComposite* parent_window, FXKPvBrowser* browser, FX::FXuint opts = 0, FX::FXint x = 0,
                 FX::FXint y = 0, FX::FXint w = 0, FX::FXint h = 0);
  ~FXKPvGraphView() override;

  void create() override;
  void destroy() override;
  void layout() override;
  bool canFocus() const override { return true; }
  FX::FXint getDefaultWidth() override;
  FX::FXint getDefaultHeight() override;
  FX::FXint getContentWidth() override;
  FX::FXint getContentHeight() override;

  // Re-reads what the mask names: colours, the lines, or only the marks of selection.
  void refresh(uint32_t mask);
  // Draws every line into dc at the content origin (x0, y0).
  void paintLines(FX::FXDC& dc, FX::FXint x0, FX::FXint y0);

  const std::vector<FXKPvGraphLine>& lines() const { return lines_; }
  int lineHeight() const;
  int diskCellWidth() const { return disk_width_; }
  // The cell at content coordinates, or null.
  const FXKPvGraphCell* cellAt(FX::FXint x, FX::FXint y) const;

  bool drawClassic(FX::FXDCWindow& dc, const FX::FXRectangle& rect) override;
  long onPaint(FX::FXObject*, FX::FXSelector, void*);
  long onBrowser(FX::FXObject*, FX::FXSelector, void*);
  long onSelectionNotice(FX::FXObject*, FX::FXSelector, void*);
  long onLeftBtnPress(FX::FXObject*, FX::FXSelector, void*);
  long onKeyPress(FX::FXObject*, FX::FXSelector, void*);
  long onKeyRelease(FX::FXObject*, FX::FXSelector, void*);
  long onQueryTip(FX::FXObject*, FX::FXSelector, void*);
  long onMotion(FX::FXObject*, FX::FXSelector, void*);
  long onThemeChanged(FX::FXObject*, FX::FXSelector, void*);
  long onRightBtnRelease(FX::FXObject*, FX::FXSelector, void*);
  long onCmdContextMenu(FX::FXObject*, FX::FXSelector, void*);

 protected:
  FXKPvGraphView() = default;

 private:
  void rebuild();
  void placeLines();
  void measureDiskCell(FXKPvGraphCell& cell);
  void paintCell(FX::FXDC& dc, FXKPvGraphCell& cell, FX::FXint ox, FX::FXint oy);
  // Draws the cell's picture when it has none for its size and state.
  void preparePicture(FXKPvGraphCell& cell);
  void drawDiskBody(FX::FXDC& dc, const FXKPvGraphCell& cell);
  void drawPartitionBody(FX::FXDC& dc, const FXKPvGraphCell& cell, int state);
  void paintMarks(FX::FXDC& dc, const FXKPvGraphCell& cell, FX::FXint ox, FX::FXint oy, bool disk);
  void drawLine(FX::FXDC& dc, const FXWString& text, FX::FXint x, FX::FXint y);
  bool moveCurrent(FX::FXuint key, FX::FXuint state);

  FXKPvBrowser* browser_ = nullptr;
  FX::FXFont* font_ = nullptr;
  std::vector<FXKPvGraphLine> lines_;
  int disk_width_ = 80;
  FX::FXMenuPane* context_menu_ = nullptr;  // the last one opened, owned
};

// A text cut with a trailing "..." to fit maxWidth as `width` measures it; empty when nothing but
// the dots would be left.
FXWString shortenGraphText(const FXWString& text, const std::function<int(const FXWString&)>& width, int maxWidth);
// The two text lines of a partition or free cell, each fitted to maxWidth: a partition's label with
// its letter (the letter alone when the label must be cut) and its size and type; a free area's
// kind name and size.
std::pair<FXWString, FXWString> graphCellTexts(const FXKPvHolder& holder,
                                               const std::function<int(const FXWString&)>& width, int maxWidth);

// A cell's tip text: a partition's label and letter, its type and size; a disk's number,
// capacity and model.
FXWString graphCellTip(const FXKPvGraphCell& cell);

// One swatch of the graph's colour legend: a label and a colour well for one kind colour (0
// primary, 1 logical, 2 unallocated). A new colour goes to the browser, which repaints every graph.
class FXKPvColorControl : public FX::FXHorizontalFrame, public FXKPainted {
  FXDECLARE(FXKPvColorControl)
 public:
  FXK_PAINTED_HANDLERS

 public:
  enum { ID_COLOR = 58 };

  FXKPvColorControl(FX::FXComposite* parent_window, FXKPvBrowser* browser, int index, FX::FXuint opts = 0);
  ~FXKPvColorControl() override;
  void create() override;
  void destroy() override;
  void refresh(uint32_t mask);
  FX::FXColorWell* well() const { return well_; }

  long onCmdColor(FX::FXObject*, FX::FXSelector, void*);
  long onBrowser(FX::FXObject*, FX::FXSelector, void*);

 protected:
  FXKPvColorControl() = default;

 private:
  FXKPvBrowser* browser_ = nullptr;
  int index_ = 0;
  FX::FXColorWell* well_ = nullptr;
};
