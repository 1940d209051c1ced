// ReiserFS 3.6 on a 512 MiB volume with 4 KiB blocks, filled by the kernel's driver in a qemu
// guest (about 130 MiB of files, most of them above a removed 200 MiB filler), against the
// reiserfsprogs tools on copies of the same image in the same run:
//   check   full check                vs  reiserfsck --check
//   shrink  to the used size + 8 MiB  vs  resize_reiserfs -s
//   grow    to 768 MiB                vs  resize_reiserfs
// Our shrink and grow include the full check that precedes every copy. Every result is judged
// clean by reiserfsck --check before its time counts.
// Usage: reiserfs_bench FIXTURE_SCRIPT [rounds] — per-round times, and last the ratios (ours / peer).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "generic/iface.h"
#include "tests/support/disk_image.h"
#include "tests/support/image_disk.h"
#include "tests/support/temp_dir.h"

using namespace resizer;
using namespace tabulon::test;
using tabulon::bench::Median;
using tabulon::bench::Seconds;
using tabulon::bench::Shell;

namespace {

constexpr uint32_t kVolumeSectors = 512 * 2048;
constexpr uint32_t kGrownSectors = 768 * 2048;

void Clean(const std::string& volume) {
  const std::string out = RunCommand("yes Yes | reiserfsck --check " + ShellQuote(volume) + " 2>&1");
  if (out.find("No corruptions found") == std::string::npos || out.find("fixed") != std::string::npos) {
    std::fprintf(stderr, "reiserfsck finds damage on %s:\n%s\n", volume.c_str(), out.c_str());
    std::exit(1);
  }
}

// A reiserfsprogs tool through the shell (it asks for a confirmation), timed as a whole process.
double Peer(const std::string& command) {
  auto t0 = std::chrono::steady_clock::now();
  Shell(command);
  return Seconds(std::chrono::steady_clock::now() - t0);
}

partition_info Whole(ImageDisk& disk, uint32_t sectors) {
  partition_info info;
  info.disk = &disk;
  info.sector_size = 512;
  info.size = sectors;
  info.fs = FS_REISERFS;
  return info;
}

partition_info OursCheck(const std::string& volume, double* seconds) {
  ImageDisk disk(volume);
  partition_info info = Whole(disk, kVolumeSectors);
  auto t0 = std::chrono::steady_clock::now();
  Message m = info.Check();
  *seconds = Seconds(std::chrono::steady_clock::now() - t0);
  if (m) {
    std::fprintf(stderr, "check failed: %s\n", MessageText(m));
    std::exit(1);
  }
  info.disk = nullptr;
  return info;
}

double OursResize(const std::string& volume, uint32_t sectors) {
  ImageDisk disk(volume);
  partition_info source = Whole(disk, kVolumeSectors);
  partition_info destination = Whole(disk, sectors);
  return tabulon::bench::TimedResizeInPlace(volume, source, destination, FS_REISERFS);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: reiserfs_bench FIXTURE_SCRIPT [rounds]\n");
    return 2;
  }
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  RegisterNoFSProcessor();
  RegisterFileSystems();
  TempDir dir;
  Shell("FIXTURE_MIB=512 FIXTURE_FILLER_MIB=200 FIXTURE_BULK_MIB=120 " + ShellQuote(argv[1]) + " fill " +
       ShellQuote(dir.path()));
  const std::string volume = dir.file("v36.img");
  double unused = 0;
  const partition_info info = OursCheck(volume, &unused);  // warms the page cache for both
  Clean(volume);
  const uint32_t shrunk = ((info.blocks - info.blocks_free) / 256 + 8) * 2048;
  std::printf("volume: %u of %u blocks used, %u files, %u directories, %llu bytes of file data, safe shrink %u MiB, "
              "shrink to %u MiB\n",
              info.blocks - info.blocks_free, info.blocks, info.files, info.dirs,
              static_cast<unsigned long long>(info.useful), info.safe_shrink_size / 2048, shrunk / 2048);
  const std::string ours = dir.file("ours.img"), peer = dir.file("peer.img");
  std::vector<double> check_ratio, shrink_ratio, grow_ratio;
  for (int r = 0; r < rounds; ++r) {
    double our_check = 0;
    OursCheck(volume, &our_check);
    const double peer_check = Peer("yes Yes | reiserfsck --check " + ShellQuote(volume));
    tabulon::bench::FreshCopy(volume, ours, uint64_t{kVolumeSectors} * 512);
    tabulon::bench::FreshCopy(volume, peer, uint64_t{kVolumeSectors} * 512);
    // Each side goes first in every other round: whatever the first run leaves behind in the
    // caches falls on both alike.
    const bool ours_first = r % 2 == 0;
    const std::string peer_shrink_command =
        "yes y | resize_reiserfs -f -s " + std::to_string(shrunk / 2048) + "M " + ShellQuote(peer);
    double peer_shrink = ours_first ? 0 : Peer(peer_shrink_command);
    const double our_shrink = OursResize(ours, shrunk);
    if (ours_first) peer_shrink = Peer(peer_shrink_command);
    Clean(ours);
    Clean(peer);
    tabulon::bench::FreshCopy(volume, ours, uint64_t{kGrownSectors} * 512);
    tabulon::bench::FreshCopy(volume, peer, uint64_t{kGrownSectors} * 512);
    const std::string peer_grow_command = "yes y | resize_reiserfs -f " + ShellQuote(peer);
    double peer_grow = ours_first ? 0 : Peer(peer_grow_command);
    const double our_grow = OursResize(ours, kGrownSectors);
    if (ours_first) peer_grow = Peer(peer_grow_command);
    Clean(ours);
    Clean(peer);
    std::printf("round %d: check ours %.3fs reiserfsck --check %.3fs; shrink ours %.2fs resize_reiserfs %.2fs; "
                "grow ours %.3fs resize_reiserfs %.3fs\n",
                r + 1, our_check, peer_check, our_shrink, peer_shrink, our_grow, peer_grow);
    check_ratio.push_back(our_check / peer_check);
    shrink_ratio.push_back(our_shrink / peer_shrink);
    grow_ratio.push_back(our_grow / peer_grow);
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("memory peak: ours %ld KiB\n", usage.ru_maxrss);
  std::printf("time ratio ours/peer (median): check %.2f, shrink %.2f, grow %.2f\n", Median(check_ratio),
              Median(shrink_ratio), Median(grow_ratio));
  return 0;
}
