#pragma once
// Modal states the toolkit's application class has no operation for (its layout is fixed): a
// window made modal without a loop of its own, and the program's events set aside for a prompt
// that must run in the middle of other work.
#include <fox-1.6/fx.h>

namespace tabulon::toolkit {

// Makes `window` (may be null) modal without running a loop: a progress window that stays up while
// the GUI thread goes on turning events in the loops it is already in. The window is told as a
// loop's window is (data 1). A later runModalFor(window) runs on this record.
void beginModal(FX::FXApp* app, FX::FXWindow* window);
// Ends what beginModal began: only when the innermost record is beginModal's and has this window
// (two nulls are equal). Answers the record's code and tells the window (data 0); otherwise
// answers 0 and changes nothing.
FX::FXint endModal(FX::FXApp* app, FX::FXWindow* window);

// Sets the timers, chores, focus and grabs aside: the focus window loses the focus, a popup or menu
// holding the keyboard closes, the pointer grab goes. Timers and chores added meanwhile run as
// usual. A second call before resumeEvents does nothing.
void suspendEvents(FX::FXApp* app);
// The timers and chores set aside come back behind those added meanwhile (by order, not by due
// time); the GUI update is asked for in any case.
void resumeEvents(FX::FXApp* app);
bool eventsSuspended();

}  // namespace tabulon::toolkit
