/*
 * Scans sfdisk-made images and checks the model the engine builds from them: partitions, real
 * types, numbers, free areas, the ranges outside partitions, and damaged levels of the extended
 * chain. Where possible the expected values come from sfdisk's own listing of the same image, so
 * the engine is not judged by its own arithmetic. Each test writes the image, and any damage to
 * it, before attaching and scanning; a change made to the model afterwards needs AnalyseLayout
 * before its effect can be read.
 */
#include <gtest/gtest.h>

#include "tests/engine/table_fixture.h"

namespace tabulon::test {
namespace {

// The second line gives the container the rest of the disk. Twenty logicals of 7 MiB, each with 1
// MiB before it for its extended record, need 160 MiB, which fits behind the first partition on a
// 200 MiB disk.
std::string TwentyLogicals(const char* container) {
  std::string s = std::string("label: dos\n,20M,83,*\n,,") + container + "\n";
  for (int i = 0; i < 20; ++i) s += ",7M,83\n";
  return s;
}

std::string FileName(std::string name) {
  for (char& ch : name)
    if (ch == ' ') ch = '-';
  return name + ".img";
}

class TableRead : public TableTest {};

TEST_F(TableRead, ModelListsWhatSfdiskLists) {
  struct Case {
    const char* name;
    uint64_t mib;
    std::string script;
  } cases[] = {
      {"four primaries", 200, "label: dos\n,40M,83,*\n,40M,7\n,40M,c\n,,82\n"},
      {"extended 05 with twenty logicals", 200, TwentyLogicals("5")},
      {"extended 0F with twenty logicals", 200, TwentyLogicals("f")},
      {"hidden types", 200, "label: dos\n,20M,16,*\n,20M,17\n,20M,1b\n,,5\n,10M,1c\n,10M,11\n,,14\n"},
      {"extended in the last slot", 100, "label: dos\n,10M,6\n,10M,b,*\n,10M,e\n,,5\n,20M,83\n,,82\n"},
      {"no active partition", 100, "label: dos\n,30M,83\n,,5\n,30M,83\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string image = Image(FileName(c.name), c.mib, c.script);
    ImageDisk* disk = AttachAlone(image);
    ASSERT_TRUE(ScanComputer(computer));
    EXPECT_EQ(disk->GetUnsupportedType(), 0);
    EXPECT_EQ(ModelListed(disk), JudgeListed(image));
    for (holder* p : Partitions(disk)) EXPECT_EQ(p->flags & kHolderOverlaps, 0u) << p->start;
  }
}

TEST_F(TableRead, HiddenTypesReadAsTheirRealTypes) {
  std::string image = Image("hidden.img", 100, "label: dos\n,20M,16,*\n,20M,17\n,20M,1b\n,,15\n");
  ImageDisk* disk = Attach(image);
  ASSERT_TRUE(ScanComputer(computer));
  auto parts = Partitions(disk);
  ASSERT_EQ(parts.size(), 4u);
  struct Want {
    // A hidden type loses 0x10 when read, as 0x16 becomes 0x06. Type 0x15 is the exception: it
    // stays as it is and counts as visible.
    uint8_t type;
    uint32_t hidden;
  } want[] = {{0x06, kHiddenByType}, {0x07, kHiddenByType}, {0x0B, kHiddenByType}, {0x15, kVisible}};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(parts[i]->GetType(), want[i].type);
    EXPECT_EQ(parts[i]->GetHiddenMode(), want[i].hidden);
  }
}

TEST_F(TableRead, FreeAreasAgreeWithSfdiskAfterCylinderAlignment) {
  struct Case {
    const char* name;
    uint64_t mib;
    std::string script;
  } cases[] = {
      {"empty table", 100, "label: dos\n"},
      {"gaps between primaries", 300, "label: dos\n,20M,83,*\n60M,20M,83\n150M,30M,7\n"},
      {"room at the end of the extended", 300, "label: dos\n,20M,83,*\n,200M,5\n,20M,83\n,20M,83\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string image = Image(FileName(c.name), c.mib, c.script);
    ImageDisk* disk = AttachAlone(image);
    ASSERT_TRUE(ScanComputer(computer));
    auto free = FreeHolders(disk);
    auto judged = JudgeFree(image);
    // Without this an empty listing would skip the coverage checks and the case would pass
    // unproved.
    ASSERT_FALSE(judged.empty());
    const geometry g = disk->Geometry();
    auto listed = JudgeListed(image);
    // What sfdisk calls free, cut to whole cylinders as the engine cuts, is free in the model.
    for (const Range& r : judged) {
      uint64_t last = r.last;
      // Each hit lowers last, so the nearest partition wins whatever the order of the list. A free
      // range 100..2048 with a partition starting at 2048 is cut to 100..2047.
      for (const Listed& l : listed)
        if (l.start > r.first && l.start <= last) last = l.start - 1;  // sfdisk's end may touch the next partition
      // The end is limited to the disk's last sector while still 64 bits wide, then narrowed. A
      // range too small to survive the alignment is skipped, as the model need not offer it.
      uint32_t first = static_cast<uint32_t>(r.first), end = static_cast<uint32_t>(std::min<uint64_t>(last, disk->last_sector));
      if (!AlignSector(kAlignNextTrackInside, &first, g) || !AlignSector(kAlignDownToCylinderEnd, &end, g) || first > end) continue;
      bool covered = false;
      // End() is one past the area's last sector while end is itself the last sector, hence the
      // strict comparison: an area whose last sector is 999 has End() 1000 and covers end 999.
      for (holder* f : free) covered = covered || (f->start <= first && f->End() > end);
      EXPECT_TRUE(covered) << "sfdisk free " << r.first << ".." << r.last << " aligned " << first << ".." << end;
    }
    // And nothing the model calls free holds a partition sfdisk lists.
    for (holder* f : free) {
      for (const Listed& l : listed)
        EXPECT_FALSE(RangesOverlap(f->start, f->length, static_cast<uint32_t>(l.start), static_cast<uint32_t>(l.size)))
            << f->start << "+" << f->length << " overlaps " << l;
      // Every free area must begin at the first sector of a track, counted from 1, and finish on
      // the last sector of a cylinder's last head.
      chs s = LbaToChs(f->start, g), e = LbaToChs(f->End() - 1, g);
      EXPECT_EQ(s.sector, 1u);
      EXPECT_EQ(e.head, g.max_head);
      EXPECT_EQ(e.sector, g.sectors_per_track);
    }
  }
}

TEST_F(TableRead, EmptyDiskFirstFreeAreaStartsOnTheSecondTrack) {
  std::string image = Image("empty.img", 100, "label: dos\n");
  ImageDisk* disk = Attach(image);
  ASSERT_TRUE(ScanComputer(computer));
  auto free = FreeHolders(disk);
  ASSERT_EQ(free.size(), 1u);
  EXPECT_EQ(free[0]->start, 63u);
  EXPECT_TRUE(disk->CanCreatePrimary());
  EXPECT_TRUE(disk->CanCreateLogical());
  EXPECT_TRUE(computer->can_create);
}

TEST_F(TableRead, NumbersFollowTheDosRules) {
  // Primaries keep their slot number; logicals count from 5; schemes 1 and 2 run across both,
  // and a partition hidden by a zero type gets none there.
  std::string image = Image("numbers.img", 200, "label: dos\n,20M,83\n,20M,6,*\n,,5\n,20M,6\n,20M,7\n");
  ImageDisk* disk = Attach(image);
  ASSERT_TRUE(ScanComputer(computer));
  auto parts = Partitions(disk);
  ASSERT_EQ(parts.size(), 4u);
  // Rows are partitions, columns are schemes 0 to 2. The extended partition holds slot 3 but is
  // not listed, so scheme 0 goes from 2 to 5 while the others go on to 3.
  uint32_t want[4][3] = {{1, 1, 1}, {2, 2, 2}, {5, 3, 3}, {6, 4, 4}};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    for (int s = 0; s < 3; ++s) EXPECT_EQ(parts[i]->GetNumber(s), want[i][s]) << "scheme " << s;
  }
  // The mode is set directly in the entry, so the layout must be analysed again before the numbers
  // follow. Partition 1 keeps its slot number but drops out of scheme 1, where the next partition
  // moves up from 2 to 1.
  parts[0]->ParentEntry()->hidden_mode = kHiddenByZeroType;
  AnalyseLayout(computer, disk, kLayoutAnalyse);
  parts = Partitions(disk);
  EXPECT_EQ(parts[0]->GetNumber(0), 1u);
  EXPECT_EQ(parts[0]->GetNumber(1), kNoNumber);
  EXPECT_EQ(parts[1]->GetNumber(1), 1u);
}

TEST_F(TableRead, DiskRangesAreTheGapsBetweenPartitionsAndTheTableSectors) {
  std::string image = Image("ranges.img", 100, "label: dos\n,20M,83,*\n,,5\n,20M,83\n,20M,83\n");
  ImageDisk* disk = Attach(image);
  ASSERT_TRUE(ScanComputer(computer));
  // From sfdisk's own listing: the gaps between its partitions up to the disk's end, and the
  // master boot record's track plus one sector per extended record (2048 before each logical).
  std::vector<std::pair<uint32_t, uint32_t>> gaps, tables{{0, disk->sectors_per_track}};
  uint64_t pos = 0, gap_sum = 0;
  // Relies on the listing being in disk order. Pairs are start and length: the first partition at
  // 2048 gives the gap {0, 2048} and moves pos to 43008. The gap before a logical also contains
  // its extended record's sector, so the two lists overlap.
  for (const Listed& l : JudgeListed(image)) {
    gaps.push_back({static_cast<uint32_t>(pos), static_cast<uint32_t>(l.start - pos)});
    gap_sum += l.start - pos;
    pos = l.start + l.size;
    if (l.number >= 5) tables.push_back({static_cast<uint32_t>(l.start - 2048), 1});
  }
  gaps.push_back({static_cast<uint32_t>(pos), static_cast<uint32_t>(disk->last_sector + 1 - pos)});
  gap_sum += disk->last_sector + 1 - pos;
  EXPECT_EQ(ListDiskRanges(disk, true), gaps);
  EXPECT_EQ(SumRangeLengths(disk, true), gap_sum);
  EXPECT_EQ(ListDiskRanges(disk, false), tables);
  // The first table range is a whole track and each further one a single sector, so two logicals
  // add 2.
  EXPECT_EQ(SumRangeLengths(disk, false), disk->sectors_per_track + tables.size() - 1);
}

TEST_F(TableRead, UnreadableOrUnsignedLevelsAreFlagged) {
  std::string image = Image("flags.img", 100, "label: dos\n,20M,83,*\n,,5\n,20M,83\n,20M,83\n");
  auto listed = SfdiskEntries(image);
  uint64_t second_ebr = listed.back().start - 2048;
  // Clears the two signature bytes at the end of the last logical's extended record and leaves its
  // entries intact.
  PokeBytes(image, second_ebr * 512 + 510, {0, 0});
  ImageDisk* disk = Attach(image);
  ASSERT_TRUE(ScanComputer(computer));
  // As read, the level is there with its flag and no entries...
  std::vector<table_holder*> read{*disk->GetBaselineTreeSlot()};
  while (read.back()->entries[1].target) read.push_back(static_cast<table_holder*>(read.back()->entries[1].target));
  // The walk follows entries[1] from the master boot record too, which works because the script
  // puts the extended partition second. The three levels are that record and one for each logical.
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(read[2]->start, second_ebr);
  EXPECT_TRUE(read[2]->flags & kHolderNoSignature);
  // ...and the model drops it from the chain, to be written only when a write is asked for.
  auto levels = Levels(disk);
  ASSERT_EQ(levels.size(), 2u);
  // The level before the dropped one is marked changed but not written. Its own logical survives,
  // so two partitions remain with the primary.
  EXPECT_TRUE(levels[1]->IsChanged());
  EXPECT_EQ(disk->write_calls, 0);
  EXPECT_EQ(Partitions(disk).size(), 2u);
}

}  // namespace
}  // namespace tabulon::test
