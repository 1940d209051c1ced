// The first path from click to disk: operations queued through the numbered interface in the
// browser's frame, seen in the pending list, undone, redone and committed onto sfdisk-made
// images, judged by sfdisk and cmp; failing sectors and refused volume locks during the commit.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/common/clock.h"
#include "engine/model/computer.h"
#include "engine/common/context.h"
#include "engine/model/disk.h"
#include "engine/common/hooks.h"
#include "tests/engine/interface_fixture.h"
#include "engine/interface/engine_start_testing.h"

using namespace tabulon::test;

namespace {

// The engine's clock during these tests. Starting at zero in SetUp, it moves only when it is read:
// the first reading gives 100, the second 200, so elapsed times do not depend on how fast the
// machine is.
uint64_t fake_now = 0;
uint64_t FakeClock() { return fake_now += 100; }

// Two primaries, an extended partition with two logicals; no FAT types, so re-deriving the
// LBA forms of the types changes nothing on its own.
const char* kLayout =
    "label: dos\n"
    "start=2048, size=4096, type=83, bootable\n"
    "start=8192, size=8192, type=7\n"
    "start=20480, size=10240, type=5\n"
    "start=22528, size=2048, type=82\n"
    "start=26624, size=4096, type=83\n";

// One sector costs exactly 1 ms, so an estimate reads in sectors.
constexpr uint64_t kSectorPerMs = 512 * 1000;

// Compares count sectors of the image, from sector first on, with the beginning of other, by
// running cmp with a byte limit and a skip for the image alone. First 8192 and count 8192 become
// 4194304 bytes at offset 4194304. Only exit code 0 counts as equal, so a cmp that cannot read a
// file also gives false. /dev/zero never runs out, whatever the count.
bool RegionIs(const std::string& image, uint64_t first, uint64_t count, const char* other) {
  int code = 0;
  RunCommand("cmp -s -n " + std::to_string(count * 512) + " -i " + std::to_string(first * 512) + ":0 " +
                 ShellQuote(image) + " " + other,
             &code);
  return code == 0;
}

// Fills sectors with a pattern that later checks can tell from a wipe. The bytes run 1, 8, 15 and
// so on modulo 256, so no scribbled sector is all zeros, and the first byte of the region is 1,
// which is neither 0x00 nor 0xFF, the two wipe patterns.
void Scribble(const std::string& image, uint64_t first, uint64_t count) {
  std::vector<uint8_t> bytes(count * 512);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
  PokeBytes(image, first * 512, bytes);
}

// Fixture for commits onto image files: it puts the fake clock under the engine, gives the disks a
// known speed and reads the pending list back through the numbered commands and queries.
class Commit : public EngineOverImages {
 protected:
  void SetUp() override {
    EngineOverImages::SetUp();
    fake_now = 0;
    SetEngineClock(&FakeClock);
  }
  void TearDown() override {
    // The fake clock is taken out before the base class tears down, the reverse of the order in
    // SetUp.
    SetEngineClock(nullptr);
    EngineOverImages::TearDown();
  }
  // Starts the engine and then sets the same speed on each disk. The speeds can be set only after
  // Start, because the walk goes over the disks it has made. Tests that compare durations with
  // sector counts rely on this and must start through here.
  void StartOn(const std::vector<std::string>& images) {
    Start(images);
    for (stddisk* d = NextDisk(nullptr); d; d = NextDisk(d)) d->speed = kSectorPerMs;
  }
  // One pending operation as the interface reports it. The begin is the one the partition had
  // before the operation, so it can still be checked for a partition that the operation deletes.
  struct Planned {
    uint32_t code, duration, begin_before, parameter;
  };
  // Walks the pending operations with the interface's own cursor and copies each one out.
  // Operation mode is on only during the walk and is switched off before returning, so that later
  // queries such as those in TypeOf read the model's partitions. An empty result means nothing is
  // waiting to be committed.
  std::vector<Planned> PendingList() {
    std::vector<Planned> out;
    EngineCommand(ENGINE_OP_MODE, 1);
    // Command value 0 puts the cursor on the first operation and 1 moves it on; a query of 0 ends
    // the walk, so an empty list never enters the body.
    for (EngineCommand(ENGINE_OP_NEXT, 0); EngineQuery(ENGINE_OP_NEXT); EngineCommand(ENGINE_OP_NEXT, 1)) {
      EngineCommand(ENGINE_OP_PART, 0);
      out.push_back({EngineQuery(ENGINE_OP_CODE), EngineQuery(ENGINE_OP_DURATION), EngineQuery(ENGINE_BEGIN),
                     EngineQuery(ENGINE_PARAMETER)});
    }
    // The length the engine reports must agree with the number of operations the walk met.
    EXPECT_EQ(EngineQuery(ENGINE_OP_LEN), out.size());
    EngineCommand(ENGINE_OP_MODE, 0);
    return out;
  }
  // Reads a partition's type from the model, not from the disk, so a queued type change shows here
  // before it is committed. The partition stays selected afterwards.
  uint32_t TypeOf(uint32_t id) {
    EngineCommand(ENGINE_ID, id);
    return EngineQuery(ENGINE_TYPE);
  }
};

using Entries = std::vector<SfdiskEntry>;

// Each row queues one step on a fresh image, checks how it is planned, takes it back and forward
// again, and commits it. The result is compared with the sfdisk listing from before the step,
// edited by hand, so an unwanted change to any other entry fails the row too.
TEST_F(Commit, QueuedStepsReachTheImageExactly) {
  // Table levels of the layout: the master boot record and one per logical partition.
  const uint32_t kTables = 3;
  struct Row {
    const char* what;
    const char* layout;
    size_t partition;  // index among the data partitions, begin order
    std::vector<std::pair<uint32_t, uint32_t>> changes;
    uint32_t code;
    // Rows that rewrite tables expect four sectors for each table level, 4 * 3 = 12 on this
    // layout. Setting the active flag expects 2, however many logical partitions there are.
    uint32_t sectors;  // the estimate in sectors
    // Turns the listing read before the step into the one expected after it.
    std::function<void(Entries&)> edit;
  };
  // The same layout as kLayout, except that the partition at 8192 already has the hidden type:
  // 0x17 is 0x07 with 0x10 added.
  const char* hidden_layout =
      "label: dos\nstart=2048, size=4096, type=83, bootable\nstart=8192, size=8192, type=17\n"
      "start=20480, size=10240, type=5\nstart=22528, size=2048, type=82\nstart=26624, size=4096, type=83\n";
  // Looks entries up by start sector, because their numbers and positions can change. The edits
  // use the result without checking for end, so a row may name only starts that its layout
  // contains.
  auto find = [](Entries& e, uint64_t start) {
    return std::find_if(e.begin(), e.end(), [&](const SfdiskEntry& x) { return x.start == start; });
  };
  Row rows[] = {
      {"hide", kLayout, 1, {{ENGINE_HIDDEN, 1}}, ENGINE_HIDDEN, 4 * kTables,
       [&](Entries& e) { find(e, 8192)->type = 0x17; }},
      {"unhide", hidden_layout, 1, {{ENGINE_HIDDEN, 0}}, ENGINE_HIDDEN, 4 * kTables,
       [&](Entries& e) { find(e, 8192)->type = 0x07; }},
      {"type of a logical", kLayout, 3, {{ENGINE_TYPE, 0x8E}}, ENGINE_TYPE, 4 * kTables,
       [&](Entries& e) { find(e, 26624)->type = 0x8E; }},
      {"active", kLayout, 1, {{ENGINE_ACTIVE, 1}}, ENGINE_ACTIVE, 2,
       [&](Entries& e) {
         // Only one entry may carry the boot flag: making the partition at 8192 active has to
         // clear the flag that the layout gave to the one at 2048.
         find(e, 2048)->bootable = false;
         find(e, 8192)->bootable = true;
       }},
      {"entry index", kLayout, 1, {{ENGINE_INDEX, 3}}, ENGINE_INDEX, 4 * kTables,
       [&](Entries& e) {
         // The interface counts table entries from 0 and sfdisk from 1, so index 3 is partition 4.
         // The listing is ordered by number, so the entry moves behind the extended partition,
         // number 3, although it begins before it on the disk; without the sort the comparison
         // would fail.
         find(e, 8192)->number = 4;
         std::sort(e.begin(), e.end(), [](auto& a, auto& b) { return a.number < b.number; });
       }},
      {"delete a primary", kLayout, 1, {{ENGINE_DELETE, 0}}, ENGINE_DELETE, 4 * kTables,
       [&](Entries& e) { e.erase(find(e, 8192)); }},
      {"delete a logical", kLayout, 2, {{ENGINE_DELETE, 0}}, ENGINE_DELETE, 4 * kTables,
       [&](Entries& e) {
         // The chain now begins at the remaining logical's own table, and the extended
         // partition of the master boot record follows it.
         e.erase(find(e, 22528));
         // Logical partitions are numbered along the chain from 5, so the remaining one moves from
         // 6 to 5. The extended partition keeps its end at 20480 + 10240 = 30720; beginning at
         // 24576 it is 30720 - 24576 = 6144 sectors long.
         find(e, 26624)->number = 5;
         auto ext = find(e, 20480);
         ext->start = 24576;
         ext->size = 6144;
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir here;
    std::string image = MakeImage(here, "disk.img", {64ull << 20, row.layout, {}});
    Entries expected = SfdiskEntries(image);
    row.edit(expected);
    StartOn({image});
    std::vector<uint32_t> ids = PartitionIds(1);
    ASSERT_EQ(ids.size(), 4u);
    // The extended partition is not among the ids: indexes 0 to 3 stand for the partitions at
    // 2048, 8192, 22528 and 26624, so index 2 is the first logical.
    const uint32_t id = ids[row.partition];
    EngineCommand(ENGINE_ID, id);
    // Read before the step is queued, since a queued step shows in the model at once and a deleted
    // partition could not be asked for its begin any more.
    const uint32_t begin = EngineQuery(ENGINE_BEGIN);

    QueueStep(u"step", id, row.changes);
    // One queued step takes three history entries; tests that queue two steps expect 6.
    EXPECT_EQ(EngineQuery(ENGINE_HISTORY_LEN), 3u);
    std::vector<Planned> pending = PendingList();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].code, row.code);
    EXPECT_EQ(pending[0].duration, row.sectors);
    EXPECT_EQ(pending[0].begin_before, begin);

    // The first argument chooses undo (false) or redo (true). With the second false a single step
    // is taken; the tests further down pass true to go over both queued steps at once.
    ASSERT_TRUE(UndoRedo(false, false, 0));
    EXPECT_EQ(EngineQuery(ENGINE_HISTORY_LEN), 3u) << "undo only moves the cursor";
    EXPECT_TRUE(PendingList().empty());
    ASSERT_TRUE(UndoRedo(true, false, 0));
    EXPECT_EQ(PendingList().size(), 1u);

    operation_runner::Commit();
    EXPECT_EQ(Error(), 0u);
    // A commit that succeeds empties the history, so there is nothing left to undo; one that fails
    // leaves it as it was.
    EXPECT_EQ(EngineQuery(ENGINE_HISTORY_LEN), 0u);
    EXPECT_EQ(SfdiskEntries(image), expected);
    // The next row starts a new engine on another image as disk 1, so neither the engine's globals
    // nor the simulated drives may carry anything over from this row.
    ResetEngineGlobals();
    glacis_test::Reset();
  }
}

// The hook is a plain function without a context argument, so what it watches and what it has seen
// are kept in these globals. The test must set them before it installs the hook.
std::vector<uint8_t> first_bytes;
std::string watched_image;
uint64_t watched_offset = 0;
uint32_t last_done = 0, last_total = 0, progress_calls = 0;
// Reads the first byte of the watched region from the image at each progress call and notes it
// when it differs from the last one noted. Three passes thus leave 00, FF, 00, however often
// progress is reported within a pass. A call before the first write would note the scribbled 1 and
// fail the comparison.
int RecordProgress(uint32_t done, uint32_t total) {
  ++progress_calls;
  EXPECT_GE(done, last_done) << "progress never goes back";
  last_done = done;
  last_total = total;
  uint8_t b = PeekBytes(watched_image, watched_offset, 1)[0];
  if (first_bytes.empty() || first_bytes.back() != b) first_bytes.push_back(b);
  return 0;
}

// Checks a wipe from three sides: the order of its patterns as seen on the image, the sectors
// counted by the engine and by the simulated drive, and the progress it reports.
TEST_F(Commit, WipeWritesItsPassesAndTheCountersMatchTheEstimate) {
  struct Row {
    uint32_t passes;
    // The expected first bytes, one for each pass. The last pass writes zeros in each row, which
    // is why the finished region can be compared with /dev/zero whatever the number of passes.
    std::vector<uint8_t> patterns;
  } rows[] = {{1, {0x00}}, {2, {0xFF, 0x00}}, {3, {0x00, 0xFF, 0x00}}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.passes);
    TempDir here;
    std::string image = MakeImage(here, "disk.img", {64ull << 20, kLayout, {}});
    Scribble(image, 8192, 8192);
    Entries before = SfdiskEntries(image);
    StartOn({image});
    std::vector<uint32_t> ids = PartitionIds(1);
    QueueStep(u"wipe", ids[1], {{ENGINE_WIPE, row.passes}});
    std::vector<Planned> pending = PendingList();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].code, ENGINE_WIPE);
    EXPECT_EQ(pending[0].parameter, row.passes);

    EngineCommand(ENGINE_CUR_DISK, 1);
    // Both counters already hold earlier writes, if any, so only their growth over the commit is
    // compared. The engine keeps the first and the simulated drive the second, so a miscount in
    // the engine cannot hide itself.
    const uint32_t writes = EngineQuery(ENGINE_DISK_COUNTER_WRITE);
    const uint64_t judged = glacis_test::DriveCounters(1).sectors_written;
    first_bytes.clear();
    watched_image = image;
    watched_offset = 8192 * 512;
    // The previous row ended with progress at its total. Without this reset the first call of the
    // next row would look like progress going back.
    last_done = last_total = progress_calls = 0;
    SetProgressHook(&RecordProgress);
    operation_runner::Commit();
    SetProgressHook(nullptr);
    EXPECT_EQ(Error(), 0u);
    EXPECT_EQ(first_bytes, row.patterns);
    EXPECT_TRUE(RegionIs(image, 8192, 8192, "/dev/zero"));
    EXPECT_EQ(SfdiskEntries(image), before);
    // The work estimate counts exactly the sectors the wipe writes; progress ends at its total.
    EngineCommand(ENGINE_CUR_DISK, 1);
    EXPECT_EQ(EngineQuery(ENGINE_DISK_COUNTER_WRITE) - writes, pending[0].duration);
    EXPECT_EQ(glacis_test::DriveCounters(1).sectors_written - judged, pending[0].duration);
    // Progress is counted in units of two sectors, and the total is 8192 / 2 = 4096 for one, two
    // or three passes alike: it follows the size of the partition, not the number of passes.
    EXPECT_EQ(last_total, 8192u / 2);
    EXPECT_EQ(last_done, last_total);
    ResetEngineGlobals();
    glacis_test::Reset();
  }
}

