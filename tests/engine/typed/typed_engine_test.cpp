// The window's typed layer over the numbered interface, against sfdisk-made images: the snapshot
// shows what sfdisk wrote and leaves the caller's selection alone; a step built by names queues
// whole, and a refused value or an abandoned builder leaves the pending list as it was, the error
// answered as a value.
#include "engine/typed/typed_engine.h"
#include "engine/typed/open_operation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "generic/fs_kind.h"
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

// The disk as the views read it: its pieces in disk order (the extended partition's frame left
// out, its logicals in), the facts shown of it, and on a disk of 3 TiB the whole count of its
// sectors, past what 32 bits hold.
TEST_F(TypedEngine, ADiskReadShowsItsPiecesInOrderAndItsWholeSize) {
  const std::string small = FourPartitions();
  const std::string large = MakeImage(dir, "large.img", {3ull << 40, "label: dos\nstart=2048, size=1048576, type=83\n", {}});
  Start({small, large});
  const std::vector<uint32_t> ids = PartitionIds(1);
  EngineCommand(ENGINE_ID, ids[2]);
  ASSERT_EQ(DiskNumbers(), (std::vector<uint32_t>{1, 2}));

  const EngineResult<DiskSnapshot> one = ReadDisk(1);
  ASSERT_TRUE(one.ok()) << one.error;
  EXPECT_EQ(EngineQuery(ENGINE_ID), ids[2]) << "the caller's selection was moved";
  EXPECT_EQ(one.value.shownNumber, 1u);
  EXPECT_EQ(one.value.sectorSize, 512u);
  EXPECT_EQ(one.value.sectors, (64ull << 20) / 512);
  EXPECT_TRUE(one.value.readWrite);
  EXPECT_EQ(one.value.unsupported, 0);
  const std::vector<JsonPartition> judged = DataPartitions(SfdiskJson(small));
  std::vector<const DiskPiece*> partitions;
  uint64_t end = 0;
  for (const DiskPiece& piece : one.value.pieces) {
    EXPECT_GE(piece.begin, end) << "pieces out of order or overlapping";
    end = uint64_t{piece.begin} + piece.size;
    if (piece.kind == DiskPiece::kPartition) partitions.push_back(&piece);
  }
  EXPECT_LE(end, one.value.sectors);
  ASSERT_EQ(partitions.size(), judged.size()) << "the extended partition's frame is no piece of its own";
  for (size_t i = 0; i < judged.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(partitions[i]->id, ids[i]);
    EXPECT_EQ(partitions[i]->primary, judged[i].number <= 4);
    EXPECT_EQ(uint64_t{partitions[i]->begin} + partitions[i]->size, judged[i].start + judged[i].size);
  }
  EXPECT_TRUE(std::any_of(one.value.pieces.begin(), one.value.pieces.end(),
                          [](const DiskPiece& p) { return p.kind == DiskPiece::kFree; }));

  const EngineResult<DiskSnapshot> two = ReadDisk(2);
  ASSERT_TRUE(two.ok()) << two.error;
  EXPECT_EQ(two.value.shownNumber, 2u);
  EXPECT_EQ(two.value.sectors, (3ull << 40) / 512);
  ASSERT_FALSE(two.value.pieces.empty());
  EXPECT_EQ(two.value.pieces[0].kind, DiskPiece::kPartition);
  EXPECT_EQ(uint64_t{two.value.pieces[0].begin} + two.value.pieces[0].size, 2048u + 1048576u);

  const EngineResult<MachineSnapshot> snap = TakeMachineSnapshot();
  ASSERT_TRUE(snap.ok());
  ASSERT_NE(snap.value.disk(2), nullptr);
  EXPECT_EQ(snap.value.disk(2)->sectors, (3ull << 40) / 512);
  EXPECT_EQ(ReadDisk(3).error, uint32_t{kEngineNoDisk});
  EXPECT_EQ(EngineQuery(ENGINE_ID), ids[2]);
}

