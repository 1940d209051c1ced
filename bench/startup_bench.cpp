// Start-up with 1, 8 and 32 image disks on the real clock: the disk speed measurement reads
// each disk for its whole measuring time (about half a second), all disks at once. With 8 disks
// the start must take under a second.
//
// Prints one row per disk count (median of 3 starts): the start in ms, its ratio to the start
// with one disk, and the lowest and highest speed measured (MB/s), every disk having its own.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/interface/codes.h"
#include "engine/interface/engine_start.h"
#include "engine/interface/interface.h"
#include "bench/engine_start_timer.h"
#include "platform/glacis_test_knobs.h"
#include "tests/support/disk_image.h"

using namespace tabulon::test;

int main() {
  TempDir dir;
  std::vector<std::string> images;
  for (int i = 0; i < 32; ++i)
    images.push_back(MakeImage(dir, "disk" + std::to_string(i) + ".img",
                               {256ull << 20, "label: dos\nstart=2048, size=65536, type=83\n", {}}));
  std::printf("%6s %10s %8s %14s %14s\n", "disks", "start_ms", "ratio", "slowest_MB/s", "fastest_MB/s");
  double one = 0, eight = 0;
  for (size_t n : {size_t{1}, size_t{8}, size_t{32}}) {
    std::string list;
    for (size_t i = 0; i < n; ++i) list += (i ? ":" : "") + images[i];
    setenv("TABULON_DISKS", list.c_str(), 1);
    std::vector<double> runs;
    double slowest = 0, fastest = 0;
    for (int rep = 0; rep < 3; ++rep) {
      runs.push_back(TimedEngineStart());
      slowest = 1e30;
      fastest = 0;
      for (uint32_t d = 1; d <= n; ++d) {
        EngineCommand(ENGINE_CUR_DISK, d);
        const double speed = EngineQuery(ENGINE_DISK_SPEED) / 1e6;
        slowest = std::min(slowest, speed);
        fastest = std::max(fastest, speed);
      }
    }
    std::sort(runs.begin(), runs.end());
    const double ms = runs[1];
    if (n == 1) one = ms;
    if (n == 8) eight = ms;
    std::printf("%6zu %10.1f %8.2f %14.1f %14.1f\n", n, ms, ms / one, slowest, fastest);
  }
  ResetEngineGlobals();
  glacis_test::Reset();
  std::printf("start with 8 disks: %.1f ms (limit 1000 ms)\n", eight);
  return eight < 1000.0 ? 0 : 1;
}
