#include "platform/glacis.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include "platform/glacis_kernel.h"
#include "platform/glacis_test_knobs.h"
#include "library/endian.h"

namespace {

using glacis_test::Extent;
using glacis_test::HoldingProcess;

uint64_t Join(uint32_t low, uint32_t high) { return low | static_cast<uint64_t>(high) << 32; }

// A record the caller sized: non-null and its size field says exactly `size`.
uint8_t* Record(void* p, uint32_t size) {
  auto* r = static_cast<uint8_t*>(p);
  return r && le32(r) == size ? r : nullptr;
}
const uint8_t* Record(const void* p, uint32_t size) { return Record(const_cast<void*>(p), size); }

// UTF-8 path to UTF-16; bytes that do not form UTF-8 become U+FFFD each.
std::u16string Utf16(const std::string& s) {
  static constexpr uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    auto b = static_cast<uint8_t>(s[i]);
    int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
    uint32_t cp = b & (0x7F >> (extra > 0 ? extra + 1 : 0));
    bool ok = extra >= 0 && i + extra < s.size();
    for (int k = 1; ok && k <= extra; ++k) {
      auto c = static_cast<uint8_t>(s[i + k]);
      ok = (c >> 6) == 2;
      cp = cp << 6 | (c & 0x3F);
    }
    if (!ok || cp < kLeast[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += static_cast<size_t>(extra) + 1;
  }
  return out;
}

void PutText16(uint8_t* field, size_t units, const std::u16string& text) {
  size_t n = std::min(text.size(), units - 1);
  for (size_t i = 0; i < n; ++i) put_le16(field + 2 * i, text[i]);
  put_le16(field + 2 * n, 0);
}

// ---- the machine the library serves ----

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

constexpr uint32_t kImageSectorSize = 512;
constexpr uint32_t kInterfaceImage = 1;
constexpr uint32_t kInterfaceBlock = 2;

struct Disk {
  std::string path;
  Fd fd;
  bool block = false;
  // What the path named when it was opened: device and inode of an image, the device number
  // of a block device. Two paths with one identity are one disk.
  uint64_t device = 0, inode = 0;
  bool writable = false;
  uint32_t sector_size = kImageSectorSize;
  uint64_t sectors = 0;
  std::string model;
  bool invisible = false;
  std::map<uint64_t, uint32_t> bad;  // sector -> failures left, 0 for always
  glacis_test::Counters counters;
};

struct OsVolume {
  uint32_t number = 0;
  std::vector<Extent> extents;
  uint32_t sector_size = kImageSectorSize;
  char letter = 0;
  uint32_t flags = 0;
  std::u16string name;
  bool real = false;  // held by the running kernel: never locked, dismounted or resized here
  bool busy = false;
  std::vector<HoldingProcess> holders;
  uintptr_t lock_owner = 0;  // the handle holding the lock
  uint32_t lock_mode = 0;
  uint32_t dismounts = 0;
  uint64_t write_counter = 0;

  uint64_t Sectors() const {
    uint64_t n = 0;
    for (const auto& e : extents) n += e.length;
    return n;
  }
};

// A point-in-time view of a volume on image files: at its start the volume's sectors are copied
// into a private, unnamed file, and reads come from there, so later writes to the images do not
// change what it reads. The running system never asks for a block first here.
struct Snapshot {
  uint32_t volume = 0;
  bool locked = false;
  bool started = false;
  uint64_t base = 0;
  uint32_t bits = 0;
  uint64_t sectors = 0;
  uint32_t sector_size = kImageSectorSize;
  Fd copy;
};

enum class Kind { kDrive, kVolume, kSnapshot };
struct HandleEntry {
  Kind kind;
  uint32_t target;  // drive index or volume number
};

// A path of TABULON_DISKS that is not served, and why; it keeps its drive index so that the
// paths after it keep theirs.
struct Unusable {
  std::string path;
  std::string reason;
};

struct State {
  bool discovered = false;
  std::vector<std::unique_ptr<Disk>> disks;  // drive index - 1; null where the path is unusable
  std::vector<Unusable> unusable;             // one per drive index, reason empty for a disk
  std::vector<OsVolume> volumes;               // in number order
  uint32_t next_volume = 1;
  std::vector<glacis_test::PlaceLetter> place_letters;
  std::vector<glacis_test::Invalidation> invalidations;
  uint32_t invalidate_answer = kGsOk;
  bool init_fails = false;
  uint32_t init_status = 0, init_system = 0;
  std::function<void(uint32_t, uint8_t*)> drive_info_editor;
  bool initialised = false;
  uint32_t global_flags = 0;
  std::map<uintptr_t, HandleEntry> handles;
  std::map<uintptr_t, Snapshot> snapshots;
  std::function<uint32_t(uint32_t, char, uint64_t, uint64_t)> request_hook;
};

std::mutex g_mutex;
State* g_state = new State;  // replaced whole by Reset
uintptr_t g_next_handle = 1; // never reused in a process, so stale handles stay refused

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  size_t first = s.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : s.substr(first);
}

std::unique_ptr<Disk> OpenDisk(const std::string& path, std::string* reason) {
  auto refuse = [&](const std::string& why) -> std::unique_ptr<Disk> {
    *reason = why;
    return nullptr;
  };
  // Only regular files and block devices are disks; anything else is never opened, since
  // opening a FIFO or a character device can have effects of its own.
  struct stat named {};
  if (stat(path.c_str(), &named) != 0) return refuse(std::strerror(errno));
  if (!(S_ISREG(named.st_mode) || S_ISBLK(named.st_mode))) return refuse("not a disk image or block device");
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
  bool writable = fd >= 0;
  if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM))
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return refuse(std::strerror(errno));
  auto disk = std::make_unique<Disk>();
  disk->fd.fd = fd;
  disk->path = path;
  disk->writable = writable;
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_dev != named.st_dev || st.st_ino != named.st_ino)
    return refuse("changed while it was opened");
  if (S_ISREG(st.st_mode)) {
    // A trailing part of a sector is not served.
    disk->sectors = static_cast<uint64_t>(st.st_size) / kImageSectorSize;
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
  std::string sys = "/sys/dev/block/" + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
  disk->model = Trimmed(ReadText(sys + "/device/model"));
  if (disk->model.empty()) disk->model = "Block device";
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

// The partitions the running system holds on a block device become its OS volumes; they
// stay busy for good, since the stand-in cannot take them from the kernel.
void AddKernelVolumes(State& s, uint32_t index) {
  Disk& d = *s.disks[index - 1];
  struct stat st {};
  if (fstat(d.fd.fd, &st) != 0) return;
  std::string sys = "/sys/dev/block/" + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
  uint64_t per = d.sector_size / 512;
  for (const auto& p : glacis_kernel::HeldParts(sys, ReadText("/proc/self/mountinfo"), ReadText("/proc/swaps"))) {
    OsVolume v;
    v.number = s.next_volume++;
    v.extents = {{index, p.start / per, p.size / per}};
    v.sector_size = d.sector_size;
    v.flags = p.mounted ? gs_volume::kFlagDismountable : 0;
    v.name = Utf16("/dev/" + p.name);
    v.real = true;
    v.busy = true;
    s.volumes.push_back(std::move(v));
  }
}

void Discover(State& s) {
  if (s.discovered) return;
  s.discovered = true;
  const char* list = getenv("TABULON_DISKS");
  if (!list) return;
  std::string text = list;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t colon = text.find(':', pos);
    if (colon == std::string::npos) colon = text.size();
    std::string path = text.substr(pos, colon - pos);
    pos = colon + 1;
    if (path.empty()) continue;
    std::string reason;
    std::unique_ptr<Disk> disk = OpenDisk(path, &reason);
    for (size_t i = 0; disk && i < s.disks.size(); ++i) {
      const Disk* other = s.disks[i].get();
      // A symlink or a second name of an open disk would make one disk two: writes through one
      // would go behind the other's model.
      if (other && other->block == disk->block && other->device == disk->device && other->inode == disk->inode) {
        reason = "the same disk as " + other->path;
        disk.reset();
      }
    }
    s.unusable.push_back({path, disk ? std::string() : reason});
    s.disks.push_back(std::move(disk));
    if (s.disks.back() && s.disks.back()->block) AddKernelVolumes(s, static_cast<uint32_t>(s.disks.size()));
  }
}

