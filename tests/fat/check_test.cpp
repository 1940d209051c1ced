// Damage made by byte patches of volumes that mkfs.fat and mtools made, and the errors and
// warnings the engine's check gives for it. The check never writes: every image keeps its bytes.
#include <gtest/gtest.h>

#include <functional>

#include "library/bitmap.h"

#include "fat/fat16.h"
#include "fat/fat32.h"
#include "tests/fat/fat_fixture.h"

using namespace resizer;
using namespace tabulon::test;
using namespace tabulon::test::fat;

namespace {

// Damages small FAT volumes at known byte offsets and compares what the engine reports with a
// table. Most volumes come from mkfs.fat and mtools; others are formatted by the engine or written
// by hand. The patch helpers find their targets by reading the boot sector through Read, so they
// follow the layout of the image at hand. Expect then runs the check on the patched image and
// compares the outcome, the file system kind and, on success, the exact warning bits. Further
// tests cover the quick read, the snapshot bitmap, labels and the FAT12/16 limit.
constexpr uint32_t kLost = 1, kCopiesDiffer = 2, kLongNames = 4;

// FAT fields are little-endian on disk; building the bytes by shifts gives that order on any host.
// Higher bits of the value are dropped.
std::vector<uint8_t> Le16(uint32_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }
std::vector<uint8_t> Le32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

// Where things are on a volume, read from its boot sector for the patches.
struct Geometry {
  // Positions and sizes are in sectors. `data_start` is the sector of cluster 2, the first cluster
  // that exists, so cluster n begins at data_start + (n - 2) * cs.
  uint64_t reserved, fats, fat_sectors, root_start, data_start, cs;
  bool fat32;
};

Geometry Read(const std::string& image) {
  const std::vector<uint8_t> b = PeekBytes(image, 0, 512);
  auto u16 = [&](size_t at) { return uint64_t{b[at]} | uint64_t{b[at + 1]} << 8; };
  auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  Geometry g;
  // A FAT32 boot sector holds 0 in the 16-bit FAT size and keeps the real size at offset 36.
  g.fat32 = u16(22) == 0;
  g.reserved = u16(14);
  g.fats = b[16];
  g.cs = b[13];
  g.fat_sectors = g.fat32 ? u32(36) : u16(22);
  g.root_start = g.reserved + g.fats * g.fat_sectors;
  // Sixteen 32-byte entries fill a sector, so 512 root entries take 32 sectors. FAT32 has 0 here,
  // which makes data_start equal root_start.
  g.data_start = g.root_start + u16(17) / 16;
  return g;
}

// Byte offset of FAT entry `entry` in copy `copy`.
uint64_t FatEntryAt(const Geometry& g, uint32_t copy, uint32_t entry) {
  // Entries take two or four bytes, so this cannot address a 12-bit FAT. With 1 reserved sector
  // and 64 sectors per FAT, entry 300 of copy 1 is at (1 + 64) * 512 + 600 = 33880.
  return (g.reserved + copy * g.fat_sectors) * 512 + entry * (g.fat32 ? 4 : 2);
}

// In every copy, or only in the second.
void SetEntry(const std::string& image, uint32_t entry, uint32_t value, bool every_copy = true) {
  // Read anew on each call, so a patch that changes a layout field earlier moves where this write
  // lands.
  const Geometry g = Read(image);
  for (uint32_t copy = every_copy ? 0 : 1; copy < g.fats; ++copy)
    PokeBytes(image, FatEntryAt(g, copy, entry), g.fat32 ? Le32(value) : Le16(value));
}

// Byte offset of the 8.3 entry `name` in the sectors [first, first + count).
uint64_t FindEntry(const std::string& image, uint64_t first, uint64_t count, const std::string& name) {
  const std::vector<uint8_t> dir = PeekBytes(image, first * 512, count * 512);
  // Steps by whole directory entries and compares the raw eleven bytes, so `name` must be padded
  // with spaces and have no dot, as in "A       BIN".
  for (size_t at = 0; at + 32 <= dir.size(); at += 32)
    if (std::string(dir.begin() + at, dir.begin() + at + 11) == name) return first * 512 + at;
  // Records a failure without ending the test; the caller goes on with offset 0.
  ADD_FAILURE() << "no entry " << name;
  return 0;
}

// Serves FAT16 only: a FAT32 root is a cluster chain, and the range searched here would be empty.
uint64_t RootEntry(const std::string& image, const std::string& name) {
  const Geometry g = Read(image);
  return FindEntry(image, g.root_start, g.data_start - g.root_start, name);
}

class FatCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterNoFSProcessor();
    RegisterFileSystems();
  }
  // FAT16, one-sector clusters: A.BIN 2-3, B.BIN 4-5, DIR 6, DIR/C.TXT 7, "long name.txt" 8.
  std::string Fat16Volume() {
    const std::string image = MakeImage(dir_, "fat16.img", {8 << 20, "", {}});
    Sh("mkfs.fat -F 16 -s 1 -n ELABEL " + ShellQuote(image));
    const std::string i = " -i " + ShellQuote(image) + " ";
    WriteFile(dir_.file("A.BIN"), 1024, 1);
    WriteFile(dir_.file("C.TXT"), 100, 2);
    // The order of these commands fixes the cluster numbers the patches rely on: on a fresh volume
    // clusters are handed out in rising order, and the 1024 bytes of A.BIN take two. A command
    // added or moved shifts the numbers after it.
    Sh("mcopy" + i + ShellQuote(dir_.file("A.BIN")) + " ::/A.BIN");
    Sh("mcopy" + i + ShellQuote(dir_.file("A.BIN")) + " ::/B.BIN");
    Sh("mmd" + i + "::/DIR");
    Sh("mcopy" + i + ShellQuote(dir_.file("C.TXT")) + " ::/DIR/C.TXT");
    Sh("mcopy" + i + ShellQuote(dir_.file("C.TXT")) + " '::/long name.txt'");
    return image;
  }
  TempDir dir_;
};