// A free area at the disk's end wiped the way the browser queues it: the area found by a sector in
// its middle, then found again by its first sector when the step is queued. The area begins on a
// track within one track after the last volume and ends on the last whole cylinder (255 heads, 63
// sectors); the sectors before that track and the last partial cylinder belong to no area, so the
// wipe leaves them, the volumes and the table exactly as they were.
TEST_F(Commit, WipingTheFreeAreaAtTheDiskEndWritesEveryOneOfItsSectorsAndNothingElse) {
  // 64 MiB are 131072 sectors and a cylinder has 16065. Eight whole cylinders fit, so the area
  // ends at 128520 and the last 2552 sectors lie outside it.
  constexpr uint64_t kDiskSectors = (64ull << 20) / 512, kCylinder = 255 * 63;
  constexpr uint64_t kAreaEnd = kDiskSectors / kCylinder * kCylinder;
  struct Row {
    const char* name;
    const char* layout;
    std::vector<std::pair<uint64_t, uint64_t>> volumes;  // first sector and count of each volume's data
    // 2048 + 32768 = 34816 lies inside a track, so the area can begin only at the next one, 553 *
    // 63 = 34839. 2048 + 30019 = 32067 is exactly 509 * 63, the case where the volume's end is
    // itself the start of a track.
    uint64_t after_volumes;                              // the first sector no volume uses
  } rows[] = {
      {"after a primary", "label: dos\nstart=2048, size=32768, type=83\n", {{2048, 32768}}, 34816},
      {"after a primary ending on a track", "label: dos\nstart=2048, size=30019, type=83\n", {{2048, 30019}}, 32067},
      {"after the extended partition", kLayout, {{2048, 4096}, {8192, 8192}, {22528, 2048}, {26624, 4096}}, 30720},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir here;
    std::string image = MakeImage(here, "disk.img", {64ull << 20, row.layout, {}});
    for (auto [first, count] : row.volumes) Scribble(image, first, count);
    // Everything behind the volumes gets the pattern, including the sectors that belong to no
    // area, so a wipe that reaches too far or stops short shows up in the contents.
    Scribble(image, row.after_volumes, kDiskSectors - row.after_volumes);
    const Entries table = SfdiskEntries(image);
    const std::string tail = SectorsSha256(image, kAreaEnd, kDiskSectors - kAreaEnd);
    StartOn({image});

    EngineCommand(ENGINE_CUR_DISK, 1);
    // For the first row this is (34816 + 131072) / 2 = 82944, well inside the free area.
    EngineCommand(ENGINE_FIND_INTERIOR, static_cast<uint32_t>((row.after_volumes + kDiskSectors) / 2));
    // A holder of 0 would mean that nothing was found there. The next check makes sure that what
    // was found is free space, not a partition.
    ASSERT_NE(EngineQuery(ENGINE_HOLDER), 0u);
    ASSERT_EQ(EngineQuery(ENGINE_IS_PARTITION), 0u);
    const uint32_t begin = EngineQuery(ENGINE_BEGIN), size = EngineQuery(ENGINE_SIZE);
    EngineCommand(ENGINE_FLUSH, 0);
    ASSERT_EQ(begin % 63, 0u);
    ASSERT_GE(begin, row.after_volumes);
    ASSERT_LE(begin, row.after_volumes + 63);
    ASSERT_EQ(uint64_t{begin} + size, kAreaEnd);
    // Taken only now because begin has just become known, but still before the commit. It covers
    // the table, the volumes and the gap in front of the area.
    const std::string head = SectorsSha256(image, 0, begin);

    // The changes are applied in order: the search has to come first, because it selects the area
    // that the wipe then acts on.
    ASSERT_EQ(QueueFramed(u"wipe", ENGINE_CUR_DISK, 1, {{ENGINE_FIND_INTERIOR, begin}, {ENGINE_WIPE, 1}}), 0u);
    std::vector<Planned> pending = PendingList();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].code, ENGINE_WIPE);
    // One pass over the area costs one write for each of its sectors and nothing for tables, since
    // wiping free space changes no entry.
    EXPECT_EQ(pending[0].duration, size);
    operation_runner::Commit();
    EXPECT_EQ(Error(), 0u);
    EXPECT_TRUE(RegionIs(image, begin, size, "/dev/zero"));
    EXPECT_EQ(SectorsSha256(image, 0, begin), head);
    EXPECT_EQ(SectorsSha256(image, kAreaEnd, kDiskSectors - kAreaEnd), tail);
    EXPECT_EQ(SfdiskEntries(image), table);
    ResetEngineGlobals();
    glacis_test::Reset();
  }
}

