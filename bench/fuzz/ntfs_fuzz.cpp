// libFuzzer target over the NTFS open, check and label paths: the input is the start of a small
// in-memory disk, which is opened by detection, checked quickly and fully, and labelled.
// Built only by run-ntfs-fuzz.
#include "bench/fuzz/volume_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzVolume(data, size, {FS_NTFS}, "F\0U\0Z\0Z\0", 8);  // the label is UTF-16
  return 0;
}
