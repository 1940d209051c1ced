// Planar realisation of the pixel primitives: partial bytes are written with the Bit Mask, a
// latch read and a write; whole bytes of a span with the mask 0xFF and plain writes.
#include "framebuffer/graphics/planar.h"

#include <sys/io.h>

GrVgaPorts* grVgaPorts = nullptr;

void GrSurface4::PlotPixel(uint8_t* row, int32_t x, uint8_t index) {
  uint8_t* p = row + (x >> 3);
  vga::Set(vga::kBitMask, static_cast<uint8_t>(0x80 >> (x & 7)));
  grVgaPorts->Read(p);
  grVgaPorts->Write(p, index);
}

namespace {

// The byte masks of a span, as the fill and the inversion share them: a partial first byte,
// whole bytes, a partial last byte.
template <class Partial, class Whole>
void ForSpanBytes(uint8_t* row, int32_t x, int32_t width, Partial partial, Whole whole) {
  uint8_t* p = row + (x >> 3);
  int32_t o = x & 7;
  if (width <= 0) return;
  if (o != 0) {
    int32_t n = 8 - o;
    if (width <= n) return partial(p, static_cast<uint8_t>(((1 << width) - 1) << (n - width)));
    partial(p, static_cast<uint8_t>((1 << n) - 1));
    ++p;
    width -= n;
  }
  if (width >= 8) {
    whole(p, width / 8);
    p += width / 8;
    width %= 8;
  }
  if (width) partial(p, static_cast<uint8_t>((0xFF << (8 - width)) & 0xFF));
}

}  // namespace

void GrSurface4::FillSpan(uint8_t* row, int32_t x, int32_t width, uint8_t index) {
  ForSpanBytes(
      row, x, width,
      [index](uint8_t* p, uint8_t mask) {
        vga::Set(vga::kBitMask, mask);
        grVgaPorts->Read(p);
        grVgaPorts->Write(p, index);
      },
      [index](uint8_t* p, int32_t n) {
        vga::Set(vga::kBitMask, 0xFF);
        for (int32_t i = 0; i < n; ++i) grVgaPorts->Write(p + i, index);
      });
}

void GrSurface4::InvertSpan(uint8_t* row, int32_t x, int32_t width) {
  vga::Set(vga::kDataRotate, vga::kXor);
  auto invert = [](uint8_t* p, uint8_t mask) {
    vga::Set(vga::kBitMask, mask);
    grVgaPorts->Read(p);
    grVgaPorts->Write(p, 0xFF);
  };
  ForSpanBytes(row, x, width, invert, [&](uint8_t* p, int32_t n) {
    for (int32_t i = 0; i < n; ++i) invert(p + i, 0xFF);
  });
  vga::Set(vga::kDataRotate, vga::kReplace);
}

void GrSurface4::InvPx(int32_t x, int32_t y) {
  vga::Set(vga::kDataRotate, vga::kXor);
  uint8_t* p = Row(y) + (x >> 3);
  vga::Set(vga::kBitMask, static_cast<uint8_t>(0x80 >> (x & 7)));
  grVgaPorts->Read(p);
  grVgaPorts->Write(p, 0xFF);
  vga::Set(vga::kDataRotate, vga::kReplace);
}

GrSurface4::Pixel GrSurface4::GetPx(int32_t x, int32_t y) const {
  const uint8_t* p = Row(y) + (x >> 3);
  uint8_t index = 0;
  for (int plane = 0; plane < 4; ++plane) index |= ((grVgaPorts->ReadPlane(p, plane) >> (7 - (x & 7))) & 1) << plane;
  return index;
}

void GrSurface4::WritePixels(int32_t y, int32_t x, const uint8_t* src, int32_t n) {
  for (int32_t i = 0; i < n; ++i) PlotPixel(Row(y), x + i, src[i]);
}

void GrSurface4::ReadPixels(int32_t y, int32_t x, uint8_t* dst, int32_t n) const {
  for (int32_t i = 0; i < n; ++i) dst[i] = GetPx(x + i, y);
}

// The mode write follows the guard: lifting the cursor may leave write mode 1 in force.
void GrSurface4::OpBegin(const GrRegion& area) {
  GuardBegin(area);
  vga::Set(vga::kGraphicsMode, 0x02);
}

namespace {

// The hardware: ports through ioperm (granted by the screen opener), video memory as volatile
// bytes. Reading a plane selects it for read mode 0 and puts the selection back to plane 0.
class HardwarePorts : public GrVgaPorts {
 public:
  void OutWord(uint16_t value) override { outw(value, 0x3CE); }
  uint8_t Read(const uint8_t* address) override { return *static_cast<const volatile uint8_t*>(address); }
  void Write(uint8_t* address, uint8_t value) override { *static_cast<volatile uint8_t*>(address) = value; }
  uint8_t ReadPlane(const uint8_t* address, int plane) override {
    OutWord(static_cast<uint16_t>(vga::kReadMapSelect | plane << 8));
    uint8_t v = *static_cast<const volatile uint8_t*>(address);
    OutWord(vga::kReadMapSelect);
    return v;
  }
};

}  // namespace

GrVgaPorts* GrHardwareVgaPorts() {
  static HardwarePorts ports;
  return &ports;
}
