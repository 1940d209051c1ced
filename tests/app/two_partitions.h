#pragma once
// The engine over one small disk for the application-side tests: a FAT16 partition labelled
// OLDNAME over cylinders 1-4 and a partition without a file system over cylinders 10-11. The disk
// identifier and the volume serial are fixed, so the first sector's checksum is the same on every
// run.
#include <string>
#include <vector>

#include "app/catalog.h"
#include "engine/interface/engine_start.h"
#include "tests/engine/interface_fixture.h"

namespace tabulon::test {

class TwoPartitionEngine : public EngineOverImages {
 protected:
  static constexpr uint32_t kCylinder = 255 * 63;

  void SetUp() override {
    EngineOverImages::SetUp();
    ASSERT_TRUE(initMessageCatalog(TABULON_CATALOG_PATH));
    RegisterFileSystems();
  }
  void StartOnTwoPartitions() {
    const uint32_t c = kCylinder;
    Start({MakeImage(dir, "disk.img",
                     {256ull << 20,
                      "label: dos\nlabel-id: 0x5ca1ab1e\nstart=" + std::to_string(c) + ", size=" + std::to_string(4 * c) +
                          ", type=6\nstart=" + std::to_string(10 * c) + ", size=" + std::to_string(2 * c) +
                          ", type=83\n",
                      {{1, "mkfs.vfat -F 16 -i 12345678 -n OLDNAME"}}})});
    ids = PartitionIds(1);
    ASSERT_EQ(ids.size(), 2u);
  }
  std::vector<uint32_t> ids;
};

}  // namespace tabulon::test
