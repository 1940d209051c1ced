#pragma once
// The engine's record of a partition on a test disk, as the processors are handed it.
#include <cstdint>

#include "engine/model/disk.h"
#include "generic/partition_info.h"

namespace tabulon::test {

inline partition_info Place(simpledisk& disk, uint32_t begin, uint32_t size, int32_t fs = FS_NONE) {
  partition_info info;
  info.disk = &disk;
  info.sector_size = disk.sector_size;
  info.begin = begin;
  info.size = size;
  info.fs = fs;
  return info;
}

}  // namespace tabulon::test
