#pragma once
// The small dialogs of the operations that take no parameters or a single option: the
// confirmation of hide, unhide and set active, the wipe and delete dialogs with their number of
// over-writing passes, and the check and defragment dialogs. OK is always enabled. The passes go
// to the engine's user-property word of the open context, where the browser's queue method reads
// them; the check dialog's option is read by the browser's handler after the dialog ends.
#include "dialogs/operations/operation_dialog.h"

class FXKSpinner;

class FXKPvMessageBox : public FXKPvOperationDialog {
  FXDECLARE(FXKPvMessageBox)
 public:
  // title, banner and question come from the caller (the question is mark-up); icon is the
  // resource name of the operation's icon.
  FXKPvMessageBox(FX::FXWindow* owner, FXKPvBrowser* browser, const FXWString& title, const FXWString& banner,
                  const char* icon, const FXWString& question, FX::FXuint options);

  FXKTextView* questionView() const { return question_; }

 protected:
  FXKPvMessageBox() = default;

 private:
  FXKTextView* question_ = nullptr;
};

class FXKPvWipeDialog : public FXKPvOperationDialog {
  FXDECLARE(FXKPvWipeDialog)
 public:
  FXKPvWipeDialog(FX::FXWindow* owner, FXKPvBrowser* browser, FX::FXuint options);

  FXKSpinner* passesSpinner() const { return passes_; }
  long onChangedPasses(FX::FXObject*, FX::FXSelector, void*);

 protected:
  FXKPvWipeDialog() = default;
  // The frame alone, for the delete dialog's own layout.
  FXKPvWipeDialog(FX::FXWindow* owner, const FXWString& title, const FXWString& banner, FX::FXIcon* icon,
                  FXKPvBrowser* browser, FX::FXuint options);
  // The passes spinner of both dialogs: 1 to 99, starting at 1.
  FXKSpinner* makePassesSpinner(FX::FXComposite* container, FX::FXuint placement);
  FXKSpinner* passes_ = nullptr;
};

// Deletes a partition, or with clear_disk set clears the whole disk; the data is destroyed with
// the spinner's number of passes when the person asks for it.
class FXKPvDeleteDialog : public FXKPvWipeDialog {
  FXDECLARE(FXKPvDeleteDialog)
 public:
  FXKPvDeleteDialog(FX::FXWindow* owner, FXKPvBrowser* browser, FX::FXuint clear_disk, FX::FXuint options);
  ~FXKPvDeleteDialog() override;

  // 0: delete only; 1: destroy the data as well.
  FX::FXuint destroyData() const { return destroy_; }
  FX::FXRadioButton* deleteOnlyButton() const { return delete_only_; }
  FX::FXRadioButton* destroyButton() const { return destroy_button_; }

  long onCmdDestroyData(FX::FXObject*, FX::FXSelector, void*);

 protected:
  FXKPvDeleteDialog() = default;

 private:
  FX::FXuint destroy_ = 0;
  FX::FXDataTarget* destroy_target_ = nullptr;
  FX::FXRadioButton* delete_only_ = nullptr;
  FX::FXRadioButton* destroy_button_ = nullptr;
};

class FXKPvCheckPartitionDialog : public FXKPvOperationDialog {
  FXDECLARE(FXKPvCheckPartitionDialog)
 public:
  FXKPvCheckPartitionDialog(FX::FXWindow* owner, FXKPvBrowser* browser, FX::FXuint options);

  // Whether the person asked for the errors to be fixed.
  bool fixErrors() const;
  FX::FXCheckButton* fixButton() const { return fix_; }

 protected:
  FXKPvCheckPartitionDialog() = default;

 private:
  FX::FXCheckButton* fix_ = nullptr;
};

class FXKPvDefragPartitionDialog : public FXKPvOperationDialog {
  FXDECLARE(FXKPvDefragPartitionDialog)
 public:
  FXKPvDefragPartitionDialog(FX::FXWindow* owner, FXKPvBrowser* browser, FX::FXuint options);

 protected:
  FXKPvDefragPartitionDialog() = default;
};
