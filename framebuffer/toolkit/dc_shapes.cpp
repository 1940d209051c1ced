// Wide and dashed lines, concave and self-crossing polygons as pixel spans, then one region.
#include "framebuffer/toolkit/dc_shapes.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace tabulon::toolkit {

namespace {

// Beyond this ratio of miter length to half the line width a miter becomes a bevel: the window
// system's limit, an angle of about 11 degrees between the segments.
constexpr double kMiterLimit = 10.43;

struct Crossing {
  double x;
  int direction;
};

// The dash list as it runs: the element in use, how much of it is left, whether it is drawn.
class DashWalk {
 public:
  explicit DashWalk(const LinePen& pen) : dashes_(pen.dashes) {
    if (dashes_.empty() || std::all_of(dashes_.begin(), dashes_.end(), [](uint8_t d) { return d == 0; })) {
      dashes_.assign(1, 1);  // a list without length draws solid
      solid_ = true;
    }
    double period = 0;
    for (uint8_t d : dashes_) period += d;
    if (dashes_.size() % 2) period *= 2;
    left_ = dashes_[0];
    Advance(std::fmod(static_cast<double>(pen.dashOffset), period));
  }
  bool On() const { return solid_ || count_ % 2 == 0; }
  double Left() const { return left_; }
  void Advance(double length) {
    while (length > 0) {
      if (length < left_) {
        left_ -= length;
        return;
      }
      length -= left_;
      Next();
    }
    if (left_ <= 0) Next();
  }

 private:
  void Next() {
    do {
      ++count_;
      left_ = dashes_[count_ % dashes_.size()];
    } while (left_ <= 0);
  }
  std::vector<uint8_t> dashes_;
  bool solid_ = false;
  size_t count_ = 0;
  double left_ = 0;
};

ShapePoint Along(ShapePoint a, ShapePoint b, double t) { return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t}; }

// The pixels of a thin line (width 0 or 1), one per step along its longer axis, each step one
// unit of the dash list.
void ThinSegment(const LinePen& pen, ShapePoint a, ShapePoint b, bool last, DashWalk& walk, ShapeSpans& dashes,
                 ShapeSpans& gaps) {
  const int32_t x1 = static_cast<int32_t>(std::lround(a.x)), y1 = static_cast<int32_t>(std::lround(a.y));
  const int32_t x2 = static_cast<int32_t>(std::lround(b.x)), y2 = static_cast<int32_t>(std::lround(b.y));
  const int32_t dx = std::abs(x2 - x1), dy = std::abs(y2 - y1), sx = x1 < x2 ? 1 : -1, sy = y1 < y2 ? 1 : -1;
  const int32_t steps = std::max(dx, dy) + (last ? 1 : 0);
  int32_t x = x1, y = y1, err = dx - dy;
  for (int32_t i = 0; i < steps; ++i) {
    if (walk.On()) dashes.Add(y, x, x + 1);
    else if (pen.style == 2) gaps.Add(y, x, x + 1);
    walk.Advance(1);
    const int32_t e2 = 2 * err;
    if (e2 > -dy) {
      err -= dy;
      x += sx;
    }
    if (e2 < dx) {
      err += dx;
      y += sy;
    }
  }
}

// One wide piece from a to b, with the cap capA at a and capB at b (CAP_BUTT adds nothing).
void WidePiece(const LinePen& pen, ShapePoint a, ShapePoint b, int capA, int capB, ShapeSpans& out) {
  const double h = pen.width / 2.0, len = std::hypot(b.x - a.x, b.y - a.y);
  if (len == 0) {
    if (capA == 2) out.Disc(a, h);
    if (capA == 3) out.Polygon({{a.x - h, a.y - h}, {a.x + h, a.y - h}, {a.x + h, a.y + h}, {a.x - h, a.y + h}}, false);
    return;
  }
  const double ux = (b.x - a.x) / len, uy = (b.y - a.y) / len;
  const double nx = -uy * h, ny = ux * h;
  const double ea = capA == 3 ? h : 0, eb = capB == 3 ? h : 0;
  const ShapePoint p{a.x - ux * ea, a.y - uy * ea}, q{b.x + ux * eb, b.y + uy * eb};
  out.Polygon({{p.x + nx, p.y + ny}, {q.x + nx, q.y + ny}, {q.x - nx, q.y - ny}, {p.x - nx, p.y - ny}}, false);
  if (capA == 2) out.Disc(a, h);
  if (capB == 2) out.Disc(b, h);
}

