// The stand-in library's disks: discovery of the paths in TABULON_DISKS, drive handles and
// all-or-nothing sector I/O, and the library's start and stop. The volumes are in
// glacis_volumes.cpp; snapshots are answered as not supported here.
#include "platform/glacis.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <vector>

#include "library/disk_order.h"
#include "library/endian.h"
#include "platform/linux/bios.h"
#include "platform/linux/block.h"
#include "platform/linux/scan.h"
#include "platform/linux/holders.h"
#include "platform/linux/identify.h"
#include "platform/linux/kernel_table.h"
#include "platform/linux/zero_range.h"
#include "platform/glacis_state.h"

using namespace glacis_detail;

namespace glacis_detail {
namespace {

// FNV-1a over a serial number; 0 for none (a sum that comes out 0 counts as 1).
uint64_t SerialSum(const std::string& serial) {
  if (serial.empty()) return 0;
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : serial) h = (h ^ c) * 1099511628211ull;
  return h ? h : 1;
}

// A block device is written through: a write returns once the device has it, so the device gets
// the engine's writes in the engine's order, and a disk pulled out during a commit holds every
// write the engine was told was done. In the kernel's cache they would reach it later, in the
// kernel's order, or not at all. An image file stays cached: the engine's flushes make it durable.
int WriteThrough(bool block_device) { return block_device ? O_SYNC : 0; }

// What a disk another program holds is shown with, read-only.
constexpr char kHeldElsewhere[] = "in use by another program";

// Whether the running system holds the block device or a partition of it (mounted, swapped on,
// stacked on): the kernel then refuses an exclusive open of the whole device for that alone.
bool KernelHoldsDevice(const State& s, uint64_t number) {
  for (const auto& dev : linux_devices::ScanBlockDevices(s.device_roots)) {
    if (makedev(dev.major, dev.minor) != number) continue;
    if (dev.use.InUse()) return true;
    for (const auto& p : dev.partitions)
      if (p.use.InUse()) return true;
  }
  return false;
}

// A block device is opened for writing exclusively (O_EXCL), which the kernel refuses while
// another program has it so. The kernel refuses it as well while it holds a partition of the
// device; the device is then opened for writing as before, since the partitions it holds are
// never written and the others may be. -1 with *held set: another program has the device.
int OpenBlockForWriting(const State& s, const std::string& path, uint64_t number, bool* held) {
  *held = false;
  const int flags = O_RDWR | O_CLOEXEC | O_NONBLOCK | WriteThrough(true);
  int fd = open(path.c_str(), flags | O_EXCL);
  if (fd >= 0 || errno != EBUSY) return fd;
  if (!KernelHoldsDevice(s, number)) {
    *held = true;
    errno = EBUSY;
    return -1;
  }
  return open(path.c_str(), flags);
}

// An image file is held with an exclusive advisory lock for as long as it is open for writing (the
// lock flock(1) and util-linux's partitioning tools take): two programs writing one image, each
// from its own reading of it, write over each other's tables and data. An image the lock cannot be
// taken on is opened for reading only, with why.
std::string LockImage(int fd) {
  int rc;
  do rc = flock(fd, LOCK_EX | LOCK_NB);
  while (rc != 0 && errno == EINTR);
  if (rc == 0) return {};
  return errno == EWOULDBLOCK ? kHeldElsewhere : std::string("cannot be locked: ") + std::strerror(errno);
}

// What a block device's disk shows besides its size: the model SCSI inquiry gives (the engine puts
// the identify block's in its place where there is one), the serial number, how it is attached and
// the ATA identify block, which the kernel answers for a device opened for reading only.
void DescribeBlockDisk(const linux_devices::BlockDevice& facts, Disk* disk) {
  disk->model = linux_devices::InquiryModel(facts);
  if (disk->model.empty()) disk->model = "Block device";
  disk->serial = facts.serial;
  disk->iface = facts.iface;
  disk->identify.assign(linux_devices::kIdentifyBytes, 0);
  if (!linux_devices::ReadIdentify(disk->fd.fd, disk->identify.data())) disk->identify.clear();
}

std::unique_ptr<Disk> OpenDisk(const State& s, const std::string& path, std::string* reason) {
  auto refuse = [&](const std::string& why) -> std::unique_ptr<Disk> {
    *reason = why;
    return nullptr;
  };
  // Only regular files and block devices are disks; anything else is never opened, since
  // opening a FIFO or a character device can have effects of its own.
  struct stat named {};
  if (stat(path.c_str(), &named) != 0) return refuse(std::strerror(errno));
  if (!(S_ISREG(named.st_mode) || S_ISBLK(named.st_mode))) return refuse("not a disk image or block device");
  const bool block = S_ISBLK(named.st_mode);
  // A symlink or a second name of an open disk would make one disk two: writes through one would go
  // behind the other's model. Told before the open, whose lock the first name holds.
  for (const auto& other : s.disks)
    if (other && other->block == block &&
        (block ? other->device == named.st_rdev : other->device == named.st_dev && other->inode == named.st_ino))
      return refuse("the same disk as " + other->path);
  // An image without any write permission is read only, whoever runs the program: the rights of
  // root would open it for writing.
  const bool may_write = block || (named.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
  std::string held;
  int fd = -1;
  if (may_write) {
    bool busy = false;
    fd = block ? OpenBlockForWriting(s, path, named.st_rdev, &busy)
               : open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (busy) held = kHeldElsewhere;
    if (fd >= 0 && !block) {
      held = LockImage(fd);
      if (!held.empty()) {
        close(fd);
        fd = -1;
      }
    }
  }
  const bool writable = fd >= 0;
  if (fd < 0 && (!may_write || !held.empty() || errno == EACCES || errno == EROFS || errno == EPERM))
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return refuse(std::strerror(errno));
  auto disk = std::make_unique<Disk>();
  disk->fd.fd = fd;
  disk->path = path;
  disk->writable = writable;
  disk->held_elsewhere = held;
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_dev != named.st_dev || st.st_ino != named.st_ino)
    return refuse("changed while it was opened");
  if (S_ISREG(st.st_mode)) {
    // A trailing part of a sector is not served.
    disk->sectors = static_cast<uint64_t>(st.st_size) / kImageSectorSize;
    // Without a whole sector there is nothing to show, and the number must not go to the next.
    if (disk->sectors == 0) return refuse("smaller than one sector");
    disk->model = "Disk image";
    disk->device = st.st_dev;
    disk->inode = st.st_ino;
    return disk;
  }
  if (!S_ISBLK(st.st_mode)) return refuse("not a disk image or block device");
  uint64_t bytes = 0;
  int logical = 0;
  if (ioctl(fd, BLKGETSIZE64, &bytes) != 0 || ioctl(fd, BLKSSZGET, &logical) != 0 || logical < 512)
    return refuse("the device does not report its size");
  disk->block = true;
  disk->device = st.st_rdev;
  disk->sector_size = static_cast<uint32_t>(logical);
  disk->sectors = bytes / disk->sector_size;
  // A device sysfs does not describe is still served, as a block device of an unknown kind.
  linux_devices::BlockDevice facts;
  linux_devices::DescribeNumber(s.device_roots, major(st.st_rdev), minor(st.st_rdev), &facts);
  DescribeBlockDisk(facts, disk.get());
  return disk;
}

// The size the disk has now: an image may have been cut or grown since it was opened.
uint64_t CurrentSectors(const Disk& d) {
  if (d.block) {
    uint64_t bytes = 0;
    return ioctl(d.fd.fd, BLKGETSIZE64, &bytes) == 0 ? bytes / d.sector_size : d.sectors;
  }
  struct stat st {};
  return fstat(d.fd.fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) / d.sector_size : d.sectors;
}

// Why the disk's path no longer names the disk that was opened, or why that disk is no longer the
// size it was read with; empty while it is both. An image replaced (mv, a copy over a removed one)
// would take every write into a file nobody names any more; one cut or grown is not the disk the
// model was read from, and a write past a new end would lose what it says.
std::string ChangedSinceOpened(const Disk& d, uint64_t now) {
  struct stat named {};
  if (stat(d.path.c_str(), &named) != 0)
    return std::string("its path names nothing now (") + std::strerror(errno) + "): it was moved or removed";
  const bool same = d.block ? S_ISBLK(named.st_mode) && named.st_rdev == d.device
                            : S_ISREG(named.st_mode) && named.st_dev == d.device && named.st_ino == d.inode;
  if (!same) return "its path names another file now: the one opened was replaced, moved or removed";
  if (now != d.sectors)
    return std::string(now < d.sectors ? "cut" : "grown") + " from " + std::to_string(d.sectors) + " to " +
           std::to_string(now) + " sectors since it was opened";
  return {};
}

std::string ChangedSinceOpened(const Disk& d) { return ChangedSinceOpened(d, CurrentSectors(d)); }

// A disk another program holds stands in the volume list as one volume over the whole disk that
// the running system holds, with why: each of its partitions then shows the reason, and every
// step on it is refused as a step on a disk in use is.
void AddHeldElsewhereVolume(State& s, uint32_t index) {
  const Disk& d = *s.disks[index - 1];
  OsVolume v;
  v.number = s.next_volume++;
  v.extents = {{index, 0, d.sectors}};
  v.sector_size = d.sector_size;
  v.name = Utf16(d.path);
  v.real = true;
  v.busy = true;
  v.in_use = d.held_elsewhere;
  v.flags = gs_volume::kFlagInUse;
  s.volumes.push_back(std::move(v));
}

// The partitions the running system holds on a disk with a kernel device (and the device itself
// when it is held whole) become its OS volumes; they stay busy for good, since the stand-in
// cannot take them from the kernel. Each names why, and the processes holding it open.
// `devices` is the kernel's block devices as read once for the whole discovery: reading sysfs
// again for each disk made the start grow with the square of the disks named.
void AddKernelVolumes(State& s, uint32_t index, const std::vector<linux_devices::BlockDevice>& devices) {
  Disk& d = *s.disks[index - 1];
  if (!d.has_kernel_device) return;
  const linux_devices::Roots& roots = s.device_roots;
  const uint32_t maj = major(d.kernel_device), min = minor(d.kernel_device);
  for (const auto& dev : devices) {
    if (dev.major != maj || dev.minor != min) continue;
    const uint64_t per = d.sector_size / 512;
    auto add = [&](const std::string& name, const linux_devices::Use& use, uint64_t start, uint64_t size,
                   bool partition) {
      if (!use.InUse() || per == 0) return;
      OsVolume v;
      v.number = s.next_volume++;
      v.extents = {{index, start / per, size / per}};
      v.sector_size = d.sector_size;
      v.name = Utf16(roots.dev + "/" + name);
      v.real = true;
      v.busy = true;
      v.in_use = use.Reason();
      std::vector<std::string> nodes = use.held_nodes, points = use.mounts;
      nodes.push_back(roots.dev + "/" + name);
      points.insert(points.end(), use.held_mounts.begin(), use.held_mounts.end());
      for (const auto& p : linux_devices::FindHoldingProcesses(roots.proc, nodes, points)) {
        HoldingProcess h;
        h.pid = p.pid;
        for (const auto& f : p.files) h.files.push_back(Utf16(f));
        v.holders.push_back(std::move(h));
      }
      v.flags = gs_volume::kFlagInUse;
      // A partition that only a mount holds may be dismounted, when the person asks for it: its
      // mounts are taken from the kernel. Swap, a stacked device or the whole disk never are.
      if (partition && use.OnlyMounted()) {
        v.flags |= gs_volume::kFlagDismountable;
        v.mount_points = use.mounts;
      }
      s.volumes.push_back(std::move(v));
    };
    add(dev.name, dev.use, 0, dev.size, false);
    for (const auto& p : dev.partitions) add(p.name, p.use, p.start, p.size, true);
    return;
  }
}

// What the kernel holds on the disk's device now, named as AddKernelVolumes names its volumes.
std::string KernelUseNow(const State& s, const Disk& d) {
  if (!d.has_kernel_device || d.sector_size < 512) return {};
  const linux_devices::Roots& roots = s.device_roots;
  for (const auto& dev : linux_devices::ScanBlockDevices(roots)) {
    if (makedev(dev.major, dev.minor) != d.kernel_device) continue;
    std::string text;
    auto add = [&](const std::string& name, const linux_devices::Use& use) {
      if (use.InUse()) text += (text.empty() ? "" : "; ") + roots.dev + "/" + name + ": " + use.Reason();
    };
    add(dev.name, dev.use);
    for (const auto& p : dev.partitions) add(p.name, p.use);
    return text;
  }
  return {};
}

// The kernel's table of the disk brought in line with the one now on it: a whole re-read, or, while
// a partition is open, each partition nothing holds on its own. A held partition whose entry
// changed keeps its old one in the kernel until a restart (the engine says so); a failure to ask
// is an I/O error.
uint32_t RefreshKernelTable(const State& s, const Disk& d, linux_devices::TableRequests& requests) {
  std::vector<linux_devices::KernelPartition> now, wanted;
  std::set<uint32_t> held;
  if (d.has_kernel_device)
    for (const auto& dev : linux_devices::ScanBlockDevices(s.device_roots)) {
      if (makedev(dev.major, dev.minor) != d.kernel_device) continue;
      for (const auto& p : dev.partitions) {
        now.push_back({p.number, p.start, p.size});
        if (p.use.InUse()) held.insert(p.number);
      }
      // The whole device held: no partition of it is the kernel's to change.
      if (dev.use.InUse())
        for (const auto& p : dev.partitions) held.insert(p.number);
    }
  std::string error;
  const bool read = linux_devices::ReadMbrPartitions(
      [&](uint64_t sector, uint8_t* out) {
        for (size_t got = 0; got < d.sector_size;) {
          const ssize_t n = pread(d.fd.fd, out + got, d.sector_size - got, static_cast<off_t>(sector * d.sector_size + got));
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) return false;
          got += static_cast<size_t>(n);
        }
        return true;
      },
      d.sector_size, d.sectors, &wanted, &error);
  if (!read) {
    // A table this reader does not follow is left to the kernel's whole re-read.
    const int e = requests.Reread();
    return e == 0 ? kGsOk : e == EBUSY ? kGsErrRestartNeeded : kGsErrIo;
  }
  const std::string why = linux_devices::RefreshKernelTable(requests, d.sector_size, now, wanted, held);
  if (why.empty()) return kGsOk;
  return why.rfind("the kernel did not read", 0) == 0 ? kGsErrIo : kGsErrRestartNeeded;
}

