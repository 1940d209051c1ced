// The operation context through the numbered interface: limits of a resize, resize and move of a
// raw partition with its data, creates of a primary and a logical partition, undo and redo,
// and the commit, judged by sfdisk, sha256sum and blkid on sfdisk-made images.
#include <string>
#include <vector>

#include "engine/model/computer.h"
#include "library/endian.h"
#include "engine/common/context.h"
#include "engine/model/disk.h"
#include "engine/common/hooks.h"
#include "engine/operations/journal.h"
#include "engine/model/holder.h"
#include "tests/engine/interface_fixture.h"
#include "tests/engine/table_fixture.h"
#include "engine/interface/engine_start_testing.h"
#include "platform/glacis.h"

using namespace tabulon::test;

namespace {

// The stand-in gives these images 255 heads of 63 sectors: one cylinder is C sectors, and the
// layout below puts every partition on cylinder boundaries so that results stay where asked.
constexpr uint32_t T = 63;
constexpr uint32_t C = 255 * T;
// The raw partition's size: not a whole number of cylinders, so a result ending at a cylinder's
// end grows it. A raw result is never larger than that (its data) rounded up to a cylinder end.
constexpr uint32_t kData = C + 5000;

std::string Layout() {
  auto n = [](uint64_t v) { return std::to_string(v); };
  return "label: dos\n"
         "start=" + n(C) + ", size=" + n(kData) + ", type=83, bootable\n"
         "start=" + n(6 * C) + ", size=" + n(10 * C) + ", type=5\n"
         "start=" + n(6 * C + T) + ", size=" + n(2 * C - T) + ", type=82\n";
}

using Entries = std::vector<SfdiskEntry>;

class OpContext : public EngineOverImages {
 protected:
  void SetUp() override {
    EngineOverImages::SetUp();
    RegisterFileSystems();  // the swap processor
  }
  std::string MakeDisk() { return MakeImage(dir, "disk.img", {512ull << 20, Layout(), {{5, "mkswap"}}}); }
  // Starts on the usual disk whose first partition has an OS volume lettered D; answers that
  // partition's id (0 when the volume could not be declared).
  uint32_t StartWithVolumeD() {
    std::string image = MakeDisk();
    setenv("TABULON_DISKS", image.c_str(), 1);
    glacis_test::VolumeSpec spec;
    spec.extents.push_back({1, C, kData});
    spec.letter = 'D';
    if (glacis_test::DeclareVolume(spec) == 0) return 0;
    Start({image});
    return PartitionIds(1)[0];
  }
  // A step that places a new partition: it selects the disk instead of a holder.
  void QueueCreate(const std::vector<std::pair<uint32_t, uint32_t>>& changes) {
    EngineCommand(ENGINE_FLUSH, 0);
    EngineCommand(ENGINE_PUSH, ENGINE_STACK_MARK);
    EngineCommand(ENGINE_PUSH, ENGINE_TMP);
    EngineCommand(ENGINE_TMP, 0);
    EngineCommand(ENGINE_OP_MARK, EngineStepName(u"create"));
    EngineCommand(ENGINE_CUR_DISK, 1);
    for (auto [code, value] : changes) EngineCommand(code, value);
    EngineCommand(ENGINE_POP, ENGINE_STACK_MARK);
    EngineCommand(ENGINE_FLUSH, 0);
  }
  void ExpectValid(const std::string& image) {
    int rc = 0;
    std::string out = RunCommand("sfdisk -V " + ShellQuote(image) + " 2>&1", &rc);
    EXPECT_EQ(rc, 0) << out;
  }
};

void Scribble(const std::string& image, uint64_t first, uint64_t count) {
  std::vector<uint8_t> bytes(count * 512);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 13 + (i >> 9) + 5);
  PokeBytes(image, first * 512, bytes);
}

TEST_F(OpContext, LimitsOfAResizeAreTheFreeSpaceAroundThePartition) {
  std::string image = MakeDisk();
  const Entries before = SfdiskEntries(image);
  Start({image});
  const uint32_t id = PartitionIds(1)[0];
  EngineCommand(ENGINE_ID, id);
  EXPECT_EQ(EngineQuery(ENGINE_MINIMUM), 0u);
  EXPECT_EQ(Error(), 1u) << "no context yet";

  // A dialog's context (tmp on): the partition's own space counts as free while it is open.
  EngineCommand(ENGINE_CONTEXT, 0);
  EXPECT_EQ(Error(), 0u);
  EXPECT_EQ(EngineQuery(ENGINE_IS_CONTEXT), 1u);
  EXPECT_EQ(EngineQuery(ENGINE_CONTEXT_OP), uint32_t{ENGINE_CONTEXT});
  EXPECT_EQ(EngineQuery(ENGINE_MAXIMUM), 0u);
  EXPECT_EQ(Error(), 18u) << "limits are computed by the first parameter";

  EngineCommand(ENGINE_FS, 0);
  EXPECT_EQ(Error(), 0u);
  EXPECT_EQ(EngineQuery(ENGINE_DESIRED_FS), 0u);
  struct Row {
    uint32_t code, expected;
  } rows[] = {
      {ENGINE_FREE_BEGIN, T},           // the track after the master boot record
      {ENGINE_FREE_SIZE, 6 * C - T},    // up to the extended partition
      {ENGINE_MINIMUM, kData},          // the partition's own place and size stay a choice
      {ENGINE_MAXIMUM, 2 * C - T},      // a raw result holds just its data
      {ENGINE_IS_PRIMARY_LOCKED, 0},    // both kinds fit there
      {ENGINE_IS_CONTEXT_FILLED, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.code);
    EXPECT_EQ(EngineQuery(r.code), r.expected);
    EXPECT_EQ(Error(), 0u);
  }
  // A size below the data is raised to it; a request that leaves every free area is refused
  // and leaves the context unfilled.
  EngineCommand(ENGINE_SIZE, 1);
  EXPECT_EQ(Error(), 0u);
  EXPECT_EQ(EngineQuery(ENGINE_FULL_BEGIN), C);
  EXPECT_EQ(EngineQuery(ENGINE_FULL_SIZE), 2 * C);
  // Once a size is asked for, the least is the data from the area's start, to a cylinder end.
  EXPECT_EQ(EngineQuery(ENGINE_MINIMUM), 2 * C - T);
  EngineCommand(ENGINE_SIZE, 100 * C);
  EXPECT_EQ(Error(), 2u);
  EXPECT_EQ(EngineQuery(ENGINE_IS_CONTEXT_FILLED), 0u);
  EXPECT_EQ(EngineQuery(ENGINE_MAXIMUM), 0u);
  EXPECT_EQ(Error(), 18u);
  EngineCommand(ENGINE_FLUSH, 0);
  EXPECT_EQ(EngineQuery(ENGINE_IS_CONTEXT), 0u);
  EXPECT_EQ(Query(id, ENGINE_BEGIN), C);
  EXPECT_EQ(Query(id, ENGINE_SIZE), kData);
  EXPECT_TRUE(JournalRecords().empty());
  EXPECT_EQ(SfdiskEntries(image), before);
}

TEST_F(OpContext, ResizeAndMoveKeepTheDataAndReachTheImage) {
  std::string image = MakeDisk();
  Scribble(image, C, kData);
  const std::string data = SectorsSha256(image, C, kData);
  Entries expected = SfdiskEntries(image);
  expected[0].start = 3 * C;
  expected[0].size = 2 * C;
  expected[1].size = 2 * C;  // the table writer fits the extended partition to its logicals
  Start({image});
  const uint32_t id = PartitionIds(1)[0];

  QueueStep(u"resize", id, {{ENGINE_SIZE, 2 * C}});
  EXPECT_EQ(Error(), 0u);
  EXPECT_EQ(Query(id, ENGINE_BEGIN), C);
  EXPECT_EQ(Query(id, ENGINE_SIZE), 2 * C);
  QueueStep(u"move", id, {{ENGINE_BEGIN, 3 * C}});
  EXPECT_EQ(Error(), 0u);
  EXPECT_EQ(Query(id, ENGINE_BEGIN), 3 * C);
  EXPECT_EQ(Query(id, ENGINE_SIZE), 2 * C);
  // The commit ends the resize's operation before the move's step begins: the plan has the two
  // operations the commit carries out, one per step.
  EXPECT_EQ(PendingCount(), 2u);

  ASSERT_TRUE(UndoRedo(false, false, 0));
  EXPECT_EQ(Query(id, ENGINE_BEGIN), C);
  EXPECT_EQ(Query(id, ENGINE_SIZE), 2 * C);
  EXPECT_EQ(PendingCount(), 1u);
  ASSERT_TRUE(UndoRedo(false, false, 0));
  EXPECT_EQ(Query(id, ENGINE_SIZE), kData);
  EXPECT_EQ(PendingCount(), 0u);
  ASSERT_TRUE(UndoRedo(true, false, 0));
  ASSERT_TRUE(UndoRedo(true, false, 0));
  EXPECT_EQ(Query(id, ENGINE_BEGIN), 3 * C);
  EXPECT_EQ(PendingCount(), 2u);

  operation_runner::Commit();
  EXPECT_EQ(Error(), 0u);
  EXPECT_EQ(SfdiskEntries(image), expected);
  ExpectValid(image);
  EXPECT_EQ(SectorsSha256(image, 3 * C, kData), data);
  EXPECT_EQ(Query(id, ENGINE_BEGIN), 3 * C) << "the partition keeps its id";
}

