#include "library/endian.h"
#include "engine/model/local_computer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/model/holder.h"
#include "engine/model/layout_seam.h"
#include "engine/common/types.h"
#include "library/utf16.h"

namespace {


// Library status bits.
constexpr uint32_t kStatusNoExclusive = 1u << 0;
constexpr uint32_t kStatusNoDriver = 1u << 1;
// Library system bits.
constexpr uint32_t kSystemOwnLetters = 1u << 0;
constexpr uint32_t kSystemLetterScheme2 = 1u << 1;
constexpr uint32_t kSystemSetLayout = 1u << 2;

// One record of the drive layout handed to the OS.
constexpr size_t kLayoutHeader = 8;
constexpr size_t kLayoutRecord = 32;
constexpr size_t kRecOffset = 0;
constexpr size_t kRecLength = 8;
constexpr size_t kRecHidden = 16;
constexpr size_t kRecType = 24;
constexpr size_t kRecBoot = 25;
constexpr size_t kRecRewrite = 27;

local_computer* the_local_computer = nullptr;

// The model number in the ATA identify block: 40 bytes, in reading order as the kernel gives it.
constexpr size_t kIdentifyModel = 54;
constexpr size_t kIdentifyModelBytes = 40;

// Read straight from the library: at the start there is nobody to ask whether to retry. The
// sector still counts among the disk's reads, which callers compare with what the disk served.
bool FirstSectorReadable(disk_u& disk) {
  std::vector<uint8_t> sector(disk.sector_size ? disk.sector_size : 512);
  if (gsReadDrive(disk.handle, 0, 0, 1, sector.data()) != kGsOk) return false;
  disk.reads += 1;
  disk.reads_since_start += 1;
  return true;
}

}  // namespace

local_computer* GetLocalComputer() { return GetLocalComputerBase() ? the_local_computer : nullptr; }

local_computer::local_computer(uint32_t open_flags) {
  the_local_computer = this;
  SetLocalComputerBase(this);
  uint8_t info[kGsInitInfoSize] = {};
  put_le32(info, kGsInitInfoSize);
  if (gsInitLib(nullptr, info) != kGsOk) {
    status = 2;
    return;
  }
  library_started_ = true;
  uint32_t library_status = le32(info + gs_init::kStatus);
  uint32_t system = le32(info + gs_init::kSystem);
  if ((library_status & kStatusNoExclusive) && !(open_flags & kOpenIgnoreNoExclusive)) {
    status = 3;
    return;
  }
  if ((library_status & kStatusNoDriver) && !(open_flags & kOpenIgnoreNoDriver)) {
    status = 1;
    return;
  }
  bool assume_bios_ext;
  if (system & kSystemOwnLetters) {
    os_letter_scheme = (system & kSystemLetterScheme2) ? 2 : 3;
    os_letters_slot = 8;
    bios_order = 1;
    assume_bios_ext = false;
  } else {
    set_layout = (system & kSystemSetLayout) ? 1 : 0;
    os_letters_slot = 7;
    assume_bios_ext = true;
  }
  if (open_flags & kOpenGlobalFlag) gsSetGlobalFlags(1);
  uint32_t count = 0;
  if (gsGetDrives(&count) != kGsOk) count = 0;
  bool read_write = !(library_status & kStatusNoExclusive);
  for (uint32_t i = 1; i <= count; ++i) {
    gsHandle handle = nullptr;
    const uint32_t opened = gsOpenDrive(i, &handle);
    if (opened == kGsErrUnusable) {
      // The number stays taken, so the disks after it keep theirs.
      char path[1024] = {}, reason[256] = {};
      gsGetUnusableDrive(i, path, sizeof path, reason, sizeof reason);
      unusable.push_back({TakeDiskNumber(), path, reason});
      continue;
    }
    if (opened != kGsOk) continue;
    bool ok = false;
    auto* disk = new disk_u(handle, i, read_write, &ok, assume_bios_ext);
    if (ok && FirstSectorReadable(*disk)) {
      AppendDisk(disk);
      continue;
    }
    // The path as the library names it (UTF-16 there), in UTF-8; empty when not well-formed.
    std::string path;
    Utf16ToUtf8(disk->system_name.data(), disk->system_name.size(), path);
    // Its number goes back with it and is taken again for the report.
    delete disk;
    if (ok) unusable.push_back({TakeDiskNumber(), path, "its first sector cannot be read"});
  }
}

local_computer::~local_computer() {
  DetachAllVolumes(this);
  // Disks close their handles before the library goes.
  for (stddisk* d = disks_first; d; d = d->next) FreeDiskTables(d);
  // Numbers go back in the reverse of their taking, the skipped ones of unusable paths
  // included, so the next start numbers from 1 again.
  while (disks_last || !unusable.empty()) {
    stddisk* d = disks_last;
    if (!unusable.empty() && (!d || unusable.back().number > d->number)) {
      ReturnDiskNumber(unusable.back().number);
      unusable.pop_back();
      continue;
    }
    disks_last = d->prev;
    delete d;
  }
  disks_first = nullptr;
  if (library_started_) gsDoneLib();
  the_local_computer = nullptr;
  SetLocalComputerBase(nullptr);
}

