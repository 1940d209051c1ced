// libFuzzer target over the FAT open-and-check path: the input is the first sectors of a small
// in-memory disk, which is then opened by detection, read quickly, checked fully and labelled.
// Built only by run-fat-fuzz.
#include "bench/fuzz/volume_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzVolume(data, size, {FS_FAT16, FS_FAT32}, "FUZZED", 6);
  return 0;
}
