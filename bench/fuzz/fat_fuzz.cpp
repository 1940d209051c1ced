// libFuzzer target over the FAT open-and-check path: the input is the first sectors of a small
// in-memory disk, which is then opened by detection, read quickly, checked fully and labelled.
// Built only by run-fat-fuzz.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "generic/iface.h"
#include "tests/support/memory_disk.h"

namespace {

constexpr uint32_t kSectors = 8192;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool registered = [] {
    resizer::RegisterNoFSProcessor();
    resizer::RegisterFileSystems();
    return true;
  }();
  (void)registered;
  tabulon::test::MemoryDisk disk(kSectors);
  std::memcpy(disk.data.data(), data, std::min(size, disk.data.size()));
  for (int32_t guess : {FS_FAT16, FS_FAT32}) {
    partition_info info;
    info.disk = &disk;
    info.sector_size = 512;
    info.size = kSectors;
    info.fs = guess;
    info.detect = 1;
    info.Refresh();
    info.Check();
    fs_params params;
    params.has_label = 1;
    std::memcpy(params.label, "FUZZED", 6);
    uint8_t modified = 0;
    info.SetLabel(params, &modified);
  }
  return 0;
}
