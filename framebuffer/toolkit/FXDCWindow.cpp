// The toolkit's device context on the framebuffer: a thin layer over a graphics-layer drawing
// context. It turns the toolkit's 16-bit shapes, width/height rectangles, icons and fill styles
// into the context's integer coordinates, exclusive-corner rectangles, regions and 8x8 stipples.
// What the context cannot draw itself (wide and dashed lines, concave polygons, tiles) is built
// as a region by dc_shapes and painted once; a clip mask becomes part of the context's clip.
#include <fox-1.6/fx.h>

#include <cmath>
#include <vector>

#include "framebuffer/graphics/context.h"
#include "framebuffer/graphics/image.h"
#include "framebuffer/graphics/font.h"
#include "framebuffer/graphics/region.h"
#include "framebuffer/toolkit/dc_shapes.h"
#include "framebuffer/toolkit/deferred_pixels.h"
#include "framebuffer/toolkit/draw_support.h"

using namespace FX;
using tabulon::toolkit::ShapePoint;
using tabulon::toolkit::ShapeSpans;

namespace {

// The toolkit's grey levels 0 (no pixel) to 16 (every pixel), then its six hatches.
const uint8_t kStipples[23][8] = {
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x00, 0x88, 0x00, 0x00, 0x00, 0x88},
    {0x00, 0x22, 0x00, 0x88, 0x00, 0x22, 0x00, 0x88}, {0x00, 0x22, 0x00, 0xaa, 0x00, 0x22, 0x00, 0xaa},
    {0x00, 0xaa, 0x00, 0xaa, 0x00, 0xaa, 0x00, 0xaa}, {0x00, 0xaa, 0x44, 0xaa, 0x00, 0xaa, 0x44, 0xaa},
    {0x11, 0xaa, 0x44, 0xaa, 0x11, 0xaa, 0x44, 0xaa}, {0x11, 0xaa, 0x55, 0xaa, 0x11, 0xaa, 0x55, 0xaa},
    {0x55, 0xaa, 0x55, 0xaa, 0x55, 0xaa, 0x55, 0xaa}, {0x55, 0xaa, 0x55, 0xee, 0x55, 0xaa, 0x55, 0xee},
    {0x55, 0xbb, 0x55, 0xee, 0x55, 0xbb, 0x55, 0xee}, {0x55, 0xbb, 0x55, 0xff, 0x55, 0xbb, 0x55, 0xff},
    {0x55, 0xff, 0x55, 0xff, 0x55, 0xff, 0x55, 0xff}, {0x55, 0xff, 0xdd, 0xff, 0x55, 0xff, 0xdd, 0xff},
    {0x77, 0xff, 0xdd, 0xff, 0x77, 0xff, 0xdd, 0xff}, {0x77, 0xff, 0xff, 0xff, 0x77, 0xff, 0xff, 0xff},
    {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
    {0xff, 0x00, 0x00, 0x00, 0xff, 0x00, 0x00, 0x00},  // horizontal hatch
    {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11},  // vertical hatch
    {0xff, 0x11, 0x11, 0x11, 0xff, 0x11, 0x11, 0x11},  // cross hatch
    {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01},  // diagonal
    {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80},  // reverse diagonal
    {0x81, 0x42, 0x24, 0x18, 0x18, 0x24, 0x42, 0x81},  // cross diagonal
};
constexpr int kGrey = 8;
constexpr int kSolid = 16;

GrContext* Gr(void* ctx) { return static_cast<GrContext*>(ctx); }

GrRect AsRect(FXint x, FXint y, FXint w, FXint h) { return GrRect{x, y, x + w, y + h}; }

const GrImage* ImageOf(const FXImage* image) { return reinterpret_cast<const GrImage*>(image->id()); }

const GrBitmap* BitmapOf(FXID id) { return reinterpret_cast<const GrBitmap*>(id); }

// Points of the arc (x, y, w, h, start, extent in 1/64 degree) every few degrees, for the chords.
void ArcPoints(std::vector<GrPoint16>& out, FXint x, FXint y, FXint w, FXint h, FXint a, FXint b) {
  const double cx = x + w / 2.0, cy = y + h / 2.0, rx = w / 2.0, ry = h / 2.0;
  const int steps = 4 + static_cast<int>(std::abs(b) / (64 * 4));
  for (int i = 0; i <= steps; ++i) {
    const double t = (a + static_cast<double>(b) * i / steps) / 64.0 * M_PI / 180.0;
    out.push_back(GrPoint16{static_cast<int16_t>(std::lround(cx + rx * std::cos(t))),
                            static_cast<int16_t>(std::lround(cy - ry * std::sin(t)))});
  }
}

// The corner ellipse of a rounded rectangle: at most half the box each way. False when there is
// no corner left to round.
bool RoundCorners(FXint w, FXint h, FXint& ew, FXint& eh) {
  if (2 * ew > w) ew = w / 2;
  if (2 * eh > h) eh = h / 2;
  return ew > 0 && eh > 0;
}

// The outline of a rounded rectangle, clockwise from the top edge's left end.
std::vector<ShapePoint> RoundRectPath(FXint x, FXint y, FXint w, FXint h, FXint ew, FXint eh) {
  std::vector<ShapePoint> path;
  const FXint dw = 2 * ew, dh = 2 * eh;
  const struct {
    FXint ax, ay, start;
  } corners[] = {{x + w - dw, y, 90}, {x + w - dw, y + h - dh, 0}, {x, y + h - dh, 270}, {x, y, 180}};
  for (const auto& k : corners) {
    const std::vector<ShapePoint> arc = tabulon::toolkit::ArcPath(k.ax, k.ay, dw, dh, k.start * 64, -90 * 64);
    path.insert(path.end(), arc.begin(), arc.end());
  }
  return path;
}

std::vector<ShapePoint> PathOf(const FXPoint* points, FXuint n, bool relative) {
  std::vector<ShapePoint> path;
  double x = 0, y = 0;
  for (FXuint i = 0; i < n; ++i) {
    x = (relative && i ? x : 0) + points[i].x;
    y = (relative && i ? y : 0) + points[i].y;
    path.push_back({x, y});
  }
  return path;
}

// The drawing state a shape needs, taken from the device context's records.
struct Pen {
  GrContext* c;
  tabulon::toolkit::LinePen line;
  const FXImage* tile;  // null unless the fill style is tiled with a created tile
  FXint tx, ty;
  FXColor fg, bg;
  bool windingRule;  // the recorded fill rule is the non-zero winding rule