disk_u::disk_u(gsHandle disk_handle, uint32_t index, bool writable, bool* ok, bool assume_bios_ext)
    : handle(disk_handle), drive_index(index) {
  *ok = false;
  uint8_t info[kGsDriveInfoSize] = {};
  put_le32(info, kGsDriveInfoSize);
  if (gsGetDriveInfo(handle, info) != kGsOk) return;
  uint64_t total = le64(info + gs_drive::kTotalSectors);
  uint32_t heads = le32(info + gs_drive::kHeads);
  uint32_t spt = le32(info + gs_drive::kSectorsPerTrack);
  uint32_t flags = le32(info + gs_drive::kFlags);
  if (spt == 0 || !(flags & gs_drive::kFlagValid) || total == 0 || (flags & gs_drive::kFlagUnused)) return;

  max_head = static_cast<uint8_t>(std::min<uint32_t>(heads ? heads - 1 : 0, 255));
  sectors_per_track = static_cast<uint8_t>(std::min<uint32_t>(spt, 63));
  // Disks past 2^32 sectors are shown clamped; Io refuses anything beyond the clamp.
  const uint32_t clamped_last = static_cast<uint32_t>(std::min<uint64_t>(total - 1, 0xFFFFFFFFu));
  last_sector = clamped_last;
  whole_sectors = total;

  uint32_t bios = le32(info + gs_drive::kBiosNumber);
  if (bios >= 0x80 && bios <= 0xFF) {
    const uint8_t kept_spt = sectors_per_track, kept_head = max_head;
    const uint32_t kept_cyl = max_cylinder;
    if (flags & gs_drive::kFlagBiosGeometry) {
      uint8_t bytes[3] = {info[gs_drive::kBiosHighestHead], info[gs_drive::kBiosSectorByte],
                          info[gs_drive::kBiosCylinderByte]};
      chs p = DecodeBiosChs(bytes, true);
      max_head = static_cast<uint8_t>(p.head);
      sectors_per_track = static_cast<uint8_t>(p.sector);
      max_cylinder = p.cylinder;
    } else {
      max_cylinder = std::min<uint32_t>(last_sector / (uint32_t{max_head} + 1) / sectors_per_track, 1023);
    }
    if ((flags & gs_drive::kFlagBiosExtension) == gs_drive::kFlagBiosExtension) {
      bios_ext_record = new uint8_t[33];
      std::memcpy(bios_ext_record, info + gs_drive::kBiosExtWord, 33);
    }
    if (ValidateGeometry()) {
      has_bios_number = 1;
      bios_number = static_cast<uint8_t>(bios);
      if (!bios_ext_record && assume_bios_ext) {
        bios_last_sector = last_sector;
        bios_ext = 1;
      }
    } else {
      sectors_per_track = kept_spt;
      max_head = kept_head;
      max_cylinder = kept_cyl;
    }
  }
  last_sector = clamped_last;
  max_cylinder = last_sector / (uint32_t{max_head} + 1) / sectors_per_track;
  if (!SetSectorSize(le32(info + gs_drive::kBytesPerSector))) return;
  SetInterface(le32(info + gs_drive::kInterfaceType), le32(info + gs_drive::kInterfaceHost),
               le32(info + gs_drive::kInterfaceBus), le32(info + gs_drive::kInterfaceTarget));
  const char* model_text = reinterpret_cast<const char*>(info + gs_drive::kModel);
  SetModel(model_text, strnlen(model_text, gs_drive::kModelBytes));
  // The drive's own model number replaces what SCSI inquiry said: behind a SCSI layer an ATA disk
  // answers inquiry with a vendor of "ATA" and its model cut to 16 characters.
  uint32_t present = 0;
  auto identify = std::make_unique<uint8_t[]>(kGsIdentifySize);
  if (gsGetDriveIdentify(handle, identify.get(), kGsIdentifySize, &present) == kGsOk && present) {
    SetModel(reinterpret_cast<const char*>(identify.get() + kIdentifyModel), kIdentifyModelBytes);
    identify_ = std::move(identify);
  }
  system_name.clear();
  for (size_t i = 0; i < gs_drive::kNameUnits; ++i) {
    char16_t unit = static_cast<char16_t>(info[gs_drive::kName + 2 * i] | info[gs_drive::kName + 2 * i + 1] << 8);
    if (!unit) break;
    system_name += unit;
  }
  // A disk the library could open only for reading is refused for every change at once, with
  // the read-only disk error, instead of failing its first write at commit.
  read_write = writable && !(flags & gs_drive::kFlagReadOnly) ? 1 : 0;
  opened = 1;
  *ok = true;
}

disk_u::~disk_u() {
  if (handle) gsClose(handle);
}

void disk_u::MakeInvisible() { gsMakeDriveInvisible(handle); }

void disk_u::SetVolumeLetter(uint32_t start, uint32_t length, uint8_t letter) {
  gsSetVolumeLetterEx(handle, start, 0, length, 0, letter);
}

