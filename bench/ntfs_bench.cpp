// NTFS against the ntfs-3g tools on the same images in one run: a full check of a 2 GiB volume
// half full of files against `ntfsresize -i -f` (its info mode checks the volume the same way
// before it reports), a shrink of a 2 GiB volume whose ~500 MiB beyond the new end must move and
// a grow to 3 GiB against `ntfsresize -s`, the same shrink to just above the smallest size (a
// packing copy that keeps each old sector it overwrites) against itself without a record, and a format of an 8 GiB volume against `mkntfs -Q`.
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
#include "generic/move_record.h"
#include "ntfs/fs_ntfs.h"
#include "tests/support/disk_image.h"
#include "tests/support/image_disk.h"
#include "tests/support/ntfs_mount.h"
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
  Shell("mkdir -p " + ShellQuote(mp));
  uint64_t total = 0;
  {
    NtfsMount mount(image, mp);
    total = WriteBenchTree(mp);
  }
  std::printf("check volume: 2 GiB NTFS, %.2f GiB in 4000 files, 80 directories\n", total / double(1ull << 30));
  return image;
}

// 2 GiB NTFS: a 700 MiB placeholder written first and deleted after 1 GiB of files, so that
// about 500 MiB of them lie beyond 1.2 GiB.
std::string MakeShrinkVolume(const TempDir& dir) {
  const std::string image = MakeImage(dir, "shrink.img", {2ull << 30, "", {}});
  Shell("mkntfs -Q -F -q " + ShellQuote(image));
  const std::string mp = dir.file("mnt");
  Shell("mkdir -p " + ShellQuote(mp));
  NtfsMount mount(image, mp);
  Shell("head -c 734003200 /dev/zero > " + ShellQuote(mp + "/placeholder"));
  for (int f = 0; f < 1024; ++f)
    std::ofstream(mp + "/file " + std::to_string(f), std::ios::binary) << std::string(1 << 20, static_cast<char>(f));
  Shell("rm " + ShellQuote(mp + "/placeholder"));
  return image;
}

// Resizes the whole image in place to `bytes` with the engine's processors; with an identity
// the disk keeps a progress record (a packing shrink then keeps every old sector it overwrites).
bool OurResize(const std::string& image, uint64_t bytes, const std::string& identity = "", uint64_t* read = nullptr) {
  CountingDisk disk(image);
  disk.identity = identity;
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
  if (read) *read = disk.sectors_read;
  return !m;
}

// The smallest size the engine shrinks the whole image to, in bytes.
uint64_t SmallestBytes(const std::string& image) {
  CountingDisk disk(image);
  NTFSProcessor source, target;
  source.SetPartition(&disk, 512, 0, disk.last_sector + 1, nullptr, nullptr, nullptr);
  target.SetPartition(&disk, 512, 0, disk.last_sector + 1, nullptr, nullptr, nullptr);
  Message m = CatchToMessage([&] {
    source.Open();
    source.Check(false, false, nullptr);
    fs_params params;
    params.minimal = 1;
    target.CalculateParameters(params, &source);
  });
  return m ? 0 : uint64_t{target.fs_size} * 512;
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
    FreshCopy(shrink, work, 2ull << 30);
    auto t0 = Clock::now();
    if (!OurResize(work, small)) return 1;
    ours_shrink.push_back(Seconds(Clock::now() - t0));
    Shell("truncate -s " + std::to_string(large) + " " + ShellQuote(work));
    t0 = Clock::now();
    if (!OurResize(work, large)) return 1;
    ours_grow.push_back(Seconds(Clock::now() - t0));
    Shell("ntfsfix -n " + ShellQuote(work));

    FreshCopy(shrink, work, 2ull << 30);
    peer_shrink.push_back(TimePeer("echo y | ntfsresize -f -f -s " + std::to_string(small) + " " + ShellQuote(work), dir));
    Shell("truncate -s " + std::to_string(large) + " " + ShellQuote(work));
    peer_grow.push_back(TimePeer("echo y | ntfsresize -f -f -s " + std::to_string(large) + " " + ShellQuote(work), dir));
    std::printf("resize round %d: shrink ours %.3f s, ntfsresize %.3f s; grow ours %.3f s, ntfsresize %.3f s\n", r + 1,
                ours_shrink.back(), peer_shrink.back(), ours_grow.back(), peer_grow.back());
  }
  // Near the smallest size there is no room for a second $MFT: the clusters are packed over the
  // old ones, each old sector kept beside the progress record first; without a record (a disk
  // with no identity) nothing is kept, which shows what the keeping costs. `ntfsresize -s` to
  // this size came back within a tenth of a second, far too soon to have moved the data, so it
  // has no figure here.
  SetMoveRecordFolder(dir.file("moves"));
  const uint64_t near = SmallestBytes(shrink) + 64 * 4096;
  std::vector<double> ours_near, unkept_near;
  double kept_mib = 0;
  for (int r = 0; r < rounds && near > 64 * 4096; ++r) {
    FreshCopy(shrink, work, 2ull << 30);
    uint64_t read_kept = 0, read_unkept = 0;
    auto t0 = Clock::now();
    if (!OurResize(work, near, "bench-near", &read_kept)) return 1;
    ours_near.push_back(Seconds(Clock::now() - t0));
    // The image ends where the smaller partition would: the tools look for the backup boot
    // sector at its end.
    Shell("truncate -s " + std::to_string(near) + " " + ShellQuote(work) + " && ntfsfix -n " + ShellQuote(work));
    FreshCopy(shrink, work, 2ull << 30);
    t0 = Clock::now();
    if (!OurResize(work, near, "", &read_unkept)) return 1;
    unkept_near.push_back(Seconds(Clock::now() - t0));
    // Each kept sector is read once more before it is written over.
    kept_mib = (read_kept - std::min(read_kept, read_unkept)) / 2048.0;
    std::printf("near-smallest shrink round %d (to %llu MiB, %.0f MiB kept): ours %.3f s, ours without a record "
                "%.3f s\n",
                r + 1, static_cast<unsigned long long>(near >> 20), kept_mib, ours_near.back(), unkept_near.back());
  }
  SetMoveRecordFolder("");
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
  if (!ours_near.empty()) {
    std::printf("ratio near-smallest shrink (ours / ours without a record): %.2f\n",
                Median(ours_near) / Median(unkept_near));
  }
  std::printf("ratio format (ours / mkntfs -Q): %.2f\n", Median(ours_format) / Median(peer_format));
  return 0;
}
