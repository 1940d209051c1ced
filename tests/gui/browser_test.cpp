// The browser's model over a running engine: its items are the engine's holders, the partitions
// among them are what sfdisk reads from the images, and queued steps, undo and redo show at once.
#include "gui/browser.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "engine/interface/engine_start.h"
#include "engine/operations/journal.h"
#include "gui/display_text.h"
#include "tests/app/text_env.h"
#include "tests/engine/interface_fixture.h"
#include "tests/gui/model_helpers.h"

namespace tabulon::test {
namespace {

std::vector<Seen> Partitions(const std::vector<Seen>& items) {
  std::vector<Seen> out;
  for (const Seen& s : items)
    if (s.kind == KIND_PRIMARY || s.kind == KIND_LOGICAL) out.push_back(s);
  return out;
}

// sfdisk's data partitions as items: numbers 1-4 are primaries.
std::vector<Seen> SfdiskItems(const std::string& image) {
  std::vector<Seen> out;
  for (const JsonPartition& p : DataPartitions(SfdiskJson(image)))
    out.push_back({p.number <= 4 ? KIND_PRIMARY : KIND_LOGICAL, p.start, p.size});
  return out;
}

class BrowserModel : public EngineOverImages {
 protected:
  // Every disk item's children equal the engine's holders of that disk; the partitions among
  // them are sfdisk's.
  void ExpectModelIsEngine(FXKPvBrowser& browser, const std::vector<std::string>& images, bool gpt) {
    auto disks = Children(browser, nullptr);
    ASSERT_EQ(disks.size(), images.size());
    for (size_t d = 0; d < disks.size(); ++d) {
      ASSERT_EQ(disks[d]->kind(), KIND_DISK);
      const auto* disk = static_cast<const FXKPvDisk*>(disks[d].get());
      const std::vector<Seen> items = ItemsOfDisk(browser, disk);
      EXPECT_EQ(items, EngineHolders(disk->disk)) << "disk " << d;
      if (!gpt) {
        EXPECT_EQ(Partitions(items), SfdiskItems(images[d])) << "disk " << d;
      }
      // Holders tile the disk from their first begin without gaps or overlaps.
      for (size_t i = 1; i < items.size(); ++i) EXPECT_GE(items[i].begin, items[i - 1].begin + items[i - 1].size);
    }
  }
};

TEST_F(BrowserModel, ItemsAreTheEnginesHolders) {
  for (const ModelLayout& l : ModelLayouts()) {
    SCOPED_TRACE(l.name);
    const std::vector<std::string> images = LayoutImages(dir, l);
    Start(images);
    FXKPvBrowser browser;
    ExpectModelIsEngine(browser, images, l.unsupported);
    auto disks = Children(browser, nullptr);
    ASSERT_FALSE(disks.empty());
    const auto items = ItemsOfDisk(browser, disks[0].get());
    ASSERT_FALSE(items.empty());
    if (l.unsupported) {
      // The engine keeps a GPT disk as its protective entry alone: one item over the whole disk,
      // named by its type, with no free space offered inside it.
      auto holders = Children(browser, disks[0].get());
      ASSERT_EQ(holders.size(), 1u);
      auto* h = static_cast<FXKPvHolder*>(holders[0].get());
      h->load();
      FXWString name;
      h->getText(0, name);
      std::string text;
      name.toUTF8String(text);
      EXPECT_EQ(h->type, 0xEE);
      EXPECT_NE(text.find("EFI header"), std::string::npos) << text;
      EXPECT_EQ(uint64_t{h->begin} + h->size, 64ull << 11);
    } else if (l.scripts[0] == "label: dos\n") {
      EXPECT_EQ(Partitions(items).size(), 0u);
      EXPECT_EQ(items.back().kind, KIND_UNALLOCATED);
    }
    // The next layout starts an engine of its own.
    TearDown();
    SetUp();
  }
}

TEST_F(BrowserModel, QueuedStepsUndoAndRedoShowInTheItems) {
  const std::string image = FourPartitions();
  Start({image});
  FXKPvBrowser browser;
  auto disks = Children(browser, nullptr);
  ASSERT_EQ(disks.size(), 1u);
  const uint32_t disk = static_cast<const FXKPvDisk*>(disks[0].get())->disk;
  const std::vector<Seen> before = ItemsOfDisk(browser, disks[0].get());
  ASSERT_EQ(Partitions(before), SfdiskItems(image));

  // Delete the NTFS primary: its begin lies in free space then.
  const std::vector<uint32_t> ids = PartitionIds(disk);
  ASSERT_EQ(ids.size(), 4u);
  QueueStep(u"delete", ids[1], {{ENGINE_DELETE, 0}});
  ASSERT_EQ(Error(), 0u);
  std::vector<Seen> afterDelete = ItemsOfDisk(browser, disks[0].get());
  EXPECT_EQ(afterDelete, EngineHolders(disk));
  EXPECT_EQ(Partitions(afterDelete).size(), 3u);
  bool freed = false;
  for (const Seen& s : afterDelete) freed |= s.kind == KIND_UNALLOCATED && s.begin <= 8192 && s.begin + s.size > 8192;
  EXPECT_TRUE(freed);

  // Create a primary in the free space past the extended partition's end.
  QueueFramed(u"create", ENGINE_CUR_DISK, disk,
              {{ENGINE_CREATE, 0}, {ENGINE_FS, 0}, {ENGINE_PRIMARY, 1}, {ENGINE_BEGIN, 40960}, {ENGINE_SIZE, 8192}});
  ASSERT_EQ(Error(), 0u);
  std::vector<Seen> afterCreate = ItemsOfDisk(browser, disks[0].get());
  EXPECT_EQ(afterCreate, EngineHolders(disk));
  ASSERT_EQ(Partitions(afterCreate).size(), 4u);

  ASSERT_TRUE(UndoRedo(false, false, 0));
  EXPECT_EQ(ItemsOfDisk(browser, disks[0].get()), afterDelete);
  ASSERT_TRUE(UndoRedo(false, false, 0));
  EXPECT_EQ(ItemsOfDisk(browser, disks[0].get()), before);
  ASSERT_TRUE(UndoRedo(true, true, 0));
  EXPECT_EQ(ItemsOfDisk(browser, disks[0].get()), afterCreate);
}

TEST_F(BrowserModel, ItemsCompareSelectAndShowTexts) {
  Start({FourPartitions()});
  FXKPvBrowser browser;
  auto disks = Children(browser, nullptr);
  ASSERT_EQ(disks.size(), 1u);
  auto holders = Children(browser, disks[0].get());
  std::vector<FXKPvHolder*> parts;
  for (auto& i : holders)
    if (i->kind() >= KIND_PRIMARY) parts.push_back(static_cast<FXKPvHolder*>(i.get()));
  ASSERT_EQ(parts.size(), 4u);
  FXKPvHolder* linux = parts[0];
  FXKPvHolder* logical = parts[2];
  EXPECT_EQ(disks[0]->compare(linux), 2);
  EXPECT_EQ(linux->compare(linux), 1);
  EXPECT_EQ(linux->compare(logical), 0);

  // Selecting the item makes the engine's current holder this partition.
  logical->select();
  EXPECT_EQ(EngineQuery(ENGINE_BEGIN), logical->begin);
  std::unique_ptr<FXKPvBrowserItem> fromEngine(FXKPvBrowserItem::fromEngineSelection());
  ASSERT_NE(fromEngine, nullptr);
  EXPECT_EQ(fromEngine->compare(logical), 1);

  // Loading leaves the engine's selection where it was.
  EngineCommand(ENGINE_ID, linux->id);
  logical->load();
  EXPECT_EQ(EngineQuery(ENGINE_ID), linux->id);
  EXPECT_TRUE(logical->isLoaded());
  std::unique_ptr<FXKBrowserItem> copy(logical->clone());
  EXPECT_TRUE(static_cast<FXKPvHolder*>(copy.get())->isLoaded());

  FXWString text;
  ASSERT_TRUE(logical->getText(5, text));
  EXPECT_EQ(text, FXWString(u"82h"));
  ASSERT_TRUE(logical->getText(14, text));
  EXPECT_EQ(text, FXWString(u"22528"));
  ASSERT_TRUE(logical->getText(15, text));
  EXPECT_EQ(text, FXWString(u"24575"));
  parts[3]->load();
  ASSERT_TRUE(parts[3]->getText(5, text));
  EXPECT_EQ(text, FXWString(u"0Ch"));
  linux->load();
  ASSERT_TRUE(linux->getText(7, text));
  EXPECT_EQ(text, FXWString(u"Pri,Act"));
  ASSERT_TRUE(logical->getText(7, text));
  EXPECT_EQ(text, FXWString(u""));
}

TEST_F(BrowserModel, SelectionFollowsTheModes) {
  Start({FourPartitions()});
  FXKPvBrowser browser;
  auto disks = Children(browser, nullptr);
  auto holders = Children(browser, disks[0].get());
  ASSERT_GE(holders.size(), 3u);
  const FXKBrowserItem* a = holders[0].get();
  const FXKBrowserItem* b = holders[1].get();
  EXPECT_TRUE(browser.activateItem(a, 0, true));
  EXPECT_TRUE(browser.activateItem(b, 0, true));
  EXPECT_EQ(browser.selectedItems().size(), 1u);
  EXPECT_EQ(browser.currentItem()->compare(b), 1);

  browser.setSelectionMode(0xC);
  browser.activateItem(a, 0x4, true);  // Control held: b stays selected
  EXPECT_EQ(browser.selectedItems().size(), 2u);
  browser.activateItem(b, 0, true);
  EXPECT_EQ(browser.selectedItems().size(), 1u);

  // Hiding a selected item takes it out of the selection; showing it does not select it again.
  browser.showItem(b, false, true);
  EXPECT_FALSE(browser.isSelected(b));
  EXPECT_FALSE(browser.isShown(b));
  browser.showItem(b, true, true);
  EXPECT_TRUE(browser.isShown(b));
  EXPECT_FALSE(browser.isSelected(b));

  browser.setShownKinds(KIND_HOLDER, false, true);
  for (auto& h : holders) EXPECT_FALSE(browser.isShown(h.get()));
  EXPECT_TRUE(browser.isShown(disks[0].get()));
  browser.setEnabledKinds(KIND_PRIMARY, false, false);
  EXPECT_TRUE(browser.isDisabled(holders[0].get()) || holders[0]->kind() != KIND_PRIMARY);
  browser.resetShownKinds(true, false);
  EXPECT_TRUE(browser.isShown(b));
}

TEST_F(BrowserModel, MessagesMoveTheCurrentItemAndSelection) {
  Start({FourPartitions()});
  FXKPvBrowser browser;
  auto disks = Children(browser, nullptr);
  auto holders = Children(browser, disks[0].get());
  ASSERT_GE(holders.size(), 2u);
  void* a = holders[0].get();
  void* b = holders[1].get();
  browser.handle(nullptr, FXSEL(SEL_SELECTED, 0), a);
  ASSERT_NE(browser.currentItem(), nullptr);
  EXPECT_EQ(browser.currentItem()->compare(holders[0].get()), 1);
  EXPECT_TRUE(browser.isSelected(holders[0].get()));
  // A deselect notice for the current item itself leaves it current; one for another drops it.
  browser.handle(nullptr, FXSEL(SEL_DESELECTED, 0), a);
  EXPECT_NE(browser.currentItem(), nullptr);
  browser.handle(nullptr, FXSEL(SEL_DESELECTED, 0), b);
  EXPECT_EQ(browser.currentItem(), nullptr);
  EXPECT_EQ(browser.handle(nullptr, FXSEL(SEL_UPDATE, FXKBrowser::ID_SHOW_DESCRIPTION), nullptr), 0);

  EXPECT_EQ(browser.handle(nullptr, FXSEL(SEL_COMMAND, FXKBrowser::ID_SELECT), b), 1);
  EXPECT_TRUE(browser.isSelected(holders[1].get()));
  EXPECT_EQ(browser.handle(nullptr, FXSEL(SEL_DESELECTED, FXKBrowser::ID_DESELECT), b), 1);
  EXPECT_FALSE(browser.isSelected(holders[1].get()));

  // A current-item change from a view makes the item current and selects it.
  browser.handle(nullptr, FXSEL(SEL_CHANGED, 0), b);
  ASSERT_NE(browser.currentItem(), nullptr);
  EXPECT_EQ(browser.currentItem()->compare(holders[1].get()), 1);
  EXPECT_TRUE(browser.isSelected(holders[1].get()));
}

TEST_F(BrowserModel, SerialAndChsOfTheCurrentHolder) {
  Start({FourPartitions()});
  const std::vector<uint32_t> ids = PartitionIds(1);
  ASSERT_FALSE(ids.empty());
  EngineCommand(ENGINE_ID, ids[0]);
  const uint32_t begin = EngineQuery(ENGINE_BEGIN);
  EngineCommand(ENGINE_CUR_DISK, EngineQuery(ENGINE_DISK));
  const uint32_t spt = EngineQuery(ENGINE_MAX_SECT), heads = EngineQuery(ENGINE_MAX_HEAD) + 1;
  EngineCommand(ENGINE_ID, ids[0]);
  ASSERT_GT(spt, 0u);
  const chs_text p = chsOfSector(begin);
  EXPECT_EQ(p.cylinder, begin / (spt * heads));
  EXPECT_EQ(p.head, (begin / spt) % heads);
  EXPECT_EQ(p.sector, begin % spt + 1);
  EXPECT_EQ(EngineQuery(ENGINE_ID), ids[0]) << "the selection is as before";
  // Unformatted partitions have no serial.
  EXPECT_TRUE(serialNumberText().isEmpty());
}

}  // namespace

// The demo machine that `./dev run` and the program tests start on: every partition it formats is a
// file system the engine opens, so the lists show its label and free space.
// The item icon table over the engine's items: an active Linux primary, free space before the next
// primary (NTFS), the extended partition's logical swap and hidden FAT32 logical; then holders
// recast to every kind and flag the table tells apart.
TEST_F(BrowserModel, EveryItemTakesTheIconOfItsKindAndFlags) {
  Start({FourPartitions("disk.img", "1c")});
  FXKPvBrowser browser;
  auto disks = Children(browser, nullptr);
  ASSERT_EQ(disks.size(), 1u);
  FXKPvComputer computer;
  std::vector<std::pair<int32_t, int>> seen;
  for (auto& item : Children(browser, disks[0].get())) {
    static_cast<FXKPvBrowserItem*>(item.get())->load();
    seen.push_back({item->kind(), itemIconIndex(item.get(), 0)});
  }
  // Free areas lie where the engine puts them; every partition must be there in order.
  std::vector<std::pair<int32_t, int>> partitions, free_areas;
  for (auto& s : seen) (s.first == KIND_UNALLOCATED ? free_areas : partitions).push_back(s);
  EXPECT_EQ(partitions, (std::vector<std::pair<int32_t, int>>{{KIND_PRIMARY, 9}, {KIND_PRIMARY, 6},
                                                              {KIND_LOGICAL, 15}, {KIND_LOGICAL, 18}}));
  ASSERT_FALSE(free_areas.empty());
  for (auto& f : free_areas) EXPECT_EQ(f.second, 21);
  for (int size = 0; size < 3; ++size) {
    EXPECT_EQ(itemIconIndex(&computer, size), 0 + size);
    EXPECT_EQ(itemIconIndex(disks[0].get(), size), 3 + size);
  }

  auto holders = Children(browser, disks[0].get());
  const auto* first = dynamic_cast<const FXKPvHolder*>(holders.at(0).get());
  ASSERT_NE(first, nullptr);
  constexpr uint32_t A = FXKPvHolder::FLAG_ACTIVE, H = FXKPvHolder::FLAG_HIDDEN;
  struct Case {
    int32_t kind;
    uint32_t flags;
    int group;
  } cases[] = {
      {KIND_PRIMARY, 0, 6},      {KIND_PRIMARY, A, 9},      {KIND_PRIMARY, H, 12},    {KIND_PRIMARY, A | H, 9},
      {KIND_HOLDER, 0, 15},      {KIND_OTHER, 0, 15},       {KIND_LOGICAL, 0, 15},    {KIND_LOGICAL, A, 15},
      {KIND_HOLDER, H, 18},      {KIND_OTHER, H, 18},       {KIND_LOGICAL, H, 18},    {KIND_UNALLOCATED, 0, 21},
      {KIND_UNALLOCATED, H, 21}, {KIND_EXTENDED, 0, 24},    {KIND_DISK, 0, 3},        {KIND_COMPUTER, 0, 0},
      {KIND_COPY_CLONE, 0, 0},   {0, 0, 0},
  };
  for (const Case& c : cases) {
    FXKPvHolder h(*first);
    h.kind_ = c.kind;
    h.flags = c.flags;
    for (int size = 0; size < 3; ++size)
      EXPECT_EQ(itemIconIndex(&h, size), c.group + size) << "kind " << c.kind << " flags " << c.flags;
  }
  FXKBrowserItem plain;
  EXPECT_EQ(itemIconIndex(&plain, 1), 1);
  EXPECT_EQ(itemIconIndex(nullptr, 2), 2);
  EXPECT_EQ(itemIconIndex(disks[0].get(), 7), 5) << "a size index past large is large";
  EXPECT_EQ(itemIconIndex(disks[0].get(), -1), 3);

  // Every index names its own picture in the program's data.
  std::set<std::string> pictures;
  for (int i = 0; i < ICON_COUNT; ++i) {
    ASSERT_NE(itemIconPicture(i), nullptr);
    pictures.insert(itemIconPicture(i));
  }
  EXPECT_EQ(pictures.size(), size_t{ICON_COUNT});
  EXPECT_EQ(itemIconPicture(ICON_COUNT), nullptr);
  EXPECT_EQ(itemIconPicture(-1), nullptr);
}

TEST_F(BrowserModel, TheDemoDisksFileSystemsOpenAndShowTheirFreeSpace) {
  RegisterFileSystems();
  const std::string command = std::string(TABULON_DEMO_DISKS) + " " + dir.file("demo");
  std::FILE* made = popen(command.c_str(), "r");
  ASSERT_NE(made, nullptr);
  char list[4096] = {};
  const bool read = std::fgets(list, sizeof list, made) != nullptr;
  ASSERT_EQ(pclose(made), 0);
  ASSERT_TRUE(read);
  std::string disks(list);
  disks.erase(disks.find_last_not_of('\n') + 1);
  setenv("TABULON_DISKS", disks.c_str(), 1);
  EngineInit(0);
  FXKPvBrowser browser;
  struct Row {
    std::u16string name;  // the label, else the file system's name
    bool free_known;
  };
  std::vector<Row> seen;
  for (auto& disk : Children(browser, nullptr)) {
    for (auto& item : Children(browser, disk.get())) {
      if (item->kind() != KIND_PRIMARY && item->kind() != KIND_LOGICAL) continue;
      auto* holder = static_cast<FXKPvHolder*>(item.get());
      holder->load();
      SCOPED_TRACE(holder->begin);
      if (holder->fs != 0) {
        EXPECT_EQ(holder->fsError, 0u) << "the file system does not open";
      }
      FXWString free;
      const bool free_known = holder->getText(9, free);
      EXPECT_EQ(free_known, !free.isEmpty());
      FXWString name = browser.itemName(holder);
      seen.push_back({std::u16string(name.getBuffer(), name.length()), free_known});
    }
  }
  const std::vector<std::pair<std::u16string, bool>> want = {
      {u"DEMO", true}, {u"linux", true}, {u"Linux Swap", true}, {u"DATA", true}, {u"None", false}};
  ASSERT_EQ(seen.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(seen[i].name, want[i].first) << i;
    EXPECT_EQ(seen[i].free_known, want[i].second) << i;
  }
}
// A FAT12 volume is named FAT12 in the list's columns and by the item's name, not by the FAT16
// kind the engine files it under; a FAT16 volume beside it keeps its own name.
TEST_F(BrowserModel, AFat12VolumeIsNamedFat12) {
  RegisterFileSystems();
  const std::string image = MakeImage(dir, "fat12.img",
                                      {32ull << 20,
                                       "label: dos\n"
                                       "start=2048, size=8192, type=1\n"
                                       "start=10240, size=40960, type=6\n",
                                       {{1, "mkfs.vfat -F 12"}, {2, "mkfs.vfat -F 16"}}});
  Start({image});
  FXKPvBrowser browser;
  auto disks = Children(browser, nullptr);
  ASSERT_EQ(disks.size(), 1u);
  std::vector<std::string> names;
  for (auto& item : Children(browser, disks[0].get())) {
    if (item->kind() != KIND_PRIMARY) continue;
    auto* h = static_cast<FXKPvHolder*>(item.get());
    h->load();
    std::string row;
    for (int column : {0, 6}) {
      FXWString text;
      h->getText(column, text);
      std::string utf8;
      text.toUTF8String(utf8);
      row += utf8 + "|";
    }
    std::string name;
    browser.itemName(h).toUTF8String(name);
    names.push_back(row + name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"FAT12|FAT12|FAT12", "FAT16|FAT16|FAT16"}));
}
}  // namespace tabulon::test
