// One partition operation's life by names, against sfdisk-made images: a delete and a create
// recorded as steps undo and redo one step at a time and commit as sfdisk then reads the disk; a
// step the engine refuses leaves the pending list as it was, its error answered; a prepared
// change starts from what sfdisk wrote and closes without a step.
#include "engine/typed/operation_steps.h"
#include "engine/typed/open_operation.h"

#include <gtest/gtest.h>

#include "engine/typed/typed_engine.h"
#include "tests/engine/interface_fixture.h"

namespace tabulon::test {
namespace {

class OperationSteps : public EngineOverImages {
 protected:
  void SetUp() override {
    EngineOverImages::SetUp();
    RegisterFileSystems();  // the create below plans a swap volume
  }
  static LabelBytesFor NoLabel() {
    return [](uint32_t) { return std::array<uint8_t, 64>{}; };
  }
  // Begin, size and type of each partition of disk 1, in disk order.
  static std::vector<std::array<uint32_t, 3>> Layout() {
    const EngineResult<MachineSnapshot> snap = TakeMachineSnapshot();
    EXPECT_TRUE(snap.ok()) << snap.error;
    std::vector<std::array<uint32_t, 3>> out;
    if (snap.ok() && !snap.value.disks.empty())
      for (const PartitionSnapshot& p : snap.value.disks[0].partitions) out.push_back({p.begin, p.size, p.type});
    return out;
  }
  static std::u16string Name(StepDirection direction, uint32_t n) {
    return StepName(direction, n).value_or(u"(none)");
  }
};

constexpr uint32_t kSwap = 7;  // the file-system kind of a swap volume

TEST_F(OperationSteps, ADeleteAndACreateUndoAndRedoAsStepsAndCommitAsSfdiskReads) {
  const std::string image = FourPartitions();
  Start({image});
  const std::vector<uint32_t> ids = PartitionIds(1);
  ASSERT_EQ(ids.size(), 4u);
  const auto original = Layout();
  EXPECT_FALSE(HasStep(StepDirection::kUndo));
  EXPECT_FALSE(StepName(StepDirection::kUndo, 0).has_value());

  // The second partition (NTFS type, sectors 8192..16383) goes, and a swap partition takes its
  // room: a create opened where it stood, its planned place read back as the dialog's OK does.
  const EngineResult<bool> deleted = RecordDelete(u"delete", ids[1], 0);
  ASSERT_TRUE(deleted.ok()) << deleted.error;
  const auto afterDelete = Layout();
  ASSERT_EQ(afterDelete.size(), 3u);
  const int32_t kinds[] = {kSwap};
  ASSERT_TRUE(OpenCreate(1, 8192, kinds, kSwap, kSwap, [](uint32_t) { return true; }));
  const SelectionPlace planned = ReadOperationPlace();
  const uint32_t primary = EngineQuery(ENGINE_PRIMARY);
  EXPECT_EQ(planned.disk, 1u);
  EXPECT_EQ(PendingCount(), 1u) << "an open create is no step yet";
  const EngineResult<bool> created = RecordCreate(u"create", 1, planned.begin, planned.size, primary, kSwap, NoLabel());
  ASSERT_TRUE(created.ok()) << created.error;
  const auto afterCreate = Layout();
  ASSERT_EQ(afterCreate.size(), 4u);
  EXPECT_EQ(afterCreate[1][2], 0x82u);
  EXPECT_GE(afterCreate[1][0], 6144u);
  EXPECT_LE(afterCreate[1][0] + afterCreate[1][1], 20480u);
  EXPECT_EQ(PendingCount(), 2u);
  EXPECT_EQ(Name(StepDirection::kUndo, 0), u"create");
  EXPECT_EQ(Name(StepDirection::kUndo, 1), u"delete");

  // One undo takes the create back whole, a second the delete; redo brings them back in order.
  ASSERT_TRUE(MoveOverSteps(StepDirection::kUndo, 1).ok());
  EXPECT_EQ(Layout(), afterDelete);
  EXPECT_EQ(Name(StepDirection::kRedo, 0), u"create");
  ASSERT_TRUE(MoveOverSteps(StepDirection::kUndo, 1).ok());
  EXPECT_EQ(Layout(), original);
  EXPECT_FALSE(HasStep(StepDirection::kUndo));
  EXPECT_TRUE(HasStep(StepDirection::kRedo));
  ASSERT_TRUE(MoveOverSteps(StepDirection::kRedo, 1).ok());
  EXPECT_EQ(Layout(), afterDelete);
  ASSERT_TRUE(MoveOverSteps(StepDirection::kRedo, std::nullopt).ok());
  EXPECT_EQ(Layout(), afterCreate);
  EXPECT_FALSE(HasStep(StepDirection::kRedo));
  // Undo of both at once, and all of them redone.
  ASSERT_TRUE(MoveOverSteps(StepDirection::kUndo, 2).ok());
  EXPECT_EQ(Layout(), original);
  ASSERT_TRUE(MoveOverSteps(StepDirection::kRedo, std::nullopt).ok());
  EXPECT_EQ(Layout(), afterCreate);

  EngineCommit();
  ASSERT_EQ(Error(), 0u);
  const std::vector<JsonPartition> judged = DataPartitions(SfdiskJson(image));
  ASSERT_EQ(judged.size(), 4u);
  EXPECT_EQ(judged[1].number, 2);
  EXPECT_EQ(judged[1].type, 0x82u);
  EXPECT_EQ(judged[1].start + judged[1].size, uint64_t{afterCreate[1][0]} + afterCreate[1][1]);
  EXPECT_GE(judged[1].start, 6144u);
  for (size_t i : {0u, 2u, 3u}) EXPECT_EQ(judged[i].type, original[i][2]) << i;
}

// Each step below is one the engine turns down; queued after a good step, it leaves the pending
// list, the undo menu's step and the layout as they were, and answers the engine's reason.
TEST_F(OperationSteps, ARefusedStepLeavesThePendingListAsItWas) {
  Start({FourPartitions()});
  const std::vector<uint32_t> ids = PartitionIds(1);
  ASSERT_EQ(ids.size(), 4u);
  ASSERT_TRUE(RecordPartitionType(u"type", ids[0], 0x8E).ok());
  const auto layout = Layout();
  struct Row {
    const char* what;
    std::function<EngineResult<bool>()> record;
    uint32_t error;
  } rows[] = {
      {"the active flag on a partition that is gone", [] { return RecordSetActive(u"refused", 0xFFFFu); },
       kEngineNoHolder},
      {"a create over the first partition",
       [] { return RecordCreate(u"refused", 1, 3000, 2048, 1, kSwap, NoLabel()); }, kEngineNoRoom},
      {"a resize beyond the end of the disk",
       [&] { return RecordResizeMove(u"refused", ids[1], 8192, 1u << 30); }, kEngineNoRoom},
      {"a delete of a partition that is gone", [] { return RecordDelete(u"refused", 0xFFFFu, 0); },
       kEngineNoHolder},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const EngineResult<bool> answer = r.record();
    EXPECT_FALSE(answer.ok());
    EXPECT_EQ(answer.error, r.error);
    EXPECT_EQ(PendingCount(), 1u);
    EXPECT_EQ(Name(StepDirection::kUndo, 0), u"type");
    EXPECT_EQ(Layout(), layout);
  }
  // The list still works as before: the good step undoes.
  ASSERT_TRUE(MoveOverSteps(StepDirection::kUndo, 1).ok());
  EXPECT_EQ(Layout()[0][2], 0x83u);
}

// The way a dialog's change is prepared: the partition selected and locked, its volume checked
// and the change opened; it starts from what sfdisk wrote, tells a value that differs from it, and closes
// without a step.
TEST_F(OperationSteps, APreparedChangeStartsFromTheDiskAndClosesWithoutAStep) {
  const std::string image = FourPartitions();
  Start({image});
  const std::vector<uint32_t> ids = PartitionIds(1);
  ASSERT_EQ(ids.size(), 4u);
  const std::vector<JsonPartition> judged = DataPartitions(SfdiskJson(image));

  ASSERT_TRUE(SelectPartition(ids[0]).ok());
  ASSERT_TRUE(LockSelectedVolume().ok());
  CheckSelectedVolume();
  OpenChange();
  EXPECT_TRUE(OpenOperation::isOpen());
  if (!OpenOperation::isFilled()) {
    const EngineResult<bool> filled = FillFromOwnFileSystem();
    ASSERT_TRUE(filled.ok()) << filled.error;
  }
  ASSERT_TRUE(OpenOperation::isFilled());
  const OperationStart start = ReadOperationStart();
  EXPECT_EQ(start.id, ids[0]);
  EXPECT_EQ(start.disk, 1u);
  EXPECT_EQ(start.primary, 1u);
  EXPECT_EQ(start.type, judged[0].type);
  EXPECT_LE(start.begin, judged[0].start);
  EXPECT_EQ(uint64_t{start.begin} + start.size, judged[0].start + judged[0].size);
  const std::pair<StartedValue, uint32_t> started[] = {
      {StartedValue::kId, start.id},         {StartedValue::kBegin, start.begin},
      {StartedValue::kSize, start.size},     {StartedValue::kType, start.type},
      {StartedValue::kPrimary, start.primary}, {StartedValue::kFs, start.fs},
      {StartedValue::kDefaultBlock, start.defaultBlock ? 1u : 0u}};
  for (auto [value, was] : started) {
    EXPECT_FALSE(StartedValueChanged(value, was)) << static_cast<int>(value);
    EXPECT_TRUE(StartedValueChanged(value, was ^ 1u)) << static_cast<int>(value);
  }

  CloseOperationAndUnlock();
  EXPECT_FALSE(OpenOperation::isOpen());
  EXPECT_EQ(PendingCount(), 0u);
  EXPECT_FALSE(HasStep(StepDirection::kUndo));
  const auto layout = Layout();
  EXPECT_EQ(layout[0][0], start.begin) << "closed without a step, the partition stays where it was";
}

}  // namespace
}  // namespace tabulon::test
