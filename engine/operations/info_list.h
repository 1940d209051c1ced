#pragma once
// What the engine learned from the disks about each partition's file system. A record is made
// when a partition is first seen, refreshed at once, checked on demand, and survives rebuilds of
// the layout, so undo, redo and replays never read the disks again. A partition found at the
// same disk, first sector and (not larger) size meets its existing record again.
#include <cstdint>

#include "generic/partition_info.h"

class holder;
class stddisk;

struct partition_info_record {
  partition_info_record();

  // Checks the file system when it needs it. changed is set when the check ran through; nested
  // callers report the message themselves. A cancelled check answers null and changes nothing.
  resizer::Message Check(holder* h, bool* changed, bool nested);
  // The failure a recognised file system met when its information was read, which the record
  // keeps instead of being checked again; null when there is none or nothing was recognised (an
  // area of plain sectors). A step that needs the file system whole is refused with it.
  resizer::Message KeptFailure() const;

  partition_info info;
  int32_t disk_number = 0;
  uint8_t letters[8];
  uint32_t letter_flags[8] = {};
  uint32_t numbers[3];
  partition_info_record* next = nullptr;
  partition_info_record* prev = nullptr;
  holder* made_for = nullptr;  // archive partitions: the holder the record describes
  uint8_t in_use = 0;          // attached to a holder of the current layout
  int32_t checked_now = 0;
  uint64_t write_counter = 0;
};

struct info_record_list {
  partition_info_record* first = nullptr;
  partition_info_record* last = nullptr;
};

info_record_list& PartitionInfoList();
// Records join at the front.
void LinkInfoRecord(info_record_list& list, partition_info_record* record);
void UnlinkInfoRecord(partition_info_record* record);
// Unlinks and deletes every record of the list (and from the engine's list).
void FreePartitionInfoList(info_record_list& list);
uint32_t InfoRecordCount();

void CopyRecordTail(partition_info_record* to, const partition_info_record* from);
partition_info_record* FindInfoRecord(stddisk* disk, uint32_t begin, uint32_t size);
// The place is the holder's unless disk is given.
partition_info_record* GetOrCreateInfoRecord(holder* h, bool copy_tail, cancel_flag* cancel, stddisk* disk,
                                             uint32_t begin, uint32_t size);
// A new record for that place, read from the disk and linked into the list.
partition_info_record* MakeInfoRecord(holder* h, bool copy_tail, cancel_flag* cancel, stddisk* disk, uint32_t begin,
                                      uint32_t size);
// Refreshes the record with the holder's volume locked when it can be.
void RefreshLocked(partition_info_record* record, holder* h);
bool NeedsCheck(partition_info_record* record, holder* h);
void ClearInUseMarks();
void ClearCheckedNow();

// Attaches an information object to every partition that has none, making and refreshing the
// records the disks need. It measures no disk's speed: that waits for the first estimate.
void BuildPartitionInfos(bool copy_tail);
// Reads sectors at random places of the disk until its speed is known.
void MeasureDiskSpeed(stddisk* disk);
// Measures every opened disk not measured (nor tried) yet, all at once (one thread per disk).
void MeasureDiskSpeeds();
// The disk's speed for an estimate (bytes per second, at least 1). The first call for a disk
// not measured yet measures it with every other such disk, side by side: about half a second
// paid by the first estimate asked for (a pending operation's duration, the disk's speed)
// instead of by every start.
uint64_t MeasuredDiskSpeed(stddisk* disk);
// Starts measuring, on a thread of its own, the disks not measured yet, for when the program has
// nothing else to do (its window idle): the first estimate then finds the speeds known. The
// thread reads only while the engine is free and gives way to any engine call; it never runs
// beside a commit.
void MeasureSpeedsInBackground();
// Ends that measurement (at its next read at most) and waits for it.
void StopBackgroundMeasure();
// Whether a type lets the running system give the partition a drive letter by itself.
bool TypeCarriesLetter(uint8_t type);