// The machine's whole disks, asked for with TABULON_SCAN_DISKS (any value but empty or "0") or
// by gsAskMachineScan: each disk sysfs offers (see platform/linux/scan.h for the rules) that is
// not named in TABULON_DISKS already, opened for reading only; the BIOS numbers come from the
// boot environment's handover. A device that cannot be opened keeps its number and its reason.
bool ScanWanted() {
  if (g_machine_scan_asked) return true;
  const char* v = getenv("TABULON_SCAN_DISKS");
  return v && *v && std::string(v) != "0";
}

// One whole disk the scan found, in discovery order until the BIOS numbers and interfaces order
// the list; its disk is null (with the reason in `listed`) when the device could not be used.
struct ScanEntry {
  std::unique_ptr<Disk> disk;
  Unusable listed;
  linux_devices::Interface iface;
};

// The order the scan's disks take, as the engine orders disks: those with a BIOS number first, by
// number (the disk the machine starts from leads); then by interface (SCSI, IDE, USB, an unknown
// kind last) and the kernel's host, channel and target numbers; disks equal in all of these keep
// the order sysfs gave them.
bool ScanOrderLess(const ScanEntry& a, const ScanEntry& b) {
  const int bios_a = a.disk && a.disk->bios_index >= 0 ? a.disk->bios_index : INT_MAX;
  const int bios_b = b.disk && b.disk->bios_index >= 0 ? b.disk->bios_index : INT_MAX;
  if (bios_a != bios_b) return bios_a < bios_b;
  const int rank_a = DiskInterfaceRank(a.iface.kind, false), rank_b = DiskInterfaceRank(b.iface.kind, false);
  if (rank_a != rank_b) return rank_a < rank_b;
  if (a.iface.host != b.iface.host) return a.iface.host < b.iface.host;
  if (a.iface.bus != b.iface.bus) return a.iface.bus < b.iface.bus;
  return a.iface.target < b.iface.target;
}

