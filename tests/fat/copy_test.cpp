// Copies, moves, resizes and conversions of FAT volumes, each judged by a manifest of every file
// and directory (mdir -/ -a, mattrib -/, the sha256 of every file mcopy reads back) taken
// before and after, by fsck.fat -n on the result, and by sfdisk -V on the table that names it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <utility>

#include "fat/fat16.h"
#include "fat/fat32.h"
#include "library/memory_budget.h"
#include "tests/fat/fat_fixture.h"
#include "tests/support/unsynced_files.h"

using namespace resizer;
using namespace tabulon::test;
using namespace tabulon::test::fat;

namespace {

constexpr uint32_t kMiB = 2048;  // sectors

// fsck.fat -n of the volume at `sector`, taken out of the image.
FsckCounts FsckAt(const TempDir& dir, const std::string& image, uint64_t sector, uint64_t count) {
  const std::string volume = dir.file("volume.img");
  Sh(DdSectors(image, sector, volume, 0, count, "conv=sparse"));
  return Fsck(volume);
}

// The table names the volume's place; sfdisk -V must find it sound.
void CheckTable(const std::string& image, uint64_t start, uint64_t size, bool fat32) {
  const std::string type = fat32 ? "c" : "e";
  Sh("echo 'start=" + std::to_string(start) + ", size=" + std::to_string(size) + ", type=" + type +
     "' | sfdisk -q --no-reread --no-tell-kernel " + ShellQuote(image));
  Sh("sfdisk -V " + ShellQuote(image));
}

// The volume-relative sector where the last cluster of a file starts (mshowfat's last run).
uint64_t LastSectorOf(const std::string& volume, const std::string& path) {
  const std::string runs = Sh("mshowfat -i " + ShellQuote(volume) + " " + path);
  const size_t dash = runs.rfind('-'), close = runs.rfind('>');
  const uint64_t cluster = std::stoull(runs.substr(dash + 1, close - dash - 1));
  const std::vector<uint8_t> b = PeekBytes(volume, 0, 64);
  const uint64_t reserved = b[14] | b[15] << 8, fats = b[16], cs = b[13];
  const uint64_t fat = (b[22] | b[23] << 8) ? (b[22] | b[23] << 8) : (b[36] | b[37] << 8 | b[38] << 16);
  const uint64_t root = (b[17] | b[18] << 8) / 16;
  return reserved + fats * fat + root + (cluster - 2) * cs;
}

std::atomic<uint32_t> progress_calls{0};
cancel_flag* cancel_after = nullptr;
uint32_t cancel_at = 0;
int CountAndCancel(uint32_t, uint32_t) {
  if (++progress_calls == cancel_at && cancel_after) cancel_after->store(1);
  return 0;
}

struct Case {
  const char* name;
  const char* mkfs;
  uint32_t volume;    // sectors of the source volume
  uint32_t from, to;  // its place and the destination's place
  uint32_t new_size;  // sectors of the destination
  int32_t kind;       // of the destination
  uint8_t block = 0;  // destination cluster size, 0 = as chosen
  uint16_t root = 0;  // FAT16 root sectors, 0 = as chosen
  bool other_image = false;
  bool spread = false;  // the data lies at the end of the volume, the start is free
  int64_t bad_at = -1;  // a free cluster marked bad before the copy
  bool small_budget = false;
  bool read_error = false;  // a sector of the data to relocate cannot be read
  uint32_t full = 0;        // percent of the volume filled with files of odd cluster counts
};

class FatCopy : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    RegisterNoFSProcessor();
    RegisterFileSystems();
  }
  void TearDown() override { SetMemoryBudgetCap(0); }

  // A volume made by mkfs.fat and filled with the test tree (and, when spread, data at its end).
  std::string MakeVolume(const Case& c) {
    const std::string volume = dir_.file("source.img");
    Sh("rm -f " + ShellQuote(volume) + " && truncate -s " + std::to_string(uint64_t{c.volume} * 512) + " " +
       ShellQuote(volume));
    Sh(std::string(c.mkfs) + " -n SOURCE " + ShellQuote(volume));
    const std::string tree = dir_.file("tree");
    Sh("rm -rf " + ShellQuote(tree) + " && mkdir -p " + ShellQuote(tree));
    const std::string i = " -i " + ShellQuote(volume);
    if (c.spread) {
      WriteFile(dir_.file("filler"), uint64_t{c.volume} * 512 * 3 / 4, 90);
      Sh("mcopy" + i + " " + ShellQuote(dir_.file("filler")) + " ::/FILLER");
    }
    MakeTree(tree, 4096);
    // Files of 1, 3, 5... clusters one after the other: half of them start off the grid of
    // clusters twice as large, so little lies where a merged layout wants it.
    for (uint64_t k = 0, bytes = 0; bytes * 100 < uint64_t{c.full} * c.volume * 512; ++k) {
      const uint64_t size = (2 * (k % 7) + 1) * 4096 - 100;
      if (k == 0) Sh("mkdir -p " + ShellQuote(tree + "/pack"));
      WriteFile(tree + "/pack/" + std::to_string(k), size, static_cast<unsigned>(k));
      bytes += size + 100;
    }
    Fill(volume, tree, 4096);
    WriteFile(dir_.file("tail"), uint64_t{c.volume} * 512 / 8, 91);
    Sh("mcopy" + i + " " + ShellQuote(dir_.file("tail")) + " ::/TAIL.BIN");
    if (c.spread) Sh("mdel" + i + " ::/FILLER");
    return volume;
  }

  TempDir dir_;
};