// The corner between a wide segment arriving at p along (ux, uy) and one leaving along (vx, vy).
void Join(const LinePen& pen, ShapePoint p, double ux, double uy, double vx, double vy, ShapeSpans& out) {
  const double h = pen.width / 2.0;
  if (pen.join == 1) {
    out.Disc(p, h);
    return;
  }
  const double cross = ux * vy - uy * vx;
  if (std::fabs(cross) < 1e-9) return;  // straight on, or straight back
  // The outer side is left of the path when it turns right, and the other way round.
  const double side = cross > 0 ? -1 : 1;
  const ShapePoint a{p.x - uy * h * side, p.y + ux * h * side}, b{p.x - vy * h * side, p.y + vx * h * side};
  if (pen.join == 0) {
    // The miter tip: where the outer edges of both segments meet.
    const double t = ((b.x - a.x) * vy - (b.y - a.y) * vx) / cross;
    const ShapePoint m{a.x + ux * t, a.y + uy * t};
    if (std::hypot(m.x - p.x, m.y - p.y) <= kMiterLimit * h) {
      out.Polygon({p, a, m, b}, false);
      return;
    }
  }
  out.Polygon({p, a, b}, false);
}

}  // namespace

void ShapeSpans::Add(int32_t y, int32_t x0, int32_t x1) {
  if (x0 < x1) rows_[y].push_back(GrSpan{x0, x1});
}

void ShapeSpans::Polygon(const std::vector<ShapePoint>& points, bool winding) {
  const size_t n = points.size();
  if (n < 3) return;
  double top = points[0].y, bottom = points[0].y;
  for (const ShapePoint& p : points) {
    top = std::min(top, p.y);
    bottom = std::max(bottom, p.y);
  }
  std::vector<Crossing> xs;
  for (int32_t y = static_cast<int32_t>(std::ceil(top)); y < bottom; ++y) {
    xs.clear();
    for (size_t i = 0; i < n; ++i) {
      const ShapePoint a = points[i], b = points[(i + 1) % n];
      if (a.y == b.y) continue;
      // An edge holds the rows from its upper end up to, not including, its lower end.
      const bool down = b.y > a.y;
      const double y0 = down ? a.y : b.y, y1 = down ? b.y : a.y;
      if (y < y0 || y >= y1) continue;
      xs.push_back({a.x + (y - a.y) * (b.x - a.x) / (b.y - a.y), down ? 1 : -1});
    }
    std::sort(xs.begin(), xs.end(), [](const Crossing& l, const Crossing& r) { return l.x < r.x; });
    int inside = 0;
    for (size_t i = 0; i + 1 < xs.size(); ++i) {
      inside = winding ? inside + xs[i].direction : inside ^ 1;
      if (inside != 0)
        Add(y, static_cast<int32_t>(std::ceil(xs[i].x)), static_cast<int32_t>(std::ceil(xs[i + 1].x)));
    }
  }
}

void ShapeSpans::Disc(ShapePoint c, double r) {
  if (r <= 0) return;
  for (int32_t y = static_cast<int32_t>(std::ceil(c.y - r)); y < c.y + r; ++y) {
    const double d = std::sqrt(std::max(0.0, r * r - (y - c.y) * (y - c.y)));
    Add(y, static_cast<int32_t>(std::ceil(c.x - d)), static_cast<int32_t>(std::ceil(c.x + d)));
  }
}

