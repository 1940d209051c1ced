// The pending list read through the typed layer, against volumes sfdisk and mkfs wrote: each
// queued operation in queue order with its kind, its step and its own values on both sides, the
// sides matching the layout the steps leave; and the read leaves the caller's selection, modes and
// journal as they were.
#include "engine/typed/pending_list.h"

#include <gtest/gtest.h>

#include "engine/typed/typed_engine.h"
#include "generic/fs_kind.h"
#include "tests/engine/interface_fixture.h"

namespace tabulon::test {
namespace {

class PendingList : public EngineOverImages {
 protected:
  void SetUp() override {
    EngineOverImages::SetUp();
    RegisterFileSystems();  // the FAT and ext2 processors
  }
  // A FAT16 volume OLDNAME and an ext2 one with an inode for each 8 KiB on the first disk, an empty
  // second disk.
  void StartOnTwoDisks() {
    Start({MakeImage(dir, "volumes.img",
                     {64ull << 20,
                      "label: dos\n"
                      "start=2048, size=32768, type=6\n"
                      "start=65536, size=16384, type=83\n",
                      {{1, "mkfs.vfat -F 16 -s 4 -n OLDNAME"},
                       {2, "mkfs.ext2 -q -F -b 1024 -i 8192 -O ^resize_inode,^dir_index"}}}),
           MakeImage(dir, "empty.img", {64ull << 20, "label: dos\n", {}})});
    ids = PartitionIds(1);
    ASSERT_EQ(ids.size(), 2u);
  }
  std::vector<uint32_t> ids;
};

constexpr uint32_t kCylinder = 255 * 63;

TEST_F(PendingList, EachOperationIsReadInQueueOrderWithItsOwnValues) {
  StartOnTwoDisks();
  uint8_t label[64] = {'N', 'E', 'W', 'N', 'A', 'M', 'E'};
  ASSERT_EQ(QueueStep(u"label", ids[0], {{ENGINE_LABEL, EngineText(label, sizeof label)}}), 0u);
  ASSERT_EQ(QueueStep(u"copy", ids[0],
                      {{ENGINE_COPY, 1}, {ENGINE_DISK, 2}, {ENGINE_BEGIN, kCylinder}, {ENGINE_SIZE, 3 * kCylinder},
                       {ENGINE_PRIMARY, 1}}),
            0u);
  ASSERT_EQ(QueueStep(u"delete", ids[1], {{ENGINE_WIPE, 2}, {ENGINE_DELETE, 0}}), 0u);

  // The caller's selection: the FAT16 partition on the first disk. The read makes the second disk
  // current on its way (the copy's after side lies there).
  EngineCommand(ENGINE_ID, ids[0]);
  const EngineSelection selection = CurrentSelection();
  ASSERT_EQ(selection.id, ids[0]);
  ASSERT_EQ(selection.disk, 1u);
  const uint32_t stack = EngineQuery(ENGINE_STACK_LEN), journal = EngineQuery(ENGINE_HISTORY_LEN);
  const uint32_t part = EngineQuery(ENGINE_OP_PART);

  const std::vector<PendingOperation> ops = ReadPendingOperations();

  const EngineSelection after = CurrentSelection();
  EXPECT_EQ(after.id, ids[0]) << "the caller's selection was moved";
  EXPECT_EQ(after.disk, 1u) << "the caller's current disk was moved";
  EXPECT_EQ(after.holderDisk, selection.holderDisk);
  EXPECT_EQ(after.piece.begin, selection.piece.begin);
  EXPECT_EQ(EngineQuery(ENGINE_OP_MODE), 0u) << "the plan mode is switched off again";
  EXPECT_EQ(EngineQuery(ENGINE_OP_PART), part);
  EXPECT_EQ(EngineQuery(ENGINE_STACK_LEN), stack);
  EXPECT_EQ(EngineQuery(ENGINE_HISTORY_LEN), journal) << "the read recorded something";

  ASSERT_EQ(ops.size(), 4u);
  const PendingKind kinds[] = {PendingKind::kLabel, PendingKind::kCopy, PendingKind::kWipe, PendingKind::kDelete};
  for (size_t i = 0; i < ops.size(); ++i) EXPECT_EQ(ops[i].kind, kinds[i]) << i;
  // The wipe and the delete are one step; the label and the copy each one of their own.
  EXPECT_NE(ops[2].step, 0u);
  EXPECT_EQ(ops[2].step, ops[3].step);
  EXPECT_NE(ops[0].step, ops[1].step);
  EXPECT_NE(ops[1].step, ops[2].step);
  EXPECT_GT(ops[1].estimate, ops[0].estimate) << "a copy of 16 MiB is more work than a label";
  EXPECT_EQ(ops[2].parameter, 2u) << "the wipe's passes";

  // The label: the FAT16 volume as sfdisk and mkfs made it, its label before and after.
  const PendingSide& old_fat = ops[0].before;
  EXPECT_EQ(old_fat.disk, 1u);
  EXPECT_EQ(old_fat.shownDisk, 1u);
  EXPECT_FALSE(old_fat.archive);
  EXPECT_EQ(old_fat.begin, 2048u);
  EXPECT_EQ(old_fat.size, 32768u);
  EXPECT_EQ(old_fat.type, 6u);
  EXPECT_TRUE(old_fat.primary);
  EXPECT_EQ(old_fat.fs, static_cast<uint32_t>(FS_FAT16));
  EXPECT_EQ(old_fat.fatWidth, 16u);
  EXPECT_EQ(old_fat.sectorSize, 512u);
  EXPECT_EQ(old_fat.clusterSectors, 4u);
  EXPECT_EQ(old_fat.fats, 2u);
  EXPECT_EQ(old_fat.rootEntries, 512u);
  EXPECT_EQ(old_fat.maxHead, 254u) << "the geometry the images are made with";
  EXPECT_EQ(old_fat.sectorsPerTrack, 63u);
  EXPECT_EQ(old_fat.hidden, 0u);
  ASSERT_EQ(old_fat.label.size(), 64u);
  EXPECT_EQ(old_fat.label.substr(0, 11), "OLDNAME    ");
  EXPECT_EQ(ops[0].after.label.substr(0, 7), "NEWNAME");
  EXPECT_EQ(ops[0].after.begin, 2048u);

  // The copy: from the first disk onto the second, where the layout now shows it.
  EXPECT_EQ(ops[1].before.disk, 1u);
  EXPECT_EQ(ops[1].before.begin, 2048u);
  EXPECT_EQ(ops[1].after.disk, 2u);
  EXPECT_EQ(ops[1].after.shownDisk, 2u);
  EXPECT_EQ(ops[1].after.fs, static_cast<uint32_t>(FS_FAT16));
  const EngineResult<DiskSnapshot> second = ReadDisk(2);
  ASSERT_TRUE(second.ok()) << second.error;
  ASSERT_EQ(second.value.partitions.size(), 1u);
  EXPECT_EQ(ops[1].after.begin, second.value.partitions[0].begin);
  EXPECT_EQ(ops[1].after.size, second.value.partitions[0].size);
  EXPECT_EQ(ops[1].after.type, second.value.partitions[0].type);

  // The wipe works on the ext2 volume; the delete after it finds none left, and leaves no
  // partition, so its after side is its before.
  const PendingSide& ext2 = ops[2].before;
  EXPECT_EQ(ext2.begin, 65536u);
  EXPECT_EQ(ext2.size, 16384u);
  EXPECT_EQ(ext2.type, 0x83u);
  EXPECT_EQ(ext2.fs, static_cast<uint32_t>(FS_EXT2));
  EXPECT_EQ(ext2.inodeBytes, 8192u);
  EXPECT_EQ(ext2.fatWidth, 0u);
  EXPECT_EQ(ops[3].before.begin, 65536u);
  EXPECT_EQ(ops[3].before.fs, static_cast<uint32_t>(FS_NONE));
  EXPECT_EQ(ops[3].after.begin, ops[3].before.begin);
  EXPECT_EQ(ops[3].after.type, ops[3].before.type);
}

// Without a queued step there is nothing to read, and the read leaves no mode on.
TEST_F(PendingList, NothingQueuedReadsNothing) {
  StartOnTwoDisks();
  EngineCommand(ENGINE_ID, ids[0]);
  EXPECT_TRUE(ReadPendingOperations().empty());
  EXPECT_EQ(EngineQuery(ENGINE_OP_MODE), 0u);
  EXPECT_EQ(CurrentSelection().id, ids[0]);
}

}  // namespace
}  // namespace tabulon::test
