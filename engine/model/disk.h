#pragma once
// The disk model: every sector of the system moves through stddisk::Io, which counts, measures
// and retries failed sectors after asking the user.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "generic/simpledisk.h"
#include "library/chs.h"

class holder;
class table_holder;
class pv_computer;




class stddisk : public simpledisk {
 public:
  stddisk();
  ~stddisk() override;

  bool Io(int op, uint64_t sector, void* buffer, uint32_t count, uint32_t* done) override;
  // The modelled geometry (highest head + 1, sectors per track).
  void GetDiskGeometry(uint16_t* heads, uint16_t* sectors) const override;

  virtual void SaveState() {}
  virtual void ClearHolders() {}
  virtual void FreeTableTree() {}
  virtual void MakeInvisible() {}
  virtual void RestoreState() {}
  virtual uint32_t GetBackupDisk() const { return 0; }
  virtual uint32_t GetBiosHdd() const { return 0; }
  virtual const uint8_t* GetBiosExtRecord() const { return nullptr; }
  virtual uint32_t GetBiosEddRecord() const { return 0; }
  virtual bool IsMbrRelocated() const { return false; }
  // The ATA identify block the platform got from the device (kIdentifyBlockBytes); null when none.
  static constexpr size_t kIdentifyBlockBytes = 512;
  virtual const uint8_t* GetIdentify() const { return nullptr; }
  virtual uint32_t GetMsdosSize() const;
  virtual table_holder* GetTopTable() const { return nullptr; }
  virtual const uint8_t* GetBootManagerRecord() const { return nullptr; }
  virtual table_holder** GetTableTreeSlot() { return nullptr; }
  virtual table_holder** GetBaselineTreeSlot() { return nullptr; }
  virtual bool IsMigrated() const { return false; }
  virtual uint32_t GetNtSerial() const { return 0; }
  virtual uint32_t GetDiskIndex() const;
  // The number a person sees: a local disk keeps its number when a path before it is no disk;
  // an archive's disks count from 1.
  uint32_t ShownNumber() const;
  virtual uint8_t GetUnsupportedType() const { return 0; }
  virtual uint8_t IsLba() const { return 0; }
  virtual bool Reserved() const { return false; }
  virtual bool IsBiosExt() const { return true; }
  virtual bool IsCopied() const { return false; }
  virtual bool CanCreateLogical() const { return false; }
  virtual bool PrefersLogical() const { return false; }
  virtual bool IsMbrExt() const { return false; }
  virtual bool CanCreatePrimary() const { return false; }
  virtual void SetBackupDisk(uint32_t) {}
  virtual void SetMbrRelocated(bool) {}
  virtual void SetCanCreateLogical(bool) {}
  virtual void SetPrefersLogical(bool) {}
  virtual void SetMbrExt(bool) {}
  virtual void SetMigrated(bool) {}
  virtual void SetNtSerial(uint32_t) {}
  virtual void SetCanCreatePrimary(bool) {}
  virtual void SetUnsupportedType(uint8_t) {}
  virtual void SetLba(uint8_t) {}
  virtual void SetVolumeLetter(uint32_t start, uint32_t length, uint8_t letter) {}
  // The one per-platform sector operation; *transferred is set to count before the call.
  virtual bool PlatformIo(int op, uint64_t sector, void* buffer, uint32_t count, uint32_t* transferred) = 0;
  // What the platform knows of the sectors' kind (SectorRun), for a range inside the disk; the
  // default knows nothing.
  virtual uint64_t PlatformSectorRun(uint64_t sector, uint64_t count, bool* zeros) {
    (void)sector;
    *zeros = false;
    return count;
  }
  uint64_t SectorRun(uint64_t sector, uint64_t count, bool* zeros) override;

  void SetInterface(uint32_t type, uint32_t host, uint32_t bus, uint32_t target);
  void SetModel(const char* text, size_t length);
  bool SetSectorSize(uint32_t size);
  void StartSpeedMeasure();
  bool UpdateSpeed(bool stop);
  // A read of the speed measurement, counted for it: a sector that fails ends the measurement
  // (the speed stays unknown) and is never asked about, so no question waits on the window
  // thread while that thread waits for the measurement.
  bool MeasureRead(uint64_t sector, void* buffer, uint32_t count);
  geometry Geometry() const { return {sectors_per_track, max_head, max_cylinder}; }
  // Sectors the disk has now, as the platform reports them (an image may have been cut since the
  // scan); the model's own count where the platform cannot tell.
  virtual uint64_t CurrentSectorCount() const { return SectorCount(); }
  uint64_t MediumSectors() const override { return CurrentSectorCount(); }
  // Sectors on the disk as the model sees them (last_sector + 1), in 64 bits.
  uint64_t SectorCount() const { return uint64_t{last_sector} + 1; }