TEST_P(FatCopy, EveryFileSurvives) {
  const Case& c = GetParam();
  const std::string volume = MakeVolume(c);
  const uint32_t image_sectors = std::max(c.from + c.volume, c.to + c.new_size) + kMiB;
  const std::string image = MakeImage(dir_, "disk.img", {uint64_t{image_sectors} * 512, "", {}});
  Sh(DdSectors(volume, 0, image, c.from, 0, "conv=notrunc,sparse"));
  if (c.bad_at >= 0) {
    // A free cluster marked bad in both FAT copies of a FAT32 volume.
    const std::vector<uint8_t> boot = PeekBytes(volume, 0, 64);
    const uint64_t reserved = boot[14] | boot[15] << 8;
    const uint64_t fat = boot[36] | boot[37] << 8 | boot[38] << 16;
    for (uint64_t copy = 0; copy < 2; ++copy)
      PokeBytes(image, (c.from + reserved + copy * fat) * 512 + (c.bad_at + 2) * 4, {0xF7, 0xFF, 0xFF, 0x0F});
  }
  const uint64_t tail_at = LastSectorOf(volume, "::/TAIL.BIN");
  // A shrink with data to relocate has some past its new end.
  if (c.spread) {
    ASSERT_GE(tail_at, c.new_size);
  }
  const std::string before = Manifest(dir_, image, c.from);
  ASSERT_NE(before.find("TAIL.BIN"), std::string::npos) << before;

  std::string target_image = image;
  std::unique_ptr<ImageDisk> other;
  ImageDisk disk(image);
  if (c.other_image) {
    target_image = MakeImage(dir_, "other.img", {uint64_t{c.to + c.new_size + kMiB} * 512, "", {}});
    other = std::make_unique<ImageDisk>(target_image);
  }
  if (c.small_budget) SetMemoryBudgetCap(1);
  partition_info source = Place(disk, c.from, c.volume);
  source.detect = 1;
  partition_info destination = Place(other ? *other : disk, c.to, c.new_size);
  fs_params p;
  p.kind = c.kind;
  p.block = c.block;
  p.root = c.root;
  uint8_t modified = 0;
  if (c.read_error) {
    // The last cluster of TAIL.BIN cannot be read: the copy fails part way, and the source,
    // which its writes never touched, keeps every file.
    disk.fail_sector = c.from + tail_at;
    disk.fail_sector_reads = true;
    EXPECT_EQ(Text(destination.CopyFrom(source, p, &modified)), "Read error");
    EXPECT_EQ(Manifest(dir_, image, c.from), before);
    EXPECT_EQ(FsckAt(dir_, image, c.from, c.volume).rc, 0);
    return;
  }
  ASSERT_EQ(Text(destination.CopyFrom(source, p, &modified)), "(success)");

  EXPECT_EQ(Manifest(dir_, target_image, c.to), before);
  const FsckCounts fsck = FsckAt(dir_, target_image, c.to, c.new_size);
  EXPECT_EQ(fsck.rc, 0) << fsck.output;
  EXPECT_EQ(fsck.clusters, destination.blocks);
  EXPECT_EQ(fsck.clusters - fsck.used, destination.blocks_free) << fsck.output;
  const std::string fat_type = BlkidValue(dir_.file("volume.img"), "VERSION");
  EXPECT_EQ(fat_type == "FAT32", c.kind == FS_FAT32) << fat_type;
  if (c.block) {
    EXPECT_EQ(destination.block, c.block);
  }
  // The bad cluster keeps its place on the disk: the destination cluster over it is bad.
  if (c.bad_at >= 0) {
    EXPECT_EQ(destination.blocks_bad, 1u);
  }
  if (c.root) {
    EXPECT_GE(MinfoValue(dir_.file("volume.img"), "max available root directory slots"), c.root * 16u);
  }
  CheckTable(target_image, c.to, c.new_size, c.kind == FS_FAT32);
  // A copy to another disk leaves the source as it was.
  if (c.other_image) {
    EXPECT_EQ(Manifest(dir_, image, c.from), before);
    EXPECT_EQ(FsckAt(dir_, image, c.from, c.volume).rc, 0);
  }
}

constexpr uint32_t kFrom = 4 * kMiB;
const char* const kFat32 = "mkfs.fat -F 32 -s 1";
const char* const kFat16x4K = "mkfs.fat -F 16 -s 8";