void ShapeSpans::ToRegion(GrRegion& out) const {
  out.Clear();
  std::vector<GrSpan> band, row;
  int32_t bandTop = 0, bandBottom = 0;
  auto flush = [&] {
    for (const GrSpan& s : band) out.AddRect(GrRect{s.x0, bandTop, s.x1, bandBottom});
  };
  for (const auto& [y, spans] : rows_) {
    row = spans;
    std::sort(row.begin(), row.end(), [](const GrSpan& l, const GrSpan& r) { return l.x0 < r.x0; });
    size_t k = 0;
    for (size_t i = 1; i < row.size(); ++i) {
      if (row[i].x0 <= row[k].x1) row[k].x1 = std::max(row[k].x1, row[i].x1);
      else row[++k] = row[i];
    }
    row.resize(row.empty() ? 0 : k + 1);
    const bool same = y == bandBottom && row.size() == band.size() &&
                      std::equal(row.begin(), row.end(), band.begin(),
                                 [](const GrSpan& l, const GrSpan& r) { return l.x0 == r.x0 && l.x1 == r.x1; });
    if (same) {
      bandBottom = y + 1;
      continue;
    }
    flush();
    band = row;
    bandTop = y;
    bandBottom = y + 1;
  }
  flush();
}

void StrokePolyline(const LinePen& pen, const std::vector<ShapePoint>& points, bool closed, ShapeSpans& dashes,
                    ShapeSpans& gaps) {
  if (points.empty()) return;
  DashWalk walk(pen);
  const size_t segments = closed ? points.size() : points.size() - 1;
  if (points.size() == 1) {
    WidePiece(pen, points[0], points[0], pen.cap, pen.cap, dashes);
    return;
  }
  if (pen.width <= 1) {
    for (size_t i = 0; i < segments; ++i) {
      // Inner points belong to the segment that leaves them; the last point is drawn unless the
      // cap says not to, or the path closes on it.
      const bool last = i + 1 == segments && !closed && pen.cap != 0;
      ThinSegment(pen, points[i], points[(i + 1) % points.size()], last, walk, dashes, gaps);
    }
    return;
  }
  const bool dashed = pen.style != 0;
  for (size_t i = 0; i < segments; ++i) {
    const ShapePoint a = points[i], b = points[(i + 1) % points.size()];
    const double len = std::hypot(b.x - a.x, b.y - a.y);
    if (!dashed) {
      // Caps only where an open path ends; joins fill the corners between segments.
      const int capA = !closed && i == 0 ? pen.cap : 1, capB = !closed && i + 1 == segments ? pen.cap : 1;
      WidePiece(pen, a, b, capA, capB, dashes);
    } else {
      // Every dash has the pen's caps.
      double done = 0;
      while (done < len) {
        const double step = std::min(walk.Left(), len - done);
        const bool on = walk.On();
        if (on || pen.style == 2)
          WidePiece(pen, Along(a, b, done / len), Along(a, b, (done + step) / len), pen.cap, pen.cap,
                    on ? dashes : gaps);
        done += step;
        walk.Advance(step);
      }
    }
    const bool hasNext = closed || i + 1 < segments;
    if (!dashed && hasNext && len > 0) {
      const ShapePoint c = points[(i + 2) % points.size()];
      const double len2 = std::hypot(c.x - b.x, c.y - b.y);
      if (len2 > 0) Join(pen, b, (b.x - a.x) / len, (b.y - a.y) / len, (c.x - b.x) / len2, (c.y - b.y) / len2, dashes);
    }
  }
}

std::vector<ShapePoint> ArcPath(int32_t x, int32_t y, int32_t w, int32_t h, int32_t start, int32_t extent) {
  std::vector<ShapePoint> out;
  const double cx = x + w / 2.0, cy = y + h / 2.0, rx = w / 2.0, ry = h / 2.0;
  if (extent > 360 * 64) extent = 360 * 64;
  if (extent < -360 * 64) extent = -360 * 64;
  // About one point per two pixels of the ellipse's length.
  const double around = M_PI * (rx + ry) * std::abs(extent) / (360.0 * 64);
  const int steps = std::max(4, static_cast<int>(around / 2));
  for (int i = 0; i <= steps; ++i) {
    const double t = (start + static_cast<double>(extent) * i / steps) / 64.0 * M_PI / 180.0;
    out.push_back({cx + rx * std::cos(t), cy - ry * std::sin(t)});
  }
  return out;
}

}  // namespace tabulon::toolkit