State& Ready() {
  Discover(*g_state);
  return *g_state;
}

Disk* DiskAt(State& s, uint32_t index) {
  return index >= 1 && index <= s.disks.size() ? s.disks[index - 1].get() : nullptr;
}

OsVolume* VolumeNumbered(State& s, uint32_t number) {
  for (auto& v : s.volumes)
    if (v.number == number) return &v;
  return nullptr;
}

gsHandle Issue(State& s, Kind kind, uint32_t target) {
  uintptr_t id = g_next_handle++;
  s.handles[id] = {kind, target};
  return reinterpret_cast<gsHandle>(id);
}

const HandleEntry* Lookup(State& s, gsHandle h, Kind kind) {
  auto it = s.handles.find(reinterpret_cast<uintptr_t>(h));
  return it != s.handles.end() && it->second.kind == kind ? &it->second : nullptr;
}

// Resolves a drive handle; *code is the refusal when null.
Disk* DriveOf(State& s, gsHandle h, uint32_t* code, uint32_t* index = nullptr) {
  if (!s.initialised) return *code = kGsErrNotInitialized, nullptr;
  const HandleEntry* e = Lookup(s, h, Kind::kDrive);
  if (!e) return *code = kGsErrBadHandle, nullptr;
  if (index) *index = e->target;
  return DiskAt(s, e->target);
}

OsVolume* VolumeOf(State& s, gsHandle h, uint32_t* code) {
  if (!s.initialised) return *code = kGsErrNotInitialized, nullptr;
  const HandleEntry* e = Lookup(s, h, Kind::kVolume);
  if (!e) return *code = kGsErrBadHandle, nullptr;
  OsVolume* v = VolumeNumbered(s, e->target);
  if (!v) *code = kGsErrGone;
  return v;
}

bool ParseLetter(uint32_t letter, char* out) {
  if (letter == 0 || letter == 0x7F) return *out = 0, true;
  if (letter < 'C' || letter > 'Z') return false;
  *out = static_cast<char>(letter);
  return true;
}

bool SamePlace(const glacis_test::PlaceLetter& p, uint32_t drive, uint64_t start, uint64_t length) {
  return p.drive == drive && p.start == start && p.length == length;
}

// Whether `letter` belongs to something other than volume `except` / the place given.
bool LetterTaken(const State& s, char letter, uint32_t except, const glacis_test::PlaceLetter* place = nullptr) {
  if (!letter) return false;
  for (const auto& v : s.volumes)
    if (v.letter == letter && v.number != except) return true;
  for (const auto& p : s.place_letters)
    if (p.letter == letter && !(place && SamePlace(p, place->drive, place->start, place->length))) return true;
  return false;
}

bool PlaceFits(const Disk& d, uint64_t start, uint64_t length) {
  return length > 0 && start <= d.sectors && length <= d.sectors - start;
}

