#include "generic/simpledisk.h"

#include <atomic>

#include "library/errors.h"

namespace {

// Constant-initialised and never destroyed: a disk may go away after the program's statics do.
std::atomic<disk_forgetter> forgetters[kDiskForgetters] = {};

}  // namespace

void ForgetDisksAsTheyGo(disk_forgetter forget) {
  for (std::atomic<disk_forgetter>& slot : forgetters) {
    disk_forgetter expected = nullptr;
    if (slot.compare_exchange_strong(expected, forget) || expected == forget) return;
  }
  // A layer added above without room here would leave its state of a gone disk behind, for the
  // next disk made at the same address to be taken for it.
  RESIZER_INTERNAL("generic", "simpledisk", "more layers keep state per disk than there is room for");
}

simpledisk::~simpledisk() {
  for (std::atomic<disk_forgetter>& slot : forgetters)
    if (disk_forgetter forget = slot.load()) forget(this);
}
