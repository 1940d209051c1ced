#pragma once
// The one screen state: what the contexts need of it. The screen opener fills it; tests point it
// at memory.
#include <pthread.h>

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
  int32_t fd = -1;
  uint32_t mapLength = 0;
  int32_t depth = 0;          // 4, 8, 15, 16 or 24 (a 32-bit pixel reports 24)
  GrContext* context = nullptr;  // the whole screen, origin (0, 0)
  pthread_t eventThread{};
  bool isOpen = false;
  bool isClosed = false;
  bool isActive = false;      // the console is shown
};

extern GrScreen grScreen;

// Serialises framebuffer contents between threads (guards, cursor moves) and stays taken while
// the console is switched away. Never taken twice by one thread.
extern pthread_mutex_t grScreenLock;
// The GUI lock (recursive): the thread that opened the screen holds it except inside the event wait.
extern pthread_mutex_t grDisplayLock;

// Cursor guard around every screen access except the raw operations: the cursor layer installs
// the pair that takes the screen lock and lifts the cursor off the area about to be touched.
struct GrCursorGuardHooks {
  void (*begin)(const GrRegion& area) = nullptr;
  void (*end)() = nullptr;
};
extern GrCursorGuardHooks grCursorGuard;
void GrCursorGuardBegin(const GrRegion& area);
void GrCursorGuardEnd();
