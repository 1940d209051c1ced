#pragma once
// A disk held in memory for processor tests: every platform transfer is logged, and a flag makes
// them fail as a broken disk would.
#include <cstring>
#include <vector>

#include "engine/disk.h"

namespace tabulon::test {

class MemoryDisk : public stddisk {
 public:
  struct Call {
    int op;
    uint64_t sector;
    uint32_t count;
  };

  MemoryDisk(uint32_t bytes_per_sector, uint32_t count) {
    SetSectorSize(bytes_per_sector);
    last_sector = count - 1;
    bytes.assign(size_t{bytes_per_sector} * count, 0);
  }

  bool PlatformIo(int op, uint64_t sector, void* buffer, uint32_t count, uint32_t*) override {
    calls.push_back({op, sector, count});
    if (fail) return false;
    uint8_t* at = bytes.data() + sector * sector_size;
    if (op == kOpRead) std::memcpy(buffer, at, size_t{count} * sector_size);
    if (op == kOpWrite) std::memcpy(at, buffer, size_t{count} * sector_size);
    return true;
  }

  uint8_t* Sector(uint64_t s) { return bytes.data() + s * sector_size; }

  std::vector<uint8_t> bytes;
  std::vector<Call> calls;
  bool fail = false;
};

}  // namespace tabulon::test