struct Damage {
  const char* name;
  std::function<void(const std::string&)> patch;
  const char* outcome;
  // Compared only when the outcome is "(success)"; rows that expect an error leave it at 0.
  uint32_t warnings;
};

void Expect(const std::string& image, const Damage& d, int32_t fs) {
  SCOPED_TRACE(d.name);
  // 16384 sectors are the whole of an 8 MiB volume but only the first 8 MiB of a 40 MiB one, where
  // the write counter covers the rest.
  const std::string before = SectorsSha256(image, 0, 16384);
  ImageDisk disk(image);
  partition_info info = Whole(disk);
  EXPECT_EQ(Text(info.Check()), d.outcome);
  EXPECT_EQ(info.fs, fs);
  if (std::string(d.outcome) == "(success)") {
    EXPECT_EQ(info.fs_warnings, d.warnings);
  }
  EXPECT_EQ(disk.write_calls, 0);
  EXPECT_EQ(SectorsSha256(image, 0, 16384), before);
}

// The patches use the clusters listed at Fat16Volume. Pointing entry 4 at 3 makes B.BIN run 4, 3,
// end: still two clusters, as its size asks, so only the sharing with A.BIN gives it away. DIR is
// cluster 6, hence data_start + 4; its ".." is the second 32-byte entry, with the first cluster at
// offset 26. Cluster 300 belongs to no file, so marking it in all copies makes a lost chain, and
// marking it in the second alone makes the copies differ.
TEST_F(FatCheck, DamagedFat16Volumes) {
  const Damage cases[] = {
      {"as made", [](const std::string&) {}, "(success)", 0},
      {"two files share a cluster", [](const std::string& i) { SetEntry(i, 4, 3); }, "FAT corrupted", 0},
      {"chain shorter than the size", [](const std::string& i) { SetEntry(i, 2, 0xFFFF); }, "Invalid file size", 0},
      {"chain longer than the size: cut, the rest lost",
       [](const std::string& i) { PokeBytes(i, RootEntry(i, "A       BIN") + 28, Le32(512)); }, "(success)", kLost},
      {"\"..\" not pointing to the parent",
       [](const std::string& i) { PokeBytes(i, (Read(i).data_start + 4) * 512 + 32 + 26, Le16(5)); },
       "Directory corrupted", 0},
      {"\".\" missing", [](const std::string& i) { PokeBytes(i, (Read(i).data_start + 4) * 512, {'X'}); },
       "Directory corrupted", 0},
      {"directory chain looping onto itself", [](const std::string& i) { SetEntry(i, 6, 6); }, "FAT corrupted", 0},
      {"file starting past the last cluster",
       [](const std::string& i) { PokeBytes(i, RootEntry(i, "B       BIN") + 26, Le16(0xFFF0)); },
       "Directory corrupted", 0},
      {"file starting on a free cluster", [](const std::string& i) { SetEntry(i, 8, 0); }, "FAT corrupted", 0},
      {"directory with a size", [](const std::string& i) { PokeBytes(i, RootEntry(i, "DIR        ") + 28, Le32(5)); },
       "Directory corrupted", 0},
      {"copies differ, mirroring on", [](const std::string& i) { SetEntry(i, 300, 0xFFFF, false); }, "(success)",
       kCopiesDiffer},
      {"a lost chain", [](const std::string& i) { SetEntry(i, 300, 0xFFFF); }, "(success)", kLost},
      {"a zero-length file holding a cluster",
       [](const std::string& i) {
         // Only the size at offset 28 goes to 0. The entry still names cluster 4 as its first, so
         // the chain 4-5 has no bytes to hold and counts as lost.
         PokeBytes(i, RootEntry(i, "B       BIN") + 28, Le32(0));
       },
       "(success)", kLost},
      {"long-name entry with the wrong checksum",
       [](const std::string& i) { PokeBytes(i, RootEntry(i, "LONGNA~1TXT") - 32 + 13, {0x00}); }, "(success)",
       kLongNames},
  };
  for (const Damage& d : cases) {
    // Built again for each row, so no damage carries over to the next.
    const std::string image = Fat16Volume();
    d.patch(image);
    Expect(image, d, FS_FAT16);
  }
}

