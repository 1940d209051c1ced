#pragma once
// The seam for what a file system says of a file's place on its medium: its compression flag and
// its first extent (the kernel's extent map). The boot-time hand-over asks these of its status
// file; tests put a fake in its place (platform/testing/).
#include <cstdint>
#include <string>

namespace os {

class Extents {
 public:
  virtual ~Extents() = default;
  // Clears the file's compression flag where it is set; false only when the file cannot be
  // opened (a file system without compression has nothing to clear).
  virtual bool KeepUncompressed(const std::string& path) = 0;
  // The block number of the file's first byte on its medium, in blocks of the file system's own
  // size, after the file is flushed (delayed allocation gives a place only then); false when the
  // place is not known, not at the file's start, or not plain data (encoded, inline, unknown).
  virtual bool FirstBlock(const std::string& path, uint64_t* block) = 0;
};

Extents& extents();

}  // namespace os