TEST_F(OpContext, ASwapAreaMayGrowOverTheFreeSpaceAfterIt) {
  std::string image = MakeDisk();
  Start({image});
  const uint32_t id = PartitionIds(1)[1];
  EXPECT_EQ(Query(id, ENGINE_FS), 7u);
  EngineCommand(ENGINE_CONTEXT, 0);
  EngineCommand(ENGINE_FS, 7);
  EXPECT_EQ(Error(), 0u);
  // Its own logical level is out of the layout while the context is open, so the area runs
  // from the track after the raw partition to the last whole cylinder of the disk.
  const uint32_t free_begin = (C + kData + T - 1) / T * T;
  const uint32_t disk_cylinders = static_cast<uint32_t>((512ull << 20) / 512 / C);
  struct Row {
    uint32_t code, expected;
  } rows[] = {
      {ENGINE_FREE_BEGIN, free_begin},
      {ENGINE_FREE_SIZE, disk_cylinders * C - free_begin},
      {ENGINE_MINIMUM, C},                             // its table's track and the rest of a cylinder
      {ENGINE_MAXIMUM, (disk_cylinders - 3) * C},      // from the first cylinder start in the area
      {ENGINE_DESIRED_FS, 7},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.code);
    EXPECT_EQ(EngineQuery(r.code), r.expected);
    EXPECT_EQ(Error(), 0u);
  }
  EngineCommand(ENGINE_FLUSH, 0);
  EXPECT_EQ(Query(id, ENGINE_BEGIN), 6 * C + T);
}

TEST_F(OpContext, CreatesAPrimaryAndALogicalSwapArea) {
  std::string image = MakeDisk();
  Entries expected = SfdiskEntries(image);
  Start({image});

  QueueCreate({{ENGINE_CREATE, 0},
               {ENGINE_FS, 0},
               {ENGINE_PRIMARY, 1},
               {ENGINE_BEGIN, 3 * C},
               {ENGINE_SIZE, 2 * C},
               {ENGINE_TYPE, 0x83}});
  EXPECT_EQ(Error(), 0u);
  QueueCreate({{ENGINE_CREATE, 0}, {ENGINE_FS, 7}, {ENGINE_PRIMARY, 0}, {ENGINE_BEGIN, 10 * C}, {ENGINE_SIZE, C}});
  EXPECT_EQ(Error(), 0u);
  EXPECT_EQ(PendingCount(), 2u);
  std::vector<uint32_t> ids = PartitionIds(1);
  ASSERT_EQ(ids.size(), 4u);
  EXPECT_EQ(Query(ids[1], ENGINE_BEGIN), 3 * C);
  EXPECT_EQ(Query(ids[1], ENGINE_TYPE), 0x83u);
  EXPECT_EQ(Query(ids[3], ENGINE_BEGIN), 10 * C + T) << "a logical starts a track after its table";
  EXPECT_EQ(Query(ids[3], ENGINE_TYPE), 0x82u);

  ASSERT_TRUE(UndoRedo(false, false, 0));
  EXPECT_EQ(PartitionIds(1).size(), 3u);
  ASSERT_TRUE(UndoRedo(true, false, 0));
  EXPECT_EQ(PartitionIds(1).size(), 4u);

  operation_runner::Commit();
  EXPECT_EQ(Error(), 0u);
  // The new primary takes the first free entry of the master boot record; the extended
  // partition is fitted to its logicals by the table writer.
  expected[1].size = 5 * C;
  expected.insert(expected.begin() + 2, SfdiskEntry{3, 3 * C, 2 * C, 0x83, false});
  expected.push_back(SfdiskEntry{6, 10 * C + T, C - T, 0x82, false});
  EXPECT_EQ(SfdiskEntries(image), expected);
  ExpectValid(image);
  int rc = 0;
  std::string out = RunCommand("blkid -p -o export -O " + std::to_string(uint64_t{10 * C + T} * 512) + " -S " +
                                   std::to_string(uint64_t{C - T} * 512) + " " + ShellQuote(image) + " 2>&1",
                               &rc);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("TYPE=swap"), std::string::npos) << out;
}

TEST_F(OpContext, PlacesThatCannotHoldTheResultAreRefused) {
  std::string image = MakeDisk();
  const Entries before = SfdiskEntries(image);
  Start({image});
  const uint32_t id = PartitionIds(1)[0];

  struct Row {
    const char* what;
    uint32_t code, value, error;
  } rows[] = {
      {"begin inside another partition", ENGINE_BEGIN, 6 * C + 2 * T, 2},
      {"begin past the disk", ENGINE_BEGIN, 0xFFFFF000u, 2},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    QueueStep(u"move", id, {{r.code, r.value}});
    EXPECT_EQ(Error(), 0u) << "the closing flush leaves no error";
    EXPECT_EQ(EngineQuery(ENGINE_REFUSED_STEP_ERROR), r.error) << "why the step was dropped";
    EXPECT_EQ(Query(id, ENGINE_BEGIN), C);
    EXPECT_EQ(Query(id, ENGINE_SIZE), kData);
    EngineCommand(ENGINE_ID, id);
    EngineCommand(r.code, r.value);
    EXPECT_EQ(Error(), r.error);
    EXPECT_EQ(EngineQuery(ENGINE_IS_CONTEXT_FILLED), 0u);
    EngineCommand(ENGINE_FLUSH, 0);
    EXPECT_EQ(Query(id, ENGINE_BEGIN), C);
  }
  // Four primary entries in use and no extended partition: no free area can take a new one.
  TempDir other;
  auto n = [](uint64_t v) { return std::to_string(v); };
  std::string full = MakeImage(other, "full.img",
                               {512ull << 20,
                                "label: dos\nstart=" + n(C) + ", size=" + n(C) + "\nstart=" + n(3 * C) +
                                    ", size=" + n(C) + "\nstart=" + n(5 * C) + ", size=" + n(C) +
                                    "\nstart=" + n(7 * C) + ", size=" + n(C) + "\n",
                                {}});
  ResetEngineGlobals();
  glacis_test::Reset();
  Start({full});
  EngineCommand(ENGINE_CUR_DISK, 1);
  EngineCommand(ENGINE_CREATE, 0);
  EXPECT_EQ(Error(), uint32_t{kEngineNoPlace}) << "no entry, not no room";
  EngineCommand(ENGINE_FS, 0);
  EXPECT_EQ(Error(), uint32_t{kEngineNoPlace});
  EngineCommand(ENGINE_FLUSH, 0);
  EXPECT_EQ(PartitionIds(1).size(), 4u);
  (void)before;
}

}  // namespace

namespace {

TEST_F(OpContext, AFailedMoveAtCommitStopsAndLeavesTableAndDataAsTheyWere) {
  std::string image = MakeDisk();
  Scribble(image, C, kData);
  const std::string data = SectorsSha256(image, C, kData);
  const Entries before = SfdiskEntries(image);
  Start({image});
  const uint32_t id = PartitionIds(1)[0];
  QueueStep(u"move", id, {{ENGINE_BEGIN, 3 * C}});
  ASSERT_EQ(Query(id, ENGINE_BEGIN), 3 * C);
  glacis_test::AddBadSector(1, 3 * C + 100);

  operation_runner::Commit();
  EXPECT_EQ(Error(), static_cast<uint32_t>(kEngineApplyFailed));
  EXPECT_NE(EngineQuery(ENGINE_RESIZER_ERROR), 0u);
  EXPECT_EQ(SfdiskEntries(image), before);
  EXPECT_EQ(SectorsSha256(image, C, kData), data);
  EXPECT_EQ(PendingCount(), 1u) << "the failed move stays queued";
  EXPECT_EQ(Query(id, ENGINE_BEGIN), 3 * C) << "and is shown as planned";
  ASSERT_TRUE(UndoRedo(false, true, 0));
  EXPECT_EQ(Query(id, ENGINE_BEGIN), C) << "undone, the model shows what the disk holds";
}

// A partition that moves takes along what points into it: the boot manager's recorded location
// (the short-form record in sector 0, naming the first BIOS disk) and the trace sector of the
// boot-time script.
TEST_F(OpContext, TheBootManagerLocationAndTheTraceSectorFollowAMovedPartition) {
  std::string image = MakeDisk();
  Scribble(image, C, kData);
  // The location names the partition's first sector, which looks like a boot sector.
  PokeBytes(image, C * 512ull, {0xEB, 0x3C, 0x90});
  PokeBytes(image, C * 512ull + 510, {0x55, 0xAA});
  PokeBytes(image, 426, ShortRecord({0, 0, 0, 0}, C, 0x80));
  const std::string data = SectorsSha256(image, C + 1, kData - 1);
  Start({image});
  EngineCommand(ENGINE_CUR_DISK, 1);
  ASSERT_EQ(EngineQuery(ENGINE_DISK_IS_MBR_EXT), 1u);
  EngineCommand(ENGINE_TRACE_DISK, EngineQuery(ENGINE_DISK_OBJECT));
  EngineCommand(ENGINE_TRACE_SECTOR, C + 100);
  const uint32_t id = PartitionIds(1)[0];

  QueueStep(u"move", id, {{ENGINE_BEGIN, 3 * C}});
  operation_runner::Commit();
  ASSERT_EQ(Error(), 0u);
  EXPECT_EQ(SectorsSha256(image, 3 * C + 1, kData - 1), data);
  EXPECT_EQ(EngineQuery(ENGINE_TRACE_SECTOR), 3 * C + 100);
  EngineCommand(ENGINE_CUR_DISK, 1);
  EXPECT_EQ(EngineQuery(ENGINE_TRACE_DISK), EngineQuery(ENGINE_DISK_OBJECT));
  const std::vector<uint8_t> sector = PeekBytes(image, 0, 512);
  EXPECT_EQ(le32(sector.data() + 426), 3 * C) << "the recorded location names the new place";
  EXPECT_EQ(sector[426 + 8], 0x80);
}

TEST_F(OpContext, CopiesARawPartitionIntoFreeSpace) {
  std::string image = MakeDisk();
  Scribble(image, C, kData);
  const std::string data = SectorsSha256(image, C, kData);
  Entries expected = SfdiskEntries(image);
  expected[1].size = 2 * C;
  expected.insert(expected.begin() + 2, SfdiskEntry{3, 3 * C, 2 * C, 0x83, false});
  Start({image});
  const uint32_t id = PartitionIds(1)[0];

  QueueStep(u"copy", id, {{ENGINE_COPY, 0}, {ENGINE_DISK, 1}, {ENGINE_PRIMARY, 1}, {ENGINE_BEGIN, 3 * C}});
  EXPECT_EQ(Error(), 0u);
  std::vector<uint32_t> ids = PartitionIds(1);
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(Query(ids[1], ENGINE_BEGIN), 3 * C);
  EXPECT_EQ(Query(ids[1], ENGINE_TYPE), 0x83u) << "a raw copy keeps the source's type";
  EXPECT_EQ(PendingCount(), 1u);

  operation_runner::Commit();
  EXPECT_EQ(Error(), 0u);
  EXPECT_EQ(SfdiskEntries(image), expected);
  ExpectValid(image);
  EXPECT_EQ(SectorsSha256(image, C, kData), data);
  EXPECT_EQ(SectorsSha256(image, 3 * C, kData), data);
}

}  // namespace

