/*
 * Builds a picture of the machine's block devices from the text files under the sys, proc and dev
 * roots it is given. ScanBlockDevices first fills a KernelView with mapper names, mounts and swap,
 * then walks the block folder and asks that view for the use of each disk and partition, following
 * holders upward. The lookups by device number resolve one sysfs folder and read no mounts or
 * swap, while FindPartition and PartitionNode run a full scan. No state is kept between calls, so
 * every answer is read afresh. Missing sysfs files come through the small readers as empty text,
 * which the callers treat as "not said".
 */
#include "platform/linux/scan.h"
#include "platform/linux/holders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace linux_devices {
namespace {

// A file that cannot be opened gives an empty string, the same as an empty file; callers can't
// tell the two apart.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Trimmed(const std::string& s) {
  const char* space = " \t\r\n";
  size_t first = s.find_first_not_of(space);
  if (first == std::string::npos) return std::string();
  return s.substr(first, s.find_last_not_of(space) - first + 1);
}

// Without a newline, find gives npos and substr takes the whole text, so a file lacking its final
// newline reads the same.
std::string FirstLine(const std::string& path) {
  std::string text = ReadText(path);
  return Trimmed(text.substr(0, text.find('\n')));
}

bool ReadNumber(const std::string& path, uint64_t* out) {
  std::string text = FirstLine(path);
  // Nineteen digits reach at most 9999999999999999999, which is below 2^64, so stoull can neither
  // overflow nor throw. On refusal *out keeps its old value.
  if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  *out = std::stoull(text);
  return true;
}

bool IsFile(const std::string& path) { return std::ifstream(path).good(); }

bool DirExists(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (d) closedir(d);
  return d != nullptr;
}

std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Searching backwards from position 0 can only match at 0, so the rest of a long string is never
// searched.
bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// "8:1" into its numbers.
bool ParseDevNumber(const std::string& text, uint32_t* major, uint32_t* minor) {
  size_t colon = text.find(':');
  // Both sides must have one to nine digits. The largest, 999999999, fits 32 bits, so the
  // conversions below can't throw or be cut short. The outputs are written only once both halves
  // have passed.
  if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size() || colon > 9 || text.size() - colon > 10)
    return false;
  std::string a = text.substr(0, colon), b = text.substr(colon + 1);
  if (a.find_first_not_of("0123456789") != std::string::npos || b.find_first_not_of("0123456789") != std::string::npos)
    return false;
  *major = static_cast<uint32_t>(std::stoul(a));
  *minor = static_cast<uint32_t>(std::stoul(b));
  return true;
}

