#include "platform/linux/zero_range.h"

#include "platform/linux/zero_range_testing.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/falloc.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace linux_devices {

namespace {

// A failure of any kind (no such call on this file system, not for this kind of file, an I/O
// error while the extents change) leaves the range to the next way allowed: writing the zeros
// may still work.
bool Fallocate(int fd, int mode, uint64_t offset, uint64_t bytes) {
  int rc;
  do rc = fallocate(fd, mode, static_cast<off_t>(offset), static_cast<off_t>(bytes));
  while (rc != 0 && errno == EINTR);
  return rc == 0;
}

bool BlockZeroOut(int fd, uint64_t offset, uint64_t bytes) {
  uint64_t range[2] = {offset, bytes};
  int rc;
  do rc = ioctl(fd, BLKZEROOUT, range);
  while (rc != 0 && errno == EINTR);
  return rc == 0;
}

bool SyncData(int fd) {
  int rc;
  do rc = fdatasync(fd);
  while (rc != 0 && errno == EINTR);
  return rc == 0;
}

bool WriteZeros(int fd, uint64_t offset, uint64_t bytes) {
  constexpr size_t kPiece = size_t{1} << 20;
  static const std::vector<char> zeros(kPiece, 0);
  while (bytes > 0) {
    const size_t chunk = static_cast<size_t>(std::min<uint64_t>(bytes, kPiece));
    const ssize_t n = pwrite(fd, zeros.data(), chunk, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    offset += static_cast<uint64_t>(n);
    bytes -= static_cast<uint64_t>(n);
  }
  return true;
}

}  // namespace

bool ZeroRange(int fd, bool block_device, uint64_t offset, uint64_t bytes, unsigned ways) {
  return ZeroRange(fd, block_device, offset, bytes, ways, block_requests{BlockZeroOut, SyncData});
}

bool ZeroRange(int fd, bool block_device, uint64_t offset, uint64_t bytes, unsigned ways,
               const block_requests& device) {
  if (bytes == 0) return true;
  if (offset + bytes < offset) return false;
  if (block_device) {
    // The device clears the range itself and may keep the result in its own cache: unlike a
    // write through the descriptor (opened O_SYNC), the request is not on the medium when it
    // returns, and a later write of the engine could reach the medium before it. The cache is
    // flushed before the range counts as cleared; where that fails, the zeros are written.
    if ((ways & kBlockZeroOut) && device.zero_out(fd, offset, bytes) && device.sync_data(fd)) return true;
  } else {
    // The zeroing calls would make a file longer where the range passes its end (ZERO_RANGE
    // without KEEP_SIZE does): an image is never grown by a write.
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || offset + bytes > static_cast<uint64_t>(st.st_size))
      return false;
    if ((ways & kZeroRangeCall) && Fallocate(fd, FALLOC_FL_ZERO_RANGE | FALLOC_FL_KEEP_SIZE, offset, bytes))
      return true;
    if ((ways & kPunchHole) && Fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, offset, bytes))
      return true;
  }
  return (ways & kWriteZeros) && WriteZeros(fd, offset, bytes);
}

uint64_t ByteRun(int fd, uint64_t offset, uint64_t bytes, bool* zeros) {
  *zeros = false;
  struct stat st {};
  if (bytes == 0 || fstat(fd, &st) != 0 || offset >= static_cast<uint64_t>(st.st_size)) return 0;
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  const uint64_t most = std::min(bytes, size - offset);
  const off_t data = lseek(fd, static_cast<off_t>(offset), SEEK_DATA);
  if (data < 0 && errno != ENXIO) return most;  // not said: read it
  // No data at or after offset: a hole up to the end of the file.
  const uint64_t data_at = data < 0 ? size : static_cast<uint64_t>(data);
  if (data_at > offset) {
    *zeros = true;
    return std::min(most, data_at - offset);
  }
  const off_t hole = lseek(fd, static_cast<off_t>(offset), SEEK_HOLE);
  if (hole < 0 || static_cast<uint64_t>(hole) <= offset) return most;
  return std::min(most, static_cast<uint64_t>(hole) - offset);
}

}  // namespace linux_devices
