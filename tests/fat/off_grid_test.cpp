// FAT32 volumes on the MiB-aligned layouts sfdisk and fdisk make today, whose starts lie off the
// 255-head cylinder grid: a shrink asked the way the Resize dialog asks it (check, context, new
// size) is queued and committed. Judged by sfdisk, fsck.fat and every file's bytes (mtools).
#include <string>
#include <vector>

#include "engine/common/context.h"
#include "tests/engine/interface_fixture.h"
#include "tests/fat/fat_fixture.h"

using namespace tabulon::test;

namespace {

struct OffGridCase {
  const char* name;
  uint64_t mib;        // the disk's size
  std::string layout;  // sfdisk's input; the FAT32 volume is partition `fat`
  int fat;
  uint32_t begin, size, wanted;
};

class FatOffGrid : public EngineOverImages, public ::testing::WithParamInterface<OffGridCase> {
 protected:
  void SetUp() override {
    EngineOverImages::SetUp();
    RegisterFileSystems();
  }
};

TEST_P(FatOffGrid, AShrinkIsQueuedAndCommittedWhereTheVolumeStands) {
  const OffGridCase& c = GetParam();
  const std::string image = MakeImage(dir, "disk.img", {c.mib << 20, c.layout, {{c.fat, "mkfs.fat -F 32 -s 1"}}});
  {
    const std::string tree = dir.file("tree");
    fat::MakeTree(tree, 512);
    fat::Sh("mcopy -s -i " + fat::At(image, c.begin) + " " + ShellQuote(tree) + "/* ::/");
  }
  const std::string before = fat::Manifest(dir, image, c.begin);
  const std::vector<SfdiskEntry> table_before = SfdiskEntries(image);
  Start({image});
  uint32_t id = 0;
  for (uint32_t each : PartitionIds(1))
    if (Query(each, ENGINE_BEGIN) == c.begin) id = each;
  ASSERT_NE(id, 0u);
  ASSERT_EQ(Query(id, ENGINE_FS), 6u);

  EXPECT_EQ(QueueStep(u"resize", id, {{ENGINE_CHECK, 0}, {ENGINE_CONTEXT, 0}, {ENGINE_SIZE, c.wanted}}), 0u)
      << EngineQuery(ENGINE_RESIZER_ERROR);
  ASSERT_EQ(PendingCount(), 1u);
  operation_runner::Commit();
  ASSERT_EQ(Error(), 0u) << EngineQuery(ENGINE_RESIZER_ERROR);

  const std::vector<SfdiskEntry> table = SfdiskEntries(image);
  ASSERT_EQ(table.size(), table_before.size());
  for (size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].start, table_before[i].start) << "partition " << i + 1;
    if (table[i].start != c.begin) {
      EXPECT_EQ(table[i].size, table_before[i].size) << "partition " << i + 1;
    }
  }
  const SfdiskEntry* shrunk = nullptr;
  for (const SfdiskEntry& e : table)
    if (e.start == c.begin) shrunk = &e;
  ASSERT_NE(shrunk, nullptr);
  EXPECT_LE(shrunk->size, c.wanted);
  EXPECT_GT(shrunk->size, c.wanted - 2048) << "no more than a MiB short of the size asked";
  fat::Sh("sfdisk -V " + ShellQuote(image));
  const std::string volume = dir.file("shrunk.img");
  fat::Sh(DdSectors(image, c.begin, volume, 0, shrunk->size));
  const fat::FsckCounts judge = fat::Fsck(volume);
  EXPECT_EQ(judge.rc, 0) << judge.output;
  EXPECT_EQ(fat::MinfoValue(volume, "hidden sectors"), c.begin);
  EXPECT_LE(fat::MinfoValue(volume, "big size"), shrunk->size);
  EXPECT_EQ(fat::Manifest(dir, image, c.begin), before);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, FatOffGrid,
    ::testing::Values(
        // One-sector clusters: a FAT32 volume keeps at least 65525 of them, so every size asked
        // lies above that.
        OffGridCase{"SecondOfTwoPrimaries", 128,
                    "label: dos\nstart=2048, size=32768, type=83\nstart=34816, size=163840, type=c\n", 2, 34816,
                    163840, 98304},
        OffGridCase{"FirstOnItsDisk", 128, "label: dos\nstart=2048, size=163840, type=c\n", 1, 2048, 163840, 98304},
        OffGridCase{"BetweenTwoPrimariesOnAShortDisk", 80,
                    "label: dos\nstart=2048, size=32768, type=83\nstart=34816, size=98304, type=c\n"
                    "start=133120, size=20480, type=83\n",
                    2, 34816, 98304, 69632},
        // sfdisk's default: the last partition runs to the disk's end, past its last whole cylinder.
        OffGridCase{"RunningToTheDisksEnd", 128, "label: dos\nstart=2048, size=32768, type=83\nstart=34816, type=c\n",
                    2, 34816, 227328, 131072},
        OffGridCase{"AfterFreeSpace", 80, "label: dos\nstart=34816, size=98304, type=c\n", 1, 34816, 98304, 69632},
        OffGridCase{"AloneRunningToTheDisksEnd", 128, "label: dos\nstart=2048, type=c\n", 1, 2048, 260096, 131072}),
    [](const ::testing::TestParamInfo<OffGridCase>& row) { return std::string(row.param.name); });

}  // namespace
