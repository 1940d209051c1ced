/*
 * Builds the operation dialogs that need a plain confirmation or one simple choice. Each complete
 * constructor fills the base dialog's content frame and then adds the standard buttons. The wipe
 * and delete dialogs share one spinner and push its value into OpenOperation as soon as it
 * changes, with 0 passes meaning that the data is not overwritten. The check dialog instead keeps
 * its choice in the check button until fixErrors is called.
 */
#include "dialogs/operations/confirm_dialogs.h"

#include "app/catalog.h"
#include "dialogs/operations/dialog_controls.h"
#include "engine/typed/open_operation.h"
#include "gui/app_services.h"
#include "gui/widgets/radio_button.h"
#include "gui/views/text_view.h"
#include "gui/theme/themed_controls.h"
#include "gui/widgets/spinner.h"

using namespace FX;

namespace {

constexpr uint32_t kPassesHelpTopic = 10107;
// The upper end of the spinner's range, and so the largest count onChangedPasses reads from it.
constexpr int64_t kMostPasses = 99;

constexpr uint32_t kFixHelpTopic = 10103;

// A check button that names its help topic.
class FXKTopicCheckButton : public FXKCheckButton {
  FXDECLARE(FXKTopicCheckButton)
 public:
  // The button has no target and selector 0, so toggling it notifies nobody; its state has to be
  // read from the button.
  FXKTopicCheckButton(FXComposite* container, const FXString& text, uint32_t topic)
      : FXKCheckButton(container, text, nullptr, 0, CHECKBUTTON_NORMAL | JUSTIFY_LEFT), topic_(topic) {}
  // The topic number travels back as the handler's result, not through the data pointer.
  long onHelpTopic(FXObject*, FXSelector, void*) { return topic_; }

 protected:
  // FXIMPLEMENT generates a factory that creates the object without arguments, so this constructor
  // must exist.
  FXKTopicCheckButton() = default;

 private:
  uint32_t topic_ = 0;
};

FXDEFMAP(FXKTopicCheckButton) FXKTopicCheckButtonMap[] = {
    FXMAPFUNC(SEL_HELP_TOPIC, 0, FXKTopicCheckButton::onHelpTopic),
};
FXIMPLEMENT(FXKTopicCheckButton, FXKCheckButton, FXKTopicCheckButtonMap, ARRAYNUMBER(FXKTopicCheckButtonMap))

FXKTextView* textView(FXComposite* parent, const FXWString& markup, FXuint placement) {
  // Makes the text sit in the dialog like a label: base colour and no scrolling either way.
  // placement adds only the layout hints.
  auto* view = new FXKTextView(parent, nullptr, 0, TEXTVIEW_BASECOLOR | HSCROLLING_OFF | VSCROLLING_OFF | placement);
  view->setText(markup);
  return view;
}

FXIcon* pictureIcon(const char* name) {
  FXKAppServices* services = FXKAppServices::current();
  // Without application services the result is null, and the labels built from it simply have no
  // picture.
  return services ? services->createIcon(name) : nullptr;
}

}  // namespace

// ---- confirmation

FXIMPLEMENT(FXKPvMessageBox, FXKPvOperationDialog, nullptr, 0)

