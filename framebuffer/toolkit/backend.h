#pragma once
// What the toolkit units of the framebuffer build share: the raw event (the graphics layer's
// record in the toolkit's opaque type), the window node behind a toolkit window, and the event
// sink the application registers.
#include <fox-1.6/fx.h>
#include <fox-1.6/fxkeys.h>
#include <fox-1.6/FXComposeContext.h>

#include "framebuffer/graphics/events.h"
#include "framebuffer/graphics/window.h"

// The toolkit only declares this type and passes it by reference; here it carries the graphics
// layer's event, padded to the size the toolkit's own build gives it.
union _XEvent {
  GrEvent gr;
  char pad[192];
};

namespace tabulon::toolkit {

// The graphics layer's node of a created window (its handle), null when it has none.
inline GrWindow* NodeOf(const FX::FXId* object) { return reinterpret_cast<GrWindow*>(object->id()); }

// The message a window gets when a loop that makes it modal begins (data 1) and ends (data 0): the
// first message type after the toolkit's own but one, as the program numbers it.
constexpr FX::FXuint kSelModalChanged = FX::SEL_LAST + 1;

// Takes a window that is being deleted out of every loop record of the chain, so the loop's end
// does not tell a window that is gone.
void ForgetModalWindow(FX::FXInvocation* chain, FX::FXWindow* window);

// The plain function the application hands the graphics layer as its event sink: every event the
// layer makes synchronously (windows created, configured, mapped, unmapped, destroyed) is
// dispatched at once through the application's dispatchEvent.
void EventSink(GrEvent* event);

}  // namespace tabulon::toolkit
