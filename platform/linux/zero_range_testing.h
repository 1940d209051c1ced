#pragma once
// For tests only: the clearing of a block device with its device requests in a test's hands, so
// the host's tests see what is asked of a device they never open (a real one is cleared only in
// the qemu guests).
#include <cstdint>

namespace linux_devices {

// The requests made of a block device's descriptor; each answers whether it was done.
struct block_requests {
  bool (*zero_out)(int fd, uint64_t offset, uint64_t bytes);  // BLKZEROOUT
  bool (*sync_data)(int fd);                                  // fdatasync: the device's cache flushed
};

// ZeroRange (zero_range.h) with these requests in place of the system's.
bool ZeroRange(int fd, bool block_device, uint64_t offset, uint64_t bytes, unsigned ways,
               const block_requests& device);

}  // namespace linux_devices
