#pragma once
// The partition operations: what each command that changes a partition or a disk does to the
// modelled layout (model mode), to the pending-operation list (plan mode, a replay of the
// journal) and to the disks (disk mode, the commit), with the checks of the information list.
#include <cstdint>

class holder;
class stddisk;
struct partition_info;

// Runs the command when it is one of these operations (or their list bookkeeping) and answers
// true; *result receives the command's answer (the check's success byte). False for any other
// code, which the caller handles.
bool RunPartitionOperation(uint32_t code, uint32_t value, uint32_t* result);

// The delete operation on one partition (a context's target is replaced through it).
void DeletePartitionHolder(holder* h);

// Engine-state queries kept by these parts (the pending-operation and information lists);
// false for any other code.
bool QueryOperationState(uint32_t code, uint32_t* value);
// A file-system value of a holder: from its information object, or with original on from the
// record read from the disk.
uint32_t QueryHolderFileSystem(holder* h, uint32_t code);
// The text-valued codes of a file-system record (label, serial, error text) as an answer handle;
// *handled is false for every other code.
uint32_t PartitionTextAnswer(const partition_info& info, uint32_t code, bool* handled);
// 1 when no partition of the disk needs its information checked.
uint32_t QueryDiskChecked(stddisk* d);

// Overwrites count sectors from first with passes passes; the last pass always writes zeros.
enum class wipe_result { done, failed, cancelled };
wipe_result WipeSectors(stddisk* disk, uint64_t first, uint64_t count, uint32_t passes);