  // Lines the context's own one-pixel solid line does not draw.
  bool Styled() const { return line.width > 1 || line.style != LINE_SOLID || tile; }

  // Every pixel of the area once: the tile repeated from (tx, ty) under the area, or the
  // context's fill with its colour, stipple and function.
  void PaintArea(const GrRegion& area) const {
    if (!tile) {
      c->FillRegion(area);
      return;
    }
    GrRegion saved, inside;
    c->GetClipRegion(saved);
    inside.Copy(area);
    inside.Intersect(saved);
    GrRect box;
    inside.GetBounds(box);
    if (!inside.HasArea()) return;
    c->SetClipRegion(inside);
    const GrImage& g = *ImageOf(tile);
    if (g.width > 0 && g.height > 0) {
      const FXint x0 = box.x0 - (((box.x0 - tx) % g.width) + g.width) % g.width;
      const FXint y0 = box.y0 - (((box.y0 - ty) % g.height) + g.height) % g.height;
      for (FXint y = y0; y < box.y1; y += g.height)
        for (FXint x = x0; x < box.x1; x += g.width) c->DrawImage(GrRect{x, y, x + g.width, y + g.height}, g, 0, 0);
    }
    c->SetClipRegion(saved);
  }

  void Paint(const ShapeSpans& spans) const {
    GrRegion r;
    spans.ToRegion(r);
    PaintArea(r);
  }

  // The line's dashes in the foreground, its gaps (double dashes) in the background.
  void Stroke(const std::vector<ShapePoint>& path, bool closed) const {
    ShapeSpans dashes, gaps;
    tabulon::toolkit::StrokePolyline(line, path, closed, dashes, gaps);
    Paint(dashes);
    if (gaps.Empty()) return;
    c->SetForeground(bg);
    Paint(gaps);
    c->SetForeground(fg);
  }

  void FillPath(const std::vector<ShapePoint>& path, bool winding) const {
    ShapeSpans spans;
    spans.Polygon(path, winding);
    Paint(spans);
  }
};

tabulon::toolkit::LinePen LineOf(FXuint width, FXCapStyle cap, FXJoinStyle join, FXLineStyle style,
                                 const FXchar* dashes, FXuint count, FXuint offset) {
  tabulon::toolkit::LinePen pen;
  pen.width = width;
  pen.cap = cap;
  pen.join = join;
  pen.style = style;
  pen.dashes.assign(reinterpret_cast<const uint8_t*>(dashes), reinterpret_cast<const uint8_t*>(dashes) + count);
  pen.dashOffset = offset;
  return pen;
}

}  // namespace

// The connection check every drawing operation starts with; false leaves nothing to draw on.
#define TOOLKIT_CONNECTED(name)                                                   \
  do {                                                                         \
    if (!surface) {                                                            \
      fxerror("FXDCWindow::" name ": DC not connected to drawable.\n");        \
      return;                                                                  \
    }                                                                          \
    if (!ctx) return;                                                          \
  } while (0)