// Boot-sector fields of a FAT16 volume, each checked where it is read.
TEST_F(FatCheck, Fat16BootSectorFields) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> patch;
    const char* outcome;
    int32_t fs;
    // The smaller of what the sectors and the FAT allow. As made, 16384 sectors less 1 reserved, 2
    // * 64 of FAT and 32 of root leave 16223. A FAT of 60 sectors holds 60 * 256 entries, two of
    // them reserved, so 15358 clusters; one of 10 sectors allows 2558, below the FAT16 minimum of
    // 4085.
    uint32_t clusters;  // 0: not checked
  };
  // A refused boot sector leaves the partition to the raw processor.
  const Case cases[] = {
      {"as made", [](const std::string&) {}, "(success)", FS_FAT16, 16223},
      {"no root entries", [](const std::string& i) { PokeBytes(i, 17, Le16(0)); }, "(success)", FS_NONE, 0},
      {"root entries not a multiple of 16", [](const std::string& i) { PokeBytes(i, 17, Le16(500)); },
       "(success)", FS_NONE, 0},
      {"cluster size 3", [](const std::string& i) { PokeBytes(i, 13, {3}); }, "(success)", FS_NONE, 0},
      {"no reserved sectors", [](const std::string& i) { PokeBytes(i, 14, Le16(0)); }, "(success)", FS_NONE, 0},
      {"no FAT copies", [](const std::string& i) { PokeBytes(i, 16, {0}); }, "(success)", FS_NONE, 0},
      {"no signature", [](const std::string& i) { PokeBytes(i, 510, {0}); }, "(success)", FS_NONE, 0},
      {"a FAT too small for the clusters: fewer clusters",
       [](const std::string& i) { PokeBytes(i, 22, Le16(60)); }, "(success)", FS_FAT16, 60 * 256 - 2},
      {"a FAT too small even for FAT16", [](const std::string& i) { PokeBytes(i, 22, Le16(10)); }, "(success)",
       FS_NONE, 0},
      {"more sectors than the partition", [](const std::string& i) { PokeBytes(i, 19, Le16(20000)); },
       "Invalid partition size", FS_FAT16, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string image = Fat16Volume();
    c.patch(image);
    ImageDisk disk(image);
    partition_info info = Whole(disk);
    EXPECT_EQ(Text(info.Refresh()), c.outcome);
    EXPECT_EQ(info.fs, c.fs);
    if (c.clusters) {
      EXPECT_EQ(info.blocks, c.clusters);
    }
  }
}

