// The properties of a partition over a running engine, for every file-system kind on two disks the
// engine holds at once: what the pages show (size, cluster or block size, used and free, label,
// serial, i-nodes) is what the system's own tools read of the same volume.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <thread>
#include <regex>

#include "app/text_format.h"
#include "gui/browser_item.h"
#include "gui/views/icon_list.h"
#include "gui/views/property_view.h"
#include "tests/dialogs/operations/dialog_fixture.h"
#include "tests/gui/model_helpers.h"

namespace tabulon::test {

using FX::FXObject;
using FX::FXSelector;
using FX::FXTreeItem;
using FX::FXLabel;

// The program's way with long work: a thread of its own while the GUI thread handles events. The
// worker starts its work only once the GUI thread has handled a timer, so the events are seen to
// flow while the check waits to run.
class WorkerServices : public DialogServices {
 public:
  int runOnWorker(FXKCallFunction function, void* data) override {
    ++calls;
    std::atomic<bool> done{false};
    int result = 0;
    std::thread worker([&] {
      while (!go.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      result = function(data);
      done = true;
    });
    while (!done.load()) {
      app->runOneEvent(false);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    worker.join();
    return result;
  }
  int calls = 0;
  std::atomic<bool> go{false};
};

// The person's part while the check runs: chooses the File system page once, then lets the check go.
class WhileChecking : public FXObject {
  FXDECLARE(WhileChecking)
 public:
  enum { ID_TICK = 1 };
  long onTick(FXObject*, FXSelector, void*) {
    if (view->checking()) {
      ++ticks;
      // Once the check has gone to the worker (which waits for this tick to start it).
      if (FXTreeItem* entry = services->calls > 0 ? choose : nullptr) {
        choose = nullptr;
        view->treeList()->setCurrentItem(entry, true);
        if (auto* label = dynamic_cast<FXLabel*>(view->host()->getFirst())) shown = label->getText().text();
        strip = view->progressShown();
        services->go = true;
      }
    }
    view->getApp()->addTimeout(this, ID_TICK, 1);
    return 1;
  }
  FXKPvPropertyView* view = nullptr;
  WorkerServices* services = nullptr;
  FXTreeItem* choose = nullptr;
  int ticks = 0;
  std::string shown;
  bool strip = false;
};

namespace {

using namespace FX;

// Every page of the view as the person reads it: page caption -> row label -> value.
using Pages = std::map<std::string, std::map<std::string, std::string>>;

// The first group of the pattern in the judge's output, or "" (the comparison then fails and
// shows the output).
std::string Find(const std::string& text, const std::string& pattern) {
  std::smatch m;
  return std::regex_search(text, m, std::regex(pattern)) ? m[1].str() : "";
}

std::string Digits(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c >= '0' && c <= '9') out += c;
  return out;
}

// The count a "{0} ({1})" or "{0} ({1} sectors)" value carries, group separators taken out.
std::string Count(const std::string& value) {
  return Digits(Find(value, R"(\(([^()]+)\)$)"));
}

std::string SizeText(uint64_t bytes) { return Utf8(formatSize(static_cast<double>(bytes))); }

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

class Properties : public OperationDialogs {
 protected:
  // Opens the view on the partition with that id, as the properties dialog does.
  FXKPvPropertyView* Show(uint32_t id) {
    const FXKPvHolder* holder = nullptr;
    std::vector<std::unique_ptr<FXKBrowserItem>> keep;
    for (auto& disk : Children(*browser, nullptr))
      for (auto& item : Children(*browser, disk.get())) {
        auto* h = dynamic_cast<FXKPvHolder*>(item.get());
        if (h && h->id == id) holder = h;
        keep.push_back(std::move(item));
      }
    EXPECT_NE(holder, nullptr);
    if (!holder) return nullptr;
    browser->setCurrentItem(holder, false);
    frame = new FXVerticalFrame(owner, LAYOUT_FILL_X | LAYOUT_FILL_Y);
    auto* view = new FXKPvPropertyView(frame, browser.get(), FXKPropertyView::PROPERTYVIEW_TREE | LAYOUT_FILL_X |
                                                                   LAYOUT_FILL_Y);
    owner->create();
    owner->layout();
    view->refresh(static_cast<uint32_t>(-1));
    return view;
  }
  // Handles events until the view's check has ended.
  void AwaitCheck(FXKPvPropertyView* view) {
    for (int i = 0; i < 6000 && view->checking(); ++i) {
      app->runOneEvent(false);
      usleep(1000);
    }
    EXPECT_FALSE(view->checking()) << "the check did not end";
    EXPECT_FALSE(view->progressShown());
  }
  static FXTreeItem* Entry(FXTreeList* tree, const std::string& caption) {
    std::function<FXTreeItem*(FXTreeItem*)> find = [&](FXTreeItem* entry) -> FXTreeItem* {
      for (; entry; entry = entry->getNext()) {
        if (caption == entry->getText().text()) return entry;
        if (FXTreeItem* below = find(entry->getFirst())) return below;
      }
      return nullptr;
    };
    return find(tree->getFirstItem());
  }
  // Every page as the person reads it, each chosen in the tree in turn.
  static Pages ReadPages(FXKPvPropertyView* view) {
    Pages pages;
    FXTreeList* tree = view->treeList();
    std::function<void(FXTreeItem*)> walk = [&](FXTreeItem* entry) {
      for (; entry; entry = entry->getNext()) {
        tree->setCurrentItem(entry, true);
        auto* item = static_cast<FXKPropertyItem*>(entry->getData());
        auto& rows = pages[entry->getText().text()];
        if (FXKSimpleList* table = item->pageTable())
          for (auto it = table->firstItem(); !it.atEnd(); ++it) {
            auto* row = static_cast<FXKIconItem*>(*it);
            rows[Utf8(row->getColumnText(0))] = Utf8(row->getColumnText(1));
          }
        walk(entry->getFirst());
      }
    };
    walk(tree->getFirstItem());
    return pages;
  }
  Pages Read(uint32_t id) {
    FXKPvPropertyView* view = Show(id);
    if (!view) return {};
    AwaitCheck(view);
    Pages pages = ReadPages(view);
    delete frame;
    frame = nullptr;
    return pages;
  }
  FXComposite* frame = nullptr;
};

struct Judged {
  std::string page, row, want;
  bool count;  // compare the count in brackets, else the whole text
};

// One volume per file-system kind, on two disks the one engine holds.
TEST_F(Properties, EveryKindAgreesWithTheJudges) {
  const std::string files = FixtureFiles(dir);
  const std::string first = MakeImage(dir, "first.img",
                                      {128ull << 20,
                                       "label: dos\n"
                                       "start=2048, size=8192, type=1\n"
                                       "start=10240, size=65536, type=6\n"
                                       "start=75776, size=98304, type=c\n"
                                       "start=174080, size=32768, type=83\n",
                                       {{1, "mkfs.fat -F 12 -n TWELVE -i 1234ABCD"},
                                        {2, "mkfs.fat -F 16 -n SIXTEEN -r 512"},
                                        {3, "mkfs.fat -F 32 -n THIRTYTWO"},
                                        {4, "mke2fs -q -F -t ext2 -O ^resize_inode,^dir_index -I 128 -L extlabel -d " + ShellQuote(files)}}});
  const std::string second = MakeImage(dir, "second.img",
                                       {128ull << 20,
                                        "label: dos\n"
                                        "start=2048, size=49152, type=83\n"
                                        "start=51200, size=49152, type=7\n"
                                        "start=100352, size=98304, type=83\n"
                                        "start=198656, size=16384, type=82\n",
                                        {{1, "mke2fs -q -F -t ext3 -O ^resize_inode,^dir_index -I 128 -L ext3label -d " + ShellQuote(files)},
                                         {2, "mkfs.ntfs -q -F -f -L ntlabel"},
                                         {3, "mkreiserfs -q -f -l rlabel"},
                                         {4, "mkswap -L swaplabel"}}});
  // ext2 and ext3 as mke2fs makes them by default here: resize_inode, dir_index and 256-byte i-nodes.
  const std::string third = MakeImage(dir, "third.img",
                                      {64ull << 20,
                                       "label: dos\n"
                                       "start=2048, size=32768, type=83\n"
                                       "start=34816, size=40960, type=83\n",
                                       {{1, "mke2fs -q -F -t ext2 -L plainext2 -d " + ShellQuote(files)},
                                        {2, "mke2fs -q -F -t ext3 -L plainext3 -d " + ShellQuote(files)}}});
  Shell("mcopy -s -i " + ShellQuote(first + "@@" + std::to_string(10240 * 512)) + " " + ShellQuote(files) + "/* ::/");
  Start({first, second, third});
  browser->refresh(static_cast<uint32_t>(-1));

  struct Volume {
    const char* name;
    std::string image;
    Part part;
    uint32_t disk;
    size_t index;
  };
  const Volume volumes[] = {
      {"FAT12", first, {2048, 8192}, 1, 0},    {"FAT16", first, {10240, 65536}, 1, 1},
      {"FAT32", first, {75776, 98304}, 1, 2},  {"ext2", first, {174080, 32768}, 1, 3},
      {"ext3", second, {2048, 49152}, 2, 0},   {"NTFS", second, {51200, 49152}, 2, 1},
      {"ReiserFS", second, {100352, 98304}, 2, 2}, {"swap", second, {198656, 16384}, 2, 3},
      {"ext2-defaults", third, {2048, 32768}, 3, 0}, {"ext3-defaults", third, {34816, 40960}, 3, 1},
  };
  const std::string kFs = "File system", kClusters = "Clusters", kBlocks = "Blocks", kInodes = "I-nodes",
                    kRecords = "File records", kSpecial = "Special";
  for (const Volume& v : volumes) {
    SCOPED_TRACE(v.name);
    const std::string volume = Extract(dir, v.image, v.part, std::string("judged-") + v.name);
    std::vector<Judged> want;
    const std::string name(v.name);
    if (name.rfind("FAT", 0) == 0) {
      // The layout as fsck.fat reads it; label and serial as minfo reads them; free space as mdir counts it.
      const std::string boot = Shell("fsck.fat -v -n " + ShellQuote(volume));
      const std::string info = Shell("minfo -i " + ShellQuote(volume) + " ::");
      const uint64_t cluster = std::stoull(Find(boot, R"((\d+) bytes per cluster)"));
      const uint64_t clusters = std::stoull(Find(boot, R"((\d+) data clusters)"));
      const uint64_t data = std::stoull(Find(boot, R"(Data area starts at byte \d+ \(sector (\d+)\))"));
      const uint64_t free =
          std::stoull(Digits(Find(Shell("mdir -i " + ShellQuote(volume) + " ::"), R"(([\d ]+) bytes free)")));
      const std::string label = Find(info, R"(disk label="([^ "]*) *")");
      const std::string serial = Find(info, R"(serial number: ([0-9A-Fa-f]{8}))");
      want = {{kFs, "Volume label", label, false},
              {kFs, "Serial number", Upper(serial.substr(0, 4) + "-" + serial.substr(4)), false},
              // The part of the volume its clusters reach.
              {kFs, "Size", std::to_string(data + clusters * cluster / 512), true},
              {kClusters, "Size", SizeText(cluster), false},
              {kClusters, "Total", std::to_string(clusters), true},
              {kClusters, "Free", std::to_string(free / cluster), true},
              {kSpecial, "FAT size", Find(boot, R"(bytes per FAT \(= (\d+) sectors\))"), true},
              {kSpecial, "FAT copies", Find(boot, R"((\d+) FATs)"), false}};
      if (name != "FAT32")
        want.push_back({kSpecial, "Root size", Find(boot, R"((\d+) root directory entries)"), true});
    } else if (name.rfind("ext", 0) == 0) {
      const std::string info = Shell("dumpe2fs -h " + ShellQuote(volume));
      const uint64_t block = std::stoull(Find(info, R"(Block size:\s+(\d+))"));
      const uint64_t blocks = std::stoull(Find(info, R"(Block count:\s+(\d+))"));
      want = {{kFs, "Volume label", Find(info, R"(Filesystem volume name:\s+(\S+))"), false},
              {kFs, "Serial number", Upper(Find(info, R"(Filesystem UUID:\s+(\S+))")), false},
              {kFs, "Size", std::to_string(blocks * block / 512), true},
              {kBlocks, "Size", SizeText(block), false},
              {kBlocks, "Total", std::to_string(blocks), true},
              {kBlocks, "Free", Find(info, R"(Free blocks:\s+(\d+))"), true},
              {kInodes, "Size", SizeText(std::stoull(Find(info, R"(Inode size:\s+(\d+))"))), false},
              {kInodes, "Total", Find(info, R"(Inode count:\s+(\d+))"), true},
              {kInodes, "Free", Find(info, R"(Free inodes:\s+(\d+))"), true}};
      // The journal's sectors, from its size in KiB (a volume the engine refuses shows no journal).
      if (name == "ext3")
        want.push_back({kSpecial, "Journal size",
                        std::to_string(std::stoull(Find(info, R"(Total journal size:\s+(\d+)k)")) * 2), true});
    } else if (name == "NTFS") {
      const std::string info = Shell("ntfsinfo -m " + ShellQuote(volume));
      const std::string space = Shell("ntfscluster -i " + ShellQuote(volume));
      const uint64_t cluster = std::stoull(Find(info, R"(Cluster Size:\s+(\d+))"));
      const std::string uuid = Blkid(v.image, v.part, "UUID");
      std::string serial;
      for (size_t i = 0; i < uuid.size(); i += 4) serial += (i ? "-" : "") + uuid.substr(i, 4);
      want = {{kFs, "Volume label", Find(info, R"(Volume Name:\s+(\S+))"), false},
              {kFs, "Serial number", serial, false},
              {kClusters, "Size", SizeText(cluster), false},
              {kClusters, "Total", Find(info, R"(Volume Size in Clusters:\s+(\d+))"), true},
              {kClusters, "Free", std::to_string(std::stoull(Find(space, R"(bytes of free space\s*:\s*(\d+))")) / cluster),
               true},
              {kRecords, "Size", SizeText(std::stoull(Find(info, R"(MFT Record Size:\s+(\d+))"))), false},
              // The log file's sectors, from the length its own record gives.
              {kSpecial, "Log file size",
               std::to_string(std::stoull(Find(Shell("ntfsinfo -F '$LogFile' " + ShellQuote(volume)),
                                               R"(Data Size:\s+(\d+))")) / 512),
               true}};
    } else if (name == "ReiserFS") {
      const std::string info = Shell("debugreiserfs " + ShellQuote(volume));
      const uint64_t block = std::stoull(Find(info, R"(Blocksize:\s+(\d+))"));
      const uint64_t blocks = std::stoull(Find(info, R"(Count of blocks on the device:\s+(\d+))"));
      want = {{kFs, "Volume label", Find(info, R"(LABEL:\s+(\S+))"), false},
              {kFs, "Serial number", Upper(Find(info, R"(UUID:\s+(\S+))")), false},
              {kFs, "Size", std::to_string(blocks * block / 512), true},
              {kBlocks, "Size", SizeText(block), false},
              {kBlocks, "Total", std::to_string(blocks), true},
              {kBlocks, "Free", Find(info, R"(Free blocks[^:]*:\s+(\d+))"), true}};
    } else {
      // The swap header's last usable page, as file(1) reads it, and the page size it names.
      const std::string info = Shell("file -s " + ShellQuote(volume));
      const uint64_t page = std::stoull(Find(info, R"((\d+)k page size)")) * 1024;
      const uint64_t pages = std::stoull(Find(info, R"(size (\d+) pages)"));
      want = {{kFs, "Size", std::to_string((pages + 1) * page / 512), true}, {kBlocks, "Size", SizeText(page), false}};
    }
    const Pages pages = Read(PartitionIds(v.disk).at(v.index));
    for (const Judged& j : want) {
      SCOPED_TRACE(j.page + " / " + j.row);
      EXPECT_FALSE(j.want.empty()) << "the judge gave no value";
      auto page = pages.find(j.page);
      if (page == pages.end()) {
        ADD_FAILURE() << "no page";
        continue;
      }
      auto row = page->second.find(j.row);
      if (row == page->second.end()) {
        ADD_FAILURE() << "no row";
        continue;
      }
      EXPECT_EQ(j.count ? Count(row->second) : row->second, j.want) << row->second;
    }
  }
}

TEST_F(Properties, TheCheckRunsOnAWorkerWhileTheWindowHandlesEventsAndThePagesWaitForIt) {
  const std::string image = EverydayDisk(dir);
  Start({image});
  browser->refresh(static_cast<uint32_t>(-1));
  WorkerServices worker;
  worker.app = app;
  FXKAppServices* before = FXKAppServices::makeCurrent(&worker);
  FXKPvPropertyView* view = Show(PartitionIds(1).at(0));
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(view->checking()) << "a volume never checked is checked";
  WhileChecking person;
  person.view = view;
  person.services = &worker;
  person.choose = Entry(view->treeList(), "File system");
  ASSERT_NE(person.choose, nullptr);
  app->addTimeout(&person, WhileChecking::ID_TICK, 1);
  AwaitCheck(view);
  app->removeTimeout(&person, WhileChecking::ID_TICK);
  FXKAppServices::makeCurrent(before);
  EXPECT_EQ(worker.calls, 1) << "the check went to a worker";
  EXPECT_GE(person.ticks, 1) << "the window handled events while the check ran";
  EXPECT_EQ(person.shown, "Calculating, please wait...") << "a page waits for the engine the check holds";
  EXPECT_TRUE(person.strip);
  // Afterwards the page on screen is built with the figures.
  ASSERT_NE(view->host()->getFirst(), nullptr);
  const Pages pages = ReadPages(view);
  ASSERT_TRUE(pages.count("File system"));
  EXPECT_TRUE(pages.at("File system").count("Useful information"));
  EXPECT_NE(pages.at("File system").at("Useful information"), "Calculating, please wait...");
  delete frame;
}

}  // namespace
}  // namespace tabulon::test

FXDEFMAP(tabulon::test::WhileChecking) WhileCheckingMap[] = {
    FXMAPFUNC(FX::SEL_TIMEOUT, tabulon::test::WhileChecking::ID_TICK, tabulon::test::WhileChecking::onTick),
};
FXIMPLEMENT(tabulon::test::WhileChecking, FX::FXObject, WhileCheckingMap, ARRAYNUMBER(WhileCheckingMap))
