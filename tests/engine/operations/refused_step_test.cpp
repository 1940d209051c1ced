// Steps the engine refuses while they are queued, and tables it must not write back: a refused
// step leaves the journal and later steps commit; entries past the disk's end and overlapping
// entries are shown but never written. Judged by sfdisk on sfdisk-made images.
#include <string>
#include <vector>

#include "engine/common/codes.h"
#include "engine/common/context.h"
#include "engine/model/holder.h"
#include "engine/operations/journal.h"
#include "tests/engine/interface_fixture.h"
#include "engine/interface/engine_start_testing.h"

using namespace tabulon::test;

namespace {

using Entries = std::vector<SfdiskEntry>;

class RefusedStep : public EngineOverImages {
 protected:
  void SetUp() override {
    EngineOverImages::SetUp();
    RegisterFileSystems();
  }
  // A step that places a new partition: it selects the disk instead of a holder.
  void QueueCreate(const std::vector<std::pair<uint32_t, uint32_t>>& changes) {
    QueueFramed(u"create", ENGINE_CUR_DISK, 1, changes);
  }
  uint32_t Query(uint32_t id, uint32_t code) {
    EngineCommand(ENGINE_ID, id);
    return EngineQuery(code);
  }
  // The model's partitions as (begin, size, type), begin order.
  Entries Model() {
    Entries out;
    EngineCommand(ENGINE_CUR_DISK, 1);
    EngineCommand(ENGINE_HOLDER, 0);
    for (EngineCommand(ENGINE_NEXT_DISK, 0); EngineQuery(ENGINE_HOLDER); EngineCommand(ENGINE_NEXT_DISK, 0))
      if (EngineQuery(ENGINE_IS_PARTITION))
        out.push_back(
            SfdiskEntry{0, EngineQuery(ENGINE_BEGIN), EngineQuery(ENGINE_SIZE), EngineQuery(ENGINE_TYPE), false});
    return out;
  }
  // The disk's data partitions as the model lists them.
  static Entries AsModel(const Entries& disk) {
    Entries out;
    for (const SfdiskEntry& e : disk) out.push_back(SfdiskEntry{0, e.start, e.size, e.type, false});
    return out;
  }
};

// A create larger than every free area is refused at its size; the type change queued after it
// must still reach the disk, and no trace of the create may stay in the model.
TEST_F(RefusedStep, ARefusedCreateNeitherBlocksTheCommitNorLeavesAPartition) {
  struct Row {
    const char* what;
    uint64_t disk_bytes;
    uint32_t size;
  } rows[] = {
      {"larger than the free area", 64ull << 20, 200000},
      {"the largest size on a 3 TiB disk", 3ull << 40, 0xFFFFFFFFu},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    TempDir here;
    std::string image = MakeImage(here, "disk.img",
                                  {r.disk_bytes,
                                   "label: dos\nstart=2048, size=8192, type=83\nstart=10240, size=8192, type=83\n",
                                   {}});
    Start({image});
    const std::vector<uint32_t> ids = PartitionIds(1);
    ASSERT_EQ(ids.size(), 2u);
    QueueCreate({{ENGINE_CREATE, 0},
                 {ENGINE_FS, 0},
                 {ENGINE_PRIMARY, 1},
                 {ENGINE_BEGIN, 20480},
                 {ENGINE_SIZE, r.size},
                 {ENGINE_TYPE, 0xBB}});
    QueueStep(u"type", ids[0], {{ENGINE_TYPE, 0x8E}});
    EXPECT_EQ(Error(), 0u);
    EXPECT_EQ(Query(ids[0], ENGINE_TYPE), 0x8Eu);
    EXPECT_EQ(EngineQuery(ENGINE_HISTORY_LEN), 3u) << "the refused create stayed in the journal";
    EXPECT_EQ(Model().size(), 2u) << "the refused create shows a partition";

    operation_runner::Commit();
    EXPECT_EQ(Error(), 0u);
    Entries disk = SfdiskEntries(image);
    ASSERT_EQ(disk.size(), 2u);
    EXPECT_EQ(disk[0].type, 0x8Eu);
    EXPECT_EQ(Model(), AsModel(disk));
    ResetEngineGlobals();
    glacis_test::Reset();
  }
}

const char* kTwoPrimaries = "label: dos\nstart=2048, size=8192, type=83\nstart=10240, size=8192, type=83\n";

// A refused step after others: only it leaves, the steps before it stay as they were.
TEST_F(RefusedStep, ARefusedStepAfterOthersTakesOnlyItselfOut) {
  std::string image = MakeImage(dir, "disk.img", {64ull << 20, kTwoPrimaries, {}});
  Start({image});
  const std::vector<uint32_t> ids = PartitionIds(1);
  QueueStep(u"type", ids[0], {{ENGINE_TYPE, 0x8E}});
  QueueStep(u"hide", ids[1], {{ENGINE_HIDDEN, 1}});
  const Records before = JournalRecords();
  QueueCreate({{ENGINE_CREATE, 0}, {ENGINE_FS, 0}, {ENGINE_PRIMARY, 1}, {ENGINE_BEGIN, 20480}, {ENGINE_SIZE, 200000}});
  EXPECT_EQ(JournalRecords(), before);
  EXPECT_EQ(Query(ids[0], ENGINE_TYPE), 0x8Eu);
  EXPECT_EQ(Query(ids[1], ENGINE_HIDDEN), 1u);
}

// Undo right after a refused step undoes the user's last accepted step, not the refused one
// nobody sees; redo brings it back and the commit writes both accepted steps.
TEST_F(RefusedStep, UndoRightAfterARefusedStepUndoesTheStepBeforeIt) {
  std::string image = MakeImage(dir, "disk.img", {64ull << 20, kTwoPrimaries, {}});
  Start({image});
  const std::vector<uint32_t> ids = PartitionIds(1);
  QueueStep(u"type", ids[0], {{ENGINE_TYPE, 0x8E}});
  QueueStep(u"type", ids[1], {{ENGINE_TYPE, 0x82}});
  QueueCreate({{ENGINE_CREATE, 0}, {ENGINE_FS, 0}, {ENGINE_PRIMARY, 1}, {ENGINE_BEGIN, 20480}, {ENGINE_SIZE, 200000}});
  ASSERT_TRUE(UndoRedo(false, false, 0));  // 0: the nearest step
  EXPECT_EQ(Query(ids[0], ENGINE_TYPE), 0x8Eu);
  EXPECT_EQ(Query(ids[1], ENGINE_TYPE), 0x83u) << "undo took out the refused step instead";
  EXPECT_EQ(Model().size(), 2u);
  ASSERT_TRUE(UndoRedo(true, false, 0));
  EXPECT_EQ(Query(ids[1], ENGINE_TYPE), 0x82u);
  EXPECT_EQ(Model().size(), 2u);
  operation_runner::Commit();
  EXPECT_EQ(Error(), 0u);
  Entries disk = SfdiskEntries(image);
  ASSERT_EQ(disk.size(), 2u);
  EXPECT_EQ(disk[0].type, 0x8Eu);
  EXPECT_EQ(disk[1].type, 0x82u);
  EXPECT_EQ(Model(), AsModel(disk));
}

// A refused command queued without a step mark of its own belongs to no step: the step before
// it stays queued.
TEST_F(RefusedStep, ARefusedCommandOutsideAStepLeavesTheStepsBeforeIt) {
  std::string image = MakeImage(dir, "disk.img", {64ull << 20, "label: dos\nstart=2048, size=8192, type=83\n", {}});
  Start({image});
  const uint32_t id = PartitionIds(1)[0];
  QueueStep(u"hide", id, {{ENGINE_HIDDEN, 1}});
  EngineCommand(ENGINE_TMP, 0);
  EngineCommand(ENGINE_ID, id);
  EngineCommand(ENGINE_TYPE, 0);
  EXPECT_EQ(Error(), uint32_t{kEngineTypeRefused});
  EngineCommand(ENGINE_TMP, 1);
  EngineCommand(ENGINE_FLUSH, 0);
  const Records records = JournalRecords();
  ASSERT_GE(records.size(), 3u);
  EXPECT_EQ(records[0].first, uint32_t{ENGINE_OP_MARK});
  EXPECT_EQ(records[2], std::make_pair(uint32_t{ENGINE_HIDDEN}, 1u)) << "the hide step left with the refusal";
  EXPECT_EQ(Query(id, ENGINE_HIDDEN), 1u);
}

// The little-endian word at a byte offset of the image's first sector.
void PokeWord(const std::string& image, uint64_t offset, uint32_t value) {
  PokeBytes(image, offset, {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)});
}
// Byte offsets of a primary entry's start and sector count in the master boot record.
constexpr uint64_t EntryStart(int i) { return 446 + 16 * i + 8; }
constexpr uint64_t EntryCount(int i) { return 446 + 16 * i + 12; }

