/*
 * Turns an arc request into a clipped region that masks its angular part, up to two wedge pieces
 * for a pie, and a walk of the whole ellipse. The constructor cuts quarter boxes at the start and
 * end points, then sets up integer error terms, and each Next() moves the mirrored points on until
 * the two sides meet. The walk itself ignores the angles, so area must limit what is drawn from
 * it.
 */
#include "framebuffer/graphics/arc.h"

#include <cmath>

namespace {

constexpr int32_t kQuarter = 5760;
constexpr int32_t kFull = 23040;

// Boxes are half-open and run counterclockwise from the top right. Odd sizes share the middle
// line: w = 5 gives columns 2 to 4 on the right and 0 to 2 on the left.
GrRect QuarterBox(int32_t q, int32_t x, int32_t y, int32_t w, int32_t h) {
  q &= 3;
  GrRect r;
  if (q == 0 || q == 3) r.x0 = x + w / 2, r.x1 = x + w;
  else r.x0 = x, r.x1 = x + (w + 1) / 2;
  if (q == 0 || q == 1) r.y0 = y, r.y1 = y + (h + 1) / 2;
  else r.y0 = y + h / 2, r.y1 = y + h;
  return r;
}

// End points are the only place floating point enters: at most two per arc.
GrArcPoint AnglePoint(int32_t angle, int32_t x, int32_t y, int32_t w, int32_t h) {
  double t = angle * M_PI / 11520.0;
  return {x + static_cast<int32_t>(((w - 1) * (1 + std::cos(t)) + 1) / 2),
          y + static_cast<int32_t>(((h - 1) * (1 - std::sin(t)) + 1) / 2)};
}

GrArcPiece StartPiece(int32_t q, const GrRect& s, const GrRect& k, GrArcPoint p) {
  switch (q & 3) {
    case 0: return {{s.x0, p.y}, {k.x0, s.y1 - 1}, {p.x, p.y}, {k.x0, s.y1 - 1}};
    case 1: return {{k.x1 - 1, p.y}, {p.x, s.y1 - 1}, {k.x1 - 1, p.y}, {s.x1 - 1, s.y1 - 1}};
    case 2: return {{k.x1 - 1, s.y0}, {p.x, p.y}, {k.x1 - 1, s.y0}, {s.x1 - 1, p.y}};
    default: return {{s.x0, s.y0}, {k.x0, p.y}, {p.x, s.y0}, {k.x0, p.y}};
  }
}

GrArcPiece EndPiece(int32_t q, const GrRect& s, const GrRect& k, GrArcPoint p) {
  switch (q & 3) {
    case 0: return {{k.x0, p.y}, {s.x0, s.y1 - 1}, {k.x0, p.y}, {p.x, s.y1 - 1}};
    case 1: return {{p.x, p.y}, {k.x1 - 1, s.y1 - 1}, {s.x1 - 1, p.y}, {k.x1 - 1, s.y1 - 1}};
    case 2: return {{p.x, s.y0}, {k.x1 - 1, p.y}, {s.x1 - 1, s.y0}, {k.x1 - 1, p.y}};
    default: return {{k.x0, s.y0}, {s.x0, p.y}, {k.x0, s.y0}, {p.x, p.y}};
  }
}

}  // namespace

GrEdge::GrEdge(int32_t xs, int32_t ys, int32_t xe, int32_t ye) : x(xs) {
  dy = ye - ys;
  int32_t dx = xe - xs;
  // With dx = 5 and dy = 2, q = 3, r = -1 and err = 1, so Step() moves x by 3, then 2, and lands
  // on the end. A flat edge skips the division by zero.
  if (dy <= 0) q = 0;
  else q = dx >= 0 ? (dx + dy - 1) / dy : -((-dx) / dy);  // rounded toward +infinity
  r = dx - q * dy;
  err = dy - 1;
}

