// NTFS against the ntfs-3g tools, every side a whole process ended by a flush of its image, the
// rounds alternating who goes first: a full check of a 2 GiB volume half full of files against
// `ntfsresize -i -f` (its info mode checks the volume the same way before it reports); a shrink
// of a 2 GiB volume whose ~500 MiB beyond the new end must move, and a grow of the shrunk volume
// to 3 GiB, against `ntfsresize -s` (its question answered from a file); the same shrink to just
// above the smallest size (a packing copy that keeps each old sector it overwrites) against
// itself without a record; a move of that volume 1 MiB to the left over its own place, the
// overlap kept where it is, against the same move through the operation driver (which lays it
// out the same way, its record kept until a table names the new start; before, it moved every
// sector first); and a format of an 8 GiB volume against `mkntfs -Q`. Each round
// starts from a fresh copy of its fixture (untimed); every volume ours leaves is judged by ntfsfix.
// Our shrink and grow run with the rewrite guard and its progress record on file, as the program
// runs them.
// Usage: ntfs_bench [rounds] [grow|move]   at least 5; run as root (the fixtures are filled
//                                      through ntfs-3g); grow, move: that row alone
//        ntfs_bench --ours check IMAGE | resize IMAGE BYTES RECORDS|- | format IMAGE
//                          | move IMAGE FROM TO BYTES RECORDS direct|driver
//                                our side of a round (a record kept in folder RECORDS, none with -)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/whole_process.h"
#include "generic/driver/iface.h"
#include "generic/move/move_record.h"
#include "ntfs/fs_ntfs.h"
#include "tests/support/disk_image.h"
#include "tests/support/image_disk.h"
#include "tests/support/ntfs_mount.h"
#include "tests/support/temp_dir.h"

using namespace resizer;
using namespace tabulon::test;
using namespace tabulon::bench;

namespace {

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

// Resizes the whole image in place to `bytes` with the engine's processors and flushes it, as
// the peer does; with an identity the disk keeps a progress record (a packing shrink then keeps
// every old sector it overwrites).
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
  if (!m && !disk.Flush()) m = msg::kWriteError;
  if (m) std::fprintf(stderr, "resize failed: %s\n", MessageText(m));
  if (read) *read = disk.sectors_read;
  return !m;
}

// Our full check of the whole image; the sectors it read per used sector when asked.
bool OurCheck(const std::string& image, double* reads_per_used = nullptr) {
  CountingDisk disk(image);
  partition_info info = Whole(disk);
  const Message m = info.Check();
  if (m) std::fprintf(stderr, "check failed: %s\n", MessageText(m));
  const uint64_t used = uint64_t{info.blocks - info.blocks_free} * info.block;
  if (reads_per_used && used) *reads_per_used = double(disk.sectors_read) / double(used);
  return !m;
}

