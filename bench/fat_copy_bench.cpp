// FAT copies against their peers, both sides whole processes on fresh copies of one fixture, each
// round flushed and the order alternating: a shrink in place of a 2 GiB FAT32 partition to
// 1.5 GiB with about 250 MiB to relocate, and a grow back to 2 GiB, against `fatresize` (ours with
// the rewrite guard on, as the engine runs it); a move of a half-full 1 GiB FAT32 partition by
// 64 MiB, and of a FAT12 partition of 32,130 sectors with 4 KiB clusters by one cylinder, against
// `sfdisk --move-data --move-use-fsync`. Then ours alone: a 64 GiB sparse FAT32 volume copied
// under a 64 MiB memory cap, and a volume of 50,000 directories copied. With `scaling`, only the
// FAT32 shrink at 1, 2, 4 and 8 GiB and at the FAT's alignment boundaries against fatresize,
// failing when ours is slower at any size or grows faster (see Scaling).
//
// Our side is this program again (`--ours ...`): the operation driver opens, checks, lays out and
// copies or moves the volume, then writes the partition's table entry with one sector write, as
// sfdisk and fatresize change theirs. Usage: fat_copy_bench [rounds] [resize|move|scaling]
// (resize: the shrink and grow only; move: the moves only; rounds at least 5)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/whole_process.h"
#include "generic/driver/iface.h"
#include "generic/move/move_record.h"
#include "library/endian.h"
#include "library/memory_budget.h"
#include "tests/support/disk_image.h"
#include "tests/support/image_disk.h"
#include "tests/support/record.h"
#include "tests/support/temp_dir.h"

using namespace resizer;
using namespace tabulon::test;
using namespace tabulon::bench;

namespace {

constexpr uint64_t kMiB = 1 << 20;
constexpr uint32_t kFirst = 2048;
constexpr uint32_t kCylinder = 255 * 63;

// The first table entry of an MBR image: start and size in LBA.
void WriteFirstEntry(const std::string& image, uint32_t start, uint32_t size) {
  const int fd = open(image.c_str(), O_RDWR);
  if (fd < 0) return;
  uint8_t mbr[512];
  if (pread(fd, mbr, sizeof mbr, 0) == 512) {
    put_le32(mbr + 446 + 8, start);
    put_le32(mbr + 446 + 12, size);
    if (pwrite(fd, mbr, sizeof mbr, 0) != 512) std::fprintf(stderr, "ours: table write failed\n");
  }
  close(fd);
}

// Our side of a round: --ours IMAGE FROM SECTORS TO NEW_SECTORS KIND MOVES [OTHER_IMAGE] [CAP_BYTES].
// A disk with an identity (MOVES not "-") keeps what a resize in place overwrites in a record
// there, as the engine's disks do. MOVES "bare": a resize in place by the processors alone, with
// no guard (what the guard costs).
int OursMain(int argc, char** argv) {
  if (argc < 9) return 2;
  const std::string image = argv[2];
  const uint32_t from = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
  const uint32_t sectors = static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10));
  const uint32_t to = static_cast<uint32_t>(std::strtoul(argv[5], nullptr, 10));
  const uint32_t new_sectors = static_cast<uint32_t>(std::strtoul(argv[6], nullptr, 10));
  const int32_t kind = static_cast<int32_t>(std::strtol(argv[7], nullptr, 10));
  const std::string moves = argv[8];
  const std::string other_image = argc > 9 ? argv[9] : "";
  const uint64_t cap = argc > 10 ? std::strtoull(argv[10], nullptr, 10) : 0;
  RegisterNoFSProcessor();
  RegisterFileSystems();
  if (cap) SetMemoryBudgetCap(cap);
  if (moves != "-") SetMoveRecordFolder(moves);
  Message m = nullptr;
  if (moves == "bare") {
    BenchDisk disk(image);
    partition_info source = Place(disk, from, sectors);
    m = from == to && other_image.empty() ? BareResize(source, new_sectors, kind) : msg::kResizeImpossible;
    if (m) std::fprintf(stderr, "ours: %s\n", MessageText(m));
    return m ? 1 : 0;
  }
  {
    BenchDisk disk(image);
    if (moves != "-") disk.identity = "bench";
    std::unique_ptr<BenchDisk> other;
    if (!other_image.empty()) other = std::make_unique<BenchDisk>(other_image);
    partition_info source = Place(disk, from, sectors);
    source.detect = 1;
    partition_info destination = Place(other ? *other : disk, to, new_sectors);
    fs_params p;
    p.kind = kind;
    uint8_t modified = 0;
    m = destination.CopyFrom(source, p, &modified);
    if (m) std::fprintf(stderr, "ours: %s\n", MessageText(m));
  }
  if (!m && other_image.empty() && from != 0) WriteFirstEntry(image, to, new_sectors);
  return m ? 1 : 0;
}