INSTANTIATE_TEST_SUITE_P(
    Matrix, FatCopy,
    ::testing::Values(
        Case{"grow", kFat32, 40 * kMiB, kFrom, kFrom, 56 * kMiB, FS_FAT32},
        Case{"shrink_relocating", kFat32, 60 * kMiB, kFrom, kFrom, 40 * kMiB, FS_FAT32, 0, 0, false, true},
        // The driver moves an overlapping volume in pieces no larger than the distance: small volumes.
        Case{"move_right_part_of_cluster_fat12", "mkfs.fat -F 12 -s 16", 4 * kMiB, kFrom, kFrom + 7, 4 * kMiB,
             FS_FAT16},
        Case{"move_left_part_of_cluster_fat12", "mkfs.fat -F 12 -s 16", 4 * kMiB, kFrom, kFrom - 9, 4 * kMiB, FS_FAT16},
        Case{"move_right_many_clusters", kFat16x4K, 32 * kMiB, kFrom, kFrom + kMiB, 32 * kMiB, FS_FAT16},
        Case{"move_left_many_clusters", kFat16x4K, 32 * kMiB, kFrom, kFrom - 3 * kMiB, 32 * kMiB, FS_FAT16},
        Case{"copy_to_another_image", kFat32, 40 * kMiB, kFrom, 2 * kMiB, 40 * kMiB, FS_FAT32, 0, 0, true},
        Case{"cluster_4K_to_8K", kFat16x4K, 32 * kMiB, kFrom, kFrom, 32 * kMiB, FS_FAT16, 16},
        Case{"cluster_4K_to_8K_nearly_full", kFat16x4K, 32 * kMiB, kFrom, kFrom, 32 * kMiB, FS_FAT16, 16, 0, false,
             false, -1, false, false, 70},
        Case{"cluster_4K_to_8K_nearly_full_small_budget", kFat16x4K, 32 * kMiB, kFrom, kFrom, 32 * kMiB, FS_FAT16, 16,
             0, false, false, -1, true, false, 70},
        Case{"cluster_8K_to_2K", "mkfs.fat -F 16 -s 16", 32 * kMiB, kFrom, kFrom, 32 * kMiB, FS_FAT16, 4},
        Case{"root_512_to_1024", kFat16x4K, 32 * kMiB, kFrom, kFrom, 32 * kMiB, FS_FAT16, 0, 64},
        Case{"fat16_to_fat32", "mkfs.fat -F 16 -s 4", 64 * kMiB, kFrom, kFrom, 64 * kMiB, FS_FAT32, 1},
        Case{"fat32_to_fat16", kFat32, 40 * kMiB, kFrom, kFrom, 40 * kMiB, FS_FAT16, 4},
        Case{"fat32_multi_cluster_root_to_4K", kFat32, 40 * kMiB, kFrom, kFrom - kMiB, 300 * kMiB, FS_FAT32, 8},
        Case{"bad_cluster_in_moved_area", kFat32, 40 * kMiB, kFrom, kFrom - 2 * kMiB, 40 * kMiB, FS_FAT32, 0, 0, false,
             false, 70000},
        Case{"shrink_small_budget", kFat32, 60 * kMiB, kFrom, kFrom, 40 * kMiB, FS_FAT32, 0, 0, false, true, -1, true},
        Case{"read_error_in_shrink", kFat32, 60 * kMiB, kFrom, kFrom, 40 * kMiB, FS_FAT32, 0, 0, false, true, -1, true,
             true},
        Case{"read_error_in_copy", kFat32, 40 * kMiB, kFrom, 2 * kMiB, 40 * kMiB, FS_FAT32, 0, 0, true, false, -1,
             false, true}),
    [](const ::testing::TestParamInfo<Case>& row) { return std::string(row.param.name); });

// A root file BOOTSECT.DOS holding a boot sector gets the moved volume's parameter block.
TEST(FatCopyBootSectorFile, GetsTheNewParameterBlock) {
  RegisterNoFSProcessor();
  RegisterFileSystems();
  TempDir dir;
  const std::string image = MakeImage(dir, "disk.img", {48ull << 20, "", {}});
  const uint32_t from = 8 * kMiB, to = 2 * kMiB, size = 32 * kMiB;
  Sh("mkfs.fat -F 16 -s 8 --offset " + std::to_string(from) + " " + ShellQuote(image) + " " + std::to_string(size / 2));
  const std::string boot = dir.file("bootsect");
  Sh("dd if=" + ShellQuote(image) + " of=" + ShellQuote(boot) + " bs=512 skip=" + std::to_string(from) +
     " count=1 status=none");
  Sh("mcopy -i " + At(image, from) + " " + ShellQuote(boot) + " ::/BOOTSECT.DOS");
  ImageDisk disk(image);
  partition_info source = Place(disk, from, size);
  source.detect = 1;
  partition_info destination = Place(disk, to, size);
  fs_params p;
  p.kind = FS_FAT16;
  uint8_t modified = 0;
  ASSERT_EQ(Text(destination.CopyFrom(source, p, &modified)), "(success)");
  const std::string copy = dir.file("copy");
  Sh("mcopy -n -i " + At(image, to) + " ::/BOOTSECT.DOS " + ShellQuote(copy));
  const std::vector<uint8_t> file = PeekBytes(copy, 0, 512), moved = PeekBytes(image, uint64_t{to} * 512, 512);
  const std::vector<uint8_t> old = PeekBytes(boot, 0, 512);
  // The parameter block (hidden sectors included) is the new one; the boot code is the file's.
  EXPECT_TRUE(std::equal(file.begin() + 11, file.begin() + 62, moved.begin() + 11));
  EXPECT_NE(std::vector<uint8_t>(old.begin() + 28, old.begin() + 32),
            std::vector<uint8_t>(file.begin() + 28, file.begin() + 32));
  EXPECT_TRUE(std::equal(file.begin() + 62, file.end(), old.begin() + 62));
}

