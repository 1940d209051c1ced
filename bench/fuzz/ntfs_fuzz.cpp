// libFuzzer target over the NTFS open, check and label paths: the input is the start of a small
// in-memory disk, which is opened by detection, checked quickly and fully, and labelled.
// Built only by run-ntfs-fuzz.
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
  partition_info info;
  info.disk = &disk;
  info.sector_size = 512;
  info.size = kSectors;
  info.fs = FS_NTFS;
  info.detect = 1;
  info.Refresh();
  info.Check();
  fs_params params;
  params.has_label = 1;
  std::memcpy(params.label, "F\0U\0Z\0Z\0", 8);
  uint8_t modified = 0;
  info.SetLabel(params, &modified);
  return 0;
}
