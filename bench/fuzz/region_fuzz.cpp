// libFuzzer target over the region operations: the input is a program of rectangle and region
// operations on three regions; after each step the target must keep the band and span
// invariants and hold exactly the pixels of a brute-force model. Built only by run-graphics-fuzz.
#include <cstddef>
#include <cstdint>

#include "framebuffer/graphics/region.h"
#include "tests/support/pixel_set.h"

namespace {

using Grid = tabulon::test::PixelGrid<-8, 64>;  // every rectangle below lies inside
using Pixels = Grid::Pixels;

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

void Invariants(const GrRegion& r) {
  for (int32_t i = 0; i < r.Count(); ++i) {
    const GrBand& b = r.Band(i);
    Check(b.top < b.bottom);
    if (i > 0) Check(r.Band(i - 1).bottom == b.top);
    for (int32_t k = 0; k < b.count; ++k) {
      Check(b.spans[k].x0 < b.spans[k].x1);
      if (k > 0) Check(b.spans[k - 1].x1 <= b.spans[k].x0);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  GrRegion r[3];
  Pixels m[3];
  // Coordinates stay inside the model's grid after an offset of at most 3 each way.
  auto coord = [](uint8_t v) { return static_cast<int32_t>(v % 48) - 4; };
  for (; size >= 6; data += 6, size -= 6) {
    int a = data[0] % 3, b = (data[0] >> 2) % 3, op = (data[0] >> 4) % 8;
    GrRect q{coord(data[1]), coord(data[2]), coord(data[1]) + data[3] % 20, coord(data[2]) + data[4] % 20};
    switch (op) {
      case 0: r[a].AddRect(q), m[a] |= Grid::Of(q); break;
      case 1: r[a].SubtractRect(q), m[a] &= ~Grid::Of(q); break;
      case 2: r[a].IntersectRect(q), m[a] &= Grid::Of(q); break;
      case 3: r[a].Union(r[b]), m[a] |= m[b]; break;
      case 4: r[a].Subtract(r[b]), m[a] = a == b ? Pixels() : (m[a] & ~m[b]); break;
      case 5: r[a].Intersect(r[b]), m[a] &= m[b]; break;
      case 6: r[a].Copy(r[b]), m[a] = m[b]; break;
      default: {
        // A round trip keeps the pixels and the model's grid.
        int dx = data[5] % 7 - 3, dy = (data[5] >> 3) % 7 - 3;
        r[a].Offset(dx, dy);
        r[a].Offset(-dx, -dy);
      }
    }
    Invariants(r[a]);
    Check(Grid::Of(r[a]) == m[a]);
    Check(r[a].HasArea() == m[a].any());
  }
  return 0;
}
