#pragma once
// The body the file-system fuzz targets share: the input is the start of a small in-memory disk,
// opened by detection as each kind named, checked quickly and fully, and labelled.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "generic/iface.h"
#include "tests/support/memory_disk.h"

inline void FuzzVolume(const uint8_t* data, size_t size, std::initializer_list<int32_t> kinds, const char* label,
                       size_t label_bytes) {
  constexpr uint32_t kSectors = 8192;
  static bool registered = [] {
    resizer::RegisterNoFSProcessor();
    resizer::RegisterFileSystems();
    return true;
  }();
  (void)registered;
  tabulon::test::MemoryDisk disk(kSectors);
  std::memcpy(disk.data.data(), data, std::min(size, disk.data.size()));
  for (int32_t kind : kinds) {
    partition_info info;
    info.disk = &disk;
    info.sector_size = 512;
    info.size = kSectors;
    info.fs = kind;
    info.detect = 1;
    info.Refresh();
    info.Check();
    fs_params params;
    params.has_label = 1;
    std::memcpy(params.label, label, label_bytes);
    uint8_t modified = 0;
    info.SetLabel(params, &modified);
  }
}
