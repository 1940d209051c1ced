#pragma once
// The file-system kind numbers: they index the processor factory table and are stored in the
// engine's records, so each keeps its value.
#include <cstdint>

enum fs_kind : int32_t {
  FS_NONE = 0,
  FS_REISERFS = 1,
  FS_EXT3 = 2,
  FS_EXT2 = 3,
  FS_NTFS = 4,
  FS_FAT16 = 5,  // FAT12 as well
  FS_FAT32 = 6,
  FS_LINUXSWAP = 7,
};
