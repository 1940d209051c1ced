// ReiserFS 3.6 on a 512 MiB volume with 4 KiB blocks, filled by the kernel's driver in a qemu
// guest (about 130 MiB of files, most of them above a removed 200 MiB filler), against the
// reiserfsprogs tools. Each side is a whole process on a fresh copy of the same image, flushed
// inside its time; the rounds alternate who goes first:
//   check   full check                        vs  reiserfsck --check -q -y
//   shrink  to the used size + 8 MiB in place vs  resize_reiserfs -q -f -s
//   grow    to 768 MiB in place               vs  resize_reiserfs -q -f
// The peers run quiet (-q), as a careful person runs them: their progress printing is not work.
//   guard   the same shrink with the rewrite guard vs without it
// Our shrink and grow go through the operation driver as the program runs them: the full check
// that precedes every copy, and the rewrite guard with its progress record on file. Every result
// is judged clean by reiserfsck --check.
// Usage: reiserfs_bench FIXTURE_SCRIPT [rounds] [grow]   (5 rounds when not given; grow: the grow alone)
//        reiserfs_bench --ours check|shrink|grow|bare IMAGE SECTORS [NEW_SECTORS RECORD_FOLDER]
//                                        one side of a round (what the comparison starts)
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_support.h"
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

constexpr uint32_t kVolumeSectors = 512 * 2048;
constexpr uint32_t kGrownSectors = 768 * 2048;

bool Clean(const std::string& volume, std::string* out) {
  *out = RunCommand("reiserfsck --check -y " + ShellQuote(volume) + " 2>&1");
  return out->find("No corruptions found") != std::string::npos && out->find("fixed") == std::string::npos;
}

// One side of a round, in this process: answers the exit status.
int Ours(int argc, char** argv) {
  if (argc < 5) return 2;
  BenchDisk disk(argv[3]);
  const uint32_t sectors = static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10));
  const uint32_t new_sectors = argc > 5 ? static_cast<uint32_t>(std::strtoul(argv[5], nullptr, 10)) : 0;
  return OursResizeSide(argv[2], disk, sectors, new_sectors, FS_REISERFS, FS_REISERFS, argc > 6 ? argv[6] : nullptr);
}

// The peers ask before they write; their answers come from a file on standard input, so that
// they run as directly as our side (no shell, no pipe).
ProcessRun RunAnswered(const std::vector<std::string>& argv, const std::string& flush, const std::string& answers) {
  const int saved = dup(0);
  const int in = open(answers.c_str(), O_RDONLY);
  if (in >= 0) {
    dup2(in, 0);
    close(in);
  }
  const ProcessRun run = RunProcess(argv, flush);
  if (saved >= 0) {
    dup2(saved, 0);
    close(saved);
  }
  return run;
}

