#include "dialogs/operations/resize_dialogs.h"

#include "app/catalog.h"
#include "dialogs/operations/dialog_controls.h"
#include "engine/common/codes.h"
#include "engine/typed/open_operation.h"
#include "gui/app_services.h"
#include "gui/browser.h"
#include "gui/fox.h"
#include "gui/display_text.h"
#include "gui/views/follow_box.h"
#include "gui/widgets/spinner.h"

using namespace FX;

namespace {

// The controls' identifiers: each reports its changes to the dialog, which re-reads them all.
enum : FXSelector {
  kResizerId = FXKPvOperationDialog::ID_CONTROL_FIRST,
  kSizeId = FXKPvOperationDialog::ID_CONTROL_FIRST + 2,
  kBeforeId = FXKPvOperationDialog::ID_CONTROL_FIRST + 3,
  kAfterId = FXKPvOperationDialog::ID_CONTROL_FIRST + 4,
};

// The dialogs' least width: the bar needs room to be dragged.
constexpr FXint kMinimumWidth = 400;

constexpr FXuint kSunken = FRAME_SUNKEN | FRAME_THICK;

// A read-only size the engine answers (its smallest or largest size, the free space inside), as
// wide as the spinners: a narrower field shows a size such as "23.54 MB" cut to "54 MB".
FXKSpinnerPV* sizeDisplay(FXComposite* parent, OperationValue value) {
  return new FXKSpinnerPV(parent, 10, value, nullptr, 0,
                          FRAME_SUNKEN | FXKSpinner::SPINNER_SIZE | FXKSpinner::SPINNER_DISPLAY | LAYOUT_CENTER_Y);
}

// A caption: its accelerator gives the focus to the control after it, which selects its whole
// value (also when it had the focus already), so what is typed next replaces it.
FXLabel* caption(FXComposite* parent, uint32_t text) {
  return new FXKCaption(parent, catalogFX(text), JUSTIFY_LEFT | LAYOUT_CENTER_Y);
}


}  // namespace