std::vector<std::string> OursArgs(const std::string& image, uint32_t from, uint32_t sectors, uint32_t to,
                                  uint32_t new_sectors, int32_t kind, const std::string& moves,
                                  const std::string& other = "", uint64_t cap = 0) {
  std::vector<std::string> words = {image,
                                    std::to_string(from),
                                    std::to_string(sectors),
                                    std::to_string(to),
                                    std::to_string(new_sectors),
                                    std::to_string(kind),
                                    moves};
  if (!other.empty()) words.push_back(other);
  if (cap) words.push_back(std::to_string(cap));
  return OursArgv(words);
}

// fsck.fat -n of `count` sectors of an image from `start`.
bool Clean(const TempDir& dir, const std::string& image, uint64_t start, uint64_t count) {
  int rc = 0;
  if (start == 0) {
    RunCommand("fsck.fat -n " + ShellQuote(image) + " 2>&1", &rc);
    return rc == 0;
  }
  const std::string volume = dir.file("judge.img");
  Shell("dd if=" + ShellQuote(image) + " of=" + ShellQuote(volume) + " bs=1M iflag=skip_bytes,count_bytes skip=" +
        std::to_string(start * 512) + " count=" + std::to_string(count * 512) + " conv=sparse status=none");
  RunCommand("fsck.fat -n " + ShellQuote(volume) + " 2>&1", &rc);
  Shell("rm -f " + ShellQuote(volume));
  return rc == 0;
}

uint64_t PartitionSectors(const std::string& image) {
  const std::vector<SfdiskEntry> e = SfdiskEntries(image);
  return e.empty() ? 0 : e[0].size;
}

uint64_t PartitionStart(const std::string& image) {
  const std::vector<SfdiskEntry> e = SfdiskEntries(image);
  return e.empty() ? 0 : e[0].start;
}

// A partitioned image with one FAT32 partition at 2048 of `bytes`, `files` of 100 MiB written in
// order, then every file in `deleted` removed.
std::string MakeVolume(const TempDir& dir, const std::string& name, uint64_t bytes, int files,
                       const std::vector<int>& deleted, uint64_t room_after = 0) {
  const std::string image = MakeImage(dir, name, {bytes + room_after + 2 * kMiB, "", {}});
  Shell("echo 'start=2048, size=" + std::to_string(bytes / 512) + ", type=c' | sfdisk -q " + ShellQuote(image));
  Shell("mkfs.fat -F 32 --offset 2048 " + ShellQuote(image) + " " + std::to_string(bytes / 1024));
  const std::string chunk = dir.file("chunk");
  Shell("head -c " + std::to_string(100 * kMiB) + " /dev/urandom > " + ShellQuote(chunk));
  const std::string at = ShellQuote(image + "@@" + std::to_string(uint64_t{kFirst} * 512));
  for (int k = 0; k < files; ++k) Shell("mcopy -i " + at + " " + ShellQuote(chunk) + " ::/F" + std::to_string(k));
  for (int k : deleted) Shell("mdel -i " + at + " ::/F" + std::to_string(k));
  return image;
}