void ScanDisks(State& s) {
  const linux_devices::Roots& roots = s.device_roots;
  std::vector<ScanEntry> found;
  std::vector<linux_devices::BiosCandidate> candidates;
  std::vector<size_t> candidate_index;
  const std::vector<linux_devices::BlockDevice> devices = linux_devices::ScanBlockDevices(roots);
  for (const auto& dev : devices) {
    if (!dev.skip.empty()) continue;
    const uint64_t number = makedev(dev.major, dev.minor);
    bool named = false;
    for (const auto& other : s.disks) named = named || (other && other->block && other->device == number);
    if (named) continue;
    std::string reason;
    auto disk = std::make_unique<Disk>();
    int fd = linux_devices::OpenBlockForReading(dev.node, dev.major, dev.minor, &reason);
    if (fd >= 0) {
      disk->fd.fd = fd;
      uint64_t bytes = 0;
      if (!linux_devices::BlockGeometry(fd, &bytes, &disk->sector_size)) reason = "the device does not report its size";
      disk->sectors = bytes / disk->sector_size;
      if (reason.empty() && disk->sectors == 0) reason = "no medium (size 0)";
    }
    if (!reason.empty()) {
      found.push_back({nullptr, {dev.node, reason}, dev.iface});
      continue;
    }
    disk->path = dev.node;
    disk->block = true;
    disk->device = number;
    disk->scanned = true;
    disk->may_write = !dev.read_only;
    disk->has_kernel_device = true;
    disk->kernel_device = number;
    DescribeBlockDisk(dev, disk.get());
    std::vector<uint8_t> first;
    candidates.push_back({disk->sector_size, linux_devices::ReadFirstSector(fd, disk->sector_size, &first)
                                                 ? linux_devices::MbrChecksum(first.data(), first.size())
                                                 : 0});
    candidate_index.push_back(found.size());
    found.push_back({std::move(disk), {dev.node, std::string()}, dev.iface});
  }
  if (!candidates.empty()) {
    linux_devices::BiosHandover bios = linux_devices::ReadBiosHandover(roots.proc + "/cmdline", roots.mem);
    std::vector<int> match = linux_devices::MatchBios(candidates, bios.values);
    for (size_t i = 0; i < match.size(); ++i) {
      if (match[i] < 0 || bios.records[static_cast<size_t>(match[i])].sectors_per_track == 0) continue;
      Disk& d = *found[candidate_index[i]].disk;
      d.bios_index = match[i];
      d.bios = bios.records[static_cast<size_t>(match[i])];
    }
  }
  std::stable_sort(found.begin(), found.end(), ScanOrderLess);
  for (ScanEntry& f : found) {
    s.unusable.push_back(std::move(f.listed));
    s.disks.push_back(std::move(f.disk));
    if (s.disks.back()) AddKernelVolumes(s, static_cast<uint32_t>(s.disks.size()), devices);
  }
}