// The "Size and Position" group of the resize, create, copy and move dialogs.
FXKSizeAndPosition makeSizeAndPosition(FXComposite* parent, FXObject* dialog, bool withFree) {
  FXKSizeAndPosition c;
  auto* group = new FXGroupBox(parent, catalogFX(MSG_SIZE_GROUP_CAPTION), GROUPBOX_NORMAL | FRAME_LINE | LAYOUT_FILL_X | LAYOUT_FILL_Y,
                               0, 0, 0, 0, 4, 4, 4, 4);
  auto* inside = new FXVerticalFrame(group, LAYOUT_FILL_X | LAYOUT_FILL_Y, 0, 0, 0, 0, 2, 2, 2, 2, 4, 4);
  c.resizer = new FXKPvResizer(inside, dialog, kResizerId,
                               FXKFollowBox::FOLLOWBOX_LEFT | FXKFollowBox::FOLLOWBOX_RIGHT |
                                   FXKFollowBox::FOLLOWBOX_MOVE | FRAME_SUNKEN | LAYOUT_FILL_X);
  auto* limits = new FXHorizontalFrame(inside, LAYOUT_CENTER_X, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4);
  caption(limits, MSG_MINIMUM_CAPTION);
  c.minimum = sizeDisplay(limits, OperationValue::kMinimumSize);
  caption(limits, MSG_MAXIMUM_CAPTION);
  c.maximum = sizeDisplay(limits, OperationValue::kMaximumSize);
  auto* matrix = new FXMatrix(inside, 2, MATRIX_BY_COLUMNS | LAYOUT_CENTER_X, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
  caption(matrix, MSG_BEFORE_CAPTION);
  c.before = new FXKSpinnerPVFreeBefore(matrix, 10, dialog, kBeforeId, kSunken | FXKSpinner::SPINNER_SIZE);
  caption(matrix, MSG_SIZE_CAPTION);
  c.size = new FXKSpinnerPV(matrix, 10, OperationValue::kSize, dialog, kSizeId,
                            kSunken | FXKSpinner::SPINNER_SIZE | FXKSpinner::SPINNER_CYLINDERSTEP);
  caption(matrix, MSG_AFTER_CAPTION);
  c.after = new FXKSpinnerPVFreeAfter(matrix, 10, dialog, kAfterId, kSunken | FXKSpinner::SPINNER_SIZE);
  if (withFree) {
    caption(matrix, MSG_FREE_ON_PARTITION);
    c.free = sizeDisplay(matrix, OperationValue::kFreeSpace);
  }
  return c;
}

// ---- resize

FXIMPLEMENT(FXKPvResizePartitionDialog, FXKPvOperationDialog, nullptr, 0)

FXKPvResizePartitionDialog::FXKPvResizePartitionDialog(FXWindow* owner_window, FXKPvBrowser* operation_browser,
                                                       FXuint opts)
    : FXKPvOperationDialog(owner_window, messageText(MSG_RESIZE_TITLE), messageText(MSG_RESIZE_BANNER),
                           operationIcon("icon_operation_resize_32.png"), operation_browser, opts) {
  watch({ENGINE_BEGIN, ENGINE_SIZE});
  setMinimumWidth(kMinimumWidth);
  controls_ = makeSizeAndPosition(contentFrame(), this, true);
  // A volume whose file system the engine will not change is resized as raw sectors: its size
  // cannot go below what it is, and the dialog says why.
  if (!operation_browser->volumeReason().isEmpty()) {
    FXIcon* stop = nullptr;
    if (FXKAppServices* services = FXKAppServices::current()) stop = services->createIcon("stop.png");
    new FXLabel(contentFrame(), fx(operation_browser->volumeReason()), stop,
                ICON_BEFORE_TEXT | JUSTIFY_LEFT | LAYOUT_FILL_X);
  }
  createStandardButtons();
}

// ---- create

FXDEFMAP(FXKPvCreatePartitionDialog) FXKPvCreatePartitionDialogMap[] = {
    FXMAPFUNC(SEL_CHANGED, FXKPvOperationDialog::ID_LABEL, FXKPvCreatePartitionDialog::onChangedField),
    FXMAPFUNC(SEL_CHANGED, FXKPvOperationDialog::ID_FILE_SYSTEM, FXKPvCreatePartitionDialog::onChangedField),
    FXMAPFUNC(SEL_CHANGED, FXKPvOperationDialog::ID_PRIMARY, FXKPvCreatePartitionDialog::onChangedField),
};
FXIMPLEMENT(FXKPvCreatePartitionDialog, FXKPvOperationDialog, FXKPvCreatePartitionDialogMap,
            ARRAYNUMBER(FXKPvCreatePartitionDialogMap))

FXKPvCreatePartitionDialog::FXKPvCreatePartitionDialog(FXWindow* owner_window, FXKPvBrowser* operation_browser,
                                                       FXuint opts)
    : FXKPvOperationDialog(owner_window, messageText(MSG_CREATE_TITLE), messageText(MSG_CREATE_BANNER),
                           operationIcon("icon_operation_create_32.png"), operation_browser,
                           opts | OPERATION_OK_ALWAYS) {
  setMinimumWidth(kMinimumWidth);
  auto* labelRow = new FXHorizontalFrame(contentFrame(), LAYOUT_FILL_X, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
  caption(labelRow, MSG_LABEL_CAPTION);
  label_ = new FXKPvLabelField(labelRow, this, ID_LABEL, kSunken | LAYOUT_FILL_X);
  auto* kindRow = new FXHorizontalFrame(contentFrame(), LAYOUT_FILL_X, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
  auto* fsPart = new FXHorizontalFrame(kindRow, LAYOUT_FILL_X, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4);
  caption(fsPart, MSG_FILE_SYSTEM_CAPTION);
  fs_ = new FXKPvFSComboBox(fsPart, operation_browser, this, ID_FILE_SYSTEM, kSunken | LAYOUT_FILL_X);
  auto* kindPart = new FXHorizontalFrame(kindRow, LAYOUT_FILL_X, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4);
  caption(kindPart, MSG_CREATE_KIND_CAPTION);
  kind_ = new FXKPvPTComboBox(kindPart, this, ID_PRIMARY, kSunken | LAYOUT_FILL_X);
  controls_ = makeSizeAndPosition(contentFrame(), this, false);
  createStandardButtons();
}

long FXKPvCreatePartitionDialog::onChangedField(FXObject*, FXSelector sel, void*) {
  // While the engine cannot place the partition the size controls keep what they showed.
  if (!OpenOperation::isFilled()) return 0;
  // Another file system keeps the label typed, in its own code page.
  if (FXSELID(sel) == ID_FILE_SYSTEM) setEngineText(label_->labelText());
  refresh(REFRESH_CONTROL);
  return 0;
}
