// The volume-in-use question as a person meets it: a partition the (fixture) kernel has mounted
// cannot be locked, the dialog asks, its link lists the processes a fake /proc says hold files
// there, Retry asks again while the partition stays in use, and "Choose another disk" gives up.
#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/catalog.h"
#include "dialogs/lock_dialog.h"
#include "engine/common/hooks.h"
#include "dialogs/message_box.h"
#include "gui/frame/main_window.h"
#include "gui/views/tree_list.h"
#include "gui/views/text_view.h"
#include "platform/glacis.h"
#include "program/application.h"
#include "tests/engine/interface_fixture.h"
#include "tests/platform/linux/fixture_tree.h"

using namespace FX;
using namespace tabulon::test;

namespace {

std::string u8(const FXString& s) { return std::string(s.text(), static_cast<size_t>(s.length())); }

// Looks at the modal window every few milliseconds; armed before it looks, so a look that opens
// a nested modal loop keeps being called from inside it.
class Looker : public FXObject {
  FXDECLARE(Looker)
 public:
  enum { ID_TICK = 1 };
  Looker() = default;
  Looker(FXApp* app, std::function<void()> look) : app_(app), look_(std::move(look)) { arm(); }
  ~Looker() override { app_->removeTimeout(this, ID_TICK); }
  long onTick(FXObject*, FXSelector, void*) {
    arm();
    look_();
    return 1;
  }

