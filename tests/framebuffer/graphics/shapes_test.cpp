// Filled ellipses, pies and convex polygons judged pixel by pixel against the shapes' equations:
// a pixel whose centre lies more than a pixel inside the ideal shape must be painted, one more
// than a pixel outside must not. Shapes are drawn with the inverting function on black, so a
// pixel drawn twice (a run repeated at a span joint) shows as unpainted.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "framebuffer/graphics/context.h"
#include "framebuffer/graphics/image.h"
#include "framebuffer/graphics/screen.h"

namespace {

constexpr int32_t kSide = 120;

struct Target {
  GrImage image;
  std::unique_ptr<GrContextI> c;
  Target() {
    grScreen = GrScreen{};
    grScreen.bytesPerPixel = 4;
    image.Init(kSide, kSide, 0);
    c.reset(GrCreateImageContext32(image));
    c->SetFunction(7);
  }
  ~Target() {
    c.reset();
    image.Free();
  }
  // Painted means inverted exactly once.
  bool Painted(int32_t x, int32_t y) const {
    uint32_t v;
    std::memcpy(&v, image.pixels + 4 * (y * kSide + x), 4);
    EXPECT_TRUE(v == 0 || v == 0xFFFFFFFF) << "pixel " << x << "," << y;
    return v != 0;
  }
};

// Runs of painted pixels in a row.
int Runs(const Target& t, int32_t y) {
  int runs = 0;
  for (int32_t x = 0; x < kSide; ++x)
    if (t.Painted(x, y) && (x == 0 || !t.Painted(x - 1, y))) ++runs;
  return runs;
}

struct Pie {
  int32_t x, y, w, h, start, extent;
};

// The pie is walked on the box one pixel inside the outline's box.
void JudgePie(const Pie& p) {
  Target t;
  t.c->FillArc(p.x, p.y, p.w, p.h, p.start, p.extent);
  const double X = p.x + 1, Y = p.y + 1, W = p.w - 1, H = p.h - 1;
  const double cx = X + (W - 1) / 2, cy = Y + (H - 1) / 2, a = W / 2, b = H / 2, r = std::min(a, b);
  const bool whole = p.extent >= 23040 || p.extent <= -23040;
  double s = p.start, e = p.start + p.extent;
  if (e < s) std::swap(s, e);
  int checked = 0;
  for (int32_t py = 0; py < kSide; ++py) {
    for (int32_t px = 0; px < kSide; ++px) {
      double u = (px - cx) / a, v = -(py - cy) / b;
      double f = std::sqrt(u * u + v * v);
      bool inEllipse = f < 1 - 1 / r, outEllipse = f > 1 + 1 / r;
      bool inWedge = true, outWedge = false;
      if (!whole) {
        if (std::hypot(px - cx, py - cy) < 2.5) continue;  // the angle means little at the centre
        double ang = std::atan2(v, u) * 11520 / M_PI;  // 64ths of a degree
        double d = 1.5 / (f * r) * 11520 / M_PI;
        auto within = [&](double lo, double hi) {
          for (double k = -2; k <= 2; ++k)
            if (ang + k * 23040 >= lo && ang + k * 23040 <= hi) return true;
          return false;
        };
        inWedge = within(s + d, e - d);
        outWedge = !within(s - d, e + d);
      }
      bool painted = t.Painted(px, py);
      if (inEllipse && inWedge) {
        ++checked;
        ASSERT_TRUE(painted) << "gap at " << px << "," << py << " in pie " << p.x << "," << p.y << "," << p.w << ","
                             << p.h << " " << p.start << "+" << p.extent;
      }
      if (outEllipse || outWedge) {
        ASSERT_FALSE(painted) << "stray pixel at " << px << "," << py << " in pie " << p.x << "," << p.y << "," << p.w
                              << "," << p.h << " " << p.start << "+" << p.extent;
      }
    }
  }
  if (whole) {
    for (int32_t py = 0; py < kSide; ++py) ASSERT_LE(Runs(t, py), 1) << "row " << py;
  }
  EXPECT_GT(checked, 0);
}

TEST(ShapesTest, FilledEllipsesMatchTheirEquation) {
  const int32_t sizes[][2] = {{10, 10}, {11, 11}, {40, 20}, {21, 57}, {100, 100}, {99, 36}, {6, 30}, {64, 9}};
  for (auto [w, h] : sizes) JudgePie({3, 5, w, h, 0, 23040});
}

TEST(ShapesTest, PiesMatchTheirWedge) {
  std::mt19937 rng(22);
  const int32_t sizes[][2] = {{60, 60}, {81, 51}, {40, 90}, {100, 70}};
  const int32_t fixed[][2] = {{0, 5760},  {1000, 3000}, {2000, 14000}, {-1000, -6000},
                              {5000, 800}, {17000, 9000}, {11000, -12000}, {300, 22000}};
  for (auto [w, h] : sizes) {
    for (auto [s, e] : fixed) JudgePie({4, 6, w, h, s, e});
    for (int i = 0; i < 12; ++i) {
      int32_t s = static_cast<int32_t>(rng() % 46080) - 23040, e = static_cast<int32_t>(rng() % 40000) - 20000;
      if (std::abs(e) < 400) continue;
      JudgePie({4, 6, w, h, s, e});
    }
  }
}

// Convex polygons from points on an ellipse, in either direction: pixel centres judged against
// each edge's line.
TEST(ShapesTest, ConvexPolygonsMatchTheirEdges) {
  std::mt19937 rng(2026);
  int judged = 0;
  for (int iter = 0; iter < 300; ++iter) {
    int n = 3 + static_cast<int>(rng() % 8);
    std::vector<double> angles(n);
    for (double& a : angles) a = (rng() % 36000) / 36000.0 * 2 * M_PI;
    std::sort(angles.begin(), angles.end());
    if (rng() % 2) std::reverse(angles.begin(), angles.end());
    double cx = 30 + rng() % 60, cy = 30 + rng() % 60, rx = 5 + rng() % 25, ry = 5 + rng() % 25;
    std::vector<GrPoint16> pts;
    for (double a : angles)
      pts.push_back({static_cast<int16_t>(std::lround(cx + rx * std::cos(a))), static_cast<int16_t>(std::lround(cy + ry * std::sin(a)))});
    // Signed area decides which side of each edge is inside.
    double area = 0;
    for (int i = 0; i < n; ++i) {
      const GrPoint16 &p = pts[i], &q = pts[(i + 1) % n];
      area += double(p.x) * q.y - double(q.x) * p.y;
    }
    if (std::abs(area) < 40) continue;
    // Rounding to whole pixels can dent the outline; only convex polygons are judged.
    std::vector<GrPoint16> corners;
    for (const GrPoint16& p : pts)
      if (corners.empty() || p.x != corners.back().x || p.y != corners.back().y) corners.push_back(p);
    bool convex = true;
    for (size_t i = 0; i < corners.size(); ++i) {
      const GrPoint16 &a = corners[i], &b = corners[(i + 1) % corners.size()], &c = corners[(i + 2) % corners.size()];
      double cross = double(b.x - a.x) * (c.y - b.y) - double(b.y - a.y) * (c.x - b.x);
      if ((area > 0 && cross < 0) || (area < 0 && cross > 0)) convex = false;
    }
    if (!convex) continue;
    ++judged;
    Target t;
    t.c->FillPolygon(pts.data(), static_cast<uint32_t>(n));
    std::string shape;
    for (const GrPoint16& p : pts) shape += " (" + std::to_string(p.x) + "," + std::to_string(p.y) + ")";
    for (int32_t py = 0; py < kSide; ++py) {
      ASSERT_LE(Runs(t, py), 1) << "iteration " << iter << " row " << py;
      for (int32_t px = 0; px < kSide; ++px) {
        double minDist = 1e9;
        for (int i = 0; i < n; ++i) {
          const GrPoint16 &p = pts[i], &q = pts[(i + 1) % n];
          double ex = q.x - p.x, ey = q.y - p.y, len = std::hypot(ex, ey);
          if (len == 0) continue;
          double d = ((px + 0.5 - p.x) * ey - (py + 0.5 - p.y) * ex) / len;
          minDist = std::min(minDist, area > 0 ? -d : d);
        }
        bool painted = t.Painted(px, py);
        if (minDist > 1.0) {
          ASSERT_TRUE(painted) << "gap at " << px << "," << py << " in" << shape;
        }
        if (minDist < -1.0) {
          ASSERT_FALSE(painted) << "stray pixel at " << px << "," << py << " in" << shape;
        }
      }
    }
  }
  EXPECT_GT(judged, 150);
}

}  // namespace
