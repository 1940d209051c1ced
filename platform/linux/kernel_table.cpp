/*
 * Works out which partitions a disk's MBR describes and brings the kernel's list in line with
 * them. ReadMbrPartitions builds such a list from the disk. RefreshKernelTable first asks for a
 * whole re-read and, only when that is busy, sends the requests of PlanPartitionRequests one by
 * one through TableRequests. Partition starts and sizes are in 512-byte units throughout, whatever
 * the disk's sector size.
 */
#include "platform/linux/kernel_table.h"

#include <errno.h>
#include <linux/blkpg.h>
#include <linux/fs.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "library/endian.h"

namespace linux_devices {
namespace {

// Four entries of 16 bytes start here and end at 510, where the 0x55 0xAA signature stands.
constexpr size_t kEntries = 446;
constexpr uint32_t kMaxLogicals = 256;  // the kernel's own limit on partitions read from a chain

bool IsExtended(uint8_t type) { return type == 0x05 || type == 0x0F || type == 0x85; }

}  // namespace

bool ReadMbrPartitions(const SectorReader& read, uint32_t sector_size, uint64_t disk_sectors,
                       std::vector<KernelPartition>* out, std::string* error) {
  out->clear();
  if (sector_size < 512 || sector_size % 512) {
    *error = "unsupported sector size";
    return false;
  }
  // Table entries count in disk sectors; per converts them to 512-byte units, 8 for a 4096-byte
  // sector.
  const uint64_t per = sector_size / 512;
  std::vector<uint8_t> sector(sector_size);
  if (!read(0, sector.data())) {
    *error = "the table cannot be read";
    return false;
  }
  if (sector[510] != 0x55 || sector[511] != 0xAA) return true;  // no table: no partitions
  uint64_t extended_start = 0, extended_size = 0;
  for (uint32_t slot = 0; slot < 4; ++slot) {
    const uint8_t* e = sector.data() + kEntries + 16 * slot;
    const uint8_t type = e[4];
    // Widened to 64 bits, so the products with per below cannot overflow.
    const uint64_t start = le32(e + 8), size = le32(e + 12);
    if (type == 0xEE) {
      *error = "a GPT disk";
      return false;
    }
    if (size == 0) continue;
    if (IsExtended(type)) {
      // The size is capped, not fixed: 512-byte sectors give 2 units, 4096-byte sectors give 8,
      // and an extended partition of a single 512-byte sector keeps 1.
      out->push_back({slot + 1, start * per, std::min<uint64_t>(size * per, std::max<uint64_t>(per, 2))});
      // Only the first extended partition has its chain followed; a later one is just listed.
      if (!extended_size) extended_start = start, extended_size = size;
      continue;
    }
    out->push_back({slot + 1, start * per, size * per});
  }
  // The chain of extended boot records, each naming one logical partition and the next record.
  uint32_t number = 5;
  uint64_t record = extended_start;
  std::vector<uint64_t> seen;
  while (extended_size && number < 5 + kMaxLogicals) {
    // Records without a logical partition do not raise number, so a loop among them ends only
    // through seen.
    if (record >= disk_sectors || std::find(seen.begin(), seen.end(), record) != seen.end()) break;
    seen.push_back(record);
    if (!read(record, sector.data())) {
      *error = "an extended boot record cannot be read";
      return false;
    }
    if (sector[510] != 0x55 || sector[511] != 0xAA) break;
    uint64_t next = 0;
    for (uint32_t slot = 0; slot < 4; ++slot) {
      const uint8_t* e = sector.data() + kEntries + 16 * slot;
      const uint64_t start = le32(e + 8), size = le32(e + 12);
      if (size == 0) continue;
      if (IsExtended(e[4])) {
        // Links count from the start of the extended partition, logical partitions from their own
        // record. With the extended partition at 2048, a link of 4096 leads to record 6144, and a
        // start of 63 there means sector 6207.
        if (!next) next = extended_start + start;
        continue;
      }
      out->push_back({number++, (record + start) * per, size * per});
    }
    if (!next || next < extended_start || next >= extended_start + extended_size) break;
    record = next;
  }
  return true;
}

std::vector<PartitionRequest> PlanPartitionRequests(const std::vector<KernelPartition>& now,
                                                    const std::vector<KernelPartition>& wanted,
                                                    const std::set<uint32_t>& held, std::vector<uint32_t>* refused) {
  std::map<uint32_t, KernelPartition> before, after;
  for (const auto& p : now) before[p.number] = p;
  for (const auto& p : wanted) after[p.number] = p;
  std::vector<PartitionRequest> removals, shrinks, growths, additions;
  // Called only once a change is known to be needed, so a held partition that stays as it is does
  // not land in refused.
  auto take = [&](uint32_t number) {
    if (!held.count(number)) return true;
    refused->push_back(number);
    return false;
  };
  for (const auto& [number, p] : before) {
    auto it = after.find(number);
    if (it == after.end()) {
      if (take(number)) removals.push_back({'d', p});
    } else if (it->second.start != p.start) {
      // A partition that moves is taken away and given again.
      if (take(number)) {
        // The removal carries the old entry and the addition the new one; they go to separate
        // lists so that every removal comes first.
        removals.push_back({'d', p});
        additions.push_back({'a', it->second});
      }
    } else if (it->second.size != p.size && take(number)) {
      (it->second.size < p.size ? shrinks : growths).push_back({'r', it->second});
    }
  }
  for (const auto& [number, p] : after)
    if (!before.count(number)) additions.push_back({'a', p});
  std::vector<PartitionRequest> all;
  // If partition 1 at 2048 grows from 1000 to 3000 while partition 2 at 3048 goes away, the growth
  // fits only after the removal.
  for (auto* list : {&removals, &shrinks, &growths, &additions}) all.insert(all.end(), list->begin(), list->end());
  return all;
}

int DeviceTableRequests::Reread() {
  int rc;
  do rc = ioctl(fd_, BLKRRPART);
  while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : errno;
}

int DeviceTableRequests::Partition(const PartitionRequest& request, uint32_t) {
  blkpg_partition part {};
  // BLKPG takes bytes: a start of 2048 units becomes 1048576.
  part.start = static_cast<long long>(request.partition.start * 512);
  part.length = static_cast<long long>(request.partition.size * 512);
  part.pno = static_cast<int>(request.partition.number);
  blkpg_ioctl_arg arg {};
  arg.op = request.op == 'a' ? BLKPG_ADD_PARTITION : request.op == 'd' ? BLKPG_DEL_PARTITION : BLKPG_RESIZE_PARTITION;
  arg.datalen = sizeof part;
  arg.data = &part;
  int rc;
  do rc = ioctl(fd_, BLKPG, &arg);
  while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : errno;
}

std::string RefreshKernelTable(TableRequests& requests, uint32_t sector_size, const std::vector<KernelPartition>& now,
                               const std::vector<KernelPartition>& wanted, const std::set<uint32_t>& held) {
  const int reread = requests.Reread();
  if (reread == 0) return {};
  // Only EBUSY can be worked round partition by partition; other errors end here.
  if (reread != EBUSY) return std::string("the kernel did not read the table again: ") + std::strerror(reread);
  std::vector<uint32_t> refused;
  std::string failed;
  for (const PartitionRequest& r : PlanPartitionRequests(now, wanted, held, &refused))
    if (int e = requests.Partition(r, sector_size))
      failed += (failed.empty() ? "" : ", ") + std::to_string(r.partition.number) + " (" + std::strerror(e) + ")";
  std::string why;
  if (!refused.empty()) {
    why = "the kernel keeps the old entry of the partition in use";
    for (size_t i = 0; i < refused.size(); ++i) why += (i ? ", " : " ") + std::to_string(refused[i]);
  }
  if (!failed.empty()) why += (why.empty() ? "" : "; ") + std::string("the kernel refused partition ") + failed;
  // Still empty when the re-read was busy but no entry differed, which counts as success.
  return why;
}

}  // namespace linux_devices