// Whether [start, start+length) of the drive meets any extent of a volume other than `except`.
bool Overlaps(const State& s, uint32_t drive, uint64_t start, uint64_t length, uint32_t except) {
  for (const auto& v : s.volumes) {
    if (v.number == except) continue;
    for (const auto& e : v.extents)
      if (e.drive == drive && start < e.start + e.length && e.start < start + length) return true;
  }
  return false;
}

bool AllDone(int fd, bool write, uint8_t* buffer, uint64_t bytes, uint64_t offset) {
  while (bytes > 0) {
    size_t chunk = static_cast<size_t>(std::min<uint64_t>(bytes, 1u << 30));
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

// One drive request, all or nothing: the range, the bad sectors and write access are
// checked before a byte moves. A read lets go of the library's lock while the bytes move (when
// the caller hands it over), so drives are read side by side.
uint32_t Transfer(State& s, uint32_t index, bool write, uint64_t sector, uint64_t count, uint8_t* buffer,
                  std::unique_lock<std::mutex>* reading_lock = nullptr) {
  Disk& d = *DiskAt(s, index);
  auto refuse = [&](uint32_t code) {
    ++(write ? d.counters.failed_writes : d.counters.failed_reads);
    return code;
  };
  if (count == 0) return kGsOk;
  if (!buffer) return refuse(kGsErrBadParameter);
  if (sector > d.sectors || count > d.sectors - sector) return refuse(kGsErrOutOfRange);
  if (write && !d.writable) return refuse(kGsErrDenied);
  // An image cut short since it was opened is not grown back by a write past its new end.
  if (write && !d.block && (sector > CurrentSectors(d) || count > CurrentSectors(d) - sector))
    return refuse(kGsErrOutOfRange);
  if (s.request_hook) {
    if (uint32_t code = s.request_hook(index, write ? 'w' : 'r', sector, count)) return refuse(code);
  }
  bool hit = false;
  for (auto it = d.bad.lower_bound(sector); it != d.bad.end() && it->first - sector < count;) {
    hit = true;
    if (it->second == 1) it = d.bad.erase(it);
    else {
      if (it->second > 1) --it->second;
      ++it;
    }
  }
  if (hit) return refuse(kGsErrIo);
  bool moved = false;
  if (!write && reading_lock) {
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
  put_le32(r + gs_drive::kInterfaceType, d.block ? kInterfaceBlock : kInterfaceImage);
  put_le32(r + gs_drive::kInterfaceTarget, index - 1);
  std::memcpy(r + gs_drive::kModel, d.model.data(), std::min(d.model.size(), gs_drive::kModelBytes - 1));
  PutText16(r + gs_drive::kName, gs_drive::kNameUnits, Utf16(d.path));
  uint32_t flags = gs_drive::kFlagValid;
  if (!d.writable) flags |= gs_drive::kFlagReadOnly;
  // The first 128 drives answer as BIOS drives 0x80.. with the translated geometry.
  if (index <= 128) {
    flags |= gs_drive::kFlagBiosGeometry;
    put_le32(r + gs_drive::kBiosNumber, 0x7F + index);
    r[gs_drive::kBiosSectorByte] = static_cast<uint8_t>(g.sectors_per_track | ((g.max_cylinder >> 8) & 3) << 6);
    r[gs_drive::kBiosCylinderByte] = static_cast<uint8_t>(g.max_cylinder);
    r[gs_drive::kBiosHighestHead] = static_cast<uint8_t>(g.heads - 1);
  }
  put_le32(r + gs_drive::kFlags, flags);
}

void FillVolumeInfo(const OsVolume& v, uint8_t* r) {
  std::memset(r + 4, 0, gs_volume::kExtentPointerLow - 4);
  std::memset(r + gs_volume::kLetter, 0, gs_volume::kExtentPointerHigh - gs_volume::kLetter);
  put_le32(r + gs_volume::kNumber, v.number);
  put_le32(r + gs_volume::kSectorSize, v.sector_size);
  put_le64(r + gs_volume::kSectors, v.Sectors());
  PutText16(r + gs_volume::kName, gs_volume::kNameUnits, v.name);
  put_le32(r + gs_volume::kExtentBytes, static_cast<uint32_t>(v.extents.size() * kGsVolumeExtentSize));
  put_le32(r + gs_volume::kLetter, static_cast<uint8_t>(v.letter));
  put_le32(r + gs_volume::kFlags, v.flags);
}

std::vector<uint8_t> OpenedFilesList(const OsVolume& v) {
  std::vector<uint8_t> out(4);
  put_le32(out.data(), static_cast<uint32_t>(v.holders.size()));
  auto unit = [&](char16_t c) {
    out.push_back(static_cast<uint8_t>(c));
    out.push_back(static_cast<uint8_t>(c >> 8));
  };
  for (const auto& p : v.holders) {
    size_t at = out.size();
    out.resize(at + 4);
    put_le32(out.data() + at, p.pid);
    for (const auto& f : p.files) {
      for (char16_t c : f)
        if (c) unit(c);
      unit(0);
    }
    unit(0);
  }
  return out;
}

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

using Guard = std::lock_guard<std::mutex>;

}  // namespace

// ---- library ----

uint32_t gsInitLib(const void* reserved, void* info) {
  Guard g(g_mutex);
  State& s = Ready();
  uint8_t* r = Record(info, kGsInitInfoSize);
  if (!r) return kGsErrBadParameter;
  if (s.init_fails) return kGsErrNotInitialized;
  std::memset(r + 4, 0, kGsInitInfoSize - 4);
  put_le32(r + gs_init::kVersion, 1);
  put_le32(r + gs_init::kStatus, s.init_status);
  put_le32(r + gs_init::kSystem, s.init_system);
  s.initialised = true;
  return kGsOk;
}

uint32_t gsSetGlobalFlags(uint32_t flags) {
  Guard g(g_mutex);
  State& s = Ready();
  if (!s.initialised) return kGsErrNotInitialized;
  s.global_flags = flags;
  return kGsOk;
}

uint32_t gsDoneLib() {
  Guard g(g_mutex);
  State& s = Ready();
  if (!s.initialised) return kGsErrNotInitialized;
  while (!s.handles.empty()) ReleaseHandle(s, s.handles.begin()->first);
  s.initialised = false;
  return kGsOk;
}

uint32_t gsClose(gsHandle handle) {
  Guard g(g_mutex);
  State& s = Ready();
  if (!s.initialised) return kGsErrNotInitialized;
  auto id = reinterpret_cast<uintptr_t>(handle);
  if (!s.handles.count(id)) return kGsErrBadHandle;
  ReleaseHandle(s, id);
  return kGsOk;
}

// ---- drives ----

uint32_t gsGetDrives(uint32_t* count) {
  Guard g(g_mutex);
  State& s = Ready();
  if (!s.initialised) return kGsErrNotInitialized;
  if (!count) return kGsErrBadParameter;
  *count = static_cast<uint32_t>(s.disks.size());
  return kGsOk;
}

uint32_t gsOpenDrive(uint32_t index, gsHandle* drive) {
  Guard g(g_mutex);
  State& s = Ready();
  if (!s.initialised) return kGsErrNotInitialized;
  if (!drive || index < 1 || index > s.disks.size()) return kGsErrBadParameter;
  if (!DiskAt(s, index)) return kGsErrUnusable;
  *drive = Issue(s, Kind::kDrive, index);
  return kGsOk;
}

uint32_t gsGetDriveInfo(gsHandle drive, void* info) {
  std::unique_lock<std::mutex> lock(g_mutex);
  State& s = Ready();
  uint32_t code = kGsOk, index = 0;
  Disk* d = DriveOf(s, drive, &code, &index);
  if (!d) return code;
  uint8_t* r = Record(info, kGsDriveInfoSize);
  if (!r) return kGsErrBadParameter;
  FillDriveInfo(*d, index, r);
  auto editor = s.drive_info_editor;
  lock.unlock();
  if (editor) editor(index, r);
  return kGsOk;
}

uint32_t gsReadDrive(gsHandle drive, uint32_t sector_low, uint32_t sector_high, uint32_t count, void* buffer) {
  std::unique_lock<std::mutex> lock(g_mutex);
  State& s = Ready();
  uint32_t code = kGsOk, index = 0;
  if (!DriveOf(s, drive, &code, &index)) return code;
  return Transfer(s, index, false, Join(sector_low, sector_high), count, static_cast<uint8_t*>(buffer), &lock);
}

uint32_t gsWriteDrive(gsHandle drive, uint32_t sector_low, uint32_t sector_high, uint32_t count,
                      const void* buffer) {
  Guard g(g_mutex);
  State& s = Ready();
  uint32_t code = kGsOk, index = 0;
  if (!DriveOf(s, drive, &code, &index)) return code;
  return Transfer(s, index, true, Join(sector_low, sector_high), count,
                  static_cast<uint8_t*>(const_cast<void*>(buffer)));
}

uint32_t gsFlushDrive(gsHandle drive) {
  Guard g(g_mutex);
  State& s = Ready();
  uint32_t code = kGsOk, index = 0;
  Disk* d = DriveOf(s, drive, &code, &index);
  if (!d) return code;
  if (s.request_hook) {
    if (uint32_t refused = s.request_hook(index, 'f', 0, 0)) return refused;
  }
  if (!d->writable) return kGsOk;
  int rc;
  do rc = d->block ? fsync(d->fd.fd) : fdatasync(d->fd.fd);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) return kGsErrIo;
  ++d->counters.flushes;
  return kGsOk;
}

uint32_t gsGetDriveIdentity(gsHandle drive, uint64_t* device, uint64_t* inode, uint32_t* block) {
  Guard g(g_mutex);
  State& s = Ready();
  uint32_t code = kGsOk;
  Disk* d = DriveOf(s, drive, &code);
  if (!d) return code;
  if (!device || !inode || !block) return kGsErrBadParameter;
  *device = d->device;
  *inode = d->inode;
  *block = d->block ? 1 : 0;
  return kGsOk;
}

uint32_t gsGetUnusableDrive(uint32_t index, char* path, uint32_t path_size, char* reason, uint32_t reason_size) {
  Guard g(g_mutex);
  State& s = Ready();
  if (!s.initialised) return kGsErrNotInitialized;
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
}

uint32_t gsInvalidateDrive(gsHandle drive, const void* layout) {
  Guard g(g_mutex);
  State& s = Ready();
  uint32_t code = kGsOk, index = 0;
  Disk* d = DriveOf(s, drive, &code, &index);
  if (!d) return code;
  glacis_test::Invalidation call;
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
  if (!d->block) return s.invalidate_answer;
  // A named block device: the kernel reads the table again, or keeps the old one while
  // anything on the disk is in use, which only a restart resolves.
  int rc;
  do rc = ioctl(d->fd.fd, BLKRRPART);
  while (rc != 0 && errno == EINTR);
  if (rc == 0) return kGsOk;
  return errno == EBUSY ? kGsErrRestartNeeded : kGsErrIo;
}

uint32_t gsMakeDriveInvisible(gsHandle drive) {
  Guard g(g_mutex);
  State& s = Ready();
  uint32_t code = kGsOk;
  Disk* d = DriveOf(s, drive, &code);
  if (!d) return code;
  d->invisible = true;
  return kGsOk;
}

uint32_t gsSetVolumeLetterEx(gsHandle drive, uint32_t start_low, uint32_t start_high, uint32_t length_low,
                             uint32_t length_high, uint32_t letter) {
  Guard g(g_mutex);
  State& s = Ready();
  uint32_t code = kGsOk, index = 0;
  Disk* d = DriveOf(s, drive, &code, &index);
  if (!d) return code;
  char wanted = 0;
  if (!ParseLetter(letter, &wanted)) return kGsErrBadParameter;
  uint64_t start = Join(start_low, start_high), length = Join(length_low, length_high);
  if (!PlaceFits(*d, start, length)) return kGsErrOutOfRange;
  for (auto& v : s.volumes)
    if (v.extents.size() == 1 && v.extents[0].drive == index && v.extents[0].start == start &&
        v.extents[0].length == length) {
      if (LetterTaken(s, wanted, v.number)) return kGsErrDenied;
      v.letter = wanted;
      return kGsOk;
    }
  glacis_test::PlaceLetter place{index, start, length, wanted};
  if (LetterTaken(s, wanted, 0, &place)) return kGsErrDenied;
  std::erase_if(s.place_letters, [&](const auto& p) { return SamePlace(p, index, start, length); });
  if (wanted) s.place_letters.push_back(place);
  return kGsOk;
}

// ---- volumes ----

uint32_t gsGetVolumes(uint32_t* count) {
  Guard g(g_mutex);
  State& s = Ready();
  if (!s.initialised) return kGsErrNotInitialized;
  if (!count) return kGsErrBadParameter;
  *count = static_cast<uint32_t>(s.volumes.size());
  return kGsOk;
}

uint32_t gsGetFreeLetters() {
  Guard g(g_mutex);
  State& s = Ready();
  if (!s.initialised) return 0;
  uint32_t free = 0;
  for (char c = 'C'; c <= 'Z'; ++c)
    if (!LetterTaken(s, c, 0)) free |= 1u << (c - 'A');
  return free;
}

uint32_t gsOpenVolume(uint32_t position, gsHandle* volume) {
  Guard g(g_mutex);
  State& s = Ready();
  if (!s.initialised) return kGsErrNotInitialized;
  if (!volume || position < 1 || position > s.volumes.size()) return kGsErrBadParameter;
  *volume = Issue(s, Kind::kVolume, s.volumes[position - 1].number);
  return kGsOk;
}

uint32_t gsGetVolumeInfo(gsHandle volume, void* info) {
  Guard g(g_mutex);
  State& s = Ready();
  uint32_t code = kGsOk;
  OsVolume* v = VolumeOf(s, volume, &code);
  if (!v) return code;
  uint8_t* r = Record(info, kGsVolumeInfoSize);
  if (!r) return kGsErrBadParameter;
  uint64_t pointer = Join(le32(r + gs_volume::kExtentPointerLow), le32(r + gs_volume::kExtentPointerHigh));
  uint32_t need = static_cast<uint32_t>(v->extents.size() * kGsVolumeExtentSize);
  if (pointer) {
    // The caller states the extent bytes the first call reported; anything else means the
    // volume changed in between or the record holds stale bytes, and the pointer is not used.
    uint32_t stated = le32(r + gs_volume::kExtentBytes);
    if (stated < need) {
      put_le32(r + gs_volume::kExtentBytes, need);
      return kGsErrBufferTooSmall;
    }
    if (stated != need) return kGsErrBadParameter;
    auto* out = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(pointer));
    std::memset(out, 0, need);
    for (size_t i = 0; i < v->extents.size(); ++i) {
      uint8_t* e = out + i * kGsVolumeExtentSize;
      put_le32(e + gs_volume::kExtentDrive, v->extents[i].drive);
      put_le64(e + gs_volume::kExtentStart, v->extents[i].start);
      put_le64(e + gs_volume::kExtentLength, v->extents[i].length);
    }
  }
  FillVolumeInfo(*v, r);
  return kGsOk;
}

