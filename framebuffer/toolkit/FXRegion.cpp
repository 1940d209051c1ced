// The toolkit's region on the framebuffer: a holder of one graphics-layer region, never shared.
#include <fox-1.6/fx.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "framebuffer/graphics/region.h"

using namespace FX;

namespace {

// Wraps a heap-allocated graphics-layer region that each constructor makes and the destructor
// deletes, so copying a region copies its content and not the pointer. The compound operators
// change the held region in place; the binary ones apply them to a copy, and equality is worked
// out by subtraction. Polygons are turned into rectangles one pixel high before they are added.
GrRegion* Held(void* p) { return static_cast<GrRegion*>(p); }

// The far edges are exclusive: x 10 with w 5 gives x1 15 and covers pixels 10 to 14.
GrRect AsRect(FXint x, FXint y, FXint w, FXint h) { return GrRect{x, y, x + w, y + h}; }

// Scan conversion of a polygon at pixel centres: one band per row, spans from the crossings of
// the edges with the row's centre line under the even-odd or the winding rule.
void FillPolygon(GrRegion& out, const FXPoint* points, FXuint n, bool winding) {
  // Fewer than three points enclose nothing, and the region stays empty.
  if (!points || n < 3) return;
  FXint top = points[0].y, bottom = points[0].y;
  for (FXuint i = 1; i < n; ++i) {
    top = std::min<FXint>(top, points[i].y);
    bottom = std::max<FXint>(bottom, points[i].y);
  }
  struct Crossing {
    double x;
    int dir;
  };
  std::vector<Crossing> xs;
  for (FXint y = top; y < bottom; ++y) {
    const double cy = y + 0.5;
    xs.clear();
    for (FXuint i = 0; i < n; ++i) {
      const FXPoint& a = points[i];
      // The index wraps, so the last point joins the first and the caller need not repeat it.
      const FXPoint& b = points[(i + 1) % n];
      if (a.y == b.y) continue;
      const bool down = a.y < b.y;
      const double y0 = down ? a.y : b.y, y1 = down ? b.y : a.y;
      // Points have whole coordinates and cy ends in .5, so a row's centre line never passes
      // through a corner and no crossing is counted twice.
      if (cy < y0 || cy >= y1) continue;
      // The edge from (0,0) to (10,4) meets row 1, cy 1.5, at x 3.75.
      const double x = a.x + (cy - a.y) * (b.x - a.x) / static_cast<double>(b.y - a.y);
      xs.push_back({x, down ? 1 : -1});
    }
    std::sort(xs.begin(), xs.end(), [](const Crossing& l, const Crossing& r) { return l.x < r.x; });
    int count = 0;
    for (size_t i = 0; i + 1 < xs.size(); ++i) {
      // Where two loops of the same direction overlap, the winding count is 2 and the area is
      // filled; under even-odd it is a hole.
      count += winding ? xs[i].dir : 1;
      const bool inside = winding ? count != 0 : (count & 1) != 0;
      if (!inside) continue;
      // Pixels whose centre lies inside [x_i, x_i+1).
      const auto x0 = static_cast<int32_t>(std::ceil(xs[i].x - 0.5));
      // A centre exactly on the left crossing counts and one on the right does not: crossings 2.5
      // and 5.5 give pixels 2 to 4. Polygons sharing an edge thus do not both claim its pixels.
      const auto x1 = static_cast<int32_t>(std::ceil(xs[i + 1].x - 0.5));
      if (x0 < x1) out.AddRect(GrRect{x0, y, x1, y + 1});
    }
  }
}

}  // namespace

FXRegion::FXRegion() : region(new GrRegion) {}

FXRegion::FXRegion(const FXRegion& r) : region(new GrRegion) { Held(region)->Copy(*Held(r.region)); }

FXRegion::FXRegion(const FXRectangle& rect) : region(new GrRegion) {
  Held(region)->SetRect(AsRect(rect.x, rect.y, rect.w, rect.h));
}

FXRegion::FXRegion(FXint x, FXint y, FXint w, FXint h) : region(new GrRegion) {
  Held(region)->SetRect(AsRect(x, y, w, h));
}

FXRegion::FXRegion(const FXPoint* points, FXuint npoints, bool winding) : region(new GrRegion) {
  FillPolygon(*Held(region), points, npoints, winding);
}

FXRegion& FXRegion::operator=(const FXRegion& r) {
  if (this != &r) Held(region)->Copy(*Held(r.region));
  return *this;
}

bool FXRegion::empty() const { return !Held(region)->HasArea(); }

bool FXRegion::contains(FXint x, FXint y) const { return Held(region)->Contains(x, y); }

// As the X back end answers: true when the rectangle meets the region at all.
bool FXRegion::contains(FXint x, FXint y, FXint w, FXint h) const {
  GrRegion part;
  part.SetRect(AsRect(x, y, w, h));
  part.Intersect(*Held(region));
  return part.HasArea();
}

FXRectangle FXRegion::bounds() const {
  GrRect b{0, 0, 0, 0};
  // An empty region skips this and reports a rectangle of zeros.
  if (Held(region)->HasArea()) Held(region)->GetBounds(b);
  return FXRectangle(static_cast<FXshort>(b.x0), static_cast<FXshort>(b.y0), static_cast<FXshort>(b.x1 - b.x0),
                     static_cast<FXshort>(b.y1 - b.y0));
}

FXRegion& FXRegion::offset(FXint dx, FXint dy) {
  Held(region)->Offset(dx, dy);
  return *this;
}

// Compares the area covered, not how it is split into rectangles: the regions are equal when
// neither has anything left after the other is taken away.
bool FXRegion::operator==(const FXRegion& r) const {
  FXRegion a(*this);
  a -= r;
  FXRegion b(r);
  b -= *this;
  return a.empty() && b.empty();
}

bool FXRegion::operator!=(const FXRegion& r) const { return !(*this == r); }

FXRegion& FXRegion::operator+=(const FXRegion& r) {
  Held(region)->Union(*Held(r.region));
  return *this;
}

FXRegion& FXRegion::operator*=(const FXRegion& r) {
  Held(region)->Intersect(*Held(r.region));
  return *this;
}

FXRegion& FXRegion::operator-=(const FXRegion& r) {
  Held(region)->Subtract(*Held(r.region));
  return *this;
}

FXRegion& FXRegion::operator^=(const FXRegion& r) {
  // What only r covers must be taken before *this shrinks; afterwards the common part would no
  // longer be removed from t and would come back with the union.
  FXRegion t(r);
  t -= *this;
  *this -= r;
  *this += t;
  return *this;
}

// The work is done on a temporary copy, so neither operand changes.
FXRegion FXRegion::operator+(const FXRegion& r) const { return FXRegion(*this) += r; }
FXRegion FXRegion::operator*(const FXRegion& r) const { return FXRegion(*this) *= r; }
FXRegion FXRegion::operator-(const FXRegion& r) const { return FXRegion(*this) -= r; }
FXRegion FXRegion::operator^(const FXRegion& r) const { return FXRegion(*this) ^= r; }

void FXRegion::reset() { Held(region)->Clear(); }

FXRegion::~FXRegion() {
  Held(region)->Clear();
  delete Held(region);
}