// What the source says of the sectors a destination cluster would cover.
TEST(FatClassifySectors, FlagsOfSourceSectors) {
  RegisterNoFSProcessor();
  RegisterFileSystems();
  TempDir dir;
  const std::string image = MakeImage(dir, "vol.img", {320ull << 20, "", {}});
  Sh("mkfs.fat -F 32 -s 8 " + ShellQuote(image));
  WriteFile(dir.file("file"), 3 * 4096 + 700, 1);
  Sh("mcopy -i " + ShellQuote(image) + " " + ShellQuote(dir.file("file")) + " ::/FILE.BIN");
  // mtools writes the file's 4 clusters one after the other.
  const uint64_t last = LastSectorOf(image, "::/FILE.BIN"), data = last - 3 * 8;
  const std::vector<uint8_t> b = PeekBytes(image, 0, 64);
  const uint64_t reserved = b[14] | b[15] << 8, fat = b[36] | b[37] << 8 | b[38] << 16;
  const uint64_t first_data = reserved + 2 * fat;
  const uint64_t bad_cluster = 100;
  for (uint64_t copy = 0; copy < 2; ++copy)
    PokeBytes(image, (reserved + copy * fat) * 512 + (bad_cluster + 2) * 4, {0xF7, 0xFF, 0xFF, 0x0F});
  ImageDisk disk(image);
  std::unique_ptr<FSProcessor> p = CreateFSProcessor(FS_FAT32);
  p->SetPartition(&disk, 512, 0, disk.last_sector + 1, nullptr, nullptr, nullptr);
  p->Open();
  p->Check(false, false, nullptr);
  auto& source = static_cast<FATProcessor&>(*p);
  std::unique_ptr<FSProcessor> d = CreateFSProcessor(FS_FAT32);
  d->block = 8;
  source.SetCopyRatio(static_cast<FATProcessor&>(*d));
  source.PrepareSource();
  auto cluster = [&](uint64_t c) { return first_data + (c - 2) * 8; };
  EXPECT_EQ(source.ClassifySectors(reserved, 8), 0u) << "the FATs";
  EXPECT_EQ(source.ClassifySectors(cluster(2), 8), FATProcessor::kSectorUsed) << "the root: a directory stays nowhere";
  EXPECT_EQ(source.ClassifySectors(data, 8), FATProcessor::kSectorUsed | FATProcessor::kSectorExact);
  EXPECT_EQ(source.ClassifySectors(data + 1, 8), FATProcessor::kSectorUsed) << "off the block grid";
  // The last cluster holds 2 sectors of data; past them nothing of the file is there.
  EXPECT_EQ(source.ClassifySectors(last, 2), FATProcessor::kSectorUsed | FATProcessor::kSectorExact);
  EXPECT_EQ(source.ClassifySectors(last + 4, 4), 0u);
  EXPECT_EQ(source.ClassifySectors(cluster(5000), 8), FATProcessor::kSectorFree);
  EXPECT_EQ(source.ClassifySectors(last, 16),
            FATProcessor::kSectorUsed | FATProcessor::kSectorFree | FATProcessor::kSectorExact);
  EXPECT_EQ(source.ClassifySectors(cluster(bad_cluster + 2), 8), FATProcessor::kSectorBad);
  EXPECT_EQ(source.ClassifySectors(disk.last_sector + 10, 8), 0u) << "past the volume";
}

// A copy to another disk cancelled part way fails, and the source keeps every file.
TEST(FatCopyCancel, SourceKeepsEveryFile) {
  RegisterNoFSProcessor();
  RegisterFileSystems();
  TempDir dir;
  const std::string image = MakeFilledVolume(dir, "source.img", 48ull << 20, "-F 32 -s 1", 4096);
  WriteFile(dir.file("big"), 20 << 20, 5);
  Sh("mcopy -i " + ShellQuote(image) + " " + ShellQuote(dir.file("big")) + " ::/BIG.BIN");
  const std::string before = Manifest(dir, image, 0);
  const std::string other_image = MakeImage(dir, "target.img", {48ull << 20, "", {}});
  SetMemoryBudgetCap(1);
  ImageDisk disk(image), other(other_image);
  cancel_flag cancel{0};
  partition_info source = Place(disk, 0, disk.last_sector + 1);
  source.detect = 1;
  source.cancel = &cancel;
  partition_info destination = Place(other, 0, other.last_sector + 1);
  fs_params p;
  p.kind = FS_FAT32;
  p.progress = &CountAndCancel;
  progress_calls = 0;
  cancel_after = &cancel;
  cancel_at = 3;
  uint8_t modified = 0;
  EXPECT_EQ(Text(destination.CopyFrom(source, p, &modified)), "Operation canceled by user");
  SetMemoryBudgetCap(0);
  cancel_after = nullptr;
  EXPECT_GE(progress_calls.load(), 3u);
  EXPECT_EQ(Manifest(dir, image, 0), before);
  EXPECT_EQ(Fsck(image).rc, 0);
}

}  // namespace

