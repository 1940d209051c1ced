// The window's typed layer over the numbered interface, against sfdisk-made images: the snapshot
// shows what sfdisk wrote and leaves the caller's selection alone; a step built by names queues
// whole, and a refused value or an abandoned builder leaves the pending list as it was, the error
// answered as a value.
#include "engine/typed/typed_engine.h"

#include <gtest/gtest.h>

#include "tests/engine/interface_fixture.h"

namespace tabulon::test {
namespace {

class TypedEngine : public EngineOverImages {};

TEST_F(TypedEngine, TheSnapshotShowsWhatSfdiskWroteAndKeepsTheSelection) {
  const std::string image = FourPartitions();
  Start({image});
  const std::vector<uint32_t> ids = PartitionIds(1);
  ASSERT_EQ(ids.size(), 4u);
  EngineCommand(ENGINE_ID, ids[1]);

  const EngineResult<MachineSnapshot> snap = TakeMachineSnapshot();
  ASSERT_TRUE(snap.ok()) << snap.error;
  EXPECT_EQ(EngineQuery(ENGINE_CUR_DISK), 1u);
  EXPECT_EQ(EngineQuery(ENGINE_ID), ids[1]) << "the caller's selection was moved";
  ASSERT_EQ(snap.value.disks.size(), 1u);
  const DiskSnapshot& disk = snap.value.disks[0];
  EXPECT_EQ(disk.number, 1u);
  EXPECT_EQ(disk.sectorSize, 512u);
  EXPECT_EQ(disk.sectors, (64ull << 20) / 512);

  const std::vector<JsonPartition> judged = DataPartitions(SfdiskJson(image));
  ASSERT_EQ(disk.partitions.size(), judged.size());
  for (size_t i = 0; i < judged.size(); ++i) {
    SCOPED_TRACE(i);
    const PartitionSnapshot& p = disk.partitions[i];
    EXPECT_EQ(p.id, ids[i]);
    // A logical partition's place begins at its table's sector; its data where sfdisk says.
    EXPECT_LE(p.begin, judged[i].start);
    EXPECT_EQ(uint64_t{p.begin} + p.size, judged[i].start + judged[i].size);
    EXPECT_EQ(p.type, judged[i].type);
    EXPECT_EQ(p.active, judged[i].bootable);
    EXPECT_EQ(p.primary, judged[i].number <= 4);
    EXPECT_EQ(snap.value.partition(1, p.id), &p);
  }
  // Free areas lie between and behind the partitions, never over one.
  ASSERT_FALSE(disk.freeAreas.empty());
  for (const FreeAreaSnapshot& f : disk.freeAreas) {
    EXPECT_GT(f.size, 0u);
    for (const PartitionSnapshot& p : disk.partitions)
      EXPECT_TRUE(f.begin + f.size <= p.begin || f.begin >= p.begin + p.size) << f.begin << "+" << f.size;
  }
  EXPECT_EQ(snap.value.disk(2), nullptr);
}

TEST_F(TypedEngine, WithoutAComputerTheSnapshotAnswersItsError) {
  Start({}, kInitNoLocalComputer);
  const EngineResult<MachineSnapshot> snap = TakeMachineSnapshot();
  EXPECT_EQ(snap.error, uint32_t{kEngineNoComputer});
  EXPECT_TRUE(snap.value.disks.empty());
}

TEST_F(TypedEngine, AStepBuiltByNamesQueuesWhole) {
  Start({FourPartitions()});
  const std::vector<uint32_t> ids = PartitionIds(1);
  ASSERT_EQ(ids.size(), 4u);
  const uint32_t before = PendingCount();
  {
    StepBuilder step(u"active");
    ASSERT_TRUE(step.select(1, ids[1]).ok());
    ASSERT_TRUE(step.set(ENGINE_ACTIVE, 1).ok());
    const EngineResult<bool> queued = step.queue();
    EXPECT_TRUE(queued.ok()) << queued.error;
  }
  EXPECT_EQ(PendingCount(), before + 1);
  const EngineResult<MachineSnapshot> snap = TakeMachineSnapshot();
  ASSERT_TRUE(snap.ok());
  EXPECT_FALSE(snap.value.partition(1, ids[0])->active);
  EXPECT_TRUE(snap.value.partition(1, ids[1])->active);
  EXPECT_EQ(std::u16string(EngineStepText(false, 0)), u"active");
}

// A resize asked beyond the most the engine allows, a selection of no partition, and a builder
// left without queueing: each leaves the pending list and the layout as they were.
TEST_F(TypedEngine, ARefusedOrAbandonedStepLeavesNothingQueued) {
  Start({FourPartitions()});
  const std::vector<uint32_t> ids = PartitionIds(1);
  ASSERT_EQ(ids.size(), 4u);
  const EngineResult<MachineSnapshot> before = TakeMachineSnapshot();
  ASSERT_TRUE(before.ok());
  const uint32_t pending = PendingCount();
  {
    StepBuilder step(u"too large");
    ASSERT_TRUE(step.select(1, ids[0]).ok());
    ASSERT_TRUE(step.open(ENGINE_CONTEXT).ok());
    // The context works out its limits at its first change: the type it has changes nothing.
    ASSERT_TRUE(step.set(ENGINE_TYPE, before.value.partition(1, ids[0])->type).ok());
    const EngineResult<uint32_t> most = step.read(ENGINE_MAXIMUM);
    ASSERT_TRUE(most.ok()) << most.error;
    ASSERT_GT(most.value, 0u);
    const EngineResult<bool> set = step.set(ENGINE_SIZE, most.value + 100000);
    EXPECT_NE(set.error, 0u);
    const EngineResult<bool> queued = step.queue();
    EXPECT_FALSE(queued.ok());
    EXPECT_EQ(queued.error, set.error) << "the first refused value answers for the step";
  }
  {
    StepBuilder step(u"nothing");
    EXPECT_EQ(step.select(1, 0xFFFFu).error, uint32_t{kEngineNoHolder});
    EXPECT_EQ(step.queue().error, uint32_t{kEngineNoHolder});
  }
  {
    StepBuilder step(u"left");
    ASSERT_TRUE(step.select(1, ids[1]).ok());
    ASSERT_TRUE(step.set(ENGINE_ACTIVE, 1).ok());
  }
  EXPECT_EQ(PendingCount(), pending);
  const EngineResult<MachineSnapshot> after = TakeMachineSnapshot();
  ASSERT_TRUE(after.ok());
  ASSERT_EQ(after.value.disks.size(), 1u);
  ASSERT_EQ(after.value.disks[0].partitions.size(), before.value.disks[0].partitions.size());
  for (size_t i = 0; i < after.value.disks[0].partitions.size(); ++i) {
    const PartitionSnapshot& a = after.value.disks[0].partitions[i];
    const PartitionSnapshot& b = before.value.disks[0].partitions[i];
    EXPECT_EQ(a.begin, b.begin);
    EXPECT_EQ(a.size, b.size);
    EXPECT_EQ(a.active, b.active);
  }
}

}  // namespace
}  // namespace tabulon::test