// A side run on a fresh copy of the fixture, judged clean by reiserfsck after its time.
Side Resizing(const std::string& name, const std::string& fixture, const std::string& image, uint64_t bytes,
              std::vector<std::string> argv, const std::string& answers) {
  Side side;
  side.name = name;
  side.prepare = [=] { FreshCopy(fixture, image, bytes); };
  side.run = [=] {
    ProcessRun run = RunAnswered(argv, image, answers);
    std::string out;
    if (run.ok && !Clean(image, &out)) {
      std::fprintf(stderr, "%s left a volume reiserfsck finds damaged:\n%s\n", name.c_str(), out.c_str());
      run.ok = false;
    }
    return run;
  };
  return side;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], kOursFlag) == 0) {
    RegisterNoFSProcessor();
    RegisterFileSystems();
    return Ours(argc, argv);
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: reiserfs_bench FIXTURE_SCRIPT [rounds]\n");
    return 2;
  }
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const bool grow_only = argc > 3 && std::strcmp(argv[3], "grow") == 0;
  // Each figure shows as soon as it is known, also when the output goes to a file.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  RegisterNoFSProcessor();
  RegisterFileSystems();
  TempDir dir;
  Shell("FIXTURE_MIB=512 FIXTURE_FILLER_MIB=200 FIXTURE_BULK_MIB=120 " + ShellQuote(argv[1]) + " fill " +
        ShellQuote(dir.path()));
  const std::string volume = dir.file("v36.img");
  std::string out;
  if (!Clean(volume, &out)) {
    std::fprintf(stderr, "the fixture is not clean:\n%s\n", out.c_str());
    return 1;
  }
  partition_info info;
  {
    BenchDisk disk(volume);
    info = WholeVolume(disk, kVolumeSectors, FS_REISERFS);
    if (Message m = info.Check()) {
      std::fprintf(stderr, "check failed: %s\n", MessageText(m));
      return 1;
    }
    info.disk = nullptr;
  }
  const uint32_t shrunk = ((info.blocks - info.blocks_free) / 256 + 8) * 2048;
  std::printf("volume: %u of %u blocks used, %u files, %u directories, %llu bytes of file data, safe shrink %u MiB, "
              "shrink to %u MiB\n",
              info.blocks - info.blocks_free, info.blocks, info.files, info.dirs,
              static_cast<unsigned long long>(info.useful), info.safe_shrink_size / 2048, shrunk / 2048);
  const std::string answers = dir.file("answers");
  Shell("printf 'Yes\\ny\\ny\\n' > " + ShellQuote(answers));
  const std::string records = dir.file("moves");
  Shell("mkdir -p " + ShellQuote(records));
  const std::string ours = dir.file("ours.img"), peer = dir.file("peer.img");
  const std::string size = std::to_string(kVolumeSectors), to = std::to_string(shrunk);
  const uint64_t bytes = uint64_t{kVolumeSectors} * 512, grown_bytes = uint64_t{kGrownSectors} * 512;
  if (!grow_only) {
    Side check;
    check.name = "ours";
    check.run = [&] { return RunProcess(OursArgv({"check", volume, size})); };
    Side reiserfsck;
    reiserfsck.name = "reiserfsck";
    reiserfsck.run = [&] { return RunAnswered({"reiserfsck", "--check", "-q", "-y", volume}, {}, answers); };
    Alternate(rounds, check, reiserfsck);
    PrintComparison("ReiserFS check", check, reiserfsck);
  }
  auto grow_round = [&] {
    Side grow = Resizing("ours", volume, ours, grown_bytes,
                         OursArgv({"grow", ours, size, std::to_string(kGrownSectors), records}), answers);
    Side resize_grow = Resizing("resize_reiserfs", volume, peer, grown_bytes, {"resize_reiserfs", "-q", "-f", peer}, answers);
    Alternate(rounds, grow, resize_grow);
    PrintComparison("ReiserFS grow", grow, resize_grow);
  };
  if (grow_only) {
    grow_round();
    return 0;
  }
  Side shrink = Resizing("ours", volume, ours, bytes, OursArgv({"shrink", ours, size, to, records}), answers);
  Side without = Resizing("without guard", volume, ours, bytes, OursArgv({"bare", ours, size, to}), answers);
  Side resize = Resizing("resize_reiserfs", volume, peer, bytes,
                         {"resize_reiserfs", "-q", "-f", "-s", std::to_string(shrunk / 2048) + "M", peer}, answers);
  AlternateAll(rounds, {&shrink, &without, &resize});
  PrintComparison("ReiserFS shrink", shrink, resize);
  PrintComparison("ReiserFS rewrite guard", shrink, without);
  grow_round();
  const double w = Summarise(shrink.seconds).median, wo = Summarise(without.seconds).median,
               p = Summarise(resize.seconds).median;
  std::printf("rewrite guard per file system (in-place shrink, medians of %d rounds):\n", rounds);
  std::printf("guard  %-9s %12s %15s %10s %12s %18s\n", "kind", "with guard", "without guard", "cost", "peer",
              "with guard / peer");
  std::printf("guard  %-9s %10.3f s %13.3f s %9.2fx %10.3f s %18.2f\n", "ReiserFS", w, wo, w / wo, p, w / p);
  return 0;
}
