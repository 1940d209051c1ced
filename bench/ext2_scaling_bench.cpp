// The ext2 shrink as the program carries it out (bench/ext2_program.h) on volumes of 1, 2, 4 and
// 8 GiB, each against resize2fs -f on the same disk image: 4 KiB blocks, a few hundred files at the
// start, files of about a fortieth of the volume past its middle, shrunk to half its size, so the
// files past the middle move. Each side is a whole process on a fresh copy of the disk, flushed
// inside its time; every result is judged clean by e2fsck -fn.
// Fails (status 1) when ours takes longer than resize2fs at any size, or when our time grows
// faster with the size than the peer's (8 GiB over 1 GiB, medians).
// Usage: ext2_scaling_bench [rounds]   (3 when not given)
//        ext2_scaling_bench --ours program DISK NEW_SECTORS RECORD_FOLDER   one side of a round
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/ext2_program.h"
#include "bench/whole_process.h"
#include "tests/support/disk_image.h"
#include "tests/support/temp_dir.h"

using namespace tabulon::test;
using namespace tabulon::bench;

namespace {

// A volume of gib GiB as described above, made sparse again once its filler is gone (e2image
// copies only the blocks in use).
std::string MakeVolume(const TempDir& dir, uint64_t gib, const std::string& pool) {
  const std::string volume = dir.file("volume-" + std::to_string(gib) + ".img");
  const uint64_t bytes = gib << 30;
  Shell("truncate -s " + std::to_string(bytes) + " " + ShellQuote(volume));
  Shell("mke2fs -q -F -t ext2 -b 4096 -I 128 -O ^resize_inode,^dir_index " + ShellQuote(volume));
  const std::string filler = dir.file("filler");
  Shell("yes 'the filler that holds the middle of the volume' | head -c " + std::to_string(bytes * 55 / 100) + " > " +
        ShellQuote(filler));
  const std::string high = dir.file("high");
  Shell("head -c " + std::to_string(bytes / 40) + " " + ShellQuote(pool) + " > " + ShellQuote(high));
  std::string script;
  for (uint64_t d = 0; d < 8 * gib; ++d) {
    script += "mkdir low" + std::to_string(d) + "\n";
    for (int f = 0; f < 12; ++f)
      script += "write " + pool + " low" + std::to_string(d) + "/f" + std::to_string(f) + "\n";
  }
  script += "write " + filler + " filler\n";
  script += "write " + high + " high\n";
  for (uint64_t d = 0; d < 2 * gib; ++d) script += "write " + pool + " high" + std::to_string(d) + "\n";
  script += "rm filler\n";
  const std::string file = dir.file("fill.debugfs");
  FILE* out = std::fopen(file.c_str(), "w");
  std::fputs(script.c_str(), out);
  std::fclose(out);
  Shell("debugfs -w -f " + ShellQuote(file) + " " + ShellQuote(volume) + " >/dev/null");
  Shell("rm -f " + ShellQuote(filler) + " " + ShellQuote(high));
  const std::string sparse = volume + ".sparse";
  Shell("e2image -ra " + ShellQuote(volume) + " " + ShellQuote(sparse) + " && mv " + ShellQuote(sparse) + " " +
        ShellQuote(volume) + " && truncate -s " + std::to_string(bytes) + " " + ShellQuote(volume));
  Shell("e2fsck -fn " + ShellQuote(volume));
  return volume;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::strcmp(argv[1], kOursFlag) == 0 && std::strcmp(argv[2], "program") == 0)
    return OursProgramResize(argv[3], static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10)), argv[5]);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  TempDir dir;
  const std::string records = dir.file("moves");
  Shell("mkdir -p " + ShellQuote(records));
  const std::string pool = dir.file("pool");
  Shell("head -c 1M /dev/urandom > " + ShellQuote(pool));
  const std::string disks[2] = {dir.file("ours-disk.img"), dir.file("peer-disk.img")};
  struct Row {
    uint64_t gib;
    double ours, peer;
  };
  std::vector<Row> rows;
  bool failed = false;
  for (const uint64_t gib : {1, 2, 4, 8}) {
    const std::string volume = MakeVolume(dir, gib, pool);
    const uint64_t sectors = (gib << 30) / 512;
    const uint64_t disk_bytes = DiskBytesFor(sectors);
    const std::string fixture = dir.file("disk-" + std::to_string(gib) + ".img");
    MakeDiskOf(volume, sectors, fixture, disk_bytes);
    Shell("rm -f " + ShellQuote(volume));
    const std::string half = std::to_string(sectors / 2);
    Side ours = ProgramSide("ours", fixture, disks[0], disk_bytes, OursArgv({"program", disks[0], half, records}));
    Side peer = ProgramSide("resize2fs", fixture, disks[1], disk_bytes,
                            {"resize2fs", "-f", AtPartition(disks[1]), half + "s"});
    Alternate(rounds, ours, peer);
    const std::string label = "ext2 shrink " + std::to_string(gib) + " GiB to half";
    const double ratio = PrintComparison(label.c_str(), ours, peer);
    rows.push_back({gib, Summarise(ours.seconds).median, Summarise(peer.seconds).median});
    if (ratio > 1.0) failed = true;
    Shell("rm -f " + ShellQuote(fixture));
  }
  std::printf("scaling  %5s %12s %12s %8s\n", "GiB", "ours", "resize2fs", "ratio");
  for (const Row& r : rows)
    std::printf("scaling  %5llu %10.3f s %10.3f s %8.2f\n", static_cast<unsigned long long>(r.gib), r.ours, r.peer,
                r.ours / r.peer);
  const double ours_growth = rows.back().ours / rows.front().ours, peer_growth = rows.back().peer / rows.front().peer;
  std::printf("growth from 1 to 8 GiB: ours %.2fx, resize2fs %.2fx\n", ours_growth, peer_growth);
  if (ours_growth > peer_growth) failed = true;
  std::printf("every size at most 1.00x and growing no faster than resize2fs: %s\n", failed ? "NOT met" : "met");
  return failed ? 1 : 0;
}
