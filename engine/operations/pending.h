#pragma once
// The pending-operation list: the engine's account of what the journal will do, one record per
// elementary disk operation with the partition as it is before and after it and the work it is
// expected to take. It is derived from the journal by every replay in plan mode and never
// edited by callers.
#include <cstdint>

#include "generic/partition_info.h"

class holder;
class stddisk;

// A copy of a holder as it stood when an operation planned it: what the holder answered for
// itself, its table state and its file-system information.
struct holder_snapshot {
  explicit holder_snapshot(holder* h);

  uint32_t id = 0;
  uint32_t start = 0;
  uint32_t length = 0;
  uint8_t index = 0;
  stddisk* disk = nullptr;
  uint32_t disk_number = 0;
  uint32_t sector_size = 512;
  uint64_t disk_speed = 1;
  uint32_t table_holders = 0;  // partition-table levels on the disk when the copy was made
  uint8_t letters[8];
  uint32_t letter_flags[8] = {};
  uint32_t numbers[3];
  uint32_t active = 0;
  uint32_t hidden = 0;
  uint32_t type = 0;
  partition_info info;
};

struct pending_operation {
  ~pending_operation();
  // Unlinks the record from the list and deletes it with its snapshots.
  void Free();

  pending_operation* next = nullptr;
  pending_operation* prev = nullptr;
  int32_t code = 0;
  holder_snapshot* before = nullptr;  // owned; null when there was no holder (a create)
  holder_snapshot* after = nullptr;   // owned; null when none remains (a delete)
  // Milliseconds, at least 1 unless a user-defined step set it. Summed in 64 bits: a wipe of a
  // large disk on a slow one passes 2^32 ms.
  uint64_t estimate = 1;
  // Set when a disk's speed was not measured yet as the estimate was made: the first query of
  // the estimate measures it and makes the estimate again (with planned_argument and argument).
  uint8_t estimate_unmeasured = 0;
  uint32_t planned_argument = 0;
  uint32_t argument = 0;
  uint32_t user_before = 0;
  uint32_t user_after = 0;
  uint32_t stamp = 0;
  // The journal id of the step mark whose replay planned the record; 0 outside a replay. One
  // queued step may plan several records (a conversion with its label, a wizard's neighbours).
  int32_t step = 0;
};

// The amounts of work an operation costs, in sectors: written and table sectors on the after
// side's disk, table and read sectors on the before side's disk, and backup sectors.
struct work_amounts {
  uint64_t write = 0, tables_after = 0, tables_before = 0, read = 0, backup = 0;
  uint64_t Total() const { return write + tables_after + tables_before + read + backup; }
};
work_amounts EstimateWorkAmounts(int32_t code, const holder_snapshot* before, const holder_snapshot* after,
                                 uint32_t argument, uint32_t extra);
uint64_t EstimateWork(int32_t code, const holder_snapshot* before, const holder_snapshot* after, uint32_t argument,
                      uint32_t extra);

// Appends a record; takes both snapshots. Only while plan_mode is not 0 (null otherwise, and
// the snapshots are freed).
pending_operation* PlanPendingOperation(int32_t code, holder_snapshot* before, holder_snapshot* after,
                                        uint32_t argument, uint32_t extra);
void FreePendingOperations();
// A detached copy of a record, snapshots included (for the journal's checkpoints).
pending_operation* CopyPendingOperation(const pending_operation& source);
// Appends a detached record to the list; the list takes it.
void AppendPendingOperation(pending_operation* p);
pending_operation* LastPendingOperation();
// Frees the list and marks the planned layout stale.
void ClearPendingOperations();
pending_operation* FirstPendingOperation();
uint32_t PendingOperationCount();

// The user-property word as the base layout left it (at the start and after a commit). Every
// replay starts from it, as from the tables read at the scan, so that each plan gives the
// user-defined steps the same values before them.
void SaveUserProperty();
void RestoreUserProperty();

// The interface's view while op_mode or backup_op_mode is on.
uint32_t QueryPendingOperation(uint32_t code);
// ENGINE_OP_NEXT: 0 selects the first record, anything else the next one.
void SelectPendingOperation(uint32_t value);