// Clears the same image twice. The first time no passes are asked for, so only the partitions go
// and the data remains; the second time one pass overwrites the whole disk, the table included.
TEST_F(Commit, ClearDiskLeavesAnEmptyTableOrAWipedDisk) {
  std::string image = MakeImage(dir, "disk.img", {16ull << 20, kLayout, {}});
  Scribble(image, 2048, 64);
  StartOn({image});
  QueueDiskStep(u"clear", 1, {{ENGINE_CLEAR_DISK, 0}});
  EXPECT_EQ(EngineQuery(ENGINE_HISTORY_LEN), 3u);
  EXPECT_TRUE(PartitionIds(1).empty()) << "the model shows the cleared disk at once";
  operation_runner::Commit();
  EXPECT_EQ(Error(), 0u);
  int code = 0;
  std::string dump = RunCommand("sfdisk -d " + ShellQuote(image), &code);
  EXPECT_EQ(code, 0) << dump;
  EXPECT_NE(dump.find("label: dos"), std::string::npos) << dump;
  // No entry describes any sectors (an empty entry that keeps a boot byte is listed by sfdisk
  // with size 0 and type 0).
  for (const SfdiskEntry& e : SfdiskEntries(image)) {
    EXPECT_EQ(e.size, 0u) << dump;
    EXPECT_EQ(e.type, 0u) << dump;
  }
  EXPECT_FALSE(RegionIs(image, 2048, 64, "/dev/zero")) << "without passes the data stays";
  // The second half needs an engine that reads the disk as the first commit left it, not the model
  // and history of the first run.
  ResetEngineGlobals();
  glacis_test::Reset();

  StartOn({image});
  QueueDiskStep(u"clear", 1, {{ENGINE_CLEAR_DISK, 1}});
  std::vector<Planned> pending = PendingList();
  ASSERT_EQ(pending.size(), 1u);
  const uint64_t sectors = (16ull << 20) / 512;
  // Every sector once, and the table written before the wipe.
  EXPECT_EQ(pending[0].duration, sectors + 1);
  // The image has 32768 sectors and the plan is 32769, because sector 0 is written twice: once as
  // a table, once by the wipe. The drive's own count has to show that extra write.
  const uint64_t judged = glacis_test::DriveCounters(1).sectors_written;
  operation_runner::Commit();
  EXPECT_EQ(Error(), 0u);
  EXPECT_EQ(glacis_test::DriveCounters(1).sectors_written - judged, pending[0].duration);
  // The range begins at sector 0, so the table written first must be gone as well; were the two
  // writes the other way round, it would survive.
  EXPECT_TRUE(RegionIs(image, 0, sectors, "/dev/zero"));
}