// A partition's facts against what mkfs wrote and what its judges read: kind, label, free space,
// the Linux numbering sfdisk uses; a queued step shows in them; a free area reads as one.
TEST_F(TypedEngine, HolderFactsShowWhatMkfsWroteAndThePendingSteps) {
  RegisterFileSystems();
  const std::string image = MakeImage(dir, "fs.img",
                                      {64ull << 20,
                                       "label: dos\n"
                                       "start=2048, size=40960, type=6\n"
                                       "start=43008, type=5\n"
                                       "start=45056, size=40960, type=83\n",
                                       {{1, "mkfs.fat -F 16 -n FATLABEL"}, {5, "mke2fs -q -t ext2 -L ext2label"}}});
  Start({image});
  const std::vector<uint32_t> ids = PartitionIds(1);
  ASSERT_EQ(ids.size(), 2u);
  EngineCommand(ENGINE_ID, ids[0]);

  const HolderFacts fat = ReadHolderFacts({1, true, ids[0], 0});
  EXPECT_EQ(EngineQuery(ENGINE_ID), ids[0]);
  EXPECT_TRUE(fat.found);
  EXPECT_TRUE(fat.partition);
  EXPECT_TRUE(fat.primary);
  EXPECT_EQ(fat.fs, uint32_t{FS_FAT16});
  EXPECT_EQ(fat.fatWidth, 16u);
  EXPECT_EQ(fat.type, 6u);
  EXPECT_EQ(fat.sectorSize, 512u);
  EXPECT_EQ(fat.label.size(), 64u);
  EXPECT_EQ(fat.label.substr(0, 11), "FATLABEL   ");
  ASSERT_TRUE(fat.freeKnown);
  // mtools counts the bytes free as the file system's allocation table has them.
  std::smatch m;
  const std::string listing = RunCommand("mdir -i " + ShellQuote(image) + "@@" + std::to_string(2048 * 512) + " ::");
  ASSERT_TRUE(std::regex_search(listing, m, std::regex("([0-9 ]+) bytes free"))) << listing;
  std::string digits = m[1].str();
  digits.erase(std::remove(digits.begin(), digits.end(), ' '), digits.end());
  EXPECT_EQ(uint64_t{fat.free} * 512, std::stoull(digits));
  EXPECT_EQ(fat.linuxPlanned.number, 1u);
  EXPECT_EQ(fat.linuxOnDisk.number, 1u);

  const HolderFacts ext = ReadHolderFacts({1, true, ids[1], 0});
  EXPECT_FALSE(ext.primary);
  EXPECT_EQ(ext.fs, uint32_t{FS_EXT2});
  EXPECT_EQ(ext.label.substr(0, 10), std::string("ext2label\0", 10));
  EXPECT_EQ(uint64_t{ext.begin} + ext.size, 45056u + 40960u);
  EXPECT_EQ(ext.linuxPlanned.number, 5u) << "the first logical partition is the fifth, as sfdisk counts";
  EXPECT_EQ(ext.linuxPlanned.iface.type, ext.linuxOnDisk.iface.type);

  // A free area is read by a sector inside it.
  const EngineResult<DiskSnapshot> disk = ReadDisk(1);
  ASSERT_TRUE(disk.ok());
  ASSERT_FALSE(disk.value.freeAreas.empty());
  const FreeAreaSnapshot last = disk.value.freeAreas.back();
  const HolderFacts free = ReadHolderFacts({1, false, 0, last.begin + 1});
  EXPECT_TRUE(free.found);
  EXPECT_FALSE(free.partition);
  EXPECT_EQ(free.begin, last.begin);
  EXPECT_EQ(free.size, last.size);

  // The pending list is what the facts show: the FAT partition made active, then taken back.
  EXPECT_FALSE(fat.active);
  {
    StepBuilder step(u"active");
    ASSERT_TRUE(step.select(1, ids[0]).ok());
    ASSERT_TRUE(step.set(ENGINE_ACTIVE, 1).ok());
    ASSERT_TRUE(step.queue().ok());
  }
  EXPECT_TRUE(ReadHolderFacts({1, true, ids[0], 0}).active);
  EngineUndoRedo(false, false, 0);
  EXPECT_FALSE(ReadHolderFacts({1, true, ids[0], 0}).active);
}

