// Exposure and repaint of 50 overlapping windows (a quarter of them with drop shadows) on a
// 1920 x 1080 memory screen: moving one window and repainting what the move exposed, against
// repainting the whole screen. Each exposure is painted as the toolkit paints it (the window's
// clipped context fills the exposed rectangle); shadows are shaded by the window tree itself.
// Usage: exposure_bench [rounds] — median and spread of both (alternating, in-process), the
// exposed areas and their ratios.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "bench/whole_process.h"
#include "framebuffer/graphics/context.h"
#include "framebuffer/graphics/events.h"
#include "framebuffer/graphics/window.h"
#include "tests/support/memory_screen.h"

namespace {

constexpr int32_t kW = 1920, kH = 1080, kWindows = 50;
int64_t exposedPixels = 0;

using tabulon::test::PaintExposure;

int64_t Area(const GrRegion& r) {
  int64_t a = 0;
  for (int32_t i = 0; i < r.Count(); ++i) {
    const GrBand& b = r.Band(i);
    for (int32_t j = 0; j < b.count; ++j) a += int64_t(b.spans[j].x1 - b.spans[j].x0) * (b.bottom - b.top);
  }
  return a;
}

void Repaint() {
  GrEvent e{};
  while (GrNextExposure(&e)) {
    exposedPixels += Area(GrLastExposedArea());
    PaintExposure(&e);
  }
}

using namespace tabulon::bench;

}  // namespace

int main(int argc, char** argv) {
  const int rounds = std::max(5, argc > 1 ? std::atoi(argv[1]) : 21);
  tabulon::test::MemoryScreen screen(kW, kH);
  GrSetEventSink(PaintExposure);
  std::mt19937 rng(50);
  std::vector<GrWindow*> windows;
  for (int i = 0; i < kWindows; ++i) {
    int32_t w = std::uniform_int_distribution<int32_t>(200, 600)(rng);
    int32_t h = std::uniform_int_distribution<int32_t>(150, 450)(rng);
    int32_t x = std::uniform_int_distribution<int32_t>(0, kW - w)(rng);
    int32_t y = std::uniform_int_distribution<int32_t>(0, kH - h)(rng);
    uint32_t colour = 0x404040u + 0x030507u * uint32_t(i);
    auto* win = new GrWindow(GrGetRootWindow(), x, y, w, h, reinterpret_cast<void*>(uintptr_t{colour}));
    if (i % 4 == 0) win->SetShadow(true);
    win->Show();
    windows.push_back(win);
  }
  Repaint();
  // A window from the middle of the stack, the one of those that shows most.
  GrWindow* moved = nullptr;
  int64_t shows = -1;
  for (int i = kWindows / 4; i < 3 * kWindows / 4; ++i) {
    GrRegion vis;
    windows[i]->GetVisibleRegion(vis, nullptr, false, true);
    if (Area(vis) > shows) shows = Area(vis), moved = windows[i];
  }
  int32_t homeX = moved->x0, homeY = moved->y0;
  bool away = false;
  // The two repaints alternate which goes first; the exposed pixels are counted per side.
  int64_t moveExposed = 0, wholeExposed = 0;
  Side move{"move one window", nullptr,
            [&] {
              exposedPixels = 0;
              ProcessRun run = TimeInProcess([&] {
                away = !away;
                moved->Move(homeX + (away ? 37 : 0), homeY + (away ? 23 : 0));
                Repaint();
                return true;
              });
              moveExposed += exposedPixels;
              return run;
            },
            {}, 0};
  Side whole{"whole screen", nullptr,
             [&] {
               exposedPixels = 0;
               ProcessRun run = TimeInProcess([&] {
                 GrGetRootWindow()->InvalidateTree(true);
                 Repaint();
                 return true;
               });
               wholeExposed += exposedPixels;
               return run;
             },
             {}, 0};
  Alternate(rounds, move, whole);
  const int64_t moveArea = moveExposed / rounds, wholeArea = wholeExposed / rounds;
  std::printf("%d windows on %d x %d, 32 bits; the moved window is %d x %d, %lld pixels showing\n", kWindows, kW, kH,
              moved->x1 - moved->x0, moved->y1 - moved->y0, static_cast<long long>(shows));
  const double ratio = PrintComparison("repaint after moving one window against repainting the whole screen", move,
                                       whole, "in-process, same screen");
  std::printf("exposed pixels: move %lld, whole screen %lld\n", static_cast<long long>(moveArea),
              static_cast<long long>(wholeArea));
  std::printf("time ratio (move / whole screen, medians): %.3f\n", ratio);
  std::printf("area ratio (move / whole screen):          %.3f\n", double(moveArea) / double(wholeArea));
  for (GrWindow* w : windows) delete w;
  return 0;
}