uint32_t gsGetVolumeNumber(const char16_t* id, uint32_t* number) {
  Guard g(g_mutex);
  State& s = Ready();
  if (!s.initialised) return kGsErrNotInitialized;
  if (!id || !number) return kGsErrBadParameter;
  std::u16string text;
  for (size_t i = 0; id[i]; ++i) {
    if (i == gs_volume::kNameUnits) return kGsErrBadParameter;
    text.push_back(id[i]);
  }
  char letter = 0;
  if ((text.size() == 2 || (text.size() == 3 && text[2] == u'\\')) && text[1] == u':') {
    char16_t c = text[0] >= u'a' && text[0] <= u'z' ? static_cast<char16_t>(text[0] - u'a' + u'A') : text[0];
    if (c >= u'C' && c <= u'Z') letter = static_cast<char>(c);
  }
  for (const auto& v : s.volumes)
    if ((letter && v.letter == letter) || (!v.name.empty() && v.name == text)) {
      *number = v.number;
      return kGsOk;
    }
  return kGsErrBadParameter;
}

uint32_t gsLockVolume(gsHandle volume, uint32_t mode) {
  Guard g(g_mutex);
  State& s = Ready();
  uint32_t code = kGsOk;
  OsVolume* v = VolumeOf(s, volume, &code);
  if (!v) return code;
  if (mode != kGsLockMode1 && mode != kGsLockMode2 && mode != kGsLockExclusive) return kGsErrBadParameter;
  auto id = reinterpret_cast<uintptr_t>(volume);
  if (v->busy || (v->lock_owner && v->lock_owner != id)) return kGsErrDenied;
  v->lock_owner = id;
  v->lock_mode = mode;
  return kGsOk;
}

