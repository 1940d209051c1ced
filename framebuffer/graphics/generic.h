/*
 * Draws points, lines, arcs, polygons, text and images into a pixel buffer or onto the screen, and
 * loads and stores image pixels. Clipped operations add the origin, cut their shape to clip_ in
 * surface coordinates, open a Guard and then write through PenRun and PenPixel for the pen or
 * BlendArea for alpha. The Raw functions take surface coordinates and skip origin, clip and guard;
 * they are cut to the surface and the image. Colours turn into pixel values when they are set, so
 * the shape algorithms work on pixel values alone.
 */
#pragma once
// The template family of drawing contexts. From the bottom up: a context base (clip, bounds,
// origins, stipple; over an image or over the screen), a surface (how pixels are stored),
// GrGenericSurface (pixel addressing over the base's rows), GrGenericContextBase (pen state and
// every colour-independent operation), GrGenericContext (the colour model and the blends) and,
// for images, GrImageContext (loading and storing toolkit pixels).
//
// The level-3 class S offers the primitives the algorithms use: GetPx, PutPx, InvPx, FillRun,
// InvRun, WritePixels, ReadPixels, SurfW, SurfH, OpBegin/OpEnd (the cursor guard on screens) and
// DitherRows. The planar VGA surface offers the same set over its ports.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "framebuffer/graphics/arc.h"
#include "framebuffer/graphics/context.h"
#include "framebuffer/graphics/font.h"
#include "framebuffer/graphics/image.h"
#include "framebuffer/graphics/screen.h"
#include "framebuffer/graphics/surfaces.h"

// Clip, bounds, origins and stipple, shared by image and screen contexts. Screen contexts anchor
// a stipple at the current origin, image contexts at the surface corner.
template <class Base, bool kStippleAtOrigin>
class GrClipState : public Base {
 public:
  // The region comes in caller coordinates, and the cut to bounds_ keeps the clip inside them
  // whatever is passed. The result stays in surface coordinates: a later SetOrigin does not move
  // the clipped pixels, it changes what GetClipRegion reports.
  void SetClipRegion(const GrRegion& r) override {
    clip_.Copy(r);
    clip_.Offset(ox_, oy_);
    clip_.Intersect(bounds_);
  }
  void GetClipRegion(GrRegion& out) override {
    out.Copy(clip_);
    out.Offset(-ox_, -oy_);
  }
  void ResetClip() override { clip_.Copy(bounds_); }
  // The caller's origin is relative to the base origin. With bx_ 100 and x 5, ox_ becomes 105, and
  // GetOrigin gives 5 back.
  void SetOrigin(int32_t x, int32_t y) override {
    ox_ = bx_ + x;
    oy_ = by_ + y;
  }
  void GetOrigin(int32_t& x, int32_t& y) override {
    x = ox_ - bx_;
    y = oy_ - by_;
  }
  // Builds the pattern once in surface coordinates, so that StippleBit can index it by x & 7 and y
  // & 7 without knowing the anchor. On screen contexts the anchor is the origin at the time of
  // this call; after a SetOrigin the stipple must be set again to follow it.
  void SetStipple(const uint8_t* p, int32_t dx, int32_t dy, uint8_t transparent) override {
    int32_t X = kStippleAtOrigin ? ox_ + dx : dx, Y = kStippleAtOrigin ? oy_ + dy : dy;
    // The second modulo brings negative anchors into 0 to 7: X = -3 gives 5.
    int32_t rot = ((X % 8) + 8) % 8;
    for (int32_t i = 0; i < 8; ++i) {
      uint32_t b = p[(((i - Y) % 8) + 8) % 8];
      // Bit 0 is the leftmost column, so moving the pattern right is a rotation to the left. With
      // b = 0x81 and rot = 3 the result is 0x0C: columns 0 and 7 land in 3 and 2. At rot = 0 the &
      // 7 makes the right shift 0 and b stays as it is.
      stipple_[i] = static_cast<uint8_t>((b << rot | b >> ((8 - rot) & 7)) & 0xFF);
    }
    transparent_ = transparent;
  }

 protected:
  // Both are in surface coordinates. Drawing is cut to clip_; bounds_ is the limit that ResetClip
  // goes back to.
  GrRegion clip_, bounds_;
  uint8_t stipple_[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  uint8_t transparent_ = 0;
  int32_t bx_ = 0, by_ = 0, ox_ = 0, oy_ = 0;
};

template <unsigned N>
class GrImageContextBase : public GrClipState<GrContextI, false> {
 public:
  // Keeps the image's buffer pointers and copies no pixels, so the buffers must outlive the
  // context. If either dimension is not positive, both become 0 and the loops over the pixel count
  // do nothing.
  explicit GrImageContextBase(const GrImage& image)
      : height_(image.height > 0 && image.width > 0 ? image.height : 0),
        width_(image.height > 0 && image.width > 0 ? image.width : 0),
        flags_(image.flags),
        pixels_(image.pixels),
        alpha_(image.alpha),
        step_(width_ * static_cast<int32_t>(N)) {
    // An image without a pixel buffer (an opacity mask, or a failed allocation) has nothing to
    // draw into: its bounds are empty, and only loading reaches its alpha buffer.
    if (pixels_) bounds_.SetRect({0, 0, width_, height_});
    clip_.Copy(bounds_);
  }
  // The error rows are the context's own, allocated by GrImageContext for colour models that
  // dither. The pixel and alpha buffers stay with the image.
  ~GrImageContextBase() override { delete[] errors_; }
  // Also puts the caller's origin back to (0, 0). SetBounds offsets its region by this base, so
  // the base has to be set first; bounds already in place are not moved.
  void SetBaseOrigin(int32_t x, int32_t y) override {
    bx_ = ox_ = x;
    by_ = oy_ = y;
  }
  // The bounds are also cut to the image, so no caller can make a context draw outside it.
  void SetBounds(const GrRegion& r) override {
    // The region is relative to the base origin, not to the caller's. A clip set earlier is lost,
    // since clip_ starts again from the new bounds.
    bounds_.Copy(r);
    bounds_.Offset(bx_, by_);
    bounds_.IntersectRect({0, 0, SurfW(), SurfH()});
    clip_.Copy(bounds_);
  }

