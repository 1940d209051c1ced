/*
 * Answers time and random numbers from an installed function when one is set, otherwise from the
 * system's monotonic clock and a generator seeded on first use.
 */
#include "engine/common/clock.h"

#include <mutex>
#include <random>

#include "platform/os/clock.h"

namespace {
EngineClockFn clock_fn = nullptr;
EngineRandomFn random_fn = nullptr;
// The disks' speed measurements read the clock and draw places from several threads at once.
std::mutex clock_mutex;
std::mutex random_mutex;
}  // namespace

uint64_t EngineNowMs() {
  if (clock_fn) {
    std::lock_guard<std::mutex> lock(clock_mutex);
    return clock_fn();
  }
  return os::clock().MonotonicMs();
}

uint64_t EngineRandomBelow(uint64_t bound) {
  if (bound == 0) return 0;
  std::lock_guard<std::mutex> lock(random_mutex);
  // The remainder keeps an installed function in range: 13 for a bound of 10 becomes 3.
  if (random_fn) return random_fn(bound) % bound;
  static std::mt19937_64 engine{std::random_device{}()};
  return std::uniform_int_distribution<uint64_t>(0, bound - 1)(engine);
}

void SetEngineClock(EngineClockFn fn) { clock_fn = fn; }
void SetEngineRandom(EngineRandomFn fn) { random_fn = fn; }
