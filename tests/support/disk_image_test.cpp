#include <gtest/gtest.h>

#include "tests/support/disk_image.h"

using namespace tabulon::test;

TEST(DiskImage, MakesTableAndFileSystemsThatTheJudgesAccept) {
  TempDir dir;
  ImageSpec spec;
  spec.bytes = 64ull << 20;
  spec.sfdisk = "label: dos\nstart=2048, size=40960, type=6, bootable\nstart=43008, type=82\n";
  spec.filesystems = {{1, "mkfs.vfat -F 16"}, {2, "mkswap"}};
  std::string image = MakeImage(dir, "disk.img", spec);

  auto entries = SfdiskEntries(image);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].start, 2048u);
  EXPECT_EQ(entries[0].size, 40960u);
  EXPECT_EQ(entries[0].type, 0x06u);
  EXPECT_TRUE(entries[0].bootable);
  EXPECT_EQ(entries[1].type, 0x82u);

  int rc = 0;
  std::string out = RunCommand("blkid -p -o value -s TYPE -O " + std::to_string(2048 * 512) + " " + ShellQuote(image), &rc);
  EXPECT_EQ(out, "vfat\n");
  out = RunCommand("blkid -p -o value -s TYPE -O " + std::to_string(43008ull * 512) + " " + ShellQuote(image), &rc);
  EXPECT_EQ(out, "swap\n");
}

TEST(DiskImage, PokeAndPeekRoundTrip) {
  TempDir dir;
  std::string image = MakeImage(dir, "blank.img", {1 << 20, "", {}});
  PokeBytes(image, 510, {0x55, 0xAA});
  EXPECT_EQ(PeekBytes(image, 510, 2), (std::vector<uint8_t>{0x55, 0xAA}));
  EXPECT_EQ(SectorsSha256(image, 1, 1), SectorsSha256(image, 2, 1));
}
