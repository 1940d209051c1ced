#pragma once
// A fixed scene that uses every drawing operation, for the golden pictures and the screen/image
// comparison: lines of every slope and stipple, the inverting function, rectangles and regions,
// arcs, pies, polygons, a blended shadow, text in two fonts (coverage and one-bit glyphs, with a
// synthesized bold), a masked image, an alpha image, 1-bit bitmaps, and clipping.
#include <cstdint>
#include <vector>

#include "framebuffer/graphics/context.h"
#include "framebuffer/graphics/font.h"
#include "framebuffer/graphics/image.h"

namespace tabulon::test {

constexpr int32_t kSceneW = 192, kSceneH = 128;

inline uint32_t Rgb(uint32_t r, uint32_t g, uint32_t b) { return r | g << 8 | b << 16; }

struct SceneFonts {
  GrFont sans, mono, monoBold, bold;
};

inline std::vector<uint16_t> U16(const char16_t* s) {
  std::vector<uint16_t> v;
  for (; *s; ++s) v.push_back(static_cast<uint16_t>(*s));
  return v;
}

// Images in the current screen format (grScreen's factory and pixel size).
inline void MakeSceneImages(GrImage& picture, GrBitmap& mask, GrImage& alpha, GrBitmap& bits) {
  constexpr int32_t n = 24;
  std::vector<uint8_t> rgba(n * n * 4);
  for (int32_t y = 0; y < n; ++y)
    for (int32_t x = 0; x < n; ++x) {
      uint8_t* p = &rgba[(y * n + x) * 4];
      p[0] = static_cast<uint8_t>(x * 10), p[1] = static_cast<uint8_t>(y * 10), p[2] = static_cast<uint8_t>(200 - x * 4);
      int32_t dx = x - 12, dy = y - 12;
      int32_t a = 255 - (dx * dx + dy * dy) * 2;
      p[3] = static_cast<uint8_t>(a < 0 ? 0 : a);
    }
  picture.Init(n, n, 0);
  picture.LoadPixels(rgba.data(), 4);
  mask.Init(n, n);
  std::vector<uint8_t> rows(3 * n);
  for (int32_t y = 0; y < n; ++y)
    for (int32_t x = 0; x < n; ++x)
      if ((x - 12) * (x - 12) + (y - 12) * (y - 12) < 110 && ((x / 4 + y / 4) % 3 != 0)) rows[y * 3 + x / 8] |= 1 << (x % 8);
  mask.SetBits(rows.data());
  alpha.Init(n, n, GrImageAlpha);
  alpha.LoadPixels(rgba.data(), 4);
  bits.Init(16, 16);
  std::vector<uint8_t> b(32);
  for (int32_t y = 0; y < 16; ++y) {
    uint16_t row = static_cast<uint16_t>((0x8001u | (1u << y) | (0x8000u >> y)) & 0xFFFF);
    if (y == 0 || y == 15) row = 0xFFFF;
    b[y * 2] = static_cast<uint8_t>(row), b[y * 2 + 1] = static_cast<uint8_t>(row >> 8);
  }
  bits.SetBits(b.data());
}

inline void DrawScene(GrContext& c, const SceneFonts& f) {
  GrImage picture, alpha;
  GrBitmap mask, bits;
  MakeSceneImages(picture, mask, alpha, bits);
  const uint8_t solid[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  const uint8_t dashes[8] = {0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F};
  const uint8_t checker[8] = {0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA};
  GrRegion r;

  c.SetForeground(Rgb(250, 250, 240));
  r.SetRect({0, 0, kSceneW, kSceneH});
  c.FillRegion(r);

  // Lines: horizontal, vertical, shallow, steep, 45 degrees, a point; dashed opaque and
  // transparent; inverted across other drawing.
  c.SetForeground(0);
  c.DrawLine(4, 4, 60, 4);
  c.DrawLine(4, 6, 4, 40);
  c.DrawLine(8, 8, 60, 20);
  c.DrawLine(20, 40, 8, 10);
  c.DrawLine(10, 40, 40, 10);
  c.DrawPoint(62, 4);
  c.SetForeground(Rgb(0, 0, 200));
  c.SetBackground(Rgb(255, 0, 0));
  c.SetStipple(dashes, 0, 0, 0);
  c.DrawLine(4, 44, 60, 44);
  c.DrawLine(62, 8, 62, 44);
  c.SetStipple(dashes, 2, 0, 1);
  c.DrawLine(4, 47, 60, 47);
  c.DrawLine(14, 48, 60, 58);
  c.SetStipple(solid, 0, 0, 0);

  // Rectangles and regions: a plain fill, an L shape, a frame with a hole, a checker stipple.
  c.SetForeground(Rgb(30, 160, 60));
  r.SetRect({70, 4, 98, 22});
  c.FillRegion(r);
  r.SetRect({70, 26, 78, 46});
  r.AddRect({70, 38, 98, 46});
  c.SetForeground(Rgb(200, 120, 0));
  c.FillRegion(r);
  r.SetRect({82, 26, 98, 36});
  r.SubtractRect({86, 29, 94, 33});
  c.SetForeground(Rgb(120, 0, 160));
  c.FillRegion(r);
  c.SetForeground(Rgb(0, 0, 0));
  c.SetBackground(Rgb(255, 255, 0));
  c.SetStipple(checker, 0, 0, 0);
  r.SetRect({70, 48, 98, 58});
  c.FillRegion(r);
  c.SetStipple(checker, 1, 0, 1);
  c.SetForeground(Rgb(0, 100, 255));
  r.SetRect({4, 50, 30, 58});
  c.FillRegion(r);
  c.SetStipple(solid, 0, 0, 0);

  // Arcs: a whole ellipse, a quarter, a part crossing quadrants, a clockwise part.
  c.SetForeground(Rgb(160, 0, 0));
  c.DrawArc(102, 2, 30, 20, 0, 23040);
  c.DrawArc(136, 2, 20, 20, 0, 5760);
  c.DrawArc(160, 2, 28, 18, 1000, 9000);
  c.DrawArc(160, 6, 20, 16, 0, -7000);
  // Pies: a whole one, both ends in one quadrant, across three quadrants, clockwise.
  c.SetForeground(Rgb(0, 120, 180));
  c.FillArc(102, 26, 30, 22, 0, 23040);
  c.SetForeground(Rgb(220, 60, 120));
  c.FillArc(136, 24, 24, 24, 1000, 3000);
  c.SetForeground(Rgb(90, 90, 0));
  c.FillArc(162, 24, 26, 26, 2000, 14000);
  c.SetForeground(Rgb(0, 150, 90));
  c.FillArc(136, 24, 24, 24, -1000, -6000);

  // Polygons: a triangle and a convex pentagon.
  const GrPoint16 tri[3] = {{4, 62}, {40, 64}, {16, 76}};
  const GrPoint16 pent[5] = {{50, 60}, {66, 64}, {64, 78}, {46, 78}, {42, 66}};
  c.SetForeground(Rgb(100, 40, 200));
  c.FillPolygon(tri, 3);
  c.SetForeground(Rgb(255, 140, 0));
  c.FillPolygon(pent, 5);

  // Inverted line over what is there, and a blended shadow.
  c.SetFunction(7);
  c.DrawLine(0, 30, 100, 60);
  c.SetFunction(kGrCopy);
  c.SetForeground(0);
  r.SetRect({74, 60, 100, 80});
  r.AddRect({74, 80, 84, 86});
  c.FillBlended(r, 100);

  // Text: coverage glyphs opaque, one-bit glyphs transparent, synthesized bold, bold face.
  c.SetForeground(0);
  c.SetBackground(Rgb(255, 255, 180));
  auto t1 = U16(u"Tabulon \u00c5g\u00e9 12% \u2026");
  c.DrawText16(4, 96, t1.data(), static_cast<uint32_t>(t1.size()), f.sans, 0);
  c.SetForeground(Rgb(0, 90, 0));
  auto t2 = U16(u"mono 0123 {}[]");
  c.DrawText16(4, 108, t2.data(), static_cast<uint32_t>(t2.size()), f.mono, 1);
  c.SetForeground(Rgb(0, 0, 160));
  c.DrawText16(4, 122, t2.data(), 9, f.monoBold, 0);
  c.SetForeground(Rgb(150, 0, 0));
  auto t3 = U16(u"Bold \u0141\u00f3d\u017a");
  c.DrawText16(100, 122, t3.data(), static_cast<uint32_t>(t3.size()), f.bold, 1);
  const uint8_t t4[] = "8-bit";
  c.DrawText8(120, 108, t4, 5, f.sans, 1);

  // Images: masked, alpha blended, a source rectangle partly outside the image; bitmaps.
  c.DrawImageMasked({104, 52, 128, 76}, picture, mask, 0, 0);
  c.DrawImage({130, 52, 154, 76}, alpha, 0, 0);
  c.DrawImage({156, 54, 190, 70}, picture, 12, -4);
  c.SetForeground(Rgb(0, 0, 0));
  c.SetBackground(Rgb(180, 220, 255));
  c.DrawBitmap(104, 78, bits);
  c.SetFunction(7);
  c.DrawBitmapStippled(124, 80, bits);
  c.SetFunction(kGrCopy);

  // Clipping: a pie through a clip region with a hole, at an origin.
  r.SetRect({150, 76, 190, 104});
  r.SubtractRect({162, 84, 176, 96});
  c.SetClipRegion(r);
  c.SetOrigin(140, 70);
  c.SetForeground(Rgb(200, 0, 200));
  c.FillArc(8, 4, 44, 32, 0, 23040);
  c.SetOrigin(0, 0);
  c.ResetClip();

  picture.Free();
  alpha.Free();
  mask.Free();
  bits.Free();
}

}  // namespace tabulon::test
