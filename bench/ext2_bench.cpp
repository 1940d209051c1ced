// ext3 on a 2 GiB volume with 4 KiB blocks, about 1 GiB of files of which about 340 MiB lie past
// the shrunken end, against the e2fsprogs tools on copies of the same image in the same run:
//   check   full check               vs  e2fsck -fn
//   shrink  to 1400 MiB, relocating  vs  resize2fs -f
//   grow    to 3 GiB                 vs  resize2fs -f
// Our shrink and grow include the full check that precedes every copy. Every result is judged
// clean by e2fsck -fn before its time counts.
// Usage: ext2_bench [rounds] — per-round times, memory peaks, and last the ratios (ours / peer).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_stats.h"
#include "bench/bench_support.h"
#include "generic/iface.h"
#include "tests/support/disk_image.h"
#include "tests/support/image_disk.h"
#include "tests/support/temp_dir.h"

using namespace resizer;
using namespace tabulon::test;

namespace {

constexpr uint32_t kVolumeSectors = 2048 * 2048;  // 2 GiB
constexpr uint32_t kShrunkSectors = 1400 * 2048;  // 1400 MiB
constexpr uint32_t kGrownSectors = 3072 * 2048;   // 3 GiB

void Must(const std::string& command) {
  int rc = 0;
  std::string out = RunCommand(command + " 2>&1", &rc);
  if (rc != 0) {
    std::fprintf(stderr, "%s failed:\n%s\n", command.c_str(), out.c_str());
    std::exit(1);
  }
}

// 520 MiB of files at the start, a filler up to about 1400 MiB, 340 MiB of files above it, then
// the filler is removed: a shrink to 1400 MiB has to move the last files down.
std::string MakeVolume(const TempDir& dir) {
  const std::string volume = dir.file("ext3.img");
  Must("truncate -s " + std::to_string(uint64_t{kVolumeSectors} * 512) + " " + ShellQuote(volume));
  Must("mke2fs -q -F -t ext3 -b 4096 -I 128 -O ^resize_inode,^dir_index " + ShellQuote(volume));
  const std::string pool = dir.file("pool");
  Must("head -c 20M /dev/urandom > " + ShellQuote(pool));
  auto sized = [&](int size) {
    std::string name = "f";
    name += std::to_string(size);
    return dir.file(name);
  };
  for (int size : {4096, 70000, 900000})
    Must("head -c " + std::to_string(size) + " " + ShellQuote(pool) + " > " + ShellQuote(sized(size)));
  const std::string filler = dir.file("filler");
  Must("head -c 880M /dev/urandom > " + ShellQuote(filler));
  std::string script;
  auto files = [&](int dirs, const std::string& prefix) {
    for (int d = 0; d < dirs; ++d) {
      const std::string name = prefix + std::to_string(d);
      script += "mkdir " + name + "\n";
      for (int f = 0; f < 12; ++f) {
        const int size = f % 3 == 0 ? 900000 : f % 3 == 1 ? 70000 : 4096;
        script += "write " + sized(size) + " " + name + "/f" + std::to_string(f) + "\n";
      }
      script += "write " + pool + " " + name + "/pool\n";
    }
  };
  files(20, "low");
  script += "write " + filler + " filler\n";
  files(13, "high");
  script += "rm filler\n";
  const std::string file = dir.file("fill.debugfs");
  FILE* out = std::fopen(file.c_str(), "w");
  std::fputs(script.c_str(), out);
  std::fclose(out);
  Must("debugfs -w -f " + ShellQuote(file) + " " + ShellQuote(volume) + " >/dev/null");
  Must("e2fsck -fn " + ShellQuote(volume));
  return volume;
}

// A tool of e2fsprogs as a direct child, so that its own memory peak is known.
long peer_peak_kib = 0;
double Peer(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  auto t1 = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", args[0].c_str());
    std::exit(1);
  }
  peer_peak_kib = std::max(peer_peak_kib, usage.ru_maxrss);
  return Seconds(t1 - t0);
}

