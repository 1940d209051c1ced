// Checkpoints of the planned model along the journal: after every action of long random scripts
// (steps queued, undone, redone) a plan rebuilt from the latest checkpoint equals the plan
// rebuilt by replaying the whole journal from the base layout, holder by holder and pending
// operation by pending operation.
#include <random>
#include <string>
#include <vector>

#include "engine/operations/checkpoint.h"
#include "engine/operations/journal.h"
#include "tests/engine/interface_fixture.h"

using namespace tabulon::test;

namespace {

class Checkpoints : public EngineOverImages {
 protected:
  void SetUp() override {
    EngineOverImages::SetUp();
    RegisterFileSystems();  // the swap area is told from the others by its information
  }
  // Everything the browser can read of the plan: the selection, every holder of the disk and every pending
  // operation with both of its sides.
  std::vector<uint32_t> Plan() {
    // The selection the replay left, as the caller finds it.
    std::vector<uint32_t> out{EngineQuery(ENGINE_ID), EngineQuery(ENGINE_CUR_DISK)};
    EngineCommand(ENGINE_CUR_DISK, 1);
    EngineCommand(ENGINE_HOLDER, 0);
    for (EngineCommand(ENGINE_NEXT_DISK, 0); EngineQuery(ENGINE_HOLDER); EngineCommand(ENGINE_NEXT_DISK, 0)) {
      for (uint32_t code : {ENGINE_IS_PARTITION, ENGINE_IS_FREE, ENGINE_IS_TABLE, ENGINE_ID, ENGINE_BEGIN, ENGINE_SIZE,
                            ENGINE_TYPE, ENGINE_HIDDEN, ENGINE_ACTIVE, ENGINE_LETTER, ENGINE_STRUCT_ERRS, ENGINE_FS})
        out.push_back(EngineQuery(code));
    }
    EngineCommand(ENGINE_COMPUTER_LOCAL, 0);
    out.push_back(EngineQuery(ENGINE_FREE_LETTERS));
    EngineCommand(ENGINE_OP_MODE, 1);
    const uint32_t n = EngineQuery(ENGINE_OP_LEN);
    out.push_back(n);
    for (uint32_t i = 0; i < n; ++i) {
      EngineCommand(ENGINE_OP_NEXT, i == 0 ? 0 : 1);
      out.push_back(EngineQuery(ENGINE_OP_CODE));
      out.push_back(EngineQuery(ENGINE_OP_DURATION));
      for (uint32_t part : {0u, 1u}) {
        EngineCommand(ENGINE_OP_PART, part);
        for (uint32_t code :
             {ENGINE_ID, ENGINE_BEGIN, ENGINE_SIZE, ENGINE_TYPE, ENGINE_HIDDEN, ENGINE_ACTIVE, ENGINE_FS})
          out.push_back(EngineQuery(code));
      }
    }
    EngineCommand(ENGINE_OP_MODE, 0);
    out.push_back(EngineQuery(ENGINE_HISTORY_LEN));
    return out;
  }
  std::vector<uint32_t> Rebuilt(bool with_checkpoints) {
    SetCheckpointsEnabled(with_checkpoints);
    MarkLayoutStale();
    RebuildLayout(1);
    SetCheckpointsEnabled(true);
    return Plan();
  }
};

TEST_F(Checkpoints, APlanFromACheckpointEqualsTheFullReplayAfterEveryAction) {
  std::string image = MakeImage(dir, "disk.img",
                                {64ull << 20,
                                 "label: dos\n"
                                 "start=2048, size=4096, type=83, bootable\n"
                                 "start=8192, size=4096, type=7\n"
                                 "start=16384, type=5\n"
                                 "start=18432, size=2048, type=82\n"
                                 "start=22528, size=2048, type=c\n"
                                 "start=26624, size=2048, type=83\n"
                                 "start=30720, size=2048, type=6\n",
                                 {{5, "mkswap"}}});
  const uint8_t types[] = {0x83, 0x82, 0x07, 0x0C, 0x06, 0x8E, 0x0B};
  for (uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    Start({image});
    const std::vector<uint32_t> ids = PartitionIds(1);
    ASSERT_EQ(ids.size(), 6u);
    std::mt19937 random(seed);
    auto pick = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
    bool restored_some = false;
    for (int action = 0; action < 200; ++action) {
      SCOPED_TRACE(action);
      const uint32_t roll = pick(100);
      const uint32_t id = ids[pick(static_cast<uint32_t>(ids.size()))];
      if (roll < 40) {
        QueueStep(u"hide", id, {{ENGINE_HIDDEN, pick(2)}});
      } else if (roll < 60) {
        QueueStep(u"type", id, {{ENGINE_TYPE, types[pick(sizeof types)]}});
      } else if (roll < 68) {
        QueueStep(u"active", id, {{ENGINE_ACTIVE, 1}});
      } else if (roll < 69) {
        QueueStep(u"index", id, {{ENGINE_INDEX, pick(4)}});
      } else if (roll < 72) {
        QueueStep(u"delete", id, {{ENGINE_DELETE, 0}});
      } else if (roll < 73) {
        // A step checkpoints cannot stand behind (late in the script, so that checkpoints served
        // before): the journal replays in full while it is there.
        if (action > 120) {
          QueueStep(u"wipe", id, {{ENGINE_WIPE, 1}});
        } else {
          QueueStep(u"hide", id, {{ENGINE_HIDDEN, 0}});
        }
      } else if (roll < 83) {
        UndoRedo(false, false, pick(6));
      } else if (roll < 94) {
        UndoRedo(true, false, pick(6));
      } else {
        UndoRedo(roll % 2 == 0, true, 0);
      }
      const std::vector<uint32_t> full = Rebuilt(false);
      const uint32_t kept = CheckpointCount();
      const std::vector<uint32_t> checkpointed = Rebuilt(true);
      restored_some = restored_some || kept > 0;
      ASSERT_EQ(checkpointed, full);
    }
    EXPECT_TRUE(restored_some) << "no plan started from a checkpoint";
    ResetEngineGlobals();
    glacis_test::Reset();
  }
}

}  // namespace