// The paths of TABULON_DISKS: separated by ':', where a backslash before a ':' or a backslash
// makes it part of the path (/disks/a\:b.img names /disks/a:b.img). Empty pieces are no paths.
std::vector<std::string> SplitDiskList(const std::string& text) {
  std::vector<std::string> paths;
  std::string path;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == ':') {
      if (!path.empty()) paths.push_back(path);
      path.clear();
    } else if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == ':' || text[i + 1] == '\\')) {
      path += text[++i];
    } else {
      path += text[i];
    }
  }
  return paths;
}

void Discover(State& s) {
  if (s.discovered) return;
  s.discovered = true;
  // The disks named come first and keep their numbers; the scan's come after them.
  const char* list = getenv("TABULON_DISKS");
  std::string text = list ? list : "";
  // Read when the first disk with a kernel device needs it; image files alone never read sysfs.
  std::optional<std::vector<linux_devices::BlockDevice>> devices;
  for (const std::string& path : SplitDiskList(text)) {
    std::string reason;
    // A relative path would name a file wherever the program happened to be started.
    std::unique_ptr<Disk> disk = path[0] == '/' ? OpenDisk(s, path, &reason) : nullptr;
    if (path[0] != '/') reason = "not an absolute path";
    s.unusable.push_back({path, disk ? std::string() : reason});
    s.disks.push_back(std::move(disk));
    if (Disk* added = s.disks.back().get()) {
      if (added->block) {
        added->has_kernel_device = true;
        added->kernel_device = added->device;
      }
      for (const auto& [image, device] : s.kernel_stand_ins)
        if (image == path) {
          added->has_kernel_device = true;
          added->kernel_device = device;
        }
      if (added->has_kernel_device && !devices) devices = linux_devices::ScanBlockDevices(s.device_roots);
      if (devices) AddKernelVolumes(s, static_cast<uint32_t>(s.disks.size()), *devices);
      if (!added->held_elsewhere.empty()) AddHeldElsewhereVolume(s, static_cast<uint32_t>(s.disks.size()));
    }
  }
  if (ScanWanted()) {
    s.machine_scanned = true;
    ScanDisks(s);
  }
}

}  // namespace

// A scan asked for after the disks were found (the desktop's menu item) adds the machine's disks
// when the library is next started, after every disk there is; the numbers given stay.
static void ScanIfAskedSince(State& s) {
  if (!s.discovered || s.machine_scanned || !ScanWanted()) return;
  s.machine_scanned = true;
  ScanDisks(s);
}

State& Ready() {
  Discover(*g_state);
  return *g_state;
}

