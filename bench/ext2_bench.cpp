// ext2 and ext3 on a 2 GiB volume with 4 KiB blocks and about 1 GiB of files, about 500 MiB of
// them past 1231.5 MiB, against the e2fsprogs tools. Each side is a whole process on a fresh
// copy of the same image, flushed inside its time; the rounds alternate who goes first:
//   check         full check of the ext2 volume            vs  e2fsck -fn
//   shrink        to 1231.5 MiB in place, relocating       vs  resize2fs -f      (ext2, ext3)
//   grow          the ext2 volume to 3 GiB in place        vs  resize2fs -f
//   guard         the same shrink with the rewrite guard   vs  without it (in the shrink's rounds)
// The shrink and grow rows run what the program runs for them (bench/ext2_program.h): the volume
// is the one partition of a disk image; the engine starts over it, checks the partition as the
// resize dialog does, queues the step and commits it with the rewrite guard and its record on
// file, the table rewritten. resize2fs works on the same disk image at the partition's offset and
// is given the new size. The guard row runs the operation driver alone on the volume image, with
// and without the guard, to show what the guard costs. Every result is judged clean by e2fsck -fn.
// Usage: ext2_bench [rounds] [grow]   (5 when not given; needs about 9 GiB free under $TMPDIR;
//        grow: the ext2 grow alone)
//        ext2_bench --ours check|shrink|bare KIND IMAGE SECTORS [NEW_SECTORS RECORD_FOLDER]
//        ext2_bench --ours program DISK NEW_SECTORS RECORD_FOLDER
//                              one side of a round (what the comparison starts)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/ext2_program.h"
#include "bench/whole_process.h"
#include "generic/driver/iface.h"
#include "generic/move/move_record.h"
#include "tests/support/disk_image.h"
#include "tests/support/image_disk.h"
#include "tests/support/temp_dir.h"

using namespace resizer;
using namespace tabulon::test;
using namespace tabulon::bench;

namespace {

constexpr uint32_t kVolumeSectors = 2048 * 2048;      // 2 GiB
constexpr uint32_t kShrunkSectors = 2463 * 1024;      // 1231.5 MiB
constexpr uint32_t kGrownSectors = 3072 * 2048;       // 3 GiB
constexpr uint32_t kBlockBytes = 4096;

// 540 MiB of files at the start, a filler up to past 1231.5 MiB, 500 MiB of files above it, then
// the filler is removed: a shrink to 1231.5 MiB has to move the last files down.
std::string MakeVolume(const TempDir& dir, const std::string& kind) {
  const std::string volume = dir.file(kind + ".img");
  Shell("truncate -s " + std::to_string(uint64_t{kVolumeSectors} * 512) + " " + ShellQuote(volume));
  Shell("mke2fs -q -F -t " + kind + " -b 4096 -I 128 -O ^resize_inode,^dir_index " + ShellQuote(volume));
  const std::string pool = dir.file("pool");
  Shell("head -c 20M /dev/urandom > " + ShellQuote(pool));
  auto sized = [&](int size) {
    std::string name = "f";
    name += std::to_string(size);
    return dir.file(name);
  };
  for (int size : {4096, 70000, 900000})
    Shell("head -c " + std::to_string(size) + " " + ShellQuote(pool) + " > " + ShellQuote(sized(size)));
  const std::string filler = dir.file("filler");
  Shell("head -c 700M /dev/urandom > " + ShellQuote(filler));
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
  files(22, "low");
  script += "write " + filler + " filler\n";
  files(21, "high");
  script += "rm filler\n";
  const std::string file = dir.file("fill.debugfs");
  FILE* out = std::fopen(file.c_str(), "w");
  std::fputs(script.c_str(), out);
  std::fclose(out);
  Shell("debugfs -w -f " + ShellQuote(file) + " " + ShellQuote(volume) + " >/dev/null");
  Shell("rm -f " + ShellQuote(filler) + " " + ShellQuote(pool));
  Shell("e2fsck -fn " + ShellQuote(volume));
  return volume;
}

// Used blocks of the volume and those at or past block `cut`, from dumpe2fs's free ranges.
void UsedBlocks(const std::string& volume, uint64_t cut, uint64_t* used, uint64_t* past) {
  std::istringstream in(RunCommand("dumpe2fs " + ShellQuote(volume) + " 2>/dev/null"));
  std::string line;
  uint64_t first = 0, last = 0;
  *used = *past = 0;
  auto count_past = [cut](uint64_t a, uint64_t b) { return b < cut ? 0 : b - std::max(a, cut) + 1; };
  while (std::getline(in, line)) {
    unsigned long long a = 0, b = 0;
    if (std::sscanf(line.c_str(), "Group %*u: (Blocks %llu-%llu)", &a, &b) == 2) {
      first = a;
      last = b;
      *used += last - first + 1;
      *past += count_past(first, last);
      continue;
    }
    const size_t at = line.find("  Free blocks: ");
    if (at == std::string::npos) continue;
    std::istringstream ranges(line.substr(at + 15));
    std::string range;
    while (std::getline(ranges, range, ',')) {
      if (std::sscanf(range.c_str(), " %llu-%llu", &a, &b) != 2) {
        if (std::sscanf(range.c_str(), " %llu", &a) != 1) continue;
        b = a;
      }
      *used -= b - a + 1;
      *past -= count_past(a, b);
    }
  }
}

int32_t Kind(const std::string& name) { return name == "ext3" ? FS_EXT3 : FS_EXT2; }

// One side of a round, in this process: answers the exit status.
int Ours(int argc, char** argv) {
  if (argc == 6 && std::strcmp(argv[2], "program") == 0)
    return OursProgramResize(argv[3], static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10)), argv[5]);
  if (argc < 6) return 2;
  BenchDisk disk(argv[4]);
  const uint32_t sectors = static_cast<uint32_t>(std::strtoul(argv[5], nullptr, 10));
  const uint32_t new_sectors = argc > 6 ? static_cast<uint32_t>(std::strtoul(argv[6], nullptr, 10)) : 0;
  return OursResizeSide(argv[2], disk, sectors, new_sectors, Kind(argv[3]), FS_NONE, argc > 7 ? argv[7] : nullptr);
}

