// What a person waits for when choosing an operation in the main window: from the menu command to
// its dialog painted on the screen, and from OK in the dialog to the views painted again with the
// pending step. The program's own application and main window (manual mode, list in details, disk
// map shown) run on a disk with three primaries and an extended partition of 60 logicals (sfdisk
// writes 56, four more are queued creates, so every refresh also replays a journal of four
// steps). The command alternates between hiding and unhiding the first logical partition; its
// dialog is the confirmation of the hide or unhide. Goal: each under 100 ms.
//
// Prints the median and the spread (lowest to highest) of each over the rounds, and each median's
// ratio to the goal.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/catalog.h"
#include "bench/bench_stats.h"
#include "engine/interface/engine_start.h"
#include "engine/interface/engine_start_testing.h"
#include "engine/interface/interface.h"
#include "engine/interface/interface_handles.h"
#include "gui/browser.h"
#include "gui/main_window.h"
#include "platform/testing/glacis_test_knobs.h"
#include "program/application.h"
#include "tests/support/disk_image.h"

using namespace tabulon::test;
using namespace FX;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kGoalMs = 100.0;
constexpr int kRounds = 11;
constexpr int kLogicalsOnDisk = 56;
constexpr int kLogicals = 60;

std::string LogicalsOnDisk() {
  std::string script = "label: dos\n";
  for (int i = 0; i < 3; ++i) script += "size=4096, type=83\n";
  script += "type=5\n";
  for (int i = 0; i < kLogicalsOnDisk; ++i) script += "size=4096, type=83\n";
  return script;
}

uint32_t LastFreeBegin() {
  uint32_t begin = 0;
  EngineCommand(ENGINE_CUR_DISK, 1);
  EngineCommand(ENGINE_HOLDER, 0);
  for (EngineCommand(ENGINE_NEXT_DISK, 0); EngineQuery(ENGINE_HOLDER); EngineCommand(ENGINE_NEXT_DISK, 0))
    if (EngineQuery(ENGINE_IS_FREE)) begin = EngineQuery(ENGINE_BEGIN);
  return begin;
}

void QueueLogical() {
  const uint32_t begin = LastFreeBegin();
  EngineCommand(ENGINE_FLUSH, 0);
  EngineCommand(ENGINE_PUSH, ENGINE_STACK_MARK);
  EngineCommand(ENGINE_PUSH, ENGINE_TMP);
  EngineCommand(ENGINE_TMP, 0);
  EngineCommand(ENGINE_OP_MARK, EngineStepName(u"creating partition"));
  EngineCommand(ENGINE_CUR_DISK, 1);
  for (auto [code, value] : {std::pair<uint32_t, uint32_t>{ENGINE_CREATE, 0}, {ENGINE_FS, 0}, {ENGINE_PRIMARY, 0},
                             {ENGINE_BEGIN, begin}, {ENGINE_SIZE, 16065}})
    EngineCommand(code, value);
  EngineCommand(ENGINE_POP, ENGINE_STACK_MARK);
  EngineCommand(ENGINE_FLUSH, 0);
}

double Ms(Clock::duration d) { return Seconds(d) * 1000.0; }

class BenchApp : public FXKPvApp {
 public:
  BenchApp() : FXKPvApp(messageText(1226), messageText(119), "") {}
};

// Watches for the confirmation while the command's modal loop runs: once it is shown, its paint
// is forced and waited for (the time it is on the screen), then OK is pressed.
class Watcher : public FXObject {
  FXDECLARE(Watcher)
 public:
  enum { ID_LOOK = 1 };
  Watcher() = default;
  explicit Watcher(FXApp* app) : app_(app) {}
  void arm() { app_->addChore(this, ID_LOOK); }
  long onLook(FXObject*, FXSelector, void*) {
    auto* box = dynamic_cast<FXDialogBox*>(app_->getModalWindow());
    if (!box || !box->shown()) {
      arm();
      return 1;
    }
    app_->flush(true);
    box->repaint();
    app_->flush(true);
    painted = Clock::now();
    ok = Clock::now();
    box->handle(box, FXSEL(SEL_COMMAND, FXDialogBox::ID_ACCEPT), nullptr);
    return 1;
  }
  Clock::time_point painted, ok;

 private:
  FXApp* app_ = nullptr;
};
FXDEFMAP(Watcher) WatcherMap[] = {FXMAPFUNC(SEL_CHORE, Watcher::ID_LOOK, Watcher::onLook)};
FXIMPLEMENT(Watcher, FXObject, WatcherMap, ARRAYNUMBER(WatcherMap))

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
  for (int i = kLogicalsOnDisk; i < kLogicals; ++i) QueueLogical();

  auto* main = new FXKSectroWindow(app);
  main->create();
  main->setViewMode(1, true);
  main->resize(1000, 720);
  FXKPvBrowser* browser = main->browser();
  browser->refresh(~0u);
  app->runWhileEvents();
  // The first logical partition is the current item, as after a click on its row.
  FXKPvBrowserItem* logical = nullptr;
  {
    std::unique_ptr<FXKIterator::iterator> disks(browser->makeIterator(nullptr));
    std::unique_ptr<FXKIterator::iterator> holders(browser->makeIterator(disks->current()));
    for (; holders->valid() && !logical; holders->next())
      if (holders->current()->kind() == KIND_LOGICAL)
        logical = static_cast<FXKPvBrowserItem*>(holders->current()->clone());
  }
  if (!logical) {
    std::fprintf(stderr, "no logical partition on the image\n");
    return 1;
  }
  browser->activateItem(logical, 0, true);
  delete logical;
  app->runWhileEvents();
  app->repaint();

  Watcher watcher(app);
  std::vector<double> to_dialog, to_views;
  int logicals = 0;
  for (int round = 0; round < kRounds; ++round) {
    const uint32_t id = round % 2 == 0 ? FXKPvBrowser::ID_HIDE : FXKPvBrowser::ID_UNHIDE;
    watcher.arm();
    const auto t0 = Clock::now();
    browser->handle(main, FXSEL(SEL_COMMAND, id), nullptr);
    // The views took the change notice inside the command; what is left is their paint.
    app->runWhileEvents();
    app->repaint();
    app->flush(true);
    const auto t1 = Clock::now();
    to_dialog.push_back(Ms(watcher.painted - t0));
    to_views.push_back(Ms(t1 - watcher.ok));
    if (EngineUndoRedoEmpty(false)) {
      std::fprintf(stderr, "round %d queued no step\n", round);
      return 1;
    }
  }
  EngineCommand(ENGINE_CUR_DISK, 1);
  EngineCommand(ENGINE_HOLDER, 0);
  for (EngineCommand(ENGINE_NEXT_DISK, 0); EngineQuery(ENGINE_HOLDER); EngineCommand(ENGINE_NEXT_DISK, 0))
    if (EngineQuery(ENGINE_IS_PARTITION) && !EngineQuery(ENGINE_PRIMARY)) ++logicals;

  std::printf("%d logical partitions, %d rounds (hide and unhide in turn)\n", logicals, kRounds);
  std::printf("%-46s %9s %9s %9s %9s\n", "ms", "median", "lowest", "highest", "/ 100 ms");
  Report("menu command -> confirmation painted", to_dialog);
  Report("OK -> views painted with the pending step", to_views);
  delete main;
  app->destroy();
  delete app;
  return 0;
}
