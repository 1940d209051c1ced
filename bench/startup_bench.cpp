// The engine's start as a whole process, on 1, 8 and 32 image disks: the program starts, the
// engine reads every disk and answers its first query (how many disks it has), and the process
// ends; against `sfdisk -l` listing the same images, also a whole process. A last row starts on
// one disk and asks for its speed, which the first time estimate needs: there the disk speed
// measurement is paid (about half a second), and only there.
// Goal: the start with one disk under 100 ms.
// Usage: startup_bench [rounds]            rounds of each row, at least 5
//        startup_bench --ours start IMAGE...    our side of a round: start, first answer, end
//        startup_bench --ours estimate IMAGE    the same, then the speed the first estimate reads
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/whole_process.h"
#include "engine/common/codes.h"
#include "engine/interface/engine_start.h"
#include "engine/interface/interface.h"
#include "tests/support/disk_image.h"

using namespace tabulon::test;
using namespace tabulon::bench;

namespace {

// Our side: the start as the program makes it (file systems registered, then the scan).
int OursStart(const std::vector<std::string>& images, bool estimate) {
  std::string list;
  for (const std::string& image : images) list += (list.empty() ? "" : ":") + image;
  setenv("TABULON_DISKS", list.c_str(), 1);
  RegisterFileSystems();
  EngineInit(0);
  const uint32_t disks = EngineQuery(ENGINE_DISKS);
  int rc = disks == images.size() ? 0 : 1;
  if (estimate) {
    EngineCommand(ENGINE_CUR_DISK, 1);
    if (EngineQuery(ENGINE_DISK_SPEED) < 2) rc = 1;
  }
  EngineShutdown();
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::string(argv[1]) == kOursFlag) {
    const std::string what = argv[2];
    const std::vector<std::string> images(argv + 3, argv + argc);
    if (images.empty() || (what != "start" && what != "estimate")) return 2;
    return OursStart(images, what == "estimate");
  }
  const int rounds = std::max(5, argc > 1 ? std::atoi(argv[1]) : 7);
  TempDir dir;
  std::vector<std::string> images;
  for (int i = 0; i < 32; ++i)
    images.push_back(MakeImage(dir, "disk" + std::to_string(i) + ".img",
                               {256ull << 20, "label: dos\nstart=2048, size=65536, type=83\n", {}}));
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
  return one < 0.1 ? 0 : 1;
}
