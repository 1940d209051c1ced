// Regions: the documented shapes, then every operation against a brute-force pixel set on
// random rectangles.
#include "framebuffer/graphics/region.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>

#include "tests/support/pixel_set.h"

namespace {

// Writes bands as rows followed by their spans, all half-open, so a whole region compares as one
// string. A band without spans prints as empty braces, which keeps gaps visible.
std::string Dump(const GrRegion& r) {
  std::ostringstream s;
  for (int32_t i = 0; i < r.Count(); ++i) {
    const GrBand& b = r.Band(i);
    s << "[" << b.top << "," << b.bottom << "){";
    for (int32_t k = 0; k < b.count; ++k) s << (k ? "," : "") << "[" << b.spans[k].x0 << "," << b.spans[k].x1 << ")";
    s << "}";
  }
  return s.str();
}

// Bands sorted, non-empty and touching; spans sorted, non-empty, not overlapping.
void CheckInvariants(const GrRegion& r) {
  // A failed assertion in here returns from this helper only; the calling test goes on to its own
  // checks.
  for (int32_t i = 0; i < r.Count(); ++i) {
    const GrBand& b = r.Band(i);
    ASSERT_LT(b.top, b.bottom) << Dump(r);
    // Rows without pixels between two bands are held as a band with no spans, so each band must
    // start exactly where the one before it ended.
    if (i > 0) {
      ASSERT_EQ(r.Band(i - 1).bottom, b.top) << Dump(r);
    }
    for (int32_t k = 0; k < b.count; ++k) {
      ASSERT_LT(b.spans[k].x0, b.spans[k].x1) << Dump(r);
      if (k > 0) {
        // Equality is allowed because spans that touch, such as [0,10) and [10,20), are not
        // merged.
        ASSERT_LE(b.spans[k - 1].x1, b.spans[k].x0) << Dump(r);
      }
    }
  }
}

TEST(RegionTest, DocumentedShapes) {
  // Rectangles are added in the listed order and the subtraction comes last; an empty one changes
  // nothing. Order shows in the result: the same two stacked squares give one band when the lower
  // is added first and two when the upper is.
  struct Case {
    const char* what;
    std::vector<GrRect> add;
    GrRect subtract;
    const char* bands;
  } cases[] = {
      {"touching side by side stay two spans", {{0, 0, 10, 10}, {10, 0, 20, 10}}, {0, 0, 0, 0}, "[0,10){[0,10),[10,20)}"},
      {"a gap of rows is an empty band", {{0, 0, 10, 10}, {0, 20, 10, 30}}, {0, 0, 0, 0},
       "[0,10){[0,10)}[10,20){}[20,30){[0,10)}"},
      {"a band written before an equal one joins it", {{0, 10, 10, 20}, {0, 0, 10, 10}}, {0, 0, 0, 0}, "[0,20){[0,10)}"},
      {"a band appended after the last is not joined", {{0, 0, 10, 10}, {0, 10, 10, 20}}, {0, 0, 0, 0},
       "[0,10){[0,10)}[10,20){[0,10)}"},
      {"subtracting the middle", {{0, 0, 30, 30}}, {10, 10, 20, 20}, "[0,10){[0,30)}[10,20){[0,10),[20,30)}[20,30){[0,30)}"},
      {"an empty rectangle adds nothing", {{0, 0, 10, 10}, {5, 5, 5, 9}}, {3, 3, 3, 3}, "[0,10){[0,10)}"},
  };
  for (const Case& c : cases) {
    GrRegion r;
    for (const GrRect& a : c.add) r.AddRect(a);
    r.SubtractRect(c.subtract);
    EXPECT_EQ(Dump(r), c.bands) << c.what;
  }
}

TEST(RegionTest, EdgesBoundsAndEmptyRegions) {
  GrRegion r;
  r.AddRect({0, 0, 10, 10});
  r.AddRect({10, 0, 20, 10});
  EXPECT_TRUE(r.Contains(10, 5));
  EXPECT_FALSE(r.Contains(20, 5));
  EXPECT_FALSE(r.Contains(5, 10));
  GrRect b;
  r.GetBounds(b);
  EXPECT_EQ((std::vector<int>{b.x0, b.y0, b.x1, b.y1}), (std::vector<int>{0, 0, 20, 10}));

  r.SubtractRect({0, 0, 20, 10});  // bands without spans remain
  EXPECT_FALSE(r.HasArea());
  r.GetBounds(b);
  EXPECT_EQ((std::vector<int>{b.x0, b.y0, b.x1, b.y1}), (std::vector<int>{0, 0, 0, 0}));
  // Starting from 7 shows that the call writes zeros for a region without area instead of leaving
  // its arguments alone.
  int32_t x = 7, y = 7;
  r.GetFirstPoint(x, y);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);

