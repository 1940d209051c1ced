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
#include "tests/gui/engine_holders.h"
#include "tests/support/disk_image.h"
#include "tests/support/temp_dir.h"

namespace tabulon::test {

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
