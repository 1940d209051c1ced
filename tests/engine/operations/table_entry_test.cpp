// A disk with free sectors but no free entry in its partition table refuses a new partition there
// for the entry it lacks, not for room: the four primary entries are used and no extended
// partition could take a logical one. Judged on images made by sfdisk and mkfs.fat.
#include <string>
#include <vector>

#include "engine/common/codes.h"
#include "engine/common/context.h"
#include "tests/engine/interface_fixture.h"
#include "engine/interface/engine_start_testing.h"

using namespace tabulon::test;

namespace {

class TableEntry : public EngineOverImages {
 protected:
  void SetUp() override {
    EngineOverImages::SetUp();
    RegisterFileSystems();
  }
};

TEST_F(TableEntry, ACopyWhereNoEntryIsFreeIsRefusedForTheEntry) {
  const std::string three = "label: dos\nstart=2048, size=16384, type=6\nstart=18432, size=16384, type=83\n"
                            "start=34816, size=16384, type=83\n";
  const std::string four = three + "start=51200, size=16384, type=83\n";
  const struct Row {
    const char* what;
    std::string sfdisk;
    uint32_t primary;
    uint32_t error;
  } rows[] = {
      {"four primaries, asked as primary", four, 1, kEngineNoPlace},
      {"four primaries, asked as logical", four, 0, kEngineNoPlace},
      {"three primaries, asked as primary", three, 1, kEngineOk},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    TempDir here;
    const std::string image = MakeImage(here, "disk.img", {64ull << 20, r.sfdisk, {{1, "mkfs.fat -F 16 -s 1"}}});
    Start({image});
    const uint32_t id = PartitionIds(1).at(0);
    EXPECT_EQ(QueueStep(u"copy", id, {{ENGINE_COPY, 0}, {ENGINE_DISK, 1}, {ENGINE_PRIMARY, r.primary}}), r.error);
    EXPECT_EQ(PendingCount(), r.error == kEngineOk ? 1u : 0u);
    ResetEngineGlobals();
    glacis_test::Reset();
  }
}

}  // namespace
