#pragma once
// Pictures whose pixels are decoded when they are first drawn, not when they are made: a program
// makes every picture its windows may show (the pictures of tool bars that are hidden, the sizes
// of a button that another mode shows) while it starts, and decoding them all was a good part of
// the start.
//
// An image handed to DeferPixels has its size already and no pixels. Its create() waits; the
// toolkit's drawing calls (and a tile's use) load it first: the loader fills the client pixels as
// loadPixels does, then the image is created as it would have been with them. Anything else that
// reads the pixels must call LoadDeferredPixels itself. GUI thread only.
#include <fox-1.6/fx.h>

#include <functional>

namespace tabulon::toolkit {

using PixelLoader = std::function<bool(FX::FXImage&)>;

void DeferPixels(FX::FXImage* image, PixelLoader load);

// Whether the image's create() is to wait for its pixels; it records that create() was asked for.
bool CreateAfterPixels(FX::FXImage* image);

// The image's pixels loaded now, and the image created if create() was asked for meanwhile; a
// loader that fails leaves the image without pixels, as a failed loadPixels does.
void LoadDeferredPixels(const FX::FXImage* image);

// The image's loader dropped without running (an image that goes, or is destroyed before its
// first drawing: a later create() waits again).
void ForgetDeferredPixels(const FX::FXImage* image);
void DestroyedBeforePixels(const FX::FXImage* image);

}  // namespace tabulon::toolkit