namespace {

// A move of a FAT volume (16 MiB FAT16 unless the row says otherwise) on a 64 MiB image to a
// place that overlaps its own.
struct OverlapRow {
  const char* what;
  uint32_t from, to, sectors;
  uint32_t volume = 16 * kMiB;
  int32_t kind = FS_FAT16;
};

// The image made again with the volume at sector from.
void PlaceVolume(const std::string& volume, const std::string& image, uint32_t from) {
  CopySparse(volume, image, uint64_t{from} * 512, uint64_t{64} * kMiB * 512);
}

// The operation driver's copy of the volume (its kind detected) to the row's destination.
std::string CopyOver(ImageDisk& disk, const OverlapRow& row, partition_info* result = nullptr) {
  partition_info source = Place(disk, row.from, row.volume);
  source.detect = 1;
  partition_info destination = Place(disk, row.to, row.sectors);
  fs_params p;
  p.kind = row.kind;
  uint8_t modified = 0;
  const std::string text = Text(destination.CopyFrom(source, p, &modified));
  if (result) *result = destination;
  return text;
}

// The copy run once whole on a disk that counts its requests: its outcome and that count.
std::pair<std::string, int> CopyCounted(const std::string& image, const OverlapRow& row) {
  KillingImageDisk disk(image, 0, "fat-kill");
  std::string outcome = CopyOver(disk, row);
  return {outcome, disk.seen};
}

// The copy to the row's destination killed at request k of its writes and flushes, then the next
// start, whose table still names the old place: it takes back what the record says was done, and
// the old place holds the volume as it was, fsck.fat clean with every file (judged once for each
// content the kills leave).
void KillThenTakeBack(const TempDir& dir, const std::string& image, const OverlapRow& row, int k,
                      const std::function<void()>& make_disk, const std::string& before, DistinctResults* judged) {
  make_disk();
  ASSERT_TRUE(DiesKilled([&] {
    KillingImageDisk disk(image, k, "fat-kill");
    CopyOver(disk, row);
  }));
  std::string state;
  EXPECT_EQ(ResumeOnlyRecord(image, "fat-kill", false, &state), resume_outcome::kTakenBack) << state;
  TakeMoveNotices();
  if (!judged->First(image, row.from, row.volume)) return;
  const FsckCounts judge = FsckAt(dir, image, row.from, row.volume);
  EXPECT_EQ(judge.rc, 0) << judge.output;
  EXPECT_EQ(Manifest(dir, image, row.from), before);
}

// A move over the volume's own place that also grows it, killed at writes throughout (the
// driver's recorded move, then the grow in the new place, which may lay the volume out anew).
// The table still names the old place, so the next start takes the move back: the old place
// must hold the volume as it was, every file equal and fsck.fat clean.
TEST(FatKilledMove, AMoveThatGrowsKilledPartWayIsTakenBackWhole) {
  const UnsyncedFiles unsynced;
  RegisterNoFSProcessor();
  RegisterFileSystems();
  TempDir dir;
  SetMoveRecordFolder(dir.file("moves"));
  const std::string volume = MakeFilledVolume(dir, "volume.img", 16ull << 20, "-F 16 -s 4", 2048);
  const std::string before = Manifest(dir, volume, 0);
  const std::string image = dir.file("disk.img");
  const OverlapRow rows[] = {{"left and grown", 20000, 2048, 24 * kMiB},
                             {"right and grown", 2048, 2048 + 9000, 24 * kMiB}};
  for (const OverlapRow& row : rows) {
    SCOPED_TRACE(row.what);
    auto make_disk = [&] { PlaceVolume(volume, image, row.from); };
    make_disk();
    const auto [outcome, total] = CopyCounted(image, row);
    ASSERT_EQ(outcome, "(success)");
    ForgetFinishedMoves();
    DistinctResults judged;
    for (int k : KillPoints(total, 4)) {
      SCOPED_TRACE("killed at request " + std::to_string(k) + " of " + std::to_string(total));
      KillThenTakeBack(dir, image, row, k, make_disk, before, &judged);
    }
  }
  SetMoveRecordFolder("");
}

}  // namespace

