#pragma once
// What the GUI tests compare: the items a browser hands out and the engine's holders of a disk,
// each as (kind, begin, size), the engine's walked straight through the interface.
#include <memory>
#include <ostream>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "engine/interface/interface.h"
#include "gui/browser.h"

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

inline std::vector<std::unique_ptr<FXKBrowserItem>> Children(FXKPvBrowser& browser, const FXKBrowserItem* parent) {
  std::vector<std::unique_ptr<FXKBrowserItem>> out;
  std::unique_ptr<FXKIterator::iterator> it(browser.makeIterator(parent));
  for (; it->valid(); it->next()) out.emplace_back(it->current()->clone());
  return out;
}

inline std::vector<Seen> ItemsOfDisk(FXKPvBrowser& browser, const FXKBrowserItem* disk) {
  std::vector<Seen> out;
  for (auto& item : Children(browser, disk)) {
    auto* h = dynamic_cast<FXKPvHolder*>(item.get());
    EXPECT_NE(h, nullptr);
    if (h) out.push_back({h->kind(), h->begin, h->size});
  }
  return out;
}

// The engine's holders of a disk, walked straight through the interface, tables left out.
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
