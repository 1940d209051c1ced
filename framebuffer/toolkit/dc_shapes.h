#pragma once
// The device context's shapes that the graphics layer has no primitive for: wide lines with their
// caps and joins, dashed lines, concave and self-crossing polygons, and any shape that is painted
// with a tile. Each is gathered as rows of pixel spans and painted as one region, so a pixel
// covered twice (a joint, two crossing edges) is still painted once, as a window system does.
#include <cstdint>
#include <map>
#include <vector>

#include "framebuffer/graphics/region.h"

namespace tabulon::toolkit {

// A point of a shape in the toolkit's coordinates, where pixel (x, y) has its centre at (x, y).
struct ShapePoint {
  double x, y;
};

// Pixels collected row by row.
class ShapeSpans {
 public:
  void Add(int32_t y, int32_t x0, int32_t x1);
  // The pixels whose centres lie inside the polygon (even-odd, or non-zero winding), a centre on
  // a left or top edge counting as inside and one on a right or bottom edge as outside: a
  // rectangle's corners (x, y) and (x + w, y + h) enclose w by h pixels.
  void Polygon(const std::vector<ShapePoint>& points, bool winding);
  void Disc(ShapePoint centre, double radius);
  bool Empty() const { return rows_.empty(); }
  // Rows with the same spans next to each other become one band.
  void ToRegion(GrRegion& out) const;

 private:
  std::map<int32_t, std::vector<GrSpan>> rows_;
};

// How lines are drawn: the toolkit's width, cap, join, line style and dash list.
struct LinePen {
  uint32_t width = 0;
  int cap = 1;    // CAP_NOT_LAST, CAP_BUTT, CAP_ROUND, CAP_PROJECTING
  int join = 0;   // JOIN_MITER, JOIN_ROUND, JOIN_BEVEL
  int style = 0;  // LINE_SOLID, LINE_ONOFF_DASH, LINE_DOUBLE_DASH
  std::vector<uint8_t> dashes;  // on, off, on, ... lengths in pixels; an odd list runs twice
  uint32_t dashOffset = 0;
};

// A polyline drawn with the pen. The dashes
// continue from one segment to the next; with the double-dash style the gaps go to `gaps`.
void StrokePolyline(const LinePen& pen, const std::vector<ShapePoint>& points, bool closed, ShapeSpans& dashes,
                    ShapeSpans& gaps);

// Points along the arc of the ellipse in the box (x, y, w, h) from `start` over `extent`, both in
// 1/64 degree, counter-clockwise from three o'clock, in toolkit coordinates.
std::vector<ShapePoint> ArcPath(int32_t x, int32_t y, int32_t w, int32_t h, int32_t start, int32_t extent);

}  // namespace tabulon::toolkit
