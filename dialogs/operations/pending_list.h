#pragma once
// The list of the operations that are queued and not yet committed, in the words of the commit's
// operation report, each with the place its result takes on the disk. It changes nothing in the
// engine; it reads the queue afresh (through the application, which keeps the report) whenever
// it is refreshed.
#include "dialogs/operations/operation_dialog.h"

class FXKTextView;

class FXKPvOperationsDialog : public FXKPvOperationDialog {
  FXDECLARE(FXKPvOperationsDialog)
 public:
  FXKPvOperationsDialog(FX::FXWindow* owner, FX::FXuint options);

  // Any mask: the report is read again; OK stays enabled.
  void refresh(uint32_t mask) override;
  FXKTextView* textView() const { return view_; }

 protected:
  FXKPvOperationsDialog() = default;

 private:
  FXKTextView* view_ = nullptr;
};