// While a step is being built, its holder reads as the step would leave it, and the reads (and
// the selection's) leave the step open: it still queues whole.
TEST_F(TypedEngine, TheStepBeingBuiltReadsAsItWouldLeaveItsPartitionAndStaysOpen) {
  RegisterFileSystems();
  Start({MakeImage(dir, "fat.img", {64ull << 20, "label: dos\nstart=2048, size=40960, type=6\n", {{1, "mkfs.fat -F 16"}}})});
  const std::vector<uint32_t> ids = PartitionIds(1);
  ASSERT_EQ(ids.size(), 1u);
  const uint32_t pending = PendingCount();
  EXPECT_FALSE(OpenOperation::isOpen());
  {
    StepBuilder step(u"smaller");
    ASSERT_TRUE(step.select(1, ids[0]).ok());
    ASSERT_TRUE(step.open(ENGINE_CONTEXT).ok());
    // The context works out its limits at its first change: the type it has changes nothing.
    ASSERT_TRUE(step.set(ENGINE_TYPE, 6).ok());
    const EngineResult<uint32_t> least = step.read(ENGINE_MINIMUM);
    const EngineResult<uint32_t> most = step.read(ENGINE_MAXIMUM);
    ASSERT_TRUE(least.ok() && most.ok());
    ASSERT_NE(least.value, most.value);
    const uint32_t size = least.value;
    const EngineResult<bool> set = step.set(ENGINE_SIZE, size);
    ASSERT_TRUE(set.ok()) << set.error << " " << least.value << ".." << most.value;
    EXPECT_TRUE(OpenOperation::isOpen());
    const HolderFacts f = ReadOpenStepHolderFacts();
    EXPECT_EQ(f.size, size);
    EXPECT_TRUE(f.partition);
    EXPECT_TRUE(f.primary);
    const EngineSelection selection = CurrentSelection();
    EXPECT_EQ(selection.id, ids[0]);
    EXPECT_EQ(selection.piece.kind, DiskPiece::kPartition);
    const EngineResult<bool> queued = step.queue();
    EXPECT_TRUE(queued.ok()) << queued.error;
  }
  EXPECT_EQ(PendingCount(), pending + 1);
  EXPECT_NE(TakeMachineSnapshot().value.partition(1, ids[0])->size, 40960u);
}

// What the selection functions select is what the engine's selection then says.
TEST_F(TypedEngine, TheSelectionIsWhatWasSelected) {
  Start({FourPartitions()});
  const std::vector<uint32_t> ids = PartitionIds(1);
  const uint32_t computer = CurrentComputer();
  ASSERT_NE(computer, 0u);
  SelectPartition(ids[3]);
  EngineSelection s = CurrentSelection();
  EXPECT_TRUE(s.holder);
  EXPECT_EQ(s.piece.id, ids[3]);
  EXPECT_FALSE(s.piece.primary);
  EXPECT_EQ(s.holderDisk, 1u);
  SelectTable(computer, 1, 20480);
  s = CurrentSelection();
  EXPECT_TRUE(s.table);
  EXPECT_EQ(s.type, 5u);
  EXPECT_EQ(s.piece.begin, 20480u);
  SelectDiskPlace(computer, 1, 100000);
  s = CurrentSelection();
  EXPECT_EQ(s.piece.kind, DiskPiece::kFree);
  EXPECT_LE(s.piece.begin, 100000u);
  EXPECT_GT(uint64_t{s.piece.begin} + s.piece.size, 100000u);
  SelectDisk(computer, 1);
  s = CurrentSelection();
  EXPECT_EQ(s.disk, 1u);
  EXPECT_FALSE(s.holder);
  SelectComputer(computer);
  s = CurrentSelection();
  EXPECT_EQ(s.computer, computer);
  EXPECT_EQ(s.disk, 0u);
}

