// What the menu commands ask of the engine beside their steps, against sfdisk-made images: where
// the selected partition's bytes lie (past 4 GiB too), whether its contents still await a format,
// the volume lock an outside checker runs under, the engine's look at a volume after the checker,
// and the steps to redo that go only over a volume the running system holds for this program.
#include "engine/typed/commands.h"

#include <gtest/gtest.h>

#include "engine/typed/operation_steps.h"
#include "engine/typed/typed_engine.h"
#include "tests/engine/interface_fixture.h"

namespace tabulon::test {
namespace {

constexpr uint32_t kSwap = 7;  // the file-system kind of a swap volume

class TypedCommands : public EngineOverImages {
 protected:
  void SetUp() override {
    EngineOverImages::SetUp();
    RegisterFileSystems();
  }
  // One FAT16 partition of 32 MiB at sector 2048.
  std::string FatImage() {
    return MakeImage(dir, "fat.img", {64ull << 20, "label: dos\nstart=2048, size=65536, type=6\n", {{1, "mkfs.vfat -F 16"}}});
  }
  // The four-partition image with the running system's volume over its second partition
  // (sectors 8192..16383), started.
  void StartWithSystemVolume() {
    const std::string image = FourPartitions();
    setenv("TABULON_DISKS", image.c_str(), 1);
    ASSERT_NE(glacis_test::DeclareVolume({{{1, 8192, 8192}}, 'E', 0, u""}), 0u);
    Start({image});
  }
  static std::u16string Units(const std::string& path) { return std::u16string(path.begin(), path.end()); }
  // The partition of disk 1 that begins at or after that sector, as the engine lays it out.
  static const PartitionSnapshot* PartitionFrom(const DiskSnapshot& disk, uint32_t sector) {
    for (const PartitionSnapshot& p : disk.partitions)
      if (p.begin >= sector) return &p;
    return nullptr;
  }
};

// A partition that begins past 2^32 bytes into its disk: a 32-bit product would name another place.
TEST_F(TypedCommands, TheSelectionsBytesAreItsPlaceInTheDisksFileAlsoPast4GiB) {
  const std::string image = MakeImage(dir, "large.img", {8ull << 30, "label: dos\nstart=9000000, size=4096, type=83\n", {}});
  Start({image});
  const EngineResult<DiskSnapshot> disk = ReadDisk(1);
  ASSERT_TRUE(disk.ok()) << disk.error;
  ASSERT_EQ(disk.value.partitions.size(), 1u);
  const PartitionSnapshot& p = disk.value.partitions[0];
  ASSERT_TRUE(SelectPartition(p.id).ok());

  const EngineResult<SelectionBytes> bytes = ReadSelectionBytes();
  ASSERT_TRUE(bytes.ok()) << bytes.error;
  EXPECT_EQ(bytes.value.offset, 9000000ull * 512);
  EXPECT_EQ(bytes.value.length, 4096ull * 512);
  EXPECT_EQ(bytes.value.diskName, Units(image));
  EXPECT_EQ(bytes.value.diskName, disk.value.systemName);

  // A disk with no holder selected has no bytes to give.
  SelectDisk(CurrentComputer(), 1);
  const EngineResult<SelectionBytes> none = ReadSelectionBytes();
  EXPECT_EQ(none.error, uint32_t{kEngineNoHolder});
  EXPECT_EQ(none.value.length, 0u);
  EXPECT_TRUE(none.value.diskName.empty());
}

TEST_F(TypedCommands, APartitionAwaitsAFormatOnlyUntilItsDiskWasRead) {
  Start({FourPartitions()});
  const std::vector<uint32_t> ids = PartitionIds(1);
  ASSERT_EQ(ids.size(), 4u);
  ASSERT_TRUE(SelectPartition(ids[0]).ok());
  const EngineResult<bool> read = SelectedPartitionAwaitsFormat();
  ASSERT_TRUE(read.ok()) << read.error;
  EXPECT_FALSE(read.value);

  // A swap partition a pending step creates in the extended one's free room, placed as the create
  // dialog's OK reads it.
  const int32_t kinds[] = {kSwap};
  ASSERT_TRUE(OpenCreate(1, 40960, kinds, kSwap, kSwap, [](uint32_t) { return true; }));
  const SelectionPlace place = ReadOperationPlace();
  const uint32_t primary = EngineQuery(ENGINE_PRIMARY);
  const LabelBytesFor noLabel = [](uint32_t) { return std::array<uint8_t, 64>{}; };
  const EngineResult<bool> queued = RecordCreate(u"create", 1, place.begin, place.size, primary, kSwap, noLabel);
  ASSERT_TRUE(queued.ok()) << queued.error;
  const EngineResult<DiskSnapshot> disk = ReadDisk(1);
  ASSERT_TRUE(disk.ok());
  const PartitionSnapshot* created = PartitionFrom(disk.value, 30720);
  ASSERT_NE(created, nullptr);
  ASSERT_EQ(created->begin + created->size, place.begin + place.size);
  ASSERT_TRUE(SelectPartition(created->id).ok());
  const EngineResult<bool> planned = SelectedPartitionAwaitsFormat();
  ASSERT_TRUE(planned.ok()) << planned.error;
  EXPECT_TRUE(planned.value);

  // A free area is no partition: the engine's word says so, and nothing awaits.
  ASSERT_TRUE(MakeDiskCurrent(1).ok());
  ASSERT_TRUE(SelectAreaAround(63 * 1024 * 2).ok());
  const EngineResult<bool> free = SelectedPartitionAwaitsFormat();
  EXPECT_EQ(free.error, uint32_t{kEngineNoHolder});
  EXPECT_FALSE(free.value);
}

// The lock is the volume's: the free area beside it holds none, and the volume is found held
// again. A partition the running system has no volume for is held by nothing else: the engine
// counts it held throughout, so a checker's repair of it is written back.
TEST_F(TypedCommands, TheLockAnOutsideCheckerRunsUnderIsToldAndLetGo) {
  StartWithSystemVolume();
  const std::vector<uint32_t> ids = PartitionIds(1);
  ASSERT_EQ(ids.size(), 4u);
  ASSERT_TRUE(SelectPartition(ids[1]).ok());
  EXPECT_FALSE(SelectedVolumeLocked());
  ASSERT_TRUE(LockSelectedVolume().ok());
  EXPECT_TRUE(SelectedVolumeLocked());
  ASSERT_TRUE(SelectAreaAround(16384 + 100).ok());
  EXPECT_FALSE(SelectedVolumeLocked());
  ASSERT_TRUE(SelectPartition(ids[1]).ok());
  EXPECT_TRUE(SelectedVolumeLocked());
  EXPECT_TRUE(CurrentDiskWritable());
  UnlockSelectedVolume();
  EXPECT_FALSE(SelectedVolumeLocked());

  ASSERT_TRUE(SelectPartition(ids[0]).ok());
  EXPECT_TRUE(SelectedVolumeLocked());
  UnlockSelectedVolume();
  EXPECT_TRUE(SelectedVolumeLocked());
}

// A FAT16 volume read again after an outside checker is marked checked, with no error; a free
// area has no volume to read.
TEST_F(TypedCommands, AVolumeIsReadAgainAfterTheChecker) {
  Start({FatImage()});
  const std::vector<uint32_t> ids = PartitionIds(1);
  ASSERT_EQ(ids.size(), 1u);
  const HolderPlace place{1, true, ids[0], 0};
  EXPECT_FALSE(ReadHolderFacts(place).check);
  ASSERT_TRUE(SelectPartition(ids[0]).ok());
  ASSERT_TRUE(LockSelectedVolume().ok());
  const EngineResult<bool> checked = RecheckSelectedVolume();
  EXPECT_TRUE(checked.ok()) << checked.error;
  UnlockSelectedVolume();
  const HolderFacts after = ReadHolderFacts(place);
  EXPECT_TRUE(after.check);
  EXPECT_EQ(after.fsError, 0u);

  ASSERT_TRUE(SelectAreaAround(65536 + 2048 + 100).ok());
  EXPECT_EQ(RecheckSelectedVolume().error, uint32_t{kEngineNoHolder});
}

// The steps to redo go only over a volume of the running system that this program holds locked
// for its work; over one the system has no volume for, or one not locked, they stay. The
// selection stays on the volume throughout.
TEST_F(TypedCommands, TheStepsToRedoGoOnlyOverASystemVolumeHeldForWork) {
  StartWithSystemVolume();
  const std::vector<uint32_t> ids = PartitionIds(1);
  ASSERT_EQ(ids.size(), 4u);
  ASSERT_TRUE(RecordPartitionType(u"type", ids[0], 0x8E).ok());
  ASSERT_TRUE(MoveOverSteps(StepDirection::kUndo, 1).ok());
  ASSERT_TRUE(HasStep(StepDirection::kRedo));

  ASSERT_TRUE(SelectPartition(ids[0]).ok());
  ASSERT_TRUE(LockSelectedVolume().ok());
  EXPECT_FALSE(SettleSystemHeldVolume()) << "no system volume";
  EXPECT_EQ(StepName(StepDirection::kRedo, 0).value_or(u""), u"type");
  UnlockSelectedVolume();

  ASSERT_TRUE(SelectPartition(ids[1]).ok());
  EXPECT_FALSE(SettleSystemHeldVolume()) << "a system volume not locked";
  EXPECT_EQ(StepName(StepDirection::kRedo, 0).value_or(u""), u"type");

  ASSERT_TRUE(LockSelectedVolume().ok());
  EXPECT_TRUE(SettleSystemHeldVolume()) << "a system volume locked for work";
  EXPECT_FALSE(HasStep(StepDirection::kRedo));
  EXPECT_EQ(CurrentSelection().id, ids[1]);
  UnlockSelectedVolume();
}

}  // namespace
}  // namespace tabulon::test
