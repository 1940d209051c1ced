// Raw copy and overlapping moves of a 1 GiB region of a sparse image through the operation
// driver: the copy to a free place against dd copying the same bytes, the moves against
// `sfdisk --move-data --move-use-fsync` moving the same region, as a partition of an identical
// image, by the same distance (sfdisk's crash-safe move: a flush after each of its writes). Both
// sides whole processes, each ended by a flush of the image (ours flushes as the commit does at
// the end of a step, and each of its flushes on the way reaches the medium as on the program's
// disks; dd with conv=fsync), the rounds alternating who goes first. The moves run
// with their progress record (one flush per piece, the proof of every sector moved) and, to show
// what the record costs, without one. A move whose wall or processor time is above sfdisk's fails
// the benchmark.
// Usage: raw_copy_bench [rounds]                              at least 5
//        raw_copy_bench --ours copy IMAGE FROM TO RECORDS|-   our side: copy or move the region
//        from sector FROM to sector TO (a record kept in folder RECORDS, none with -)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/whole_process.h"
#include "generic/driver/iface.h"
#include "generic/move/move_record.h"
#include "generic/move/safe_move.h"
#include "tests/support/disk_image.h"
#include "tests/support/image_disk.h"
#include "tests/support/temp_dir.h"

using namespace resizer;
using namespace tabulon::test;
using namespace tabulon::bench;

namespace {

constexpr uint64_t kMiB = 1 << 20;
constexpr uint32_t kRegionSectors = 2097152;  // 1 GiB
constexpr uint32_t kSourceStart = 2048;       // 1 MiB
constexpr uint32_t kMoveDelta = 2048;     // +1 MiB: destination starts inside the source
constexpr uint32_t kCylinder = 255 * 63;  // the usual distance of a move on an aligned layout
// On a MiB boundary past the region moved by a cylinder: dd copies the region there.
constexpr uint32_t kCopyStart = kSourceStart + kRegionSectors + 16 * 2048;
static_assert(kCopyStart >= kSourceStart + kCylinder + kRegionSectors && kCopyStart % 2048 == 0);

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

// Our side: the region copied (or moved over itself) by the raw processor, then flushed.
int OursCopy(const std::string& image, uint32_t from, uint32_t to, const std::string& records) {
  RegisterNoFSProcessor();
  BenchDisk disk(image);
  if (records != "-") {
    SetMoveRecordFolder(records);
    disk.identity = "bench";
  }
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
  Message m = destination.CopyFrom(source, params, &modified);
  // What the commit does once the step's table is written: the data is flushed, the record goes.
  if (!m && !disk.Flush()) m = msg::kWriteError;
  ForgetFinishedMoves();
  if (m) std::fprintf(stderr, "copy failed: %s\n", MessageText(m));
  return m ? 1 : 0;
}

std::vector<std::string> DdArgv(const std::string& image, uint32_t from, uint32_t to) {
  return {"dd", "if=" + image, "of=" + image, "bs=1M", "skip=" + std::to_string(from / 2048),
          "seek=" + std::to_string(to / 2048), "count=" + std::to_string(kRegionSectors / 2048),
          "conv=notrunc,fsync", "status=none"};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 6 && std::string(argv[1]) == kOursFlag && std::string(argv[2]) == "copy")
    return OursCopy(argv[3], static_cast<uint32_t>(std::stoul(argv[4])), static_cast<uint32_t>(std::stoul(argv[5])),
                    argv[6]);
  const int rounds = std::max(5, argc > 1 ? std::atoi(argv[1]) : 5);
  TempDir dir;
  const std::string image =
      MakeImage(dir, "bench.img", {uint64_t{kCopyStart + kRegionSectors + 4096} * 512, "", {}});
  Fill(image);
  const std::string data = SectorsSha256(image, kSourceStart, kRegionSectors);
  const std::string records = dir.file("moves");
  auto ours_copy = [&](uint32_t from, uint32_t to, bool recorded) {
    return RunProcess(OursArgv({"copy", image, std::to_string(from), std::to_string(to), recorded ? records : "-"}),
                      image);
  };
  auto must = [](const ProcessRun& run, const char* what) {
    if (run.ok) return;
    std::fprintf(stderr, "%s failed\n", what);
    std::exit(1);
  };
  // One untimed pass of each warms the page cache and lets the writeback of the fill finish.
  must(RunProcess(DdArgv(image, kSourceStart, kCopyStart), image), "dd");
  must(ours_copy(kSourceStart, kCopyStart, false), "our copy");
  if (SectorsSha256(image, kCopyStart, kRegionSectors) != data) {
    std::fprintf(stderr, "our copy differs from its source\n");
    return 1;
  }