namespace {

TEST_F(OpContext, FormatsARawPartitionAsSwapAndUndoGivesItBack) {
  std::string image = MakeDisk();
  Start({image});
  const uint32_t id = PartitionIds(1)[0];
  QueueStep(u"format", id, {{ENGINE_FORMAT, 7}});
  EXPECT_EQ(Error(), 0u);
  EXPECT_EQ(Query(id, ENGINE_FS), 7u);
  EXPECT_EQ(Query(id, ENGINE_BEGIN), C);
  EXPECT_EQ(JournalRecords().back(), std::make_pair(uint32_t{ENGINE_FORMAT}, 7u));
  ASSERT_TRUE(UndoRedo(false, false, 0));
  EXPECT_EQ(Query(id, ENGINE_FS), 0u);
  ASSERT_TRUE(UndoRedo(true, false, 0));
  EXPECT_EQ(Query(id, ENGINE_FS), 7u);

  operation_runner::Commit();
  EXPECT_EQ(Error(), 0u);
  ExpectValid(image);
  int rc = 0;
  std::string out = RunCommand("blkid -p -o export -O " + std::to_string(uint64_t{C} * 512) + " -S " +
                                   std::to_string(uint64_t{Query(id, ENGINE_SIZE)} * 512) + " " +
                                   ShellQuote(image) + " 2>&1",
                               &rc);
  EXPECT_NE(out.find("TYPE=swap"), std::string::npos) << out;
}

}  // namespace

namespace {

TEST_F(OpContext, ABootTimeReplayPinsTheComputedPlace) {
  std::string image = MakeDisk();
  Start({image});
  const uint32_t id = PartitionIds(1)[0];
  QueueStep(u"move", id, {{ENGINE_BEGIN, 3 * C}});
  const Records queued = JournalRecords();
  ASSERT_TRUE(ReplayJournal(2, false));
  Records expected = queued;
  for (auto r : Records{{ENGINE_CONSISTENCY, 1},
                        {ENGINE_IS_CONTEXT_FILLED, 1},
                        {ENGINE_CONTEXT_OP, ENGINE_CONTEXT},
                        {ENGINE_FULL_BEGIN, 3 * C},
                        {ENGINE_FULL_SIZE, 2 * C},
                        {ENGINE_CONSISTENCY, 0}})
    expected.push_back(r);
  EXPECT_EQ(JournalRecords(), expected);
  // The same limits on the next run: the pinned records pass.
  EXPECT_TRUE(ReplayJournal(1, false));
  EXPECT_EQ(Query(id, ENGINE_BEGIN), 3 * C);
}

}  // namespace

namespace {

TEST_F(OpContext, ADeleteAfterAResizeOfThePartitionAppliesTheResizeFirst) {
  std::string image = MakeDisk();
  Entries expected = SfdiskEntries(image);
  expected.erase(expected.begin());
  // The table writer fits the extended partition to its logical and, with no other entry
  // left in the master boot record, gives it the boot flag.
  expected[0].size = 2 * C;
  expected[0].bootable = true;
  Start({image});
  const uint32_t id = PartitionIds(1)[0];
  QueueStep(u"resize", id, {{ENGINE_SIZE, 2 * C}});
  QueueStep(u"delete", id, {{ENGINE_DELETE, 0}});
  EXPECT_EQ(Error(), 0u);
  EXPECT_EQ(PartitionIds(1).size(), 1u);
  EXPECT_EQ(PendingCount(), 2u);
  operation_runner::Commit();
  EXPECT_EQ(Error(), 0u);
  EXPECT_EQ(SfdiskEntries(image), expected);
}

}  // namespace

namespace {

TEST_F(OpContext, MovesALogicalSwapAreaBehindANewTableRecord) {
  std::string image = MakeDisk();
  Entries expected = SfdiskEntries(image);
  Start({image});
  const uint32_t id = PartitionIds(1)[1];
  QueueStep(u"move", id, {{ENGINE_BEGIN, 10 * C}});
  EXPECT_EQ(Error(), 0u);
  EXPECT_EQ(Query(id, ENGINE_BEGIN), 10 * C + T);
  EXPECT_EQ(Query(id, ENGINE_SIZE), 2 * C - T);
  operation_runner::Commit();
  EXPECT_EQ(Error(), 0u);
  expected[1] = SfdiskEntry{2, 10 * C, 2 * C, 0x05, false};
  expected[2] = SfdiskEntry{5, 10 * C + T, 2 * C - T, 0x82, false};
  EXPECT_EQ(SfdiskEntries(image), expected);
  ExpectValid(image);
  int rc = 0;
  std::string out = RunCommand("blkid -p -o export -O " + std::to_string(uint64_t{10 * C + T} * 512) + " -S " +
                                   std::to_string(uint64_t{2 * C - T} * 512) + " " + ShellQuote(image) + " 2>&1",
                               &rc);
  EXPECT_NE(out.find("TYPE=swap"), std::string::npos) << out;
}

}  // namespace

namespace {

TEST_F(OpContext, ACopyOntoAnExistingPartitionReplacesIt) {
  std::string image = MakeDisk();
  Scribble(image, C, kData);
  const std::string data = SectorsSha256(image, C, kData);
  Entries expected = SfdiskEntries(image);
  Start({image});
  std::vector<uint32_t> ids = PartitionIds(1);
  QueueStep(u"copy", ids[0], {{ENGINE_COPY, 0}, {ENGINE_TARGET, ids[1]}});
  EXPECT_EQ(Error(), 0u);
  std::vector<uint32_t> now = PartitionIds(1);
  ASSERT_EQ(now.size(), 2u);
  EXPECT_NE(now[1], ids[1]) << "the target is gone, the copy took its place";
  EXPECT_EQ(Query(now[1], ENGINE_BEGIN), 6 * C + T);
  EXPECT_EQ(PendingCount(), 2u) << "the delete of the target and the copy";

  operation_runner::Commit();
  EXPECT_EQ(Error(), 0u);
  expected[1].size = 2 * C;  // fitted to its logical by the table writer
  expected[2].type = 0x83;
  EXPECT_EQ(SfdiskEntries(image), expected);
  ExpectValid(image);
  EXPECT_EQ(SectorsSha256(image, 6 * C + T, kData), data);
}

}  // namespace

namespace {

// The resize re-creates the entry at commit: an entry change queued after it on the same
// partition must survive that, on the disk as in the model.
TEST_F(OpContext, EntryChangesAfterAResizeBecomePartOfIt) {
  std::string image = MakeDisk();
  Start({image});
  const uint32_t id = PartitionIds(1)[0];
  QueueStep(u"resize", id, {{ENGINE_SIZE, 2 * C}});
  QueueStep(u"entry", id, {{ENGINE_INDEX, 3}});
  QueueStep(u"type", id, {{ENGINE_TYPE, 0x8E}});
  EXPECT_EQ(Error(), 0u);
  EXPECT_EQ(Query(id, ENGINE_INDEX), 3u);
  EXPECT_EQ(Query(id, ENGINE_TYPE), 0x8Eu);
  operation_runner::Commit();
  EXPECT_EQ(Error(), 0u);
  const Entries got = SfdiskEntries(image);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1], (SfdiskEntry{4, C, 2 * C, 0x8E, true}));
  EXPECT_EQ(got[2].number, 5);
  EXPECT_EQ(Query(id, ENGINE_INDEX), 3u);
}

}  // namespace

namespace {

// A move by one cylinder overlaps the partition's old place: the copy must read each sector
// before it is overwritten, and nothing outside the new place may change, neither the free
// space around it nor the neighbouring partition.
TEST_F(OpContext, AMoveOverlappingItsOldPlaceKeepsTheDataAndTheNeighbours) {
  auto n = [](uint64_t v) { return std::to_string(v); };
  const std::string layout = "label: dos\nstart=" + n(3 * C) + ", size=" + n(2 * C) + ", type=83\nstart=" +
                             n(6 * C) + ", size=" + n(C) + ", type=83\n";
  struct Row {
    const char* what;
    uint32_t begin;
  } rows[] = {
      {"one cylinder later", 4 * C},
      {"one cylinder earlier", 2 * C},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ResetEngineGlobals();
    glacis_test::Reset();
    TempDir here;
    std::string image = MakeImage(here, "move.img", {512ull << 20, layout, {}});
    Scribble(image, T, 7 * C - T);
    const std::string data = SectorsSha256(image, 3 * C, 2 * C);
    const uint32_t moved_last = r.begin + 2 * C;  // one past the new place
    const uint32_t low = std::min(r.begin, 3 * C), high = std::max(moved_last, 5 * C);
    const std::string before_low = SectorsSha256(image, T, low - T);
    const std::string after_high = SectorsSha256(image, high, 7 * C - high);
    Start({image});
    const uint32_t id = PartitionIds(1)[0];
    QueueStep(u"move", id, {{ENGINE_BEGIN, r.begin}});
    ASSERT_EQ(Error(), 0u);
    ASSERT_EQ(Query(id, ENGINE_BEGIN), r.begin);
    ASSERT_EQ(Query(id, ENGINE_SIZE), 2 * C);
    operation_runner::Commit();
    EXPECT_EQ(Error(), 0u);
    const Entries got = SfdiskEntries(image);
    ASSERT_EQ(got.size(), 2u);
    // (The table writer gives a master boot record without an active entry a boot flag.)
    EXPECT_EQ(got[0].start, r.begin);
    EXPECT_EQ(got[0].size, 2 * C);
    EXPECT_EQ(SectorsSha256(image, r.begin, 2 * C), data);
    EXPECT_EQ(SectorsSha256(image, T, low - T), before_low);
    EXPECT_EQ(SectorsSha256(image, high, 7 * C - high), after_high);
    ExpectValid(image);
  }
}

}  // namespace