namespace {

// Writes go in pieces of at most 1 MiB: into the holes of a sparse image, Linux takes a 16 MiB
// write several times longer than sixteen 1 MiB ones (measured: 800 MiB in 1.2 s against 0.18 s).
constexpr uint64_t kWritePieceBytes = 1u << 20;

bool AllDone(int fd, bool write, uint8_t* buffer, uint64_t bytes, uint64_t offset) {
  while (bytes > 0) {
    size_t chunk = static_cast<size_t>(std::min<uint64_t>(bytes, write ? kWritePieceBytes : 1u << 30));
    ssize_t n = write ? pwrite(fd, buffer, chunk, static_cast<off_t>(offset))
                      : pread(fd, buffer, chunk, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffer += n;
    bytes -= static_cast<uint64_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

// What a request is: a zeroing passes every check a write passes.
enum class request { kRead, kWrite, kZero };

// One drive request, all or nothing: the range, the bad sectors and write access are
// checked before a byte moves. A read lets go of the library's lock while the bytes move (when
// the caller hands it over), so drives are read side by side.
uint32_t DriveRequest(State& s, uint32_t index, request kind, uint64_t sector, uint64_t count, uint8_t* buffer,
                      std::unique_lock<std::mutex>* reading_lock) {
  const bool write = kind != request::kRead;
  Disk& d = *DiskAt(s, index);
  auto refuse = [&](uint32_t code) {
    ++(write ? d.counters.failed_writes : d.counters.failed_reads);
    return code;
  };
  if (count == 0) return kGsOk;
  if (!buffer && kind != request::kZero) return refuse(kGsErrBadParameter);
  if (sector > d.sectors || count > d.sectors - sector) return refuse(kGsErrOutOfRange);
  // A scanned disk was opened for reading only; the first write of a commit opens it for writing,
  // exclusively as a named one is, and only when it is still the device that was found.
  if (write && !d.writable && d.may_write) {
    bool held = false;
    int fd = OpenBlockForWriting(s, d.path, d.device, &held);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISBLK(st.st_mode) || st.st_rdev != d.device) {
      if (fd >= 0) close(fd);
      return refuse(held ? kGsErrDenied : kGsErrIo);
    }
    close(d.fd.fd);
    d.fd.fd = fd;
    d.writable = true;
  }
  if (write && !d.writable) return refuse(kGsErrDenied);
  if (write) {
    // The size is asked once per write: a move writes a thousand pieces per GiB, and each asking
    // is a call into the kernel.
    const uint64_t now = CurrentSectors(d);
    // An image cut short since it was opened is not grown back by a write past its new end.
    if (!d.block && (sector > now || count > now - sector)) return refuse(kGsErrOutOfRange);
    // Nor is anything written to a disk its path no longer names, or one whose size changed under
    // the model: the writes would go to a file nobody sees, or to places the model does not know.
    if (!ChangedSinceOpened(d, now).empty()) return refuse(kGsErrIo);
  }
  if (uint32_t code = s.answers().Request(index, write ? 'w' : 'r', sector, count)) return refuse(code);
  bool moved = false;
  if (kind == request::kZero) {
    moved = linux_devices::ZeroRange(d.fd.fd, d.block, sector * d.sector_size, count * d.sector_size);
  } else if (!write && reading_lock) {
    const int fd = d.fd.fd;
    const uint64_t bytes = count * d.sector_size, offset = sector * d.sector_size;
    reading_lock->unlock();
    moved = AllDone(fd, false, buffer, bytes, offset);
    reading_lock->lock();
  } else {
    moved = AllDone(d.fd.fd, write, buffer, count * d.sector_size, sector * d.sector_size);
  }
  if (!moved) return refuse(kGsErrIo);
  if (write) {
    ++d.counters.writes;
    d.counters.sectors_written += count;
    if (kind == request::kZero) {
      ++d.counters.zeroings;
      d.counters.sectors_zeroed += count;
    }
    for (auto& v : s.volumes)
      for (const auto& e : v.extents)
        if (e.drive == index && sector < e.start + e.length && e.start < sector + count) {
          ++v.write_counter;
          break;
        }
  } else {
    ++d.counters.reads;
    d.counters.sectors_read += count;
  }
  return kGsOk;
}

}  // namespace

uint32_t Transfer(State& s, uint32_t index, bool write, uint64_t sector, uint64_t count, uint8_t* buffer,
                  std::unique_lock<std::mutex>* reading_lock) {
  return DriveRequest(s, index, write ? request::kWrite : request::kRead, sector, count, buffer, reading_lock);
}

uint32_t ZeroTransfer(State& s, uint32_t index, uint64_t sector, uint64_t count) {
  return DriveRequest(s, index, request::kZero, sector, count, nullptr, nullptr);
}

namespace {

// Image files answer with the geometry Linux partitioning tools assume for them (255 heads,
// 63 sectors per track), so tables made by sfdisk or fdisk keep their CHS bytes when the engine
// writes them back. The BIOS view stops at cylinder 1023.
struct Geometry {
  uint32_t heads;
  uint32_t sectors_per_track;
  uint32_t max_cylinder;  // of the BIOS view, at most 1023
};

Geometry LbaAssist(uint64_t sectors) {
  constexpr uint32_t kTrack = 63;
  constexpr uint32_t kHeads = 255;
  uint64_t cylinders = std::min<uint64_t>(sectors / (kHeads * kTrack), 1024);
  return {kHeads, kTrack, static_cast<uint32_t>(cylinders ? cylinders - 1 : 0)};
}

void FillDriveInfo(const Disk& d, uint32_t index, uint8_t* r) {
  std::memset(r + 4, 0, kGsDriveInfoSize - 4);
  Geometry g = LbaAssist(d.sectors);
  put_le32(r + gs_drive::kIndex, index);
  put_le64(r + gs_drive::kTotalSectors, CurrentSectors(d));
  put_le32(r + gs_drive::kHeads, g.heads);
  put_le32(r + gs_drive::kSectorsPerTrack, g.sectors_per_track);
  put_le32(r + gs_drive::kBytesPerSector, d.sector_size);
  // A disk of an unknown kind keeps the library's order among its like through its target.
  if (d.block && d.iface.kind != linux_devices::kInterfaceUnknown) {
    put_le32(r + gs_drive::kInterfaceType, d.iface.kind);
    put_le32(r + gs_drive::kInterfaceHost, d.iface.host);
    put_le32(r + gs_drive::kInterfaceBus, d.iface.bus);
    put_le32(r + gs_drive::kInterfaceTarget, d.iface.target);
  } else {
    put_le32(r + gs_drive::kInterfaceType, d.block ? linux_devices::kInterfaceUnknown : kInterfaceImage);
    put_le32(r + gs_drive::kInterfaceTarget, index - 1);
  }
  std::memcpy(r + gs_drive::kModel, d.model.data(), std::min(d.model.size(), gs_drive::kModelBytes - 1));
  PutText16(r + gs_drive::kName, gs_drive::kNameUnits, Utf16(d.path));
  uint32_t flags = gs_drive::kFlagValid;
  // A scanned disk is opened for writing only at its first write, and may be written until then.
  if (!d.writable && !d.may_write) flags |= gs_drive::kFlagReadOnly;
  // A scanned disk answers with the BIOS number the boot environment handed over, or none.
  if (d.scanned) {
    if (d.bios_index >= 0) {
      flags |= gs_drive::kFlagBiosGeometry;
      put_le32(r + gs_drive::kBiosNumber, 0x80u + static_cast<uint32_t>(d.bios_index));
      r[gs_drive::kBiosSectorByte] =
          static_cast<uint8_t>(d.bios.sectors_per_track | ((d.bios.highest_cylinder >> 8) & 3) << 6);
      r[gs_drive::kBiosCylinderByte] = static_cast<uint8_t>(d.bios.highest_cylinder);
      r[gs_drive::kBiosHighestHead] = static_cast<uint8_t>(d.bios.highest_head);
    }
  } else if (index <= 128) {
    // The first 128 drives named answer as BIOS drives 0x80.. with the translated geometry.
    flags |= gs_drive::kFlagBiosGeometry;
    put_le32(r + gs_drive::kBiosNumber, 0x7F + index);
    r[gs_drive::kBiosSectorByte] = static_cast<uint8_t>(g.sectors_per_track | ((g.max_cylinder >> 8) & 3) << 6);
    r[gs_drive::kBiosCylinderByte] = static_cast<uint8_t>(g.max_cylinder);
    r[gs_drive::kBiosHighestHead] = static_cast<uint8_t>(g.heads - 1);
  }
  put_le32(r + gs_drive::kFlags, flags);
}

}  // namespace
}  // namespace glacis_detail

namespace {

void ReleaseHandle(State& s, uintptr_t id) {
  auto it = s.handles.find(id);
  if (it == s.handles.end()) return;
  if (it->second.kind == Kind::kVolume)
    if (OsVolume* v = VolumeNumbered(s, it->second.target); v && v->lock_owner == id) {
      v->lock_owner = 0;
      v->lock_mode = 0;
    }
  s.snapshots.erase(id);
  s.handles.erase(it);
}

}  // namespace

// ---- library ----

uint32_t gsInitLib(const void* reserved, void* info) {
  return Locked([&](State& s) -> uint32_t {
    uint8_t* r = Record(info, kGsInitInfoSize);
    if (!r) return kGsErrBadParameter;
    uint32_t status = 0, system = 0;
    if (s.answers().Start(&status, &system) != kGsOk) return kGsErrNotInitialized;
    std::memset(r + 4, 0, kGsInitInfoSize - 4);
    put_le32(r + gs_init::kVersion, 1);
    put_le32(r + gs_init::kStatus, status);
    put_le32(r + gs_init::kSystem, system);
    ScanIfAskedSince(s);
    s.initialised = true;
    return kGsOk;
  });
}

uint32_t gsSetGlobalFlags(uint32_t flags) {
  return Started([&](State& s) -> uint32_t {
    s.global_flags = flags;
    return kGsOk;
  });
}

// Without the lock, and without finding the disks: the window asks while disk work holds it, and
// before the start.
uint32_t gsAskMachineScan(uint32_t asked) {
  g_machine_scan_asked = asked != 0;
  return kGsOk;
}

uint32_t gsGetMachineScan(uint32_t* asked) {
  if (!asked) return kGsErrBadParameter;
  *asked = ScanWanted() ? 1 : 0;
  return kGsOk;
}

uint32_t gsDoneLib() {
  return Started([&](State& s) -> uint32_t {
    while (!s.handles.empty()) ReleaseHandle(s, s.handles.begin()->first);
    s.initialised = false;
    return kGsOk;
  });
}

uint32_t gsClose(gsHandle handle) {
  return Started([&](State& s) -> uint32_t {
    auto id = reinterpret_cast<uintptr_t>(handle);
    if (!s.handles.count(id)) return kGsErrBadHandle;
    ReleaseHandle(s, id);
    return kGsOk;
  });
}

// ---- drives ----

uint32_t gsGetDrives(uint32_t* count) {
  return Started([&](State& s) -> uint32_t {
    if (!count) return kGsErrBadParameter;
    *count = static_cast<uint32_t>(s.disks.size());
    return kGsOk;
  });
}

uint32_t gsOpenDrive(uint32_t index, gsHandle* drive) {
  return Started([&](State& s) -> uint32_t {
    if (!drive || index < 1 || index > s.disks.size()) return kGsErrBadParameter;
    if (!DiskAt(s, index)) return kGsErrUnusable;
    *drive = Issue(s, Kind::kDrive, index);
    return kGsOk;
  });
}

uint32_t gsGetDriveInfo(gsHandle drive, void* info) {
  // The answer on the record runs outside the lock: it may call the library itself.
  Answers* answers = nullptr;
  uint32_t edited = 0;
  uint8_t* r = nullptr;
  const uint32_t code = WithDrive(drive, [&](State& s, Disk* d, uint32_t index) -> uint32_t {
    r = Record(info, kGsDriveInfoSize);
    if (!r) return kGsErrBadParameter;
    FillDriveInfo(*d, index, r);
    answers = &s.answers();
    edited = index;
    return kGsOk;
  });
  if (code == kGsOk) answers->DriveRecord(edited, r);
  return code;
}

uint32_t gsGetDriveIdentify(gsHandle drive, void* block, uint32_t size, uint32_t* present) {
  return WithDrive(drive, [&](State&, Disk* d, uint32_t) -> uint32_t {
    if (!block || !present || size != kGsIdentifySize) return kGsErrBadParameter;
    const bool has = d->identify.size() == kGsIdentifySize;
    if (has) std::memcpy(block, d->identify.data(), kGsIdentifySize);
    else std::memset(block, 0, kGsIdentifySize);
    *present = has ? 1 : 0;
    return kGsOk;
  });
}

uint32_t gsReadDrive(gsHandle drive, uint32_t sector_low, uint32_t sector_high, uint32_t count, void* buffer) {
  return WithDriveLock(drive, [&](State& s, Disk*, uint32_t index, std::unique_lock<std::mutex>& lock) -> uint32_t {
    return Transfer(s, index, false, Join(sector_low, sector_high), count, static_cast<uint8_t*>(buffer), &lock);
  });
}

uint32_t gsWriteDrive(gsHandle drive, uint32_t sector_low, uint32_t sector_high, uint32_t count,
                      const void* buffer) {
  return WithDrive(drive, [&](State& s, Disk*, uint32_t index) -> uint32_t {
    return Transfer(s, index, true, Join(sector_low, sector_high), count,
                    static_cast<uint8_t*>(const_cast<void*>(buffer)));
  });
}

uint32_t gsZeroDrive(gsHandle drive, uint32_t sector_low, uint32_t sector_high, uint32_t count) {
  return WithDrive(drive, [&](State& s, Disk*, uint32_t index) -> uint32_t {
    return ZeroTransfer(s, index, Join(sector_low, sector_high), count);
  });
}

uint32_t gsFlushDrive(gsHandle drive) {
  return WithDrive(drive, [&](State& s, Disk* d, uint32_t index) -> uint32_t {
    if (uint32_t refused = s.answers().Request(index, 'f', 0, 0)) return refused;
    if (!d->writable) return kGsOk;
    int rc;
    do rc = d->block ? fsync(d->fd.fd) : fdatasync(d->fd.fd);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) return kGsErrIo;
    ++d->counters.flushes;
    return kGsOk;
  });
}

