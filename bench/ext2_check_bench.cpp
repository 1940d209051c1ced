// Full check of a 2 GiB ext3 volume filled by debugfs (about 1 GiB of files in 300 directories),
// against `e2fsck -fn` on the same image in the same run.
// Usage: ext2_check_bench [rounds] — per-round times, memory peaks, and last the ratio (ours / e2fsck).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "generic/iface.h"
#include "tests/support/disk_image.h"
#include "tests/support/image_disk.h"
#include "tests/support/temp_dir.h"

using namespace resizer;
using namespace tabulon::test;

namespace {

// Builds one ext3 image, then times this program's own check and e2fsck on it, round after round.
// MakeVolume runs shell tools to fill the image, Ours checks it inside this process, and Peer runs
// e2fsck as a child. Both return seconds, which main pairs into one ratio per round. A failed
// command or a check that reports a problem ends the process with status 1, so the printed figures
// come from checks that passed.
double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

void Must(const std::string& command) {
  int rc = 0;
  std::string out = RunCommand(command + " 2>&1", &rc);
  if (rc != 0) {
    std::fprintf(stderr, "%s failed:\n%s\n", command.c_str(), out.c_str());
    std::exit(1);
  }
}

std::string MakeVolume(const TempDir& dir) {
  const std::string volume = dir.file("ext3.img");
  Must("truncate -s 2G " + ShellQuote(volume));
  Must("mke2fs -q -F -t ext3 -b 4096 -I 128 -O ^resize_inode,^dir_index " + ShellQuote(volume));
  // Files of 3 sizes from one random pool; 300 directories of 12 files, and 4 large files.
  const std::string pool = dir.file("pool");
  Must("head -c 64M /dev/urandom > " + ShellQuote(pool));
  for (int size : {4096, 70000, 900000}) Must("head -c " + std::to_string(size) + " " + ShellQuote(pool) + " > " + ShellQuote(dir.file("f" + std::to_string(size))));
  std::string script;
  for (int d = 0; d < 300; ++d) {
    script += "mkdir d" + std::to_string(d) + "\n";
    for (int f = 0; f < 12; ++f) {
      // Each directory gets four files of each size, 4 * (900000 + 70000 + 4096) = 3,896,384
      // bytes, so 300 directories hold 1,168,915,200 bytes before the large files.
      const int size = f % 3 == 0 ? 900000 : f % 3 == 1 ? 70000 : 4096;
      script += "write " + dir.file("f" + std::to_string(size)) + " d" + std::to_string(d) + "/f" + std::to_string(f) + "\n";
    }
  }
  for (int i = 0; i < 4; ++i) script += "write " + pool + " big" + std::to_string(i) + "\n";
  const std::string file = dir.file("fill.debugfs");
  FILE* out = std::fopen(file.c_str(), "w");
  std::fputs(script.c_str(), out);
  // Closing flushes the script to disk, which must happen before debugfs opens it by name.
  std::fclose(out);
  Must("debugfs -w -f " + ShellQuote(file) + " " + ShellQuote(volume) + " >/dev/null");
  return volume;
}

long PeakKiB(int who) {
  rusage usage{};
  getrusage(who, &usage);
  // On Linux this is a high-water mark in KiB: it never falls, so a baseline has to be read before
  // the work it is compared with.
  return usage.ru_maxrss;
}

double Ours(const std::string& volume) {
  ImageDisk disk(volume);
  partition_info info;
  info.disk = &disk;
  info.sector_size = 512;
  // last_sector is an index counted from 0, so the sector count is one more.
  info.size = disk.last_sector + 1;
  info.fs = FS_EXT3;
  // Only Check is timed; opening the image and filling in info stay outside the clock.
  auto t0 = std::chrono::steady_clock::now();
  Message m = info.Check();
  auto t1 = std::chrono::steady_clock::now();
  if (m) {
    std::fprintf(stderr, "check failed: %s\n", MessageText(m));
    std::exit(1);
  }
  static bool told = false;
  if (!told) {
    told = true;
    std::printf("volume: %u of %u blocks used, %u files, %u directories, %llu bytes of file data\n",
                info.blocks - info.blocks_free, info.blocks, info.files, info.dirs,
                static_cast<unsigned long long>(info.useful));
  }
  return Seconds(t1 - t0);
}

long peer_peak_kib = 0;

// e2fsck as a direct child, so that its own memory peak is known.
double Peer(const std::string& volume) {
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execlp("e2fsck", "e2fsck", "-fn", volume.c_str(), static_cast<char*>(nullptr));
    // Reached only if execlp fails. _exit leaves the stdio buffers copied from the parent
    // unflushed, and status 127 makes the parent stop the run.
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  // wait4 reports the usage of this one child, whereas RUSAGE_CHILDREN would also cover the shell
  // commands that built the volume.
  wait4(pid, &status, 0, &usage);
  auto t1 = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "e2fsck -fn found problems\n");
    std::exit(1);
  }
  peer_peak_kib = std::max(peer_peak_kib, usage.ru_maxrss);
  return Seconds(t1 - t0);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  // Needs at least one value, which main ensures by running one round or more. With an even count
  // it takes the upper middle: of four values, the third smallest.
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  RegisterNoFSProcessor();
  RegisterFileSystems();
  TempDir dir;
  const std::string volume = MakeVolume(dir);
  const long base = PeakKiB(RUSAGE_SELF);
  Ours(volume);  // warms the page cache for both
  Peer(volume);
  std::vector<double> ratio;
  for (int r = 0; r < rounds; ++r) {
    double ours, peer;
    // Swapping the order each round keeps either side from always running second.
    if (r % 2 == 0) {
      ours = Ours(volume);
      peer = Peer(volume);
    } else {
      peer = Peer(volume);
      ours = Ours(volume);
    }
    std::printf("round %d: check ours %.3fs, e2fsck -fn %.3fs\n", r + 1, ours, peer);
    ratio.push_back(ours / peer);
  }
  std::printf("memory peak: ours %ld KiB (process %ld KiB before the first check), e2fsck %ld KiB\n",
              PeakKiB(RUSAGE_SELF), base, peer_peak_kib);
  std::printf("time ratio ours/e2fsck -fn (median): %.2f\n", Median(ratio));
  return 0;
}