namespace {

// A partition shrunk from the left: a move over the volume's own place to a smaller place. The
// volume is shrunk where it stands first, then moved, then finished in its new place: fsck.fat
// finds it clean within its new place and every file is as it was.
TEST(FatShrinkingMove, AMoveToASmallerOverlappingPlaceShrinksThenMoves) {
  RegisterNoFSProcessor();
  RegisterFileSystems();
  TempDir dir;
  SetMoveRecordFolder(dir.file("moves"));
  const std::string volume = MakeFilledVolume(dir, "source.img", 16ull << 20, "-F 16 -s 4", 2048);
  const std::string before = Manifest(dir, volume, 0);
  const std::string image = dir.file("disk.img");
  const OverlapRow rows[] = {{"start moved right, end kept", 2048, 2048 + 4000, 16 * kMiB - 4000},
                             {"start moved left, shrunk", 20000, 2048, 12 * kMiB},
                             {"start moved right, end moved left", 2048, 2048 + 4000, 12 * kMiB}};
  for (const OverlapRow& row : rows) {
    SCOPED_TRACE(row.what);
    PlaceVolume(volume, image, row.from);
    {
      ImageDisk disk(image);
      disk.identity = "fat-shrink";
      partition_info destination;
      ASSERT_EQ(CopyOver(disk, row, &destination), "(success)");
      EXPECT_EQ(destination.fs, FS_FAT16);
      EXPECT_LE(destination.fs_size, row.sectors);
    }
    ForgetFinishedMoves();
    const FsckCounts judge = FsckAt(dir, image, row.to, row.sectors);
    EXPECT_EQ(judge.rc, 0) << judge.output;
    EXPECT_EQ(Manifest(dir, image, row.to), before);
  }
  SetMoveRecordFolder("");
}

}  // namespace

namespace {

// A row whose volume is made by mkfs, then filled past its first filler_mib MiB.
struct FilledRow {
  OverlapRow place;
  const char* mkfs;
  uint32_t cluster_bytes, filler_mib;
};

// A volume of `sectors` whose files lie past its first filler_mib MiB (a filler written first
// and removed last), so that a shrink below that has to move them.
std::string MakeVolumeFilledPast(const TempDir& dir, uint32_t sectors, const char* mkfs, uint32_t cluster_bytes,
                                 uint32_t filler_mib) {
  const std::string volume = MakeImage(dir, "source.img", {uint64_t{sectors} * 512, "", {}});
  Sh("mkfs.fat " + std::string(mkfs) + " " + ShellQuote(volume));
  if (filler_mib) {
    WriteFile(dir.file("filler"), size_t{filler_mib} << 20, 9);
    Sh("mcopy -i " + ShellQuote(volume) + " " + ShellQuote(dir.file("filler")) + " ::/FILLER");
  }
  const std::string tree = dir.file("tree");
  Sh("rm -rf " + ShellQuote(tree) + " && mkdir -p " + ShellQuote(tree));
  MakeTree(tree, cluster_bytes);
  Fill(volume, tree, cluster_bytes);
  if (filler_mib) Sh("mdel -i " + ShellQuote(volume) + " ::/FILLER");
  return volume;
}

// The same shrink from the left killed at writes throughout: in the shrink where the volume
// stands (it rewrites the FATs over the old ones), in the recorded move, and in the pass in the
// new place. The table still names the old place, so the next start takes back the move, or
// undoes the shrink from what it kept; the old place must then hold a whole volume, the old one
// or the shrunk one, fsck.fat clean with every file. The files lie past the new end (a filler
// written first and removed last), so the shrink has to move them.
TEST(FatKilledMove, AShrinkingMoveKilledPartWayLeavesAWholeVolumeInTheOldPlace) {
  const UnsyncedFiles unsynced;
  RegisterNoFSProcessor();
  RegisterFileSystems();
  TempDir dir;
  SetMoveRecordFolder(dir.file("moves"));
  const FilledRow rows[] = {{{"FAT16, start moved left, shrunk", 20000, 2048, 12 * kMiB}, "-F 16 -s 4", 2048, 13},
                      {{"FAT32, start moved left, shrunk", 20000, 2048, 40 * kMiB, 48 * kMiB, FS_FAT32}, "-F 32 -s 1", 512, 41}};
  for (const FilledRow& r : rows) {
    const OverlapRow& row = r.place;
    SCOPED_TRACE(row.what);
    const std::string volume = MakeVolumeFilledPast(dir, row.volume, r.mkfs, r.cluster_bytes, r.filler_mib);
    const std::string before = Manifest(dir, volume, 0);
    const std::string image = dir.file("disk.img");
    auto make_disk = [&] { PlaceVolume(volume, image, row.from); };
    // The requests of the shrink alone (the same resize without the move), then of the whole run.
    make_disk();
    OverlapRow in_place = row;
    in_place.to = row.from;
    const auto [shrink_outcome, shrink_seen] = CopyCounted(image, in_place);
    ASSERT_EQ(shrink_outcome, "(success)");
    const int shrink = shrink_seen - 1;  // less the flush that ends the guarded resize
    make_disk();
    const auto [outcome, total] = CopyCounted(image, row);
    ASSERT_EQ(outcome, "(success)");
    ForgetFinishedMoves();
    ASSERT_GT(total, shrink + 1);
    int in_shrink = 0, moved = 0;
    DistinctResults judged;
    for (int k : KillPoints(total, 2, 6)) {
      SCOPED_TRACE("killed at request " + std::to_string(k) + " of " + std::to_string(total));
      // A kill in the shrink leaves its record as well: the next start undoes it.
      KillThenTakeBack(dir, image, row, k, make_disk, before, &judged);
      in_shrink += k <= shrink;
      moved += k > shrink + 1;
    }
    // The kills reached into the shrink and past it.
    EXPECT_GT(in_shrink, 0);
    EXPECT_GT(moved, 0);
  }
  SetMoveRecordFolder("");
}

}  // namespace

