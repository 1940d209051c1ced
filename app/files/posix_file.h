#pragma once
// One open POSIX file descriptor as a random-access input and output file of the file layer.
//
// Reads and writes are completed: a call the kernel ends early (a pipe, a signal, a nearly full
// medium) is continued until the whole length has moved, the data end or a real failure comes; an
// interrupted call is repeated. What moved before a failure is still reported in the count.
#include <cstdint>

#include "app/file.h"

class posix_file : public rio_file {
 public:
  // Takes ownership of `descriptor`; the destructor closes it.
  explicit posix_file(int descriptor) : descriptor_(descriptor) {}
  ~posix_file() override;
  posix_file(const posix_file&) = delete;
  posix_file& operator=(const posix_file&) = delete;

  void read(void* buffer, uint32_t length, uint32_t& count) override;
  void write(const void* buffer, uint32_t length, uint32_t& count) override;
  void flush() override;
  // Seeks run even on a file in error: they never clear an earlier failure.
  uint64_t seek(int64_t position) override;
  uint64_t seekRelative(int64_t offset) override;
  uint64_t seekFromEnd(int64_t offset) override;
  void truncate(uint64_t position) override;

  int descriptor() const { return descriptor_; }

 private:
  uint64_t seekTo(int64_t offset, int whence);
  int descriptor_;
};

// The file-layer code for a failed system call's errno; `fallback` where no closer code exists.
int32_t fileErrorFromErrno(int err, int32_t fallback);