 protected:
  // The product is formed in size_t, because the byte offset in a large image can pass the int32_t
  // range. y must not be negative.
  uint8_t* Row(int32_t y) const { return pixels_ + static_cast<size_t>(y) * step_; }
  // Zero without a pixel buffer, which makes RawArea come out empty and so stops the raw
  // functions, which do not look at the clip.
  int32_t SurfW() const { return pixels_ ? width_ : 0; }
  int32_t SurfH() const { return pixels_ ? height_ : 0; }
  int32_t* DitherRows() const { return errors_; }
  // An image carries no cursor, but OpBegin and OpEnd call these on either kind of base.
  void GuardBegin(const GrRegion&) {}
  void GuardEnd() {}

  int32_t height_, width_;
  uint32_t flags_;
  int32_t* errors_ = nullptr;
  uint8_t* pixels_;
  uint8_t* alpha_;
  int32_t step_;
};

class GrScreenContextBase : public GrClipState<GrContext, true> {
 public:
  // The region is in screen coordinates and taken as it is, both as the first clip and as the
  // bounds for later clips. x and y become the base origin.
  GrScreenContextBase(const GrRegion& clip, int32_t x, int32_t y) {
    clip_.Copy(clip);
    bounds_.Copy(clip);
    bx_ = ox_ = x;
    by_ = oy_ = y;
  }

 protected:
  static uint8_t* Row(int32_t y) { return grScreen.base + static_cast<size_t>(y) * grScreen.pitch; }
  // Zero while there is no frame buffer, so the raw functions find an empty area.
  static int32_t SurfW() { return grScreen.base ? grScreen.width : 0; }
  static int32_t SurfH() { return grScreen.base ? grScreen.height : 0; }
  // One buffer shared by the screen contexts. BlendArea clears the part it needs on each dithered
  // call, and a null pointer turns dithering off there.
  static int32_t* DitherRows() { return grScreen.ditherLine; }
  static void GuardBegin(const GrRegion& area) { GrCursorGuardBegin(area); }
  static void GuardEnd() { GrCursorGuardEnd(); }
};

template <class Base, class Surf>
class GrGenericSurface : public Base, public Surf {
 public:
  using Base::Base;
  using Pixel = typename Surf::Pixel;
  static constexpr int kPixelBytes = Surf::kBytes;
  // Read by BlendArea: a surface that sets this to true is blended against the background colour
  // instead of the pixels already there.
  static constexpr bool kBlendOverBackground = false;

 protected:
  Pixel GetPx(int32_t x, int32_t y) const { return Surf::Get(this->Row(y), x); }
  void PutPx(int32_t x, int32_t y, Pixel p) { Surf::Put(this->Row(y), x, p); }
  // Bits outside invertKeep_ come out as zero rather than keeping their value. With a mask of
  // 0x00FFFFFF, the pixel 0x00123456 becomes 0x00EDCBA9.
  void InvPx(int32_t x, int32_t y) { PutPx(x, y, static_cast<Pixel>(~GetPx(x, y) & invertKeep_)); }
  void FillRun(int32_t y, int32_t x, int32_t n, Pixel p) { Surf::Fill(this->Row(y), x, n, p); }
  void InvRun(int32_t y, int32_t x, int32_t n) {
    // Inverting whole bytes gives the same result as InvPx only when the mask keeps every bit;
    // otherwise the run goes pixel by pixel.
    if (invertKeep_ == Surf::kOnes)
      GrInvertBytes(this->Row(y) + static_cast<size_t>(x) * Surf::kBytes, static_cast<size_t>(n) * Surf::kBytes);
    else
      for (int32_t i = 0; i < n; ++i) InvPx(x + i, y);
  }
  // The source must already be in this surface's pixel format. Nothing is checked here, so callers
  // pass runs that are cut to the clip or to the surface.
  void WritePixels(int32_t y, int32_t x, const uint8_t* src, int32_t n) {
    std::memcpy(this->Row(y) + static_cast<size_t>(x) * Surf::kBytes, src, static_cast<size_t>(n) * Surf::kBytes);
  }
  void ReadPixels(int32_t y, int32_t x, uint8_t* dst, int32_t n) const {
    std::memcpy(dst, this->Row(y) + static_cast<size_t>(x) * Surf::kBytes, static_cast<size_t>(n) * Surf::kBytes);
  }
  void OpBegin(const GrRegion& area) { this->GuardBegin(area); }
  void OpEnd() { this->GuardEnd(); }

  // Replaced in the constructor of GrGenericContext by the mask of the colour model.
  Pixel invertKeep_ = Surf::kOnes;
};

template <class S>
class GrGenericContextBase : public S {
 public:
  using S::S;
  using Pixel = typename S::Pixel;

  void GetClipBox(GrRect& out) override {
    this->clip_.GetBounds(out);
    out = {out.x0 - this->ox_, out.y0 - this->oy_, out.x1 - this->ox_, out.y1 - this->oy_};
  }
  // PenPixel and PenRun know two cases: kGrCopy stores the pen colours, and any other value
  // inverts.
  void SetFunction(int32_t f) override { fn_ = f; }
  int32_t GetFunction() override { return fn_; }

  void DrawPoint(int32_t x, int32_t y) override {
    x += this->ox_, y += this->oy_;
    if (!this->clip_.Contains(x, y)) return;
    Guard g(this, GrRect{x, y, x + 1, y + 1});
    PenPixel(x, y, this->transparent_);
  }

  // Works on a copy, so the caller's region keeps its coordinates. An empty result returns before
  // the guard is opened.
  void FillRegion(const GrRegion& r) override {
    GrRegion area;
    area.Copy(r);
    area.Offset(this->ox_, this->oy_);
    area.Intersect(this->clip_);
    if (!area.HasArea()) return;
    Guard g(this, area);
    for (int32_t i = 0; i < area.Count(); ++i) {
      const GrBand& b = area.Band(i);
      for (int32_t y = b.top; y < b.bottom; ++y)
        for (int32_t k = 0; k < b.count; ++k) PenRun(y, b.spans[k].x0, b.spans[k].x1);
    }
  }

  // Blends the foreground over the bounding box of the region, not over its exact shape. The null
  // image makes the foreground the source, and the single opacity applies to the whole box.
  void FillBlended(const GrRegion& r, uint8_t opacity) override {
    GrRect rect;
    r.GetBounds(rect);
    if (rect.Empty()) return;
    this->DrawImageAlpha(rect, nullptr, 0, 0, GrAlphaOptions{1, 1, 1, opacity});
  }

