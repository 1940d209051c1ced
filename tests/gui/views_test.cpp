// The partition list, the disk list and the tree over a running engine: their rows and nodes are the
// browser's model for a table of layouts and follow queued steps, undo and redo; sorting, the column
// settings, the header and the text fitting of the cells.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/operations/journal.h"
#include <fxkeys.h>

#include "gui/disk_status.h"
#include "gui/views/partition_list.h"
#include "gui/views/tree_list.h"
#include "tests/app/text_env.h"
#include "tests/engine/interface_fixture.h"
#include "tests/gui/model_helpers.h"
#include "tests/gui/test_app.h"

namespace tabulon::test {
namespace {

using namespace FX;

std::string Utf8(const FXWString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// The views of one test, in a window of their own on the test's display.
class Views : public EngineOverImages {
 protected:
  void Open(FXuint treeOptions = 0) {
    app = testApplication("views");
    browser = std::make_unique<FXKPvBrowser>(app);
    host = new FXMainWindow(app, "views", nullptr, nullptr, DECOR_ALL, 0, 0, 900, 700);
    auto* frame = new FXHorizontalFrame(host, LAYOUT_FILL_X | LAYOUT_FILL_Y);
    tree = new FXKPvTreeList(frame, browser.get(), treeOptions | LAYOUT_FILL_Y | LAYOUT_FIX_WIDTH, 0, 0, 250, 0);
    list = new FXKPvPartitionList(frame, browser.get(), FXKPvPartitionList::LIST_DEEP | LAYOUT_FILL_X | LAYOUT_FILL_Y);
    disks = new FXKPvDiskList(frame, browser.get(), LAYOUT_FILL_X | LAYOUT_FILL_Y);
    host->create();
    host->show();
    browser->refresh(static_cast<uint32_t>(-1));
    host->layout();
    // As a user would open them: every disk and extended area.
    std::function<void(FXTreeItem*)> expand = [&](FXTreeItem* node) {
      for (FXTreeItem* n = node; n; n = n->getNext()) {
        if (static_cast<FXKTreeItem*>(n)->item->kind() < KIND_HOLDER) tree->expandTree(n, FALSE);
        expand(n->getFirst());
      }
    };
    if (tree->rootNode()) expand(tree->rootNode()->getFirst());
  }
  void TearDown() override {
    delete host;  // the views leave the browser as they go
    host = nullptr;
    browser.reset();
    EngineOverImages::TearDown();
  }

  // The rows in the list's order, each by its browser item's cached values.
  std::vector<Seen> Rows(FXKBrowserView* view) {
    std::vector<Seen> out;
    for (auto it = view->firstItem(); !it.atEnd(); ++it) {
      const auto* h = dynamic_cast<const FXKPvHolder*>((*it)->item);
      if (h) out.push_back({h->kind(), h->begin, h->size});
    }
    return out;
  }
  // Every disk's holders as the engine has them, disk after disk.
  std::vector<Seen> EngineRows() {
    std::vector<Seen> out;
    for (auto& disk : Children(*browser, nullptr))
      for (const Seen& s : EngineHolders(static_cast<const FXKPvDisk*>(disk.get())->disk)) out.push_back(s);
    return out;
  }
  // The tree's nodes under each disk, depth first, as (kind, begin, size); extended areas and
  // partitions only.
  std::vector<Seen> TreeRows() {
    std::vector<Seen> out;
    FXKTreeItem* computer = tree->rootNode();
    EXPECT_NE(computer, nullptr);
    if (!computer) return out;
    std::function<void(FXTreeItem*)> walk = [&](FXTreeItem* node) {
      for (FXTreeItem* n = node; n; n = n->getNext()) {
        const FXKBrowserItem* item = static_cast<FXKTreeItem*>(n)->item;
        if (const auto* h = dynamic_cast<const FXKPvHolder*>(item)) out.push_back({h->kind(), h->begin, h->size});
        if (const auto* e = dynamic_cast<const FXKPvExtended*>(item)) out.push_back({KIND_EXTENDED, e->begin, 0});
        walk(n->getFirst());
      }
    };
    walk(computer->getFirst());
    return out;
  }
  // What the tree should hold: the browser's children of each disk that are partitions or extended
  // areas, the logicals under their extended area.
  std::vector<Seen> ModelTreeRows() {
    std::vector<Seen> out;
    std::function<void(const FXKBrowserItem*)> walk = [&](const FXKBrowserItem* parent) {
      for (auto& child : Children(*browser, parent)) {
        const int32_t k = child->kind();
        if (const auto* h = dynamic_cast<const FXKPvHolder*>(child.get()); h && k >= KIND_PRIMARY)
          out.push_back({k, h->begin, h->size});
        if (const auto* e = dynamic_cast<const FXKPvExtended*>(child.get())) out.push_back({KIND_EXTENDED, e->begin, 0});
        if (k == KIND_DISK || k == KIND_EXTENDED) walk(child.get());
      }
    };
    walk(nullptr);
    return out;
  }
  void ExpectViewsAreTheModel() {
    list->sortByColumnId(12);  // by first sector: the engine's order within each disk
    if (list->sortDirection() != 1) list->sortByColumnId(12);
    EXPECT_EQ(Rows(list), EngineRows());
    EXPECT_EQ(TreeRows(), ModelTreeRows());
    EXPECT_EQ(disks->itemCount(), Children(*browser, nullptr).size());
  }

  FXApp* app = nullptr;
  std::unique_ptr<FXKPvBrowser> browser;
  FXMainWindow* host = nullptr;
  FXKPvTreeList* tree = nullptr;
  FXKPvPartitionList* list = nullptr;
  FXKPvDiskList* disks = nullptr;
};

TEST_F(Views, RowsAndNodesAreTheModelForEachLayout) {
  for (const ModelLayout& l : ModelLayouts()) {
    SCOPED_TRACE(l.name);
    const std::vector<std::string> images = LayoutImages(dir, l);
    Start(images);
    Open();
    ExpectViewsAreTheModel();
    const std::vector<Seen> rows = Rows(list);
    EXPECT_EQ(static_cast<size_t>(std::count_if(rows.begin(), rows.end(),
                                                [](const Seen& s) { return s.kind >= KIND_PRIMARY; })),
              l.partitions);
    if (l.name == std::string("empty disk")) {
      // A disk with only free space: one row, the free area.
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_EQ(rows[0].kind, KIND_UNALLOCATED);
    }
    // One captioned group per disk, named as the browser names the disk; a disk that is never
    // written adds why.
    auto diskItems = Children(*browser, nullptr);
    ASSERT_EQ(list->rootContainer().children().size(), diskItems.size());
    auto group = list->rootContainer().children().begin();
    for (auto& d : diskItems) {
      static_cast<FXKPvDisk*>(d.get())->load();
      const FXWString why = neverWrittenText(d.get());
      // Only the first disk of a layout may be one the engine marks.
      if (d == diskItems.front()) {
        EXPECT_EQ(why.isEmpty(), !l.unsupported);
      }
      EXPECT_EQ(static_cast<FXKIconGroup*>(*group++)->caption(),
                why.isEmpty() ? browser->itemName(d.get()) : browser->itemName(d.get()) + u"  (" + why + u")");
    }
    // Each row's cells are its item's texts; an unsupported disk's rows are greyed.
    for (auto it = list->firstItem(); !it.atEnd(); ++it) {
      auto* row = static_cast<FXKIconItem*>(*it);
      const auto* h = static_cast<const FXKPvHolder*>(row->item);
      FXWString type, capacity;
      h->getText(0, type);
      h->getText(8, capacity);
      EXPECT_EQ(Utf8(row->getColumnText(9)), Utf8(type));
      EXPECT_EQ(Utf8(row->getColumnText(4)), Utf8(capacity));
      EXPECT_EQ(row->getColumnText(0), browser->itemName(h));
      EXPECT_EQ(list->isItemEnabled(row), !l.unsupported);
      if (l.unsupported) {
        EXPECT_NE(h->unsupported, 0);
        EXPECT_EQ(browser->itemColor(h), FXKPvBrowser::color(FXKPvBrowser::COLOR_UNSUPPORTED));
      }
    }
    // The tree greys the same holders.
    for (FXTreeItem* d = tree->rootNode()->getFirst(); d; d = d->getNext())
      for (FXTreeItem* n = d->getFirst(); n; n = n->getNext())
        if (static_cast<FXKTreeItem*>(n)->item->kind() >= KIND_PRIMARY) {
          EXPECT_EQ(n->isEnabled() != 0, !l.unsupported);
        }
    TearDown();
    SetUp();
  }
}

TEST_F(Views, RowsAndNodesFollowQueuedStepsUndoAndRedo) {
  Start({FourPartitions()});
  Open();
  ExpectViewsAreTheModel();
  const std::vector<Seen> before = Rows(list);
  const uint32_t disk = static_cast<const FXKPvDisk*>(Children(*browser, nullptr)[0].get())->disk;
  const std::vector<uint32_t> ids = PartitionIds(disk);
  ASSERT_EQ(ids.size(), 4u);

  // The current item stays current across a rebuild, and the disk's node stays expanded.
  auto holders = Children(*browser, Children(*browser, nullptr)[0].get());
  browser->activateItem(holders[0].get(), 0, true);
  ASSERT_NE(list->currentViewItem(), nullptr);
  EXPECT_EQ(list->currentViewItem()->item->compare(holders[0].get()), 1);

  struct Step {
    const char* name;
    std::function<void()> run;
  };
  std::vector<std::vector<Seen>> seen;
  const Step steps[] = {
      {"delete", [&] { QueueStep(u"delete", ids[1], {{ENGINE_DELETE, 0}}); }},
      {"create", [&] {
         QueueFramed(u"create", ENGINE_CUR_DISK, disk,
                     {{ENGINE_CREATE, 0}, {ENGINE_FS, 0}, {ENGINE_PRIMARY, 1}, {ENGINE_BEGIN, 40960}, {ENGINE_SIZE, 8192}});
       }},
      {"resize", [&] { QueueStep(u"resize", ids[0], {{ENGINE_SIZE, 6144}}); }},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    s.run();
    ASSERT_EQ(Error(), 0u);
    browser->refresh(static_cast<uint32_t>(-1));
    ExpectViewsAreTheModel();
    EXPECT_NE(Rows(list), seen.empty() ? before : seen.back());
    seen.push_back(Rows(list));
    ASSERT_NE(tree->rootNode()->getFirst(), nullptr);
    EXPECT_TRUE(tree->rootNode()->getFirst()->isExpanded());
    // The first partition, current before, is current in the list and the tree after the rebuild.
    ASSERT_NE(browser->currentItem(), nullptr);
    ASSERT_NE(tree->getCurrentItem(), nullptr);
    EXPECT_EQ(static_cast<FXKTreeItem*>(tree->getCurrentItem())->item->compare(browser->currentItem()), 1);
    ASSERT_NE(list->currentViewItem(), nullptr);
    EXPECT_EQ(list->currentViewItem()->item->compare(browser->currentItem()), 1);
  }
  // Undo walks back through every state, redo forward again.
  for (int i = static_cast<int>(seen.size()) - 2; i >= -1; --i) {
    ASSERT_TRUE(UndoRedo(false, false, 0));
    browser->refresh(static_cast<uint32_t>(-1));
    ExpectViewsAreTheModel();
    EXPECT_EQ(Rows(list), i >= 0 ? seen[i] : before);
  }
  ASSERT_TRUE(UndoRedo(true, true, 0));
  browser->refresh(static_cast<uint32_t>(-1));
  ExpectViewsAreTheModel();
  EXPECT_EQ(Rows(list), seen.back());
}

TEST_F(Views, SortingUsesTheEnginesValuesAndFlipsOnTheSameColumn) {
  Start({FourPartitions()});
  Open();
  auto kinds = [&] {
    std::vector<std::pair<int32_t, bool>> out;
    for (auto it = list->firstItem(); !it.atEnd(); ++it) {
      const auto* h = static_cast<const FXKPvHolder*>((*it)->item);
      if (h->kind() >= KIND_PRIMARY) out.push_back({h->kind(), (h->flags & FXKPvHolder::FLAG_ACTIVE) != 0});
    }
    return out;
  };
  auto sizes = [&] {
    std::vector<uint32_t> out;
    for (auto it = list->firstItem(); !it.atEnd(); ++it) out.push_back(static_cast<const FXKPvHolder*>((*it)->item)->size);
    return out;
  };
  // Flags ascending: inactive logical, inactive primary, then the active primary.
  list->sortByColumnId(1);
  ASSERT_EQ(list->sortDirection(), 1);
  const std::vector<std::pair<int32_t, bool>> byFlags = {
      {KIND_LOGICAL, false}, {KIND_LOGICAL, false}, {KIND_PRIMARY, false}, {KIND_PRIMARY, true}};
  EXPECT_EQ(kinds(), byFlags);
  // Capacity by magnitude, whatever the unit of the cell text; again on the same column flips.
  list->sortByColumnId(4);
  std::vector<uint32_t> s = sizes();
  EXPECT_TRUE(std::is_sorted(s.begin(), s.end())) << ::testing::PrintToString(s);
  list->sortByColumnId(4);
  EXPECT_EQ(list->sortDirection(), -1);
  s = sizes();
  EXPECT_TRUE(std::is_sorted(s.rbegin(), s.rend())) << ::testing::PrintToString(s);
  // A column sorted before keeps its direction when it is chosen again from another one.
  list->sortByColumnId(1);
  list->sortByColumnId(4);
  EXPECT_EQ(list->sortDirection(), -1);
}

TEST_F(Views, ColumnChoicesWidthsAndSortOrderAreKeptPerList) {
  Start({FourPartitions()});
  Open();
  FXRegistry& reg = app->reg();
  reg.deleteSection("TestList");
  list->setSettingsSection("TestList");
  FXKHeader* header = list->getHeader();
  const FXint capacity = header->findItemById(4), type = header->findItemById(9);
  header->hideItem(capacity, true);
  header->showItem(header->findItemById(12), true);
  header->moveColumn(type, 1);
  list->sortByColumnId(12);
  list->sortByColumnId(12);
  // Widths the person dragged, a shown column's and one the chooser then hid.
  header->setItemWidth(header->findItemById(9), 137);
  header->setItemWidth(header->findItemById(12), 61);
  const FXint label = header->findItemById(3);
  header->setItemWidth(label, 93);
  header->hideItem(label, true);
  ASSERT_TRUE(list->saveGeometry());
  EXPECT_STREQ(reg.readStringEntry("TestList", "SortColumnN", ""), "BEGIN");
  EXPECT_EQ(reg.readIntEntry("TestList", "SortOrder", 0), -1);

  auto* again = new FXKPvPartitionList(host, browser.get(), FXKPvPartitionList::LIST_DEEP);
  again->setSettingsSection("TestList");
  again->addViewStyle(STYLE_DETAILS);
  again->addViewStyle(STYLE_LIST);
  again->create();
  FXKHeader* h2 = again->getHeader();
  EXPECT_EQ(h2->info(1).key, FXWString(u"TYPE"));
  EXPECT_FALSE(h2->isItemShown(h2->findItemById(4)));
  EXPECT_TRUE(h2->isItemShown(h2->findItemById(12)));
  EXPECT_EQ(again->sortColumn(), h2->findItemById(12));
  EXPECT_EQ(again->sortDirection(), -1);
  for (FXint i = 0; i < header->getNumItems(); ++i) EXPECT_EQ(h2->info(i).key, header->info(i).key) << i;
  // The widths come back, and the first layout with rows (which sizes columns) keeps them.
  browser->refresh(static_cast<uint32_t>(-1));
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass ? "after the first layout with rows" : "at start");
    EXPECT_EQ(h2->itemWidth(h2->findItemById(9)), 137);
    EXPECT_EQ(h2->itemWidth(h2->findItemById(12)), 61);
    EXPECT_EQ(h2->itemWidth(h2->findItemById(3)), 0) << "still hidden";
    again->position(0, 0, 860, 300);
    again->layout();
  }
  EXPECT_FALSE(again->firstItem().atEnd()) << "the list had rows to size by";
  h2->showItem(h2->findItemById(3), true);
  EXPECT_EQ(h2->itemWidth(h2->findItemById(3)), 93) << "a hidden column's width comes back when shown";
  delete again;