namespace {

int CancelOnProgress(uint32_t, uint32_t) {
  EngineCommand(ENGINE_CANCEL_FLAG, 1);
  return 0;
}
// What the message hook was told, in order.
struct ReportedMessage {
  int operation, code;
};
std::vector<ReportedMessage> reported_messages;
int KeepMessage(uint32_t, uint32_t, int operation, int code, const char*, uint32_t) {
  reported_messages.push_back({operation, code});
  return 0;
}

// A copy cancelled at commit is no success: error 8 ends the commit, no message is reported,
// and the tables stay as they were.
TEST_F(OpContext, ACancelledCopyAtCommitStopsWithoutAReport) {
  std::string image = MakeDisk();
  const Entries before = SfdiskEntries(image);
  Start({image});
  const uint32_t id = PartitionIds(1)[0];
  QueueStep(u"copy", id, {{ENGINE_COPY, 0}, {ENGINE_DISK, 1}, {ENGINE_PRIMARY, 1}, {ENGINE_BEGIN, 3 * C}});
  ASSERT_EQ(Error(), 0u);
  reported_messages.clear();
  SetMessageHook(&KeepMessage);
  SetProgressHook(&CancelOnProgress);
  operation_runner::Commit();
  SetProgressHook(nullptr);
  SetMessageHook(nullptr);
  EXPECT_EQ(Error(), static_cast<uint32_t>(kEngineApplyFailed));
  EXPECT_EQ(EngineQuery(ENGINE_RESIZER_ERROR), 0x22u);
  EXPECT_TRUE(reported_messages.empty());
  EXPECT_EQ(SfdiskEntries(image), before);
  EXPECT_EQ(PendingCount(), 1u) << "the copy stays queued";
}

// A context opened and closed without a parameter is no operation, even at commit.
TEST_F(OpContext, AnUnchangedContextChangesNothingAtCommit) {
  std::string image = MakeDisk();
  Scribble(image, C, kData);
  const std::string data = SectorsSha256(image, C, 7 * C);
  const Entries before = SfdiskEntries(image);
  Start({image});
  const uint32_t id = PartitionIds(1)[0];
  QueueStep(u"nothing", id, {{ENGINE_CONTEXT, 0}});
  EXPECT_EQ(PendingCount(), 0u);
  operation_runner::Commit();
  EXPECT_EQ(Error(), 0u);
  EXPECT_EQ(SfdiskEntries(image), before);
  EXPECT_EQ(SectorsSha256(image, C, 7 * C), data);
}

// Values from callers that name nothing: a target id that is no partition is refused, and
// clearing a target that was never set leaves the place as it was.
TEST_F(OpContext, ATargetThatNamesNoPartitionIsRefused) {
  std::string image = MakeDisk();
  Start({image});
  const uint32_t id = PartitionIds(1)[0];
  struct Row {
    const char* what;
    uint32_t target, error;
  } rows[] = {
      {"no such id", 0x7FFFFFF1u, 22},
      {"clear without a target", 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    EngineCommand(ENGINE_ID, id);
    EngineCommand(ENGINE_COPY, 0);
    EngineCommand(ENGINE_DISK, 1);
    EngineCommand(ENGINE_BEGIN, 3 * C);
    ASSERT_EQ(Error(), 0u);
    ASSERT_EQ(EngineQuery(ENGINE_IS_CONTEXT_FILLED), 1u);
    EngineCommand(ENGINE_TARGET, r.target);
    EXPECT_EQ(Error(), r.error);
    EngineCommand(ENGINE_ERROR, 0);
    EngineCommand(ENGINE_SIZE, 2 * C);
    EXPECT_EQ(Error(), 0u);
    EXPECT_EQ(EngineQuery(ENGINE_IS_CONTEXT_FILLED), 1u);
    EXPECT_EQ(EngineQuery(ENGINE_FULL_BEGIN), 3 * C);
    EngineCommand(ENGINE_FLUSH, 0);
    EngineCommand(ENGINE_ERROR, 0);
  }
}

}  // namespace

namespace {

// Where a dialog's context puts the result (tmp mode: nothing in the model moves).
TEST_F(OpContext, PlacementRulesOfTheContext) {
  std::string image = MakeDisk();
  Start({image});
  const uint32_t id = PartitionIds(1)[0];
  using Commands = std::vector<std::pair<uint32_t, uint32_t>>;
  struct Row {
    const char* what;
    bool on_disk;  // selects the disk (a new partition) instead of the partition
    Commands commands;
    uint32_t query, expected;
  } rows[] = {
      // The area must hold the request; the size raised to the data's two cylinders must not.
      {"a size raised past the area's end moves the begin back", false,
       {{ENGINE_FS, 0}, {ENGINE_BEGIN, 5 * C}, {ENGINE_SIZE, 1}}, ENGINE_FULL_BEGIN, 4 * C},
      {"opening the same context again keeps its parameters", false,
       {{ENGINE_SIZE, 2 * C}, {ENGINE_CONTEXT, 0}}, ENGINE_FULL_SIZE, 2 * C},
      // The extended partition is fitted to its logicals, so the space behind the last one
      // belongs to the area at the disk's end.
      {"without a begin the largest area is taken", true,
       {{ENGINE_CREATE, 0}, {ENGINE_FS, 0}, {ENGINE_PRIMARY, 1}}, ENGINE_FREE_BEGIN, 8 * C},
      {"a primary below the first cylinder start keeps the area's start", true,
       {{ENGINE_CREATE, 0}, {ENGINE_FS, 0}, {ENGINE_PRIMARY, 1}, {ENGINE_BEGIN, T}, {ENGINE_SIZE, 100}},
       ENGINE_FULL_BEGIN, T},
      {"a format turns a copy into a create", false, {{ENGINE_COPY, 0}, {ENGINE_FORMAT, 7}}, ENGINE_CONTEXT_OP,
       ENGINE_CREATE},
      {"a format of the partition itself", false, {{ENGINE_CONTEXT, 0}, {ENGINE_FORMAT, 7}}, ENGINE_CONTEXT_OP,
       ENGINE_FORMAT},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    if (r.on_disk)
      EngineCommand(ENGINE_CUR_DISK, 1);
    else
      EngineCommand(ENGINE_ID, id);
    for (auto [code, value] : r.commands) EngineCommand(code, value);
    EXPECT_EQ(Error(), 0u);
    EXPECT_EQ(EngineQuery(r.query), r.expected);
    EngineCommand(ENGINE_FLUSH, 0);
    EngineCommand(ENGINE_ERROR, 0);
    EXPECT_EQ(Query(id, ENGINE_BEGIN), C) << "a dialog's context moves nothing";
  }
}

}  // namespace

namespace {

// A logical partition moved by one cylinder. Moved back, its new place covers the extended
// boot record it had: that record must not be written after the data arrived. The data must
// arrive whole and the next logical partition must not change.
TEST_F(OpContext, ALogicalMoveOverlappingItsOldPlaceKeepsTheData) {
  auto n = [](uint64_t v) { return std::to_string(v); };
  const std::string layout = "label: dos\nstart=" + n(4 * C) + ", size=" + n(8 * C) + ", type=5\nstart=" +
                             n(4 * C + T) + ", size=" + n(2 * C - T) + ", type=83\nstart=" + n(9 * C + T) +
                             ", size=" + n(C - T) + ", type=83\n";
  struct Row {
    const char* what;
    uint32_t begin;  // of the table record before the partition
  } rows[] = {
      {"one cylinder later", 5 * C},
      {"one cylinder earlier", 3 * C},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ResetEngineGlobals();
    glacis_test::Reset();
    TempDir here;
    std::string image = MakeImage(here, "logical.img", {512ull << 20, layout, {}});
    Scribble(image, 4 * C + T, 2 * C - T);
    Scribble(image, 9 * C + T, C - T);
    const std::string data = SectorsSha256(image, 4 * C + T, 2 * C - T);
    const std::string next = SectorsSha256(image, 9 * C + T, C - T);
    Start({image});
    const uint32_t id = PartitionIds(1)[0];
    QueueStep(u"move", id, {{ENGINE_BEGIN, r.begin}});
    ASSERT_EQ(Error(), 0u);
    ASSERT_EQ(Query(id, ENGINE_BEGIN), r.begin + T);
    ASSERT_EQ(Query(id, ENGINE_SIZE), 2 * C - T);
    operation_runner::Commit();
    EXPECT_EQ(Error(), 0u);
    const Entries got = SfdiskEntries(image);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1], (SfdiskEntry{5, r.begin + T, 2 * C - T, 0x83, false}));
    EXPECT_EQ(got[2], (SfdiskEntry{6, 9 * C + T, C - T, 0x83, false}));
    EXPECT_EQ(SectorsSha256(image, r.begin + T, 2 * C - T), data);
    EXPECT_EQ(SectorsSha256(image, 9 * C + T, C - T), next);
    ExpectValid(image);
  }
}

}  // namespace