  // Both end points are drawn. The ends are first ordered from top to bottom, so the loops step y
  // downwards only and sx carries the horizontal direction. W and H count pixels, not distances,
  // so neither is ever 0.
  void DrawLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2) override {
    x1 += this->ox_, y1 += this->oy_, x2 += this->ox_, y2 += this->oy_;
    int32_t xt = x1, yt = y1, xb = x2, yb = y2;
    if (y2 < y1) std::swap(xt, xb), std::swap(yt, yb);
    GrRect R{std::min(xt, xb), yt, std::max(xt, xb) + 1, yb + 1};
    int32_t W = R.x1 - R.x0, H = R.y1 - R.y0, sx = xb < xt ? -1 : 1;
    GrRegion area;
    area.Copy(this->clip_);
    area.IntersectRect(R);
    if (!area.HasArea()) return;
    Guard g(this, area);
    // One column wide: the area is at most this column, so every row of a band with a span is
    // drawn without a further test.
    if (W == 1) {
      for (int32_t i = 0; i < area.Count(); ++i) {
        const GrBand& b = area.Band(i);
        if (b.count)
          for (int32_t y = b.top; y < b.bottom; ++y) PenPixel(xt, y, this->transparent_);
      }
    } else if (H == 1) {
      // One row high: whole runs go to PenRun, which can fill them in one step.
      if (const GrBand* b = area.BandAt(yt))
        for (int32_t k = 0; k < b->count; ++k) PenRun(yt, b->spans[k].x0, b->spans[k].x1);
    } else {
      int32_t x = xt, y = yt, e = 0;
      // Steep lines draw one pixel per row and move x when the error reaches H. From (0, 0) to (1,
      // 3), W is 2 and H is 4: x is 0, 0, 1, 1 on the four rows.
      if (W < H) {
        for (; y <= yb; ++y) {
          if (area.Contains(x, y)) PenPixel(x, y, this->transparent_);
          e += W;
          if (e >= H) e -= H, x += sx;
        }
      } else {
        // Flat and diagonal lines draw one pixel per column. From (0, 0) to (3, 1), W is 4 and H
        // is 2: y is 0, 0, 1, 1. The exit test sits before the step, so the last column is drawn
        // and not passed.
        for (;;) {
          if (area.Contains(x, y)) PenPixel(x, y, this->transparent_);
          if (x == xb) break;
          e += H;
          x += sx;
          if (e >= W) e -= W, ++y;
        }
      }
    }
  }

  // The iterator yields one quarter's position at a time, and the four mirrored points are drawn
  // from it. Its box is w + 1 by h + 1, so the outline includes the far column and row.
  void DrawArc(int32_t x, int32_t y, int32_t w, int32_t h, int32_t start, int32_t extent) override {
    GrArcIterator it(x + this->ox_, y + this->oy_, w + 1, h + 1, start, extent, this->clip_);
    if (!it.area.HasArea()) return;
    Guard g(this, it.area);
    do {
      const GrArcPoint pts[4] = {{it.x1, it.y0}, {it.x0, it.y0}, {it.x0, it.y1}, {it.x1, it.y1}};
      for (int i = 0; i < 4; ++i) {
        // On the middle column or row the mirrored points coincide. They are skipped because
        // drawing a point twice with the inverting function would restore it.
        if ((i == 1 || i == 3) && it.x0 == it.x1) continue;
        if (i >= 2 && it.y1 == it.y0) continue;
        if (it.area.Contains(pts[i].x, pts[i].y)) PenPixel(pts[i].x, pts[i].y, this->transparent_);
      }
    } while (it.Next());
  }

  // The box is one pixel smaller on each side than the one of DrawArc: for x = 10 and w = 20 it
  // starts at 11 and is 19 wide, against 10 and 21. The first part fills full rows from the middle
  // outwards; the second fills the pieces that remain of a partial arc.
  void FillArc(int32_t x, int32_t y, int32_t w, int32_t h, int32_t start, int32_t extent) override {
    GrArcIterator it(x + this->ox_ + 1, y + this->oy_ + 1, w - 1, h - 1, start, extent, this->clip_);
    if (it.area.HasArea()) {
      Guard g(this, it.area);
      for (;;) {
        PenRunIn(it.area, it.y0, it.x0, it.x1 + 1);
        // With an odd height both rows start on the same line, which must be drawn once.
        if (it.y1 != it.y0) PenRunIn(it.area, it.y1, it.x0, it.x1 + 1);
        if (it.y0 <= it.top) break;
        // While the error term is negative the run loses a pixel at both ends. It has to be
        // narrowed before y0 and y1 move outwards, because the step in b and d belongs to the next
        // pair of rows.
        while (it.d < 0 && it.x0 < it.x1) {
          it.a -= it.SX;
          it.d += it.a;
          it.x1 -= 1;
          it.x0 += 1;
        }
        it.y0 -= 1;
        it.y1 += 1;
        it.b += it.SY;
        it.d -= it.b;
      }
    }
    // Reached even when the first part had nothing to draw, since the pieces can still lie in the
    // clip.
    if (it.pieceCount == 0) return;
    // The two pieces of a pie share the middle row or column of the box; their runs are
    // gathered into one region first, so no pixel is drawn twice.
    GrRegion rest, wedge;
    // What the first part has covered is taken out of the clip, so that the pieces cannot draw
    // those pixels again.
    rest.Copy(this->clip_);
    rest.Subtract(it.area);
    for (int32_t i = 0; i < it.pieceCount; ++i) {
      const GrArcPiece& p = it.pieces[i];
      // Edge L runs from a to b and edge R from c to d. R is shifted by one because the right end
      // of a run is exclusive.
      GrEdge L(p.a.x, p.a.y, p.b.x, p.b.y), R(p.c.x + 1, p.c.y, p.d.x + 1, p.d.y);
      GrRegion piece;
      auto run = [&piece](int32_t row, int32_t x0, int32_t x1) { piece.AddRect({x0, row, x1, row + 1}); };
      int32_t row = std::min(p.a.y, p.c.y);
      // Above the row where both edges have begun, the side that has not begun is held at its
      // starting corner. The last two loops do the same below the row where the shorter edge ends,
      // holding its end corner.
      for (; row < p.a.y; ++row, R.Step()) run(row, p.c.x, R.x);
      for (; row < p.c.y; ++row, L.Step()) run(row, L.x, p.a.x + 1);
      for (; row <= std::min(p.b.y, p.d.y); ++row, L.Step(), R.Step()) run(row, L.x, R.x);
      for (; row <= p.b.y; ++row, L.Step()) run(row, L.x, p.b.x + 1);
      for (; row <= p.d.y; ++row, R.Step()) run(row, p.d.x, R.x);
      // Cuts off whatever an edge position gives beyond the four corner points.
      piece.IntersectRect({std::min(p.a.x, p.b.x), std::min(p.a.y, p.c.y), std::max(p.c.x, p.d.x) + 1,
                           std::max(p.b.y, p.d.y) + 1});
      wedge.Union(piece);
    }
    wedge.Intersect(rest);
    if (!wedge.HasArea()) return;
    Guard g(this, wedge);
    ForEachSpan(wedge, [this](int32_t row, int32_t x0, int32_t x1) { PenRun(row, x0, x1); });
  }