// Disks are numbered from 1 in the order given to StartOn, so the step acts on disk 2, the target,
// and its value 1 names the source.
TEST_F(Commit, CopyMasterBootRecordTakesTheSourcesBootCode) {
  std::string source = MakeImage(dir, "source.img", {16ull << 20, kLayout, {}});
  std::string target = MakeImage(dir, "target.img", {8ull << 20, "label: dos\nstart=2048, size=4096, type=83\n", {}});
  std::vector<uint8_t> code(440);
  for (size_t i = 0; i < code.size(); ++i) code[i] = static_cast<uint8_t>(0xA0 ^ i);
  PokeBytes(source, 0, code);
  Entries target_table = SfdiskEntries(target);
  // The 66 bytes from 446 on are the four table entries of 16 bytes and the two signature bytes
  // that end the sector.
  std::vector<uint8_t> target_tail = PeekBytes(target, 446, 66);
  StartOn({source, target});
  QueueDiskStep(u"copy mbr", 2, {{ENGINE_COPY_MBR, 1}});
  std::vector<Planned> pending = PendingList();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].code, ENGINE_COPY_MBR);
  operation_runner::Commit();
  EXPECT_EQ(Error(), 0u);
  // The comparison reaches beyond the 440 bytes of code set above: the disk signature and the two
  // bytes after it, 440 to 445, are taken from the source as well.
  EXPECT_EQ(PeekBytes(target, 0, 446), PeekBytes(source, 0, 446));
  EXPECT_EQ(PeekBytes(target, 446, 66), target_tail) << "the target keeps its own table";
  EXPECT_EQ(SfdiskEntries(target), target_table);
}

