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
  // With empty_disks, as many empty disks of the same size follow it (disks 2 on).
  void StartOnTwoPartitions(int empty_disks = 0) {
    const uint32_t c = kCylinder;
    std::vector<std::string> images = {
        MakeImage(dir, "disk.img",
                  {256ull << 20,
                   "label: dos\nlabel-id: 0x5ca1ab1e\nstart=" + std::to_string(c) + ", size=" + std::to_string(4 * c) +
                       ", type=6\nstart=" + std::to_string(10 * c) + ", size=" + std::to_string(2 * c) + ", type=83\n",
                   {{1, "mkfs.vfat -F 16 -i 12345678 -n OLDNAME"}}})};
    for (int i = 0; i < empty_disks; ++i)
      images.push_back(MakeImage(dir, "empty" + std::to_string(i + 2) + ".img", {256ull << 20, "label: dos\n", {}}));
    Start(images);
    ids = PartitionIds(1);
    ASSERT_EQ(ids.size(), 2u);
  }
  std::vector<uint32_t> ids;
};

}  // namespace tabulon::test
