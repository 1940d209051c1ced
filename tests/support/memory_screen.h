#pragma once
// A 32-bit screen in memory with the window tree on it: what the window, cursor and event tests
// draw on instead of a framebuffer device.
#include <cstring>
#include <vector>

#include "framebuffer/graphics/context.h"
#include "framebuffer/graphics/events.h"
#include "framebuffer/graphics/screen.h"
#include "framebuffer/graphics/window.h"

namespace tabulon::test {

struct MemoryScreen {
  std::vector<uint8_t> pixels;
  MemoryScreen(int32_t w, int32_t h) : pixels(static_cast<size_t>(w) * h * 4) {
    grScreen = GrScreen{};
    grScreen.base = pixels.data();
    grScreen.pitch = w * 4;
    grScreen.width = w;
    grScreen.height = h;
    grScreen.bytesPerPixel = 4;
    grScreen.depth = 24;
    grScreen.createScreenContext = GrCreateScreenContext32;
    grScreen.createImageContext = GrCreateImageContext32;
    GrRegion all;
    all.SetRect(GrRect{0, 0, w, h});
    grScreen.context = GrCreateScreenContext32(all, 0, 0);
    grScreen.isOpen = grScreen.isActive = true;
    GrInitRootWindow(w, h);
  }
  ~MemoryScreen() {
    delete grScreen.context;
    grScreen = GrScreen{};
  }
  uint32_t Pixel(int32_t x, int32_t y) const {
    uint32_t v;
    std::memcpy(&v, &pixels[(static_cast<size_t>(y) * grScreen.width + x) * 4], 4);
    return v;
  }
};

// Paints an exposure as a toolkit would: the exposed rectangle, in the window's colour (carried
// in its user pointer), through the window's clipped context.
inline void PaintExposure(GrEvent* e) {
  if (e->type != GrEventExpose) return;
  GrContext* c = e->window->GetContext();
  if (!c) return;
  c->SetForeground(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(e->window->user)));
  GrRegion r;
  r.SetRect(GrRect{e->x0, e->y0, e->x1, e->y1});
  c->FillRegion(r);
  e->window->ReleaseContext(c);
}

}  // namespace tabulon::test