struct Setup {
  TempDir* dir;
  std::string fixture;  // the volume every round starts from
  std::string image;    // this side's copy
  uint64_t bytes;       // the copy's size
};

// A side run on a fresh copy of the fixture, judged clean by e2fsck -fn after its time.
Side Resizing(const std::string& name, const Setup& s, std::vector<std::string> argv) {
  Side side;
  side.name = name;
  side.prepare = [s] { FreshCopy(s.fixture, s.image, s.bytes); };
  side.run = [s, argv, name] {
    ProcessRun run = RunProcess(argv, s.image);
    int rc = 0;
    const std::string out = RunCommand("e2fsck -fn " + ShellQuote(s.image) + " 2>&1", &rc);
    if (rc != 0) {
      std::fprintf(stderr, "%s left a volume e2fsck does not pass:\n%s\n", name.c_str(), out.c_str());
      run.ok = false;
    }
    return run;
  };
  return side;
}

struct GuardRow {
  std::string kind;
  double with = 0, without = 0, peer = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], kOursFlag) == 0) {
    RegisterNoFSProcessor();
    resizer::RegisterFileSystems();
    return Ours(argc, argv);
  }
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const bool grow_only = argc > 2 && std::strcmp(argv[2], "grow") == 0;
  // Each figure shows as soon as it is known, also when the output goes to a file.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  TempDir dir;
  const std::string records = dir.file("moves");
  Shell("mkdir -p " + ShellQuote(records));
  const std::string ours = dir.file("ours.img");
  const std::string disks[2] = {dir.file("ours-disk.img"), dir.file("peer-disk.img")};
  const uint64_t volume_bytes = uint64_t{kVolumeSectors} * 512;
  const std::string shrunk = std::to_string(kShrunkSectors), size = std::to_string(kVolumeSectors);
  std::vector<GuardRow> guard_rows;
  std::string ext2_fixture;
  for (const std::string kind : {"ext2", "ext3"}) {
    if (grow_only && kind != "ext2") continue;
    const std::string fixture = MakeVolume(dir, kind);
    if (kind == "ext2") ext2_fixture = fixture;
    if (grow_only) continue;
    uint64_t used = 0, past = 0;
    UsedBlocks(fixture, uint64_t{kShrunkSectors} * 512 / kBlockBytes, &used, &past);
    std::printf("%s: 2048 MiB volume, %llu MiB used, %llu MiB of it past the new end of %.1f MiB\n", kind.c_str(),
                static_cast<unsigned long long>(used * kBlockBytes >> 20),
                static_cast<unsigned long long>(past * kBlockBytes >> 20), kShrunkSectors / 2048.0);
    const Setup mine{&dir, fixture, ours, volume_bytes};
    const uint64_t disk_bytes = DiskBytesFor(kVolumeSectors);
    const std::string disk_fixture = dir.file(kind + "-disk.img");
    MakeDiskOf(fixture, kVolumeSectors, disk_fixture, disk_bytes);
    Side program = ProgramSide("ours", disk_fixture, disks[0], disk_bytes, OursArgv({"program", disks[0], shrunk, records}));
    Side guarded = Resizing("driver, guard", mine, OursArgv({"shrink", kind, ours, size, shrunk, records}));
    Side without = Resizing("without guard", mine, OursArgv({"bare", kind, ours, size, shrunk}));
    Side resize2fs = ProgramSide("resize2fs", disk_fixture, disks[1], disk_bytes,
                                 {"resize2fs", "-f", AtPartition(disks[1]), shrunk + "s"});
    AlternateAll(rounds, {&program, &guarded, &without, &resize2fs});
    PrintComparison((kind + " shrink").c_str(), program, resize2fs);
    PrintComparison((kind + " rewrite guard").c_str(), guarded, without);
    guard_rows.push_back({kind, Summarise(guarded.seconds).median, Summarise(without.seconds).median,
                          Summarise(resize2fs.seconds).median});
  }
  if (!grow_only) {
    Side check;
    check.name = "ours";
    check.run = [&] { return RunProcess(OursArgv({"check", "ext2", ext2_fixture, size})); };
    Side e2fsck;
    e2fsck.name = "e2fsck -fn";
    e2fsck.run = [&] { return RunProcess({"e2fsck", "-fn", ext2_fixture}); };
    Alternate(rounds, check, e2fsck);
    PrintComparison("ext2 check", check, e2fsck);
  }
  double grow_ratio = 0;
  {
    const uint64_t disk_bytes = DiskBytesFor(kGrownSectors);
    const std::string disk_fixture = dir.file("grow-disk.img");
    MakeDiskOf(ext2_fixture, kVolumeSectors, disk_fixture, disk_bytes);
    const std::string grown = std::to_string(kGrownSectors);
    Side grow = ProgramSide("ours", disk_fixture, disks[0], disk_bytes, OursArgv({"program", disks[0], grown, records}));
    Side resize2fs = ProgramSide("resize2fs", disk_fixture, disks[1], disk_bytes,
                                 {"resize2fs", "-f", AtPartition(disks[1]), grown + "s"});
    Alternate(rounds, grow, resize2fs);
    grow_ratio = PrintComparison("ext2 grow", grow, resize2fs);
  }
  std::printf("ext2 grow as the program runs it, against resize2fs: %.2fx (goal at most 1.00): %s\n", grow_ratio,
              grow_ratio <= 1.0 ? "met" : "NOT met");
  if (grow_only) return grow_ratio <= 1.0 ? 0 : 1;
  std::printf("rewrite guard per file system (in-place shrink, medians of %d rounds):\n", rounds);
  std::printf("guard  %-9s %12s %15s %10s %12s %18s\n", "kind", "with guard", "without guard", "cost", "peer",
              "with guard / peer");
  for (const GuardRow& row : guard_rows)
    std::printf("guard  %-9s %10.3f s %13.3f s %9.2fx %10.3f s %18.2f\n", row.kind.c_str(), row.with, row.without,
                row.with / row.without, row.peer, row.with / row.peer);
  return grow_ratio <= 1.0 ? 0 : 1;
}
