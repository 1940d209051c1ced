#pragma once
// What the program asks of the engine beside its views: the drive name of a partition a hook names
// by its id, what the start found of the disks, the queued steps' count and disks, and the commit
// with its outcome as a value. Each walk leaves the caller's selection as it was.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/typed/typed_engine.h"

// A partition's drive letter in the letter scheme in force ('A'..'Z'), 0 when it has none; and the
// running system's name of its volume (empty for none), which names a volume without a letter. The
// hooks ask these on the engine's thread while a step may be being recorded: the recording mode is
// kept. Fail with kEngineNoHolder for an id no holder has.
EngineResult<uint32_t> PartitionLetter(uint32_t id);
EngineResult<std::u16string> PartitionPath(uint32_t id);

// A path named as a disk that is none: the disk number it keeps, the path and why (UTF-8).
struct UnusableDisk {
  uint32_t number = 0;
  std::string path, reason;
};

// What the start found of the computer it opened.
struct StartFindings {
  // 0: its disks were read; else why not (1 the modules not found, 2 not initialised, 3 no
  // exclusive access, any other no access to the disks).
  uint32_t status = 0;
  uint32_t disks = 0;                  // the usable disks; read where the status is 0
  std::vector<UnusableDisk> unusable;  // in the order of their numbers; read where the status is 0
};
// Fails with kEngineNoComputer when the start opened no computer.
EngineResult<StartFindings> ReadStartFindings();
// Closes the computer the start opened, when its findings leave nothing to work on.
void CloseStartedComputer();

// What a person would otherwise have to guess about a disk.
struct DiskFindings {
  uint32_t number = 0;  // the engine's disk number
  uint32_t shownNumber = 0;
  uint32_t sectorSize = 0;
  uint64_t tableSectors = 0;  // the sectors its tables can address (1: a disk of one sector)
  uint64_t sectors = 0;       // the whole disk, which may pass both 2^32 and what the tables address
  bool untrusted = false;     // its tables are not trusted: it is shown and never written
  // Its first sector holds data without a table's signature: shown as empty, and a table written
  // there overwrites that data.
  bool foreignFirstSector = false;
  bool partitionsPastEnd = false;  // an entry runs past the disk's last sector
};
// The current computer's disks in the engine's order; empty without a computer.
std::vector<DiskFindings> ReadDiskFindings();

// The queued steps as the pending list shows them, and the disks they work on (a copy's source
// and target), each once, in the order the steps first name them.
uint32_t QueuedStepCount();
std::vector<uint32_t> QueuedStepDisks();

// Readies the queued steps for a commit: each locks its volumes again, and the steps to redo go
// (the layout built again). Answers how many of them wait for a restart of the machine first.
uint32_t PrepareCommit();

// What became of a commit.
struct CommitOutcome {
  uint32_t error = 0;  // the engine's error (kEngine*) once it ended; 0 when every step was done
  // The message code of the operation that failed (34: it was cancelled); 0 with an error when a
  // step was postponed to the boot-time run.
  uint32_t message = 0;
  bool ok() const { return error == 0; }
};
// Carries the queued steps out on the disks: on the worker that runs the commit, whose outcome is
// read there before any other call clears it.
CommitOutcome CommitQueuedSteps();
