/*
 * Builds the dialogs that edit an already prepared engine operation: format, volume label, drive
 * letter and file-system conversion. Each constructor makes the dialog the target of its
 * engine-bound controls, so a choice reaches the engine first and then returns as SEL_CHANGED, on
 * which the dialog refreshes and the controls read the engine again. Format can be accepted with
 * nothing changed; the others name the engine values that must differ before OK is enabled. Edited
 * values stay in the engine, and the label and letter dialogs keep just the starting value for a
 * cancel.
 */
#include "dialogs/operations/format_dialogs.h"

#include "app/catalog.h"
#include "dialogs/operations/dialog_controls.h"
#include "engine/common/codes.h"
#include "engine/typed/open_operation.h"
#include "gui/app_services.h"
#include "gui/display_text.h"

using namespace FX;

namespace {

constexpr FXuint kSunken = FRAME_SUNKEN | FRAME_THICK;
constexpr uint32_t kClusterHelpTopic = 10115;

// The two columns of captions and controls the dialogs lay out. A caption's accelerator moves the
// focus to the control after it.
FXMatrix* captionMatrix(FXComposite* parent, FXuint placement) {
  // Cells fill in the order of construction, two to a row, so a caption has to be made directly
  // before its control.
  return new FXMatrix(parent, 2, MATRIX_BY_COLUMNS | placement, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
}

FXKCaption* caption(FXComposite* parent, uint32_t text) { return new FXKCaption(parent, catalogFX(text)); }


// Null without application services; the label then shows its text alone.
FXIcon* pictureIcon(const char* name) {
  FXKAppServices* services = FXKAppServices::current();
  return services ? services->createIcon(name) : nullptr;
}

}  // namespace

// ---- format

FXDEFMAP(FXKPvFormatDialog) FXKPvFormatDialogMap[] = {
    FXMAPFUNCS(SEL_CHANGED, FXKPvOperationDialog::ID_FORMAT_FIRST, FXKPvOperationDialog::ID_FILE_SYSTEM,
               FXKPvFormatDialog::onChangedField),
};
// The toolkit searches this map before the base class's, so identifiers in the format range reach
// onChangedField and the other controls still reach onChangedControl.
FXIMPLEMENT(FXKPvFormatDialog, FXKPvOperationDialog, FXKPvFormatDialogMap, ARRAYNUMBER(FXKPvFormatDialogMap))

FXKPvFormatDialog::FXKPvFormatDialog(FXWindow* owner_window, FXKPvBrowser* operation_browser, FXuint opts)
    : FXKPvOperationDialog(owner_window, messageText(MSG_FORMAT_TITLE), messageText(MSG_FORMAT_BANNER),
                           operationIcon("icon_operation_format_32.png"), operation_browser,
                           opts | OPERATION_OK_ALWAYS) {
  // Icon and text share one frame, so refresh can hide or show the warning as a whole.
  warning_ = new FXHorizontalFrame(contentFrame(), LAYOUT_FILL_X, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
  new FXLabel(warning_, catalogFX(MSG_FORMAT_WARNING), pictureIcon("attention.png"),
              ICON_BEFORE_TEXT | JUSTIFY_LEFT | LAYOUT_FILL_X);
  FXMatrix* matrix = captionMatrix(contentFrame(), LAYOUT_FILL_X | LAYOUT_CENTER_Y);
  {
    FXKCaption* named = caption(matrix, MSG_LABEL_CAPTION);
    label_ = new FXKPvLabelField(matrix, this, ID_LABEL, kSunken | LAYOUT_FILL_X | LAYOUT_FILL_COLUMN);
    // The buddy is set afterwards because the control does not exist yet when its caption takes
    // the cell before it.
    named->setBuddy(label_);
  }
  {
    FXKCaption* named = caption(matrix, MSG_FILE_SYSTEM_CAPTION);
    fs_ = new FXKPvFSComboBox(matrix, operation_browser, this, ID_FILE_SYSTEM, kSunken | LAYOUT_FILL_X);
    named->setBuddy(fs_);
  }
  {
    FXKCaption* named = caption(matrix, MSG_CLUSTER_CAPTION);
    cluster_ = new FXKPvClusterComboBox(matrix, this, ID_CLUSTER, kSunken | LAYOUT_FILL_X);
    named->setBuddy(cluster_);
  }
  // Replaces the help topic the box got when it was constructed, for this dialog only.
  cluster_->setHelpTopic(kClusterHelpTopic);
  createStandardButtons();
}

void FXKPvFormatDialog::refresh(uint32_t mask) {
  // The preparation keeps in the user-data word whether a pending operation formats the
  // partition already; its data is gone then and the warning says nothing new.
  if (OpenOperation::formattedByAPendingStep())
    warning_->hide();
  else
    warning_->show();
  FXKPvOperationDialog::refresh(mask);
}

// Stands in for the base handler: a changed field brings a full refresh here, not just
// REFRESH_CONTROL. While the engine cannot fill the context nothing is re-read, so half-made
// values are not spread to the other controls.
long FXKPvFormatDialog::onChangedField(FXObject*, FXSelector sel, void*) {
  if (!OpenOperation::isFilled()) return 0;
  // The label's code page and length follow the file system: it is handed over again.
  if (FXSELID(sel) == ID_FILE_SYSTEM) setEngineText(label_->labelText());
  // Comes after the label is handed over, so that the controls read the state that already
  // includes it.
  refresh(REFRESH_ALL);
  return 0;
}

// ---- volume label

FXIMPLEMENT(FXKPvLabelDialog, FXKPvOperationDialog, nullptr, 0)

FXKPvLabelDialog::FXKPvLabelDialog(FXWindow* owner_window, FXKPvBrowser* operation_browser, FXuint opts)
    : FXKPvOperationDialog(owner_window, messageText(MSG_LABEL_TITLE), messageText(MSG_LABEL_BANNER),
                           operationIcon("icon_operation_label_32.png"), operation_browser, opts) {
  // OK stays disabled until the browser reports the label as changed; without a browser snapshot
  // it is enabled.
  watch({ENGINE_LABEL});
  auto* row = new FXHorizontalFrame(contentFrame(), LAYOUT_FILL_X | LAYOUT_CENTER_Y, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
  {
    FXKCaption* named = caption(row, MSG_LABEL_CAPTION);
    label_ = new FXKPvLabelField(row, this, ID_LABEL, kSunken | LAYOUT_FILL_X);
    named->setBuddy(label_);
  }
  createStandardButtons();
}

void FXKPvLabelDialog::refresh(uint32_t mask) {
  // The first refresh is a full one, before any edit: the label to put back after a cancel.
  if (isFullRefresh(mask)) saved_ = engineTextToString();
  FXKPvOperationDialog::refresh(mask);
}

FXuint FXKPvLabelDialog::execute(FXuint placement) {
  const FXuint result = FXKPvOperationDialog::execute(placement);
  // A result of 0 is a cancel. The field has been writing to the engine, so closing the dialog
  // alone would not undo the edit.
  if (result == 0) setEngineText(saved_);
  return result;
}

// ---- drive letter

FXIMPLEMENT(FXKPvLetterDialog, FXKPvOperationDialog, nullptr, 0)

FXKPvLetterDialog::FXKPvLetterDialog(FXWindow* owner_window, FXKPvBrowser* operation_browser, FXuint opts)
    : FXKPvOperationDialog(owner_window, messageText(MSG_LETTER_TITLE), messageText(MSG_LETTER_BANNER),
                           operationIcon("icon_operation_label_32.png"), operation_browser, opts) {
  watch({ENGINE_LETTER});
  FXMatrix* matrix = captionMatrix(contentFrame(), LAYOUT_CENTER_X | LAYOUT_CENTER_Y);
  // No buddy: the cell beside it is a plain label, which takes no focus.
  caption(matrix, MSG_CURRENT_LETTER_CAPTION);
  current_ = new FXLabel(matrix, FXString::null, nullptr, JUSTIFY_LEFT | LAYOUT_CENTER_Y);
  {
    FXKCaption* named = caption(matrix, MSG_NEW_LETTER_CAPTION);
    letter_ = new FXKPvLetterComboBox(matrix, this, ID_LETTER, kSunken | LAYOUT_FILL_X);
    named->setBuddy(letter_);
  }
  createStandardButtons();
}

void FXKPvLetterDialog::refresh(uint32_t mask) {
  // A choice in the box refreshes with REFRESH_CONTROL and leaves this text alone: with D: at the
  // start and E: picked, it still reads "D:".
  if (isFullRefresh(mask)) current_->setText(fx(driveLetterText(OpenOperation::letter())));
  FXKPvOperationDialog::refresh(mask);
}

FXuint FXKPvLetterDialog::execute(FXuint placement) {
  // Read before the dialog runs, since the box sets each choice in the engine at once.
  const uint32_t saved = OpenOperation::letterSetting();
  const FXuint result = FXKPvOperationDialog::execute(placement);
  if (result == 0) OpenOperation::setLetter(saved);
  return result;
}

// ---- file-system conversion

FXIMPLEMENT(FXKPvConvertDialog, FXKPvOperationDialog, nullptr, 0)

FXKPvConvertDialog::FXKPvConvertDialog(FXWindow* owner_window, FXKPvBrowser* operation_browser, FXuint opts)
    : FXKPvOperationDialog(owner_window, messageText(MSG_CONVERT_TITLE), messageText(MSG_CONVERT_BANNER),
                           operationIcon("icon_operation_label_32.png"), operation_browser, opts) {
  // A change of either value is enough to enable OK. With no message map of its own, the dialog
  // leaves both boxes to onChangedControl, and a cancel to the base execute, which closes the
  // operation.
  watch({ENGINE_FS, ENGINE_PRIMARY});
  FXMatrix* matrix = captionMatrix(contentFrame(), LAYOUT_CENTER_X | LAYOUT_CENTER_Y);
  {
    FXKCaption* named = caption(matrix, MSG_FILE_SYSTEM_CAPTION);
    fs_ = new FXKPvFSComboBox(matrix, operation_browser, this, ID_FILE_SYSTEM, kSunken | LAYOUT_FILL_X);
    named->setBuddy(fs_);
  }
  {
    FXKCaption* named = caption(matrix, MSG_PRIMARY_CAPTION);
    primary_ = new FXKPvPTComboBox(matrix, this, ID_PRIMARY, kSunken | LAYOUT_FILL_X);
    named->setBuddy(primary_);
  }
  createStandardButtons();
}
