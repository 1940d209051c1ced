#pragma once
// A disk held in memory whose sectors can be made to fail, for exercising the engine's I/O paths
// without touching any file.
#include <cstring>
#include <map>
#include <vector>

#include "engine/disk.h"

namespace tabulon::test {

class MemoryDisk : public local_disk {
 public:
  explicit MemoryDisk(uint32_t sectors) : data(size_t{sectors} * 512) {
    last_sector = sectors - 1;
    opened = 1;
  }

  bool PlatformIo(int op, uint64_t sector, void* buffer, uint32_t count, uint32_t* transferred) override {
    ++platform_calls;
    if (op == kOpInvalidate) {
      ++invalidations;
      return true;
    }
    for (uint32_t i = 0; i < count; ++i) {
      auto bad = failures.find(sector + i);
      if (bad != failures.end() && bad->second != 0) {
        if (bad->second > 0) --bad->second;
        return false;
      }
    }
    if (sector + count > data.size() / 512) return false;
    auto* at = data.data() + sector * 512;
    if (op == kOpRead) {
      std::memcpy(buffer, at, size_t{count} * 512);
    } else {
      std::memcpy(at, buffer, size_t{count} * 512);
    }
    return true;
  }

  uint8_t* Sector(uint64_t s) { return data.data() + s * 512; }
  void Fill(uint64_t s, uint8_t value) { std::memset(Sector(s), value, 512); }
  // A sector that fails `times` times (-1: always).
  void Fail(uint64_t s, int times = -1) { failures[s] = times; }

  std::vector<uint8_t> data;
  std::map<uint64_t, int> failures;
  int platform_calls = 0;
  int invalidations = 0;
};

}  // namespace tabulon::test
