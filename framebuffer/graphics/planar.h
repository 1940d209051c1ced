#pragma once
// The 16-colour planar VGA screen: four bit planes at the same addresses, written in write mode
// 2 through the Graphics Controller. All port and video-memory access goes through GrVgaPorts,
// so tests can put a memory model of the planes and latches in place of the hardware.
#include <cstddef>
#include <cstdint>

#include "framebuffer/graphics/generic.h"

class GrVgaPorts {
 public:
  virtual ~GrVgaPorts() = default;
  // One 16-bit output to port 0x3CE: register index in the low byte, value in the high byte.
  virtual void OutWord(uint16_t value) = 0;
  // A read of video memory: loads the four latches (the value is not used by the drawing).
  virtual uint8_t Read(const uint8_t* address) = 0;
  virtual void Write(uint8_t* address, uint8_t value) = 0;
  // Plane p of the byte at address, for reading the picture back.
  virtual uint8_t ReadPlane(const uint8_t* address, int plane) = 0;
};

// The seam in use; the screen opener sets the hardware body, tests a memory model.
extern GrVgaPorts* grVgaPorts;
GrVgaPorts* GrHardwareVgaPorts();

namespace vga {
constexpr uint8_t kEnableSetReset = 1;
constexpr uint8_t kDataRotate = 3;
constexpr uint8_t kReadMapSelect = 4;
constexpr uint8_t kGraphicsMode = 5;
constexpr uint8_t kBitMask = 8;
constexpr uint8_t kReplace = 0x00;
constexpr uint8_t kXor = 0x18;
inline void Set(uint8_t index, uint8_t value) { grVgaPorts->OutWord(static_cast<uint16_t>(index | value << 8)); }
}  // namespace vga

class GrSurface4 : public GrScreenContextBase {
 public:
  using GrScreenContextBase::GrScreenContextBase;
  using Pixel = uint8_t;
  static constexpr int kPixelBytes = 1;  // images on this screen hold one colour index a byte
  static constexpr Pixel kOnes = 0xFF;
  // The planes are never read back for colour: blends go over the background index.
  static constexpr bool kBlendOverBackground = true;

  void PlotPixel(uint8_t* row, int32_t x, uint8_t index);
  void FillSpan(uint8_t* row, int32_t x, int32_t width, uint8_t index);
  void InvertSpan(uint8_t* row, int32_t x, int32_t width);

 protected:
  Pixel GetPx(int32_t x, int32_t y) const;
  void PutPx(int32_t x, int32_t y, Pixel p) { PlotPixel(Row(y), x, p); }
  void InvPx(int32_t x, int32_t y);
  void FillRun(int32_t y, int32_t x, int32_t n, Pixel p) { FillSpan(Row(y), x, n, p); }
  void InvRun(int32_t y, int32_t x, int32_t n) { InvertSpan(Row(y), x, n); }
  void WritePixels(int32_t y, int32_t x, const uint8_t* src, int32_t n);
  void ReadPixels(int32_t y, int32_t x, uint8_t* dst, int32_t n) const;
  void OpBegin(const GrRegion& area);
  void OpEnd() { GuardEnd(); }
  static uint8_t* Row(int32_t y) { return grScreen.base + static_cast<size_t>(y) * grScreen.pitch; }

  Pixel invertKeep_ = 0xFF;  // the planes invert within 0..15 by themselves
};
