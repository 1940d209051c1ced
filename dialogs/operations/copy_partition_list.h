#pragma once
// The copy wizard's target list: the partitions of every disk, with a "Copy of ..." row standing
// where the copy will go. It reads and writes two things of the wizard's browser: its current item
// is the partition being copied, its one marked item the place the copy follows (a partition, or a
// disk for the disk's start). The rows come from a browser of the list's own, so a click moves the
// copy row without disturbing the wizard's current item.
#include "gui/views/partition_list.h"

class FXKPvBrowser;

class FXKPvCopyPartitionList : public FXKPvPartitionList {
  FXDECLARE(FXKPvCopyPartitionList)
 public:
  FXKPvCopyPartitionList(FX::FXComposite* parent_window, FXKPvBrowser* wizardBrowser, FX::FXuint opts, FX::FXint x = 0,
                         FX::FXint y = 0, FX::FXint w = 0, FX::FXint h = 0);
  ~FXKPvCopyPartitionList() override;
  FXKPvCopyPartitionList(const FXKPvCopyPartitionList&) = delete;
  FXKPvCopyPartitionList& operator=(const FXKPvCopyPartitionList&) = delete;

  void create() override;
  void refresh(uint32_t mask) override;
  void clearItems() override;
  void updateItem(FXKBrowserViewItem* row) override;
  bool isItemEnabled(const FXKBrowserViewItem* row) const override;

  // The "Copy of ..." row; none while the wizard's browser marks no place.
  FXKBrowserViewItem* copyRow() const { return copyRow_; }
  long onLeftBtnPress(FX::FXObject*, FX::FXSelector, void*);

 protected:
  FXKPvCopyPartitionList() = default;

 private:
  FXKPvBrowser* own() const;
  void makeCopyRow();
  // Puts the copy row where a copy placed after `place` lands; false when the place has no rows.
  bool placeCopyRow(const FXKBrowserItem* place);
  void dropCopyRow();
  FXKBrowserViewGroup* groupOfDisk(const FXKBrowserItem* disk);

  FXKPvBrowser* wizard_ = nullptr;
  FXKBrowserViewItem* copyRow_ = nullptr;
};
