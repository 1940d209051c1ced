#pragma once
// The disk the window benchmarks measure: three primaries and 56 logical partitions made by
// sfdisk, brought to 60 logicals by steps queued in the engine, so the views show on-disk and
// pending partitions together.
#include <cstdint>
#include <string>
#include <utility>

#include "engine/interface/interface.h"

namespace tabulon::bench {

constexpr int kLogicalsOnDisk = 56;
constexpr int kLogicals = 60;

// The sfdisk script of the disk as made.
inline std::string LogicalsOnDisk() {
  std::string script = "label: dos\n";
  for (int i = 0; i < 3; ++i) script += "size=4096, type=83\n";
  script += "type=5\n";
  for (int i = 0; i < kLogicalsOnDisk; ++i) script += "size=4096, type=83\n";
  return script;
}

// Begin of the last free area of disk 1, or 0.
inline uint32_t LastFreeBegin() {
  uint32_t begin = 0;
  EngineCommand(ENGINE_CUR_DISK, 1);
  EngineCommand(ENGINE_HOLDER, 0);
  for (EngineCommand(ENGINE_NEXT_DISK, 0); EngineQuery(ENGINE_HOLDER); EngineCommand(ENGINE_NEXT_DISK, 0))
    if (EngineQuery(ENGINE_IS_FREE)) begin = EngineQuery(ENGINE_BEGIN);
  return begin;
}

// Queues the creation of a logical partition at the start of disk 1's last free area, its step
// named name.
inline void QueueLogical(uint32_t name) {
  const uint32_t begin = LastFreeBegin();
  EngineCommand(ENGINE_FLUSH, 0);
  EngineCommand(ENGINE_PUSH, ENGINE_STACK_MARK);
  EngineCommand(ENGINE_PUSH, ENGINE_TMP);
  EngineCommand(ENGINE_TMP, 0);
  EngineCommand(ENGINE_OP_MARK, name);
  EngineCommand(ENGINE_CUR_DISK, 1);
  for (auto [code, value] : {std::pair<uint32_t, uint32_t>{ENGINE_CREATE, 0}, {ENGINE_FS, 0}, {ENGINE_PRIMARY, 0},
                             {ENGINE_BEGIN, begin}, {ENGINE_SIZE, 16065}})
    EngineCommand(code, value);
  EngineCommand(ENGINE_POP, ENGINE_STACK_MARK);
  EngineCommand(ENGINE_FLUSH, 0);
}

}  // namespace tabulon::bench