// A source whose master boot record carries the checksummed record (the boot manager's location,
// bytes 426-439) gives its boot code only: the target keeps bytes 426 on, its own record and
// table with them.
TEST_F(Commit, CopyMasterBootRecordFromASourceWithTheRecordKeepsTheTargetsRecord) {
  std::string source = MakeImage(dir, "source.img", {16ull << 20, kLayout, {}});
  std::string target = MakeImage(dir, "target.img", {8ull << 20, "label: dos\nstart=2048, size=4096, type=83\n", {}});
  std::vector<uint8_t> code(440);
  for (size_t i = 0; i < 426; ++i) code[i] = static_cast<uint8_t>(0x5A ^ i);
  // The short form: location sector 0, no real types, drive 0, length 14 at 438, summing to 0.
  std::fill(code.begin() + 426, code.end(), 0);
  code[438] = 14;
  // 14 + 242 = 256, which is 0 in a byte; the other bytes from 426 to 439 are zero, so these two
  // alone settle the checksum.
  code[437] = static_cast<uint8_t>(0x100 - 14);
  PokeBytes(source, 0, code);
  std::vector<uint8_t> target_tail(66 + 20);
  // Bytes 426 to 445 of the target get values of their own, C0 to D3, so that a copy running past
  // 426 would be noticed.
  for (size_t i = 0; i < 20; ++i) target_tail[i] = static_cast<uint8_t>(0xC0 + i);
  PokeBytes(target, 426, std::vector<uint8_t>(target_tail.begin(), target_tail.begin() + 20));
  // Read back from the image, so that the 86 bytes hold both the 20 marked ones and the table that
  // sfdisk wrote after them.
  target_tail = PeekBytes(target, 426, 86);
  Entries target_table = SfdiskEntries(target);
  StartOn({source, target});
  QueueDiskStep(u"copy mbr", 2, {{ENGINE_COPY_MBR, 1}});
  operation_runner::Commit();
  EXPECT_EQ(Error(), 0u);
  EXPECT_EQ(PeekBytes(target, 0, 426), PeekBytes(source, 0, 426));
  EXPECT_EQ(PeekBytes(target, 426, 86), target_tail) << "the target keeps its record and its table";
  EXPECT_EQ(SfdiskEntries(target), target_table);
}

