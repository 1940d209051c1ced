// The system's random bytes: getrandom, from the kernel's pool.
#include "platform/os/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>

#include "platform/os/seam_slot.h"

namespace os {
namespace {

class SystemRandom final : public Random {
 public:
  bool Fill(void* buffer, size_t length) override {
    auto* out = static_cast<uint8_t*>(buffer);
    while (length > 0) {
      // The call may deliver fewer bytes than asked, so the loop keeps asking for the rest: if 256
      // of 1000 bytes arrive, out moves on by 256 and 744 remain. A zero length succeeds without
      // any call.
      const ssize_t got = ::getrandom(out, length, 0);
      if (got < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      out += got;
      length -= static_cast<size_t>(got);
    }
    return true;
  }
};

}  // namespace

detail::Slot<Random> detail::random_slot;

Random& random() {
  static SystemRandom system;
  return detail::random_slot.Get(system);
}

}  // namespace os