constexpr uint64_t kDiskSectors = (64ull << 20) / 512;

// Each step a browser could queue on one partition; none may stay queued on a partition the
// engine must not write.
struct Attempt {
  const char* what;
  std::vector<std::pair<uint32_t, uint32_t>> changes;
};
const std::vector<Attempt>& EveryWrite() {
  static const std::vector<Attempt> attempts = {
      {"resize", {{ENGINE_CONTEXT, 0}, {ENGINE_FS, 0}, {ENGINE_SIZE, 4096}}},
      {"move", {{ENGINE_CONTEXT, 0}, {ENGINE_FS, 0}, {ENGINE_BEGIN, 40960}}},
      {"copy", {{ENGINE_COPY, 0}, {ENGINE_FS, 0}, {ENGINE_BEGIN, 40960}}},
      {"format", {{ENGINE_CONTEXT, 0}, {ENGINE_FORMAT, 7}}},
      {"wipe", {{ENGINE_WIPE, 1}}},
      {"type", {{ENGINE_TYPE, 0x8E}}},
      {"hide", {{ENGINE_HIDDEN, 1}}},
  };
  return attempts;
}

TEST_F(RefusedStep, AnEntryEndingPastTheDiskIsShownButNeverWritten) {
  std::string image = MakeImage(dir, "disk.img", {64ull << 20, kTwoPrimaries, {}});
  PokeWord(image, EntryCount(1), static_cast<uint32_t>(kDiskSectors));  // ends 10240 sectors past the end
  const std::string data = SectorsSha256(image, 10240, kDiskSectors - 10240);
  Start({image});
  EngineCommand(ENGINE_CUR_DISK, 1);
  EXPECT_EQ(EngineQuery(ENGINE_DISK_UNSUP), 0u) << "the other partition may still change";
  const std::vector<uint32_t> ids = PartitionIds(1);
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(Query(ids[0], ENGINE_STRUCT_ERRS), 0u);
  EXPECT_EQ(Query(ids[1], ENGINE_STRUCT_ERRS), uint32_t{kHolderPastEnd}) << "shown with the reason";
  EXPECT_EQ(Query(ids[1], ENGINE_SIZE), kDiskSectors);
  for (const Attempt& a : EveryWrite()) {
    SCOPED_TRACE(a.what);
    EngineCommand(ENGINE_ID, ids[1]);
    EngineCommand(ENGINE_TMP, 0);
    EngineCommand(ENGINE_OP_MARK, EngineStepName(u"step"));
    EngineCommand(ENGINE_ID, ids[1]);
    EngineCommand(a.changes[0].first, a.changes[0].second);
    EXPECT_EQ(Error(), uint32_t{kEngineReadOnlyDisk});
    for (size_t i = 1; i < a.changes.size(); ++i) EngineCommand(a.changes[i].first, a.changes[i].second);
    EngineCommand(ENGINE_TMP, 1);
    EngineCommand(ENGINE_FLUSH, 0);
    EXPECT_EQ(EngineQuery(ENGINE_HISTORY_LEN), 0u) << "the refused step stayed queued";
  }
  // The other partition still changes, and the long entry is left as it was.
  QueueStep(u"type", ids[0], {{ENGINE_TYPE, 0x8E}});
  operation_runner::Commit();
  EXPECT_EQ(Error(), 0u);
  EXPECT_EQ(EngineQuery(ENGINE_HISTORY_LEN), 0u);
  EXPECT_EQ(Query(ids[0], ENGINE_TYPE), 0x8Eu);
  EXPECT_EQ(Query(ids[1], ENGINE_SIZE), kDiskSectors);
  EXPECT_EQ(SectorsSha256(image, 10240, kDiskSectors - 10240), data);
}