  struct Case {
    const char* order;
    const char* visible;
    const char16_t* first;  // key at position 0 afterwards
    int shown;              // columns shown afterwards
  };
  const Case cases[] = {
      {"NOSUCH,TYPE,", "", u"NAME", -1},  // an unknown key leaves its position alone
      {"", ",", u"NAME", 0},              // only a separator hides every column
      {"LABEL,NAME,", "LABEL,NAME,", u"LABEL", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.order);
    reg.deleteSection("TestList");
    reg.writeStringEntry("TestList", "ColOrd", c.order);
    reg.writeStringEntry("TestList", "ColVis", c.visible);
    auto* l = new FXKPvPartitionList(host, browser.get(), FXKPvPartitionList::LIST_DEEP);
    l->setSettingsSection("TestList");
    l->create();
    FXKHeader* h = l->getHeader();
    EXPECT_EQ(h->info(0).key, FXWString(c.first));
    int shown = 0;
    for (FXint i = 0; i < h->getNumItems(); ++i) shown += h->isItemShown(i);
    if (c.shown >= 0) {
      EXPECT_EQ(shown, c.shown);
    } else {
      EXPECT_EQ(h->info(1).key, FXWString(u"TYPE"));
    }
    delete l;
  }
  reg.deleteSection("TestList");
}

TEST_F(Views, HeaderColumnsHideShowAndAreFoundById) {
  Start({FourPartitions()});
  Open();
  FXKHeader* header = list->getHeader();
  int notices = 0;
  // The list counts the header's notices by re-laying its groups; count them here through a probe.
  struct Probe : public FXObject {
    int* count;
    long handle(FXObject*, FXSelector sel, void*) override {
      if (FXSELTYPE(sel) == SEL_CHANGED) ++*count;
      return 1;
    }
  } probe;
  probe.count = &notices;
  header->setTarget(&probe);
  const FXint label = header->findItemById(3);
  ASSERT_FALSE(header->isItemShown(label));
  header->hideItem(label, true);
  EXPECT_EQ(notices, 0) << "hiding a hidden column sends no notice";
  header->showItem(label, true);
  EXPECT_EQ(notices, 1);
  EXPECT_TRUE(header->isItemShown(label));
  EXPECT_EQ(header->itemWidth(label), header->getItemSize(label));
  header->hideItem(label, true);
  EXPECT_EQ(header->itemWidth(label), 0);
  // The name column is always shown: its menu entry is checked and disabled.
  FXMenuPane pane(host);
  auto* entry = new FXMenuCheck(&pane, "x", header, FXKHeader::ID_COLUMN_FIRST + header->findItemById(0));
  header->handle(entry, FXSEL(SEL_UPDATE, FXKHeader::ID_COLUMN_FIRST + header->findItemById(0)), nullptr);
  EXPECT_FALSE(entry->isEnabled());
  EXPECT_TRUE(entry->getCheck());
  // Two columns with one id: the first is found.
  FXKColumnInfo twin;
  twin.id = 4;
  twin.key = FXWString(u"TWIN");
  header->appendColumn(twin, false);
  EXPECT_EQ(header->info(header->findItemById(4)).key, FXWString(u"CAPACITY"));
  EXPECT_EQ(header->findItemByKey(FXWString(u"TWIN")), header->getNumItems() - 1);
  // A right click opens the column menu, unless every column is left out of it.
  header->handle(header, FXSEL(SEL_COMMAND, FXKHeader::ID_COLUMN_MENU), nullptr);
  ASSERT_NE(header->columnMenu(), nullptr);
  header->columnMenu()->popdown();
  for (FXint i = 0; i < header->getNumItems(); ++i) header->info(i).flags |= FXKColumnInfo::NEVER_LISTED;
  header->handle(header, FXSEL(SEL_COMMAND, FXKHeader::ID_COLUMN_MENU), nullptr);
  EXPECT_EQ(header->columnMenu(), nullptr);
  // Ids the partition list does not fill itself are no columns.
  for (int32_t id : {18, 100}) {
    FXKColumnInfo info;
    info.id = id;
    EXPECT_FALSE(list->describeColumn(info)) << id;
  }
  header->setTarget(list);
}

TEST_F(Views, TheDiskListShowsEveryDiskOfTheComputerWhateverItemItIsGiven) {
  Start({FourPartitions("a.img"), FourPartitions("b.img")});
  Open();
  auto diskItems = Children(*browser, nullptr);
  ASSERT_EQ(disks->itemCount(), 2u);
  auto holders = Children(*browser, diskItems[1].get());
  // The root it walks to from a partition is the computer it already shows.
  EXPECT_FALSE(disks->setRoot(holders[0].get()));
  EXPECT_FALSE(disks->setRoot(diskItems[0].get()));
  auto* row = static_cast<FXKIconItem*>(*disks->firstItem());
  EXPECT_EQ(row->getColumnText(0), browser->itemName(row->item));
  FXWString capacity;
  static_cast<const FXKPvDisk*>(row->item)->getText(1, capacity);
  EXPECT_EQ(row->getColumnText(2), capacity);
}

TEST_F(Views, TheTreeMakesChildrenOnExpansionAndDropsThemOnCollapse) {
  Start({FourPartitions(), MakeImage(dir, "empty.img", {64ull << 20, "label: dos\n", {}})});
  Open(FXKPvTreeList::TREE_SHOW_FREE);
  FXKTreeItem* computer = tree->rootNode();
  ASSERT_NE(computer, nullptr);
  auto* first = static_cast<FXKTreeItem*>(computer->getFirst());
  ASSERT_NE(first, nullptr);
  auto* second = static_cast<FXKTreeItem*>(first->getNext());
  ASSERT_NE(second, nullptr);
  // With free space shown the empty disk has one node, the free area.
  ASSERT_NE(second->getFirst(), nullptr);
  EXPECT_EQ(static_cast<FXKTreeItem*>(second->getFirst())->item->kind(), KIND_UNALLOCATED);
  const int before = first->getNumChildren();
  ASSERT_GT(before, 0);
  tree->collapseTree(first, FALSE);
  EXPECT_EQ(first->getNumChildren(), 0);
  EXPECT_TRUE(first->hasItems());
  tree->expandTree(first, FALSE);
  EXPECT_EQ(first->getNumChildren(), before);
  // The tree never asks for less than 200 pixels.
  EXPECT_GE(tree->getDefaultWidth(), 200);
  // Choosing a node makes its item the browser's current item.
  auto* node = static_cast<FXKTreeItem*>(first->getFirst());
  tree->setCurrentItem(node, TRUE);
  ASSERT_NE(browser->currentItem(), nullptr);
  EXPECT_EQ(browser->currentItem()->compare(node->item), 1);
  EXPECT_EQ(list->currentViewItem()->item->compare(node->item), 1);
}

TEST_F(Views, TheTreeWithoutFreeSpaceLeavesAnEmptyDiskChildless) {
  Start({MakeImage(dir, "empty.img", {64ull << 20, "label: dos\n", {}})});
  Open();
  auto* disk = static_cast<FXKTreeItem*>(tree->rootNode()->getFirst());
  ASSERT_NE(disk, nullptr);
  EXPECT_FALSE(tree->expandTree(disk, FALSE));
  EXPECT_EQ(disk->getFirst(), nullptr);
  EXPECT_FALSE(disk->hasItems());
  EXPECT_FALSE(disk->isExpanded());
}

TEST_F(Views, CellTextsAreShortenedToFit) {
  Start({FourPartitions()});
  Open();
  FXFont* font = list->itemFont();
  const FXWString text(u"Partition with a long label");
  const FXint full = font->getTextWidth(fx(text));
  const FXint dots = font->getTextWidth("...");
  struct Case {
    FXint available;
    bool ellipsis;
  };
  for (const Case& c : {Case{full, false}, Case{full + 5, false}, Case{full / 2, true}, Case{dots - 1, true},
                        Case{full / 2, false}}) {
    FXint width = full;
    const int n = fxk_text::fitText(font, text, text.length(), width, c.available, c.ellipsis);
    if (c.available >= full) {
      EXPECT_EQ(n, text.length());
      continue;
    }
    const FXint room = c.available - (c.ellipsis ? dots : 0);
    EXPECT_LT(font->getTextWidth(fx(FXWString(text.tempSubString(0, n)))), std::max(room, 1)) << c.available;
    if (n < text.length() && room > 0) {
      EXPECT_GE(font->getTextWidth(fx(FXWString(text.tempSubString(0, n + 1)))), room) << c.available;
    }
    if (room <= 0) {
      EXPECT_EQ(n, 0);
    }
  }
  // A row's cell in the detail style: one line, truncated when the column is too narrow.
  list->setViewStyle(STYLE_DETAILS, false);
  auto* row = static_cast<FXKIconItem*>(*list->firstItem());
  FXKIconItem::Cell cell;
  cell.text = text;
  const FXint widest = row->wrapText(cell, full / 2, 1);
  ASSERT_EQ(cell.lines.size(), 1u);
  EXPECT_TRUE(cell.flags & FXKIconItem::CELL_TRUNCATED);
  EXPECT_EQ(widest, font->getTextWidth(fx(FXWString(text.tempSubString(0, cell.lines[0].end)))) + dots);
  EXPECT_LE(widest, full / 2);
  // Two lines in the tile style: broken at a space, the rest cut with "...".
  cell.text = FXWString(u"Alpha Beta\nGamma Delta");
  row->wrapText(cell, 10000, 2);
  ASSERT_EQ(cell.lines.size(), 2u);
  EXPECT_EQ(cell.lines[0].end, 10);  // "Alpha Beta" ends at the newline
  EXPECT_FALSE(cell.flags & FXKIconItem::CELL_TRUNCATED);
  cell.text = FXWString(u"Alpha Beta Gamma Delta Epsilon");
  row->wrapText(cell, font->getTextWidth("Alpha Beta"), 2);
  ASSERT_EQ(cell.lines.size(), 2u);
  EXPECT_EQ(cell.lines[0].end, 10);
  EXPECT_TRUE(cell.flags & FXKIconItem::CELL_TRUNCATED);
  // A word wider than its line is not cut into pieces: it ends the text with "...", the second
  // line left empty, whether it comes first or after a word that fits.
  for (const char16_t* words : {u"Unallocated", u"Free Unallocated"}) {
    cell.text = FXWString(words);
    row->wrapText(cell, font->getTextWidth("Unalloc"), 2);
    ASSERT_FALSE(cell.lines.empty());
    EXPECT_TRUE(cell.flags & FXKIconItem::CELL_TRUNCATED);
    const FXKIconItem::Line& last = cell.lines.back();
    EXPECT_LT(last.end, cell.text.length());
    for (size_t l = 0; l + 1 < cell.lines.size(); ++l)
      EXPECT_TRUE(cell.lines[l].end == cell.text.length() || cell.text[cell.lines[l].end] == u' ')
          << "line " << l << " ends inside a word";
  }
}

TEST_F(Views, KeysMoveTheCurrentRowAndTheBrowserFollows) {
  Start({FourPartitions()});
  Open();
  list->setViewStyle(STYLE_DETAILS, false);
  list->sortByColumnId(12);
  host->layout();
  auto press = [&](FXuint code) {
    FXEvent event{};
    event.type = SEL_KEYPRESS;
    event.code = code;
    return list->handle(list, FXSEL(SEL_KEYPRESS, 0), &event);
  };
  std::vector<FXKBrowserViewItem*> rows;
  for (auto it = list->firstItem(); !it.atEnd(); ++it) rows.push_back(*it);
  ASSERT_GE(rows.size(), 3u);
  struct Case {
    FXuint key;
    size_t expected;  // index of the current row afterwards
  };
  // Up on the first row stays there; Down walks; End and Home jump.
  const Case cases[] = {{KEY_Home, 0}, {KEY_Up, 0}, {KEY_Down, 1}, {KEY_Down, 2}, {KEY_End, rows.size() - 1},
                        {KEY_Down, rows.size() - 1}, {KEY_Up, rows.size() - 2}, {KEY_Home, 0},
                        // Every row fits in the window: a page moves to the last or the first row.
                        {KEY_Page_Down, rows.size() - 1}, {KEY_Page_Up, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(press(c.key), 1);
    ASSERT_EQ(list->currentViewItem(), rows[c.expected]);
    if (c.key != KEY_Up || c.expected != 0) {
      ASSERT_NE(browser->currentItem(), nullptr);
      EXPECT_EQ(browser->currentItem()->compare(rows[c.expected]->item), 1);
      EXPECT_TRUE(browser->isSelected(rows[c.expected]->item));
    }
  }
  EXPECT_EQ(press(KEY_a), 0) << "other keys are not the list's";
}

TEST_F(Views, ADiskWithoutRowsKeepsItsCaptionWhenAsked) {
  Start({FourPartitions("a.img"), FourPartitions("b.img")});
  Open();
  auto* captioned = new FXKPvPartitionList(host, browser.get(),
                                           FXKPvPartitionList::LIST_DEEP | FXKPvPartitionList::LIST_EMPTY_DISK_CAPTION);
  captioned->create();
  browser->setEnabledKinds(KIND_HOLDER, false, true);
  EXPECT_EQ(captioned->itemCount(), 0u);
  EXPECT_EQ(captioned->rootContainer().children().size(), 2u);
  for (FXKTerminal* g : captioned->rootContainer().children())
    EXPECT_FALSE(static_cast<FXKIconGroup*>(g)->caption().isEmpty());
  // Without the option the list is simply empty.
  EXPECT_EQ(list->itemCount(), 0u);
  EXPECT_TRUE(list->rootContainer().children().empty());
  browser->setEnabledKinds(KIND_HOLDER, true, true);
  EXPECT_EQ(captioned->itemCount(), list->itemCount());
  delete captioned;
}

TEST(Terminals, HitTestsAreHalfOpenAndArrowsFindTheNearestOverlappingItem) {
  FXApp* app = testApplication("views");
  auto* top = new FXMainWindow(app, "terminals", nullptr, nullptr, DECOR_ALL, 0, 0, 300, 300);
  auto* window = new FXKContainerWindow(top, LAYOUT_FILL_X | LAYOUT_FILL_Y);
  auto* group = new FXKContainer(window);
  group->position(0, 0, 300, 300);
  auto at = [&](FXint x, FXint y, FXint w, FXint h) {
    auto* t = new FXKTerminal(group);
    t->position(x, y, w, h);
    return t;
  };
  FXKTerminal* current = at(20, 0, 40, 20);
  FXKTerminal* left = at(0, 40, 30, 20);   // below, overlapping across, leftmost
  FXKTerminal* right = at(35, 40, 35, 20);  // below at the same distance
  FXKTerminal* diagonal = at(100, 100, 20, 20);
  top->create();
  // The right and bottom edges are outside.
  EXPECT_EQ(group->hitTest(20, 0), current);
  EXPECT_EQ(group->hitTest(59, 19), current);
  EXPECT_EQ(group->hitTest(60, 10), nullptr);
  EXPECT_EQ(group->hitTest(30, 20), nullptr);
  // From the root, a point on no item answers the group that holds it.
  EXPECT_EQ(window->rootContainer().hitTest(60, 10), group);
  auto nearest = [&](FXKTerminal* from, int direction) {
    FXRectangle search;
    from->getDirectedRect(search, direction);
    FXKTerminal* best = nullptr;
    FXint distance = INT_MAX, tie = INT_MAX;
    for (FXKTerminal* t : group->children())
      if (t != from) t->rateCandidate(search, direction, best, distance, tie);
    return best;
  };
  EXPECT_EQ(nearest(current, FXKTerminal::DOWN), left);
  EXPECT_EQ(nearest(right, FXKTerminal::UP), current);
  EXPECT_EQ(nearest(left, FXKTerminal::RIGHT), right);
  EXPECT_EQ(nearest(right, FXKTerminal::LEFT), left);
  EXPECT_EQ(nearest(current, FXKTerminal::UP), nullptr);
  // Only diagonally beyond: no move.
  EXPECT_EQ(nearest(diagonal, FXKTerminal::UP), nullptr);
  EXPECT_EQ(nearest(diagonal, FXKTerminal::LEFT), nullptr);
  delete top;
}

TEST(SimpleList, RowsComeFromAppendItemAndTheFirstIsChosen) {
  FXApp* app = testApplication("views");
  auto* top = new FXMainWindow(app, "simple", nullptr, nullptr, DECOR_ALL, 0, 0, 300, 300);
  struct Target : public FXObject {
    int selected = 0;
    long handle(FXObject*, FXSelector sel, void*) override {
      if (FXSELTYPE(sel) == SEL_SELECTED && FXSELID(sel) == 77) ++selected;
      return 1;
    }
  } target;
  auto* list = new FXKSimpleList(top, LAYOUT_FILL_X | LAYOUT_FILL_Y, &target, 77);
  EXPECT_EQ(list->appendColumn(FXWString(u"Name"), 0x120, 0), 0);
  EXPECT_EQ(list->appendColumn(FXWString(u"Size"), 0x4120, 0), 1);
  top->create();
  for (const char16_t* text : {u"beta", u"alpha", u"gamma"}) list->appendItem(FXWString(text));
  EXPECT_EQ(list->itemCount(), 3u);
  ASSERT_NE(list->currentViewItem(), nullptr);
  EXPECT_EQ(static_cast<FXKIconItem*>(list->currentViewItem())->getColumnText(0), FXWString(u"beta"));
  EXPECT_EQ(target.selected, 1) << "the owner hears of the first row's selection";
  // A rebuild notice does not throw the rows away: the list has no model to read them from.
  list->getBrowser()->refresh(static_cast<uint32_t>(-1));
  EXPECT_EQ(list->itemCount(), 3u);
  auto order = [&](int32_t column) {
    std::vector<std::string> out;
    for (auto it = list->firstItem(); !it.atEnd(); ++it)
      out.push_back(Utf8(static_cast<FXKIconItem*>(*it)->getColumnText(column)));
    return out;
  };
  list->sortByColumnId(0);
  EXPECT_EQ(order(0), (std::vector<std::string>{"alpha", "beta", "gamma"}));
  // A numeric column sorts by the number its text reads as: 10 after 9; a row without the cell
  // sorts as an empty text.
  auto it = list->firstItem();
  static_cast<FXKIconItem*>(*it)->setText(1, FXWString(u"10"));
  static_cast<FXKIconItem*>(*++it)->setText(1, FXWString(u"9"));
  list->sortByColumnId(1);
  EXPECT_EQ(order(1), (std::vector<std::string>{"", "9", "10"}));
  list->sortByColumnId(1);
  EXPECT_EQ(order(1), (std::vector<std::string>{"10", "9", ""}));
  delete top;
}

TEST_F(Views, InMarkingModeACheckBoxColumnLeadsAndSpaceMarksTheCurrentRow) {
  Start({FourPartitions()});
  Open();
  list->setViewStyle(STYLE_DETAILS, false);
  FXKHeader* header = list->getHeader();
  ASSERT_LT(header->findItemById(FXKColumnInfo::CHECK_ID), 0);
  const int32_t sortedBy = header->info(list->sortColumn()).id;
  browser->setSelectionMode(0x10 | 0x8);
  browser->refresh(CHANGE_SELECTION);
  ASSERT_EQ(header->findItemById(FXKColumnInfo::CHECK_ID), 0);
  EXPECT_TRUE(header->isItemShown(0));
  // A second notice does not add another.
  browser->refresh(CHANGE_SELECTION);
  EXPECT_EQ(header->findItemById(FXKColumnInfo::CHECK_ID), 0);
  EXPECT_NE(header->findItemById(0), 0);
  EXPECT_EQ(header->info(list->sortColumn()).id, sortedBy) << "the list still sorts by the same column";

  std::vector<FXKBrowserViewItem*> rows;
  for (auto it = list->firstItem(); !it.atEnd(); ++it) rows.push_back(*it);
  ASSERT_GE(rows.size(), 2u);
  list->setCurrentViewItem(rows[1]);
  browser->setCurrentItem(rows[1]->item, false);
  FXEvent space{};
  space.code = KEY_space;
  EXPECT_EQ(list->handle(list, FXSEL(SEL_KEYPRESS, 0), &space), 1);
  EXPECT_TRUE(browser->isMarked(rows[1]->item));
  EXPECT_FALSE(browser->isMarked(rows[0]->item));
  // Sorting by the check-box column puts unmarked rows first.
  EXPECT_GT(list->compareItems(rows[1], rows[0], 0), 0);
  list->handle(list, FXSEL(SEL_KEYPRESS, 0), &space);
  EXPECT_FALSE(browser->isMarked(rows[1]->item));
}

TEST_F(Views, TilesAndIconsStandInAGridThatWrapsAtTheGroupsWidth) {
  Start({MakeImage(dir, "many.img", {64ull << 20, TwentyLogicals(), {}})});
  Open();
  for (int style : {STYLE_TILES, STYLE_ICONS}) {
    SCOPED_TRACE(style);
    list->setViewStyle(style, false);
    host->layout();
    list->layout();
    const FXint step = list->itemWidth() + 16;
    FXKTerminal* group = list->rootContainer().children().front();
    FXKTerminal* previous = nullptr;
    int rowsSeen = 1;
    for (auto it = list->firstItem(); !it.atEnd(); ++it) {
      FXKTerminal* t = *it;
      EXPECT_EQ(t->w, list->itemWidth());
      EXPECT_LE(t->x + t->w, group->w);
      if (!previous) {
        EXPECT_EQ(t->x, 20);
      } else if (t->y == previous->y) {
        EXPECT_EQ(t->x, previous->x + step);
      } else {
        // A new row starts at the left, one item height and the gap lower.
        EXPECT_EQ(t->x, 20);
        EXPECT_EQ(t->y, previous->y + list->itemHeight() + 16);
        ++rowsSeen;
      }
      previous = t;
    }
    EXPECT_GT(rowsSeen, 1);
    EXPECT_EQ(group->h, group->getHeightForWidth(group->w));
  }
}

TEST(SimpleList, SpareWidthGoesToStretchableColumnsAtMostDoublingThemOnce) {
  FXApp* app = testApplication("views");
  auto* top = new FXMainWindow(app, "stretch", nullptr, nullptr, DECOR_ALL, 0, 0, 600, 300);
  auto* list = new FXKSimpleList(top, LAYOUT_FILL_X | LAYOUT_FILL_Y, nullptr, 0);
  list->appendColumn(FXWString(u"Name"), FXKColumnInfo::STRETCH, 0);
  list->appendColumn(FXWString(u"Fixed"), 0, 0);
  list->appendColumn(FXWString(u"Rest"), FXKColumnInfo::STRETCH, 0);
  top->create();
  for (const char16_t* text : {u"one", u"two"}) list->appendItem(FXWString(text));
  top->resize(600, 300);
  top->layout();
  list->layout();
  FXKHeader* header = list->getHeader();
  ASSERT_EQ(header->getNumItems(), 3);
  for (FXint i = 0; i < 3; ++i) ASSERT_GT(header->info(i).minWidth, 0) << i;
  // The first stretchable column grows, at most to twice its width; the fixed one keeps its
  // width; the last stretchable one takes what is left, so the columns fill the window.
  EXPECT_GT(header->itemWidth(0), header->info(0).minWidth);
  EXPECT_LE(header->itemWidth(0), 2 * header->info(0).minWidth);
  EXPECT_EQ(header->itemWidth(1), header->info(1).minWidth);
  FXint total = 0;
  for (FXint i = 0; i < 3; ++i) total += header->itemWidth(i);
  EXPECT_EQ(total, list->getViewportWidth() - list->verticalScrollBar()->getDefaultWidth());
  delete top;
}

// Rows that come after the first sizing, and a window made wider later: each column stays as wide
// as its widest cell and the columns fill the wider window; a width the person dragged is kept.
TEST(SimpleList, ColumnsFollowTheirContentAndAWiderWindowButKeepAWidthThePersonSet) {
  FXApp* app = testApplication("views");
  auto* top = new FXMainWindow(app, "fit", nullptr, nullptr, DECOR_ALL, 0, 0, 300, 200);
  auto* list = new FXKSimpleList(top, LAYOUT_FILL_X | LAYOUT_FILL_Y, nullptr, 0);
  list->appendColumn(FXWString(u"Flags"), FXKColumnInfo::STRETCH, 0);
  list->appendColumn(FXWString(u"Type"), FXKColumnInfo::STRETCH, 0);
  top->create();
  list->appendItem(FXWString(u"Pri"));
  top->resize(300, 200);
  top->layout();
  list->layout();
  FXKHeader* header = list->getHeader();
  ASSERT_EQ(header->getNumItems(), 2);
  auto* row = static_cast<FXKIconItem*>(*list->firstItem());
  row->setText(0, FXWString(u"Pri,Act,Boot,Hidden"));
  top->resize(900, 200);
  top->layout();
  list->recalc();
  list->layout();
  EXPECT_GE(header->itemWidth(0), row->cellWidth(0)) << "the longer flags are cut";
  const FXint room = list->getViewportWidth() - list->verticalScrollBar()->getDefaultWidth();
  EXPECT_EQ(header->itemWidth(0) + header->itemWidth(1), room) << "the columns leave the wider window's room";
  // The person narrows the first column by its split: the list keeps that width.
  header->setItemWidth(0, 40);
  list->handle(header, FXSEL(SEL_CHANGED, FXKIconList::ID_HEADER), reinterpret_cast<void*>(FXival{0}));
  top->resize(1000, 200);
  top->layout();
  list->recalc();
  list->layout();
  EXPECT_EQ(header->itemWidth(0), 40);
  delete top;
}

}  // namespace
}  // namespace tabulon::test
