#pragma once
// The file-system kind numbers: they index the processor factory table and are stored in the
// engine's records, so each keeps its value.
#include <cstdint>

enum fs_kind : int32_t {
  kFsNone = 0,
  kFsReiser = 1,
  kFsExt3 = 2,
  kFsExt2 = 3,
  kFsNtfs = 4,
  kFsFat16 = 5,
  kFsFat32 = 6,
  kFsSwap = 7,
};