  // Walks two chains of edges down from the topmost point, one through the previous points and one
  // through the next, and draws one run between them per row. This suits shapes that each row
  // crosses in a single run, such as convex ones. Fewer than three points draw nothing.
  void FillPolygon(const GrPoint16* pts, uint32_t count) override {
    if (!pts || count < 3) return;
    int32_t n = static_cast<int32_t>(count), t = 0;
    GrRect box{pts[0].x, pts[0].y, pts[0].x, pts[0].y};
    for (int32_t i = 1; i < n; ++i) {
      box.x0 = std::min<int32_t>(box.x0, pts[i].x), box.x1 = std::max<int32_t>(box.x1, pts[i].x);
      box.y1 = std::max<int32_t>(box.y1, pts[i].y);
      if (pts[i].y < pts[t].y) t = i;
    }
    box.y0 = pts[t].y;
    const int32_t ox = this->ox_, oy = this->oy_;
    GrRegion P;
    P.Copy(this->clip_);
    // The right column and bottom row of the box are exclusive: a square from (0, 0) to (4, 4)
    // covers columns and rows 0 to 3.
    P.IntersectRect({box.x0 + ox, box.y0 + oy, box.x1 + ox, box.y1 + oy});
    if (!P.HasArea()) return;
    Guard g(this, P);
    auto prev = [n](int32_t i) { return i == 0 ? n - 1 : i - 1; };
    auto next = [n](int32_t i) { return i == n - 1 ? 0 : i + 1; };
    int32_t row = pts[t].y + oy;
    int32_t ln = prev(t), rn = next(t);
    GrEdge L(pts[t].x + ox, row, pts[ln].x + ox, pts[ln].y + oy);
    GrEdge R(pts[t].x + ox, row, pts[rn].x + ox, pts[rn].y + oy);
    for (int32_t guard = 0; row <= box.y1 + oy && guard <= box.y1 - box.y0 + 1; ++guard) {
      // Passes every point at or above this row, so horizontal edges are skipped. Once both chains
      // aim at the same point and the row has reached it, the shape is finished. For (0, 0), (4,
      // 0), (0, 4) that happens at row 4.
      while (row >= pts[ln].y + oy) {
        if (ln == rn) return;
        int32_t from = ln;
        ln = prev(ln);
        L = GrEdge(pts[from].x + ox, row, pts[ln].x + ox, pts[ln].y + oy);
      }
      // The count limits the walk to one trip round the polygon.
      for (int32_t k = 0; k < n && row >= pts[rn].y + oy; ++k) {
        int32_t from = rn;
        rn = next(rn);
        R = GrEdge(pts[from].x + ox, row, pts[rn].x + ox, pts[rn].y + oy);
      }
      // Ordering the two ends makes the direction in which the points are listed irrelevant.
      PenRunIn(P, row, std::min(L.x, R.x), std::max(L.x, R.x));
      L.Step();
      R.Step();
      ++row;
    }
  }

  void DrawText8(int32_t x, int32_t y, const uint8_t* text, uint32_t count, const GrFont& font,
                 uint8_t transparent) override {
    DrawText(x, y, text, count, font, transparent);
  }
  void DrawText16(int32_t x, int32_t y, const uint16_t* text, uint32_t count, const GrFont& font,
                  uint8_t transparent) override {
    DrawText(x, y, text, count, font, transparent);
  }

  // Set bits get the foreground and clear bits the background, whatever the stipple and the
  // function are.
  void DrawBitmap(int32_t x, int32_t y, const GrBitmap& bm) override {
    if (bm.bits) DrawBits(x + this->ox_, y + this->oy_, bm.width, bm.height, bm.RowBytes(), bm.bits, true, 0);
  }
  // Here just the set bits draw, and they go through the pen with its stipple and function.
  void DrawBitmapStippled(int32_t x, int32_t y, const GrBitmap& bm) override {
    if (bm.bits)
      DrawBits(x + this->ox_, y + this->oy_, bm.width, bm.height, bm.RowBytes(), bm.bits, false, this->transparent_);
  }

  // The mask is indexed with the image's own coordinates, hence the demand for equal sizes. An
  // alpha buffer of the image is not consulted.
  void DrawImageMasked(const GrRect& dst, const GrImage& image, const GrBitmap& mask, int32_t sx,
                       int32_t sy) override {
    if (mask.width != image.width || mask.height != image.height || !mask.bits || !Copyable(image)) return;
    GrRegion area;
    int32_t X0, Y0;
    if (!ImageArea(dst, image, sx, sy, area, X0, Y0)) return;
    Guard g(this, area);
    ForEachSpan(area, [&](int32_t y, int32_t x0, int32_t x1) {
      MaskedRow(image, mask, sx + x0 - X0, sy + y - Y0, y, x0, x1);
    });
  }

  // An image with alpha is blended; one without is copied as raw pixel values and needs the
  // surface's pixel size.
  void DrawImage(const GrRect& dst, const GrImage& image, int32_t sx, int32_t sy) override {
    if (image.alpha) {
      // GrImageOverBackground selects blending with the background colour instead of the pixels
      // underneath. Dithering needs a model that dithers and an image not marked exact.
      GrAlphaOptions o{static_cast<uint8_t>(image.flags & GrImageOverBackground ? 0 : 1),
                       static_cast<uint8_t>(ModelDithers() && !(image.flags & GrImageExact) ? 1 : 0), 0, 0};
      this->DrawImageAlpha(dst, &image, sx, sy, o);
      return;
    }
    if (!Copyable(image)) return;
    GrRegion area;
    int32_t X0, Y0;
    if (!ImageArea(dst, image, sx, sy, area, X0, Y0)) return;
    Guard g(this, area);
    ForEachSpan(area, [&](int32_t y, int32_t x0, int32_t x1) {
      this->WritePixels(y, x0, ImageAt(image, sx + x0 - X0, sy + y - Y0), x1 - x0);
    });
  }

