#include "dialogs/operations/confirm_dialogs.h"

#include "app/catalog.h"
#include "gui/app_services.h"
#include "gui/text_view.h"

using namespace FX;

namespace {

enum : uint32_t {
  kCheckBanner = 242,
  kFixErrors = 243,
  kFixErrorsCaption = 244,
  kCheckStart = 245,
  kCheckTitle = 246,
  kDefragBanner = 377,
  kDefragText = 378,
  kDefragTitle = 379,
};

constexpr uint32_t kFixHelpTopic = 10103;

// A check button that names its help topic.
class FXKTopicCheckButton : public FXCheckButton {
  FXDECLARE(FXKTopicCheckButton)
 public:
  FXKTopicCheckButton(FXComposite* container, const FXString& text, uint32_t topic)
      : FXCheckButton(container, text, nullptr, 0, CHECKBUTTON_NORMAL | JUSTIFY_LEFT), topic_(topic) {}
  long onHelpTopic(FXObject*, FXSelector, void*) { return topic_; }

 protected:
  FXKTopicCheckButton() = default;

 private:
  uint32_t topic_ = 0;
};

FXDEFMAP(FXKTopicCheckButton) FXKTopicCheckButtonMap[] = {
    FXMAPFUNC(SEL_HELP_TOPIC, 0, FXKTopicCheckButton::onHelpTopic),
};
FXIMPLEMENT(FXKTopicCheckButton, FXCheckButton, FXKTopicCheckButtonMap, ARRAYNUMBER(FXKTopicCheckButtonMap))

FXKTextView* textView(FXComposite* parent, const FXWString& markup, FXuint placement) {
  auto* view = new FXKTextView(parent, nullptr, 0, TEXTVIEW_BASECOLOR | HSCROLLING_OFF | VSCROLLING_OFF | placement);
  view->setText(markup);
  return view;
}

FXIcon* pictureIcon(const char* name) {
  FXKAppServices* services = FXKAppServices::current();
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

// ---- check

FXIMPLEMENT(FXKPvCheckPartitionDialog, FXKPvOperationDialog, nullptr, 0)

FXKPvCheckPartitionDialog::FXKPvCheckPartitionDialog(FXWindow* owner_window, FXKPvBrowser* operation_browser,
                                                     FXuint opts)
    : FXKPvOperationDialog(owner_window, messageText(kCheckTitle), messageText(kCheckBanner),
                           operationIcon("icon_operation_check_32.png"), operation_browser,
                           opts | OPERATION_OK_ALWAYS) {
  new FXLabel(contentFrame(), catalogFX(kFixErrorsCaption), nullptr, JUSTIFY_LEFT | LAYOUT_FILL_X);
  fix_ = new FXKTopicCheckButton(contentFrame(), catalogFX(kFixErrors), kFixHelpTopic);
  textView(contentFrame(), messageText(kCheckStart), LAYOUT_FILL_X);
  createStandardButtons();
}

bool FXKPvCheckPartitionDialog::fixErrors() const { return fix_->getCheck() == TRUE; }

// ---- defragment

FXIMPLEMENT(FXKPvDefragPartitionDialog, FXKPvOperationDialog, nullptr, 0)

FXKPvDefragPartitionDialog::FXKPvDefragPartitionDialog(FXWindow* owner_window, FXKPvBrowser* operation_browser,
                                                       FXuint opts)
    : FXKPvOperationDialog(owner_window, messageText(kDefragTitle), messageText(kDefragBanner),
                           operationIcon("icon_operation_defrag_32.png"), operation_browser,
                           opts | OPERATION_OK_ALWAYS) {
  textView(contentFrame(), messageText(kDefragText), LAYOUT_FILL_X);
  createStandardButtons();
}
