#pragma once
// The walk of an ellipse's outline by an integer midpoint method, with the mask of an arc's
// angular part (quarter boxes) and the wedge pieces of a pie.
#include <cstdint>

#include "framebuffer/graphics/region.h"

struct GrArcPoint {
  int32_t x, y;
};

struct GrArcPiece {
  GrArcPoint a, b, c, d;  // left edge a->b, right edge c->d
};

class GrArcIterator {
 public:
  GrArcIterator(int32_t x, int32_t y, int32_t w, int32_t h, int32_t start, int32_t extent, const GrRegion& clip);
  bool Next();

  int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  GrRegion area;
  GrArcPiece pieces[2] = {};
  int32_t pieceCount = 0;
  int32_t top = 0;
  int64_t SX = 0, SY = 0, a = 0, b = 0, d = 0;
};

// Steps one edge of a wedge piece or polygon row by row, rounding the slope up.
struct GrEdge {
  int32_t x, q, r, err, dy;
  GrEdge(int32_t xs, int32_t ys, int32_t xe, int32_t ye);
  void Step() {
    x += q;
    err += r;
    if (err < 0) {
      x -= 1;
      err += dy;
    }
  }
};
