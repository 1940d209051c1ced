/*
 * Builds a tree of property pages for the browser's current item and fills the selected page with
 * labels and values read from the engine. refresh() makes the page items, fillTree() mirrors them
 * as tree entries, and showPage() has the chosen item build its widgets through createPage(). When
 * a partition's figures need a check, refresh() queues a chore, onStart() passes it to
 * beginWork(), and checkDone() shows the result. The flags due, busy and working mark a check that
 * is queued, under way for the view, and still running in the worker. While busy is set the engine
 * belongs to the worker, so pages show a waiting text and tree rebuilds are kept in missed.
 */
#include "gui/views/property_view.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "app/catalog.h"
#include "app/text_format.h"
#include "engine/typed/partition_properties.h"
#include "generic/fs_kind.h"
#include "gui/app_services.h"
#include "gui/browser.h"
#include "gui/browser_item.h"
#include "gui/display_text.h"
#include "gui/views/icon_list.h"

using namespace FX;

namespace {

// The formatter takes a double, so counts are exact up to 2^53 and larger ones are rounded.
FXWString num(uint64_t value) { return formatNumber(defaultNumberFormat(), static_cast<double>(value)); }
FXWString size(uint64_t bytes) { return formatSize(static_cast<double>(bytes)); }
// "{0} ({1} sectors)" and "{0} ({1})".
FXWString sizeWithSectors(uint64_t sectors, uint64_t sectorSize) {
  // The product is made in 64 bits: 8388608 sectors of 512 bytes are 4294967296 bytes, one more
  // than 32 bits can hold.
  return formatMessage2(messageText(MSG_SIZE_WITH_SECTORS), size(sectors * sectorSize), num(sectors));
}
FXWString sizeWithCount(uint64_t bytes, uint64_t count) { return formatMessage2(messageText(MSG_SIZE_WITH_COUNT), size(bytes), num(count)); }

FXWString chsText(uint32_t sector) {
  const chs_text chs = chsOfSector(sector);
  // The order here fixes the placeholders of the message: {0} is the absolute sector, {1} the
  // cylinder, {2} the head and {3} the sector of the chs address.
  const FXFormattable arguments[] = {FXFormattable(num(sector)), FXFormattable(num(chs.cylinder)),
                                     FXFormattable(num(chs.head)), FXFormattable(num(chs.sector))};
  FXWString out;
  UErrorCode status = U_ZERO_ERROR;
  formatPattern(messageText(MSG_CHS_ADDRESS), arguments, 4, out, status);
  // If the pattern can't be formatted, the plain sector number still gives the row a usable value.
  return U_FAILURE(status) ? num(sector) : out;
}

// The value becomes argument {0} of the message. Callers pass 0 or 1 and leave the wording to the
// catalog.
FXWString choice(uint32_t pattern, int value) {
  FXWString out;
  return out.formatMessage(messageText(pattern), FXFormattable(value));
}

// One catalog message holds the labels of a whole page, separated by tabs and counted from 0. The
// numbers used in the createPage() methods must therefore match the order in that message.
FXWString field(uint32_t labels, int n) { return messageText(labels).section(u'\t', n); }

FXWString letterText(UChar letter) {
  // A zero letter means that none is assigned; otherwise 'C' becomes "C:".
  if (!letter) return messageText(MSG_NONE);
  FXWString out(letter);
  out.append(u':');
  return out;
}

void addLabel(FXComposite* host, const FXWString& text) {
  // The host owns the label as its child window, so clearing the page in showPage() deletes it.
  new FXLabel(host, fx(text), nullptr, JUSTIFY_LEFT | LAYOUT_LEFT, 0, 0, 0, 0, 2, 2, 2, 2);
}

// "Calculating, please wait..." while the check runs, "Information is unavailable" when it failed.
FXWString pendingText(const PartitionProperties& facts) {
  // An error of 0 is read as "still running", so callers must test checked before they ask for
  // this text.
  return messageText(facts.checkError != 0 ? MSG_INFORMATION_UNAVAILABLE : MSG_CALCULATING_PLEASE_WAIT);
}

// Kinds 1 to 6 get the detail pages and the check. Any other kind, such as 0 or 7, is shown with
// sizes and block figures alone.
bool isFileSystem(int32_t kind) { return kind >= 1 && kind <= 6; }

}  // namespace

// ---- the generic item

FXKPropertyItem::~FXKPropertyItem() {
  // An item owns its children, so deleting a top item frees its whole branch. A child must not be
  // put in the view's items list as well, or it would be deleted twice.
  for (FXKPropertyItem* child : children) delete child;
}

