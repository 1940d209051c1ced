/*
 * Adapts FXKPvListView to two tables, each made of a view class and a row class. The view settles
 * which columns there are and which row object stands for a browser item; the row writes that
 * item's values into its cells. The partition view also has its own rules for accepting and
 * comparing items and for listing deep, while the disk view steps in when the root is set.
 */
#pragma once
// The partition list (partitions, free and unusable areas under a disk or the computer) and the
// disk list (the computer's disks), both as detail rows whose cells are the browser items' texts.
#include "gui/views/icon_list.h"

class FXKPvPartitionListItem : public FXKPvListViewItem {
  FXDECLARE(FXKPvPartitionListItem)
 public:
  FXKPvPartitionListItem(FXKContainer* group, FXKBrowserItem* shown) : FXKPvListViewItem(group, shown) {}
  void updateCells() override;
  void draw(FXKPaint& paint, const FX::FXRectangle& rect) override;

 protected:
  // FOX makes objects of a class through its default constructor, as when reading them from a
  // stream. It is protected so that other code has to give a group and an item.
  FXKPvPartitionListItem() = default;
};

class FXKPvDiskListItem : public FXKPvListViewItem {
  FXDECLARE(FXKPvDiskListItem)
 public:
  FXKPvDiskListItem(FXKContainer* group, FXKBrowserItem* shown) : FXKPvListViewItem(group, shown) {}
  void updateCells() override;

 protected:
  FXKPvDiskListItem() = default;
};

class FXKPvPartitionList : public FXKPvListView {
  FXDECLARE(FXKPvPartitionList)
 public:
  // The top bit of the window's option word: a caller asks for a deep list through opts. isDeep
  // reads it from options at each call, so there is no second copy to keep in step.
  enum : FX::FXuint { LIST_DEEP = 0x80000000 };
  FXKPvPartitionList(FX::FXComposite* parent_window, FXKBrowser* model, FX::FXuint opts, FX::FXint x = 0, FX::FXint y = 0,
                     FX::FXint w = 0, FX::FXint h = 0)
      : FXKPvListView(parent_window, model, opts, x, y, w, h) {}

  bool describeColumn(FXKColumnInfo& info) const override;
  void addDefaultColumns() override;
  FXKBrowserViewItem* createItem(FXKBrowserViewGroup* group, FXKBrowserItem* item) override;
  bool acceptItem(const FXKBrowserItem* item) const override;
  bool isDeep() const override { return (options & LIST_DEEP) != 0; }
  int compareItems(const FXKBrowserViewItem* a, const FXKBrowserViewItem* b, int index) const override;
  // Refresh reads the disks again before the list is rebuilt.
  long onCmdRefresh(FX::FXObject*, FX::FXSelector, void*);

 protected:
  FXKPvPartitionList() = default;
};

class FXKPvDiskList : public FXKPvListView {
  FXDECLARE(FXKPvDiskList)
 public:
  FXKPvDiskList(FX::FXComposite* parent_window, FXKBrowser* model, FX::FXuint opts, FX::FXint x = 0, FX::FXint y = 0,
                FX::FXint w = 0, FX::FXint h = 0)
      : FXKPvListView(parent_window, model, opts, x, y, w, h) {}

  bool describeColumn(FXKColumnInfo& info) const override;
  void addDefaultColumns() override;
  FXKBrowserViewItem* createItem(FXKBrowserViewGroup* group, FXKBrowserItem* item) override;
  bool setRoot(const FXKBrowserItem* item) override;
  long onCmdRefresh(FX::FXObject*, FX::FXSelector, void*);

 protected:
  FXKPvDiskList() = default;
};
