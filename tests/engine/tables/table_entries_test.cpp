/*
 * Changes partition entries of sfdisk-made images through the engine and checks the outcome in the
 * image file, in the engine's model, or in both. Every test builds an image, attaches and scans
 * it, then takes the partition holders from the scanned disk and acts on them. Boot manager
 * records are poked in before the scan. The later tests follow side effects: an excluded logical
 * turning into free space, and a deleted partition putting boot code back into a disk's first
 * sector.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "tests/engine/table_fixture.h"

namespace tabulon::test {
namespace {

class TableEntries : public TableTest {
 protected:
  // The BIOS number is set before the scan. A failed scan is only recorded here, because gtest's
  // ASSERT macros cannot be used in a function that returns a value.
  ImageDisk* Scanned(const std::string& image) {
    ImageDisk* d = Attach(image);
    d->has_bios_number = 1;
    d->bios_number = 0x80;
    EXPECT_TRUE(ScanComputer(computer));
    return d;
  }
};

TEST_F(TableEntries, ChangesWithCommitReachTheDisk) {
  // 20M is 40960 sectors, so from a first start of 2048 the next two partitions begin at 43008 and
  // 83968.
  const std::string script = "label: dos\n,20M,83,*\n,20M,7\n,20M,6\n";
  struct Case {
    const char* name;
    void (*change)(std::vector<holder*>&);
    std::vector<Listed> want;
  } cases[] = {
      {"type", [](std::vector<holder*>& p) { SetType(p[2], 0x0B, true); },
       {{1, 2048, 40960, 0x83, true}, {2, 43008, 40960, 0x07, false}, {3, 83968, 40960, 0x0B, false}}},
      {"hidden by type", [](std::vector<holder*>& p) { SetHiddenMode(p[1], kHiddenByType, true); },
       {{1, 2048, 40960, 0x83, true}, {2, 43008, 40960, 0x17, false}, {3, 83968, 40960, 0x06, false}}},
      {"active", [](std::vector<holder*>& p) { p[2]->SetActive(true); },
       {{1, 2048, 40960, 0x83, false}, {2, 43008, 40960, 0x07, false}, {3, 83968, 40960, 0x06, true}}},
      {"slot 0 to slot 2", [](std::vector<holder*>& p) { SetEntryIndex(p[0], 2, true); },
       {{1, 43008, 40960, 0x07, false}, {2, 83968, 40960, 0x06, false}, {3, 2048, 40960, 0x83, true}}},
      {"removed", [](std::vector<holder*>& p) { p[1]->RemoveEntry(true, false, nullptr, false); },
       {{1, 2048, 40960, 0x83, true}, {3, 83968, 40960, 0x06, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetComputerGlobals();
    computer = nullptr;
    std::string image = Image("entries.img", 100, script);
    ImageDisk* disk = Scanned(image);
    auto parts = Partitions(disk);
    ASSERT_EQ(parts.size(), 3u);
    c.change(parts);
    // One expected list serves both file and model. Moving slot 0 to slot 2 shifts the other
    // entries down, so start 43008 becomes number 1; a removal leaves its slot empty, so the third
    // partition keeps number 3.
    EXPECT_EQ(JudgeListed(image), c.want);
    EXPECT_EQ(ModelListed(disk), c.want);
  }
}

TEST_F(TableEntries, ChangesWithoutCommitStayInTheModel) {
  std::string image = Image("model.img", 100, "label: dos\n,20M,83,*\n,20M,7\n");
  // Copied before the scan, so a write by the scan itself would also show as a difference.
  std::string original = CopyImage(dir, image, "model.orig");
  ImageDisk* disk = Scanned(image);
  auto parts = Partitions(disk);
  SetType(parts[1], 0x0C, false);
  SetEntryIndex(parts[1], 3, false);
  parts[1]->SetActive(false);
  EXPECT_EQ(disk->write_calls, 0);
  EXPECT_TRUE(SameFile(image, original));
  EXPECT_EQ(parts[1]->GetType(), 0x0C);
  EXPECT_EQ(parts[1]->GetNumber(0), 4u);
}

TEST_F(TableEntries, ExcludedLogicalCountsAsFreeSpace) {
  std::string image = Image("excl.img", 200, "label: dos\n,20M,83,*\n,,5\n,20M,83\n,,83\n");
  ImageDisk* disk = Scanned(image);
  auto parts = Partitions(disk);
  ASSERT_EQ(parts.size(), 3u);
  holder* last = parts[2];
  // Lists the free areas anew at each call, so it sees what SetExcluded changed. Either end may
  // fall short of the partition's by up to 16065 sectors.
  auto free_over = [&] {
    for (holder* f : FreeHolders(disk))
      if (f->start <= last->start + 16065 && f->End() >= last->End() - 16065) return true;
    return false;
  };
  EXPECT_FALSE(free_over());
  last->SetExcluded(true);
  EXPECT_EQ(last->parent->excluded, 2u);
  EXPECT_TRUE(free_over());
  last->SetExcluded(false);
  EXPECT_EQ(last->parent->excluded, 0u);
  EXPECT_FALSE(free_over());
}

TEST_F(TableEntries, DeletingTheBootManagersPartitionRestoresTheBootCode) {
  std::string image = Image("bm.img", 100, "label: dos\n,20M,83,*\n,20M,7\n");
  // The boot manager lives in partition 2: short-form record, drive 0x80, its sector.
  std::vector<uint8_t> rec(14, 0);
  // Sector 43013 is inside partition 2; partition 1 ends at 43007 and must not match.
  uint32_t where = 43008 + 5;
  std::memcpy(rec.data(), &where, 4);
  rec[8] = 0x80;
  rec[12] = 14;
  // Byte 11 is still zero while summing, then takes the negated sum so that all 14 bytes add up to
  // 0 modulo 256. Here 0x05 + 0xA8 + 0x80 + 0x0E is 0x13B, kept as 0x3B, and byte 11 becomes 0xC5.
  uint8_t sum = 0;
  for (uint8_t b : rec) sum = static_cast<uint8_t>(sum + b);
  rec[11] = static_cast<uint8_t>(-sum);
  PokeBytes(image, 426, rec);
  ImageDisk* disk = Scanned(image);
  auto parts = Partitions(disk);
  EXPECT_FALSE(HasBootManagerRecord(parts[0]));
  ASSERT_TRUE(HasBootManagerRecord(parts[1]));
  parts[1]->RemoveEntry(true, false, nullptr, false);
  auto sector = PeekBytes(image, 0, 512);
  EXPECT_TRUE(std::equal(kBuiltInBootCode, kBuiltInBootCode + 426, sector.begin()));
  checksummed_record back = ReadChecksummedRecord(sector.data(), disk);
  EXPECT_EQ(back.form, checksummed_record::kShort);
  EXPECT_EQ(back.location_sector, 0u);
  EXPECT_EQ(JudgeListed(image), (std::vector<Listed>{{1, 2048, 40960, 0x83, true}}));
}

TEST_F(TableEntries, BootManagerOfASecondDiskIsFoundThroughEitherRecord) {
  // Partition 2 of the second BIOS disk holds the boot manager; which record names it decides
  // whether the partition counts as the boot manager's and which disk gets its boot code back.
  struct Case {
    const char* name;
    int record_disk;  // 0 = first BIOS disk, 1 = the partition's own disk
    uint8_t drive;
    bool has;         // HasBootManagerRecord looks at the first disk only
    bool cleared;     // deleting the partition clears the record and restores the boot code
  } cases[] = {
      {"first disk names the second", 0, 0x81, true, true},
      {"first disk names itself", 0, 0x80, false, false},
      {"own record names drive 0x80", 1, 0x80, false, true},
      {"own record names its BIOS number", 1, 0x81, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetComputerGlobals();
    computer = nullptr;
    std::string images[2];
    // Both images share one layout, so sector 43013 is in partition 2 of either disk and only the
    // drive byte tells them apart.
    for (int i = 0; i < 2; ++i)
      images[i] = Image("bm" + std::to_string(i) + ".img", 100, "label: dos\n,20M,83,*\n,20M,7\n");
    std::vector<uint8_t> rec(14, 0);
    uint32_t where = 43008 + 5;
    std::memcpy(rec.data(), &where, 4);
    rec[8] = c.drive;
    rec[12] = 14;
    uint8_t sum = 0;
    for (uint8_t b : rec) sum = static_cast<uint8_t>(sum + b);
    rec[11] = static_cast<uint8_t>(-sum);
    PokeBytes(images[c.record_disk], 426, rec);
    // Taken after the record is poked in, as the baseline for the cases that must leave the boot
    // code alone.
    std::vector<uint8_t> code_before = PeekBytes(images[c.record_disk], 0, 426);
    ImageDisk* disks[2];
    for (int i = 0; i < 2; ++i) {
      disks[i] = Attach(images[i]);
      disks[i]->has_bios_number = 1;
      disks[i]->bios_number = static_cast<uint8_t>(0x80 + i);
    }
    ASSERT_TRUE(ScanComputer(computer));
    auto parts = Partitions(disks[1]);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(HasBootManagerRecord(parts[1]), c.has);
    parts[1]->RemoveEntry(true, false, nullptr, false);
    // The disk holding the record need not be the one losing the partition: in the first case a
    // deletion on the second disk rewrites sector 0 of the first.
    auto sector = PeekBytes(images[c.record_disk], 0, 512);
    checksummed_record back = ReadChecksummedRecord(sector.data(), disks[c.record_disk]);
    EXPECT_EQ(back.location_sector, c.cleared ? 0u : where);
    if (c.cleared) {
      EXPECT_TRUE(std::equal(kBuiltInBootCode, kBuiltInBootCode + 426, sector.begin()));
    } else {
      EXPECT_TRUE(std::equal(code_before.begin(), code_before.end(), sector.begin()));
    }
  }
}

}  // namespace
}  // namespace tabulon::test
