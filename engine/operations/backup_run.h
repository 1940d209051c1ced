#pragma once
// The backup run (code 80): the marked disks and partitions are handed, with their data, to an
// outside writer object, which stores them as it likes (the archive file of engine/archive/).
#include <cstdint>
#include <utility>
#include <vector>

#include "engine/model/archive_computer.h"

using sector_runs = std::vector<std::pair<uint64_t, uint64_t>>;

class backup_writer : public outside_object {
 public:
  // A disk: its 108-byte descriptor and the runs of its used sectors outside partitions (all
  // of them when the whole disk is backed up, else its table sectors), read from the disk.
  virtual resizer::Message AddDisk(const uint8_t* descriptor, stddisk* disk, const sector_runs& runs) = 0;
  // A partition of the disk added last: its 32-byte descriptor and its sectors. in_use tells
  // whether a file system on it was found in use (its volume locked for the run).
  virtual resizer::Message AddPartition(const uint8_t* descriptor, stddisk* disk, uint32_t begin, uint32_t size,
                                        bool in_use) = 0;
  virtual resizer::Message Finish() = 0;
};

// Code 80 with the writer's handle.
void RunBackup(uint32_t writer_handle);
// The runs of the disk's used sectors outside partitions: its tables, the boot loader space and
// the gaps below the last sector its layout uses.
sector_runs RunsOutsidePartitions(stddisk* d);
