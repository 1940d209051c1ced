// Overlapping move of a 1 GiB raw partition by one cylinder, both sides whole processes: ours
// starts the engine on the image, queues the move through the numbered interface, commits and
// ends; the peer is `sfdisk --move-data --move-use-fsync` (a flush after each of its writes)
// moving the same partition of an identical image by the same amount. Each side's time ends
// when its image is flushed, the rounds alternate who goes first, and every moved partition is
// compared with the source. Both the wall time and the processor time must be at most the peer's.
// Then, in this process on the same bytes, what the proof of every moved sector costs beside a
// copy of them: the newest form against the one before it and memcpy (figures, not a limit).
// Usage: move_bench [rounds]                   at least 5; prints median and spread, then the ratio
//        move_bench --ours move IMAGE          our side of a round
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/whole_process.h"
#include "engine/common/codes.h"
#include "engine/interface/engine_start.h"
#include "engine/interface/interface.h"
#include "engine/operations/runner.h"
#include "generic/move/move_record.h"
#include "program/move_record_folder.h"
#include "tests/support/disk_image.h"

using namespace tabulon::test;
using namespace tabulon::bench;

namespace {

constexpr uint32_t kCylinder = 255 * 63;
constexpr uint32_t kSize = 131 * kCylinder;  // about 1 GiB, whole cylinders

void Fill(const std::string& image) {
  int fd = ::open(image.c_str(), O_WRONLY);
  std::mt19937_64 gen(7);
  std::vector<uint64_t> chunk((1u << 20) / 8);
  for (uint64_t off = 0; off < uint64_t{kSize} * 512; off += chunk.size() * 8) {
    for (auto& v : chunk) v = gen();
    const uint64_t n = std::min<uint64_t>(chunk.size() * 8, uint64_t{kSize} * 512 - off);
    if (::pwrite(fd, chunk.data(), n, static_cast<off_t>(uint64_t{kCylinder} * 512 + off)) != static_cast<ssize_t>(n))
      std::exit(2);
  }
  ::fsync(fd);
  ::close(fd);
}

void Copy(const std::string& from, const std::string& to) {
  int rc = 0;
  RunCommand("cp --sparse=always " + ShellQuote(from) + " " + ShellQuote(to), &rc);
  if (rc != 0) std::exit(2);
  FlushFile(to);
}

// Our side: the program's path from start to a committed move.
int OursMove(const std::string& image) {
  setenv("TABULON_DISKS", image.c_str(), 1);
  // Its records go beside this run's images (HOME), as the program's start hands them down.
  HandDownMoveRecordFolder();
  RegisterFileSystems();
  EngineInit(0);
  EngineCommand(ENGINE_CUR_DISK, 1);
  EngineCommand(ENGINE_HOLDER, 0);
  uint32_t id = 0;
  for (EngineCommand(ENGINE_NEXT_DISK, 0); EngineQuery(ENGINE_HOLDER) && !id; EngineCommand(ENGINE_NEXT_DISK, 0))
    if (EngineQuery(ENGINE_IS_PARTITION)) id = EngineQuery(ENGINE_ID);
  EngineCommand(ENGINE_FLUSH, 0);
  EngineCommand(ENGINE_TMP, 0);
  EngineCommand(ENGINE_OP_MARK, EngineStepName(u"move"));
  EngineCommand(ENGINE_ID, id);
  EngineCommand(ENGINE_CONTEXT, 0);
  EngineCommand(ENGINE_FS, 0);
  EngineCommand(ENGINE_BEGIN, EngineQuery(ENGINE_BEGIN) + kCylinder);
  EngineCommand(ENGINE_TMP, 1);
  EngineCommand(ENGINE_FLUSH, 0);
  operation_runner::Commit();
  const uint32_t error = EngineQuery(ENGINE_ERROR);
  EngineShutdown();
  if (error) std::fprintf(stderr, "the move failed: error %u\n", error);
  return error ? 1 : 0;
}

// Seconds for 1 GiB of work done a MiB at a time over the same buffer, the best of three.
template <typename Work>
double SecondsPerGiB(Work work) {
  double best = 1e9;
  for (int round = 0; round < 3; ++round) {
    const auto start = std::chrono::steady_clock::now();
    for (int mib = 0; mib < 1024; ++mib) work(mib);
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

void PrintProofCost() {
  std::vector<uint8_t> bytes(1u << 20), copy(bytes.size());
  std::mt19937_64 gen(11);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(gen());
  volatile uint64_t sink = 0;
  const uint32_t sectors = static_cast<uint32_t>(bytes.size() / 512);
  const double wide = SecondsPerGiB([&](int mib) {
    sink = sink + resizer::SectorsProof(resizer::kProofWide, uint64_t(mib) * sectors, bytes.data(), sectors, 512);
  });
  const double lanes = SecondsPerGiB([&](int mib) {
    sink = sink + resizer::SectorsProof(resizer::kProofLanes, uint64_t(mib) * sectors, bytes.data(), sectors, 512);
  });
  const double memcpy_s = SecondsPerGiB([&](int mib) {
    std::memcpy(copy.data(), bytes.data(), bytes.size());
    sink = sink + copy[static_cast<size_t>(mib)];
  });
  std::printf("proof of 1 GiB in 1 MiB pieces: newest form %.3f s, the form before it %.3f s, memcpy %.3f s "
              "(newest / memcpy %.2f)\n",
              wide, lanes, memcpy_s, wide / std::max(1e-9, memcpy_s));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 3 && std::string(argv[1]) == kOursFlag && std::string(argv[2]) == "move") return OursMove(argv[3]);
  const int rounds = std::max(5, argc > 1 ? std::atoi(argv[1]) : 5);
  TempDir dir;
  // Our process keeps its move records with this run's images.
  setenv("HOME", dir.path().c_str(), 1);
  std::string base = MakeImage(dir, "base.img",
                               {3ull << 30, "label: dos\nstart=" + std::to_string(kCylinder) + ", size=" +
                                                std::to_string(kSize) + ", type=83\n",
                                {}});
  Fill(base);
  const std::string data = SectorsSha256(base, kCylinder, kSize);
  const std::string ours_image = dir.file("ours.img"), peer_image = dir.file("peer.img");
  const std::string script = dir.file("move.sfdisk");
  std::ofstream(script) << "+" << kCylinder << ",\n";
  auto moved_intact = [&](const std::string& image, const char* who) {
    if (SectorsSha256(image, 2 * kCylinder, kSize) == data) return;
    std::fprintf(stderr, "%s: moved data differs from the source\n", who);
    std::exit(1);
  };
  Side ours{"tabulon", [&] { Copy(base, ours_image); },
            [&] {
              ProcessRun run = RunProcess(OursArgv({"move", ours_image}), ours_image);
              if (run.ok) moved_intact(ours_image, "ours");
              return run;
            },
            {}, 0};
  Side peer{"sfdisk",
            [&] { Copy(base, peer_image); },
            [&] {
              ProcessRun run = RunProcess({"sfdisk", "-q", "--no-reread", "--no-tell-kernel", "--move-data",
                                           "--move-use-fsync", peer_image, "-N", "1"},
                                          peer_image, false, script);
              if (run.ok) moved_intact(peer_image, "sfdisk");
              return run;
            },
            {}, 0};
  Alternate(rounds, ours, peer);
  const double ratio = PrintComparison("overlapping move of 1 GiB by one cylinder", ours, peer);
  // The processor time as well: on a shared machine the wall time of both waits on the disk and
  // the load, where the work of each side (the proof of every moved sector is ours) shows here.
  const double cpu = Summarise(ours.cpu).median / std::max(1e-9, Summarise(peer.cpu).median);
  PrintProofCost();
  std::printf("limit 1.0: wall %.2f %s, processor time %.2f %s\n", ratio, ratio <= 1.0 ? "held" : "NOT held", cpu,
              cpu <= 1.0 ? "held" : "NOT held");
  return ratio <= 1.0 && cpu <= 1.0 ? 0 : 1;
}
