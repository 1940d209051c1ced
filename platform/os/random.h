#pragma once
// The seam for random bytes from the system's source. Tests put a fake in its place
// (platform/testing/) to make what is drawn repeatable.
#include <cstddef>

namespace os {

class Random {
 public:
  virtual ~Random() = default;
  // Fills the buffer whole; false when the source failed.
  virtual bool Fill(void* buffer, size_t length) = 0;
};

Random& random();

}  // namespace os