TEST_F(RefusedStep, AnEntryStartingPastTheDiskMakesTheDiskUnsupported) {
  std::string image = MakeImage(dir, "disk.img", {64ull << 20, kTwoPrimaries, {}});
  PokeWord(image, EntryStart(1), static_cast<uint32_t>(kDiskSectors + 2048));
  Start({image});
  EngineCommand(ENGINE_CUR_DISK, 1);
  EXPECT_NE(EngineQuery(ENGINE_DISK_UNSUP), 0u);
}

// Primary entries sharing sectors, as sfdisk -V refuses them: the disk is shown, each of the
// two carries the overlap mark, and no step on it is queued or written.
TEST_F(RefusedStep, OverlappingEntriesAreShownAndNothingIsWritten) {
  struct Row {
    const char* what;
    const char* layout;
    uint64_t offset;  // the word poked, and its value
    uint32_t value;
  } rows[] = {
      {"two primaries", kTwoPrimaries, EntryStart(1), 6144},
      {"a primary over the extended partition",
       "label: dos\nstart=2048, size=8192, type=83\nstart=20480, size=20480, type=5\nstart=22528, size=4096, type=83\n",
       EntryCount(0), 22528},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    TempDir here;
    std::string image = MakeImage(here, "disk.img", {64ull << 20, r.layout, {}});
    PokeWord(image, r.offset, r.value);
    int rc = 0;
    const std::string judged = RunCommand("sfdisk -V " + ShellQuote(image) + " 2>&1", &rc);
    ASSERT_NE(judged.find("overlaps"), std::string::npos) << "the judge accepts the table: " << judged;
    const std::string whole = SectorsSha256(image, 0, kDiskSectors);
    Start({image});
    EngineCommand(ENGINE_CUR_DISK, 1);
    EXPECT_NE(EngineQuery(ENGINE_DISK_UNSUP), 0u);
    const std::vector<uint32_t> ids = PartitionIds(1);
    ASSERT_GE(ids.size(), 2u) << "the disk is shown";
    for (uint32_t id : {ids[0], ids.back()})
      EXPECT_EQ(Query(id, ENGINE_STRUCT_ERRS) & kHolderOverlaps, uint32_t{kHolderOverlaps})
          << "both entries are marked";
    for (const Attempt& a : EveryWrite()) {
      SCOPED_TRACE(a.what);
      QueueStep(u"step", ids[0], a.changes);
      EXPECT_EQ(EngineQuery(ENGINE_HISTORY_LEN), 0u) << "the refused step stayed queued";
    }
    QueueCreate({{ENGINE_CREATE, 0}, {ENGINE_FS, 0}, {ENGINE_PRIMARY, 1}, {ENGINE_SIZE, 4096}});
    EXPECT_EQ(EngineQuery(ENGINE_HISTORY_LEN), 0u);
    operation_runner::Commit();
    EXPECT_EQ(SectorsSha256(image, 0, kDiskSectors), whole);
    ResetEngineGlobals();
    glacis_test::Reset();
  }
}

}  // namespace
