/*
 * Carries out a partition's volume operations on raw-disk library handles and pairs the model's
 * partitions with the OS volumes. EnumerateVolumes goes through the library's volumes, looks for
 * the partition at each one's start sector and gives it a handler that owns the opened handle.
 * Clone makes a twin that shares the handle, so whatever ends a handle has to mind both objects.
 * Queries that fill a record write the record's size into its first word before the call.
 */
#include "library/endian.h"
#include "engine/model/vol_handler_w.h"

#include <cstring>
#include <vector>

#include "engine/common/hooks.h"
#include "engine/model/holder.h"
#include "engine/model/local_computer.h"

namespace {


// A volume's OS name from its record, bounded by the field.
std::u16string NameOf(const uint8_t* record) {
  std::u16string name;
  // The name ends at the first zero unit or at the end of the field, so a name that fills the
  // field needs no terminator.
  for (size_t i = 0; i < gs_volume::kNameUnits; ++i) {
    const uint8_t* unit = record + gs_volume::kName + 2 * i;
    char16_t c = static_cast<char16_t>(le16(unit));
    if (!c) break;
    name += c;
  }
  return name;
}

}  // namespace

// Hands kLockDelete to the base where the other constructor hands 0. With no handle IsOpen is
// false, so Lock makes no OS call and only records its flags.
vol_handler_w::vol_handler_w() : vol_handler(kLockDelete) {}

vol_handler_w::vol_handler_w(gsHandle handle, uint32_t number, uint8_t letter, std::u16string name)
    : vol_handler(0), handle_(handle), number_(number), letter_(letter), name_(std::move(name)) {}

vol_handler_w::~vol_handler_w() {
  // Twins share one library handle: the last of the two closes it.
  if (handle_ && !twin) gsClose(handle_);
}

// The copy gets the same handle, not a second opening of the volume. LinkTwin has to follow,
// because the destructor closes the handle of any object that has no twin.
vol_handler* vol_handler_w::Clone() {
  auto* copy = new vol_handler_w(handle_, number_, letter_, name_);
  copy->in_use = in_use;
  LinkTwin(copy);
  return copy;
}

// The window reads the info word's in-use bit by the hooks' name for it.
static_assert(kLockFailedInUse == gs_volume::kFlagInUse);

// Zero means no handle, a failed query or no flags set; callers cannot tell these apart.
uint32_t vol_handler_w::GetInfo() {
  if (!handle_) return 0;
  uint8_t record[kGsVolumeInfoSize] = {};
  put_le32(record, kGsVolumeInfoSize);
  if (gsGetVolumeInfo(handle_, record) != kGsOk) return 0;
  return le32(record + gs_volume::kFlags);
}

void vol_handler_w::Close() {
  if (handle_ && !twin) gsClose(handle_);
  handle_ = nullptr;
  if (twin) static_cast<vol_handler_w*>(twin)->handle_ = nullptr;
}

// Only a partition on a disk_u can get a volume, and only while this handler holds no handle, so
// an open one is never overwritten.
bool vol_handler_w::CreateVolume(partition_holder* partition) {
  auto* disk = dynamic_cast<disk_u*>(partition->disk);
  if (!disk || handle_) return false;
  uint32_t number = 0;
  gsHandle volume = nullptr;
  // Anything outside C to Z, including the unset letter 0, is passed as 0.
  uint32_t letter = (letter_ >= 'C' && letter_ <= 'Z') ? letter_ : 0;
  if (gsCreateVolume(disk->handle, partition->start, 0, partition->length, 0, &number, letter, 0, 0, &volume) != kGsOk)
    return false;
  handle_ = volume;
  number_ = number;
  // Needs handle_ set first, since the name is read back through the new handle.
  RefreshName();
  return true;
}

bool vol_handler_w::DeleteVolume() {
  if (!handle_) return false;
  bool ok = gsDeleteVolume(handle_) == kGsOk;
  // The library has let go of the volume either way; nothing may use the old handle again.
  if (!twin) gsClose(handle_);
  handle_ = nullptr;
  // With a twin the shared handle is closed here, through the twin's field, and was skipped above;
  // so it is closed once and both fields end null.
  if (twin) {
    auto* other = static_cast<vol_handler_w*>(twin);
    gsClose(other->handle_);
    other->handle_ = nullptr;
  }
  return ok;
}

