#pragma once
// The typed layer's own words with the engine's numbered door, and the frames it walks the engine
// in, so that no cursor state is left behind: what a walk selects goes again when its frame ends.
// For the typed layer's own sources only.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>

#include "engine/interface/interface.h"
#include "engine/typed/typed_engine.h"

namespace typed_detail {

inline uint32_t Q(uint32_t code) { return EngineQuery(code); }
inline uint32_t C(uint32_t code, uint32_t value) { return EngineCommand(code, value); }

// A text the engine answered, up to its first NUL.
inline std::string CText(uint32_t handle) {
  size_t length = 0;
  const auto* bytes = static_cast<const char*>(EngineTextBytes(handle, &length));
  return bytes ? std::string(bytes, strnlen(bytes, length)) : std::string();
}

// A UTF-16 text the engine answered, without its closing NULs.
inline std::u16string Text16(uint32_t handle) {
  size_t length = 0;
  const auto* units = static_cast<const char16_t*>(EngineTextBytes(handle, &length));
  if (!units) return std::u16string();
  length /= 2;
  while (length > 0 && units[length - 1] == 0) --length;
  return std::u16string(units, length);
}

// A command and the engine's word on it, read before any other question clears it.
inline EngineResult<bool> Tell(uint32_t code, uint32_t value) {
  EngineCommand(code, value);
  const uint32_t error = EngineQuery(ENGINE_ERROR);
  return error ? EngineResult<bool>::failed(error) : EngineResult<bool>{true, 0};
}

// The current holder's label bytes, zero-filled to the 64 a label may take.
inline std::string LabelBytes() {
  size_t length = 0;
  const auto* bytes = static_cast<const char*>(EngineTextBytes(Q(ENGINE_LABEL), &length));
  std::string out(64, '\0');
  if (bytes) out.replace(0, std::min<size_t>(length, 64), bytes, std::min<size_t>(length, 64));
  return out;
}

// The caller's selection and modes put back when the walk ends, whatever it selected: the modes
// by the value stack, the holder by its id once they stand again (a free area by its place). The
// walk itself is not recorded (ENGINE_TMP), so it must not run while a step is being recorded.
class KeptState {
 public:
  KeptState() : disk_(EngineQuery(ENGINE_CUR_DISK)), id_(EngineQuery(ENGINE_ID)) {
    // A free area has no id: it is found again by its first sector.
    if (!id_ && EngineQuery(ENGINE_HOLDER) && EngineQuery(ENGINE_IS_FREE)) freeBegin_ = EngineQuery(ENGINE_BEGIN);
    EngineCommand(ENGINE_PUSH, ENGINE_STACK_MARK);
    EngineCommand(ENGINE_PUSH, ENGINE_TMP);
    EngineCommand(ENGINE_TMP, 1);
  }
  ~KeptState() {
    EngineCommand(ENGINE_POP, ENGINE_STACK_MARK);
    if (EngineQuery(ENGINE_CUR_DISK) != disk_) EngineCommand(ENGINE_CUR_DISK, disk_);
    if (id_ && EngineQuery(ENGINE_ID) != id_) EngineCommand(ENGINE_ID, id_);
    if (!freeBegin_) return;
    const bool there = EngineQuery(ENGINE_HOLDER) && EngineQuery(ENGINE_IS_FREE) && EngineQuery(ENGINE_BEGIN) == *freeBegin_;
    if (!there) EngineCommand(ENGINE_FIND_INTERIOR, *freeBegin_);
  }
  KeptState(const KeptState&) = delete;
  KeptState& operator=(const KeptState&) = delete;

 private:
  uint32_t disk_, id_;
  std::optional<uint32_t> freeBegin_;
};

// The engine answers for the pending operations, not the layout, while its plan mode is on
// (ENGINE_OP_MODE, or ENGINE_BACKUP_OP_MODE for the backup run's); declared after the frame, it is
// switched off before the frame puts the caller's selection back.
class PlanMode {
 public:
  explicit PlanMode(uint32_t code = ENGINE_OP_MODE) : code_(code) { EngineCommand(code_, 1); }
  ~PlanMode() { EngineCommand(code_, 0); }
  PlanMode(const PlanMode&) = delete;
  PlanMode& operator=(const PlanMode&) = delete;

 private:
  uint32_t code_;
};

// The named values kept above a stack mark and popped back to it, the recording mode left as it
// is: a read that may run while a step is being built (whose recording must not stop).
class KeptValues {
 public:
  KeptValues(std::initializer_list<uint32_t> codes) {
    EngineCommand(ENGINE_PUSH, ENGINE_STACK_MARK);
    for (uint32_t code : codes) EngineCommand(ENGINE_PUSH, code);
  }
  ~KeptValues() { EngineCommand(ENGINE_POP, ENGINE_STACK_MARK); }
  KeptValues(const KeptValues&) = delete;
  KeptValues& operator=(const KeptValues&) = delete;
};

}  // namespace typed_detail
