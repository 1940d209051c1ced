// What a person waits for when choosing an operation in the main window: from the menu command to
// its dialog painted on the screen, and from OK in the dialog to the views painted again with the
// pending step. The program's own application and main window (manual mode, list in details, disk
// map shown) run on a disk with three primaries and an extended partition of 60 logicals (sfdisk
// writes 56, four more are queued creates, so every refresh also replays a journal of four
// steps). Each round, in turn: hide the first logical partition (its dialog is the confirmation,
// answered with OK) and undo the step; the resize dialog on that partition and the create dialog on
// the free area at the disk's end, each shown, ready (its fields filled from the engine's
// preparation and painted) and cancelled, which must leave the journal as it was. Goal: each under
// 100 ms.
//
// A command that opens no dialog, or another window than its own, stops the benchmark with a
// message and a failing status; a dialog that does not show within a few seconds does too.
//
// Prints the median and the spread (lowest to highest) of each over the rounds, and each median's
// ratio to the goal.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/catalog.h"
#include "dialogs/operations/confirm_dialogs.h"
#include "dialogs/operations/resize_dialogs.h"
#include "bench/bench_stats.h"
#include "bench/sixty_logicals.h"
#include "engine/interface/engine_start.h"
#include "engine/interface/engine_start_testing.h"
#include "engine/interface/interface.h"
#include "engine/interface/interface_handles.h"
#include "gui/browser.h"
#include "gui/frame/main_window.h"
#include "platform/testing/glacis_test_knobs.h"
#include "program/application.h"
#include "tests/support/disk_image.h"

using namespace tabulon::test;
using namespace tabulon::bench;
using namespace FX;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kGoalMs = 100.0;
constexpr int kRounds = 11;

double Ms(Clock::duration d) { return Seconds(d) * 1000.0; }

class BenchApp : public FXKPvApp {
 public:
  BenchApp() : FXKPvApp(messageText(MSG_PRODUCT_SHORT_NAME), messageText(MSG_VENDOR), "") {}
};

// Watches for the command's dialog while the command's modal loop runs: once one is shown, its
// paint is forced and waited for (the time it is on the screen and ready), then it is answered
// with OK or Cancel. Another modal window, or none before the deadline, ends the benchmark with a
// failing status: a silent wait would hide the fault the figure is about.
class Watcher : public FXObject {
  FXDECLARE(Watcher)
 public:
  enum { ID_LOOK = 1 };
  static constexpr std::chrono::seconds kDeadline{20};
  Watcher() = default;
  explicit Watcher(FXApp* app) : app_(app) {}
  // Looks for the dialog that `expected` accepts, answering it with OK when `accept`.
  void arm(const char* name, std::function<bool(FXDialogBox*)> expected, bool accept) {
    name_ = name;
    expected_ = std::move(expected);
    accept_ = accept;
    seen = false;
    deadline_ = Clock::now() + kDeadline;
    app_->addChore(this, ID_LOOK);
  }
  void disarm() { app_->removeChore(this, ID_LOOK); }
  long onLook(FXObject*, FXSelector, void*) {
    auto* box = dynamic_cast<FXDialogBox*>(app_->getModalWindow());
    if (!box || !box->shown()) {
      if (Clock::now() > deadline_) {
        std::fprintf(stderr, "%s: no dialog within %lld s\n", name_, static_cast<long long>(kDeadline.count()));
        std::_Exit(1);
      }
      app_->addChore(this, ID_LOOK);
      return 1;
    }
    if (!expected_(box)) {
      std::fprintf(stderr, "%s: \"%s\" opened instead of its dialog\n", name_, box->getTitle().text());
      std::_Exit(1);
    }
    app_->flush(true);
    box->repaint();
    app_->flush(true);
    painted = Clock::now();
    seen = true;
    answered = Clock::now();
    box->handle(box, FXSEL(SEL_COMMAND, accept_ ? FXDialogBox::ID_ACCEPT : FXDialogBox::ID_CANCEL), nullptr);
    return 1;
  }
  Clock::time_point painted, answered;
  bool seen = false;

 private:
  FXApp* app_ = nullptr;
  const char* name_ = "";
  std::function<bool(FXDialogBox*)> expected_;
  bool accept_ = true;
  Clock::time_point deadline_;
};
FXDEFMAP(Watcher) WatcherMap[] = {FXMAPFUNC(SEL_CHORE, Watcher::ID_LOOK, Watcher::onLook)};
FXIMPLEMENT(Watcher, FXObject, WatcherMap, ARRAYNUMBER(WatcherMap))

template <class Dialog>
bool Is(FXDialogBox* box) {
  return dynamic_cast<Dialog*>(box) != nullptr;
}

// The number of queued steps.
uint32_t Steps() {
  uint32_t n = 0;
  while (EngineStepText(false, n)) ++n;
  return n;
}

// A copy of the first item of the disk of that kind (the last one when `last`).
FXKPvBrowserItem* ItemOfKind(FXKPvBrowser* browser, int32_t kind, bool last) {
  FXKPvBrowserItem* found = nullptr;
  std::unique_ptr<FXKIterator::iterator> disks(browser->makeIterator(nullptr));
  std::unique_ptr<FXKIterator::iterator> holders(browser->makeIterator(disks->current()));
  for (; holders->valid() && (last || !found); holders->next()) {
    if (holders->current()->kind() != kind) continue;
    delete found;
    found = static_cast<FXKPvBrowserItem*>(holders->current()->clone());
  }
  return found;
}

