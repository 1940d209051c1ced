#pragma once
// What the text-API layer's volume calls (GetVolumeInformation, GetDiskFreeSpace) tell of a volume
// whose bytes it can read: an image file or a device holding one file system, read through its
// descriptor. FAT12, FAT16, FAT32, ext2, ext3, ext4, NTFS and ReiserFS (formats 3.5 and 3.6, the
// superblock at 64 KiB) are recognised; anything else is not a volume these calls can describe.
#include <cstdint>
#include <string>

struct volume_facts {
  std::string fileSystem;  // "FAT", "FAT32", "ext2", "ext3", "ext4", "NTFS", "ReiserFS"
  std::u16string label;    // empty: the volume has none
  uint32_t serial = 0;
  uint32_t bytesPerSector = 0;  // 0: the volume does not say (the medium's own sector size holds)
  uint32_t clusterBytes = 0;
  uint64_t totalClusters = 0;
  uint64_t freeClusters = 0;
};

// False when the bytes at `fd` hold no volume of a recognised kind, or its fields contradict each
// other or the medium's `size`.
bool readVolumeFacts(int fd, uint64_t size, volume_facts& facts);

// The block device node a file system on device number `device` (a directory's st_dev) was mounted
// from, as the kernel names it (DEVNAME in /sys/dev/block/MAJOR:MINOR/uevent, under /dev), checked to
// be that device. Empty for a file system without a block device (tmpfs, FUSE, overlay), or when
// the node is missing or names another device.
std::string mountedVolumeNode(uint64_t device);

// GetDriveType's answer for a file system or volume on the block device numbered `device` (a
// directory's st_dev, a device node's st_rdev): CD-ROM when the disk scan, reading sysfs under
// `sys`, finds an optical drive there (or a partition of one); removable when the device's disk is
// flagged removable (a USB stick, a card in a reader); fixed for any other device.
uint32_t driveTypeOfDevice(uint64_t device, const std::string& sys = "/sys");