bool disk_u::PlatformIo(int op, uint64_t sector, void* buffer, uint32_t count, uint32_t* transferred) {
  *transferred = count;
  const uint32_t low = static_cast<uint32_t>(sector), high = static_cast<uint32_t>(sector >> 32);
  switch (op) {
    case kOpRead: return gsReadDrive(handle, low, high, count, buffer) == kGsOk;
    case kOpWrite: return gsWriteDrive(handle, low, high, count, buffer) == kGsOk;
    case kOpZero: return gsZeroDrive(handle, low, high, count) == kGsOk;
    case kOpInvalidate: return Invalidate();
    case kOpFlush: return gsFlushDrive(handle) == kGsOk;
    default: return false;
  }
}

uint64_t disk_u::PlatformSectorRun(uint64_t sector, uint64_t count, bool* zeros) {
  *zeros = false;
  const uint32_t asked = static_cast<uint32_t>(std::min<uint64_t>(count, UINT32_MAX));
  uint32_t run = 0, hole = 0;
  if (gsGetDriveSectorRun(handle, static_cast<uint32_t>(sector), static_cast<uint32_t>(sector >> 32), asked, &run,
                          &hole) != kGsOk)
    return count;
  *zeros = hole != 0;
  return run;
}

uint64_t disk_u::CurrentSectorCount() const {
  uint8_t info[kGsDriveInfoSize] = {};
  put_le32(info, kGsDriveInfoSize);
  if (gsGetDriveInfo(handle, info) != kGsOk) return 0;
  // The model never addresses past its clamp; a larger disk still counts as the clamped one.
  return std::min<uint64_t>(le64(info + gs_drive::kTotalSectors), uint64_t{1} << 32);
}

bool disk_u::InUseNow(std::string* use) const {
  char text[4096] = {};
  if (gsGetDriveInUseNow(handle, text, sizeof text) != kGsOk) return false;
  *use = text;
  return true;
}

std::string disk_u::ChangedUnder() const {
  char text[1024] = {};
  return gsGetDriveChange(handle, text, sizeof text) == kGsOk ? text : "";
}

std::string disk_u::Identity() const {
  uint64_t device = 0, inode = 0;
  uint32_t block = 0;
  if (gsGetDriveIdentity(handle, &device, &inode, &block) != kGsOk) return {};
  char text[64];
  // A block device's serial, where the kernel reports one, tells it from a disk plugged in later
  // under its device number: a record about the one is never carried out on the other.
  if (block && inode)
    std::snprintf(text, sizeof text, "block-%llx-%016llx", static_cast<unsigned long long>(device),
                  static_cast<unsigned long long>(inode));
  else if (block)
    std::snprintf(text, sizeof text, "block-%llx", static_cast<unsigned long long>(device));
  else
    std::snprintf(text, sizeof text, "file-%llx-%llx", static_cast<unsigned long long>(device),
                  static_cast<unsigned long long>(inode));
  return text;
}

// Tells the OS about rewritten tables. Where the OS takes a layout, it gets the engine's own,
// and the engine writes its table sectors again over whatever the OS wrote.
bool disk_u::Invalidate() {
  if (!written) return true;
  std::vector<uint8_t> layout;
  if (computer && computer->set_layout) {
    layout.assign(kLayoutHeader, 0);
    uint32_t count = 0;
    int depth = 0;
    for (table_holder* level = table_tree; level && depth < 4096; ++depth) {
      level->SetChanged(true);
      table_holder* next_level = nullptr;
      for (const table_entry& e : level->entries) {
        size_t at = layout.size();
        layout.resize(at + kLayoutRecord, 0);
        uint8_t* rec = layout.data() + at;
        ++count;
        if (e.empty()) continue;
        put_le64(rec + kRecOffset, e.target ? uint64_t{e.target->start} * sector_size : 0);
        put_le64(rec + kRecLength, uint64_t{e.sector_count()} * sector_size);
        put_le32(rec + kRecHidden, e.relative_start());
        // The OS gets the type as it stands on disk, so that a partition the user hid stays
        // hidden from it: bit 0x10 on the types that hide that way, 0xBB where the boot
        // manager hides the others, 0 for a zero type.
        uint8_t type = e.type();
        if (e.hidden_mode == kHiddenByZeroType) type = 0;
        if (e.hidden_mode == kHiddenByType) type = IsHideablePartitionType(type) ? (type | 0x10) : 0xBB;
        rec[kRecType] = type;
        rec[kRecBoot] = e.boot() >= 0x80 ? 1 : 0;
        rec[kRecRewrite] = 1;
        if (!next_level && e.target && e.target->IsTable() && e.hidden_mode == kVisible)
          next_level = static_cast<table_holder*>(e.target);
      }
      level = next_level;
    }
    put_le32(layout.data(), count);
  }
  uint32_t result = gsInvalidateDrive(handle, layout.empty() ? nullptr : layout.data());
  if (computer && computer->set_layout) AnalyseModelLayout(computer, this, kLayoutAnalyse | kLayoutWrite);
  if (result == kGsErrRestartNeeded) {
    if (computer) computer->need_reboot_after = 1;
    written = 0;
    return true;
  }
  if (result != kGsOk) return false;
  written = 0;
  return true;
}