uint32_t gsGetDriveSectorRun(gsHandle drive, uint32_t sector_low, uint32_t sector_high, uint32_t count,
                             uint32_t* run, uint32_t* zeros) {
  return WithDrive(drive, [&](State& s, Disk* d, uint32_t index) -> uint32_t {
    if (!run || !zeros) return kGsErrBadParameter;
    const uint64_t sector = Join(sector_low, sector_high);
    *run = count;
    *zeros = 0;
    if (count == 0 || d->block || sector > d->sectors || count > d->sectors - sector ||
        !s.answers().MayTellZeros(index, sector, count))
      return kGsOk;
    bool hole = false;
    const uint64_t bytes = linux_devices::ByteRun(d->fd.fd, sector * d->sector_size, uint64_t{count} * d->sector_size, &hole);
    // Only whole sectors of a hole count as zeros; a sector that holds data anywhere is read.
    const uint64_t sectors = hole ? bytes / d->sector_size : (bytes + d->sector_size - 1) / d->sector_size;
    if (sectors == 0 || sectors > count) return kGsOk;
    *run = static_cast<uint32_t>(sectors);
    *zeros = hole ? 1 : 0;
    return kGsOk;
  });
}

// A block device answers, as its inode, a sum of the serial number or world-wide name the kernel
// reports for it (0 when it reports none): the kernel gives a disk plugged in after one was taken
// away that one's device number, and only the serial tells them apart.
uint32_t gsGetDriveIdentity(gsHandle drive, uint64_t* device, uint64_t* inode, uint32_t* block) {
  return WithDrive(drive, [&](State&, Disk* d, uint32_t) -> uint32_t {
    if (!device || !inode || !block) return kGsErrBadParameter;
    *device = d->device;
    *inode = d->block ? SerialSum(d->serial) : d->inode;
    *block = d->block ? 1 : 0;
    return kGsOk;
  });
}

