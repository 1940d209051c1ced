// The framebuffer program's start, from its main to the main window drawn, in the build the
// program ships in (optimised, no sanitizers, linked statically), on a framebuffer in memory
// (1024 x 768 x 32) and a console whose terminal is a pseudo-terminal, with disk images laid out
// as the guest test's (a FAT32 and an ext2 partition and free space each). Each round is a whole
// process that starts the program as its main does and ends it once the main window is drawn; the
// program's own start-up report (TABULON_FB_STARTUP) gives the time of each step.
// Goal: started -> main window drawn under 1 s (the guest's figure, exec to drawn, adds the
// program's loading and the guest's slower processor).
// The wall times move with the machine's load; the count of instructions the whole start runs
// (one round under valgrind's callgrind, with --instructions) does not, and is the figure to
// compare a change by.
// Usage: fb_startup [rounds] [disks]          rounds (at least 5) on that many images (default 4)
//        fb_startup --instructions [disks]     one round under callgrind: instructions run
//        fb_startup --ours DISKS SETTINGS LOG  our side of a round
// Figures: docs/benchmarks.md.
#include <fox-1.6/fx.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/resource.h"
#include "bench/whole_process.h"
#include "framebuffer/graphics/display.h"
#include "framebuffer/graphics/mouse.h"
#include "program/fb/start.h"
#include "tests/support/disk_image.h"
#include "tests/support/fake_console.h"
#include "tests/support/memory_framebuffer.h"
#include "tests/support/temp_dir.h"

using namespace tabulon::bench;
using namespace tabulon::test;

namespace {

int NoMouse() { return -1; }

int Ours(const std::string& disks, const std::string& settings, const std::string& log) {
  if (!std::freopen(log.c_str(), "w", stderr)) return 2;
  setenv("TABULON_DISKS", disks.c_str(), 1);
  setenv("TABULON_SETTINGS", settings.c_str(), 1);
  setenv("TABULON_FB_STARTUP", "1", 1);
  const std::string program = TABULON_FB_PROGRAM;
  setResourceProgram(std::u16string(program.begin(), program.end()));
  grMouseOpener = NoMouse;
  MemoryFramebuffer device(1024, 768);
  grFramebuffer = &device;
  Console console(0, false);
  char name[] = "tabulon-fb";
  char* args[] = {name, nullptr};
  return tabulon::fb::RunProgram(1, args, [](FX::FXApp& app) { app.exit(0); });
}

// The report's lines "tabulon-fb: STEP at SECONDS s", by step.
std::map<std::string, double> ReadReport(const std::string& log) {
  std::map<std::string, double> at;
  std::ifstream in(log);
  std::string line;
  const std::string head = "tabulon-fb: ";
  while (std::getline(in, line)) {
    const size_t mark = line.rfind(" at ");
    if (line.compare(0, head.size(), head) != 0 || mark == std::string::npos) continue;
    at[line.substr(head.size(), mark - head.size())] = std::atof(line.c_str() + mark + 4);
  }
  return at;
}

}  // namespace

