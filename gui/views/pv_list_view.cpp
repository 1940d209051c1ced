/*
 * Shows disks and their partitions as list rows grouped by disk. groupKey() picks an item's group
 * by disk number, and the group is captioned from a loaded copy of the disk. Each row loads its
 * item before its icons and name are set, and whatever is not special to these items is left to
 * FXKIconList.
 */
#include "gui/views/icon_list.h"

#include <unicode/brkiter.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>

#include <fxkeys.h>

#include "app/catalog.h"
#include "gui/browser_item.h"
#include "gui/disk_status.h"

using namespace FX;


FXIMPLEMENT(FXKPvListViewItem, FXKIconItem, nullptr, 0)

void FXKPvListViewItem::setIcon(int32_t id, FXIcon* icon, int sizeIndex) {
  // The icon is created before the row gets it, so it is ready to draw; null is passed on as it
  // is.
  if (icon) icon->create();
  FXKIconItem::setIcon(id, icon, sizeIndex);
}

void FXKPvListViewItem::updateCells() {
  if (auto* pv = dynamic_cast<FXKPvBrowserItem*>(item)) pv->load();
}

FXIMPLEMENT(FXKPvListView, FXKIconList, nullptr, 0)

namespace {
int32_t diskNumberOf(const FXKBrowserItem* item) {
  if (const auto* d = dynamic_cast<const FXKPvDisk*>(item)) return static_cast<int32_t>(d->disk);
  if (const auto* h = dynamic_cast<const FXKPvHolder*>(item)) return static_cast<int32_t>(h->disk);
  return 0;
}
}  // namespace

int32_t FXKPvListView::groupKey(const FXKBrowserItem* item) const {
  const int32_t k = item->kind();
  // A disk numbered 2 and its holders all get key 2 and so share a group. Other kinds get 0.
  return k == KIND_DISK || (k >= KIND_HOLDER && k <= KIND_LOGICAL) ? diskNumberOf(item) : 0;
}

FXKBrowserViewGroup* FXKPvListView::createGroup(int32_t key, const FXKBrowserItem* item) {
  auto* group = new FXKIconGroup(this, key);
  const auto* pv = dynamic_cast<const FXKPvBrowserItem*>(item);
  const FXKBrowserItem* above = pv ? pv->parent() : nullptr;
  // A caption needs a real disk number and a disk as parent; otherwise the group has none.
  if (key != 0 && above && above->kind() == KIND_DISK) {
    // Loading is done on a copy, which leaves the original item unchanged and is freed at the end
    // of the block.
    std::unique_ptr<FXKBrowserItem> disk(above->clone());
    static_cast<FXKPvBrowserItem*>(disk.get())->load();
    group->setCaption(withNeverWrittenText(browser->itemName(disk.get()), disk.get()));
  }
  return group;
}

void FXKPvListView::createEmptyGroup(const FXKBrowserItem* from) {
  // An empty disk gets a group when the list option asks for it.
  if (!(options & LIST_EMPTY_DISK_CAPTION) || !from || from->kind() != KIND_DISK) return;
  makeDiskGroup(from);
}

FXKIconGroup* FXKPvListView::makeDiskGroup(const FXKBrowserItem* from) {
  auto* group = new FXKIconGroup(this, diskNumberOf(from));
  std::unique_ptr<FXKBrowserItem> disk(from->clone());
  static_cast<FXKPvBrowserItem*>(disk.get())->load();
  group->setCaption(withNeverWrittenText(browser->itemName(disk.get()), disk.get()));
  return group;
}

FXKBrowserViewItem* FXKPvListView::createItem(FXKBrowserViewGroup* group, FXKBrowserItem* item) {
  return new FXKPvListViewItem(group, item);
}

void FXKPvListView::updateItem(FXKBrowserViewItem* viewItem) {
  auto* row = static_cast<FXKIconItem*>(viewItem);
  // Cells are updated first, because this loads the item that the icons and name below are read
  // from.
  row->updateCells();
  for (int size = 0; size < 3; ++size) row->setIcon(0, browser->itemIcon(row->item, size), size);
  row->setText(0, browser->itemName(row->item));
}

bool FXKPvListView::describeColumn(FXKColumnInfo& info) const {
  // Column 0 is described here and the others by the base class.
  if (info.id == 0) {
    info.title = messageText(MSG_PARTITION_COLUMN);
    info.key = FXWString(u"NAME");
    info.flags = 0x920;
    return true;
  }
  return FXKIconList::describeColumn(info);
}

void FXKPvListView::addDefaultColumns() {
  FXKColumnInfo info;
  info.id = 0;
  if (describeColumn(info)) header->appendColumn(info, false);
}

bool FXKPvListView::isItemEnabled(const FXKBrowserViewItem* item) const {
  // Holders on a disk the engine does not support (a GPT disk among them) are shown greyed.
  if (const auto* h = dynamic_cast<const FXKPvHolder*>(item->item); h && h->unsupported) return false;
  return FXKIconList::isItemEnabled(item);
}
