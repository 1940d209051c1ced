// Copy disk of a 2 GiB image whose partitions fill half of it, through the engine's commit,
// against dd of the whole image and against dd of only the partitions' sectors. Every side ends
// with its data on the medium (dd with conv=fsync, ours with the commit's flushes).
// Usage: copy_disk_bench [rounds] — prints per-run figures and, last, the ratios (dd / ours).
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_stats.h"
#include "engine/interface/codes.h"
#include "engine/interface/engine_start.h"
#include "engine/interface/interface.h"
#include "engine/operations/journal.h"
#include "engine/operations/runner.h"
#include "generic/move_record.h"
#include "tests/support/disk_image.h"
#include "tests/support/temp_dir.h"

using namespace tabulon::test;

namespace {

constexpr uint64_t kMiB = 1 << 20;
constexpr uint64_t kDiskBytes = 2048 * kMiB;
// Two primaries and a logical, 1 GiB together, with no file system: the raw processor copies them.
struct Area {
  uint64_t start, size;
};
const Area kAreas[] = {{2048, 786432}, {788480, 786432}, {1576960, 524288}};
const char* kLayout =
    "label: dos\n"
    "start=2048, size=786432, type=83\n"
    "start=788480, size=786432, type=83\n"
    "start=1574912, size=528384, type=5\n"
    "start=1576960, size=524288, type=83\n";

void Fill(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY);
  std::mt19937_64 gen(1);
  std::vector<uint64_t> chunk(kMiB / 8);
  for (const Area& a : kAreas)
    for (uint64_t off = 0; off < a.size * 512; off += kMiB) {
      for (auto& v : chunk) v = gen();
      if (::pwrite(fd, chunk.data(), kMiB, static_cast<off_t>(a.start * 512 + off)) != static_cast<ssize_t>(kMiB)) {
        std::perror("pwrite");
        std::exit(1);
      }
    }
  ::fsync(fd);
  ::close(fd);
}

double Ours(const std::string& source, const std::string& target) {
  setenv("TABULON_DISKS", (source + ":" + target).c_str(), 1);
  ResetEngineGlobals();
  EngineInit(0);
  auto t0 = std::chrono::steady_clock::now();
  EngineCommand(ENGINE_TMP, 0);  // queued, as the program does, for the commit to carry out
  EngineCommand(ENGINE_CUR_DISK, 2);
  EngineCommand(ENGINE_COPY_DISK, 1);
  if (EngineQuery(ENGINE_ERROR)) {
    std::fprintf(stderr, "copy disk refused: %u\n", EngineQuery(ENGINE_ERROR));
    std::exit(1);
  }
  if (!JournalFirst()) {
    std::fprintf(stderr, "copy disk was not queued\n");
    std::exit(1);
  }
  operation_runner::Commit();
  auto t1 = std::chrono::steady_clock::now();
  if (EngineQuery(ENGINE_ERROR)) {
    std::fprintf(stderr, "copy disk failed: %u\n", EngineQuery(ENGINE_ERROR));
    std::exit(1);
  }
  EngineShutdown();
  ResetEngineGlobals();
  return Seconds(t1 - t0);
}

double Run(const std::string& cmd) {
  auto t0 = std::chrono::steady_clock::now();
  int rc = 0;
  std::string out = RunCommand(cmd, &rc);
  auto t1 = std::chrono::steady_clock::now();
  if (rc != 0) {
    std::fprintf(stderr, "failed: %s\n%s\n", cmd.c_str(), out.c_str());
    std::exit(1);
  }
  return Seconds(t1 - t0);
}

std::string DdWhole(const std::string& source, const std::string& target) {
  return "dd if=" + ShellQuote(source) + " of=" + ShellQuote(target) + " bs=1M conv=notrunc,fsync status=none";
}

// dd of the partitions only (and the first MiB with the tables), one dd per area, one fsync at the end.
std::string DdPartitions(const std::string& source, const std::string& target) {
  std::string cmd = "dd if=" + ShellQuote(source) + " of=" + ShellQuote(target) + " bs=1M count=1 conv=notrunc status=none";
  for (const Area& a : kAreas)
    cmd += " && dd if=" + ShellQuote(source) + " of=" + ShellQuote(target) + " bs=1M skip=" +
           std::to_string(a.start / 2048) + " seek=" + std::to_string(a.start / 2048) + " count=" +
           std::to_string(a.size / 2048) + " conv=notrunc status=none";
  return cmd + " && sync " + ShellQuote(target);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  TempDir dir;
  resizer::SetMoveRecordFolder(dir.file("moves"));
  setenv("HOME", dir.path().c_str(), 1);
  const std::string source = MakeImage(dir, "source.img", {kDiskBytes, kLayout, {}});
  const std::string target = MakeImage(dir, "target.img", {kDiskBytes, "label: dos\n", {}});
  Fill(source);
  const double used_gib = 1.0;
  Run(DdWhole(source, target));  // warms the cache and allocates the target's blocks
  std::vector<double> whole_ratio, parts_ratio;
  for (int r = 0; r < rounds; ++r) {
    const double dd_whole = Run(DdWhole(source, target));
    const double dd_parts = Run(DdPartitions(source, target));
    // The target is zeroed first (untimed), so the comparison at the end judges our copy.
    Run("dd if=/dev/zero of=" + ShellQuote(target) + " bs=1M count=2048 conv=notrunc,fsync status=none");
    const double ours = Ours(source, target);
    std::printf("round %d: ours %.2fs (%.0f MiB/s of used data); dd whole image %.2fs; dd partitions only %.2fs\n",
                r + 1, ours, used_gib * 1024 / ours, dd_whole, dd_parts);
    whole_ratio.push_back(dd_whole / ours);
    parts_ratio.push_back(dd_parts / ours);
  }
  int rc = 0;
  RunCommand("cmp " + ShellQuote(source) + " " + ShellQuote(target), &rc);
  std::printf("target equal to source: %s\n", rc == 0 ? "yes" : "NO");
  resizer::SetMoveRecordFolder("");
  std::printf("speed ratio dd time / our time (median; above 1: ours faster): whole image %.2f, partitions only %.2f\n",
              Median(whole_ratio), Median(parts_ratio));
  return rc == 0 ? 0 : 1;
}