// The instructions one start runs, as callgrind counts them (its "Collected" line); -1 without it.
long long CountInstructions(const std::string& disks, const std::string& settings, const std::string& log) {
  const std::string command = "valgrind --tool=callgrind --callgrind-out-file=/dev/null " + SelfPath() + " " +
                              kOursFlag + " " + disks + " " + settings + " " + log + " 2>&1";
  FILE* out = popen(command.c_str(), "r");
  if (!out) return -1;
  long long collected = -1;
  char line[512];
  while (std::fgets(line, sizeof line, out)) {
    if (const char* at = std::strstr(line, "Collected : ")) collected = std::atoll(at + 12);
  }
  return pclose(out) == 0 ? collected : -1;
}

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == kOursFlag) return Ours(argv[2], argv[3], argv[4]);
  const bool instructions = argc > 1 && std::string(argv[1]) == "--instructions";
  if (instructions) {
    --argc;
    ++argv;
  }
  const int rounds = std::max(5, argc > 1 && !instructions ? std::atoi(argv[1]) : 11);
  const int count = std::max(1, argc > (instructions ? 1 : 2) ? std::atoi(argv[instructions ? 1 : 2]) : 4);
  TempDir dir;
  std::string disks;
  for (int i = 0; i < count; ++i) {
    const std::string image = MakeImage(
        dir, "disk" + std::to_string(i) + ".img",
        {128ull << 20, "label: dos\nstart=2048, size=98304, type=c\nstart=100352, size=65536, type=83\n",
         {{1, "mkfs.vfat -F 32 -n DATA"}, {2, "mkfs.ext2 -q -F -L linux -I 128 -O ^resize_inode,^dir_index"}}});
    disks += (disks.empty() ? "" : ":") + image;
  }
  const std::string settings = dir.path() + "/tabulon-fb.ini";
  const std::string log = dir.path() + "/startup.log";
  // Each step's end as the report names it, and the step that ends there.
  const std::vector<std::pair<std::string, std::string>> steps = {
      {"catalog read", "catalog and application object"},
      {"initialised", "init (display, console, settings)"},
      {"windows created", "create (scan, formats, fonts, windows)"},
      {"main window drawn", "first paint"}};
  if (instructions) {
    std::ofstream(settings) << "[MAIN]\nViewMode=1\n";
    const long long n = CountInstructions(disks, settings, log);
    if (n < 0) {
      std::fprintf(stderr, "the start under callgrind failed (is valgrind installed?)\n");
      return 1;
    }
    std::printf("tabulon-fb start on the host, %d disks: %.1f M instructions\n", count, n / 1e6);
    return 0;
  }
  std::map<std::string, std::vector<double>> times;
  std::vector<double> total, process;
  long peak = 0;
  for (int r = 0; r < rounds; ++r) {
    // The interface mode is kept, so the start goes straight to the main window.
    std::ofstream(settings) << "[MAIN]\nViewMode=1\n";
    const ProcessRun run = RunProcess(OursArgv({disks, settings, log}));
    const auto at = ReadReport(log);
    if (!run.ok || at.size() != steps.size() + 1) {
      std::fprintf(stderr, "round %d: the program did not start and end cleanly (see %s)\n", r + 1, log.c_str());
      std::ifstream in(log);
      std::fprintf(stderr, "%s", std::string(std::istreambuf_iterator<char>(in), {}).c_str());
      return 1;
    }
    std::string previous = "started";
    for (const auto& [end, what] : steps) {
      times[end].push_back(at.at(end) - at.at(previous));
      previous = end;
    }
    total.push_back(at.at("main window drawn") - at.at("started"));
    process.push_back(run.seconds);
    peak = std::max(peak, run.peak_kib);
  }
  std::printf("tabulon-fb start on the host, framebuffer in memory 1024x768x32, %d disks, %d rounds\n", count,
              rounds);
  std::printf("%-44s %9s %9s %9s\n", "ms", "median", "lowest", "highest");
  for (const auto& [end, what] : steps) {
    const Spread s = Summarise(times[end]);
    std::printf("%-44s %9.1f %9.1f %9.1f\n", what.c_str(), s.median * 1e3, s.min * 1e3, s.max * 1e3);
  }
  const Spread t = Summarise(total), p = Summarise(process);
  std::printf("%-44s %9.1f %9.1f %9.1f\n", "started -> main window drawn", t.median * 1e3, t.min * 1e3,
              t.max * 1e3);
  std::printf("%-44s %9.1f %9.1f %9.1f\n", "whole process (exec to exit)", p.median * 1e3, p.min * 1e3,
              p.max * 1e3);
  std::printf("peak RSS %.1f MiB; goal 1000 ms, ratio %.3f\n", peak / 1024.0, t.median / 1.0);
  return 0;
}
