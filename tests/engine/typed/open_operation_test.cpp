// The open operation read and set by name, against images sfdisk and mkfs wrote: a resize of a FAT
// volume shows its limits around what sfdisk made, takes a size within them and refuses one past
// them as an error value, leaving the operation as it was and nothing queued; a format of an ext2
// volume takes a label, a cluster size and another file system by name.
#include "engine/typed/open_operation.h"

#include <gtest/gtest.h>

#include "engine/interface/engine_start.h"
#include "generic/fs_kind.h"
#include "tests/engine/interface_fixture.h"

namespace tabulon::test {
namespace {

class OpenOperationTest : public EngineOverImages {
 protected:
  void SetUp() override {
    EngineOverImages::SetUp();
    RegisterFileSystems();  // the FAT and ext2 processors
  }
  // A FAT16 volume in the first partition, an ext2 one in the second, free space behind each.
  std::string TwoVolumes() {
    return MakeImage(dir, "volumes.img",
                     {64ull << 20,
                      "label: dos\n"
                      "start=2048, size=32768, type=6\n"
                      "start=65536, size=16384, type=83\n",
                      {{1, "mkfs.vfat -F 16 -s 4"}, {2, "mkfs.ext2 -q -F -b 1024 -I 128 -O ^resize_inode,^dir_index"}}});
  }
};

TEST_F(OpenOperationTest, AResizeShowsItsLimitsTakesASizeWithinThemAndRefusesOnePast) {
  const std::string image = TwoVolumes();
  Start({image});
  const std::vector<uint32_t> ids = PartitionIds(1);
  ASSERT_EQ(ids.size(), 2u);
  const std::vector<JsonPartition> judged = DataPartitions(SfdiskJson(image));
  ASSERT_EQ(judged.size(), 2u);
  const uint32_t pending = PendingCount();
  {
    StepBuilder step(u"resize");
    ASSERT_TRUE(step.select(1, ids[0]).ok());
    ASSERT_TRUE(step.open(ENGINE_CONTEXT).ok());
    ASSERT_TRUE(OpenOperation::isOpen());
    EXPECT_FALSE(OpenOperation::isCreation());
    // Filled from its first parameter: the volume's own kind.
    ASSERT_TRUE(OpenOperation::setFileSystem(OpenOperation::fileSystem()).ok());
    ASSERT_TRUE(OpenOperation::isFilled());
    EXPECT_EQ(OpenOperation::fileSystem(), uint32_t{FS_FAT16});
    EXPECT_EQ(OpenOperation::sectorSize(), 512u);

    const SectorRange place = OpenOperation::place();
    EXPECT_EQ(place.begin, judged[0].start);
    EXPECT_EQ(place.size, judged[0].size);
    const SectorRange free = OpenOperation::freeArea();
    EXPECT_LE(free.begin, place.begin);
    EXPECT_GT(free.end(), place.end());
    EXPECT_LE(free.end(), judged[1].start) << "the free area behind the volume reaches over the next partition";
    const SizeLimits limits = OpenOperation::sizeLimits();
    EXPECT_EQ(limits.minimum, OpenOperation::minimumSize());
    EXPECT_EQ(limits.maximum, OpenOperation::maximumSize());
    EXPECT_GT(limits.minimum, 0u);
    EXPECT_LT(limits.minimum, place.size) << "an almost empty volume can shrink";
    EXPECT_GT(limits.maximum, place.size) << "free space lies behind it";
    EXPECT_LE(limits.maximum, free.size);
    EXPECT_EQ(OpenOperation::value(OperationValue::kMinimumSize), limits.minimum);
    EXPECT_EQ(OpenOperation::value(OperationValue::kSize), place.size);

    // Past the most: an error value, and the operation keeps the size it had.
    const EngineResult<uint32_t> tooLarge = OpenOperation::set(OperationValue::kSize, int64_t{limits.maximum} + 100000);
    EXPECT_FALSE(tooLarge.ok());
    EXPECT_NE(tooLarge.error, 0u);
    EXPECT_TRUE(OpenOperation::isFilled());
    EXPECT_EQ(OpenOperation::place().size, place.size);
    // The limits are the engine's to answer, never the person's to set.
    EXPECT_EQ(OpenOperation::set(OperationValue::kMaximumSize, 1).error, uint32_t{kEngineUnknownCode});
    EXPECT_EQ(OpenOperation::sizeLimits().maximum, limits.maximum);

    // Left without queueing, as Cancel leaves it: nothing queued.
  }
  EXPECT_EQ(PendingCount(), pending) << "a refused value queued a step";
  EXPECT_FALSE(OpenOperation::isOpen());
  {
    StepBuilder step(u"resize");
    ASSERT_TRUE(step.select(1, ids[0]).ok());
    ASSERT_TRUE(step.open(ENGINE_CONTEXT).ok());
    ASSERT_TRUE(OpenOperation::setFileSystem(OpenOperation::fileSystem()).ok());
    const uint32_t most = OpenOperation::maximumSize();
    EXPECT_FALSE(OpenOperation::set(OperationValue::kSize, int64_t{most} + 1).ok());
    EXPECT_FALSE(OpenOperation::set(OperationValue::kSize, int64_t{UINT32_MAX} + 5).ok());
    // What OK queues now is the size the operation kept, never the refused one.
    EXPECT_TRUE(step.queue().ok());
  }
  EXPECT_EQ(PendingCount(), pending + 1);
  {
    const EngineResult<MachineSnapshot> kept = TakeMachineSnapshot();
    ASSERT_TRUE(kept.ok());
    EXPECT_EQ(kept.value.partition(1, ids[0])->size, judged[0].size);
  }

  uint32_t grown = 0;
  {
    StepBuilder step(u"resize");
    ASSERT_TRUE(step.select(1, ids[0]).ok());
    ASSERT_TRUE(step.open(ENGINE_CONTEXT).ok());
    ASSERT_TRUE(OpenOperation::setFileSystem(OpenOperation::fileSystem()).ok());
    const SizeLimits limits = OpenOperation::sizeLimits();
    const uint32_t asked = judged[0].size + (limits.maximum - judged[0].size) / 2 + 1;
    const EngineResult<uint32_t> set = OpenOperation::set(OperationValue::kSize, asked);
    ASSERT_TRUE(set.ok()) << set.error;
    grown = set.value;
    // The engine may align the size; it keeps what it answered.
    EXPECT_EQ(OpenOperation::place().size, grown);
    EXPECT_GT(grown, judged[0].size);
    EXPECT_LE(grown, limits.maximum);
    EXPECT_TRUE(step.queue().ok());
  }
  EXPECT_EQ(PendingCount(), pending + 2);
  const EngineResult<MachineSnapshot> snap = TakeMachineSnapshot();
  ASSERT_TRUE(snap.ok());
  EXPECT_EQ(snap.value.partition(1, ids[0])->size, grown);
}

TEST_F(OpenOperationTest, AFormatTakesALabelAClusterSizeAndAnotherFileSystemByName) {
  const std::string image = TwoVolumes();
  Start({image});
  const std::vector<uint32_t> ids = PartitionIds(1);
  ASSERT_EQ(ids.size(), 2u);
  const uint32_t pending = PendingCount();
  {
    StepBuilder step(u"format");
    ASSERT_TRUE(step.select(1, ids[1]).ok());
    ASSERT_TRUE(step.set(ENGINE_FORMAT, FS_EXT2).ok());
    ASSERT_TRUE(step.open(ENGINE_CONTEXT).ok());
    ASSERT_TRUE(OpenOperation::isFilled());
    EXPECT_EQ(OpenOperation::fileSystem(), uint32_t{FS_EXT2});
    EXPECT_TRUE(OpenOperation::clusterChosenByEngine());
    EXPECT_GT(OpenOperation::clusterSize(), 0u);

    LabelBytes label{};
    const char text[] = "newlabel";
    std::copy(text, text + 8, label.begin());
    ASSERT_TRUE(OpenOperation::setLabel(label).ok());
    EXPECT_EQ(OpenOperation::label(), label);

    ASSERT_TRUE(OpenOperation::setClusterSize(8).ok());
    EXPECT_FALSE(OpenOperation::clusterChosenByEngine());
    EXPECT_EQ(OpenOperation::clusterSize(), 8u);
    ASSERT_TRUE(OpenOperation::setClusterSize(0).ok());
    EXPECT_TRUE(OpenOperation::clusterChosenByEngine());

    // The i-node density: a value within what ext2 makes is kept as the engine rounds it.
    const EngineResult<uint32_t> inode = OpenOperation::set(OperationValue::kInodeBytes, 8192);
    ASSERT_TRUE(inode.ok()) << inode.error;
    EXPECT_EQ(OpenOperation::value(OperationValue::kInodeBytes), inode.value);

    // Another kind: FAT16 fits the 8 MiB partition; its root directory takes whole sectors.
    ASSERT_TRUE(OpenOperation::setFileSystem(FS_FAT16).ok());
    ASSERT_TRUE(OpenOperation::isFilled());
    const EngineResult<uint32_t> root = OpenOperation::set(OperationValue::kRootEntries, 256);
    ASSERT_TRUE(root.ok()) << root.error;
    EXPECT_EQ(OpenOperation::value(OperationValue::kRootEntries), 256u);
    EXPECT_TRUE(step.queue().ok());
  }
  EXPECT_EQ(PendingCount(), pending + 1);
  const EngineResult<MachineSnapshot> snap = TakeMachineSnapshot();
  ASSERT_TRUE(snap.ok());
  EXPECT_EQ(snap.value.partition(1, ids[1])->fs, uint32_t{FS_FAT16});
}

// Closing the open operation leaves nothing queued; without one, nothing claims to be open.
TEST_F(OpenOperationTest, AClosedOperationQueuesNothing) {
  Start({TwoVolumes()});
  const std::vector<uint32_t> ids = PartitionIds(1);
  ASSERT_EQ(ids.size(), 2u);
  const uint32_t pending = PendingCount();
  EXPECT_FALSE(OpenOperation::isOpen());
  EngineCommand(ENGINE_ID, ids[0]);
  ASSERT_TRUE(OpenOperation::openChange().ok());
  EXPECT_TRUE(OpenOperation::isOpen());
  ASSERT_TRUE(OpenOperation::setFileSystem(OpenOperation::fileSystem()).ok());
  ASSERT_TRUE(OpenOperation::set(OperationValue::kSize, OpenOperation::minimumSize()).ok());
  OpenOperation::close();
  EXPECT_FALSE(OpenOperation::isOpen());
  EXPECT_EQ(PendingCount(), pending);
}

}  // namespace
}  // namespace tabulon::test
