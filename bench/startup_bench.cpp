// The engine's start as a whole process, on 1, 8 and 32 image disks: the program starts (its
// message catalog loaded, as the program's start loads it), the engine reads every disk (each with
// an ext2 file system with a few files, opened and checked quickly as at every start) and answers
// its first query (how many disks it has), and the process ends; against `sfdisk -l` listing the
// same images, also a whole process. A row starts on one disk and asks for its speed at once, which
// the first time estimate needs: there the disk speed measurement is paid (about half a second).
// The last row is what the person waits for with the program as it runs: the window is idle for a
// second after the start (the program then has the disks measured in the background), and the first
// estimate is asked for; the figure is that query's own time, in the process. Goal: under 50 ms.
// Goal: the start with one disk under 100 ms.
// Usage: startup_bench [rounds]            rounds of each row, at least 5
//        startup_bench --ours start IMAGE...    our side of a round: start, first answer, end
//        startup_bench --ours estimate IMAGE    the same, then the speed the first estimate reads
//        startup_bench --ours idle IMAGE        start, a second idle, then the first estimate,
//                                                printing how long that estimate took in ms
#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/catalog.h"
#include "bench/bench_support.h"
#include "bench/whole_process.h"
#include "engine/common/codes.h"
#include "engine/interface/engine_start.h"
#include "engine/interface/interface.h"
#include "tests/support/disk_image.h"

using namespace tabulon::test;
using namespace tabulon::bench;

namespace {

// Our side: the start as the program makes it (file systems registered, then the scan).
int OursStart(const std::vector<std::string>& images, const std::string& what) {
  if (!initMessageCatalog(TABULON_CATALOG_PATH)) return 3;
  std::string list;
  for (const std::string& image : images) list += (list.empty() ? "" : ":") + image;
  setenv("TABULON_DISKS", list.c_str(), 1);
  RegisterFileSystems();
  EngineInit(0);
  const uint32_t disks = EngineQuery(ENGINE_DISKS);
  int rc = disks == images.size() ? 0 : 1;
  if (what == "idle") {
    // What the idle window's chore asks for, then a person looking at the window for a second.
    EngineMeasureSpeedsInBackground();
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  if (what != "start") {
    const auto t0 = std::chrono::steady_clock::now();
    EngineCommand(ENGINE_CUR_DISK, 1);
    if (EngineQuery(ENGINE_DISK_SPEED) < 2) rc = 1;
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (what == "idle") std::printf("%.3f\n", ms);
  }
  EngineShutdown();
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::string(argv[1]) == kOursFlag) {
    const std::string what = argv[2];
    const std::vector<std::string> images(argv + 3, argv + argc);
    if (images.empty() || (what != "start" && what != "estimate" && what != "idle")) return 2;
    return OursStart(images, what);
  }
  const int rounds = std::max(5, argc > 1 ? std::atoi(argv[1]) : 7);
  TempDir dir;
  const std::string files = dir.file("files");
  Shell("mkdir -p " + ShellQuote(files + "/sub") + " && head -c 300000 /dev/urandom > " + ShellQuote(files + "/a.bin") +
        " && echo text > " + ShellQuote(files + "/sub/b.txt"));
  std::vector<std::string> images;
  for (int i = 0; i < 32; ++i)
    images.push_back(MakeImage(dir, "disk" + std::to_string(i) + ".img",
                               {256ull << 20, "label: dos\nstart=2048, size=65536, type=83\n", {{1, "mkfs.ext2 -q -F -d " + ShellQuote(files)}}}));
  double one = 0;
  struct Row {
    const char* label;
    const char* what;
    size_t disks;
  };
  for (const Row& row : {Row{"start, 1 disk", "start", 1}, Row{"start, 8 disks", "start", 8},
                         Row{"start, 32 disks", "start", 32}, Row{"start and first estimate, 1 disk", "estimate", 1}}) {
    const std::vector<std::string> some(images.begin(), images.begin() + static_cast<long>(row.disks));
    std::vector<std::string> ours_argv = OursArgv({row.what});
    std::vector<std::string> peer_argv = {"sfdisk", "-l"};
    ours_argv.insert(ours_argv.end(), some.begin(), some.end());
    peer_argv.insert(peer_argv.end(), some.begin(), some.end());
    Side ours{"tabulon", nullptr, [&] { return RunProcess(ours_argv); }, {}, 0};
    Side peer{"sfdisk -l", nullptr, [&] { return RunProcess(peer_argv); }, {}, 0};
    Alternate(rounds, ours, peer);
    PrintComparison(row.label, ours, peer);
    if (row.disks == 1 && std::string(row.what) == "start") one = Summarise(ours.seconds).median;
  }
  std::printf("start with 1 disk, whole process: median %.1f ms (goal under 100 ms): %s\n", one * 1e3,
              one < 0.1 ? "met" : "NOT met");
  // The first estimate after the window was idle: the query's own time, printed by our side.
  std::vector<double> waits;
  for (int r = 0; r < rounds; ++r) {
    int rc = 0;
    const std::vector<std::string> idle_argv = OursArgv({"idle", images[0]});
    std::string command;
    for (const std::string& a : idle_argv) command += ShellQuote(a) + " ";
    const std::string out = RunCommand(command + "2>/dev/null", &rc);
    if (rc != 0) {
      std::fprintf(stderr, "the idle estimate failed (%d): %s\n", rc, out.c_str());
      return 1;
    }
    waits.push_back(std::atof(out.c_str()));
  }
  const Spread w = Summarise(waits);
  std::printf("first estimate after a second of idle window, 1 disk (%d rounds, in the process): median %.1f ms "
              "(min %.1f, max %.1f); goal under 50 ms: %s\n",
              rounds, w.median, w.min, w.max, w.median < 50 ? "met" : "NOT met");
  return one < 0.1 && w.median < 50 ? 0 : 1;
}
