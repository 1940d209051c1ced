#pragma once
// The dialogs that change a partition's file system or its identification: format, volume label,
// drive letter, file-system conversion. The command handlers make them after preparing the
// operation (owner, browser, kOperationDialogOptions) and queue the operation when they end with
// OK.
#include "dialogs/operations/operation_dialog.h"

class FXKPvLabelField;
class FXKPvFSComboBox;
class FXKPvClusterComboBox;
class FXKPvLetterComboBox;
class FXKPvPTComboBox;

class FXKPvFormatDialog : public FXKPvOperationDialog {
  FXDECLARE(FXKPvFormatDialog)
 public:
  FXKPvFormatDialog(FX::FXWindow* owner, FXKPvBrowser* browser, FX::FXuint options);
  void refresh(uint32_t mask) override;

  FX::FXWindow* warningRow() const { return warning_; }
  FXKPvLabelField* labelField() const { return label_; }
  FXKPvFSComboBox* fileSystemBox() const { return fs_; }
  FXKPvClusterComboBox* clusterBox() const { return cluster_; }

  long onChangedField(FX::FXObject*, FX::FXSelector, void*);

 protected:
  FXKPvFormatDialog() = default;

 private:
  FX::FXHorizontalFrame* warning_ = nullptr;
  FXKPvLabelField* label_ = nullptr;
  FXKPvFSComboBox* fs_ = nullptr;
  FXKPvClusterComboBox* cluster_ = nullptr;
};

class FXKPvLabelDialog : public FXKPvOperationDialog {
  FXDECLARE(FXKPvLabelDialog)
 public:
  FXKPvLabelDialog(FX::FXWindow* owner, FXKPvBrowser* browser, FX::FXuint options);
  void refresh(uint32_t mask) override;
  // A cancel puts the label of the dialog's start back.
  FX::FXuint execute(FX::FXuint placement = FX::PLACEMENT_OWNER) override;

  FXKPvLabelField* labelField() const { return label_; }

 protected:
  FXKPvLabelDialog() = default;

 private:
  FXKPvLabelField* label_ = nullptr;
  FXWString saved_;
};

class FXKPvLetterDialog : public FXKPvOperationDialog {
  FXDECLARE(FXKPvLetterDialog)
 public:
  FXKPvLetterDialog(FX::FXWindow* owner, FXKPvBrowser* browser, FX::FXuint options);
  void refresh(uint32_t mask) override;
  // A cancel puts the letter of the dialog's start back.
  FX::FXuint execute(FX::FXuint placement = FX::PLACEMENT_OWNER) override;

  FX::FXLabel* currentLetterLabel() const { return current_; }
  FXKPvLetterComboBox* letterBox() const { return letter_; }

 protected:
  FXKPvLetterDialog() = default;

 private:
  FX::FXLabel* current_ = nullptr;
  FXKPvLetterComboBox* letter_ = nullptr;
};

class FXKPvConvertDialog : public FXKPvOperationDialog {
  FXDECLARE(FXKPvConvertDialog)
 public:
  FXKPvConvertDialog(FX::FXWindow* owner, FXKPvBrowser* browser, FX::FXuint options);

  FXKPvFSComboBox* fileSystemBox() const { return fs_; }
  FXKPvPTComboBox* primaryBox() const { return primary_; }

 protected:
  FXKPvConvertDialog() = default;

 private:
  FXKPvFSComboBox* fs_ = nullptr;
  FXKPvPTComboBox* primary_ = nullptr;
};
