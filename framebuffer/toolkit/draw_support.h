#pragma once
// What the toolkit units on the framebuffer share: the display's state as the graphics layer
// keeps it, the drawing context of a drawable, and the UTF-16 form of the toolkit's UTF-8 texts.
#include <fox-1.6/fx.h>

#include <cstdint>
#include <vector>

class GrContext;

namespace tabulon::toolkit {

// The screen is open (and not closed again) in the graphics layer.
bool DisplayOpen();
// Bits per pixel of the open screen as the graphics layer reports them (a 32-bit pixel is 24).
int32_t DisplayDepth();

// A drawable's drawing context: an image gets a fresh context on its pixels, a window its node's
// own. Null when the drawable has no graphics-layer object.
GrContext* AcquireContext(FX::FXDrawable* drawable);
void ReleaseContext(FX::FXDrawable* drawable, GrContext* context);
// A context that draws over a window's children; null for images.
GrContext* UnclippedContext(FX::FXDrawable* drawable);

// UTF-8 to UTF-16 units; a byte that starts no valid sequence stands for itself (Latin-1).
std::vector<uint16_t> Utf16(const FX::FXchar* text, FX::FXuint length);

}  // namespace tabulon::toolkit
