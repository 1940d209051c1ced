// Volumes made by mkfs.fat and filled by mtools, read and checked by the engine; the judges are
// fsck.fat, minfo and mdir.
#include <gtest/gtest.h>

#include "fat/fat16.h"
#include "fat/fat32.h"
#include "tests/fat/fat_fixture.h"

using namespace resizer;
using namespace tabulon::test;
using namespace tabulon::test::fat;

namespace {

// Holds one scratch directory for the whole test. The cases reuse the same image and tree names in
// it, so each case has to rebuild both before it reads anything.
class FatRead : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterNoFSProcessor();
    RegisterFileSystems();
  }
  TempDir dir_;
};

TEST_F(FatRead, CountsEqualFsckAndMtools) {
  struct Case {
    const char* name;
    uint64_t bytes;
    const char* mkfs;
    int32_t fs;
    // Sectors per cluster. It must repeat the -s of the mkfs options, because the tree's file
    // sizes and the free-space sum are worked out from it.
    uint32_t cs;
    // The engine reports FAT12 under FS_FAT16 too; bit 0 of options is what tells the two apart.
    bool twelve;
  };
  // Sizes are picked so that the cluster count suits the FAT type asked for: 6 MiB in 2 KiB
  // clusters is at most 3072, within FAT12, while 40 MiB in 512-byte clusters is about 80000,
  // above the 65525 that FAT32 needs.
  const Case cases[] = {
      {"FAT12, one-sector clusters", 2 << 20, "-F 12 -s 1", FS_FAT16, 1, true},
      {"FAT12, 4-sector clusters, 3 reserved", 6 << 20, "-F 12 -s 4 -R 3", FS_FAT16, 4, true},
      {"FAT16, 4-sector clusters", 64 << 20, "-F 16 -s 4", FS_FAT16, 4, false},
      {"FAT16, one-sector clusters, 8 reserved, 1 FAT", 32 << 20, "-F 16 -s 1 -R 8 -f 1", FS_FAT16, 1, false},
      {"FAT16, 64-sector clusters", 1ull << 30, "-F 16 -s 64", FS_FAT16, 64, false},
      {"FAT32, one-sector clusters", 40 << 20, "-F 32 -s 1", FS_FAT32, 1, false},
      {"FAT32, 2-sector clusters, 12 reserved", 80 << 20, "-F 32 -s 2 -R 12", FS_FAT32, 2, false},
      {"FAT32, 8-sector clusters", 600 << 20, "-F 32 -s 8", FS_FAT32, 8, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string image = MakeImage(dir_, "vol.img", {c.bytes, "", {}});
    Sh(std::string("mkfs.fat -i 1234ABCD -n ORIGINAL ") + c.mkfs + " " + ShellQuote(image));
    const std::string tree = dir_.file("tree");
    // Files of the previous case were sized for another cluster size, so the tree is emptied
    // first.
    Sh("rm -rf " + ShellQuote(tree) + " && mkdir -p " + ShellQuote(tree));
    MakeTree(tree, c.cs * 512);
    Fill(image, tree, c.cs * 512);
    // mshowfat prints each run of clusters in angle brackets, so "> <" means at least two runs.
    // Without a fragmented file the case would not show that chains are followed through the FAT.
    const std::string chains = Sh("mshowfat -i " + ShellQuote(image) + " ::/frag/FRAGMENT.BIN");
    EXPECT_NE(chains.find("> <"), std::string::npos) << "not fragmented: " << chains;

    const FsckCounts judge = Fsck(image);
    ASSERT_EQ(judge.rc, 0) << judge.output;
    ImageDisk disk(image);
    partition_info info = Whole(disk);
    ASSERT_EQ(Text(info.Check()), "(success)");
    EXPECT_EQ(info.fs, c.fs);
    EXPECT_EQ(info.fs_warnings, 0u);
    EXPECT_EQ(info.block, c.cs);
    EXPECT_EQ(info.blocks, judge.clusters);
    EXPECT_EQ(info.blocks - info.blocks_free, judge.used);
    // fsck.fat counts the label entry among its files.
    EXPECT_EQ(info.files + info.dirs - 1 + 1, judge.files);
    EXPECT_EQ(uint64_t{info.blocks_free} * c.cs * 512, MdirFreeBytes(image));
    EXPECT_EQ(info.boot, MinfoValue(image, "reserved \\(boot\\) sectors"));
    EXPECT_EQ(info.fats, MinfoValue(image, "fats"));
    // On FAT32 the 16-bit sectors-per-FAT field is zero and the length stands in a 32-bit field,
    // which minfo prints under another name.
    EXPECT_EQ(info.fat, MinfoValue(image, c.fs == FS_FAT32 ? "Big fatlen" : "sectors per fat"));
    EXPECT_EQ(std::string(info.label, 11), "ORIGINAL   ");
    // The serial is stored low byte first: CD AB 34 12 for 1234ABCD. The last byte is widened
    // before the shift because a value of 0x80 or more would not fit a signed int.
    EXPECT_EQ(info.sernum[0] | info.sernum[1] << 8 | info.sernum[2] << 16 | uint32_t{info.sernum[3]} << 24,
              0x1234ABCDu);
    if (c.fs == FS_FAT16) {
      // A 512-byte sector holds sixteen 32-byte directory entries. FAT32 is left out because its
      // root is a cluster chain with no fixed number of slots.
      EXPECT_EQ(info.root * 16, MinfoValue(image, "max available root directory slots"));
      EXPECT_EQ(info.options & 1, c.twelve ? 1u : 0u);
    }
    // The tree's own entries and the label slot; over one cluster of the FAT32 root.
    EXPECT_GE(info.root_used, 24u * 2 + 5);

    // The quick read the engine does on every refresh agrees on the space.
    partition_info quick = Whole(disk);
    // The record is a new one, so its free count cannot be left over from the full check above.
    ASSERT_EQ(Text(quick.Refresh()), "(success)");
    EXPECT_EQ(quick.blocks_free, info.blocks_free);
  }
}

}  // namespace
