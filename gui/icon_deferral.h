#pragma once
// Where the toolkit can draw an icon before its pixels are decoded (the framebuffer's can), the
// program hands each icon loadIcon makes over with a loader, and the toolkit decodes the picture
// at its first drawing: pictures of hidden bars and of sizes no mode shows are then never decoded
// at the start. Without a deferral (the desktop's toolkit) every icon is decoded as it is loaded.
#include <fx.h>

#include <functional>

using IconDeferral = void (*)(FX::FXImage* icon, std::function<bool(FX::FXImage&)> load);
// Runs a waiting icon's loader now (nothing for an icon that waits for none), for a caller that
// reads the pixels itself.
using IconPixelsNow = void (*)(const FX::FXImage* icon);
void setIconDeferral(IconDeferral defer, IconPixelsNow now);