// The preamble of the operations that draw a shape: the connection check, then the recorded
// state as the shapes take it.
#define TOOLKIT_PEN(name)                                                                      \
  TOOLKIT_CONNECTED(name);                                                                     \
  const Pen pen {                                                                              \
    Gr(ctx), LineOf(width, cap, join, style, dashpat, dashlen, dashoff),                       \
        fill == FILL_TILED && tile && tile->id() ? tile : nullptr, tx, ty, fg, bg, rule == RULE_WINDING \
  }

FXDCWindow::FXDCWindow(FXDrawable* drawable, FXEvent* event) : FXDC(drawable ? drawable->getApp() : nullptr) {
  surface = nullptr;
  visual = nullptr;
  flags = 0;
  devfg = devbg = 0;
  xftDraw = nullptr;
  begin(drawable);
  rect.x = clip.x = event->rect.x;
  rect.y = clip.y = event->rect.y;
  rect.w = clip.w = event->rect.w;
  rect.h = clip.h = event->rect.h;
  if (ctx) {
    GrRegion r;
    r.SetRect(AsRect(rect.x, rect.y, rect.w, rect.h));
    Gr(ctx)->SetClipRegion(r);
  }
}

FXDCWindow::FXDCWindow(FXDrawable* drawable) : FXDC(drawable ? drawable->getApp() : nullptr) {
  surface = nullptr;
  visual = nullptr;
  flags = 0;
  devfg = devbg = 0;
  xftDraw = nullptr;
  begin(drawable);
}

void FXDCWindow::begin(FXDrawable* drawable) {
  if (!drawable) {
    fxerror("FXDCWindow::begin: NULL drawable.\n");
    return;
  }
  if (!drawable->id()) {
    fxerror("FXDCWindow::begin: drawable not created yet.\n");
    return;
  }
  surface = drawable;
  visual = drawable->visual;
  rect.x = clip.x = 0;
  rect.y = clip.y = 0;
  rect.w = clip.w = static_cast<FXshort>(drawable->width);
  rect.h = clip.h = static_cast<FXshort>(drawable->height);
  ctx = tabulon::toolkit::AcquireContext(drawable);
  setFont(getApp()->getNormalFont());
  flags = 1;  // the context is the surface's own, clipped by its children
}

void FXDCWindow::end() {
  if (surface && ctx) tabulon::toolkit::ReleaseContext(surface, Gr(ctx));
  ctx = nullptr;
  surface = nullptr;
}

FXColor FXDCWindow::readPixel(FXint x, FXint y) {
  if (!surface) {
    fxerror("FXDCWindow::readPixel: DC not connected to drawable.\n");
    return 0;
  }
  if (!ctx) return 0;
  // The context answers red, green and blue; the toolkit's colours carry an opaque alpha.
  return Gr(ctx)->ReadPixel(x, y) | 0xFF000000u;
}

void FXDCWindow::drawPoint(FXint x, FXint y) {
  TOOLKIT_CONNECTED("drawPoint");
  Gr(ctx)->DrawPoint(x, y);
}

void FXDCWindow::drawPoints(const FXPoint* points, FXuint npoints) {
  TOOLKIT_CONNECTED("drawPoints");
  for (FXuint i = 0; i < npoints; ++i) Gr(ctx)->DrawPoint(points[i].x, points[i].y);
}

void FXDCWindow::drawPointsRel(const FXPoint* points, FXuint npoints) {
  TOOLKIT_CONNECTED("drawPointsRel");
  FXint x = 0, y = 0;
  for (FXuint i = 0; i < npoints; ++i) {
    x += points[i].x;
    y += points[i].y;
    Gr(ctx)->DrawPoint(x, y);
  }
}

void FXDCWindow::drawLine(FXint x1, FXint y1, FXint x2, FXint y2) {
  TOOLKIT_PEN("drawLine");
  if (pen.Styled()) return pen.Stroke({{double(x1), double(y1)}, {double(x2), double(y2)}}, false);
  pen.c->DrawLine(x1, y1, x2, y2);
}

void FXDCWindow::drawLines(const FXPoint* points, FXuint npoints) {
  TOOLKIT_PEN("drawLines");
  if (npoints < 2) return;
  if (pen.Styled()) return pen.Stroke(PathOf(points, npoints, false), false);
  for (FXuint i = 1; i < npoints; ++i)
    pen.c->DrawLine(points[i - 1].x, points[i - 1].y, points[i].x, points[i].y);
}

void FXDCWindow::drawLinesRel(const FXPoint* points, FXuint npoints) {
  TOOLKIT_PEN("drawLinesRel");
  if (npoints < 2) return;
  const std::vector<ShapePoint> path = PathOf(points, npoints, true);
  if (pen.Styled()) return pen.Stroke(path, false);
  for (FXuint i = 1; i < npoints; ++i)
    pen.c->DrawLine(static_cast<int32_t>(path[i - 1].x), static_cast<int32_t>(path[i - 1].y),
                    static_cast<int32_t>(path[i].x), static_cast<int32_t>(path[i].y));
}

