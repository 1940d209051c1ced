// Raw copy and overlapping move of a 1 GiB region of a sparse image through the operation
// driver, against dd copying the same bytes in the same run. Both sides end with their data on
// the medium: dd with conv=fsync, ours with the flushes of the recorded move (one per piece) and
// the flush the commit makes at the end of a step. The move runs with its progress record and,
// to show what the record costs, without one.
// Usage: raw_copy_bench [rounds] — prints per-run figures and, last, the ratios (ours / dd).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_stats.h"
#include "generic/iface.h"
#include "generic/move_record.h"
#include "generic/safe_move.h"
#include "tests/support/disk_image.h"
#include "tests/support/image_disk.h"
#include "tests/support/temp_dir.h"

using namespace resizer;
using namespace tabulon::test;

namespace {

constexpr uint64_t kMiB = 1 << 20;
constexpr uint32_t kRegionSectors = 2097152;  // 1 GiB
constexpr uint32_t kSourceStart = 2048;       // 1 MiB
constexpr uint32_t kCopyStart = kSourceStart + kRegionSectors + 2048;
constexpr uint32_t kMoveDelta = 2048;      // +1 MiB: destination starts inside the source
constexpr uint32_t kCylinder = 255 * 63;   // the usual distance of a move on an aligned layout

void Fill(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY);
  std::mt19937_64 gen(1);
  std::vector<uint64_t> chunk(kMiB / 8);
  for (uint64_t off = 0; off < uint64_t{kRegionSectors} * 512; off += kMiB) {
    for (auto& v : chunk) v = gen();
    if (::pwrite(fd, chunk.data(), kMiB, static_cast<off_t>(uint64_t{kSourceStart} * 512 + off)) != kMiB) {
      std::perror("pwrite");
      std::exit(1);
    }
  }
  ::fsync(fd);
  ::close(fd);
}

struct Ours {
  double seconds;
  double reads_per_byte, writes_per_byte;
};

Ours Run(const std::string& image, uint32_t from, uint32_t to, bool recorded = true) {
  ImageDisk disk(image);
  if (recorded) disk.identity = "bench";
  partition_info source, destination;
  for (auto* r : {&source, &destination}) {
    r->disk = &disk;
    r->sector_size = 512;
    r->size = kRegionSectors;
  }
  source.begin = from;
  destination.begin = to;
  fs_params params;
  uint8_t modified = 0;
  auto t0 = std::chrono::steady_clock::now();
  Message m = destination.CopyFrom(source, params, &modified);
  // What the commit does once the step's table is written: the data is flushed, the record goes.
  if (!m && !disk.Flush()) m = msg::kWriteError;
  ForgetFinishedMoves();
  auto t1 = std::chrono::steady_clock::now();
  if (m) {
    std::fprintf(stderr, "copy failed: %s\n", MessageText(m));
    std::exit(1);
  }
  return {Seconds(t1 - t0), double(disk.reads) / kRegionSectors, double(disk.writes) / kRegionSectors};
}

double Dd(const std::string& image, uint32_t from, uint32_t to) {
  std::string cmd = "dd if=" + ShellQuote(image) + " of=" + ShellQuote(image) + " bs=1M skip=" +
                    std::to_string(from / 2048) + " seek=" + std::to_string(to / 2048) +
                    " count=" + std::to_string(kRegionSectors / 2048) + " conv=notrunc,fsync status=none";
  auto t0 = std::chrono::steady_clock::now();
  int rc = 0;
  RunCommand(cmd, &rc);
  auto t1 = std::chrono::steady_clock::now();
  if (rc != 0) {
    std::fprintf(stderr, "dd failed\n");
    std::exit(1);
  }
  return Seconds(t1 - t0);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  RegisterNoFSProcessor();
  TempDir dir;
  const std::string image =
      MakeImage(dir, "bench.img", {uint64_t{kCopyStart + kRegionSectors + 4096} * 512, "", {}});
  Fill(image);
  const double gib = double(kRegionSectors) * 512 / (1 << 30);

  SetMoveRecordFolder(dir.file("moves"));

  // One untimed pass of each warms the page cache and lets the writeback of the fill finish.
  Dd(image, kSourceStart, kCopyStart);
  Run(image, kSourceStart, kCopyStart);
  std::vector<double> copy_ratio, move_ratio, cylinder_ratio, overhead;
  Ours last_copy{}, last_move{};
  for (int r = 0; r < rounds; ++r) {
    // Alternate who goes first so that neither always meets a colder cache.
    double dd_copy, ours_copy;
    if (r % 2 == 0) {
      dd_copy = Dd(image, kSourceStart, kCopyStart);
      last_copy = Run(image, kSourceStart, kCopyStart);
    } else {
      last_copy = Run(image, kSourceStart, kCopyStart);
      dd_copy = Dd(image, kSourceStart, kCopyStart);
    }
    ours_copy = last_copy.seconds;
    // Each move goes up and back, so the region ends where it began.
    Ours up = Run(image, kSourceStart, kSourceStart + kMoveDelta);
    Ours down = Run(image, kSourceStart + kMoveDelta, kSourceStart);
    Ours cyl_up = Run(image, kSourceStart, kSourceStart + kCylinder);
    Ours cyl_down = Run(image, kSourceStart + kCylinder, kSourceStart);
    // Without a record (a disk with no identity) the pieces are the same: the difference is the
    // record's cost.
    Ours bare_up = Run(image, kSourceStart, kSourceStart + kCylinder, false);
    Ours bare_down = Run(image, kSourceStart + kCylinder, kSourceStart, false);
    last_move = up;
    const double dd_same = Dd(image, kSourceStart, kCopyStart);
    std::printf("round %d: copy ours %.2fs (%.0f MiB/s) dd %.2fs (%.0f MiB/s); move +1MiB %.2fs, -1MiB %.2fs; "
                "move +1cyl %.2fs, -1cyl %.2fs; without record +1cyl %.2fs, -1cyl %.2fs; dd %.2fs\n",
                r + 1, ours_copy, gib * 1024 / ours_copy, dd_copy, gib * 1024 / dd_copy, up.seconds, down.seconds,
                cyl_up.seconds, cyl_down.seconds, bare_up.seconds, bare_down.seconds, dd_same);
    copy_ratio.push_back(dd_copy / ours_copy);
    move_ratio.push_back(dd_same / up.seconds);
    move_ratio.push_back(dd_same / down.seconds);
    cylinder_ratio.push_back(dd_same / cyl_up.seconds);
    cylinder_ratio.push_back(dd_same / cyl_down.seconds);
    overhead.push_back((cyl_up.seconds + cyl_down.seconds) / (bare_up.seconds + bare_down.seconds) - 1);
  }
  SetMoveRecordFolder("");
  std::printf("bytes per byte moved: copy read %.3f write %.3f; move read %.3f write %.3f\n",
              last_copy.reads_per_byte, last_copy.writes_per_byte, last_move.reads_per_byte,
              last_move.writes_per_byte);
  std::printf("progress record overhead (move by one cylinder, one record per piece, median): %+.1f%%\n",
              Median(overhead) * 100);
  std::printf("throughput ratio ours/dd (median): copy %.2f, overlapping move by 1 MiB %.2f, by one cylinder %.2f\n",
              Median(copy_ratio), Median(move_ratio), Median(cylinder_ratio));
  return 0;
}
