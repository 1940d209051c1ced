#pragma once
// A dialog taller than the screen once its texts are wrapped (a small framebuffer, a small X
// screen): its body scrolls, and its buttons stay under it, always in reach.
#include "gui/fox.h"

// What a dialog leaves of the screen's height for a window manager's title bar and panels.
inline constexpr FX::FXint kDialogScreenMargin = 64;

// For a created dialog: when it is taller than the screen leaves, body (a child of the dialog)
// moves into a scroll window as tall as there is room for, and buttons (a row inside body, may be
// null) moves out of it to the dialog's foot; the dialog is then resized. A dialog that fits is
// left exactly as it was. Answers whether the body now scrolls.
bool scrollOverTallDialog(FX::FXTopWindow* dialog, FX::FXComposite* body, FX::FXWindow* buttons);