void FXDCWindow::drawLineSegments(const FXSegment* segments, FXuint nsegments) {
  TOOLKIT_PEN("drawLineSegments");
  for (FXuint i = 0; i < nsegments; ++i) {
    const FXSegment& g = segments[i];
    if (pen.Styled()) pen.Stroke({{double(g.x1), double(g.y1)}, {double(g.x2), double(g.y2)}}, false);
    else pen.c->DrawLine(g.x1, g.y1, g.x2, g.y2);
  }
}

// w + 1 by h + 1 pixels as four lines that each stop short of the next corner, so that no pixel
// is drawn twice (which would matter under an inverting function).
void FXDCWindow::drawRectangle(FXint x, FXint y, FXint w, FXint h) {
  TOOLKIT_PEN("drawRectangle");
  if (pen.Styled())
    return pen.Stroke({{double(x), double(y)}, {double(x + w), double(y)}, {double(x + w), double(y + h)},
                       {double(x), double(y + h)}},
                      true);
  GrContext* c = pen.c;
  c->DrawLine(x, y, x + w - 1, y);
  c->DrawLine(x + w, y, x + w, y + h - 1);
  c->DrawLine(x + w, y + h, x + 1, y + h);
  c->DrawLine(x, y + h, x, y + 1);
}

void FXDCWindow::drawRectangles(const FXRectangle* rectangles, FXuint nrectangles) {
  TOOLKIT_CONNECTED("drawRectangles");
  for (FXuint i = 0; i < nrectangles; ++i)
    drawRectangle(rectangles[i].x, rectangles[i].y, rectangles[i].w, rectangles[i].h);
}

// Straight sides between four quarter arcs whose ellipse is ew by eh (at most half the box).
void FXDCWindow::drawRoundRectangle(FXint x, FXint y, FXint w, FXint h, FXint ew, FXint eh) {
  TOOLKIT_PEN("drawRoundRectangle");
  if (!RoundCorners(w, h, ew, eh)) return drawRectangle(x, y, w, h);
  if (pen.Styled()) return pen.Stroke(RoundRectPath(x, y, w, h, ew, eh), true);
  GrContext* c = pen.c;
  const FXint dw = 2 * ew, dh = 2 * eh;
  c->DrawLine(x + ew, y, x + w - ew, y);
  c->DrawLine(x + ew, y + h, x + w - ew, y + h);
  c->DrawLine(x, y + eh, x, y + h - eh);
  c->DrawLine(x + w, y + eh, x + w, y + h - eh);
  c->DrawArc(x, y, dw, dh, 90 * 64, 90 * 64);
  c->DrawArc(x + w - dw, y, dw, dh, 0, 90 * 64);
  c->DrawArc(x + w - dw, y + h - dh, dw, dh, 270 * 64, 90 * 64);
  c->DrawArc(x, y + h - dh, dw, dh, 180 * 64, 90 * 64);
}

void FXDCWindow::drawArc(FXint x, FXint y, FXint w, FXint h, FXint ang1, FXint ang2) {
  TOOLKIT_PEN("drawArc");
  if (pen.Styled()) return pen.Stroke(tabulon::toolkit::ArcPath(x, y, w, h, ang1, ang2), FXABS(ang2) >= 360 * 64);
  pen.c->DrawArc(x, y, w, h, ang1, ang2);
}

void FXDCWindow::drawArcs(const FXArc* arcs, FXuint narcs) {
  TOOLKIT_CONNECTED("drawArcs");
  for (FXuint i = 0; i < narcs; ++i) drawArc(arcs[i].x, arcs[i].y, arcs[i].w, arcs[i].h, arcs[i].a, arcs[i].b);
}

void FXDCWindow::drawEllipse(FXint x, FXint y, FXint w, FXint h) { drawArc(x, y, w, h, 0, 360 * 64); }

void FXDCWindow::fillRectangle(FXint x, FXint y, FXint w, FXint h) {
  TOOLKIT_PEN("fillRectangle");
  GrRegion r;
  r.SetRect(AsRect(x, y, w, h));
  pen.PaintArea(r);
}

// One region for all: overlaps are painted once, as they would be by one fill on a window system.
void FXDCWindow::fillRectangles(const FXRectangle* rectangles, FXuint nrectangles) {
  TOOLKIT_PEN("fillRectangles");
  GrRegion r;
  for (FXuint i = 0; i < nrectangles; ++i)
    r.AddRect(AsRect(rectangles[i].x, rectangles[i].y, rectangles[i].w, rectangles[i].h));
  pen.PaintArea(r);
}

