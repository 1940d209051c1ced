// Which partition-operation commands the main window's browser offers for each kind of item, over a
// running engine on an image with FAT16, FAT32, ext2, ext3 and swap partitions, primary and logical,
// and free space; what the context menu holds; why a command is greyed on a disk the engine will
// not write.
#include <gtest/gtest.h>

#include <algorithm>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/interface/engine_start.h"
#include "gui/frame/operation_commands.h"
#include "program/browser_commands.h"
#include "tests/app/text_env.h"
#include "tests/engine/interface_fixture.h"
#include "tests/gui/model_helpers.h"
#include "tests/gui/test_app.h"
#include "tests/support/spoilt_volumes.h"

namespace tabulon::test {
namespace {

using namespace FX;
using B = FXKPvBrowser;

// The rules alone: every command's dialog counted as present.
class EveryDialogBrowser : public FXKPvBrowserEx {
 public:
  using FXKPvBrowserEx::FXKPvBrowserEx;
  bool hasDialog(uint32_t) const override { return true; }
};

const std::vector<uint32_t> kCommands = {
    B::ID_CREATE_PARTITION, B::ID_WIPE,       B::ID_CLEAR_DISK,   B::ID_COPY,         B::ID_MOVE,
    B::ID_RESIZE,           B::ID_LABEL,      B::ID_FORMAT,       B::ID_DELETE,       B::ID_CONVERT,
    B::ID_CHANGE_TYPE,      B::ID_HIDE,       B::ID_UNHIDE,       B::ID_SET_ACTIVE,   B::ID_RESIZE_ROOT,
    B::ID_CLUSTER_SIZE,     B::ID_CHANGE_INODE, B::ID_PROPERTIES, B::ID_PENDING,      B::ID_COMMIT,
};

const std::map<uint32_t, const char*>& Names() {
  static const std::map<uint32_t, const char*> names = {
      {B::ID_CREATE_PARTITION, "create"}, {B::ID_WIPE, "wipe"},           {B::ID_CLEAR_DISK, "clear disk"},
      {B::ID_COPY, "copy"},               {B::ID_MOVE, "move"},           {B::ID_RESIZE, "resize"},
      {B::ID_LABEL, "label"},             {B::ID_FORMAT, "format"},       {B::ID_DELETE, "delete"},
      {B::ID_CONVERT, "convert"},         {B::ID_CHANGE_TYPE, "type"},    {B::ID_HIDE, "hide"},
      {B::ID_UNHIDE, "unhide"},           {B::ID_SET_ACTIVE, "active"},   {B::ID_RESIZE_ROOT, "root"},
      {B::ID_CLUSTER_SIZE, "cluster"},    {B::ID_CHANGE_INODE, "inode"},  {B::ID_PROPERTIES, "properties"},
      {B::ID_PENDING, "pending"},         {B::ID_COMMIT, "commit"},
  };
  return names;
}

std::set<std::string> Enabled(FXKPvBrowser& browser, const FXKBrowserItem* item) {
  browser.setCurrentItem(item, false);
  std::set<std::string> out;
  for (uint32_t id : kCommands)
    if (browser.commandState(id).enabled) out.insert(Names().at(id));
  return out;
}

std::string Utf8(const FXWString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// A menu pane's entries as text: each command's label (the toolkit keeps it without its mnemonic mark), "-" for a separator, "Advanced>" for a cascade.
std::vector<std::string> Entries(FXMenuPane* pane) {
  std::vector<std::string> out;
  for (FXWindow* w = pane->getFirst(); w; w = w->getNext()) {
    if (auto* cascade = dynamic_cast<FXMenuCascade*>(w))
      out.push_back(std::string(cascade->getText().text()) + ">");
    else if (auto* command = dynamic_cast<FXMenuCommand*>(w))
      out.push_back(command->getText().text());
    else if (dynamic_cast<FXMenuSeparator*>(w))
      out.push_back("-");
  }
  return out;
}

class OperationRules : public EngineOverImages {
 protected:
  void SetUp() override {
    EngineOverImages::SetUp();
    RegisterFileSystems();
    app = testApplication("operation rules");
  }
  // The test image: FAT16 (active) and FAT32 primaries, an extended area with ext2, ext3 and swap
  // logicals, free space after it.
  void StartMixed() {
    const std::string image = MakeImage(
        dir, "mixed.img",
        {256ull << 20,
         "label: dos\n"
         "start=2048, size=65536, type=6, bootable\n"
         "start=67584, size=139264, type=c\n"
         "start=206848, size=200704, type=5\n"
         "start=208896, size=40960, type=83\n"
         "start=251904, size=40960, type=83\n"
         "start=294912, size=16384, type=82\n",
         {{1, "mkfs.vfat -F 16"},
          {2, "mkfs.vfat -F 32"},
          {5, "mkfs.ext2 -q -F -I 128 -O ^resize_inode,^dir_index"},
          {6, "mkfs.ext3 -q -F -I 128 -O ^resize_inode,^dir_index"},
          {7, "mkswap"}}});
    Start({image});
  }
  // The items of the first disk by what they are: "disk", "free" (the last free area), and each
  // partition by its file-system kind.
  std::map<std::string, std::unique_ptr<FXKBrowserItem>> Items(FXKPvBrowser& browser) {
    std::map<std::string, std::unique_ptr<FXKBrowserItem>> out;
    auto disks = Children(browser, nullptr);
    EXPECT_FALSE(disks.empty());
    if (disks.empty()) return out;
    for (auto& child : Children(browser, disks[0].get())) {
      auto* h = dynamic_cast<FXKPvHolder*>(child.get());
      if (!h) continue;
      h->load();
      static const std::map<int32_t, std::string> kinds = {{5, "FAT16"}, {6, "FAT32"}, {3, "ext2"}, {2, "ext3"},
                                                           {7, "swap"}};
      if (h->kind() == KIND_UNALLOCATED)
        out["free"] = std::move(child);
      else if (kinds.count(h->fs))
        out[kinds.at(h->fs)] = std::move(child);
    }
    out["disk"] = std::move(disks[0]);
    return out;
  }
  FXApp* app = nullptr;
};

// The edge cases of the rules as one table: which commands each item offers.
TEST_F(OperationRules, EachKindOfItemOffersItsCommands) {
  StartMixed();
  EveryDialogBrowser browser(app);
  auto items = Items(browser);
  const std::set<std::string> partition = {"copy", "move", "resize", "label", "format", "delete", "convert",
                                           "type", "hide", "properties"};
  auto with = [&](std::initializer_list<const char*> more, std::set<std::string> base) {
    for (const char* m : more) base.insert(m);
    return base;
  };
  const struct {
    const char* item;
    std::set<std::string> offered;
  } rows[] = {
      {"free", {"create", "wipe", "properties"}},
      {"disk", {"clear disk", "properties"}},
      // Active already: set active greyed; root size only for FAT16; cluster size for both FATs.
      {"FAT16", with({"root", "cluster"}, partition)},
      {"FAT32", with({"active", "cluster"}, partition)},
      // Logical: never set active; the i-node size for ext2 and ext3 only.
      {"ext2", with({"inode"}, partition)},
      {"ext3", with({"inode"}, partition)},
      // Swap keeps no label.
      {"swap", [&] {
         auto s = partition;
         s.erase("label");
         return s;
       }()},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.item);
    ASSERT_TRUE(items.count(row.item)) << "no " << row.item << " item on the test disk";
    EXPECT_EQ(Enabled(browser, items[row.item].get()), row.offered);
  }
}

// Pending and commit wait for a journal step; a queued hide turns hide into unhide; undo greys
// them again.
TEST_F(OperationRules, PendingAndCommitFollowTheJournal) {
  StartMixed();
  EveryDialogBrowser browser(app);
  auto items = Items(browser);
  const auto* fat32 = static_cast<const FXKPvHolder*>(items["FAT32"].get());
  browser.setCurrentItem(fat32, false);
  for (uint32_t id : {B::ID_PENDING, B::ID_COMMIT}) {
    const B::CommandState state = browser.commandState(id);
    EXPECT_FALSE(state.enabled);
    EXPECT_EQ(state.why, B::WHY_NOTHING_PENDING);
  }
  ASSERT_TRUE(browser.prepareLocked(fat32->id));
  browser.queueHide();
  browser.resetEngineState();
  std::unique_ptr<FXKBrowserItem> now(browser.currentItem()->clone());
  const std::set<std::string> after = Enabled(browser, now.get());
  EXPECT_TRUE(after.count("pending") && after.count("commit"));
  EXPECT_TRUE(after.count("unhide"));
  EXPECT_FALSE(after.count("hide"));
  browser.handle(nullptr, FXSEL(SEL_COMMAND, B::ID_UNDO), nullptr);
  now.reset(browser.currentItem()->clone());
  const std::set<std::string> undone = Enabled(browser, now.get());
  EXPECT_FALSE(undone.count("pending") || undone.count("commit"));
  EXPECT_TRUE(undone.count("hide"));
}

// The context menu offers only what applies: on free space create, wipe, one separator and
// properties, and no Advanced cascade; on a primary the cascade holds its advanced commands.
TEST_F(OperationRules, TheContextMenuHoldsOnlyWhatApplies) {
  StartMixed();
  EveryDialogBrowser browser(app);
  auto items = Items(browser);
  auto* owner = new FXMainWindow(app, "menus");
  auto menu = [&](FXKPvBrowser& b, const char* item, bool onlyEnabled) {
    b.setCurrentItem(items[item].get(), false);
    auto pane = std::make_unique<FXMenuPane>(owner);
    EXPECT_TRUE(b.fillContextMenu(pane.get(), onlyEnabled));
    std::vector<std::string> entries = Entries(pane.get());
    std::vector<std::string> advanced;
    for (FXWindow* w = pane->getFirst(); w; w = w->getNext())
      if (auto* cascade = dynamic_cast<FXMenuCascade*>(w))
        advanced = Entries(static_cast<FXMenuPane*>(cascade->getMenu()));
    return std::pair{entries, advanced};
  };
  EXPECT_EQ(menu(browser, "free", true).first,
            (std::vector<std::string>{"Create Partition", "Wipe", "-", "Properties"}));
  auto [entries, advanced] = menu(browser, "FAT32", true);
  EXPECT_EQ(entries, (std::vector<std::string>{"Copy", "Move", "Resize", "Change Label", "Format", "Delete", "-",
                                               "Check", "-", "Properties", "-", "Advanced>"}));
  // A file system without a checker is not offered the check.
  const std::vector<std::string> swap = menu(browser, "swap", true).first;
  EXPECT_EQ(std::count(swap.begin(), swap.end(), "Check"), 0);
  EXPECT_EQ(advanced, (std::vector<std::string>{"Change Letter", "Convert", "Hide", "Set Active",
                                                "Change Cluster Size", "Change type"}));
  // The Disk menu's form lists every command, greyed or not, with the whole cascade: the table's
  // rows and the check with its separator.
  auto [all, allAdvanced] = menu(browser, "free", false);
  EXPECT_EQ(all.size(), operationCommands().size() + 4);
  EXPECT_EQ(allAdvanced.size(), advancedCommands().size());

  // The program's own browser offers what applies, the file-system parameters included.
  FXKPvBrowserEx program(app);
  auto [fat16, fat16Advanced] = menu(program, "FAT16", true);
  EXPECT_EQ(fat16, (std::vector<std::string>{"Copy", "Move", "Resize", "Change Label", "Format", "Delete", "-",
                                             "Check", "-", "Properties", "-", "Advanced>"}));
  EXPECT_EQ(menu(program, "free", true).first,
            (std::vector<std::string>{"Create Partition", "Wipe", "-", "Properties"}));
  EXPECT_EQ(fat16Advanced, (std::vector<std::string>{"Change Letter", "Convert", "Hide", "Resize Root",
                                                     "Change Cluster Size", "Change type"}));
  program.setCurrentItem(items["FAT16"].get(), false);
  EXPECT_TRUE(program.commandState(B::ID_RESIZE_ROOT).enabled);
  EXPECT_FALSE(program.commandState(B::ID_CHANGE_INODE).enabled) << "no i-nodes on FAT16";
  delete owner;
}

// A disk the engine shows but will not write: every command that would write is greyed, and the
// reason names the disk's table; a partition past the disk's end can only be deleted.
TEST_F(OperationRules, ADiskThatIsNeverWrittenGreysWhatWouldWriteAndSaysWhy) {
  const std::string gpt = MakeImage(dir, "gpt.img", {64ull << 20, "label: gpt\nstart=2048, size=4096\n", {}});
  // The second entry's size poked to run 8 MiB past the disk's end.
  const std::string past = MakeImage(
      dir, "past.img",
      {64ull << 20, "label: dos\nstart=2048, size=16384, type=83\nstart=18432, size=16384, type=83\n", {}});
  const uint32_t tooLong = (64u << 11) - 18432 + (8u << 11);
  PokeBytes(past, 446 + 16 + 12,
            {uint8_t(tooLong), uint8_t(tooLong >> 8), uint8_t(tooLong >> 16), uint8_t(tooLong >> 24)});
  Start({gpt, past});
  EveryDialogBrowser browser(app);
  auto disks = Children(browser, nullptr);
  ASSERT_EQ(disks.size(), 2u);

  auto gptItems = Children(browser, disks[0].get());
  ASSERT_FALSE(gptItems.empty());
  EXPECT_EQ(Enabled(browser, disks[0].get()), std::set<std::string>{"properties"});
  EXPECT_EQ(browser.commandState(B::ID_CLEAR_DISK).why, B::WHY_UNTRUSTED);
  for (auto& item : gptItems) {
    EXPECT_EQ(Enabled(browser, item.get()), std::set<std::string>{"properties"});
    if (item->kind() == KIND_PRIMARY || item->kind() == KIND_LOGICAL) {
      EXPECT_EQ(browser.commandState(B::ID_FORMAT).why, B::WHY_UNTRUSTED);
      EXPECT_NE(Utf8(B::whyText(B::WHY_UNTRUSTED, B::ID_FORMAT)).find("never written"), std::string::npos);
    }
  }

  std::vector<std::unique_ptr<FXKBrowserItem>> partitions;
  for (auto& item : Children(browser, disks[1].get()))
    if (item->kind() == KIND_PRIMARY) partitions.push_back(std::move(item));
  ASSERT_EQ(partitions.size(), 2u);
  EXPECT_EQ(Enabled(browser, partitions[1].get()), (std::set<std::string>{"delete", "properties"}));
  EXPECT_EQ(browser.commandState(B::ID_RESIZE).why, B::WHY_PAST_END);
  EXPECT_EQ(browser.commandState(B::ID_COPY).why, B::WHY_PAST_END);
  // Its neighbour on the same disk is not touched by the mark.
  EXPECT_TRUE(Enabled(browser, partitions[0].get()).count("resize"));
}

}  // namespace
}  // namespace tabulon::test

