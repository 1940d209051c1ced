#pragma once
// The plain records the stand-in library keeps of its machine (volume extents, the processes
// holding a volume, a drive's request counts, a table re-read, a letter given to a place). The
// library's parts share them; the test controls (platform/testing/glacis_test_knobs.h) hand
// them to tests under the same names.
#include <cstdint>
#include <string>
#include <vector>

namespace glacis_machine {

struct Extent {
  uint32_t drive = 0;
  uint64_t start = 0;
  uint64_t length = 0;
};

// One process holding files open on a volume, as gsGetVolumeOpenedFiles lists it.
struct HoldingProcess {
  uint32_t pid = 0;
  std::vector<std::u16string> files;
};

struct Counters {
  uint64_t reads = 0, writes = 0;                  // successful requests
  uint64_t sectors_read = 0, sectors_written = 0;
  uint64_t failed_reads = 0, failed_writes = 0;    // refused or failed requests on a valid handle
  uint64_t flushes = 0;                            // successful flushes of a writable drive
  uint64_t zeroings = 0, sectors_zeroed = 0;       // the writes above that were zero-range requests
};

struct Invalidation {
  uint32_t drive = 0;
  bool with_layout = false;
  std::vector<uint8_t> layout;  // the layout's bytes as handed over
};

// A letter given by gsSetVolumeLetterEx to a place where no volume was.
struct PlaceLetter {
  uint32_t drive = 0;
  uint64_t start = 0, length = 0;
  char letter = 0;
};

}  // namespace glacis_machine