uint32_t gsGetUnusableDrive(uint32_t index, char* path, uint32_t path_size, char* reason, uint32_t reason_size) {
  return Started([&](State& s) -> uint32_t {
    if (!path || !reason || path_size == 0 || reason_size == 0 || index < 1 || index > s.unusable.size())
      return kGsErrBadParameter;
    const Unusable& u = s.unusable[index - 1];
    if (u.reason.empty()) return kGsErrBadParameter;
    auto put = [](char* out, uint32_t size, const std::string& text) {
      const size_t n = std::min<size_t>(text.size(), size - 1);
      std::memcpy(out, text.data(), n);
      out[n] = 0;
    };
    put(path, path_size, u.path);
    put(reason, reason_size, u.reason);
    return kGsOk;
  });
}

uint32_t gsInvalidateDrive(gsHandle drive, const void* layout) {
  return WithDrive(drive, [&](State& s, Disk* d, uint32_t index) -> uint32_t {
    glacis_machine::Invalidation call;
    call.drive = index;
    if (layout) {
      constexpr size_t kHeader = 8, kEntry = 32;
      const auto* l = static_cast<const uint8_t*>(layout);
      uint32_t count = le32(l);
      if (count > kGsMaxLayoutEntries) return kGsErrBadParameter;
      uint64_t disk_bytes = d->sectors * d->sector_size;
      for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = l + kHeader + kEntry * i;
        uint64_t offset = le64(e), length = le64(e + 8);
        if (length == 0) continue;
        if (offset % d->sector_size || length % d->sector_size || offset > disk_bytes || length > disk_bytes - offset)
          return kGsErrBadParameter;
      }
      call.with_layout = true;
      call.layout.assign(l, l + kHeader + kEntry * count);
    }
    s.invalidations.push_back(std::move(call));
    if (!d->block && !s.table_requests) return s.answers().ImageReread(index);
    std::unique_ptr<linux_devices::TableRequests> requests =
        s.table_requests ? s.table_requests(index) : std::make_unique<linux_devices::DeviceTableRequests>(d->fd.fd);
    return RefreshKernelTable(s, *d, *requests);
  });
}

namespace {

// text into the caller's buffer, zero-terminated and cut to size.
uint32_t AnswerText(char* out, uint32_t size, const std::string& text) {
  if (!out || size == 0) return kGsErrBadParameter;
  const size_t n = std::min<size_t>(text.size(), size - 1);
  std::memcpy(out, text.data(), n);
  out[n] = 0;
  return kGsOk;
}

}  // namespace

uint32_t gsGetDriveInUseNow(gsHandle drive, char* reason, uint32_t reason_size) {
  return WithDrive(drive, [&](State& s, Disk* d, uint32_t) -> uint32_t {
    return AnswerText(reason, reason_size, KernelUseNow(s, *d));
  });
}

uint32_t gsGetDriveChange(gsHandle drive, char* reason, uint32_t reason_size) {
  return WithDrive(drive, [&](State&, Disk* d, uint32_t) -> uint32_t {
    return AnswerText(reason, reason_size, ChangedSinceOpened(*d));
  });
}

uint32_t gsMakeDriveInvisible(gsHandle drive) {
  return WithDrive(drive, [&](State&, Disk* d, uint32_t) -> uint32_t {
    d->invisible = true;
    return kGsOk;
  });
}

// ---- snapshots ----

uint32_t gsCreateSnapshot(gsHandle volume, gsHandle* snapshot) {
  return WithVolume(volume, [&](State& s, OsVolume* v) -> uint32_t {
    if (!snapshot) return kGsErrBadParameter;
    // Only volumes on image files can be copied aside; a volume the kernel holds or one on a
    // block device has no snapshot here.
    if (v->real) return kGsErrNotSupported;
    for (const auto& e : v->extents)
      if (DiskAt(s, e.drive)->block) return kGsErrNotSupported;
    *snapshot = Issue(s, Kind::kSnapshot, v->number);
    Snapshot& snap = s.snapshots[reinterpret_cast<uintptr_t>(*snapshot)];
    snap.volume = v->number;
    snap.sectors = v->Sectors();
    snap.sector_size = v->sector_size;
    return kGsOk;
  });
}

