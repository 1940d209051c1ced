#pragma once
// The one way a part of the engine reaches the engine's state: the state block, the error value
// of the interface, the modes of a run and a drive letter's bit in a computer's free-letter
// word. Every part includes this instead of keeping copies of its own (two such copies once
// disagreed on the letter bit).
#include <cstdint>

#include "engine/common/context.h"

inline engine_state& St() { return EngineState(); }
inline void SetError(uint32_t error) { EngineState().error = error; }
// The journal is replayed to plan the pending operations (1) or a boot-time run (2).
inline bool PlanMode() { return EngineState().plan_mode != 0; }
// The commit runner carries the journal out on the disks.
inline bool DiskMode() { return EngineState().disk_mode != 0; }

// The word counts from C (bit 0), as the raw-disk library's set arrives shifted right by two;
// letters outside C..Z have no bit.
inline uint32_t DriveLetterBit(uint8_t letter) {
  return letter >= 'C' && letter <= 'Z' ? 1u << (letter - 'C') : 0;
}
