// The desktop program's application object in this process, on a display of its own, with the
// engine over test images: the start-up scan on a worker, questions from a worker answered on the
// GUI thread, a commit with its window and Cancel.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fxkeys.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <algorithm>
#include <functional>
#include <initializer_list>
#include <set>
#include <thread>
#include <vector>

#include "program/application.h"
#include "platform/glacis.h"
#include "program/boot_time.h"
#include "app/build_version.h"
#include "app/catalog.h"
#include "app/resource.h"
#include "app/text_format.h"
#include "dialogs/message_box.h"
#include "dialogs/mode_dialog.h"
#include "dialogs/operations/copy_dialog.h"
#include "dialogs/operations/dialog_controls.h"
#include "dialogs/operations/operation_dialog.h"
#include "program/browser_commands.h"
#include "dialogs/password_dialog.h"
#include "gui/browser_item.h"
#include "gui/views/column_chooser.h"
#include "gui/help.h"
#include "gui/theme/icon_animation.h"
#include "gui/frame/main_window.h"
#include "gui/views/partition_list.h"
#include "gui/views/property_view.h"
#include "gui/frame/status_bar.h"
#include "gui/views/text_view.h"
#include "gui/views/tree_list.h"
#include "tests/gui/other_client.h"
#include "gui/views/preview.h"
#include "gui/views/icon_list.h"
#include "gui/frame/operation_commands.h"
#include "gui/views/disk_graph.h"
#include "gui/disk_status.h"
#include "generic/move/move_record.h"
#include "gui/frame/toolbar_panel.h"
#include "gui/frame/explorer_bar.h"
#include "gui/frame/combo_button.h"
#include <FXPNGImage.h>
#include "dialogs/pending.h"
#include "dialogs/progress.h"
#include "engine/planning/placement.h"
#include "dialogs/wizard/wizard_dialog.h"
#include "engine/common/context.h"
#include "engine/common/hooks.h"
#include "engine/model/computer.h"
#include "tests/engine/interface_fixture.h"
#include "tests/support/help_record.h"
#include "tests/support/temp_dir.h"
#include "engine/interface/engine_start_testing.h"

using namespace FX;