void Report(const char* what, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  std::printf("%-46s %9.2f %9.2f %9.2f %9.3f\n", what, Median(ms), ms.front(), ms.back(), Median(ms) / kGoalMs);
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "needs a display (bench/operation_command.sh runs it on Xvfb)\n");
    return 1;
  }
  TempDir dir;
  const std::string image = MakeImage(dir, "sixty.img", {512ull << 20, LogicalsOnDisk(), {}});
  setenv("TABULON_DISKS", image.c_str(), 1);
  setenv("HOME", dir.path().c_str(), 1);
  setenv("TABULON_SETTINGS", (dir.path() + "/tabulon.ini").c_str(), 1);
  if (!initMessageCatalog(TABULON_CATALOG_PATH)) {
    std::fprintf(stderr, "no catalog at %s\n", TABULON_CATALOG_PATH);
    return 1;
  }
  RegisterFileSystems();
  ResetEngineGlobals();
  glacis_test::Reset();
  auto* app = new BenchApp();
  app->init(argc, argv);
  app->create();
  for (int i = kLogicalsOnDisk; i < kLogicals; ++i) QueueLogical(EngineStepName(u"creating partition"));

  auto* main = new FXKSectroWindow(app);
  main->create();
  main->setViewMode(1, true);
  main->resize(1000, 720);
  FXKPvBrowser* browser = main->browser();
  browser->refresh(~0u);
  app->runWhileEvents();
  // The first logical partition or the free area at the disk's end made current, as after a click
  // on its row. The items are looked up anew each time: a queued step renumbers the holders.
  auto choose = [&](int32_t kind, bool last) {
    std::unique_ptr<FXKPvBrowserItem> item(ItemOfKind(browser, kind, last));
    if (!item) {
      std::fprintf(stderr, "no item of kind %d on the image\n", kind);
      std::exit(1);
    }
    browser->activateItem(item.get(), 0, true);
    app->runWhileEvents();
    app->repaint();
  };

  Watcher watcher(app);
  // Sends the command as its menu entry does and answers its dialog; the time from the command to
  // the dialog painted.
  auto command = [&](const char* name, uint32_t id, std::function<bool(FXDialogBox*)> expected, bool accept) {
    watcher.arm(name, std::move(expected), accept);
    const auto t0 = Clock::now();
    browser->handle(main, FXSEL(SEL_COMMAND, id), nullptr);
    watcher.disarm();
    if (!watcher.seen) {
      std::fprintf(stderr, "%s: the command opened no dialog\n", name);
      std::exit(1);
    }
    return Ms(watcher.painted - t0);
  };
  std::vector<double> to_dialog, to_views, to_resize, to_create;
  for (int round = 0; round < kRounds; ++round) {
    choose(KIND_LOGICAL, false);
    const uint32_t before = Steps();
    to_dialog.push_back(command("hide", FXKPvBrowser::ID_HIDE, Is<FXKPvMessageBox>, true));
    // The views took the change notice inside the command; what is left is their paint.
    app->runWhileEvents();
    app->repaint();
    app->flush(true);
    to_views.push_back(Ms(Clock::now() - watcher.answered));
    if (Steps() != before + 1) {
      std::fprintf(stderr, "round %d: the hide queued no step\n", round);
      return 1;
    }
    // Undone from the main window, as Ctrl+Z does, so each round hides the same partition.
    main->handle(main, FXSEL(SEL_COMMAND, FXKSectroWindow::ID_UNDO), nullptr);
    app->runWhileEvents();
    if (Steps() != before) {
      std::fprintf(stderr, "round %d: the hide was not undone\n", round);
      return 1;
    }
    to_resize.push_back(command("resize", FXKPvBrowser::ID_RESIZE, Is<FXKPvResizePartitionDialog>, false));
    choose(KIND_UNALLOCATED, true);
    to_create.push_back(command("create", FXKPvBrowser::ID_CREATE_PARTITION, Is<FXKPvCreatePartitionDialog>, false));
    app->runWhileEvents();
    if (Steps() != before) {
      std::fprintf(stderr, "round %d: a cancelled dialog queued a step\n", round);
      return 1;
    }
  }
  int logicals = 0;
  EngineCommand(ENGINE_CUR_DISK, 1);
  EngineCommand(ENGINE_HOLDER, 0);
  for (EngineCommand(ENGINE_NEXT_DISK, 0); EngineQuery(ENGINE_HOLDER); EngineCommand(ENGINE_NEXT_DISK, 0))
    if (EngineQuery(ENGINE_IS_PARTITION) && !EngineQuery(ENGINE_PRIMARY)) ++logicals;

  std::printf("%d logical partitions, %d rounds (hide and its undo, resize, create in turn)\n", logicals, kRounds);
  std::printf("%-46s %9s %9s %9s %9s\n", "ms", "median", "lowest", "highest", "/ 100 ms");
  Report("menu command -> confirmation painted", to_dialog);
  Report("OK -> views painted with the pending step", to_views);
  Report("resize command -> dialog shown and ready", to_resize);
  Report("create command -> dialog shown and ready", to_create);
  delete main;
  app->destroy();
  delete app;
  return 0;
}
