#pragma once
// The few requests made of a real block device: a read-only open for discovery, its size, sector
// 0 for the BIOS numbering, the kernel's re-read of its table after a commit, and an unmount.
// Nothing here opens a device for writing.
#include <cstdint>
#include <string>
#include <vector>

namespace linux_devices {

// Opens node for reading only when it is the block device major:minor (a node that names
// another device, or none, is refused); -1 with *error set otherwise.
int OpenBlockForReading(const std::string& node, uint32_t major, uint32_t minor, std::string* error);

// The device's size in bytes and its logical sector size; false when the kernel does not answer.
bool BlockGeometry(int fd, uint64_t* bytes, uint32_t* sector_size);

// Sector 0 (sector_size bytes) into out; false when it cannot be read whole.
bool ReadFirstSector(int fd, uint32_t sector_size, std::vector<uint8_t>* out);

// Asks the kernel to read fd's partition table again. Empty on success, else why ("busy": a
// partition on the disk is in use, so the kernel keeps its old table).
std::string RereadPartitionTable(int fd);

// Unmounts the file system at mount_point (umount(2), no force flag: the kernel refuses while
// a process holds it). Empty on success, else why.
std::string Unmount(const std::string& mount_point);

}  // namespace linux_devices
