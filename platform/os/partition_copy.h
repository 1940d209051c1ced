#pragma once
// A partition's bytes as a file of their own, for a tool that checks and repairs a file system in
// a file: the one disk write the window asks for without the engine. It stands here, below every
// folder of the window, and goes only through the files seam, so that tests can fail any of its
// calls.
#include <cstdint>
#include <string>

namespace os {

// A partition of a disk (an image file or a device) handed to a checker as a file of its own: the
// partition's bytes are copied into a new file only the running user can read (blocks of zeros left
// as holes), the checker works on the copy, and after a repair only the blocks of the copy that
// differ from the partition are written back, at the partition's place and never outside it.
// The copy goes with the object.
class PartitionCopy {
 public:
  PartitionCopy() = default;
  ~PartitionCopy();
  PartitionCopy(const PartitionCopy&) = delete;
  PartitionCopy& operator=(const PartitionCopy&) = delete;

  // Copies `length` bytes at byte `offset` of `disk` into a new file in the folder `temporary`;
  // false with errno set (and no copy left) when the disk cannot be read whole there, the folder
  // has less room than `length` (ENOSPC, nothing written), or the copy cannot be written.
  bool Make(const std::string& disk, uint64_t offset, uint64_t length, const std::string& temporary);
  // The copy's absolute path, for the checker.
  const std::string& path() const { return path_; }
  // Writes the blocks the checker changed back into the partition's place and flushes the disk;
  // the bytes written in *written. False with errno set, nothing written, when the disk is not
  // the file copied from or the copy no longer has the partition's length; a failure part way
  // leaves the blocks before it written.
  bool WriteBack(uint64_t* written);

 private:
  void Remove();
  std::string disk_, path_;
  uint64_t offset_ = 0, length_ = 0;
  uint64_t device_ = 0, inode_ = 0;
};

}  // namespace os