// mountinfo and swaps write space, tab, newline and backslash as \ooo.
std::string Unescaped(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // An escape needs the backslash and three more characters; a backslash too near the end, or
    // without three octal digits after it, is copied as it stands.
    if (s[i] == '\\' && s.size() - i >= 4 &&
        std::all_of(s.begin() + static_cast<std::ptrdiff_t>(i) + 1, s.begin() + static_cast<std::ptrdiff_t>(i) + 4,
                    [](char c) { return c >= '0' && c <= '7'; })) {
      // For "\040" this is 0<<6 | 4<<3 | 0 = 32, a space; "\134" gives 64 + 24 + 4 = 92, the
      // backslash itself.
      out.push_back(static_cast<char>(((s[i + 1] - '0') << 6) | ((s[i + 2] - '0') << 3) | (s[i + 3] - '0')));
      // Steps over the three digits; the loop's own increment passes the backslash.
      i += 3;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// What the kernel says of every device by name: its mounts and swap, and its stacked holders.
struct KernelView {
  std::string sys_block;
  std::string dev;
  // The key has the same form as the text of a sysfs "dev" file, so UseAt can look it up without
  // parsing.
  std::map<std::string, std::vector<std::string>> mounts_by_number;  // "8:1" -> mount points
  std::map<std::string, std::vector<std::string>> mounts_by_name;    // "sda1" -> mount points
  std::set<std::string> swap_names;                                  // kernel names
  std::map<std::string, std::string> mapper_names;                   // "vg-root" -> "dm-0"

  std::string MapperName(const std::string& kernel_name) const {
    // Empty for a device that has no dm folder, which is how callers tell mapper devices from
    // others.
    return FirstLine(sys_block + "/" + kernel_name + "/dm/name");
  }

  // The use of the device whose sysfs directory is dir and kernel name is name.
  Use UseAt(const std::string& dir, const std::string& name, int depth = 0) const {
    Use use;
    // A mount is often recorded both by number and by name; this set lets each mount point into
    // the list once.
    std::set<std::string> seen;
    auto add_mounts = [&](const std::vector<std::string>* points) {
      if (!points) return;
      for (const auto& p : *points)
        if (seen.insert(p).second) use.mounts.push_back(p);
    };
    // A folder without a "dev" file gives an empty key, which matches nothing because every stored
    // key holds a colon.
    auto by_number = mounts_by_number.find(FirstLine(dir + "/dev"));
    add_mounts(by_number == mounts_by_number.end() ? nullptr : &by_number->second);
    auto by_name = mounts_by_name.find(name);
    add_mounts(by_name == mounts_by_name.end() ? nullptr : &by_name->second);
    use.swap = swap_names.count(name) > 0;
    // Stacks are shallow in practice; the bound keeps a looping fixture from running away.
    if (depth > 8) return use;
    // Each holder is listed by name here, then asked for its own use one level up. With sda2 under
    // dm-0 and dm-0 under dm-1, sda2 gets the holder dm-0 only, but the held nodes dm-0 and dm-1.
    for (const auto& holder : FolderEntries(dir + "/holders")) {
      std::string mapper = MapperName(holder);
      use.holders.push_back(mapper.empty() ? holder : holder + " (" + mapper + ")");
      use.held_nodes.push_back(dev + "/" + holder);
      Use above = UseAt(sys_block + "/" + holder, holder, depth + 1);
      // What is mounted directly on the holder and what is mounted further up both count as held
      // mounts here, so the whole stack collapses into one list.
      for (auto* list : {&above.mounts, &above.held_mounts})
        use.held_mounts.insert(use.held_mounts.end(), list->begin(), list->end());
      use.held_nodes.insert(use.held_nodes.end(), above.held_nodes.begin(), above.held_nodes.end());
    }
    return use;
  }
};

Kind KindOf(const std::string& dir, const std::string& name) {
  // The folder tests come with name tests so that a device is still sorted when its folder is
  // absent. The first match wins, and whatever matches nothing is taken for a disk.
  if (DirExists(dir + "/dm") || StartsWith(name, "dm-")) return Kind::kMapper;
  if (DirExists(dir + "/md") || StartsWith(name, "md")) return Kind::kRaid;
  if (DirExists(dir + "/loop") || StartsWith(name, "loop")) return Kind::kLoop;
  if (StartsWith(name, "ram") || StartsWith(name, "zram")) return Kind::kRam;
  // SCSI peripheral type 5 is a CD/DVD drive.
  if (StartsWith(name, "sr") || FirstLine(dir + "/device/type") == "5") return Kind::kOptical;
  return Kind::kDisk;
}

// A decimal number of at most 32 bits, digits only.
bool ParseUnsigned(const std::string& text, uint32_t* out) {
  // Ten digits can exceed 32 bits but not 64, so the value is converted wide first and then
  // compared: 4294967295 passes, 4294967296 does not.
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  const uint64_t value = std::stoull(text);
  if (value > UINT32_MAX) return false;
  *out = static_cast<uint32_t>(value);
  return true;
}

// Whether name is prefix followed by a decimal number ("ata1", "usb2").
bool NumberedName(const std::string& name, const char* prefix) {
  uint32_t number = 0;
  // The rest of the name must be digits alone: "usb2" matches, while "usb2-1" and a bare "usb" do
  // not.
  return StartsWith(name, prefix) && ParseUnsigned(name.substr(std::strlen(prefix)), &number);
}

// The path of what the link at path names, every link on the way resolved; empty when it names
// nothing.
std::string Resolved(const std::string& path) {
  // Given a null buffer, realpath allocates the result, so it has to be freed once copied.
  char* found = ::realpath(path.c_str(), nullptr);
  if (!found) return {};
  std::string out = found;
  std::free(found);
  return out;
}

// What the disk's sysfs folder dir tells of the device under it.
void DescribeDisk(const std::string& dir, BlockDevice* d) {
  d->model = FirstLine(dir + "/device/model");
  d->vendor = FirstLine(dir + "/device/vendor");
  d->serial = DiskSerial(dir);
  d->iface = InterfaceOfDevicePath(Resolved(dir + "/device"));
}

const char* KindReason(Kind kind) {
  switch (kind) {
    case Kind::kMapper: return "a device-mapper device, built on other disks";
    case Kind::kRaid: return "a software RAID device, built on other disks";
    case Kind::kLoop: return "a loop device";
    case Kind::kRam: return "a RAM disk";
    case Kind::kOptical: return "an optical drive";
    case Kind::kDisk: break;
  }
  return "";
}

}  // namespace

namespace {

// The sysfs folder of the whole device numbered major:minor (a partition's disk); empty when
// <sys>/dev/block has no such device.
std::string DiskDirOfNumber(const Roots& roots, uint32_t major, uint32_t minor) {
  std::string dir = Resolved(roots.sys + "/dev/block/" + std::to_string(major) + ":" + std::to_string(minor));
  if (dir.empty()) return {};
  // A partition's folder lies inside its disk's, so cutting the last component turns
  // ".../block/sda/sda1" into ".../block/sda".
  if (IsFile(dir + "/partition")) dir.erase(dir.rfind('/'));
  return dir;
}

}  // namespace

Interface InterfaceOfDevicePath(const std::string& path) {
  std::vector<std::string> parts;
  // Splits at slashes and drops empty components, so leading or doubled slashes do no harm. The
  // last component sets at to size + 1, which ends the loop.
  for (size_t at = 0; at <= path.size();) {
    size_t slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    if (slash > at) parts.push_back(path.substr(at, slash - at));
    at = slash + 1;
  }
  Interface out;
  if (parts.empty()) return out;
  // The last folder is the disk's SCSI address, "host:channel:target:lun".
  uint32_t numbers[4] = {};
  const std::string& last = parts.back();
  size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    // The fourth number takes all that is left, so a fifth field such as "0:0:0:0:1" leaves "0:1"
    // and is refused.
    const size_t colon = i < 3 ? last.find(':', at) : last.size();
    // out is still the default here, so a partly parsed address never leaks out with an unknown
    // kind.
    if (colon == std::string::npos || !ParseUnsigned(last.substr(at, colon - at), &numbers[i])) return out;
    at = colon + 1;
  }
  out = {kInterfaceScsi, numbers[0], numbers[1], numbers[2], numbers[3]};
  // USB ends the search and overrides an ATA folder seen earlier; an ATA match lets the search go
  // on. The last component is left out, being the address.
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    if (NumberedName(parts[i], "usb")) {
      out.kind = kInterfaceUsb;
      break;
    }
    if (NumberedName(parts[i], "ata")) out.kind = kInterfaceIde;
  }
  return out;
}

