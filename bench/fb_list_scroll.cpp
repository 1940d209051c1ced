// Frames per second of a full-screen toolkit list (20000 rows) scrolled by the Down key held
// down, on the framebuffer back end at 1024 x 768 x 32.
//
// fb_list_scroll [rounds] [frames]   on the host: a framebuffer in memory and a console whose
//                                    terminal is a pseudo-terminal; the program itself types the
//                                    key's repeated make code there, one per frame
// fb_list_scroll_guest ...            in a qemu guest (fb_list_scroll_qemu.py boots it): the real
//                                    framebuffer and console; the harness sends the repeats, then
//                                    Escape, which ends the run
// A frame runs from the dispatch of a Down press to the moment the loop has nothing left to do
// (the list scrolled, repainted and its update walk done), or to the next press when presses
// queue up faster: the time the toolkit needs per step, the same way on both. A round is
// `frames` frames (after as many rows' worth of presses as fill the screen, so every press in a
// round scrolls); its figure is frames / the sum of its frame times. Median, min and max follow.
#include <fox-1.6/fx.h>
#include <fox-1.6/fxkeys.h>

// The toolkit's option bits are plain enums of different types that are or-ed together by design.
#pragma GCC diagnostic ignored "-Wdeprecated-enum-enum-conversion"
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "framebuffer/graphics/events.h"
#include "framebuffer/graphics/mouse.h"
#include "framebuffer/toolkit/backend.h"

#ifndef TABULON_FB_GUEST
#include <string>

#include "framebuffer/graphics/display.h"
#include "framebuffer/graphics/font.h"
#include "tests/support/fake_console.h"
#include "tests/support/memory_framebuffer.h"
#endif

using namespace FX;

namespace {

constexpr int kWidth = 1024, kHeight = 768, kRows = 20000, kWarmup = 64;

using Clock = std::chrono::steady_clock;

// Frame bookkeeping, fed by the application's dispatch and the loop below.
struct Frames {
  bool open = false, ended = false;
  Clock::time_point start;
  int presses = 0;
  std::vector<double> seconds;
  void Begin() {
    End();
    open = true;
    start = Clock::now();
    ++presses;
  }
  void End() {
    if (!open) return;
    open = false;
    seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
};
Frames frames;

class TimedApp : public FXApp {
 public:
  TimedApp() : FXApp("fb_list_scroll", "Tabulon") {}

 protected:
  bool dispatchEvent(FXRawEvent& raw) override {
    if (raw.gr.type == GrEventKeyPress && raw.gr.keysym == KEY_Down) frames.Begin();
    if (raw.gr.type == GrEventKeyPress && raw.gr.keysym == KEY_Escape) frames.ended = true;
    return FXApp::dispatchEvent(raw);
  }
};

#ifndef TABULON_FB_GUEST
bool ReadBuildFile(const char* name, std::vector<uint8_t>& bytes) {
  const std::string path = std::string(name) == "keyboard.kbd" ? TABULON_KBD_FILE : TABULON_KGF_FILE;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
  std::fclose(f);
  return true;
}
#endif

int NoMouse() { return -1; }

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  const int rounds = std::max(5, argc > 1 ? std::atoi(argv[1]) : 11);
  const int perRound = std::max(10, argc > 2 ? std::atoi(argv[2]) : 60);
  grMouseOpener = NoMouse;
#ifndef TABULON_FB_GUEST
  tabulon::test::MemoryFramebuffer device(kWidth, kHeight);
  grFramebuffer = &device;
  grFontFileReader = ReadBuildFile;
  tabulon::test::Console console(0, false);
  const char* where = "host, framebuffer in memory";
#else
  const char* where = "qemu guest, kernel framebuffer";
#endif
  TimedApp app;
  int one = 1;
  char* args[] = {argv[0], nullptr};
  app.init(one, args);
  auto* main = new FXMainWindow(&app, "fb_list_scroll", nullptr, nullptr, DECOR_NONE, 0, 0, kWidth, kHeight);
  auto* list = new FXList(main, nullptr, 0, LIST_BROWSESELECT | LAYOUT_FILL_X | LAYOUT_FILL_Y);
  for (int i = 0; i < kRows; ++i)
    list->appendItem(FXStringFormat("Partition %05d    NTFS    %6d MB    primary", i, 1000 + 37 * i % 90000));
  app.create();
  main->show(PLACEMENT_MAXIMIZED);
  list->setFocus();
  while (app.peekEvent()) app.runOneEvent(false);
  // Enough presses to bring the current row to the bottom of the screen: a fixed count, so that
  // the harness knows how many to send.
  const int warmup = kWarmup;
  if (list->getHeight() / std::max(1, list->getItemHeight(0)) >= warmup) return 3;
  const int total = warmup + rounds * perRound;
  std::printf("fb_list_scroll: ready, %d presses\n", total);
  while (!frames.ended) {
#ifndef TABULON_FB_GUEST
    // The key held down: the keyboard's repeated make code of Down, the next as soon as the
    // previous step is on the screen.
    if (!frames.open && frames.presses == total) break;
    if (!frames.open) {
      const uint8_t down = 108;
      if (write(console.master, &down, 1) != 1) return 2;
    }
#endif
    app.runOneEvent(true);
    if (!app.peekEvent()) frames.End();
  }
  frames.End();
  if (static_cast<int>(frames.seconds.size()) < total) {
    std::printf("fb_list_scroll: %zu frames, %d needed\n", frames.seconds.size(), total);
    return 1;
  }
  std::vector<double> fps;
  for (int r = 0; r < rounds; ++r) {
    double sum = 0;
    for (int i = 0; i < perRound; ++i) sum += frames.seconds[static_cast<size_t>(warmup + r * perRound + i)];
    fps.push_back(perRound / sum);
  }
  std::vector<double> sorted = fps;
  std::sort(sorted.begin(), sorted.end());
  FXint top = 0, x = 0;
  list->getPosition(x, top);
  std::printf("fb_list_scroll: %s, %dx%dx32, list of %d rows, %d rounds of %d frames\n", where, kWidth, kHeight,
              kRows, rounds, perRound);
  std::printf("fb_list_scroll: rounds (fps):");
  for (double f : fps) std::printf(" %.1f", f);
  std::printf("\nfb_list_scroll: median %.1f fps (min %.1f, max %.1f); list moved %d pixels\n",
              sorted[sorted.size() / 2], sorted.front(), sorted.back(), -top);
  delete main;
  return 0;
}
