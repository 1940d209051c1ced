/*
 * Allocates and frees the buffers behind off-screen images and 1-bit masks, and copies pixels into
 * and out of an image through a short-lived drawing context. The flags stored at set-up decide
 * both the bytes per pixel and the kind of context made. Neither struct has a destructor, so
 * buffers live until Free is called.
 */
#include "framebuffer/graphics/image.h"

#include <cstring>
#include <new>

#include "framebuffer/graphics/context.h"
#include "framebuffer/graphics/screen.h"

int32_t GrImage::PixelBytes() const { return flags & GrImageRGBA ? 4 : grScreen.bytesPerPixel; }

void GrImage::Init(int32_t w, int32_t h, uint32_t f) {
  width = w;
  height = h;
  // Alpha forces the RGBA flag, and it must be stored before the allocation below because
  // PixelBytes reads it: a 10 x 10 alpha image takes 400 bytes.
  flags = f & GrImageAlpha ? f | GrImageRGBA : f;
  pixels = alpha = nullptr;
  if (w <= 0 || h <= 0) return;
  size_t count = static_cast<size_t>(w) * static_cast<size_t>(h);
  // The no-buffer flag counts only together with alpha; without alpha the pixel buffer is
  // allocated regardless.
  if (!((f & GrImageNoBuffer) && (f & GrImageAlpha))) {
    pixels = new (std::nothrow) uint8_t[count * PixelBytes()];
    if (pixels) std::memset(pixels, 0, count * PixelBytes());
  }
  if (f & GrImageAlpha) alpha = new (std::nothrow) uint8_t[count];
}

void GrImage::InitWith(int32_t w, int32_t h, uint8_t* pix, uint8_t* alp, uint32_t f) {
  width = w;
  height = h;
  pixels = pix;
  alpha = alp;
  flags = f & GrImageAlpha ? f | GrImageRGBA : f;
}

void GrImage::Free() {
  delete[] pixels;
  delete[] alpha;
  pixels = alpha = nullptr;
}

GrContextI* GrImage::CreateContext() const {
  if (flags & GrImageRGBA) return GrCreateAlphaImageContext(*this);
  return grScreen.createImageContext ? grScreen.createImageContext(*this) : nullptr;
}

void GrImage::LoadPixels(const uint8_t* src, int32_t step) {
  GrContextI* c = CreateContext();
  if (!c) return;
  c->LoadPixels(src, step);
  delete c;
}

void GrImage::StorePixels(uint8_t* dst, int32_t step) const {
  GrContextI* c = CreateContext();
  if (!c) return;
  c->StorePixels(dst, step);
  delete c;
}

void GrBitmap::Init(int32_t w, int32_t h) {
  width = height = 0;
  bits = nullptr;
  if (w <= 0 || h <= 0) return;
  // Rows are padded to whole bytes: 10 pixels take (10 + 7) / 8 = 2 bytes.
  size_t rows = static_cast<size_t>((w + 7) / 8) * static_cast<size_t>(h);
  bits = new (std::nothrow) uint8_t[rows + 3];
  if (!bits) return;
  std::memset(bits, 0, rows);
  width = w;
  height = h;
}

void GrBitmap::Free() {
  delete[] bits;
  bits = nullptr;
}

void GrBitmap::SetBits(const uint8_t* rows) {
  if (bits) std::memcpy(bits, rows, static_cast<size_t>(RowBytes()) * height);
}
