#include "dialogs/mode_dialog.h"

#include "gui/app_services.h"
#include "gui/help.h"

using namespace FX;

FXDEFMAP(FXKModeDialog) FXKModeDialogMap[] = {
    FXK_PAINTED_MAP(FXKModeDialog),
    FXMAPFUNC(SEL_COMMAND, FXKModeDialog::ID_MODE, FXKModeDialog::onCmdMode),
    FXMAPFUNC(SEL_HELP_TOPIC, 0, FXKModeDialog::onHelpTopic),
};
FXIMPLEMENT(FXKModeDialog, FXDialogBox, FXKModeDialogMap, ARRAYNUMBER(FXKModeDialogMap))

FXKModeDialog::FXKModeDialog(FXWindow* owner_window)
    : FXDialogBox(owner_window, catalogFX(995), DECOR_TITLE | DECOR_CLOSE | DECOR_BORDER, 0, 0, 0, 0, 0, 0, 0, 0, 4,
                  4) {
  auto* services = dynamic_cast<FXKAppServices*>(getApp());
  auto* frame = new FXVerticalFrame(this, LAYOUT_FILL_X | LAYOUT_FILL_Y, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
  new FXLabel(frame, catalogFX(994), nullptr, JUSTIFY_LEFT | LAYOUT_FILL_X, 0, 0, 0, 0, 2, 2, 2, 2);
  auto* group = new FXGroupBox(frame, catalogFX(992), FRAME_GROOVE | LAYOUT_FILL_X | LAYOUT_FILL_Y, 0, 0, 0, 0, 4, 0,
                               0, 0, 4, 4);
  auto* matrix = new FXMatrix(group, 2, MATRIX_BY_COLUMNS | LAYOUT_FILL_X | LAYOUT_FILL_Y, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
  FXIcon* auto_icon = services ? services->createIcon("icon_mode_auto_24.png") : nullptr;
  FXIcon* manual_icon = services ? services->createIcon("icon_mode_manual_24.png") : nullptr;
  new FXLabel(matrix, FXString::null, auto_icon, LAYOUT_CENTER_Y, 0, 0, 0, 0, 2, 2, 2, 2);
  automatic_ = new FXRadioButton(matrix, catalogFX(990), this, ID_MODE,
                                 RADIOBUTTON_NORMAL | JUSTIFY_LEFT | LAYOUT_FILL_X | LAYOUT_CENTER_Y, 0, 0, 0, 0, 2,
                                 2, 2, 2);
  new FXLabel(matrix, FXString::null, manual_icon, LAYOUT_CENTER_Y, 0, 0, 0, 0, 2, 2, 2, 2);
  manual_ = new FXRadioButton(matrix, catalogFX(993), this, ID_MODE,
                              RADIOBUTTON_NORMAL | JUSTIFY_LEFT | LAYOUT_FILL_X | LAYOUT_CENTER_Y, 0, 0, 0, 0, 2, 2,
                              2, 2);
  onCmdMode(automatic_, FXSEL(SEL_COMMAND, ID_MODE), nullptr);
  new FXLabel(frame, catalogFX(991), nullptr, JUSTIFY_LEFT, 0, 0, 0, 0, 2, 2, 2, 2);
  auto* buttons = new FXHorizontalFrame(frame, LAYOUT_RIGHT | PACK_UNIFORM_WIDTH, 0, 0, 0, 0, 0, 0, 10, 0, 4, 4);
  auto* ok = new FXButton(buttons, catalogFX(179), nullptr, this, FXDialogBox::ID_ACCEPT,
                          BUTTON_NORMAL | BUTTON_INITIAL | BUTTON_DEFAULT, 0, 0, 0, 0, 20, 20, 2, 2);
  ok->setFocus();
  bindHelpKey(this);
}

long FXKModeDialog::onCmdMode(FXObject* sender, FXSelector, void*) {
  mode_ = sender == automatic_ ? 0 : 1;
  automatic_->setCheck(mode_ == 0);
  manual_->setCheck(mode_ == 1);
  return 1;
}