GrArcIterator::GrArcIterator(int32_t x, int32_t y, int32_t w, int32_t h, int32_t start, int32_t extent,
                             const GrRegion& clip) {
  // The fields keep their zero defaults here, so Next() returns false at once.
  if (w <= 0 || h <= 0) return;
  int32_t end;
  if (extent >= -(kFull - 1) && extent <= kFull - 1) {
    if (extent < 0) {
      start += extent;
      extent = -extent;
    }
    start %= kFull;
    if (start < 0) start += kFull;
    end = start + extent;
  } else {
    start = 0;
    end = kFull;
  }
  // eq is not reduced modulo four: start 5000 with extent 20000 gives sq = 0 and eq = 4, so an arc
  // coming round to its first quadrant still gets two pieces.
  int32_t sq = start / kQuarter, eq = end / kQuarter;
  GrRect S{}, K{};
  bool fromStart = false;
  GrArcPiece startPiece{};
  if (start % kQuarter != 0) {
    S = K = QuarterBox(sq, x, y, w, h);
    GrArcPoint p = AnglePoint(start, x, y, w, h);
    int32_t q = sq & 3;
    if (q == 0 || q == 1) K.x1 = p.x + 1;
    else K.x0 = p.x;
    if (q == 0 || q == 3) K.y1 = p.y + 1;
    else K.y0 = p.y;
    startPiece = StartPiece(q, S, K, p);
    if (eq == sq) {
      fromStart = true;
    } else {
      area.AddRect(K);
      pieces[0] = startPiece;
      pieceCount = 1;
      ++sq;
    }
  }
  if (!fromStart)
    for (int32_t q = sq; q < eq; ++q) area.AddRect(QuarterBox(q, x, y, w, h));
  if (end % kQuarter != 0 || fromStart) {
    if (!fromStart) S = K = QuarterBox(eq, x, y, w, h);
    GrArcPoint p = AnglePoint(end, x, y, w, h);
    int32_t q = eq & 3;
    auto cut = [&](GrRect& box) {
      if (q == 0 || q == 1) box.x0 = p.x;
      else box.x1 = p.x + 1;
      if (q == 0 || q == 3) box.y0 = p.y;
      else box.y1 = p.y + 1;
    };
    cut(K);
    // The end piece is made on the box cut at the end only: when both ends share a quadrant,
    // the box cut at the start too would move the piece's corner off the centre (quadrants 1
    // and 3) and the merged wedge would take in pixels beyond the end angle.
    GrRect endBox = S;
    cut(endBox);
    GrArcPiece endPiece = EndPiece(q, S, endBox, p);
    if (fromStart) {
      pieces[0] = startPiece;
      // Counterclockwise runs leftward in the upper half, so the end angle supplies the left edge
      // there and the right edge in the lower half.
      if (q == 0 || q == 1) pieces[0].a = endPiece.a, pieces[0].b = endPiece.b;
      else pieces[0].c = endPiece.c, pieces[0].d = endPiece.d;
      pieceCount = 1;
    } else {
      pieces[pieceCount++] = endPiece;
    }
    area.AddRect(K);
  }
  area.Intersect(clip);

  x0 = x;
  x1 = x + w - 1;
  top = y;
  int32_t yc = y + h / 2;
  // The products are cubic: 1300 by 1300 already exceeds 32 bits.
  int64_t W = w, H = h;
  SX = 2 * H * H;
  SY = 2 * W * W;
  a = W * H * H;
  if (h & 1) {
    y0 = y1 = yc;
    b = W * W;
    d = (((2 * W - 1) * H * H) >> 2) - W * W;
  } else {
    y0 = yc - 1;
    y1 = yc;
    b = 2 * W * W;
    d = (((2 * W - 1) * H * H - W * W) >> 2) - 2 * W * W;
  }
}

bool GrArcIterator::Next() {
  if (x1 - x0 <= 1) return false;
  // A negative d means that the pixel one row further out in this column lies outside the ellipse,
  // so the sides move in first; if it is then inside, the row moves too, making a diagonal step.
  // For w = h = 5, d starts at 31 and the first step is purely vertical.
  if (d < 0) {
    x0 += 1;
    x1 -= 1;
    a -= SX;
    d += a;
    if (d < 0) return true;
  }
  y0 -= 1;
  y1 += 1;
  b += SY;
  d -= b;
  return true;
}
