/*
 * Lets a person reorder and hide a header's columns through a checklist, leaving the header
 * untouched until OK is pressed. The constructor copies titles, ids and shown states from the
 * header into rows, moveCurrent() exchanges the contents of neighbouring rows, and writeBack()
 * walks the rows from top to bottom and applies order and visibility. A row's data holds its
 * column id, the sole link back to the header, so it has to travel with text, mark and shown state
 * in an exchange.
 */
#include "gui/views/column_chooser.h"

#include <utility>

#include "app/catalog.h"
#include "gui/browser_item.h"
#include "gui/theme/header.h"
#include "gui/help.h"
#include "gui/views/icon_list.h"
#include "gui/widgets/button.h"

using namespace FX;

// ID_ACCEPT is mapped here so that onCmdAccept() runs ahead of the base dialog's handler.
// ID_CANCEL has no entry and goes to FXDialogBox, which closes without writeBack().
FXDEFMAP(FXKChooseDetailsDialog) FXKChooseDetailsDialogMap[] = {
    FXMAPFUNC(SEL_COMMAND, FXKChooseDetailsDialog::ID_MOVE_UP, FXKChooseDetailsDialog::onCmdMoveUp),
    FXMAPFUNC(SEL_COMMAND, FXKChooseDetailsDialog::ID_MOVE_DOWN, FXKChooseDetailsDialog::onCmdMoveDown),
    FXMAPFUNC(SEL_COMMAND, FXDialogBox::ID_ACCEPT, FXKChooseDetailsDialog::onCmdAccept),
};
FXIMPLEMENT(FXKChooseDetailsDialog, FXDialogBox, FXKChooseDetailsDialogMap, ARRAYNUMBER(FXKChooseDetailsDialogMap))

