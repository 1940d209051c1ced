#pragma once
// The column header of the detail lists: the toolkit's header whose items carry their column's
// description, so columns can be hidden, found by id or key, and chosen from a right-click menu.
// A hidden column keeps its width aside and takes no room in the toolkit header (size 0).
#include "gui/fox.h"

struct FXKColumnInfo {
  enum : uint32_t {
    STRETCH = 0x20,
    SORTABLE = 0x100,
    SHOWN_BY_DEFAULT = 0x200,
    HIDDEN = 0x400,
    ALWAYS_SHOWN = 0x800,
    NEVER_LISTED = 0x1000,
    NOT_IN_SORT_MENU = 0x2000,
    NUMERIC = 0x4000,
    BY_DATA = 0x8000,
  };
  static constexpr int32_t CHECK_ID = 2147483647;

  int32_t id = -1;
  FX::FXint width = -1;
  FX::FXint minWidth = -1;
  FXWString title;
  FX::FXIcon* icon = nullptr;
  uint32_t flags = 0;
  int direction = 0;
  FXWString key;
};

class FXKHeaderItem : public FX::FXHeaderItem {
  FXDECLARE(FXKHeaderItem)
 public:
  explicit FXKHeaderItem(const FXKColumnInfo& description);
  FXKColumnInfo info;
  FX::FXint shownWidth = 0;  // the width a hidden column gets back when shown
  // The label, icon and sort arrow in (x, y, w, h) of dc: the image theme draws the face first.
  void drawOn(const FX::FXHeader* header, FX::FXDC& dc, FX::FXint x, FX::FXint y, FX::FXint w, FX::FXint h) {
    draw(header, dc, x, y, w, h);
  }

 protected:
  FXKHeaderItem() = default;
};

class FXKHeader : public FX::FXHeader {
  FXDECLARE(FXKHeader)
 public:
  enum { ID_COLUMN_MENU = 37, ID_COLUMN_FIRST = 59, ID_COLUMN_LAST = 1059, ID_REARRANGED = 1060 };

  FXKHeader(FX::FXComposite* parent_window, FX::FXObject* receiver, FX::FXSelector id, FX::FXuint opts);
  ~FXKHeader() override;
  void create() override;
  void destroy() override;

  FX::FXHeaderItem* createItem(const FX::FXString& text, FX::FXIcon* icon, FX::FXint size, void* data) override;
  virtual bool isItemShown(FX::FXint index) const;
  virtual FXKHeaderItem* createColumnItem(const FXKColumnInfo& info);
  virtual bool fillColumnMenu(FX::FXMenuPane* menu);

  FXKHeaderItem* column(FX::FXint index) const { return static_cast<FXKHeaderItem*>(getItem(index)); }
  // The column under x (the header's own coordinate), or -1 before the first and past the last:
  // the toolkit answers the column count there, which no column has.
  FX::FXint columnAt(FX::FXint x) const {
    const FX::FXint index = getItemAt(x);
    return index >= 0 && index < getNumItems() ? index : -1;
  }
  FXKColumnInfo& info(FX::FXint index) const { return column(index)->info; }
  FX::FXint itemWidth(FX::FXint index) const { return isItemShown(index) ? getItemSize(index) : 0; }
  void setItemWidth(FX::FXint index, FX::FXint size);
  void showItem(FX::FXint index, bool notify) { setShown(index, true, notify); }
  void hideItem(FX::FXint index, bool notify) { setShown(index, false, notify); }
  FX::FXint insertColumn(FX::FXint index, const FXKColumnInfo& info, bool notify);
  FX::FXint appendColumn(const FXKColumnInfo& info, bool notify) { return insertColumn(getNumItems(), info, notify); }
  FX::FXint findItemById(int32_t id) const;
  FX::FXint findItemByKey(const FXWString& key) const;
  FX::FXint itemDefaultWidth(FX::FXint index) const;
  void moveColumn(FX::FXint from, FX::FXint to);
  FX::FXMenuPane* columnMenu() const { return menu; }

  // Under the image theme the theme draws the header; otherwise, or when it does not, the toolkit.
  long onPaint(FX::FXObject*, FX::FXSelector, void*);
  long onRightBtnPress(FX::FXObject*, FX::FXSelector, void*);
  long onRightBtnRelease(FX::FXObject*, FX::FXSelector, void*);
  long onCmdColumnMenu(FX::FXObject*, FX::FXSelector, void*);
  long onUpdColumn(FX::FXObject*, FX::FXSelector, void*);
  long onCmdColumn(FX::FXObject*, FX::FXSelector, void*);
  long onCmdRearranged(FX::FXObject*, FX::FXSelector, void*);

 protected:
  FXKHeader() = default;

 private:
  void setShown(FX::FXint index, bool shown, bool notify);
  void tellChanged() {
    if (target) target->handle(this, FXSEL(FX::SEL_CHANGED, message), reinterpret_cast<void*>(intptr_t{-1}));
  }
  FX::FXMenuPane* menu = nullptr;
};