namespace {

// fn(state, snapshot) for a snapshot handle the library issued, with its record checked.
template <typename Fn>
uint32_t WithSnapshot(gsHandle h, const void* record, uint32_t size, Fn&& fn) {
  return Started([&](State& s) -> uint32_t {
    if (size && !Record(record, size)) return kGsErrBadParameter;
    if (!Lookup(s, h, Kind::kSnapshot)) return kGsErrBadHandle;
    auto it = s.snapshots.find(reinterpret_cast<uintptr_t>(h));
    return it == s.snapshots.end() ? kGsErrBadHandle : fn(s, it->second);
  });
}

// The volume's sectors at this moment, into the snapshot's private file; runs of zeros stay holes.
uint32_t CopyAside(State& s, Snapshot& snap) {
  OsVolume* v = VolumeNumbered(s, snap.volume);
  if (!v) return kGsErrGone;
  FILE* file = std::tmpfile();
  if (!file) return kGsErrIo;
  snap.copy.fd = dup(fileno(file));
  std::fclose(file);
  if (snap.copy.fd < 0) return kGsErrIo;
  constexpr uint64_t kChunk = 2048;
  std::vector<uint8_t> buffer(kChunk * snap.sector_size);
  uint64_t at = 0;
  for (const auto& e : v->extents) {
    Disk& d = *DiskAt(s, e.drive);
    for (uint64_t done = 0; done < e.length;) {
      const uint64_t n = std::min(kChunk, e.length - done);
      const uint64_t bytes = n * snap.sector_size;
      if (!AllDone(d.fd.fd, false, buffer.data(), bytes, (e.start + done) * d.sector_size)) return kGsErrIo;
      if (std::any_of(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(bytes),
                      [](uint8_t b) { return b != 0; }) &&
          !AllDone(snap.copy.fd, true, buffer.data(), bytes, at * snap.sector_size))
        return kGsErrIo;
      done += n;
      at += n;
    }
  }
  return ftruncate(snap.copy.fd, static_cast<off_t>(at * snap.sector_size)) == 0 ? kGsOk : kGsErrIo;
}

uint32_t SetSnapshotLock(gsHandle snapshot, bool locked) {
  return WithSnapshot(snapshot, nullptr, 0, [&](State&, Snapshot& snap) -> uint32_t {
    snap.locked = locked;
    return kGsOk;
  });
}

}  // namespace

uint32_t gsLock(gsHandle snapshot) { return SetSnapshotLock(snapshot, true); }
uint32_t gsUnlock(gsHandle snapshot) { return SetSnapshotLock(snapshot, false); }

uint32_t gsSetBitmap(gsHandle snapshot, const void* bitmap_record) {
  return WithSnapshot(snapshot, bitmap_record, kGsSnapBitmapSize, [&](State&, Snapshot& snap) -> uint32_t {
    if (snap.started) return kGsErrDenied;
    const uint8_t* r = static_cast<const uint8_t*>(bitmap_record);
    const uint32_t bits = le32(r + gs_snap::kBitmapBits);
    const uint32_t length = le32(r + gs_snap::kBitmapLength);
    if (length != 0 && length != (uint64_t{bits} + 7) / 8) return kGsErrBadParameter;
    snap.base = le64(r + gs_snap::kBitmapBase);
    snap.bits = bits;
    return kGsOk;
  });
}

uint32_t gsStart(gsHandle snapshot) {
  return WithSnapshot(snapshot, nullptr, 0, [&](State& s, Snapshot& snap) -> uint32_t {
    if (snap.started || !snap.locked) return kGsErrDenied;
    if (uint32_t rc = CopyAside(s, snap)) return rc;
    snap.started = true;
    return kGsOk;
  });
}

uint32_t gsRead(gsHandle snapshot, void* read_record) {
  return WithSnapshot(snapshot, read_record, kGsSnapReadSize, [&](State&, Snapshot& snap) -> uint32_t {
    if (!snap.started) return kGsErrDenied;
    uint8_t* r = static_cast<uint8_t*>(read_record);
    auto* buffer = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(
        Join(le32(r + gs_snap::kReadBufferLow), le32(r + gs_snap::kReadBufferHigh))));
    const uint64_t sector = le64(r + gs_snap::kReadSector);
    const uint32_t count = le32(r + gs_snap::kReadCount);
    if (!buffer || count == 0 || uint64_t{le32(r + gs_snap::kReadBytes)} < uint64_t{count} * snap.sector_size)
      return kGsErrBadParameter;
    if (sector > snap.sectors || count > snap.sectors - sector) return kGsErrOutOfRange;
    // Long reads are answered in parts, as the snapshot driver does.
    const uint32_t n = std::min<uint32_t>(count, gs_snap::kMostSectorsPerRead);
    const uint64_t bytes = uint64_t{n} * snap.sector_size;
    if (!AllDone(snap.copy.fd, false, buffer, bytes, sector * snap.sector_size)) {
      // Past the copy's last data a hole reads as zeros; a short file is one too.
      std::memset(buffer, 0, bytes);
      if (pread(snap.copy.fd, buffer, bytes, static_cast<off_t>(sector * snap.sector_size)) < 0) return kGsErrIo;
    }
    put_le32(r + gs_snap::kReadDone, n);
    return kGsOk;
  });
}

uint32_t gsGetReadInfo(gsHandle snapshot, void* read_info) {
  return WithSnapshot(snapshot, read_info, kGsSnapReadInfoSize, [&](State&, Snapshot&) -> uint32_t {
    uint8_t* r = static_cast<uint8_t*>(read_info);
    put_le64(r + gs_snap::kInfoPosition, 0);
    put_le32(r + gs_snap::kInfoFlags, 0);
    return kGsOk;
  });
}