void FXDCWindow::fillRoundRectangle(FXint x, FXint y, FXint w, FXint h, FXint ew, FXint eh) {
  TOOLKIT_PEN("fillRoundRectangle");
  if (!RoundCorners(w, h, ew, eh)) return fillRectangle(x, y, w, h);
  if (pen.tile) return pen.FillPath(RoundRectPath(x, y, w, h, ew, eh), false);
  GrContext* c = pen.c;
  const FXint dw = 2 * ew, dh = 2 * eh;
  GrRegion r;
  r.AddRect(AsRect(x + ew, y, w - dw, h));
  r.AddRect(AsRect(x, y + eh, w, h - dh));
  c->FillRegion(r);
  // The corners' quarter pies, each clipped to its own corner so none overlaps the body.
  GrRegion saved;
  c->GetClipRegion(saved);
  const struct {
    FXint ax, ay, cx, cy, start;
  } corners[] = {{x, y, x, y, 90}, {x + w - dw, y, x + w - ew, y, 0},
                 {x + w - dw, y + h - dh, x + w - ew, y + h - eh, 270}, {x, y + h - dh, x, y + h - eh, 180}};
  for (const auto& k : corners) {
    GrRegion corner;
    corner.SetRect(AsRect(k.cx, k.cy, ew, eh));
    corner.Subtract(r);
    corner.Intersect(saved);
    c->SetClipRegion(corner);
    c->FillArc(k.ax, k.ay, dw, dh, k.start * 64, 90 * 64);
  }
  c->SetClipRegion(saved);
}

void FXDCWindow::fillChord(FXint x, FXint y, FXint w, FXint h, FXint ang1, FXint ang2) {
  TOOLKIT_PEN("fillChord");
  if (pen.tile) return pen.FillPath(tabulon::toolkit::ArcPath(x, y, w, h, ang1, ang2), false);
  std::vector<GrPoint16> p;
  ArcPoints(p, x, y, w, h, ang1, ang2);
  pen.c->FillPolygon(p.data(), static_cast<uint32_t>(p.size()));
}

void FXDCWindow::fillChords(const FXArc* chords, FXuint nchords) {
  TOOLKIT_CONNECTED("fillChords");
  for (FXuint i = 0; i < nchords; ++i)
    fillChord(chords[i].x, chords[i].y, chords[i].w, chords[i].h, chords[i].a, chords[i].b);
}

// A pie: the arc's points and the centre.
void FXDCWindow::fillArc(FXint x, FXint y, FXint w, FXint h, FXint ang1, FXint ang2) {
  TOOLKIT_PEN("fillArc");
  if (!pen.tile) return pen.c->FillArc(x, y, w, h, ang1, ang2);
  std::vector<ShapePoint> path = tabulon::toolkit::ArcPath(x, y, w, h, ang1, ang2);
  if (FXABS(ang2) < 360 * 64) path.push_back({x + w / 2.0, y + h / 2.0});
  pen.FillPath(path, false);
}

void FXDCWindow::fillArcs(const FXArc* arcs, FXuint narcs) {
  TOOLKIT_CONNECTED("fillArcs");
  for (FXuint i = 0; i < narcs; ++i) fillArc(arcs[i].x, arcs[i].y, arcs[i].w, arcs[i].h, arcs[i].a, arcs[i].b);
}

void FXDCWindow::fillEllipse(FXint x, FXint y, FXint w, FXint h) { fillArc(x, y, w, h, 0, 360 * 64); }

// The toolkit's point has the context's layout (two 16-bit coordinates): passed as it is.
static_assert(sizeof(FXPoint) == sizeof(GrPoint16), "FXPoint and GrPoint16 differ");

void FXDCWindow::fillPolygon(const FXPoint* points, FXuint npoints) {
  TOOLKIT_PEN("fillPolygon");
  if (pen.tile) return pen.FillPath(PathOf(points, npoints, false), false);
  pen.c->FillPolygon(reinterpret_cast<const GrPoint16*>(points), npoints);
}

// Polygons the context's convex fill cannot take are built as spans: a concave one by the
// even-odd rule (the same as any rule for a polygon that does not cross itself), a complex one by
// the recorded rule; relative ones have each point after the first relative to the one before.
void FXDCWindow::fillConcavePolygon(const FXPoint* points, FXuint npoints) {
  TOOLKIT_PEN("fillConcavePolygon");
  pen.FillPath(PathOf(points, npoints, false), false);
}

void FXDCWindow::fillComplexPolygon(const FXPoint* points, FXuint npoints) {
  TOOLKIT_PEN("fillComplexPolygon");
  pen.FillPath(PathOf(points, npoints, false), pen.windingRule);
}

void FXDCWindow::fillPolygonRel(const FXPoint* points, FXuint npoints) {
  TOOLKIT_PEN("fillPolygonRel");
  pen.FillPath(PathOf(points, npoints, true), false);
}

void FXDCWindow::fillConcavePolygonRel(const FXPoint* points, FXuint npoints) {
  TOOLKIT_PEN("fillConcavePolygonRel");
  pen.FillPath(PathOf(points, npoints, true), false);
}