std::string InquiryModel(const BlockDevice& device) {
  // With one of them empty, joining yields the other alone, without a stray blank.
  if (device.vendor.empty() || device.model.empty()) return device.vendor + device.model;
  return device.vendor + " " + device.model;
}

bool DescribeNumber(const Roots& roots, uint32_t major, uint32_t minor, BlockDevice* out) {
  const std::string dir = DiskDirOfNumber(roots, major, minor);
  if (dir.empty()) return false;
  *out = BlockDevice();
  // The name and node are the disk's even when the number given is a partition's, whereas major
  // and minor stay as passed in.
  out->name = BaseName(dir);
  out->node = roots.dev + "/" + out->name;
  out->major = major;
  out->minor = minor;
  out->kind = KindOf(dir, out->name);
  DescribeDisk(dir, out);
  return true;
}

Kind KindOfNumber(const Roots& roots, uint32_t major, uint32_t minor) {
  const std::string dir = DiskDirOfNumber(roots, major, minor);
  return dir.empty() ? Kind::kDisk : KindOf(dir, BaseName(dir));
}

bool RemovableNumber(const Roots& roots, uint32_t major, uint32_t minor) {
  const std::string dir = DiskDirOfNumber(roots, major, minor);
  return !dir.empty() && FirstLine(dir + "/removable") == "1";
}

std::string Use::Reason() const {
  std::vector<std::string> parts;
  for (const auto& m : mounts) parts.push_back("mounted at " + m);
  if (swap) parts.push_back("active swap");
  for (const auto& h : holders) parts.push_back("held by " + h);
  std::string out;
  // The separator goes in only once something has been written, so a single reason stands without
  // one.
  for (const auto& p : parts) out += (out.empty() ? "" : "; ") + p;
  return out;
}

bool BlockDevice::AnyInUse() const {
  return use.InUse() || std::any_of(partitions.begin(), partitions.end(),
                                    [](const Partition& p) { return p.use.InUse(); });
}

