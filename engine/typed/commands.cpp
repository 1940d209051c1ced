/*
 * Turns the menu commands' questions about the current selection into queries and commands on the
 * engine's numbered interface. No state is kept here: an answer reflects the engine at the moment
 * of the call, and failures come back as the engine's error code or kEngineNoHolder.
 */
#include "engine/typed/commands.h"

#include "engine/common/codes.h"
#include "engine/interface/interface.h"
#include "engine/typed/kept_state.h"

namespace {

using typed_detail::C;
using typed_detail::Q;
using typed_detail::Tell;

}  // namespace

EngineResult<bool> SelectedPartitionAwaitsFormat() {
  // Asked before the error, because the error read next is the one this question left.
  const uint32_t awaits = Q(ENGINE_FORMAT);
  if (const uint32_t error = Q(ENGINE_ERROR)) return EngineResult<bool>::failed(error);
  return {awaits != 0, 0};
}

EngineResult<SelectionBytes> ReadSelectionBytes() {
  if (!Q(ENGINE_HOLDER)) return EngineResult<SelectionBytes>::failed(kEngineNoHolder);
  SelectionBytes out;
  const uint64_t sector = Q(ENGINE_SECTOR_SIZE);
  // Widened before multiplying: sector 8388608 at 512 bytes is offset 4294967296, which 32 bits
  // cannot hold.
  out.offset = uint64_t{Q(ENGINE_BEGIN)} * sector;
  out.length = uint64_t{Q(ENGINE_SIZE)} * sector;
  out.diskName = typed_detail::Text16(Q(ENGINE_DISK_SYSNAME));
  return {out, 0};
}

bool CurrentDiskWritable() { return Q(ENGINE_DISK_IS_READ_WRITE) != 0; }

bool SelectedVolumeLocked() { return Q(ENGINE_LOCK) != 0; }

void UnlockSelectedVolume() { C(ENGINE_LOCK, 0); }

// The rebuild and the discard each push the selection and pop it back: what they do is the
// engine's own, not a walk of the caller's.
bool SettleSystemHeldVolume() {
  if (Q(ENGINE_IS_VOLUME) != 2 || Q(ENGINE_OS_UNLOCKED) != 0) return false;
  C(ENGINE_PUSH, ENGINE_ID);
  // Switching plan mode on and straight off again is what makes the engine rebuild the layout;
  // nothing is asked in between.
  C(ENGINE_OP_MODE, 1);
  C(ENGINE_OP_MODE, 0);
  C(ENGINE_POP, 0);
  if (Q(ENGINE_DISCARD_REDO) == 0) return false;
  C(ENGINE_PUSH, ENGINE_ID);
  C(ENGINE_DISCARD_REDO, 1);
  C(ENGINE_POP, 0);
  return true;
}

EngineResult<bool> RecheckSelectedVolume() { return Tell(ENGINE_CHECK, 1); }