uint32_t gsUnlockVolume(gsHandle volume) {
  Guard g(g_mutex);
  State& s = Ready();
  uint32_t code = kGsOk;
  OsVolume* v = VolumeOf(s, volume, &code);
  if (!v) return code;
  if (v->lock_owner != reinterpret_cast<uintptr_t>(volume)) return kGsErrDenied;
  v->lock_owner = 0;
  v->lock_mode = 0;
  return kGsOk;
}

uint32_t gsDismountVolume(gsHandle volume) {
  Guard g(g_mutex);
  State& s = Ready();
  uint32_t code = kGsOk;
  OsVolume* v = VolumeOf(s, volume, &code);
  if (!v) return code;
  if (v->real) return kGsErrDenied;
  // A forced dismount closes every file held open on the volume.
  ++v->dismounts;
  v->busy = false;
  v->holders.clear();
  return kGsOk;
}

uint32_t gsSetVolumeLetter(gsHandle volume, uint32_t letter) {
  Guard g(g_mutex);
  State& s = Ready();
  uint32_t code = kGsOk;
  OsVolume* v = VolumeOf(s, volume, &code);
  if (!v) return code;
  char wanted = 0;
  if (!ParseLetter(letter, &wanted)) return kGsErrBadParameter;
  if (LetterTaken(s, wanted, v->number)) return kGsErrDenied;
  v->letter = wanted;
  return kGsOk;
}

