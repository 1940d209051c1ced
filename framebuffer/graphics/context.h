/*
 * Declares the abstract interface that screen and off-screen drawing share, so callers such as the
 * software cursor work the same way at every pixel depth. A caller gets a context from the factory
 * for its depth, sets clip, origin, colours and function, and then draws through virtual calls.
 * Image contexts add whole-image loading and storing, bounds and a base origin. The factories
 * allocate with new, and the caller deletes the result.
 */
#pragma once
// The drawing-context interface: every pixel the layer draws goes through one of these.
#include <cstdint>

#include "framebuffer/graphics/region.h"

// Forward declarations are enough because this header names these types only by reference or
// pointer; code that touches their members needs the full definitions.
struct GrImage;
struct GrBitmap;
struct GrFont;

// Keep the field order: the alpha cursor fills this by position as {1, 0, 0, 0}, meaning blend
// over the existing pixels, no dithering, and the image's own alpha, which leaves opacity unused.
struct GrAlphaOptions {
  uint8_t transparent;  // blend over the pixels there (else over the background)
  uint8_t dither;       // diffuse the conversion error where the surface dithers
  uint8_t uniform;      // every pixel takes opacity instead of the alpha buffer's
  uint8_t opacity;
};

// Coordinates are limited to -32768 to 32767, unlike the 32-bit ones the other calls take.
struct GrPoint16 {
  int16_t x, y;
};

constexpr int32_t kGrCopy = 4;  // raster function: copy; every other value inverts

// The class holds no data and all its methods but the destructor are pure, so a method added here
// must be implemented by each concrete context.
class GrContext {
 public:
  // Must stay virtual, since the cursor deletes image contexts through a GrContextI pointer.
  virtual ~GrContext() = default;
  virtual void SetClipRegion(const GrRegion& r) = 0;
  virtual void GetClipRegion(GrRegion& out) = 0;
  virtual void ResetClip() = 0;
  virtual void GetClipBox(GrRect& out) = 0;
  virtual void SetOrigin(int32_t x, int32_t y) = 0;
  virtual void GetOrigin(int32_t& x, int32_t& y) = 0;
  virtual void SetBackground(uint32_t colour) = 0;
  virtual void SetForeground(uint32_t colour) = 0;
  virtual void SetStipple(const uint8_t* pattern, int32_t dx, int32_t dy, uint8_t transparent) = 0;
  virtual void SetFunction(int32_t function) = 0;
  virtual int32_t GetFunction() = 0;
  virtual uint32_t ReadPixel(int32_t x, int32_t y) = 0;
  virtual void DrawPoint(int32_t x, int32_t y) = 0;
  virtual void FillRegion(const GrRegion& r) = 0;
  virtual void FillBlended(const GrRegion& r, uint8_t opacity) = 0;
  virtual void DrawLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2) = 0;
  virtual void DrawArc(int32_t x, int32_t y, int32_t w, int32_t h, int32_t start, int32_t extent) = 0;
  virtual void FillArc(int32_t x, int32_t y, int32_t w, int32_t h, int32_t start, int32_t extent) = 0;
  virtual void FillPolygon(const GrPoint16* points, uint32_t count) = 0;
  virtual void DrawText8(int32_t x, int32_t y, const uint8_t* text, uint32_t count, const GrFont& font,
                         uint8_t transparent) = 0;
  virtual void DrawText16(int32_t x, int32_t y, const uint16_t* text, uint32_t count, const GrFont& font,
                          uint8_t transparent) = 0;
  virtual void DrawBitmap(int32_t x, int32_t y, const GrBitmap& bitmap) = 0;
  virtual void DrawBitmapStippled(int32_t x, int32_t y, const GrBitmap& bitmap) = 0;
  virtual void DrawImageMasked(const GrRect& dst, const GrImage& image, const GrBitmap& mask, int32_t sx,
                               int32_t sy) = 0;
  virtual void DrawImage(const GrRect& dst, const GrImage& image, int32_t sx, int32_t sy) = 0;
  virtual void DrawImageAlpha(const GrRect& dst, const GrImage* image, int32_t sx, int32_t sy,
                              const GrAlphaOptions& options) = 0;
  virtual void ReadImage(const GrRect& src, GrImage& image, int32_t dx, int32_t dy) = 0;
  // The software cursor saves, restores and paints its picture through the raw calls. dst is in
  // the target's coordinates and sx, sy is the matching pixel of the image: a cursor whose left
  // edge is at -3 is clamped to 0 and drawn with sx = 3.
  virtual void BlitMaskedRaw(const GrRect& dst, const GrImage& image, const GrBitmap& mask, int32_t sx,
                             int32_t sy) = 0;
  virtual void BlitRaw(const GrRect& dst, const GrImage& image, int32_t sx, int32_t sy) = 0;
  virtual void BlitAlphaRaw(const GrRect& dst, const GrImage& image, int32_t sx, int32_t sy,
                            const GrAlphaOptions& options) = 0;
  // Copies the other way, from this context into image, with dx, dy as the place in the image; the
  // cursor saves the pixels beneath it like this.
  virtual void ReadRaw(const GrRect& src, GrImage& image, int32_t dx, int32_t dy) = 0;
};

// Image contexts: the operations only an off-screen image has.
class GrContextI : public GrContext {
 public:
  virtual void LoadPixels(const uint8_t* src, int32_t step) = 0;
  virtual void LoadPixelsDithered(const uint8_t* src, const uint8_t* mask, int32_t step) = 0;
  virtual void StorePixels(uint8_t* dst, int32_t step) = 0;
  virtual void SetBaseOrigin(int32_t x, int32_t y) = 0;
  virtual void SetBounds(const GrRegion& r) = 0;
};

// Factories, one per member of the family.
GrContextI* GrCreateImageContext15(const GrImage& image);
// An image flagged GrImageRGBA gets the alpha context from any of the depth-specific image
// factories, whatever depth was asked for.
GrContextI* GrCreateImageContext16(const GrImage& image);
GrContextI* GrCreateImageContext24(const GrImage& image);
GrContextI* GrCreateImageContext32(const GrImage& image);
GrContextI* GrCreateAlphaImageContext(const GrImage& image);
GrContextI* GrCreateImageContext8(const GrImage& image);
GrContextI* GrCreateImageContext4(const GrImage& image);
GrContext* GrCreateScreenContext15(const GrRegion& clip, int32_t x, int32_t y);
GrContext* GrCreateScreenContext16(const GrRegion& clip, int32_t x, int32_t y);
GrContext* GrCreateScreenContext24(const GrRegion& clip, int32_t x, int32_t y);
GrContext* GrCreateScreenContext32(const GrRegion& clip, int32_t x, int32_t y);
GrContext* GrCreateScreenContext8(const GrRegion& clip, int32_t x, int32_t y);
GrContext* GrCreateScreenContext4(const GrRegion& clip, int32_t x, int32_t y);
