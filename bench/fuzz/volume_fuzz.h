#pragma once
// The body the file-system fuzz targets share: the input is the start of a small in-memory disk,
// opened by detection as each kind named, checked quickly and fully, and labelled.
//
// One disk serves every input of a process: building a fresh disk of several MiB for each input
// took most of the time. Before an input is laid down, the bytes the previous input set and every
// sector the previous run wrote are zeroed again, so each input meets the same disk a fresh one
// would be: its own bytes, zeros elsewhere.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "generic/driver/iface.h"
#include "tests/support/memory_disk.h"

// Where the input lies on the disk: its first `gap_at` bytes at the start, the rest `gap_bytes`
// further on. The gap leaves out an area the seeds do not use (the ReiserFS journal, the middle of
// the NTFS volumes) so that the input need not carry megabytes of zeros to reach what follows.
struct fuzz_disk_shape {
  uint32_t sectors = 8192;
  size_t gap_at = 0;
  size_t gap_bytes = 0;
};

class FuzzDisk {
 public:
  explicit FuzzDisk(const fuzz_disk_shape& shape) : shape_(shape), disk_(shape.sectors) {}

  // The disk as a fresh one holding this input would be.
  tabulon::test::MemoryDisk& Load(const uint8_t* data, size_t size) {
    for (const auto& call : disk_.calls)
      if (call.op == kOpWrite) Zero(call.sector * disk_.sector_size, size_t{call.count} * disk_.sector_size);
    disk_.calls.clear();
    Zero(0, Head(last_size_));
    Zero(shape_.gap_at + shape_.gap_bytes, last_size_ - Head(last_size_));
    last_size_ = size;
    Copy(0, data, Head(size));
    Copy(shape_.gap_at + shape_.gap_bytes, data + Head(size), size - Head(size));
    disk_.written = 0;
    disk_.unflushed = 0;
    disk_.reads = disk_.writes = disk_.writes2 = disk_.reads_since_start = 0;
    return disk_;
  }

 private:
  // The input bytes that lie before the gap.
  size_t Head(size_t size) const { return shape_.gap_bytes == 0 ? size : std::min(size, shape_.gap_at); }
  void Zero(size_t at, size_t bytes) {
    if (at >= disk_.data.size()) return;
    std::memset(disk_.data.data() + at, 0, std::min(bytes, disk_.data.size() - at));
  }
  void Copy(size_t at, const uint8_t* from, size_t bytes) {
    if (at >= disk_.data.size()) return;
    std::memcpy(disk_.data.data() + at, from, std::min(bytes, disk_.data.size() - at));
  }

  fuzz_disk_shape shape_;
  tabulon::test::MemoryDisk disk_;
  size_t last_size_ = 0;
};

inline void FuzzVolume(const uint8_t* data, size_t size, std::initializer_list<int32_t> kinds, const char* label,
                       size_t label_bytes, const fuzz_disk_shape& shape = {}) {
  static bool registered = [] {
    resizer::RegisterNoFSProcessor();
    resizer::RegisterFileSystems();
    return true;
  }();
  (void)registered;
  static FuzzDisk fuzz_disk(shape);
  tabulon::test::MemoryDisk& disk = fuzz_disk.Load(data, size);
  for (int32_t kind : kinds) {
    partition_info info;
    info.disk = &disk;
    info.sector_size = 512;
    info.size = disk.last_sector + 1;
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
