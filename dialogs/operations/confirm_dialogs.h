#pragma once
// The small dialogs of the operations that take no parameters or a single option: the
// confirmation of hide, unhide and set active, and the check and defragment dialogs. OK is always
// enabled; nothing here writes to the engine (the browser's handler reads the check dialog's
// option after it ends).
#include "dialogs/operations/operation_dialog.h"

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