bool vol_handler_w::ExtendVolume(uint64_t sectors) {
  if (!handle_) return false;
  // The count goes over as two halves: 0x100000800 sectors become low 0x800 and high 1.
  return gsExtendVolume(handle_, static_cast<uint32_t>(sectors), static_cast<uint32_t>(sectors >> 32)) == kGsOk;
}

// Asks twice: with a null buffer for the size, then for the list itself. Null means no handle, a
// failed call or an empty list.
std::unique_ptr<uint8_t[]> vol_handler_w::GetOpenedFiles() {
  if (!handle_) return nullptr;
  uint32_t size = 0;
  if (gsGetVolumeOpenedFiles(handle_, &size, nullptr) != kGsOk || size == 0) return nullptr;
  // Rounds up to an even number of bytes, so 7 becomes 8 and 8 stays 8; the second call is told
  // this rounded size.
  uint32_t rounded = (size + 1) & ~1u;
  auto list = std::make_unique<uint8_t[]>(rounded);
  uint32_t filled = rounded;
  if (gsGetVolumeOpenedFiles(handle_, &filled, list.get()) != kGsOk) return nullptr;
  return list;
}

// A failed query keeps the earlier name. The pointer returned points into name_, so it holds only
// until the name next changes; it is null for an empty name.
const char16_t* vol_handler_w::RefreshName() {
  if (handle_) {
    uint8_t record[kGsVolumeInfoSize] = {};
    put_le32(record, kGsVolumeInfoSize);
    if (gsGetVolumeInfo(handle_, record) == kGsOk) name_ = NameOf(record);
  }
  return GetVolumeName();
}

uint64_t vol_handler_w::GetStatistics() {
  if (!handle_) return 0;
  uint8_t stat[kGsVolumeStatSize] = {};
  put_le32(stat, kGsVolumeStatSize);
  if (gsGetVolumeStat(handle_, stat) != kGsOk) return 0;
  return le64(stat + gs_stat::kWriteCounter);
}

bool vol_handler_w::LockMode1() { return !handle_ || gsLockVolume(handle_, kGsLockMode2) == kGsOk; }
bool vol_handler_w::LockMode2() { return !handle_ || gsLockVolume(handle_, kGsLockMode1) == kGsOk; }
bool vol_handler_w::LockMode3() { return !handle_ || gsLockVolume(handle_, kGsLockExclusive) == kGsOk; }

// Sends the cached letter to the library; SetCachedLetter by itself changes only the member.
bool vol_handler_w::SetLetter() { return handle_ && gsSetVolumeLetter(handle_, letter_) == kGsOk; }
bool vol_handler_w::Dismount() {
  if (!handle_) return false;
  if (gsDismountVolume(handle_) == kGsOk) {
    in_use.clear();
    return true;
  }
  // Refused (a busy file system the kernel keeps mounted): the volume says why from now on.
  char reason[512] = {};
  // The earlier text is replaced only when the library gives a reason that is not empty.
  if (gsGetVolumeInUse(handle_, reason, sizeof reason) == kGsOk && *reason) in_use = reason;
  return false;
}
bool vol_handler_w::UnlockOs() { return handle_ && gsUnlockVolume(handle_) == kGsOk; }

// Forgets the handle without closing it. The letter and name stay, and CreateVolume, which refuses
// while a handle is set, can be used again.
void vol_handler_w::ResetHandle() {
  number_ = 0;
  handle_ = nullptr;
}

