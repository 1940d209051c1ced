#pragma once
// The machine the stand-in raw-disk library serves, shared by its parts: the disks named in
// TABULON_DISKS and their I/O (glacis.cpp), the emulated volume manager (glacis_volumes.cpp) and
// the test controls (testing/glacis_test_knobs.cpp, which programs never link). Nothing outside
// platform/ includes this.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/glacis.h"
#include "platform/glacis_machine.h"
#include "platform/linux/bios.h"
#include "platform/linux/scan.h"
#include "platform/linux/kernel_table.h"

namespace glacis_detail {

using glacis_machine::Extent;
using glacis_machine::HoldingProcess;

// The machine's answers where a fault can come from outside the library: before each drive
// request and flush, at the library's start, on a drive record just filled and on an image's
// table re-read. These bodies answer as a machine without faults; the test controls put a
// decorator around them (platform/testing/glacis_faults.h) that injects the faults a test names.
class Answers {
 public:
  virtual ~Answers() = default;
  // kGsOk lets the request go ahead; anything else refuses it with that code. op is 'r', 'w' (a zeroing too) or
  // 'f' (a flush, sector and count 0).
  virtual uint32_t Request(uint32_t drive, char op, uint64_t sector, uint64_t count) { return kGsOk; }
  // Whether sectors of a drive that a hole of its image holds may be taken for zeros without a
  // read (a read the faults would refuse must still be made).
  virtual bool MayTellZeros(uint32_t drive, uint64_t sector, uint64_t count) { return true; }
  // kGsOk starts the library with these status and system words; anything else refuses the start.
  virtual uint32_t Start(uint32_t* status, uint32_t* system) {
    *status = *system = 0;
    return kGsOk;
  }
  // Runs outside the library's lock, so it may call the library itself.
  virtual void DriveRecord(uint32_t drive, uint8_t* record) {}
  virtual uint32_t ImageReread(uint32_t drive) { return kGsOk; }
};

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

struct Disk {
  std::string path;
  Fd fd;
  bool block = false;
  // What the path named when it was opened: device and inode of an image, the device number
  // of a block device. Two paths with one identity are one disk.
  uint64_t device = 0, inode = 0;
  // A block device's serial number or world-wide name as the kernel reports it (empty: none). The
  // kernel gives a disk plugged in after one was taken away the same name and device number.
  std::string serial;
  bool writable = false;
  uint32_t sector_size = kImageSectorSize;
  uint64_t sectors = 0;
  std::string model;
  // How a block device is attached, as sysfs says; an image has none.
  linux_devices::Interface iface;
  // The ATA identify block the kernel gave for a block device (512 bytes); empty when none.
  std::vector<uint8_t> identify;
  bool invisible = false;
  glacis_machine::Counters counters;
  // Found by the machine's disk scan: opened for reading only, and once more for writing at the
  // first write (never when the kernel says the device is read-only).
  bool scanned = false;
  bool may_write = false;
  // The BIOS record the boot environment handed over for this disk; none: no BIOS number.
  int bios_index = -1;
  linux_devices::BiosRecord bios;
  // The kernel's block device (makedev) whose partitions and holders say what the running system
  // holds on this disk; a block device's own, or one a test gives an image.
  bool has_kernel_device = false;
  uint64_t kernel_device = 0;
  // Why the disk was opened for reading only although it could be written: another program holds
  // it (its lock on an image, or a block device opened exclusively); empty when it is ours.
  std::string held_elsewhere;
};

struct OsVolume {
  uint32_t number = 0;
  std::vector<Extent> extents;
  uint32_t sector_size = kImageSectorSize;
  char letter = 0;
  uint32_t flags = 0;
  std::u16string name;
  bool real = false;  // held by the running kernel: never locked, dismounted or resized here
  std::string in_use;  // why the kernel holds it ("mounted at /mnt/a; active swap"); empty when it does not
  // Where the kernel has it mounted, when a mount is all that holds it: a dismount unmounts these.
  std::vector<std::string> mount_points;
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
  bool machine_scanned = false;
  // Where the machine's disk scan (asked for with TABULON_SCAN_DISKS) reads the kernel's trees.
  linux_devices::Roots device_roots;
  // Image paths a test has stand for a kernel block device (makedev) of its fixture trees.
  std::vector<std::pair<std::string, uint64_t>> kernel_stand_ins;
  // The table requests a test has the library make of a drive's kernel device (BLKRRPART, BLKPG);
  // none: the device's own ioctls. Set, image drives are refreshed through them too.
  std::function<std::unique_ptr<linux_devices::TableRequests>(uint32_t drive)> table_requests;
  // Unmounts a mount point for a volume's dismount, answering 0 or the kernel's errno; none: the
  // kernel's own umount2. A test puts its stand-in here.
  std::function<int(const std::string& point)> unmount;
  std::vector<std::unique_ptr<Disk>> disks;  // drive index - 1; null where the path is unusable
  std::vector<Unusable> unusable;             // one per drive index, reason empty for a disk
  std::vector<OsVolume> volumes;               // in number order
  uint32_t next_volume = 1;
  std::vector<glacis_machine::PlaceLetter> place_letters;
  std::vector<glacis_machine::Invalidation> invalidations;
  bool initialised = false;
  uint32_t global_flags = 0;
  std::map<uintptr_t, HandleEntry> handles;
  std::map<uintptr_t, Snapshot> snapshots;
  // A decorator the test controls put in place; none: the machine's own answers.
  std::unique_ptr<Answers> decorated;
  Answers& answers() { return decorated ? *decorated : plain; }
  Answers plain;
};

// Every call holds this lock for its whole run; the state is replaced whole by the test Reset.
extern std::mutex g_mutex;
extern State* g_state;
// The machine's disk scan asked for by gsAskMachineScan (TABULON_SCAN_DISKS asks it too). Read and
// set without the lock: the window asks while disk work may hold it.
extern std::atomic<bool> g_machine_scan_asked;

// The state, with the disks of TABULON_DISKS discovered on first use. Call with the lock held.
State& Ready();

// Runs fn(state, lock) under the lock; fn may let go of it while bytes move (a read).
template <typename Fn>
auto LockedWith(Fn&& fn) {
  std::unique_lock<std::mutex> lock(g_mutex);
  return fn(Ready(), lock);
}

// Runs fn(state) under the lock.
template <typename Fn>
auto Locked(Fn&& fn) {
  return LockedWith([&](State& s, std::unique_lock<std::mutex>&) { return fn(s); });
}

// The prologue of every call that needs the library started: fn(state) under the lock, or
// kGsErrNotInitialized.
template <typename Fn>
uint32_t Started(Fn&& fn) {
  return Locked([&](State& s) -> uint32_t { return s.initialised ? fn(s) : kGsErrNotInitialized; });
}

const HandleEntry* Lookup(State& s, gsHandle h, Kind kind);
Disk* DiskAt(State& s, uint32_t index);
OsVolume* VolumeNumbered(State& s, uint32_t number);

// fn(state, disk, drive index, lock) for a drive handle the library issued; else the refusal.
template <typename Fn>
uint32_t WithDriveLock(gsHandle h, Fn&& fn) {
  return LockedWith([&](State& s, std::unique_lock<std::mutex>& lock) -> uint32_t {
    if (!s.initialised) return kGsErrNotInitialized;
    const HandleEntry* e = Lookup(s, h, Kind::kDrive);
    Disk* d = e ? DiskAt(s, e->target) : nullptr;
    return d ? fn(s, d, e->target, lock) : kGsErrBadHandle;
  });
}

// fn(state, disk, drive index) for a drive handle the library issued; else the refusal.
template <typename Fn>
uint32_t WithDrive(gsHandle h, Fn&& fn) {
  return WithDriveLock(h, [&](State& s, Disk* d, uint32_t index, std::unique_lock<std::mutex>&) -> uint32_t {
    return fn(s, d, index);
  });
}

// fn(state, volume) for a volume handle the library issued; kGsErrGone once the volume is deleted.
template <typename Fn>
uint32_t WithVolume(gsHandle h, Fn&& fn) {
  return Started([&](State& s) -> uint32_t {
    const HandleEntry* e = Lookup(s, h, Kind::kVolume);
    if (!e) return kGsErrBadHandle;
    OsVolume* v = VolumeNumbered(s, e->target);
    return v ? fn(s, v) : kGsErrGone;
  });
}

uint64_t Join(uint32_t low, uint32_t high);
// A record the caller sized: non-null and its size field says exactly `size`.
uint8_t* Record(void* p, uint32_t size);
const uint8_t* Record(const void* p, uint32_t size);
// UTF-8 to UTF-16; bytes that do not form UTF-8 become U+FFFD each.
std::u16string Utf16(const std::string& s);
// text into a zero-terminated UTF-16 field of `units` units, cut to fit.
void PutText16(uint8_t* field, size_t units, const std::u16string& text);
gsHandle Issue(State& s, Kind kind, uint32_t target);

// Letters and places (the volume manager's rules, also applied to test-declared volumes).
bool ParseLetter(uint32_t letter, char* out);
bool SamePlace(const glacis_machine::PlaceLetter& p, uint32_t drive, uint64_t start, uint64_t length);
bool LetterTaken(const State& s, char letter, uint32_t except, const glacis_machine::PlaceLetter* place = nullptr);
bool PlaceFits(const Disk& d, uint64_t start, uint64_t length);
bool Overlaps(const State& s, uint32_t drive, uint64_t start, uint64_t length, uint32_t except);
// The name a volume gets when nobody names it.
std::u16string DefaultVolumeName(uint32_t number);

// One drive request, all or nothing. A read lets go of the library's lock while the bytes move
// when the caller hands it over, so drives are read side by side.
uint32_t Transfer(State& s, uint32_t index, bool write, uint64_t sector, uint64_t count, uint8_t* buffer,
                  std::unique_lock<std::mutex>* reading_lock = nullptr);
// A write of zeros over the sectors, cleared by the medium where it can (platform/linux/zero_range.h):
// checked, counted and offered to the machine's answers as a write.
uint32_t ZeroTransfer(State& s, uint32_t index, uint64_t sector, uint64_t count);

}  // namespace glacis_detail