void FXKPropertyItem::setHost(FXComposite* host) {
  pageHost = host;
  // The previous table was a child of the page that showPage() has just emptied. Without this
  // reset, addRow() would write to a deleted list when a page is shown a second time.
  table = nullptr;
}

void FXKPropertyItem::createPage(FXComposite* host) {
  new FXLabel(host, fx(caption()), icon(), JUSTIFY_LEFT | LAYOUT_LEFT, 0, 0, 0, 0, 2, 2, 2, 2);
}

FXKSimpleList* FXKPropertyItem::createTable(FXComposite* host) {
  auto* list = new FXKSimpleList(host, LAYOUT_FILL_X | LAYOUT_FILL_Y | FXKIconList::LIST_UNSORTED, nullptr, 0);
  list->appendColumn(messageText(MSG_ITEM_COLUMN), 0x1920, 0);
  list->appendColumn(messageText(MSG_VALUE_COLUMN), 0x1920, 1);
  list->setSelectionMode(16);
  list->setBackColor(host->getBackColor());
  return list;
}

void FXKPropertyItem::addRow(const FXWString& label, const FXWString& value) {
  // Rows added before setHost() has given the item a page are dropped.
  if (!pageHost) return;
  // The table is made with the first row, so a page made of labels alone, such as the error page,
  // has no empty list on it.
  if (!table) table = createTable(pageHost);
  auto* row = static_cast<FXKIconItem*>(table->appendItem(label));
  row->setText(1, value);
}

// ---- tree and view

FXIMPLEMENT(FXKPropertyTreeList, FXTreeList, nullptr, 0)

FXint FXKPropertyTreeList::getDefaultWidth() { return std::max<FXint>(FXTreeList::getDefaultWidth(), 200); }

FXDEFMAP(FXKPropertyView) FXKPropertyViewMap[] = {
    FXMAPFUNC(SEL_CHANGED, FXKPropertyView::ID_TREE, FXKPropertyView::onTreeChanged),
};
FXIMPLEMENT(FXKPropertyView, FXComposite, FXKPropertyViewMap, ARRAYNUMBER(FXKPropertyViewMap))