partition_info Whole(ImageDisk& disk, uint32_t sectors) {
  partition_info info;
  info.disk = &disk;
  info.sector_size = 512;
  info.size = sectors;
  info.fs = FS_EXT3;
  return info;
}

double OursCheck(const std::string& volume, bool tell) {
  ImageDisk disk(volume);
  partition_info info = Whole(disk, kVolumeSectors);
  auto t0 = std::chrono::steady_clock::now();
  Message m = info.Check();
  auto t1 = std::chrono::steady_clock::now();
  if (m) {
    std::fprintf(stderr, "check failed: %s\n", MessageText(m));
    std::exit(1);
  }
  if (tell)
    std::printf("volume: %u of %u blocks used, %u files, %u directories, %llu bytes of file data, safe shrink %u MiB\n",
                info.blocks - info.blocks_free, info.blocks, info.files, info.dirs,
                static_cast<unsigned long long>(info.useful), info.safe_shrink_size / 2048);
  return Seconds(t1 - t0);
}

double OursResize(const std::string& volume, uint32_t sectors, uint64_t* written) {
  ImageDisk disk(volume);
  partition_info source = Whole(disk, kVolumeSectors);
  partition_info destination = Whole(disk, sectors);
  destination.fs = FS_NONE;
  const double seconds = tabulon::bench::TimedResizeInPlace(volume, source, destination, FS_EXT3);
  *written = disk.writes;
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  RegisterNoFSProcessor();
  RegisterFileSystems();
  TempDir dir;
  const std::string volume = MakeVolume(dir);
  OursCheck(volume, true);  // warms the page cache for both
  Peer({"e2fsck", "-fn", volume});
  const long base = [] {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
  }();
  const std::string ours = dir.file("ours.img"), peer = dir.file("peer.img");
  std::vector<double> check_ratio, shrink_ratio, grow_ratio;
  for (int r = 0; r < rounds; ++r) {
    const double our_check = OursCheck(volume, false);
    const double peer_check = Peer({"e2fsck", "-fn", volume});
    uint64_t written = 0;
    tabulon::bench::FreshCopy(volume, ours, uint64_t{kVolumeSectors} * 512);
    tabulon::bench::FreshCopy(volume, peer, uint64_t{kVolumeSectors} * 512);
    const double our_shrink = OursResize(ours, kShrunkSectors, &written);
    const double peer_shrink = Peer({"resize2fs", "-f", peer, std::to_string(kShrunkSectors / 2048) + "M"});
    Must("e2fsck -fn " + ShellQuote(ours) + " && e2fsck -fn " + ShellQuote(peer));
    const uint64_t shrink_written = written;
    tabulon::bench::FreshCopy(volume, ours, uint64_t{kGrownSectors} * 512);
    tabulon::bench::FreshCopy(volume, peer, uint64_t{kGrownSectors} * 512);
    const double our_grow = OursResize(ours, kGrownSectors, &written);
    const double peer_grow = Peer({"resize2fs", "-f", peer});
    Must("e2fsck -fn " + ShellQuote(ours) + " && e2fsck -fn " + ShellQuote(peer));
    std::printf(
        "round %d: check ours %.3fs e2fsck -fn %.3fs; shrink ours %.2fs resize2fs %.2fs (we wrote %.0f MiB); "
        "grow ours %.2fs resize2fs %.2fs\n",
        r + 1, our_check, peer_check, our_shrink, peer_shrink, double(shrink_written) / 2048, our_grow, peer_grow);
    check_ratio.push_back(our_check / peer_check);
    shrink_ratio.push_back(our_shrink / peer_shrink);
    grow_ratio.push_back(our_grow / peer_grow);
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("memory peak: ours %ld KiB (process %ld KiB before the timed runs), e2fsprogs tools %ld KiB\n",
              usage.ru_maxrss, base, peer_peak_kib);
  std::printf("time ratio ours/peer (median): check %.2f, shrink %.2f, grow %.2f\n", Median(check_ratio),
              Median(shrink_ratio), Median(grow_ratio));
  return 0;
}
