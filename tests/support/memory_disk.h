#pragma once
// A disk of the model held in memory, for the engine's I/O paths and the file-system processors
// without touching any file: every platform transfer is logged, single sectors can be made to
// fail, and a flag makes every transfer fail as a broken disk would. Header-only: it needs the
// engine's disk classes, which the shared test-support library does not link.
#include <cstring>
#include <map>
#include <vector>

#include "engine/model/disk.h"

namespace tabulon::test {

class MemoryDisk : public local_disk {
 public:
  struct Call {
    int op;
    uint64_t sector;
    uint32_t count;
  };

  explicit MemoryDisk(uint32_t sectors) : MemoryDisk(512, sectors) {}
  MemoryDisk(uint32_t bytes_per_sector, uint32_t sectors) {
    SetSectorSize(bytes_per_sector);
    last_sector = sectors - 1;
    opened = 1;
    data.assign(size_t{sector_size} * sectors, 0);
  }

  bool PlatformIo(int op, uint64_t sector, void* buffer, uint32_t count, uint32_t*) override {
    ++platform_calls;
    calls.push_back({op, sector, count});
    if (op == kOpInvalidate) {
      ++invalidations;
      return true;
    }
    if (fail) return false;
    if (op == kOpFlush) return !fail_flush;
    if (op == kOpZero && refuse_zero) return false;
    for (uint32_t i = 0; i < count; ++i) {
      auto bad = failures.find(sector + i);
      if (bad != failures.end() && bad->second != 0) {
        if (bad->second > 0) --bad->second;
        return false;
      }
    }
    if (sector + count > data.size() / sector_size) return false;
    uint8_t* at = Sector(sector);
    if (op == kOpRead) {
      std::memcpy(buffer, at, size_t{count} * sector_size);
    } else if (op == kOpZero) {
      std::memset(at, 0, size_t{count} * sector_size);
    } else {
      std::memcpy(at, buffer, size_t{count} * sector_size);
    }
    return true;
  }

  uint8_t* Sector(uint64_t s) { return data.data() + s * sector_size; }
  void Fill(uint64_t s, uint8_t value) { std::memset(Sector(s), value, sector_size); }
  // A sector that fails `times` times (-1: always).
  void Fail(uint64_t s, int times = -1) { failures[s] = times; }

  std::vector<uint8_t> data;
  std::vector<Call> calls;
  std::map<uint64_t, int> failures;
  bool fail = false;  // every transfer fails
  bool fail_flush = false;
  bool refuse_zero = false;  // a medium that cannot clear a range by itself
  int platform_calls = 0;
  int invalidations = 0;
};

}  // namespace tabulon::test
