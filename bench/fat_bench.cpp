// FAT against dosfstools on the same images, both sides whole processes, flushed, the order
// alternating: a full check of a 2 GiB FAT32 volume half full of files against `fsck.fat -n`, and
// a format of an 8 GiB FAT32 volume against `mkfs.fat -F 32`. Our side is this program again
// (`--ours check|format IMAGE`). Usage: fat_bench [rounds]   (at least 5)
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/whole_process.h"
#include "generic/driver/iface.h"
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

// Our side of a round: --ours check IMAGE (open and full check, as the engine's check command) or
// --ours format IMAGE (a FAT32 format of the whole image).
int OursMain(int argc, char** argv) {
  if (argc < 4) return 2;
  RegisterNoFSProcessor();
  RegisterFileSystems();
  CountingDisk disk(argv[3]);
  partition_info info = Whole(disk);
  Message m = nullptr;
  if (std::strcmp(argv[2], "check") == 0) {
    m = info.Check();
  } else if (std::strcmp(argv[2], "format") == 0) {
    fs_params params;
    params.kind = FS_FAT32;
    m = info.Format(params);
    if (!m) std::printf("sectors written per file-system sector %.6f\n", double(disk.sectors_written) / info.fs_size);
  } else {
    return 2;
  }
  if (m) std::fprintf(stderr, "ours: %s\n", MessageText(m));
  return m ? 1 : 0;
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

Side MakeSide(const std::string& name, std::function<void()> prepare, std::function<ProcessRun()> run) {
  Side side;
  side.name = name;
  side.prepare = std::move(prepare);
  side.run = std::move(run);
  return side;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], kOursFlag) == 0) return OursMain(argc, argv);
  const int rounds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 5;
  TempDir dir;

  // The check reads only: both sides read the same image, warmed once by each so that neither
  // pays the first read for the other.
  const std::string volume = MakeHalfFullVolume(dir);
  Side ours_check = MakeSide("ours", nullptr, [&] { return RunProcess(OursArgv({"check", volume}), volume); });
  Side peer_check = MakeSide("fsck.fat -n", nullptr, [&] { return RunProcess({"fsck.fat", "-n", volume}, volume); });
  ours_check.run();
  peer_check.run();
  Alternate(rounds, ours_check, peer_check);
  const double check_ratio = PrintComparison("full check of 2 GiB FAT32, 4000 files", ours_check, peer_check);
  Shell("rm -f " + ShellQuote(volume));

  // The format writes a fresh sparse 8 GiB file each round, made before the clock.
  const std::string fresh = dir.file("format.img");
  auto fresh_file = [&] { Shell("rm -f " + ShellQuote(fresh) + " && truncate -s 8G " + ShellQuote(fresh)); };
  Side ours_format = MakeSide("ours", fresh_file, [&] { return RunProcess(OursArgv({"format", fresh}), fresh); });
  Side peer_format =
      MakeSide("mkfs.fat -F 32", fresh_file, [&] { return RunProcess({"mkfs.fat", "-F", "32", fresh}, fresh); });
  Alternate(rounds, ours_format, peer_format);
  const double format_ratio = PrintComparison("format 8 GiB FAT32", ours_format, peer_format);
  fresh_file();
  RunProcess(OursArgv({"format", fresh}), fresh, true);

  std::printf("ratio check (ours / fsck.fat -n): %.2f\n", check_ratio);
  std::printf("ratio format (ours / mkfs.fat -F 32): %.2f\n", format_ratio);
  return 0;
}