TEST_F(Commit, CopyMasterBootRecordReportsAnUnreadableSource) {
  std::string source = MakeImage(dir, "source.img", {16ull << 20, kLayout, {}});
  std::string target = MakeImage(dir, "target.img", {8ull << 20, "label: dos\nstart=2048, size=4096, type=83\n", {}});
  std::vector<uint8_t> before = PeekBytes(target, 0, 512);
  StartOn({source, target});
  QueueDiskStep(u"copy mbr", 2, {{ENGINE_COPY_MBR, 1}});
  // The sector is made to fail only after the start and the queueing, which therefore still find
  // the source readable; the failure meets the commit alone.
  glacis_test::AddBadSector(1, 0);
  operation_runner::Commit();
  EXPECT_EQ(Error(), static_cast<uint32_t>(kEngineApplyFailed));
  EXPECT_EQ(EngineQuery(ENGINE_RESIZER_ERROR), 3u) << "read error";
  EXPECT_EQ(PeekBytes(target, 0, 512), before);
  EXPECT_EQ(EngineQuery(ENGINE_HISTORY_LEN), 3u) << "the failed step stays queued";
}

// What the engine passed when it asked about a failed transfer: the disk, whether it was reading
// or writing, and the sector.
struct io_question {
  uint32_t disk;
  int op;
  uint64_t sector;
};
std::vector<io_question> questions;
int io_answer = kIoAbort;
// Notes the question and gives the answer the row has chosen, the same one however often it is
// asked.
int AnswerIoError(uint32_t disk, int op, uint64_t sector) {
  questions.push_back({disk, op, sector});
  return io_answer;
}