  // The corner of the source rectangle lands on image pixel (dx, dy). Image pixels whose source
  // falls outside the clip keep their old values.
  void ReadImage(const GrRect& src, GrImage& image, int32_t dx, int32_t dy) override {
    if (!Copyable(image)) return;
    GrRegion area;
    int32_t X0, Y0;
    if (!ImageArea(src, image, dx, dy, area, X0, Y0)) return;
    Guard g(this, area);
    ForEachSpan(area, [&](int32_t y, int32_t x0, int32_t x1) {
      this->ReadPixels(y, x0, ImageAt(image, dx + x0 - X0, dy + y - Y0), x1 - x0);
    });
  }

  // Takes surface coordinates and opens no guard, so a screen caller has to deal with the cursor
  // itself.
  void BlitMaskedRaw(const GrRect& dst, const GrImage& image, const GrBitmap& mask, int32_t sx,
                     int32_t sy) override {
    GrRect r;
    if (mask.width != image.width || mask.height != image.height || !mask.bits || !Copyable(image) ||
        !RawArea(dst, image, sx, sy, r))
      return;
    for (int32_t y = r.y0; y < r.y1; ++y) MaskedRow(image, mask, sx, sy + y - r.y0, y, r.x0, r.x1);
  }

  void BlitRaw(const GrRect& dst, const GrImage& image, int32_t sx, int32_t sy) override {
    RawRows(dst, image, sx, sy, true);
  }
  void ReadRaw(const GrRect& src, GrImage& image, int32_t dx, int32_t dy) override {
    RawRows(src, image, dx, dy, false);
  }

 protected:
  // Cursor guard (and, on the planar screen, the write mode) for one operation.
  struct Guard {
    // The constructor begins the operation and the destructor ends it, so every early return
    // closes it. Declare it after the area is known to have pixels and before the first access to
    // the surface.
    GrGenericContextBase* c;
    Guard(GrGenericContextBase* ctx, const GrRegion& area) : c(ctx) { c->OpBegin(area); }
    Guard(GrGenericContextBase* ctx, const GrRect& r) : c(ctx) {
      GrRegion area;
      area.SetRect(r);
      c->OpBegin(area);
    }
    ~Guard() { c->OpEnd(); }
  };

  // Lets DrawImage ask about the colour model, which is known one class further up.
  virtual bool ModelDithers() const = 0;

  bool StippleBit(int32_t x, int32_t y) const { return this->stipple_[y & 7] >> (x & 7) & 1; }

  // A clear stipple bit leaves the pixel alone when transparent. When opaque it draws the
  // background, or inverts just as a set bit does.
  void PenPixel(int32_t x, int32_t y, uint8_t transparent) {
    bool s = StippleBit(x, y);
    if (!s && transparent) return;
    if (fn_ == kGrCopy) this->PutPx(x, y, s ? fg_ : bg_);
    else this->InvPx(x, y);
  }

  // Gives the same pixels as PenPixel over the run, with shortcuts for full and empty stipple
  // rows; a change to one must be made in the other. Empty or reversed runs are normal input,
  // because PenRunIn passes them for spans beside the run.
  void PenRun(int32_t y, int32_t x0, int32_t x1) {
    if (x0 >= x1) return;
    uint8_t b = this->stipple_[y & 7];
    bool t = this->transparent_ != 0;
    if (fn_ == kGrCopy) {
      if (b == 0xFF) return this->FillRun(y, x0, x1 - x0, fg_);
      if (b == 0) {
        if (!t) this->FillRun(y, x0, x1 - x0, bg_);
        return;
      }
    } else if (b == 0xFF || !t) {
      // An opaque inversion ignores the stipple, so the whole run can be inverted at once.
      return this->InvRun(y, x0, x1 - x0);
    }
    for (int32_t x = x0; x < x1; ++x) PenPixel(x, y, this->transparent_);
  }

  // The run [x0, x1) of row y cut to the spans of an area.
  void PenRunIn(const GrRegion& area, int32_t y, int32_t x0, int32_t x1) {
    const GrBand* b = area.BandAt(y);
    if (!b) return;
    for (int32_t k = 0; k < b->count; ++k) PenRun(y, std::max(x0, b->spans[k].x0), std::min(x1, b->spans[k].x1));
  }

  template <class F>
  static void ForEachSpan(const GrRegion& area, F f) {
    for (int32_t i = 0; i < area.Count(); ++i) {
      const GrBand& b = area.Band(i);
      for (int32_t y = b.top; y < b.bottom; ++y)
        for (int32_t k = 0; k < b.count; ++k) f(y, b.spans[k].x0, b.spans[k].x1);
    }
  }

  // Images copied as pixel values must have this surface's pixel size.
  static bool Copyable(const GrImage& image) {
    // Also turns away images without a pixel buffer, such as pure opacity masks.
    return image.pixels && image.width > 0 && image.height > 0 && image.PixelBytes() == S::kPixelBytes;
  }
  static uint8_t* ImageAt(const GrImage& image, int32_t x, int32_t y) {
    return image.pixels + (static_cast<size_t>(y) * image.width + x) * S::kPixelBytes;
  }

  // The clip cut to a rectangle given in caller coordinates and to the part of it that the image
  // covers when its corner shows image pixel (sx, sy).
  bool ImageArea(const GrRect& rect, const GrImage& image, int32_t sx, int32_t sy, GrRegion& area, int32_t& X0,
                 int32_t& Y0) {
    // X0 and Y0 stay at the uncut corner, so sx + x - X0 gives the image column for any surface
    // column x, even when sx is negative.
    X0 = rect.x0 + this->ox_;
    Y0 = rect.y0 + this->oy_;
    // In 64 bits, so that large coordinates cannot wrap. With X0 = 10, rect.x1 = 50, sx = -5, no
    // origin and an image 20 wide, the area is 15 to 35: column 15 shows image column 0 and column
    // 34 shows column 19.
    int64_t x1 = std::min<int64_t>(int64_t{rect.x1} + this->ox_, int64_t{X0} - sx + image.width);
    int64_t y1 = std::min<int64_t>(int64_t{rect.y1} + this->oy_, int64_t{Y0} - sy + image.height);
    int64_t x0 = std::max<int64_t>(X0, int64_t{X0} - sx), y0 = std::max<int64_t>(Y0, int64_t{Y0} - sy);
    if (x0 >= x1 || y0 >= y1) return false;
    area.Copy(this->clip_);
    area.IntersectRect({static_cast<int32_t>(x0), static_cast<int32_t>(y0), static_cast<int32_t>(x1),
                        static_cast<int32_t>(y1)});
    return area.HasArea();
  }