FXKPropertyView::FXKPropertyView(FXComposite* parent_window, FXKBrowser* owner_browser, FXuint opts, FXint x,
                                 FXint y, FXint w, FXint h)
    : FXComposite(parent_window, opts, x, y, w, h), browser(owner_browser) {
  auto* splitter = new FXSplitter(this, SPLITTER_HORIZONTAL | LAYOUT_FILL_X | LAYOUT_FILL_Y);
  // Without this option tree stays null, which the methods that use the tree test for.
  if (opts & PROPERTYVIEW_TREE) {
    auto* left = new FXHorizontalFrame(splitter, FRAME_SUNKEN | FRAME_THICK | LAYOUT_FILL_X | LAYOUT_FILL_Y, 0, 0,
                                       0, 0, 0, 0, 0, 0, 4, 4);
    tree = new FXKPropertyTreeList(left, this, ID_TREE,
                                   TREELIST_BROWSESELECT | TREELIST_SHOWS_LINES | TREELIST_SHOWS_BOXES |
                                       TREELIST_ROOT_BOXES | LAYOUT_FILL_X | LAYOUT_FILL_Y);
  }
  auto* right = new FXVerticalFrame(splitter, LAYOUT_FILL_X | LAYOUT_FILL_Y, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4);
  pageHost = new FXHorizontalFrame(right, FRAME_SUNKEN | FRAME_THICK | LAYOUT_FILL_X | LAYOUT_FILL_Y, 0, 0, 0, 0,
                                   DEFAULT_PAD, DEFAULT_PAD, DEFAULT_PAD, DEFAULT_PAD, 4, 4);
  strip = new FXHorizontalFrame(right, LAYOUT_FILL_X | LAYOUT_BOTTOM, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
  new FXLabel(strip, catalogFX(MSG_CALCULATING));
  bar = new FXKProgressBar(strip, nullptr, 0, PROGRESSBAR_NORMAL | FRAME_SUNKEN | FRAME_THICK | LAYOUT_FILL_X | LAYOUT_FILL_Y,
                          0, 0, 0, 0, 2, 2, 2, 2);
  // A total of 100 lets setProgress() pass percentages straight through.
  bar->setTotal(100);
  strip->hide();
  show();
}

FXKPropertyView::~FXKPropertyView() { clearItems(); }

void FXKPropertyView::clearItems() {
  // Tree entries carry plain pointers to the items, so the entries go before the items are
  // deleted. Passing false keeps the tree from sending messages about entries that are going away.
  if (tree) tree->clearItems(false);
  for (FXKPropertyItem* item : items) delete item;
  items.clear();
}

void FXKPropertyView::layout() {
  // The splitter is the single direct child and takes the whole area; the frames inside it do the
  // rest of the layout.
  if (FXWindow* page = getFirst()) page->position(0, 0, width, height);
  flags &= ~FLAG_DIRTY;
}

// Pages are built when shown, so the view asks for room for a page of rows beside the tree.
FXint FXKPropertyView::getDefaultWidth() { return std::max<FXint>(getFirst() ? getFirst()->getDefaultWidth() : 1, 520); }
FXint FXKPropertyView::getDefaultHeight() { return std::max<FXint>(getFirst() ? getFirst()->getDefaultHeight() : 1, 300); }

void FXKPropertyView::beginWork() {
  // A hidden strip takes no room, so showing it needs a recalc() to make the page area give up
  // some height.
  strip->show();
  recalc();
}

void FXKPropertyView::endWork() {
  strip->hide();
  recalc();
}

void FXKPropertyView::setProgress(FXint percent) { bar->setProgress(static_cast<FXuint>(percent)); }
FXint FXKPropertyView::progress() const { return static_cast<FXint>(bar->getProgress()); }

void FXKPropertyView::showCurrentPage() {
  // With no tree or no current entry, the page on screen stays as it is.
  if (!tree || !tree->getCurrentItem()) return;
  showPage(static_cast<FXKPropertyItem*>(tree->getCurrentItem()->getData()));
}

void FXKPropertyView::showPage(FXKPropertyItem* item) {
  // Deleting a child unlinks it from the host, so getFirst() moves on to the next one until the
  // page is empty. destroy() releases the window's resources before the object goes.
  while (FXWindow* child = pageHost->getFirst()) {
    child->destroy();
    delete child;
  }
  // A null item leaves an empty page.
  if (!item) return;
  // The host must be set before createPage(), because addRow() puts its table there.
  item->setHost(pageHost);
  item->createPage(pageHost);
  // Widgets added to a window that already exists on screen must be created explicitly. Before
  // that the id is 0, and they are created together with the view.
  if (pageHost->id()) pageHost->create();
  pageHost->recalc();
  pageHost->layout();
}

void FXKPropertyView::fillTree() {
  if (!tree) return;
  tree->clearItems(false);
  struct Insert {
    FXKPropertyView* view;
    void operator()(FXTreeItem* parent, FXKPropertyItem* item) const {
      FXIcon* picture = item->icon();
      if (picture && view->id()) picture->create();
      // The item pointer is stored as the entry's data; onTreeChanged() and showCurrentPage() cast
      // it back to find the page.
      FXTreeItem* entry = view->tree->appendItem(parent, fx(item->caption()), picture, picture, item, true);
      // Children are added by recursion before the entry is expanded, so the branch opens with its
      // contents in place.
      for (FXKPropertyItem* child : item->childItems()) (*this)(entry, child);
      view->tree->expandTree(entry, false);
    }
  };
  for (FXKPropertyItem* item : items) Insert{this}(nullptr, item);
  if (FXTreeItem* top = tree->getFirstItem()) {
    // Setting the current item with false sends no SEL_CHANGED, so onTreeChanged() does not run
    // and the first page has to be shown directly below.
    tree->setCurrentItem(top, false);
    tree->selectItem(top, true);
    showPage(static_cast<FXKPropertyItem*>(top->getData()));
  }
}

long FXKPropertyView::onTreeChanged(FXObject*, FXSelector, void* ptr) {
  // A null pointer means that no entry is current, and the page is then left alone.
  if (auto* entry = static_cast<FXTreeItem*>(ptr)) showPage(static_cast<FXKPropertyItem*>(entry->getData()));
  return 1;
}

// ---- the partition-manager pages

FXKPvBrowserItem* FXKPvPropertyItem::currentOfKind(int32_t low, int32_t high) const {
  // The cast gives null for a missing browser, an empty selection or an item of another family, so
  // callers have one null case to handle.
  const auto* current = dynamic_cast<const FXKPvBrowserItem*>(browser ? browser->currentItem() : nullptr);
  if (!current || current->kind() < low || current->kind() > high) return nullptr;
  // The browser owns its current item; the pages read it as it stands and load it once.
  auto* item = const_cast<FXKPvBrowserItem*>(current);
  // The item is selected both before and after loading, so it is the selected one when the caller
  // goes on to read, whatever load() selects on its way.
  item->select();
  item->load();
  item->select();
  return item;
}

FXWString FXKPvPropertyItem::caption() const { return page == 0 ? messageText(MSG_GENERAL_PAGE) : FXWString(); }

void FXKPvPropertyItem::createPage(FXComposite* host) {
  // Page 0 needs a current item; without one the page stays blank.
  if (page != 0 || !browser || !browser->currentItem()) return;
  auto* frame = new FXVerticalFrame(host, LAYOUT_FILL_X | LAYOUT_FILL_Y, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
  const FXKBrowserItem* current = browser->currentItem();
  new FXLabel(frame, fx(browser->itemName(current)), browser->itemIcon(current, 2), JUSTIFY_LEFT | ICON_BEFORE_TEXT,
              0, 0, 0, 0, 2, 2, 2, 2);
  FXString description = fx(browser->itemDescription(current));
  new FXLabel(frame, description, nullptr, JUSTIFY_LEFT, 0, 0, 0, 0, 2, 2, 2, 2);
}

FXWString FXKPvParitionProperty::caption() const {
  // Pages count from 1, so entry 0 is a filler: page 1 gives message 1256 and page 3 gives 1241. A
  // new page needs an entry here and a wider range check in both caption() and createPage().
  static const uint32_t kCaption[] = {0, 1256, 1258, 1241, 1251, 1243, 1242, 1250, 1247, 1253, 1245, 1267};
  if (page >= 1 && page <= 11) return messageText(kCaption[page]);
  return FXKPvPropertyItem::caption();
}

void FXKPvParitionProperty::createPage(FXComposite* host) {
  if (page < 1 || page > 11) return FXKPvPropertyItem::createPage(host);
  // The range covers the holder kinds. If the current item has changed to something else since the
  // tree was made, the result is null and the page stays empty.
  auto* holder = dynamic_cast<FXKPvHolder*>(currentOfKind(KIND_HOLDER, KIND_LOGICAL));
  if (!holder) return;
  // The location and the letters are the holder's own; the other pages show its file system's facts.
  PartitionProperties facts;
  if (page >= 3) facts = ReadPartitionProperties(holder->disk, holder->id).value;
  const uint64_t S = facts.sectorSize;
  const int32_t kind = holder->fs;
  const bool checked = facts.checked;
  FXWString text;
  switch (page) {
    case 1: {
      const uint32_t labels = 1257;
      // The last sector is worked out in 64 bits: a start of 2048 and a size of 1000 give 3047. A
      // size of 0 has no last sector, and one beyond 32 bits can't be passed to chsText(), so the
      // row is then left out.
      const uint64_t last = uint64_t{holder->begin} + holder->size - 1;
      addRow(field(labels, 0), chsText(holder->begin));
      if (holder->size != 0 && last <= UINT32_MAX) addRow(field(labels, 1), chsText(static_cast<uint32_t>(last)));
      addRow(field(labels, 2), num(holder->size));
      break;
    }
    case 2: {
      const uint32_t labels = 1259;
      addRow(field(labels, 0), letterText(holder->letter));
      addRow(field(labels, 1), letterText(holder->letter2));
      addRow(field(labels, 2), letterText(holder->letter3));
      // getText() returns false when it has no text for a column, and the row is then left out.
      if (holder->getText(19, text)) addRow(field(labels, 3), text);
      if (holder->getText(21, text)) addRow(field(labels, 4), text);
      break;
    }
    case 3: {
      const uint32_t labels = 1249;
      const FXWString fsSize = sizeWithSectors(facts.fileSystemSize, S);
      // Name, label and serial number apply to known file systems; other kinds show their size
      // alone.
      if (isFileSystem(kind)) {
        if (holder->getText(6, text)) addRow(field(labels, 0), text);
        if (!holder->label.isEmpty()) addRow(field(labels, 1), holder->label);
        const FXWString serial = serialNumberText();
        if (!serial.isEmpty()) addRow(field(labels, 2), serial);
      }
      addRow(field(labels, 3), fsSize);
      // For a known file system the useful size waits for the check. For other kinds the full size
      // is repeated in this row, as there is nothing to subtract.
      if (isFileSystem(kind)) {
        // A useful size the engine did not give (0) is left out, never shown as "0 bytes".
        if (!checked)
          addRow(field(labels, 4), pendingText(facts));
        else if (holder->useful != 0 && holder->getText(23, text))
          addRow(field(labels, 4), text);
      } else
        addRow(field(labels, 4), fsSize);
      break;
    }
    case 4: {
      const uint32_t labels = 1252;
      if (kind >= FS_NTFS && kind <= 6) addRow(field(labels, 0), sizeWithSectors(facts.bootSectors, S));
      if (kind == 5 || kind == 6) {
        addRow(field(labels, 1), sizeWithSectors(facts.fatSectors, S));
        addRow(field(labels, 2), num(facts.fatCount));
      }
      if (kind == 5) {
        const uint64_t entries = facts.rootEntries;
        // Entries take 32 bytes each and the total is rounded up to whole sectors. With 512-byte
        // sectors, 500 entries are 16000 bytes, which becomes 32 sectors or 16384 bytes.
        addRow(field(labels, 3), sizeWithCount((entries * 32 + S - 1) / S * S, entries));
      }
      if (kind == 5 || kind == 6) addRow(field(labels, 4), num(facts.rootEntriesUsed));
      // The journal has its own label for NTFS, field 5, while kinds 1 and 2 share field 6.
      if (kind == 1 || kind == 2 || kind == FS_NTFS) {
        const uint64_t journal = facts.journalSectors;
        // A journal the engine found no size for is left out rather than shown as empty.
        if (journal != 0) addRow(field(labels, kind == FS_NTFS ? 5 : 6), sizeWithSectors(journal, S));
      }
      if (kind == 2 || kind == 3) {
        addRow(field(labels, 7), choice(MSG_ON_OFF, facts.sparseSuperblocks ? 1 : 0));
        addRow(field(labels, 8), choice(MSG_ON_OFF, facts.fileTypesInFolders ? 1 : 0));
        addRow(field(labels, 9), choice(MSG_ON_OFF, facts.largeFiles ? 1 : 0));
      }
      break;
    }
    case 5:
    // Pages 5 and 6 differ in their captions; the rows are the same. refresh() gives a partition
    // one of the two by its file system.
    case 6: {
      const uint32_t labels = 1244;
      // Block size in bytes: 512-byte sectors with 8 sectors to a block give 4096. The counts
      // below are multiplied by it in 64 bits.
      const uint64_t K = S * facts.blockSectors;
      addRow(field(labels, 0), size(K));
      const uint64_t total = facts.blocks;
      addRow(field(labels, 1), sizeWithCount(total * K, total));
      // Free space only where the engine knows it (never for a file system it does not read).
      if (isFileSystem(kind) && facts.freeKnown) {
        const uint64_t free = facts.blocksFree;
        addRow(field(labels, 2), sizeWithCount(free * K, free));
      }
      const uint64_t bad = facts.blocksBad;
      // The row for bad blocks appears when there are some, so a missing row stands for zero.
      if (bad != 0) addRow(field(labels, 3), sizeWithCount(bad * K, bad));
      break;
    }
    case 7:
    case 8: {
      // Like pages 5 and 6, these two differ in caption alone. The sizes are record counts times
      // the record size: 1000 records of 256 bytes are 256000 bytes.
      const uint32_t labels = 1248;
      const uint64_t I = facts.inodeBytes;
      addRow(field(labels, 0), size(I));
      const uint64_t total = facts.inodes, free = facts.inodesFree;
      addRow(field(labels, 1), sizeWithCount(total * I, total));
      addRow(field(labels, 2), sizeWithCount(free * I, free));
      if (kind == 2 || kind == 3) {
        const uint64_t bytes = facts.bytesPerInode;
        // The same number is passed twice on purpose: first as a scaled size, then as the exact
        // count of bytes.
        addRow(field(labels, 3), sizeWithCount(bytes, bytes));
      }
      break;
    }
    case 9: {
      // These counts come from the check, so until it has succeeded one label takes the place of
      // the table.
      if (!checked) {
        addLabel(host, pendingText(facts));
        break;
      }
      const uint32_t labels = 1254;
      addRow(field(labels, 0), num(facts.files));
      addRow(field(labels, 1), num(facts.folders));
      // The ranges nest: kinds 1 to 3 get every row, kind 4 stops after the hard links, and kinds
      // 5 and 6 show files and folders alone.
      if (kind >= 1 && kind <= 4) addRow(field(labels, 2), num(facts.hardLinks));
      if (kind >= 1 && kind <= 3) {
        addRow(field(labels, 3), num(facts.symbolicLinks));
        addRow(field(labels, 4), num(facts.blockDevices));
        addRow(field(labels, 5), num(facts.characterDevices));
        addRow(field(labels, 6), num(facts.sockets));
        addRow(field(labels, 7), num(facts.fifos));
      }
      break;
    }
    case 10: {
      const uint32_t error = facts.checkError;
      // No error alone does not mean a good result: the check may still be running, so checked
      // decides which text appears.
      if (error == 0) {
        addLabel(host, messageText(checked ? MSG_NO_ERRORS_FOUND : MSG_CALCULATING_PLEASE_WAIT));
      } else {
        FXWString why = currentFsErrorWhy(error, facts.checkErrorText.c_str());
        // When no explanation is found for the code, its number is shown in the message instead.
        if (why.isEmpty()) why = num(error);
        text.formatMessage(messageText(MSG_FILE_SYSTEM_ERROR), FXFormattable(why));
        addLabel(host, text);
      }
      break;
    }
    case 11: {
      const uint32_t labels = 1239, bits = facts.structureErrors;
      // Several bits can be set at once, and each one found adds its own label in the order of
      // this table. refresh() adds this page when at least one bit is set.
      static const struct {
        uint32_t bit;
        int field;
      } kOrder[] = {{kStructureOverlapping, 0}, {kStructureNoSignature, 1}, {kStructureReadError, 2}, {kStructureWriteError, 3}};
      for (const auto& o : kOrder)
        if (bits & o.bit) addLabel(host, field(labels, o.field));
      break;
    }
    default: break;
  }
}

FXWString FXKPvDiskProperty::caption() const {
  if (page == 1) return messageText(MSG_SPECIAL_PAGE);
  if (page == 2) return messageText(MSG_GEOMETRY_PAGE);
  return FXKPvPropertyItem::caption();
}

void FXKPvDiskProperty::createPage(FXComposite* host) {
  if (page != 1 && page != 2) return FXKPvPropertyItem::createPage(host);
  // The same kind as both limits admits nothing but a disk.
  auto* disk = dynamic_cast<FXKPvDisk*>(currentOfKind(KIND_DISK, KIND_DISK));
  if (!disk) return;
  FXWString text;
  const DiskProperties facts = ReadDiskProperties(disk->disk).value;
  if (page == 1) {
    const uint32_t labels = 1238;
    // Text columns 3 to 5 map to label fields 0 to 2, and an empty text leaves its row out.
    for (int column = 3; column <= 5; ++column)
      if (disk->getText(column, text) && !text.isEmpty()) addRow(field(labels, column - 3), text);
    const uint32_t type = facts.interfaceType;
    const uint32_t hostNumber = facts.interfaceHost, bus = facts.interfaceBus, target = facts.interfaceTarget;
    // Types 2 and 3 name their bus and target by a choice of two, where any non-zero value picks
    // the second. Other types show the plain numbers under fields 6 to 8, and type 0 adds no rows.
    if (type == 2 || type == 3) {
      addRow(field(labels, 3), num(hostNumber));
      addRow(field(labels, 4), choice(MSG_PRIMARY_SECONDARY, bus ? 1 : 0));
      addRow(field(labels, 5), choice(MSG_MASTER_SLAVE, target ? 1 : 0));
    } else if (type != 0) {
      addRow(field(labels, 6), num(hostNumber));
      addRow(field(labels, 7), num(bus));
      addRow(field(labels, 8), num(target));
    }
  } else {
    const uint32_t labels = 1236;
    addRow(field(labels, 0), num(facts.sectorsPerTrack));
    addRow(field(labels, 1), num(facts.heads));
    addRow(field(labels, 2), num(facts.cylinders));
    // The whole disk, also past the 2^32 sectors the table addresses.
    addRow(field(labels, 3), size(disk->sectors * facts.sectorSize));
  }
}

// ---- the partition-manager view and its background check

FXDEFMAP(FXKPvPropertyView) FXKPvPropertyViewMap[] = {
    FXMAPFUNC(SEL_COMMAND, FXKPvPropertyView::ID_CHECK_PROGRESS, FXKPvPropertyView::onCheckProgress),
    FXMAPFUNC(SEL_CHORE, FXKPvPropertyView::ID_START, FXKPvPropertyView::onStart),
};
FXIMPLEMENT(FXKPvPropertyView, FXKPropertyView, FXKPvPropertyViewMap, ARRAYNUMBER(FXKPvPropertyViewMap))

FXKPvPropertyView::FXKPvPropertyView(FXComposite* parent_window, FXKBrowser* owner_browser, FXuint opts, FXint x,
                                     FXint y, FXint w, FXint h)
    : FXKPropertyView(parent_window, owner_browser, opts, x, y, w, h) {}

FXKPvPropertyView::~FXKPvPropertyView() {
  // This must run here, while the object is still of this class, since the base destructor can't
  // reach this override. It removes a queued chore that would call a deleted view, and waits for
  // the worker, which still writes to working.
  endWork();
}

// Bits 0x11 ask for a new tree and bit 0x400 for a rebuild of the page on screen. During a check a
// mask of 0x411 is split: 0x11 goes into missed for checkDone(), and 0x400 goes on and shows the
// waiting text.
void FXKPvPropertyView::refresh(uint32_t mask) {
  if (busy && (mask & 0x11)) {
    // The tree is made from the engine, which the check holds: made again when the check ends.
    missed |= mask & 0x11;
    mask &= ~0x11u;
  }
  if (mask & 0x11) {
    // The old items go even when no suitable item is current, so the view doesn't keep pages of
    // something no longer selected.
    clearItems();
    const auto* current = dynamic_cast<const FXKPvBrowserItem*>(browser ? browser->currentItem() : nullptr);
    if (current) {
      auto* general = new FXKPvPropertyItem(browser, 0);
      items.push_back(general);
      const int32_t kind = current->kind();
      if (kind >= KIND_HOLDER && kind <= KIND_LOGICAL) {
        general->addChild(new FXKPvParitionProperty(browser, 1));
        auto* holder = const_cast<FXKPvHolder*>(dynamic_cast<const FXKPvHolder*>(current));
        if (holder) {
          holder->select();
          holder->load();
        }
        // Other holder kinds have a location but no file-system pages.
        const bool partition = holder && (holder->kind() == KIND_PRIMARY || holder->kind() == KIND_LOGICAL);
        // What the engine knows of the partition's file system: which pages it has, whether a check is due.
        EngineResult<PartitionProperties> facts;
        if (partition) {
          facts = ReadPartitionProperties(holder->disk, holder->id);
          general->addChild(new FXKPvParitionProperty(browser, 2));
          auto* fsPage = new FXKPvParitionProperty(browser, 3);
          items.push_back(fsPage);
          const int32_t fs = holder->fs;
          if (isFileSystem(fs)) fsPage->addChild(new FXKPvParitionProperty(browser, 4));
          // Page 5 serves kinds from FS_NTFS to 6 and page 6 the rest, unknown kinds included.
          fsPage->addChild(new FXKPvParitionProperty(browser, fs >= FS_NTFS && fs <= 6 ? 5 : 6));
          if (fs >= 2 && fs <= FS_NTFS) fsPage->addChild(new FXKPvParitionProperty(browser, fs == FS_NTFS ? 7 : 8));
          if (isFileSystem(fs)) fsPage->addChild(new FXKPvParitionProperty(browser, 9));
          fsPage->addChild(new FXKPvParitionProperty(browser, 10));
          // Structure errors get a top-level entry of their own, beside the general and
          // file-system pages.
          if (facts.value.structureErrors != 0) items.push_back(new FXKPvParitionProperty(browser, 11));
        }
        fillTree();
        if (holder) holder->select();
        // Only a file system the engine reads has figures a check can gather.
        if (partition && facts.ok() && isFileSystem(holder->fs) && !facts.value.checked && facts.value.checkError == 0 &&
            !busy && !due) {
          // The base version is called by name because it just shows the strip; the override would
          // start the check at once, inside this refresh. A check that has failed leaves a
          // non-zero checkError, so it isn't queued again here.
          FXKPropertyView::beginWork();
          due = true;
          // The chore runs once the event loop is idle, and due keeps later refreshes from queuing
          // a second one.
          getApp()->addChore(this, ID_START);
        }
      } else if (kind == KIND_DISK) {
        general->addChild(new FXKPvDiskProperty(browser, 1));
        general->addChild(new FXKPvDiskProperty(browser, 2));
        fillTree();
      } else if (kind == KIND_COMPUTER) {
        // A computer has the general page alone.
        fillTree();
      }
    }
  }
  if (mask & 0x400) showCurrentPage();
}

// While a check runs, any chosen entry shows the waiting text. checkDone() then builds the real
// page by way of refresh() with bit 0x400.
void FXKPvPropertyView::showPage(FXKPropertyItem* item) {
  if (!busy) return FXKPropertyView::showPage(item);
  // Building a page reads the engine, which the check holds: the page is built when it ends.
  while (FXWindow* child = pageHost->getFirst()) {
    child->destroy();
    delete child;
  }
  addLabel(pageHost, messageText(MSG_CALCULATING_PLEASE_WAIT));
  if (pageHost->id()) pageHost->create();
  pageHost->recalc();
}

void FXKPvPropertyView::beginWork() {
  FXKPropertyView::beginWork();
  // Events are handled while the check runs, so a second call can arrive before the first one has
  // returned.
  if (busy) return;
  const auto* current = dynamic_cast<const FXKPvHolder*>(browser ? browser->currentItem() : nullptr);
  if (!current) return;
  // The id is kept because the browser may move to another item during the check; it is compared
  // again at the end.
  const uint32_t id = current->id;
  busy = true;
  setProgress(0);
  FXKAppServices* services = FXKAppServices::current();
  // The bar shows how far the check is, as the engine says while it runs.
  if (services) services->followProgress(this, ID_CHECK_PROGRESS);
  // No command may reach the engine while the worker holds it.
  FXKPvBrowser::setEngineBusy(true);
  // The worker gets its own copy of the holder, so changes to the browser's current item can't
  // affect it.
  struct Check {
    FXKPvHolder holder;
    std::atomic<bool>* working;
    bool checked = false;
  } work{*current, &working};
  // The flag is raised before the worker starts; raised later, it could overwrite the worker's own
  // false and leave endWork() waiting forever.
  working = true;
  auto run = [](void* check) {
    auto* w = static_cast<Check*>(check);
    const EngineResult<bool> checked = CheckFileSystem(w->holder.disk, w->holder.id);
    w->checked = checked.ok() && checked.value;
    // This store comes last, after the engine call and the result, because endWork() takes false
    // to mean that the engine is free.
    w->working->store(false);
    return 0;
  };
  // work lives on this stack frame and is read below, so runOnWorker() must not return before run
  // has finished. Without services the check runs here and blocks the window.
  if (services)
    services->runOnWorker(run, &work);
  else
    run(&work);
  if (services) services->followProgress(nullptr, 0);
  // A cancel raised by a close is over with the check.
  ClearEngineCancel();
  FXKPvBrowser::setEngineBusy(false);
  // The person may have closed the view meanwhile: the holder's details are read again only when
  // it is still the one shown.
  auto* holder = const_cast<FXKPvHolder*>(dynamic_cast<const FXKPvHolder*>(browser ? browser->currentItem() : nullptr));
  const bool same = holder && holder->id == id;
  // The cached details are dropped when the check succeeded and its holder is still current; a
  // different item has nothing to read again.
  if (work.checked && same) holder->invalidate();
  checkDone(work.checked && same);
}

long FXKPvPropertyView::onStart(FXObject*, FXSelector, void*) {
  // endWork() may have withdrawn the request, so the chore acts only while due is still set.
  if (due) {
    due = false;
    beginWork();
  }
  return 1;
}

long FXKPvPropertyView::onCheckProgress(FXObject*, FXSelector, void* ptr) {
  // Progress that arrives after the check is ignored, and a value above 100 is cut to 100 so the
  // bar can't overrun its total.
  if (busy && ptr) setProgress(static_cast<FXint>(std::min<FXuint>(*static_cast<FXuint*>(ptr), 100)));
  return 1;
}

void FXKPvPropertyView::checkDone(bool checked) {
  // busy must be cleared first: while it is set, refresh() would put the tree rebuild back into
  // missed and showPage() would show the waiting text again.
  busy = false;
  endWork();
  if (browser) {
    if (checked) browser->refresh(0x400);
    // The pages read the engine when shown: the one on screen is built again with the figures.
    const uint32_t again = missed;
    // The saved bits are cleared before refresh() runs, so they are not applied again after the
    // next check. A saved 0x11 gives 0x411 here, which rebuilds tree and page.
    missed = 0;
    refresh(again | 0x400);
  }
}

void FXKPvPropertyView::endWork() {
  // A queued check that has not started is simply taken back.
  if (due) {
    getApp()->removeChore(this, ID_START);
    due = false;
  }
  if (working.load()) {
    // Closed while the check runs: it is cancelled, and the engine is the worker's until it ends.
    CancelEngineWork();
    while (working.load()) {
      // Passing false returns at once when no event is waiting, so the window keeps responding
      // during the wait. The short sleep stops the loop from using a full processor core.
      getApp()->runOneEvent(false);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  FXKPropertyView::endWork();
}