namespace {

// On a disk larger than 32-bit sector numbers reach, a result never passes the last sector a
// table entry can name, however large the request.
TEST_F(OpContext, AResultStaysWithin32BitSectorsOnALargeDisk) {
  std::string image = MakeImage(dir, "large.img",
                                {3ull << 40, "label: dos\nstart=" + std::to_string(C) + ", size=" + std::to_string(C) +
                                                 ", type=83\n",
                                 {}});
  Start({image});
  const uint32_t last_cylinder = 0xFFFFFFFFu / C - 1;
  struct Row {
    const char* what;
    uint32_t begin, size;
  } rows[] = {
      {"the largest size", 0, 0xFFFFFFFFu},
      {"near the end", last_cylinder * C, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    EngineCommand(ENGINE_CUR_DISK, 1);
    EngineCommand(ENGINE_CREATE, 0);
    EngineCommand(ENGINE_FS, 0);
    EngineCommand(ENGINE_PRIMARY, 1);
    if (r.begin) EngineCommand(ENGINE_BEGIN, r.begin);
    EngineCommand(ENGINE_SIZE, r.size);
    EXPECT_EQ(Error(), 0u);
    const uint64_t free_end = uint64_t{EngineQuery(ENGINE_FREE_BEGIN)} + EngineQuery(ENGINE_FREE_SIZE);
    const uint64_t end = uint64_t{EngineQuery(ENGINE_FULL_BEGIN)} + EngineQuery(ENGINE_FULL_SIZE);
    EXPECT_LE(free_end, uint64_t{1} << 32);
    EXPECT_LE(end, free_end);
    EXPECT_GT(end, uint64_t{last_cylinder} * C);
    EngineCommand(ENGINE_FLUSH, 0);
    EngineCommand(ENGINE_ERROR, 0);
  }
  // Carried out: the table entry on the disk ends where the context said.
  QueueCreate({{ENGINE_CREATE, 0}, {ENGINE_FS, 0}, {ENGINE_PRIMARY, 1}, {ENGINE_BEGIN, last_cylinder * C}, {ENGINE_SIZE, 1}});
  ASSERT_EQ(Error(), 0u);
  operation_runner::Commit();
  EXPECT_EQ(Error(), 0u);
  const Entries got = SfdiskEntries(image);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].start, uint64_t{last_cylinder} * C);
  EXPECT_LE(got[1].start + got[1].size, uint64_t{1} << 32);
}

}  // namespace

namespace {

// A move whose entry changes level or disk: the old entry must leave the disk it was on, the
// new one must carry the data.
TEST_F(OpContext, AMoveToAnotherLevelOrDiskLeavesNoOldEntry) {
  struct Row {
    const char* what;
    int index;  // of the partition moved, among disk 1's
    std::vector<std::pair<uint32_t, uint32_t>> changes;
    uint32_t data_at, data_size;
    size_t entries_left;  // on disk 1
    uint32_t disk;        // where the partition goes
  } rows[] = {
      {"a logical partition becomes primary", 1, {{ENGINE_PRIMARY, 1}, {ENGINE_BEGIN, 3 * C}}, 6 * C + T, 2 * C - T,
       2, 1},
      {"a primary partition goes to the second disk", 0, {{ENGINE_DISK, 2}, {ENGINE_PRIMARY, 1}, {ENGINE_BEGIN, C}},
       C, kData, 2, 2},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ResetEngineGlobals();
    glacis_test::Reset();
    TempDir here;
    std::string image = MakeImage(here, "one.img", {512ull << 20, Layout(), {}});
    std::string second = MakeImage(here, "two.img", {256ull << 20, "label: dos\n", {}});
    Scribble(image, r.data_at, r.data_size);
    const std::string data = SectorsSha256(image, r.data_at, r.data_size);
    Start({image, second});
    const uint32_t id = PartitionIds(1)[r.index];
    QueueStep(u"move", id, r.changes);
    ASSERT_EQ(Error(), 0u);
    const uint32_t begin = Query(id, ENGINE_BEGIN);
    operation_runner::Commit();
    EXPECT_EQ(Error(), 0u);
    const Entries one = SfdiskEntries(image);
    EXPECT_EQ(one.size(), r.entries_left);
    for (const SfdiskEntry& e : one) EXPECT_NE(e.start, r.data_at) << "the old entry is gone";
    const std::string& where = r.disk == 1 ? image : second;
    bool found = false;
    for (const SfdiskEntry& e : SfdiskEntries(where)) found |= e.start == begin;
    EXPECT_TRUE(found) << "the new entry is on disk " << r.disk;
    EXPECT_EQ(SectorsSha256(where, begin, r.data_size), data);
    ExpectValid(image);
    ExpectValid(second);
  }
}

}  // namespace

namespace {

// A move over its own old place that fails part way is reported as a failure, and the table
// keeps naming the old place: the half-written new place is never made the partition.
TEST_F(OpContext, AnOverlappingMoveThatFailsLeavesTheTableAsItWas) {
  auto n = [](uint64_t v) { return std::to_string(v); };
  std::string image = MakeImage(dir, "move.img",
                                {512ull << 20, "label: dos\nstart=" + n(3 * C) + ", size=" + n(2 * C) + ", type=83\n", {}});
  const Entries before = SfdiskEntries(image);
  Start({image});
  const uint32_t id = PartitionIds(1)[0];
  QueueStep(u"move", id, {{ENGINE_BEGIN, 4 * C}});
  ASSERT_EQ(Query(id, ENGINE_BEGIN), 4 * C);
  glacis_test::AddBadSector(1, 5 * C + 100);  // past the old end: only the new place has it
  operation_runner::Commit();
  EXPECT_EQ(Error(), static_cast<uint32_t>(kEngineApplyFailed));
  EXPECT_NE(EngineQuery(ENGINE_RESIZER_ERROR), 0u);
  EXPECT_EQ(SfdiskEntries(image), before);
  EXPECT_EQ(PendingCount(), 1u);
}

}  // namespace

