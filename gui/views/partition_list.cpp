/*
 * Feeds two list views, one of partitions and one of disks, from constant column tables. A table
 * row ties a column id to its title, flags and the number of a browser item's text. describeColumn
 * uses it to fill the header and updateCells to fill a list row's cells, and columns a table lacks
 * are left to the base class. Partition sorting switches on the same ids, so an id changed in the
 * table must change there too.
 */
#include "gui/views/partition_list.h"

#include <memory>

#include "app/catalog.h"
#include "gui/app_services.h"
#include "gui/browser_item.h"

using namespace FX;

namespace {

struct Column {
  int32_t id;
  const char16_t* key;
  uint32_t title;
  uint32_t flags;
  // Negative when the table has no text for the column and the cell is left as the base class
  // filled it.
  int text;  // the browser item's text number for the cell
};

constexpr Column kPartitionColumns[] = {
    {1, u"FLAGS", 1168, 0x121, 7},          {2, u"LETTER", 1172, 0x520, 4},
    {3, u"LABEL", 1171, 0x520, 3},          {4, u"CAPACITY", 1179, 0x122, 8},
    {5, u"FREE", 1169, 0x122, 9},           {6, u"FREEPERCENT", 1170, 0x2522, 10},
    {7, u"USED", 1183, 0x522, 11},          {8, u"USEDPERCENT", 1184, 0x2522, 12},
    {9, u"TYPE", 1181, 0x120, 0},           {10, u"TYPENUMBER", 1182, 0x2520, 5},
    {11, u"NUMBER", 1175, 0x520, 13},       {12, u"BEGIN", 1180, 0x520, 14},
    {13, u"END", 1167, 0x520, 15},          {14, u"LETTER95", 1173, 0x520, 16},
    {15, u"LETTER9X", 1174, 0x520, 17},     {16, u"NUMBERXP", 1177, 0x520, 18},
    {17, u"NUMBERLINUX", 1176, 0x520, 20},
};

// Ids and text numbers have their own meaning here: column 4 is the disk's number, while in the
// partition table it is the capacity.
constexpr Column kDiskColumns[] = {
    {0, u"NAME", 423, 0x920, -1},
    {2, u"CAPACITY", 1179, 0x122, 1},
    {3, u"MODEL", 422, 0x120, 4},
    {4, u"NUMBER", 1175, 0x520, 2},
    {5, u"IFACE", 421, 0x120, 5},
};

template <size_t N>
bool describeFrom(const Column (&table)[N], FXKColumnInfo& info) {
  // A miss leaves info untouched, so the caller can hand the same struct on to the base class.
  for (const Column& c : table) {
    if (c.id != info.id) continue;
    info.key = FXWString(c.key);
    info.title = messageText(c.title);
    info.flags = c.flags;
    info.icon = nullptr;
    return true;
  }
  return false;
}

// Reduces a 64-bit difference to -1, 0 or 1. Returned as a plain int, a difference of 4294967296
// would typically be cut to 0 and read as equal.
int sign(int64_t v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

}  // namespace

FXIMPLEMENT(FXKPvPartitionListItem, FXKPvListViewItem, nullptr, 0)
FXIMPLEMENT(FXKPvDiskListItem, FXKPvListViewItem, nullptr, 0)
FXDEFMAP(FXKPvPartitionList) FXKPvPartitionListMap[] = {
    FXMAPFUNC(SEL_COMMAND, FXKIconList::ID_REFRESH, FXKPvPartitionList::onCmdRefresh),
};
// The class's own map is searched before the base's, so ID_REFRESH lands in the handler here and
// not in FXKIconList's.
FXIMPLEMENT(FXKPvPartitionList, FXKPvListView, FXKPvPartitionListMap, ARRAYNUMBER(FXKPvPartitionListMap))
FXDEFMAP(FXKPvDiskList) FXKPvDiskListMap[] = {
    FXMAPFUNC(SEL_COMMAND, FXKIconList::ID_REFRESH, FXKPvDiskList::onCmdRefresh),
};
FXIMPLEMENT(FXKPvDiskList, FXKPvListView, FXKPvDiskListMap, ARRAYNUMBER(FXKPvDiskListMap))

namespace {

// The views over the engine: a repaint alone would keep showing what the start read.
void rescanAndRebuild(FXWindow* list, FXKBrowser* browser) {
  // The rescan has to come before the rebuild, or the rows would be made from the old data.
  // Without services the browser is still refreshed, with every mask bit set.
  if (FXKAppServices* services = FXKAppServices::current()) services->rescanDisks(list->getShell());
  browser->refresh(static_cast<uint32_t>(-1));
}

}  // namespace

long FXKPvPartitionList::onCmdRefresh(FXObject*, FXSelector, void*) {
  rescanAndRebuild(this, browser);
  return 1;
}

long FXKPvDiskList::onCmdRefresh(FXObject*, FXSelector, void*) {
  rescanAndRebuild(this, browser);
  return 1;
}

void FXKPvPartitionListItem::updateCells() {
  // The base runs first so that the table's texts have the last word. Column 0 is not in the table
  // and keeps what the base gave it.
  FXKPvListViewItem::updateCells();
  auto* pv = dynamic_cast<FXKPvBrowserItem*>(item);
  if (!pv) return;
  FXWString text;
  for (const Column& c : kPartitionColumns)
    if (pv->getText(c.text, text)) setText(c.id, text);
}

void FXKPvPartitionListItem::draw(FXKPaint& paint, const FXRectangle& rect) {
  if (item->kind() != KIND_DISK) {
    FXKPvListViewItem::draw(paint, rect);
    return;
  }
  // A disk among the rows stands as a caption over its partitions.
  auto* l = static_cast<FXKIconList*>(getWindow());
  const FXWString caption = getColumnText(0);
  // The foreground colour serves first for the fill and then for the text, so these calls can't be
  // reordered freely.
  paint.dc.setForeground(l->listBack);
  paint.fill(rect.x, rect.y, rect.w, rect.h);
  paint.dc.setFont(l->groupFont());
  paint.dc.setForeground(l->captionColor);
  paint.dc.setBackground(l->listBack);
  paint.imageText(20, l->groupFont()->getFontAscent() + 2, fx(caption));
}

void FXKPvDiskListItem::updateCells() {
  FXKPvListViewItem::updateCells();
  auto* pv = dynamic_cast<FXKPvBrowserItem*>(item);
  if (!pv) return;
  FXWString text;
  for (const Column& c : kDiskColumns) {
    if (c.text < 0 || !pv->getText(c.text, text)) continue;
    // Column 5 joins two texts: text 6 is appended directly to text 5. If text 6 yields nothing,
    // text 5 stands alone.
    if (c.id == 5) {
      FXWString location;
      pv->getText(6, location);
      text = text + location;
    }
    setText(c.id, text);
  }
}

bool FXKPvPartitionList::describeColumn(FXKColumnInfo& info) const {
  return describeFrom(kPartitionColumns, info) || FXKPvListView::describeColumn(info);
}

void FXKPvPartitionList::addDefaultColumns() {
  // Id 0 is missing from the table, so that column appears if the base class can describe it.
  // Sorting comes after the loop because column 2 must be in the header by then.
  for (int32_t id = 0; id <= 17; ++id) {
    FXKColumnInfo info;
    info.id = id;
    if (describeColumn(info)) header->appendColumn(info, false);
  }
  sortByColumnId(2);
}

FXKBrowserViewItem* FXKPvPartitionList::createItem(FXKBrowserViewGroup* group, FXKBrowserItem* item) {
  return new FXKPvPartitionListItem(group, item);
}

bool FXKPvPartitionList::acceptItem(const FXKBrowserItem* item) const {
  const int32_t k = item->kind();
  // A range test that relies on the order of the kind constants: a new kind placed between these
  // two would be accepted as well.
  if (k < KIND_HOLDER || k > KIND_LOGICAL) return false;
  const auto* pv = dynamic_cast<FXKPvBrowser*>(browser);
  return !pv || !pv->isDisabled(item);
}

int FXKPvPartitionList::compareItems(const FXKBrowserViewItem* ra, const FXKBrowserViewItem* rb, int index) const {
  const auto* a = dynamic_cast<const FXKPvHolder*>(ra->item);
  const auto* b = dynamic_cast<const FXKPvHolder*>(rb->item);
  // The index is a position in the header, not a column id, and must be checked before info(index)
  // is read. Rows that aren't both holders are compared by the base.
  if (!a || !b || index < 0 || index >= header->getNumItems()) return FXKPvListView::compareItems(ra, rb, index);
  auto used = [](const FXKPvHolder* h) { return static_cast<int32_t>(h->size - h->free); };
  // A missing letter counts as the largest value, so C (67) compares less than a partition without
  // one.
  auto letterOf = [](UChar l) -> int64_t { return l ? l : 0x7fffffff; };
  switch (header->info(index).id) {
    case 1: {
      // The active flag outweighs the kind: an active logical partition compares greater than an
      // inactive primary one. With equal flags, primary is greater than any other kind.
      const bool aa = a->flags & FXKPvHolder::FLAG_ACTIVE, ba = b->flags & FXKPvHolder::FLAG_ACTIVE;
      if (aa != ba) return aa ? 1 : -1;
      const bool ap = a->kind() == KIND_PRIMARY, bp = b->kind() == KIND_PRIMARY;
      return ap == bp ? 0 : ap ? 1 : -1;
    }
    case 2: return sign(letterOf(a->letter) - letterOf(b->letter));
    case 14: return sign(letterOf(a->letter2) - letterOf(b->letter2));
    case 15: return sign(letterOf(a->letter3) - letterOf(b->letter3));
    // Widening the left operand first makes the subtraction 64-bit: 2000000000 minus -2000000000
    // gives 4000000000, which would overflow 32 bits.
    case 4: return sign(int64_t{static_cast<int32_t>(a->size)} - static_cast<int32_t>(b->size));
    case 5:
    case 6: return sign(int64_t{a->free} - b->free);
    case 7:
    case 8: return sign(int64_t{used(a)} - used(b));
    case 10: return sign(int64_t{a->type} - b->type);
    case 11: return sign(int64_t{static_cast<int32_t>(a->number)} - static_cast<int32_t>(b->number));
    case 12: return sign(int64_t{static_cast<int32_t>(a->begin)} - static_cast<int32_t>(b->begin));
    case 13:
      return sign(int64_t{static_cast<int32_t>(a->begin + a->size)} - static_cast<int32_t>(b->begin + b->size));
    default: return FXKPvListView::compareItems(ra, rb, index);
  }
}

bool FXKPvDiskList::describeColumn(FXKColumnInfo& info) const {
  return describeFrom(kDiskColumns, info) || FXKPvListView::describeColumn(info);
}

void FXKPvDiskList::addDefaultColumns() {
  for (const Column& c : kDiskColumns) {
    FXKColumnInfo info;
    info.id = c.id;
    if (describeColumn(info)) header->appendColumn(info, false);
  }
}

FXKBrowserViewItem* FXKPvDiskList::createItem(FXKBrowserViewGroup* group, FXKBrowserItem* item) {
  return new FXKPvDiskListItem(group, item);
}

bool FXKPvDiskList::setRoot(const FXKBrowserItem* item) {
  const FXKBrowserItem* computer = item;
  // Climbs from a partition or disk to the computer above it, so selecting either still lists all
  // the computer's disks. The climb ends at an item that isn't a FXKPvBrowserItem. A null item or
  // a failed climb falls back to the browser's root, and with no root the call returns false and
  // changes nothing.
  while (computer && computer->kind() != KIND_COMPUTER) {
    const auto* pv = dynamic_cast<const FXKPvBrowserItem*>(computer);
    computer = pv ? pv->parent() : nullptr;
  }
  if (!computer) computer = browser->rootItem();
  if (!computer) return false;
  return FXKPvListView::setRoot(computer);
}