  // A raw rectangle cut to the surface and to the image from (sx, sy) on; a negative source
  // position moves the rectangle's corner instead of reading before the image.
  bool RawArea(const GrRect& rect, const GrImage& image, int32_t& sx, int32_t& sy, GrRect& out) const {
    int64_t x0 = rect.x0, y0 = rect.y0, x1 = rect.x1, y1 = rect.y1;
    // For a rectangle from 10 to 20 with sx = -3, x0 becomes 13 and sx 0; an image 5 wide then
    // ends the area at 18. The caller's sx and sy are changed through the references, so use them
    // only after this call.
    if (sx < 0) x0 -= sx, sx = 0;
    if (sy < 0) y0 -= sy, sy = 0;
    x0 = std::max<int64_t>(x0, 0), y0 = std::max<int64_t>(y0, 0);
    x1 = std::min<int64_t>(x1, this->SurfW()), y1 = std::min<int64_t>(y1, this->SurfH());
    x1 = std::min<int64_t>(x1, x0 + image.width - sx), y1 = std::min<int64_t>(y1, y0 + image.height - sy);
    if (x0 >= x1 || y0 >= y1) return false;
    out = {static_cast<int32_t>(x0), static_cast<int32_t>(y0), static_cast<int32_t>(x1), static_cast<int32_t>(y1)};
    return true;
  }

  // Whole rows between the surface and an image, for the raw copy and the raw read.
  void RawRows(const GrRect& rect, const GrImage& image, int32_t ix, int32_t iy, bool toSurface) {
    GrRect r;
    if (!Copyable(image) || !RawArea(rect, image, ix, iy, r)) return;
    for (int32_t y = r.y0; y < r.y1; ++y) {
      // ix and iy were brought to zero or above by RawArea and belong to the first row of r.
      uint8_t* row = ImageAt(image, ix, iy + y - r.y0);
      if (toSurface) this->WritePixels(y, r.x0, row, r.x1 - r.x0);
      else this->ReadPixels(y, r.x0, row, r.x1 - r.x0);
    }
  }

  void MaskedRow(const GrImage& image, const GrBitmap& mask, int32_t ix, int32_t iy, int32_t y, int32_t x0,
                 int32_t x1) {
    // The image column advances with x even where the mask is clear, which keeps the two in step.
    for (int32_t x = x0; x < x1; ++x, ++ix)
      if (mask.Bit(ix, iy)) this->WritePixels(y, x, ImageAt(image, ix, iy), 1);
  }

  // The bit drawer: bitmaps (rowStep > 0) and one-bit glyphs (a continuous bit stream).
  void DrawBits(int32_t x, int32_t y, int32_t w, int32_t h, int32_t rowStep, const uint8_t* bits, bool opaque,
                uint8_t transparent) {
    GrRegion& area = this->work_;
    area.Copy(this->clip_);
    area.IntersectRect({x, y, x + w, y + h});
    if (!area.HasArea()) return;
    Guard g(this, area);
    ForEachSpan(area, [&](int32_t py, int32_t x0, int32_t x1) {
      for (int32_t px = x0; px < x1; ++px) {
        // A bitmap row starts on a byte boundary, while a glyph row follows the last bit of the
        // row before. In a glyph 5 wide, row 2 column 1 is bit 11: byte 1, bit 3, counted from the
        // low end.
        size_t bit = rowStep ? size_t(py - y) * rowStep * 8 + (px - x) : size_t(py - y) * w + (px - x);
        bool set = bits[bit / 8] >> (bit % 8) & 1;
        // The opaque form writes both colours directly; the other hands set bits to the pen, where
        // the stipple and the function apply.
        if (opaque) this->PutPx(px, py, set ? fg_ : bg_);
        else if (set) PenPixel(px, py, transparent);
      }
    });
  }

  // The column right of an emboldened glyph of opaque text, in the background through the stipple.
  void BoldColumn(const GrRect& cell) {
    GrRegion area;
    area.Copy(this->clip_);
    // The second, shifted pass of the glyph draws set pixels only, so this column beyond the cell
    // needs its background first.
    area.IntersectRect({cell.x1, cell.y0, cell.x1 + 1, cell.y1});
    if (!area.HasArea()) return;
    Guard g(this, area);
    ForEachSpan(area, [&](int32_t y, int32_t x0, int32_t x1) {
      for (int32_t x = x0; x < x1; ++x)
        if (!this->transparent_ || StippleBit(x, y)) this->PutPx(x, y, bg_);
    });
  }

  template <class Unit>
  void DrawText(int32_t x, int32_t y, const Unit* text, uint32_t count, const GrFont& font, uint8_t transparent) {
    if (!font.valid || !text) return;
    const int32_t ox = this->ox_, oy = this->oy_;
    int32_t px = x + ox;
    // y is the baseline; the line box reaches from the ascent above it over the height of the
    // font.
    const int32_t ytop = y + oy - static_cast<int32_t>(font.ascent);
    const int32_t ybot = ytop + static_cast<int32_t>(font.height);
    const int32_t bold = font.syntheticBold ? 1 : 0;
    GrRegion empty;
    // Spans the whole string. The guards of the glyphs and of the final fill nest inside it, so
    // OpBegin and OpEnd must allow nesting.
    Guard outer(this, empty);
    GrRegion B;
    if (!transparent) {
      // B collects the background that no glyph cell covers. It starts as the line box from the
      // pen to the far right; cells are taken out as they are drawn, and what is left up to the
      // final pen position is filled at the end.
      B.Copy(this->clip_);
      B.IntersectRect({px, ytop, INT32_MAX, ybot});
    }
    for (uint32_t i = 0; i < count; ++i) {
      GrGlyphInfo gi;
      // A missing glyph draws nothing and does not move the pen.
      if (!GrGetGlyphInfo(font, static_cast<uint32_t>(text[i]), gi)) continue;
      GrRect cell{px + gi.xBearing, y + oy - gi.top, px + gi.xBearing + static_cast<int32_t>(gi.width),
                  y + oy - gi.top + static_cast<int32_t>(gi.height)};
      // The cell is computed first, because the pen moves here, ahead of the test that skips
      // glyphs without pixels; a blank still takes its room.
      px += static_cast<int32_t>(gi.advance) + bold;
      // For a pen at 10, bearing 1, width 6 and advance 8, the cell is 11 to 17 and the next pen
      // 18, so columns 10 and 17 stay in B.
      if (!transparent) B.SubtractRect({cell.x0, cell.y0, cell.x1 + bold, cell.y1});
      if (!gi.bits || gi.width == 0 || gi.height == 0) continue;
      const int32_t w = static_cast<int32_t>(gi.width), h = static_cast<int32_t>(gi.height);
      if (gi.bitmapKind == 1) {
        DrawBits(cell.x0, cell.y0, w, h, 0, gi.bits, !transparent, this->transparent_);
        if (bold) {
          if (!transparent) BoldColumn(cell);
          // Not opaque, even for opaque text: clear bits of the shifted copy would otherwise erase
          // the first pass.
          DrawBits(cell.x0 + 1, cell.y0, w, h, 0, gi.bits, false, this->transparent_);
        }
      } else {
        GrImage glyph;
        // The coverage bytes serve as the alpha buffer of an image without pixels, which makes
        // BlendArea use the foreground as its source. The bits belong to the font and are borrowed
        // for the call.
        glyph.InitWith(w, h, nullptr, const_cast<uint8_t*>(gi.bits), GrImageAlpha);
        // Back in caller coordinates, because DrawImageAlpha adds the origin again.
        GrRect r{cell.x0 - ox, cell.y0 - oy, cell.x1 - ox, cell.y1 - oy};
        this->DrawImageAlpha(r, &glyph, 0, 0, GrAlphaOptions{transparent, 0, 0, 0});
        if (bold) {
          if (!transparent) BoldColumn(cell);
          this->DrawImageAlpha({r.x0 + 1, r.y0, r.x1 + 1, r.y1}, &glyph, 0, 0, GrAlphaOptions{1, 0, 0, 0});
        }
        glyph.Detach();
      }
    }
    if (!transparent) {
      // Nothing right of the last pen position belongs to the text. The rest is filled in the
      // plain background, without stipple or function.
      B.SubtractRect({px, ytop, INT32_MAX, ybot});
      if (B.HasArea()) {
        Guard g(this, B);
        ForEachSpan(B, [&](int32_t yy, int32_t x0, int32_t x1) { this->FillRun(yy, x0, x1 - x0, bg_); });
      }
    }
  }

