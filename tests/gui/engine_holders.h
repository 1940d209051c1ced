#pragma once
// The engine's holders of a disk as the views should show them, walked straight through the
// interface: a judge for the browser's items and the graph's cells.
#include <cstdint>
#include <ostream>
#include <tuple>
#include <vector>

#include "engine/common/codes.h"
#include "engine/interface/interface.h"
#include "gui/browser_item.h"

namespace tabulon::test {

struct Seen {
  int32_t kind;
  uint64_t begin;
  uint64_t size;
  bool operator==(const Seen& o) const { return std::tie(kind, begin, size) == std::tie(o.kind, o.begin, o.size); }
};

inline std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << "{kind " << s.kind << " at " << s.begin << " size " << s.size << "}";
}

// The holders of the disk in disk order, the table levels left out.
inline std::vector<Seen> EngineHolders(uint32_t disk) {
  std::vector<Seen> out;
  EngineCommand(ENGINE_CUR_DISK, disk);
  EngineCommand(ENGINE_SORT_DISK, disk);
  EngineCommand(ENGINE_HOLDER, 0);
  for (EngineCommand(ENGINE_NEXT_DISK, 0); EngineQuery(ENGINE_HOLDER); EngineCommand(ENGINE_NEXT_DISK, 0)) {
    if (EngineQuery(ENGINE_IS_TABLE)) continue;
    int32_t kind = KIND_OTHER;
    if (EngineQuery(ENGINE_IS_PARTITION))
      kind = EngineQuery(ENGINE_PRIMARY) ? KIND_PRIMARY : KIND_LOGICAL;
    else if (EngineQuery(ENGINE_IS_FREE) && !EngineQuery(ENGINE_DISK_UNSUP))
      kind = KIND_UNALLOCATED;
    out.push_back({kind, EngineQuery(ENGINE_BEGIN), EngineQuery(ENGINE_SIZE)});
  }
  return out;
}

}  // namespace tabulon::test