  uint32_t last_sector = 0;
  // What the device or image holds, also past the 2^32 sectors a table can address; 0 when it
  // is last_sector + 1.
  uint64_t whole_sectors = 0;
  uint8_t sectors_per_track = 63;
  uint8_t max_head = 15;
  uint32_t max_cylinder = 0;
  stddisk* next = nullptr;
  stddisk* prev = nullptr;
  holder* holders_first = nullptr;
  holder* holders_last = nullptr;
  holder* free_snapshot_first = nullptr;
  holder* free_snapshot_last = nullptr;
  uint8_t opened = 0;
  std::u16string system_name;
  uint8_t written = 0;
  uint8_t bios_number = 0;
  uint8_t has_bios_number = 0;
  uint64_t measured_ms = 0;
  uint64_t measure_start_ms = 0;
  pv_computer* computer = nullptr;
  uint32_t reads = 0;
  uint64_t measured_reads = 0;
  uint32_t reads_since_start = 0;
  uint32_t writes = 0;
  uint32_t writes2 = 0;
  uint8_t ignore_all_errors = 0;
  // Sectors whose failed write was let go (Ignore, Ignore all), as disjoint runs first -> end,
  // each sector once however often it failed; never forgotten while the disk object lives. A disk
  // failing everywhere keeps its first runs and counts the rest. step_unwritten holds the same for
  // the commit's current step (DisksLeftUnwritten), which each step begins empty.
  struct unwritten_runs {
    std::map<uint64_t, uint64_t> runs;
    uint64_t count = 0;
    bool Add(uint64_t sector);
  };
  unwritten_runs unwritten;
  unwritten_runs step_unwritten;
  // How the step's failure names the partition those sectors belong to, when the step knows
  // better than the model's layout does (empty: the model's partition that holds them).
  std::string step_partition;
  static constexpr size_t kMaxUnwrittenRuns = 4096;
  // Every write let go, a sector that failed twice twice: a writer compares it before and after
  // its writes to learn whether all of them landed.
  uint64_t ignored_writes = 0;
  uint64_t IgnoredWrites() const override { return ignored_writes; }
  uint32_t number = 0;
  uint32_t iface_bus = 0, iface_host = 0, iface_target = 0, iface_type = 0;
  std::string model;
  uint8_t read_write = 0;
  // Why a move on the disk may have been cut short with no record the start could act on (one
  // there but unreadable, or one it could not carry out); empty when none. Such a disk is shown
  // and never written (read_write is cleared) until someone has looked.
  std::string record_hold;
  // Why the running system holds the disk or one of its partitions ("/dev/sdb1: mounted at /mnt");
  // empty when it holds none. Such a disk takes no step: the kernel would not read its table again.
  std::string in_use;
  // The part of in_use that holds the disk as a whole (the device itself, or a volume that is no
  // partition of the model): such a disk takes no step. A disk whose held volumes are all
  // partitions takes steps on its other partitions and free space.
  std::string whole_in_use;
  // What the running system holds on the disk now, named as in_use names it; false when the
  // platform cannot tell (no kernel device behind the disk).
  virtual bool InUseNow(std::string* use) const { return false; }
  // Why the platform's disk under this one is no longer the disk that was opened (its name now
  // names another file, or its size changed); empty while it is. Nothing is written then.
  virtual std::string ChangedUnder() const { return {}; }
  // Written since the last flush: a flush of a disk nothing was written to costs nothing.
  uint8_t unflushed = 0;
  // What the model was read from: the size and a sum of each table sector (RememberDiskShapes).
  uint64_t remembered_sectors = 0;
  uint32_t remembered_writes = 0;
  std::vector<std::pair<uint64_t, uint64_t>> table_sums;
  // Bytes per second read, 1 until measured; only time estimates use it, so it is measured when
  // the first estimate needs it (MeasuredDiskSpeed), and tried once at most.
  uint64_t speed = 1;
  uint8_t speed_tried = 0;
  uint32_t user_data = 0;
  uint8_t flag = 0;

