// What one queued operation costs the views: after a step is queued through the browser, the
// browser's refresh makes the disk graph rebuild its lines from the engine's model (items,
// details, layout), and the graph is painted into an off-screen picture. The disk holds three
// primaries and an extended partition with 60 logicals (a DOS table holds four entries, so the
// fourth primary is the extended one): sfdisk writes 56 of them (its limit), four more are queued
// creates, so every refresh also replays a journal of four steps. Goal: one frame, 16 ms.
//
// The partition list and the tree are not in this tree yet; the figure is the model and the graph.
// Painting needs a display: without DISPLAY the figure is the model and the graph's layout alone.
//
// Prints the median of each phase in ms, the cells drawn, and the ratio of the total to the goal.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_stats.h"
#include "engine/interface/codes.h"
#include "engine/interface/engine_start.h"
#include "engine/interface/interface.h"
#include "engine/interface/interface_handles.h"
#include "engine/operations/journal.h"
#include "gui/browser.h"
#include "gui/disk_graph.h"
#include "platform/glacis_test_knobs.h"
#include "tests/support/disk_image.h"

using namespace tabulon::test;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kGoalMs = 16.0;
constexpr int kRounds = 31;

constexpr int kLogicalsOnDisk = 56;
constexpr int kLogicals = 60;

std::string LogicalsOnDisk() {
  std::string script = "label: dos\n";
  for (int i = 0; i < 3; ++i) script += "size=4096, type=83\n";
  script += "type=5\n";
  for (int i = 0; i < kLogicalsOnDisk; ++i) script += "size=4096, type=83\n";
  return script;
}

// Begin of the last free area of disk 1, or 0.
uint32_t LastFreeBegin() {
  uint32_t begin = 0;
  EngineCommand(ENGINE_CUR_DISK, 1);
  EngineCommand(ENGINE_HOLDER, 0);
  for (EngineCommand(ENGINE_NEXT_DISK, 0); EngineQuery(ENGINE_HOLDER); EngineCommand(ENGINE_NEXT_DISK, 0))
    if (EngineQuery(ENGINE_IS_FREE)) begin = EngineQuery(ENGINE_BEGIN);
  return begin;
}

// Queues the creation of a logical partition at the start of the last free area.
void QueueLogical(uint32_t name) {
  const uint32_t begin = LastFreeBegin();
  EngineCommand(ENGINE_FLUSH, 0);
  EngineCommand(ENGINE_PUSH, ENGINE_STACK_MARK);
  EngineCommand(ENGINE_PUSH, ENGINE_TMP);
  EngineCommand(ENGINE_TMP, 0);
  EngineCommand(ENGINE_OP_MARK, name);
  EngineCommand(ENGINE_CUR_DISK, 1);
  for (auto [code, value] : {std::pair<uint32_t, uint32_t>{ENGINE_CREATE, 0}, {ENGINE_FS, 0}, {ENGINE_PRIMARY, 0},
                             {ENGINE_BEGIN, begin}, {ENGINE_SIZE, 16065}})
    EngineCommand(code, value);
  EngineCommand(ENGINE_POP, ENGINE_STACK_MARK);
  EngineCommand(ENGINE_FLUSH, 0);
}

int CountLogicals() {
  int n = 0;
  EngineCommand(ENGINE_CUR_DISK, 1);
  EngineCommand(ENGINE_HOLDER, 0);
  for (EngineCommand(ENGINE_NEXT_DISK, 0); EngineQuery(ENGINE_HOLDER); EngineCommand(ENGINE_NEXT_DISK, 0))
    if (EngineQuery(ENGINE_IS_PARTITION) && !EngineQuery(ENGINE_PRIMARY)) ++n;
  return n;
}

uint32_t FirstLogicalId() {
  EngineCommand(ENGINE_CUR_DISK, 1);
  EngineCommand(ENGINE_HOLDER, 0);
  for (EngineCommand(ENGINE_NEXT_DISK, 0); EngineQuery(ENGINE_HOLDER); EngineCommand(ENGINE_NEXT_DISK, 0))
    if (EngineQuery(ENGINE_IS_PARTITION) && !EngineQuery(ENGINE_PRIMARY)) return EngineQuery(ENGINE_ID);
  return 0;
}

