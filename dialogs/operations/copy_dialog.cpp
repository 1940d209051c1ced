#include "dialogs/operations/copy_dialog.h"

#include "app/catalog.h"
#include "dialogs/operations/dialog_controls.h"
#include "engine/common/types.h"
#include "engine/common/codes.h"
#include "engine/typed/open_operation.h"
#include "gui/app_services.h"
#include "gui/browser.h"
#include "gui/browser_item.h"
#include "gui/views/disk_graph.h"
#include "gui/display_text.h"
#include "gui/help.h"
#include "gui/frame/toolbar_panel.h"
#include "gui/widgets/button.h"
#include "gui/views/follow_box.h"
#include "gui/widgets/spinner.h"

using namespace FX;

namespace {

constexpr FXint kMinimumWidth = 400;
constexpr FXuint kSunken = FRAME_SUNKEN | FRAME_THICK;

FXLabel* caption(FXComposite* parent, uint32_t text) {
  return new FXKCaption(parent, catalogFX(text), JUSTIFY_LEFT | LAYOUT_CENTER_Y);
}

// The browser of the target page: every item is listed so the graph keeps the disks' proportions,
// but only an unallocated area the engine accepted may become current; an area it turned down is
// kept in the hidden list and drawn disabled.
class TargetBrowser : public FXKPvBrowser {
 public:
  TargetBrowser(FXApp* application, FXObject* receiver, FXSelector id) : FXKPvBrowser(application, receiver, id) {}
  bool isShown(const FXKBrowserItem*) const override { return true; }
  bool isDisabled(const FXKBrowserItem* item) const override {
    return item->kind() != KIND_UNALLOCATED || hidden.contains(item);
  }
};

const FXKPvHolder* areaOf(const FXKBrowserItem* item) {
  if (!item || item->kind() != KIND_UNALLOCATED) return nullptr;
  return dynamic_cast<const FXKPvHolder*>(item);
}

}  // namespace

FXDEFMAP(FXKPvCopyPartitionDialog) FXKPvCopyPartitionDialogMap[] = {
    FXMAPFUNC(SEL_UPDATE, FXKPvCopyPartitionDialog::ID_NEXT, FXKPvCopyPartitionDialog::onUpdNext),
    FXMAPFUNC(SEL_COMMAND, FXKPvCopyPartitionDialog::ID_NEXT, FXKPvCopyPartitionDialog::onCmdNext),
    FXMAPFUNC(SEL_COMMAND, FXKPvCopyPartitionDialog::ID_BACK, FXKPvCopyPartitionDialog::onCmdBack),
    FXMAPFUNC(SEL_CHANGED, FXKPvCopyPartitionDialog::ID_TARGET, FXKPvCopyPartitionDialog::onChangedTarget),
    FXMAPFUNC(SEL_VERIFY, FXKPvCopyPartitionDialog::ID_TARGET, FXKPvCopyPartitionDialog::onVerifyTarget),
};
FXIMPLEMENT(FXKPvCopyPartitionDialog, FXKPvOperationDialog, FXKPvCopyPartitionDialogMap,
            ARRAYNUMBER(FXKPvCopyPartitionDialogMap))