namespace {

// A resize where the volume stands (same start, nothing moved), killed at writes throughout: a
// shrink writes its new FATs and root directory over the old ones, a grow lays them out anew. The
// driver keeps what the resize overwrites, so the next start takes a cut-short resize back: the
// place must hold the volume as it was, fsck.fat clean with every file.
TEST(FatKilledResize, AResizeInPlaceKilledPartWayIsTakenBackWhole) {
  const UnsyncedFiles unsynced;
  RegisterNoFSProcessor();
  RegisterFileSystems();
  TempDir dir;
  SetMoveRecordFolder(dir.file("moves"));
  const FilledRow rows[] = {
      {{"FAT16 shrunk", 2048, 2048, 12 * kMiB}, "-F 16 -s 4", 2048, 13},
      {{"FAT16 grown", 2048, 2048, 24 * kMiB}, "-F 16 -s 4", 2048, 0},
      {{"FAT32 shrunk", 2048, 2048, 40 * kMiB, 48 * kMiB, FS_FAT32}, "-F 32 -s 1", 512, 41},
      {{"FAT32 grown", 2048, 2048, 60 * kMiB, 48 * kMiB, FS_FAT32}, "-F 32 -s 1", 512, 0}};
  for (const FilledRow& r : rows) {
    const OverlapRow& row = r.place;
    SCOPED_TRACE(row.what);
    const std::string volume = MakeVolumeFilledPast(dir, row.volume, r.mkfs, r.cluster_bytes, r.filler_mib);
    const std::string before = Manifest(dir, volume, 0);
    const std::string image = dir.file("disk.img");
    auto make_disk = [&] { PlaceVolume(volume, image, row.from); };
    make_disk();
    const auto [outcome, total] = CopyCounted(image, row);
    ASSERT_EQ(outcome, "(success)");
    // The resize left no record behind.
    EXPECT_TRUE(LoadMoveRecords().empty());
    DistinctResults judged;
    for (int k : KillPoints(total, 3, 7)) {
      SCOPED_TRACE("killed at request " + std::to_string(k) + " of " + std::to_string(total));
      KillThenTakeBack(dir, image, row, k, make_disk, before, &judged);
    }
  }
  SetMoveRecordFolder("");
}

}  // namespace

namespace {
// The source disk of a copy whose root directory changes under it: the read of the root's first
// sector numbered `change_at` (0: none) and every later one find a file's entry pointing at a free
// cluster, as if something wrote the volume after its check. Counts those reads.
class ChangingRootDisk : public ImageDisk {
 public:
  ChangingRootDisk(const std::string& path, uint64_t root_sector, uint32_t change_at, uint32_t free_cluster)
      : ImageDisk(path), root_sector_(root_sector), change_at_(change_at), free_cluster_(free_cluster) {}
  bool PlatformIo(int op, uint64_t sector, void* buffer, uint32_t count, uint32_t* transferred) override {
    const bool done = ImageDisk::PlatformIo(op, sector, buffer, count, transferred);
    if (!done || op != kOpRead || root_sector_ < sector || root_sector_ >= sector + count) return done;
    if (++root_reads < change_at_ || change_at_ == 0) return done;
    uint8_t* root = static_cast<uint8_t*>(buffer) + (root_sector_ - sector) * 512;
    for (uint32_t e = 0; e < 512; e += 32) {
      if (std::memcmp(root + e, "FILE    TXT", 11) != 0) continue;
      root[e + 20] = static_cast<uint8_t>(free_cluster_ >> 16);
      root[e + 21] = static_cast<uint8_t>(free_cluster_ >> 24);
      root[e + 26] = static_cast<uint8_t>(free_cluster_);
      root[e + 27] = static_cast<uint8_t>(free_cluster_ >> 8);
    }
    return done;
  }
  uint32_t root_reads = 0;

 private:
  uint64_t root_sector_;
  uint32_t change_at_, free_cluster_;
};
}  // namespace

