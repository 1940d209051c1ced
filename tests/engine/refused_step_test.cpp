// Steps the engine refuses while they are queued, and tables it must not write back: a refused
// step leaves the journal and later steps commit; entries past the disk's end and overlapping
// entries are shown but never written. Judged by sfdisk on sfdisk-made images.
#include <string>
#include <vector>

#include "engine/context.h"
#include "engine/journal.h"
#include "tests/engine/interface_fixture.h"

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
        out.push_back(SfdiskEntry{0, EngineQuery(ENGINE_BEGIN), EngineQuery(ENGINE_SIZE), EngineQuery(ENGINE_TYPE), false});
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

}  // namespace
