// Refusals of the partition operations: each answers its error value and leaves the model and
// the journal's effect as they were.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/common/clock.h"
#include "engine/model/computer.h"
#include "engine/model/disk.h"
#include "tests/engine/interface_fixture.h"

using namespace tabulon::test;

namespace {

uint64_t now_ms = 0;
// Each reading is 100 ms later than the one before, starting at 100, so no two readings are equal.
// The counter is not reset between tests, so they must not rely on absolute times.
uint64_t StepClock() { return now_ms += 100; }

class Operations : public EngineOverImages {
 protected:
  void SetUp() override {
    EngineOverImages::SetUp();
    SetEngineClock(&StepClock);
  }
  void TearDown() override {
    // Detaches the clock before the base tear-down, so later tests in other fixtures do not
    // inherit it.
    SetEngineClock(nullptr);
    EngineOverImages::TearDown();
  }
};

TEST_F(Operations, RefusedOperationsChangeNothing) {
  // At 512 bytes a sector the image has 32768 sectors. The partitions end before sectors 6144 and
  // 12288, so sector 20000, used by a row below, lies in free space.
  std::string image = MakeImage(
      dir, "disk.img",
      {16ull << 20, "label: dos\nstart=2048, size=4096, type=83\nstart=8192, size=4096, type=82\n", {{2, "mkswap"}}});
  Start({image});
  std::vector<uint32_t> ids = PartitionIds(1);
  ASSERT_EQ(ids.size(), 2u);
  char label[64] = "SWAPPY";
  // Selection is kept apart from the command under test, so a row can aim at a partition, a free
  // area, no holder or no disk.
  struct Row {
    const char* what;
    std::function<void()> select;
    uint32_t code, value;
    uint32_t error;
  } rows[] = {
      {"extended type", [&] { EngineCommand(ENGINE_ID, ids[0]); }, ENGINE_TYPE, 0x05, kEngineTypeRefused},
      {"type 0", [&] { EngineCommand(ENGINE_ID, ids[0]); }, ENGINE_TYPE, 0, kEngineTypeRefused},
      {"entry index past the table", [&] { EngineCommand(ENGINE_ID, ids[0]); }, ENGINE_INDEX, 4, kEngineNoHolder},
      {"hide without a holder", [&] { EngineCommand(ENGINE_ID, 0); }, ENGINE_HIDDEN, 1, kEngineNoHolder},
      {"delete a free area", [&] { EngineCommand(ENGINE_FIND_INTERIOR, 20000); }, ENGINE_DELETE, 0, kEngineNoHolder},
      {"label on a kind without labels", [&] { EngineCommand(ENGINE_ID, ids[1]); }, ENGINE_LABEL,
       EngineText(label, sizeof label), kEngineLabelFailed},
      {"copy MBR from no disk", [&] { EngineCommand(ENGINE_CUR_DISK, 1); }, ENGINE_COPY_MBR, 9, kEngineNoSourceDisk},
      {"clear without a disk", [&] { EngineCommand(ENGINE_CUR_DISK, 0); }, ENGINE_CLEAR_DISK, 0, kEngineNoDisk},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    EngineCommand(ENGINE_CUR_DISK, 1);
    r.select();
    EngineCommand(r.code, r.value);
    EXPECT_EQ(Error(), r.error);
    EXPECT_EQ(PartitionIds(1), ids);
    // Some rows leave another selection or none, so the first partition is selected again. Type
    // 0x83 and index 0 are the values that the type and index rows tried to replace.
    EngineCommand(ENGINE_ID, ids[0]);
    EXPECT_EQ(EngineQuery(ENGINE_TYPE), 0x83u);
    EXPECT_EQ(EngineQuery(ENGINE_INDEX), 0u);
  }
  EngineCommand(ENGINE_OP_MODE, 1);
  EXPECT_EQ(EngineQuery(ENGINE_OP_LEN), 0u) << "tmp was on: nothing was queued";
}

TEST_F(Operations, AReadOnlyDiskRefusesChangesButNotLetters) {
  std::string image = MakeImage(dir, "disk.img", {16ull << 20, "label: dos\nstart=2048, size=4096, type=7\n", {}});
  Start({image});
  std::vector<uint32_t> ids = PartitionIds(1);
  ASSERT_EQ(ids.size(), 1u);
  EngineCommand(ENGINE_ID, ids[0]);
  stddisk* d = FindDiskByNumber(1);
  ASSERT_NE(d, nullptr);
  // The flag is cleared in the model after loading, so the image itself stays writable and only
  // the engine's own check can refuse.
  d->read_write = 0;
  for (uint32_t code : {ENGINE_ACTIVE, ENGINE_HIDDEN, ENGINE_TYPE, ENGINE_DELETE, ENGINE_WIPE}) {
    SCOPED_TRACE(code);
    // Selecting again on each pass keeps the cases independent of what the previous command did to
    // the selection.
    EngineCommand(ENGINE_ID, ids[0]);
    // The partition starts as type 7, so 0x83 asks for a real type change; the other commands take
    // 1.
    EngineCommand(code, code == ENGINE_TYPE ? 0x83 : 1);
    EXPECT_EQ(Error(), static_cast<uint32_t>(kEngineReadOnlyDisk));
  }
  EngineCommand(ENGINE_ID, ids[0]);
  // The disk is still marked read-only here, so error 0 shows that the letter is exempt.
  EngineCommand(ENGINE_LETTER, 'K');
  EXPECT_EQ(Error(), 0u);
}

}  // namespace