// A directory that changed between the check and the copy stops the copy with an internal error
// that names the FAT processor's unit as every other one of its messages does ("fat\fs_fat").
TEST(FatCopyInternalError, ADirectoryChangedSinceTheCheckNamesTheFatUnit) {
  RegisterNoFSProcessor();
  RegisterFileSystems();
  TempDir dir;
  const uint32_t size = 40 * kMiB;
  const std::string volume = dir.file("volume.img");
  Sh("truncate -s " + std::to_string(uint64_t{size} * 512) + " " + ShellQuote(volume) + " && mkfs.fat -F 32 -s 1 " +
     ShellQuote(volume) + " >/dev/null");
  WriteFile(dir.file("file.txt"), 3000, 7);
  Sh("mcopy -i " + ShellQuote(volume) + " " + ShellQuote(dir.file("file.txt")) + " ::/FILE.TXT");
  const std::vector<uint8_t> b = PeekBytes(volume, 0, 64);
  const uint64_t reserved = b[14] | b[15] << 8, fats = b[16];
  const uint64_t fat = b[36] | b[37] << 8 | b[38] << 16 | uint64_t{b[39]} << 24;
  const uint64_t root_cluster = b[44] | b[45] << 8 | b[46] << 16 | uint64_t{b[47]} << 24;
  const uint64_t root_sector = reserved + fats * fat + (root_cluster - 2) * b[13];
  const uint32_t free_cluster = 60000;  // far past the few the volume uses

  // A clean copy first, to count the root reads: the copy's own read of the directory is the last.
  uint32_t reads = 0;
  for (uint32_t change_at : {0u, 1u}) {
    const std::string source_image = dir.file("source.img"), target_image = dir.file("target.img");
    Sh("rm -f " + ShellQuote(source_image) + " " + ShellQuote(target_image));
    Sh(DdSectors(volume, 0, MakeImage(dir, "source.img", {uint64_t{size + kMiB} * 512, "", {}}), kMiB, 0,
                 "conv=notrunc,sparse"));
    MakeImage(dir, "target.img", {uint64_t{size + kMiB} * 512, "", {}});
    ChangingRootDisk source_disk(source_image, kMiB + root_sector, change_at ? reads : 0, free_cluster);
    ImageDisk target_disk(target_image);
    partition_info source = Place(source_disk, kMiB, size);
    source.detect = 1;
    partition_info destination = Place(target_disk, kMiB, size);
    fs_params p;
    p.kind = FS_FAT32;
    uint8_t modified = 0;
    const std::string said = Text(destination.CopyFrom(source, p, &modified));
    if (change_at == 0) {
      ASSERT_EQ(said, "(success)");
      reads = source_disk.root_reads;
      ASSERT_GE(reads, 2u) << "the check and the copy each read the root";
    } else {
      EXPECT_EQ(said, "Internal error: directory became corrupted in fat\\fs_fat");
    }
  }
}

namespace {

// The first data sector of the FAT32 volume at the start of an image.
uint64_t Fat32FirstDataSector(const std::string& image) {
  const std::vector<uint8_t> b = PeekBytes(image, 0, 64);
  return (b[14] | b[15] << 8) + uint64_t{b[16]} * (b[36] | b[37] << 8 | b[38] << 16 | uint64_t{b[39]} << 24);
}

// A shrink in place to sizes around where the new FAT grows by a sector: at some of them the
// data area that fills the volume lies off the old cluster grid by more sectors than are left
// after it, and one cluster fewer gives a FAT a sector shorter per copy that ends on the grid.
// Whatever the size, the data area keeps the old grid, so every file cluster below the new end
// stays where it lies (is neither read nor written); the volume stays whole.
TEST(FatShrinkAlignment, TheDataAreaKeepsTheOldClusterGridAtEverySize) {
  RegisterNoFSProcessor();
  RegisterFileSystems();
  TempDir dir;
  constexpr uint32_t kSource = 700000;
  const std::string source = MakeFilledVolume(dir, "source.img", uint64_t{kSource} * 512, "-F 32 -s 8", 4096);
  const std::string before = Manifest(dir, source, 0);
  const uint64_t grid = Fat32FirstDataSector(source) % 8;
  const uint64_t big_at = LastSectorOf(source, "::/deep/er/big.dat");
  struct Row {
    const char* what;
    uint32_t sectors;
  };
  // 4-KiB clusters, 32 reserved sectors, 2 FATs: each size's fullest layout and what it needs.
  const Row rows[] = {
      {"the fullest layout lies on the grid", 603313},
      {"6 sectors off the grid, none left after it: one cluster fewer lands on it", 603314},
      {"6 sectors off the grid, 5 left after it", 603319},
      {"6 sectors off the grid and 6 left after it", 603320},
      {"6 sectors off, none left, one cluster fewer saves no FAT sector", 603322},
      {"the same a FAT sector further on", 607418},
  };
  const std::string image = dir.file("disk.img");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Sh("cp --sparse=always " + ShellQuote(source) + " " + ShellQuote(image));
    {
      ImageDisk disk(image);
      partition_info from = Place(disk, 0, kSource);
      from.detect = 1;
      partition_info to = Place(disk, 0, row.sectors);
      fs_params p;
      p.kind = FS_FAT32;
      uint8_t modified = 0;
      ASSERT_EQ(Text(to.CopyFrom(from, p, &modified)), "(success)");
      ASSERT_EQ(to.block, 8u);
    }
    EXPECT_EQ(Fat32FirstDataSector(image) % 8, grid) << "first data sector " << Fat32FirstDataSector(image);
    EXPECT_EQ(LastSectorOf(image, "::/deep/er/big.dat"), big_at);
    const FsckCounts judge = FsckAt(dir, image, 0, row.sectors);
    EXPECT_EQ(judge.rc, 0) << judge.output;
    EXPECT_EQ(Manifest(dir, image, 0), before);
  }
}

}  // namespace