FXKPvMessageBox::FXKPvMessageBox(FXWindow* owner_window, FXKPvBrowser* operation_browser, const FXWString& title_text,
                                 const FXWString& banner, const char* icon_name, const FXWString& question,
                                 FXuint opts)
    : FXKPvOperationDialog(owner_window, title_text, banner, icon_name ? operationIcon(icon_name) : nullptr,
                           operation_browser, opts | OPERATION_OK_ALWAYS) {
  setMinimumWidth(300);
  auto* row = new FXHorizontalFrame(contentFrame(), LAYOUT_FILL_X | LAYOUT_CENTER_Y, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
  new FXLabel(row, FXString::null, pictureIcon("attention.png"), LAYOUT_CENTER_Y);
  question_ = textView(row, question, LAYOUT_FILL_X | LAYOUT_CENTER_Y);
  createStandardButtons();
}

// ---- wipe

FXDEFMAP(FXKPvWipeDialog) FXKPvWipeDialogMap[] = {
    FXMAPFUNC(SEL_CHANGED, FXKPvOperationDialog::ID_PASSES, FXKPvWipeDialog::onChangedPasses),
};
// The delete dialog inherits this map, so its spinner's changes reach onChangedPasses as well.
FXIMPLEMENT(FXKPvWipeDialog, FXKPvOperationDialog, FXKPvWipeDialogMap, ARRAYNUMBER(FXKPvWipeDialogMap))

FXKPvWipeDialog::FXKPvWipeDialog(FXWindow* owner_window, const FXWString& title_text, const FXWString& banner,
                                 FXIcon* banner_icon, FXKPvBrowser* operation_browser, FXuint opts)
    : FXKPvOperationDialog(owner_window, title_text, banner, banner_icon, operation_browser,
                           opts | OPERATION_OK_ALWAYS) {}

// Delegates to the protected constructor, which adds no content and leaves passes_ null; the
// delete dialog starts from that same constructor to lay out its own rows.
FXKPvWipeDialog::FXKPvWipeDialog(FXWindow* owner_window, FXKPvBrowser* operation_browser, FXuint opts)
    : FXKPvWipeDialog(owner_window, messageText(MSG_WIPE_TITLE), messageText(MSG_WIPE_BANNER),
                      operationIcon("icon_operation_clear_32.png"), operation_browser, opts) {
  auto* row = new FXHorizontalFrame(contentFrame(), LAYOUT_CENTER_X, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
  auto* caption = new FXKCaption(row, catalogFX(MSG_WIPE_PASSES));
  passes_ = makePassesSpinner(row, LAYOUT_CENTER_Y);
  caption->setBuddy(passes_);
  createStandardButtons();
  // The spinner was set to 1 with its target detached, so the engine has not heard of it. Writing
  // 1 here makes both agree before the person touches anything.
  OpenOperation::setWipePasses(1);
  // id() is zero until the window has been created, and a refresh waits for that.
  if (id()) refresh(REFRESH_ALL);
}

// The caller must store the result in passes_, since onChangedPasses reads the value from there.
// That member is still unset while this method runs, which is another reason to keep the target
// off during setValue.
FXKSpinner* FXKPvWipeDialog::makePassesSpinner(FXComposite* container, FXuint placement) {
  auto* spinner = new FXKSpinner(container, 3, this, ID_PASSES, FRAME_SUNKEN | FRAME_THICK | placement);
  spinner->setRange(1, kMostPasses);
  spinner->setIncrement(1);
  spinner->setHelpTopic(kPassesHelpTopic);
  // The value is the spinner's own until the dialog asks for it: no engine write yet.
  spinner->setTarget(nullptr);
  spinner->setValue(1);
  spinner->setTarget(this);
  return spinner;
}

long FXKPvWipeDialog::onChangedPasses(FXObject*, FXSelector, void*) {
  // The range set on the spinner keeps the value at 1 to 99, so the cast to unsigned loses
  // nothing.
  OpenOperation::setWipePasses(static_cast<uint32_t>(passes_->getValue()));
  if (id()) refresh(REFRESH_ALL);
  return 0;
}

// ---- delete and clear disk

FXDEFMAP(FXKPvDeleteDialog) FXKPvDeleteDialogMap[] = {
    FXMAPFUNC(SEL_COMMAND, FXKPvOperationDialog::ID_DESTROY_DATA, FXKPvDeleteDialog::onCmdDestroyData),
};
FXIMPLEMENT(FXKPvDeleteDialog, FXKPvWipeDialog, FXKPvDeleteDialogMap, ARRAYNUMBER(FXKPvDeleteDialogMap))

FXKPvDeleteDialog::FXKPvDeleteDialog(FXWindow* owner_window, FXKPvBrowser* operation_browser, FXuint clear_disk,
                                     FXuint opts)
    : FXKPvWipeDialog(owner_window, messageText(clear_disk ? MSG_CLEAR_TITLE : MSG_DELETE_TITLE),
                      messageText(clear_disk ? MSG_CLEAR_BANNER : MSG_DELETE_BANNER),
                      operationIcon(clear_disk ? "icon_operation_clear_disk_32.png" : "icon_operation_delete_32.png"),
                      operation_browser, opts) {
  auto* warning = new FXHorizontalFrame(contentFrame(), LAYOUT_FILL_X, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
  new FXLabel(warning, catalogFX(clear_disk ? MSG_CLEAR_WARNING : MSG_DELETE_WARNING), pictureIcon("attention.png"),
              ICON_BEFORE_TEXT | JUSTIFY_LEFT | LAYOUT_FILL_X);
  // Ties both radio buttons to destroy_: choosing one stores its option number there, then the
  // target sends ID_DESTROY_DATA to this dialog. destroy_ already holds 0 from its initializer.
  destroy_target_ = new FXDataTarget(destroy_, this, ID_DESTROY_DATA);
  auto* choices = new FXVerticalFrame(contentFrame(), LAYOUT_FILL_X, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
  // The offset from ID_OPTION is the value stored in destroy_, so 0 here and 1 below must match
  // the comparisons in onCmdDestroyData.
  delete_only_ = new FXKRadioButton(choices, catalogFX(clear_disk ? MSG_CLEAR_DELETE_ONLY : MSG_DELETE_ONLY), destroy_target_,
                                   FXDataTarget::ID_OPTION + 0);
  auto* row = new FXHorizontalFrame(choices, LAYOUT_FILL_X, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4);
  destroy_button_ = new FXKRadioButton(row, catalogFX(clear_disk ? MSG_CLEAR_DESTROY : MSG_DELETE_DESTROY), destroy_target_,
                                      FXDataTarget::ID_OPTION + 1, RADIOBUTTON_NORMAL | LAYOUT_CENTER_Y);
  passes_ = makePassesSpinner(row, LAYOUT_CENTER_Y);
  createStandardButtons();
  // Delete only, until the person asks for more.
  delete_only_->setCheck(TRUE);
  // The spinner shows 1 but is disabled, while the engine is told 0; the shown number counts only
  // once destroying is chosen.
  OpenOperation::setWipePasses(0);
  passes_->disable();
}

// A data target is not a window, so it is not deleted with the dialog's children and the dialog
// has to do it.
FXKPvDeleteDialog::~FXKPvDeleteDialog() { delete destroy_target_; }

long FXKPvDeleteDialog::onCmdDestroyData(FXObject*, FXSelector, void*) {
  // The pair shows the choice at once, not only at the next update of the data target.
  delete_only_->setCheck(destroy_ == 0);
  destroy_button_->setCheck(destroy_ == 1);
  // destroy_ already holds the new choice here. With the spinner at 3, choosing to destroy sends 3
  // to the engine; going back sends 0 and disables the spinner, which keeps its 3 for the next
  // change of mind.
  if (destroy_ == 1) {
    OpenOperation::setWipePasses(static_cast<uint32_t>(passes_->getValue()));
    passes_->enable();
  } else {
    OpenOperation::setWipePasses(0);
    passes_->disable();
  }
  return 0;
}

// ---- check

FXIMPLEMENT(FXKPvCheckPartitionDialog, FXKPvOperationDialog, nullptr, 0)

FXKPvCheckPartitionDialog::FXKPvCheckPartitionDialog(FXWindow* owner_window, FXKPvBrowser* operation_browser,
                                                     FXuint opts)
    : FXKPvOperationDialog(owner_window, messageText(MSG_CHECK_TITLE), messageText(MSG_CHECK_BANNER),
                           operationIcon("icon_operation_check_32.png"), operation_browser,
                           opts | OPERATION_OK_ALWAYS) {
  new FXLabel(contentFrame(), catalogFX(MSG_FIX_ERRORS_CAPTION), nullptr, JUSTIFY_LEFT | LAYOUT_FILL_X);
  // Kept in fix_ because fixErrors reads the answer straight from the button.
  fix_ = new FXKTopicCheckButton(contentFrame(), catalogFX(MSG_FIX_ERRORS), kFixHelpTopic);
  textView(contentFrame(), messageText(MSG_CHECK_START), LAYOUT_FILL_X);
  createStandardButtons();
}

// A check button can also be in an undecided state; only a full check counts as yes. The dialog
// must still exist when this is called, as the answer is stored nowhere else.
bool FXKPvCheckPartitionDialog::fixErrors() const { return fix_->getCheck() == TRUE; }

// ---- defragment

FXIMPLEMENT(FXKPvDefragPartitionDialog, FXKPvOperationDialog, nullptr, 0)

FXKPvDefragPartitionDialog::FXKPvDefragPartitionDialog(FXWindow* owner_window, FXKPvBrowser* operation_browser,
                                                       FXuint opts)
    : FXKPvOperationDialog(owner_window, messageText(MSG_DEFRAG_TITLE), messageText(MSG_DEFRAG_BANNER),
                           operationIcon("icon_operation_defrag_32.png"), operation_browser,
                           opts | OPERATION_OK_ALWAYS) {
  // The text view is not kept: this dialog has no option to read back, only whether it was
  // accepted.
  textView(contentFrame(), messageText(MSG_DEFRAG_TEXT), LAYOUT_FILL_X);
  createStandardButtons();
}
