// The pending-operation list: work estimates at their edges, the sides a query reads, the
// user-defined step's values from the application, and planned backups.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/common/clock.h"
#include "engine/model/computer.h"
#include "engine/model/disk.h"
#include "engine/common/hooks.h"
#include "engine/operations/pending.h"
#include "tests/engine/interface_fixture.h"

using namespace tabulon::test;

namespace {

uint64_t now_ms = 0;
uint64_t StepClock() { return now_ms += 100; }

// Built from no holder, then given just the three values that the estimate rows vary. Speed is in
// bytes per second, as the expected times below show.
holder_snapshot Side(uint64_t speed, uint32_t length, uint32_t tables) {
  holder_snapshot s(nullptr);
  s.disk_speed = speed;
  s.length = length;
  s.table_holders = tables;
  return s;
}

TEST(PendingEstimate, EdgesOfTheEstimate) {
  // At speed 1 a sector costs 512 * 1000 = 512000 ms. At 2^40 it costs far less than 1 ms, which
  // would round down to 0. The slow side also has the largest 32-bit length, to push the wipe past
  // 32 bits.
  holder_snapshot slow = Side(1, 0xFFFFFFFFu, 1), fast = Side(uint64_t{1} << 40, 1000, 1);
  // A null side stands for a state the step does not supply, such as the missing before side of a
  // create. The create row expects 141 sectors in all, or 141 * 512000 = 72192000 ms. The wipe row
  // passes 3 as extra, which multiplies the cost of the whole length.
  struct Row {
    const char* what;
    int32_t code;
    const holder_snapshot* before;
    const holder_snapshot* after;
    uint32_t argument, extra;
    uint64_t ms;
  } rows[] = {
      {"activating on an unmeasured disk costs a second per sector and byte", ENGINE_ACTIVE, &slow, &slow, 0, 0,
       2ull * 512 * 1000},
      {"a type change on a very fast disk is never 0", ENGINE_TYPE, &fast, nullptr, 0, 0, 1},
      {"a wipe past 2^32 ms keeps every millisecond", ENGINE_WIPE, &slow, nullptr, 0, 3,
       uint64_t{0xFFFFFFFFu} * 3 * 512 * 1000},
      {"a create without file system writes 137 sectors and the tables, and the tables again", ENGINE_CREATE,
       nullptr, &slow, 0, 0, (137 + 2 + 2) * 512ull * 1000},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(EstimateWork(r.code, r.before, r.after, r.argument, r.extra), r.ms);
  }
}

class Pending : public EngineOverImages {
 protected:
  void SetUp() override {
    EngineOverImages::SetUp();
    SetEngineClock(&StepClock);
    image = MakeImage(dir, "disk.img",
                      {16ull << 20, "label: dos\nstart=2048, size=4096, type=83\nstart=8192, size=4096, type=7\n", {}});
    Start({image});
    ids = PartitionIds(1);
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can index ids[0]
    // and ids[1] without checking again.
    ASSERT_EQ(ids.size(), 2u);
  }
  void TearDown() override {
    SetEngineClock(nullptr);
    // Cleared here rather than at the end of the test that sets it, so a test that stops early
    // cannot leave its hook installed.
    SetOperationValueHook(nullptr);
    EngineOverImages::TearDown();
  }
  std::string image;
  std::vector<uint32_t> ids;
};

TEST_F(Pending, ADeletedPartitionAnswersFromItsBeforeSide) {
  QueueStep(u"delete", ids[1], {{ENGINE_DELETE, 0}});
  EngineCommand(ENGINE_OP_MODE, 1);
  // Entering operation mode does not select a step, so a query before the first ENGINE_OP_NEXT has
  // nothing to answer from.
  EXPECT_EQ(EngineQuery(ENGINE_BEGIN), 0u);
  EXPECT_EQ(Error(), static_cast<uint32_t>(kEngineNoHolder)) << "nothing selected yet";
  EngineCommand(ENGINE_OP_NEXT, 0);
  // Part 1 asks for the after side, which a deletion lacks; the answers below are the partition's
  // values before it was deleted.
  EngineCommand(ENGINE_OP_PART, 1);
  EXPECT_EQ(EngineQuery(ENGINE_OP_CODE), static_cast<uint32_t>(ENGINE_DELETE));
  EXPECT_EQ(EngineQuery(ENGINE_BEGIN), 8192u);
  EXPECT_EQ(EngineQuery(ENGINE_ID), ids[1]);
  EXPECT_EQ(EngineQuery(ENGINE_TYPE), 7u);
  EngineCommand(ENGINE_OP_NEXT, 1);
  EXPECT_EQ(EngineQuery(ENGINE_OP_NEXT), 0u) << "none after the last";
  EngineCommand(ENGINE_OP_MODE, 0);
  EngineCommand(ENGINE_ID, ids[1]);
  EXPECT_EQ(EngineQuery(ENGINE_ID), 0u) << "outside operation mode the model shows the deletion";
}

// Reports a fixed old value and a new value one above the queued one, so 5 is shown as 6 and 9 as
// 10. The queued value itself is left alone, and the test expects the word to end at 9 with this
// hook as well as without it.
void GiveValues(uint32_t, uint32_t* old_value, uint32_t* new_copy, uint32_t* new_value, uint32_t* estimate) {
  *old_value = 11;
  *new_copy = *new_value + 1;
  *estimate = 0;
}

TEST_F(Pending, AUserStepTakesItsValuesFromTheApplication) {
  // The steps name different partitions but change one shared word, so without a hook the second
  // step's before value is the first step's 5.
  QueueStep(u"user", ids[0], {{ENGINE_USER_PROPERTY, 5}});
  QueueStep(u"user", ids[1], {{ENGINE_USER_PROPERTY, 9}});
  struct Side {
    uint32_t before, after;
  };
  struct Row {
    const char* what;
    OperationValueHook hook;
    Side first, second;
  } rows[] = {{"no hook: each replay starts from the word as nothing queued left it", nullptr, {0, 5}, {5, 9}},
              {"the application's values", &GiveValues, {11, 6}, {11, 10}}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    SetOperationValueHook(r.hook);
    // The second pass shows that rebuilding is repeatable. If a replay started from the 9 left by
    // the previous one, the first step would report 9 instead of 0 as its before value.
    for (int rebuild = 0; rebuild < 2; ++rebuild) {
      SCOPED_TRACE(rebuild);
      EngineCommand(ENGINE_DISCARD_REDO, 1);  // rebuild the plan with this hook
      EngineCommand(ENGINE_OP_MODE, 1);
      EngineCommand(ENGINE_OP_NEXT, 0);
      for (const Side& side : {r.first, r.second}) {
        EXPECT_EQ(EngineQuery(ENGINE_OP_CODE), static_cast<uint32_t>(ENGINE_USER_PROPERTY));
        EXPECT_EQ(EngineQuery(ENGINE_OP_DURATION), 0u) << "a user step may keep an estimate of 0";
        // Part 0 selects the before side and part 1 the after side of the same step.
        EngineCommand(ENGINE_OP_PART, 0);
        EXPECT_EQ(EngineQuery(ENGINE_USER_PROPERTY), side.before);
        EngineCommand(ENGINE_OP_PART, 1);
        EXPECT_EQ(EngineQuery(ENGINE_USER_PROPERTY), side.after);
        EngineCommand(ENGINE_OP_NEXT, 1);
      }
      // The loop has moved past the second step, so the position goes back to the first before its
      // holder is checked.
      EngineCommand(ENGINE_OP_NEXT, 0);
      EngineCommand(ENGINE_OP_PART, 1);
      EXPECT_EQ(EngineQuery(ENGINE_ID), ids[0]);
      EngineCommand(ENGINE_OP_MODE, 0);
      EXPECT_EQ(EngineQuery(ENGINE_USER_PROPERTY), 9u) << "the word as the last step left it";
    }
  }
}

TEST_F(Pending, MarkedBackupsArePlanned) {
  EngineCommand(ENGINE_ID, ids[1]);
  EngineCommand(ENGINE_BACKUP_PART, 1);
  EngineCommand(ENGINE_BACKUP_OP_MODE, 1);
  EXPECT_EQ(EngineQuery(ENGINE_BACKUP_OP_MODE), 1u);
  std::vector<uint32_t> codes;
  // Argument 0 moves to the first step and 1 to the following one. The query gives 0 once the
  // steps run out, which ends the loop.
  for (EngineCommand(ENGINE_OP_NEXT, 0); EngineQuery(ENGINE_OP_NEXT); EngineCommand(ENGINE_OP_NEXT, 1))
    codes.push_back(EngineQuery(ENGINE_OP_CODE));
  // One marked partition gives two steps, its backup and then a close; the unmarked first
  // partition adds none.
  EXPECT_EQ(codes, (std::vector<uint32_t>{ENGINE_BACKUP_PART, ENGINE_BACKUP_CLOSE}));
  EngineCommand(ENGINE_OP_NEXT, 0);
  // The start sector tells the partitions apart: 8192 belongs to the marked one, 2048 to the
  // other.
  EXPECT_EQ(EngineQuery(ENGINE_BEGIN), 8192u);
  EngineCommand(ENGINE_BACKUP_OP_MODE, 0);
  EXPECT_EQ(EngineQuery(ENGINE_BACKUP_OP_MODE), 0u);
}

}  // namespace
