#pragma once
// The first-run question: the automatic or the manual interface.
#include <cstdint>

#include "gui/fox.h"
#include "gui/theme/theme.h"

class FXKModeDialog : public FX::FXDialogBox, public FXKPainted {
  FXDECLARE(FXKModeDialog)
 public:
  FXK_PAINTED_HANDLERS

 public:
  enum { ID_MODE = FX::FXDialogBox::ID_LAST, ID_LAST };
  static constexpr uint32_t kHelpTopic = 10029, kHelpOk = 1000;

  explicit FXKModeDialog(FX::FXWindow* owner);
  // Fits the dialog to the screen before it is first shown.
  void create() override;
  // Breaks the modes' descriptions between words so the dialog is at most limit pixels wide,
  // where the words allow it; the titles stay on their own lines.
  void fitWidth(FX::FXint limit);

  int mode() const { return mode_; }
  FX::FXButton* okButton() const { return ok_; }
  long onCmdMode(FX::FXObject*, FX::FXSelector, void*);
  long onHelpTopic(FX::FXObject*, FX::FXSelector, void*) { return kHelpTopic; }

 protected:
  FXKModeDialog() = default;

 private:
  int mode_ = 0;
  FX::FXRadioButton* automatic_ = nullptr;
  FX::FXRadioButton* manual_ = nullptr;
  FX::FXButton* ok_ = nullptr;
};