// The quick read on every refresh parses the root only: a subdirectory counts by its chain
// and what the root does not lead to counts as files by their chains.
TEST_F(FatCheck, QuickReadCountsChains) {
  const std::string image = Fat16Volume();
  ImageDisk disk(image);
  partition_info full = Whole(disk), quick = Whole(disk);
  ASSERT_EQ(Text(full.Check()), "(success)");
  ASSERT_EQ(Text(quick.Refresh()), "(success)");
  EXPECT_EQ(full.files, 4u);
  // The root counts as a directory beside DIR.
  EXPECT_EQ(full.dirs, 2u);
  // Three files are entries of the root; the fourth is the chain at cluster 7, which the root does
  // not lead to.
  EXPECT_EQ(quick.files, 4u);
  EXPECT_EQ(quick.dirs, 2u);
  // DIR/C.TXT, 100 bytes, counts as its one 512-byte cluster.
  EXPECT_EQ(quick.useful, full.useful - 100 + 512);
  EXPECT_EQ(quick.blocks_free, full.blocks_free);
}

// The clusters a copy would need at each cluster size: an empty FAT32 volume needs its root's
// one cluster at every size.
TEST_F(FatCheck, NeededClustersOfAnEmptyFat32Volume) {
  const std::string image = MakeImage(dir_, "empty.img", {40 << 20, "", {}});
  ImageDisk disk(image);
  partition_info info = Whole(disk);
  fs_params params;
  params.kind = FS_FAT32;
  ASSERT_EQ(Text(info.Format(params)), "(success)");
  ASSERT_EQ(Text(info.Check()), "(success)");
  uint32_t needed[8];
  // After a check, the private area starts with eight 32-bit counts, one for each cluster size
  // from 1 to 128 sectors in powers of two.
  std::memcpy(needed, info.private_area, sizeof needed);
  for (uint32_t k = 0; k < 8; ++k) EXPECT_EQ(needed[k], 1u) << (1u << k);
  EXPECT_EQ(info.root_used, 1u);
}

// The used clusters and the sector boundaries a snapshot of the volume is started with: the
// FATs other than the active one and the root region are ranges of their own.
TEST_F(FatCheck, SnapshotBitmapOfTheUsedClusters) {
  const std::string image = Fat16Volume();
  SetEntry(image, 300, 0xFFF7);  // a bad cluster is not handed out
  ImageDisk disk(image);
  partition_info source = Whole(disk, FS_FAT16), destination;
  bitmap used;
  snapshot_boundaries boundaries;
  ASSERT_EQ(Text(CatchToMessage([&] {
              RunFSOperation(FSOP_OPEN | FSOP_CHECK | FSOP_MARK_CHECKED | FSOP_SNAPSHOT_BITMAP, nullptr, &source,
                             &destination, nullptr, nullptr, &boundaries, &used, nullptr);
            })),
            "(success)");
  ASSERT_EQ(used.Size(), destination.blocks);
  EXPECT_EQ(destination.blocks_bad, 1u);
  // The bad cluster is neither free nor in the bitmap, hence the extra 1.
  EXPECT_EQ(used.CountRange(0, used.Size()), destination.blocks - destination.blocks_free - 1);
  // Bit k stands for cluster k + 2, so bits 0 to 6 are clusters 2 to 8, which hold the files and
  // DIR. The bad cluster 300 is bit 298.
  for (uint32_t c : {0u, 1u, 2u, 3u, 4u, 5u, 6u}) EXPECT_TRUE(used.Test(c)) << c;
  EXPECT_FALSE(used.Test(298));
  const Geometry g = Read(image);
  // The active FAT starts where the reserved sectors end, so the two boundaries join.
  EXPECT_EQ(boundaries, (snapshot_boundaries{0, g.reserved + g.fat_sectors, g.reserved + 2 * g.fat_sectors,
                                             g.data_start}));
}

