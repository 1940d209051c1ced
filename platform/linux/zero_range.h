#pragma once
// Making a byte range of an image file or a block device read back as zeros without sending the
// zeros: the file system or the device clears the range itself, which on a sparse image or a
// device that supports it costs a few metadata updates instead of a write of every byte.
#include <cstdint>

namespace linux_devices {

// The ways tried, in this order; a caller may allow fewer (the tests take each alone).
enum zero_way : unsigned {
  kZeroRangeCall = 1u << 0,   // fallocate FALLOC_FL_ZERO_RANGE (image files)
  kPunchHole = 1u << 1,       // fallocate FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE (image files)
  kBlockZeroOut = 1u << 2,    // the BLKZEROOUT request (block devices)
  kWriteZeros = 1u << 3,      // zeros written in pieces of at most 1 MiB
  kEveryZeroWay = kZeroRangeCall | kPunchHole | kBlockZeroOut | kWriteZeros,
};

// Clears bytes at offset of fd (a block device when block_device is set; offset and bytes then
// whole 512-byte sectors, and fd opened O_SYNC). On a block device the cleared range is on the
// medium when the call returns, as a write through fd would be; an image file's clearing is made
// durable by the caller's next flush, as its writes are. A way the file system or the device does
// not offer is passed over for the next one allowed. False when none of the allowed ways cleared the whole range (a write
// error: part of the range may hold zeros already). A range past an image's end is not cleared:
// the file is never made longer.
bool ZeroRange(int fd, bool block_device, uint64_t offset, uint64_t bytes, unsigned ways = kEveryZeroWay);

// The run of bytes at offset of an image file (at most bytes long) that are alike: a hole, which
// reads as zeros without being read (*zeros set), or bytes the file system keeps or does not say
// about (*zeros clear: they must be read). A file system that cannot tell calls the whole file
// data. 0 when offset is at or past the file's end (nothing there can be read).
uint64_t ByteRun(int fd, uint64_t offset, uint64_t bytes, bool* zeros);

}  // namespace linux_devices
