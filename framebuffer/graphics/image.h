#pragma once
// Off-screen pixels in the screen's format (or toolkit colours with an alpha buffer) and 1-bit masks.
#include <cstdint>

class GrContextI;

enum : uint32_t {
  GrImageExact = 0x04,
  GrImageAlpha = 0x08,
  GrImageOverBackground = 0x10,
  GrImageNoBuffer = 0x20,
  GrImageRGBA = 0x10000,
};

struct GrImage {
  int32_t width = 0, height = 0;
  uint32_t flags = 0;
  uint8_t* pixels = nullptr;
  uint8_t* alpha = nullptr;

  void Init(int32_t w, int32_t h, uint32_t f);
  void InitWith(int32_t w, int32_t h, uint8_t* pix, uint8_t* alp, uint32_t f);
  void Detach() { pixels = alpha = nullptr; }
  void Free();
  void SetFlags(uint32_t f) { flags = (flags & ~uint32_t{0x14}) | (f & 0x14); }
  GrContextI* CreateContext() const;
  void LoadPixels(const uint8_t* src, int32_t step);
  void StorePixels(uint8_t* dst, int32_t step) const;
  // Bytes per pixel of the pixel buffer: 4 with per-pixel alpha, else the screen's.
  int32_t PixelBytes() const;
};

struct GrBitmap {
  int32_t width = 0, height = 0;
  uint8_t* bits = nullptr;

  void Init(int32_t w, int32_t h);
  void Free();
  void SetBits(const uint8_t* rows);
  int32_t RowBytes() const { return (width + 7) / 8; }
  bool Bit(int32_t x, int32_t y) const { return bits[y * RowBytes() + x / 8] >> (x % 8) & 1; }
};
