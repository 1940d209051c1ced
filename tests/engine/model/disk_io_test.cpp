/*
 * Exercises a disk's Io over an in-memory medium with sectors set to fail, checking how errors are
 * asked about, what is counted and which sectors end up changed. Each test scripts the replies of
 * the I/O error hook in a shared queue and afterwards reads the list of sectors the hook was asked
 * about. Further tests cover the modelled end of the disk, the swapped first two sectors and
 * invalidation. The queue and the list are globals, so they have to be reset before each scenario.
 */
#include <gtest/gtest.h>
#include <algorithm>

#include <vector>

#include "engine/model/computer.h"
#include "engine/common/hooks.h"
#include "tests/support/memory_disk.h"

using tabulon::test::MemoryDisk;

namespace {

// Globals because the hook is installed as a plain function pointer and has no object to carry its
// script.
std::vector<int> answers;
std::vector<uint64_t> asked;
// Uses up one scripted answer per question. Once the script is empty it answers abort, so an
// unexpected extra question ends the transfer and shows up in the count of asked sectors.
int HookAnswer(uint32_t, int, uint64_t sector) {
  asked.push_back(sector);
  if (answers.empty()) return kIoAbort;
  int a = answers.front();
  answers.erase(answers.begin());
  return a;
}

class DiskIo : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetComputerGlobals();
    ResetHooks();
    answers.clear();
    asked.clear();
  }
  void TearDown() override { ResetHooks(); }
};

// Each row transfers sectors 10 to 17, so disk sector 12 is buffer sector 2. A failed request is
// first repeated sector by sector without a question: with three failures on sector 12, the first
// is spent on the whole request, the next two each ask and get a retry, and the following read
// succeeds.
TEST_F(DiskIo, BadSectorsAndAnswers) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint64_t, int>> bad;  // sector, times
    bool hook;
    std::vector<int> answers;
    int op;
    bool ok;
    // Skipped sectors count as done, so a skip still gives 8, while an abort at sector 12 gives 2
    // for sectors 10 and 11.
    uint32_t done;
    size_t questions;
    std::vector<uint32_t> zeroed;  // buffer sectors that must read as zeros
  } cases[] = {
      {"clean read", {}, true, {}, kOpRead, true, 8, 0, {}},
      {"third sector skipped", {{12, -1}}, true, {kIoSkip}, kOpRead, true, 8, 1, {2}},
      {"third sector aborts", {{12, -1}}, true, {kIoAbort}, kOpRead, false, 2, 1, {}},
      {"no hook aborts", {{12, -1}}, false, {}, kOpRead, false, 2, 0, {}},
      {"retry until it reads", {{12, 3}}, true, {kIoRetry, kIoRetry}, kOpRead, true, 8, 2, {}},
      {"retry then skip", {{12, -1}}, true, {kIoRetry, kIoRetry, kIoSkip}, kOpRead, true, 8, 3, {2}},
      {"ignore all asks once", {{11, -1}, {14, -1}}, true, {kIoIgnoreAll}, kOpRead, true, 8, 1, {1, 4}},
      {"write skip", {{13, -1}}, true, {kIoSkip}, kOpWrite, true, 8, 1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp runs once per test, not per row, so the hook state is cleared here too; the row
    // without a hook depends on it.
    ResetHooks();
    if (c.hook) SetIoErrorHook(&HookAnswer);
    answers = c.answers;
    asked.clear();
    MemoryDisk disk(64);
    for (int s = 10; s < 18; ++s) disk.Fill(s, static_cast<uint8_t>(s));
    for (auto [s, times] : c.bad) disk.Fail(s, times);
    // A filler that is neither zero nor a sector's own value, so a skipped sector reads as zero
    // only if Io cleared it.
    std::vector<uint8_t> buf(8 * 512, 0xEE);
    if (c.op == kOpWrite)
      for (int i = 0; i < 8; ++i) std::fill(buf.begin() + i * 512, buf.begin() + (i + 1) * 512, 0x40 + i);
    uint32_t done = 99;
    EXPECT_EQ(disk.Io(c.op, 10, buf.data(), 8, &done), c.ok);
    EXPECT_EQ(done, c.done);
    EXPECT_EQ(asked.size(), c.questions);
    if (c.op == kOpRead) {
      // The counters take the sectors requested, not those transferred: the aborted rows also
      // expect 8.
      EXPECT_EQ(disk.reads, 8u);
      EXPECT_EQ(disk.reads_since_start, 8u);
      for (uint32_t i = 0; c.ok && i < 8; ++i) {
        bool zero = std::find(c.zeroed.begin(), c.zeroed.end(), i) != c.zeroed.end();
        EXPECT_EQ(buf[i * 512], zero ? 0 : 10 + i) << "sector " << i;
      }
    } else {
      EXPECT_EQ(disk.writes, 8u);
      EXPECT_EQ(disk.writes2, 8u);
      EXPECT_TRUE(disk.written);
      for (uint32_t i = 0; i < 8; ++i) {
        bool bad = false;
        for (auto [s, t] : c.bad) bad |= s == 10 + i;
        // A skipped write leaves the old content: sector 13 keeps 13 while its neighbours take
        // 0x40 + i.
        EXPECT_EQ(disk.Sector(10 + i)[0], bad ? 10 + i : 0x40 + i) << "sector " << i;
      }
    }
  }
}

