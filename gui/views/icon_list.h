#pragma once
// The list view: a browser view that shows its items as tiles, icons, a list or detail rows under
// a column header, grouped under bold captions, sorted by a column, with a check-box column for
// marked items. Style, sort order and the column layout are kept in the settings per list.
#include <map>
#include <set>
#include <vector>

#include "gui/views/browser_view.h"
#include "gui/theme/header.h"
#include "gui/text_fit.h"

class FXKIconList;

enum FXKViewStyle { STYLE_THUMBNAILS = 0, STYLE_TILES = 1, STYLE_ICONS = 2, STYLE_LIST = 3, STYLE_DETAILS = 4 };

class FXKIconGroup : public FXKBrowserViewGroup {
  FXDECLARE(FXKIconGroup)
 public:
  FXKIconGroup(FXKIconList* owner_list, int32_t k);
  void setCaption(const FXWString& text);
  const FXWString& caption() const { return caption_; }
  void recalc() override;
  FXKTerminal* hitTest(FX::FXint x, FX::FXint y) override;
  void layout() override;
  FX::FXint getHeightForWidth(FX::FXint width) override;
  FX::FXint getDefaultWidth() override;
  void drawBackground(FXKPaint& paint, const FX::FXRectangle& rect) override;
  FX::FXint captionHeight() const;

 protected:
  FXKIconGroup() = default;
  FXKIconList* list() const;
  FXWString caption_;
};

class FXKIconItem : public FXKBrowserViewItem {
  FXDECLARE(FXKIconItem)
 public:
  static constexpr uint32_t CELL_TRUNCATED = 0x1;
  struct Line {
    int first, end;
    FX::FXint width;
  };
  struct Cell {
    FX::FXIcon* icons[3] = {nullptr, nullptr, nullptr};
    FX::FXRectangle iconRect{0, 0, 0, 0};
    FXWString text;
    FX::FXRectangle textRect{0, 0, 0, 0};
    uint32_t flags = 0;
    std::vector<Line> lines;
  };

  FXKIconItem(FXKContainer* group, FXKBrowserItem* shown) : FXKBrowserViewItem(group, shown) {}
  virtual void drawCell(FXKPaint& paint, int32_t id, const FX::FXRectangle& rect);
  virtual void setText(int32_t id, const FXWString& text);
  virtual void setIcon(int32_t id, FX::FXIcon* icon, int sizeIndex);
  virtual void updateCells() {}
  virtual FX::FXint cellWidth(int32_t id);
  virtual void layoutCell(int32_t id, const FX::FXRectangle& rect);

  void create() override;
  FX::FXint getDefaultWidth() override { return cellWidth(0); }
  FX::FXint getHeightForWidth(FX::FXint width) override;
  void layout() override;
  void draw(FXKPaint& paint, const FX::FXRectangle& rect) override;
  FXWString getColumnText(int32_t id) const;
  const Cell* cell(int32_t id) const;
  FX::FXint wrapText(Cell& cell, FX::FXint width, int maxLines);

 protected:
  FXKIconItem() = default;
  FXKIconList* list() const;
  Cell& cellOf(int32_t id) { return cells[id]; }
  std::map<int32_t, Cell> cells;
};

class FXKIconList : public FXKBrowserView {
  FXDECLARE(FXKIconList)
 public:
  enum : FX::FXuint { LIST_UNSORTED = 0x2000000 };
  enum {
    ID_HEADER = 58,
    ID_STYLE_FIRST = 59,
    ID_STYLE_LAST = 63,
    ID_SORT_FIRST = 64,
    ID_SORT_LAST = 1064,
    ID_CHOOSE_COLUMNS = 1065,
    ID_REFRESH = 1066,
  };

  FXKIconList(FX::FXComposite* parent_window, FXKBrowser* model, FX::FXuint opts, FX::FXint x = 0, FX::FXint y = 0,
              FX::FXint w = 0, FX::FXint h = 0);
  ~FXKIconList() override;

  virtual void setViewStyle(int style, bool notify);
  virtual bool describeColumn(FXKColumnInfo& info) const;
  virtual void addDefaultColumns() {}
  virtual void layoutItems();
  virtual void sortByColumn(FXKColumnInfo& info);
  virtual void sortByColumnId(int32_t id);
  virtual void setViewStyleByName(const FXWString& name);
  virtual FXWString viewStyleName(int value) const;

  void create() override;
  void destroy() override;
  void layout() override;
  void makeItemVisible(FXKBrowserViewItem* item) override;
  FX::FXint getDefaultWidth() override { return getContentWidth(); }
  FX::FXint getDefaultHeight() override;
  FX::FXint getContentWidth() override;
  FX::FXint getContentHeight() override;
  void moveContents(FX::FXint x, FX::FXint y) override;
  void refresh(uint32_t mask) override;
  bool fillContextMenu(FX::FXMenuPane* menu, FXKBrowserViewItem* item, bool cascade) override;
  FXKBrowserViewGroup* createGroup(int32_t key, const FXKBrowserItem* item) override;
  FXKBrowserViewItem* createItem(FXKBrowserViewGroup* group, FXKBrowserItem* item) override;
  int compareItems(const FXKBrowserViewItem* a, const FXKBrowserViewItem* b, int index) const override;
  bool isSorted() const override { return !(options & LIST_UNSORTED); }
  void setBackColor(FX::FXColor color) override;

  // The window's settings: style, sort column and order, visible columns, their order and widths.
  void setSettingsSection(const FX::FXString& name) { section = name; }
  const FX::FXString& settingsSection() const { return section; }
  bool saveGeometry();
  bool loadGeometry();

