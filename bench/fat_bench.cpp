// FAT against dosfstools on the same images in one run: a full check of a 2 GiB FAT32 volume
// half full of files against `fsck.fat -n`, and a format of an 8 GiB FAT32 volume against
// `mkfs.fat -F 32`. Usage: fat_bench [rounds] — per-run figures, then the ratios (ours / peer).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "generic/iface.h"
#include "tests/support/disk_image.h"
#include "tests/support/image_disk.h"
#include "tests/support/record.h"
#include "tests/support/temp_dir.h"

using namespace resizer;
using namespace tabulon::test;
using namespace tabulon::bench;

namespace {


partition_info Whole(ImageDisk& disk) {
  partition_info info = Place(disk, 0, disk.last_sector + 1);
  info.detect = 1;
  return info;
}

// 2 GiB FAT32 with about 1 GiB in 4000 files of varied sizes in 80 directories.
std::string MakeHalfFullVolume(const TempDir& dir) {
  const std::string image = MakeImage(dir, "check.img", {2ull << 30, "", {}});
  Shell("mkfs.fat -F 32 " + ShellQuote(image));
  const std::string tree = dir.file("tree");
  const uint64_t total = WriteBenchTree(tree);
  Shell("mcopy -s -i " + ShellQuote(image) + " " + ShellQuote(tree) + "/* ::/");
  Shell("rm -rf " + ShellQuote(tree));
  std::printf("check volume: 2 GiB FAT32, %.2f GiB in 4000 files, 80 directories\n", total / double(1ull << 30));
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  RegisterNoFSProcessor();
  RegisterFileSystems();
  TempDir dir;

  const std::string volume = MakeHalfFullVolume(dir);
  const double check_ratio = CompareChecks(volume, rounds, "fsck.fat -n", TimeShell);
  if (check_ratio < 0) return 1;
  Shell("rm -f " + ShellQuote(volume));

  std::vector<double> ours_format, peer_format;
  double written_per_fs = 0;
  const std::string fresh = dir.file("format.img");
  for (int r = 0; r < rounds; ++r) {
    Shell("rm -f " + ShellQuote(fresh) + " && truncate -s 8G " + ShellQuote(fresh));
    {
      CountingDisk disk(fresh);
      partition_info info = Whole(disk);
      fs_params params;
      params.kind = FS_FAT32;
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
    peer_format.push_back(TimeShell("mkfs.fat -F 32 " + ShellQuote(fresh)));
    std::printf("format round %d: ours %.3f s, mkfs.fat -F 32 %.3f s\n", r + 1, ours_format.back(),
                peer_format.back());
  }
  std::printf("format: sectors written per file-system sector %.6f\n", written_per_fs);
  std::printf("ratio check (ours / fsck.fat -n): %.2f\n", check_ratio);
  std::printf("ratio format (ours / mkfs.fat -F 32): %.2f\n", Median(ours_format) / Median(peer_format));
  return 0;
}