namespace tabulon::test {
namespace {

// A label command greyed for the volume itself says the volume's own reason in the tool-bar
// button's tip and the menu entry's status-line text, not that it does not apply to the item.
TEST_F(OperationRules, AGreyedLabelSaysWhatIsWrongWithTheVolume) {
  const struct Row {
    const char* what;
    const char* mkfs;
    bool spoil;
    const char* reason;
  } rows[] = {
      {"ext2 as mke2fs makes it today", "mke2fs -q -F -t ext2", false,
       "Kestrin Tabulon reads this file system but does not change it: Unsupported FS version (256-byte inodes, "
       "resize_inode, dir_index)."},
      {"ext2 with a bad group descriptor", "mke2fs -q -F -t ext2 -b 1024 -I 128 -O ^resize_inode,^dir_index", true,
       "The volume has errors: Group descriptor corrupted; check it first."},
  };
  auto* window = new FXMainWindow(app, "rules");
  auto* button = new FXButton(window, "Change Label");
  auto* pane = new FXMenuPane(window);
  auto* entry = new FXMenuCommand(pane, "Change Label");
  window->create();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    TempDir here;
    const std::string image =
        MakeImage(here, "disk.img", {64ull << 20, "label: dos\nstart=2048, size=40960, type=83\n", {{1, r.mkfs}}});
    if (r.spoil) SpoilPartition(here, image, 2048, 40960, SpoilGroupDescriptor);
    ResetEngineGlobals();
    glacis_test::Reset();
    Start({image});
    EveryDialogBrowser browser(app);
    auto disks = Children(browser, nullptr);
    ASSERT_FALSE(disks.empty());
    std::unique_ptr<FXKBrowserItem> partition;
    for (auto& item : Children(browser, disks[0].get()))
      if (item->kind() == KIND_PRIMARY) partition = std::move(item);
    ASSERT_TRUE(partition);
    EXPECT_FALSE(Enabled(browser, partition.get()).count("label"));
    browser.handle(button, FXSEL(SEL_UPDATE, B::ID_LABEL), nullptr);
    browser.handle(entry, FXSEL(SEL_UPDATE, B::ID_LABEL), nullptr);
    EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(std::string(button->getTipText().text()), r.reason);
    EXPECT_EQ(std::string(entry->getHelpText().text()), r.reason);
  }
  delete window;
}

}  // namespace
}  // namespace tabulon::test