  Pixel fg_ = 0;
  Pixel bg_ = S::kOnes;
  int32_t fn_ = kGrCopy;
  // The area of the bit drawer and of the blends, which text calls once per glyph: its storage is
  // kept from call to call. Neither of the two operations calls the other.
  GrRegion work_;
};

template <class S, class C>
class GrGenericContext : public GrGenericContextBase<S>, public C {
 public:
  using Pixel = typename S::Pixel;
  template <class... A>
  explicit GrGenericContext(A&&... a) : GrGenericContextBase<S>(a...) {
    // The colour model names the bits that inversion keeps; they are cut to the width of the pixel
    // type.
    this->invertKeep_ = static_cast<Pixel>(C::kInvertKeep & S::kOnes);
  }

  void SetBackground(uint32_t c) override { this->bg_ = static_cast<Pixel>(C::ToPixel(c)); }
  void SetForeground(uint32_t c) override { this->fg_ = static_cast<Pixel>(C::ToPixel(c)); }

  // A point outside the clip gives 0 and leaves the surface unread.
  uint32_t ReadPixel(int32_t x, int32_t y) override {
    x += this->ox_, y += this->oy_;
    if (!this->clip_.Contains(x, y)) return 0;
    typename GrGenericContextBase<S>::Guard g(this, GrRect{x, y, x + 1, y + 1});
    return C::ToColor(this->GetPx(x, y));
  }

  void DrawImageAlpha(const GrRect& rect, const GrImage* image, int32_t sx, int32_t sy,
                      const GrAlphaOptions& o) override {
    // A null image means the foreground colour as source. A real one must hold 32-bit words
    // whatever the surface format is, since BlendArea reads four bytes per pixel.
    if (image && (!(image->flags & GrImageRGBA) || image->width <= 0 || image->height <= 0)) return;
    GrRegion& area = this->work_;
    int32_t X0 = rect.x0 + this->ox_, Y0 = rect.y0 + this->oy_;
    if (image) {
      if (!this->ImageArea(rect, *image, sx, sy, area, X0, Y0)) return;
    } else {
      area.Copy(this->clip_);
      area.IntersectRect({X0, Y0, rect.x1 + this->ox_, rect.y1 + this->oy_});
      if (!area.HasArea()) return;
    }
    typename GrGenericContextBase<S>::Guard g(this, area);
    for (int32_t i = 0; i < area.Count(); ++i) {
      // Each span is blended over the full height of its band in one call, so diffusion errors can
      // pass from row to row. They start afresh in the next rectangle, because BlendArea clears
      // its rows.
      const GrBand& b = area.Band(i);
      for (int32_t k = 0; k < b.count; ++k)
        BlendArea(b.spans[k].x0, b.spans[k].x1, b.top, b.bottom, image, sx + b.spans[k].x0 - X0, sy + b.top - Y0, o);
    }
  }

  void BlitAlphaRaw(const GrRect& rect, const GrImage& image, int32_t sx, int32_t sy,
                    const GrAlphaOptions& o) override {
    GrRect r;
    // The flag is tested here because BlendArea relies on it for the size of a source pixel. No
    // guard is opened and the clip is not applied.
    if (!(image.flags & GrImageRGBA) || !this->RawArea(rect, image, sx, sy, r)) return;
    BlendArea(r.x0, r.x1, r.y0, r.y1, &image, sx, sy, o);
  }

 protected:
  bool ModelDithers() const override { return C::kDithers; }

