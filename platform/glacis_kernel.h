#pragma once
// What the Linux kernel holds on a block device that a user named as a disk: the device
// itself or its partitions when mounted, used as swap, or held by another device (dm, md).
#include <cstdint>
#include <string>
#include <vector>

namespace glacis_kernel {

struct HeldPart {
  std::string name;      // the kernel's name, e.g. "sda1"
  uint64_t start = 0;    // in 512-byte units, as sysfs counts
  uint64_t size = 0;     // in 512-byte units
  bool mounted = false;  // mounted (as opposed to swap or held by another device)
};

// sys_dir: the device's sysfs directory (/sys/dev/block/MAJ:MIN); mountinfo and swaps: the
// texts of /proc/self/mountinfo and /proc/swaps. The device itself, when held, is listed
// with start 0 and its whole size.
std::vector<HeldPart> HeldParts(const std::string& sys_dir, const std::string& mountinfo, const std::string& swaps);

}  // namespace glacis_kernel
