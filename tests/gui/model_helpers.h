#pragma once
// What the GUI tests compare: the items a browser hands out and the engine's holders of a disk,
// each as (kind, begin, size), the engine's walked straight through the interface.
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "engine/interface/interface.h"
#include "gui/browser.h"
#include "tests/support/disk_image.h"
#include "tests/support/temp_dir.h"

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

inline std::string TwentyLogicals() {
  std::string s = "label: dos\nstart=2048, type=5\n";
  for (int i = 0; i < 20; ++i) s += "size=2048, type=83\n";
  return s;
}

// The layouts the model is checked over: one sfdisk script per disk, the partitions they hold, and
// whether the engine marks the first disk unsupported.
struct ModelLayout {
  const char* name;
  std::vector<std::string> scripts;
  size_t partitions;
  bool unsupported;
};

inline std::vector<ModelLayout> ModelLayouts() {
  const std::string four =
      "label: dos\nstart=2048, size=4096, type=83\nsize=4096, type=7\nsize=4096, type=c\nsize=4096, type=82\n";
  return {
      {"empty disk", {"label: dos\n"}, 0, false},
      {"four primaries", {four}, 4, false},
      {"twenty logicals", {TwentyLogicals()}, 20, false},
      {"gpt disk", {"label: gpt\nstart=2048, size=4096\n"}, 1, true},
      {"two disks", {four, "label: dos\nstart=4096, size=8192, type=83\n"}, 5, false},
  };
}

// The layout's images, 64 MiB each, in disk order.
inline std::vector<std::string> LayoutImages(const TempDir& dir, const ModelLayout& l) {
  std::vector<std::string> images;
  for (size_t i = 0; i < l.scripts.size(); ++i)
    images.push_back(MakeImage(dir, std::string(l.name) + std::to_string(i) + ".img", {64ull << 20, l.scripts[i], {}}));
  return images;
}

}  // namespace tabulon::test
