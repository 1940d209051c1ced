// The layout of a destination planned from a checked source volume (the plan of a copy): what
// it takes over, how the clusters relate, and what it refuses.
#include <gtest/gtest.h>

#include "fat/fat16.h"
#include "fat/fat32.h"
#include "tests/fat/fat_fixture.h"

using namespace resizer;
using namespace tabulon::test;
using namespace tabulon::test::fat;

namespace {

class FatLayout : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterNoFSProcessor();
    RegisterFileSystems();
  }
  // A volume made by mkfs.fat and filled with the test tree, opened and fully checked.
  std::unique_ptr<FATProcessor> Source(const std::string& mkfs, uint64_t bytes, int32_t kind) {
    image_ = MakeImage(dir_, "source.img", {bytes, "", {}});
    Sh(mkfs + " -n SOURCE " + ShellQuote(image_));
    const std::string tree = dir_.file("tree");
    Sh("rm -rf " + ShellQuote(tree) + " && mkdir -p " + ShellQuote(tree));
    MakeTree(tree, 4096);
    Sh("mcopy -s -i " + ShellQuote(image_) + " " + ShellQuote(tree) + "/* ::/");
    disk_ = std::make_unique<ImageDisk>(image_);
    std::unique_ptr<FSProcessor> p = CreateFSProcessor(kind);
    p->SetPartition(disk_.get(), 512, 0, disk_->last_sector + 1, nullptr, nullptr, nullptr);
    p->Open();
    p->Check(false, false, nullptr);
    return std::unique_ptr<FATProcessor>(static_cast<FATProcessor*>(p.release()));
  }
  // A destination of `sectors` laid out for the source: the answer and the destination's record.
  static Message Plan(int32_t kind, uint32_t sectors, const fs_params& p, FATProcessor* source, partition_info* out) {
    std::unique_ptr<FSProcessor> dst = CreateFSProcessor(kind);
    dst->SetPartition(nullptr, 512, 0, sectors, nullptr, nullptr, nullptr);
    Message m = CatchToMessage([&] { static_cast<FATProcessor*>(dst.get())->Layout(p, source); });
    dst->GetInfo(*out);
    return m;
  }
  TempDir dir_;
  std::string image_;
  std::unique_ptr<ImageDisk> disk_;
};

TEST_F(FatLayout, WhatADestinationTakesFromItsSource) {
  std::unique_ptr<FATProcessor> source = Source("mkfs.fat -F 16 -s 4 -R 4", 64 << 20, FS_FAT16);
  partition_info source_info;
  source->GetInfo(source_info);
  fs_params p;
  partition_info out;

  // FAT16 from FAT16 keeps the source's reserved sectors, FAT count, label and counts.
  p.kind = FS_FAT16;
  ASSERT_EQ(Text(Plan(FS_FAT16, 100000, p, source.get(), &out)), "(success)");
  EXPECT_EQ(out.boot, 4u);
  EXPECT_EQ(out.fats, 2u);
  EXPECT_EQ(std::string(out.label, 11), "SOURCE     ");
  EXPECT_EQ(out.files, source_info.files);
  EXPECT_EQ(out.dirs, source_info.dirs);
  EXPECT_EQ(out.useful, source_info.useful);
  EXPECT_EQ(std::memcmp(out.sernum, source_info.sernum, 4), 0);
  EXPECT_GE(out.root * 16, source_info.root_used);
  // The planned free space is what the source's data leaves, at the destination's cluster size.
  uint32_t needed[8];
  std::memcpy(needed, source_info.private_area, sizeof needed);
  const uint32_t root_clusters = (source_info.root_used + 16 * out.block - 1) / (16 * out.block);
  EXPECT_EQ(out.blocks - out.blocks_free, needed[BitLength(out.block)] - root_clusters);

  // FAT32 from FAT16: 32 reserved sectors whatever the source had; a new label and serial.
  p.kind = FS_FAT32;
  p.has_label = 1;
  std::memcpy(p.label, "RENAMED", 8);
  p.fresh = 1;
  ASSERT_EQ(Text(Plan(FS_FAT32, 600000, p, source.get(), &out)), "(success)");
  EXPECT_EQ(out.boot, 32u);
  EXPECT_EQ(std::string(out.label, 11), "RENAMED    ");
  partition_info relabelled;
  source->GetInfo(relabelled);
  EXPECT_EQ(std::string(relabelled.label, 11), "RENAMED    ");
}