uint32_t gsCreateVolume(gsHandle drive, uint32_t start_low, uint32_t start_high, uint32_t length_low,
                        uint32_t length_high, uint32_t* number, uint32_t letter, uint32_t reserved1,
                        uint32_t reserved2, gsHandle* volume) {
  Guard g(g_mutex);
  State& s = Ready();
  uint32_t code = kGsOk, index = 0;
  Disk* d = DriveOf(s, drive, &code, &index);
  if (!d) return code;
  char wanted = 0;
  if (!number || !volume || !ParseLetter(letter, &wanted)) return kGsErrBadParameter;
  uint64_t start = Join(start_low, start_high), length = Join(length_low, length_high);
  if (!PlaceFits(*d, start, length)) return kGsErrOutOfRange;
  if (Overlaps(s, index, start, length, 0)) return kGsErrDenied;
  // A letter given earlier to this place (gsSetVolumeLetterEx) goes to the new volume.
  auto place = std::find_if(s.place_letters.begin(), s.place_letters.end(),
                            [&](const auto& p) { return SamePlace(p, index, start, length); });
  glacis_test::PlaceLetter here{index, start, length, 0};
  if (LetterTaken(s, wanted, 0, &here)) return kGsErrDenied;
  if (place != s.place_letters.end()) {
    if (!wanted) wanted = place->letter;
    s.place_letters.erase(place);
  }
  OsVolume v;
  v.number = s.next_volume++;
  v.extents = {{index, start, length}};
  v.sector_size = d->sector_size;
  v.letter = wanted;
  v.flags = gs_volume::kFlagDismountable;
  v.name = u"Volume{" + Utf16(std::to_string(v.number)) + u"}";
  s.volumes.push_back(v);
  *number = v.number;
  *volume = Issue(s, Kind::kVolume, v.number);
  return kGsOk;
}

uint32_t gsDeleteVolume(gsHandle volume) {
  Guard g(g_mutex);
  State& s = Ready();
  uint32_t code = kGsOk;
  OsVolume* v = VolumeOf(s, volume, &code);
  if (!v) return code;
  if (v->busy || (v->lock_owner && v->lock_owner != reinterpret_cast<uintptr_t>(volume))) return kGsErrDenied;
  uint32_t gone = v->number;
  std::erase_if(s.volumes, [&](const OsVolume& x) { return x.number == gone; });
  return kGsOk;
}

uint32_t gsExtendVolume(gsHandle volume, uint32_t sectors_low, uint32_t sectors_high) {
  Guard g(g_mutex);
  State& s = Ready();
  uint32_t code = kGsOk;
  OsVolume* v = VolumeOf(s, volume, &code);
  if (!v) return code;
  if (v->real) return kGsErrDenied;
  if (v->extents.size() != 1) return kGsErrNotSupported;
  uint64_t sectors = Join(sectors_low, sectors_high);
  Extent& e = v->extents[0];
  if (sectors < e.length) return kGsErrBadParameter;
  if (!PlaceFits(*DiskAt(s, e.drive), e.start, sectors)) return kGsErrOutOfRange;
  if (Overlaps(s, e.drive, e.start, sectors, v->number)) return kGsErrDenied;
  e.length = sectors;
  return kGsOk;
}

uint32_t gsGetVolumeOpenedFiles(gsHandle volume, uint32_t* size, void* buffer) {
  Guard g(g_mutex);
  State& s = Ready();
  uint32_t code = kGsOk;
  OsVolume* v = VolumeOf(s, volume, &code);
  if (!v) return code;
  if (!size) return kGsErrBadParameter;
  std::vector<uint8_t> list = OpenedFilesList(*v);
  auto need = static_cast<uint32_t>(list.size());
  if (!buffer) {
    *size = need;
    return kGsOk;
  }
  if (*size < need) {
    *size = need;
    return kGsErrBufferTooSmall;
  }
  std::memcpy(buffer, list.data(), need);
  *size = need;
  return kGsOk;
}

uint32_t gsGetVolumeStat(gsHandle volume, void* stat) {
  Guard g(g_mutex);
  State& s = Ready();
  uint32_t code = kGsOk;
  OsVolume* v = VolumeOf(s, volume, &code);
  if (!v) return code;
  uint8_t* r = Record(stat, kGsVolumeStatSize);
  if (!r) return kGsErrBadParameter;
  std::memset(r + 4, 0, kGsVolumeStatSize - 4);
  put_le64(r + gs_stat::kWriteCounter, v->write_counter);
  return kGsOk;
}

