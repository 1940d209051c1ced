#pragma once
// The kernel's partition table of a disk brought in line with the table on the disk after a
// commit. The kernel reads a whole table again (BLKRRPART) only while no partition of the disk is
// open; when it answers busy, each partition nothing holds is added, removed or resized on its own
// (BLKPG), and a held partition whose entry changed leaves the kernel's table old until a restart.
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace linux_devices {

// A partition as the kernel numbers it (primaries 1-4 by slot, logicals from 5 in chain order),
// in 512-byte units as sysfs counts.
struct KernelPartition {
  uint32_t number = 0;
  uint64_t start = 0;
  uint64_t size = 0;
  bool operator==(const KernelPartition& o) const {
    return number == o.number && start == o.start && size == o.size;
  }
};

// The partitions of an MBR table as Linux reads them from the disk (read(sector, out) fills one
// sector of sector_size bytes; false when it cannot). The extended partition counts, with the size
// the kernel gives it (two 512-byte units, or one sector when larger). False, with *error, for a
// table Linux would read otherwise (a GPT's protective entry) or that cannot be read whole; a
// chain that loops or leaves the extended partition ends where it leaves.
using SectorReader = std::function<bool(uint64_t sector, uint8_t* out)>;
bool ReadMbrPartitions(const SectorReader& read, uint32_t sector_size, uint64_t disk_sectors, std::vector<KernelPartition>* out,
                       std::string* error);

// One BLKPG request: 'd' delete, 'r' resize, 'a' add.
struct PartitionRequest {
  char op = 0;
  KernelPartition partition;
  bool operator==(const PartitionRequest& o) const { return op == o.op && partition == o.partition; }
};

// The requests that make the kernel's table (now) the disk's (wanted), in an order the kernel
// takes (removals, then shrinks, then growths, then additions, so no two partitions overlap on
// the way). held: the numbers of partitions in use; a held partition whose entry would change is
// not touched and named in *refused.
std::vector<PartitionRequest> PlanPartitionRequests(const std::vector<KernelPartition>& now,
                                                    const std::vector<KernelPartition>& wanted,
                                                    const std::set<uint32_t>& held, std::vector<uint32_t>* refused);

// The two requests made of the device, a seam for tests: the real ones are ioctls on fd.
class TableRequests {
 public:
  virtual ~TableRequests() = default;
  // 0, or the errno of the failure.
  virtual int Reread() = 0;
  virtual int Partition(const PartitionRequest& request, uint32_t sector_size) = 0;
};
// BLKRRPART and BLKPG on an open block device.
class DeviceTableRequests : public TableRequests {
 public:
  explicit DeviceTableRequests(int fd) : fd_(fd) {}
  int Reread() override;
  int Partition(const PartitionRequest& request, uint32_t sector_size) override;

 private:
  int fd_;
};

// Refreshes the kernel's table: a whole re-read, or when that is busy the per-partition requests.
// Empty on success; else why the kernel still has (part of) its old table.
std::string RefreshKernelTable(TableRequests& requests, uint32_t sector_size, const std::vector<KernelPartition>& now,
                               const std::vector<KernelPartition>& wanted, const std::set<uint32_t>& held);

}  // namespace linux_devices
