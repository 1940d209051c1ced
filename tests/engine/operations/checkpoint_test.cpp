// Checkpoints of the planned model along the journal: after every action of long random scripts
// (steps queued, undone, redone) a plan rebuilt from the latest checkpoint equals the plan
// rebuilt by replaying the whole journal from the base layout, holder by holder and pending
// operation by pending operation.
#include <random>
#include <string>
#include <vector>

#include "engine/operations/checkpoint.h"
#include "engine/operations/checkpoint_testing.h"
#include "engine/operations/journal.h"
#include "generic/fs_kind.h"
#include "tests/engine/interface_fixture.h"
#include "engine/interface/engine_start_testing.h"

using namespace tabulon::test;

namespace {

constexpr uint32_t T = 63, C = 255 * T;  // a track and a cylinder of the stand-in's images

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
    for (uint32_t disk = 1; disk <= disks; ++disk) {
      EngineCommand(ENGINE_CUR_DISK, disk);
      EngineCommand(ENGINE_HOLDER, 0);
      for (EngineCommand(ENGINE_NEXT_DISK, 0); EngineQuery(ENGINE_HOLDER); EngineCommand(ENGINE_NEXT_DISK, 0)) {
        for (uint32_t code : {ENGINE_IS_PARTITION, ENGINE_IS_FREE, ENGINE_IS_TABLE, ENGINE_ID, ENGINE_BEGIN,
                              ENGINE_SIZE, ENGINE_TYPE, ENGINE_HIDDEN, ENGINE_ACTIVE, ENGINE_LETTER,
                              ENGINE_STRUCT_ERRS, ENGINE_FS})
          out.push_back(EngineQuery(code));
      }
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
  uint32_t disks = 1;  // how many disks the plan reads
  // An ext2 volume first, a FAT16 one among the logicals, on cylinder bounds with room around
  // them, so that resizes, moves, copies, formats and labels go through their processors' plans.
  std::string WithVolumes() {
    auto at = [](uint32_t start, uint32_t size, const char* type) {
      return "start=" + std::to_string(start) + ", size=" + std::to_string(size) + ", type=" + type + "\n";
    };
    return MakeImage(dir, "disk.img",
                     {256ull << 20,
                      "label: dos\n" + at(T, 2 * C - T, "83, bootable") + at(2 * C, C, "7") + at(4 * C, 12 * C, "5") +
                          at(4 * C + T, C - T, "82") + at(5 * C + T, 2 * C - T, "6") + at(8 * C + T, C - T, "83") +
                          at(10 * C + T, C - T, "6"),
                      {{1, "mke2fs -q -F -t ext2 -b 1024"}, {5, "mkswap"}, {6, "mkfs.vfat -F 16"}}});
  }
  // The plan rebuilt from the latest checkpoint equals the full replay's; true when one served.
  bool SamePlanFromCheckpoints() {
    const std::vector<uint32_t> full = Rebuilt(false);
    const uint32_t kept = CheckpointCount();
    EXPECT_EQ(Rebuilt(true), full);
    return kept > 0;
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
  std::string image = WithVolumes();
  const uint8_t types[] = {0x83, 0x82, 0x07, 0x0C, 0x06, 0x8E, 0x0B};
  const uint32_t kinds[] = {FS_FAT16, FS_FAT32, FS_EXT2, FS_LINUXSWAP, FS_NONE};
  const uint32_t sizes[] = {C - T, C, 2 * C - T, 2 * C, 3 * C};
  char label_text[64] = "TABULON";
  for (uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    Start({image});
    ASSERT_EQ(PartitionIds(1).size(), 6u);
    std::mt19937 random(seed);
    auto pick = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
    bool restored_some = false;
    for (int action = 0; action < 200; ++action) {
      SCOPED_TRACE(action);
      // Partitions made by earlier steps take part as well.
      const std::vector<uint32_t> ids = PartitionIds(1);
      const uint32_t id = ids.empty() ? 0 : ids[pick(static_cast<uint32_t>(ids.size()))];
      const uint32_t roll = pick(100);
      const uint32_t place = C * (1 + pick(30)) + (pick(2) ? T : 0);
      if (roll < 20) {
        QueueStep(u"hide", id, {{ENGINE_HIDDEN, pick(2)}});
      } else if (roll < 28) {
        QueueStep(u"type", id, {{ENGINE_TYPE, types[pick(sizeof types)]}});
      } else if (roll < 31) {
        QueueStep(u"active", id, {{ENGINE_ACTIVE, 1}});
      } else if (roll < 32) {
        QueueStep(u"index", id, {{ENGINE_INDEX, pick(4)}});
      } else if (roll < 35) {
        QueueStep(u"delete", id, {{ENGINE_DELETE, 0}});
      } else if (roll < 41) {
        QueueStep(u"resize", id, {{ENGINE_CONTEXT, 0}, {ENGINE_FS, 0}, {ENGINE_SIZE, sizes[pick(5)]}});
      } else if (roll < 47) {
        QueueStep(u"move", id, {{ENGINE_CONTEXT, 0}, {ENGINE_FS, 0}, {ENGINE_BEGIN, place}});
      } else if (roll < 51) {
        QueueStep(u"copy", id, {{ENGINE_COPY, 0}, {ENGINE_DISK, 1}, {ENGINE_PRIMARY, pick(2)}, {ENGINE_BEGIN, place}});
      } else if (roll < 55) {
        QueueStep(u"format", id, {{ENGINE_CONTEXT, 0}, {ENGINE_FORMAT, kinds[pick(5)]}});
      } else if (roll < 60) {
        QueueFramed(u"create", ENGINE_CUR_DISK, 1,
                    {{ENGINE_CREATE, 0}, {ENGINE_FS, kinds[pick(5)]}, {ENGINE_PRIMARY, pick(2)}, {ENGINE_BEGIN, place},
                     {ENGINE_SIZE, sizes[pick(5)]}});
      } else if (roll < 63) {
        label_text[7] = static_cast<char>('A' + pick(26));
        QueueStep(u"label", id, {{ENGINE_LABEL, EngineText(label_text, sizeof label_text)}});
      } else if (roll < 65) {
        QueueStep(u"wipe", id, {{ENGINE_WIPE, 1}});
      } else if (roll < 66) {
        // A step checkpoints cannot stand behind (late in the script, so that checkpoints served
        // before): the journal replays in full while it is there.
        if (action > 120) {
          QueueStep(u"property", id, {{ENGINE_USER_PROPERTY, 1 + pick(5)}});
        } else {
          QueueStep(u"hide", id, {{ENGINE_HIDDEN, 0}});
        }
      } else if (roll < 78) {
        UndoRedo(false, false, pick(6));
      } else if (roll < 92) {
        UndoRedo(true, false, pick(6));
      } else {
        UndoRedo(roll % 2 == 0, true, 0);
      }
      restored_some = SamePlanFromCheckpoints() || restored_some;
      if (HasFailure()) return;
    }
    EXPECT_TRUE(restored_some) << "no plan started from a checkpoint";
    ResetEngineGlobals();
    glacis_test::Reset();
  }
}

// A journal of nothing but operation steps (resizes of both volumes in turn, labels, wipes) is
// checkpointed too, and a plan from its checkpoints equals the full replay, also after an undo.
TEST_F(Checkpoints, AJournalOfOperationStepsIsCheckpointed) {
  const std::string image = WithVolumes();
  Start({image});
  const std::vector<uint32_t> ids = PartitionIds(1);
  ASSERT_EQ(ids.size(), 6u);
  ASSERT_EQ(Query(ids[0], ENGINE_FS), uint32_t{FS_EXT2});
  ASSERT_EQ(Query(ids[3], ENGINE_FS), uint32_t{FS_FAT16});
  char text[64] = "STEP";
  for (uint32_t step = 0; step < 3 * kCheckpointSteps; ++step) {
    // The ext2 volume shrinks and grows back, the FAT one grows and shrinks back.
    const uint32_t size = (step % 4 < 2 ? 1 : 2) * C - T + (step % 2 ? C : 0);
    QueueStep(u"resize", ids[step % 2 ? 3 : 0], {{ENGINE_CONTEXT, 0}, {ENGINE_FS, 0}, {ENGINE_SIZE, size}});
    if (step % 8 == 7) {
      text[4] = static_cast<char>('A' + step / 8);
      QueueStep(u"label", ids[3], {{ENGINE_LABEL, EngineText(text, sizeof text)}});
      QueueStep(u"wipe", ids[4], {{ENGINE_WIPE, 1}});
    }
  }
  EXPECT_EQ(PendingCount(), 3 * kCheckpointSteps + 12);
  EXPECT_TRUE(SamePlanFromCheckpoints());
  EXPECT_GE(CheckpointCount(), 3u);
  UndoRedo(false, false, 5);
  EXPECT_TRUE(SamePlanFromCheckpoints());
  UndoRedo(true, false, 3);
  EXPECT_TRUE(SamePlanFromCheckpoints());
  // Steps on one partition one after the other: each is an operation of its own, as the commit
  // carries it out (it ends a step's operation before the next step), and the plan from
  // checkpoints says the same.
  UndoRedo(true, true, 0);
  const uint32_t before = PendingCount();
  for (uint32_t step = 0; step < 2 * kCheckpointSteps; ++step)
    QueueStep(u"resize", ids[3], {{ENGINE_CONTEXT, 0}, {ENGINE_FS, 0}, {ENGINE_SIZE, (step % 2 ? 2 : 3) * C - T}});
  EXPECT_EQ(PendingCount(), before + 2 * kCheckpointSteps);
  EXPECT_TRUE(SamePlanFromCheckpoints());
}

// Steps on two disks in turn, undone and redone across both: the plan from checkpoints holds
// every disk's tree as the full replay leaves it.
TEST_F(Checkpoints, StepsOnSeveralDisksReplayFromCheckpointsAsInFull) {
  const std::string layout =
      "label: dos\nstart=2048, size=4096, type=83, bootable\nstart=8192, size=4096, type=7\n"
      "start=16384, type=5\nstart=18432, size=2048, type=c\nstart=22528, size=2048, type=83\n";
  std::string first = MakeImage(dir, "one.img", {64ull << 20, layout, {}});
  std::string second = MakeImage(dir, "two.img", {64ull << 20, layout, {}});
  disks = 2;
  const uint8_t types[] = {0x83, 0x82, 0x07, 0x0C, 0x06, 0x8E};
  bool restored_some = false;
  for (uint32_t seed : {11u, 12u}) {
    SCOPED_TRACE(seed);
    Start({first, second});
    std::vector<uint32_t> ids = PartitionIds(1);
    const std::vector<uint32_t> more = PartitionIds(2);
    ASSERT_EQ(ids.size(), 4u);
    ASSERT_EQ(more.size(), 4u);
    ids.insert(ids.end(), more.begin(), more.end());
    std::mt19937 random(seed);
    auto pick = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
    for (int action = 0; action < 120; ++action) {
      SCOPED_TRACE(action);
      const uint32_t roll = pick(100);
      const uint32_t id = ids[pick(static_cast<uint32_t>(ids.size()))];
      if (roll < 40) {
        QueueStep(u"hide", id, {{ENGINE_HIDDEN, pick(2)}});
      } else if (roll < 62) {
        QueueStep(u"type", id, {{ENGINE_TYPE, types[pick(sizeof types)]}});
      } else if (roll < 70) {
        QueueStep(u"active", id, {{ENGINE_ACTIVE, 1}});
      } else if (roll < 73) {
        QueueStep(u"delete", id, {{ENGINE_DELETE, 0}});
      } else if (roll < 85) {
        UndoRedo(false, false, pick(6));
      } else if (roll < 97) {
        UndoRedo(true, false, pick(6));
      } else {
        UndoRedo(roll % 2 == 0, true, 0);
      }
      restored_some = SamePlanFromCheckpoints() || restored_some;
      if (HasFailure()) return;
    }
    ResetEngineGlobals();
    glacis_test::Reset();
  }
  EXPECT_TRUE(restored_some) << "no plan started from a checkpoint";
}

}  // namespace
