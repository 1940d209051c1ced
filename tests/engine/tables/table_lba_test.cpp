#include <gtest/gtest.h>

#include "tests/engine/table_fixture.h"

namespace tabulon::test {
namespace {

class LbaTypes : public TableTest {};

unsigned TypeOf(const std::vector<SfdiskEntry>& entries, int number) {
  for (const SfdiskEntry& e : entries)
    if (e.number == number) return e.type;
  return 0x100;
}

TEST_F(LbaTypes, ChsFormsWhenLbaIsNotWanted) {
  // 30 MiB holds at most 0xFFFF sectors, 40 MiB more.
  std::string image =
      Image("chs.img", 200, "label: dos\n,20M,c,*\n,30M,e\n,40M,e\n,,f\n,30M,e\n,40M,1c\n");
  ImageDisk* disk = Attach(image);
  ASSERT_TRUE(ScanComputer(computer));
  UpdateLbaTypes(computer, false, disk, true);
  auto after = SfdiskEntries(image);
  struct Case {
    int number;
    unsigned type;
  } cases[] = {{1, 0x0B}, {2, 0x04}, {3, 0x06}, {4, 0x05}, {5, 0x04}, {6, 0x1B}};
  for (const auto& c : cases) EXPECT_EQ(TypeOf(after, c.number), c.type) << "partition " << c.number;
}

TEST_F(LbaTypes, LbaFormsForLetteredPartitionsBeyondChsReach) {
  // 16 heads: CHS reaches 504 MiB. The second primary and the chain's last logical end beyond it;
  // the small FAT16 partitions take their CHS form by size first.
  std::string image = Image("lba.img", 800, "label: dos\n,20M,6,*\n,600M,b\n,,5\n,20M,6\n,,6\n");
  ImageDisk* disk = Attach(image, 15);
  disk->has_bios_number = 1;
  disk->bios_number = 0x80;
  disk->bios_ext = 1;
  ASSERT_TRUE(ScanComputer(computer));
  UpdateLbaTypes(computer, true, disk, true);
  auto after = SfdiskEntries(image);
  struct Case {
    int number;
    unsigned type;
  } cases[] = {{1, 0x04}, {2, 0x0C}, {3, 0x0F}, {5, 0x04}, {6, 0x06}};
  for (const auto& c : cases) EXPECT_EQ(TypeOf(after, c.number), c.type) << "partition " << c.number;
  int rc = -1;
  RunCommand("sfdisk -V " + ShellQuote(image), &rc);
  EXPECT_EQ(rc, 0);
}

}  // namespace
}  // namespace tabulon::test