namespace tabulon::test {
namespace {

constexpr uint32_t T = 63;
constexpr uint32_t C = 255 * T;

std::string u8(const FXWString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

// Looks at the GUI every few milliseconds, on the GUI thread, and lets a test act on what is there:
// the innermost modal window and the commit window.
class Watcher : public FXObject {
  FXDECLARE(Watcher)
 public:
  enum { ID_TICK = 1 };
  Watcher() = default;
  Watcher(FXApp* app, std::function<void(Watcher&)> look) : app_(app), look_(std::move(look)) { arm(); }
  ~Watcher() override { app_->removeTimeout(this, ID_TICK); }
  long onTick(FXObject*, FXSelector, void*) {
    EXPECT_TRUE(static_cast<FXKestrinApp*>(app_)->isGuiThread());
    look_(*this);
    arm();
    return 1;
  }
  FXKMessageBox* box() const { return dynamic_cast<FXKMessageBox*>(app_->getModalWindow()); }
  static void press(FXKMessageBox* box, uint32_t button) {
    box->handle(box, FXSEL(SEL_COMMAND, FXKMessageBox::ID_BUTTON + __builtin_ctz(button)), nullptr);
  }

 private:
  void arm() { app_->addTimeout(this, ID_TICK, 5); }
  FXApp* app_ = nullptr;
  std::function<void(Watcher&)> look_;
};
FXDEFMAP(Watcher) WatcherMap[] = {FXMAPFUNC(SEL_TIMEOUT, Watcher::ID_TICK, Watcher::onTick)};
FXIMPLEMENT(Watcher, FXObject, WatcherMap, ARRAYNUMBER(WatcherMap))

class TestApp : public FXKPvApp {
 public:
  TestApp() : FXKPvApp(messageText(MSG_PRODUCT_SHORT_NAME), messageText(MSG_VENDOR), "") {}
  int showLockDialog(uint32_t, uint32_t, void*) override { return lock_answer; }
  int lock_answer = kLockGiveUp;
};

// While it lives, pictures come from the program's data archive, beside the built program.
struct ProgramData {
  ProgramData() {
    const char* binary = getenv("TABULON_BINARY_DIR");
    const std::string program = std::string(binary ? binary : ".") + "/program/tabulon";
    setResourceProgram(std::u16string(program.begin(), program.end()));
  }
  ~ProgramData() { setResourceProgram(std::u16string()); }
};

class Desktop : public EngineOverImages {
 protected:
  void SetUp() override {
    EngineOverImages::SetUp();
    ASSERT_TRUE(initMessageCatalog(TABULON_CATALOG_PATH));
    setenv("HOME", home.path().c_str(), 1);
    setenv("TABULON_SETTINGS", (home.path() + "/tabulon.ini").c_str(), 1);
    RegisterFileSystems();
  }
  void TearDown() override {
    if (app) {
      app->destroy();
      delete app;
    }
    EngineOverImages::TearDown();
  }
  // The application up to the end of its create: the scan has run on a worker.
  void StartApp(const std::vector<std::string>& images, std::function<void(Watcher&)> look = [](Watcher&) {}) {
    std::string list;
    for (const auto& p : images) list += (list.empty() ? "" : ":") + p;
    setenv("TABULON_DISKS", list.c_str(), 1);
    app = new TestApp();
    static int argc = 1;
    static char name[] = "desktop_test";
    static char* argv[] = {name, nullptr};
    app->init(argc, argv);
    Watcher watcher(app, std::move(look));
    app->create();
  }
  // A 256 MiB disk with one FAT32 partition of 68 MiB, about half of it in one file; the
  // application started on it and its window laid out in the Details view.
  void StartOnHalfFullPartition(FXKSectroWindow*& main) {
    const std::string image = MakeImage(dir, "half.img",
                                        {256ull << 20, "label: dos\nstart=2048, size=139264, type=c\n",
                                         {{1, "mkfs.vfat -F 32"}}});
    const std::string file = dir.file("half");
    ASSERT_EQ(std::system(("head -c 35651584 /dev/zero > '" + file + "' && MTOOLS_SKIP_CHECK=1 mcopy -i '" + image +
                           "@@1048576' '" + file + "' ::half")
                              .c_str()),
              0);
    StartApp({image});
    main = ManualModeWindow();
    main->layout();
  }
  // The program's window on the started application, created and in manual mode, where the
  // Details view, the tool bars and the task panels show.
  FXKSectroWindow* ManualModeWindow() {
    auto* window = new FXKSectroWindow(app);
    window->create();
    window->setViewMode(1, false);
    return window;
  }
  std::string Disk() {
    return MakeImage(dir, "disk.img",
                     {256ull << 20,
                      "label: dos\nstart=" + std::to_string(C) + ", size=" + std::to_string(4 * C) + ", type=83\n",
                      {}});
  }
  // Disk 1 of the demo machine: four cells beside the disk's own in the graph.
  std::string FourCellDisk() {
    return MakeImage(dir, "four.img",
                     {512ull << 20,
                      "label: dos\nstart=63, size=204561, type=6\nstart=204624, size=409626, type=f\n"
                      "start=204687, size=200781, type=83\nstart=405531, size=104391, type=82\n",
                      {}});
  }
  // The window resized, and every window from it down to each of `leaves` laid out in turn, as the
  // toolkit's idle layout would.
  static void LayOut(FXKSectroWindow* main, FXint w, FXint h, std::initializer_list<FXWindow*> leaves) {
    main->resize(w, h);
    main->layout();
    for (FXWindow* leaf : leaves) {
      std::vector<FXWindow*> chain;
      for (FXWindow* p = leaf; p != main; p = p->getParent()) chain.insert(chain.begin(), p);
      for (FXWindow* p : chain) p->layout();
    }
  }
  // A splitter's bar at (x, y) dragged by (dx, dy) as the toolkit hands a drag over.
  static void DragBar(FXWindow* splitter, FXint x, FXint y, FXint dx, FXint dy) {
    FXEvent event{};
    event.win_x = x;
    event.win_y = y;
    splitter->handle(splitter, FXSEL(SEL_LEFTBUTTONPRESS, 0), &event);
    for (int step = 1; step <= 4; ++step) {
      event.win_x += dx / 4;
      event.win_y += dy / 4;
      splitter->handle(splitter, FXSEL(SEL_MOTION, 0), &event);
    }
    splitter->handle(splitter, FXSEL(SEL_LEFTBUTTONRELEASE, 0), &event);
  }
  TempDir home;
  TestApp* app = nullptr;
};

TEST_F(Desktop, TheStartUpScanRunsOnAWorkerAndShowsItsProgressOnTheGuiThread) {
  std::string image = Disk();
  std::thread::id gui = std::this_thread::get_id();
  // The scan's notices reach the GUI thread: the progress window shows the analysis.
  std::vector<std::string> messages;
  StartApp({image}, [&](Watcher&) {
    if (auto* w = app->progressWindow()) messages.push_back(u8(w->message()));
  });
  EXPECT_FALSE(app->startupAborted());
  EXPECT_EQ(EngineQuery(ENGINE_DISKS), 1u);
  EXPECT_EQ(std::this_thread::get_id(), gui);
  EXPECT_EQ(app->progressWindow(), nullptr) << "the start-up progress level is closed";
  EXPECT_EQ(app->progressDepth(), 0);
  EXPECT_EQ(FXKestrinApp::current(), app);
}

// The start-up check's messages and the aborted start (run answers -1, the exit status).
TEST_F(Desktop, AStartWithoutUsableDisksShowsItsMessageAndIsAborted) {
  const std::string missing = dir.path() + "/missing.img";
  struct Row {
    const char* name;
    bool unreadable;
    std::string text;
  } rows[] = {
      {"no disks", false, u8(messageText(MSG_NO_DISKS))},
      // The message names the path and why it is no disk.
      {"an image that is not there", true,
       u8(messageText(MSG_NO_USABLE_DISKS)).replace(u8(messageText(MSG_NO_USABLE_DISKS)).find("{0}"), 3,
                                     "Disk 1: " + missing + " (No such file or directory)")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> images;
    if (row.unreadable) images.push_back(missing);
    std::string shown;
    uint32_t kind_caption = 0;
    StartApp(images, [&](Watcher& w) {
      if (FXKMessageBox* box = w.box()) {
        shown = u8(box->text());
        kind_caption = box->style();
        Watcher::press(box, kButtonOk);
      }
    });
    EXPECT_EQ(shown, row.text);
    EXPECT_EQ(kind_caption, kButtonOk);
    EXPECT_TRUE(app->startupAborted());
    EXPECT_EQ(app->run(), -1);
    app->destroy();
    delete app;
    app = nullptr;
    ResetEngineGlobals();
    glacis_test::Reset();
  }
}

// Paths named as disks that are none: one message at the start lists each with its number and
// why, the start goes on, and every view shows the usable disks with the numbers they keep.
TEST_F(Desktop, UnusablePathsAreListedAtTheStartAndTheOtherDisksKeepTheirNumbers) {
  const std::string image = Disk();
  const std::string missing = dir.path() + "/missing.img";
  std::vector<std::string> shown;
  StartApp({missing, dir.path(), image}, [&](Watcher& w) {
    if (FXKMessageBox* box = w.box()) {
      shown.push_back(u8(box->text()));
      Watcher::press(box, kButtonOk);
    }
  });
  EXPECT_FALSE(app->startupAborted());
  std::string expect = u8(messageText(MSG_UNUSABLE_DISKS));
  expect.replace(expect.find("{0}"), 3,
                 "Disk 1: " + missing + " (No such file or directory)\nDisk 2: " + dir.path() +
                     " (not a disk image or block device)");
  EXPECT_EQ(shown, std::vector<std::string>{expect});
  auto* main = ManualModeWindow();
  main->treeList()->getParent()->handle(main, FXSEL(SEL_COMMAND, FXWindow::ID_TOGGLESHOWN), nullptr);
  main->layout();
  app->repaint();
  FXTreeItem* computer = main->treeList()->getFirstItem();
  ASSERT_NE(computer, nullptr);
  ASSERT_EQ(computer->getNumChildren(), 1);
  FXWString disk3;
  disk3.formatMessage(messageText(MSG_DISK_NUMBER), FXFormattable(3));
  EXPECT_EQ(std::string(computer->getFirst()->getText().text()), u8(disk3)) << "the tree";
  EXPECT_EQ(EngineQuery(ENGINE_DISK_LAST), 3u);
  EngineCommand(ENGINE_CUR_DISK, 3);
  EXPECT_EQ(EngineQuery(ENGINE_DISK_NUM), 3u) << "the number the lists and the graph show";
  delete main;
}

// What the window would show without a reason is said once at the start, disk by disk: a disk
// past what its table addresses (shown with its whole size), data without a table, partitions
// past the end, entries the table cannot hold, a disk of one sector.
TEST_F(Desktop, DisksShownWithLimitsAreExplainedAtTheStart) {
  auto sized = [&](const std::string& name, uint64_t bytes) {
    const std::string path = dir.file(name);
    RunCommand("rm -f " + ShellQuote(path) + " && truncate -s " + std::to_string(bytes) + " " + ShellQuote(path));
    return path;
  };
  const std::vector<uint8_t> signature = {0x55, 0xAA};
  auto note = [](uint32_t n, std::vector<std::string> args) {
    std::string text = u8(messageText(n));
    for (size_t i = 0; i < args.size(); ++i) {
      std::string place(1, '{');
      place += std::to_string(i);
      place += '}';
      for (size_t at; (at = text.find(place)) != std::string::npos;) text.replace(at, place.size(), args[i]);
    }
    return text;
  };
  constexpr uint64_t kTiB = 1ull << 40;
  // A disk's size as the lists write it (once the program's number formats are set up).
  auto capacity_text = [](double bytes) {
    const int unit = sizeUnitFor(bytes, 0);
    return u8(formatSize(bytes, unit, sizeFractionDigits(bytes, unit, 1000)));
  };
  struct Row {
    const char* name;
    std::function<std::string()> make;
    std::function<std::string()> note;  // read once the program's formats are set up
    double bytes;  // the disk's size the lists show
    bool second_disk;  // a usable disk beside it, so the start goes on
  } rows[] = {
      {"a 4 TiB image", [&] {
         const std::string path = sized("big.img", 4 * kTiB);
         RunCommand("echo 'start=2048, size=4096, type=83' | sfdisk -q " + ShellQuote(path) + " >/dev/null 2>&1");
         return path;
       },
       [&] { return note(1645, {"1", u8(formatSize(4.0 * kTiB)), u8(formatSize(static_cast<double>(1ull << 32) * 512))}); },
       4.0 * kTiB, false},
      {"random bytes", [&] {
         const std::string path = sized("random.img", 1 << 20);
         RunCommand("head -c 512 /dev/urandom | dd of=" + ShellQuote(path) + " conv=notrunc status=none");
         PokeBytes(path, 510, {0x12, 0x34});
         return path;
       },
       [&] { return note(1646, {"1"}); }, 1 << 20, false},
      {"an entry past the end", [&] {
         const std::string path = sized("past.img", 1 << 20);
         PokeBytes(path, 446, TableEntryBytes(64, 1u << 30));
         PokeBytes(path, 510, signature);
         return path;
       },
       [&] { return note(1647, {"1"}); }, 1 << 20, false},
      // Its partition also ends past the end.
      {"an entry that starts past the end", [&] {
         const std::string path = sized("start.img", 1 << 20);
         PokeBytes(path, 446, TableEntryBytes(1u << 30, 2048));
         PokeBytes(path, 510, signature);
         return path;
       },
       [&] { return note(1650, {"1"}) + "\n" + note(1647, {"1"}); }, 1 << 20, true},
      {"one sector", [&] { return sized("one.img", 512); }, [&] { return note(1648, {"1"}); }, 512, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> images = {row.make()};
    if (row.second_disk) images.push_back(Disk());
    std::vector<std::string> shown;
    StartApp(images, [&](Watcher& w) {
      if (FXKMessageBox* box = w.box()) {
        shown.push_back(u8(box->text()));
        Watcher::press(box, kButtonOk);
      }
    });
    EXPECT_FALSE(app->startupAborted());
    EXPECT_EQ(shown, std::vector<std::string>{note(1644, {row.note()})});
    EngineCommand(ENGINE_CUR_DISK, 1);
    FXKPvDisk disk(nullptr);
    disk.load();
    FXWString capacity;
    disk.getText(1, capacity);
    EXPECT_EQ(u8(capacity), capacity_text(row.bytes));
    app->destroy();
    delete app;
    app = nullptr;
    ResetEngineGlobals();
    glacis_test::Reset();
  }
}

// What became of the move records is told once the program's loop is about to begin, in one
// message, each with its disk, what was done and what to do; the disk a record it cannot use
// names says in its caption why it is never written.
TEST_F(Desktop, TheStartTellsWhatBecameOfTheMoveRecordsInOneMessage) {
  const std::string image = Disk();
  struct stat st {};
  ASSERT_EQ(stat(image.c_str(), &st), 0);
  char identity[64];
  std::snprintf(identity, sizeof identity, "file-%llx-%llx", static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  const std::string folder = resizer::MoveRecordFolder();
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  // Cut short inside its first copy: nothing of it can be used. The second names no disk here.
  const std::string cut = folder + "/" + identity + ".move", absent = folder + "/file-0-1.move";
  for (const std::string& file : {cut, absent}) {
    std::ofstream(file) << std::string(300, 'x');
    ASSERT_EQ(chmod(file.c_str(), 0600), 0);
  }
  StartApp({image});
  std::vector<std::string> shown;
  Watcher watcher(app, [&](Watcher& w) {
    if (FXKMessageBox* box = w.box()) {
      shown.push_back(u8(box->text()));
      Watcher::press(box, kButtonOk);
    } else {
      app->exit(0);
    }
  });
  EXPECT_EQ(app->run(), 0);
  ASSERT_EQ(shown.size(), 1u);
  std::string heading = u8(messageText(MSG_MOVE_NOTICES));
  heading.resize(heading.find("{0}"));
  EXPECT_EQ(shown[0].rfind(heading, 0), 0u) << shown[0];
  for (const std::string& part : {cut + " cannot be used: it is cut short", image + " is shown and never written",
                                  absent + " cannot be used", std::string("It names no disk of this start")})
    EXPECT_NE(shown[0].find(part), std::string::npos) << part << "\n" << shown[0];
  EngineCommand(ENGINE_CUR_DISK, 1);
  FXKPvDisk disk(nullptr);
  disk.load();
  EXPECT_EQ(u8(neverWrittenText(&disk)), "Move record not usable: shown, never written");
}

// A move that cannot keep its record (its folder others can write) fails with "Write error"; the
// message after the failure says why, and nothing is written.
TEST_F(Desktop, AMoveThatCannotKeepItsRecordSaysWhyAfterItsFailure) {
  const std::string image = Disk();
  const std::string folder = resizer::MoveRecordFolder();
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
  ProgramData data;
  StartApp({image});
  auto* main = new FXKSectroWindow(app);
  main->create();
  // Over its own old place: the move needs its record.
  QueueStep(u"move", PartitionIds(1)[0], {{ENGINE_BEGIN, 2 * C}});
  ASSERT_EQ(Error(), 0u);
  const std::string before = SectorsSha256(image, 0, (256ull << 20) / 512);
  std::vector<std::string> shown;
  Watcher watcher(app, [&](Watcher& w) {
    if (FXKMessageBox* box = w.box()) {
      shown.push_back(u8(box->text()));
      Watcher::press(box, box->style() & kButtonYes ? kButtonYes : kButtonOk);
    }
  });
  main->browser()->handle(main, FXSEL(SEL_COMMAND, FXKPvBrowser::ID_COMMIT), nullptr);
  ASSERT_GE(shown.size(), 2u);
  EXPECT_NE(shown[shown.size() - 2].find("Write error"), std::string::npos) << shown[shown.size() - 2];
  EXPECT_NE(shown.back().find("can be written by other users (mode 0777)"), std::string::npos) << shown.back();
  EXPECT_NE(shown.back().find("chmod 700 " + folder), std::string::npos) << shown.back();
  EXPECT_EQ(SectorsSha256(image, 0, (256ull << 20) / 512), before);
  delete main;
}

// A commit that would write a partition table over a first sector holding other data asks first;
// No writes nothing, Yes writes the table.
TEST_F(Desktop, ANewTableOverDataIsWrittenOnlyAfterTheQuestion) {
  const std::string image = dir.file("random.img");
  RunCommand("truncate -s 64M " + ShellQuote(image) + " && head -c 512 /dev/urandom | dd of=" + ShellQuote(image) +
             " conv=notrunc status=none");
  PokeBytes(image, 510, {0x12, 0x34});
  StartApp({image}, [](Watcher& w) {
    if (FXKMessageBox* box = w.box()) Watcher::press(box, kButtonOk);
  });
  QueueFramed(u"create", ENGINE_CUR_DISK, 1,
              {{ENGINE_CREATE, 0}, {ENGINE_FS, 0}, {ENGINE_PRIMARY, 1}, {ENGINE_BEGIN, C}, {ENGINE_SIZE, C}});
  ASSERT_EQ(Error(), 0u);
  const std::string before = SectorsSha256(image, 0, 1);
  std::vector<std::string> questions;
  uint32_t answer = kButtonNo;
  Watcher watcher(app, [&](Watcher& w) {
    if (FXKMessageBox* box = w.box()) {
      questions.push_back(u8(box->text()));
      Watcher::press(box, answer);
    }
  });
  std::string question = u8(messageText(MSG_FOREIGN_FIRST_SECTOR));
  // Built anew rather than replaced in place: gcc 12's optimiser warns falsely on the replace.
  for (size_t at; (at = question.find("{0}")) != std::string::npos;)
    question = question.substr(0, at) + "1" + question.substr(at + 3);
  EXPECT_EQ(app->commitOperations(false), 34);
  EXPECT_EQ(questions, std::vector<std::string>{question});
  EXPECT_EQ(SectorsSha256(image, 0, 1), before) << "nothing written";
  EXPECT_FALSE(IsUndoRedoEmpty(false)) << "the step stays queued";
  answer = kButtonYes;
  EXPECT_EQ(app->commitOperations(false), 0);
  EXPECT_EQ(questions.size(), 2u);
  ASSERT_EQ(SfdiskEntries(image).size(), 1u);
  EXPECT_EQ(SfdiskEntries(image)[0].start, C);
}

// A disk whose first sector cannot be read is named with why; alone, no disk is left to use. A
// disk whose table cannot be trusted alone is shown (never written), with why.
TEST_F(Desktop, AnUnreadableOrUntrustedDiskAloneIsNamedWithWhy) {
  std::string image = Disk();
  // The library reads the variable when the bad sector is set.
  setenv("TABULON_DISKS", image.c_str(), 1);
  glacis_test::AddBadSector(1, 0);
  std::string shown;
  StartApp({image}, [&](Watcher& w) {
    if (FXKMessageBox* box = w.box()) {
      shown = u8(box->text());
      Watcher::press(box, box->style() & kButtonCancel ? kButtonCancel : kButtonOk);
    }
  });
  std::string expect = u8(messageText(MSG_NO_USABLE_DISKS));
  expect.replace(expect.find("{0}"), 3, "Disk 1: " + image + " (its first sector cannot be read)");
  EXPECT_EQ(shown, expect);
  EXPECT_TRUE(app->startupAborted());
  EXPECT_EQ(app->run(), -1);
  app->destroy();
  delete app;
  app = nullptr;
  ResetEngineGlobals();
  glacis_test::Reset();

  // A GPT's protective entry: the table cannot be trusted. Its note is one long line, which the
  // box wraps so that the whole box stays on the (1024-pixel) screen with every line shown.
  const std::string gpt = MakeImage(dir, "gpt.img", {64ull << 20, "label: gpt\nstart=2048, size=4096\n", {}});
  std::vector<std::string> texts;
  int box_right = 0, screen_width = 0, lines = 0, text_height = 0, lines_height = 0;
  StartApp({gpt}, [&](Watcher& w) {
    if (FXKMessageBox* box = w.box()) {
      FXKTextView* view = box->textView();
      if (view->getWidth() <= 1) return;  // not laid out yet: the next look
      texts.push_back(u8(box->text()));
      box_right = box->getX() + box->getWidth();
      screen_width = box->getRoot()->getWidth();
      lines = static_cast<int>(view->lines().size());
      text_height = view->getHeight();
      lines_height = lines * view->lineHeight();
      Watcher::press(box, box->style() & kButtonCancel ? kButtonCancel : kButtonOk);
    }
  });
  EXPECT_LE(box_right, screen_width);
  EXPECT_GT(lines, 2) << "the note's one long line is wrapped";
  EXPECT_GE(text_height, lines_height) << "no wrapped line is cut off";
  std::string untrusted = u8(messageText(MSG_DISK_TABLE_UNTRUSTED));
  untrusted.replace(untrusted.find("{0}"), 3, "1");
  std::string notes = u8(messageText(MSG_DISKS_WITH_LIMITS));
  notes.replace(notes.find("{0}"), 3, untrusted);
  EXPECT_EQ(texts, std::vector<std::string>{notes});
  EXPECT_FALSE(app->startupAborted());
}

// A disk error met by the engine on a worker: the question is shown on the GUI thread, and the
// button chosen there is the engine's answer.
TEST_F(Desktop, ADiskErrorQuestionFromAWorkerIsAnsweredOnTheGuiThread) {
  std::string image = Disk();
  StartApp({image});
  struct Row {
    uint32_t button;
    int answer;
  } rows[] = {{kButtonRetry, kIoRetry}, {kButtonIgnore, kIoSkip}, {kButtonIgnoreAll, kIoIgnoreAll},
              {kButtonCancel, kIoAbort}};
  for (const Row& row : rows) {
    std::string shown;
    uint32_t style = 0;
    std::thread::id asked_on;
    Watcher watcher(app, [&](Watcher& w) {
      if (FXKMessageBox* box = w.box()) {
        shown = u8(box->text());
        style = box->style();
        asked_on = std::this_thread::get_id();
        Watcher::press(box, row.button);
      }
    });
    struct Question {
      std::thread::id worker;
      int answer;
    } q{};
    app->runOnWorker(
        [](void* p) {
          auto* question = static_cast<Question*>(p);
          question->worker = std::this_thread::get_id();
          question->answer = CallIoErrorHook(1, 2, 77);
          return 0;
        },
        &q);
    EXPECT_EQ(q.answer, row.answer);
    EXPECT_EQ(shown, "Failed to read from the sector 77 of the hard disk 1");
    EXPECT_EQ(style, 450u) << "Retry, Ignore, Ignore all and Cancel";
    EXPECT_EQ(asked_on, std::this_thread::get_id());
    EXPECT_NE(q.worker, std::this_thread::get_id());
  }
}

// Two workers ask at once: each call runs alone on the GUI thread and gets its own result.
TEST_F(Desktop, CrossThreadCallsFromTwoWorkersRunOneAtATimeOnTheGuiThread) {
  StartApp({Disk()});
  std::atomic<int> inside{0}, most{0}, calls{0};
  struct Shared {
    FXKestrinApp* app;
    std::atomic<int>* inside;
    std::atomic<int>* most;
    std::atomic<int>* calls;
  } shared{app, &inside, &most, &calls};
  auto work = [](void* p) {
    auto* s = static_cast<Shared*>(p);
    int sum = 0;
    for (int i = 0; i < 50; ++i)
      sum += s->app->callOnGuiThread(
          [](void* q) {
            auto* t = static_cast<Shared*>(q);
            EXPECT_TRUE(t->app->isGuiThread());
            int now = ++*t->inside;
            *t->most = std::max(t->most->load(), now);
            ++*t->calls;
            --*t->inside;
            return 1;
          },
          s);
    return sum;
  };
  std::thread other([&] { EXPECT_EQ(work(&shared), 50); });
  EXPECT_EQ(app->runOnWorker(work, &shared), 50);
  // The other worker may still be waiting for the GUI thread: keep serving it.
  while (calls.load() < 100) app->runOneEvent(true);
  other.join();
  EXPECT_EQ(most.load(), 1);
}

// A queued raw move committed on a worker: the commit window follows it, a disk question on the way
// is answered on the GUI thread, and Cancel (confirmed with Yes) stops the move with the engine's
// cancel; the commit reports "cancelled" and the step stays queued.
TEST_F(Desktop, ACommitRunsOnAWorkerWithProgressAndCancelStopsIt) {
  std::string image = Disk();
  StartApp({image});
  glacis_test::AddBadSector(1, C + 3 * C);  // late in the data: the question comes mid-move
  const uint32_t id = PartitionIds(1)[0];
  QueueStep(u"move", id, {{ENGINE_BEGIN, 6 * C}});
  ASSERT_EQ(Error(), 0u);

  std::vector<uint32_t> total_positions;
  uint32_t current_seen = 0;
  std::string description, description_after_cancel;
  bool questioned = false, confirmed = false;
  Watcher watcher(app, [&](Watcher& w) {
    FXKPvPendingDialog* window = app->commitWindow();
    if (!window) return;
    if (total_positions.empty() || total_positions.back() != window->totalProgress())
      total_positions.push_back(window->totalProgress());
    current_seen = std::max(current_seen, window->currentProgress());
    if (u8(window->description()) != u8(messageText(MSG_PREPARING)) && description.empty())
      description = u8(window->description());
    FXKMessageBox* box = w.box();
    if (box && questioned) {
      Watcher::press(box, kButtonCancel);  // the same sector again, after the cancel: give up
      return;
    }
    if (box && !questioned) {
      questioned = true;
      // While the engine waits for the answer, the user cancels the commit and confirms it.
      window->handle(window, FXSEL(SEL_COMMAND, FXDialogBox::ID_CANCEL), nullptr);
      ASSERT_NE(window->confirmBox(), nullptr);
      EXPECT_EQ(u8(window->confirmBox()->text()), u8(messageText(MSG_CONFIRM_CANCEL_AND_QUIT)));
      Watcher::press(window->confirmBox(), kButtonYes);
      confirmed = true;
      description_after_cancel = u8(window->description());
      Watcher::press(box, kButtonIgnore);
    }
  });
  int code = app->commitOperations(false);
  EXPECT_TRUE(questioned);
  EXPECT_TRUE(confirmed);
  EXPECT_EQ(code, 34) << "cancelled";
  // The report's entry: a partition without a file system moved whole.
  EXPECT_EQ(description.rfind("Operation 1 of 1\n" + u8(messageText(MSG_STEP_MOVE_SECTORS)) + "\nHard disk:\t1\n", 0), 0u)
      << description;
  EXPECT_EQ(description_after_cancel, u8(messageText(MSG_CANCELLING)));
  EXPECT_GT(current_seen, 0u) << "the move reported its progress";
  EXPECT_GE(total_positions.size(), 2u);
  EXPECT_EQ(app->commitWindow(), nullptr);
  EXPECT_FALSE(IsUndoRedoEmpty(false)) << "the cancelled step stays queued";
  // The partition is where it was: the table was not rewritten.
  EXPECT_EQ(SfdiskJson(image).at(0).start, C);
}

// The disk fails every write past a point during a move and the question is answered "Ignore
// all": the commit ends with the catalog's sentence and, below it, how many sectors of which disk
// and partition were not written, and which: the text the commit's report shows for the failure.
TEST_F(Desktop, WritesIgnoredDuringACommitAreNamedInItsFailure) {
  std::string image = Disk();
  StartApp({image});
  constexpr uint64_t limit = 8 * C;
  glacis_test::SetRequestHook([](uint32_t, char op, uint64_t sector, uint64_t count) -> uint32_t {
    return op == 'w' && sector + count > limit ? kGsErrIo : kGsOk;
  });
  const uint32_t id = PartitionIds(1)[0];
  QueueStep(u"move", id, {{ENGINE_BEGIN, 6 * C}});
  ASSERT_EQ(Error(), 0u);
  int questions = 0;
  Watcher watcher(app, [&](Watcher& w) {
    if (FXKMessageBox* box = w.box()) {
      ++questions;
      Watcher::press(box, kButtonIgnoreAll);
    }
  });
  const int code = app->commitOperations(false);
  glacis_test::SetRequestHook(nullptr);
  EXPECT_EQ(questions, 1);
  EXPECT_NE(code, 0);
  EXPECT_NE(code, 34) << "not a cancel";
  std::string want = u8(messageText(MSG_SECTORS_NOT_WRITTEN));
  want.replace(want.find("{0}"), 3,
               std::to_string(2 * C) + " sectors of " + image + ", in the partition at sector " + std::to_string(C) +
                   ", placed at sector " + std::to_string(6 * C) + ", were not written: the disk failed to write them and they were ignored. Sectors not written: " +
                   std::to_string(limit) + "-" + std::to_string(10 * C - 1) + ".");
  EXPECT_EQ(u8(app->commitFailureText()), want);
  EXPECT_FALSE(IsUndoRedoEmpty(false)) << "the step stays queued";
  EXPECT_EQ(SfdiskJson(image).at(0).start, C);
}

// Without a question and without Cancel the same move runs to its end; the total bar only moves
// forward. A picture of the commit window is kept in the build's screenshots folder.
TEST_F(Desktop, ACommitWithoutCancelRunsToItsEndWithTheTotalBarMovingForward) {
  std::string image = Disk();
  StartApp({image});
  const uint32_t id = PartitionIds(1)[0];
  QueueStep(u"move", id, {{ENGINE_BEGIN, 6 * C}});
  std::vector<uint32_t> positions;
  uint32_t total = 0;
  std::set<std::string> descriptions;
  bool pictured = false;
  Watcher watcher(app, [&](Watcher&) {
    FXKPvPendingDialog* window = app->commitWindow();
    if (!window) return;
    positions.push_back(window->totalProgress());
    total = window->totalTotal();
    descriptions.insert(u8(window->description()));
    if (!pictured && window->currentProgress() > 0) {
      pictured = true;
      window->layout();
      window->repaint();
      app->flush(true);
      std::string shots = std::string(getenv("TABULON_BINARY_DIR") ? getenv("TABULON_BINARY_DIR") : ".") + "/screenshots";
      std::string command = "mkdir -p " + ShellQuote(shots) + " && xwd -root -silent | convert xwd:- " +
                            ShellQuote(shots + "/commit-window.png");
      EXPECT_EQ(std::system(command.c_str()), 0);
    }
  });
  EXPECT_EQ(app->commitOperations(false), 0);
  EXPECT_EQ(SfdiskJson(image).at(0).start, 6 * C);
  EXPECT_TRUE(IsUndoRedoEmpty(false));
  EXPECT_TRUE(pictured);
  // Its end: what was done, in one line for the status bar.
  EXPECT_EQ(u8(app->commitDoneNotice()), "1 of 1 operations done.");
  EXPECT_TRUE(std::any_of(descriptions.begin(), descriptions.end(), [](const std::string& d) {
    return d.rfind("Operation 1 of 1\n" + u8(messageText(MSG_STEP_MOVE_SECTORS)) + "\n", 0) == 0;
  }));
  ASSERT_FALSE(positions.empty());
  EXPECT_GT(total, 0u);
  EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
  EXPECT_LE(positions.back(), total);
}


// The password dialog as a person fills it in: the change form refuses OK while the new password
// and its confirmation differ, whatever the old one says; a user-name field takes the focus.
TEST_F(Desktop, ThePasswordDialogChecksOnlyThatTheNewPasswordWasTypedTwice) {
  StartApp({Disk()});
  struct Row {
    const char* name;
    FXuint options;
    std::vector<std::vector<const char*>> tries;  // field texts per OK: user, password, new, confirm
    bool cancel;
    FXuint result;
    int refusals;
    const char *password, *new_password;
  } rows[] = {
      {"one field", 0, {{"", "secret"}}, false, 1, 0, "secret", ""},
      {"cancelled", 0, {{"", "secret"}}, true, 0, 0, "secret", ""},
      {"change, typed alike", FXKPasswordDialog::PASSWORD_CHANGE, {{"", "", "new", "new"}}, false, 1, 0, "", "new"},
      {"change, typed apart then alike", FXKPasswordDialog::PASSWORD_CHANGE,
       {{"", "old", "new", "nwe"}, {"", "old", "new", "new"}}, false, 1, 1, "old", "new"},
      {"with a user name", FXKPasswordDialog::PASSWORD_USER_NAME, {{"me", "pw"}}, false, 1, 0, "pw", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FXKPasswordDialog dialog(app->getRootWindow(), messageText(MSG_PASSWORD_CAPTION), messageText(MSG_PASSWORD_PROMPT),
                             DECOR_TITLE | DECOR_CLOSE | DECOR_BORDER | row.options);
    size_t next = 0;
    int refusals = 0;
    bool focus_checked = false;
    // The refusal's message box runs its own loop inside the filler's tick: a second watcher
    // answers it.
    Watcher answerer(app, [&](Watcher& w) {
      if (FXKMessageBox* box = w.box()) {
        EXPECT_EQ(u8(box->text()), u8(messageText(MSG_PASSWORDS_DIFFER)));
        ++refusals;
        Watcher::press(box, kButtonOk);
      }
    });
    Watcher filler(app, [&](Watcher&) {
      if (app->getModalWindow() != &dialog) return;
      if (!focus_checked) {
        focus_checked = true;
        FXTextField* first = dialog.userNameField() ? dialog.userNameField() : dialog.passwordField();
        FXWindow* focus = &dialog;
        while (focus->getFocus()) focus = focus->getFocus();
        EXPECT_EQ(focus, first);
      }
      if (next >= row.tries.size()) return;
      const std::vector<const char*>& texts = row.tries[next++];
      FXTextField* fields[] = {dialog.userNameField(), dialog.passwordField(), dialog.newPasswordField(),
                               dialog.confirmField()};
      for (size_t i = 0; i < texts.size(); ++i)
        if (fields[i]) fields[i]->setText(texts[i]);
      dialog.handle(&dialog, FXSEL(SEL_COMMAND, row.cancel ? FXDialogBox::ID_CANCEL : FXDialogBox::ID_ACCEPT), nullptr);
    });
    EXPECT_EQ(dialog.execute(PLACEMENT_SCREEN), row.result);
    EXPECT_EQ(refusals, row.refusals);
    EXPECT_EQ(next, row.tries.size());
    EXPECT_EQ(u8(dialog.getPassword()), row.password);
    EXPECT_EQ(u8(dialog.getNewPassword()), row.new_password);
    EXPECT_TRUE(dialog.passwordField()->getTextStyle() & TEXTFIELD_PASSWD) << "the characters are hidden";
  }
}

// A frame that names a help topic (0: none), as the program's windows answer the help request.
class TopicFrame : public FXHorizontalFrame {
  FXDECLARE(TopicFrame)
 public:
  TopicFrame() = default;
  TopicFrame(FXComposite* container, uint32_t topic) : FXHorizontalFrame(container), topic_(topic) {}
  long onHelpTopic(FXObject*, FXSelector, void*) { return topic_; }

 private:
  uint32_t topic_ = 0;
};
FXDEFMAP(TopicFrame) TopicFrameMap[] = {FXMAPFUNC(SEL_HELP_TOPIC, 0, TopicFrame::onHelpTopic)};
FXIMPLEMENT(TopicFrame, FXHorizontalFrame, TopicFrameMap, ARRAYNUMBER(TopicFrameMap))

// The help key opens the topic of the nearest window that names one; a Help button only its own.
TEST_F(Desktop, HelpOpensTheTopicOfTheNearestWindowThatNamesOne) {
  StartApp({Disk()});
  FXKHelpOpener saved = setHelpOpener(RecordHelp);
  auto* shell = new FXMainWindow(app, "help");
  auto* named = new TopicFrame(shell, 1010);
  auto* plain = new TopicFrame(named, 0);
  auto* alone = new TopicFrame(shell, 0);
  struct Row {
    const char* name;
    FXWindow* window;
    const char* help_file;
    bool context_handled;
    bool button_handled;
    std::vector<std::string> opened;
  } rows[] = {
      {"a window with a topic", named, "/opt/tabulon help/index.html", true, true,
       {"file:///opt/tabulon%20help/index.html#1010", "file:///opt/tabulon%20help/index.html#1010"}},
      {"its child without one asks it", plain, "/h.html", true, false, {"file:///h.html#1010"}},
      {"no window on the way names one", alone, "/h.html", false, false, {}},
      {"no help file: nothing opens", named, "", true, true, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    OpenedHelp().clear();
    app->settings().writeStringEntry("SETTINGS", "HelpFile", row.help_file);
    EXPECT_EQ(showContextHelp(row.window, app->settings()), row.context_handled);
    EXPECT_EQ(showTopicHelp(row.window, app->settings()), row.button_handled);
    EXPECT_EQ(OpenedHelp(), row.opened);
  }
  EXPECT_EQ(helpTopicUrl(FXWString(u"/a/b;c.html"), 7), "file:///a/b%3Bc.html#7");
  app->settings().deleteEntry("SETTINGS", "HelpFile");
  setHelpOpener(saved);
  delete shell;
}

// A warning the person may turn off: its box carries the check box; ticked with OK the warning is
// kept off in the program's settings and the next request answers OK unseen; ticked with Cancel, or
// OK unticked, nothing is kept.
TEST_F(Desktop, ATickedWarningAnsweredOkIsNotShownAgain) {
  StartApp({Disk()});
  struct Row {
    const char* name;
    bool tick;
    uint32_t button;
    int kept;  // DontShow/LinuxWarning afterwards; -1 none
  } rows[] = {
      {"ticked, OK", true, kButtonOk, 1},
      {"ticked, Cancel", true, kButtonCancel, -1},
      {"not ticked, OK", false, kButtonOk, -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    app->settings().deleteSection("DontShow");
    int boxes = 0;
    bool had_check_box = false;
    Watcher watcher(app, [&](Watcher& w) {
      if (FXKMessageBox* box = w.box()) {
        ++boxes;
        had_check_box = box->dontShowBox() != nullptr;
        if (row.tick && had_check_box) box->dontShowBox()->setCheck(TRUE, TRUE);
        Watcher::press(box, row.button);
      }
    });
    FXKMessageBoxRequest request;
    request.kind = 4;
    request.text = u"This partition may be bootable.";
    request.style = 0x10000003;
    request.dont_show_key = u"LinuxWarning";
    EXPECT_EQ(FXKMessageBox::show(request), static_cast<int>(row.button));
    EXPECT_EQ(boxes, 1);
    EXPECT_TRUE(had_check_box);
    EXPECT_EQ(app->settings().existingEntry("DontShow", "LinuxWarning") ? app->settings().readIntEntry("DontShow", "LinuxWarning", -2) : -1,
              row.kept);
    // Asked again: a kept warning answers OK without a box.
    boxes = 0;
    EXPECT_EQ(FXKMessageBox::show(request), row.kept == 1 ? static_cast<int>(kButtonOk) : static_cast<int>(row.button));
    EXPECT_EQ(boxes, row.kept == 1 ? 0 : 1);
  }
  // Other kinds have no check box.
  bool had_check_box = true;
  Watcher watcher(app, [&](Watcher& w) {
    if (FXKMessageBox* box = w.box()) {
      had_check_box = box->dontShowBox() != nullptr;
      Watcher::press(box, kButtonOk);
    }
  });
  FXKMessageBoxRequest request;
  request.kind = 3;
  request.text = u"warning";
  request.dont_show_key = u"LinuxWarning";
  FXKMessageBox::show(request);
  EXPECT_FALSE(had_check_box);
  app->settings().deleteSection("DontShow");
}

// The main window's left side: the explorer bar, and the disk tree, which stays hidden until the
// person shows it from the View menu (in manual mode); shown, it holds the computer and its disks.
TEST_F(Desktop, TheTreeIsHiddenUntilShownAndThenHoldsTheDisks) {
  StartApp({Disk()});
  auto* main = ManualModeWindow();
  FXWindow* tree_bar = main->treeList()->getParent();
  EXPECT_FALSE(tree_bar->shown());
  // What the View menu's Tree View command sends.
  tree_bar->handle(main, FXSEL(SEL_COMMAND, FXWindow::ID_TOGGLESHOWN), nullptr);
  main->layout();
  app->repaint();
  EXPECT_TRUE(tree_bar->shown());
  EXPECT_GT(tree_bar->getWidth(), 1);
  FXTreeItem* computer = main->treeList()->getFirstItem();
  ASSERT_NE(computer, nullptr);
  EXPECT_EQ(computer->getNumChildren(), 1);
  delete main;
}

// The screen as the X server has it, saved under the build's screenshots and read back.
std::unique_ptr<FXImage> Screenshot(FXApp* app, const std::string& name) {
  const char* binary = getenv("TABULON_BINARY_DIR");
  const std::string shots = std::string(binary ? binary : ".") + "/screenshots", path = shots + "/" + name;
  const std::string command =
      "mkdir -p " + ShellQuote(shots) + " && xwd -root -silent | convert xwd:- " + ShellQuote(path);
  if (std::system(command.c_str()) != 0) return nullptr;
  auto image = std::make_unique<FXPNGImage>(app, nullptr, IMAGE_KEEP);
  FXFileStream in;
  if (!in.open(path.c_str(), FXStreamLoad) || !image->loadPixels(in)) return nullptr;
  return image;
}

// What a row of a list shows at its first cell's icon place, on the screen: the colours row by row.
struct IconOnScreen {
  int32_t kind = 0;
  FXRectangle place;
  std::vector<FXColor> pixels;
};

std::vector<IconOnScreen> RowIcons(FXKIconList* list, FXImage* shot) {
  std::vector<IconOnScreen> out;
  for (auto it = list->firstItem(); !it.atEnd(); ++it) {
    auto* row = static_cast<FXKIconItem*>(*it);
    const FXKIconItem::Cell* cell = row->cell(0);
    if (!cell) continue;
    FXPoint at(cell->iconRect.x, cell->iconRect.y);
    FXKContainerWindow* window = row->toWindow(at);
    if (!window) continue;
    FXint rx = 0, ry = 0;
    window->translateCoordinatesTo(rx, ry, window->getRoot(), at.x, at.y);
    IconOnScreen icon{row->item->kind(), FXRectangle(rx, ry, cell->iconRect.w, cell->iconRect.h), {}};
    for (int y = ry; y < ry + cell->iconRect.h; ++y)
      for (int x = rx; x < rx + cell->iconRect.w; ++x)
        if (x >= 0 && y >= 0 && x < shot->getWidth() && y < shot->getHeight())
          icon.pixels.push_back(shot->getPixel(x, y) & 0xffffff);
    out.push_back(icon);
  }
  return out;
}

// The Icons view, chosen as the View menu chooses it, draws each row's medium icon: its place holds
// a picture, not the list's background, and a disk, a primary partition and free space each look
// different. The disk's row is a disk list's over the same browser.
TEST_F(Desktop, TheIconsViewDrawsEveryRowsIconAndTheKindsLookDifferent) {
  ProgramData data;
  StartApp({Disk()});
  auto* main = ManualModeWindow();
  FXKPvPartitionList* list = main->partitionList();
  list->handle(main, FXSEL(SEL_COMMAND, FXKIconList::ID_STYLE_FIRST + STYLE_ICONS), nullptr);
  ASSERT_EQ(list->viewStyle(), STYLE_ICONS);
  auto* shell = new FXMainWindow(app, "disks", nullptr, nullptr, DECOR_ALL, 660, 20, 300, 200);
  auto* disks = new FXKPvDiskList(shell, main->browser(), LAYOUT_FILL_X | LAYOUT_FILL_Y);
  disks->handle(shell, FXSEL(SEL_COMMAND, FXKIconList::ID_STYLE_FIRST + STYLE_ICONS), nullptr);
  shell->create();
  // The tree too, as the View menu shows it: its nodes take the small icons.
  main->treeList()->getParent()->handle(main, FXSEL(SEL_COMMAND, FXWindow::ID_TOGGLESHOWN), nullptr);
  main->position(10, 10, 620, 470);
  main->show();
  shell->show();
  main->browser()->refresh(static_cast<uint32_t>(-1));
  for (int i = 0; i < 20; ++i) {
    app->repaint();
    app->flush(true);
    app->runWhileEvents();
    FXThread::sleep(20000000);
  }
  std::unique_ptr<FXImage> shot = Screenshot(app, "icons-view.png");
  std::vector<IconOnScreen> icons;
  if (shot) {
    icons = RowIcons(list, shot.get());
    for (IconOnScreen& d : RowIcons(disks, shot.get())) icons.push_back(d);
  }
  const FXColor back = list->listBack & 0xffffff;
  FXTreeItem* computer = main->treeList()->getFirstItem();
  FXIcon* computer_icon = computer ? computer->getClosedIcon() : nullptr;
  FXIcon* disk_icon = computer && computer->getFirst() ? computer->getFirst()->getClosedIcon() : nullptr;
  delete shell;
  delete main;
  ASSERT_NE(shot, nullptr);
  ASSERT_NE(computer_icon, nullptr);
  ASSERT_NE(disk_icon, nullptr);
  EXPECT_NE(computer_icon, disk_icon);
  std::map<int32_t, std::vector<FXColor>> by_kind;
  for (const IconOnScreen& icon : icons) {
    SCOPED_TRACE(testing::Message() << "kind " << icon.kind << " at " << icon.place.x << "," << icon.place.y);
    EXPECT_EQ(icon.place.w, 32) << "the Icons view takes the medium icon";
    EXPECT_EQ(icon.place.h, 32);
    if (icon.pixels.size() != size_t{32 * 32}) {
      ADD_FAILURE() << "no icon place";
      continue;
    }
    const std::set<FXColor> colours(icon.pixels.begin(), icon.pixels.end());
    const auto drawn = std::count_if(icon.pixels.begin(), icon.pixels.end(), [&](FXColor c) { return c != back; });
    // The thinnest picture, free space's dashed edge, draws some eighty pixels of the square.
    EXPECT_GT(drawn, 48) << "an empty icon place";
    EXPECT_TRUE(colours.count(back)) << "the picture's see-through corners show the list";
    EXPECT_FALSE(colours.count(0)) << "see-through black drawn as black";
    by_kind.emplace(icon.kind, icon.pixels);
  }
  ASSERT_TRUE(by_kind.count(KIND_DISK));
  ASSERT_TRUE(by_kind.count(KIND_PRIMARY));
  ASSERT_TRUE(by_kind.count(KIND_UNALLOCATED));
  EXPECT_NE(by_kind[KIND_DISK], by_kind[KIND_PRIMARY]);
  EXPECT_NE(by_kind[KIND_DISK], by_kind[KIND_UNALLOCATED]);
  EXPECT_NE(by_kind[KIND_PRIMARY], by_kind[KIND_UNALLOCATED]);
}

// Refresh reads the disks again: a partition sfdisk added while the program runs shows. With an
// operation pending the person is asked first; No keeps the operation and what was read.
TEST_F(Desktop, RefreshReadsTheDisksAgainAndAsksFirstWhenOperationsArePending) {
  const std::string image = Disk();
  StartApp({image});
  std::vector<std::string> questions;
  uint32_t answer = kButtonNo;
  Watcher watcher(app, [&](Watcher& w) {
    if (FXKMessageBox* box = w.box()) {
      questions.push_back(u8(box->text()));
      Watcher::press(box, answer);
    }
  });
  auto* main = new FXKSectroWindow(app);
  main->create();
  auto beginnings = [&] {
    std::vector<uint32_t> out;
    for (auto it = main->partitionList()->firstItem(); !it.atEnd(); ++it)
      if (const auto* h = dynamic_cast<const FXKPvHolder*>((*it)->item)) out.push_back(h->begin);
    return out;
  };
  auto refresh = [&] {
    main->partitionList()->handle(main, FXSEL(SEL_COMMAND, FXKIconList::ID_REFRESH), nullptr);
    app->repaint();
  };
  ASSERT_EQ(beginnings(), std::vector<uint32_t>{C});
  auto add = [&](uint32_t begin) {
    RunCommand("echo 'start=" + std::to_string(begin) + ", size=" + std::to_string(C) + ", type=83' | sfdisk -q -a " +
               ShellQuote(image) + " >/dev/null 2>&1");
  };
  add(6 * C);
  refresh();
  EXPECT_TRUE(questions.empty()) << "nothing pending: nothing to ask";
  EXPECT_EQ(beginnings(), (std::vector<uint32_t>{C, 6 * C}));

  // An operation pending, the table changed again: No keeps both as they were.
  QueueStep(u"hide", PartitionIds(1).at(0), {{ENGINE_HIDDEN, 1}});
  ASSERT_EQ(Error(), 0u);
  ASSERT_FALSE(IsUndoRedoEmpty(false));
  add(8 * C);
  refresh();
  EXPECT_EQ(questions, std::vector<std::string>{u8(messageText(MSG_DISCARD_AND_REFRESH))});
  EXPECT_FALSE(IsUndoRedoEmpty(false)) << "the pending operation stays";
  EXPECT_EQ(beginnings(), (std::vector<uint32_t>{C, 6 * C}));
  // Yes discards it and reads the disks.
  answer = kButtonYes;
  refresh();
  EXPECT_EQ(questions.size(), 2u);
  EXPECT_TRUE(IsUndoRedoEmpty(false));
  EXPECT_EQ(beginnings(), (std::vector<uint32_t>{C, 6 * C, 8 * C}));
  EXPECT_EQ(SfdiskEntries(image).size(), 3u) << "nothing was written";
  delete main;
}

// The interface modes and what the person shows or hides in manual mode, kept across mode changes
// and across a restart of the window through the program's settings.
TEST_F(Desktop, ManualModePartsKeepThePersonsChoicesAcrossModesAndRestarts) {
  StartApp({Disk()});
  const std::vector<const char*> parts = {"OperationsBar", "AdvancedBar", "WizardBar", "TreeListBar", "BottomBar",
                                          "StatusBar"};
  auto shown = [&](FXKSectroWindow* w) {
    std::string out;
    for (const char* name : parts) out += w->part(name)->shown() ? '1' : '0';
    return out;
  };
  auto toggle = [](FXKSectroWindow* w, const char* name) {
    w->part(name)->handle(w, FXSEL(SEL_COMMAND, FXWindow::ID_TOGGLESHOWN), nullptr);
  };
  auto* main = new FXKSectroWindow(app);
  main->create();
  EXPECT_EQ(main->viewMode(), 0);
  EXPECT_EQ(shown(main), "000001") << "automatic mode: only the status bar of these";
  // Free space is a row of the list only in manual mode, where it can be acted on.
  const size_t automatic_rows = main->partitionList()->itemCount();
  main->setViewMode(1, false);
  EXPECT_EQ(shown(main), "100011") << "manual the first time: the operations bar and the graph";
  EXPECT_EQ(automatic_rows, 1u) << "the partition alone";
  EXPECT_EQ(main->partitionList()->itemCount(), 3u) << "the free space before and after the partition too";
  toggle(main, "OperationsBar");
  toggle(main, "TreeListBar");
  main->setViewMode(0, false);
  EXPECT_EQ(shown(main), "000001");
  EXPECT_FALSE(main->part("BottomBar")->isEnabled());
  main->setViewMode(1, false);
  EXPECT_EQ(shown(main), "000111") << "the person's choices come back";
  toggle(main, "StatusBar");
  main->saveWindowState();
  delete main;
  EXPECT_EQ(app->settings().readIntEntry("OperationsBar", "ViewMode", -1), 0x21);
  EXPECT_EQ(app->settings().readIntEntry("TreeListBar", "ViewMode", -1), 0x10);

  main = new FXKSectroWindow(app);
  main->create();
  EXPECT_EQ(main->viewMode(), 1);
  EXPECT_EQ(shown(main), "000110") << "after a restart too, with the status bar hidden";
  delete main;
}

// The command of a menu the window owns, by the window's command id.
FXMenuCommand* MenuCommand(FXWindow* owner, FXSelector id) {
  for (FXWindow* top = owner->getApp()->getRootWindow()->getFirst(); top; top = top->getNext()) {
    auto* pane = dynamic_cast<FXMenuPane*>(top);
    if (!pane || pane->getOwner() != owner) continue;
    for (FXWindow* child = pane->getFirst(); child; child = child->getNext())
      if (auto* command = dynamic_cast<FXMenuCommand*>(child); command && command->getSelector() == id) return command;
  }
  return nullptr;
}

// Undo and Redo in the Operations menu name their keys, and the keys typed on the display (with
// xdotool, the focus where the window puts it) undo and redo a queued step. The menu has not been
// opened since the step was queued, as when a person queues a step and presses Ctrl+Z at once.
TEST_F(Desktop, CtrlZAndCtrlYTypedOnTheDisplayUndoAndRedoAndTheMenuNamesThem) {
  StartApp({Disk()});
  auto* main = ManualModeWindow();
  app->repaint();
  for (auto [id, keys] : {std::pair{FXSelector(FXKSectroWindow::ID_UNDO), "Ctrl+Z"},
                          std::pair{FXSelector(FXKSectroWindow::ID_REDO), "Ctrl+Y"}}) {
    FXMenuCommand* command = MenuCommand(main, id);
    ASSERT_NE(command, nullptr);
    // What the toolkit's update pass sends a command while its menu is shown.
    command->getTarget()->handle(command, FXSEL(SEL_UPDATE, id), nullptr);
    EXPECT_STREQ(command->getAccelText().text(), keys);
  }
  const uint32_t id = PartitionIds(1)[0];
  QueueStep(u"move", id, {{ENGINE_BEGIN, 6 * C}});
  ASSERT_EQ(Error(), 0u);
  ASSERT_FALSE(IsUndoRedoEmpty(false));
  auto type = [&](const char* keys, const std::function<bool()>& done) {
    const std::string command =
        "xdotool windowfocus --sync " + std::to_string(main->id()) + " key " + std::string(keys);
    EXPECT_EQ(std::system(command.c_str()), 0);
    for (int i = 0; i < 300 && !done(); ++i) {
      app->runWhileEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
  };
  EXPECT_TRUE(type("ctrl+z", [] { return IsUndoRedoEmpty(false); })) << "Ctrl+Z undid nothing";
  EXPECT_FALSE(IsUndoRedoEmpty(true));
  EXPECT_TRUE(type("ctrl+y", [] { return !IsUndoRedoEmpty(false); })) << "Ctrl+Y redid nothing";
  EXPECT_TRUE(IsUndoRedoEmpty(true));
  delete main;
}

// The split button of the tool bar whose command is id, searched below window.
FXKComboButton* ComboButton(FXWindow* window, FXSelector id) {
  for (FXWindow* child = window->getFirst(); child; child = child->getNext()) {
    if (auto* combo = dynamic_cast<FXKComboButton*>(child); combo && combo->getSelector() == id) return combo;
    if (FXKComboButton* below = ComboButton(child, id)) return below;
  }
  return nullptr;
}

// The Undo and Redo buttons as a hand presses them: the main part takes back (or redoes) one step
// of two, the arrow part opens the list of steps and a second press on it closes the list.
TEST_F(Desktop, TheUndoButtonsMainPartTakesBackOneStepAndItsArrowOpensTheList) {
  // The real pictures: without labels a button is only as big as its picture.
  ProgramData data;
  StartApp({Disk()});
  auto* main = new FXKSectroWindow(app);
  main->create();
  main->show(PLACEMENT_SCREEN);
  main->layout();
  FXKComboButton* undo = ComboButton(main, FXKPvBrowser::ID_UNDO_STEPS);
  FXKComboButton* redo = ComboButton(main, FXKPvBrowser::ID_REDO_STEPS);
  ASSERT_TRUE(undo && redo);
  const uint32_t id = PartitionIds(1)[0];
  QueueStep(u"move", id, {{ENGINE_BEGIN, 6 * C}});
  QueueStep(u"move", id, {{ENGINE_BEGIN, 8 * C}});
  ASSERT_EQ(Error(), 0u);
  auto steps = [](bool redo_list) {
    uint32_t n = 0;
    while (EngineStepText(redo_list, n)) ++n;
    return n;
  };
  ASSERT_EQ(steps(false), 2u);
  auto click = [&](FXKComboButton* button, FXint x) {
    // What the toolkit's update pass tells the button first: whether its command applies.
    button->getTarget()->handle(button, FXSEL(SEL_UPDATE, button->getSelector()), nullptr);
    FXEvent ev{};
    ev.win_x = x;
    ev.win_y = button->getHeight() / 2;
    button->getParent()->translateCoordinatesTo(ev.root_x, ev.root_y, main->getRoot(), button->getX() + x, button->getY() + ev.win_y);
    button->handle(button, FXSEL(SEL_LEFTBUTTONPRESS, 0), &ev);
    const FXuint pressed = button->partState();
    button->handle(button, FXSEL(SEL_LEFTBUTTONRELEASE, 0), &ev);
    app->runWhileEvents();
    return pressed;
  };
  EXPECT_EQ(click(undo, 3), FXKComboButton::PART_MAIN);
  EXPECT_EQ(undo->partState(), FXKComboButton::PART_NONE);
  EXPECT_EQ(steps(false), 1u) << "the main part takes back one step";
  EXPECT_EQ(steps(true), 1u);
  EXPECT_EQ(click(redo, 3), FXKComboButton::PART_MAIN);
  EXPECT_EQ(steps(false), 2u) << "the main part of Redo redoes one step";
  EXPECT_EQ(steps(true), 0u);
  // The arrow part: the list opens and stays open after the release; the steps stay queued.
  FXPopup* list = undo->getMenu();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(click(undo, undo->getWidth() - 3), FXKComboButton::PART_POPUP);
  EXPECT_TRUE(list->shown());
  EXPECT_EQ(undo->partState(), FXKComboButton::PART_POPUP);
  EXPECT_EQ(steps(false), 2u);
  EXPECT_EQ(click(undo, undo->getWidth() - 3), FXKComboButton::PART_NONE);
  EXPECT_FALSE(list->shown());
  EXPECT_EQ(steps(false), 2u);
  // Nothing to redo: Redo's main part does nothing.
  EXPECT_EQ(click(redo, 3), FXKComboButton::PART_NONE);
  EXPECT_EQ(steps(false), 2u);
  delete main;
}

// The Operations menu, never opened, follows the queued steps at each of the browser's notices:
// Undo, Undo All and Commit come on as a step is queued and Redo as it is undone (the toolkit's
// update pass does not reach a closed menu).
TEST_F(Desktop, TheClosedOperationsMenuFollowsTheQueuedStepsAtTheBrowsersNotice) {
  StartApp({Disk()});
  auto* main = ManualModeWindow();
  auto command = [&](const char* text) -> FXMenuCommand* {
    for (FXWindow* title = main->menuBar()->getFirst(); title; title = title->getNext()) {
      auto* t = dynamic_cast<FXMenuTitle*>(title);
      if (!t || t->getText() != "Operations") continue;
      for (FXWindow* w = t->getMenu()->getFirst(); w; w = w->getNext())
        if (auto* c = dynamic_cast<FXMenuCommand*>(w); c && c->getText() == text) return c;
    }
    return nullptr;
  };
  FXMenuCommand* undo = command("Undo");
  FXMenuCommand* undo_all = command("Undo All");
  FXMenuCommand* redo = command("Redo");
  FXMenuCommand* commit = command("Commit");
  ASSERT_NE(undo, nullptr);
  ASSERT_NE(undo_all, nullptr);
  ASSERT_NE(redo, nullptr);
  ASSERT_NE(commit, nullptr);
  struct Row {
    const char* when;
    bool undo, redo, commit;
  };
  auto expect = [&](const Row& row) {
    EXPECT_EQ(undo->isEnabled() != 0, row.undo) << row.when << ": Undo";
    EXPECT_EQ(undo_all->isEnabled() != 0, row.undo) << row.when << ": Undo All";
    EXPECT_EQ(redo->isEnabled() != 0, row.redo) << row.when << ": Redo";
    EXPECT_EQ(commit->isEnabled() != 0, row.commit) << row.when << ": Commit";
  };
  expect({"nothing queued", false, false, false});
  QueueStep(u"hide", PartitionIds(1).at(0), {{ENGINE_HIDDEN, 1}});
  ASSERT_EQ(Error(), 0u);
  main->browser()->refresh(CHANGE_JOURNAL);
  expect({"a step queued", true, false, true});
  // Undone as the window undoes it (its key or the tool bar's button); the browser tells its views.
  main->handle(main, FXSEL(SEL_COMMAND, FXKSectroWindow::ID_UNDO), nullptr);
  for (int i = 0; i < 300 && !IsUndoRedoEmpty(false); ++i) {
    app->runWhileEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(IsUndoRedoEmpty(false));
  expect({"the step undone", false, true, false});
  delete main;
}

// In a window as narrow as the one the program opens (620 pixels), the tool bars with large labelled
// buttons are wider than the window: the right arrow scrolls them until every button has been wholly
// in view, clear of both arrows, and the last one ends inside the window; the left arrow brings them
// back to the start. A window wide enough for all of them shows no arrow.
TEST_F(Desktop, EveryToolBarButtonScrollsIntoViewInANarrowWindow) {
  ProgramData data;
  StartApp({Disk()});
  auto* main = ManualModeWindow();
  main->toolbarPanel()->setStyle(FXKExplorerToolbarPanel::STYLE_LARGE | FXKExplorerToolbarPanel::STYLE_TEXT_LABELS);
  main->resize(620, 470);
  main->layout();
  app->repaint();
  FXKExplorerToolbarPanel* panel = nullptr;
  std::function<void(FXWindow*)> find = [&](FXWindow* w) {
    for (FXWindow* c = w->getFirst(); c && !panel; c = c->getNext()) {
      panel = dynamic_cast<FXKExplorerToolbarPanel*>(c);
      if (!panel) find(c);
    }
  };
  find(main);
  ASSERT_NE(panel, nullptr);
  FXArrowButton* left = panel->leftArrow();
  FXArrowButton* right = panel->rightArrow();
  std::vector<FXWindow*> buttons;
  std::function<void(FXWindow*)> collect = [&](FXWindow* w) {
    for (FXWindow* c = w->getFirst(); c; c = c->getNext()) {
      if (!c->shown() || c == left || c == right) continue;
      if (dynamic_cast<FXLabel*>(c)) buttons.push_back(c);  // buttons and menu buttons are labels
      else collect(c);
    }
  };
  collect(panel);
  ASSERT_GE(buttons.size(), 8u);
  ASSERT_GT(panel->getDefaultWidth(), panel->getWidth()) << "the bars fit this window; nothing would be cut";
  EXPECT_FALSE(left->shown());
  EXPECT_TRUE(right->shown());
  // The part of the panel a button can be seen in: between the shown arrows.
  auto in_view = [&](FXWindow* b) {
    FXint x = 0, y = 0;
    b->translateCoordinatesTo(x, y, panel, 0, 0);
    const FXint from = left->shown() ? left->getX() + left->getWidth() : panel->getPadLeft() + panel->getBorderWidth();
    const FXint to = right->shown() ? right->getX() : panel->getWidth() - panel->getPadRight() - panel->getBorderWidth();
    return x >= from && x + b->getWidth() <= to;
  };
  auto press = [](FXArrowButton* arrow) {
    arrow->getTarget()->handle(arrow, FXSEL(SEL_COMMAND, arrow->getSelector()), nullptr);
  };
  std::set<FXWindow*> seen;
  for (int i = 0; i < 200; ++i) {
    for (FXWindow* b : buttons)
      if (in_view(b)) seen.insert(b);
    if (!right->shown()) break;
    press(right);
  }
  EXPECT_FALSE(right->shown()) << "the right arrow never reached the end";
  EXPECT_TRUE(left->shown());
  EXPECT_TRUE(in_view(buttons.back())) << "the last button is cut at the right";
  for (size_t i = 0; i < buttons.size(); ++i)
    EXPECT_TRUE(seen.count(buttons[i])) << "button " << i << " (" << static_cast<FXLabel*>(buttons[i])->getText().text()
                                        << ") was never wholly in view";
  for (int i = 0; i < 200 && left->shown(); ++i) press(left);
  EXPECT_FALSE(left->shown());
  EXPECT_EQ(panel->scrollOffset(), 0);
  EXPECT_TRUE(in_view(buttons.front()));
  // Scrolled to the end, then the window grows wide enough for every bar: back to the start.
  for (int i = 0; i < 200 && right->shown(); ++i) press(right);
  main->resize(panel->getDefaultWidth() + 40, 470);
  main->layout();
  EXPECT_FALSE(left->shown());
  EXPECT_FALSE(right->shown());
  for (FXWindow* b : buttons) EXPECT_TRUE(in_view(b));
  delete main;
}

// A person may resize the main window the moment it appears: while the program still lays it out
// for the first time and the tool-bar buttons take their first look at the idle turns after it.
// Wherever the resize falls among those turns, once the events are taken the menu bar and the
// tool-bar strip span the window as the views do, on the screen as in the program, and the strip's
// arrows show only when the bars do not fit.
TEST_F(Desktop, TheTopBarsSpanTheWindowWhenItIsResizedAsItAppears) {
  ProgramData data;
  {
    std::ofstream preset(home.path() + "/tabulon.ini");
    preset << "[MAIN]\nViewMode=1\n";
  }
  StartApp({Disk()});
  struct Size {
    FXint w, h;
  };
  // Wider than the bars, a little wider than the window's first size, and narrower than the bars.
  const Size sizes[] = {{1010, 720}, {660, 480}, {500, 400}};
  // Idle turns before the resize: none (straight after the window is on the screen), through the first
  // layouts, into and past the walk of the first update over every window.
  const int turns[] = {0, 1, 2, 3, 5, 8, 13, 21, 34, 89, 233, 610};
  std::vector<FXKSectroWindow*> made;
  for (const Size size : sizes) {
    for (const int before : turns) {
      SCOPED_TRACE(testing::Message() << "resized to " << size.w << "x" << size.h << " after " << before << " turns");
      auto* main = new FXKSectroWindow(app);
      main->create();
      // A person (or xdotool) can resize the window once it is on the screen.
      while (!serverGeometry(main->id()).mapped) app->runOneEvent(false);
      for (int i = 0; i < before; ++i) app->runOneEvent(false);
      resizeAsAnotherClient(main->id(), size.w, size.h);
      // The program hears of the new size, then takes whatever it has to do until it is idle.
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (main->getWidth() != size.w && std::chrono::steady_clock::now() < give_up) app->runOneEvent(false);
      ASSERT_EQ(main->getWidth(), size.w) << "the program never heard of the new size";
      // Settled: a while of turns, and no layout of the window still waiting for its turn.
      const auto settled = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
      const auto last = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      for (auto now = std::chrono::steady_clock::now();
           now < last && (now < settled || app->hasChore(main, FXShell::ID_LAYOUT));
           now = std::chrono::steady_clock::now())
        app->runOneEvent(false);
      // A layout that keeps asking for another would starve the paints the new size needs.
      ASSERT_FALSE(app->hasChore(main, FXShell::ID_LAYOUT)) << "the window never stopped laying out";
      // What the program has asked of the server has been done there before it is looked at.
      app->flush(true);

      const FXint inner = main->getWidth() - main->getPadLeft() - main->getPadRight();
      for (FXWindow* part = main->getFirst(); part; part = part->getNext()) {
        if (!part->shown() || !(part->getLayoutHints() & LAYOUT_FILL_X)) continue;
        EXPECT_EQ(part->getWidth(), inner) << part->getClassName();
        EXPECT_EQ(serverGeometry(part->id()).width, inner) << part->getClassName() << " on the screen";
      }
      FXKExplorerToolbarPanel* panel = main->toolbarPanel();
      auto* dock = dynamic_cast<FXPacker*>(panel->getParent());
      ASSERT_NE(dock, nullptr);
      ASSERT_EQ(dock->getParent(), main);
      // Each row of the dock spans it: its tab at the left edge, the row behind it up to the right edge.
      const FXint dock_left = dock->getPadLeft() + dock->getBorderWidth();
      const FXint dock_right = dock->getWidth() - dock->getPadRight() - dock->getBorderWidth();
      for (FXWindow* bar = dock->getFirst(); bar; bar = bar->getNext()) {
        if (!bar->shown()) continue;
        if (dynamic_cast<FXToolBarTab*>(bar)) {
          EXPECT_EQ(bar->getX(), dock_left);
          continue;
        }
        EXPECT_EQ(bar->getX() + bar->getWidth(), dock_right) << bar->getClassName();
        const ServerGeometry on_screen = serverGeometry(bar->id());
        EXPECT_EQ(on_screen.x + on_screen.width, dock_right) << bar->getClassName() << " on the screen";
      }
      FXMenuBar* menu = main->menuBar();
      EXPECT_EQ(serverGeometry(menu->id()).width, menu->getWidth()) << "the menu bar on the screen";
      const bool fits = panel->getDefaultWidth() <= panel->getWidth();
      EXPECT_EQ(serverGeometry(panel->rightArrow()->id()).mapped, !fits) << "the right arrow on the screen";
      EXPECT_EQ(panel->rightArrow()->shown(), !fits);
      if (fits) {
        EXPECT_EQ(panel->scrollOffset(), 0);
        EXPECT_FALSE(serverGeometry(panel->leftArrow()->id()).mapped) << "the left arrow on the screen";
      } else {
        // Shown, the right arrow sits at the strip's right edge.
        const ServerGeometry arrow = serverGeometry(panel->rightArrow()->id());
        EXPECT_EQ(arrow.x + arrow.width,
                  panel->getWidth() - panel->getPadRight() - panel->getBorderWidth());
      }
      // What the screen shows is what the window paints now: every part painted whole again
      // leaves the picture as it was, so nothing of the first size is left unpainted.
      // Paints still waiting for their turn are done first: what is judged is a part that no
      // paint would ever cover again.
      app->repaint();
      app->flush(true);
      const std::vector<unsigned long> shown = screenPixels(main->id());
      std::function<void(FXWindow*)> paint_again = [&](FXWindow* w) {
        w->update();
        for (FXWindow* c = w->getFirst(); c; c = c->getNext()) paint_again(c);
      };
      paint_again(main);
      const auto painted = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
      while (std::chrono::steady_clock::now() < painted) app->runOneEvent(false);
      app->repaint();
      app->flush(true);
      const std::vector<unsigned long> again = screenPixels(main->id());
      ASSERT_EQ(shown.size(), again.size());
      size_t differing = 0;
      for (size_t i = 0; i < shown.size(); ++i) differing += shown[i] != again[i];
      EXPECT_EQ(differing, 0u) << "pixels the window had not painted at its new size";
      // Deleted only at the end: the event loop runs again below, and a main window deleted
      // before it leaves a menu entry behind that the idle update would still ask.
      main->hide();
      made.push_back(main);
      if (HasFailure()) break;
    }
    if (HasFailure()) break;
  }
  for (FXKSectroWindow* main : made) delete main;
}

// The help key as the toolkit delivers it to a top window.
void PressHelpKey(FXTopWindow* window) {
  FXEvent event{};
  event.type = SEL_KEYPRESS;
  event.code = KEY_F1;
  event.state = 0;
  window->handle(window, FXSEL(SEL_KEYPRESS, 0), &event);
}

// F1 in the main window opens the topic of the part that has the keyboard focus; in the mode
// dialog its own topic. The help file comes from the program's settings.
TEST_F(Desktop, TheHelpKeyOpensTheTopicOfTheFocusedPart) {
  StartApp({Disk()});
  FXKHelpOpener saved = setHelpOpener(RecordHelp);
  app->settings().writeStringEntry("SETTINGS", "HelpFile", "/usr/share/doc/tabulon/help.html");
  auto* main = ManualModeWindow();
  // The tree is hidden until the person asks for it; shown here so it can take the focus.
  main->treeList()->getParent()->show();
  main->layout();
  struct Row {
    const char* name;
    FXWindow* focus;
    std::vector<std::string> opened;
  } rows[] = {
      {"partition list", main->partitionList(), {"file:///usr/share/doc/tabulon/help.html#10004"}},
      {"disk graph", main->diskGraph(), {"file:///usr/share/doc/tabulon/help.html#10005"}},
      {"disk tree", main->treeList(), {"file:///usr/share/doc/tabulon/help.html#10003"}},
      {"status bar: no part around it names a topic", main->statusBar(), {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    OpenedHelp().clear();
    row.focus->setFocus();
    ASSERT_EQ(focusedWindow(main), row.focus);
    PressHelpKey(main);
    EXPECT_EQ(OpenedHelp(), row.opened);
  }
  OpenedHelp().clear();
  {
    // OK, which has the focus at first, names its own topic; a mode's radio button names none, so
    // the dialog's topic answers for it.
    FXKModeDialog dialog(main);
    dialog.create();
    ASSERT_EQ(focusedWindow(&dialog), dialog.okButton());
    PressHelpKey(&dialog);
    EXPECT_EQ(OpenedHelp(), std::vector<std::string>{"file:///usr/share/doc/tabulon/help.html#1000"});
    FXRadioButton* mode = nullptr;
    std::function<void(FXWindow*)> find = [&](FXWindow* parent) {
      for (FXWindow* w = parent->getFirst(); w && !mode; w = w->getNext()) {
        mode = dynamic_cast<FXRadioButton*>(w);
        if (!mode) find(w);
      }
    };
    find(&dialog);
    ASSERT_NE(mode, nullptr);
    mode->setFocus();
    OpenedHelp().clear();
    PressHelpKey(&dialog);
    EXPECT_EQ(OpenedHelp(), std::vector<std::string>{"file:///usr/share/doc/tabulon/help.html#10029"});
  }
  app->settings().deleteEntry("SETTINGS", "HelpFile");
  setHelpOpener(saved);
  delete main;
}

// On a narrow screen the first-run question breaks the modes' descriptions between words and fits;
// no word is lost, and a wide screen gets the long lines back.
TEST_F(Desktop, TheModeQuestionFitsTheWidthItIsGivenWithEveryWord) {
  StartApp({Disk()});
  auto* main = new FXKSectroWindow(app);
  main->create();
  {
    FXKModeDialog dialog(main);
    dialog.create();
    std::vector<FXRadioButton*> modes;
    std::function<void(FXWindow*)> collect = [&](FXWindow* parent) {
      for (FXWindow* w = parent->getFirst(); w; w = w->getNext()) {
        if (auto* mode = dynamic_cast<FXRadioButton*>(w)) modes.push_back(mode);
        collect(w);
      }
    };
    collect(&dialog);
    ASSERT_EQ(modes.size(), 2u);
    auto words = [](FXString text) { return text.substitute('\n', ' '); };
    const FXString whole[] = {modes[0]->getText(), modes[1]->getText()};
    const FXint natural = dialog.getDefaultWidth();
    const struct {
      FXint width;
      bool wraps;
    } rows[] = {{natural - 1, true}, {616, true}, {480, true}, {natural, false}, {4000, false}};
    for (const auto& row : rows) {
      SCOPED_TRACE(row.width);
      dialog.fitWidth(row.width);
      EXPECT_LE(dialog.getDefaultWidth(), row.width);
      for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(words(modes[i]->getText()), words(whole[i]));
        EXPECT_EQ(modes[i]->getText() != whole[i] || modes[1 - i]->getText() != whole[1 - i], row.wraps);
      }
    }
  }
  delete main;
}

// Without a recording seam the help address reaches the desktop's opener, started through the
// text-API layer: a stand-in xdg-open first on PATH writes down the one argument it was given.
TEST_F(Desktop, HelpWithoutASeamStartsTheDesktopOpenerWithTheAddress) {
  StartApp({Disk()});
  TempDir bin;
  const std::string record = bin.file("opened");
  {
    std::ofstream script(bin.file("xdg-open"));
    script << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" << record << ".tmp'\nmv '" << record << ".tmp' '"
           << record << "'\n";
  }
  ASSERT_EQ(chmod(bin.file("xdg-open").c_str(), 0755), 0);
  const std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", (bin.path() + ":" + saved_path).c_str(), 1);
  FXKHelpOpener saved = setHelpOpener(nullptr);
  auto* shell = new FXMainWindow(app, "help");
  auto* named = new TopicFrame(shell, 2020);
  app->settings().writeStringEntry("SETTINGS", "HelpFile", "/opt/help $(id).html");
  EXPECT_TRUE(showTopicHelp(named, app->settings()));
  std::string opened;
  for (int i = 0; i < 500 && opened.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(record);
    opened.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  EXPECT_EQ(opened, "1\nfile:///opt/help%20%24%28id%29.html#2020\n");
  app->settings().deleteEntry("SETTINGS", "HelpFile");
  setHelpOpener(saved);
  setenv("PATH", saved_path.c_str(), 1);
  delete shell;
}

// Without a help file in the settings, help and Help > Contents open the pages shipped beside the
// program, and those pages hold every topic the program names; a setting written empty turns help
// off. The About box names the version and build the program was made as, and links nowhere.
TEST_F(Desktop, TheShippedHelpPagesServeEveryTopicAndAboutNamesTheBuild) {
  StartApp({Disk()});
  FXKHelpOpener saved = setHelpOpener(RecordHelp);
  std::string aboutShown;
  Watcher about(app, [&](Watcher& w) {
    if (FXKMessageBox* box = w.box(); box && aboutShown.empty()) {
      aboutShown = u8(box->text());
      Watcher::press(box, kButtonOk);
    }
  });
  auto* main = new FXKSectroWindow(app);
  main->create();
  app->settings().deleteEntry("SETTINGS", "HelpFile");
  OpenedHelp().clear();
  main->partitionList()->setFocus();
  PressHelpKey(main);
  main->handle(main, FXSEL(SEL_COMMAND, FXKSectroWindow::ID_HELP), nullptr);
  ASSERT_EQ(OpenedHelp().size(), 2u);
  const std::string folder = OpenedHelp()[1].substr(0, OpenedHelp()[1].rfind('/') + 1);
  EXPECT_EQ(OpenedHelp(), (std::vector<std::string>{folder + "tabulon-help.html#10004", folder + "tabulon-help.html"}));
  app->settings().writeStringEntry("SETTINGS", "HelpFile", "");
  OpenedHelp().clear();
  PressHelpKey(main);
  main->handle(main, FXSEL(SEL_COMMAND, FXKSectroWindow::ID_HELP), nullptr);
  EXPECT_TRUE(OpenedHelp().empty());
  app->settings().deleteEntry("SETTINGS", "HelpFile");

  std::ifstream in(TABULON_HELP_PAGES);
  const std::string pages((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<uint32_t> topics = {FXKSectroWindow::kHelpExplorerBar, FXKSectroWindow::kHelpTree,
                                  FXKSectroWindow::kHelpPartitionList, FXKSectroWindow::kHelpDiskGraph,
                                  FXKModeDialog::kHelpTopic, FXKPvLabelField::kHelpTopic,
                                  FXKPvOperationDialog::kHelpOk, FXKPvOperationDialog::kHelpCancel,
                                  FXKPvOperationDialog::kHelpHelp, FXKPvCopyPartitionDialog::kHelpNext,
                                  FXKPvCopyPartitionDialog::kHelpBack, FXKModeDialog::kHelpOk,
                                  FXKPasswordDialog::kHelpOk, FXKPasswordDialog::kHelpCancel,
                                  FXKPasswordDialog::kHelpOldPassword, FXKPasswordDialog::kHelpNewPassword,
                                  FXKPasswordDialog::kHelpConfirm, FXKPasswordDialog::kHelpPassword,
                                  FXKChooseDetailsDialog::kHelpTopic, FXKChooseDetailsDialog::kHelpRows,
                                  FXKChooseDetailsDialog::kHelpMove, FXKChooseDetailsDialog::kHelpOk,
                                  FXKChooseDetailsDialog::kHelpCancel};
  for (uint32_t t = FXKPvBrowserEx::kHelpCreate; t <= FXKPvBrowserEx::kHelpDefragment; ++t) topics.push_back(t);
  for (uint32_t topic : topics)
    EXPECT_NE(pages.find("id=\"" + std::to_string(topic) + "\""), std::string::npos) << "topic " << topic;

  main->handle(main, FXSEL(SEL_COMMAND, FXKSectroWindow::ID_ABOUT), nullptr);
  EXPECT_EQ(aboutShown.rfind("Kestrin Tabulon\u00AE " TABULON_VERSION " (build", 0), 0u) << aboutShown;
  EXPECT_NE(aboutShown.find(TABULON_BUILD ")"), std::string::npos) << aboutShown;
  EXPECT_EQ(aboutShown.find("link"), std::string::npos) << aboutShown;
  setHelpOpener(saved);
  delete main;
}

// The entries of a menu pane: a command's text, "-" for a separator, a cascade's text with ">"
// and its own entries after it.
std::vector<std::string> MenuEntries(FXMenuPane* pane, std::set<FXSelector>* ids = nullptr) {
  std::vector<std::string> out;
  for (FXWindow* w = pane->getFirst(); w; w = w->getNext()) {
    if (auto* cascade = dynamic_cast<FXMenuCascade*>(w)) {
      out.push_back(std::string(cascade->getText().text()) + ">");
      for (const std::string& inner : MenuEntries(static_cast<FXMenuPane*>(cascade->getMenu()), ids))
        out.push_back(">" + inner);
    } else if (auto* command = dynamic_cast<FXMenuCommand*>(w)) {
      out.push_back(command->getText().text());
      if (ids) ids->insert(command->getSelector());
    } else if (dynamic_cast<FXMenuSeparator*>(w)) {
      out.push_back("-");
    }
  }
  return out;
}

// The menu pane a right click opened, if one is up.
FXMenuPane* OpenMenu(FXApp* app) {
  for (FXWindow* w = app->getRootWindow()->getFirst(); w; w = w->getNext())
    if (auto* pane = dynamic_cast<FXMenuPane*>(w); pane && pane->shown()) return pane;
  return nullptr;
}

// A button pressed and let go at (x, y) of a window, as the server delivers it.
void ClickAt(FXApp* app, FXWindow* window, FXint x, FXint y, bool right) {
  FXint rx = 0, ry = 0;
  window->translateCoordinatesTo(rx, ry, app->getRootWindow(), x, y);
  FXEvent event{};
  event.win_x = x;
  event.win_y = y;
  event.root_x = rx;
  event.root_y = ry;
  event.code = right ? RIGHTBUTTON : LEFTBUTTON;
  const FXSelector press = right ? SEL_RIGHTBUTTONPRESS : SEL_LEFTBUTTONPRESS;
  const FXSelector release = right ? SEL_RIGHTBUTTONRELEASE : SEL_LEFTBUTTONRELEASE;
  event.type = press;
  window->handle(app, FXSEL(press, 0), &event);
  event.type = release;
  window->handle(app, FXSEL(release, 0), &event);
}

// A right click; answers the menu pane that opened, if any.
FXMenuPane* RightClickAt(FXApp* app, FXWindow* window, FXint x, FXint y) {
  ClickAt(app, window, x, y, true);
  return OpenMenu(app);
}

// A right click on a row of the list, a node of the tree and a cell of the map, for a partition
// and for free space: the item becomes the current one and its menu holds exactly the commands the
// engine allows for it (the enabled ones of the command tables), the advanced ones in a cascade.
TEST_F(Desktop, ARightClickOnAnItemOffersExactlyTheOperationsTheEngineAllows) {
  const std::string image = MakeImage(dir, "menus.img",
                                      {256ull << 20, "label: dos\nstart=2048, size=131072, type=c\n",
                                       {{1, "mkfs.vfat -F 32"}}});
  StartApp({image});
  auto* main = ManualModeWindow();
  main->treeList()->getParent()->show();
  main->resize(1000, 760);
  main->layout();
  FXKPvTreeList* tree = main->treeList();
  for (int round = 0; round < 3; ++round)
    for (FXTreeItem* node = tree->getFirstItem(); node; node = node->getBelow()) tree->expandTree(node, TRUE);
  app->repaint();
  main->layout();
  FXKPvBrowser* browser = main->browser();

  // Where a view shows an item of the kind: a place in the view's own coordinates.
  auto inList = [&](int32_t kind) -> std::pair<int, int> {
    FXKPvPartitionList* list = main->partitionList();
    for (int y = 2; y < list->getHeight(); y += 3)
      for (int x = 4; x < list->getWidth(); x += 8)
        if (FXKBrowserViewItem* row = list->itemAt(x, y); row && row->item->kind() == kind) return {x, y};
    return {-1, -1};
  };
  auto inTree = [&](int32_t kind) -> std::pair<int, int> {
    for (int y = 2; y < tree->getHeight(); y += 3)
      for (int x = 4; x < tree->getWidth(); x += 8)
        if (auto* node = static_cast<FXKTreeItem*>(tree->getItemAt(x, y)); node && node->item->kind() == kind)
          return {x, y};
    return {-1, -1};
  };
  auto inMap = [&](int32_t kind) -> std::pair<int, int> {
    for (const FXKPvGraphLine& line : main->diskGraph()->lines())
      for (const FXKPvGraphCell& cell : line.cells)
        if (!cell.disk && cell.item->kind() == kind) return {cell.x + cell.width / 2, cell.y + cell.height / 2};
    return {-1, -1};
  };
  // The tree shows no free space.
  struct View {
    const char* name;
    FXWindow* window;
    std::function<std::pair<int, int>(int32_t)> place;
    bool showsFree;
  } views[] = {{"list", main->partitionList(), inList, true},
               {"tree", tree, inTree, false},
               {"map", main->diskGraph(), inMap, true}};
  const struct {
    int32_t kind;
    std::vector<std::string> entries;
  } items[] = {
      {KIND_PRIMARY,
       {"Copy", "Move", "Resize", "Change Label", "Format", "Delete", "-", "Check", "-", "Properties", "-", "Advanced>",
        ">Change Letter", ">Convert", ">Hide", ">Set Active", ">Change Cluster Size", ">Change type"}},
      {KIND_UNALLOCATED, {"Create Partition", "Wipe", "-", "Properties"}},
  };
  for (const View& view : views)
    for (const auto& item : items) {
      if (item.kind == KIND_UNALLOCATED && !view.showsFree) continue;
      SCOPED_TRACE(std::string(view.name) + ", kind " + std::to_string(item.kind));
      const auto [x, y] = view.place(item.kind);
      ASSERT_GE(x, 0) << "the view shows no such item";
      FXMenuPane* menu = RightClickAt(app, view.window, x, y);
      ASSERT_NE(menu, nullptr) << "no menu opened";
      ASSERT_NE(browser->currentItem(), nullptr);
      EXPECT_EQ(browser->currentItem()->kind(), item.kind) << "the clicked item is not the current one";
      std::set<FXSelector> offered;
      EXPECT_EQ(MenuEntries(menu, &offered), item.entries);
      std::set<FXSelector> allowed;
      for (const auto* table : {&operationCommands(), &advancedCommands()})
        for (const FXKCommandEntry& row : *table)
          if (row.id && browser->commandState(row.id).enabled) allowed.insert(row.id);
      // The menus offer the file-system check besides the tables' rows.
      if (browser->commandState(FXKPvBrowser::ID_CHECK).enabled) allowed.insert(FXKPvBrowser::ID_CHECK);
      EXPECT_EQ(offered, allowed);
      menu->popdown();
    }
  delete main;
}

// The list's own menu (its views and sort columns in cascades, opened twice by a right click on the
// list's empty part) and the View menu's copy of it: every pane goes with the window, so no
// top-level window is left over, and the event loop's next update visits nothing that asks a
// deleted list.
TEST_F(Desktop, ADeletedMainWindowLeavesNoMenuPaneThatStillAsksIt) {
  StartApp({Disk()});
  auto topLevels = [&] {
    int n = 0;
    for (FXWindow* w = app->getRootWindow()->getFirst(); w; w = w->getNext()) ++n;
    return n;
  };
  const int before = topLevels();
  auto* main = new FXKSectroWindow(app);
  main->create();
  main->resize(900, 700);
  main->layout();
  app->repaint();
  FXKPvPartitionList* list = main->partitionList();
  const int x = list->getWidth() / 2, y = list->getHeight() - 6;
  ASSERT_EQ(list->itemAt(x, y), nullptr) << "no empty place at the list's foot";
  for (int click = 0; click < 2; ++click) {
    FXMenuPane* menu = RightClickAt(app, list, x, y);
    ASSERT_NE(menu, nullptr) << "no menu opened";
    const std::vector<std::string> entries = MenuEntries(menu);
    EXPECT_NE(std::find(entries.begin(), entries.end(), "View>"), entries.end());
    EXPECT_NE(std::find(entries.begin(), entries.end(), "Arranged Icons by>"), entries.end());
    menu->popdown();
  }
  delete main;
  EXPECT_EQ(topLevels(), before) << "menu panes outlived the window";
  // Every window left is asked to update, as the idle loop does.
  app->forceRefresh();
  app->runWhileEvents();
}

// Disk > Exit chosen while a worker holds the engine, as a refresh's scan or the properties' file-
// system check does from its start to its end, sending notices to the GUI thread meanwhile: the
// window asks the engine nothing then (the worker's next notice would wait for this thread while
// this thread waits for the engine), the notice gets through, and the program ends once the work
// is done.
TEST_F(Desktop, ExitChosenWhileAWorkerHoldsTheEngineEndsTheProgramOnceTheWorkIsDone) {
  StartApp({Disk()});
  auto* main = new FXKSectroWindow(app);
  main->create();
  // Two threads waiting on each other would hang the test: this ends it as failed instead.
  std::atomic<bool> over{false};
  std::thread watchdog([&] {
    for (int i = 0; i < 600 && !over; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!over) {
      std::fprintf(stderr, "FAILED: the GUI thread and the worker wait on each other\n");
      std::_Exit(1);
    }
  });
  struct Work {
    FXKestrinApp* app;
    std::atomic<int> stage{0};
    bool noticed = false;
  } work{app};
  Watcher exit_chosen(app, [&](Watcher&) {
    if (work.stage != 1) return;
    work.stage = 2;
    main->handle(main, FXSEL(SEL_COMMAND, FXKSectroWindow::ID_EXIT), nullptr);
  });
  // As every caller of a worker does, the views are told the engine is held.
  FXKPvBrowser::setEngineBusy(true);
  app->runOnWorker(
      [](void* p) {
        auto* w = static_cast<Work*>(p);
        std::lock_guard<std::recursive_mutex> engine(EngineLock());
        w->stage = 1;
        while (w->stage != 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The GUI thread is inside the Exit by now.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        w->app->callOnGuiThread(
            [](void* q) {
              static_cast<Work*>(q)->noticed = true;
              return 0;
            },
            w);
        return 0;
      },
      &work);
  FXKPvBrowser::setEngineBusy(false);
  EXPECT_TRUE(work.noticed);
  EXPECT_EQ(app->run(), 0) << "the event loop ends with the Exit chosen during the work";
  over = true;
  watchdog.join();
  delete main;
}

// A GPT disk is shown and never written, and every view says so: its caption in the list and its
// node in the tree name the reason, its cell in the map carries the padlocked disk picture, and
// each of its partitions' cells reads the reason in place of its size; an ordinary disk beside it
// shows none of that.
TEST_F(Desktop, ADiskTheEngineWillNotWriteSaysWhyInTheListTheTreeAndTheMap) {
  const std::string gpt = MakeImage(dir, "gpt.img", {64ull << 20, "label: gpt\nstart=2048, size=8192\n", {}});
  const std::string dos = MakeImage(dir, "dos.img", {64ull << 20, "label: dos\nstart=2048, size=8192, type=83\n", {}});
  ProgramData data;
  // The start explains the disk shown with limits; OK goes on.
  StartApp({gpt, dos}, [](Watcher& w) {
    if (FXKMessageBox* box = w.box()) Watcher::press(box, kButtonOk);
  });
  auto* main = ManualModeWindow();
  main->treeList()->getParent()->show();
  main->resize(1000, 760);
  main->layout();
  const std::string why = "GPT disk: shown, never written";

  std::set<std::string> captions;
  FXKPvPartitionList* list = main->partitionList();
  for (auto it = list->firstItem(); it != list->endItem(); ++it)
    if (auto* group = dynamic_cast<FXKIconGroup*>((*it)->getContainer())) captions.insert(u8(group->caption()));
  EXPECT_EQ(captions, (std::set<std::string>{"Disk 1  (" + why + ")", "Disk 2"}));

  std::set<std::string> nodes;
  std::vector<FXIcon*> nodeIcons;
  FXKPvTreeList* tree = main->treeList();
  for (FXTreeItem* node = tree->getFirstItem(); node; node = node->getBelow())
    if (static_cast<FXKTreeItem*>(node)->item->kind() == KIND_DISK) {
      nodes.insert(node->getText().text());
      nodeIcons.push_back(node->getClosedIcon());
    }
  EXPECT_EQ(nodes, (std::set<std::string>{"Disk 1  (" + why + ")", "Disk 2"}));
  ASSERT_EQ(nodeIcons.size(), 2u);
  EXPECT_NE(nodeIcons[0], nodeIcons[1]);

  const auto& lines = main->diskGraph()->lines();
  ASSERT_EQ(lines.size(), 2u);
  FXIcon* icons[2] = {nullptr, nullptr};
  for (size_t d = 0; d < 2; ++d) {
    SCOPED_TRACE("disk " + std::to_string(d + 1));
    ASSERT_FALSE(lines[d].cells.empty());
    icons[d] = lines[d].cells.front().icon;
    EXPECT_EQ(u8(graphCellTip(lines[d].cells.front())).find(why) != std::string::npos, d == 0);
    int holders = 0;
    for (const FXKPvGraphCell& cell : lines[d].cells) {
      if (cell.disk) continue;
      ++holders;
      const auto texts = graphCellTexts(static_cast<const FXKPvHolder&>(*cell.item),
                                        [](const FXWString& t) { return static_cast<int>(t.length()); }, 1000);
      EXPECT_EQ(u8(texts.second) == why, d == 0) << u8(texts.second);
    }
    EXPECT_GT(holders, 0);
  }
  ASSERT_NE(icons[0], nullptr);
  EXPECT_NE(icons[0], icons[1]);
  EXPECT_EQ(icons[0], main->browser()->itemIcon(lines[0].cells.front().item.get(), 1));
  delete main;
}

// Every wizard command is offered, and each opens its own wizard (told apart by its title), which
// Cancel closes with nothing queued.
TEST_F(Desktop, EveryWizardCommandIsOfferedAndOpensItsWizard) {
  StartApp({Disk()});
  auto* main = ManualModeWindow();
  std::map<FXSelector, uint32_t> titles = {{FXKSectroWindow::ID_WIZARD_CREATE, 1618},
                                           {FXKSectroWindow::ID_WIZARD_INCREASE, 1619},
                                           {FXKSectroWindow::ID_WIZARD_COPY, 1617}};
  int wizards = 0;
  for (FXWindow* title = main->menuBar()->getFirst(); title; title = title->getNext()) {
    auto* t = dynamic_cast<FXMenuTitle*>(title);
    if (!t || std::string(t->getText().text()).find("Wizard") == std::string::npos) continue;
    for (FXWindow* w = t->getMenu()->getFirst(); w; w = w->getNext()) {
      auto* command = dynamic_cast<FXMenuCommand*>(w);
      if (!command) continue;
      ++wizards;
      command->handle(main, FXSEL(SEL_UPDATE, 0), nullptr);
      EXPECT_TRUE(command->isEnabled()) << command->getText().text();
      EXPECT_EQ(std::string(command->getHelpText().text()).find("ot available yet"), std::string::npos)
          << command->getText().text();
      ASSERT_EQ(titles.count(command->getSelector()), 1u) << command->getText().text();
      std::string seen;
      Watcher watcher(app, [&](Watcher&) {
        auto* wizard = dynamic_cast<FXKWizardDialog*>(app->getModalWindow());
        if (!wizard || !seen.empty()) return;
        seen = wizard->getTitle().text();
        FXButton* cancel = wizard->cancelButton();
        cancel->getTarget()->handle(cancel, FXSEL(SEL_COMMAND, cancel->getSelector()), nullptr);
      });
      command->getTarget()->handle(command, FXSEL(SEL_COMMAND, command->getSelector()), nullptr);
      EXPECT_EQ(seen, fx(messageText(titles[command->getSelector()])).text()) << command->getText().text();
      EXPECT_TRUE(EngineUndoRedoEmpty(false));
    }
  }
  EXPECT_EQ(wizards, 3);
  delete main;
}

// The Details panel follows the current item: a half-full FAT32 partition shows its used and
// free space in the legend and a pie about half of it free; free space shows its size without a
// pie; a disk shows its partitions as slices of one degree more than their share; with no current
// item the whole box hides.
TEST_F(Desktop, TheDetailsPanelShowsAHalfFullPartitionAsAHalfFreePie) {
  FXKSectroWindow* main = nullptr;
  ASSERT_NO_FATAL_FAILURE(StartOnHalfFullPartition(main));
  FXKPvBrowser* browser = main->browser();
  FXKPvPreview* preview = main->preview();
  ASSERT_NE(preview, nullptr);
  std::map<int32_t, std::unique_ptr<FXKBrowserItem>> items;
  FXKPvPartitionList* list = main->partitionList();
  for (auto it = list->firstItem(); !it.atEnd(); ++it) items[(*it)->item->kind()].reset((*it)->item->clone());
  ASSERT_TRUE(items.count(KIND_PRIMARY) && items.count(KIND_UNALLOCATED));

  browser->setCurrentItem(items[KIND_PRIMARY].get(), true);
  // The group box around the panel that holds the preview.
  FXWindow* box = preview->getParent()->getParent();
  EXPECT_TRUE(box->shown());
  const auto& slices = preview->pie()->slices();
  ASSERT_EQ(slices.size(), 1u);
  EXPECT_EQ(slices[0].color, FXKPieChart::kFree);
  EXPECT_EQ(preview->pie()->restColor(), FXKPieChart::kUsed);
  // Half of the 360 degrees (23040 units), give or take the file system's own tables.
  EXPECT_NEAR(slices[0].angle, 11520, 23040 / 20);
  std::vector<std::string> legend;
  for (FXWindow* w = preview->legend()->getFirst(); w; w = w->getNext())
    if (auto* label = dynamic_cast<FXLabel*>(w)) legend.push_back(label->getText().text());
  ASSERT_EQ(legend.size(), 6u);
  EXPECT_EQ(legend[0], "Used space:");
  EXPECT_EQ(legend[2], "Free space:");
  EXPECT_EQ(legend[4], "Total size:");
  EXPECT_EQ(std::string(preview->text()->getText().text()), "File system: FAT32");
  EXPECT_TRUE(preview->pie()->getParent()->shown());
  // The pie gets its room in the laid-out panel.
  for (FXWindow* w = preview; w != main; w = w->getParent()) w->layout();
  EXPECT_EQ(preview->pie()->getHeight(), 78);

  browser->setCurrentItem(items[KIND_UNALLOCATED].get(), true);
  EXPECT_FALSE(preview->pie()->getParent()->shown());
  EXPECT_EQ(std::string(preview->text()->getText().text()).rfind("Total size: ", 0), 0u);

  std::unique_ptr<FXKBrowserItem> disk(static_cast<FXKPvBrowserItem*>(items[KIND_PRIMARY].get())->parent()->clone());
  browser->setCurrentItem(disk.get(), true);
  ASSERT_EQ(preview->pie()->slices().size(), 2u);
  // 68 MiB and the rest of the 256 MiB disk, each one degree more than its share.
  EXPECT_EQ(preview->pie()->slices()[0].angle, 64 + static_cast<int>(139264ull * 23040 / (256ull << 11)));

  browser->setCurrentItem(nullptr, true);
  EXPECT_FALSE(box->shown());
  delete main;
}

// The Details panel after a resize's OK, for the partition still current: the new total, the used
// space as before and the free space the rest, for a shrink and a grow (never more free space than
// the total, nor a used space wrapped round below nothing).
TEST_F(Desktop, TheDetailsPanelShowsTheQueuedSizeOfTheCurrentPartitionAfterOk) {
  ProgramData data;
  FXKSectroWindow* main = nullptr;
  ASSERT_NO_FATAL_FAILURE(StartOnHalfFullPartition(main));
  FXKPvBrowser* browser = main->browser();
  FXKPvPreview* preview = main->preview();
  std::unique_ptr<FXKBrowserItem> partition;
  for (auto it = main->partitionList()->firstItem(); !it.atEnd(); ++it)
    if ((*it)->item->kind() == KIND_PRIMARY) partition.reset((*it)->item->clone());
  ASSERT_TRUE(partition);
  const uint32_t id = static_cast<FXKPvHolder*>(partition.get())->id;
  browser->setCurrentItem(partition.get(), true);
  // The legend's values in MB, in the order used, free, total.
  auto legend = [&] {
    std::vector<std::string> texts;
    for (FXWindow* w = preview->legend()->getFirst(); w; w = w->getNext())
      if (auto* label = dynamic_cast<FXLabel*>(w)) texts.push_back(label->getText().text());
    std::vector<double> mb;
    for (size_t i = 1; i < texts.size(); i += 2) {
      EXPECT_NE(texts[i].find(" MB"), std::string::npos) << texts[i];
      mb.push_back(std::stod(texts[i]));
    }
    return mb;
  };
  const std::vector<double> before = legend();
  ASSERT_EQ(before.size(), 3u);
  EXPECT_NEAR(before[2], 68.0, 0.05);
  const double used = before[0];
  ASSERT_GT(used, 30.0);

  struct Row {
    const char* name;
    uint32_t size;  // sectors asked for
  } rows[] = {{"shrunk", 100000}, {"grown", 200000}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(browser->prepareOperation(id));
    EngineCommand(ENGINE_SIZE, row.size);
    ASSERT_TRUE(browser->queueResizeMove());
    browser->resetEngineState();
    const double total = static_cast<double>(Query(id, ENGINE_SIZE)) * 512 / (1 << 20);
    ASSERT_GT(std::abs(total - 68.0), 1.0) << "the size changed";
    const std::vector<double> shown = legend();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_NEAR(shown[2], total, 0.05);
    EXPECT_NEAR(shown[0], used, 0.5);
    EXPECT_NEAR(shown[1], total - used, 0.5);
  }
  // A picture of the panel after the grow, kept with the build's screenshots.
  main->position(10, 10, 620, 470);
  main->show();
  for (int i = 0; i < 10; ++i) {
    app->repaint();
    app->flush(true);
    app->runWhileEvents();
    FXThread::sleep(20000000);
  }
  EXPECT_NE(Screenshot(app, "details-after-grow.png"), nullptr);
  delete main;
}

// The links of a task panel that show, by their text.
std::vector<std::string> ShownLinks(FXKGroupBox* box) {
  std::vector<std::string> links;
  for (FXWindow* panel = box->getFirst(); panel; panel = panel->getNext())
    for (FXWindow* w = panel->getFirst(); w; w = w->getNext())
      if (auto* link = dynamic_cast<FXKExplorerBarCommand*>(w); link && link->shown())
        links.push_back(link->getText().text());
  return links;
}

// The enabled entries of the browser's context menu, the advanced ones after the others.
std::vector<std::string> ContextEntries(FXKPvBrowser* browser, FXWindow* owner, bool advanced) {
  std::vector<std::string> entries;
  FXMenuPane pane(owner);
  browser->fillContextMenu(&pane, true);
  for (FXWindow* w = pane.getFirst(); w; w = w->getNext()) {
    if (auto* cascade = dynamic_cast<FXMenuCascade*>(w)) {
      if (!advanced) continue;
      for (FXWindow* c = cascade->getMenu()->getFirst(); c; c = c->getNext())
        if (auto* command = dynamic_cast<FXMenuCommand*>(c)) entries.push_back(command->getText().text());
    } else if (auto* command = dynamic_cast<FXMenuCommand*>(w); command && !advanced) {
      entries.push_back(command->getText().text());
    }
  }
  return entries;
}

// The Operations and Advanced task panels follow the current item with the operations the menus
// offer for it (a disk or free space hides Advanced, no item hides both, automatic mode keeps both
// hidden); a click on a header opens or closes the box, unless the press ends off the header; a
// box's open or closed state is kept across a restart.
TEST_F(Desktop, TheTaskPanelsOfferWhatTheCurrentItemAllowsAndOpenOnAHeaderClick) {
  const std::string image = MakeImage(dir, "tasks.img",
                                      {256ull << 20, "label: dos\nstart=2048, size=131072, type=c\n",
                                       {{1, "mkfs.vfat -F 32"}}});
  StartApp({image});
  auto* main = ManualModeWindow();
  main->resize(1000, 760);
  main->layout();
  FXKPvBrowser* browser = main->browser();
  FXKOperationGroupBox* operations = main->operationsBox();
  FXKOperationGroupBox* advanced = main->advancedBox();
  ASSERT_NE(operations, nullptr);
  ASSERT_NE(advanced, nullptr);
  std::map<int32_t, std::unique_ptr<FXKBrowserItem>> items;
  for (auto it = main->partitionList()->firstItem(); !it.atEnd(); ++it)
    items[(*it)->item->kind()].reset((*it)->item->clone());
  ASSERT_TRUE(items.count(KIND_PRIMARY) && items.count(KIND_UNALLOCATED));
  items[KIND_DISK].reset(static_cast<FXKPvBrowserItem*>(items[KIND_PRIMARY].get())->parent()->clone());

  const struct {
    const char* name;
    int32_t kind;  // 0: no current item
    bool operations_shown, advanced_shown;
    std::vector<std::string> operation_links, advanced_links;
  } cases[] = {
      {"primary", KIND_PRIMARY, true, true,
       {"Copy", "Move", "Resize", "Change Label", "Format", "Delete", "Check", "Properties"},
       {"Change Letter", "Convert", "Hide", "Set Active", "Change Cluster Size", "Change type"}},
      {"free space", KIND_UNALLOCATED, true, false, {"Create Partition", "Wipe", "Properties"}, {}},
      {"disk", KIND_DISK, true, false, {"Clear", "Properties"}, {}},
      {"nothing", 0, false, false, {}, {}},
  };
  FXint primary_height = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    browser->setCurrentItem(c.kind ? items[c.kind].get() : nullptr, true);
    EXPECT_EQ(operations->shown() != 0, c.operations_shown);
    EXPECT_EQ(advanced->shown() != 0, c.advanced_shown);
    if (!c.operations_shown) continue;
    EXPECT_EQ(ShownLinks(operations), c.operation_links);
    EXPECT_EQ(ShownLinks(operations), ContextEntries(browser, main, false)) << "the same offer as the context menu";
    if (c.advanced_shown) {
      EXPECT_EQ(ShownLinks(advanced), c.advanced_links);
      EXPECT_EQ(ShownLinks(advanced), ContextEntries(browser, main, true));
    }
    operations->setState(0);
    if (c.kind == KIND_PRIMARY) primary_height = operations->getDefaultHeight();
    if (c.kind == KIND_UNALLOCATED) {
      EXPECT_LT(operations->getDefaultHeight(), primary_height) << "fewer links, a shorter box";
    }
  }
  browser->setCurrentItem(items[KIND_PRIMARY].get(), true);
  main->setViewMode(0, false);
  EXPECT_FALSE(operations->shown());
  EXPECT_FALSE(advanced->shown());
  browser->setCurrentItem(items[KIND_UNALLOCATED].get(), true);
  browser->setCurrentItem(items[KIND_PRIMARY].get(), true);
  EXPECT_FALSE(operations->shown()) << "automatic mode keeps the task panels hidden";
  main->setViewMode(1, false);
  EXPECT_TRUE(operations->shown());
  EXPECT_TRUE(advanced->shown());

  // Clicks on the Operations header, as the toolkit hands them to the box.
  auto click = [&](FXint press_y, FXint release_y) {
    FXEvent event{};
    event.win_x = 40;
    event.win_y = press_y;
    event.code = LEFTBUTTON;
    operations->handle(app, FXSEL(SEL_LEFTBUTTONPRESS, 0), &event);
    event.win_y = release_y;
    operations->handle(app, FXSEL(SEL_LEFTBUTTONRELEASE, 0), &event);
  };
  operations->setState(0);
  click(10, 10);
  EXPECT_TRUE(operations->closed());
  EXPECT_EQ(operations->getDefaultHeight(), FXKGroupBox::kHeaderHeight);
  EXPECT_FALSE(operations->canFocus());
  click(10, 10);
  EXPECT_FALSE(operations->closed());
  EXPECT_GT(operations->getDefaultHeight(), FXKGroupBox::kHeaderHeight + 100) << "seven links under the header";
  click(10, 120);
  EXPECT_FALSE(operations->closed()) << "a press released off the header does not toggle";
  click(120, 120);
  EXPECT_FALSE(operations->closed()) << "a click in the body does not toggle";

  // The Operations box is left open and Advanced closed (as built): so they come back.
  EXPECT_TRUE(advanced->closed());
  main->saveWindowState();
  delete main;
  main = new FXKSectroWindow(app);
  main->create();
  EXPECT_FALSE(main->operationsBox()->closed());
  EXPECT_TRUE(main->advancedBox()->closed());
  delete main;
}

// The main window never gets smaller than its minimum, whoever asks (the program, or the display
// server on behalf of a person, through xdotool); at its minimum and at 640x480 every part a person
// needs has room of its own inside the window.
TEST_F(Desktop, TheMainWindowKeepsItsMinimumSizeAndEveryPartKeepsItsPlace) {
  StartApp({Disk()});
  auto* main = ManualModeWindow();
  main->partitionList()->setFocus();
  main->resize(200, 120);
  EXPECT_EQ(main->getWidth(), FXKSectroWindow::kMinimumWidth);
  EXPECT_EQ(main->getHeight(), FXKSectroWindow::kMinimumHeight);
  main->position(0, 0, 640, 100);
  EXPECT_EQ(main->getWidth(), 640);
  EXPECT_EQ(main->getHeight(), FXKSectroWindow::kMinimumHeight);
  app->flush(true);
  const std::string id = std::to_string(main->id());
  RunCommand("xdotool windowsize --sync " + id + " 300 200 >/dev/null 2>&1 || true");
  for (int i = 0; i < 200 && main->getWidth() != FXKSectroWindow::kMinimumWidth; ++i) {
    app->runWhileEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  app->runWhileEvents();
  EXPECT_EQ(main->getWidth(), FXKSectroWindow::kMinimumWidth) << "a smaller size from outside is put right";
  EXPECT_EQ(main->getHeight(), FXKSectroWindow::kMinimumHeight);

  struct Part {
    const char* name;
    FXWindow* window;
    FXint least_width, least_height;
  } parts[] = {
      {"menu bar", main->menuBar(), 200, 15},
      {"explorer bar", main->explorerBar(), 150, 60},
      {"partition list", main->partitionList(), 120, 40},
      {"disk graph", main->diskGraph(), 120, 20},
      {"status bar", main->statusBar(), 300, 15},
  };
  for (auto [w, h] : {std::pair{FXKSectroWindow::kMinimumWidth, FXKSectroWindow::kMinimumHeight}, {640, 480}}) {
    main->resize(w, h);
    main->layout();
    for (FXWindow* p = main->partitionList(); p; p = p->getParent()) p->layout();
    for (const Part& part : parts) {
      SCOPED_TRACE(std::string(part.name) + " at " + std::to_string(w) + "x" + std::to_string(h));
      FXint x = 0, y = 0;
      part.window->getParent()->translateCoordinatesTo(x, y, main, part.window->getX(), part.window->getY());
      EXPECT_TRUE(part.window->shown());
      EXPECT_GE(x, 0);
      EXPECT_GE(y, 0);
      EXPECT_LE(x + part.window->getWidth(), w);
      EXPECT_LE(y + part.window->getHeight(), h);
      EXPECT_GE(part.window->getWidth(), part.least_width);
      EXPECT_GE(part.window->getHeight(), part.least_height);
    }
  }
  delete main;
}

// At its minimum size and at 640x480, on three disks as the demo machine has, whatever the mode
// and the bars shown, nothing is cut off: the partition list keeps its least height, the graph
// scrolls, and the graph's legend, which cannot scroll, shows its three swatches whole; the tree's
// heading stays whole too.
TEST_F(Desktop, AtItsMinimumSizeTheWindowCutsNothingOffInAnyMode) {
  StartApp({FourCellDisk(), MakeImage(dir, "two.img", {256ull << 20, "label: dos\nstart=2048, size=262144, type=c\n", {}}),
            MakeImage(dir, "empty.img", {128ull << 20, "label: dos\n", {}})});
  auto* main = new FXKSectroWindow(app);
  main->create();
  FXWindow* bottom = main->part("BottomBar");
  auto* legend = dynamic_cast<FXComposite*>(bottom->getLast());
  ASSERT_NE(legend, nullptr);
  FXWindow* tree_heading = main->part("TreeListBar")->getFirst();
  auto lay_out = [&](FXint w, FXint h) {
    LayOut(main, w, h, {main->diskGraph(), legend->getLast(), main->partitionList(), tree_heading});
  };
  // Whether the window is shown, at its default size at least (`whole`), and wholly inside the
  // main window of that size.
  auto expect_inside = [&](const char* what, FXWindow* part, FXint w, FXint h, FXint least_height, bool whole) {
    SCOPED_TRACE(what);
    FXint x = 0, y = 0;
    part->getParent()->translateCoordinatesTo(x, y, main, part->getX(), part->getY());
    EXPECT_GE(x, 0);
    EXPECT_GE(y, 0);
    EXPECT_LE(x + part->getWidth(), w);
    EXPECT_LE(y + part->getHeight(), h);
    EXPECT_GE(part->getHeight(), least_height);
    if (whole) {
      EXPECT_GE(part->getWidth(), part->getDefaultWidth());
      EXPECT_GE(part->getHeight(), part->getDefaultHeight());
    }
  };
  const struct {
    const char* name;
    int mode;
    bool every_bar;
  } cases[] = {
      {"manual mode, its default bars", 1, false},
      {"manual mode, every bar", 1, true},
      {"automatic mode", 0, false},
  };
  for (const auto& c : cases) {
    main->setViewMode(c.mode, false);
    if (c.every_bar)
      for (const char* name : {"AdvancedBar", "WizardBar", "TreeListBar"})
        if (!main->part(name)->shown()) main->part(name)->handle(main, FXSEL(SEL_COMMAND, FXWindow::ID_TOGGLESHOWN), nullptr);
    for (auto [w, h] : {std::pair{FXKSectroWindow::kMinimumWidth, FXKSectroWindow::kMinimumHeight}, {640, 480}}) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(w) + "x" + std::to_string(h));
      lay_out(w, h);
      ASSERT_EQ(bottom->shown(), c.mode == 1);
      expect_inside("partition list", main->partitionList()->getParent(), w, h, FXKSectroWindow::kListLeastHeight,
                    false);
      if (c.mode == 0) continue;
      expect_inside("disk graph", main->diskGraph(), w, h, 20, false);
      expect_inside("legend", legend, w, h, 0, false);
      int swatches = 0;
      for (FXWindow* swatch = legend->getFirst(); swatch; swatch = swatch->getNext(), ++swatches) {
        expect_inside("legend swatch", swatch, w, h, 0, true);
        EXPECT_LE(swatch->getX() + swatch->getWidth(), legend->getWidth()) << "swatch " << swatches;
        EXPECT_LE(swatch->getY() + swatch->getHeight(), legend->getHeight()) << "swatch " << swatches;
      }
      EXPECT_EQ(swatches, 3);
      if (c.every_bar) expect_inside("tree heading", tree_heading, w, h, 0, true);
    }
  }
  delete main;
}

// In a low window the graph gives way to the list and scrolls; the bar under the list grows and
// shrinks with its legend's rows, and gets its height back, the one kept for the next start too,
// once the window is large again.
TEST_F(Desktop, TheGraphGivesWayInALowWindowAndGetsItsHeightBack) {
  std::vector<std::string> disks;
  for (const char* name : {"a.img", "b.img", "c.img"})
    disks.push_back(MakeImage(dir, name, {64ull << 20, "label: dos\nstart=2048, size=65536, type=83\n", {}}));
  StartApp(disks);
  auto* main = ManualModeWindow();
  main->part("TreeListBar")->handle(main, FXSEL(SEL_COMMAND, FXWindow::ID_TOGGLESHOWN), nullptr);
  FXWindow* bottom = main->part("BottomBar");
  FXKPvGraphView* graph = main->diskGraph();
  auto* legend = dynamic_cast<FXComposite*>(bottom->getLast());
  ASSERT_NE(legend, nullptr);
  auto lay_out = [&](FXint w, FXint h) { LayOut(main, w, h, {graph, legend->getLast()}); };
  lay_out(1280, 1024);
  const FXint height = bottom->getHeight();
  const FXint one_row = legend->getHeight();
  EXPECT_FALSE(graph->verticalScrollBar()->shown()) << "every disk's line in sight";
  lay_out(640, 480);
  EXPECT_GT(legend->getHeight(), one_row) << "the legend on more rows";
  EXPECT_EQ(bottom->getHeight(), height - one_row + legend->getHeight());
  EXPECT_FALSE(graph->verticalScrollBar()->shown());
  lay_out(FXKSectroWindow::kMinimumWidth, FXKSectroWindow::kMinimumHeight);
  EXPECT_TRUE(graph->verticalScrollBar()->shown()) << "the graph scrolls";
  EXPECT_GE(main->partitionList()->getParent()->getHeight(), FXKSectroWindow::kListLeastHeight);
  main->saveWindowState();
  EXPECT_FALSE(app->settings().existingEntry("BottomBar", "Height")) << "the height given, not the one left";
  lay_out(1280, 1024);
  EXPECT_EQ(bottom->getHeight(), height);
  EXPECT_FALSE(graph->verticalScrollBar()->shown());
  // A height the person chose by the bar above the graph is given back and kept the same way.
  DragBar(bottom->getParent(), 10, bottom->getY() - 1, 0, -40);
  EXPECT_EQ(bottom->getHeight(), height + 40);
  // The drag is a setting: the settings file holds it a moment later, with no exit in between.
  ASSERT_TRUE(app->hasTimeout(main, FXKSectroWindow::ID_SAVE_SETTINGS)) << "the drag was not taken as a setting";
  main->handle(main, FXSEL(SEL_TIMEOUT, FXKSectroWindow::ID_SAVE_SETTINGS), nullptr);
  {
    std::ifstream in(home.path() + "/tabulon.ini", std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t section = file.find("[BottomBar]");
    ASSERT_NE(section, std::string::npos) << file;
    const std::string entries = file.substr(section, file.find('[', section + 1) - section);
    EXPECT_NE(entries.find("Height=" + std::to_string(bottom->getHeight()) + "\r\n"), std::string::npos) << entries;
  }
  lay_out(FXKSectroWindow::kMinimumWidth, FXKSectroWindow::kMinimumHeight);
  EXPECT_LT(bottom->getHeight(), height);
  main->saveWindowState();
  EXPECT_EQ(app->settings().readIntEntry("BottomBar", "Height", 0), height + 40 - one_row + legend->getHeight());
  lay_out(1280, 1024);
  EXPECT_EQ(bottom->getHeight(), height + 40);
  delete main;
}

// Manual mode with every bar shown at 640x480: the tree gives way to the list and the graph down to
// its least width, the graph's legend, which cannot scroll, flows onto a second row, and the tree's
// bar is dragged no further; the width the tree was given comes back when the window is wide
// again, and is the width kept for the next start.
TEST_F(Desktop, AtSixHundredFortyByFourEightyEveryBarAndViewKeepsAUsableWidth) {
  StartApp({FourCellDisk()});
  auto* main = ManualModeWindow();
  for (const char* name : {"AdvancedBar", "WizardBar", "TreeListBar"})
    main->part(name)->handle(main, FXSEL(SEL_COMMAND, FXWindow::ID_TOGGLESHOWN), nullptr);
  FXWindow* tree = main->part("TreeListBar");
  FXWindow* bottom = main->part("BottomBar");
  auto* legend = dynamic_cast<FXPacker*>(bottom->getLast());
  ASSERT_NE(legend, nullptr);
  auto lay_out = [&](FXint w, FXint h) { LayOut(main, w, h, {main->diskGraph(), legend->getLast()}); };
  // Inside the window from its left edge: the part's x and width.
  auto span = [&](FXWindow* part) {
    FXint x = 0, y = 0;
    part->getParent()->translateCoordinatesTo(x, y, main, part->getX(), part->getY());
    return std::pair{x, x + part->getWidth()};
  };

  lay_out(1280, 1024);
  const FXint tree_width = tree->getWidth();
  EXPECT_EQ(tree_width, tree->getDefaultWidth()) << "a wide window leaves the tree its own width";
  lay_out(640, 480);
  ASSERT_TRUE(tree->shown() && bottom->shown() && main->part("AdvancedBar")->shown());
  EXPECT_LT(bottom->getWidth(), legend->getDefaultWidth()) << "the legend's one row is too wide beside the tree";
  EXPECT_GE(bottom->getWidth(), legend->getWidthForHeight(bottom->getHeight())) << "its swatches keep their width";
  EXPECT_GT(legend->getHeight(), legend->getFirst()->getHeight() * 2) << "on two rows";
  EXPECT_GE(tree->getWidth(), FXKSectroWindow::kTreeLeastWidth);
  EXPECT_GE(main->partitionList()->getWidth(), 200);
  EXPECT_LE(span(main->partitionList()).second, 640);
  int entries = 0;
  for (FXWindow* entry = legend->getFirst(); entry; entry = entry->getNext(), ++entries) {
    SCOPED_TRACE("legend entry " + std::to_string(entries));
    EXPECT_GE(entry->getWidth(), entry->getDefaultWidth());
    EXPECT_LE(entry->getX() + entry->getWidth(), legend->getWidth() - legend->getPadRight());
    EXPECT_LE(span(entry).second, 640);
  }
  EXPECT_EQ(entries, 3);
  // Every partition cell of the disk has room for a few letters of its text, not only its "...".
  EXPECT_GE(main->diskGraph()->getWidth() - main->diskGraph()->getDefaultWidth(), 4 * 24);

  // The bar between the tree and the list dragged by `dx` as the toolkit hands a drag over.
  auto drag = [&](FXint dx) { DragBar(tree->getParent(), tree->getX() + tree->getWidth() + 1, 0, dx, 0); };
  const FXint narrow = tree->getWidth();
  drag(150);
  EXPECT_EQ(tree->getWidth(), narrow) << "the bar stops where the list side needs its room";

  lay_out(1280, 1024);
  EXPECT_EQ(tree->getWidth(), tree_width) << "the tree has its width back";
  // A width the person chose is the one given back and kept, even when the window closes while
  // narrow.
  drag(48);
  EXPECT_EQ(tree->getWidth(), tree_width + 48);
  lay_out(1280, 1024);
  EXPECT_EQ(tree->getWidth(), tree_width + 48);
  lay_out(640, 480);
  EXPECT_LT(tree->getWidth(), tree_width);
  main->saveWindowState();
  EXPECT_EQ(app->settings().readIntEntry("TreeListBar", "Width", 0), tree_width + 48);
  lay_out(1280, 1024);
  EXPECT_EQ(tree->getWidth(), tree_width + 48);
  delete main;
}

// View > Toolbars lists the tool bars the mode offers (automatic: Standard alone) and each entry
// shows or hides its bar; View > Common Tasks Bar shows or hides the explorer bar.
TEST_F(Desktop, TheToolbarsMenuOffersTheModesBarsAndTheirChecksShowAndHideThem) {
  StartApp({Disk()});
  auto* main = new FXKSectroWindow(app);
  main->create();
  auto entries = [&] {
    std::vector<std::string> texts;
    for (FXWindow* w = main->toolbarsMenu()->getFirst(); w; w = w->getNext())
      if (auto* check = dynamic_cast<FXMenuCheck*>(w)) texts.push_back(check->getText().text());
    return texts;
  };
  // What a click on an entry sends.
  auto choose = [](FXMenuCommand* command) {
    command->getTarget()->handle(command, FXSEL(SEL_COMMAND, command->getSelector()), nullptr);
  };
  auto entry = [&](const char* text) -> FXMenuCheck* {
    for (FXWindow* w = main->toolbarsMenu()->getFirst(); w; w = w->getNext())
      if (auto* check = dynamic_cast<FXMenuCheck*>(w); check && check->getText() == text) return check;
    return nullptr;
  };
  EXPECT_EQ(entries(), (std::vector<std::string>{"Standard", "Text Labels"}));
  main->setViewMode(1, false);
  EXPECT_EQ(entries(), (std::vector<std::string>{"Standard", "Operations", "Advanced", "Wizards", "Text Labels"}));
  FXWindow* wizard_bar = main->part("WizardBar");
  ASSERT_NE(wizard_bar, nullptr);
  EXPECT_FALSE(wizard_bar->shown());
  ASSERT_NE(entry("Wizards"), nullptr);
  choose(entry("Wizards"));
  EXPECT_TRUE(wizard_bar->shown());
  EXPECT_EQ(wizard_bar->numChildren(), 3) << "a button per wizard";
  choose(entry("Standard"));
  EXPECT_FALSE(main->part("EditBar")->shown());
  choose(entry("Standard"));
  EXPECT_TRUE(main->part("EditBar")->shown());
  main->setViewMode(0, false);
  EXPECT_EQ(entries(), (std::vector<std::string>{"Standard", "Text Labels"}));
  EXPECT_FALSE(wizard_bar->shown());

  FXMenuCommand* common_tasks = nullptr;
  for (FXWindow* title = main->menuBar()->getFirst(); title; title = title->getNext()) {
    auto* t = dynamic_cast<FXMenuTitle*>(title);
    if (!t || t->getText() != "View") continue;
    for (FXWindow* w = t->getMenu()->getFirst(); w; w = w->getNext())
      if (auto* c = dynamic_cast<FXMenuCommand*>(w); c && c->getText() == "Common Tasks Bar") common_tasks = c;
  }
  ASSERT_NE(common_tasks, nullptr);
  FXWindow* explorer = main->part("ExplorerBar");
  EXPECT_TRUE(explorer->shown());
  choose(common_tasks);
  EXPECT_FALSE(explorer->shown());
  choose(common_tasks);
  EXPECT_TRUE(explorer->shown());
  delete main;
}

// View > Toolbars gives every tool-bar button one icon size and, on request, its label under the
// picture; the choice is kept under the tool-bar panel's "ViewMode" and comes back after a restart.
TEST_F(Desktop, TheToolbarButtonsTakeTheChosenIconSizeAndLabelsAndKeepThemAcrossRuns) {
  ProgramData data;
  StartApp({Disk()});
  auto* main = ManualModeWindow();
  auto buttons = [](FXKSectroWindow* window) {
    std::vector<FXKExplorerButton*> found;
    for (FXWindow* bar = window->toolbarPanel()->getFirst(); bar; bar = bar->getNext())
      for (FXWindow* w = bar->getFirst(); w; w = w->getNext())
        if (auto* b = dynamic_cast<FXKExplorerButton*>(w)) found.push_back(b);
    return found;
  };
  auto entry = [&](const char* text) -> FXMenuCommand* {
    for (FXWindow* w = main->toolbarsMenu()->getFirst(); w; w = w->getNext())
      if (auto* c = dynamic_cast<FXMenuCommand*>(w); c && c->getText() == text) return c;
    return nullptr;
  };
  auto choose = [&](const char* text) {
    FXMenuCommand* command = entry(text);
    ASSERT_NE(command, nullptr) << text;
    command->getTarget()->handle(command, FXSEL(SEL_COMMAND, command->getSelector()), nullptr);
  };
  // The mark an entry shows once the menu asks its target.
  auto marked = [&](const char* text) {
    FXMenuCommand* command = entry(text);
    if (!command) return false;
    command->getTarget()->handle(command, FXSEL(SEL_UPDATE, command->getSelector()), nullptr);
    if (auto* radio = dynamic_cast<FXMenuRadio*>(command)) return radio->getCheck() == TRUE;
    if (auto* check = dynamic_cast<FXMenuCheck*>(command)) return check->getCheck() == TRUE;
    return false;
  };
  // The label a button shows when labelled: the caption's first field, its lines joined.
  auto label = [](FXKExplorerButton* b) {
    FXString text = b->getText();
    text.substitute('\n', ' ');
    return std::string(text.text());
  };
  auto expected_label = [](FXKExplorerButton* b) {
    FXString text = b->caption().section('\t', 0);
    text.substitute("&", "");
    return std::string(text.text());
  };
  auto check_all = [&](FXKSectroWindow* window, int side, bool labelled, const char* when) {
    std::vector<FXKExplorerButton*> all = buttons(window);
    ASSERT_GE(all.size(), 10u) << when << ": Undo, Redo, Commit, the operations and the wizards";
    for (FXKExplorerButton* b : all) {
      SCOPED_TRACE(std::string(when) + ": " + expected_label(b));
      ASSERT_NE(b->getIcon(), nullptr);
      EXPECT_EQ(b->getIcon()->getWidth(), side);
      EXPECT_EQ(label(b), labelled ? expected_label(b) : std::string());
      EXPECT_EQ(b->getPadLeft(), labelled ? 2 : side / 4);
      EXPECT_EQ(b->getPadTop(), labelled ? 2 : side / 4);
      EXPECT_LE(b->getDefaultWidth(), FXKExplorerButton::kMaximumWidth);
      EXPECT_FALSE(b->getTipText().empty());
    }
  };
  EXPECT_EQ(main->toolbarPanel()->style(), 2u) << "medium icons without labels at first";
  check_all(main, 24, false, "at first");
  EXPECT_TRUE(marked("Medium icons"));
  EXPECT_FALSE(marked("Text Labels"));

  struct Row {
    const char* size;
    bool toggle_labels;
    int side;
    bool labelled;
    FXuint style;
  } rows[] = {
      {"Large icons", true, 32, true, 0x13},
      {"Small icons", false, 16, true, 0x11},
      {"Medium icons", true, 24, false, 0x02},
      {"Large icons", true, 32, true, 0x13},
  };
  for (const Row& row : rows) {
    choose(row.size);
    if (row.toggle_labels) choose("Text Labels");
    app->runWhileEvents();
    EXPECT_EQ(main->toolbarPanel()->style(), row.style) << row.size;
    check_all(main, row.side, row.labelled, row.size);
    for (const char* size : {"Small icons", "Medium icons", "Large icons"})
      EXPECT_EQ(marked(size), std::string(size) == row.size) << row.size << ", the mark of " << size;
    EXPECT_EQ(marked("Text Labels"), row.labelled) << row.size;
    // The buttons fit the dock's height: the strip is as tall as its tallest button.
    FXint tallest = 0;
    for (FXKExplorerButton* b : buttons(main))
      if (b->getParent()->shown()) tallest = std::max(tallest, b->getDefaultHeight());
    EXPECT_GE(main->toolbarPanel()->getDefaultHeight(), tallest) << row.size;
  }
  main->saveWindowState();
  delete main;
  EXPECT_EQ(app->settings().readIntEntry("ToolbarPanel", "ViewMode", -1), 0x13);

  main = new FXKSectroWindow(app);
  main->create();
  EXPECT_EQ(main->toolbarPanel()->style(), 0x13u);
  check_all(main, 32, true, "after a restart");
  delete main;

  // A stored word with a size past the three shows the large icons (and keeps its label bit).
  app->settings().writeIntEntry("ToolbarPanel", "ViewMode", 0x17);
  main = new FXKSectroWindow(app);
  main->create();
  EXPECT_EQ(main->toolbarPanel()->style(), 0x17u);
  check_all(main, 32, true, "from an unknown size");
  delete main;
}

// A strip of `frames` square frames of `side` pixels.
FXIcon* Strip(FXApp* app, int frames, int side) {
  return new FXIcon(app, nullptr, 0, IMAGE_OWNED, frames * side, side);
}

// The strip's frames follow each other on the timer; hiding stops the animation until the next
// start, a hidden parent only pauses it; a one-frame strip never starts the timer.
TEST_F(Desktop, AnIconAnimationStepsThroughItsStripWhileShown) {
  StartApp({Disk()});
  auto* shell = new FXMainWindow(app, "animation");
  auto* animation = new FXKIconAnimation(shell, FXKIconAnimation::ICONANIMATION_OWNED);
  shell->create();
  shell->show();
  struct Row {
    const char* name;
    int frames_in_strip, frames_given;
    int count, width;
    bool timer;
  } rows[] = {
      {"one frame", 1, 0, 1, 16, false},
      {"four square frames", 4, 0, 4, 16, true},
      {"two frames named", 4, 2, 2, 32, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    animation->setImage(Strip(app, row.frames_in_strip, 16), row.frames_given);
    EXPECT_EQ(animation->frameCount(), row.count);
    EXPECT_EQ(animation->frameWidth(), row.width);
    EXPECT_EQ(animation->getDefaultWidth(), row.width);
    EXPECT_EQ(animation->getDefaultHeight(), 16);
    EXPECT_EQ(animation->timerPending(), row.timer);
    EXPECT_TRUE(animation->running());
  }
  animation->setDelay(5);
  EXPECT_EQ(animation->delay(), 5u);
  std::set<int> seen;
  for (int i = 0; i < 200 && seen.size() < 2; ++i) {
    app->runOneEvent(true);  // the frame timer wakes it
    seen.insert(animation->frame());
  }
  EXPECT_EQ(seen, (std::set<int>{0, 1})) << "both frames were shown in turn";

  animation->handle(animation, FXSEL(SEL_COMMAND, FXKIconAnimation::ID_SHOWN_CHANGED), nullptr);
  EXPECT_FALSE(animation->timerPending()) << "paused with its parent";
  EXPECT_TRUE(animation->running());
  animation->handle(animation, FXSEL(SEL_COMMAND, FXKIconAnimation::ID_SHOWN_CHANGED), reinterpret_cast<void*>(1));
  EXPECT_TRUE(animation->timerPending()) << "resumed with its parent";

  animation->hide();
  EXPECT_FALSE(animation->timerPending());
  EXPECT_FALSE(animation->running());
  animation->show();
  EXPECT_FALSE(animation->timerPending()) << "hidden is stopped for good";
  animation->start();
  EXPECT_TRUE(animation->timerPending());
  EXPECT_EQ(animation->frame(), 0);

  animation->setImage(nullptr);
  EXPECT_FALSE(animation->timerPending());
  EXPECT_FALSE(animation->running());
  EXPECT_EQ(animation->getDefaultWidth(), 0);
  delete shell;
}

// A progress update with an animation plays it in the progress window; the same strip again does
// not restart it.
TEST_F(Desktop, AProgressUpdateWithAStripPlaysItInTheProgressWindow) {
  StartApp({Disk()});
  // The application's progress window owns the strips it is given: it deletes this one when it goes.
  FXIcon* strip = Strip(app, 12, 32);
  FXKProgressGuard guard{app, app->beginProgress()};
  FXKProgressUpdate update;
  update.flags = FXKProgressUpdate::kAnimation | FXKProgressUpdate::kAnimationSecond;
  update.animation = strip;
  update.second = 5;
  app->updateProgress(update);
  ASSERT_NE(app->progressWindow(), nullptr);
  FXKIconAnimation* animation = app->progressWindow()->animation();
  EXPECT_TRUE(animation->shown());
  EXPECT_EQ(animation->image(), strip);
  EXPECT_EQ(animation->frameCount(), 12);
  EXPECT_EQ(animation->delay(), 5u);
  for (int i = 0; i < 200 && animation->frame() == 0; ++i) app->runOneEvent(true);
  const int frame = animation->frame();
  EXPECT_GT(frame, 0);
  app->updateProgress(update);
  EXPECT_GE(animation->frame(), frame) << "not restarted";
}

// The machine as the boot-time set-up sees it, recorded: the registry is a map, the volume that
// holds the system directory is drive C and the status file lies at a chosen cluster.
struct RecordingSystem : FXKBootTimeSystem {
  std::string dir;
  bool placed = true;
  bool registry_writable = true;
  uint64_t cluster = 5;
  int restarts = 0;
  std::map<std::u16string, std::pair<uint32_t, std::vector<uint8_t>>> values;
  std::vector<std::u16string> written;

  std::string directory() override { return dir; }
  std::u16string volumeOf(const std::string&) override { return u"C:"; }
  bool storeUncompressed(const std::string&) override { return true; }
  bool firstCluster(const std::string&, uint64_t* at) override {
    *at = cluster;
    return placed;
  }
  bool readValue(const std::u16string& key, const std::u16string& name, uint32_t* type,
                 std::vector<uint8_t>* data) override {
    auto it = values.find(key + u"\\" + name);
    if (it == values.end()) return false;
    *type = it->second.first;
    *data = it->second.second;
    return true;
  }
  bool writeValue(const std::u16string& key, const std::u16string& name, uint32_t type,
                  const std::vector<uint8_t>& data) override {
    if (!registry_writable) return false;
    values[key + u"\\" + name] = {type, data};
    written.push_back(name);
    return true;
  }
  bool restart() override { return ++restarts, true; }
};

std::vector<uint8_t> Utf16Bytes(const std::u16string& units) {
  std::vector<uint8_t> out;
  for (char16_t u : units) out.insert(out.end(), {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8)});
  return out;
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Exists(const std::string& path) { return std::ifstream(path).good(); }

const std::u16string kSessionManager = u"System\\CurrentControlSet\\Control\\Session Manager";
const std::u16string kMemory = kSessionManager + u"\\Memory Management";

class BootTime : public Desktop {
 protected:
  // A FAT16 partition that the running system holds as drive C (its volume refuses every lock)
  // and a hide queued on it: the lock is postponed to the boot-time run.
  void QueueOnHeldVolume() {
    image = MakeImage(dir, "disk.img",
                      {256ull << 20,
                       "label: dos\nstart=" + std::to_string(C) + ", size=" + std::to_string(4 * C) + ", type=6\n",
                       {{1, "mkfs.vfat -F 16"}}});
    setenv("TABULON_DISKS", image.c_str(), 1);
    glacis_test::VolumeSpec volume;
    volume.extents = {{1, C, 4 * C}};
    volume.letter = 'C';
    const uint32_t number = glacis_test::DeclareVolume(volume);
    ASSERT_NE(number, 0u);
    glacis_test::SetVolumeBusy(number, true);
    StartApp({image});
    app->lock_answer = kLockPostpone;
    app->setBootTimeSystem(&system);
    boot.dir = dir.path() + "/system32";
    boot.image = image;
    ASSERT_EQ(std::system(("mkdir -p " + ShellQuote(boot.dir)).c_str()), 0);
    system.dir = boot.dir;
    system.values[kSessionManager + u"\\BootExecute"] = {kRegistryMultiString, Utf16Bytes(std::u16string(u"autocheck autochk *\0\0", 21))};
    system.values[kMemory + u"\\DisablePagingExecutive"] = {kRegistryDword, {0, 0, 0, 0}};
    QueueStep(u"wipe", PartitionIds(1)[0], {{ENGINE_WIPE, 1}});
  }
  // Commits, answering the restart question with `answer`; the other message shown is kept.
  int Commit(uint32_t answer) {
    Watcher watcher(app, [&](Watcher& w) {
      FXKMessageBox* box = w.box();
      if (!box) return;
      if (u8(box->text()) == u8(messageText(MSG_REBOOT_NOW))) {
        Watcher::press(box, answer);
      } else {
        shown = u8(box->text());
        Watcher::press(box, kButtonOk);
      }
    });
    return app->commitOperations(false);
  }
  std::string File(const char* ext) { return boot.dir + "/quorvent." + ext; }
  void PlaceExecutor() { std::ofstream(File("exe")) << "executor"; }

  struct {
    std::string dir;
    std::string image;
  } boot;
  RecordingSystem system;
  std::string image;
  std::string shown;
};

// The sector where the FAT volume at sector `first` of the image keeps data cluster `cluster`
// (counted from the first data cluster), read from its boot sector.
uint64_t FatClusterSector(const std::string& image, uint64_t first, uint64_t cluster) {
  std::ifstream in(image, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(first * 512));
  uint8_t b[512] = {};
  in.read(reinterpret_cast<char*>(b), sizeof b);
  const uint64_t per_cluster = b[0x0D], reserved = b[0x0E] | (b[0x0F] << 8), fats = b[0x10];
  const uint64_t root_entries = b[0x11] | (b[0x12] << 8), fat_sectors = b[0x16] | (b[0x17] << 8);
  return first + reserved + fats * fat_sectors + (root_entries * 32 + 511) / 512 + cluster * per_cluster;
}

// A commit whose wipe the running system's volume postponed: the next commit asks to restart, and
// Yes writes the three files, adds the executor to the boot-execute list, keeps paging in memory
// and restarts.
TEST_F(BootTime, YesWritesTheFilesRegistersTheExecutorAndRestarts) {
  QueueOnHeldVolume();
  PlaceExecutor();
  EXPECT_EQ(Commit(kButtonYes), 0) << "the wipe waits for the boot-time run";
  ASSERT_NE(EngineQuery(ENGINE_NEED_REBOOT_BEFORE), 0u);
  EXPECT_EQ(Commit(kButtonYes), 34);
  EXPECT_EQ(shown, "") << "no failure message";
  EXPECT_EQ(system.restarts, 1);

  EXPECT_EQ(ReadWhole(File("let")), std::string(1024, '\0'));
  const std::string script = ReadWhole(File("scr"));
  EXPECT_EQ(script.rfind("[state]\nversion 1\nid_new ", 0), 0u) << script;
  const std::string trace = "trace 1 " + std::to_string(FatClusterSector(image, C, system.cluster)) + "\n[commands]\n";
  EXPECT_NE(script.find(trace), std::string::npos) << script;
  EXPECT_NE(script.find("\nwipe 1\n"), std::string::npos) << script;
  EXPECT_EQ(script.substr(script.size() - 7), "commit\n");
  const std::string names = ReadWhole(File("nam"));
  EXPECT_EQ(names.rfind("TEXT_ERROR_FDISK_1\n\"", 0), 0u);
  const std::string title = "TEXT_VAR_TITLE\n\"" + u8(messageText(MSG_PRODUCT_NAME)) + "\"\n";
  EXPECT_EQ(names.substr(names.size() - title.size()), title);

  EXPECT_EQ(system.values[kSessionManager + u"\\BootExecute"].second,
            Utf16Bytes(std::u16string(u"autocheck autochk *\0quorvent\0\0", 30)));
  EXPECT_EQ(system.values[kMemory + u"\\KestrinDisablePagingExecutive"].second, (std::vector<uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(system.values[kMemory + u"\\DisablePagingExecutive"].second, (std::vector<uint8_t>{1, 0, 0, 0}));
  EXPECT_TRUE(IsUndoRedoEmpty(false)) << "the steps belong to the executor now";
}

// Each failure shows its one message and leaves no script or status file behind; the registry is
// not touched before the files are written.
TEST_F(BootTime, AFailurePartWayRemovesWhatWasWrittenAndSaysWhy) {
  struct Row {
    const char* name;
    bool executor;
    bool placed;
    bool registry;
    uint32_t answer;
    const char* message;  // empty: none
    size_t registry_writes;
  } rows[] = {
      {"the executor is missing", false, true, true, kButtonYes, "Unable to prepare rebooting", 0},
      {"the status file has no place", true, false, true, kButtonYes, "Unable to write script file", 0},
      {"the registry refuses", true, true, false, kButtonYes, "Unable to prepare rebooting", 0},
      {"the user says no", true, true, true, kButtonNo, "", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    QueueOnHeldVolume();
    if (row.executor) PlaceExecutor();
    system.placed = row.placed;
    system.registry_writable = row.registry;
    ASSERT_EQ(Commit(kButtonYes), 0);
    shown.clear();
    EXPECT_EQ(Commit(row.answer), 34);
    EXPECT_EQ(shown, row.message);
    EXPECT_FALSE(Exists(File("scr")));
    EXPECT_FALSE(Exists(File("let")));
    EXPECT_FALSE(Exists(File("nam")));
    EXPECT_EQ(system.written.size(), row.registry_writes);
    EXPECT_EQ(system.restarts, 0);
    app->destroy();
    delete app;
    app = nullptr;
    ResetEngineGlobals();
    glacis_test::Reset();
    system = RecordingSystem{};
    ASSERT_EQ(std::system(("rm -rf " + ShellQuote(boot.dir)).c_str()), 0);
  }
}

// A commit whose step fails (its disk changed behind the program since it was read): the end text
// gives the failure under its heading, the operation with what became of it and how many were
// done, as the operation console shows it; the operation stays queued.
TEST_F(Desktop, ACommitWhoseFirstStepFailsSaysWhyAndWhatStaysQueued) {
  std::string image = Disk();
  StartApp({image});
  const uint32_t id = PartitionIds(1)[0];
  QueueStep(u"move", id, {{ENGINE_BEGIN, 6 * C}});
  ASSERT_EQ(Error(), 0u);
  const uint32_t queued = PendingCount();
  ASSERT_EQ(queued, 1u);
  // Another program changes the table after the scan.
  int changed = 1;
  RunCommand("printf 'label: dos\\nstart=" + std::to_string(C) + ", size=" + std::to_string(4 * C) +
                 ", type=7\\n' | sfdisk -q --no-reread --no-tell-kernel " + ShellQuote(image),
             &changed);
  ASSERT_EQ(changed, 0);
  const int code = app->commitOperations(false);
  EXPECT_NE(code, 0);
  EXPECT_NE(code, 34);
  EXPECT_EQ(PendingCount(), queued) << "the failed step stays queued";
  const std::string ended = u8(app->commitEndText());
  const std::string heading = u8(messageText(MSG_PENDING_FAILED));
  EXPECT_EQ(ended.rfind(heading.substr(0, heading.find(':')), 0), 0u) << ended;
  EXPECT_NE(ended.find("failed: " + u8(app->commitFailureText())), std::string::npos) << ended;
  EXPECT_NE(ended.find("0 of 1 operations done"), std::string::npos) << ended;
  EXPECT_TRUE(app->commitDoneNotice().isEmpty());
}


// The status bar's "My Computer" clicked while a partition is the current item: the computer
// becomes the current item, and the views show it.
TEST_F(Desktop, MyComputerInTheStatusBarMakesTheComputerCurrent) {
  StartApp({Disk()});
  auto* main = new FXKSectroWindow(app);
  main->create();
  main->layout();
  FXKPvBrowser* browser = main->browser();
  std::unique_ptr<FXKBrowserItem> partition;
  for (auto it = main->partitionList()->firstItem(); !it.atEnd(); ++it)
    if ((*it)->item->kind() == KIND_PRIMARY) partition.reset((*it)->item->clone());
  ASSERT_TRUE(partition);
  browser->activateItem(partition.get(), 0, true);
  ASSERT_EQ(browser->currentItem()->kind(), KIND_PRIMARY);
  FXKStatusButton* button = nullptr;
  for (FXWindow* w = main->statusBar()->getFirst(); w; w = w->getNext())
    if (auto* b = dynamic_cast<FXKStatusButton*>(w)) button = b;
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(std::string(button->getText().text()), std::string(catalogFX(MSG_MY_COMPUTER).text()));
  ClickAt(app, button, button->getWidth() / 2, button->getHeight() / 2, false);
  ASSERT_NE(browser->currentItem(), nullptr);
  EXPECT_EQ(browser->currentItem()->kind(), KIND_COMPUTER);
  EXPECT_EQ(browser->selectedItems().size(), 1u);
  delete main;
}

// View > Settings > Show All Warnings: unchecked while the person keeps a warning off; chosen, the
// warning the person turned off comes up again, and the command is checked.
TEST_F(Desktop, ShowAllWarningsBringsBackAWarningTurnedOff) {
  StartApp({Disk()});
  auto* main = new FXKSectroWindow(app);
  main->create();
  // The command in the View menu's Settings cascade, by what the person reads.
  auto stripHotKey = [](FXString text) { return text.substitute("&", ""); };
  FXMenuCheck* command = nullptr;
  for (FXWindow* w = main->menuBar()->getFirst(); w; w = w->getNext()) {
    auto* title = dynamic_cast<FXMenuTitle*>(w);
    if (!title || title->getText() != stripHotKey(catalogFX(MSG_MENU_VIEW))) continue;
    for (FXWindow* v = title->getMenu()->getFirst(); v; v = v->getNext())
      if (auto* cascade = dynamic_cast<FXMenuCascade*>(v); cascade && cascade->getText() == stripHotKey(catalogFX(MSG_MENU_SETTINGS)))
        for (FXWindow* c = cascade->getMenu()->getFirst(); c; c = c->getNext())
          if (auto* check = dynamic_cast<FXMenuCheck*>(c); check && check->getText() == stripHotKey(catalogFX(MSG_MENU_SHOW_ALL_WARNINGS)))
            command = check;
  }
  ASSERT_NE(command, nullptr) << "no View > Settings > Show All Warnings";
  app->settings().writeIntEntry("DontShow", "LinuxWarning", 1);
  auto update = [&] { command->getTarget()->handle(command, FXSEL(SEL_UPDATE, command->getSelector()), nullptr); };
  update();
  EXPECT_FALSE(command->getCheck()) << "checked while a warning is kept off";
  // The pointer comes onto the command and clicks it.
  FXEvent enter{};
  enter.type = SEL_ENTER;
  command->handle(app, FXSEL(SEL_ENTER, 0), &enter);
  ClickAt(app, command, 4, command->getHeight() / 2, false);
  EXPECT_FALSE(app->settings().existingSection("DontShow"));
  update();
  EXPECT_TRUE(command->getCheck());
  int boxes = 0;
  Watcher watcher(app, [&](Watcher& w) {
    if (FXKMessageBox* box = w.box()) {
      ++boxes;
      Watcher::press(box, kButtonOk);
    }
  });
  FXKMessageBoxRequest request;
  request.kind = 4;
  request.text = u"This partition may be bootable.";
  request.style = 0x10000003;
  request.dont_show_key = u"LinuxWarning";
  EXPECT_EQ(FXKMessageBox::show(request), static_cast<int>(kButtonOk));
  EXPECT_EQ(boxes, 1) << "the warning did not come up again";
  delete main;
}

// Closing when the system takes the new tables only after a restart: a program that stops the
// machine (the framebuffer one) asks and stops it on Yes only; the desktop program never does, and
// tells the person without offering it. Cancel keeps the window open.
int machineStops = 0;
void CountStop() { ++machineStops; }

TEST_F(Desktop, TheRestartQuestionStopsTheMachineOnlyWhereTheProgramMayAndOnlyOnYes) {
  StartApp({Disk()});
  struct Row {
    const char* name;
    bool may_stop;
    uint32_t answer;
    uint32_t buttons;  // the box's buttons
    int stops;
    bool closed;
  } rows[] = {
      {"framebuffer, Yes", true, kButtonYes, kButtonYes | kButtonNo | kButtonCancel, 1, true},
      {"framebuffer, No", true, kButtonNo, kButtonYes | kButtonNo | kButtonCancel, 0, true},
      {"framebuffer, Cancel", true, kButtonCancel, kButtonYes | kButtonNo | kButtonCancel, 0, false},
      {"desktop, OK", false, kButtonOk, kButtonOk | kButtonCancel, 0, true},
      {"desktop, Cancel", false, kButtonCancel, kButtonOk | kButtonCancel, 0, false},
  };
  ASSERT_NE(EngineState().computer, nullptr);
  EngineState().computer->need_reboot_after = 1;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    machineStops = 0;
    app->setMachineStop(row.may_stop ? CountStop : nullptr);
    auto* main = new FXKSectroWindow(app);
    main->create();
    uint32_t style = 0;
    std::string text;
    Watcher watcher(app, [&](Watcher& w) {
      if (FXKMessageBox* box = w.box()) {
        style = box->style() & 0xff;
        text = u8(box->text());
        Watcher::press(box, row.answer);
      }
    });
    // Ending is the event loop's: a loop run here ends with 0 when the window lets the program end,
    // else with 7 once nothing is left to do after the close.
    struct Later : FXObject {
      std::function<void()> act;
      long handle(FXObject*, FXSelector, void*) override {
        act();
        return 1;
      }
    } closer, stopper;
    closer.act = [&] {
      main->handle(main, FXSEL(SEL_CLOSE, 0), nullptr);
      app->addChore(&stopper, 0);
    };
    stopper.act = [&] { app->stop(7); };
    app->addTimeout(&closer, 0, 10);
    const bool ended = app->FXApp::run() == 0;
    app->removeChore(&stopper, 0);
    EXPECT_EQ(style, row.buttons);
    // The program that may stop the machine asks to halt it; the other says a restart is needed.
    const std::string restart = u8(messageText(MSG_RESTART_NOW));
    EXPECT_EQ(text, row.may_stop ? u8(messageText(MSG_HALT_NOW)) : restart.substr(0, restart.find("\n\n")));
    EXPECT_EQ(machineStops, row.stops);
    EXPECT_EQ(ended, row.closed);
    delete main;
  }
  app->setMachineStop(nullptr);
  EngineState().computer->need_reboot_after = 0;
}


// The properties of a partition never checked: the check runs on a worker, and the bar shows how
// far it is as the engine reports it (not a creep of its own), up to the end; the report shows in
// the bar alone, not in a progress window of its own.
FXKPvPropertyView* watchedView = nullptr;
ScanProgressHook appScanProgress = nullptr;
ProgressHook appProgress = nullptr;
std::vector<std::pair<int, int>> checkSteps;  // the engine's percent, the bar's right after it
bool progressWindowShown = false;

void NoteCheckStep(uint32_t done, uint32_t total) {
  if (!total) return;
  checkSteps.emplace_back(static_cast<int>(uint64_t{done} * 100 / total), watchedView->progress());
  auto* app = static_cast<FXKestrinApp*>(FXApp::instance());
  if (FXKProgressDialog* window = app->progressWindow(); window && window->shown()) progressWindowShown = true;
}

TEST_F(Desktop, ThePropertiesCheckShowsTheEnginesOwnProgress) {
  FXKSectroWindow* main = nullptr;
  ASSERT_NO_FATAL_FAILURE(StartOnHalfFullPartition(main));
  std::unique_ptr<FXKBrowserItem> partition;
  for (auto it = main->partitionList()->firstItem(); !it.atEnd(); ++it)
    if ((*it)->item->kind() == KIND_PRIMARY) partition.reset((*it)->item->clone());
  ASSERT_TRUE(partition);
  main->browser()->setCurrentItem(partition.get(), true);
  checkSteps.clear();
  appProgress = GetProgressHook();
  appScanProgress = GetScanProgressHook();
  ASSERT_NE(appProgress, nullptr);
  ASSERT_NE(appScanProgress, nullptr);
  SetProgressHook([](uint32_t done, uint32_t total) {
    const int answer = appProgress(done, total);
    NoteCheckStep(done, total);
    return answer;
  });
  SetScanProgressHook([](uint32_t id, int kind, uint32_t done, uint32_t total) {
    const int answer = appScanProgress(id, kind, done, total);
    NoteCheckStep(done, total);
    return answer;
  });
  auto* box = new FXDialogBox(main, "Properties", DECOR_TITLE | DECOR_BORDER, 0, 0, 500, 400);
  watchedView = new FXKPvPropertyView(box, main->browser(),
                                      FXKPropertyView::PROPERTYVIEW_TREE | LAYOUT_FILL_X | LAYOUT_FILL_Y);
  box->create();
  box->show();
  watchedView->refresh(static_cast<uint32_t>(-1));
  for (int i = 0; i < 20000 && !watchedView->checking(); ++i) app->runOneEvent(false);
  ASSERT_TRUE(watchedView->checking()) << "no check began";
  while (watchedView->checking()) app->runOneEvent(true);
  SetProgressHook(appProgress);
  SetScanProgressHook(appScanProgress);
  ASSERT_GE(checkSteps.size(), 2u) << "the engine reported no progress";
  for (const auto& [engine, bar] : checkSteps) EXPECT_EQ(bar, engine);
  EXPECT_EQ(checkSteps.back().first, 100) << "the check did not report its end";
  EXPECT_FALSE(progressWindowShown) << "the check's progress showed in a window of its own";
  delete box;
  watchedView = nullptr;
  delete main;
}


// The Details panel for a disk: its legend holds the three kind colours the disk's slices are drawn
// in, one a row; a colour changed there redraws the pie's slices of that kind in it, and the legend
// stays as it was. A picture of the panel is kept with the build's screenshots.
TEST_F(Desktop, TheDetailsPanelOfADiskHasTheColourLegendOfItsSlices) {
  ProgramData data;
  FXKSectroWindow* main = nullptr;
  ASSERT_NO_FATAL_FAILURE(StartOnHalfFullPartition(main));
  FXKPvBrowser* browser = main->browser();
  std::unique_ptr<FXKBrowserItem> disk;
  for (auto it = main->partitionList()->firstItem(); !it.atEnd(); ++it)
    if ((*it)->item->kind() == KIND_PRIMARY)
      disk.reset(static_cast<FXKPvBrowserItem*>((*it)->item)->parent()->clone());
  ASSERT_TRUE(disk);
  browser->setCurrentItem(disk.get(), true);
  FXKPvPreview* preview = main->preview();
  ASSERT_NE(preview, nullptr);
  EXPECT_EQ(preview->legend()->getNumColumns(), 1);
  std::vector<FXKPvColorControl*> controls;
  for (FXWindow* w = preview->legend()->getFirst(); w; w = w->getNext())
    if (auto* control = dynamic_cast<FXKPvColorControl*>(w)) controls.push_back(control);
  ASSERT_EQ(controls.size(), 3u);
  EXPECT_TRUE(preview->legend()->shown());
  const FXColor primary = FXKPvBrowser::color(FXKPvBrowser::COLOR_PRIMARY);
  ASSERT_FALSE(preview->pie()->slices().empty());
  EXPECT_EQ(preview->pie()->slices()[0].color & 0xffffff, primary & 0xffffff);
  // The person picks a new colour in the primary's well.
  constexpr FXColor kChosen = FXRGB(0x12, 0x80, 0x34);
  FXColorWell* well = controls[FXKPvBrowser::COLOR_PRIMARY]->well();
  well->setRGBA(kChosen, TRUE);
  EXPECT_EQ(preview->pie()->slices()[0].color & 0xffffff, kChosen & 0xffffff);
  std::vector<FXKPvColorControl*> after;
  for (FXWindow* w = preview->legend()->getFirst(); w; w = w->getNext())
    if (auto* control = dynamic_cast<FXKPvColorControl*>(w)) after.push_back(control);
  EXPECT_EQ(after, controls) << "the legend was made again under the well that changed";
  main->position(10, 10, 620, 470);
  main->show();
  for (int i = 0; i < 10; ++i) {
    app->repaint();
    app->flush(true);
    app->runWhileEvents();
    FXThread::sleep(20000000);
  }
  EXPECT_NE(Screenshot(app, "details-disk-legend.png"), nullptr);
  browser->setColor(FXKPvBrowser::COLOR_PRIMARY, primary & 0xffffff);
  delete main;
}

// A preview panel keeps one preview child while the class the items ask for stays the same, and
// makes a new one when it changes; with a delay the preview gets the item when the time is up.
struct PanelRecord {
  int made = 0;
  std::vector<int32_t> shown;  // the kinds the previews were given; -1 none
};
PanelRecord panelRecord;

class RecordingPreview : public FXKPreview {
 public:
  RecordingPreview(FXComposite* panel, FXKBrowser* browser) : FXKPreview(panel, browser) { ++panelRecord.made; }
  void setItem(const FXKBrowserItem* item) override { panelRecord.shown.push_back(item ? item->kind() : -1); }
};

class TwoKindPanel : public FXKPreviewPanel {
 public:
  TwoKindPanel(FXComposite* holder, FXKBrowser* browser) : FXKPreviewPanel(holder, browser) {}
  static FXKPreview* makeDiskPreview(FXKPreviewPanel* panel, FXKBrowser* browser) {
    return new RecordingPreview(panel, browser);
  }
  static FXKPreview* makeOtherPreview(FXKPreviewPanel* panel, FXKBrowser* browser) {
    return new RecordingPreview(panel, browser);
  }
  Factory previewFactory(const FXKBrowserItem* item) override {
    return item && item->kind() == KIND_DISK ? &makeDiskPreview : &makeOtherPreview;
  }
};

TEST_F(Desktop, APreviewPanelKeepsItsPreviewWhileTheItemsAskForTheSameClass) {
  FXKSectroWindow* main = nullptr;
  ASSERT_NO_FATAL_FAILURE(StartOnHalfFullPartition(main));
  FXKPvBrowser* browser = main->browser();
  std::map<int32_t, std::unique_ptr<FXKBrowserItem>> items;
  for (auto it = main->partitionList()->firstItem(); !it.atEnd(); ++it) items[(*it)->item->kind()].reset((*it)->item->clone());
  ASSERT_TRUE(items.count(KIND_PRIMARY) && items.count(KIND_UNALLOCATED));
  std::unique_ptr<FXKBrowserItem> disk(static_cast<FXKPvBrowserItem*>(items[KIND_PRIMARY].get())->parent()->clone());
  browser->setCurrentItem(items[KIND_PRIMARY].get(), true);
  panelRecord = {};
  auto* shell = new FXMainWindow(app, "panel", nullptr, nullptr, DECOR_ALL, 0, 0, 300, 300);
  auto* panel = new TwoKindPanel(shell, browser);
  shell->create();
  EXPECT_EQ(panelRecord.made, 1);
  // The first refresh tells of every change, the item's own among them: none, then the item.
  EXPECT_EQ(panelRecord.shown, (std::vector<int32_t>{-1, KIND_PRIMARY}));
  browser->setCurrentItem(items[KIND_UNALLOCATED].get(), true);
  FXKPreview* kept = panel->preview();
  browser->setCurrentItem(disk.get(), true);
  EXPECT_EQ(panelRecord.made, 2) << "a disk asks for another class";
  EXPECT_NE(panel->preview(), kept);
  browser->setCurrentItem(nullptr, true);
  EXPECT_EQ((std::vector<int32_t>{-1, KIND_PRIMARY, KIND_UNALLOCATED, KIND_DISK, -1}), panelRecord.shown);

  // With a delay, the item comes when the time is up, and only the last one of a quick run.
  panel->setDelay(50);
  panelRecord.shown.clear();
  browser->setCurrentItem(items[KIND_PRIMARY].get(), true);
  browser->setCurrentItem(items[KIND_UNALLOCATED].get(), true);
  EXPECT_TRUE(panelRecord.shown.empty());
  for (int i = 0; i < 400 && panelRecord.shown.empty(); ++i) {
    app->runOneEvent(false);
    FXThread::sleep(2000000);
  }
  EXPECT_EQ(panelRecord.shown, std::vector<int32_t>{KIND_UNALLOCATED});
  EXPECT_EQ(panelRecord.made, 3);
  delete shell;
  delete main;
}

}  // namespace
}  // namespace tabulon::test