// Partitions of the local computer meet their OS volumes: each volume of exactly one extent goes
// to the partition that starts where the extent starts; every other partition gets a handler
// without OS volume.
void local_computer::EnumerateVolumes() {
  // Cleared ahead of the early return below, so no text from a previous enumeration outlives it.
  for (stddisk* d = disks_first; d; d = d->next) {
    d->in_use.clear();
    d->whole_in_use.clear();
  }
  uint32_t count = 0;
  if (gsGetVolumes(&count) != kGsOk || count == 0) return;
  free_letters = saved_free_letters = gsGetFreeLetters() >> 2;
  for (uint32_t v = 1; v <= count; ++v) {
    gsHandle handle = nullptr;
    if (gsOpenVolume(v, &handle) != kGsOk) continue;
    uint8_t record[kGsVolumeInfoSize] = {};
    put_le32(record, kGsVolumeInfoSize);
    partition_holder* owner = nullptr;
    std::string in_use, held_as;
    stddisk* held_disk = nullptr;
    // The first query only tells how many bytes of extents there are. A volume with more or less
    // than one extent record skips the block, finds no owner and has its handle closed below.
    if (gsGetVolumeInfo(handle, record) == kGsOk && le32(record + gs_volume::kExtentBytes) == kGsVolumeExtentSize) {
      uint8_t extent[kGsVolumeExtentSize] = {};
      // The second query fills the local extent buffer through its address, which the record
      // carries as two 32-bit halves.
      uint64_t address = reinterpret_cast<uintptr_t>(extent);
      put_le32(record + gs_volume::kExtentPointerLow, static_cast<uint32_t>(address));
      put_le32(record + gs_volume::kExtentPointerHigh, static_cast<uint32_t>(address >> 32));
      if (gsGetVolumeInfo(handle, record) == kGsOk) {
        uint32_t drive = le32(extent + gs_volume::kExtentDrive);
        uint64_t start = le64(extent + gs_volume::kExtentStart);
        if (le32(record + gs_volume::kFlags) & gs_volume::kFlagInUse) {
          char reason[512] = {};
          gsGetVolumeInUse(handle, reason, sizeof reason);
          // Never left empty for a held volume, because the loop below takes empty text to mean
          // that the volume is free.
          in_use = *reason ? reason : "in use";
        }
        // Adds the holder to the text of the disk with this drive index, whether or not a
        // partition matches. Two held volumes v1 and v2 give "v1: busy; v2: in use"; characters
        // beyond ASCII in a name become '?'.
        for (stddisk* d = disks_first; d; d = d->next) {
          auto* dw = dynamic_cast<disk_u*>(d);
          if (!dw || !dw->opened || dw->drive_index != drive || in_use.empty()) continue;
          std::string name;
          for (char16_t c : NameOf(record)) name += c < 0x80 ? static_cast<char>(c) : '?';
          d->in_use += (d->in_use.empty() ? "" : "; ") + name + ": " + in_use;
          held_disk = d;
          held_as = name + ": " + in_use;
        }
        for (stddisk* d = disks_first; d && !owner && start <= 0xFFFFFFFFu; d = d->next) {
          auto* dw = dynamic_cast<disk_u*>(d);
          if (!dw || !dw->opened || dw->drive_index != drive) continue;
          // A partition that already has a handler is passed over, so a second volume with the
          // same start does not replace the first one's handler.
          ForEachTreePartition(d, [&](partition_holder* p) {
            if (!p->volume && p->start == start) owner = p;
            return !owner;
          });
        }
      }
    }
    // A held volume that is no partition of the model holds the whole disk.
    if (held_disk && !owner)
      held_disk->whole_in_use += (held_disk->whole_in_use.empty() ? "" : "; ") + held_as;
    // The opened handle ends in one of two ways: the new handler takes it over, or it is closed
    // here.
    if (owner) {
      owner->AttachVolume(new vol_handler_w(handle, le32(record + gs_volume::kNumber), record[gs_volume::kLetter],
                                            NameOf(record)));
      owner->volume->in_use = in_use;
    } else {
      gsClose(handle);
    }
  }
  for (stddisk* d = disks_first; d; d = d->next) {
    if (!d->opened) continue;
    ForEachTreePartition(d, [](partition_holder* p) {
      if (!p->volume) p->AttachVolume(new vol_handler_w());
      return true;
    });
  }
}

// The partition is not looked at; the handler starts without a handle and CreateVolume can give it
// one later.
vol_handler* local_computer::MakeVolumeHandler(holder*) { return new vol_handler_w(); }

// Zero stands for a null name or a failed lookup; EnumerateVolumes counts volumes from 1.
uint32_t local_computer::GetVolumeNumber(const char16_t* os_volume) {
  uint32_t number = 0;
  if (!os_volume || gsGetVolumeNumber(os_volume, &number) != kGsOk) return 0;
  return number;
}
