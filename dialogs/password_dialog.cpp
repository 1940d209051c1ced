#include "dialogs/password_dialog.h"

#include "gui/app_services.h"
#include "app/catalog.h"
#include "dialogs/message_box.h"
#include "gui/help.h"
#include "gui/widgets/button.h"

using namespace FX;

namespace {

constexpr FXuint kOwnOptions = FXKPasswordDialog::PASSWORD_USER_NAME | FXKPasswordDialog::PASSWORD_CHANGE;

// Return in the last field is OK, as a person expects after typing a password; the text field
// would otherwise keep the key to itself.
FXTextField* field(FXMatrix* matrix, uint32_t caption, FXuint kind, uint32_t help, FXObject* accept = nullptr) {
  new FXLabel(matrix, catalogFX(caption), nullptr, JUSTIFY_LEFT | LAYOUT_CENTER_Y | LAYOUT_FILL_COLUMN);
  auto* made = new FXTextField(matrix, 24, accept, accept ? FXDialogBox::ID_ACCEPT : 0,
                               kind | (accept ? TEXTFIELD_ENTER_ONLY : 0) | FRAME_SUNKEN | FRAME_THICK | LAYOUT_FILL_X |
                                   LAYOUT_FILL_COLUMN);
  setHelpId(made, help);
  return made;
}

FXWString textOf(const FXTextField* f) { return f ? fromFXString(f->getText()) : FXWString(); }

}  // namespace

FXDEFMAP(FXKPasswordDialog) FXKPasswordDialogMap[] = {
    FXK_PAINTED_MAP(FXKPasswordDialog),
    FXMAPFUNC(SEL_COMMAND, FXDialogBox::ID_ACCEPT, FXKPasswordDialog::onCmdAccept),
};
FXIMPLEMENT(FXKPasswordDialog, FXDialogBox, FXKPasswordDialogMap, ARRAYNUMBER(FXKPasswordDialogMap))

FXKPasswordDialog::FXKPasswordDialog(FXWindow* owner_window, const FXWString& caption, const FXWString& prompt,
                                     FXuint dialog_options)
    : FXDialogBox(owner_window, fx(caption), dialog_options & ~kOwnOptions, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4) {
  auto* services = dynamic_cast<FXKAppServices*>(getApp());
  // The banner covers its whole rectangle: no colour of it is see-through. Guessed from its corners,
  // the see-through colour would be its left edge's blue, which the dialog then showed through.
  FXIcon* banner = services ? services->createIcon("password_banner.png", IMAGE_KEEP | IMAGE_OPAQUE) : nullptr;
  banner_ = new FXLabel(this, FXString::null, banner, LAYOUT_FILL_X | JUSTIFY_CENTER_X, 0, 0, 0, 0, 0, 0, 0, 0);
  auto* frame = new FXVerticalFrame(this, LAYOUT_FILL_X | LAYOUT_FILL_Y, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
  new FXLabel(frame, fx(prompt), nullptr, JUSTIFY_LEFT | LAYOUT_FILL_X);
  auto* matrix = new FXMatrix(frame, 2, MATRIX_BY_COLUMNS | LAYOUT_FILL_X, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4);
  // The user-name field names no topic of its own.
  if (dialog_options & PASSWORD_USER_NAME) user_ = field(matrix, 1557, TEXTFIELD_NORMAL, 0);
  if (dialog_options & PASSWORD_CHANGE) {
    password_ = field(matrix, 1060, TEXTFIELD_PASSWD, kHelpOldPassword);
    new_password_ = field(matrix, 1047, TEXTFIELD_PASSWD, kHelpNewPassword);
    confirm_ = field(matrix, 1381, TEXTFIELD_PASSWD, kHelpConfirm, this);
  } else {
    password_ = field(matrix, 1200, TEXTFIELD_PASSWD, kHelpPassword, this);
  }
  auto* buttons = new FXHorizontalFrame(frame, LAYOUT_RIGHT | PACK_UNIFORM_WIDTH, 0, 0, 0, 0, 0, 0, 4, 0, 4, 4);
  ok_ = new FXKButton(buttons, catalogFX(MSG_BUTTON_OK), nullptr, this, FXDialogBox::ID_ACCEPT,
                     BUTTON_NORMAL | BUTTON_INITIAL | BUTTON_DEFAULT, 0, 0, 0, 0, 20, 20, 2, 2);
  cancel_ = new FXKButton(buttons, catalogFX(MSG_BUTTON_CANCEL), nullptr, this, FXDialogBox::ID_CANCEL, BUTTON_NORMAL, 0, 0, 0, 0, 20,
                         20, 2, 2);
  setHelpId(ok_, kHelpOk);
  setHelpId(cancel_, kHelpCancel);
  bindHelpKey(this);
}

void FXKPasswordDialog::create() {
  FXDialogBox::create();
  // The first field takes the keys; focus needs the window made (the input method binds to it).
  (user_ ? user_ : password_)->setFocus();
}

FXKPasswordDialog::~FXKPasswordDialog() {
  // A typed password lives no longer than the dialog that asked for it.
  for (FXTextField* f : {user_, password_, new_password_, confirm_})
    if (f) f->setText(FXString::null);
}

FXWString FXKPasswordDialog::getPassword() const { return textOf(password_); }
FXWString FXKPasswordDialog::getNewPassword() const { return textOf(new_password_); }
FXWString FXKPasswordDialog::getUserName() const { return textOf(user_); }

long FXKPasswordDialog::onCmdAccept(FXObject* sender, FXSelector sel, void* ptr) {
  if (new_password_ && confirm_ && new_password_->getText() != confirm_->getText()) {
    showMessageBox(this, 0, messageText(MSG_PASSWORDS_DIFFER), FXWString(), 0, FXWString());
    return 1;
  }
  return FXDialogBox::onCmdAccept(sender, sel, ptr);
}