TEST_F(FatLayout, ClusterRatiosAndRefusals) {
  std::unique_ptr<FATProcessor> source = Source("mkfs.fat -F 32 -s 8 -R 12", 600 << 20, FS_FAT32);
  struct Case {
    const char* name;
    int32_t kind;
    uint32_t sectors;
    uint8_t block;
    uint8_t minimal;
    const char* outcome;
    uint32_t split, merge;
  };
  const Case cases[] = {
      {"8 to 16 sectors: two clusters to a group", FS_FAT32, 1228800, 16, 0, "(success)", 1, 2},
      {"8 to 4 sectors: each cluster in two blocks", FS_FAT32, 1228800, 4, 0, "(success)", 2, 1},
      {"the same size", FS_FAT32, 1228800, 8, 0, "(success)", 1, 1},
      {"FAT16 of 1-sector clusters from 8-sector ones", FS_FAT16, 70000, 1, 0, "(success)", 8, 1},
      {"cluster size 6", FS_FAT32, 1228800, 6, 0, "Format impossible", 0, 0},
      {"too small for the data at any size", FS_FAT16, 1000, 0, 0, "Resize impossible", 0, 0},
      {"too small for FAT32 at all", FS_FAT32, 60000, 0, 0, "Format impossible", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs_params p;
    p.kind = c.kind;
    p.block = c.block;
    p.minimal = c.minimal;
    partition_info out;
    EXPECT_EQ(Text(Plan(c.kind, c.sectors, p, source.get(), &out)), c.outcome);
    if (c.split) {
      EXPECT_EQ(source->SplitRatio(), c.split);
      EXPECT_EQ(source->MergeRatio(), c.merge);
      EXPECT_EQ(out.block, c.block);
    }
  }
}

// The minimal plan: the smallest FAT copies and data area that hold the source's data; FAT32
// never goes below 65536 clusters.
TEST_F(FatLayout, MinimalPlan) {
  std::unique_ptr<FATProcessor> source = Source("mkfs.fat -F 16 -s 2", 64 << 20, FS_FAT16);
  partition_info source_info;
  source->GetInfo(source_info);
  uint32_t needed[8];
  std::memcpy(needed, source_info.private_area, sizeof needed);
  fs_params p;
  p.minimal = 1;
  partition_info out;
  p.kind = FS_FAT16;
  ASSERT_EQ(Text(Plan(FS_FAT16, 131072, p, source.get(), &out)), "(success)");
  const uint32_t root_clusters = (source_info.root_used + 16 * out.block - 1) / (16 * out.block);
  EXPECT_EQ(out.blocks, needed[BitLength(out.block)] - root_clusters);
  EXPECT_EQ(out.blocks_free, 0u);
  // No other cluster size gives a smaller file system.
  const uint64_t total = uint64_t{out.fats} * out.fat + uint64_t{out.blocks} * out.block;
  for (uint8_t cs = 1; cs <= 64; cs *= 2) {
    fs_params given = p;
    given.block = cs;
    partition_info other;
    if (Plan(FS_FAT16, 131072, given, source.get(), &other)) continue;
    EXPECT_LE(total, uint64_t{other.fats} * other.fat + uint64_t{other.blocks} * other.block) << int{cs};
  }
  p.kind = FS_FAT32;
  ASSERT_EQ(Text(Plan(FS_FAT32, 1 << 21, p, source.get(), &out)), "(success)");
  EXPECT_EQ(out.blocks, 65536u);
}

// A FAT12 volume laid out on a larger partition with a cluster size that gives more than 4085
// clusters becomes FAT16.
TEST_F(FatLayout, Fat12SourceBecomesFat16) {
  std::unique_ptr<FATProcessor> source = Source("mkfs.fat -F 12 -s 4", 4 << 20, FS_FAT16);
  partition_info source_info;
  source->GetInfo(source_info);
  EXPECT_EQ(source_info.options & 1, 1u);
  fs_params p;
  p.kind = FS_FAT16;
  p.block = 4;
  partition_info out;
  ASSERT_EQ(Text(Plan(FS_FAT16, 65536, p, source.get(), &out)), "(success)");
  EXPECT_GT(out.blocks, 4085u);
  EXPECT_EQ(out.options & 1, 0u);
}

// A new system area over a bad cluster of the source on the same disk cannot be written.
TEST_F(FatLayout, SystemAreaOverABadSourceCluster) {
  const std::string made = MakeImage(dir_, "bad.img", {40 << 20, "", {}});
  Sh("mkfs.fat -F 16 -s 2 " + ShellQuote(made));
  // Cluster 2, the first of the data area, marked bad in both copies.
  const std::vector<uint8_t> b = PeekBytes(made, 0, 512);
  const uint32_t reserved = b[14] | b[15] << 8, fat = b[22] | b[23] << 8;
  for (uint32_t copy = 0; copy < 2; ++copy) PokeBytes(made, (reserved + copy * fat) * 512 + 4, {0xF7, 0xFF});
  ImageDisk disk(made);
  std::unique_ptr<FSProcessor> source = CreateFSProcessor(FS_FAT16);
  source->SetPartition(&disk, 512, 0, disk.last_sector + 1, nullptr, nullptr, nullptr);
  source->Open();
  source->Check(false, false, nullptr);
  for (bool same_disk : {true, false}) {
    SCOPED_TRACE(same_disk);
    std::unique_ptr<FSProcessor> dst = CreateFSProcessor(FS_FAT32);
    dst->SetPartition(same_disk ? &disk : nullptr, 512, 0, disk.last_sector + 1, nullptr, nullptr, nullptr);
    fs_params p;
    p.kind = FS_FAT32;
    p.block = 1;
    EXPECT_EQ(Text(CatchToMessage([&] { static_cast<FATProcessor*>(dst.get())->Layout(p, source.get()); })),
              same_disk ? "Unable to resize partition with bad blocks" : "(success)");
  }
}

// The driver plans a copy of a checked volume; the plan holds the source's data.
TEST_F(FatLayout, TheDriverPlansACopy) {
  const std::string image = MakeImage(dir_, "vol.img", {32 << 20, "", {}});
  Sh("mkfs.fat -F 16 " + ShellQuote(image));
  ImageDisk disk(image);
  partition_info source = Whole(disk);
  ASSERT_EQ(Text(source.Check()), "(success)");
  partition_info plan;
  plan.sector_size = 512;
  plan.size = 100000;
  fs_params p;
  p.kind = FS_FAT16;
  ASSERT_EQ(Text(plan.PlanCopy(source, p)), "(success)");
  EXPECT_EQ(plan.fs, FS_FAT16);
  EXPECT_GT(plan.blocks, 0u);
  EXPECT_EQ(plan.blocks_free, plan.blocks);
}

}  // namespace