uint32_t gsReadVolume(gsHandle volume, uint32_t sector_low, uint32_t sector_high, uint32_t count, void* buffer) {
  Guard g(g_mutex);
  State& s = Ready();
  uint32_t code = kGsOk;
  OsVolume* v = VolumeOf(s, volume, &code);
  if (!v) return code;
  if (count == 0) return kGsOk;
  if (!buffer) return kGsErrBadParameter;
  uint64_t sector = Join(sector_low, sector_high), total = v->Sectors();
  if (sector > total || count > total - sector) return kGsErrOutOfRange;
  // The volume's sectors are its extents laid end to end.
  auto* out = static_cast<uint8_t*>(buffer);
  uint64_t left = count;
  for (const auto& e : v->extents) {
    if (left == 0) break;
    if (sector >= e.length) {
      sector -= e.length;
      continue;
    }
    uint64_t n = std::min(left, e.length - sector);
    if (uint32_t rc = Transfer(s, e.drive, false, e.start + sector, n, out)) return rc;
    out += n * v->sector_size;
    left -= n;
    sector = 0;
  }
  return kGsOk;
}

// ---- snapshots ----

uint32_t gsCreateSnapshot(gsHandle volume, gsHandle* snapshot) {
  Guard g(g_mutex);
  State& s = Ready();
  uint32_t code = kGsOk;
  OsVolume* v = VolumeOf(s, volume, &code);
  if (!v) return code;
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
}

namespace {

Snapshot* SnapshotOf(State& s, gsHandle h, const void* record, uint32_t size, uint32_t* code) {
  if (!s.initialised) return *code = kGsErrNotInitialized, nullptr;
  if (size && !Record(record, size)) return *code = kGsErrBadParameter, nullptr;
  if (!Lookup(s, h, Kind::kSnapshot)) return *code = kGsErrBadHandle, nullptr;
  auto it = s.snapshots.find(reinterpret_cast<uintptr_t>(h));
  if (it == s.snapshots.end()) return *code = kGsErrBadHandle, nullptr;
  return &it->second;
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
      if (std::any_of(buffer.begin(), buffer.begin() + bytes, [](uint8_t b) { return b != 0; }) &&
          !AllDone(snap.copy.fd, true, buffer.data(), bytes, at * snap.sector_size))
        return kGsErrIo;
      done += n;
      at += n;
    }
  }
  return ftruncate(snap.copy.fd, static_cast<off_t>(at * snap.sector_size)) == 0 ? kGsOk : kGsErrIo;
}

}  // namespace

namespace {
uint32_t SetSnapshotLock(gsHandle snapshot, bool locked) {
  Guard g(g_mutex);
  State& s = Ready();
  uint32_t code = kGsOk;
  Snapshot* snap = SnapshotOf(s, snapshot, nullptr, 0, &code);
  if (!snap) return code;
  snap->locked = locked;
  return kGsOk;
}
}  // namespace

uint32_t gsLock(gsHandle snapshot) { return SetSnapshotLock(snapshot, true); }
uint32_t gsUnlock(gsHandle snapshot) { return SetSnapshotLock(snapshot, false); }

uint32_t gsSetBitmap(gsHandle snapshot, const void* bitmap_record) {
  Guard g(g_mutex);
  State& s = Ready();
  uint32_t code = kGsOk;
  Snapshot* snap = SnapshotOf(s, snapshot, bitmap_record, kGsSnapBitmapSize, &code);
  if (!snap) return code;
  if (snap->started) return kGsErrDenied;
  const uint8_t* r = static_cast<const uint8_t*>(bitmap_record);
  const uint32_t bits = le32(r + gs_snap::kBitmapBits);
  const uint32_t length = le32(r + gs_snap::kBitmapLength);
  if (length != 0 && length != (uint64_t{bits} + 7) / 8) return kGsErrBadParameter;
  snap->base = le64(r + gs_snap::kBitmapBase);
  snap->bits = bits;
  return kGsOk;
}

uint32_t gsStart(gsHandle snapshot) {
  Guard g(g_mutex);
  State& s = Ready();
  uint32_t code = kGsOk;
  Snapshot* snap = SnapshotOf(s, snapshot, nullptr, 0, &code);
  if (!snap) return code;
  if (snap->started || !snap->locked) return kGsErrDenied;
  if (uint32_t rc = CopyAside(s, *snap)) return rc;
  snap->started = true;
  return kGsOk;
}

uint32_t gsRead(gsHandle snapshot, void* read_record) {
  Guard g(g_mutex);
  State& s = Ready();
  uint32_t code = kGsOk;
  Snapshot* snap = SnapshotOf(s, snapshot, read_record, kGsSnapReadSize, &code);
  if (!snap) return code;
  if (!snap->started) return kGsErrDenied;
  uint8_t* r = static_cast<uint8_t*>(read_record);
  auto* buffer = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(
      Join(le32(r + gs_snap::kReadBufferLow), le32(r + gs_snap::kReadBufferHigh))));
  const uint64_t sector = le64(r + gs_snap::kReadSector);
  const uint32_t count = le32(r + gs_snap::kReadCount);
  if (!buffer || count == 0 || uint64_t{le32(r + gs_snap::kReadBytes)} < uint64_t{count} * snap->sector_size)
    return kGsErrBadParameter;
  if (sector > snap->sectors || count > snap->sectors - sector) return kGsErrOutOfRange;
  // Long reads are answered in parts, as the snapshot driver does.
  const uint32_t n = std::min<uint32_t>(count, gs_snap::kMostSectorsPerRead);
  if (!AllDone(snap->copy.fd, false, buffer, uint64_t{n} * snap->sector_size, sector * snap->sector_size)) {
    // Past the copy's last data a hole reads as zeros; a short file is one too.
    std::memset(buffer, 0, uint64_t{n} * snap->sector_size);
    if (pread(snap->copy.fd, buffer, uint64_t{n} * snap->sector_size, static_cast<off_t>(sector * snap->sector_size)) < 0)
      return kGsErrIo;
  }
  put_le32(r + gs_snap::kReadDone, n);
  return kGsOk;
}

