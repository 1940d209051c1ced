// The grip a tool bar is dragged by: pressing, dragging and releasing it become the begin-drag,
// dragged and end-drag messages its target moves the tool bar with.
#include <fox-1.6/fx.h>

using namespace FX;

// The map ties each message to its handler. The entries with id 0 serve input events and tip or
// help queries, while the ID_ entries let another object set or read the strings by message. A
// message not listed here falls through to the map of FXFrame.
FXDEFMAP(FXDockHandler) FXDockHandlerMap[] = {
    FXMAPFUNC(SEL_LEFTBUTTONPRESS, 0, FXDockHandler::onLeftBtnPress),
    FXMAPFUNC(SEL_LEFTBUTTONRELEASE, 0, FXDockHandler::onLeftBtnRelease),
    FXMAPFUNC(SEL_MOTION, 0, FXDockHandler::onMotion),
    FXMAPFUNC(SEL_KEYPRESS, 0, FXDockHandler::onKeyPress),
    FXMAPFUNC(SEL_KEYRELEASE, 0, FXDockHandler::onKeyRelease),
    FXMAPFUNC(SEL_QUERY_TIP, 0, FXDockHandler::onQueryTip),
    FXMAPFUNC(SEL_QUERY_HELP, 0, FXDockHandler::onQueryHelp),
    FXMAPFUNC(SEL_COMMAND, FXWindow::ID_SETTIPSTRING, FXDockHandler::onCmdSetTip),
    FXMAPFUNC(SEL_COMMAND, FXWindow::ID_GETTIPSTRING, FXDockHandler::onCmdGetTip),
    FXMAPFUNC(SEL_COMMAND, FXWindow::ID_SETHELPSTRING, FXDockHandler::onCmdSetHelp),
    FXMAPFUNC(SEL_COMMAND, FXWindow::ID_GETHELPSTRING, FXDockHandler::onCmdGetHelp),
};

FXIMPLEMENT_ABSTRACT(FXDockHandler, FXFrame, FXDockHandlerMap, ARRAYNUMBER(FXDockHandlerMap))

FXDockHandler::FXDockHandler() : xxx(0) { flags |= FLAG_ENABLED; }

FXDockHandler::FXDockHandler(FXComposite* p, FXObject* tgt, FXSelector sel, FXuint opts, FXint x, FXint y, FXint w,
                             FXint h, FXint pl, FXint pr, FXint pt, FXint pb)
    : FXFrame(p, opts, x, y, w, h, pl, pr, pt, pb), xxx(0) {
  // The press, release and key handlers test isEnabled, so without this flag the grip would ignore
  // them.
  flags |= FLAG_ENABLED;
  target = tgt;
  message = sel;
  // The toolkit shows this cursor while the grip holds the pointer grab.
  dragCursor = getApp()->getDefaultCursor(DEF_MOVE_CURSOR);
}

bool FXDockHandler::canFocus() const { return true; }

// The target gets the raw press first. If it handles that, no grab is taken and no drag starts, so
// the motion that follows is not reported as dragging.
long FXDockHandler::onLeftBtnPress(FXObject*, FXSelector, void* ptr) {
  // onQueryTip offers the tip only while this flag is set, so a press also withdraws the tip.
  flags &= ~FLAG_TIP;
  // This comes before the enabled test, so a disabled grip still sends itself the focus message.
  handle(this, FXSEL(SEL_FOCUS_SELF, 0), ptr);
  if (!isEnabled()) return 0;
  if (target && target->tryHandle(this, FXSEL(SEL_LEFTBUTTONPRESS, message), ptr)) return 1;
  // The grab keeps motion and release coming here after the pointer has left the small grip.
  grab();
  flags |= FLAG_DODRAG;
  if (target) target->tryHandle(this, FXSEL(SEL_BEGINDRAG, message), ptr);
  return 1;
}

long FXDockHandler::onLeftBtnRelease(FXObject*, FXSelector, void* ptr) {
  if (!isEnabled()) return 0;
  // The pointer is let go before the target is asked, so it is free even when the target handles
  // the release and this method returns early.
  ungrab();
  if (target && target->tryHandle(this, FXSEL(SEL_LEFTBUTTONRELEASE, message), ptr)) return 1;
  // The flag is set just before begin-drag is sent, so a release with no drag under way sends no
  // end-drag.
  if (flags & FLAG_DODRAG) {
    flags &= ~FLAG_DODRAG;
    if (target) target->tryHandle(this, FXSEL(SEL_ENDDRAG, message), ptr);
  }
  return 1;
}

// The drag flag decides here, not the button state: plain movement over the grip returns 0 and
// leaves the target alone.
long FXDockHandler::onMotion(FXObject*, FXSelector, void* ptr) {
  if (!(flags & FLAG_DODRAG)) return 0;
  if (target) target->tryHandle(this, FXSEL(SEL_DRAGGED, message), ptr);
  return 1;
}

// The grip has no key action of its own. The result is 1 only when it is enabled and the target
// handled the key; otherwise the key counts as unhandled.
long FXDockHandler::onKeyPress(FXObject*, FXSelector, void* ptr) {
  return isEnabled() && target && target->tryHandle(this, FXSEL(SEL_KEYPRESS, message), ptr);
}

long FXDockHandler::onKeyRelease(FXObject*, FXSelector, void* ptr) {
  return isEnabled() && target && target->tryHandle(this, FXSEL(SEL_KEYRELEASE, message), ptr);
}

// The base class may answer first. The grip's own tip goes out only if the base declined, the tip
// flag is set and the text is not empty.
long FXDockHandler::onQueryTip(FXObject* sender, FXSelector sel, void* ptr) {
  if (FXFrame::onQueryTip(sender, sel, ptr)) return 1;
  if ((flags & FLAG_TIP) && !tip.empty()) {
    // The answer travels as a message back to the sender, with a pointer to the member string as
    // its data.
    sender->handle(this, FXSEL(SEL_COMMAND, ID_SETSTRINGVALUE), (void*)&tip);
    return 1;
  }
  return 0;
}

long FXDockHandler::onQueryHelp(FXObject* sender, FXSelector sel, void* ptr) {
  if (FXFrame::onQueryHelp(sender, sel, ptr)) return 1;
  if ((flags & FLAG_HELP) && !help.empty()) {
    sender->handle(this, FXSEL(SEL_COMMAND, ID_SETSTRINGVALUE), (void*)&help);
    return 1;
  }
  return 0;
}

// The data pointer must point to an FXString; it is dereferenced without a test. The same holds
// for the other three string handlers.
long FXDockHandler::onCmdSetTip(FXObject*, FXSelector, void* ptr) {
  setTipText(*static_cast<FXString*>(ptr));
  return 1;
}

long FXDockHandler::onCmdGetTip(FXObject*, FXSelector, void* ptr) {
  *static_cast<FXString*>(ptr) = getTipText();
  return 1;
}

long FXDockHandler::onCmdSetHelp(FXObject*, FXSelector, void* ptr) {
  setHelpText(*static_cast<FXString*>(ptr));
  return 1;
}

long FXDockHandler::onCmdGetHelp(FXObject*, FXSelector, void* ptr) {
  *static_cast<FXString*>(ptr) = getHelpText();
  return 1;
}

// The base part goes first, then tip and help. load reads in the same order, and a change to one
// must be made in both or the stream goes out of step.
void FXDockHandler::save(FXStream& store) const {
  FXFrame::save(store);
  store << tip << help;
}

void FXDockHandler::load(FXStream& store) {
  FXFrame::load(store);
  store >> tip >> help;
}