 private:
  bool RelocatedIo(int op, uint64_t sector, uint8_t* buffer, uint32_t count, uint32_t* done);
  bool CountedIo(int op, uint64_t sector, uint8_t* buffer, uint32_t count, uint32_t* done);
  bool ZeroIo(uint64_t sector, uint32_t count, uint32_t* done);
  void NoteWritten();
  void NoteUnwritten(uint64_t sector);
};

// A disk with partition tables.
class plain_disk : public stddisk {
 public:
  ~plain_disk() override;

  void SaveState() override;
  void ClearHolders() override;
  void FreeTableTree() override;
  void RestoreState() override;
  uint32_t GetBackupDisk() const override { return backup_disk; }
  const uint8_t* GetBiosExtRecord() const override { return bios_ext_record; }
  uint32_t GetBiosEddRecord() const override { return bios_edd; }
  bool IsMbrRelocated() const override { return mbr_relocated; }
  uint32_t GetMsdosSize() const override { return msdos_last_sector; }
  table_holder* GetTopTable() const override { return table_tree; }
  const uint8_t* GetBootManagerRecord() const override { return boot_manager_record; }
  table_holder** GetTableTreeSlot() override { return &table_tree; }
  table_holder** GetBaselineTreeSlot() override { return &baseline_tree; }
  bool IsMigrated() const override { return migrated; }
  uint32_t GetNtSerial() const override { return nt_serial; }
  uint8_t GetUnsupportedType() const override { return unsupported_type; }
  uint8_t IsLba() const override { return lba; }
  bool IsBiosExt() const override { return bios_ext; }
  bool IsCopied() const override { return true; }
  bool CanCreateLogical() const override { return logical_possible; }
  bool PrefersLogical() const override { return prefer_logical; }
  bool IsMbrExt() const override { return mbr_ext; }
  bool CanCreatePrimary() const override { return primary_possible; }
  void SetBackupDisk(uint32_t v) override { backup_disk = v; }
  void SetMbrRelocated(bool v) override { mbr_relocated = v; }
  void SetCanCreateLogical(bool v) override { logical_possible = v; }
  void SetPrefersLogical(bool v) override { prefer_logical = v; }
  void SetMbrExt(bool v) override { mbr_ext = v; }
  void SetMigrated(bool v) override { migrated = v; }
  void SetNtSerial(uint32_t v) override { nt_serial = v; }
  void SetCanCreatePrimary(bool v) override { primary_possible = v; }
  void SetUnsupportedType(uint8_t v) override { unsupported_type = v; }
  void SetLba(uint8_t v) override { lba = v; }
  virtual void SetTopTable(table_holder* t) { table_tree = t; }

  bool ValidateGeometry();

  uint8_t bios_ext = 0;
  uint8_t* bios_ext_record = nullptr;  // 33 bytes, owned
  uint32_t bios_edd = 0;
  uint32_t bios_last_sector = 0;
  uint32_t backup_disk = 0;
  uint8_t mbr_relocated = 0;
  uint8_t logical_possible = 0, prefer_logical = 0, primary_possible = 0;
  uint32_t msdos_last_sector = 0;
  table_holder* table_tree = nullptr;
  table_holder* baseline_tree = nullptr;
  uint8_t boot_manager_record[8] = {};
  uint8_t mbr_ext = 0;
  uint8_t migrated = 0;
  uint32_t nt_serial = 0;
  uint8_t saved_unsupported_type = 0, saved_lba = 0;
  uint8_t unsupported_type = 0xBB;
  uint8_t lba = 2;
};

// A disk of the local computer.
class local_disk : public plain_disk {
 public:
  local_disk();
};

// Geometry services.
uint32_t MaxCylForTable(const stddisk* disk);
bool HasLargeHeads(const stddisk* disk);
uint32_t MsdosLastSector(const stddisk* disk);
bool DetectDiskOverlay(stddisk* disk);
uint8_t FindOverlayEntry(stddisk* disk);

// The one sector buffer of the engine, aligned to the largest sector size seen.
uint8_t* GetSectorBuffer();
uint32_t GetSectorBufferSize();

// Whether any disk was written since the process started (or since the engine was reset).
bool AnyDiskWritten();
void ResetDiskGlobals();