Use BlockDevice::UseOf(uint64_t start, uint64_t length) const {
  Use out = use;
  for (const auto& p : partitions) {
    // Both ranges are half-open: a partition at 2048 of size 1000 ends before 3048, so a range
    // starting at 3048 does not touch it. A length of 0 overlaps nothing and leaves just the whole
    // device's use.
    if (!p.use.InUse() || length == 0 || start >= p.start + p.size || p.start >= start + length) continue;
    auto append = [](std::vector<std::string>* to, const std::vector<std::string>& from) {
      to->insert(to->end(), from.begin(), from.end());
    };
    append(&out.mounts, p.use.mounts);
    out.swap = out.swap || p.use.swap;
    append(&out.holders, p.use.holders);
    append(&out.held_mounts, p.use.held_mounts);
    append(&out.held_nodes, p.use.held_nodes);
  }
  return out;
}

std::vector<MountEntry> ParseMountInfo(const std::string& text) {
  std::vector<MountEntry> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, devno, root, point, word;
    MountEntry e;
    // A line with too few fields or a malformed device number is passed over; the others still
    // count.
    if (!(fields >> id >> parent >> devno >> root >> point) || !ParseDevNumber(devno, &e.major, &e.minor)) continue;
    e.mount_point = Unescaped(point);
    bool separator = false;
    // The number of optional fields before the lone "-" varies, so the source can't be found by
    // position. In "36 35 8:1 / /mnt rw shared:1 - ext4 /dev/sda1 rw" the loop reads rw and
    // shared:1, then stops. An entry without the separator is kept with an empty source.
    while (fields >> word)
      if (word == "-") {
        separator = true;
        break;
      }
    std::string fstype;
    if (separator && fields >> fstype >> e.source) e.source = Unescaped(e.source);
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<std::string> ParseSwaps(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  bool header = true;
  while (std::getline(in, line)) {
    // Only the first line can be dropped as a heading, and only if it looks like one.
    if (header) {
      header = false;
      if (StartsWith(line, "Filename")) continue;
    }
    std::istringstream fields(line);
    std::string path;
    if (fields >> path) out.push_back(Unescaped(path));
  }
  return out;
}

std::string DiskSerial(const std::string& dir) {
  // The first file with text wins, so serial numbers are preferred to world-wide names, and the
  // result is capped at 256 characters.
  for (const char* file : {"/serial", "/device/serial", "/wwid", "/device/wwid"}) {
    std::string text = FirstLine(dir + file);
    if (!text.empty()) return text.substr(0, 256);
  }
  return {};
}

std::vector<BlockDevice> ScanBlockDevices(const Roots& roots) {
  KernelView view;
  view.sys_block = roots.sys + "/block";
  view.dev = roots.dev;
  const std::vector<std::string> names = FolderEntries(view.sys_block);
  // The mapper names must be known before mounts and swap are read, since both may name a device
  // as "/dev/mapper/vg-root" where the rest of the scan knows it as "dm-0".
  for (const auto& n : names)
    if (std::string mapper = view.MapperName(n); !mapper.empty()) view.mapper_names[mapper] = n;
  for (const auto& m : ParseMountInfo(ReadText(roots.proc + "/self/mountinfo"))) {
    view.mounts_by_number[std::to_string(m.major) + ":" + std::to_string(m.minor)].push_back(m.mount_point);
    // btrfs and a few others report an anonymous device number; their source names the device.
    if (StartsWith(m.source, "/dev/")) {
      std::string name = BaseName(m.source);
      if (StartsWith(m.source, "/dev/mapper/") && view.mapper_names.count(name)) name = view.mapper_names[name];
      auto& list = view.mounts_by_name[name];
      if (std::find(list.begin(), list.end(), m.mount_point) == list.end()) list.push_back(m.mount_point);
    }
  }
  for (const auto& path : ParseSwaps(ReadText(roots.proc + "/swaps"))) {
    // A swap file's path is dropped here, so its last component can't be mistaken for a device
    // name.
    if (!StartsWith(path, "/dev/")) continue;
    std::string name = BaseName(path);
    if (StartsWith(path, "/dev/mapper/") && view.mapper_names.count(name)) name = view.mapper_names[name];
    view.swap_names.insert(name);
  }
  std::vector<BlockDevice> out;
  for (const auto& name : names) {
    const std::string dir = view.sys_block + "/" + name;
    BlockDevice d;
    d.name = name;
    d.node = roots.dev + "/" + name;
    // A device without a readable number or size is left out altogether, unlike a skipped one,
    // which is returned with its reason.
    if (!ParseDevNumber(FirstLine(dir + "/dev"), &d.major, &d.minor) || !ReadNumber(dir + "/size", &d.size)) continue;
    d.kind = KindOf(dir, name);
    uint64_t number = 0;
    // A missing or out-of-range value leaves the default of 512 in place.
    if (ReadNumber(dir + "/queue/logical_block_size", &number) && number >= 512 && number <= 65536)
      d.logical_sector = static_cast<uint32_t>(number);
    DescribeDisk(dir, &d);
    d.removable = ReadNumber(dir + "/removable", &number) && number != 0;
    d.read_only = ReadNumber(dir + "/ro", &number) && number != 0;
    d.use = view.UseAt(dir, name);
    for (const auto& child : FolderEntries(dir)) {
      // The kernel names a disk's partitions after the disk ("sda1", "nvme0n1p1"). Probing each of
      // the thirty-odd other entries (queue, power, holders, stat...) for a partition file was a
      // third of the files a scan opened, and on a cold start every failed lookup costs.
      if (!StartsWith(child, name.c_str())) continue;
      const std::string pdir = dir + "/" + child;
      if (!IsFile(pdir + "/partition")) continue;
      Partition p;
      p.name = child;
      uint64_t partno = 0;
      // The kernel's number, start and size are all required; a partition lacking one is dropped
      // while its disk stays.
      if (!ReadNumber(pdir + "/partition", &partno) || partno > 0xFFFFFFFFu || !ReadNumber(pdir + "/start", &p.start) ||
          !ReadNumber(pdir + "/size", &p.size))
        continue;
      p.number = static_cast<uint32_t>(partno);
      // The result is not checked: on failure the number stays 0:0, which FindPartition refuses to
      // match.
      ParseDevNumber(FirstLine(pdir + "/dev"), &p.major, &p.minor);
      p.use = view.UseAt(pdir, child);
      d.partitions.push_back(std::move(p));
    }
    // Ordering by number puts sda2 before sda10, which ordering by name would not.
    std::sort(d.partitions.begin(), d.partitions.end(),
              [](const Partition& a, const Partition& b) { return a.number < b.number; });
    // The kind is tested first, so an empty loop device is reported as a loop device and not as
    // lacking a medium.
    if (d.kind != Kind::kDisk)
      d.skip = KindReason(d.kind);
    else if (d.size == 0)
      d.skip = "no medium (size 0)";
    out.push_back(std::move(d));
  }
  return out;
}

bool FindPartition(const Roots& roots, uint32_t major, uint32_t minor, uint64_t start, uint64_t size,
                   Partition* out) {
  for (const auto& dev : ScanBlockDevices(roots)) {
    // The number must be the whole disk's; a partition's own number matches no entry at this
    // level.
    if (dev.major != major || dev.minor != minor) continue;
    for (const auto& p : dev.partitions) {
      // A partition without its own device number has no node to work on.
      if (p.start != start || p.size != size || (p.major == 0 && p.minor == 0)) continue;
      *out = p;
      return true;
    }
  }
  return false;
}

std::string PartitionNode(const Roots& roots, const std::string& disk, uint64_t offset, uint64_t length) {
  struct stat st {};
  // Bytes become 512-byte units below, so 1048576 turns into sector 2048; a remainder would be
  // lost in the division and could match the wrong partition.
  if (offset % 512 || length % 512 || length == 0 || ::stat(disk.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return {};
  Partition p;
  if (!FindPartition(roots, major(st.st_rdev), minor(st.st_rdev), offset / 512, length / 512, &p)) return {};
  const std::string node = roots.dev + "/" + p.name;
  struct stat part {};
  // The name alone is no proof: the node must be a block device carrying the very number sysfs
  // gave for this partition.
  if (::stat(node.c_str(), &part) != 0 || !S_ISBLK(part.st_mode) || part.st_rdev != makedev(p.major, p.minor)) return {};
  return node;
}

bool ForgetCachedBytes(const std::string& node, uint64_t offset, uint64_t length) {
  // Read-only access is enough, as neither the flush nor the advice needs a writable descriptor.
  const int fd = ::open(node.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // Written pages go to the device first; only then can every cached page be let go.
  int error = ::fdatasync(fd) == 0 ? 0 : errno;
  // posix_fadvise returns its error code instead of setting errno, so both calls are brought
  // together in one variable.
  if (!error) error = ::posix_fadvise(fd, static_cast<off_t>(offset), static_cast<off_t>(length), POSIX_FADV_DONTNEED);
  ::close(fd);
  // Set after the close, which may change errno itself; on success it becomes 0.
  errno = error;
  return error == 0;
}

}  // namespace linux_devices
