// Repaint of the whole main window (menus, tool bars, explorer bar with its task panels and
// Details, tree, partition list in details style, disk graph, status bar) over 4 disks and 60
// logical partitions: every window of it is marked for repaint and the display is waited on until
// it has drawn all. Disk 1 holds three primaries and an extended partition with 60 logicals (sfdisk
// writes 56, four more are queued creates); disks 2 to 4 hold two primaries each. Two sides, the
// classic paint and the themed paint, alternate which goes first in each of 31 rounds on the same
// window. Goal: one frame, 16 ms, for each side.
//
// Prints the median and the spread (the lowest and highest round) of each side in ms, and each
// median's ratio to the goal. Needs a display (run by bench/window_repaint.sh on an Xvfb of its own).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/catalog.h"
#include "app/resource.h"
#include "bench/bench_stats.h"
#include "bench/sixty_logicals.h"
#include "engine/interface/engine_start_testing.h"
#include "engine/interface/interface.h"
#include "engine/interface/interface_handles.h"
#include "engine/operations/journal.h"
#include "gui/browser.h"
#include "gui/frame/main_window.h"
#include "gui/views/partition_list.h"
#include "gui/theme/theme.h"
#include "gui/views/tree_list.h"
#include "platform/testing/glacis_test_knobs.h"
#include "program/application.h"
#include "tests/support/disk_image.h"
#include "tests/support/temp_dir.h"

using namespace tabulon::test;
using namespace tabulon::bench;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kGoalMs = 16.0;
constexpr int kRounds = 31;

int CountLogicals() {
  int n = 0;
  EngineCommand(ENGINE_PUSH, ENGINE_STACK_MARK);
  EngineCommand(ENGINE_PUSH, ENGINE_CUR_DISK);
  EngineCommand(ENGINE_CUR_DISK, 0);
  for (EngineCommand(ENGINE_DISK_NEXT, 0); EngineQuery(ENGINE_CUR_DISK) != 0; EngineCommand(ENGINE_DISK_NEXT, 0)) {
    EngineCommand(ENGINE_HOLDER, 0);
    for (EngineCommand(ENGINE_NEXT_DISK, 0); EngineQuery(ENGINE_HOLDER); EngineCommand(ENGINE_NEXT_DISK, 0))
      if (EngineQuery(ENGINE_IS_PARTITION) && !EngineQuery(ENGINE_PRIMARY)) ++n;
  }
  EngineCommand(ENGINE_POP, ENGINE_STACK_MARK);
  return n;
}

// Every window of the tree, marked for a whole repaint.
void UpdateAll(FX::FXWindow* window) {
  window->update();
  for (FX::FXWindow* child = window->getFirst(); child; child = child->getNext())
    if (child->shown()) UpdateAll(child);
}

int Windows(FX::FXWindow* window) {
  int n = 1;
  for (FX::FXWindow* child = window->getFirst(); child; child = child->getNext())
    if (child->shown()) n += Windows(child);
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "window_repaint_bench needs a display\n");
    return 1;
  }
  TempDir dir;
  std::string disks = MakeImage(dir, "sixty.img", {512ull << 20, LogicalsOnDisk(), {}});
  for (int i = 2; i <= 4; ++i) {
    // Appended piece by piece: gcc 12's optimiser warns falsely on a literal + temporary string.
    std::string name = "disk";
    name += std::to_string(i);
    name += ".img";
    disks += ':';
    disks += MakeImage(dir, name, {256ull << 20, "label: dos\nsize=65536, type=83\nsize=65536, type=c\n", {}});
  }
  setenv("TABULON_DISKS", disks.c_str(), 1);
  setenv("HOME", dir.path().c_str(), 1);
  const std::string settings = dir.file("tabulon.ini");
  setenv("TABULON_SETTINGS", settings.c_str(), 1);
  RunCommand("printf '[MAIN]\\nViewMode=1\\n\\n[PartitionList]\\nViewStyle=DETAILS\\n' > " + ShellQuote(settings));
  if (!initMessageCatalog(TABULON_CATALOG_PATH)) {
    std::fprintf(stderr, "no message catalog at %s\n", TABULON_CATALOG_PATH);
    return 1;
  }
  const std::string program = TABULON_PROGRAM_PATH;
  setResourceProgram(std::u16string(program.begin(), program.end()));

  auto* app = new FXKPvApp(messageText(MSG_PRODUCT_SHORT_NAME), messageText(MSG_VENDOR), "");
  app->init(argc, argv);
  app->create();
  for (int i = kLogicalsOnDisk; i < kLogicals; ++i) QueueLogical(EngineStepName(u"creating partition"));
  if (CountLogicals() != kLogicals) {
    std::fprintf(stderr, "%d logical partitions in the model, not %d\n", CountLogicals(), kLogicals);
    return 1;
  }
  auto* main = new FXKSectroWindow(app);
  main->create();
  main->setViewMode(1, false);
  main->treeList()->getParent()->show();
  main->resize(1280, 1000);
  main->browser()->refresh(static_cast<uint32_t>(-1));
  // A logical partition is the current item: the task panels and the Details pie show.
  for (auto it = main->partitionList()->firstItem(); !it.atEnd(); ++it)
    if ((*it)->item->kind() == KIND_LOGICAL) {
      main->browser()->setCurrentItem((*it)->item, true);
      break;
    }
  main->layout();
  app->repaint();
  app->flush(true);

  const FXKDrawHook hooks[2] = {&FXKPainted::drawClassic, &FXKPainted::drawThemed};
  const char* names[2] = {"classic paint", "themed paint"};
  std::vector<double> ms[2];
  for (int round = 0; round < kRounds; ++round)
    for (int k = 0; k < 2; ++k) {
      const int side = (round + k) % 2;
      fxdrawhook = hooks[side];
      app->flush(true);
      const auto t0 = Clock::now();
      UpdateAll(main);
      app->repaint();
      app->flush(true);
      ms[side].push_back(Seconds(Clock::now() - t0) * 1000.0);
    }

  std::printf("window repaint, 1280x1000, %d windows, 4 disks, %d logical partitions, %d rounds\n", Windows(main),
              CountLogicals(), kRounds);
  for (int side = 0; side < 2; ++side) {
    std::vector<double> sorted = ms[side];
    std::sort(sorted.begin(), sorted.end());
    const double median = Median(ms[side]);
    std::printf("  %-14s median %7.2f ms  spread %7.2f..%7.2f ms  %.2f of the %.0f ms goal%s\n", names[side], median,
                sorted.front(), sorted.back(), median / kGoalMs, kGoalMs, median <= kGoalMs ? "" : "  (over)");
  }
  std::printf("  themed / classic: %.2f\n", Median(ms[1]) / Median(ms[0]));
  delete main;
  app->destroy();
  delete app;
  return 0;
}