// A free area has no id: a snapshot or a partition's properties read while one is selected leave
// that free area selected, as the window's next command acts on it.
TEST_F(TypedEngine, AFreeAreaSelectedStaysSelectedThroughAWalk) {
  Start({FourPartitions()});
  const uint32_t computer = CurrentComputer();
  SelectDiskPlace(computer, 1, 100000);
  const EngineSelection before = CurrentSelection();
  ASSERT_EQ(before.piece.kind, DiskPiece::kFree);
  ASSERT_TRUE(TakeMachineSnapshot().ok());
  const EngineSelection after = CurrentSelection();
  EXPECT_TRUE(after.holder);
  EXPECT_EQ(after.piece.kind, DiskPiece::kFree);
  EXPECT_EQ(after.piece.begin, before.piece.begin);
  EXPECT_EQ(after.piece.size, before.piece.size);
}

// The selected volume's label and serial number are the bytes mkfs wrote, read without moving the
// selection; the geometry is that of the selected holder's disk.
TEST_F(TypedEngine, TheSelectedVolumeReadsTheLabelAndSerialMkfsWrote) {
  RegisterFileSystems();
  const std::string image = MakeImage(dir, "ids.img",
                                      {64ull << 20,
                                       "label: dos\n"
                                       "start=2048, size=40960, type=6\n"
                                       "start=43008, size=40960, type=83\n"
                                       "start=83968, size=40960, type=83\n",
                                       {{1, "mkfs.fat -F 16 -i 1234ABCD -n SERIALFAT"},
                                        {2, "mke2fs -q -t ext2 -I 128 -O ^resize_inode,^dir_index "
                                            "-U 0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0 -L linuxvol"},
                                        {3, "mke2fs -q -t ext2 -O ^resize_inode,^dir_index,metadata_csum -L newer"}}});
  Start({image});
  const std::vector<uint32_t> ids = PartitionIds(1);
  ASSERT_EQ(ids.size(), 3u);
  struct Row {
    uint32_t id;
    uint32_t fs;
    std::string label, serial;
  } rows[] = {
      {ids[0], FS_FAT16, "SERIALFAT", std::string("\xCD\xAB\x34\x12", 4)},
      {ids[1], FS_EXT2, "linuxvol",
       std::string("\x0f\x1e\x2d\x3c\x4b\x5a\x69\x78\x87\x96\xa5\xb4\xc3\xd2\xe1\xf0", 16)},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    SelectPartition(r.id);
    EXPECT_EQ(SelectedFileSystem(), r.fs);
    const VolumeText label = SelectedVolumeLabel();
    ASSERT_TRUE(label.answered);
    EXPECT_EQ(label.fs, r.fs);
    EXPECT_EQ(label.bytes.substr(0, r.label.size()), r.label);
    const VolumeText serial = SelectedVolumeSerial();
    ASSERT_TRUE(serial.answered);
    ASSERT_GE(serial.bytes.size(), r.serial.size());
    EXPECT_EQ(serial.bytes.substr(0, r.serial.size()), r.serial);
    EXPECT_EQ(SelectedVolumeError().code, 0u);
    // A CHS geometry: 1..63 sectors a track, at most 255 heads.
    const DiskGeometry g = SelectedHolderDiskGeometry();
    EXPECT_GE(g.sectorsPerTrack, 1u);
    EXPECT_LE(g.sectorsPerTrack, 63u);
    EXPECT_LE(g.maxHead, 254u);
    EXPECT_EQ(EngineQuery(ENGINE_ID), r.id) << "the selection was moved";
    EXPECT_EQ(EngineQuery(ENGINE_CUR_DISK), 1u);
  }
  // A volume of a newer version than the engine changes: its error names the refused feature.
  SelectPartition(ids[2]);
  const VolumeError error = SelectedVolumeError();
  EXPECT_NE(error.code, 0u);
  EXPECT_FALSE(error.text.empty());
  EXPECT_NE(SelectedVolumeRefusedFeatures().find("metadata_csum"), std::string::npos)
      << SelectedVolumeRefusedFeatures();
  const HolderFacts facts = ReadHolderFacts({1, true, ids[2], 0});
  EXPECT_EQ(facts.fsError, error.code);
  EXPECT_EQ(facts.fsRefusedFeatures, SelectedVolumeRefusedFeatures());
}

}  // namespace
}  // namespace tabulon::test
