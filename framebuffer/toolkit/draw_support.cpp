/*
 * Finds the graphics layer's object behind a toolkit drawable, takes drawing contexts from it, and
 * recodes UTF-8 text as UTF-16. The drawable's id is cast without a check, so its class alone
 * decides what it is taken for: an image, a bitmap, which is refused, or else a window. A context
 * from AcquireContext goes back through ReleaseContext with the same drawable, because the same
 * class test picks how it is given up.
 */
#include "framebuffer/toolkit/draw_support.h"

#include "framebuffer/graphics/context.h"
#include "framebuffer/graphics/image.h"
#include "framebuffer/graphics/screen.h"
#include "framebuffer/graphics/window.h"

using namespace FX;

namespace tabulon::toolkit {

bool DisplayOpen() { return grScreen.isOpen && !grScreen.isClosed; }

int32_t DisplayDepth() { return grScreen.depth; }

namespace {

bool IsImage(const FXDrawable* d) { return d->isMemberOf(FXMETACLASS(FXImage)); }

}  // namespace

GrContext* AcquireContext(FXDrawable* drawable) {
  if (!drawable || !drawable->id()) return nullptr;
  if (IsImage(drawable)) return reinterpret_cast<const GrImage*>(drawable->id())->CreateContext();
  // Bitmaps keep their bits on the client side only: there is nothing to draw into.
  if (drawable->isMemberOf(FXMETACLASS(FXBitmap))) return nullptr;
  return reinterpret_cast<GrWindow*>(drawable->id())->GetContext();
}

void ReleaseContext(FXDrawable* drawable, GrContext* context) {
  if (!drawable || !context) return;
  if (IsImage(drawable)) {
    delete context;
    return;
  }
  if (drawable->id()) reinterpret_cast<GrWindow*>(drawable->id())->ReleaseContext(context);
}

GrContext* UnclippedContext(FXDrawable* drawable) {
  if (!drawable || !drawable->id() || IsImage(drawable) || drawable->isMemberOf(FXMETACLASS(FXBitmap)))
    return nullptr;
  return reinterpret_cast<GrWindow*>(drawable->id())->CreateUnclippedContext();
}

std::vector<uint16_t> Utf16(const FXchar* text, FXuint length) {
  std::vector<uint16_t> out;
  // No sequence gives more units than it has bytes, so the vector never grows past this.
  out.reserve(length);
  const auto* s = reinterpret_cast<const uint8_t*>(text);
  FXuint i = 0;
  while (i < length) {
    uint32_t c = s[i];
    // n counts the bytes after the lead byte; 99 marks a byte that cannot lead, such as 0x80.
    FXuint n = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 99;
    // A sequence cut off by the end of the text fails here, before its missing bytes are read.
    bool ok = n != 99 && i + n < length;
    uint32_t cp = n == 0 ? c : n == 1 ? c & 0x1F : n == 2 ? c & 0x0F : c & 0x07;
    for (FXuint k = 1; ok && k <= n; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) ok = false;
      cp = cp << 6 | (s[i + k] & 0x3F);
    }
    if (!ok) {
      out.push_back(static_cast<uint16_t>(c));
      // Only one byte is used up, so the bytes after it are tried afresh.
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      // U+1F600 less 0x10000 is 0xF600, which gives the pair 0xD83D, 0xDE00.
      out.push_back(static_cast<uint16_t>(0xD800 | cp >> 10));
      out.push_back(static_cast<uint16_t>(0xDC00 | (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<uint16_t>(cp));
    }
    i += n + 1;
  }
  return out;
}

}  // namespace tabulon::toolkit
