#pragma once
// The toolkit as the rest of the program sees it: FOX 1.6 under names of our own where the program
// relies on numbers. Every identifier and message type the program adds is numbered after the
// toolkit's own last one, so no number of ours can meet one of the toolkit's.
#include <fx.h>

#include <memory>

// The toolkit's option bits are plain enums of different types that are or-ed together by design.
#pragma GCC diagnostic ignored "-Wdeprecated-enum-enum-conversion"

#include "app/message_names.h"
#include "app/wstring.h"
#include "app/wstring_fox.h"

// Message types of our own, after the toolkit's last.
enum : FX::FXuint {
  SEL_THEME_CHANGED = FX::SEL_LAST,  // the drawing theme was replaced
  SEL_MODAL_CHANGED,                 // a window entered or left the modal state
  SEL_HELP_TOPIC,                    // asks a window for its help topic; it answers the number, 0 none
  SEL_TABULON_LAST
};

// Toolkit texts are UTF-8; ours are UTF-16 until they reach a widget.
inline FX::FXString fx(const FXWString& text) { return toFXString(text); }

// The catalog text n (MSG_<name>) as the toolkit's text.
FX::FXString catalogFX(uint32_t n);

// A PNG picture from the program's data (not yet made on the display); null when it is missing or
// unreadable. The caller owns it.
FX::FXImage* loadPicture(FX::FXApp* app, const char* name, FX::FXuint options);
// The same, loaded on the first call for its name and options and kept for the rest of the run (a missing one
// is not looked for again); every later call answers that picture. Not owned by the caller.
FX::FXImage* keptPicture(FX::FXApp* app, const char* name, FX::FXuint options);
FX::FXIcon* loadIcon(FX::FXApp* app, const char* name, FX::FXuint options, FX::FXColor transparent = 0);
// The client pixels of an icon loadIcon made, decoded now where they were to wait for its first
// drawing: for a caller that reads them itself.
void loadIconPixels(const FX::FXImage* icon);

// What the window shows on the screen now, read back into a client-side image of its size (a
// display that gives no pixels back leaves the image without data).
std::unique_ptr<FX::FXImage> shownPixels(FX::FXWindow* window);