double Ms(Clock::duration d) { return Seconds(d) * 1000.0; }

}  // namespace

int main(int argc, char** argv) {
  TempDir dir;
  const std::string image = MakeImage(dir, "sixty.img", {512ull << 20, LogicalsOnDisk(), {}});
  setenv("TABULON_DISKS", image.c_str(), 1);
  ResetEngineGlobals();
  glacis_test::Reset();
  EngineInit(0);
  for (int i = kLogicalsOnDisk; i < kLogicals; ++i) QueueLogical(EngineStepName(u"creating partition"));
  if (CountLogicals() != kLogicals) {
    std::fprintf(stderr, "%d logical partitions in the model, not %d\n", CountLogicals(), kLogicals);
    return 1;
  }
  const uint32_t logical = FirstLogicalId();
  if (!logical) {
    std::fprintf(stderr, "no logical partition on the image\n");
    return 1;
  }

  const bool display = std::getenv("DISPLAY") != nullptr;
  FX::FXApp* app = nullptr;
  FX::FXMainWindow* window = nullptr;
  FX::FXImage* picture = nullptr;
  FXKPvBrowser* browser = nullptr;
  FXKPvGraphView* graph = nullptr;
  if (display) {
    app = new FX::FXApp("view_refresh_bench", "Kestrin");
    app->init(argc, argv);
    app->create();
    browser = new FXKPvBrowser(app);
    window = new FX::FXMainWindow(app, "bench", nullptr, nullptr, FX::DECOR_ALL, 0, 0, 1000, 200);
    graph = new FXKPvGraphView(window, browser, FX::LAYOUT_FILL_X | FX::LAYOUT_FILL_Y);
    window->create();
    window->resize(1000, graph->getDefaultHeight() + 20);
    window->layout();
    picture = new FX::FXImage(app, nullptr, 0, 1000, graph->getContentHeight());
    picture->create();
  } else {
    browser = new FXKPvBrowser(nullptr);
  }

  std::vector<double> queue_ms, model_ms, paint_ms, total_ms;
  size_t cells = 0;
  for (int round = 0; round < kRounds; ++round) {
    // One queued step, alternately hiding and unhiding the first logical; the refresh at the end
    // of the queue method is timed with the model.
    const auto t0 = Clock::now();
    browser->prepareSelected(logical);
    const auto t1 = Clock::now();
    if (round % 2 == 0)
      browser->queueHide();
    else
      browser->queueUnhide();
    std::vector<FXKPvGraphLine> lines;
    if (!graph) {
      lines = buildGraphLines(*browser);
      for (FXKPvGraphLine& line : lines) layoutGraphCells(line, 1000, 100);
    }
    const auto t2 = Clock::now();
    if (graph) {
      FX::FXDCWindow dc(picture);
      graph->paintLines(dc, 0, 0);
    }
    const auto t3 = Clock::now();
    cells = 0;
    for (const FXKPvGraphLine& line : graph ? graph->lines() : lines) cells += line.cells.size();
    queue_ms.push_back(Ms(t1 - t0));
    model_ms.push_back(Ms(t2 - t1));
    paint_ms.push_back(Ms(t3 - t2));
    total_ms.push_back(Ms(t3 - t0));
  }

  std::printf("%-44s %10s\n", "phase (median of 31 rounds)", "ms");
  std::printf("%-44s %10.3f\n", "preparation (select, snapshot)", Median(queue_ms));
  std::printf("%-44s %10.3f\n", display ? "queue step + model rebuild + graph layout" : "queue step + model + layout (no display)",
              Median(model_ms));
  std::printf("%-44s %10.3f\n", display ? "graph paint (off-screen)" : "graph paint (skipped: no display)",
              Median(paint_ms));
  std::printf("%-44s %10.3f\n", "total", Median(total_ms));
  std::printf("%-44s %10zu\n", "cells drawn (disk cell included)", cells);
  std::printf("ratio total / %.0f ms goal: %.3f\n", kGoalMs, Median(total_ms) / kGoalMs);

  delete picture;
  if (app) {
    delete window;
    delete browser;
    delete app;
  } else {
    delete browser;
  }
  EngineShutdown();
  return 0;
}
