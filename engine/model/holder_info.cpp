/*
 * Reaches a partition's information object through its holder's slot, and copies, frees or queries
 * it.
 */
#include "engine/model/holder_info.h"

#include "engine/model/holder.h"
#include "engine/common/types.h"

holder_info* HolderInfoOf(holder* h) {
  holder_info** slot = h ? h->GetInfoRecord() : nullptr;
  return slot ? *slot : nullptr;
}

// The whole record is assigned, so the object's own place and first tracked sector are saved
// before and put back after.
void CopyRecordToHolderInfo(holder_info* to, const partition_info& from) {
  simpledisk* disk = to->info.disk;
  uint32_t begin = to->info.begin;
  uint32_t size = to->info.size;
  uint32_t tracked0 = to->info.tracked[0];
  to->info = from;
  to->info.disk = disk;
  to->info.begin = begin;
  to->info.size = size;
  to->info.tracked[0] = tracked0;
}

void FreeHolderInfo(holder_info* info) { delete info; }

bool HolderIsFat12(const holder* h) {
  // The cast is needed because GetInfoRecord is not const; nothing is changed through it.
  const holder_info* info = HolderInfoOf(const_cast<holder*>(h));
  // The FAT processors mark a FAT12 file system with option bit 0.
  return info && info->info.fs == FS_FAT16 && (info->info.options & 1);
}