// A zeroing is one request where the medium clears the range itself; where it cannot, or fails
// on a sector, zeros are written as any write, the bad sector then asked about as a failed write.
// Either way the sectors count as written once and read back clear.
TEST_F(DiskIo, AZeroingIsClearedByTheMediumOrWrittenAsZeros) {
  struct Case {
    const char* name;
    bool refuse_zero;
    std::vector<std::pair<uint64_t, int>> bad;  // sector, times
    std::vector<int> answers;
    bool ok;
    uint32_t done;
    // With sector 13 bad, the failed zeroing is followed by one write of the whole range and then
    // single writes: eight after a skip, four (10 to 13) after an abort.
    std::vector<int> ops;   // the platform requests, in order
    std::vector<uint32_t> kept;  // sectors of the range left as they were
  } cases[] = {
      {"the medium clears", false, {}, {}, true, 8, {kOpZero}, {}},
      {"the medium cannot", true, {}, {}, true, 8, {kOpZero, kOpWrite}, {}},
      {"a bad sector skipped", false, {{13, -1}}, {kIoSkip}, true, 8,
       {kOpZero, kOpWrite, kOpWrite, kOpWrite, kOpWrite, kOpWrite, kOpWrite, kOpWrite, kOpWrite, kOpWrite}, {3}},
      {"a bad sector aborts", false, {{13, -1}}, {kIoAbort}, false, 3,
       {kOpZero, kOpWrite, kOpWrite, kOpWrite, kOpWrite, kOpWrite}, {3, 4, 5, 6, 7}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetHooks();
    SetIoErrorHook(&HookAnswer);
    answers = c.answers;
    asked.clear();
    MemoryDisk disk(64);
    disk.refuse_zero = c.refuse_zero;
    // One sector more on each side of the range, to catch a zeroing that spills over.
    for (int s = 9; s < 19; ++s) disk.Fill(s, static_cast<uint8_t>(s));
    for (auto [s, times] : c.bad) disk.Fail(s, times);
    uint32_t done = 99;
    EXPECT_EQ(disk.Io(kOpZero, 10, nullptr, 8, &done), c.ok);
    EXPECT_EQ(done, c.done);
    std::vector<int> ops;
    for (const auto& call : disk.calls) ops.push_back(call.op);
    EXPECT_EQ(ops, c.ops);
    // Parentheses make this a count and a value: no questions for a good disk, otherwise exactly
    // one, about sector 13.
    EXPECT_EQ(asked, std::vector<uint64_t>(c.bad.empty() ? 0 : 1, 13));
    EXPECT_EQ(disk.writes, 8u);
    EXPECT_TRUE(disk.written);
    EXPECT_TRUE(disk.unflushed);
    EXPECT_EQ(disk.Sector(9)[0], 9) << "before the range";
    EXPECT_EQ(disk.Sector(18)[0], 18) << "after the range";
    for (uint32_t i = 0; i < 8; ++i) {
      const bool kept = std::find(c.kept.begin(), c.kept.end(), i) != c.kept.end();
      EXPECT_EQ(disk.Sector(10 + i)[0], kept ? 10 + i : 0) << "sector " << i;
    }
  }
}

TEST_F(DiskIo, IgnoreAllIsPerDisk) {
  SetIoErrorHook(&HookAnswer);
  MemoryDisk a(16), b(16);
  a.Fail(3);
  a.Fail(5);
  b.Fail(3);
  std::vector<uint8_t> buf(4 * 512);
  // The first answer goes to disk a's sector 3 and also covers its sector 5 unasked; the second is
  // left for disk b, which must ask for itself.
  answers = {kIoIgnoreAll, kIoSkip};
  EXPECT_TRUE(a.Io(kOpRead, 3, buf.data(), 1, nullptr));
  EXPECT_TRUE(a.Io(kOpRead, 5, buf.data(), 1, nullptr));
  EXPECT_EQ(asked.size(), 1u);
  EXPECT_TRUE(b.Io(kOpRead, 3, buf.data(), 1, nullptr));
  EXPECT_EQ(asked.size(), 2u);
}

TEST_F(DiskIo, NothingPastTheModelledEndIsTouched) {
  MemoryDisk disk(32);
  disk.last_sector = 15;  // the model sees half of what the device has
  std::vector<uint8_t> buf(2 * 512, 0x77);
  uint32_t done = 5;
  // Sector 15 is still inside the model, but the request runs on into 16, so it is refused whole
  // rather than shortened.
  EXPECT_FALSE(disk.Io(kOpWrite, 15, buf.data(), 2, &done));
  EXPECT_FALSE(disk.Io(kOpWrite, 16, buf.data(), 1, &done));
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(disk.platform_calls, 0);
  EXPECT_EQ(disk.Sector(16)[0], 0);
  // Sectors 14 and 15 end exactly on the last modelled sector.
  EXPECT_TRUE(disk.Io(kOpWrite, 14, buf.data(), 2, &done));
  EXPECT_EQ(done, 2u);
}

TEST_F(DiskIo, RelocatedMasterBootRecordGivesEachSectorItsOwnPlace) {
  MemoryDisk disk(16);
  for (int s = 0; s < 4; ++s) disk.Fill(s, static_cast<uint8_t>(0xA0 + s));
  disk.SetMbrRelocated(true);

  std::vector<uint8_t> buf(3 * 512);
  uint32_t done = 0;
  ASSERT_TRUE(disk.Io(kOpRead, 0, buf.data(), 3, &done));
  EXPECT_EQ(done, 3u);
  EXPECT_EQ(buf[0], 0xA1);        // logical 0 is the real boot record in sector 1
  EXPECT_EQ(buf[512], 0xA0);      // logical 1 is the overlay's sector
  EXPECT_EQ(buf[1024], 0xA2);
  EXPECT_TRUE(disk.IsMbrRelocated());

  for (int i = 0; i < 3; ++i) std::fill(buf.begin() + i * 512, buf.begin() + (i + 1) * 512, 0x10 + i);
  ASSERT_TRUE(disk.Io(kOpWrite, 0, buf.data(), 3, &done));
  EXPECT_EQ(disk.Sector(1)[0], 0x10);  // written once, with logical sector 0
  EXPECT_EQ(disk.Sector(0)[0], 0x11);
  EXPECT_EQ(disk.Sector(2)[0], 0x12);
  EXPECT_EQ(disk.writes, 3u);
}

TEST_F(DiskIo, InvalidateGoesStraightToThePlatform) {
  MemoryDisk disk(8);
  // Neither a buffer nor a sector count is needed, and the read and write counters stay untouched.
  EXPECT_TRUE(disk.Io(kOpInvalidate, 0, nullptr, 0, nullptr));
  EXPECT_EQ(disk.invalidations, 1);
  EXPECT_EQ(disk.reads + disk.writes, 0u);
}

}  // namespace