// The Linux program offers no help, so there is neither a Help button nor the help decoration.
FXKChooseDetailsDialog::FXKChooseDetailsDialog(FXWindow* owner_window, FXKHeader* edited)
    : FXDialogBox(owner_window, catalogFX(MSG_CHOOSE_DETAILS_CAPTION), DECOR_TITLE | DECOR_CLOSE | DECOR_BORDER | DECOR_RESIZE, 0, 0, 360, 350, 10,
                  10, 10, 10, 4, 4),
      header(edited) {
  // The button row is packed first, at the bottom, so a short dialog never hides it.
  auto* bottom = new FXHorizontalFrame(this, LAYOUT_SIDE_BOTTOM | LAYOUT_RIGHT | PACK_UNIFORM_WIDTH, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
  ok = new FXKButton(bottom, catalogFX(MSG_BUTTON_OK), nullptr, this, ID_ACCEPT, BUTTON_NORMAL | BUTTON_DEFAULT | BUTTON_INITIAL,
                    0, 0, 0, 0, 10, 10, 2, 2);
  cancel = new FXKButton(bottom, catalogFX(MSG_BUTTON_CANCEL), nullptr, this, ID_CANCEL, BUTTON_NORMAL);
  auto* frame = new FXVerticalFrame(this, LAYOUT_FILL_X | LAYOUT_FILL_Y, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4);
  FXString caption = catalogFX(MSG_CHOOSE_DETAILS_LIST);
  // The catalog text may carry a line break as a backslash followed by n; the label breaks only at
  // a real newline.
  caption.substitute("\\n", "\n");
  new FXLabel(frame, caption, nullptr, JUSTIFY_LEFT | LAYOUT_FILL_X, 0, 0, 0, 0, 2, 2, 2, 2);
  auto* row = new FXHorizontalFrame(frame, LAYOUT_FILL_X | LAYOUT_FILL_Y, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4);
  auto* box = new FXHorizontalFrame(row, FRAME_SUNKEN | FRAME_THICK | LAYOUT_FILL_X | LAYOUT_FILL_Y, 0, 0, 0, 0, 0,
                                    0, 0, 0);
  // The row order is the result that writeBack() reads, so the list must not sort it.
  list = new FXKSimpleList(box, LAYOUT_FILL_X | LAYOUT_FILL_Y | FXKIconList::LIST_UNSORTED, this, ID_LIST);
  auto* buttons = new FXVerticalFrame(row, PACK_UNIFORM_WIDTH, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4);
  move_up = new FXKButton(buttons, catalogFX(MSG_MOVE_UP_BUTTON), nullptr, this, ID_MOVE_UP, BUTTON_NORMAL);
  move_down = new FXKButton(buttons, catalogFX(MSG_MOVE_DOWN_BUTTON), nullptr, this, ID_MOVE_DOWN, BUTTON_NORMAL);
  setHelpId(this, kHelpTopic);
  setHelpId(list, kHelpRows);
  for (FXButton* b : {move_up, move_down}) setHelpId(b, kHelpMove);
  setHelpId(ok, kHelpOk);
  setHelpId(cancel, kHelpCancel);
  bindHelpKey(this);

  list->appendColumn(FXWString(), 0x1B20, FXKColumnInfo::CHECK_ID);
  list->appendColumn(messageText(MSG_DETAILS_COLUMN), 0x1920, 0);
  list->setSelectionMode(2);
  FXKBrowser* rowsModel = list->getBrowser();
  for (FXint i = 0; i < header->getNumItems(); ++i) {
    const FXKColumnInfo& info = header->info(i);
    const bool hidden = !header->isItemShown(i);
    // A column that is ALWAYS_SHOWN yet hidden at the moment gets no row either, so writeBack()
    // leaves its visibility alone.
    if ((info.flags & FXKColumnInfo::NEVER_LISTED) || (hidden && (info.flags & FXKColumnInfo::ALWAYS_SHOWN)))
      continue;
    FXKBrowserViewItem* item = list->appendItem(info.title);
    // The row keeps its column by id, so it stays linked to it however the rows move.
    item->item->data = static_cast<uint32_t>(info.id);
    // A mark stands for a shown column; writeBack() reads it that way.
    if (!hidden) rowsModel->markItem(item->item, true, false);
    if (info.flags & FXKColumnInfo::ALWAYS_SHOWN) rowsModel->showItem(item->item, false, false);
  }
  // On an empty list the item is null and nothing becomes current.
  if (FXKBrowserViewItem* top = *list->firstItem()) {
    list->setCurrentItem(top, false);
    list->selectItem(top, true, false);
  }
}

// Rows keep their places and trade contents. With rows A, B, C and B current, -1 gives B, A, C and
// makes the first row current, so B seems to move up. At either end it returns before anything is
// changed.
void FXKChooseDetailsDialog::moveCurrent(int direction) {
  FXKBrowser* rowsModel = list->getBrowser();
  auto at = list->findItem(rowsModel->currentItem());
  if (at.atEnd()) return;
  auto other = at;
  if (direction < 0) {
    if (at == list->firstItem()) return;
    --other;
  } else {
    ++other;
    if (other.atEnd()) return;
  }
  auto* a = static_cast<FXKIconItem*>(*at);
  auto* b = static_cast<FXKIconItem*>(*other);
  list->selectItem(a, false, true);
  list->setCurrentItem(b, true);
  list->selectItem(b, true, true);
  std::swap(a->item->data, b->item->data);
  // Both texts are copied before either is set; otherwise the first setText() would destroy the
  // value the second one needs. Marks and shown states are read in pairs for the same reason.
  const FXWString textA = a->getColumnText(0), textB = b->getColumnText(0);
  a->setText(0, textB);
  b->setText(0, textA);
  const bool markA = rowsModel->isMarked(a->item), markB = rowsModel->isMarked(b->item);
  rowsModel->markItem(a->item, markB, true);
  rowsModel->markItem(b->item, markA, true);
  const bool shownA = rowsModel->isShown(a->item), shownB = rowsModel->isShown(b->item);
  rowsModel->showItem(a->item, shownB, true);
  rowsModel->showItem(b->item, shownA, true);
  list->update();
}

long FXKChooseDetailsDialog::onCmdMoveUp(FXObject*, FXSelector, void*) {
  moveCurrent(-1);
  return 0;
}

long FXKChooseDetailsDialog::onCmdMoveDown(FXObject*, FXSelector, void*) {
  moveCurrent(1);
  return 0;
}

void FXKChooseDetailsDialog::writeBack() {
  FXKBrowser* rowsModel = list->getBrowser();
  FXint position = 0;
  for (auto it = list->firstItem(); !it.atEnd(); ++it, ++position) {
    FXKBrowserViewItem* row = *it;
    // Looked up anew for each row, because every move can shift the indices of other columns while
    // the ids stay the same.
    const FXint index = header->findItemById(static_cast<int32_t>(row->item->data));
    if (index < 0) continue;
    // From here on the column sits at position, so the calls below use that and not index. Columns
    // without a row drift behind the listed ones: for A, X, B with X unlisted, A goes to 0, B to 1
    // and X ends at 2.
    header->moveColumn(index, position);
    if (rowsModel->isMarked(row->item))
      header->showItem(position, false);
    else if (!(header->info(position).flags & FXKColumnInfo::ALWAYS_SHOWN))
      header->hideItem(position, false);
  }
  // Sent once after the loop, so the header reacts to the finished order and not to each step.
  header->handle(this, FXSEL(SEL_COMMAND, FXKHeader::ID_REARRANGED), nullptr);
}

// The base handler ends the modal loop and hides the dialog, so the header has to be up to date
// before it runs.
long FXKChooseDetailsDialog::onCmdAccept(FXObject* sender, FXSelector sel, void* ptr) {
  writeBack();
  return FXDialogBox::onCmdAccept(sender, sel, ptr);
}