FXKPvCopyPartitionDialog::FXKPvCopyPartitionDialog(FXWindow* owner_window, FXKPvBrowser* operation_browser, bool copy,
                                                   FXuint opts)
    : FXKPvOperationDialog(owner_window, messageText(copy ? MSG_COPY_TITLE : MSG_MOVE_TITLE),
                           messageText(copy ? MSG_COPY_BANNER : MSG_MOVE_BANNER),
                           operationIcon(copy ? "icon_operation_copy_32.png" : "icon_operation_move_32.png"),
                           operation_browser, opts),
      source_id_(OpenOperation::selectedHolder()),
      copy_(copy) {
  watch({ENGINE_DISK, ENGINE_BEGIN, ENGINE_SIZE, ENGINE_PRIMARY});
  setMinimumWidth(kMinimumWidth);
  targets_ = new TargetBrowser(getApp(), this, ID_TARGET);
  targets_->setSelectionMode(1);
  const bool help = applicationHasHelp();
  switcher_ = new FXSwitcher(contentFrame(), LAYOUT_FILL_X | LAYOUT_FILL_Y, 0, 0, 0, 0, 0, 0, 0, 0);

  // Page 1: where to.
  auto* page1 = new FXVerticalFrame(switcher_, LAYOUT_FILL_X | LAYOUT_FILL_Y, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4);
  caption(page1, copy ? MSG_COPY_CAPTION : MSG_MOVE_CAPTION);
  auto* frame = new FXVerticalFrame(page1, FRAME_LINE | LAYOUT_FILL_X | LAYOUT_FILL_Y, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4);
  graph_ = new FXKPvGraphView(frame, targets_, LAYOUT_FILL_X | LAYOUT_FILL_Y);
  FXIcon* stop = nullptr;
  if (FXKAppServices* services = FXKAppServices::current()) stop = services->createIcon("stop.png");
  no_space_ = new FXLabel(page1, catalogFX(MSG_COPY_NO_SPACE), stop, ICON_BEFORE_TEXT | JUSTIFY_LEFT | LAYOUT_FILL_X);
  no_space_->hide();
  auto* row1 = new FXHorizontalFrame(page1, LAYOUT_RIGHT | LAYOUT_BOTTOM | PACK_UNIFORM_WIDTH, 0, 0, 0, 0, 4, 4, 4, 4,
                                     4, 4);
  next_ = new FXKButton(row1, catalogFX(MSG_WIZARD_NEXT), nullptr, this, ID_NEXT,
                       BUTTON_NORMAL | BUTTON_INITIAL | BUTTON_DEFAULT, 0, 0, 0, 0, 20, 20, 2, 2);
  auto* firstCancel = new FXKButton(row1, catalogFX(MSG_BUTTON_CANCEL), nullptr, this, FXDialogBox::ID_CANCEL,
                                   BUTTON_NORMAL, 0, 0, 0, 0, 20, 20, 2, 2);
  ::setHelpId(next_, kHelpNext);
  ::setHelpId(firstCancel, kHelpCancel);
  if (help) {
    auto* firstHelp =
        new FXKButton(row1, catalogFX(MSG_BUTTON_HELP), nullptr, this, ID_HELP, BUTTON_NORMAL, 0, 0, 0, 0, 20, 20, 2, 2);
    ::setHelpId(firstHelp, kHelpHelp);
  }

  // Page 2: size and place inside the chosen area.
  auto* page2 = new FXVerticalFrame(switcher_, LAYOUT_FILL_X | LAYOUT_FILL_Y, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4);
  auto* kindRow = new FXHorizontalFrame(page2, LAYOUT_FILL_X, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
  caption(kindRow, copy ? MSG_COPY_KIND : MSG_MOVE_KIND);
  kind_ = new FXKPvPTComboBox(kindRow, this, ID_PRIMARY, kSunken | LAYOUT_FILL_X);
  controls_ = makeSizeAndPosition(page2, this, false);
  // The standard row (OK, Cancel, Help) is made in the content frame and moved onto page 2, Back first.
  createButtons(BUTTON_OK | BUTTON_CANCEL | BUTTON_HELP, 0);
  FXWindow* row2 = okButton()->getParent();
  row2->reparent(page2);
  row2->setLayoutHints(LAYOUT_RIGHT | LAYOUT_BOTTOM);
  back_ = new FXKButton(static_cast<FXComposite*>(row2), catalogFX(MSG_WIZARD_BACK), nullptr, this, ID_BACK, BUTTON_NORMAL,
                       0, 0, 0, 0, 20, 20, 2, 2);
  back_->reparent(row2, okButton());
  back_->disable();
  // The row's OK, Cancel and Help get theirs with the second page's refreshes.
  ::setHelpId(back_, kHelpBack);
}

FXKPvCopyPartitionDialog::~FXKPvCopyPartitionDialog() {
  // The graph tells the browser it goes; the browser must outlive it.
  delete graph_;
  graph_ = nullptr;
  delete targets_;
}

// The graph's walk leaves the engine's selection on the area it reached: the context is opened on
// the source partition, selected again by its id.
void FXKPvCopyPartitionDialog::openContext() const {
  SelectPartition(source_id_);
  if (copy_)
    OpenOperation::openCopy();
  else
    OpenOperation::openChange();
  // The engine fills a context from its first parameter; the volume's own kind is that
  // parameter, so the result is the same file system with the same parameters.
  if (!OpenOperation::isFilled()) OpenOperation::setFileSystem(OpenOperation::fileSystem());
}

bool FXKPvCopyPartitionDialog::nextAllowed() const {
  const FXKBrowserItem* current = targets_->currentItem();
  return areaOf(current) != nullptr && !targets_->isDisabled(current);
}

void FXKPvCopyPartitionDialog::makeDefault(FXButton* button, bool on) {
  if (!button) return;
  const FXuint bits = BUTTON_INITIAL | BUTTON_DEFAULT;
  button->setButtonStyle(on ? (button->getButtonStyle() | bits) : (button->getButtonStyle() & ~bits));
  if (on)
    button->setDefault(TRUE);
  else
    button->setDefault(FALSE);
}

// The graph's walk reports each item as it reaches it, but the engine's walk keeps its place in the
// holder list, which opening and closing a context rebuilds: the areas are tried after the walk
// (verifyAreas), never during it.
long FXKPvCopyPartitionDialog::onVerifyTarget(FXObject*, FXSelector, void*) { return 0; }

bool FXKPvCopyPartitionDialog::fits(const FXKPvHolder& area) const {
  const OperationTrial trial;
  openContext();
  OpenOperation::setDisk(area.disk);
  OpenOperation::setBegin(area.begin);
  noteRefusal(OpenOperation::setSize(area.size).error);
  bool ok = OpenOperation::isFilled();
  if (!ok && !OpenOperation::isPrimaryLocked()) {
    noteRefusal(OpenOperation::setPrimary(!OpenOperation::isPrimary()).error);
    ok = OpenOperation::isFilled();
  }
  return ok;
}

// A refusal that is not about the room an area offers: the volume's own errors, or a disk
// without a free table entry. The first such reason stands for every area that failed.
void FXKPvCopyPartitionDialog::noteRefusal(uint32_t error) const {
  if (refusal_.isEmpty()) refusal_ = placeRefusalText(error);
}

void FXKPvCopyPartitionDialog::verifyAreas() {
  for (const FXKPvGraphLine& line : graph_->lines())
    for (const FXKPvGraphCell& cell : line.cells) {
      const FXKPvHolder* area = cell.disk ? nullptr : areaOf(cell.item.get());
      if (!area) continue;
      const bool ok = fits(*area);
      targets_->showItem(area, ok, false);
      if (!first_usable_ && ok) first_usable_.reset(area->clone());
    }
}

// The toolkit's label leaves this many pixels between its icon and its text.
constexpr FXint kIconTextGap = 4;

// A label draws each of its lines whole and cuts what passes the page's edge: a reason longer than
// the page is broken into lines the page holds (once the page has a width and the font exists).
FXString FXKPvCopyPartitionDialog::fitted(const FXString& text) const {
  FXFont* font = no_space_->getFont();
  const FXWindow* page = no_space_->getParent();
  if (!font || !font->id() || page->getWidth() <= 0) return text;
  const FXint beside = no_space_->getIcon() ? no_space_->getIcon()->getWidth() + kIconTextGap : 0;
  const FXint room = page->getWidth() - beside - no_space_->getPadLeft() - no_space_->getPadRight() -
                     2 * no_space_->getBorderWidth();
  return wrapToWidth(font, text, room);
}

void FXKPvCopyPartitionDialog::refresh(uint32_t mask) {
  // The size controls read and write the open context: on the first page there is none, and
  // they are left alone.
  if (switcher_->getCurrent() != 0) {
    FXKPvOperationDialog::refresh(mask);
    return;
  }
  // No context is open while an area is chosen (a control's first read may have opened one on
  // the source): the graph shows the layout as it is planned.
  OpenOperation::close();
  SelectPartition(source_id_);
  targets_->resetShownKinds(true, false);
  first_usable_.reset();
  refusal_ = FXWString();
  graph_->refresh(~0u);
  verifyAreas();
  graph_->update();
  const FXKBrowserItem* current = targets_->currentItem();
  if (!current || targets_->isDisabled(current)) {
    if (first_usable_) {
      targets_->activateItem(first_usable_.get(), 0, true);
      no_space_->hide();
    } else {
      // No room is the reason only when the engine gave no other.
      no_space_->setText(fitted(fx(refusal_.isEmpty() ? messageText(MSG_COPY_NO_SPACE) : refusal_)));
      no_space_->show();
    }
  } else {
    no_space_->hide();
  }
  first_usable_.reset();
  if (no_space_->getParent()->id()) no_space_->getParent()->recalc();
}

void FXKPvCopyPartitionDialog::openOwnContext() {
  if (switcher_->getCurrent() != 0) openContext();
}

long FXKPvCopyPartitionDialog::onUpdNext(FXObject* sender, FXSelector, void*) {
  sender->handle(this, FXSEL(SEL_COMMAND, nextAllowed() ? FXWindow::ID_ENABLE : FXWindow::ID_DISABLE), nullptr);
  return 1;
}

long FXKPvCopyPartitionDialog::onChangedTarget(FXObject*, FXSelector, void*) {
  if (next_) nextAllowed() ? next_->enable() : next_->disable();
  return 0;
}

long FXKPvCopyPartitionDialog::onCmdNext(FXObject*, FXSelector, void*) {
  const FXKPvHolder* area = areaOf(targets_->currentItem());
  if (!area || targets_->isDisabled(area)) return 1;
  const uint32_t disk = area->disk, begin = area->begin, length = area->size;
  openContext();
  const bool primary = OpenOperation::isPrimary();
  OpenOperation::setDisk(disk);
  OpenOperation::setBegin(begin);
  if (length < OpenOperation::volumeSize()) OpenOperation::setSize(length);
  if (!copy_) {
    OpenOperation::setPrimary(primary);
    if (!OpenOperation::isFilled()) OpenOperation::setPrimary(!primary);
  }
  switcher_->setCurrent(1);
  refresh(REFRESH_ALL);
  MakeDiskCurrent(disk);
  next_->disable();
  makeDefault(next_, false);
  back_->enable();
  makeDefault(okButton(), true);
  return 1;
}

long FXKPvCopyPartitionDialog::onCmdBack(FXObject*, FXSelector, void*) {
  OpenOperation::close();
  SelectPartition(source_id_);
  switcher_->setCurrent(0);
  refresh(REFRESH_ALL);
  next_->enable();
  makeDefault(next_, true);
  back_->disable();
  makeDefault(okButton(), false);
  return 1;
}