void FXDCWindow::fillComplexPolygonRel(const FXPoint* points, FXuint npoints) {
  TOOLKIT_PEN("fillComplexPolygonRel");
  pen.FillPath(PathOf(points, npoints, true), pen.windingRule);
}

// A grey frame b pixels wide, as four fills that do not overlap; the recorded fill style is put
// back afterwards so that later fills are not grey.
void FXDCWindow::drawHashBox(FXint x, FXint y, FXint w, FXint h, FXint b) {
  if (!ctx) return;
  Gr(ctx)->SetStipple(kStipples[kGrey], b, b, 1);
  fillRectangle(x, y, w - b, b);
  fillRectangle(x + w - b, y, b, h - b);
  fillRectangle(x + b, y + h - b, w - b, b);
  fillRectangle(x, y + b, b, h - b);
  setFillStyle(fill);
}

void FXDCWindow::drawFocusRectangle(FXint x, FXint y, FXint w, FXint h) {
  setFillStyle(FILL_STIPPLED);
  setStipple(STIPPLE_GRAY);
  drawRectangle(x, y, w - 1, h - 1);
  setFillStyle(FILL_SOLID);
  setStipple(STIPPLE_NONE);
}

// Copying between drawables is not provided: scrolled areas are repainted from exposures.
void FXDCWindow::drawArea(const FXDrawable*, FXint, FXint, FXint, FXint, FXint, FXint) {}
void FXDCWindow::drawArea(const FXDrawable*, FXint, FXint, FXint, FXint, FXint, FXint, FXint, FXint) {}

void FXDCWindow::drawImage(const FXImage* image, FXint dx, FXint dy) {
  TOOLKIT_CONNECTED("drawImage");
  tabulon::toolkit::LoadDeferredPixels(image);
  if (!image || !image->id()) {
    fxerror("FXDCWindow::drawImage: illegal image specified.\n");
    return;
  }
  const GrImage* g = ImageOf(image);
  Gr(ctx)->DrawImage(GrRect{dx, dy, dx + g->width, dy + g->height}, *g, 0, 0);
}

void FXDCWindow::drawBitmap(const FXBitmap* bitmap, FXint dx, FXint dy) {
  TOOLKIT_CONNECTED("drawBitmap");
  if (!bitmap || !bitmap->id()) {
    fxerror("FXDCWindow::drawBitmap: illegal bitmap specified.\n");
    return;
  }
  Gr(ctx)->DrawBitmap(dx, dy, *BitmapOf(bitmap->id()));
}

// An opaque icon needs no mask; every other one is drawn through its shape.
void FXDCWindow::drawIcon(const FXIcon* icon, FXint dx, FXint dy) {
  TOOLKIT_CONNECTED("drawIcon");
  tabulon::toolkit::LoadDeferredPixels(icon);
  if (!icon || !icon->id()) {
    fxerror("FXDCWindow::drawIcon: illegal icon specified.\n");
    return;
  }
  const GrImage* g = ImageOf(icon);
  const GrRect r{dx, dy, dx + icon->width, dy + icon->height};
  if ((icon->options & IMAGE_OPAQUE) || !icon->shape)
    Gr(ctx)->DrawImage(r, *g, 0, 0);
  else
    Gr(ctx)->DrawImageMasked(r, *g, *BitmapOf(icon->shape), 0, 0);
}

// The icon with a grey haze in the selection colour over its shape.
void FXDCWindow::drawIconShaded(const FXIcon* icon, FXint dx, FXint dy) {
  TOOLKIT_CONNECTED("drawIconShaded");
  tabulon::toolkit::LoadDeferredPixels(icon);
  if (!icon || !icon->id() || !icon->shape) {
    fxerror("FXDCWindow::drawIconShaded: illegal icon specified.\n");
    return;
  }
  GrContext* c = Gr(ctx);
  const GrRect r{dx, dy, dx + icon->width, dy + icon->height};
  c->DrawImageMasked(r, *ImageOf(icon), *BitmapOf(icon->shape), 0, 0);
  c->SetForeground(getApp()->getSelbackColor());
  c->SetStipple(kStipples[kGrey], dx, dy, 1);
  c->DrawBitmapStippled(dx, dy, *BitmapOf(icon->shape));
  c->SetForeground(fg);
  setFillStyle(fill);
}

// The dark pixels' shape twice: in the highlight colour one pixel down and right, then in the
// shadow colour in place.
void FXDCWindow::drawIconSunken(const FXIcon* icon, FXint dx, FXint dy) {
  TOOLKIT_CONNECTED("drawIconSunken");
  tabulon::toolkit::LoadDeferredPixels(icon);
  if (!icon || !icon->id() || !icon->etch) {
    fxerror("FXDCWindow::drawIconSunken: illegal icon specified.\n");
    return;
  }
  GrContext* c = Gr(ctx);
  c->SetForeground(getApp()->getHiliteColor());
  c->DrawBitmapStippled(dx + 1, dy + 1, *BitmapOf(icon->etch));
  c->SetForeground(getApp()->getShadowColor());
  c->DrawBitmapStippled(dx, dy, *BitmapOf(icon->etch));
  c->SetForeground(fg);
}