  r.SetRect({0, 0, 10, 10});
  // Intersecting with a rectangle of no width drops the bands themselves, unlike the subtraction
  // above.
  r.IntersectRect({5, 5, 5, 20});
  EXPECT_EQ(r.Count(), 0);
  // The right edge 2 lies left of the left edge 3, which counts as empty.
  r.SetRect({3, 4, 2, 9});
  EXPECT_EQ(r.Count(), 0);

  r.SetRect({0, 0, 10, 10});
  // The region is its own operand here and below, so an operation must not lose its input while it
  // writes the result.
  r.Subtract(r);
  EXPECT_FALSE(r.HasArea());
  r.SetRect({0, 0, 10, 10});
  r.Union(r);
  r.Intersect(r);
  EXPECT_EQ(Dump(r), "[0,10){[0,10)}");
  r.Offset(5, 0);
  EXPECT_EQ(Dump(r), "[0,10){[5,15)}");
}

using Grid = tabulon::test::PixelGrid<-4, 36>;
using Pixels = Grid::Pixels;
// These must equal the arguments of Grid above, as the loops below pass every coordinate between
// them to Grid::Test.
constexpr int kLo = -4, kHi = 36;

// Random regions built from a few rectangles, combined by every operation; the result must be
// the set operation on the pixel model and keep the invariants.
TEST(RegionTest, OperationsMatchPixelModel) {
  // A fixed seed gives the same sequence on each run, so an iteration number in a failure message
  // can be reproduced.
  std::mt19937 rng(20261214);
  auto coord = [&] { return static_cast<int32_t>(rng() % 33); };
  auto rect = [&] {
    // Sizes run from 0 to 11, so some rectangles are empty and exercise that path as well.
    int32_t x0 = coord(), y0 = coord();
    return GrRect{x0, y0, x0 + static_cast<int32_t>(rng() % 12), y0 + static_cast<int32_t>(rng() % 12)};
  };
  auto build = [&](GrRegion& r, Pixels& p) {
    int n = 1 + rng() % 5;
    for (int i = 0; i < n; ++i) {
      GrRect q = rect();
      // About one step in four subtracts, possibly from a still empty region, which leaves holes
      // and bands without spans as input for the operations.
      if (rng() % 4 == 0) {
        r.SubtractRect(q);
        p &= ~Grid::Of(q);
      } else {
        r.AddRect(q);
        p |= Grid::Of(q);
      }
    }
  };
  for (int iter = 0; iter < 4000; ++iter) {
    GrRegion a, b;
    Pixels pa, pb;
    build(a, pa);
    build(b, pb);
    // Checking the operand first separates a fault in adding or subtracting rectangles from one in
    // the operation under test.
    ASSERT_EQ(Grid::Of(a), pa) << "build " << iter;
    int op = iter % 5;
    Pixels expect;
    switch (op) {
      case 0: a.Union(b), expect = pa | pb; break;
      case 1: a.Intersect(b), expect = pa & pb; break;
      case 2: a.Subtract(b), expect = pa & ~pb; break;
      // Moving a copy by (3, -2) and back must give the same pixels, which tests Copy and Offset
      // together, negative coordinates included.
      case 3: {
        GrRegion c;
        c.Copy(a);
        c.Offset(3, -2);
        c.Offset(-3, 2);
        a.Copy(c);
        expect = pa;
        break;
      }
      default: {
        GrRect q = rect();
        a.IntersectRect(q);
        expect = pa & Grid::Of(q);
      }
    }
    CheckInvariants(a);
    ASSERT_EQ(Grid::Of(a), expect) << "iteration " << iter << " operation " << op << ": " << Dump(a);
    GrRect bounds;
    a.GetBounds(bounds);
    // Each pixel of the model must lie inside the bounds; bounds that are too large would pass
    // this loop.
    for (int y = kLo; y < kHi; ++y)
      for (int x = kLo; x < kHi; ++x)
        if (Grid::Test(expect, x, y)) {
          ASSERT_TRUE(x >= bounds.x0 && x < bounds.x1 && y >= bounds.y0 && y < bounds.y1) << iter;
        }
    ASSERT_EQ(a.HasArea(), expect.any());
  }
}

}  // namespace