// A side that starts each round from a fresh copy of `fixture` at `work`, flushed before the clock.
Side MakeSide(const std::string& name, const std::string& fixture, const std::string& work, uint64_t bytes,
              std::function<ProcessRun()> run) {
  Side side;
  side.name = name;
  side.prepare = [fixture, work, bytes] { FreshCopy(fixture, work, bytes); };
  side.run = std::move(run);
  return side;
}

std::string Judged(bool clean) { return clean ? "clean" : "NOT CLEAN"; }

// A partitioned image with one FAT32 partition at 2048 of `bytes` made by mkfs.fat as people
// make one, holding 16 files of a twentieth of it each in order, the first six then removed:
// half of it is data, the last three files (a third of the data) lie past 65 %. The files below
// the cut are zeros, which a fresh copy of the image keeps as holes: neither side reads them.
std::string MakeShrinkVolume(const TempDir& dir, const std::string& name, uint64_t bytes) {
  const std::string image = MakeImage(dir, name, {bytes + 2 * kMiB, "", {}});
  Shell("echo 'start=2048, size=" + std::to_string(bytes / 512) + ", type=c' | sfdisk -q " + ShellQuote(image));
  Shell("mkfs.fat -F 32 --offset 2048 " + ShellQuote(image) + " " + std::to_string(bytes / 1024));
  const uint64_t each = bytes / 20;
  const std::string zeros = dir.file("zeros"), data = dir.file("data");
  Shell("head -c " + std::to_string(each) + " /dev/zero > " + ShellQuote(zeros));
  Shell("head -c " + std::to_string(each) + " /dev/urandom > " + ShellQuote(data));
  const std::string at = ShellQuote(image + "@@" + std::to_string(uint64_t{kFirst} * 512));
  for (int k = 0; k < 16; ++k)
    Shell("mcopy -i " + at + " " + ShellQuote(k < 13 ? zeros : data) + " ::/F" + std::to_string(k));
  for (int k = 0; k < 6; ++k) Shell("mdel -i " + at + " ::/F" + std::to_string(k));
  Shell("rm -f " + ShellQuote(zeros) + " " + ShellQuote(data));
  // The zeros mcopy wrote become holes: the fixture takes the room of its data alone.
  Shell("fallocate --dig-holes " + ShellQuote(image));
  return image;
}

// The first data sector of the FAT32 volume at `sector` of an image.
uint64_t FirstDataSector(const std::string& image, uint64_t sector) {
  const std::vector<uint8_t> b = PeekBytes(image, sector * 512, 48);
  return le16(b.data() + 14) + uint64_t{b[16]} * le32(b.data() + 36);
}

// The nearest size of at least `from` sectors at which a FAT32 shrink of a volume at kFirst
// whose data area starts at `grid` (mod 8) must give up a cluster to keep that cluster grid: the
// fullest layout of 4 KiB clusters (32 reserved sectors, 2 FATs) ends its FATs off the grid by
// more sectors than are left after its data area, and one cluster fewer makes each FAT a sector
// shorter. The size where the FAT's own size crosses the grid.
uint64_t AlignmentBoundary(uint64_t from, uint64_t grid) {
  auto fat = [](uint64_t clusters) { return (clusters + 2 + 127) / 128; };
  for (uint64_t n = from; n < from + 4 * 65536; ++n) {
    uint64_t c = (n - 32) / 8;
    while (32 + 2 * fat(c) + 8 * c > n) --c;
    const uint64_t first = 32 + 2 * fat(c);
    const uint64_t shift = (grid + 8 - (kFirst + first) % 8) % 8;
    if (shift > n - first - 8 * c && fat(c - 1) < fat(c) && (kFirst + 32 + 2 * fat(c - 1)) % 8 == grid) return n;
  }
  return from;
}