// A label whose first character is 0xE5 is stored with 0x05 in its place (0xE5 marks deleted
// entries); it comes back starting with "x". A deleted label entry is no label.
TEST_F(FatCheck, LabelStartingWith0xE5) {
  std::string image = Fat16Volume();
  PokeBytes(image, RootEntry(image, "ELABEL     "), {0x05});
  {
    ImageDisk disk(image);
    partition_info info = Whole(disk);
    ASSERT_EQ(Text(info.Check()), "(success)");
    EXPECT_EQ(std::string(info.label, 11), "xLABEL     ");
  }
  // The entry is looked up by its patched name, since the first byte is no longer "E". The escape
  // ends before "L", which is not a hex digit.
  PokeBytes(image, RootEntry(image, "\x05LABEL     "), {0xE5});
  ImageDisk disk(image);
  partition_info info = Whole(disk);
  ASSERT_EQ(Text(info.Check()), "(success)");
  // mkfs.fat also wrote the label into the boot sector, so blanks here show that this copy does
  // not stand in for the deleted root entry.
  EXPECT_EQ(std::string(info.label, 11), "           ");
}

TEST_F(FatCheck, Fat32MirroringAndBootSector) {
  const std::string made = MakeImage(dir_, "fat32.img", {40 << 20, "", {}});
  Sh("mkfs.fat -F 32 -s 1 " + ShellQuote(made));
  WriteFile(dir_.file("f"), 3000, 9);
  // 3000 bytes need six 512-byte clusters. The root takes cluster 2, so the file runs from 3 to 8,
  // the entries patched below.
  Sh("mcopy -i " + ShellQuote(made) + " " + ShellQuote(dir_.file("f")) + " ::/F.BIN");
  const Damage cases[] = {
      {"as made", [](const std::string&) {}, "(success)", 0},
      {"copies differ, mirroring on", [](const std::string& i) { SetEntry(i, 500, 0x0FFFFFFF, false); }, "(success)",
       kCopiesDiffer},
      {"copies differ, mirroring off",
       [](const std::string& i) {
         SetEntry(i, 500, 0x0FFFFFFF, false);
         // Bit 7 of this byte turns mirroring off and the low four bits number the active copy:
         // 0x80 is the first, 0x81 the second. A difference in the inactive copy is then no
         // warning.
         PokeBytes(i, 40, {0x80});
       },
       "(success)", 0},
      {"mirroring off, the second copy active: its chain is the one read",
       [](const std::string& i) {
         PokeBytes(i, 40, {0x81});
         SetEntry(i, 3, 0x0FFFFFFF, false);
       },
       "Invalid file size", 0},
      {"copies differ only in where an entry lies",
       [](const std::string& i) {
         // Frees one entry and fills another in the second copy, so both copies have the same
         // number of used entries. Only a comparison by position sees the difference.
         SetEntry(i, 8, 0, false);
         SetEntry(i, 500, 0x0FFFFFFF, false);
       },
       "(success)", kCopiesDiffer},
      {"a chain into the free cluster just after its own", [](const std::string& i) { SetEntry(i, 5, 0); },
       "FAT corrupted", 0},
      {"version 0.1", [](const std::string& i) { PokeBytes(i, 42, Le16(1)); }, "Unsupported FS version", 0},
      {"root cluster 1", [](const std::string& i) { PokeBytes(i, 44, Le32(1)); }, "(success)", 0},
      {"more sectors than the partition",
       [](const std::string& i) { PokeBytes(i, 32, Le32((40 << 20) / 512 + 100)); }, "Invalid partition size", 0},
  };
  // Matched to `cases` by index, so a new row there needs one here at the same place. Root cluster
  // 1 is the only patch after which the volume is no longer taken as FAT32.
  const int32_t kinds[] = {FS_FAT32, FS_FAT32, FS_FAT32, FS_FAT32, FS_FAT32, FS_FAT32, FS_FAT32, FS_NONE, FS_FAT32};
  for (size_t k = 0; k < std::size(cases); ++k) {
    const std::string image = dir_.file("copy.img");
    // Each row patches a fresh copy and leaves the made volume as it was.
    Sh("cp --sparse=always " + ShellQuote(made) + " " + ShellQuote(image));
    cases[k].patch(image);
    Expect(image, cases[k], kinds[k]);
  }
}

