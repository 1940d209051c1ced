// ext2 and ext3 as mke2fs makes them by default (resize_inode, dir_index, 256-byte i-nodes): the
// engine reads what their superblock says but changes nothing of them. Resize and move through the
// numbered interface are refused, and a commit leaves the image as it was, judged by sha256sum,
// sfdisk and e2fsck.
#include <string>
#include <vector>

#include "engine/common/codes.h"
#include "engine/common/context.h"
#include "engine/operations/journal.h"
#include "generic/fs_kind.h"
#include "tests/engine/interface_fixture.h"
#include "engine/interface/engine_start_testing.h"

using namespace tabulon::test;

namespace {

class RefusedFileSystem : public EngineOverImages {
 protected:
  void SetUp() override {
    EngineOverImages::SetUp();
    RegisterFileSystems();
  }
};

TEST_F(RefusedFileSystem, ResizeAndMoveAreRefusedAndTheVolumeStaysWhole) {
  struct Row {
    const char* what;
    const char* mkfs;
    uint32_t kind;
    std::vector<std::pair<uint32_t, uint32_t>> changes;
  } rows[] = {
      {"ext2 shrunk", "mke2fs -q -F -t ext2", FS_EXT2, {{ENGINE_SIZE, 24576}}},
      {"ext2 grown", "mke2fs -q -F -t ext2", FS_EXT2, {{ENGINE_SIZE, 65536}}},
      {"ext2 moved", "mke2fs -q -F -t ext2", FS_EXT2, {{ENGINE_BEGIN, 65536}}},
      {"ext3 grown", "mke2fs -q -F -t ext3", FS_EXT3, {{ENGINE_SIZE, 65536}}},
      {"ext3 moved", "mke2fs -q -F -t ext3", FS_EXT3, {{ENGINE_BEGIN, 65536}}},
  };
  constexpr uint32_t kBegin = 2048, kSize = 32768;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const std::string image =
        MakeImage(dir, "disk.img", {128ull << 20, "label: dos\nstart=2048, size=32768, type=83\n", {{1, r.mkfs}}});
    const std::string before = SectorsSha256(image, 0, 128ull << 11);
    const std::vector<SfdiskEntry> entries = SfdiskEntries(image);
    Start({image});
    const uint32_t id = PartitionIds(1).at(0);
    EXPECT_EQ(Query(id, ENGINE_FS), r.kind);
    EXPECT_EQ(Query(id, ENGINE_FS_ERROR), 10u) << "Unsupported FS version";
    EXPECT_NE(QueueStep(u"step", id, r.changes), 0u) << "the step is refused";
    EXPECT_EQ(PendingCount(), 0u);
    EXPECT_EQ(Query(id, ENGINE_BEGIN), kBegin);
    EXPECT_EQ(Query(id, ENGINE_SIZE), kSize);
    operation_runner::Commit();
    EXPECT_EQ(Error(), 0u);
    EXPECT_EQ(SfdiskEntries(image), entries);
    EXPECT_EQ(SectorsSha256(image, 0, 128ull << 11), before) << "nothing written";
    const std::string volume = dir.file("volume.img");
    int rc = 0;
    const std::string fsck = RunCommand(DdSectors(image, kBegin, volume, 0, kSize) + " && e2fsck -fn " + ShellQuote(volume) + " 2>&1",
                                        &rc);
    EXPECT_EQ(rc, 0) << fsck;
    ResetEngineGlobals();
    glacis_test::Reset();
  }
}

// The person is told which of mke2fs's choices stops the engine, in the names mke2fs and
// dumpe2fs use, and a volume made without them is not refused at all.
TEST_F(RefusedFileSystem, TheRefusalNamesTheFeaturesThatStopIt) {
  const struct Row {
    const char* mkfs;
    const char* features;  // nullptr: not refused
  } rows[] = {
      {"mke2fs -q -F -t ext2", "256-byte inodes, resize_inode, dir_index"},
      {"mke2fs -q -F -t ext2 -O ^resize_inode", "256-byte inodes, dir_index"},
      {"mke2fs -q -F -t ext2 -I 256 -O ^dir_index,^resize_inode", "256-byte inodes"},
      {"mke2fs -q -F -t ext2 -I 128 -O ^dir_index,^resize_inode", nullptr},
      {"mke2fs -q -F -t ext4",
       "256-byte inodes, resize_inode, dir_index, extent, 64bit, flex_bg, huge_file, dir_nlink, extra_isize, "
       "metadata_csum"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.mkfs);
    const std::string image =
        MakeImage(dir, "disk.img", {64ull << 20, "label: dos\nstart=2048, size=32768, type=83\n", {{1, r.mkfs}}});
    Start({image});
    const uint32_t id = PartitionIds(1).at(0);
    if (r.features) {
      EXPECT_EQ(Query(id, ENGINE_FS_ERROR), 10u);
      EXPECT_EQ(QueryText(id, ENGINE_FS_REFUSED_FEATURES), r.features);
      EXPECT_EQ(QueryText(id, ENGINE_FS_ERROR_TEXT), std::string("Unsupported FS version (") + r.features + ")");
    } else {
      EXPECT_EQ(Query(id, ENGINE_FS_ERROR), 0u);
      EXPECT_EQ(QueryText(id, ENGINE_FS_REFUSED_FEATURES), "");
    }
    ResetEngineGlobals();
    glacis_test::Reset();
  }
}

}  // namespace