// The FAT32 shrink at 1, 2, 4 and 8 GiB to 65 %, and at each size to the alignment boundary
// nearest past that, ours (guard on, as the engine runs it) against fatresize. Fails when any
// ratio is above 1.0, or when ours grows from the smallest size to the largest by a quarter more
// than fatresize does.
int Scaling(int rounds) {
  TempDir dir;
  const std::string moves = dir.file("moves");
  const std::string ours_img = dir.file("ours.img"), peer_img = dir.file("peer.img");
  std::printf("FAT32 shrink scaling: both sides whole processes on fresh copies of one fixture, %d rounds\n", rounds);
  struct Row {
    std::string label;
    uint64_t gib, sectors;
    double ours = 0, peer = 0, ratio = 0, cpu = 0;
  };
  std::vector<Row> rows;
  bool clean = true;
  for (uint64_t gib : {1, 2, 4, 8}) {
    const uint64_t bytes = gib << 30;
    const std::string fixture = MakeShrinkVolume(dir, "scaling-fixture.img", bytes);
    const uint64_t sectors = bytes / 512;
    const uint64_t cut = sectors * 65 / 100 / 8 * 8;
    const uint64_t grid = (kFirst + FirstDataSector(fixture, kFirst)) % 8;
    for (const uint64_t to : {cut, AlignmentBoundary(cut, grid)}) {
      Row row;
      row.gib = gib;
      row.sectors = to;
      row.label = "shrink " + std::to_string(gib) + " GiB -> " + std::to_string(to) + " sectors" +
                  (to == cut ? " (65 %)" : " (alignment boundary)");
      Side ours = MakeSide("ours", fixture, ours_img, bytes + 2 * kMiB, [&] {
        return RunProcess(OursArgs(ours_img, kFirst, static_cast<uint32_t>(sectors), kFirst,
                                   static_cast<uint32_t>(to), FS_FAT32, moves),
                          ours_img);
      });
      Side peer = MakeSide("fatresize", fixture, peer_img, bytes + 2 * kMiB, [&] {
        return RunProcess({"fatresize", "-f", "-q", "-s", std::to_string(to * 512), "-n", "1", peer_img}, peer_img);
      });
      Alternate(rounds, ours, peer);
      row.ratio = PrintComparison(row.label.c_str(), ours, peer);
      row.ours = Summarise(ours.seconds).median;
      row.peer = Summarise(peer.seconds).median;
      row.cpu = Summarise(ours.cpu).median / std::max(1e-9, Summarise(peer.cpu).median);
      const bool ours_clean = Clean(dir, ours_img, kFirst, to);
      clean = clean && ours_clean;
      std::printf("  fsck.fat -n after: ours %s, fatresize %s\n", Judged(ours_clean).c_str(),
                  Judged(Clean(dir, peer_img, kFirst, PartitionSectors(peer_img))).c_str());
      rows.push_back(row);
    }
    Shell("rm -f " + ShellQuote(fixture) + " " + ShellQuote(ours_img) + " " + ShellQuote(peer_img));
  }
  std::printf("FAT32 shrink by size (medians, whole processes):\n");
  std::printf("  %-52s %10s %10s %7s %9s\n", "", "ours", "fatresize", "ratio", "cpu ratio");
  bool held = clean;
  for (const Row& r : rows) {
    std::printf("  %-52s %8.3f s %8.3f s %7.2f %9.2f%s\n", r.label.c_str(), r.ours, r.peer, r.ratio, r.cpu,
                r.ratio <= 1.0 ? "" : "  ABOVE 1.0");
    held = held && r.ratio <= 1.0;
  }
  // Growth from the smallest to the largest size, the 65 % rows.
  const Row& small = rows.front();
  const Row& large = rows[rows.size() - 2];
  const double ours_growth = large.ours / small.ours, peer_growth = large.peer / small.peer;
  const bool growth_held = ours_growth <= 1.25 * peer_growth;
  std::printf("  growth 1 GiB -> 8 GiB: ours %.2fx, fatresize %.2fx: %s\n", ours_growth, peer_growth,
              growth_held ? "held" : "ours grows faster");
  held = held && growth_held;
  std::printf("limit 1.0 at every size, growth no faster than fatresize's: %s\n", held ? "held" : "NOT held");
  return held ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], kOursFlag) == 0) return OursMain(argc, argv);
  int rounds = 5;
  bool resize_only = false, move_only = false, scaling = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "resize") == 0)
      resize_only = true;
    else if (std::strcmp(argv[i], "move") == 0)
      move_only = true;
    else if (std::strcmp(argv[i], "scaling") == 0)
      scaling = true;
    else
      rounds = std::max(5, std::atoi(argv[i]));
  }
  if (scaling) return Scaling(rounds);
  TempDir dir;
  const std::string moves = dir.file("moves");
  std::printf("fat copy benchmark: both sides whole processes on fresh copies of one fixture, %d rounds\n", rounds);
  std::vector<std::pair<std::string, double>> ratios;

  const std::string ours_img = dir.file("ours.img"), peer_img = dir.file("peer.img");
  if (!move_only) {
  // Shrink 2 GiB -> 1.5 GiB: 18 files of 100 MiB, the 5 first ones removed: ~250 MiB lie past
  // the new end. Ours keeps what it overwrites (the rewrite guard), as every engine resize does.
  const uint64_t shrink_bytes = 2048 * kMiB + 2 * kMiB;
  const std::string shrink_fixture = MakeVolume(dir, "shrink-fixture.img", 2048 * kMiB, 18, {0, 1, 2, 3, 4});
  const uint32_t big = 2048 * kMiB / 512, small = 1536 * kMiB / 512;
  // One in-place resize of a fixture, ours against fatresize, each result judged.
  // With guard_row, the same resize without the guard runs in the same rounds, and the guard's
  // cost is printed as the other benchmarks print theirs.
  auto resize_round = [&](const std::string& fixture, uint32_t from, uint32_t to, const char* peer_size,
                          const char* key, const char* label, bool guard_row) {
    Side ours = MakeSide("ours", fixture, ours_img, shrink_bytes, [&] {
      return RunProcess(OursArgs(ours_img, kFirst, from, kFirst, to, FS_FAT32, moves), ours_img);
    });
    Side bare = MakeSide("without guard", fixture, ours_img, shrink_bytes, [&] {
      return RunProcess(OursArgs(ours_img, kFirst, from, kFirst, to, FS_FAT32, "bare"), ours_img);
    });
    Side peer = MakeSide("fatresize", fixture, peer_img, shrink_bytes, [&] {
      return RunProcess({"fatresize", "-f", "-q", "-s", peer_size, "-n", "1", peer_img}, peer_img);
    });
    if (guard_row) {
      AlternateAll(rounds, {&ours, &bare, &peer});
      PrintComparison("FAT32 rewrite guard", ours, bare);
    } else {
      Alternate(rounds, ours, peer);
    }
    ratios.emplace_back(key, PrintComparison(label, ours, peer));
    if (guard_row) {
      const double w = Summarise(ours.seconds).median, wo = Summarise(bare.seconds).median,
                   p = Summarise(peer.seconds).median;
      std::printf("rewrite guard per file system (in-place shrink, medians of %d rounds):\n", rounds);
      std::printf("guard  %-9s %12s %15s %10s %12s %18s\n", "kind", "with guard", "without guard", "cost", "peer",
                  "with guard / peer");
      std::printf("guard  %-9s %10.3f s %13.3f s %9.2fx %10.3f s %18.2f\n", "FAT32", w, wo, w / wo, p, w / p);
    }
    std::printf("  fsck.fat -n after: ours %s, fatresize %s\n", Judged(Clean(dir, ours_img, kFirst, to)).c_str(),
                Judged(Clean(dir, peer_img, kFirst, PartitionSectors(peer_img))).c_str());
  };
  resize_round(shrink_fixture, big, small, "1536Mi", "shrink 2 GiB -> 1.5 GiB in place, guard on",
               "shrink 2 GiB -> 1.5 GiB in place (~250 MiB relocated, guard on)", true);

  // Grow 1.5 GiB -> 2 GiB, both from our shrunk volume.
  const std::string grow_fixture = dir.file("grow-fixture.img");
  Shell("mv " + ShellQuote(ours_img) + " " + ShellQuote(grow_fixture));
  resize_round(grow_fixture, small, big, "2048Mi", "grow 1.5 GiB -> 2 GiB in place, guard on",
               "grow 1.5 GiB -> 2 GiB in place (guard on)", false);
  Shell("rm -f " + ShellQuote(shrink_fixture) + " " + ShellQuote(grow_fixture) + " " + ShellQuote(ours_img) + " " +
        ShellQuote(peer_img));
  }

  // Moves against sfdisk --move-data, the same distance and the same image: a half-full 1 GiB
  // FAT32 partition by 64 MiB, and a FAT12 partition of 32,130 sectors (4 KiB clusters) by one
  // cylinder. Ours keeps the layout of a move to the same size, so it moves the sectors through
  // its recorded move and rewrites the boot sector's place fields.
  if (!resize_only) {
    struct MoveCase {
      const char* label;
      std::string fixture;
      uint64_t bytes;
      uint32_t from, sectors, shift;
      int32_t kind;
    };
    std::vector<MoveCase> cases;
    const uint32_t gib = 1024 * kMiB / 512, shift = 64 * kMiB / 512;
    cases.push_back({"move FAT32 1 GiB (half full) by 64 MiB", MakeVolume(dir, "move-fixture.img", 1024 * kMiB, 5, {},
                                                                           64 * kMiB),
                     1024 * kMiB + 66 * kMiB, kFirst, gib, shift, FS_FAT32});
    {
      const uint32_t fat12_sectors = 2 * kCylinder;
      const std::string image = MakeImage(dir, "fat12-fixture.img", {64 * kMiB, "", {}});
      Shell("echo 'start=" + std::to_string(kCylinder) + ", size=" + std::to_string(fat12_sectors) +
            ", type=1' | sfdisk -q " + ShellQuote(image));
      Shell("mkfs.fat -F 12 -s 8 --offset " + std::to_string(kCylinder) + " " + ShellQuote(image) + " " +
            std::to_string(fat12_sectors / 2));
      Shell("head -c " + std::to_string(12 * kMiB) + " /dev/urandom > " + ShellQuote(dir.file("chunk12")));
      Shell("mcopy -i " + ShellQuote(image + "@@" + std::to_string(uint64_t{kCylinder} * 512)) + " " +
            ShellQuote(dir.file("chunk12")) + " ::/DATA.BIN");
      cases.push_back({"move FAT12 32,130 sectors (4 KiB clusters) by one cylinder", image, 64 * kMiB, kCylinder,
                       fat12_sectors, kCylinder, FS_FAT16});
    }
    for (const MoveCase& c : cases) {
      const std::string script = dir.file("move.sfdisk");
      Shell("echo '+" + std::to_string(c.shift) + ",' > " + ShellQuote(script));
      Side ours = MakeSide("ours", c.fixture, ours_img, c.bytes, [&] {
        return RunProcess(OursArgs(ours_img, c.from, c.sectors, c.from + c.shift, c.sectors, c.kind, moves), ours_img);
      });
      // sfdisk's crash-safe move (a flush after each write), as ours is.
      Side peer = MakeSide("sfdisk --move-data", c.fixture, peer_img, c.bytes, [&] {
        return RunProcess({"sfdisk", "-q", "--no-reread", "--no-tell-kernel", "--move-data", "--move-use-fsync", "-N",
                           "1", peer_img},
                          peer_img, false, script);
      });
      Alternate(rounds, ours, peer);
      ratios.emplace_back(c.label, PrintComparison(c.label, ours, peer));
      std::printf("  fsck.fat -n after: ours %s, sfdisk %s; table start: ours %llu, sfdisk %llu\n",
                  Judged(Clean(dir, ours_img, c.from + c.shift, c.sectors)).c_str(),
                  Judged(Clean(dir, peer_img, c.from + c.shift, c.sectors)).c_str(),
                  static_cast<unsigned long long>(PartitionStart(ours_img)),
                  static_cast<unsigned long long>(PartitionStart(peer_img)));
      Shell("rm -f " + ShellQuote(c.fixture) + " " + ShellQuote(ours_img) + " " + ShellQuote(peer_img));
    }

  }
  if (!resize_only && !move_only) {
    // 64 GiB sparse FAT32 (4 KiB clusters, 16 M clusters) with 200 MiB of files, copied to another
    // image under a 64 MiB memory cap: ours alone, one whole process.
    const std::string huge = MakeImage(dir, "huge.img", {64ull << 30, "", {}});
    Shell("mkfs.fat -F 32 -s 8 " + ShellQuote(huge));
    Shell("head -c " + std::to_string(100 * kMiB) + " /dev/urandom > " + ShellQuote(dir.file("chunk")));
    for (int k = 0; k < 2; ++k)
      Shell("mcopy -i " + ShellQuote(huge) + " " + ShellQuote(dir.file("chunk")) + " ::/H" + std::to_string(k));
    const std::string huge_copy = MakeImage(dir, "huge-copy.img", {64ull << 30, "", {}});
    const uint32_t huge_sectors = static_cast<uint32_t>((64ull << 30) / 512);
    const ProcessRun copy =
        RunProcess(OursArgs(huge, 0, huge_sectors, 0, huge_sectors, FS_FAT32, "-", huge_copy, 64 * kMiB), huge_copy);
    std::printf("copy 64 GiB sparse FAT32 (16 M clusters) under a 64 MiB cap: ours %.3f s (peak %ld KiB)%s\n",
                copy.seconds, copy.peak_kib, copy.ok ? "" : " FAILED");
    std::printf("  fsck.fat -n after: %s; files read back equal: %s\n", Judged(Clean(dir, huge_copy, 0, huge_sectors)).c_str(),
                RunCommand("mtype -i " + ShellQuote(huge_copy) + " ::/H1 | cmp - " + ShellQuote(dir.file("chunk")) +
                           " && echo yes") == "yes\n"
                    ? "yes"
                    : "NO");
    Shell("rm -f " + ShellQuote(huge) + " " + ShellQuote(huge_copy));

    // 50,000 directories (250 x 200) copied to another image: ours alone.
    const std::string dirs = MakeImage(dir, "dirs.img", {512 * kMiB, "", {}});
    Shell("mkfs.fat -F 32 " + ShellQuote(dirs) + " " + std::to_string(500 * 1024));
    for (int a = 0; a < 250; ++a) {
      std::string args = " ::/D" + std::to_string(a);
      for (int b = 0; b < 200; ++b) args += " ::/D" + std::to_string(a) + "/S" + std::to_string(b);
      Shell("mmd -i " + ShellQuote(dirs) + args);
    }
    const uint32_t dir_sectors = static_cast<uint32_t>(500 * kMiB / 512);
    const std::string dirs_copy = MakeImage(dir, "dirs-copy.img", {512 * kMiB, "", {}});
    const ProcessRun many = RunProcess(OursArgs(dirs, 0, dir_sectors, 0, dir_sectors, FS_FAT32, "-", dirs_copy), dirs_copy);
    std::printf("copy 50,250 directories to another image: ours %.3f s (peak %ld KiB)%s\n", many.seconds,
                many.peak_kib, many.ok ? "" : " FAILED");
    std::printf("  fsck.fat -n after: %s; directories listed: %s", Judged(Clean(dir, dirs_copy, 0, dir_sectors)).c_str(),
                RunCommand("mdir -/ -i " + ShellQuote(dirs_copy) + " :: | grep -c '^S[0-9]* *<DIR>'").c_str());
  }

  std::printf("ratios (ours / peer, medians):\n");
  for (const auto& [label, ratio] : ratios) std::printf("  %-62s %.2f\n", label.c_str(), ratio);
  return 0;
}
