/*
 * Asks for one of two modes with a pair of radio buttons, and narrows their texts to suit the
 * screen. The constructor builds the controls and selects automatic; create() then has fitWidth
 * wrap the long texts before the window itself is made. Both buttons report to onCmdMode, which
 * keeps mode_ and the two check marks in step.
 */
#include "dialogs/mode_dialog.h"

#include "gui/app_services.h"
#include "gui/help.h"
#include "gui/widgets/radio_button.h"
#include "gui/widgets/button.h"

using namespace FX;

FXDEFMAP(FXKModeDialog) FXKModeDialogMap[] = {
    FXK_PAINTED_MAP(FXKModeDialog),
    FXMAPFUNC(SEL_COMMAND, FXKModeDialog::ID_MODE, FXKModeDialog::onCmdMode),
    FXMAPFUNC(SEL_HELP_TOPIC, 0, FXKModeDialog::onHelpTopic),
};
FXIMPLEMENT(FXKModeDialog, FXDialogBox, FXKModeDialogMap, ARRAYNUMBER(FXKModeDialogMap))

FXKModeDialog::FXKModeDialog(FXWindow* owner_window)
    : FXDialogBox(owner_window, catalogFX(MSG_MODE_CAPTION), DECOR_TITLE | DECOR_CLOSE | DECOR_BORDER, 0, 0, 0, 0, 0, 0, 0, 0, 4,
                  4) {
  auto* services = dynamic_cast<FXKAppServices*>(getApp());
  auto* frame = new FXVerticalFrame(this, LAYOUT_FILL_X | LAYOUT_FILL_Y, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
  new FXLabel(frame, catalogFX(MSG_MODE_BANNER), nullptr, JUSTIFY_LEFT | LAYOUT_FILL_X, 0, 0, 0, 0, 2, 2, 2, 2);
  auto* group = new FXGroupBox(frame, catalogFX(MSG_MODE_GROUP), FRAME_GROOVE | LAYOUT_FILL_X | LAYOUT_FILL_Y, 0, 0, 0, 0, 4, 0,
                               0, 0, 4, 4);
  auto* matrix = new FXMatrix(group, 2, MATRIX_BY_COLUMNS | LAYOUT_FILL_X | LAYOUT_FILL_Y, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
  FXIcon* auto_icon = services ? services->createIcon("icon_mode_auto_24.png") : nullptr;
  FXIcon* manual_icon = services ? services->createIcon("icon_mode_manual_24.png") : nullptr;
  new FXLabel(matrix, FXString::null, auto_icon, LAYOUT_CENTER_Y, 0, 0, 0, 0, 2, 2, 2, 2);
  automatic_ = new FXKRadioButton(matrix, catalogFX(MSG_MODE_AUTOMATIC), this, ID_MODE,
                                 RADIOBUTTON_NORMAL | JUSTIFY_LEFT | LAYOUT_FILL_X | LAYOUT_CENTER_Y, 0, 0, 0, 0, 2,
                                 2, 2, 2);
  new FXLabel(matrix, FXString::null, manual_icon, LAYOUT_CENTER_Y, 0, 0, 0, 0, 2, 2, 2, 2);
  manual_ = new FXKRadioButton(matrix, catalogFX(MSG_MODE_MANUAL), this, ID_MODE,
                              RADIOBUTTON_NORMAL | JUSTIFY_LEFT | LAYOUT_FILL_X | LAYOUT_CENTER_Y, 0, 0, 0, 0, 2, 2,
                              2, 2);
  // Called directly to start in automatic mode, with mode_ and both checks set by the same code as
  // a click. It touches both buttons, so it must come after they are made.
  onCmdMode(automatic_, FXSEL(SEL_COMMAND, ID_MODE), nullptr);
  new FXLabel(frame, catalogFX(MSG_MODE_NOTE), nullptr, JUSTIFY_LEFT, 0, 0, 0, 0, 2, 2, 2, 2);
  auto* buttons = new FXHorizontalFrame(frame, LAYOUT_RIGHT | PACK_UNIFORM_WIDTH, 0, 0, 0, 0, 0, 0, 10, 0, 4, 4);
  ok_ = new FXKButton(buttons, catalogFX(MSG_BUTTON_OK), nullptr, this, FXDialogBox::ID_ACCEPT,
                     BUTTON_NORMAL | BUTTON_INITIAL | BUTTON_DEFAULT, 0, 0, 0, 0, 20, 20, 2, 2);
  ok_->setFocus();
  setHelpId(ok_, kHelpOk);
  bindHelpKey(this);
}

namespace {

// Room kept beside the dialog on the screen, for a frame that a window manager or the program draws.
constexpr FXint kScreenMargin = 24;

// The lines of text with every line after the first broken between words wherever it would pass
// width pixels; a single word wider than that stays whole.
FXString wrapAfterFirstLine(const FXString& text, FXFont* font, FXint width) {
  // FXString::contains counts occurrences, so one more than the number of newlines is the number
  // of lines, and an empty text is one empty line.
  FXString out;
  const FXint lines = text.contains('\n') + 1;
  for (FXint n = 0; n < lines; ++n) {
    const FXString line = text.section('\n', n);
    if (n > 0) out.append('\n');
    if (n == 0 || font->getTextWidth(line) <= width) {
      out.append(line);
      continue;
    }
    FXString current;
    const FXint words = line.contains(' ') + 1;
    for (FXint w = 0; w < words; ++w) {
      const FXString word = line.section(' ', w);
      const FXString longer = current.empty() ? word : current + " " + word;
      // Fills each line with as many words as fit: at width 100, with words of 40 and spaces of 5,
      // two words take 85 and a third would make 130, so it starts a new line. The test for an
      // empty line stops a break before the first word.
      if (!current.empty() && font->getTextWidth(longer) > width) {
        out.append(current).append('\n');
        current = word;
      } else {
        current = longer;
      }
    }
    out.append(current);
  }
  return out;
}

}  // namespace

void FXKModeDialog::create() {
  // The order matters: FOX has a font's real metrics only once the font is created, and fitWidth
  // measures with them. The base class comes last so that the window is made with the texts
  // already wrapped.
  getApp()->getNormalFont()->create();
  fitWidth(getRoot()->getWidth() - kScreenMargin);
  FXDialogBox::create();
}

void FXKModeDialog::fitWidth(FXint limit) {
  struct Mode {
    FXRadioButton* button;
    FXString text;  // the catalog's, with the hot key's mark the button keeps apart
  } modes[] = {{automatic_, catalogFX(MSG_MODE_AUTOMATIC)}, {manual_, catalogFX(MSG_MODE_MANUAL)}};
  // Wrapped afresh from the catalog's texts, so a wider screen gets the long lines back.
  for (const Mode& mode : modes) mode.button->setText(mode.text);
  // How far the dialog is too wide, with the texts unwrapped. Nothing more is done when it fits.
  const FXint spare = getDefaultWidth() - limit;
  if (spare <= 0) return;
  // Taken once, before the loop rewraps anything, so that both buttons are held to the same width
  // and the first one's new text does not change the second one's limit.
  const FXint wide = FXMAX(automatic_->getDefaultWidth(), manual_->getDefaultWidth());
  for (const Mode& mode : modes) {
    // What the button adds around its text (the check mark, padding) stays; the text gives way.
    FXFont* font = mode.button->getFont();
    // Measured from the button's text and not the catalog's, whose hot key mark would count as
    // width and make the part around the text look too small.
    const FXString shown = mode.button->getText();
    FXint text = 0;
    for (FXint n = 0; n <= shown.contains('\n'); ++n) text = FXMAX(text, font->getTextWidth(shown.section('\n', n)));
    const FXint around = mode.button->getDefaultWidth() - text;
    // If the dialog is 900 wide for a limit of 776, spare is 124; with the wider button at 700 and
    // 30 around its text, lines wrap at 546. The floor of 1 keeps the width positive on a very
    // narrow screen, where each word then gets its own line. The first line is never broken, so a
    // long one can still hold the dialog above the limit.
    mode.button->setText(wrapAfterFirstLine(mode.text, font, FXMAX(1, wide - spare - around)));
  }
}

long FXKModeDialog::onCmdMode(FXObject* sender, FXSelector, void*) {
  // Both buttons send ID_MODE, so the sender tells them apart; one other than the automatic button
  // counts as manual. Setting both checks also means that clicking the chosen button again leaves
  // it chosen.
  mode_ = sender == automatic_ ? 0 : 1;
  automatic_->setCheck(mode_ == 0);
  manual_->setCheck(mode_ == 1);
  return 1;
}
