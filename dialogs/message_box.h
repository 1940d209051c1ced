#pragma once
// The one message box of the program. Any thread may ask; the box always runs on the GUI thread.
#include <cstdint>

#include "gui/fox.h"
#include "gui/theme/themed_controls.h"

class FXKTextView;

struct FXKMessageBoxRequest {
  FX::FXWindow* owner = nullptr;
  uint32_t kind = 0;  // 0 error, 1 information, 2 confirmation, 3 warning, 4 warning the user may turn off
  FXWString text;
  FXWString caption;  // empty: the kind's caption
  uint32_t style = 0; // the buttons by their bits; 0: the kind's default
  FXWString details;
  FXWString dont_show_key;
};

// Button bits; a button's answer is its bit.
enum : uint32_t {
  kButtonOk = 1,
  kButtonCancel = 2,
  kButtonYes = 4,
  kButtonNo = 8,
  kButtonQuit = 16,
  kButtonReboot = 32,
  kButtonRetry = 64,
  kButtonIgnore = 128,
  kButtonIgnoreAll = 256,
};

class FXKMessageBox : public FX::FXDialogBox, public FXKPainted {
  FXDECLARE(FXKMessageBox)
 public:
  FXK_PAINTED_HANDLERS

 public:
  enum { ID_BUTTON = FX::FXDialogBox::ID_LAST, ID_DONT_SHOW = ID_BUTTON + 16, ID_LAST };

  FXKMessageBox(FX::FXWindow* owner, const FXKMessageBoxRequest& request);
  // Made before it is placed: a text taller than the screen leaves the box only as tall as the
  // screen, and scrolls.
  void create() override;

  // Runs the request on the GUI thread and answers the chosen button.
  static int show(const FXKMessageBoxRequest& request);
  using FX::FXDialogBox::show;

  // A box that tells `receiver` its answer with `selector` instead of ending a modal loop.
  void setAnswerTarget(FX::FXObject* receiver, FX::FXSelector selector) {
    answer_target_ = receiver;
    answer_message_ = selector;
  }
  uint32_t style() const { return style_; }
  const FXWString& text() const { return text_; }
  // The answer a closed window gives: Cancel, else No, else the first button.
  uint32_t closeAnswer() const;
  // The "do not show again" check box of a warning the person may turn off (kind 4): ticked or not.
  bool dontShowTicked() const { return dont_show_; }
  FXKCheckButton* dontShowBox() const { return dont_show_box_; }
  FXKTextView* textView() const { return text_view_; }

  long onCmdButton(FX::FXObject*, FX::FXSelector, void*);
  long onCmdCancel(FX::FXObject*, FX::FXSelector, void*);
  long onCmdDontShow(FX::FXObject*, FX::FXSelector, void*);

 protected:
  FXKMessageBox() = default;

 private:
  void answer(uint32_t code);
  uint32_t style_ = 0;
  FXWString text_;
  bool dont_show_ = false;
  FXKCheckButton* dont_show_box_ = nullptr;
  FXKTextView* text_view_ = nullptr;
  FX::FXObject* answer_target_ = nullptr;
  FX::FXSelector answer_message_ = 0;
};

int showMessageBox(FX::FXWindow* owner, uint32_t kind, const FXWString& text, const FXWString& caption,
                   uint32_t style, const FXWString& details);
