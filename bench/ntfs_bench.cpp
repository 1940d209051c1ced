// NTFS against the ntfs-3g tools on the same images in one run: a full check of a 2 GiB volume
// half full of files against `ntfsresize -i -f` (its info mode checks the volume the same way
// before it reports), a shrink of a 2 GiB volume whose ~500 MiB beyond the new end must move and
// a grow to 3 GiB against `ntfsresize -s`, and a format of an 8 GiB volume against `mkntfs -Q`.
// Usage: ntfs_bench [rounds] — per-run figures, memory peaks, then the ratios (ours / peer).
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "generic/iface.h"
#include "ntfs/fs_ntfs.h"
#include "tests/support/disk_image.h"
#include "tests/support/image_disk.h"
#include "tests/support/temp_dir.h"

using namespace resizer;
using namespace tabulon::test;
using namespace tabulon::bench;

namespace {

// A peer command timed, with its memory peak (largest resident set, KiB) kept across runs.
long g_peer_peak = 0;
double TimePeer(const std::string& command, const TempDir& dir) {
  const std::string peak_file = dir.file("peak");
  const double seconds =
      TimeShell("/usr/bin/time -f %M -o " + ShellQuote(peak_file) + " sh -c " + ShellQuote(command));
  std::ifstream in(peak_file);
  long kib = 0;
  if (in >> kib) g_peer_peak = std::max(g_peer_peak, kib);
  return seconds;
}


// This process's largest resident set, KiB.
long OwnPeakKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

partition_info Whole(ImageDisk& disk) {
  partition_info info;
  info.disk = &disk;
  info.sector_size = 512;
  info.size = disk.last_sector + 1;
  info.detect = 1;
  return info;
}

// 2 GiB NTFS with about 1 GiB in 4000 files of varied sizes in 80 directories.
std::string MakeHalfFullVolume(const TempDir& dir) {
  const std::string image = MakeImage(dir, "check.img", {2ull << 30, "", {}});
  Shell("mkntfs -Q -F -q " + ShellQuote(image));
  const std::string mp = dir.file("mnt");
  Shell("mkdir -p " + ShellQuote(mp) + " && ntfs-3g " + ShellQuote(image) + " " + ShellQuote(mp));
  const uint64_t total = WriteBenchTree(mp);
  Shell("umount " + ShellQuote(mp));
  std::printf("check volume: 2 GiB NTFS, %.2f GiB in 4000 files, 80 directories\n", total / double(1ull << 30));
  return image;
}

// 2 GiB NTFS: a 700 MiB placeholder written first and deleted after 1 GiB of files, so that
// about 500 MiB of them lie beyond 1.2 GiB.
std::string MakeShrinkVolume(const TempDir& dir) {
  const std::string image = MakeImage(dir, "shrink.img", {2ull << 30, "", {}});
  Shell("mkntfs -Q -F -q " + ShellQuote(image));
  const std::string mp = dir.file("mnt");
  Shell("mkdir -p " + ShellQuote(mp) + " && ntfs-3g " + ShellQuote(image) + " " + ShellQuote(mp));
  Shell("head -c 734003200 /dev/zero > " + ShellQuote(mp + "/placeholder"));
  for (int f = 0; f < 1024; ++f)
    std::ofstream(mp + "/file " + std::to_string(f), std::ios::binary) << std::string(1 << 20, static_cast<char>(f));
  Shell("rm " + ShellQuote(mp + "/placeholder") + " && umount " + ShellQuote(mp));
  return image;
}

// Resizes the whole image in place to `bytes` with the engine's processors.
bool OurResize(const std::string& image, uint64_t bytes) {
  CountingDisk disk(image);
  NTFSProcessor source, target;
  source.SetPartition(&disk, 512, 0, disk.last_sector + 1, nullptr, nullptr, nullptr);
  target.SetPartition(&disk, 512, 0, static_cast<uint32_t>(bytes / 512), nullptr, nullptr, nullptr);
  Message m = CatchToMessage([&] {
    source.Open();
    source.Check(false, false, nullptr);
    fs_params params;
    target.CalculateParameters(params, &source);
    target.CopyFrom(&source);
  });
  if (m) std::fprintf(stderr, "resize failed: %s\n", MessageText(m));
  return !m;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  RegisterNoFSProcessor();
  RegisterFileSystems();
  TempDir dir;

  const std::string volume = MakeHalfFullVolume(dir);
  const double check_ratio = CompareChecks(volume, rounds, "ntfsresize -i -f", [&](const std::string& command) { return TimePeer(command, dir); });
  if (check_ratio < 0) return 1;
  Shell("rm -f " + ShellQuote(volume));

  const std::string shrink = MakeShrinkVolume(dir);
  const std::string work = dir.file("work.img");
  const uint64_t small = 1200ull << 20, large = 3ull << 30;
  std::vector<double> ours_shrink, peer_shrink, ours_grow, peer_grow;
  for (int r = 0; r < rounds; ++r) {
    Shell("cp --sparse=always " + ShellQuote(shrink) + " " + ShellQuote(work));
    auto t0 = Clock::now();
    if (!OurResize(work, small)) return 1;
    ours_shrink.push_back(Seconds(Clock::now() - t0));
    Shell("truncate -s " + std::to_string(large) + " " + ShellQuote(work));
    t0 = Clock::now();
    if (!OurResize(work, large)) return 1;
    ours_grow.push_back(Seconds(Clock::now() - t0));
    Shell("ntfsfix -n " + ShellQuote(work));

    Shell("cp --sparse=always " + ShellQuote(shrink) + " " + ShellQuote(work));
    peer_shrink.push_back(TimePeer("echo y | ntfsresize -f -f -s " + std::to_string(small) + " " + ShellQuote(work), dir));
    Shell("truncate -s " + std::to_string(large) + " " + ShellQuote(work));
    peer_grow.push_back(TimePeer("echo y | ntfsresize -f -f -s " + std::to_string(large) + " " + ShellQuote(work), dir));
    std::printf("resize round %d: shrink ours %.3f s, ntfsresize %.3f s; grow ours %.3f s, ntfsresize %.3f s\n", r + 1,
                ours_shrink.back(), peer_shrink.back(), ours_grow.back(), peer_grow.back());
  }
  Shell("rm -f " + ShellQuote(shrink) + " " + ShellQuote(work));

  std::vector<double> ours_format, peer_format;
  double written_per_fs = 0;
  const std::string fresh = dir.file("format.img");
  for (int r = 0; r < rounds; ++r) {
    Shell("rm -f " + ShellQuote(fresh) + " && truncate -s 8G " + ShellQuote(fresh));
    {
      CountingDisk disk(fresh);
      partition_info info = Whole(disk);
      fs_params params;
      params.kind = FS_NTFS;
      const auto t0 = Clock::now();
      Message m = info.Format(params);
      ours_format.push_back(Seconds(Clock::now() - t0));
      if (m) {
        std::fprintf(stderr, "format failed: %s\n", MessageText(m));
        return 1;
      }
      written_per_fs = double(disk.sectors_written) / double(info.fs_size);
    }
    Shell("rm -f " + ShellQuote(fresh) + " && truncate -s 8G " + ShellQuote(fresh));
    peer_format.push_back(TimePeer("mkntfs -Q -F -q " + ShellQuote(fresh), dir));
    std::printf("format round %d: ours %.3f s, mkntfs -Q %.3f s\n", r + 1, ours_format.back(), peer_format.back());
  }
  std::printf("format: sectors written per file-system sector %.6f\n", written_per_fs);
  std::printf("memory peak: ours %ld KiB (whole process; copy buffers of at most 16 MiB), peers %ld KiB "
              "(largest single run)\n",
              OwnPeakKiB(), g_peer_peak);
  std::printf("ratio check (ours / ntfsresize -i -f): %.2f\n", check_ratio);
  std::printf("ratio shrink (ours / ntfsresize -s): %.2f\n", Median(ours_shrink) / Median(peer_shrink));
  std::printf("ratio grow (ours / ntfsresize -s): %.2f\n", Median(ours_grow) / Median(peer_grow));
  std::printf("ratio format (ours / mkntfs -Q): %.2f\n", Median(ours_format) / Median(peer_format));
  return 0;
}