 private:
  void arm() { app_->addTimeout(this, ID_TICK, 10); }
  FXApp* app_ = nullptr;
  std::function<void()> look_;
};
FXDEFMAP(Looker) LookerMap[] = {FXMAPFUNC(SEL_TIMEOUT, Looker::ID_TICK, Looker::onTick)};
FXIMPLEMENT(Looker, FXObject, LookerMap, ARRAYNUMBER(LookerMap))

class LockApp : public FXKPvApp {
 public:
  LockApp() : FXKPvApp(messageText(MSG_PRODUCT_SHORT_NAME), messageText(MSG_VENDOR), "") {}
};

template <class T>
void Collect(FXWindow* w, std::vector<T*>* out) {
  for (FXWindow* c = w->getFirst(); c; c = c->getNext()) {
    if (auto* t = dynamic_cast<T*>(c)) out->push_back(t);
    Collect(c, out);
  }
}

// What a click on the button does: its command to its target.
void Click(FXButton* b) {
  ASSERT_NE(b, nullptr);
  b->getTarget()->handle(b, FXSEL(SEL_COMMAND, b->getSelector()), nullptr);
}

// The button whose label reads as the catalog text does (the toolkit keeps no '&').
FXButton* ButtonLabelled(FXWindow* w, std::string label) {
  label.erase(std::remove(label.begin(), label.end(), '&'), label.end());
  std::vector<FXButton*> buttons;
  Collect(w, &buttons);
  for (FXButton* b : buttons)
    if (u8(b->getText()) == label) return b;
  return nullptr;
}

class InUseLock : public EngineOverImages {
 protected:
  void SetUp() override {
    EngineOverImages::SetUp();
    ASSERT_TRUE(initMessageCatalog(TABULON_CATALOG_PATH));
    setenv("HOME", home.path().c_str(), 1);
    setenv("TABULON_SETTINGS", (home.path() + "/tabulon.ini").c_str(), 1);
    RegisterFileSystems();
  }
  void TearDown() override {
    SetLockFailedHook(nullptr);
    if (app) {
      app->destroy();
      delete app;
    }
    setProcessFolder("/proc");
    EngineOverImages::TearDown();
  }
  TempDir home;
  LockApp* app = nullptr;
};

TEST_F(InUseLock, TheDialogListsTheHoldingProcessesAndItsButtonsAnswer) {
  FixtureTree t;
  const std::string mnt = t.path("mnt/data");
  t.File("sys/block/vdz/dev", "253:0\n");
  t.File("sys/block/vdz/size", "131072\n");
  t.File("sys/block/vdz/vdz1/partition", "1\n");
  t.File("sys/block/vdz/vdz1/dev", "253:1\n");
  t.File("sys/block/vdz/vdz1/start", "2048\n");
  t.File("sys/block/vdz/vdz1/size", "8192\n");
  t.File("proc/self/mountinfo", "40 22 253:1 / " + mnt + " rw - ext2 /dev/vdz1 rw\n");
  t.File("proc/swaps", "Filename\tType\tSize\tUsed\tPriority\n");
  t.Folder("dev");
  // An editor with a file open under the mount point, a shell standing in it, and a process
  // elsewhere that the list must leave out.
  t.File("proc/4242/comm", "editor\n");
  t.Folder("proc/4242/fd");
  t.Link("proc/4242/fd/3", mnt + "/notes.txt");
  t.Link("proc/4242/fd/4", mnt + "/notes.txt");
  t.File("proc/4243/comm", "bash\n");
  t.Link("proc/4243/cwd", mnt);
  t.File("proc/77/comm", "idle\n");
  t.Folder("proc/77/fd");
  t.Link("proc/77/fd/0", "/etc/hostname");
  const std::string image =
      MakeImage(dir, "disk.img", {64ull << 20, "label: dos\nstart=2048, size=8192, type=83\n", {}});
  glacis_test::SetDeviceRoots(t.path("sys"), t.path("proc"), t.path("dev"), t.path("mem"));
  glacis_test::SetKernelStandIn(image, 253, 0);
  setProcessFolder(t.path("proc"));
  setenv("TABULON_DISKS", image.c_str(), 1);

  app = new LockApp();
  static int argc = 1;
  static char name[] = "in_use_lock_test";
  static char* argv[] = {name, nullptr};
  app->init(argc, argv);
  app->create();
  std::vector<uint32_t> ids = PartitionIds(1);
  ASSERT_EQ(ids.size(), 1u);

  int asked = 0, texts_cut = 0;
  bool dismount_offered = true, reboot_offered = true;
  std::string text, list_label;
  std::vector<std::string> listed;
  enum { kMore, kList, kRetry, kGiveUp, kDone } stage = kMore;
  Looker looker(app, [&] {
    FXWindow* modal = app->getModalWindow();
    auto* lock = dynamic_cast<FXKPvLockDialog*>(modal);
    if (lock && !lock->shown()) return;
    switch (stage) {
      case kMore: {
        if (!lock) return;
        ++asked;
        dismount_offered = ButtonLabelled(lock, "&Dismount") != nullptr;
        reboot_offered = ButtonLabelled(lock, "Re&boot (recommended)") != nullptr;
        std::vector<FXKTextView*> views;
        Collect(lock, &views);
        ASSERT_FALSE(views.empty());
        // The question and each button's explanation are shown whole at the dialog's size, none
        // cut to a line under a scroll bar.
        for (FXKTextView* v : views)
          if (v->getHeight() < v->getContentHeight() || v->verticalScrollBar()->shown()) ++texts_cut;
        // The link of the text: its command goes to the dialog, which asks the application.
        stage = kList;
        views[0]->getTarget()->handle(views[0], FXSEL(SEL_COMMAND, views[0]->getSelector()), nullptr);
        return;
      }
      case kList: {
        auto* box = dynamic_cast<FXDialogBox*>(modal);
        if (!box || lock) return;
        std::vector<FXLabel*> labels;
        Collect(box, &labels);
        for (FXLabel* l : labels)
          if (!dynamic_cast<FXButton*>(l)) list_label = u8(l->getText());
        std::vector<FXTreeList*> trees;
        Collect(box, &trees);
        ASSERT_EQ(trees.size(), 1u);
        for (FXTreeItem* p = trees[0]->getFirstItem(); p; p = p->getNext()) {
          listed.push_back(u8(p->getText()));
          for (FXTreeItem* f = p->getFirst(); f; f = f->getNext()) listed.push_back("  " + u8(f->getText()));
        }
        stage = kRetry;
        box->handle(box, FXSEL(SEL_COMMAND, FXDialogBox::ID_ACCEPT), nullptr);
        return;
      }
      case kRetry: {
        if (!lock) return;
        // Retry while the partition stays mounted: the question comes back.
        stage = kGiveUp;
        Click(ButtonLabelled(lock, "&Retry"));
        return;
      }
      case kGiveUp: {
        if (!lock) return;
        ++asked;
        stage = kDone;
        Click(ButtonLabelled(lock, u8(catalogFX(MSG_CHOOSE_ANOTHER_DISK))));
        return;
      }
      case kDone: return;
    }
  });
  EngineCommand(ENGINE_ID, ids[0]);
  struct Call {
    uint32_t locked = 7;
  } call;
  app->runOnWorker(
      [](void* p) {
        static_cast<Call*>(p)->locked = EngineCommand(ENGINE_LOCK, 1);
        FXKestrinApp::current()->wakeGuiThread(nullptr);
        return 0;
      },
      &call);
  EXPECT_EQ(stage, kDone);
  EXPECT_EQ(asked, 2) << "asked, and asked again after Retry";
  EXPECT_EQ(texts_cut, 0) << "texts of the question cut short";
  EXPECT_EQ(call.locked, 0u) << "choosing another disk gives the lock up";
  EXPECT_TRUE(dismount_offered) << "a mount is all that holds the partition: it may be taken from the kernel";
  EXPECT_FALSE(reboot_offered);
  EXPECT_NE(list_label.find("A list of applications"), std::string::npos) << list_label;
  const std::vector<std::string> want = {"editor", "  " + mnt + "/notes.txt", "bash", "  " + mnt};
  EXPECT_EQ(listed, want);

  // The tree names the partition with why it is in use.
  auto* main = new FXKSectroWindow(app);
  main->create();
  main->setViewMode(1, false);
  main->treeList()->getParent()->handle(main, FXSEL(SEL_COMMAND, FXWindow::ID_TOGGLESHOWN), nullptr);
  main->layout();
  FXTreeItem* computer = main->treeList()->getFirstItem();
  ASSERT_NE(computer, nullptr);
  ASSERT_NE(computer->getFirst(), nullptr);
  main->treeList()->expandTree(computer->getFirst(), true);
  std::vector<std::string> partitions;
  for (FXTreeItem* p = computer->getFirst()->getFirst(); p; p = p->getNext()) partitions.push_back(u8(p->getText()));
  ASSERT_EQ(partitions.size(), 1u);
  EXPECT_NE(partitions[0].find("(in use: mounted at " + mnt + ")"), std::string::npos) << partitions[0];
  delete main;
}

// The Disk menu's "Scan the machine's disks": it explains and asks first; on Yes the disks are
// found again with the machine's (here a fixture whose node is a plain file, so the disk is listed
// as unusable with its reason and nothing real is opened); then the command is disabled.
TEST_F(InUseLock, TheScanMenuItemAsksAndAddsTheMachinesDisks) {
  FixtureTree t;
  t.File("sys/block/vda/dev", "253:0\n");
  t.File("sys/block/vda/size", "2048\n");
  t.File("dev/vda", std::string(512, '\0'));
  t.File("proc/self/mountinfo", "");
  glacis_test::SetDeviceRoots(t.path("sys"), t.path("proc"), t.path("dev"), t.path("mem"));
  unsetenv("TABULON_SCAN_DISKS");
  const std::string image =
      MakeImage(dir, "disk.img", {16ull << 20, "label: dos\nstart=2048, size=8192, type=83\n", {}});
  setenv("TABULON_DISKS", image.c_str(), 1);
  app = new LockApp();
  static int argc = 1;
  static char name[] = "in_use_lock_test";
  static char* argv[] = {name, nullptr};
  app->init(argc, argv);
  app->create();
  auto* main = new FXKSectroWindow(app);
  main->create();
  std::vector<FXMenuCommand*> commands;
  Collect(app->getRootWindow(), &commands);
  FXMenuCommand* scan = nullptr;
  for (FXMenuCommand* c : commands)
    if (u8(c->getText()) == "Scan the machine's disks") scan = c;
  ASSERT_NE(scan, nullptr) << "in the Disk menu";
  std::vector<std::string> questions;
  uint32_t answer = kButtonNo;
  Looker looker(app, [&] {
    if (auto* box = dynamic_cast<FXKMessageBox*>(app->getModalWindow())) {
      questions.push_back(u8(fx(box->text())));
      // The question gets the answer of the round; any later notice is acknowledged.
      const uint32_t press = questions.size() == 1 || box->style() == (kButtonYes | kButtonNo) ? answer : kButtonOk;
      box->handle(box, FXSEL(SEL_COMMAND, FXKMessageBox::ID_BUTTON + __builtin_ctz(press)), nullptr);
    }
  });
  auto click = [&] { scan->getTarget()->handle(scan, FXSEL(SEL_COMMAND, scan->getSelector()), nullptr); };
  click();
  ASSERT_FALSE(questions.empty());
  EXPECT_NE(questions[0].find("Scan the machine's disks now?"), std::string::npos) << questions[0];
  uint32_t drives_before = 0;
  ASSERT_EQ(gsGetDrives(&drives_before), kGsOk);
  EXPECT_EQ(drives_before, 1u) << "No: nothing is scanned";
  EXPECT_EQ(getenv("TABULON_SCAN_DISKS"), nullptr);
  questions.clear();
  answer = kButtonYes;
  click();
  ASSERT_FALSE(questions.empty());
  uint32_t drives = 0;
  ASSERT_EQ(gsGetDrives(&drives), kGsOk) << "the library was started again by the new reading";
  EXPECT_EQ(drives, 2u) << "Yes: the machine's disk follows the one named";
  char path[256] = {}, why[256] = {};
  ASSERT_EQ(gsGetUnusableDrive(2, path, sizeof path, why, sizeof why), kGsOk);
  EXPECT_EQ(std::string(path), t.path("dev/vda"));
  main->handle(scan, FXSEL(SEL_UPDATE, FXKSectroWindow::ID_SCAN_MACHINE), nullptr);
  EXPECT_FALSE(scan->isEnabled()) << "scanned once";
  unsetenv("TABULON_SCAN_DISKS");
  delete main;
}

// The engine's open-files list read into records: a name twice for one process is kept once, the
// system's id is named "System", a process that has gone keeps its id.
TEST_F(InUseLock, TheOpenFilesListIsReadAndNamed) {
  FixtureTree t;
  t.File("proc/10/comm", "vim\n");
  setProcessFolder(t.path("proc"));
  ASSERT_TRUE(initMessageCatalog(TABULON_CATALOG_PATH));
  std::vector<uint8_t> list = {3, 0, 0, 0};
  auto word = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) list.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  auto text = [&](const std::u16string& s) {
    for (char16_t c : s) {
      list.push_back(static_cast<uint8_t>(c));
      list.push_back(static_cast<uint8_t>(c >> 8));
    }
    list.push_back(0);
    list.push_back(0);
  };
  word(10);
  text(u"/mnt/b");
  text(u"/mnt/a");
  text(u"/mnt/b");
  text(u"");
  word(kSystemProcessId);
  text(u"/dev/vdz1");
  text(u"");
  word(99);
  text(u"");
  std::vector<FXKLockingProcess> records = readOpenFilesList(list.data());
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(u8(fx(records[0].name)), "10");
  EXPECT_TRUE(findLockingProcesses(nullptr, records.data(), records.size()));
  std::vector<std::string> names, first_files;
  for (const auto& r : records) names.push_back(u8(fx(r.name)));
  for (const auto& f : records[0].files) first_files.push_back(u8(fx(f)));
  EXPECT_EQ(names, (std::vector<std::string>{"vim", u8(catalogFX(MSG_SYSTEM_PROCESS)), "99"}));
  EXPECT_EQ(first_files, (std::vector<std::string>{"/mnt/a", "/mnt/b"}));
  EXPECT_TRUE(records[2].files.empty());
  EXPECT_TRUE(readOpenFilesList(nullptr).empty());
}

}  // namespace