uint32_t gsGetReadInfo(gsHandle snapshot, void* read_info) {
  Guard g(g_mutex);
  State& s = Ready();
  uint32_t code = kGsOk;
  Snapshot* snap = SnapshotOf(s, snapshot, read_info, kGsSnapReadInfoSize, &code);
  if (!snap) return code;
  uint8_t* r = static_cast<uint8_t*>(read_info);
  put_le64(r + gs_snap::kInfoPosition, 0);
  put_le32(r + gs_snap::kInfoFlags, 0);
  return kGsOk;
}

// ---- test controls ----

namespace glacis_test {

void Reset() {
  Guard g(g_mutex);
  delete g_state;
  g_state = new State;
}

uint32_t DeclareVolume(const VolumeSpec& spec) {
  Guard g(g_mutex);
  State& s = Ready();
  char letter = 0;
  if (spec.extents.empty() || !ParseLetter(static_cast<uint8_t>(spec.letter), &letter) || LetterTaken(s, letter, 0))
    return 0;
  uint32_t sector_size = 0;
  for (size_t i = 0; i < spec.extents.size(); ++i) {
    const Extent& e = spec.extents[i];
    Disk* d = DiskAt(s, e.drive);
    if (!d || !PlaceFits(*d, e.start, e.length) || Overlaps(s, e.drive, e.start, e.length, 0)) return 0;
    for (size_t j = 0; j < i; ++j) {
      const Extent& o = spec.extents[j];
      if (o.drive == e.drive && e.start < o.start + o.length && o.start < e.start + e.length) return 0;
    }
    if (sector_size && sector_size != d->sector_size) return 0;
    sector_size = d->sector_size;
  }
  OsVolume v;
  v.number = s.next_volume++;
  v.extents = spec.extents;
  v.sector_size = sector_size;
  v.letter = letter;
  v.flags = spec.flags;
  v.name = spec.name.empty() ? u"Volume{" + Utf16(std::to_string(v.number)) + u"}" : spec.name;
  s.volumes.push_back(v);
  return v.number;
}

void SetVolumeBusy(uint32_t number, bool busy, std::vector<HoldingProcess> holders) {
  Guard g(g_mutex);
  if (OsVolume* v = VolumeNumbered(Ready(), number); v && !v->real) {
    v->busy = busy;
    v->holders = busy ? std::move(holders) : std::vector<HoldingProcess>{};
  }
}

void AddVolumeWrites(uint32_t number, uint64_t writes) {
  Guard g(g_mutex);
  if (OsVolume* v = VolumeNumbered(Ready(), number)) v->write_counter += writes;
}

void SetRequestHook(std::function<uint32_t(uint32_t, char, uint64_t, uint64_t)> hook) {
  Guard g(g_mutex);
  Ready().request_hook = std::move(hook);
}

void MakeDriveReadOnly(uint32_t drive) {
  Guard g(g_mutex);
  if (Disk* d = DiskAt(Ready(), drive)) d->writable = false;
}

void AddBadSector(uint32_t drive, uint64_t sector, uint32_t fail_times) {
  Guard g(g_mutex);
  if (Disk* d = DiskAt(Ready(), drive)) d->bad[sector] = fail_times;
}

Counters DriveCounters(uint32_t drive) {
  Guard g(g_mutex);
  Disk* d = DiskAt(Ready(), drive);
  return d ? d->counters : Counters{};
}

std::vector<Invalidation> Invalidations() {
  Guard g(g_mutex);
  return Ready().invalidations;
}

void SetInvalidateAnswer(uint32_t code) {
  Guard g(g_mutex);
  Ready().invalidate_answer = code;
}

void SetInitAnswer(bool fail, uint32_t status, uint32_t system) {
  Guard g(g_mutex);
  State& s = Ready();
  s.init_fails = fail;
  s.init_status = status;
  s.init_system = system;
}

void SetDriveInfoEditor(std::function<void(uint32_t, uint8_t*)> editor) {
  Guard g(g_mutex);
  Ready().drive_info_editor = std::move(editor);
}

namespace {
VolumeView View(const OsVolume& v) {
  VolumeView out;
  out.number = v.number;
  out.extents = v.extents;
  out.letter = v.letter;
  out.flags = v.flags;
  out.busy = v.busy;
  out.locked = v.lock_owner != 0;
  out.lock_mode = v.lock_mode;
  out.dismounts = v.dismounts;
  out.write_counter = v.write_counter;
  return out;
}
}  // namespace

std::optional<VolumeView> Volume(uint32_t number) {
  Guard g(g_mutex);
  if (auto* v = VolumeNumbered(Ready(), number)) return View(*v);
  return std::nullopt;
}

std::vector<VolumeView> Volumes() {
  Guard g(g_mutex);
  std::vector<VolumeView> out;
  for (const auto& v : Ready().volumes) out.push_back(View(v));
  return out;
}

std::vector<PlaceLetter> PlaceLetters() {
  Guard g(g_mutex);
  return Ready().place_letters;
}

bool DriveInvisible(uint32_t drive) {
  Guard g(g_mutex);
  Disk* d = DiskAt(Ready(), drive);
  return d && d->invisible;
}

uint32_t GlobalFlags() {
  Guard g(g_mutex);
  return Ready().global_flags;
}

}  // namespace glacis_test
