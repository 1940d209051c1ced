/*
 * Answers the program's separate questions to the engine: C sends a code with a value, Q reads one
 * back, and the results leave as plain structs. The functions that move the engine's selection
 * open a kept frame first and read inside it. ReadDiskFindings goes over the numbers DiskNumbers
 * gives, and the two pending-list reads share one wrapper. PrepareCommit belongs before
 * CommitQueuedSteps, which reads the outcome straight after the commit.
 */
#include "engine/typed/program_facts.h"

#include <algorithm>

#include "engine/common/codes.h"
#include "engine/common/types.h"
#include "engine/interface/interface.h"
#include "engine/typed/kept_state.h"

namespace {

using typed_detail::C;
using typed_detail::CText;
using typed_detail::KeptState;
using typed_detail::KeptValues;
using typed_detail::PlanMode;
using typed_detail::Q;
using typed_detail::Text16;

// What `read` answers with the partition of that id selected; the recording mode is kept.
template <typename Read>
auto ReadPartition(uint32_t id, Read read) -> EngineResult<decltype(read())> {
  KeptValues kept{ENGINE_COMPUTER, ENGINE_CUR_DISK, ENGINE_HOLDER};
  C(ENGINE_ID, id);
  if (!Q(ENGINE_HOLDER)) return EngineResult<decltype(read())>::failed(kEngineNoHolder);
  // read() runs before kept ends, so it still sees the selected partition.
  return {read(), 0};
}

// The cursor over the unusable paths is an index the engine answers as the path's number, so it
// is set back to none by hand rather than through the value stack.
std::vector<UnusableDisk> UnusableDisks() {
  std::vector<UnusableDisk> out;
  for (uint32_t i = 1;; ++i) {
    // With two unusable paths, indexes 1 and 2 answer their numbers and index 3 answers 0, which
    // ends the loop.
    C(ENGINE_UNUSABLE, i);
    const uint32_t number = Q(ENGINE_UNUSABLE);
    if (number == 0) break;
    out.push_back({number, CText(Q(ENGINE_UNUSABLE_PATH)), CText(Q(ENGINE_UNUSABLE_REASON))});
  }
  C(ENGINE_UNUSABLE, 0);
  return out;
}

// What `read` answers over the pending list's layout. The engine builds it by replaying the
// steps, whose selections then stand: the caller's comes back by the frame.
template <typename Read>
auto OverQueuedSteps(Read read) {
  // Locals end in reverse order: read() has answered by then, mode goes first and kept last.
  KeptState kept;
  PlanMode mode;
  return read();
}

}  // namespace

EngineResult<uint32_t> PartitionLetter(uint32_t id) {
  return ReadPartition(id, [] {
    const uint32_t letter = Q(ENGINE_LETTER);
    return letter >= 'A' && letter <= 'Z' ? letter : 0;
  });
}

EngineResult<std::u16string> PartitionPath(uint32_t id) {
  return ReadPartition(id, [] { return Text16(Q(ENGINE_PATH)); });
}

EngineResult<StartFindings> ReadStartFindings() {
  if (!Q(ENGINE_COMPUTER)) return EngineResult<StartFindings>::failed(kEngineNoComputer);
  EngineResult<StartFindings> out;
  out.value.status = Q(ENGINE_COMPUTER_STATUS);
  // A computer whose disks were not read is still an ok() answer; the reason is in status and the
  // other fields keep their defaults.
  if (out.value.status != 0) return out;
  out.value.disks = Q(ENGINE_DISKS);
  out.value.unusable = UnusableDisks();
  return out;
}

void CloseStartedComputer() { C(ENGINE_CLOSE_COMPUTER, 0); }

std::vector<DiskFindings> ReadDiskFindings() {
  std::vector<DiskFindings> out;
  // Listed before the walk, because DiskNumbers uses the current disk as its own cursor.
  const std::vector<uint32_t> numbers = DiskNumbers();
  KeptState kept;
  for (uint32_t number : numbers) {
    C(ENGINE_CUR_DISK, number);
    DiskFindings d;
    d.number = number;
    d.shownNumber = Q(ENGINE_DISK_NUM);
    d.sectorSize = Q(ENGINE_SECTOR_SIZE);
    // Widened before the addition, so 0xFFFFFFFF gives 4294967296 and does not wrap to 0.
    d.tableSectors = uint64_t{Q(ENGINE_DISK_SIZE1)} + 1;
    d.sectors = uint64_t{Q(ENGINE_DISK_SECTORS_HIGH)} << 32 | Q(ENGINE_DISK_SECTORS);
    d.untrusted = Q(ENGINE_DISK_UNSUP) != 0;
    C(ENGINE_HOLDER, 0);
    for (C(ENGINE_NEXT_DISK, 0); Q(ENGINE_HOLDER); C(ENGINE_NEXT_DISK, 0)) {
      const uint32_t errors = Q(ENGINE_STRUCT_ERRS);
      // Both bits are needed: a first sector that only lacks the signature may simply be blank.
      if (Q(ENGINE_IS_MBR) && (errors & kHolderNoSignature) && (errors & kHolderNotBlank)) d.foreignFirstSector = true;
      if (Q(ENGINE_IS_PARTITION) && (errors & kHolderPastEnd)) d.partitionsPastEnd = true;
    }
    out.push_back(d);
  }
  return out;
}

uint32_t QueuedStepCount() {
  return OverQueuedSteps([] { return Q(ENGINE_OP_LEN); });
}

std::vector<uint32_t> QueuedStepDisks() {
  return OverQueuedSteps([] {
    std::vector<uint32_t> disks;
    C(ENGINE_PUSH, ENGINE_OP_PART);
    for (C(ENGINE_OP_NEXT, 0); Q(ENGINE_OP_NEXT) == 1; C(ENGINE_OP_NEXT, 1)) {
      for (uint32_t part : {0u, 1u}) {
        C(ENGINE_OP_PART, part);
        const uint32_t disk = Q(ENGINE_DISK);
        // 0 is no disk; steps naming disks 2, 1 and 2 again give {2, 1}.
        if (disk != 0 && std::find(disks.begin(), disks.end(), disk) == disks.end()) disks.push_back(disk);
      }
    }
    return disks;
  });
}

uint32_t PrepareCommit() {
  KeepVolumesLockedBetweenSteps(false);
  // The value is 1 here, while DiscardRedoSteps sends 0, so the two calls are not interchangeable.
  C(ENGINE_DISCARD_REDO, 1);
  return Q(ENGINE_NEED_REBOOT_BEFORE);
}

CommitOutcome CommitQueuedSteps() {
  EngineCommit();
  CommitOutcome out;
  out.error = Q(ENGINE_ERROR);
  if (out.error) out.message = Q(ENGINE_RESIZER_ERROR);
  return out;
}