void FXDCWindow::drawText(FXint x, FXint y, const FXString& string) { drawText(x, y, string.text(), string.length()); }

void FXDCWindow::drawText(FXint x, FXint y, const FXchar* string, FXuint length) {
  TOOLKIT_CONNECTED("drawText");
  if (!font || !font->id()) return;
  const std::vector<uint16_t> units = tabulon::toolkit::Utf16(string, length);
  Gr(ctx)->DrawText16(x, y, units.data(), static_cast<uint32_t>(units.size()),
                      *reinterpret_cast<const GrFont*>(font->id()), 1);
}

void FXDCWindow::drawImageText(FXint x, FXint y, const FXString& string) {
  drawImageText(x, y, string.text(), string.length());
}

void FXDCWindow::drawImageText(FXint x, FXint y, const FXchar* string, FXuint length) {
  TOOLKIT_CONNECTED("drawImageText");
  if (!font || !font->id()) return;
  const std::vector<uint16_t> units = tabulon::toolkit::Utf16(string, length);
  Gr(ctx)->DrawText16(x, y, units.data(), static_cast<uint32_t>(units.size()),
                      *reinterpret_cast<const GrFont*>(font->id()), 0);
}

void FXDCWindow::setForeground(FXColor clr) {
  TOOLKIT_CONNECTED("setForeground");
  fg = clr;
  Gr(ctx)->SetForeground(clr);
}

void FXDCWindow::setBackground(FXColor clr) {
  TOOLKIT_CONNECTED("setBackground");
  bg = clr;
  Gr(ctx)->SetBackground(clr);
}

// Line widths, caps, joins, dashes and fill rules are recorded here and read by every line and
// polygon drawn after them.
void FXDCWindow::setDashes(FXuint dashoffset, const FXchar* dashpattern, FXuint dashlength) {
  TOOLKIT_CONNECTED("setDashes");
  dashlen = dashlength > sizeof(dashpat) ? sizeof(dashpat) : dashlength;
  for (FXuint i = 0; i < dashlen; ++i) dashpat[i] = dashpattern[i];
  dashoff = dashoffset;
}

void FXDCWindow::setLineWidth(FXuint linewidth) {
  TOOLKIT_CONNECTED("setLineWidth");
  width = linewidth;
}

void FXDCWindow::setLineCap(FXCapStyle capstyle) {
  TOOLKIT_CONNECTED("setLineCap");
  cap = capstyle;
}

void FXDCWindow::setLineJoin(FXJoinStyle joinstyle) {
  TOOLKIT_CONNECTED("setLineJoin");
  join = joinstyle;
}

void FXDCWindow::setLineStyle(FXLineStyle linestyle) {
  TOOLKIT_CONNECTED("setLineStyle");
  style = linestyle;
}

void FXDCWindow::setFillRule(FXFillRule fillrule) {
  TOOLKIT_CONNECTED("setFillRule");
  rule = fillrule;
}

// Tiles are painted by the shapes (the context's stipple stays all ones for them); stipples take
// the stipple bitmap's bits when one is set, else the recorded pattern's rows.
void FXDCWindow::setFillStyle(FXFillStyle fillstyle) {
  TOOLKIT_CONNECTED("setFillStyle");
  fill = fillstyle;
  const int s = static_cast<int>(fillstyle);
  if (s < 0 || s > 3) return;
  if (s == FILL_SOLID || s == FILL_TILED) {
    Gr(ctx)->SetStipple(kStipples[kSolid], 0, 0, 1);
    return;
  }
  const uint8_t* rows;
  if (stipple && stipple->id()) {
    rows = BitmapOf(stipple->id())->bits;
  } else {
    const int level = static_cast<int>(pattern);
    rows = kStipples[level >= 0 && level <= STIPPLE_CROSSDIAG ? level : kSolid];
  }
  Gr(ctx)->SetStipple(rows, tx, ty, s == FILL_STIPPLED ? 1 : 0);
}

void FXDCWindow::setFunction(FXFunction func) {
  rop = func;
  const int f = static_cast<int>(func);
  if (ctx && f >= 0 && f <= 15) Gr(ctx)->SetFunction(f + 1);
}

// The tile's top-left pixel lands on (dx, dy) and the tile repeats from there every way.
void FXDCWindow::setTile(FXImage* image, FXint dx, FXint dy) {
  TOOLKIT_CONNECTED("setTile");
  tabulon::toolkit::LoadDeferredPixels(image);
  if (!image || !image->id()) {
    fxerror("FXDCWindow::setTile: illegal image specified.\n");
    return;
  }
  tile = image;
  tx = dx;
  ty = dy;
}

