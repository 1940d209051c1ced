// libFuzzer target over the NTFS open, check and label paths: the input is the start of a small
// in-memory disk, which is opened by detection, checked quickly and fully, and labelled.
// Built only by run-ntfs-fuzz.
#include "bench/fuzz/volume_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The seeds are 2 MiB volumes whose 4 KiB blocks 321 to 510 are unused, whatever the cluster
  // size: the input is blocks 0 to 320 and then block 511 on (the backup boot sector), zeros in
  // between, so that each input carries 40% fewer bytes.
  constexpr size_t kBlock = 4096;
  FuzzVolume(data, size, {FS_NTFS}, "F\0U\0Z\0Z\0", 8, {8192, 321 * kBlock, 190 * kBlock});  // the label is UTF-16
  return 0;
}