  void addViewStyle(int value) { allowed.insert(value); }
  int viewStyle() const { return style; }
  FXKHeader* getHeader() const { return header; }
  FX::FXint columnOffset(int32_t id) const;
  FX::FXint columnWidth(int32_t id) const;
  void sizeColumns();
  void stretchColumns();
  void fillLastColumn();
  // Columns sized by the list widen to their content whenever it grows, and the stretching ones
  // take the room a wider window gives; a width the person set (or the settings gave) is kept.
  void fitColumnsToContent();
  FX::FXint itemWidth() const { return itemWidth_; }
  FX::FXint itemHeight() const { return itemHeight_; }
  FX::FXFont* itemFont() const { return font; }
  FX::FXFont* groupFont() const { return boldFont; }

  FX::FXColor listBack = 0, textColor = 0, captionColor = 0, selBackFocus = 0, selBackNoFocus = 0, selTextFocus = 0,
              selTextNoFocus = 0, disabledText = 0;

  long onHeaderClicked(FX::FXObject*, FX::FXSelector, void*);
  long onUpdHeader(FX::FXObject*, FX::FXSelector, void*);
  long onHeaderChanged(FX::FXObject*, FX::FXSelector, void*);
  long onCmdStyle(FX::FXObject*, FX::FXSelector, void*);
  long onUpdStyle(FX::FXObject*, FX::FXSelector, void*);
  long onCmdSort(FX::FXObject*, FX::FXSelector, void*);
  long onUpdSort(FX::FXObject*, FX::FXSelector, void*);
  long onCmdRefresh(FX::FXObject*, FX::FXSelector, void*);
  long onCmdChooseColumns(FX::FXObject*, FX::FXSelector, void*);
  long onKeyPress(FX::FXObject*, FX::FXSelector, void*);
  long onKeyRelease(FX::FXObject*, FX::FXSelector, void*);
  long onLeftBtnPress(FX::FXObject*, FX::FXSelector, void*);

 protected:
  FXKIconList() = default;
  void keepChoice();
  void moveTo(FXKBrowserView::Iterator it, FX::FXuint state);
  // An item's top in content coordinates, across groups.
  FX::FXint contentTop(const FXKTerminal* item) const;
  FXKHeader* header = nullptr;
  FX::FXFont* font = nullptr;
  FX::FXFont* boldFont = nullptr;
  FX::FXint itemWidth_ = 0, itemHeight_ = 0;
  int style = STYLE_DETAILS;
  std::set<int> allowed;
  FX::FXint lastAvail = 0;
  FX::FXString section;
  bool widthsKept = false;  // the settings gave column widths: the first sizing leaves them
  std::set<int32_t> personSized_;  // ids of the columns whose width the person or the settings set
};

// The rows of the partition-manager lists: their cells come from the browser item's texts.
class FXKPvListViewItem : public FXKIconItem {
  FXDECLARE(FXKPvListViewItem)
 public:
  FXKPvListViewItem(FXKContainer* group, FXKBrowserItem* shown) : FXKIconItem(group, shown) {}
  void setIcon(int32_t id, FX::FXIcon* icon, int sizeIndex) override;
  void updateCells() override;

 protected:
  FXKPvListViewItem() = default;
};

class FXKPvListView : public FXKIconList {
  FXDECLARE(FXKPvListView)
 public:
  enum : FX::FXuint { LIST_EMPTY_DISK_CAPTION = 0x4000000 };
  FXKPvListView(FX::FXComposite* parent_window, FXKBrowser* model, FX::FXuint opts, FX::FXint x = 0, FX::FXint y = 0,
                FX::FXint w = 0, FX::FXint h = 0)
      : FXKIconList(parent_window, model, opts, x, y, w, h) {}

  int32_t groupKey(const FXKBrowserItem* item) const override;
  FXKBrowserViewGroup* createGroup(int32_t key, const FXKBrowserItem* item) override;
  void createEmptyGroup(const FXKBrowserItem* parent) override;
  FXKBrowserViewItem* createItem(FXKBrowserViewGroup* group, FXKBrowserItem* item) override;
  void updateItem(FXKBrowserViewItem* item) override;
  bool describeColumn(FXKColumnInfo& info) const override;
  void addDefaultColumns() override;
  bool isItemEnabled(const FXKBrowserViewItem* item) const override;

 protected:
  FXKPvListView() = default;
  // A group captioned with the disk's name, appended after the others.
  FXKIconGroup* makeDiskGroup(const FXKBrowserItem* disk);
};

// A row of a simple list: numbered from 1, equal to another row of the same number.
class FXKSimpleBrowserItem : public FXKBrowserItem {
 public:
  explicit FXKSimpleBrowserItem(int32_t number) : row(number) {}
  int compare(const FXKBrowserItem* other) const override {
    const auto* o = dynamic_cast<const FXKSimpleBrowserItem*>(other);
    return o && o->row == row ? 1 : 0;
  }
  FXKBrowserItem* clone() const override { return new FXKSimpleBrowserItem(*this); }
  int32_t row;
};

// A self-contained list of text rows for dialogs: it owns its browser, and its rows come from
// appendItem, never from a browser's model.
class FXKSimpleList : public FXKIconList {
  FXDECLARE(FXKSimpleList)
 public:
  FXKSimpleList(FX::FXComposite* parent_window, FX::FXuint opts, FX::FXObject* receiver, FX::FXSelector id);
  ~FXKSimpleList() override;
  int appendColumn(const FXWString& title, uint32_t columnFlags, int32_t id);
  FXKBrowserViewItem* appendItem(const FXWString& text);
  void setSelectionMode(uint32_t mode) { browser->setSelectionMode(mode); }
  void refresh(uint32_t mask) override { FXKIconList::refresh(mask & ~(0x1u | CHANGE_SELECTION)); }

 protected:
  FXKSimpleList() = default;
  int32_t columns = 0;
  int32_t rows = 0;
};
