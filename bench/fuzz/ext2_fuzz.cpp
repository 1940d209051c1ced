// libFuzzer target over the ext2 and ext3 open, check and label paths: the input is the start of a
// small in-memory disk, which is opened by detection as each kind, checked quickly and fully, and
// labelled. Built only by run-ext2-fuzz.
#include "bench/fuzz/volume_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzVolume(data, size, {FS_EXT2, FS_EXT3}, "FUZZED", 6);
  return 0;
}
