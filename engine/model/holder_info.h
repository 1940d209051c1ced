#pragma once
// The information object of a partition: its file system as the engine models it, the record
// read from the disk for it, the parameters and the pending type, letter and flags an operation
// gave it.
#include <cstdint>

#include "generic/partition_info.h"

class holder;
struct partition_info_record;

struct holder_info {
  partition_info info;                     // disk, begin and size are the holder's own
  partition_info_record* record = nullptr;  // null while nothing is on the disk yet
  fs_params params;
  uint8_t bigend = 0;
  uint8_t type = 0;
  uint8_t boot_record = 0;
  uint32_t user_data = 0;
  uint8_t from_archive = 0;
  uint8_t letter = 0;
  uint8_t letter_set = 0;
  uint8_t mark = 0;
};

// The holder's information object, or null (free areas, tables, partitions not yet described).
holder_info* HolderInfoOf(holder* h);
// Takes a record's file-system values but keeps the object's own place and first tracked sector.
void CopyRecordToHolderInfo(holder_info* to, const partition_info& from);
// Deletes the object; the list record it points to is the list's and stays.
void FreeHolderInfo(holder_info* info);
// Whether the partition's file-system record says FAT12; supplied by the file-system records.
bool HolderIsFat12(const holder* h);
