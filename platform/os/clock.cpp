// The system's clocks.
#include "platform/os/clock.h"

#include <chrono>

#include "platform/os/seam_slot.h"

namespace os {
namespace {

// Answers the clock seam from std::chrono: system_clock gives calendar seconds, steady_clock gives
// milliseconds for measuring spans, and clock() hands out this object unless a test has filled the
// slot.
class SystemClock final : public Clock {
 public:
  int64_t WallSeconds() override {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  }
  uint64_t MonotonicMs() override {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
  }
};

}  // namespace

detail::Slot<Clock> detail::clock_slot;

Clock& clock() {
  static SystemClock system;
  return detail::clock_slot.Get(system);
}

}  // namespace os
