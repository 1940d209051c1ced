// Copy disk of a 2 GiB image whose partitions fill half of it, both sides whole processes: ours
// starts the engine on the source and the target, queues the copy, commits it and ends; the
// peer is dd copying the same bytes (each partition and the MiB with its table, one dd each, in
// one shell), not the whole image, which would be twice what ours copies. Each round
// starts from a fresh sparse target (untimed), each side's time ends when the target is flushed,
// the rounds alternate who goes first, and each side's last target is compared with the source.
// Usage: copy_disk_bench [rounds]                     at least 5
//        copy_disk_bench --ours copy SOURCE TARGET    our side of a round
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench/whole_process.h"
#include "engine/common/codes.h"
#include "engine/interface/engine_start.h"
#include "engine/interface/interface.h"
#include "engine/operations/journal.h"
#include "engine/operations/runner.h"
#include "program/move_record_folder.h"
#include "tests/support/disk_image.h"
#include "tests/support/temp_dir.h"

using namespace tabulon::test;
using namespace tabulon::bench;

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

// Our side: the program's path from start to a committed copy of disk 1 onto disk 2.
int OursCopy(const std::string& source, const std::string& target) {
  setenv("TABULON_DISKS", (source + ":" + target).c_str(), 1);
  // Its records go beside this run's images (HOME), as the program's start hands them down.
  HandDownMoveRecordFolder();
  RegisterFileSystems();
  EngineInit(0);
  EngineCommand(ENGINE_TMP, 0);  // queued, as the program does, for the commit to carry out
  EngineCommand(ENGINE_CUR_DISK, 2);
  EngineCommand(ENGINE_COPY_DISK, 1);
  if (EngineQuery(ENGINE_ERROR) || !JournalFirst()) {
    std::fprintf(stderr, "copy disk refused or not queued: %u\n", EngineQuery(ENGINE_ERROR));
    return 1;
  }
  operation_runner::Commit();
  const uint32_t error = EngineQuery(ENGINE_ERROR);
  if (error) std::fprintf(stderr, "copy disk failed: %u\n", error);
  EngineShutdown();
  return error ? 1 : 0;
}

// dd of the partitions only and of the MiB before each that holds its table (the master boot
// record, the logical's extended boot record), one dd per area.
std::vector<std::string> DdPartitions(const std::string& source, const std::string& target) {
  std::string cmd = "dd if=" + ShellQuote(source) + " of=" + ShellQuote(target) + " bs=1M count=1 conv=notrunc status=none";
  const Area logical_table{1574912, 2048};
  cmd += " && dd if=" + ShellQuote(source) + " of=" + ShellQuote(target) + " bs=1M skip=" +
         std::to_string(logical_table.start / 2048) + " seek=" + std::to_string(logical_table.start / 2048) +
         " count=1 conv=notrunc status=none";
  for (const Area& a : kAreas)
    cmd += " && dd if=" + ShellQuote(source) + " of=" + ShellQuote(target) + " bs=1M skip=" +
           std::to_string(a.start / 2048) + " seek=" + std::to_string(a.start / 2048) + " count=" +
           std::to_string(a.size / 2048) + " conv=notrunc status=none";
  return {"sh", "-c", cmd};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 4 && std::string(argv[1]) == kOursFlag && std::string(argv[2]) == "copy")
    return OursCopy(argv[3], argv[4]);
  const int rounds = std::max(5, argc > 1 ? std::atoi(argv[1]) : 5);
  TempDir dir;
  // Our process keeps any move record with this run's images.
  setenv("HOME", dir.path().c_str(), 1);
  const std::string source = MakeImage(dir, "source.img", {kDiskBytes, kLayout, {}});
  Fill(source);
  const std::string target = dir.file("target.img");
  auto fresh_target = [&] {
    RunCommand("rm -f " + ShellQuote(target));
    MakeImage(dir, "target.img", {kDiskBytes, "label: dos\n", {}});
    FlushFile(target);
  };
  auto equal_to_source = [&] {
    int rc = 0;
    RunCommand("cmp " + ShellQuote(source) + " " + ShellQuote(target), &rc);
    return rc == 0;
  };
  Side ours{"tabulon", fresh_target, [&] { return RunProcess(OursArgv({"copy", source, target}), target); }, {}, 0};
  Side peer{"dd partitions", fresh_target, [&] { return RunProcess(DdPartitions(source, target), target); }, {}, 0};
  // One untimed run of each warms the page cache.
  for (Side* side : {&ours, &peer}) {
    side->prepare();
    if (!side->run().ok || !equal_to_source()) {
      std::fprintf(stderr, "%s: the target is not the source\n", side->name.c_str());
      return 1;
    }
  }
  Alternate(rounds, ours, peer);
  const bool last_equal = equal_to_source();
  PrintComparison("copy disk, 1 GiB of partitions on a 2 GiB disk", ours, peer);
  std::printf("used data 1 GiB: ours %.0f MiB/s, dd %.0f MiB/s (medians); last target equal to source: %s\n",
              1024 / Summarise(ours.seconds).median, 1024 / Summarise(peer.seconds).median,
              last_equal ? "yes" : "NO");
  return last_equal ? 0 : 1;
}
