// Volumes formatted by the engine at the edges of each width, judged by fsck.fat, minfo and the
// kernel's own probe (blkid).
#include <gtest/gtest.h>

#include "fat/fat16.h"
#include "fat/fat32.h"
#include "tests/fat/fat_fixture.h"

using namespace resizer;
using namespace tabulon::test;
using namespace tabulon::test::fat;

namespace {

// The plan of a format on a partition of `sectors` (no disk: nothing is written).
partition_info Plan(uint64_t sectors, const fs_params& params, Message* outcome) {
  partition_info plan;
  plan.sector_size = 512;
  plan.size = static_cast<uint32_t>(sectors);
  *outcome = plan.PlanFormat(params);
  return plan;
}

class FatFormat : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterNoFSProcessor();
    RegisterFileSystems();
  }
  TempDir dir_;
};

struct FormatCase {
  const char* name;
  uint64_t sectors;
  int32_t kind;
  uint8_t block;  // 0: the engine chooses
  uint32_t clusters;  // 0: not checked
  uint32_t cs;
  const char* version;
};

// Layout: 1 reserved sector, 2 FATs, 32 root sectors for FAT12/16; 32 reserved for FAT32.
// FAT12 of 4084 clusters: 12 FAT sectors; FAT16 of 4085: 16; FAT16 of 65518: 256; FAT32 of
// 65536: 513.
const FormatCase kFormatCases[] = {
    {"smallest FAT12: one cluster", 1 + 2 + 32 + 1, FS_FAT16, 1, 1, 1, "FAT12"},
    // 4084 clusters are FAT12 to the kernel and fsck.fat but FAT16 to blkid: never written.
    {"largest FAT12 layout", 1 + 24 + 32 + 4084, FS_FAT16, 1, 4083, 1, "FAT12"},
    {"smallest FAT16", 1 + 32 + 32 + 4085, FS_FAT16, 1, 4085, 1, "FAT16"},
    {"one sector short of the smallest FAT16", 1 + 32 + 32 + 4084, FS_FAT16, 1, 4083, 1, "FAT12"},
    {"largest FAT16 layout", 1 + 512 + 32 + 65518, FS_FAT16, 1, 65518, 1, "FAT16"},
    {"FAT16 layout beyond its largest count is cut", 1 + 512 + 32 + 65530, FS_FAT16, 1, 65518, 1, "FAT16"},
    {"smallest FAT32", 32 + 1026 + 65536, FS_FAT32, 1, 65536, 1, "FAT32"},
    {"FAT16 of 256 MB, automatic clusters", 524288, FS_FAT16, 0, 0, 8, "FAT16"},
    {"FAT32 of 256 MB, automatic clusters", 524288, FS_FAT32, 0, 0, 4, "FAT32"},
    {"FAT32 of 4 GB", 8388608, FS_FAT32, 0, 0, 8, "FAT32"},
    {"FAT32 of 16 GB", 33554432, FS_FAT32, 0, 0, 16, "FAT32"},
    {"FAT32 of 64 GB", 134217728, FS_FAT32, 0, 0, 64, "FAT32"},
    {"FAT32 of 4 GB, given 32-sector clusters", 8388608, FS_FAT32, 32, 0, 32, "FAT32"},
};