void FXDCWindow::setStipple(FXBitmap* bitmap, FXint dx, FXint dy) {
  TOOLKIT_CONNECTED("setStipple");
  if (!bitmap || !bitmap->id()) {
    fxerror("FXDCWindow::setStipple: illegal image specified.\n");
    return;
  }
  const GrBitmap* g = BitmapOf(bitmap->id());
  if (g->width != 8 || g->height != 8) {
    fxerror("FXDCWindow::setStipple: illegal image size.\n");
    return;
  }
  stipple = bitmap;
  pattern = STIPPLE_NONE;
  tx = dx;
  ty = dy;
  setFillStyle(fill);
}

void FXDCWindow::setStipple(FXStipplePattern pat, FXint dx, FXint dy) {
  TOOLKIT_CONNECTED("setStipple");
  stipple = nullptr;
  pattern = pat;
  tx = dx;
  ty = dy;
  setFillStyle(fill);
}

// A clip region or rectangle replaces a clip mask, as it does on a window system.
void FXDCWindow::setClipRegion(const FXRegion& region) {
  mask = nullptr;
  if (ctx) Gr(ctx)->SetClipRegion(*static_cast<const GrRegion*>(region.region));
}

// The clip rectangle member keeps the paint rectangle: it is the area being painted, which the
// toolkit's painters test against, not the context's clip.
void FXDCWindow::setClipRectangle(FXint x, FXint y, FXint w, FXint h) {
  TOOLKIT_CONNECTED("setClipRectangle");
  mask = nullptr;
  GrRegion r;
  r.SetRect(AsRect(x, y, w, h));
  Gr(ctx)->SetClipRegion(r);
}

void FXDCWindow::setClipRectangle(const FXRectangle& rectangle) {
  setClipRectangle(rectangle.x, rectangle.y, rectangle.w, rectangle.h);
}

void FXDCWindow::clearClipRectangle() {
  if (ctx) Gr(ctx)->ResetClip();
}

// The mask's set bits, placed at (dx, dy), become the clip: every operation, text and images
// included, then draws only there. As on a window system the mask replaces the clip rectangle.
void FXDCWindow::setClipMask(FXBitmap* bitmap, FXint dx, FXint dy) {
  TOOLKIT_CONNECTED("setClipMask");
  if (!bitmap || !bitmap->id()) {
    fxerror("FXDCWindow::setClipMask: illegal mask specified.\n");
    return;
  }
  mask = bitmap;
  cx = dx;
  cy = dy;
  const GrBitmap& bits = *BitmapOf(bitmap->id());
  ShapeSpans set;
  for (int32_t y = 0; y < bits.height; ++y)
    for (int32_t x = 0; x < bits.width;) {
      if (!bits.Bit(x, y)) {
        ++x;
        continue;
      }
      int32_t end = x + 1;
      while (end < bits.width && bits.Bit(end, y)) ++end;
      set.Add(dy + y, dx + x, dx + end);
      x = end;
    }
  GrRegion r;
  set.ToRegion(r);
  Gr(ctx)->SetClipRegion(r);
}

// Without the mask the context draws in the paint rectangle again.
void FXDCWindow::clearClipMask() {
  TOOLKIT_CONNECTED("clearClipMask");
  clip = rect;
  if (!mask) return;
  mask = nullptr;
  cx = cy = 0;
  GrRegion r;
  r.SetRect(AsRect(rect.x, rect.y, rect.w, rect.h));
  Gr(ctx)->SetClipRegion(r);
}

void FXDCWindow::setFont(FXFont* fnt) {
  TOOLKIT_CONNECTED("setFont");
  if (!fnt || !fnt->id()) {
    fxerror("FXDCWindow::setFont: illegal or NULL font specified.\n");
    return;
  }
  font = fnt;
}

// A switched context starts with its own defaults: nothing set before the switch carries over.
void FXDCWindow::clipChildren(FXbool yes) {
  if (!surface) {
    fxerror("FXDCWindow::clipChildren: window has not yet been created.\n");
    return;
  }
  if (yes) {
    if (flags) return;
    tabulon::toolkit::ReleaseContext(surface, Gr(ctx));
    ctx = tabulon::toolkit::AcquireContext(surface);
    flags = 1;
    return;
  }
  if (!flags || !surface->id()) return;
  GrContext* unclipped = tabulon::toolkit::UnclippedContext(surface);
  if (!unclipped) return;  // an image has no children to draw over
  tabulon::toolkit::ReleaseContext(surface, Gr(ctx));
  ctx = unclipped;
  flags = 0;
}

FXDCWindow::~FXDCWindow() { end(); }
