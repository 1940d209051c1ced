#pragma once
// The toolkit's drawing units on memory: one application object per test binary, a screen state
// that makes images in a chosen pixel format (no device is opened), the font container built from
// Debian's fonts, and reading the pixels of a created image back.
#include <fox-1.6/fx.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "framebuffer/graphics/context.h"
#include "framebuffer/graphics/font.h"
#include "framebuffer/graphics/image.h"
#include "framebuffer/graphics/screen.h"

namespace tabulon::test {

using Pixels = std::set<std::pair<int, int>>;

inline FX::FXApp& ToolkitApp() {
  static FX::FXApp* app = new FX::FXApp("toolkit-test", "Tabulon");
  return *app;
}

inline bool ReadKgfFile(const char* /*name*/, std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(TABULON_KGF_FILE, "rb");
  if (!f) return false;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
  std::fclose(f);
  return true;
}

// One container and one created normal font for the whole binary: font handles point into the
// container, which a second GrInitFonts would free.
inline void EnsureFonts() {
  static const bool ready = [] {
    grFontFileReader = ReadKgfFile;
    GrInitFonts();
    ToolkitApp().getNormalFont()->create();
    return true;
  }();
  (void)ready;
}

// The screen state as the graphics layer would leave it after opening a display of this format,
// without a device or a window tree: images and their contexts work, nothing reaches a
// framebuffer. (Windows draw on tests/support's MemoryScreen.)
struct ImageScreen {
  explicit ImageScreen(GrContextI* (*factory)(const GrImage&) = GrCreateImageContext32, int32_t bytes = 4,
                        int32_t depth = 24)
      : saved(grScreen) {
    grScreen = GrScreen{};
    grScreen.bytesPerPixel = bytes;
    grScreen.createImageContext = factory;
    grScreen.depth = depth;
    grScreen.isOpen = true;
    EnsureFonts();
  }
  ~ImageScreen() { grScreen = saved; }
  GrScreen saved;
  ImageScreen(const ImageScreen&) = delete;
  ImageScreen& operator=(const ImageScreen&) = delete;
};

// The colour at (x, y) of a created image, red in the low byte, without alpha.
inline uint32_t PixelAt(const FX::FXImage& image, int x, int y) {
  std::unique_ptr<GrContextI> c(reinterpret_cast<const GrImage*>(image.id())->CreateContext());
  return c->ReadPixel(x, y) & 0xFFFFFF;
}

inline Pixels Painted(const FX::FXImage& image, uint32_t colour) {
  std::unique_ptr<GrContextI> c(reinterpret_cast<const GrImage*>(image.id())->CreateContext());
  Pixels s;
  for (int y = 0; y < image.getHeight(); ++y)
    for (int x = 0; x < image.getWidth(); ++x)
      if ((c->ReadPixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF)) s.insert({x, y});
  return s;
}

inline Pixels Rect(int x, int y, int w, int h) {
  Pixels s;
  for (int j = y; j < y + h; ++j)
    for (int i = x; i < x + w; ++i) s.insert({i, j});
  return s;
}

}  // namespace tabulon::test
