// What one queued operation costs the views: after a step is queued through the browser, the
// browser's refresh makes the disk graph rebuild its lines from the engine's model (items,
// details, layout), and the partition list (details) and the tree rebuild their rows and nodes;
// then the graph, the list and the tree are each painted into an off-screen picture. The disk holds three
// primaries and an extended partition with 60 logicals (a DOS table holds four entries, so the
// fourth primary is the extended one): sfdisk writes 56 of them (its limit), four more are queued
// creates, so every refresh also replays a journal of four steps. Goal: one frame, 16 ms.
//
// The list's and the tree's rebuilds run inside the queue step (the browser's change notice reaches
// them there); their time is taken apart from it and shown on rows of its own.
// Painting needs a display: without DISPLAY the figure is the model and the graph's layout alone.
//
// Prints the median of each phase in ms, the cells drawn, and the ratio of the total to the goal.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_stats.h"
#include "bench/sixty_logicals.h"
#include "engine/common/codes.h"
#include "engine/interface/engine_start.h"
#include "engine/interface/engine_start_testing.h"
#include "engine/interface/interface.h"
#include "engine/interface/interface_handles.h"
#include "engine/operations/journal.h"
#include "gui/browser.h"
#include "gui/views/disk_graph.h"
#include "gui/views/partition_list.h"
#include "gui/views/tree_list.h"
#include "platform/testing/glacis_test_knobs.h"
#include "tests/support/disk_image.h"

using namespace tabulon::test;
using namespace tabulon::bench;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kGoalMs = 16.0;
constexpr int kRounds = 31;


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

// A view as the main window makes it, adding up the time its re-reads take.
template <class View>
class Timed : public View {
 public:
  using View::View;
  void refresh(uint32_t mask) override {
    const auto t0 = Clock::now();
    View::refresh(mask);
    spent += Clock::now() - t0;
  }
  Clock::duration spent{};
};
using TimedPartitionList = Timed<FXKPvPartitionList>;
using TimedTreeList = Timed<FXKPvTreeList>;

// Lays the list out and draws its rows into a picture of the whole content, as its window's paint
// draws them.
void PaintList(FXKPvPartitionList& list, FX::FXImage& picture) {
  list.layout();
  FX::FXDCWindow dc(&picture);
  const FX::FXint w = picture.getWidth(), h = picture.getHeight();
  FXKPaint paint{dc, 0, 0, FX::FXRegion(0, 0, w, h)};
  list.rootContainer().draw(paint, FX::FXRectangle(0, 0, static_cast<FX::FXshort>(w), static_cast<FX::FXshort>(h)));
}

// The toolkit keeps a tree item's drawing to its own list; a member pointer taken through a
// derived class reaches it for a picture.
struct TreeItemDraw : FX::FXTreeItem {
  static constexpr auto kDraw = &TreeItemDraw::draw;
};

// Lays the tree out and draws every open node into a picture, walking the nodes as the tree's own
// paint does (without its connecting lines). Returns the nodes drawn.
size_t PaintTree(FXKPvTreeList& tree, FX::FXImage& picture) {
  tree.layout();
  FX::FXDCWindow dc(&picture);
  dc.setFont(tree.getFont());
  size_t drawn = 0;
  FX::FXint x = 0, y = 0;
  for (FX::FXTreeItem* item = tree.getFirstItem(); item && y < picture.getHeight();) {
    const FX::FXint h = item->getHeight(&tree);
    dc.setForeground(tree.getBackColor());
    dc.fillRectangle(0, y, picture.getWidth(), h);
    (item->*TreeItemDraw::kDraw)(&tree, dc, x, y, item->getWidth(&tree), h);
    ++drawn;
    y += h;
    if (item->getFirst() && item->isExpanded()) {
      x += tree.getIndent() + h / 2;
      item = item->getFirst();
      continue;
    }
    while (!item->getNext() && item->getParent()) {
      item = item->getParent();
      x -= tree.getIndent() + item->getHeight(&tree) / 2;
    }
    item = item->getNext();
  }
  return drawn;
}

