#pragma once
// The dialogs that change one parameter of a partition's file system or of its table entry: the
// number of root-directory entries (FAT16), the bytes per i-node (ext2/ext3), the partition type
// byte and the cluster size (FAT16/FAT32). The command handlers make them after preparing the
// operation (owner, browser, kOperationDialogOptions) and queue the operation when they end with
// OK.
#include <cstdint>
#include <vector>

#include "dialogs/operations/operation_dialog.h"

class FXKPvClusterComboBox;
class FXKRootEntryesSpinner;
class FXKInodeSpinner;
class FXKSimpleList;

class FXKPvResizeRootDialog : public FXKPvOperationDialog {
  FXDECLARE(FXKPvResizeRootDialog)
 public:
  FXKPvResizeRootDialog(FX::FXWindow* owner, FXKPvBrowser* browser, FX::FXuint options);
  void refresh(uint32_t mask) override;

  FX::FXLabel* currentLabel() const { return current_; }
  FXKRootEntryesSpinner* spinner() const { return spinner_; }

 protected:
  FXKPvResizeRootDialog() = default;

 private:
  FX::FXLabel* current_ = nullptr;
  FXKRootEntryesSpinner* spinner_ = nullptr;
};

class FXKPvChangeInodeDialog : public FXKPvOperationDialog {
  FXDECLARE(FXKPvChangeInodeDialog)
 public:
  FXKPvChangeInodeDialog(FX::FXWindow* owner, FXKPvBrowser* browser, FX::FXuint options);
  void refresh(uint32_t mask) override;

  FX::FXLabel* currentLabel() const { return current_; }
  FXKInodeSpinner* spinner() const { return spinner_; }

 protected:
  FXKPvChangeInodeDialog() = default;

 private:
  FX::FXLabel* current_ = nullptr;
  FXKInodeSpinner* spinner_ = nullptr;
};

class FXKPvChangeTypeDialog : public FXKPvOperationDialog {
  FXDECLARE(FXKPvChangeTypeDialog)
 public:
  FXKPvChangeTypeDialog(FX::FXWindow* owner, FXKPvBrowser* browser, FX::FXuint options);
  // A full refresh lists every type byte the engine keeps for the partition; any refresh selects
  // the row of the engine's present type.
  void refresh(uint32_t mask) override;
  // A cancel puts the type of the dialog's start back.
  FX::FXuint execute(FX::FXuint placement = FX::PLACEMENT_OWNER) override;

  FXKSimpleList* typeList() const { return list_; }
  // The type bytes the list offers, in row order.
  const std::vector<uint8_t>& offeredTypes() const { return offered_; }
  // Makes the row of that type current as a click does; false when the list has none.
  bool chooseType(uint8_t type);

  long onCmdAccept(FX::FXObject*, FX::FXSelector, void*);
  long onChangedType(FX::FXObject*, FX::FXSelector, void*);

 protected:
  FXKPvChangeTypeDialog() = default;

 private:
  void selectRowOf(uint8_t type);
  FXKSimpleList* list_ = nullptr;
  std::vector<uint8_t> offered_;
  uint32_t start_type_ = 0;
  bool filling_ = false;  // the list's choices come from the dialog itself
};

class FXKPvResizeClusterDialog : public FXKPvOperationDialog {
  FXDECLARE(FXKPvResizeClusterDialog)
 public:
  FXKPvResizeClusterDialog(FX::FXWindow* owner, FXKPvBrowser* browser, FX::FXuint options);
  void refresh(uint32_t mask) override;

  FXKPvClusterComboBox* clusterBox() const { return cluster_; }
  FX::FXLabel* newSizeLabel() const { return new_size_; }
  FX::FXMatrix* table() const { return table_; }

 protected:
  FXKPvResizeClusterDialog() = default;

 private:
  FX::FXMatrix* table_ = nullptr;
  FXKPvClusterComboBox* cluster_ = nullptr;
  FX::FXLabel* new_size_ = nullptr;
};
