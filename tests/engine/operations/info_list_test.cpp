// The partition information list: records made once at the start, matched again by place on
// every rebuild without reading the disks, freed with their partition, checked on demand; and
// the disk speed test (made by the first estimate, not by the start) with a repeatable clock
// and random source.
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/common/clock.h"
#include "engine/model/computer.h"
#include "engine/common/context.h"
#include "engine/model/disk.h"
#include "engine/common/hooks.h"
#include "engine/operations/info_list.h"
#include "tests/engine/interface_fixture.h"

using namespace tabulon::test;

namespace {

uint64_t now_ms = 0;
uint64_t StepClock() { return now_ms += 10; }
std::set<uint64_t> bounds;
uint64_t LastPlace(uint64_t bound) {
  bounds.insert(bound);
  return bound - 1;
}

class InfoList : public EngineOverImages {
 protected:
  void SetUp() override {
    EngineOverImages::SetUp();
    RegisterFileSystems();
  }
  void TearDown() override {
    SetEngineClock(nullptr);
    SetEngineRandom(nullptr);
    SetScanProgressHook(nullptr);
    EngineOverImages::TearDown();
  }
};

TEST_F(InfoList, SpeedTestReadsOnlyInsideEachDisk) {
  // Reads at the last place the random source may name: a range one too wide would run past
  // the end of the disk, the read would be refused and the speed would stay unmeasured.
  std::string big = MakeImage(dir, "big.img", {64ull << 20, "", {}});
  std::string tiny = MakeImage(dir, "tiny.img", {128 * 512, "", {}});
  now_ms = 0;
  bounds.clear();
  SetEngineClock(&StepClock);
  SetEngineRandom(&LastPlace);
  Start({big, tiny});
  for (uint32_t drive : {1u, 2u}) {
    SCOPED_TRACE(drive);
    EngineCommand(ENGINE_CUR_DISK, drive);
    EXPECT_GT(EngineQuery(ENGINE_DISK_SPEED), 1u);
    EXPECT_EQ(glacis_test::DriveCounters(drive).failed_reads, 0u);
  }
  const uint64_t big_sectors = (64ull << 20) / 512, per_read = 0x40000 / 512;
  EXPECT_EQ(bounds, (std::set<uint64_t>{big_sectors - per_read + 1, 1}));
  // A measured disk is not measured again when the layout is rebuilt.
  bounds.clear();
  ResetEngineState();
  EXPECT_TRUE(bounds.empty());
}

// A read that fails while the speed is measured leaves the speed unknown and asks nothing: the
// measurement runs on threads the window thread waits for, and a question would wait for the
// window thread in turn. The random source names the disk's last place, where each case fails.
std::atomic<int> questions{0};
int CountQuestion(uint32_t, int, uint64_t) {
  ++questions;
  return kIoAbort;
}

TEST_F(InfoList, AMeasurementWhoseReadsFailIsUnknownAndAsksNothing) {
  const uint64_t sectors = (64ull << 20) / 512;
  struct Case {
    const char* what;
    std::function<void(const std::string& image)> spoil;
  } cases[] = {
      {"the image cut to 2 MiB after the start",
       [](const std::string& image) { ASSERT_EQ(::truncate(image.c_str(), 2 << 20), 0); }},
      {"a bad sector where it reads",
       [&](const std::string&) { glacis_test::AddBadSector(1, sectors - 1); }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string image = MakeImage(dir, "disk" + std::to_string(++n) + ".img", {64ull << 20, "label: dos\nstart=2048, size=4096, type=83\n", {}});
    SetEngineClock(&StepClock);
    SetEngineRandom(&LastPlace);
    Start({image});
    c.spoil(image);
    questions = 0;
    SetIoErrorHook(&CountQuestion);
    EngineCommand(ENGINE_CUR_DISK, 1);
    EXPECT_EQ(EngineQuery(ENGINE_DISK_SPEED), 1u) << "a speed from reads that failed";
    EXPECT_EQ(questions.load(), 0) << "the measurement asked about its failed read";
    EXPECT_GT(glacis_test::DriveCounters(1).failed_reads, 0u) << "the case's read did not fail";
    SetIoErrorHook(nullptr);
    ResetEngineGlobals();
    glacis_test::Reset();
  }
}

TEST_F(InfoList, TheFirstEstimateMeasuresTheDiskNotTheStart) {
  std::string image = MakeImage(dir, "disk.img", {64ull << 20, "label: dos\nstart=2048, size=4096, type=83\n", {}});
  now_ms = 0;
  bounds.clear();
  SetEngineClock(&StepClock);
  SetEngineRandom(&LastPlace);
  Start({image});
  EXPECT_TRUE(bounds.empty()) << "the start read the disk for its speed";
  std::vector<uint32_t> ids = PartitionIds(1);
  ASSERT_EQ(ids.size(), 1u);
  QueueStep(u"wipe", ids[0], {{ENGINE_WIPE, 1}});
  ASSERT_TRUE(UndoRedo(false, false, 0));
  ASSERT_TRUE(UndoRedo(true, false, 0));
  EngineCommand(ENGINE_OP_MODE, 1);
  EngineCommand(ENGINE_OP_NEXT, 0);
  ASSERT_EQ(EngineQuery(ENGINE_OP_CODE), static_cast<uint32_t>(ENGINE_WIPE));
  EXPECT_TRUE(bounds.empty()) << "a plan (undo, redo, the pending list) read the disk for its speed";
  const uint64_t duration = EngineQuery(ENGINE_OP_DURATION);
  EngineCommand(ENGINE_OP_MODE, 0);
  EXPECT_FALSE(bounds.empty()) << "the estimate was made without a measurement";
  EngineCommand(ENGINE_CUR_DISK, 1);
  const uint64_t speed = EngineQuery(ENGINE_DISK_SPEED);
  ASSERT_GT(speed, 1u) << "not measured";
  // One pass writes the partition's bytes once, at the speed measured.
  EXPECT_EQ(duration, 4096ull * 512 * 1000 / speed);
}

// What the idle window asks for: the disk is measured on the engine's own thread, and the first
// estimate then finds its speed without reading anything.
TEST_F(InfoList, AnIdleMeasurementLeavesTheSpeedForTheFirstEstimate) {
  std::string image = MakeImage(dir, "disk.img", {64ull << 20, "label: dos\nstart=2048, size=4096, type=83\n", {}});
  Start({image});
  EngineMeasureSpeedsInBackground();
  bool measured = false;
  for (int i = 0; i < 2000 && !measured; ++i) {
    {
      std::lock_guard<std::recursive_mutex> lock(EngineLock());
      measured = NextDisk(nullptr)->speed >= 2;
    }
    if (!measured) usleep(10000);
  }
  ASSERT_TRUE(measured) << "the disk was not measured in the background";
  std::atomic<int> reads{0};
  glacis_test::SetRequestHook([&reads](uint32_t, char op, uint64_t, uint64_t) {
    if (op == 'r') ++reads;
    return 0u;
  });
  EngineCommand(ENGINE_CUR_DISK, 1);
  EXPECT_GT(EngineQuery(ENGINE_DISK_SPEED), 1u);
  EXPECT_EQ(reads.load(), 0) << "the first estimate measured the disk again";
  glacis_test::SetRequestHook(nullptr);
}

// While another engine call runs (a commit holds the engine from its first write to its last) the
// background measurement reads nothing; the disk it gave way on is measured by the estimate.
TEST_F(InfoList, TheIdleMeasurementReadsNothingWhileTheEngineIsBusy) {
  std::string image = MakeImage(dir, "disk.img", {64ull << 20, "label: dos\nstart=2048, size=4096, type=83\n", {}});
  Start({image});
  std::atomic<int> reads{0};
  glacis_test::SetRequestHook([&reads](uint32_t, char op, uint64_t, uint64_t) {
    if (op == 'r') ++reads;
    return 0u;
  });
  {
    std::lock_guard<std::recursive_mutex> busy(EngineLock());
    EngineMeasureSpeedsInBackground();
    StopBackgroundMeasure();
    EXPECT_EQ(reads.load(), 0) << "the background measurement read while the engine was in use";
  }
  EngineCommand(ENGINE_CUR_DISK, 1);
  EXPECT_GT(EngineQuery(ENGINE_DISK_SPEED), 1u);
  EXPECT_GT(reads.load(), 0) << "the estimate found a speed nobody measured";
  glacis_test::SetRequestHook(nullptr);
}

TEST_F(InfoList, RecordsOutliveRebuildsAndLeaveWithTheirPartition) {
  std::string image = MakeImage(dir, "disk.img",
                                {64ull << 20,
                                 "label: dos\nstart=2048, size=4096, type=83\nstart=8192, size=8192, type=82\n"
                                 "start=20480, size=10240, type=5\nstart=22528, size=2048, type=83\n",
                                 {{2, "mkswap"}}});
  SetEngineClock(&StepClock);
  Start({image});
  std::vector<uint32_t> ids = PartitionIds(1);
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(EngineQuery(ENGINE_FS_LEN), 3u);
  EngineCommand(ENGINE_ID, ids[1]);
  EXPECT_EQ(EngineQuery(ENGINE_FS), 7u) << "the swap area was recognised";
  EXPECT_GT(EngineQuery(ENGINE_FS_SIZE), 0u);

  QueueStep(u"hide", ids[0], {{ENGINE_TYPE, 0x8E}});
  const glacis_test::Counters before = glacis_test::DriveCounters(1);
  ASSERT_TRUE(UndoRedo(false, false, 0));
  ASSERT_TRUE(UndoRedo(true, false, 0));
  EXPECT_EQ(glacis_test::DriveCounters(1).sectors_read, before.sectors_read) << "undo and redo read nothing";
  EXPECT_EQ(EngineQuery(ENGINE_FS_LEN), 3u);
  EngineCommand(ENGINE_ID, ids[1]);
  EXPECT_EQ(EngineQuery(ENGINE_FS), 7u);

  QueueStep(u"delete", ids[1], {{ENGINE_DELETE, 0}});
  EXPECT_EQ(EngineQuery(ENGINE_FS_LEN), 3u) << "only the commit forgets what the disk held";
  operation_runner::Commit();
  EXPECT_EQ(Error(), 0u);
  EXPECT_EQ(EngineQuery(ENGINE_FS_LEN), 2u);
}

std::vector<std::vector<uint32_t>> scan_calls;
int RecordScan(uint32_t id, int kind, uint32_t done, uint32_t total) {
  scan_calls.push_back({id, static_cast<uint32_t>(kind), done, total});
  return 0;
}

TEST_F(InfoList, DiskCheckChecksWhatNeedsItAndReportsTheEnd) {
  std::string image = MakeImage(dir, "disk.img",
                                {16ull << 20, "label: dos\nstart=2048, size=4096, type=82\nstart=8192, size=4096, type=82\n",
                                 {{1, "mkswap"}, {2, "mkswap"}}});
  SetEngineClock(&StepClock);
  Start({image});
  EngineCommand(ENGINE_CUR_DISK, 1);
  EXPECT_EQ(EngineQuery(ENGINE_DISK_CHECK), 0u) << "nothing was checked yet";
  scan_calls.clear();
  SetScanProgressHook(&RecordScan);
  EXPECT_EQ(EngineCommand(ENGINE_DISK_CHECK, 1), 1u);
  EXPECT_EQ(Error(), 0u);
  EXPECT_EQ(EngineQuery(ENGINE_DISK_CHECK), 1u);
  ASSERT_FALSE(scan_calls.empty());
  EXPECT_EQ(scan_calls.back(), (std::vector<uint32_t>{0, 0, 2, 2}));
  // Checked records are not checked again.
  scan_calls.clear();
  EXPECT_EQ(EngineCommand(ENGINE_DISK_CHECK, 1), 1u);
  EXPECT_TRUE(scan_calls.empty());
}

}  // namespace

namespace {

// The first estimate measures every disk on a thread of its own, all at the same time: the clock
// each measurement reads is read from as many threads as there are disks, and each disk keeps
// the figure of its own reads.
std::mutex seen_mutex;
std::set<std::thread::id> clock_readers;
uint64_t clock_ms = 0;
uint64_t ThreadNotingClock() {
  std::lock_guard<std::mutex> lock(seen_mutex);
  clock_readers.insert(std::this_thread::get_id());
  return clock_ms += 100;
}

TEST_F(InfoList, DisksAreMeasuredSideBySideEachWithItsOwnFigure) {
  std::vector<std::string> images;
  for (int i = 0; i < 4; ++i)
    images.push_back(
        MakeImage(dir, "disk" + std::to_string(i) + ".img", {(16ull + 16 * i) << 20, "label: dos\n", {}}));
  clock_readers.clear();
  clock_ms = 0;
  SetEngineClock(&ThreadNotingClock);
  Start(images);
  EngineCommand(ENGINE_CUR_DISK, 1);
  EXPECT_GT(EngineQuery(ENGINE_DISK_SPEED), 1u) << "not measured";
  SetEngineClock(nullptr);
  EXPECT_GE(clock_readers.size(), images.size()) << "the disks were measured one after another";
  for (uint32_t disk = 2; disk <= images.size(); ++disk) {
    SCOPED_TRACE(disk);
    EngineCommand(ENGINE_CUR_DISK, disk);
    EXPECT_GT(EngineQuery(ENGINE_DISK_SPEED), 1u) << "not measured with the first";
  }
}

}  // namespace
