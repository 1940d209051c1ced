/*
 * Wraps a POSIX descriptor and records failures as the program's own file error codes. Reads,
 * writes, flushes and truncation do nothing while an error is set, but seeks are still tried.
 * Transfers loop until the whole length is done, so a partial system call is not visible to the
 * caller.
 */
#include "linux/files/posix_file.h"

#include <unistd.h>

#include <cerrno>

// The fallback names the failed operation and serves for every errno without a case here.
int32_t fileErrorFromErrno(int err, int32_t fallback) {
  switch (err) {
    case ENOMEM: return kFileNoMemory;
    case ENOSPC:
    case EDQUOT: return kFileDiskFull;
    case EROFS: return kFileWriteProtected;
    case ENOMEDIUM: return kFileNotReady;
    default: return fallback;
  }
}

posix_file::~posix_file() {
  // The object owns its descriptor; a negative value means there is none to close.
  if (descriptor_ >= 0) ::close(descriptor_);
}

void posix_file::read(void* buffer, uint32_t length, uint32_t& count) {
  count = 0;
  if (error != kFileNoError) return;
  auto* out = static_cast<uint8_t*>(buffer);
  while (count < length) {
    const ssize_t r = ::read(descriptor_, out + count, length - count);
    if (r < 0) {
      if (errno == EINTR) continue;
      fail(fileErrorFromErrno(errno, kFileReadError));
      return;
    }
    // No error is set here, so the caller recognises the end by count being less than length.
    if (r == 0) return;  // the data ended
    count += static_cast<uint32_t>(r);
  }
}

void posix_file::write(const void* buffer, uint32_t length, uint32_t& count) {
  count = 0;
  if (error != kFileNoError) return;
  const auto* in = static_cast<const uint8_t*>(buffer);
  while (count < length) {
    const ssize_t r = ::write(descriptor_, in + count, length - count);
    if (r < 0) {
      if (errno == EINTR) continue;
      // count keeps the bytes written before the failure.
      fail(fileErrorFromErrno(errno, kFileWriteError));
      return;
    }
    if (r == 0) {  // no progress and no reason: report rather than spin
      fail(kFileWriteError);
      return;
    }
    count += static_cast<uint32_t>(r);
  }
}

void posix_file::flush() {
  if (error != kFileNoError) return;
  if (::fsync(descriptor_) != 0) fail(fileErrorFromErrno(errno, kFileWriteError));
}

uint64_t posix_file::seekTo(int64_t offset, int whence) {
  const off_t r = ::lseek(descriptor_, static_cast<off_t>(offset), whence);
  // 0 is also a valid position, so only the error tells a failed seek from a seek to the start.
  if (r < 0) {
    fail(kFileSeekError);
    return 0;
  }
  return static_cast<uint64_t>(r);
}

uint64_t posix_file::seek(int64_t position) { return seekTo(position, SEEK_SET); }
uint64_t posix_file::seekRelative(int64_t offset) { return seekTo(offset, SEEK_CUR); }
uint64_t posix_file::seekFromEnd(int64_t offset) { return seekTo(offset, SEEK_END); }

void posix_file::truncate(uint64_t position) {
  if (error != kFileNoError) return;
  int r;
  do r = ::ftruncate(descriptor_, static_cast<off_t>(position));
  while (r != 0 && errno == EINTR);
  if (r != 0) {
    fail(fileErrorFromErrno(errno, kFileWriteError));
    return;
  }
  // ftruncate does not move the file offset, so it is set to the new end here.
  seek(static_cast<int64_t>(position));
}
