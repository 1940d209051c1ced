// The input-method context: the console keyboard composes characters itself (dead keys, layouts),
// so a context here only passes on the text the key event already carries.
#include <fox-1.6/fx.h>
#include <fox-1.6/fxkeys.h>
#include <fox-1.6/FXComposeContext.h>

#include "framebuffer/toolkit/backend.h"

using namespace FX;

FXIMPLEMENT(FXComposeContext, FXId, nullptr, 0)

FXComposeContext::FXComposeContext() : window(nullptr), message(0) {}

// The window is only borrowed: the destructor leaves it alone.
FXComposeContext::FXComposeContext(FXApp* a, FXWindow* win, FXSelector sel) : FXId(a), window(win), message(sel) {}

// Neither this nor destroy() touches any state, so they may be called repeatedly and in either
// order.
void FXComposeContext::create() {}
void FXComposeContext::destroy() {}
void FXComposeContext::focusIn() {}
void FXComposeContext::focusOut() {}
// The spot is dropped because translateEvent() reads the event alone, wherever the caret is.
void FXComposeContext::setSpot(FXint, FXint) {}
void FXComposeContext::setArea(FXint, FXint, FXint, FXint) {}

FXString FXComposeContext::translateEvent(FXRawEvent& event) {
  FXwchar units[2] = {0, 0};
  // The count is capped at the size of units: a textCount of 3 gives 2 and the third entry is
  // ignored, while 0 gives an empty string.
  FXuint n = event.gr.textCount > 2 ? 2 : event.gr.textCount;
  // The mask clears bit 31, so 0x80000041 becomes 0x41.
  for (FXuint i = 0; i < n; ++i) units[i] = static_cast<FXwchar>(event.gr.text[i] & 0x7fffffff);
  // The explicit length matters because two units fill the array and leave no terminating zero.
  FXString text(units, static_cast<FXint>(n));
  return text;
}

int FXComposeContext::editStartCallback(void*, FXComposeContext*, void*) { return -1; }
void FXComposeContext::editDoneCallback(void*, FXComposeContext*, void*) {}
void FXComposeContext::editDrawCallback(void*, FXComposeContext*, void*) {}
void FXComposeContext::editCaretCallback(void*, FXComposeContext*, void*) {}
void FXComposeContext::statusStartCallback(void*, FXComposeContext*, void*) {}
void FXComposeContext::statusDoneCallback(void*, FXComposeContext*, void*) {}
void FXComposeContext::statusDrawCallback(void*, FXComposeContext*, void*) {}

FXComposeContext::~FXComposeContext() { destroy(); }
