/*
 * Keeps the process-wide list of computers, each with its own disk list, and the counters that
 * number computers, disks and partitions. NextDisk joins the disk lists into one walk, on which
 * the scans for snapshots, flags, cache invalidation and unlocking are built. Table trees are
 * copied and freed here, while their analysis goes through a function that must be registered with
 * SetLayoutAnalysis before AnalyseModelLayout can succeed. Volume locking over a disk works as a
 * unit: when it fails or is cancelled, the volumes already locked are unlocked again.
 */
#include "engine/model/computer.h"
#include "engine/model/layout_seam.h"

#include <cstring>

#include "library/intrusive_list.h"
#include "engine/model/disk.h"
#include "engine/model/holder.h"
#include "engine/common/codes.h"
#include "engine/common/hooks.h"
#include "engine/common/state.h"

namespace {

pv_computer* computers_first = nullptr;
pv_computer* computers_last = nullptr;
uint32_t computer_id_counter = 1;
uint32_t disk_number_counter = 0;
// Ids advance by 2 before they are handed out, so the first read id is 219 and the first operation
// id 220. The odd and even starts keep the two series from ever sharing an id; a value put back
// into the operation counter must therefore be even.
uint32_t read_id_counter = 217;
uint32_t operation_id_counter = 218;
uint32_t saved_operation_id_counter = 218;
pv_computer* the_local_computer = nullptr;
// Set once by the table layer at the program's start; no reset clears it.
constinit layout_analysis layout_analyser = nullptr;

}  // namespace

pv_computer::pv_computer() {
  // An id is not reused when its computer is deleted; numbering starts over only in
  // ResetComputerGlobals.
  id = computer_id_counter++;
  LinkNodeAfter(computers_first, computers_last, computers_last, this);
}

// Members of a derived class are already destroyed when this runs. A class whose disks depend on
// such members must empty the disk list in its own destructor, as archive_computer does.
pv_computer::~pv_computer() {
  for (stddisk* d = disks_first; d; d = d->next) FreeDiskTables(d);
  UnlinkNode(computers_first, computers_last, this);
  // Last disk first, so each one gives its number back to the counter.
  while (disks_last) {
    stddisk* d = disks_last;
    disks_last = d->prev;
    delete d;
  }
  disks_first = nullptr;
}

void pv_computer::AppendDisk(stddisk* disk) {
  disk->computer = this;
  LinkNodeAfter(disks_first, disks_last, disks_last, disk);
}

pv_computer* GetLocalComputerBase() { return the_local_computer; }
void SetLocalComputerBase(pv_computer* computer) { the_local_computer = computer; }
// The null test matters while no local computer is set: without it a null argument would equal the
// null pointer and count as local.
bool IsLocalComputer(const pv_computer* computer) { return computer && computer == the_local_computer; }

pv_computer* GetComputerList() { return computers_first; }

pv_computer* NextComputer(pv_computer* computer, ComputerPredicate predicate) {
  for (pv_computer* c = computer ? computer->next : computers_first; c; c = c->next)
    if (!predicate || predicate(c)) return c;
  return nullptr;
}

pv_computer* FindComputerById(uint32_t id) {
  for (pv_computer* c = computers_first; c; c = c->next)
    if (c->id == id) return c;
  return nullptr;
}

void DeleteComputers(ComputerPredicate predicate) {
  for (pv_computer* c = computers_first; c;) {
    // Read before the delete, because the destructor unlinks and frees c.
    pv_computer* following = c->next;
    if (!predicate || predicate(c)) delete c;
    c = following;
  }
  // The sorted list must not keep pointing at holders that went with their computer.
  BuildSortedHolders();
}

bool CanCreateOnAnyComputer() {
  for (pv_computer* c = computers_first; c; c = c->next)
    if (c->can_create) return true;
  return false;
}

// One level only: a second save overwrites the first.
void SaveFreeLetters() {
  for (pv_computer* c = computers_first; c; c = c->next) c->saved_free_letters = c->free_letters;
}

void RestoreFreeLetters() {
  for (pv_computer* c = computers_first; c; c = c->next) c->free_letters = c->saved_free_letters;
}

// Null starts the walk at the first disk of all computers. After a computer's last disk it goes on
// to the next computer that has disks; a disk without a computer ends the walk once its own next
// is null.
stddisk* NextDisk(stddisk* disk) {
  if (disk && disk->next) return disk->next;
  pv_computer* c = disk ? (disk->computer ? disk->computer->next : nullptr) : computers_first;
  for (; c; c = c->next)
    if (c->disks_first) return c->disks_first;
  return nullptr;
}

