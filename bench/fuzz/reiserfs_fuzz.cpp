// libFuzzer target over the ReiserFS open, tree walk, check and label paths: the input is a small
// in-memory disk without its journal, which is then opened by detection, checked quickly and fully,
// and labelled. Built only by run-reiserfs-fuzz.
#include "bench/fuzz/volume_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The seeds' journal takes blocks 18 to 529 (its header is block 530): the input is blocks 0 to
  // 17 and then block 530 on, the journal's zeros in between. A superblock the fuzzer changes may
  // still place the journal or the tree anywhere on the disk.
  constexpr size_t kBlock = 4096;
  FuzzVolume(data, size, {FS_REISERFS}, "FUZZED", 6, {8192, 18 * kBlock, 512 * kBlock});
  return 0;
}