// Queues a wipe with failing sectors and a type change behind it. The type change shows whether
// the commit went on after the wipe: it may reach the disk only if every sector of the wipe was
// written.
TEST_F(Commit, FailingSectorsAskAndTheAnswerDecides) {
  struct Row {
    const char* what;
    int answer;
    std::vector<uint64_t> bad;
    // How many times the sector fails before it works again. The count is not the number of
    // questions: the retry row has two failures but expects one question.
    uint32_t fail_times;
    // Answering ignore all settles the later sector too, so two failing sectors still bring one
    // question.
    size_t questions;
    bool done;  // the commit went through
    // The commit ended on the sectors let go: its error names them (empty: it did not).
    const char* unwritten;
  } rows[] = {
      {"retry", kIoRetry, {8300}, 2, 1, true, ""},
      {"skip", kIoSkip, {8300}, glacis_test::kAlways, 1, false, "1 sector of {}, in the partition at sector 8192, was "
       "not written: the disk failed to write it and it was ignored. Sectors not written: 8300."},
      {"ignore all", kIoIgnoreAll, {8300, 9000}, glacis_test::kAlways, 1, false, "2 sectors of {}, in the partition at "
       "sector 8192, were not written: the disk failed to write them and they were ignored. Sectors not written: 8300, "
       "9000."},
      {"cancel", kIoAbort, {8300}, glacis_test::kAlways, 1, false, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir here;
    std::string image = MakeImage(here, "disk.img", {64ull << 20, kLayout, {}});
    Scribble(image, 8192, 8192);
    Entries before = SfdiskEntries(image);
    StartOn({image});
    std::vector<uint32_t> ids = PartitionIds(1);
    QueueStep(u"wipe", ids[1], {{ENGINE_WIPE, 1}});
    QueueStep(u"type", ids[3], {{ENGINE_TYPE, 0x8E}});
    for (uint64_t s : row.bad) glacis_test::AddBadSector(1, s, row.fail_times);
    questions.clear();
    io_answer = row.answer;
    SetIoErrorHook(&AnswerIoError);
    operation_runner::Commit();
    SetIoErrorHook(nullptr);
    // Stops the test on a wrong count, since the lines below read the first question and there may
    // be none.
    ASSERT_EQ(questions.size(), row.questions);
    EXPECT_EQ(questions[0].disk, 1u);
    EXPECT_EQ(questions[0].op, kOpWrite);
    EXPECT_EQ(questions[0].sector, 8300u);
    Entries after = SfdiskEntries(image);
    if (row.done) {
      EXPECT_EQ(Error(), 0u);
      EXPECT_EQ(EngineQuery(ENGINE_HISTORY_LEN), 0u);
      // The last entry in sfdisk's order is the second logical, the partition the type step was
      // queued on.
      EXPECT_EQ(after[after.size() - 1].type, 0x8Eu);
      for (uint64_t s : row.bad) {
        bool written = RegionIs(image, s, 1, "/dev/zero");
        EXPECT_EQ(written, row.fail_times != glacis_test::kAlways) << s;
        (void)written;
      }
      EXPECT_TRUE(RegionIs(image, 8192, 100, "/dev/zero"));
      // The partition ends at 8192 + 8192 = 16384. From 9001, the sector after the second bad one,
      // 8192 - 809 = 7383 sectors are left up to there.
      EXPECT_TRUE(RegionIs(image, 9001, 8192 - 809, "/dev/zero"));
    } else {
      // Read first: every query sets the error it reads.
      const uint32_t error = Error();
      size_t length = 0;
      const auto* text = static_cast<const char*>(EngineTextBytes(EngineQuery(ENGINE_RESIZER_ERROR_TEXT), &length));
      if (*row.unwritten) {
        // A sector let go is never taken as written: the step is not done, and its error says
        // how many sectors of which disk and partition were not written, and which.
        std::string want = row.unwritten;
        // The image path is known only at run time, so the expected text carries a placeholder for
        // it.
        want.replace(want.find("{}"), 2, image);
        EXPECT_EQ(error, static_cast<uint32_t>(kEngineApplyFailed));
        EXPECT_EQ(EngineQuery(ENGINE_RESIZER_ERROR), 0x26u);
        EXPECT_EQ(text ? std::string(text) : std::string(), want);
        for (uint64_t s : row.bad) EXPECT_FALSE(RegionIs(image, s, 1, "/dev/zero")) << s;
      } else {
        // A cancelled write ends the wipe itself, so its error code differs from the one above,
        // where the wipe ran to its end with sectors missing.
        EXPECT_EQ(error, static_cast<uint32_t>(kEngineWipeFailed));
        // The error names the disk that failed the write, and where.
        EXPECT_EQ(EngineQuery(ENGINE_RESIZER_ERROR), 4u);
        EXPECT_EQ(text ? std::string(text) : std::string(), "Write error on " + image + " at sector 8300");
      }
      EXPECT_EQ(after, before) << "the later step did not run";
      EXPECT_EQ(EngineQuery(ENGINE_HISTORY_LEN), 6u) << "both steps stay queued";
      std::vector<Planned> pending = PendingList();
      ASSERT_EQ(pending.size(), 2u);
      EXPECT_EQ(pending[0].code, ENGINE_WIPE);
      EXPECT_EQ(pending[1].code, ENGINE_TYPE);
      EXPECT_EQ(TypeOf(ids[3]), 0x8Eu) << "the model shows what is still queued";
    }
    ResetEngineGlobals();
    glacis_test::Reset();
  }
}

// Raises the cancel flag from inside the wipe, as a user would while it runs. It returns 0 like
// RecordProgress, so the stop comes from the flag.
int CancelOnProgress(uint32_t, uint32_t) {
  EngineCommand(ENGINE_CANCEL_FLAG, 1);
  return 0;
}

// The flag goes up at the first progress call, long before two passes are complete. The wipe has
// to fail with the code for a cancel, and the type change queued behind it must not reach the
// table.
TEST_F(Commit, CancelledWipeReportsTheCancelAndStops) {
  std::string image = MakeImage(dir, "disk.img", {64ull << 20, kLayout, {}});
  Entries before = SfdiskEntries(image);
  StartOn({image});
  std::vector<uint32_t> ids = PartitionIds(1);
  QueueStep(u"wipe", ids[1], {{ENGINE_WIPE, 2}});
  QueueStep(u"type", ids[3], {{ENGINE_TYPE, 0x8E}});
  SetProgressHook(&CancelOnProgress);
  operation_runner::Commit();
  SetProgressHook(nullptr);
  EXPECT_EQ(Error(), static_cast<uint32_t>(kEngineWipeFailed));
  EXPECT_EQ(EngineQuery(ENGINE_RESIZER_ERROR), 0x22u);
  EXPECT_EQ(SfdiskEntries(image), before);
  EXPECT_EQ(EngineQuery(ENGINE_HISTORY_LEN), 6u);
}

std::vector<uint32_t> lock_questions;
int lock_answer = kLockGiveUp;
// Notes the id of the partition whose volume could not be locked and gives the row's answer.
int AnswerLock(uint32_t id, uint32_t, void*) {
  lock_questions.push_back(id);
  return lock_answer;
}

// Wipes a partition whose volume refuses its lock. Giving up and postponing must both leave the
// data and both queued steps in place; only the answer to dismount lets the write happen.
TEST_F(Commit, AVolumeInUseIsNeverWrittenWithoutItsLock) {
  struct Row {
    const char* what;
    int answer;
    bool written;
  } rows[] = {{"give up", kLockGiveUp, false}, {"postpone", kLockPostpone, false}, {"dismount", kLockDismount, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir here;
    std::string image = MakeImage(here, "disk.img", {64ull << 20, kLayout, {}});
    Scribble(image, 8192, 8192);
    Entries before = SfdiskEntries(image);
    // The volume below names its extent by disk number, so the disk list has to be in place before
    // it is declared, ahead of StartOn.
    setenv("TABULON_DISKS", image.c_str(), 1);
    glacis_test::VolumeSpec spec;
    // Disk 1, first sector 8192, 8192 sectors: exactly the partition that ids[1] stands for.
    spec.extents.push_back({1, 8192, 8192});
    spec.letter = 'E';
    uint32_t volume = glacis_test::DeclareVolume(spec);
    ASSERT_NE(volume, 0u);
    glacis_test::SetVolumeBusy(volume, true);
    StartOn({image});
    std::vector<uint32_t> ids = PartitionIds(1);
    QueueStep(u"wipe", ids[1], {{ENGINE_WIPE, 1}});
    QueueStep(u"type", ids[3], {{ENGINE_TYPE, 0x8E}});
    lock_questions.clear();
    lock_answer = row.answer;
    SetLockFailedHook(&AnswerLock);
    operation_runner::Commit();
    SetLockFailedHook(nullptr);
    // One question for the whole commit, also after postpone: the engine does not ask again about
    // the same volume.
    ASSERT_EQ(lock_questions.size(), 1u);
    EXPECT_EQ(lock_questions[0], ids[1]);
    EXPECT_EQ(RegionIs(image, 8192, 8192, "/dev/zero"), row.written);
    if (row.written) {
      EXPECT_EQ(Error(), 0u);
      EXPECT_EQ(glacis_test::Volume(volume)->dismounts, 1u);
      EXPECT_EQ(EngineQuery(ENGINE_HISTORY_LEN), 0u);
    } else {
      EXPECT_NE(Error(), 0u);
      EXPECT_EQ(SfdiskEntries(image), before);
      EXPECT_EQ(EngineQuery(ENGINE_HISTORY_LEN), 6u);
    }
    ResetEngineGlobals();
    glacis_test::Reset();
  }
}

}  // namespace

namespace {

// Deleting a logical partition writes two tables: its own, which is emptied, and then the one that
// leads to it. Each row makes one of these writes fail. If the first fails the disk is unchanged;
// if the second fails the partition is already gone, and the model has to follow the disk, not the
// plan.
TEST_F(Commit, ADeleteWhoseTableCannotBeWrittenLeavesDiskAndModelAgreeing) {
  struct Row {
    const char* what;
    size_t partition;  // index among the data partitions, begin order
    uint64_t bad;      // a table sector the delete must write
    // For the last logical the table before it is at 20480 and its own at 24576. With 20480
    // failing, its own has been emptied and it is gone; with 24576 failing, nothing has been
    // written.
    bool gone;         // the partition's own table was emptied before the failing write
  } rows[] = {
      {"a primary, the master boot record failing", 1, 0, false},
      {"the first logical, its own table failing", 2, 20480, false},
      {"the last logical, its own table failing", 3, 24576, false},
      {"the first logical, the master boot record failing", 2, 0, true},
      {"the last logical, the table before it failing", 3, 20480, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir here;
    std::string image = MakeImage(here, "disk.img", {64ull << 20, kLayout, {}});
    const Entries before = SfdiskEntries(image);
    StartOn({image});
    std::vector<uint32_t> ids = PartitionIds(1);
    ASSERT_EQ(ids.size(), 4u);
    const uint32_t id = ids[row.partition];
    EngineCommand(ENGINE_ID, id);
    const uint32_t begin = EngineQuery(ENGINE_BEGIN);
    QueueStep(u"delete", id, {{ENGINE_DELETE, 0}});
    QueueStep(u"type", ids[0], {{ENGINE_TYPE, 0x8E}});
    glacis_test::AddBadSector(1, row.bad);
    operation_runner::Commit();
    EXPECT_EQ(Error(), static_cast<uint32_t>(kEngineApplyFailed));
    EXPECT_EQ(EngineQuery(ENGINE_HISTORY_LEN), 6u) << "both steps stay queued";
    Entries on_disk = SfdiskEntries(image);
    // Starts of the data partitions now on the disk. The extended partition is left out because
    // the model's ids do not include it, and so are entries of size 0, which an emptied table can
    // leave in the listing.
    std::vector<uint64_t> disk_starts;
    for (const SfdiskEntry& e : on_disk)
      if (e.type != 0x05 && e.size) disk_starts.push_back(e.start);
    EXPECT_EQ(on_disk[0].type, 0x83u) << "the later step did not run";
    // With the queued steps undone the model shows the layout now on the disk.
    ASSERT_TRUE(UndoRedo(false, true, 0));
    std::vector<uint64_t> model_starts;
    for (uint32_t each : PartitionIds(1)) {
      EngineCommand(ENGINE_ID, each);
      model_starts.push_back(EngineQuery(ENGINE_BEGIN));
    }
    // Both lists can be compared in order, because in this layout sfdisk's numbering and the begin
    // sectors rise together.
    EXPECT_EQ(model_starts, disk_starts);
    const bool listed = std::find(model_starts.begin(), model_starts.end(), begin) != model_starts.end();
    EXPECT_EQ(listed, !row.gone);
    if (!row.gone) {
      EXPECT_EQ(on_disk, before) << "nothing reached the disk";
      // The ids have to survive the failure as well: the queued steps name their partitions by id,
      // and the redo below depends on finding them.
      EXPECT_EQ(PartitionIds(1), ids);
      ASSERT_TRUE(UndoRedo(true, true, 0));
      std::vector<Planned> pending = PendingList();
      EXPECT_EQ(pending.size(), 2u) << "the delete is planned again on the layout the disk holds";
      // The check above does not stop the test, so the elements are read only if both are there.
      if (pending.size() == 2) {
        EXPECT_EQ(pending[0].code, ENGINE_DELETE);
        EXPECT_EQ(pending[0].begin_before, begin);
        EXPECT_EQ(pending[1].code, ENGINE_TYPE);
      }
    }
    ResetEngineGlobals();
    glacis_test::Reset();
  }
}

}  // namespace

namespace {

// The step asks for a pass over the whole disk, but the table comes before the wipe. With sector 0
// failing, the commit has to end there, before any partition's data is touched.
TEST_F(Commit, AClearDiskWhoseTableCannotBeWrittenKeepsThePartitionsInTheModel) {
  std::string image = MakeImage(dir, "disk.img", {64ull << 20, kLayout, {}});
  const Entries before = SfdiskEntries(image);
  StartOn({image});
  std::vector<uint32_t> ids = PartitionIds(1);
  ASSERT_EQ(ids.size(), 4u);
  QueueDiskStep(u"clear", 1, {{ENGINE_CLEAR_DISK, 1}});
  glacis_test::AddBadSector(1, 0);
  operation_runner::Commit();
  EXPECT_EQ(Error(), static_cast<uint32_t>(kEngineApplyFailed));
  EXPECT_EQ(SfdiskEntries(image), before) << "nothing reached the disk";
  // The model still shows every partition the disk holds, so nothing written later can drop them.
  ASSERT_TRUE(UndoRedo(false, true, 0));
  // The same ids, not merely as many partitions: undoing the clear brings back the partitions that
  // were there before it.
  EXPECT_EQ(PartitionIds(1), ids);
  ResetEngineGlobals();
  glacis_test::Reset();
}

}  // namespace
