#pragma once
// The brute-force model that region tests and the region fuzzer judge by: the pixels of a square
// grid [Lo, Hi) x [Lo, Hi) as a bit set.
#include <algorithm>
#include <bitset>

#include "framebuffer/graphics/region.h"

namespace tabulon::test {

template <int Lo, int Hi>
struct PixelGrid {
  static constexpr int kSide = Hi - Lo;
  using Pixels = std::bitset<kSide * kSide>;

  static bool Test(const Pixels& p, int x, int y) { return p.test((y - Lo) * kSide + (x - Lo)); }

  static Pixels Of(const GrRegion& r) {
    Pixels p;
    for (int y = Lo; y < Hi; ++y)
      for (int x = Lo; x < Hi; ++x)
        if (r.Contains(x, y)) p.set((y - Lo) * kSide + (x - Lo));
    return p;
  }

  static Pixels Of(const GrRect& r) {
    Pixels p;
    for (int y = std::max<int>(r.y0, Lo); y < std::min<int>(r.y1, Hi); ++y)
      for (int x = std::max<int>(r.x0, Lo); x < std::min<int>(r.x1, Hi); ++x) p.set((y - Lo) * kSide + (x - Lo));
    return p;
  }
};

}  // namespace tabulon::test
