#pragma once
// The seam for time: the calendar clock and a monotonic one. Tests put a fake in its place
// (platform/testing/) to name a time.
#include <cstdint>

namespace os {

class Clock {
 public:
  virtual ~Clock() = default;
  // Seconds since 1970 UTC.
  virtual int64_t WallSeconds() = 0;
  // Milliseconds of a clock that never goes back.
  virtual uint64_t MonotonicMs() = 0;
};

Clock& clock();

}  // namespace os
