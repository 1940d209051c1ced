#pragma once
// The seam for other processes: starting a program that runs on its own, and the running one's id.
// Tests put a fake in its place (platform/testing/) so that nothing is started.
#include <cstdint>
#include <string>
#include <vector>

namespace os {

class Processes {
 public:
  virtual ~Processes() = default;
  // Starts `program` (looked up on PATH when it holds no '/') with `arguments` (the first is its
  // own name) in `directory` (empty: this one) and the environment of this process. The child is
  // reaped when it ends, so none is left behind and the caller never waits; false when it could
  // not be started.
  virtual bool StartDetached(const std::string& program, const std::vector<std::string>& arguments,
                             const std::string& directory) = 0;
  virtual uint32_t Current() = 0;
};

Processes& processes();

}  // namespace os