  Side dd{"dd conv=fsync", nullptr, [&] { return RunProcess(DdArgv(image, kSourceStart, kCopyStart), image); }, {}, 0};
  // sfdisk moves the region as partition 1 of an image of its own with the same bytes.
  const std::string peer_image = dir.file("peer.img");
  Shell("cp --sparse=always " + ShellQuote(image) + " " + ShellQuote(peer_image));
  Shell("echo 'start=" + std::to_string(kSourceStart) + ", size=" + std::to_string(kRegionSectors) +
        ", type=83' | sfdisk -q --no-reread --no-tell-kernel " + ShellQuote(peer_image));
  FlushFile(peer_image);
  const std::string script = dir.file("move.sfdisk");
  auto sfdisk_mover = [&](uint32_t delta, std::shared_ptr<bool> away) {
    return Side{"sfdisk", nullptr,
                [&, delta, away] {
                  std::ofstream(script) << "start=" << kSourceStart + (*away ? 0 : delta)
                                        << ", size=" << kRegionSectors << "\n";
                  const ProcessRun run = RunProcess({"sfdisk", "-q", "--no-reread", "--no-tell-kernel", "--move-data",
                                                     "--move-use-fsync", "-N", "1", peer_image},
                                                    peer_image, false, script);
                  *away = !*away;
                  return run;
                },
                {}, 0};
  };
  // A move goes up by its distance when the region is at home and back down when it is not, so
  // the region keeps coming back to where it began; sides that move the same region share where
  // it is.
  auto mover = [&](const char* name, uint32_t delta, bool recorded, std::shared_ptr<bool> away) {
    return Side{name, nullptr,
                [&, delta, recorded, away] {
                  const ProcessRun run = *away ? ours_copy(kSourceStart + delta, kSourceStart, recorded)
                                               : ours_copy(kSourceStart, kSourceStart + delta, recorded);
                  *away = !*away;
                  return run;
                },
                {}, 0};
  };
  auto home = [&](uint32_t delta, const std::shared_ptr<bool>& away) {
    if (*away) must(ours_copy(kSourceStart + delta, kSourceStart, false), "the move back");
    *away = false;
  };
  Side copy{"tabulon", nullptr, [&] { return ours_copy(kSourceStart, kCopyStart, true); }, {}, 0};
  Alternate(rounds, copy, dd);
  const double copy_ratio = PrintComparison("copy of 1 GiB to a free place", copy, dd);
  // The dd of the move rows copies the region wherever it stands: the copy is judged now.
  const bool copy_intact = SectorsSha256(image, kCopyStart, kRegionSectors) == data;

  struct MoveRow {
    const char* label;
    uint32_t delta;
  };
  std::vector<double> move_ratios, cpu_ratios;
  bool peer_intact = true;
  for (const MoveRow& row : {MoveRow{"move by 1 MiB over itself", kMoveDelta},
                             MoveRow{"move by one cylinder over itself", kCylinder}}) {
    auto away = std::make_shared<bool>(false), peer_away = std::make_shared<bool>(false);
    Side move = mover("tabulon", row.delta, true, away);
    Side peer = sfdisk_mover(row.delta, peer_away);
    Alternate(rounds, move, peer);
    move_ratios.push_back(PrintComparison(row.label, move, peer));
    cpu_ratios.push_back(Summarise(move.cpu).median / std::max(1e-9, Summarise(peer.cpu).median));
    // An odd number of rounds leaves the region moved: it goes back, untimed.
    home(row.delta, away);
    peer_intact = peer_intact &&
                  SectorsSha256(peer_image, kSourceStart + (*peer_away ? row.delta : 0), kRegionSectors) == data;
    if (*peer_away) {
      Side back = sfdisk_mover(row.delta, peer_away);
      must(back.run(), "sfdisk's move back");
    }
  }
  auto away = std::make_shared<bool>(false);
  Side kept = mover("with record", kCylinder, true, away), bare = mover("without record", kCylinder, false, away);
  Alternate(rounds, kept, bare);
  home(kCylinder, away);
  const double record_ratio = PrintComparison("the progress record's cost, move by one cylinder", kept, bare);
  const bool moved_intact = SectorsSha256(image, kSourceStart, kRegionSectors) == data;
  const bool intact = copy_intact && moved_intact && peer_intact;
  std::printf("equal to the data written first: the copy %s, the region after its moves %s, sfdisk's %s\n",
              copy_intact ? "yes" : "NO", moved_intact ? "yes" : "NO", peer_intact ? "yes" : "NO");
  std::printf("ratios (ours / peer, medians): copy %.2f, move by 1 MiB %.2f, by one cylinder %.2f; "
              "with record / without %.2f\n",
              copy_ratio, move_ratios[0], move_ratios[1], record_ratio);
  bool held = true;
  for (size_t i = 0; i < move_ratios.size(); ++i) {
    const bool row_held = move_ratios[i] <= 1.0 && cpu_ratios[i] <= 1.0;
    std::printf("limit 1.0, move %s: wall %.2f, processor time %.2f: %s\n", i == 0 ? "by 1 MiB" : "by one cylinder",
                move_ratios[i], cpu_ratios[i], row_held ? "held" : "NOT held");
    held = held && row_held;
  }
  return intact && held ? 0 : 1;
}
