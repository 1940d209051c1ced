#include "dialogs/operations/copy_partition_list.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <list>
#include <memory>

#include "app/catalog.h"
#include "gui/browser.h"
#include "gui/browser_item.h"

using namespace FX;

FXDEFMAP(FXKPvCopyPartitionList)
FXKPvCopyPartitionListMap[] = {
    FXMAPFUNC(SEL_LEFTBUTTONPRESS, 0, FXKPvCopyPartitionList::onLeftBtnPress),
};
FXIMPLEMENT(FXKPvCopyPartitionList, FXKPvPartitionList, FXKPvCopyPartitionListMap,
            ARRAYNUMBER(FXKPvCopyPartitionListMap))

namespace {

// The disk an item lies on, walking up from a partition (a logical one through its extended
// partition); none for the computer.
const FXKBrowserItem* diskAbove(const FXKBrowserItem* item) {
  while (item && item->kind() != KIND_DISK) {
    const auto* pv = dynamic_cast<const FXKPvBrowserItem*>(item);
    item = pv ? pv->parent() : nullptr;
  }
  return item;
}

int32_t diskNumber(const FXKBrowserItem* disk) {
  const auto* d = dynamic_cast<const FXKPvDisk*>(disk);
  return d ? static_cast<int32_t>(d->disk) : 0;
}

}  // namespace

FXKPvCopyPartitionList::FXKPvCopyPartitionList(FXComposite* parent_window, FXKPvBrowser* wizardBrowser, FXuint opts,
                                               FXint x, FXint y, FXint w, FXint h)
    : FXKPvPartitionList(parent_window, new FXKPvBrowser(parent_window->getApp()), opts | LIST_UNSORTED, x, y, w, h),
      wizard_(wizardBrowser) {
  addViewStyle(STYLE_DETAILS);
  FXKPvBrowser* mine = own();
  mine->setSelectionMode(2);
  // The copy row stands for a partition that does not exist yet: it cannot be chosen.
  mine->setShownKinds(KIND_COPY_CLONE, false, false);
  // Only a partition, or a disk for its start, is a place a copy can follow.
  mine->resetEnabledKinds(false, false);
  for (int32_t kind : {KIND_DISK, KIND_PRIMARY, KIND_LOGICAL}) mine->setEnabledKinds(kind, true, false);
}

FXKPvCopyPartitionList::~FXKPvCopyPartitionList() {
  // The base leaves the browser's views as it goes; the browser is this list's own.
  clearItems();
  if (browser) {
    browser->handle(this, FXSEL(SEL_DESTROY, 0), nullptr);
    delete browser;
    browser = nullptr;
  }
}

FXKPvBrowser* FXKPvCopyPartitionList::own() const { return static_cast<FXKPvBrowser*>(browser); }

void FXKPvCopyPartitionList::create() {
  FXKPvPartitionList::create();
  // Nothing else tells the own browser when the page shows: read the disks and the wizard's
  // choice now.
  own()->refresh(~0u);
}

void FXKPvCopyPartitionList::clearItems() {
  copyRow_ = nullptr;
  FXKPvPartitionList::clearItems();
}

void FXKPvCopyPartitionList::updateItem(FXKBrowserViewItem* viewItem) {
  auto* clone = dynamic_cast<FXKPvCopyCloneItem*>(viewItem->item);
  if (!clone) {
    FXKPvPartitionList::updateItem(viewItem);
    return;
  }
  auto* row = static_cast<FXKIconItem*>(viewItem);
  clone->load();
  for (int size = 0; size < 3; ++size) row->setIcon(0, browser->itemIcon(clone->wrapped, size), size);
  FXWString name = browser->itemName(clone->wrapped);
  if (viewItem == copyRow_) {
    FXWString copyOf;
    copyOf.formatMessage(messageText(MSG_COPY_OF), FXFormattable(name));
    name = copyOf;
  }
  row->setText(0, name);
}

bool FXKPvCopyPartitionList::isItemEnabled(const FXKBrowserViewItem* row) const {
  const int32_t kind = row->item->kind();
  return (kind == KIND_DISK || (kind >= KIND_HOLDER && kind <= KIND_LOGICAL)) && !own()->isDisabled(row->item);
}

void FXKPvCopyPartitionList::refresh(uint32_t mask) {
  FXKPvPartitionList::refresh(mask);
  const FXKBrowserItemList& marks = wizard_->markedItems();
  if (mask & (0x1 | CHANGE_SELECTION)) {
    if (marks.size() > 0) {
      own()->setCurrentItem(marks.at(0), false);
      Iterator found = findItem(marks.at(0));
      setCurrentViewItem(found.atEnd() ? nullptr : *found);
    }
    const FXKBrowserItem* source = wizard_->currentItem();
    const auto* shown = copyRow_ ? dynamic_cast<const FXKPvCopyCloneItem*>(copyRow_->item) : nullptr;
    if (source && (!shown || shown->wrapped->compare(source) != 1)) makeCopyRow();
  }
  if (mask & CHANGE_CURRENT) {
    const FXKBrowserItem* place = own()->currentItem();
    FXKBrowserItemList& marked = wizard_->markedItems();
    if (!place || !copyRow_) {
      marked.clear(true);
    } else {
      std::unique_ptr<FXKBrowserItem> kept(place->clone());
      marked.keepOnly(kept.get(), true);
      wizard_->markItem(kept.get(), true, true);
      if (!placeCopyRow(kept.get())) dropCopyRow();
    }
  }
}

