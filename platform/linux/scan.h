#pragma once
// Discovery of the machine's whole disks through sysfs, and what the kernel holds on each of them
// and on their partitions. Nothing here opens a device: sizes, models and flags are sysfs's.
//
// Rules for the devices sysfs lists (each skipped one keeps its reason in `skip`):
// - device-mapper, md, loop, ram/zram and optical devices are not offered as disks: they are
//   built on other disks (or are no disks), and their use shows on the partitions beneath them.
//   An optical drive is skipped for its kind alone, with or without a disc: the CD driver gives a
//   drive without one a size of its own (2097151 sectors), so the size rule below never sees it;
// - a device of size 0 (a card reader without a card, a removable disk without its medium) is
//   skipped;
// - removable devices with a medium are offered (a USB stick is a disk people partition);
// - a read-only device is offered and flagged read-only: it is opened for reading only and never
//   written.
#include <cstdint>
#include <string>
#include <vector>

namespace linux_devices {

// Where the kernel's trees are; tests point them at fixture directories.
struct Roots {
  std::string sys = "/sys";
  std::string proc = "/proc";
  std::string dev = "/dev";
  std::string mem = "/dev/mem";
};

// What holds a device or a partition in the kernel. Any of it makes writing it unsafe.
struct Use {
  std::vector<std::string> mounts;   // mount points of the device itself
  bool swap = false;                 // active swap on the device itself
  std::vector<std::string> holders;  // devices stacked on it ("dm-0 (vg-root)", "md0", "loop3")
  // Mount points and swap of the stacked devices, so that the processes holding them are found too.
  std::vector<std::string> held_mounts;
  std::vector<std::string> held_nodes;

  bool InUse() const { return !mounts.empty() || swap || !holders.empty(); }
  // "mounted at /mnt/a; active swap; held by dm-0 (vg-root)"; empty when free.
  std::string Reason() const;
  // Whether the only thing in the way is a mount (so an unmount could free it).
  bool OnlyMounted() const { return !mounts.empty() && !swap && holders.empty(); }
};

struct Partition {
  std::string name;     // "sda1"
  uint32_t major = 0, minor = 0;  // its own device number
  uint32_t number = 0;  // the kernel's partition number
  uint64_t start = 0;   // in 512-byte units, as sysfs counts
  uint64_t size = 0;    // in 512-byte units
  Use use;
};

enum class Kind { kDisk, kMapper, kRaid, kLoop, kRam, kOptical };

// How a disk is attached, in the engine's numbering of interface kinds. An ATA disk (libata,
// parallel or serial) counts as IDE. The kernel has no ATA RAID disks of its own any more: its
// arrays are device-mapper and md devices, which are not offered as disks.
inline constexpr uint32_t kInterfaceUnknown = 0, kInterfaceScsi = 1, kInterfaceIde = 3, kInterfaceUsb = 7;
struct Interface {
  uint32_t kind = kInterfaceUnknown;
  // The SCSI address the kernel gives the disk (host:channel:target:lun); 0 for an unknown kind.
  uint32_t host = 0, bus = 0, target = 0, lun = 0;
};

// The interface of a disk from the path of its device folder in sysfs, symbolic links resolved
// (/sys/devices/pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0): a last folder named
// H:B:T:L makes it a SCSI disk with those numbers, one under an "ataN" folder an IDE disk and one
// under a "usbN" folder a USB disk. Any other path (virtio, NVMe, MMC) is of an unknown kind.
Interface InterfaceOfDevicePath(const std::string& path);

struct BlockDevice {
  std::string name;  // "sda"
  std::string node;  // dev root + "/" + name
  uint32_t major = 0, minor = 0;
  Kind kind = Kind::kDisk;
  uint64_t size = 0;                // in 512-byte units
  uint32_t logical_sector = 512;    // queue/logical_block_size; 512 when sysfs does not say
  std::string model, vendor;        // trimmed; empty when sysfs has none
  std::string serial;               // DiskSerial of its folder
  Interface iface;                  // from its device link
  bool removable = false, read_only = false;
  Use use;                          // of the whole device
  std::vector<Partition> partitions;  // by number
  std::string skip;                 // why it is not offered as a disk; empty when it is

  // Any use of the device or of one of its partitions.
  bool AnyInUse() const;
  // The use that covers sectors [start, start + length) in 512-byte units: the whole device's,
  // and that of every partition overlapping the range.
  Use UseOf(uint64_t start, uint64_t length) const;
};

// What tells one disk from another where the kernel gives a new disk the name and device number
// of one taken away: the serial number (virtio, NVMe, some SCSI) or world-wide name (SCSI, ATA,
// NVMe) the kernel reports in the disk's sysfs folder dir; empty when it reports neither.
std::string DiskSerial(const std::string& dir);

// The model text of a disk as SCSI inquiry has it: the vendor, a blank and the product, each
// trimmed; empty when sysfs gives neither.
std::string InquiryModel(const BlockDevice& device);

// The kind, model, vendor, serial number and interface sysfs gives the block device numbered
// major:minor (for a partition, those of its disk), in out with its numbers as given; no sizes,
// flags, uses or partitions. False when <sys>/dev/block has no such device.
bool DescribeNumber(const Roots& roots, uint32_t major, uint32_t minor, BlockDevice* out);

// The kind of the block device numbered major:minor, by the rules the scan sorts devices with (a
// partition is of its disk's kind); kDisk when <sys>/dev/block has no such device.
Kind KindOfNumber(const Roots& roots, uint32_t major, uint32_t minor);
// Whether the driver of the block device numbered major:minor (for a partition, of its disk) flags
// its medium removable (a USB stick, a card reader, a CD drive); false when <sys>/dev/block has no
// such device.
bool RemovableNumber(const Roots& roots, uint32_t major, uint32_t minor);

// Every device under <sys>/block, sorted by name, with the mounts of <proc>/self/mountinfo and the
// swap of <proc>/swaps. Devices that cannot be read (no "dev" or "size") are left out.
std::vector<BlockDevice> ScanBlockDevices(const Roots& roots);

// Parsers of the kernel's texts, kept apart for tests.
struct MountEntry {
  uint32_t major = 0, minor = 0;
  std::string mount_point;  // octal escapes decoded
  std::string source;       // "/dev/sda1", or what the file system names
};
std::vector<MountEntry> ParseMountInfo(const std::string& text);
// The device paths of active swap areas (files are listed too; they match no device).
std::vector<std::string> ParseSwaps(const std::string& text);

// The kernel's partition of the disk major:minor that covers exactly sectors [start, start + size)
// in 512-byte units; false when the kernel's table has none (a table the kernel has not read again
// since a change, or an area it shows no partition for).
bool FindPartition(const Roots& roots, uint32_t major, uint32_t minor, uint64_t start, uint64_t size,
                   Partition* out);

// The node of the partition at byte `offset`, `length` bytes long, of the block device `disk`, as
// the kernel has it: dev root + "/" + its name, checked to be that partition's block device. Empty
// when the disk is no block device (an image file), the area is not whole 512-byte sectors or not
// one partition of the kernel's, or the node is missing or names another device.
std::string PartitionNode(const Roots& roots, const std::string& disk, uint64_t offset, uint64_t length);

// Lets the kernel forget what it keeps in memory of bytes [offset, offset + length) of `node`, so
// that the next read comes from the device: a partition and its disk are cached apart, and what
// is written through one is not seen through the other's cache. False with errno set.
bool ForgetCachedBytes(const std::string& node, uint64_t offset, uint64_t length);

}  // namespace linux_devices