// Boot sectors built by hand at the FAT12/16 edge: the width follows the cluster count as the
// kernel and fsck.fat read it.
TEST_F(FatCheck, WidthFollowsTheClusterCount) {
  struct Case {
    uint32_t clusters;
    bool twelve;
  };
  // 4084 is the largest FAT12 cluster count, 4085 the smallest for FAT16 and 65524 the largest.
  for (Case c : {Case{4084, true}, Case{4085, false}, Case{65524, false}}) {
    SCOPED_TRACE(c.clusters);
    // Counts in half-bytes, three or four per entry and 1024 per sector, rounded up. For 4084
    // clusters 3 * 4086 = 12258 gives 12 sectors; for 4085, 4 * 4087 = 16348 gives 16.
    const uint32_t fat_sectors = ((c.twelve ? 3 : 4) * (c.clusters + 2) + 1023) / 1024;
    const uint32_t total = 1 + 2 * fat_sectors + 32 + c.clusters;
    const std::string image = MakeImage(dir_, "edge.img", {uint64_t{total} * 512, "", {}});
    std::vector<uint8_t> boot(512, 0);
    const uint8_t head[] = {0xEB, 0x3C, 0x90, 'E', 'D', 'G', 'E', ' ', ' ', ' ', ' '};
    std::copy(std::begin(head), std::end(head), boot.begin());
    auto put16 = [&](size_t at, uint32_t v) { boot[at] = v & 0xFF, boot[at + 1] = (v >> 8) & 0xFF; };
    put16(11, 512);
    boot[13] = 1;
    put16(14, 1);
    boot[16] = 2;
    put16(17, 512);
    // The last case has 1 + 2 * 256 + 32 + 65524 = 66069 sectors, too many for 16 bits, so the
    // field stays 0 and the count at offset 32 is the one to use.
    if (total < 65536) put16(19, total);
    boot[21] = 0xF8;
    put16(22, fat_sectors);
    const std::vector<uint8_t> total32 = Le32(total);
    std::copy(total32.begin(), total32.end(), boot.begin() + 32);
    boot[510] = 0x55;
    boot[511] = 0xAA;
    PokeBytes(image, 0, boot);
    // Entries 0 and 1 are reserved and must be filled in each copy: together they take three bytes
    // at 12 bits and four at 16.
    for (uint32_t copy = 0; copy < 2; ++copy)
      PokeBytes(image, (1 + copy * fat_sectors) * 512,
                c.twelve ? std::vector<uint8_t>{0xF8, 0xFF, 0xFF} : std::vector<uint8_t>{0xF8, 0xFF, 0xFF, 0xFF});
    ImageDisk disk(image);
    partition_info info = Whole(disk);
    ASSERT_EQ(Text(info.Check()), "(success)");
    EXPECT_EQ(info.fs, FS_FAT16);
    EXPECT_EQ(info.blocks, c.clusters);
    // FAT12 shares the kind FS_FAT16; bit 0 of the options is what tells the two apart.
    EXPECT_EQ(info.options & 1, c.twelve ? 1u : 0u);
    const FsckCounts judge = Fsck(image);
    EXPECT_EQ(judge.clusters, c.clusters) << judge.output;
    EXPECT_EQ(info.blocks - info.blocks_free, judge.used) << judge.output;
  }
}

}  // namespace
