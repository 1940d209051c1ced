#include "app/files/posix_file.h"

#include <unistd.h>

#include <cerrno>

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
  if (descriptor_ >= 0) ::close(descriptor_);
}

namespace {

// Moves `length` bytes with repeated calls of `call` (read or write on the rest), repeating an
// interrupted one. Returns what moved; `failure` receives the errno of a failing call, or -1 when a
// call moved nothing (the end of the data for a read).
template <typename Call>
uint32_t Transfer(Call call, uint32_t length, int& failure) {
  uint32_t done = 0;
  failure = 0;
  while (done < length) {
    const ssize_t r = call(done, length - done);
    if (r < 0) {
      if (errno == EINTR) continue;
      failure = errno;
      break;
    }
    if (r == 0) {
      failure = -1;
      break;
    }
    done += static_cast<uint32_t>(r);
  }
  return done;
}

}  // namespace

void posix_file::read(void* buffer, uint32_t length, uint32_t& count) {
  count = 0;
  if (error != kFileNoError) return;
  auto* out = static_cast<uint8_t*>(buffer);
  int failure = 0;
  count = Transfer([&](uint32_t at, uint32_t n) { return ::read(descriptor_, out + at, n); }, length, failure);
  if (failure > 0) fail(fileErrorFromErrno(failure, kFileReadError));  // -1 is the end of the data
}

void posix_file::write(const void* buffer, uint32_t length, uint32_t& count) {
  count = 0;
  if (error != kFileNoError) return;
  const auto* in = static_cast<const uint8_t*>(buffer);
  int failure = 0;
  count = Transfer([&](uint32_t at, uint32_t n) { return ::write(descriptor_, in + at, n); }, length, failure);
  // A write that moves nothing without a reason is reported rather than retried for ever.
  if (failure != 0) fail(failure > 0 ? fileErrorFromErrno(failure, kFileWriteError) : kFileWriteError);
}

void posix_file::flush() {
  if (error != kFileNoError) return;
  if (::fsync(descriptor_) != 0) fail(fileErrorFromErrno(errno, kFileWriteError));
}

uint64_t posix_file::seekTo(int64_t offset, int whence) {
  const off_t r = ::lseek(descriptor_, static_cast<off_t>(offset), whence);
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
  seek(static_cast<int64_t>(position));
}