stddisk* FindDiskByNumber(uint32_t number) {
  // TakeDiskNumber starts at 1, so 0 stands for no disk.
  if (number == 0) return nullptr;
  for (stddisk* d = NextDisk(nullptr); d; d = NextDisk(d))
    if (d->number == number) return d;
  return nullptr;
}

stddisk* FindFirstBiosDisk(stddisk* disk) {
  if (!disk || !disk->has_bios_number || !disk->computer) return nullptr;
  // 0x80 is the BIOS number of the first hard disk. Only the given disk's own computer is
  // searched.
  for (stddisk* d = disk->computer->disks_first; d; d = d->next)
    if (d->has_bios_number && d->bios_number == 0x80) return d;
  return nullptr;
}

uint32_t TakeDiskNumber() { return ++disk_number_counter; }

void ReturnDiskNumber(uint32_t number) {
  // Only the highest number can be taken back. With 1, 2 and 3 handed out, returning 3, 2, 1
  // brings the counter to 0; returning 1 first changes nothing, and after 3 and 2 the counter
  // rests at 1, so the next disk gets 2.
  if (number == disk_number_counter && disk_number_counter > 0) --disk_number_counter;
}

uint32_t NextReadId() { return read_id_counter += 2; }
uint32_t NextOperationId() { return operation_id_counter += 2; }
uint32_t OperationIdCounter() { return operation_id_counter; }
void SetOperationIdCounter(uint32_t value) { operation_id_counter = value; }
void SaveOperationIdCounter() { saved_operation_id_counter = operation_id_counter; }
void RestoreOperationIdCounter() { operation_id_counter = saved_operation_id_counter; }
uint32_t GetSavedOperationIdCounter() { return saved_operation_id_counter; }
void SetSavedOperationIdCounter(uint32_t value) { saved_operation_id_counter = value; }

void CaptureBaselineTree(stddisk* disk) {
  disk->SaveState();
  table_holder** current = disk->GetTableTreeSlot();
  table_holder** baseline = disk->GetBaselineTreeSlot();
  // An existing baseline is kept, so repeated calls preserve the tree of the first capture until
  // FreeDiskTables drops it.
  if (current && baseline && *current && !*baseline) *baseline = CloneTree(*current, disk);
}

void FreeDiskTables(stddisk* disk) {
  disk->FreeTableTree();
  table_holder** current = disk->GetTableTreeSlot();
  table_holder** baseline = disk->GetBaselineTreeSlot();
  if (current && baseline && *baseline) {
    *current = *baseline;
    *baseline = nullptr;
    // FreeTableTree works on the current slot, so the baseline was moved there for this second
    // call to free it too.
    disk->FreeTableTree();
  }
}

void SetLayoutAnalysis(layout_analysis analyse) { layout_analyser = analyse; }

bool AnalyseModelLayout(pv_computer* computer, stddisk* disk, uint32_t mode) {
  // Without the table layer's analysis the model's trees would go unchecked and unwritten while
  // the change looked done: the start did not hand the parts over, and the change is refused.
  if (!layout_analyser) {
    SetError(kEngineNotConnected);
    return false;
  }
  return layout_analyser(computer, disk, mode);
}

void SnapshotFreeAreas() {
  for (stddisk* d = NextDisk(nullptr); d; d = NextDisk(d)) {
    holder_list snapshot = FreeSnapshotList(d);
    // The previous snapshot goes first, so a repeated call replaces it instead of adding to it.
    // The entries are separate copies, which later changes to the live holders do not touch.
    DeleteAllHolders(snapshot);
    for (holder* h = d->holders_first; h; h = h->next) {
      if (!h->IsFree()) continue;
      auto* copy = new holder(h->start, h->length);
      copy->index = h->index;
      copy->disk = d;
      AppendHolder(snapshot, copy);
    }
  }
}

void ReadNtSerial(stddisk* disk) {
  uint8_t* buf = GetSectorBuffer();
  uint32_t done = 0;
  uint32_t serial = 0;
  // The serial lies little-endian at bytes 440 to 443: 78 56 34 12 gives 0x12345678. A failed read
  // or a sector too short to hold it stores 0. The top byte is widened first because shifting a
  // value of 0x80 or more by 24 would overflow int.
  if (disk->Io(kOpRead, 0, buf, 1, &done) && disk->sector_size >= 444)
    serial = buf[440] | buf[441] << 8 | buf[442] << 16 | uint32_t{buf[443]} << 24;
  disk->SetNtSerial(serial);
  CallRescanHook(0);
}

