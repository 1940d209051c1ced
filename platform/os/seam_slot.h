#pragma once
// The slot each seam's accessor reads: the system's body unless a test replaced it. Only
// platform/os/ and the test controls (platform/testing/os_fakes.cpp, which programs never link)
// include this: a program has no way to replace a seam.
#include <atomic>

#include "platform/os/clock.h"
#include "platform/os/devices.h"
#include "platform/os/extents.h"
#include "platform/os/files.h"
#include "platform/os/processes.h"
#include "platform/os/random.h"

namespace os::detail {

template <typename Seam>
class Slot {
 public:
  Seam& Get(Seam& system) {
    Seam* replaced = replaced_.load(std::memory_order_acquire);
    return replaced ? *replaced : system;
  }
  Seam* Replace(Seam* replacement) { return replaced_.exchange(replacement, std::memory_order_acq_rel); }

 private:
  std::atomic<Seam*> replaced_{nullptr};
};

extern Slot<Files> files_slot;
extern Slot<Extents> extents_slot;
extern Slot<Processes> processes_slot;
extern Slot<Random> random_slot;
extern Slot<Clock> clock_slot;
extern Slot<Devices> devices_slot;

}  // namespace os::detail