namespace {

// The discard-redo query: a partition whose OS volume is held for work (not deferred to a
// boot-time run, never locked for the deletion of its volume).
TEST_F(OpContext, DiscardRedoQueryFollowsTheVolumeLock) {
  const uint32_t id = StartWithVolumeD();
  ASSERT_NE(id, 0u);
  struct Row {
    const char* what;
    uint32_t lock;  // the lock command's value; kNone sends none
    uint32_t answer;
  };
  constexpr uint32_t kNone = ~0u;
  const Row rows[] = {
      {"as found", kNone, 0},
      {"locked for work", 1, 1},
      {"released", 0, 0},
      {"locked exclusively", 2, 1},
      {"released again", 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    EngineCommand(ENGINE_ID, id);
    if (r.lock != kNone) EngineCommand(ENGINE_LOCK, r.lock);
    EXPECT_EQ(EngineQuery(ENGINE_DISCARD_REDO), r.answer);
    EXPECT_EQ(Error(), 0u);
  }
  EngineCommand(ENGINE_ID, 0);
  EngineQuery(ENGINE_DISCARD_REDO);
  EXPECT_EQ(Error(), uint32_t{kEngineNoHolder});
}

// The undelete query: a free area that is exactly a partition the tables held when read.
TEST_F(OpContext, UndeleteQueryKnowsAPartitionDeletedSinceTheTablesWereRead) {
  // Cylinder-aligned, as free areas are: a free area in place of the middle one is exactly it.
  auto n = [](uint64_t v) { return std::to_string(v); };
  const std::string image = MakeImage(dir, "three.img",
                                      {64ull << 20,
                                       "label: dos\nstart=" + n(T) + ", size=" + n(C - T) + ", type=83\nstart=" + n(C) +
                                           ", size=" + n(C) + ", type=83\nstart=" + n(2 * C) + ", size=" + n(C) +
                                           ", type=83\n",
                                       {}});
  Start({image});
  const std::vector<uint32_t> ids = PartitionIds(1);
  ASSERT_EQ(ids.size(), 3u);
  QueueStep(u"delete", ids[1], {{ENGINE_DELETE, 0}});
  const auto free_at = [](uint32_t sector) {
    EngineCommand(ENGINE_CUR_DISK, 1);
    EngineCommand(ENGINE_FIND_INTERIOR, sector);
    return EngineQuery(ENGINE_UNDELETE);
  };
  EXPECT_EQ(free_at(C), 1u) << "where the deleted partition was";
  EXPECT_EQ(free_at(4 * C), 0u) << "free space that never held a partition";
  EXPECT_EQ(free_at(T), 0u) << "a partition";
  operation_runner::Commit();
  ASSERT_EQ(Error(), 0u);
  EXPECT_EQ(free_at(C), 0u) << "once committed, the tables no longer hold it";
}

// A dialog's context (tmp on) opened on a disk whose second letter is in use and closed
// unchanged gives back exactly what it took: the free-letter word counts from C everywhere.
TEST_F(OpContext, AClosedDialogContextLeavesTheFreeLettersAsTheyWere) {
  const uint32_t id = StartWithVolumeD();
  ASSERT_NE(id, 0u);
  auto free_letters = [] {
    EngineCommand(ENGINE_COMPUTER_LOCAL, 0);
    return EngineQuery(ENGINE_FREE_LETTERS);
  };
  const uint32_t before = free_letters();
  ASSERT_EQ(before, 0x00FFFFFDu) << "D in use, every other letter from C free";
  struct Row {
    const char* what;
    bool on_disk;  // the context places a new partition
    std::vector<std::pair<uint32_t, uint32_t>> changes;
    uint32_t while_open;  // the free letters while the context is open
    uint32_t letter;      // what the letter query answers while it is open
  } rows[] = {
      {"create", true, {{ENGINE_CREATE, 0}, {ENGINE_FS, 0}, {ENGINE_TYPE, 0x0C}, {ENGINE_SIZE, C}}, before & ~1u, 'C'},
      {"create of a type without a letter", true, {{ENGINE_CREATE, 0}, {ENGINE_FS, 0}, {ENGINE_TYPE, 0x83}, {ENGINE_SIZE, C}},
       before, kNoLetter},
      {"resize", false, {{ENGINE_CONTEXT, 0}, {ENGINE_FS, 0}, {ENGINE_SIZE, 2 * C}}, before, 'D'},
      {"format", false, {{ENGINE_CONTEXT, 0}, {ENGINE_FORMAT, 7}}, before, 'D'},
      {"move", false, {{ENGINE_CONTEXT, 0}, {ENGINE_FS, 0}, {ENGINE_BEGIN, 3 * C}}, before, 'D'},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    if (r.on_disk) {
      EngineCommand(ENGINE_CUR_DISK, 1);
    } else {
      EngineCommand(ENGINE_ID, id);
    }
    for (auto [code, value] : r.changes) EngineCommand(code, value);
    EXPECT_EQ(Error(), 0u);
    EXPECT_EQ(free_letters(), r.while_open);
    if (r.on_disk) EngineCommand(ENGINE_CUR_DISK, 1);
    EXPECT_EQ(EngineQuery(ENGINE_LETTER), r.letter) << "the planned letter of a new partition, else the partition's";
    EngineCommand(ENGINE_FLUSH, 0);
    EXPECT_EQ(free_letters(), before);
  }
}

}  // namespace

namespace {

// Partitions as today's tools place them (1 MiB steps, off the cylinder grid) beside ones on
// cylinder boundaries, primary and logical.
struct Place {
  int number;
  uint32_t start, size;
};
constexpr Place kPlaces[] = {{1, 2048, 40000}, {2, 3 * C, 3 * C}, {5, 7 * C + T, 2 * C - T}, {6, 9 * C + 4096, 40000}};

std::string MixedLayout() {
  auto n = [](uint64_t v) { return std::to_string(v); };
  std::string s = "label: dos\n";
  s += "start=" + n(kPlaces[0].start) + ", size=" + n(kPlaces[0].size) + ", type=83\n";
  s += "start=" + n(kPlaces[1].start) + ", size=" + n(kPlaces[1].size) + ", type=83\n";
  s += "start=" + n(7 * C) + ", size=" + n(10 * C) + ", type=5\n";
  for (int k = 2; k < 4; ++k) s += "start=" + n(kPlaces[k].start) + ", size=" + n(kPlaces[k].size) + ", type=83\n";
  return s;
}

// Start and size of every partition, which a format must leave as they are (the extended
// entry is rewritten to end with its last logical partition).
std::vector<std::pair<uint64_t, uint64_t>> Places(const std::string& image) {
  std::vector<std::pair<uint64_t, uint64_t>> out;
  for (const SfdiskEntry& e : SfdiskEntries(image))
    if (e.type != 0x05) out.emplace_back(e.start, e.size);
  return out;
}

class KeptPlace : public OpContext {
 protected:
  std::string MakeMixed() { return MakeImage(dir, "mixed.img", {256ull << 20, MixedLayout(), {}}); }
  // The partition's bytes as a file of its own, for the checkers that take no offset.
  std::string Extract(const std::string& image, const Place& p) {
    const std::string out = dir.file("part" + std::to_string(p.number) + ".img");
    RunCommand(DdSectors(image, p.start, out, 0, p.size, "conv=sparse"));
    return out;
  }
};

TEST_F(KeptPlace, AFormatKeepsEveryPartitionWhereItIsOnTheGridOrOff) {
  struct Case {
    uint32_t kind;
    const char* blkid_type;
    const char* checker;  // run on the partition's own bytes; empty for none
  };
  const Case cases[] = {
      {5, "TYPE=\"vfat\"", "fsck.fat -n"}, {3, "TYPE=\"ext2\"", "e2fsck -fn"}, {7, "TYPE=\"swap\"", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.blkid_type);
    std::string image = MakeMixed();
    const auto before = Places(image);
    Start({image});
    const std::vector<uint32_t> ids = PartitionIds(1);
    ASSERT_EQ(ids.size(), 4u);
    for (size_t k = 0; k < ids.size(); ++k) {
      SCOPED_TRACE(kPlaces[k].number);
      QueueStep(u"format", ids[k], {{ENGINE_FORMAT, c.kind}});
      EXPECT_EQ(Error(), 0u);
      EXPECT_EQ(Query(ids[k], ENGINE_FS), c.kind);
      EXPECT_EQ(Query(ids[k], ENGINE_BEGIN), kPlaces[k].start);
    }
    operation_runner::Commit();
    EXPECT_EQ(Error(), 0u);
    ExpectValid(image);
    EXPECT_EQ(Places(image), before);
    for (const Place& p : kPlaces) {
      SCOPED_TRACE(p.number);
      const std::string part = Extract(image, p);
      int rc = 0;
      std::string out = RunCommand("blkid -p " + ShellQuote(part) + " 2>&1", &rc);
      EXPECT_NE(out.find(c.blkid_type), std::string::npos) << out;
      if (*c.checker) {
        out = RunCommand(std::string(c.checker) + " " + ShellQuote(part) + " 2>&1", &rc);
        EXPECT_EQ(rc, 0) << out;
      }
    }
  }
}

// A resize dialog opened on a 1 MiB-aligned partition and closed unchanged: the limits hold the
// partition's own place, and nothing moves.
TEST_F(KeptPlace, AnUnchangedResizeContextOffTheGridLeavesThePartition) {
  std::string image = MakeMixed();
  Scribble(image, kPlaces[0].start, kPlaces[0].size);
  const std::string data = SectorsSha256(image, kPlaces[0].start, kPlaces[0].size);
  const auto before = Places(image);
  Start({image});
  const uint32_t id = PartitionIds(1)[0];
  EngineCommand(ENGINE_ID, id);
  EngineCommand(ENGINE_PUSH, ENGINE_TMP);
  EngineCommand(ENGINE_TMP, 1);
  EngineCommand(ENGINE_CONTEXT, 0);
  EngineCommand(ENGINE_BEGIN, kPlaces[0].start);
  EngineCommand(ENGINE_SIZE, kPlaces[0].size);
  EXPECT_EQ(Error(), 0u);
  EXPECT_EQ(EngineQuery(ENGINE_FULL_BEGIN), kPlaces[0].start);
  EXPECT_EQ(EngineQuery(ENGINE_FULL_SIZE), kPlaces[0].size);
  EXPECT_LE(EngineQuery(ENGINE_FREE_BEGIN), kPlaces[0].start);
  EXPECT_GE(uint64_t{EngineQuery(ENGINE_FREE_BEGIN)} + EngineQuery(ENGINE_FREE_SIZE),
            uint64_t{kPlaces[0].start} + kPlaces[0].size);
  EXPECT_LE(EngineQuery(ENGINE_MINIMUM), kPlaces[0].size);
  EXPECT_GE(EngineQuery(ENGINE_MAXIMUM), kPlaces[0].size);
  EngineCommand(ENGINE_POP, ENGINE_TMP);
  EngineCommand(ENGINE_FLUSH, 0);
  EXPECT_EQ(Error(), 0u);

  QueueStep(u"resize", id, {{ENGINE_BEGIN, kPlaces[0].start}, {ENGINE_SIZE, kPlaces[0].size}});
  EXPECT_EQ(Error(), 0u);
  EXPECT_EQ(Query(id, ENGINE_BEGIN), kPlaces[0].start);
  EXPECT_EQ(Query(id, ENGINE_SIZE), kPlaces[0].size);
  operation_runner::Commit();
  EXPECT_EQ(Error(), 0u);
  EXPECT_EQ(Places(image), before);
  EXPECT_EQ(SectorsSha256(image, kPlaces[0].start, kPlaces[0].size), data);
}

}  // namespace

namespace {

// Four primaries: one at 1 MiB as today's tools place it (off the cylinder grid), one on the grid
// with less than a cylinder free after it, one off the grid right there, and one on the grid with
// room on both sides.
struct Stand {
  uint32_t start, size;
};
constexpr Stand kStands[] = {{2048, 20000}, {6 * C, 2 * C}, {8 * C + 2048, 2 * C}, {14 * C, 2 * C}};

std::string StandsLayout() {
  auto n = [](uint64_t v) { return std::to_string(v); };
  std::string s = "label: dos\n";
  // The first is active, as a table written without an active entry gets it.
  for (const Stand& p : kStands)
    s += "start=" + n(p.start) + ", size=" + n(p.size) + ", type=83" + (&p == kStands ? ", bootable\n" : "\n");
  return s;
}

// A begin asked on one side of the partition's start is rounded toward that side; the dialog
// reads the rounded place before anything is queued, and a step that lands where the partition
// stands is refused with nothing queued. Judged by sfdisk and the data's checksum after commit.
TEST_F(OpContext, ABeginIsRoundedTowardTheSideAskedAndAStepThatMovesNothingIsRefused) {
  struct Row {
    const char* what;
    int part;
    std::vector<std::pair<uint32_t, uint32_t>> asked;
    uint32_t begin, size;  // the place answered and, when it moved, committed
    uint32_t error;        // the queued step's answer
    uint32_t dialog_error = 0;
  } rows[] = {
      {"right of a start off the grid: the next cylinder start", 0, {{ENGINE_BEGIN, 4096}}, C, 2 * C, 0},
      {"left of a start off the grid: its own cylinder's start", 2, {{ENGINE_BEGIN, 8 * C + 2000}}, 8 * C, 2 * C,
       0},
      {"less than a cylinder right of a start on the grid: one cylinder", 3, {{ENGINE_BEGIN, 14 * C + 100}}, 15 * C,
       2 * C, 0},
      {"less than a cylinder left: one cylinder left", 1, {{ENGINE_BEGIN, 6 * C - 100}}, 5 * C, 2 * C, 0},
      // The free areas are whole cylinders: the request leaves them, and nothing lands left.
      {"right with less than a cylinder free: no room, refused", 1, {{ENGINE_BEGIN, 6 * C + 100}}, 6 * C, 2 * C,
       kEngineNoRoom, kEngineNoRoom},
      // Smaller, the request fits the area; the data's two cylinders do not fit a cylinder on.
      {"right and smaller: back where it stood, refused", 1, {{ENGINE_SIZE, 2 * C - 200}, {ENGINE_BEGIN, 6 * C + 100}},
       6 * C, 2 * C, kEngineNothingChanges},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    TempDir here;
    const std::string image = MakeImage(here, "stands.img", {512ull << 20, StandsLayout(), {}});
    const Stand& from = kStands[r.part];
    Scribble(image, from.start, from.size);
    const std::string data = SectorsSha256(image, from.start, from.size);
    const Entries before = SfdiskEntries(image);
    Start({image});
    const uint32_t id = PartitionIds(1)[r.part];

    // The dialog's context: the rounded place is the answer, and nothing moves.
    EngineCommand(ENGINE_ID, id);
    EngineCommand(ENGINE_PUSH, ENGINE_TMP);
    EngineCommand(ENGINE_TMP, 1);
    EngineCommand(ENGINE_CONTEXT, 0);
    for (auto [code, value] : r.asked) EngineCommand(code, value);
    EXPECT_EQ(Error(), r.dialog_error);
    if (!r.dialog_error) {
      EXPECT_EQ(EngineQuery(ENGINE_FULL_BEGIN), r.begin);
      EXPECT_EQ(EngineQuery(ENGINE_FULL_SIZE), r.size);
    }
    EngineCommand(ENGINE_POP, ENGINE_TMP);
    EngineCommand(ENGINE_FLUSH, 0);

    const Records journal = JournalRecords();
    EXPECT_EQ(QueueStep(u"move", id, r.asked), r.error);
    EXPECT_EQ(Query(id, ENGINE_BEGIN), r.begin);
    if (r.error) {
      EXPECT_EQ(JournalRecords(), journal) << "a step that changes nothing stays out of the journal";
      EXPECT_EQ(PendingCount(), 0u);
    } else {
      EXPECT_EQ(PendingCount(), 1u);
    }
    operation_runner::Commit();
    EXPECT_EQ(Error(), 0u);
    Entries expected = before;
    expected[r.part].start = r.begin;
    expected[r.part].size = r.size;
    if (r.error) expected = before;
    EXPECT_EQ(SfdiskEntries(image), expected);
    ExpectValid(image);
    EXPECT_EQ(SectorsSha256(image, r.begin, from.size), data);
    ResetEngineGlobals();
    glacis_test::Reset();
    RegisterFileSystems();
  }
}

}  // namespace

namespace {

// A move whose new entry cannot be written, and whose old entry cannot be put back either: the
// step answers the first failure, and the failed put-back is told to the application instead of
// being dropped. The disk keeps its table.
TEST_F(OpContext, APutBackThatFailsAfterAFailedEntryIsReported) {
  std::string image = MakeDisk();
  const Entries before = SfdiskEntries(image);
  Start({image});
  const uint32_t id = PartitionIds(1)[0];
  QueueStep(u"move", id, {{ENGINE_BEGIN, 3 * C}});
  ASSERT_EQ(Query(id, ENGINE_BEGIN), 3 * C);
  int table_writes = 0;
  glacis_test::SetRequestHook([&](uint32_t, char op, uint64_t sector, uint64_t) -> uint32_t {
    if (op != 'w' || sector != 0) return kGsOk;
    ++table_writes;
    return kGsErrIo;
  });
  reported_messages.clear();
  SetMessageHook(&KeepMessage);
  operation_runner::Commit();
  SetMessageHook(nullptr);
  glacis_test::SetRequestHook(nullptr);
  EXPECT_GE(table_writes, 2) << "the new entry and the put-back both tried the table";
  EXPECT_EQ(Error(), static_cast<uint32_t>(kEngineNoPlace)) << "the first failure is the answer";
  EXPECT_NE(EngineQuery(ENGINE_RESIZER_ERROR), 0u);
  ASSERT_EQ(reported_messages.size(), 1u) << "the failed put-back";
  EXPECT_EQ(reported_messages[0].operation, static_cast<int>(ENGINE_CONTEXT));
  EXPECT_NE(reported_messages[0].code, 0);
  EXPECT_EQ(SfdiskEntries(image), before);
}

}  // namespace

namespace {

// Where a primary partition may go next to an extended one. The master boot record below has
// two free entries: the free areas before and after the extended partition offer both kinds,
// and a logical partition at either edge of the extended partition can leave it and become
// primary. One in the middle cannot (the extended partition would have to be split), and
// without a free entry nothing outside can be primary.
std::string TwoFreeEntries() {
  auto n = [](uint64_t v) { return std::to_string(v); };
  return "label: dos\n"
         "start=" + n(C) + ", size=" + n(3 * C) + ", type=83, bootable\n"
         "start=" + n(6 * C) + ", size=" + n(6 * C) + ", type=5\n"
         "start=" + n(6 * C + T) + ", size=" + n(2 * C - T) + ", type=82\n"
         "start=" + n(8 * C + T) + ", size=" + n(2 * C - T) + ", type=83\n"
         "start=" + n(10 * C + T) + ", size=" + n(2 * C - T) + ", type=83\n";
}

std::string NoFreeEntry() {
  auto n = [](uint64_t v) { return std::to_string(v); };
  return "label: dos\n"
         "start=" + n(C) + ", size=" + n(C) + ", type=83\n"
         "start=" + n(2 * C) + ", size=" + n(C) + ", type=83\n"
         "start=" + n(3 * C) + ", size=" + n(C) + ", type=83\n"
         "start=" + n(6 * C) + ", size=" + n(2 * C) + ", type=5\n"
         "start=" + n(6 * C + T) + ", size=" + n(2 * C - T) + ", type=82\n";
}

// The demo machine's first disk: partitions a track apart, off the cylinder grid, and free space
// in the extended partition behind its last logical one.
std::string OffTheGrid() {
  return "label: dos\n"
         "start=63, size=204561, type=6, bootable\n"
         "start=204624, size=409626, type=f\n"
         "start=204687, size=200781, type=83\n"
         "start=405531, size=104391, type=82\n";
}

const std::vector<PartitionFs> kOffTheGridFs = {
    {1, "mkfs.vfat -F 16"}, {5, "mkfs.ext2 -q -F -I 128 -O ^resize_inode,^dir_index"}, {6, "mkswap"}};

TEST_F(OpContext, APrimaryIsOfferedWhereAFreeEntryAndTheExtendedPartitionAllowIt) {
  enum Layout { kGrid, kOffGrid, kFull };
  struct Row {
    const char* what;
    Layout layout;
    int logical;     // the logical partition (0-based among the logicals) converted, or -1 for a create
    uint32_t begin;  // of the create
    bool primary;    // a primary partition can be made there
  } rows[] = {
      {"a create before the extended partition", kGrid, -1, 4 * C, true},
      {"a create after the extended partition", kGrid, -1, 12 * C, true},
      {"the first logical partition", kGrid, 0, 0, true},
      {"the last logical partition", kGrid, 2, 0, true},
      {"a logical partition in the middle", kGrid, 1, 0, false},
      {"off the grid, the first logical partition", kOffGrid, 0, 0, true},
      {"off the grid, the last logical partition", kOffGrid, 1, 0, true},
      {"off the grid, a create behind the last logical partition", kOffGrid, -1, 509985, true},
      {"a create after the extended partition without a free entry", kFull, -1, 8 * C, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ResetEngineGlobals();
    glacis_test::Reset();
    TempDir here;
    std::string image = r.layout == kOffGrid ? MakeImage(here, "disk.img", {512ull << 20, OffTheGrid(), kOffTheGridFs})
                        : MakeImage(here, "disk.img",
                                    {512ull << 20, r.layout == kGrid ? TwoFreeEntries() : NoFreeEntry(), {{5, "mkswap"}}});
    const Entries before = SfdiskEntries(image);
    Start({image});
    const std::vector<uint32_t> ids = PartitionIds(1);
    const size_t primaries = r.layout == kFull ? 3 : 1;
    if (r.logical < 0) {
      // As the Create dialog opens on a free area: the engine's own choice of kind first.
      EngineCommand(ENGINE_CUR_DISK, 1);
      EngineCommand(ENGINE_CREATE, 0);
      EngineCommand(ENGINE_DISK, 1);
      EngineCommand(ENGINE_BEGIN, r.begin);
      EngineCommand(ENGINE_FS, 0);
    } else {
      // As the Convert dialog opens on the partition.
      ASSERT_GT(ids.size(), primaries + r.logical);
      EngineCommand(ENGINE_ID, ids[primaries + r.logical]);
      EngineCommand(ENGINE_CONTEXT, 0);
      EngineCommand(ENGINE_FS, EngineQuery(ENGINE_FS));
    }
    ASSERT_EQ(Error(), 0u);
    EXPECT_EQ(EngineQuery(ENGINE_IS_CONTEXT_FILLED), 1u);
    EXPECT_EQ(EngineQuery(ENGINE_IS_PRIMARY_LOCKED), r.primary ? 0u : 1u) << "the other kind is offered only where it can be made";
    EngineCommand(ENGINE_PRIMARY, 1);
    EngineCommand(ENGINE_ERROR, 0);
    EXPECT_EQ(EngineQuery(ENGINE_PRIMARY) == 1 && EngineQuery(ENGINE_IS_CONTEXT_FILLED) == 1, r.primary);
    if (r.primary && r.logical < 0) {
      EXPECT_EQ(EngineQuery(ENGINE_FULL_BEGIN), r.begin) << "the primary goes where it was asked";
    }
    EngineCommand(ENGINE_FLUSH, 0);
    EngineCommand(ENGINE_ERROR, 0);
    EXPECT_TRUE(JournalRecords().empty()) << "a dialog's context queues nothing";
    EXPECT_EQ(SfdiskEntries(image), before);
  }
}

}  // namespace

namespace {

// A logical partition at either edge of the extended one made primary and committed: the table
// is valid, the partition's entry is in the master boot record where the data was, and its file
// system is whole (e2fsck and every file's sha256 for ext2, blkid for the swap area).
TEST_F(OpContext, ALogicalPartitionMadePrimaryKeepsItsDataWhereItWas) {
  struct Row {
    const char* what;
    int logical;  // among the logicals
    uint32_t start, size;
  } rows[] = {
      {"the first logical partition, ext2", 0, 204687, 200781},
      {"the last logical partition, swap", 1, 405531, 104391},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ResetEngineGlobals();
    glacis_test::Reset();
    TempDir here;
    const std::string files = here.file("files");
    RunCommand("mkdir -p " + ShellQuote(files) + " && seq 1 20000 >" + ShellQuote(files + "/numbers.txt") +
               " && head -c 300000 /dev/urandom >" + ShellQuote(files + "/random.bin"));
    std::vector<PartitionFs> fs = kOffTheGridFs;
    fs[1].mkfs += " -d " + ShellQuote(files);
    std::string image = MakeImage(here, "demo.img", {512ull << 20, OffTheGrid(), fs});
    const std::string part = here.file("part");
    const auto judge = [&] {
      RunCommand(DdSectors(image, r.start, part, 0, r.size));
      if (r.logical == 1) return RunCommand("blkid -p -o value -s TYPE " + ShellQuote(part));
      int rc = 0;
      std::string out = RunCommand("e2fsck -fn " + ShellQuote(part) + " 2>&1", &rc);
      if (rc != 0) return "e2fsck: " + out;
      std::string sums;
      for (const char* f : {"numbers.txt", "random.bin"})
        sums += RunCommand("debugfs -R 'cat /" + std::string(f) + "' " + ShellQuote(part) + " 2>/dev/null | sha256sum");
      return sums;
    };
    const std::string before = judge();
    ASSERT_NE(before.find(r.logical == 1 ? "swap" : "  -"), std::string::npos) << before;
    ASSERT_EQ(before.find("e3b0c442"), std::string::npos) << "every file is read: " << before;
    Start({image});
    const uint32_t id = PartitionIds(1).at(1 + r.logical);
    QueueStep(u"convert", id, {{ENGINE_CONTEXT, 0}, {ENGINE_PRIMARY, 1}});
    ASSERT_EQ(Error(), 0u);
    ASSERT_EQ(PendingCount(), 1u);
    operation_runner::Commit();
    EXPECT_EQ(Error(), 0u);
    ExpectValid(image);
    bool found = false;
    for (const SfdiskEntry& e : SfdiskEntries(image)) {
      if (e.start != r.start) continue;
      found = true;
      EXPECT_LE(e.number, 4) << "a primary entry";
      EXPECT_EQ(e.size, r.size);
    }
    EXPECT_TRUE(found) << "an entry still starts where the data is";
    EXPECT_EQ(judge(), before);
  }
}

}  // namespace

namespace {

// sfdisk's usual layout on a disk that is no whole number of cylinders: the extended partition and
// its logical swap area run to the disk's last sector, past the last cylinder bound.
std::string ToTheDisksEnd() {
  auto n = [](uint64_t v) { return std::to_string(v); };
  const uint64_t end = (512ull << 20) / 512;
  return "label: dos\n"
         "start=" + n(C) + ", size=" + n(3 * C) + ", type=83\n"
         "start=" + n(6 * C) + ", size=" + n(end - 6 * C) + ", type=5\n"
         "start=" + n(6 * C + T) + ", size=" + n(end - 6 * C - T) + ", type=82\n";
}

// A step that shrinks a logical partition and then moves it to the disk's end lands where the same
// parameters answer in a dialog's context: applied one by one, the shrink must not give up the
// partition's sectors past the last cylinder bound before the move asks for them. Committed, the
// table is valid and the logical partition lies in its extended partition behind its table sector.
TEST_F(OpContext, AShrinkThenMoveToTheDisksEndLandsWhereTheDialogSaidPastTheLastCylinder) {
  const uint32_t end = (512u << 20) / 512;
  const uint32_t begin = 64 * C;  // the last cylinder start: the result ends at the disk's end
  std::string image = MakeImage(dir, "disk.img", {512ull << 20, ToTheDisksEnd(), {{5, "mkswap -L tail"}}});
  Start({image});
  const uint32_t id = PartitionIds(1).at(1);
  const std::vector<std::pair<uint32_t, uint32_t>> changes = {
      {ENGINE_CONTEXT, 0}, {ENGINE_SIZE, end - begin}, {ENGINE_BEGIN, begin}};

  // As a dialog asks it: nothing is applied until OK.
  EngineCommand(ENGINE_ID, id);
  for (auto [code, value] : changes) EngineCommand(code, value);
  ASSERT_EQ(Error(), 0u);
  ASSERT_EQ(EngineQuery(ENGINE_IS_CONTEXT_FILLED), 1u);
  const uint32_t said_begin = EngineQuery(ENGINE_FULL_BEGIN), said_size = EngineQuery(ENGINE_FULL_SIZE);
  EXPECT_EQ(said_begin, begin);
  EXPECT_EQ(said_size, end - begin);
  EngineCommand(ENGINE_FLUSH, 0);

  EXPECT_EQ(QueueStep(u"shrink and move", id, changes), 0u);
  ASSERT_EQ(PendingCount(), 1u);
  const std::vector<uint32_t> ids = PartitionIds(1);
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(Query(ids[1], ENGINE_BEGIN), said_begin + T) << "queued where the dialog said";
  EXPECT_EQ(Query(ids[1], ENGINE_SIZE), said_size - T);

  operation_runner::Commit();
  EXPECT_EQ(Error(), 0u);
  ExpectValid(image);
  const Entries after = SfdiskEntries(image);
  ASSERT_EQ(after.size(), 3u);
  const SfdiskEntry &ext = after[1], &swap = after[2];
  EXPECT_EQ(ext.type, 0x05u);
  EXPECT_EQ(swap.start, uint64_t{begin} + T);
  EXPECT_EQ(swap.start + swap.size, end);
  EXPECT_EQ(ext.start, swap.start - T) << "the extended partition starts with the moved table sector";
  EXPECT_EQ(ext.start + ext.size, end);
  EXPECT_LE(after[0].start + after[0].size, ext.start);
  EXPECT_EQ(RunCommand("blkid -p -o value -s TYPE " + ShellQuote(image) + " -O " + std::to_string(uint64_t{swap.start} * 512)),
            "swap\n");
}

}  // namespace

namespace {

// A raw partition holds only its data: asked to grow with its start kept, it ends at most with
// its data rounded to a cylinder end, primary or logical, on the grid or off it, and the extended
// partition around a logical does not grow to hold more. A swap area, whose processor makes it
// any size, takes the size asked (rounded to a cylinder end on the grid).
TEST_F(OpContext, ARawPartitionAskedToGrowEndsWithItsDataASwapAreaTakesTheSizeAsked) {
  auto n = [](uint64_t v) { return std::to_string(v); };
  constexpr uint32_t kAsked = 5 * C - 3;  // more than any data below, ending inside a cylinder
  constexpr uint32_t kOff = 2048;         // a start as today's tools place it
  struct Row {
    const char* what;
    bool logical;
    uint32_t stood;     // the table level's start for a logical, else the partition's
    uint32_t gap;       // sectors between stood and the partition
    uint32_t length;    // the partition's size
    bool swap;          // else raw (type a5)
    uint32_t expected;  // from stood to the partition's end after the commit
  } rows[] = {
      {"a raw primary on the grid", false, C, 0, kData, false, 2 * C},
      {"a raw primary off the grid", false, kOff, 0, kData, false, 2 * C - kOff},
      {"a raw logical on the grid", true, C, T, 2 * C - T, false, 2 * C},
      {"a raw logical off the grid", true, kOff, kOff, kData, false, 2 * C - kOff},
      {"a swap primary on the grid", false, C, 0, kData, true, 5 * C},
      {"a swap primary off the grid", false, kOff, 0, kData, true, kAsked},
      {"a swap logical on the grid", true, C, T, 2 * C - T, true, 5 * C},
      {"a swap logical off the grid", true, kOff, kOff, kData, true, kAsked},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // A logical is the only one of an extended partition three cylinders long from its level.
    const uint32_t begin = row.stood + row.gap, extended = 3 * C - (row.stood % C);
    const char* type = row.swap ? "82" : "a5";
    std::string layout = "label: dos\n";
    if (row.logical) layout += "start=" + n(row.stood) + ", size=" + n(extended) + ", type=5\n";
    layout += "start=" + n(begin) + ", size=" + n(row.length) + ", type=" + type + "\n";
    std::vector<PartitionFs> fs;
    if (row.swap) fs.push_back({row.logical ? 5 : 1, "mkswap"});
    TempDir here;
    const std::string image = MakeImage(here, "grow.img", {512ull << 20, layout, fs});
    Start({image});
    const std::vector<uint32_t> ids = PartitionIds(1);
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(Query(ids[0], ENGINE_FS), row.swap ? 7u : 0u);
    QueueStep(u"resize", ids[0], {{ENGINE_BEGIN, row.stood}, {ENGINE_SIZE, kAsked}});
    operation_runner::Commit();
    const Entries after = SfdiskEntries(image);
    ASSERT_EQ(after.size(), row.logical ? 2u : 1u);
    const SfdiskEntry& part = after.back();
    EXPECT_EQ(part.start, begin);
    EXPECT_EQ(part.start + part.size - row.stood, row.expected);
    if (row.logical) {
      EXPECT_EQ(after[0].start, row.stood);
      if (row.swap)
        EXPECT_GE(after[0].start + after[0].size, part.start + part.size);
      else
        EXPECT_LE(after[0].start + after[0].size, row.stood + extended) << "the extended partition does not grow";
    }
    ExpectValid(image);
    ResetEngineGlobals();
    glacis_test::Reset();
  }
}

}  // namespace
