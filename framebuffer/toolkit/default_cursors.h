#pragma once
// The application's default cursors on the framebuffer: pictures of our own at the sizes and hot
// spots the program's widgets expect, so that a resize edge, a text field, a splitter or a drag
// shows its own cursor instead of the arrow.
#include <fox-1.6/fx.h>

namespace tabulon::toolkit {

// Default cursor `which` (the toolkit's order of default cursors), not yet created on the screen.
FX::FXCursor* MakeDefaultCursor(FX::FXApp* app, FX::FXDefaultCursor which);

}  // namespace tabulon::toolkit
