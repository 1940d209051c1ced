#pragma once
// The resize dialog (a new size and place for the selected partition inside the space around it)
// and the create dialog (label, file system, kind, size and place of a new partition in the
// selected unallocated space). Both share the "Size and Position" group: the drag-to-resize bar,
// the engine's smallest and largest size, and the spinners of the space before, the size and the
// space after, all bound to the open operation context the browser prepared; every edit is
// re-read from the engine, so what they show is what the engine will do.
#include <cstdint>

#include "dialogs/operations/operation_dialog.h"

class FXKPvResizer;
class FXKSpinnerPV;
class FXKPvLabelField;
class FXKPvFSComboBox;
class FXKPvPTComboBox;

// The controls of the shared group, for the dialogs and their tests.
struct FXKSizeAndPosition {
  FXKPvResizer* resizer = nullptr;
  FXKSpinnerPV* minimum = nullptr;
  FXKSpinnerPV* maximum = nullptr;
  FXKSpinnerPV* before = nullptr;
  FXKSpinnerPV* size = nullptr;
  FXKSpinnerPV* after = nullptr;
  FXKSpinnerPV* free = nullptr;  // the resize dialog's free space on the partition
};

// The "Size and Position" group (bar, limits, space before, size, space after, and with withFree the
// free space inside) in parent; each control reports its changes to dialog.
FXKSizeAndPosition makeSizeAndPosition(FX::FXComposite* parent, FX::FXObject* dialog, bool withFree);

class FXKPvResizePartitionDialog : public FXKPvOperationDialog {
  FXDECLARE(FXKPvResizePartitionDialog)
 public:
  FXKPvResizePartitionDialog(FX::FXWindow* owner, FXKPvBrowser* browser, FX::FXuint options);
  const FXKSizeAndPosition& controls() const { return controls_; }

 protected:
  FXKPvResizePartitionDialog() = default;

 private:
  FXKSizeAndPosition controls_;
};

class FXKPvCreatePartitionDialog : public FXKPvOperationDialog {
  FXDECLARE(FXKPvCreatePartitionDialog)
 public:
  FXKPvCreatePartitionDialog(FX::FXWindow* owner, FXKPvBrowser* browser, FX::FXuint options);
  const FXKSizeAndPosition& controls() const { return controls_; }
  FXKPvLabelField* labelField() const { return label_; }
  FXKPvFSComboBox* fileSystemBox() const { return fs_; }
  FXKPvPTComboBox* kindBox() const { return kind_; }

  long onChangedField(FX::FXObject*, FX::FXSelector, void*);

 protected:
  FXKPvCreatePartitionDialog() = default;

 private:
  FXKSizeAndPosition controls_;
  FXKPvLabelField* label_ = nullptr;
  FXKPvFSComboBox* fs_ = nullptr;
  FXKPvPTComboBox* kind_ = nullptr;
};
