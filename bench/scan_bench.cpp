// Start-up scan of one disk with a long chain of logical partitions: reading every extended
// boot record, the layout analyses and the partition information, at 10, 100, 1000 and 10000
// logicals. A scan must grow linearly with the chain.
//
// Prints one row per chain length (median of the runs): the start in ms and per logical in us,
// and the growth of the per-logical cost against the 1000-logical row (limit 2.0).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "engine/common/clock.h"
#include "engine/common/codes.h"
#include "engine/interface/engine_start.h"
#include "engine/interface/engine_start_testing.h"
#include "engine/interface/interface.h"
#include "bench/engine_start_timer.h"
#include "platform/testing/glacis_test_knobs.h"
#include "tests/support/temp_dir.h"

using namespace tabulon::test;

namespace {

constexpr uint32_t kStep = 2048;  // one extended boot record and its logical per MiB
constexpr uint32_t kChainStart = 2048;

void PutEntry(uint8_t* sector, int slot, uint8_t type, uint32_t start, uint32_t count) {
  uint8_t* e = sector + 446 + 16 * slot;
  e[4] = type;
  for (int i = 0; i < 4; ++i) {
    e[8 + i] = static_cast<uint8_t>(start >> (8 * i));
    e[12 + i] = static_cast<uint8_t>(count >> (8 * i));
  }
}

// A sparse image whose extended partition holds n logicals, written record by record.
std::string ChainImage(const TempDir& dir, uint32_t n) {
  std::string path = dir.file("chain" + std::to_string(n) + ".img");
  const uint64_t sectors = uint64_t{kChainStart} + uint64_t{n} * kStep + kStep;
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(sectors * 512)) != 0) std::exit(2);
  auto write_sector = [&](uint64_t at, const uint8_t* s) {
    if (pwrite(fd, s, 512, static_cast<off_t>(at * 512)) != 512) std::exit(2);
  };
  uint8_t s[512] = {};
  s[510] = 0x55;
  s[511] = 0xAA;
  PutEntry(s, 0, 0x05, kChainStart, n * kStep);
  write_sector(0, s);
  for (uint32_t k = 0; k < n; ++k) {
    uint8_t r[512] = {};
    r[510] = 0x55;
    r[511] = 0xAA;
    PutEntry(r, 0, 0x83, 63, kStep - 63);
    if (k + 1 < n) PutEntry(r, 1, 0x05, (k + 1) * kStep, kStep);
    write_sector(kChainStart + uint64_t{k} * kStep, r);
  }
  close(fd);
  return path;
}

// The disk speed measurement runs on this clock: every reading a second later, so it ends at
// once and only the scan is timed.
std::atomic<uint64_t> fake_now{0};
uint64_t FastClock() { return fake_now += 1000; }

}  // namespace

int main() {
  TempDir dir;
  SetEngineClock(&FastClock);
  std::printf("%10s %12s %14s %10s\n", "logicals", "start_ms", "per_logical_us", "growth");
  double per_1000 = 0, worst_growth = 0;
  for (uint32_t n : {10u, 100u, 1000u, 10000u}) {
    std::string image = ChainImage(dir, n);
    setenv("TABULON_DISKS", image.c_str(), 1);
    std::vector<double> runs;
    uint32_t seen = 0;
    for (int rep = 0; rep < (n >= 10000 ? 3 : 7); ++rep) {
      runs.push_back(TimedEngineStart());
      seen = 0;
      EngineCommand(ENGINE_CUR_DISK, 1);
      EngineCommand(ENGINE_HOLDER, 0);
      for (EngineCommand(ENGINE_NEXT_DISK, 0); EngineQuery(ENGINE_HOLDER); EngineCommand(ENGINE_NEXT_DISK, 0))
        if (EngineQuery(ENGINE_IS_PARTITION)) ++seen;
    }
    if (seen != n) {
      std::fprintf(stderr, "%u logicals written, the model shows %u\n", n, seen);
      return 1;
    }
    std::sort(runs.begin(), runs.end());
    const double ms = runs[runs.size() / 2];
    const double per = ms * 1000.0 / n;
    if (n == 1000) per_1000 = per;
    const double growth = per_1000 > 0 ? per / per_1000 : 0;
    if (n > 1000) worst_growth = std::max(worst_growth, growth);
    std::printf("%10u %12.3f %14.3f %10.2f\n", n, ms, per, growth);
  }
  ResetEngineGlobals();
  glacis_test::Reset();
  SetEngineClock(nullptr);
  std::printf("per-logical cost at 10000 against 1000: %.2fx (limit 2.0x, linear)\n", worst_growth);
  return worst_growth <= 2.0 ? 0 : 1;
}