  // Blends the area [x0, x1) x [y0, y1) with the source from image pixel (sx, sy) on, or with the
  // foreground when there is no image. Every channel is clamped: source words drawn into an
  // alpha image need not be premultiplied, so a sum can pass 255.
  void BlendArea(int32_t x0, int32_t x1, int32_t y0, int32_t y1, const GrImage* image, int32_t sx, int32_t sy,
                 const GrAlphaOptions& o) {
    const int32_t n = x1 - x0;
    int32_t* rows[3] = {nullptr, nullptr, nullptr};
    const bool dither = C::kDithers && o.dither && this->DitherRows() != nullptr;
    if (dither) {
      rows[0] = this->DitherRows(), rows[1] = rows[0] + n, rows[2] = rows[1] + n;
      // One row of n errors per colour channel; leftovers of an earlier area must not leak into
      // this one. The buffer must have room for 3 * n values.
      std::fill(rows[0], rows[0] + 3 * n, 0);
    }
    const bool hasSource = image && image->pixels;
    const uint32_t fgc = C::ToColor(this->fg_), bgc = C::ToColor(this->bg_);
    // When false, the background colour stands in for the old pixel, and the surface is not read.
    const bool overPixels = o.transparent && !S::kBlendOverBackground;
    for (int32_t y = y0; y < y1; ++y) {
      // The sideways carry starts again on every row, while rows lives on through the whole area.
      int32_t carry[3] = {0, 0, 0};
      const size_t at = image ? static_cast<size_t>(sy + y - y0) * image->width + sx : 0;
      for (int32_t i = 0; i < n; ++i) {
        const int32_t x = x0 + i;
        uint32_t v = 255;
        // A uniform opacity takes precedence over the image's alpha buffer; with neither, the
        // source is fully opaque.
        if (o.uniform) v = o.opacity;
        else if (image && image->alpha) v = image->alpha[at + i];
        // Nothing of the source shows: the pixel stays, or becomes plain background when the old
        // pixels are not wanted.
        if (v == 0) {
          if (!overPixels) this->PutPx(x, y, this->bg_);
          continue;
        }
        uint32_t word = 0;
        if (hasSource) std::memcpy(&word, image->pixels + 4 * (at + i), 4);
        uint32_t colour;
        // Opaque pixels bypass the blend below, whose shift by 8 would darken them: 255 * 255 >> 8
        // is 254.
        if (v == 255) {
          if (!dither) {
            this->PutPx(x, y, hasSource ? static_cast<Pixel>(C::ToPixel(word)) : this->fg_);
            continue;
          }
          colour = hasSource ? word : fgc;
        } else {
          const uint32_t d = overPixels ? C::ToColor(this->GetPx(x, y)) : bgc;
          const uint32_t src = hasSource ? word : fgc;
          // Image words already carry their alpha, as LoadPixels stores them, so they are not
          // scaled again. The foreground, and an image under a uniform opacity, are. For v = 128,
          // s = 200 and d = 100 the scaled source is 100, the rest of the old pixel 49, and the
          // result 149.
          const bool premultiplied = hasSource && !o.uniform;
          colour = 0;
          for (int sh = 0; sh <= 16; sh += 8) {
            uint32_t s = src >> sh & 0xFF;
            if (!premultiplied) s = (s * v) >> 8;
            uint32_t r = s + (((d >> sh & 0xFF) * (255 - v)) >> 8);
            // The limit keeps a sum from running into the next channel: s = 255 over d = 255 at v
            // = 128 would give 381.
            colour |= std::min<uint32_t>(r, 255) << sh;
          }
        }
        this->PutPx(x, y, dither ? GrDiffuse<C>(colour, rows, i, carry) : static_cast<Pixel>(C::ToPixel(colour)));
      }
    }
  }
};

template <class Surf, class C>
class GrImageContext : public GrGenericContext<GrGenericSurface<GrImageContextBase<Surf::kBytes>, Surf>, C> {
  using Parent = GrGenericContext<GrGenericSurface<GrImageContextBase<Surf::kBytes>, Surf>, C>;

 public:
  using Pixel = typename Surf::Pixel;
  explicit GrImageContext(const GrImage& image) : Parent(image) {
    // Three rows of width_ errors, one per channel, released by the destructor of
    // GrImageContextBase.
    if (C::kDithers && this->width_ > 0) this->errors_ = new int32_t[3 * static_cast<size_t>(this->width_)]();
  }

  // Source bytes are red, green, blue and, when the image has an alpha buffer, alpha; step is the
  // distance between pixels. Destination rows have no padding, so one index runs through the whole
  // image.
  void LoadPixels(const uint8_t* src, int32_t step) override {
    if (C::kDithers && !(this->flags_ & GrImageExact)) return LoadPixelsDithered(src, this->alpha_, step);
    const size_t total = static_cast<size_t>(this->width_) * this->height_;
    // Read once: every store below goes through a byte pointer, which could otherwise change them,
    // and reading them again for each pixel made the loading of a large picture slow.
    uint8_t* const alpha = this->alpha_;
    uint8_t* const pixels = this->pixels_;
    auto put = [pixels](size_t i, uint32_t r, uint32_t g, uint32_t b) {
      Surf::Put(pixels, static_cast<int32_t>(i), static_cast<Pixel>(C::ToPixel(GrRgb(r, g, b))));
    };
    if (alpha) {
      for (size_t i = 0; i < total; ++i, src += step) {
        // Colours are stored multiplied by their alpha, as BlendArea expects: 200 at alpha 128 is
        // stored as 100. The alpha is kept even when there is no pixel buffer.
        const uint32_t a = src[3];
        alpha[i] = static_cast<uint8_t>(a);
        if (pixels) put(i, (src[0] * a) >> 8, (src[1] * a) >> 8, (src[2] * a) >> 8);
      }
    } else if (pixels) {
      for (size_t i = 0; i < total; ++i, src += step) put(i, src[0], src[1], src[2]);
    }
  }

  void LoadPixelsDithered(const uint8_t* src, const uint8_t* mask, int32_t step) override {
    if (!C::kDithers || !this->errors_) return;
    const int32_t w = this->width_;
    int32_t* rows[3] = {this->errors_, this->errors_ + w, this->errors_ + 2 * w};
    // Clears what an earlier load left, so that the same picture gives the same pixels each time.
    std::fill(this->errors_, this->errors_ + 3 * static_cast<size_t>(w), 0);
    for (int32_t y = 0; y < this->height_; ++y) {
      int32_t carry[3] = {0, 0, 0};
      for (int32_t x = 0; x < w; ++x, src += step) {
        // The mask pointer moves inside the test and src in the loop header, so both advance on
        // skipped pixels too. Where the mask is not 255, the old pixel stays and takes no part in
        // the diffusion.
        if (mask && *mask++ != 255) continue;
        Pixel p = GrDiffuse<C>(GrRgb(src[0], src[1], src[2]), rows, x, carry);
        if (this->pixels_) Surf::Put(this->Row(y), x, p);
      }
    }
  }

  void StorePixels(uint8_t* dst, int32_t step) override {
    if (!this->pixels_) return;
    const size_t total = static_cast<size_t>(this->width_) * this->height_;
    for (size_t i = 0; i < total; ++i, dst += step) {
      uint32_t c = C::ToColor(Surf::Get(this->pixels_, static_cast<int32_t>(i)));
      uint8_t b[4] = {static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c >> 16),
                      static_cast<uint8_t>(c >> 24)};
      // Four bytes go out per pixel, low byte first, but three for the last. With step 3 the
      // fourth byte is overwritten by the next pixel, and the shorter last copy keeps the write
      // from passing the end of the buffer.
      std::memcpy(dst, b, i + 1 == total ? 3 : 4);
    }
  }
};