// Opens every disk and extended area, as a user looking at all the logicals would.
void ExpandAll(FXKPvTreeList& tree, FX::FXTreeItem* node) {
  for (; node; node = node->getNext()) {
    if (static_cast<FXKTreeItem*>(node)->item->kind() < KIND_HOLDER) tree.expandTree(node, FALSE);
    ExpandAll(tree, node->getFirst());
  }
}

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
  FX::FXMainWindow* viewsWindow = nullptr;
  TimedPartitionList* list = nullptr;
  TimedTreeList* tree = nullptr;
  FX::FXImage* listPicture = nullptr;
  FX::FXImage* treePicture = nullptr;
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

    viewsWindow = new FX::FXMainWindow(app, "views", nullptr, nullptr, FX::DECOR_ALL, 0, 0, 1000, 700);
    auto* frame = new FX::FXHorizontalFrame(viewsWindow, FX::LAYOUT_FILL_X | FX::LAYOUT_FILL_Y);
    tree = new TimedTreeList(frame, browser, FX::LAYOUT_FILL_Y | FX::LAYOUT_FIX_WIDTH, 0, 0, 250, 0);
    list = new TimedPartitionList(frame, browser,
                                  FX::FXuint{FXKPvPartitionList::LIST_DEEP} | FX::LAYOUT_FILL_X | FX::LAYOUT_FILL_Y);
    viewsWindow->create();
    viewsWindow->show();
    list->setViewStyle(STYLE_DETAILS, false);
    browser->refresh(static_cast<uint32_t>(-1));
    viewsWindow->layout();
    if (tree->rootNode()) ExpandAll(*tree, tree->rootNode()->getFirst());
    list->layout();
    tree->layout();
    listPicture = new FX::FXImage(app, nullptr, 0, list->getWidth(), list->getContentHeight());
    listPicture->create();
    treePicture = new FX::FXImage(app, nullptr, 0, tree->getWidth(), tree->getContentHeight());
    treePicture->create();
  } else {
    browser = new FXKPvBrowser(nullptr);
  }

  std::vector<double> queue_ms, model_ms, paint_ms, total_ms;
  std::vector<double> list_ms, tree_ms, list_paint_ms, tree_paint_ms;
  size_t cells = 0, rows = 0, nodes = 0;
  for (int round = 0; round < kRounds; ++round) {
    // One queued step, alternately hiding and unhiding the first logical; the refresh at the end
    // of the queue method is timed with the model.
    const auto t0 = Clock::now();
    browser->prepareSelected(logical);
    const auto t1 = Clock::now();
    if (list) list->spent = tree->spent = {};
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
    // Drawing requests are queued to the display; waiting for it counts the server's part too.
    if (app) app->flush(true);
    const auto t3 = Clock::now();
    if (list) PaintList(*list, *listPicture);
    if (app) app->flush(true);
    const auto t4 = Clock::now();
    if (tree) nodes = PaintTree(*tree, *treePicture);
    if (app) app->flush(true);
    const auto t5 = Clock::now();
    if (list) rows = list->itemCount();
    cells = 0;
    for (const FXKPvGraphLine& line : graph ? graph->lines() : lines) cells += line.cells.size();
    queue_ms.push_back(Ms(t1 - t0));
    const Clock::duration views = list ? list->spent + tree->spent : Clock::duration{};
    model_ms.push_back(Ms(t2 - t1 - views));
    list_ms.push_back(list ? Ms(list->spent) : 0.0);
    tree_ms.push_back(list ? Ms(tree->spent) : 0.0);
    paint_ms.push_back(Ms(t3 - t2));
    list_paint_ms.push_back(Ms(t4 - t3));
    tree_paint_ms.push_back(Ms(t5 - t4));
    total_ms.push_back(Ms(t5 - t0));
  }

  std::printf("%-44s %10s\n", "phase (median of 31 rounds)", "ms");
  std::printf("%-44s %10.3f\n", "preparation (select, snapshot)", Median(queue_ms));
  std::printf("%-44s %10.3f\n", display ? "queue step + model rebuild + graph layout" : "queue step + model + layout (no display)",
              Median(model_ms));
  if (display) {
    std::printf("%-44s %10.3f\n", "partition list rebuild (details)", Median(list_ms));
    std::printf("%-44s %10.3f\n", "tree rebuild", Median(tree_ms));
  }
  std::printf("%-44s %10.3f\n", display ? "graph paint (off-screen)" : "graph paint (skipped: no display)",
              Median(paint_ms));
  if (display) {
    std::printf("%-44s %10.3f\n", "partition list layout + paint (off-screen)", Median(list_paint_ms));
    std::printf("%-44s %10.3f\n", "tree layout + paint (off-screen)", Median(tree_paint_ms));
  } else {
    std::printf("%-44s\n", "partition list and tree (skipped: no display)");
  }
  std::printf("%-44s %10.3f\n", "total", Median(total_ms));
  std::printf("%-44s %10zu\n", "cells drawn (disk cell included)", cells);
  if (display) {
    std::printf("%-44s %10zu\n", "list rows (disk captions not counted)", rows);
    std::printf("%-44s %10zu\n", "tree nodes drawn", nodes);
  }
  std::printf("ratio total / %.0f ms goal: %.3f\n", kGoalMs, Median(total_ms) / kGoalMs);

  delete picture;
  delete listPicture;
  delete treePicture;
  if (app) {
    delete viewsWindow;  // the views leave the browser as they go
    delete window;
    delete browser;
    delete app;
  } else {
    delete browser;
  }
  EngineShutdown();
  return 0;
}
