/*
 * Builds four dialogs that each change one parameter of a volume or of its table entry, with the
 * engine's open operation context as the shared state between controls, labels and the final
 * request. A constructor names the engine code it watches and fills the content frame; later
 * refreshes copy engine values into the labels and the type list. The root, i-node and type
 * dialogs read the context as they are constructed, so it has to be prepared first. The type and
 * cluster dialogs find out what is possible by trying values on the engine and reading back the
 * result, so each must then undo its trials: one restores the type, the other closes its context.
 */
#include "dialogs/operations/parameter_dialogs.h"

#include <algorithm>
#include <cstdio>

#include "app/catalog.h"
#include "app/text_format.h"
#include "dialogs/message_box.h"
#include "dialogs/operations/dialog_controls.h"
#include "engine/common/types.h"
#include "engine/common/codes.h"
#include "engine/typed/open_operation.h"
#include "gui/views/browser_view.h"
#include "gui/display_text.h"
#include "gui/views/icon_list.h"
#include "gui/widgets/spinner.h"

using namespace FX;

namespace {

constexpr uint32_t kRootHelpTopic = 10114, kInodeHelpTopic = 10101, kClusterHelpTopic = 10111;

// The two columns of the root and i-node dialogs: the present value, then the spinner for the new.
FXMatrix* valueMatrix(FXComposite* parent) {
  // With two fixed columns the children fill the matrix row by row, so creation order is the
  // layout: caption, present value, caption, spinner.
  return new FXMatrix(parent, 2, MATRIX_BY_COLUMNS | LAYOUT_CENTER_X | LAYOUT_CENTER_Y, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
}

// The largest value, 4294967295, takes ten digits and a terminator, which fits the 16 characters.
FXString decimal(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%u", value);
  return FXString(text);
}

// A type byte as the list shows it: upper-case hexadecimal and "h", a leading 0 when the digits
// begin with a letter (7h, 83h, 0Bh, 0A5h).
FXWString typeText(uint8_t type) {
  // A byte below 0x10 prints as one digit, so its low half decides; otherwise the high half does.
  // 0x0B prints as B and gets the zero, 0x1B prints as 1B and does not, 0xA5 does.
  const bool letterFirst = type < 0x10 ? type >= 0xA : type >= 0xA0;
  char text[8];
  std::snprintf(text, sizeof text, "%s%Xh", letterFirst ? "0" : "", static_cast<unsigned>(type));
  return FXWString(text);
}

}  // namespace

// ---- root directory entries

FXIMPLEMENT(FXKPvResizeRootDialog, FXKPvOperationDialog, nullptr, 0)

FXKPvResizeRootDialog::FXKPvResizeRootDialog(FXWindow* owner_window, FXKPvBrowser* operation_browser, FXuint opts)
    : FXKPvOperationDialog(owner_window, messageText(MSG_ROOT_TITLE), messageText(MSG_ROOT_BANNER),
                           operationIcon("icon_operation_resize_root_32.png"), operation_browser, opts) {
  // The code compared with the browser's snapshot to tell whether this dialog has changed
  // anything.
  watch({ENGINE_ROOT_ENTRIES});
  // The operation the preparation opened is filled from its first parameter: the volume's own
  // value, so the spinner starts from what the volume has (and OK from unchanged).
  OpenOperation::fillWithOwn(OperationValue::kRootEntries);
  FXMatrix* matrix = valueMatrix(contentFrame());
  new FXKCaption(matrix, catalogFX(MSG_CURRENT_ROOT_CAPTION));
  current_ = new FXLabel(matrix, FXString::null, nullptr, JUSTIFY_LEFT | LAYOUT_CENTER_Y);
  auto* named = new FXKCaption(matrix, catalogFX(MSG_NEW_ROOT_CAPTION));
  spinner_ = new FXKRootEntryesSpinner(matrix, 4, this, ID_SPINNER, FRAME_SUNKEN | FRAME_THICK);
  spinner_->setHelpTopic(kRootHelpTopic);
  // The link to the spinner comes after both exist, because the caption has to be created first to
  // take the cell on the left.
  named->setBuddy(spinner_);
  createStandardButtons();
}

// The label reads the same context value that this dialog is there to change, so it is rewritten
// on a full refresh only; on every refresh it would follow the new value instead of showing the
// present one.
void FXKPvResizeRootDialog::refresh(uint32_t mask) {
  if (isFullRefresh(mask)) current_->setText(decimal(OpenOperation::value(OperationValue::kRootEntries)));
  FXKPvOperationDialog::refresh(mask);
}

// ---- bytes per i-node

FXIMPLEMENT(FXKPvChangeInodeDialog, FXKPvOperationDialog, nullptr, 0)

FXKPvChangeInodeDialog::FXKPvChangeInodeDialog(FXWindow* owner_window, FXKPvBrowser* operation_browser, FXuint opts)
    : FXKPvOperationDialog(owner_window, messageText(MSG_INODE_TITLE), messageText(MSG_INODE_BANNER),
                           operationIcon("icon_operation_resize_root_32.png"), operation_browser, opts) {
  watch({ENGINE_INODE_BYTES});
  // As in the root dialog, the context takes the volume's own value before the spinner is made.
  OpenOperation::fillWithOwn(OperationValue::kInodeBytes);
  FXMatrix* matrix = valueMatrix(contentFrame());
  new FXKCaption(matrix, catalogFX(MSG_CURRENT_INODE_CAPTION));
  current_ = new FXLabel(matrix, FXString::null, nullptr, JUSTIFY_LEFT | LAYOUT_CENTER_Y);
  auto* named = new FXKCaption(matrix, catalogFX(MSG_NEW_INODE_CAPTION));
  spinner_ = new FXKInodeSpinner(matrix, 4, this, ID_SPINNER, FRAME_SUNKEN | FRAME_THICK);
  spinner_->setHelpTopic(kInodeHelpTopic);
  named->setBuddy(spinner_);
  createStandardButtons();
}

// Follows the root dialog's rule: the present value is taken on a full refresh only, then the base
// refreshes the controls.
void FXKPvChangeInodeDialog::refresh(uint32_t mask) {
  if (isFullRefresh(mask)) current_->setText(decimal(OpenOperation::value(OperationValue::kInodeBytes)));
  FXKPvOperationDialog::refresh(mask);
}

// ---- partition type

FXDEFMAP(FXKPvChangeTypeDialog) FXKPvChangeTypeDialogMap[] = {
    FXMAPFUNC(SEL_COMMAND, FXDialogBox::ID_ACCEPT, FXKPvChangeTypeDialog::onCmdAccept),
    FXMAPFUNC(SEL_CHANGED, FXKPvOperationDialog::ID_TYPE_LIST, FXKPvChangeTypeDialog::onChangedType),
};
// This map is searched before the base's, so OK reaches the type check in onCmdAccept first; that
// method passes the request on to the base itself. Messages not listed here fall through to the
// base.
FXIMPLEMENT(FXKPvChangeTypeDialog, FXKPvOperationDialog, FXKPvChangeTypeDialogMap,
            ARRAYNUMBER(FXKPvChangeTypeDialogMap))

FXKPvChangeTypeDialog::FXKPvChangeTypeDialog(FXWindow* owner_window, FXKPvBrowser* operation_browser, FXuint opts)
    : FXKPvOperationDialog(owner_window, messageText(MSG_TYPE_TITLE), messageText(MSG_TYPE_BANNER),
                           operationIcon("icon_operation_type_32.png"), operation_browser, opts),
      start_type_(OpenOperation::partitionType()) {
  watch({ENGINE_TYPE});
  auto* frame = new FXHorizontalFrame(contentFrame(), FRAME_SUNKEN | FRAME_THICK | LAYOUT_FILL_X | LAYOUT_FIX_HEIGHT,
                                      0, 0, 0, 200, 0, 0, 0, 0, 4, 4);
  // Unsorted keeps the rows in the order they are appended, ascending by type byte, which is what
  // lets offered_ match them by position.
  list_ = new FXKSimpleList(frame, LAYOUT_FILL_X | LAYOUT_FILL_Y | FXKIconList::LIST_UNSORTED, this, ID_TYPE_LIST);
  list_->appendColumn(FXWString(), 0x9920, 0);
  list_->appendColumn(messageText(MSG_TYPE_COLUMN), 0x1920, 1);
  createStandardButtons();
}

// Raises filling_ around the activation because onChangedType would otherwise write the type and
// call refresh, which comes back here. When no row carries the type, the list's choice stays as it
// was.
void FXKPvChangeTypeDialog::selectRowOf(uint8_t type) {
  for (auto it = list_->firstItem(); !it.atEnd(); ++it) {
    FXKBrowserViewItem* row = *it;
    if (row->item && row->item->data == type) {
      // The list's views follow; the dialog, which hears of it too, knows it made the choice.
      filling_ = true;
      list_->getBrowser()->activateItem(row->item, 0, true);
      filling_ = false;
      list_->makeItemVisible(row);
      return;
    }
  }
}

void FXKPvChangeTypeDialog::refresh(uint32_t mask) {
  // Read before the trials, which overwrite the type in the context; both the restoring and the
  // selection below depend on this copy.
  const uint32_t current = OpenOperation::partitionType();
  if (isFullRefresh(mask)) {
    filling_ = true;
    list_->clearItems();
    offered_.clear();
    const bool primary = OpenOperation::isPrimary();
    // A type is offered only when the engine keeps it for this partition: each is tried on it and
    // the present type is put back below.
    for (uint32_t t = 0; t <= 255; ++t) {
      // The counter is wider than a byte so that the loop can end: a uint8_t would wrap from 255
      // to 0 and never pass the limit.
      const auto type = static_cast<uint8_t>(t);
      OpenOperation::setPartitionType(t);
      // Setting a type reports nothing here, so reading it back is the test: a different value
      // means the engine did not keep it. A type that was kept must also be changeable for a
      // primary or non-primary partition, as the case may be.
      if (OpenOperation::partitionType() != t || !IsChangeablePartitionType(type, primary)) continue;
      auto* row = static_cast<FXKIconItem*>(list_->appendItem(typeText(type)));
      row->item->data = t;
      row->setText(1, partitionTypeName(type));
      offered_.push_back(type);
    }
    filling_ = false;
    OpenOperation::setPartitionType(current);
  }
  selectRowOf(static_cast<uint8_t>(current));
  FXKPvOperationDialog::refresh(mask);
}

// Leaves filling_ down, unlike selectRowOf, so the activation reaches onChangedType and the type
// is written to the engine.
bool FXKPvChangeTypeDialog::chooseType(uint8_t type) {
  for (auto it = list_->firstItem(); !it.atEnd(); ++it) {
    FXKBrowserViewItem* row = *it;
    if (row->item && row->item->data == type) {
      list_->getBrowser()->activateItem(row->item, 0, true);
      return true;
    }
  }
  return false;
}

// Ignores choices the dialog makes itself. For a person's choice the row's type goes to the
// engine, and the refresh then selects whatever type the engine holds, so one it did not keep does
// not stay selected. Without a row nothing is written, but the refresh still runs.
long FXKPvChangeTypeDialog::onChangedType(FXObject*, FXSelector, void* ptr) {
  if (filling_) return 1;
  if (const auto* row = static_cast<const FXKBrowserItem*>(ptr)) OpenOperation::setPartitionType(row->data);
  refresh(REFRESH_CONTROL);
  return 1;
}

// Asks for confirmation when the type does not fit the partition's file system. Any answer but 1
// returns before the base handler, so the dialog stays open with the choice intact.
long FXKPvChangeTypeDialog::onCmdAccept(FXObject* sender, FXSelector sel, void* ptr) {
  const auto fs = static_cast<int32_t>(OpenOperation::fileSystem());
  const auto type = static_cast<uint8_t>(OpenOperation::partitionType());
  if (!PartitionTypeMatchesFsKind(fs, type)) {
    FXKMessageBoxRequest request;
    request.owner = this;
    request.kind = 4;
    request.style = 0x10000003;
    request.dont_show_key = FXWString(u"ChangeTypeWarning");
    // The order matters to the message pattern: argument 0 is the type's name, argument 1 the file
    // system's.
    const FXFormattable names[] = {FXFormattable(partitionTypeName(type)), FXFormattable(FXWString(fileSystemName(fs)))};
    UErrorCode status = U_ZERO_ERROR;
    formatPattern(messageText(MSG_TYPE_MISMATCH), names, 2, request.text, status);
    if (FXKMessageBox::show(request) != 1) return 0;
  }
  return FXKPvOperationDialog::onCmdAccept(sender, sel, ptr);
}

// Choices in the list are written to the engine at once, so a cancel, result 0, has to write back
// the type read at construction.
FXuint FXKPvChangeTypeDialog::execute(FXuint placement) {
  const FXuint result = FXKPvOperationDialog::execute(placement);
  if (result == 0) OpenOperation::setPartitionType(start_type_);
  return result;
}

// ---- cluster size

FXIMPLEMENT(FXKPvResizeClusterDialog, FXKPvOperationDialog, nullptr, 0)

FXKPvResizeClusterDialog::FXKPvResizeClusterDialog(FXWindow* owner_window, FXKPvBrowser* operation_browser,
                                                   FXuint opts)
    : FXKPvOperationDialog(owner_window, messageText(MSG_CLUSTER_TITLE), messageText(MSG_CLUSTER_BANNER),
                           operationIcon("icon_operation_cluster_size_32.png"), operation_browser, opts) {
  watch({ENGINE_BLOCK});
  // The table is worked out once, in a context of its own that is closed again before the
  // person chooses: each size is tried in turn.
  OpenOperation::openChange();
  // Held as a double so that the products below are not 32-bit: 8388608 sectors of 512 bytes
  // already make 4294967296, one more than a uint32_t holds.
  const double sector = OpenOperation::sectorSize();
  // The present cluster and volume sizes are read before the loop, whose trials change the context
  // they come from.
  const uint32_t current = OpenOperation::clusterSize();
  const uint32_t size = OpenOperation::volumeSize();
  table_ = new FXMatrix(contentFrame(), 4, MATRIX_BY_COLUMNS | FRAME_LINE | LAYOUT_FILL_X | LAYOUT_FILL_Y, 0, 0, 0, 0,
                        4, 4, 4, 4, 20, 4);
  for (uint32_t text : {MSG_CLUSTER_HEADER, MSG_USEFUL_HEADER, MSG_WASTED_HEADER, MSG_ALLOWABLE_SIZE_HEADER})
    new FXLabel(table_, catalogFX(text), nullptr, JUSTIFY_LEFT | LAYOUT_CENTER_Y);
  // Tries clusters of 1, 2, 4 up to 128 sectors; with 512-byte sectors that is 512 bytes to 64 KB.
  // Each pass must add exactly four children, or the later rows shift across the columns.
  for (int i = 0; i < 8; ++i) {
    const uint32_t c = 1u << i;
    new FXLabel(table_, fx(formatSize(c * sector)), nullptr, JUSTIFY_LEFT | LAYOUT_CENTER_Y);
    OpenOperation::setClusterSize(c);
    if (OpenOperation::isFilled()) {
      // The place is read again for each trial, since the cluster size can change the size the
      // volume gets.
      const double total = sector * OpenOperation::place().size;
      const ClusterUse use = OpenOperation::clusterUse();
      // Used space is everything outside free clusters, and waste is the part of it that holds no
      // useful data. With 204800 sectors of 512 bytes, 8-sector clusters, 20000 of them free and
      // 20000000 useful bytes, used is 104857600 - 81920000 = 22937600, waste is 2937600 and the
      // bar shows 87.
      const double used = total - static_cast<double>(use.freeClusters) * c * sector;
      const double useful = static_cast<double>(use.usefulBytes);
      const SizeLimits limits = OpenOperation::sizeLimits();
      const double wasted = std::max(0.0, used - useful);
      auto* bar = new FXProgressBar(table_, nullptr, 0,
                                    PROGRESSBAR_PERCENTAGE | PROGRESSBAR_NORMAL | LAYOUT_FIX_WIDTH | LAYOUT_CENTER_Y,
                                    0, 0, 250, 0);
      bar->setTotal(100);
      // Nothing used would divide by zero, so it counts as fully useful; the cap keeps the bar
      // within its total of 100 when useful exceeds used.
      bar->setProgress(used > 0 ? static_cast<FXuint>(std::min(100.0, useful / used * 100.0)) : 100);
      new FXLabel(table_, fx(formatSize(wasted)), nullptr, JUSTIFY_LEFT | LAYOUT_CENTER_Y);
      new FXLabel(table_,
                  fx(formatSize(limits.minimum * sector) + FXWString(u" - ") + formatSize(limits.maximum * sector)),
                  nullptr, JUSTIFY_RIGHT | LAYOUT_FILL_X | LAYOUT_CENTER_Y);
    } else {
      new FXLabel(table_, catalogFX(MSG_TOO_MUCH_DATA), nullptr, JUSTIFY_LEFT | LAYOUT_CENTER_Y);
      // An empty frame holds the waste column's cell so that the last label lands in the fourth
      // column.
      new FXFrame(table_, FRAME_NONE, 0, 0, 0, 0);
      new FXLabel(table_, catalogFX(MSG_NOT_ENABLED), nullptr, JUSTIFY_RIGHT | LAYOUT_FILL_X | LAYOUT_CENTER_Y);
    }
  }
  auto* row = new FXHorizontalFrame(contentFrame(), LAYOUT_CENTER_X, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
  auto column = [&](FXuint layout) { return new FXVerticalFrame(row, layout, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4); };
  FXVerticalFrame* captions = column(0);
  new FXLabel(captions, catalogFX(MSG_CURRENT_CLUSTER_CAPTION), nullptr, JUSTIFY_LEFT | LAYOUT_FILL_X);
  new FXLabel(captions, catalogFX(MSG_CURRENT_SIZE_CAPTION), nullptr, JUSTIFY_LEFT | LAYOUT_FILL_X);
  FXVerticalFrame* values = column(LAYOUT_FILL_X);
  new FXLabel(values, fx(formatSize(current * sector)), nullptr, JUSTIFY_RIGHT | LAYOUT_FILL_X);
  new FXLabel(values, fx(formatSize(size * sector)), nullptr, JUSTIFY_RIGHT | LAYOUT_FILL_X);
  // A column without children, only its padding, sets the present values apart from the new ones.
  column(0);
  FXVerticalFrame* newCaptions = column(0);
  auto* named = new FXKCaption(newCaptions, catalogFX(MSG_NEW_CLUSTER_CAPTION), JUSTIFY_LEFT | LAYOUT_FILL_X);
  new FXLabel(newCaptions, catalogFX(MSG_NEW_SIZE_CAPTION), nullptr, JUSTIFY_LEFT | LAYOUT_FILL_X);
  FXVerticalFrame* newValues = column(LAYOUT_FILL_X);
  cluster_ = new FXKPvClusterComboBox(newValues, this, ID_CLUSTER, FRAME_SUNKEN | FRAME_THICK | LAYOUT_FILL_X);
  cluster_->setHelpTopic(kClusterHelpTopic);
  named->setBuddy(cluster_);
  new_size_ = new FXLabel(newValues, FXString::null, nullptr, JUSTIFY_RIGHT | LAYOUT_FILL_X);
  createStandardButtons();
  // Drops the context together with the last size tried. Whatever the table and the present values
  // need must be read above this line.
  OpenOperation::close();
}

// Runs the base first, the reverse of the other dialogs here, because the label depends on what
// the cluster box writes.
void FXKPvResizeClusterDialog::refresh(uint32_t mask) {
  // The cluster box writes its size first (which opens the context again after the table's was
  // closed): the new size is the one that size gives.
  FXKPvOperationDialog::refresh(mask);
  const double bytes = static_cast<double>(OpenOperation::place().size) * OpenOperation::sectorSize();
  new_size_->setText(fx(formatSize(bytes)));
}
