// The toolkit's regions over the graphics layer's: construction, set operations, equality by
// covered pixels, bounds, offsets and polygons.
#include <fox-1.6/fx.h>
#include <gtest/gtest.h>

#include <set>
#include <utility>

using namespace FX;

namespace {

using Pixels = std::set<std::pair<int, int>>;

// The scan starts at -2, so pixels at small negative coordinates are seen too, such as row -1 in
// the offset test. Anything left of or above -2, or at w or h and beyond, goes unnoticed, so
// expected shapes must fit inside that window.
Pixels Covered(const FXRegion& r, int w = 40, int h = 40) {
  Pixels s;
  for (int y = -2; y < h; ++y)
    for (int x = -2; x < w; ++x)
      if (r.contains(x, y)) s.insert({x, y});
  return s;
}

Pixels Box(int x, int y, int w, int h) {
  Pixels s;
  for (int j = y; j < y + h; ++j)
    for (int i = x; i < x + w; ++i) s.insert({i, j});
  return s;
}

// Takes its first set by value, so the insertion changes a copy and the caller's set stays as it
// was.
Pixels Join(Pixels a, const Pixels& b) {
  a.insert(b.begin(), b.end());
  return a;
}

TEST(FXRegionTest, RectanglesAndEmptiness) {
  EXPECT_TRUE(FXRegion().empty());
  EXPECT_TRUE(FXRegion(3, 3, 0, 5).empty());
  // A negative height counts as empty, just as a zero width does.
  EXPECT_TRUE(FXRegion(3, 3, 5, -1).empty());
  FXRegion r(10, 20, 30, 40);
  EXPECT_FALSE(r.empty());
  const FXRectangle b = r.bounds();
  EXPECT_EQ(b.x, 10);
  EXPECT_EQ(b.y, 20);
  EXPECT_EQ(b.w, 30);
  EXPECT_EQ(b.h, 40);
  EXPECT_TRUE(r.contains(10, 20));
  // The right and bottom edges are exclusive: 10 + 30 = 40 and 20 + 40 = 60, so (39, 59) is the
  // last pixel inside.
  EXPECT_TRUE(r.contains(39, 59));
  EXPECT_FALSE(r.contains(40, 59));
  EXPECT_FALSE(r.contains(39, 60));
  EXPECT_EQ(Covered(FXRegion(FXRectangle(2, 3, 4, 5))), Box(2, 3, 4, 5));
  const FXRectangle none = FXRegion().bounds();
  EXPECT_EQ(none.w, 0);
  EXPECT_EQ(none.h, 0);
}

TEST(FXRegionTest, SetOperationsCoverTheRightPixels) {
  const FXRegion a(0, 0, 10, 10), b(5, 0, 10, 10);
  struct Case {
    const char* what;
    FXRegion result;
    Pixels expect;
  } cases[] = {
      {"union", a + b, Box(0, 0, 15, 10)},
      {"intersection", a * b, Box(5, 0, 5, 10)},
      {"difference", a - b, Box(0, 0, 5, 10)},
      {"symmetric difference", a ^ b, Join(Box(0, 0, 5, 10), Box(10, 0, 5, 10))},
  };
  for (const Case& k : cases) EXPECT_EQ(Covered(k.result), k.expect) << k.what;
  FXRegion c(a);
  c ^= b;
  EXPECT_EQ(Covered(c), Join(Box(0, 0, 5, 10), Box(10, 0, 5, 10)));
  // The operands are left alone and copies are deep.
  EXPECT_EQ(Covered(a), Box(0, 0, 10, 10));
  FXRegion d(a);
  d -= a;
  EXPECT_TRUE(d.empty());
  EXPECT_FALSE(a.empty());
}

TEST(FXRegionTest, EqualityIsByCoveredPixels) {
  // Two 10x5 rows against a 4-wide and a 6-wide column: both cover the same 10x10 square, though
  // they were put together from different rectangles.
  FXRegion strips(0, 0, 10, 5);
  strips += FXRegion(0, 5, 10, 5);
  FXRegion columns(0, 0, 4, 10);
  columns += FXRegion(4, 0, 6, 10);
  EXPECT_TRUE(strips == columns);
  EXPECT_FALSE(strips != columns);
  columns += FXRegion(10, 0, 1, 1);
  EXPECT_FALSE(strips == columns);
  EXPECT_TRUE(FXRegion() == FXRegion(5, 5, 0, 0));
}

TEST(FXRegionTest, OffsetResetAndAssignment) {
  FXRegion r(0, 0, 3, 2);
  r.offset(5, -1);
  EXPECT_EQ(Covered(r), Box(5, -1, 3, 2));
  FXRegion s;
  s = r;
  // Clearing the source after the assignment shows that s holds its own pixels.
  r.reset();
  EXPECT_TRUE(r.empty());
  EXPECT_EQ(Covered(s), Box(5, -1, 3, 2));
}

TEST(FXRegionTest, RectangleContainmentMeansAnyOverlap) {
  const FXRegion r(10, 10, 10, 10);
  EXPECT_TRUE(r.contains(12, 12, 2, 2));
  // Columns and rows 5 to 10 meet the region in the single pixel (10, 10); the next box ends at 9
  // and the last begins at 20, so both only touch the edge.
  EXPECT_TRUE(r.contains(5, 5, 6, 6));
  EXPECT_FALSE(r.contains(0, 0, 10, 10));
  EXPECT_FALSE(r.contains(20, 10, 5, 5));
}

TEST(FXRegionTest, PolygonsByPixelCentresAndFillRule) {
  const FXPoint square[] = {{2, 2}, {6, 2}, {6, 5}, {2, 5}};
  EXPECT_EQ(Covered(FXRegion(square, 4)), Box(2, 2, 4, 3));
  // A right triangle: row y keeps the pixels whose centre lies left of the hypotenuse.
  const FXPoint triangle[] = {{0, 0}, {4, 0}, {0, 4}};
  // The centre of pixel (x, y) is at (x + 0.5, y + 0.5), and the hypotenuse is x + y = 4, so a
  // pixel is in when x + y < 3. Pixel (3, 0) has its centre exactly on the line and is left out.
  EXPECT_EQ(Covered(FXRegion(triangle, 3)), Pixels({{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {0, 2}}));
  // A square drawn twice around the same way: a hole under even-odd, full under winding.
  const FXPoint twice[] = {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0}, {4, 0}, {4, 4}, {0, 4}};
  EXPECT_TRUE(FXRegion(twice, 8, false).empty());
  EXPECT_EQ(Covered(FXRegion(twice, 8, true)), Box(0, 0, 4, 4));
  // Two points enclose no area, so the result is an empty region.
  EXPECT_TRUE(FXRegion(square, 2).empty());
}

}  // namespace