void InvalidateAllDisks() {
  for (stddisk* d = NextDisk(nullptr); d; d = NextDisk(d)) d->Io(kOpInvalidate, 0, nullptr, 0, nullptr);
}

bool WriteBootCode(const uint8_t* source, stddisk* disk, bool keep_record) {
  uint8_t* buf = GetSectorBuffer();
  uint32_t done = 0;
  if (!disk->Io(kOpRead, 0, buf, 1, &done)) return false;
  // The sector was read first so that the bytes past the copy survive, above all the partition
  // table at 446. The shorter copy also keeps bytes 426 to 445, among them the serial that
  // ReadNtSerial takes from 440.
  std::memcpy(buf, source, keep_record ? 426 : 446);
  return disk->Io(kOpWrite, 0, buf, 1, &done);
}

void ClearHolderFlags() {
  for (stddisk* d = NextDisk(nullptr); d; d = NextDisk(d)) {
    d->flag = 0;
    for (holder* h = d->holders_first; h; h = h->next) h->mark = 0;
  }
}

void DetachAllVolumes(pv_computer* computer) {
  for (stddisk* d = computer->disks_first; d; d = d->next) {
    for (holder* h = d->holders_first; h; h = h->next) h->DetachVolume();
    ForEachTreePartition(d, [](partition_holder* h) {
      h->DetachVolume();
      return true;
    });
  }
}

uint32_t CountUnlockedVolumes(stddisk* disk) {
  uint32_t count = 0;
  ForEachTreePartition(disk, [&](partition_holder* h) {
    if (h->GetLockState() == 0) ++count;
    return true;
  });
  return count;
}

// Bit 0 of flags makes a failed lock end the series; without it failures are passed over and the
// answer can still be true. A nested call leaves the wait counters to its caller, who must have
// set them up.
bool LockDiskVolumes(stddisk* disk, uint32_t flags, const std::atomic<uint8_t>* cancel, bool nested) {
  uint32_t* wait = GetWaitCounters();
  if (!nested) {
    wait[0] = 0;
    wait[1] = CountUnlockedVolumes(disk);
  }
  // A cancelled series ends like a failed lock: what it locked is let go and the answer is
  // false, so the caller never takes a half-locked disk for a locked one.
  holder* stopped = nullptr;
  bool cancelled = false;
  ForEachTreePartition(disk, [&](partition_holder* h) {
    if (cancel && *cancel) {
      stopped = h;
      cancelled = true;
      return false;
    }
    if (!h->LockVolume(flags) && (flags & 1)) {
      stopped = h;
      return false;
    }
    return true;
  });
  if (!cancelled && cancel && *cancel) cancelled = true;  // cancelled while the last one locked
  if (!nested) {
    CallWaitHook(0, wait[1], wait[1]);
    wait[0] = wait[1] = 0;
  }
  if (stopped || cancelled) {
    // With bit 0 set, bit 1 is dropped for the unlock, so flags 3 unlock with mode 1, while flags
    // 2 stay 2. If the cancel came after the last volume, stopped is null and the whole disk is
    // unlocked.
    uint32_t mode = (flags & 1) ? flags & ~uint32_t{2} : flags;
    UnlockDiskVolumes(disk, mode, stopped);
    return false;
  }
  return true;
}

void UnlockDiskVolumes(stddisk* disk, uint32_t mode, holder* stop) {
  ForEachTreePartition(disk, [&](partition_holder* h) {
    // The walk visits partitions in the order LockDiskVolumes used, so ending at stop unlocks just
    // those before it. A null stop matches none, and all are unlocked.
    if (h == stop) return false;
    h->UnlockVolume(mode);
    return true;
  });
}

void UnlockAllVolumes(uint32_t mode, holder* stop) {
  for (stddisk* d = NextDisk(nullptr); d; d = NextDisk(d)) UnlockDiskVolumes(d, mode, stop);
}

void ResetComputerGlobals() {
  DeleteComputers(nullptr);
  // DeleteComputers does not clear this pointer itself, and it must not keep the address of a
  // deleted computer.
  the_local_computer = nullptr;
  computer_id_counter = 1;
  disk_number_counter = 0;
  read_id_counter = 217;
  operation_id_counter = 218;
  saved_operation_id_counter = 218;
}
