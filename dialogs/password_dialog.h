#pragma once
// Asks for a password: the program password at start-up (one field), or the old, the new and the
// confirmed password when the user changes it; a user-name field for callers that need one. The
// dialog checks only that the new password was typed the same twice; whether a password is right
// is the caller's business. Typed passwords are cleared from the fields when the dialog goes.
#include "gui/fox.h"
#include "gui/theme/theme.h"

class FXKPasswordDialog : public FX::FXDialogBox, public FXKPainted {
  FXDECLARE(FXKPasswordDialog)
 public:
  FXK_PAINTED_HANDLERS

 public:
  // Options of the dialog's own, above the toolkit's decoration bits.
  enum : FX::FXuint {
    PASSWORD_USER_NAME = 0x10000000,  // adds the user-name field
    PASSWORD_CHANGE = 0x20000000,     // old, new and confirmed password
  };
  // Help topics of the buttons and the password fields.
  static constexpr uint32_t kHelpOk = 1000, kHelpCancel = 1001, kHelpOldPassword = 1012, kHelpNewPassword = 1013,
                            kHelpConfirm = 1014, kHelpPassword = 1015;

  FXKPasswordDialog(FX::FXWindow* owner_window, const FXWString& caption, const FXWString& prompt,
                    FX::FXuint dialog_options);
  ~FXKPasswordDialog() override;
  void create() override;

  // The password field's text (the old password in the change form).
  FXWString getPassword() const;
  // The new password, empty without the change form.
  FXWString getNewPassword() const;
  FXWString getUserName() const;

  FX::FXTextField* userNameField() const { return user_; }
  FX::FXTextField* passwordField() const { return password_; }
  FX::FXTextField* newPasswordField() const { return new_password_; }
  FX::FXTextField* confirmField() const { return confirm_; }
  FX::FXLabel* banner() const { return banner_; }
  FX::FXButton* okButton() const { return ok_; }
  FX::FXButton* cancelButton() const { return cancel_; }

  long onCmdAccept(FX::FXObject*, FX::FXSelector, void*);

 protected:
  FXKPasswordDialog() = default;

 private:
  FX::FXLabel* banner_ = nullptr;
  FX::FXTextField* user_ = nullptr;
  FX::FXTextField* password_ = nullptr;
  FX::FXTextField* new_password_ = nullptr;
  FX::FXTextField* confirm_ = nullptr;
  FX::FXButton* ok_ = nullptr;
  FX::FXButton* cancel_ = nullptr;
};
