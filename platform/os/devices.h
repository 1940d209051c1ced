#pragma once
// The seam for what the window asks of the kernel about disks and processes: which node the
// kernel gives a partition of a disk, letting go of the bytes it keeps in memory of a node, and
// the name it gives a process. Everything above platform/ asks here; tests put a fake
// in its place (platform/testing/) so that no device node is looked up or opened.
#include <cstdint>
#include <string>

namespace os {

class Devices {
 public:
  virtual ~Devices() = default;
  // The node of the partition at byte `offset`, `length` bytes long, of the block device `disk`,
  // checked to be that partition's block device; empty when the disk is no block device (an
  // image file) or the kernel's table shows no such partition with a node.
  virtual std::string PartitionNode(const std::string& disk, uint64_t offset, uint64_t length) = 0;
  // Writes out what is pending of `node`, then lets the kernel forget what it keeps in memory of
  // bytes [offset, offset + length), so that the next read comes from the device. False with
  // errno set.
  virtual bool ForgetCachedBytes(const std::string& node, uint64_t offset, uint64_t length) = 0;
  // The command name the process folder `proc_root` gives process `pid`; empty when the process
  // is gone or cannot be read.
  virtual std::string ProcessName(const std::string& proc_root, uint32_t pid) = 0;
};

Devices& devices();

}  // namespace os
