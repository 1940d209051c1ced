#pragma once
// Computers: the local machine (one per run) or a computer read from an image archive, each with
// its ordered list of disks; and the walks, id counters and scans over all of them.
#include <atomic>
#include <cstdint>

class stddisk;
class holder;
class vol_handler;

class pv_computer {
 public:
  pv_computer();
  virtual ~pv_computer();
  pv_computer(const pv_computer&) = delete;
  pv_computer& operator=(const pv_computer&) = delete;

  virtual vol_handler* MakeVolumeHandler(holder* partition) { return nullptr; }
  // The library's number of the OS volume with that name; 0 when unknown.
  virtual uint32_t GetVolumeNumber(const char16_t* os_volume) { return 0; }
  virtual bool HasLayout() const { return true; }
  virtual void EnumerateVolumes() {}

  void AppendDisk(stddisk* disk);

  pv_computer* next = nullptr;
  pv_computer* prev = nullptr;
  stddisk* disks_first = nullptr;
  stddisk* disks_last = nullptr;
  uint8_t can_create = 0;
  uint32_t status = 0;
  uint32_t saved_free_letters = 0;
  uint32_t free_letters = 0;
  uint32_t id = 0;
  uint8_t need_reboot_after = 0;
  uint8_t set_layout = 0;
  uint32_t os_letter_scheme = 7;
  uint32_t os_letters_slot = 8;
  uint8_t bios_order = 0;
};

// The computer the run stands on (its class lives with the platform's disks); null until made.
pv_computer* GetLocalComputerBase();
void SetLocalComputerBase(pv_computer* computer);
bool IsLocalComputer(const pv_computer* computer);

using ComputerPredicate = bool (*)(pv_computer*);
pv_computer* GetComputerList();
pv_computer* NextComputer(pv_computer* computer, ComputerPredicate predicate);
pv_computer* FindComputerById(uint32_t id);
void DeleteComputers(ComputerPredicate predicate);
bool CanCreateOnAnyComputer();
void SaveFreeLetters();
void RestoreFreeLetters();

stddisk* NextDisk(stddisk* disk);
stddisk* FindDiskByNumber(uint32_t number);
stddisk* FindFirstBiosDisk(stddisk* disk);
// Hands out disk numbers: counter + 1; the disk holding the highest number gives it back.
uint32_t TakeDiskNumber();
void ReturnDiskNumber(uint32_t number);

// Partition ids: odd for partitions read from tables, even for partitions made by operations.
uint32_t NextReadId();
uint32_t NextOperationId();
// The counter itself, for a model checkpoint to keep and put back.
uint32_t OperationIdCounter();
void SetOperationIdCounter(uint32_t value);
void SaveOperationIdCounter();
void RestoreOperationIdCounter();
uint32_t GetSavedOperationIdCounter();
void SetSavedOperationIdCounter(uint32_t value);

// Trees and scans.
void CaptureBaselineTree(stddisk* disk);
void FreeDiskTables(stddisk* disk);
void SnapshotFreeAreas();
void ReadNtSerial(stddisk* disk);
void InvalidateAllDisks();
bool WriteBootCode(const uint8_t* source, stddisk* disk, bool keep_record);
void ClearHolderFlags();
void DetachAllVolumes(pv_computer* computer);

// Volume locks over a disk.
uint32_t CountUnlockedVolumes(stddisk* disk);
bool LockDiskVolumes(stddisk* disk, uint32_t flags, const std::atomic<uint8_t>* cancel, bool nested);
void UnlockDiskVolumes(stddisk* disk, uint32_t mode, holder* stop);
void UnlockAllVolumes(uint32_t mode, holder* stop);

// Puts every process-wide counter of the model back to its start value and deletes every
// computer, so one process can run many independent engine sessions.
void ResetComputerGlobals();
