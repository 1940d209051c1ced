// The members of the context family and their factories.
#include <array>

#include "framebuffer/graphics/generic.h"
#include "framebuffer/graphics/planar.h"

GrScreen grScreen;
// Both hooks are tested before use, so drawing works without a cursor; GrCursorInit installs them.
GrCursorGuardHooks grCursorGuard;

// Pair each call with GrCursorGuardEnd on the same thread. The installed hooks count nested
// guards, and the outermost pair takes and releases the screen lock, so a missed end would leave
// the cursor hidden and the lock held.
void GrCursorGuardBegin(const GrRegion& area) {
  if (grCursorGuard.begin) grCursorGuard.begin(area);
}

void GrCursorGuardEnd() {
  if (grCursorGuard.end) grCursorGuard.end();
}

// The order is the pixel value: GrColors4Table stores indices into this array, so moving an entry
// changes what each index shows.
const uint32_t* GrColors4Palette() {
  static const uint32_t palette[16] = {
      GrRgb(0, 0, 0),      GrRgb(0, 0, 170),    GrRgb(0, 170, 0),    GrRgb(0, 170, 170),
      GrRgb(170, 0, 0),    GrRgb(170, 0, 170),  GrRgb(170, 85, 0),   GrRgb(170, 170, 170),
      GrRgb(85, 85, 85),   GrRgb(85, 85, 255),  GrRgb(85, 255, 85),  GrRgb(85, 255, 255),
      GrRgb(255, 85, 85),  GrRgb(255, 85, 255), GrRgb(255, 255, 85), GrRgb(255, 255, 255)};
  return palette;
}

// Filled once, before any reader can see it (the mouse thread reads it for alpha cursors): the
// sample of each bucket is its low end; ties keep the lower index.
const uint8_t* GrColors4Table() {
  static const std::array<uint8_t, 512> table = [] {
    std::array<uint8_t, 512> t{};
    const uint32_t* pal = GrColors4Palette();
    for (int i = 0; i < 512; ++i) {
      // The index packs three bits each of red, green and blue, red lowest. Index 7 samples (224,
      // 0, 0), whose nearest entry is (170, 0, 0) at squared distance 2916, so t[7] = 4.
      int r = (i & 7) * 32, g = ((i >> 3) & 7) * 32, b = ((i >> 6) & 7) * 32;
      int best = 0, bestDist = INT32_MAX;
      for (int k = 0; k < 16; ++k) {
        int dr = r - int(GrRed(pal[k])), dg = g - int(GrGreen(pal[k])), db = b - int(GrBlue(pal[k]));
        int dist = dr * dr + dg * dg + db * db;
        if (dist < bestDist) best = k, bestDist = dist;
      }
      t[i] = static_cast<uint8_t>(best);
    }
    return t;
  }();
  return table.data();
}

// Explicit instantiations emit the members of these image contexts here. Depths 15 and 16 share a
// surface type and differ in the colour type, as do 8 and 4.
template class GrImageContext<GrSurface16, GrColors15>;
template class GrImageContext<GrSurface16, GrColors16>;
template class GrImageContext<GrSurface24, GrColors24>;
template class GrImageContext<GrSurface32, GrColors24>;
template class GrImageContext<GrSurface32, GrColorsRGB>;
template class GrImageContext<GrSurface8, GrColors8>;
template class GrImageContext<GrSurface8, GrColors4>;

namespace {

template <class Surf, class C>
GrContextI* MakeImageContext(const GrImage& image) {
  // The flag is tested before the template types are used, so they matter only for images without
  // it.
  if (image.flags & GrImageRGBA) return GrCreateAlphaImageContext(image);
  return new GrImageContext<Surf, C>(image);
}

// Puts a pixel surface on top of the common screen base. The 4-bit screen does not use this alias,
// because GrSurface4 is passed to GrGenericContext directly.
template <class Surf, class C>
using ScreenContext = GrGenericContext<GrGenericSurface<GrScreenContextBase, Surf>, C>;

}  // namespace

// Calls the constructor directly rather than MakeImageContext, which would come straight back here
// for a flagged image.
GrContextI* GrCreateAlphaImageContext(const GrImage& image) {
  return new GrImageContext<GrSurface32, GrColorsRGB>(image);
}
GrContextI* GrCreateImageContext15(const GrImage& i) { return MakeImageContext<GrSurface16, GrColors15>(i); }
GrContextI* GrCreateImageContext16(const GrImage& i) { return MakeImageContext<GrSurface16, GrColors16>(i); }
GrContextI* GrCreateImageContext24(const GrImage& i) { return MakeImageContext<GrSurface24, GrColors24>(i); }
GrContextI* GrCreateImageContext32(const GrImage& i) { return MakeImageContext<GrSurface32, GrColors24>(i); }
GrContextI* GrCreateImageContext8(const GrImage& i) { return MakeImageContext<GrSurface8, GrColors8>(i); }
GrContextI* GrCreateImageContext4(const GrImage& i) { return MakeImageContext<GrSurface8, GrColors4>(i); }

GrContext* GrCreateScreenContext15(const GrRegion& clip, int32_t x, int32_t y) {
  return new ScreenContext<GrSurface16, GrColors15>(clip, x, y);
}
GrContext* GrCreateScreenContext16(const GrRegion& clip, int32_t x, int32_t y) {
  return new ScreenContext<GrSurface16, GrColors16>(clip, x, y);
}
GrContext* GrCreateScreenContext24(const GrRegion& clip, int32_t x, int32_t y) {
  return new ScreenContext<GrSurface24, GrColors24>(clip, x, y);
}
GrContext* GrCreateScreenContext32(const GrRegion& clip, int32_t x, int32_t y) {
  return new ScreenContext<GrSurface32, GrColors24>(clip, x, y);
}
GrContext* GrCreateScreenContext8(const GrRegion& clip, int32_t x, int32_t y) {
  return new ScreenContext<GrSurface8, GrColors8>(clip, x, y);
}
GrContext* GrCreateScreenContext4(const GrRegion& clip, int32_t x, int32_t y) {
  // The result is dropped on purpose: the call builds the table, 512 samples against 16 colours,
  // before the context exists, so neither drawing nor the mouse thread has to build it later.
  GrColors4Table();
  return new GrGenericContext<GrSurface4, GrColors4>(clip, x, y);
}
