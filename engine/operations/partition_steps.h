#pragma once
// The steps of the partition operations, shared by the commands' dispatch (operations.cpp),
// the steps themselves (partition_steps.cpp), the disk copy (disk_copy.cpp) and the backup run's
// report of a failure (backup_run.cpp). Each acts on the current selection of the state block in
// the mode of the run (model, plan or disk mode).
#include <cstdint>
#include <vector>

#include "library/errors.h"

class holder;
class stddisk;

// A failed disk step goes to the application's message slot with the disk and holder it concerns
// (0 for none) and becomes the engine's last message; a cancel is kept but not reported.
void ReportStepFailure(uint32_t disk_number, uint32_t holder_id, uint32_t code, resizer::Message m);
// Outside tmp mode the volume is locked before its partition changes; false when the commit must
// stop the step (partition_steps.cpp says how each mode locks).
bool LockForChange(holder* h);
void RefuseLocked(holder* h, uint32_t code);
// Whether a step was refused for its volume's lock since the last call (the flag is cleared): the
// person answered the lock question, or the work waits for the boot-time run, so the refusal
// carries no message of its own and needs none.
bool TakeLockRefusal();
// The holder's letter chosen again: the wanted letter, else the first free one.
void UpdateHolderLetter(holder* h, bool disk_mode);
// Codes 2, 36, 41, 48 and 53 on the current holder.
void HolderOperation(uint32_t code, uint32_t value);
void DeletePartition();
void WipePartition(uint32_t passes);
std::vector<holder*> DiskPartitions(stddisk* d);
void ClearDisk(uint32_t passes, bool internal);
void CopyMasterBootRecord(uint32_t source_number);
void SetLbaMode(uint32_t on);
void LabelPartition(uint32_t text);
void CheckPartition();
// An archive's partitions are checked by its reader (code 88), never by the disk check.
bool NeedsItsCheck(holder* h);
uint32_t CheckDisk(stddisk* d, bool stop_on_cancel);
// The last sector + 1 a disk's layout uses.
uint64_t UsedExtentEnd(stddisk* d);
// Code 29: the current disk becomes a copy of the source disk (disk_copy.cpp).
void CopyDisk(uint32_t source_number);