void FXKPvCopyPartitionList::makeCopyRow() {
  dropCopyRow();
  const auto* source = dynamic_cast<const FXKPvBrowserItem*>(wizard_->currentItem());
  const FXKBrowserItemList& marks = wizard_->markedItems();
  if (!source || marks.size() == 0) return;
  auto* clone = new FXKPvCopyCloneItem(static_cast<FXKPvBrowserItem*>(source->clone()));
  // Made in any group and moved at once: the clone's own group would be the source's disk.
  FXKBrowserViewGroup* group = groupOfDisk(diskAbove(source));
  if (!group) {
    delete clone;
    return;
  }
  copyRow_ = createItem(group, clone);
  updateItem(copyRow_);
  if (!placeCopyRow(marks.at(0))) {
    dropCopyRow();
    return;
  }
  if (id()) copyRow_->create();
}

bool FXKPvCopyPartitionList::placeCopyRow(const FXKBrowserItem* place) {
  if (!copyRow_ || !place) return false;
  FXKContainer* left = copyRow_->getContainer();
  FXKContainer* group = nullptr;
  FXKTerminal* before = nullptr;  // none: the end of the group
  const bool onDisk = place->kind() == KIND_DISK;
  if (onDisk) {
    group = groupOfDisk(place);
    if (!group) return false;
    left->removeChild(copyRow_);
    before = group->children().empty() ? nullptr : group->children().front();
  } else {
    Iterator found = findItem(place);
    if (found.atEnd()) return false;
    FXKBrowserViewItem* after = *found;
    group = after->getContainer();
    left->removeChild(copyRow_);
    auto at = std::find(group->children().begin(), group->children().end(), after);
    if (at != group->children().end() && std::next(at) != group->children().end()) before = *std::next(at);
  }
  // The wizard makes the copy's room right behind the place: the partitions behind it move to the end
  // of their free range, so the copy row stands right under the place's row (first for a disk).
  if (before)
    group->insertChild(before, copyRow_);
  else
    group->appendChild(copyRow_);
  // A group made for the copy row alone goes with it.
  if (left != group && left->children().empty()) delete left;
  recalc();
  update();
  return true;
}

void FXKPvCopyPartitionList::dropCopyRow() {
  if (!copyRow_) return;
  FXKContainer* group = copyRow_->getContainer();
  if (current == copyRow_) current = nullptr;
  delete copyRow_;
  copyRow_ = nullptr;
  if (group && group->children().empty()) delete group;
  recalc();
  update();
}

FXKBrowserViewGroup* FXKPvCopyPartitionList::groupOfDisk(const FXKBrowserItem* disk) {
  const int32_t key = diskNumber(disk);
  if (!key) return nullptr;
  FXKBrowserViewGroup* later = nullptr;
  for (FXKTerminal* t : root.children()) {
    auto* g = static_cast<FXKBrowserViewGroup*>(t);
    if (g->key == key) return g;
    if (!later && g->key > key) later = g;
  }
  // A disk without partitions has no rows yet: its caption comes with the copy row, in disk order.
  FXKIconGroup* made = makeDiskGroup(disk);
  if (later) {
    root.removeChild(made);
    root.insertChild(later, made);
  }
  if (id()) made->create();
  return made;
}

long FXKPvCopyPartitionList::onLeftBtnPress(FXObject* sender, FXSelector sel, void* ptr) {
  if (!isEnabled()) return FXKPvPartitionList::onLeftBtnPress(sender, sel, ptr);
  auto* event = static_cast<FXEvent*>(ptr);
  FXKBrowserViewItem* row = itemAt(event->win_x, event->win_y);
  if (!row) {
    // Below the rows: the last row.
    Iterator lastRow = lastItem();
    if (lastRow.atEnd() || !*lastRow || !(*lastRow)->item) return 1;
    FXPoint top(0, 0);
    (*lastRow)->toWindow(top);
    if (event->win_y < top.y) return 1;
    row = *lastRow;
  }
  // The copy row is where the copy goes already; between it and its neighbours too.
  if (row == copyRow_) return 1;
  FXPoint top(0, 0);
  row->toWindow(top);
  const bool upper = event->win_y < top.y + row->h / 2;
  const FXKBrowserItem* place = row->item;
  std::unique_ptr<FXKBrowserItem> disk;
  if (upper) {
    // Between this row and the one above: the copy follows the row above, or, above the first
    // row of a disk, opens the disk.
    const std::list<FXKTerminal*>& rows = row->getContainer()->children();
    auto at = std::find(rows.begin(), rows.end(), row);
    if (at != rows.begin() && at != rows.end()) {
      if (*std::prev(at) == copyRow_) return 1;
      place = static_cast<FXKBrowserViewItem*>(*std::prev(at))->item;
    } else if (const FXKBrowserItem* above = diskAbove(row->item)) {
      disk.reset(above->clone());
      place = disk.get();
    }
  }
  own()->activateItem(place, 0, true);
  return 1;
}
