#pragma once
// The one screen state: what the contexts need of it. The screen opener fills it; tests point it
// at memory.
#include <cstdint>

class GrContext;
class GrContextI;
class GrRegion;
struct GrImage;

struct GrScreen {
  uint8_t* base = nullptr;  // first byte of the mapped framebuffer
  int32_t pitch = 0;        // bytes from one row to the next
  int32_t width = 0, height = 0;
  int32_t bytesPerPixel = 4;  // sizes the pixel buffers of images without alpha
  int32_t* ditherLine = nullptr;  // three i32 per column, on screens of 2 bytes per pixel or less
  GrContextI* (*createImageContext)(const GrImage&) = nullptr;
  GrContext* (*createScreenContext)(const GrRegion&, int32_t, int32_t) = nullptr;
};

extern GrScreen grScreen;

// Cursor guard around every screen access except the raw operations: the cursor layer installs
// the pair that takes the screen lock and lifts the cursor off the area about to be touched.
struct GrCursorGuardHooks {
  void (*begin)(const GrRegion& area) = nullptr;
  void (*end)() = nullptr;
};
extern GrCursorGuardHooks grCursorGuard;
void GrCursorGuardBegin(const GrRegion& area);
void GrCursorGuardEnd();