// Our format of the whole image, flushed; the sectors it wrote per file-system sector when asked.
bool OurFormat(const std::string& image, double* written_per_fs = nullptr) {
  CountingDisk disk(image);
  partition_info info = Whole(disk);
  fs_params params;
  params.kind = FS_NTFS;
  Message m = info.Format(params);
  if (!m && !disk.Flush()) m = msg::kWriteError;
  if (m) std::fprintf(stderr, "format failed: %s\n", MessageText(m));
  if (written_per_fs && info.fs_size) *written_per_fs = double(disk.sectors_written) / double(info.fs_size);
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

// Moves the volume of `bytes` at byte `from` of the image to byte `to`, keeping a progress record
// in the folder set: directly through the processors (what overlaps stays in place) or through
// the operation driver. The sectors written per sector the volume uses when asked.
bool OurMove(const std::string& image, uint64_t from, uint64_t to, uint64_t bytes, bool direct,
             double* written_per_used = nullptr) {
  CountingDisk disk(image);
  disk.identity = "bench";
  uint64_t used = 0;
  Message m = nullptr;
  if (direct) {
    NTFSProcessor source, target;
    source.SetPartition(&disk, 512, static_cast<uint32_t>(from / 512), static_cast<uint32_t>(bytes / 512), nullptr,
                        nullptr, nullptr);
    target.SetPartition(&disk, 512, static_cast<uint32_t>(to / 512), static_cast<uint32_t>(bytes / 512), nullptr,
                        nullptr, nullptr);
    m = CatchToMessage([&] {
      source.Open();
      source.Check(false, false, nullptr);
      used = uint64_t{source.used_clusters} * source.block;
      fs_params params;
      target.CalculateParameters(params, &source);
      target.CopyFrom(&source);
    });
  } else {
    partition_info source = Whole(disk), target = Whole(disk);
    source.begin = static_cast<uint32_t>(from / 512);
    source.size = target.size = static_cast<uint32_t>(bytes / 512);
    target.begin = static_cast<uint32_t>(to / 512);
    m = source.Check();
    used = uint64_t{source.blocks - source.blocks_free} * source.block;
    fs_params params;
    params.kind = FS_NTFS;
    uint8_t modified = 0;
    if (!m) m = target.CopyFrom(source, params, &modified);
    if (!m) ForgetFinishedMoves();
  }
  if (!m && !disk.Flush()) m = msg::kWriteError;
  if (m) std::fprintf(stderr, "move failed: %s\n", MessageText(m));
  if (written_per_used && used) *written_per_used = double(disk.sectors_written) / double(used);
  return !m;
}

int Ours(int argc, char** argv) {
  RegisterNoFSProcessor();
  RegisterFileSystems();
  const std::string what = argc > 3 ? argv[2] : "", image = argc > 3 ? argv[3] : "";
  if (what == "check") return OurCheck(image) ? 0 : 1;
  if (what == "format") return OurFormat(image) ? 0 : 1;
  if (what == "move" && argc > 8) {
    SetMoveRecordFolder(argv[7]);
    const bool direct = std::string(argv[8]) == "direct";
    return OurMove(image, std::stoull(argv[4]), std::stoull(argv[5]), std::stoull(argv[6]), direct) ? 0 : 1;
  }
  if (what == "resize" && argc > 5) {
    const std::string records = argv[5];
    if (records != "-") SetMoveRecordFolder(records);
    return OurResize(image, std::stoull(argv[4]), records != "-" ? "bench" : "") ? 0 : 1;
  }
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == kOursFlag) return Ours(argc, argv);
  const int rounds = std::max(5, argc > 1 ? std::atoi(argv[1]) : 5);
  const bool grow_only = argc > 2 && std::string(argv[2]) == "grow";
  const bool move_only = argc > 2 && std::string(argv[2]) == "move";
  RegisterNoFSProcessor();
  RegisterFileSystems();
  TempDir dir;
  const std::string yes = dir.file("yes");
  std::ofstream(yes) << "y\n";
  // A volume ours left must be one the peer's own tools accept.
  auto judged = [](const ProcessRun& run, const std::string& image, const char* what) {
    if (run.ok) Shell("ntfsfix -n " + ShellQuote(image));
    else std::fprintf(stderr, "%s failed\n", what);
    return run;
  };

  double check_ratio = 0, shrink_ratio = 0, grow_ratio = 0, near_ratio = 0, format_ratio = 0;
  if (!grow_only && !move_only) {
    // The check: both read the same volume, hot in the page cache after a first untimed run.
    const std::string volume = MakeHalfFullVolume(dir);
    double reads_per_used = 0;
    if (!OurCheck(volume, &reads_per_used)) return 1;
    Side ours_check{"tabulon", nullptr, [&] { return RunProcess(OursArgv({"check", volume}), volume); }, {}, 0};
    Side peer_check{"ntfsresize -i", nullptr,
                    [&] { return RunProcess({"ntfsresize", "-i", "-f", volume}, volume); }, {}, 0};
    Alternate(rounds, ours_check, peer_check);
    check_ratio = PrintComparison("check of 2 GiB, 1 GiB in 4000 files", ours_check, peer_check);
    std::printf("  check: sectors read per used sector %.4f\n", reads_per_used);
    Shell("rm -f " + ShellQuote(volume));
  }

  const std::string shrink = MakeShrinkVolume(dir);
  const std::string work = dir.file("work.img");
  // Our shrink and grow run as the program runs them: the disk has an identity, so the rewrite
  // guard keeps its progress record on file.
  const std::string records = dir.file("moves");
  Shell("mkdir -p " + ShellQuote(records));
  const uint64_t small = 1200ull << 20, large = 3ull << 30;
  auto ntfsresize = [&](uint64_t bytes) {
    return RunProcess({"ntfsresize", "-f", "-f", "-s", std::to_string(bytes), work}, work, false, yes);
  };
  if (!grow_only && !move_only) {
    Side ours_shrink{"tabulon", [&] { FreshCopy(shrink, work, 2ull << 30); },
                     [&] {
                       ProcessRun run = RunProcess(OursArgv({"resize", work, std::to_string(small), records}), work);
                       if (run.ok) Shell("truncate -s " + std::to_string(small) + " " + ShellQuote(work));
                       return judged(run, work, "our shrink");
                     },
                     {}, 0};
    Side peer_shrink{"ntfsresize -s", [&] { FreshCopy(shrink, work, 2ull << 30); }, [&] { return ntfsresize(small); },
                     {}, 0};
    Alternate(rounds, ours_shrink, peer_shrink);
    shrink_ratio = PrintComparison("shrink 2 GiB to 1200 MiB, ~500 MiB to move", ours_shrink, peer_shrink);
  }

  if (!move_only) {
    // The grow starts from the volume as our shrink left it (one ntfsresize leaves is marked for
    // a check by Windows, which our open refuses), on an image of the larger size.
    const std::string grown_from = dir.file("grow.img");
    FreshCopy(shrink, work, 2ull << 30);
    if (!OurResize(work, small)) return 1;
    Shell("cp --sparse=always " + ShellQuote(work) + " " + ShellQuote(grown_from));
    Side ours_grow{"tabulon", [&] { FreshCopy(grown_from, work, large); },
                   [&] {
                     return judged(RunProcess(OursArgv({"resize", work, std::to_string(large), records}), work), work,
                                   "our grow");
                   },
                   {}, 0};
    Side peer_grow{"ntfsresize -s", [&] { FreshCopy(grown_from, work, large); }, [&] { return ntfsresize(large); }, {},
                   0};
    Alternate(rounds, ours_grow, peer_grow);
    grow_ratio = PrintComparison("grow 1200 MiB to 3 GiB", ours_grow, peer_grow);
    Shell("rm -f " + ShellQuote(grown_from));
  }
  if (grow_only) return 0;

  if (!move_only) {
    // Near the smallest size there is no room for a second $MFT: the clusters are packed over the
    // old ones, each old sector kept beside the progress record first; without a record nothing is
    // kept, which shows what the keeping costs. `ntfsresize -s` to this size came back within a
    // tenth of a second, far too soon to have moved the data, so it has no figure here.
    const uint64_t near = SmallestBytes(shrink) + 64 * 4096;
    if (near > 64 * 4096) {
      auto near_side = [&](const char* name, const std::string& folder) {
        return Side{name, [&] { FreshCopy(shrink, work, 2ull << 30); },
                    [&, folder] {
                      ProcessRun run = RunProcess(OursArgv({"resize", work, std::to_string(near), folder}), work);
                      // The image ends where the smaller partition would: the tools look for the
                      // backup boot sector at its end.
                      if (run.ok) Shell("truncate -s " + std::to_string(near) + " " + ShellQuote(work));
                      return judged(run, work, name);
                    },
                    {}, 0};
      };
      Side kept = near_side("with record", records), bare = near_side("without record", "-");
      Alternate(rounds, kept, bare);
      char label[96];
      std::snprintf(label, sizeof label, "near-smallest shrink to %llu MiB",
                    static_cast<unsigned long long>(near >> 20));
      near_ratio = PrintComparison(label, kept, bare);
    }
  }

  // A move 1 MiB to the left over its own place: directly, only what lies outside the overlap
  // moves; the driver does the same, its record kept for the table that would follow.
  const uint64_t volume_bytes = 2ull << 30, from = 64ull << 20, to = from - (1ull << 20);
  const uint64_t placed_bytes = from + volume_bytes;
  const std::string placed = dir.file("placed.img");
  Shell("rm -f " + ShellQuote(placed) + " && truncate -s " + std::to_string(placed_bytes) + " " + ShellQuote(placed) +
        " && dd if=" + ShellQuote(shrink) + " of=" + ShellQuote(placed) +
        " bs=1M seek=64 conv=notrunc,sparse status=none");
  double direct_written = 0, driver_written = 0;
  for (bool direct : {true, false}) {
    FreshCopy(placed, work, placed_bytes);
    SetMoveRecordFolder(records);
    if (!OurMove(work, from, to, volume_bytes, direct, direct ? &direct_written : &driver_written)) return 1;
    SetMoveRecordFolder("");
    // The moved volume as the tools see it: its place as an image of its own.
    const std::string moved = dir.file("moved.img");
    Shell("dd if=" + ShellQuote(work) + " of=" + ShellQuote(moved) +
          " bs=1M skip=63 count=2048 conv=sparse status=none");
    Shell("ntfsfix -n " + ShellQuote(moved));
    Shell("rm -f " + ShellQuote(moved));
  }
  auto move_side = [&](const char* name, const char* how) {
    return Side{name, [&] { FreshCopy(placed, work, placed_bytes); },
                [&, how] {
                  return RunProcess(OursArgv({"move", work, std::to_string(from), std::to_string(to),
                                              std::to_string(volume_bytes), records, how}),
                                    work);
                },
                {}, 0};
  };
  Side kept_move = move_side("overlap kept", "direct"), driver_move = move_side("driver's move", "driver");
  Alternate(rounds, kept_move, driver_move);
  const double move_ratio = PrintComparison("move 2 GiB 1 MiB to the left", kept_move, driver_move);
  std::printf("  move: sectors written per used sector, overlap kept %.4f, driver's move %.4f\n", direct_written,
              driver_written);
  Shell("rm -f " + ShellQuote(placed));
  Shell("rm -f " + ShellQuote(shrink) + " " + ShellQuote(work));

  if (!move_only) {
    const std::string fresh = dir.file("format.img");
    auto empty_image = [&] {
      Shell("rm -f " + ShellQuote(fresh) + " && truncate -s 8G " + ShellQuote(fresh));
    };
    double written_per_fs = 0;
    empty_image();
    if (!OurFormat(fresh, &written_per_fs)) return 1;
    Side ours_format{"tabulon", empty_image, [&] { return RunProcess(OursArgv({"format", fresh}), fresh); }, {}, 0};
    Side peer_format{"mkntfs -Q", empty_image,
                     [&] { return RunProcess({"mkntfs", "-Q", "-F", "-q", fresh}, fresh); }, {}, 0};
    Alternate(rounds, ours_format, peer_format);
    format_ratio = PrintComparison("format 8 GiB", ours_format, peer_format);
    std::printf("  format: sectors written per file-system sector %.6f\n", written_per_fs);
  }

  std::printf("ratios (ours / peer, medians): check %.2f, shrink %.2f, grow %.2f, format %.2f; "
              "near-smallest shrink with record / without %.2f; move with the overlap kept / driver's move %.2f\n",
              check_ratio, shrink_ratio, grow_ratio, format_ratio, near_ratio, move_ratio);
  return 0;
}