TEST_F(FatFormat, VolumesAtTheEdgesPassTheJudges) {
  for (const FormatCase& c : kFormatCases) {
    SCOPED_TRACE(c.name);
    const std::string image = MakeImage(dir_, "new.img", {c.sectors * 512, "", {}});
    partition_info info;
    {
      ImageDisk disk(image);
      info = Whole(disk);
      fs_params params;
      params.kind = c.kind;
      params.block = c.block;
      params.has_label = 1;
      std::memcpy(params.label, "TABULON", 8);
      ASSERT_EQ(Text(info.Format(params)), "(success)");
      EXPECT_EQ(info.block, c.cs);
      if (c.clusters) {
        EXPECT_EQ(info.blocks, c.clusters);
      }
      // What the engine plans is what the engine reads back.
      partition_info back = Whole(disk);
      ASSERT_EQ(Text(back.Check()), "(success)");
      EXPECT_EQ(back.fs, c.kind);
      EXPECT_EQ(back.blocks, info.blocks);
      EXPECT_EQ(back.blocks_free, info.blocks_free);
      EXPECT_EQ(back.fs_warnings, 0u);
      EXPECT_EQ(std::string(back.label, 11), "TABULON    ");
    }
    const FsckCounts judge = Fsck(image);
    EXPECT_EQ(judge.rc, 0) << judge.output;
    EXPECT_EQ(judge.clusters, info.blocks) << judge.output;
    EXPECT_EQ(judge.used, info.blocks - info.blocks_free) << judge.output;
    EXPECT_EQ(BlkidValue(image, "VERSION"), c.version);
    EXPECT_EQ(BlkidValue(image, "LABEL"), "TABULON");
    EXPECT_EQ(MinfoValue(image, "cluster size"), c.cs);
    EXPECT_EQ(MinfoValue(image, "reserved \\(boot\\) sectors"), info.boot);
    EXPECT_EQ(MinfoValue(image, c.kind == FS_FAT32 ? "Big fatlen" : "sectors per fat"), info.fat);
    EXPECT_EQ(uint64_t{info.blocks_free} * c.cs * 512, MdirFreeBytes(image));
    Sh("mdir -i " + ShellQuote(image) + " ::");
    Sh("rm -f " + ShellQuote(image));
  }
}

TEST_F(FatFormat, RefusedLayouts) {
  struct Case {
    const char* name;
    uint64_t sectors;
    int32_t kind;
    uint8_t block;
    uint16_t root;
    uint8_t fats;
  };
  const Case cases[] = {
      {"FAT32 below 65536 clusters of one sector", 32 + 1026 + 65535, FS_FAT32, 0, 0, 0},
      {"FAT32 with given clusters too large for the partition", 8388608, FS_FAT32, 128, 0, 0},
      {"cluster size not a power of two", 65536, FS_FAT16, 6, 0, 0},
      {"128-sector clusters without leave", 65536, FS_FAT16, 128, 0, 0},
      {"4096 root sectors", 65536, FS_FAT16, 0, 4096, 0},
      {"128 FAT copies", 65536, FS_FAT16, 0, 0, 128},
      {"no room for one cluster", 1 + 2 + 32, FS_FAT16, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs_params params;
    params.kind = c.kind;
    params.block = c.block;
    params.root = c.root;
    params.fats = c.fats;
    Message outcome = nullptr;
    Plan(c.sectors, params, &outcome);
    EXPECT_EQ(Text(outcome), "Format impossible");
  }
}

// Without a given size FAT12/16 takes the smallest cluster size whose count is not cut; a
// partition too large even for 64-sector clusters keeps 65518 of them, and the rest of the
// partition stays outside the file system.
TEST_F(FatFormat, AutomaticClusterSizes) {
  struct Case {
    uint64_t sectors;
    int32_t kind;
    uint8_t block128;
    uint32_t cs;
    uint32_t clusters;
  };
  const Case cases[] = {
      {32768, FS_FAT16, 0, 1, 0},
      {4194304, FS_FAT16, 0, 64, 65518},
      {16777216, FS_FAT16, 0, 64, 65518},
      {16777216, FS_FAT16, 1, 128, 65518},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sectors);
    fs_params params;
    params.kind = c.kind;
    params.block128 = c.block128;
    Message outcome = nullptr;
    const partition_info plan = Plan(c.sectors, params, &outcome);
    ASSERT_EQ(Text(outcome), "(success)");
    EXPECT_EQ(plan.block, c.cs);
    if (c.clusters) {
      EXPECT_EQ(plan.blocks, c.clusters);
    }
    EXPECT_LE(plan.fs_size, plan.size);
    EXPECT_EQ(plan.root, 32u);
  }
}

}  // namespace
