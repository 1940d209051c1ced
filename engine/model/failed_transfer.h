#pragma once
// The last transfer the engine gave up on: the disk that failed it (a disk taken out of the
// machine, a bad sector the user would not skip, a flush the disk refused), so that the error a
// step ends with can name it. Kept by value: the disk may be gone by the time it is read.
#include <cstdint>
#include <string>

struct failed_transfer {
  bool set = false;
  uint32_t disk_number = 0;
  std::u16string disk_name;
  int op = 0;           // kOpRead, kOpWrite or kOpFlush
  uint64_t sector = 0;  // the first sector that failed; 0 for a flush
};

const failed_transfer& LastFailedTransfer();
void ForgetFailedTransfer();
