// The toolkit's application object on the framebuffer: the display is the graphics layer's screen,
// the event source its event wait, and the messages the toolkit's widgets expect are made from the
// layer's events. Timers, chores, signals, inputs and the modal loops are the toolkit's own
// behaviour, kept here because they live in the same unit.
#include <fox-1.6/fx.h>
#include <fox-1.6/fxkeys.h>
#include <fox-1.6/FXComposeContext.h>
#include <fox-1.6/FXTranslator.h>
#include <sys/select.h>
#include <sys/time.h>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "framebuffer/graphics/cursor.h"
#include "framebuffer/graphics/display.h"
#include "framebuffer/graphics/events.h"
#include "framebuffer/graphics/screen.h"
#include "framebuffer/graphics/window.h"
#include "framebuffer/toolkit/backend.h"
#include "framebuffer/toolkit/default_cursors.h"
#include "framebuffer/toolkit/modal.h"
#include "framebuffer/toolkit/top_frame.h"

namespace FX {

// One pending timeout. The application keeps pending records in `timers`, soonest first, and spent
// ones in `timerrecs` for reuse; suspendEvents can move the pending list to `heldTimers`. A record
// sits in one of these lists at a time, since `next` is its only link.
struct FXTimer {
  FXTimer* next;
  FXObject* target;
  FXSelector message;
  void* data;
  // An absolute time, so a timer is due when this is not greater than Now(); nothing has to be
  // counted down between turns of the loop.
  long long due;  // microseconds since the epoch
};

// A one-shot piece of work for an idle turn. New chores go to the end of the list and getNextEvent
// takes them from the front, one per turn, so they run in the order they were added. A chore that
// wants to run again has to add itself again.
struct FXChore {
  FXChore* next;
  FXObject* target;
  FXSelector message;
  void* data;
};

// One slot per signal number. The asynchronous handler only sets `notified`; getNextEvent clears
// it and calls the target from the normal flow of the loop.
struct FXSignal {
  FXObject* target;
  FXSelector message;
  FXbool notified;
};

struct FXRepaint {
  FXRepaint* next;
};

// The table of these is indexed by file descriptor. Slot 0 is reading, 1 writing and 2 exceptions:
// the same order as the mode bits in addInput and the select sets in WaitWithInputs. A null target
// means that condition is not watched.
struct FXInput {
  FXObject* target[3];
  FXSelector message[3];
};

// A loop's record lives in the loop's frame and is unlinked by its destructor before the frame
// goes: the chain never holds a record past its loop. The window of a record is told when the
// record begins and ends (an exception leaving the loop included), so a window knows when it is
// modal; a window deleted while its loop runs is taken out of the record first (~FXWindow).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif
struct FXInvocation {
  // Address of the chain's head pointer (the application's `invocation`), kept so that the
  // destructor can put the head back without knowing the application.
  FXInvocation** link;
  // The record of the loop around this one; null for the outermost. The head of the chain is the
  // innermost loop.
  FXInvocation* upper;
  FXWindow* window;
  FXModality modality;
  FXint code;
  FXbool done;
  // `upper` takes the old head before the body overwrites it. Records must go in the reverse order
  // of their making, because the destructor restores the head to `upper` and would otherwise cut
  // off the records still above it.
  FXInvocation(FXInvocation** lnk, FXWindow* win, FXModality mode)
      : link(lnk), upper(*lnk), window(win), modality(mode), code(0), done(false) {
    *link = this;
    // Told after the record is linked, so a handler that asks for the modal window already gets
    // this one.
    if (window) window->handle(nullptr, FXSEL(tabulon::toolkit::kSelModalChanged, 0), reinterpret_cast<void*>(1));
  }
  // Unlinks first and tells the window second, so the handler sees the modal state of the loop
  // outside. The window may have been set to null by ForgetModalWindow meanwhile, and then nobody
  // is told.
  ~FXInvocation() {
    *link = upper;
    if (window) window->handle(nullptr, FXSEL(tabulon::toolkit::kSelModalChanged, 0), nullptr);
  }
};
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace FX

using namespace FX;

// Goes through the whole chain because one window may stand in more than one record. The records
// themselves stay linked, so their loops still end in the usual way; with a null window
// InputAllowed no longer refuses input on their account.
void tabulon::toolkit::ForgetModalWindow(FXInvocation* chain, FXWindow* window) {
  for (FXInvocation* inv = chain; inv; inv = inv->upper)
    if (inv->window == window) inv->window = nullptr;
}

namespace {

// The timers and chores suspendEvents set aside (modal.h).
bool suspended = false;
// While events are suspended these own the records taken from the application. removeTimeout and
// removeChore search them too, but hasTimeout, remainingTimeout and hasChore look only at the live
// lists, so a held timer counts as absent there.
FXTimer* heldTimers = nullptr;
FXChore* heldChores = nullptr;

// Size of the signal table. Valid numbers are 0 to 63; both handlers test the range before they
// index.
constexpr int kMaxSignals = 64;
// The button bits of the event state. dispatchEvent keeps these itself from the presses and
// releases it sees, and takes all other state bits from the layer's event.
constexpr FXuint kButtonMask = LEFTBUTTONMASK | MIDDLEBUTTONMASK | RIGHTBUTTONMASK;

// The drag-type names: the toolkit's types are small numbers into this table.
constexpr FXuint kDragTypes = 128;
// The index of a name is its drag type, so an entry must not move once it has been handed out.
FXString dragTypeNames[kDragTypes];
FXuint dragTypeCount = 0;

// Does its work once: a non-zero count means the fixed entries are in place. Slot 0 also serves as
// the answer for a full table in registerDragType and for an unknown type in getDragTypeName. The
// first name registered after these that is not already present gets number 3.
void InitDragTypes() {
  if (dragTypeCount) return;
  dragTypeNames[0] = "";
  dragTypeNames[1] = "*** STRING ***";
  dragTypeNames[2] = "*** IMAGE ***";
  dragTypeCount = 3;
}

// Wall-clock time in microseconds: 2 s and 500 us give 2000500. The seconds are widened before the
// multiplication, which would not fit in 32 bits.
long long Now() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<long long>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

// The default stands for both right-button events; the caller passes only the six button types, so
// nothing else reaches it.
FXuint ButtonBit(FXuint type) {
  switch (type) {
    case GrEventLeftPress:
    case GrEventLeftRelease: return LEFTBUTTONMASK;
    case GrEventMiddlePress:
    case GrEventMiddleRelease: return MIDDLEBUTTONMASK;
    default: return RIGHTBUTTONMASK;
  }
}

struct ButtonMessage {
  FXuint grType;
  FXuint selType;
  FXint code;
};
// Has an entry for each of the six button types that share a case in dispatchEvent. The lookup
// there uses its result without a null test, so a type added to that case needs a row here as
// well.
constexpr ButtonMessage kButtons[] = {
    {GrEventLeftPress, SEL_LEFTBUTTONPRESS, LEFTBUTTON},
    {GrEventLeftRelease, SEL_LEFTBUTTONRELEASE, LEFTBUTTON},
    {GrEventMiddlePress, SEL_MIDDLEBUTTONPRESS, MIDDLEBUTTON},
    {GrEventMiddleRelease, SEL_MIDDLEBUTTONRELEASE, MIDDLEBUTTON},
    {GrEventRightPress, SEL_RIGHTBUTTONPRESS, RIGHTBUTTON},
    {GrEventRightRelease, SEL_RIGHTBUTTONRELEASE, RIGHTBUTTON},
};

// Used for the 0x800 state bit of key presses in dispatchEvent.
bool IsModifierKey(FXuint sym) {
  return sym == KEY_Shift_L || sym == KEY_Shift_R || sym == KEY_Control_L || sym == KEY_Control_R ||
         sym == KEY_Alt_L || sym == KEY_Alt_R;
}

// The window's position on the screen: the toolkit keeps positions relative to the parent.
void ScreenOrigin(const FXWindow* w, FXint& x, FXint& y) {
  // Adds up positions until the window with no parent, whose own position is not added. A button
  // at (10, 5) in a shell at (100, 50) gives (110, 55). A null window gives (0, 0).
  x = y = 0;
  for (; w && w->getParent(); w = w->getParent()) {
    x += w->getX();
    y += w->getY();
  }
}

// The pointer's place on the screen and in the window.
void PlacePointer(FXEvent& event, const FXWindow* w, const GrEvent& ev) {
  // With an origin of (110, 55), a pointer at (115, 60) on the screen becomes (5, 5) in the
  // window. The window coordinates go negative or past the size when the pointer is outside, as
  // happens during a grab; the enter and leave test of the motion event relies on that.
  FXint ox, oy;
  ScreenOrigin(w, ox, oy);
  event.root_x = ev.x;
  event.root_y = ev.y;
  event.win_x = ev.x - ox;
  event.win_y = ev.y - oy;
}

}  // namespace

FXDEFMAP(FXApp) FXAppMap[] = {
    FXMAPFUNC(SEL_COMMAND, FXApp::ID_QUIT, FXApp::onCmdQuit),
    FXMAPFUNC(SEL_COMMAND, FXApp::ID_DUMP, FXApp::onCmdDump),
    FXMAPFUNC(SEL_COMMAND, FXApp::ID_HOVER, FXApp::onCmdHover),
};

FXIMPLEMENT(FXApp, FXObject, FXAppMap, ARRAYNUMBER(FXAppMap))

FXApp* FXApp::app = nullptr;
const FXuchar FXApp::copyright[] = "Copyright (C) 1997,2006 Jeroen van der Zijp. All Rights Reserved.";

// The entry openDisplay gives to the graphics layer for events that do not come back through
// getNextEvent. It copies the event into a zeroed raw record and sends it down the same dispatch
// as the loop's own. Without an application or an event it does nothing.
void tabulon::toolkit::EventSink(GrEvent* event) {
  FXApp* a = FXApp::instance();
  if (!a || !event) return;
  FXRawEvent raw;
  std::memset(&raw, 0, sizeof raw);
  raw.gr = *event;
  // The application's dispatch is protected; the sink reaches it as the toolkit's own loop does,
  // through the virtual, so a derived application sees every event.
  struct Door : FXApp {
    // Naming the member through Door satisfies the access check for a protected member, while the
    // pointer's type still belongs to FXApp, so it can be applied to an application that is no
    // Door. The call stays virtual.
    static void Dispatch(FXApp* application, FXRawEvent& ev) { (application->*(&Door::dispatchEvent))(ev); }
  };
  Door::Dispatch(a, raw);
}

// Sets every list, window pointer and setting to a known start, and makes the visuals, cursors,
// font and root window as objects only. The screen is opened later by openDisplay, and the
// resources of these objects are made by create().
FXApp::FXApp(const FXString& name, const FXString& vendor) : registry(name, vendor) {
  if (app) fxerror("Warning: Trying to construct multiple application objects.\n");
  display = nullptr;
  dpy = nullptr;
  activeWindow = cursorWindow = mouseGrabWindow = keyboardGrabWindow = keyWindow = nullptr;
  selectionWindow = clipboardWindow = dropWindow = dragWindow = refresher = refresherstop = nullptr;
  popupWindow = nullptr;
  root = nullptr;
  timers = nullptr;
  chores = nullptr;
  repaints = nullptr;
  timerrecs = nullptr;
  chorerecs = nullptr;
  repaintrecs = nullptr;
  invocation = nullptr;
  signals = nullptr;
  nsignals = 0;
  stickyMods = 0;
  // Room for descriptors 0 to 7 at first; addInput grows the table. The zeroing matters because a
  // null target is what marks a condition as unwatched, and `maxinput` at -1 means no descriptor
  // is in use.
  FXMALLOC(&inputs, FXInput, 8);
  std::memset(inputs, 0, sizeof(FXInput) * 8);
  ninputs = 8;
  maxinput = -1;
  ddeData = nullptr;
  ddeSize = 0;
  maxcolors = 125;
  event.type = 0;
  event.time = 0;
  event.win_x = event.win_y = event.root_x = event.root_y = 0;
  event.state = 0;
  event.code = 0;
  event.last_x = event.last_y = 0;
  event.click_x = event.click_y = event.rootclick_x = event.rootclick_y = 0;
  event.click_time = 0;
  event.click_button = 0;
  event.click_count = 0;
  event.moved = false;
  event.rect = FXRectangle(0, 0, 0, 0);
  event.synthetic = false;
  event.target = 0;

  monoVisual = new FXVisual(this, VISUAL_MONOCHROME);
  defaultVisual = new FXVisual(this, VISUAL_DEFAULT);

  waitCursor = nullptr;
  waitCount = 0;
  windowCount = 0;
  // The wait cursor first, then the others in their order; none reaches the screen before create.
  cursor[DEF_WAIT_CURSOR] = tabulon::toolkit::MakeDefaultCursor(this, DEF_WAIT_CURSOR);
  for (int i = 0; i < DEF_WAIT_CURSOR; ++i)
    cursor[i] = tabulon::toolkit::MakeDefaultCursor(this, static_cast<FXDefaultCursor>(i));
  // The wait cursor and the last slot of the array are now the same object. setWaitCursor or
  // setDefaultCursor can part them, which is why create, detach, destroy and the destructor treat
  // `waitCursor` separately from the array.
  waitCursor = cursor[DEF_WAIT_CURSOR];

  // Built-in values from here to the scroll bar size. init() passes each one to the registry as
  // the fallback, so a setting missing there keeps what is set here.
  typingSpeed = 1000;
  clickSpeed = 400;
  scrollSpeed = 80;
  scrollDelay = 600;
  blinkSpeed = 500;
  animSpeed = 10;
  menuPause = 400;
  tooltipPause = 800;
  tooltipTime = 3000;
  dragDelta = 6;
  wheelLines = 10;
  scrollBarSize = 15;

  normalFont = new FXFont(this, "helvetica", 9);
  // A second pointer to the same font, not a second font: the destructor deletes it through
  // `normalFont` alone.
  stockFont = normalFont;

  borderColor = FXRGB(0, 0, 0);
  baseColor = FXRGB(212, 208, 200);
  // The bevels' light and dark sides come from the base colour, as on the desktop toolkit.
  hiliteColor = makeHiliteColor(baseColor);
  // Derived after `baseColor` is set. This happens only here; a later setBaseColor leaves both
  // derived colours as they are.
  shadowColor = makeShadowColor(baseColor);
  backColor = FXRGB(255, 255, 255);
  foreColor = FXRGB(0, 0, 0);
  selforeColor = FXRGB(255, 255, 255);
  selbackColor = FXRGB(10, 36, 106);
  tipforeColor = FXRGB(0, 0, 0);
  tipbackColor = FXRGB(255, 255, 225);
  selMenuTextColor = FXRGB(255, 255, 255);
  selMenuBackColor = FXRGB(10, 36, 106);

  translator = nullptr;
  appArgc = 0;
  appArgv = nullptr;
  inputmethod = nullptr;
  inputstyle = nullptr;
  initialized = false;

  // The X-shaped members keep their places; only the ones this build gives a meaning are set.
  ddeTypeList = nullptr;
  ddeNumTypes = 0;
  ddeAction = DRAG_REJECT;
  ansAction = DRAG_REJECT;
  xcbTypeList = nullptr;
  xcbNumTypes = 0;
  xselTypeList = nullptr;
  xselNumTypes = 0;
  xdndTypeList = nullptr;
  xdndNumTypes = 0;
  xdndTarget = 0;
  xdndStatusPending = false;
  xdndStatusReceived = false;
  xdndWantUpdates = true;
  xdndFinishSent = false;
  xdndRect = FXRectangle(0, 0, 0, 0);
  r_fds = w_fds = e_fds = nullptr;
  xim = nullptr;
  shmi = shmp = false;
  // The refresh-pending flag of this build.
  synchronize = true;

  // Set before the root window is built, so code reached from that constructor can already find
  // the application.
  app = this;
  root = new FXRootWindow(this, defaultVisual);
}

// The order matters: destroy() gives back screen resources while the display is still open, then
// the objects go, and only then is the display closed. The registry is not written here; exit()
// does that.
FXApp::~FXApp() {
  destroy();
  delete root;
  delete defaultVisual;
  delete monoVisual;
  delete normalFont;
  for (int i = 0; i <= DEF_WAIT_CURSOR; ++i) {
    // The slot that holds the current wait cursor is skipped, so that the object is deleted once,
    // after the loop.
    if (cursor[i] != waitCursor) delete cursor[i];
  }
  delete waitCursor;
  FXFREE(&inputs);
  ninputs = 0;
  maxinput = -1;
  FXFREE(&signals);
  nsignals = 0;
  FXFREE(&ddeData);
  ddeSize = 0;
  FXFREE(&ddeTypeList);
  FXFREE(&xcbTypeList);
  FXFREE(&xselTypeList);
  FXFREE(&xdndTypeList);
  // Pending and spent records are both freed; the spent list exists only for reuse and has no
  // other owner.
  for (FXTimer* t = timers; t;) {
    FXTimer* n = t->next;
    delete t;
    t = n;
  }
  for (FXTimer* t = timerrecs; t;) {
    FXTimer* n = t->next;
    delete t;
    t = n;
  }
  for (FXChore* c = chores; c;) {
    FXChore* n = c->next;
    delete c;
    c = n;
  }
  for (FXChore* c = chorerecs; c;) {
    FXChore* n = c->next;
    delete c;
    c = n;
  }
  timers = timerrecs = nullptr;
  chores = chorerecs = nullptr;
  closeDisplay();
  delete translator;
  // The value -1 marks a pointer as dead rather than merely unset. destroy() tests for both null
  // and -1 before it uses one of these.
  root = (FXRootWindow*)-1L;
  defaultVisual = monoVisual = (FXVisual*)-1L;
  normalFont = stockFont = (FXFont*)-1L;
  waitCursor = (FXCursor*)-1L;
  for (int i = 0; i <= DEF_WAIT_CURSOR; ++i) cursor[i] = (FXCursor*)-1L;
  app = nullptr;
}

// Tries three modes in turn: 800x600 at 16 bits, 640x480 at 8 and 640x480 at 4. A second call on
// an open display returns true at once. The name argument is ignored.
bool FXApp::openDisplay(const FXchar*) {
  if (initialized) return true;
  FXint w = 800, h = 600, d = 16;
  static_assert(sizeof(FXint) == sizeof(int32_t));
  if (!GrOpenScreen(&w, &h, &d)) {
    // Set again before each try, because the layer gets pointers to these variables and may have
    // changed them.
    w = 640, h = 480, d = 8;
    if (!GrOpenScreen(&w, &h, &d)) {
      w = 640, h = 480, d = 4;
      if (!GrOpenScreen(&w, &h, &d)) fxerror("%s: unable to set video mode %ux%ux%u\n", getClassName(), w, h, d);
    }
  }
  GrSetEventSink(tabulon::toolkit::EventSink);
  // Must come before the registrations below: registerDragType raises an error while the display
  // is not marked as open.
  initialized = true;
  InitDragTypes();
  FXWindow::octetType = registerDragType(FXWindow::octetTypeName);
  FXWindow::deleteType = registerDragType(FXWindow::deleteTypeName);
  FXWindow::textType = registerDragType(FXWindow::textTypeName);
  FXWindow::colorType = registerDragType(FXWindow::colorTypeName);
  FXWindow::urilistType = registerDragType(FXWindow::urilistTypeName);
  FXWindow::utf8Type = registerDragType(FXWindow::utf8TypeName);
  FXWindow::utf16Type = registerDragType(FXWindow::utf16TypeName);
  return true;
}

// May be called when the display is not open and then does nothing. The drag-type names stay in
// their table, so opening again finds each name and gives it the same number.
bool FXApp::closeDisplay() {
  if (initialized) {
    GrCloseScreen();
    GrSetEventSink(nullptr);
    initialized = false;
    display = nullptr;
  }
  return true;
}

bool FXApp::hasInputMethod() const { return false; }

void FXApp::setDefaultVisual(FXVisual* vis) {
  if (!vis) fxerror("%s::setDefaultVisual: NULL visual.\n", getClassName());
  defaultVisual = vis;
}

void FXApp::setRootWindow(FXRootWindow* rt) { root = rt; }

// Follows the focus links down from the active window to the innermost focused one. The result is
// null when no window is active, and the active window itself when it has no focused child.
FXWindow* FXApp::getFocusWindow() const {
  FXWindow* w = activeWindow;
  while (w && w->getFocus()) w = w->getFocus();
  return w;
}

// A window id here is the address of the layer's window, and its `user` field points back to the
// toolkit's window. The id is followed without a lookup, so it must belong to a layer window that
// still exists; only 0 is caught.
FXWindow* FXApp::findWindowWithId(FXID xid) const {
  if (!xid) return nullptr;
  return static_cast<FXWindow*>(reinterpret_cast<GrWindow*>(xid)->user);
}

// Null both when the layer finds no window at the point and when the one found has no toolkit
// window attached.
FXWindow* FXApp::findWindowAt(FXint rx, FXint ry, FXID) const {
  GrWindow* node = GrWindowAt(rx, ry, false);
  return node ? static_cast<FXWindow*>(node->user) : nullptr;
}

void FXApp::create() {
  defaultVisual->create();
  monoVisual->create();
  normalFont->create();
  for (int i = 0; i <= DEF_WAIT_CURSOR; ++i) cursor[i]->create();
  // The wait cursor may be one that setWaitCursor brought in and so not be part of the array.
  if (waitCursor) waitCursor->create();
  root->create();
}

void FXApp::detach() {
  root->detach();
  normalFont->detach();
  for (int i = 0; i <= DEF_WAIT_CURSOR; ++i) cursor[i]->detach();
  if (waitCursor) waitCursor->detach();
  monoVisual->detach();
  defaultVisual->detach();
}

// Each pointer is tested for null and for the -1 that the destructor leaves behind, so this can
// run on an application that is only partly set up.
void FXApp::destroy() {
  if (root && root != (FXRootWindow*)-1L) root->destroy();
  if (normalFont && normalFont != (FXFont*)-1L) normalFont->destroy();
  for (int i = 0; i <= DEF_WAIT_CURSOR; ++i)
    if (cursor[i] && cursor[i] != (FXCursor*)-1L) cursor[i]->destroy();
  if (waitCursor && waitCursor != (FXCursor*)-1L) waitCursor->destroy();
  if (monoVisual && monoVisual != (FXVisual*)-1L) monoVisual->destroy();
  if (defaultVisual && defaultVisual != (FXVisual*)-1L) defaultVisual->destroy();
}

// ---- Timers -------------------------------------------------------------------------------------

void FXApp::addTimeout(FXObject* tgt, FXSelector sel, FXuint ms, void* ptr) {
  // One timer per target and message: adding the same pair again restarts it with the new delay
  // and data.
  removeTimeout(tgt, sel);
  FXTimer* t = timerrecs;
  if (t) timerrecs = t->next;
  else t = new FXTimer;
  t->target = tgt;
  t->message = sel;
  t->data = ptr;
  // Widened before the multiplication: 5000000 ms is 5000000000 us, more than 32 bits hold.
  t->due = Now() + static_cast<long long>(ms) * 1000;
  // `hook` points at the link to change, so the head of the list needs no special case. Equal
  // times are passed over, so timers due together fire in the order they were added: in a list due
  // at 100, 200 and 200, a new 200 goes last.
  FXTimer** hook = &timers;
  while (*hook && (*hook)->due <= t->due) hook = &(*hook)->next;
  t->next = *hook;
  *hook = t;
}

// A timer set aside by suspendEvents goes as well: its target may be deleted before the resume.
void FXApp::removeTimeout(FXObject* tgt, FXSelector sel) {
  // Stops at the first match, which is enough because addTimeout removes an equal pair before
  // adding one.
  for (FXTimer** list : {&timers, &heldTimers})
    for (FXTimer** hook = list; *hook; hook = &(*hook)->next) {
      if ((*hook)->target == tgt && (*hook)->message == sel) {
        FXTimer* t = *hook;
        *hook = t->next;
        // The record is kept for the next addTimeout instead of being freed.
        t->next = timerrecs;
        timerrecs = t;
        return;
      }
    }
}

bool FXApp::hasTimeout(FXObject* tgt, FXSelector sel) const {
  for (FXTimer* t = timers; t; t = t->next)
    if (t->target == tgt && t->message == sel) return true;
  return false;
}

// Whole milliseconds, rounded down: 1999 us left gives 1, and less than a millisecond or an
// overdue timer gives 0. A pair not in the live list gives 4294967295, so 0 means "due" and not
// "absent".
FXuint FXApp::remainingTimeout(FXObject* tgt, FXSelector sel) {
  for (FXTimer* t = timers; t; t = t->next) {
    if (t->target == tgt && t->message == sel) {
      long long left = t->due - Now();
      return left <= 0 ? 0 : static_cast<FXuint>(left / 1000);
    }
  }
  return 4294967295U;
}

void FXApp::handleTimeouts() {
  // Read once for the whole pass, so a timer that its own handler sets again for a later moment
  // waits for a later turn and cannot keep this loop going.
  long long now = Now();
  while (timers && timers->due <= now) {
    FXTimer* t = timers;
    timers = t->next;
    // The fields are copied and the record recycled before the handler runs. The handler may add a
    // timer, which can reuse this very record, or remove others, which changes the list; the loop
    // therefore starts from the head each time.
    FXObject* tgt = t->target;
    FXSelector sel = t->message;
    void* data = t->data;
    t->next = timerrecs;
    timerrecs = t;
    // A timer without data of its own passes the shared event record instead of null.
    if (tgt && tgt->tryHandle(this, FXSEL(SEL_TIMEOUT, sel), data ? data : &event)) refresh();
  }
}

// ---- Chores -------------------------------------------------------------------------------------

void* FXApp::addChore(FXObject* tgt, FXSelector sel, void* ptr) {
  // Adding a pair that is already queued moves it to the end of the queue with the new data. The
  // data it held before is returned, so that the caller can dispose of it.
  void* old = removeChore(tgt, sel);
  FXChore* c = chorerecs;
  if (c) chorerecs = c->next;
  else c = new FXChore;
  c->target = tgt;
  c->message = sel;
  c->data = ptr;
  c->next = nullptr;
  FXChore** hook = &chores;
  while (*hook) hook = &(*hook)->next;
  *hook = c;
  return old;
}

// Returns the data of the chore taken out. Null can mean either that there was no such chore or
// that it had no data; hasChore tells the two apart beforehand for the live list.
void* FXApp::removeChore(FXObject* tgt, FXSelector sel) {
  for (FXChore** list : {&chores, &heldChores})
    for (FXChore** hook = list; *hook; hook = &(*hook)->next) {
      if ((*hook)->target == tgt && (*hook)->message == sel) {
        FXChore* c = *hook;
        void* data = c->data;
        *hook = c->next;
        c->next = chorerecs;
        chorerecs = c;
        return data;
      }
    }
  return nullptr;
}

bool FXApp::hasChore(FXObject* tgt, FXSelector sel) const {
  for (FXChore* c = chores; c; c = c->next)
    if (c->target == tgt && c->message == sel) return true;
  return false;
}

// ---- Signals and inputs -------------------------------------------------------------------------

void FXApp::signalhandler(int sig) {
  // Runs in signal context, so it does no more than set the flag and wake the event wait. The
  // target is called later by getNextEvent, on the normal stack.
  if (app && app->signals && sig >= 0 && sig < kMaxSignals) {
    app->signals[sig].notified = true;
    GrWakeEventWait();
  }
}

void FXApp::immediatesignalhandler(int sig) {
  // Calls the target inside the signal handler itself, without waiting for the loop. Such a target
  // may only do what is allowed in signal context.
  if (app && app->signals && sig >= 0 && sig < kMaxSignals && app->signals[sig].target)
    app->signals[sig].target->tryHandle(app, FXSEL(SEL_SIGNAL, app->signals[sig].message), (void*)(FXival)sig);
}

// Registers one target per signal; a second call for the same number replaces the first. The table
// is made on first use and zeroed, so empty slots have a null target.
void FXApp::addSignal(FXint sig, FXObject* tgt, FXSelector sel, FXbool immediate, FXuint flags) {
  if (sig < 0 || sig >= kMaxSignals) fxerror("%s::addSignal: bad signal number\n", getClassName());
  if (!signals) {
    FXCALLOC(&signals, FXSignal, kMaxSignals);
    nsignals = 0;
  }
  // Only a slot that was empty raises the count, so replacing a target leaves it right for
  // removeSignal, which frees the table when it reaches 0.
  if (!signals[sig].target) ++nsignals;
  signals[sig].target = tgt;
  signals[sig].message = sel;
  signals[sig].notified = false;
  struct sigaction sa{};
  sa.sa_handler = immediate ? immediatesignalhandler : signalhandler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = static_cast<int>(flags);
  // Installed last: a signal that arrives at once then finds its slot already filled.
  sigaction(sig, &sa, nullptr);
}

void FXApp::removeSignal(FXint sig) {
  if (sig < 0 || sig >= kMaxSignals) fxerror("%s::removeSignal: bad signal number\n", getClassName());
  if (!signals || !signals[sig].target) return;
  // The default action comes back first, so that no later signal enters our handler while the slot
  // is cleared and the table perhaps freed.
  signal(sig, SIG_DFL);
  signals[sig].target = nullptr;
  signals[sig].message = 0;
  signals[sig].notified = false;
  if (--nsignals == 0) FXFREE(&signals);
}

bool FXApp::addInput(FXInputHandle fd, FXuint mode, FXObject* tgt, FXSelector sel) {
  // A descriptor of FD_SETSIZE or more does not fit in the sets that select works on, so it is
  // refused.
  if (fd < 0 || mode == INPUT_NONE || fd >= FD_SETSIZE) return false;
  if (fd >= ninputs) {
    // Grows to exactly the slot needed and zeroes only the new part: descriptor 12 with 8 slots
    // gives 13 slots, of which 8 to 12 are cleared.
    FXint n = fd + 1;
    FXRESIZE(&inputs, FXInput, n);
    std::memset(inputs + ninputs, 0, sizeof(FXInput) * static_cast<size_t>(n - ninputs));
    ninputs = n;
  }
  // Bit i of the mode goes with slot i. Conditions not named in the mode keep the targets they
  // had, so reading and writing on one descriptor may go to different objects.
  for (int i = 0; i < 3; ++i) {
    if (mode & (1u << i)) {
      inputs[fd].target[i] = tgt;
      inputs[fd].message[i] = sel;
    }
  }
  if (fd > maxinput) maxinput = fd;
  return true;
}

bool FXApp::removeInput(FXInputHandle fd, FXuint mode) {
  if (fd < 0 || fd > maxinput) return false;
  for (int i = 0; i < 3; ++i) {
    if (mode & (1u << i)) {
      inputs[fd].target[i] = nullptr;
      inputs[fd].message[i] = 0;
    }
  }
  // Lowers the highest used descriptor past every empty entry. With 3 and 9 in use, removing all
  // of 9 brings it down to 3; with nothing left it becomes -1 and the wait watches no inputs.
  while (maxinput >= 0 && !inputs[maxinput].target[0] && !inputs[maxinput].target[1] && !inputs[maxinput].target[2])
    --maxinput;
  return true;
}

// Answers from the state of the last event handled, not from the keyboard. Left and right keys
// share a bit, so both report the same; keys not listed report false.
bool FXApp::getKeyState(FXuint keysym) const {
  switch (keysym) {
    case KEY_Shift_L:
    case KEY_Shift_R: return (event.state & SHIFTMASK) != 0;
    case KEY_Control_L:
    case KEY_Control_R: return (event.state & CONTROLMASK) != 0;
    case KEY_Alt_L:
    case KEY_Alt_R: return (event.state & ALTMASK) != 0;
    case KEY_Caps_Lock: return (event.state & CAPSLOCKMASK) != 0;
    case KEY_Num_Lock: return (event.state & NUMLOCKMASK) != 0;
    case KEY_Scroll_Lock: return (event.state & SCROLLLOCKMASK) != 0;
    default: return false;
  }
}

// ---- The event loop -----------------------------------------------------------------------------

// One step of the GUI update walk: one window per turn of the loop. The member `synchronize` is
// this build's refresh-pending flag; `refresher` is where the walk is.
// The window members it reads are the application's to read: callers pass the layout test in.
using LayoutTest = bool (*)(const FXWindow*);
// Returns true when it did a step, so the caller should look at its own conditions and come back,
// and false when there is nothing to do or the window destroyed itself. `refresher` and `pending`
// are references to the application's members, because the handlers called here change them.
static bool RefreshStep(FXApp* a, FXWindow*& refresher, FXbool& pending, FXEvent& ev, FXWindow* rootWindow,
                        LayoutTest LayoutPending) {
  if (refresher) {
    // A local copy is needed: the update may destroy the window, and dispatchEvent then sets
    // `refresher` to null.
    FXWindow* w = refresher;
    // Windows not created yet get no update.
    if (w->id()) w->handle(a, FXSEL(SEL_UPDATE, 0), &ev);
    if (!refresher) return false;  // destroyed by its own update
    // A window shown while its layout was pending is mapped now that the layout is done.
    GrWindow* node = tabulon::toolkit::NodeOf(w);
    if (node && w->shown() && !LayoutPending(w) && !node->Mapped()) node->Show();
    // Parents before children, then siblings. With root holding A and B, and A holding A1, the
    // order is root, A, A1, B. After A1 the loop climbs to A and takes its sibling B; after B it
    // reaches the root with nothing next and the walk ends.
    FXWindow* next = w->getFirst();
    while (!next && w && w != rootWindow) {
      next = w->getNext();
      w = w->getParent();
    }
    refresher = next;
    return true;
  }
  // A new walk starts only when none is under way. A refresh asked for during a walk stays pending
  // and brings one more full walk afterwards, so windows already passed are visited again. This
  // turn only sets the start.
  if (!pending) return false;
  refresher = rootWindow;
  pending = false;
  return true;
}

// The graphics layer's wait, watching the program's inputs (addInput) in the same select: a
// thread's wake-up pipe is then seen while the loop sleeps. Ready inputs are handed to their
// targets here and the turn ends without an event; the screen's own input waits for the next turn.
// `handed` says whether any was handed: what its handler did (a thread's work done, a modal loop's
// stop) must be seen by the loop before it waits again.
static bool WaitWithInputs(FXApp* a, FXInput*& inputs, FXint& maxinput, FXRawEvent& ev, timeval* limit,
                           bool* handed = nullptr) {
  GrInputWatch watch, ready;
  // The wait may end before its select (a wake-up, an exposure): nothing is ready then.
  for (GrInputWatch* w : {&watch, &ready}) {
    FD_ZERO(&w->read);
    FD_ZERO(&w->write);
    FD_ZERO(&w->except);
    w->top = -1;
  }
  // Descriptors are visited in rising order, so `top` ends as the highest one with a target. It
  // stays -1 when there is none, and then no watch is given to the layer.
  for (FXint fd = 0; fd <= maxinput; ++fd) {
    fd_set* sets[3] = {&watch.read, &watch.write, &watch.except};
    for (int i = 0; i < 3; ++i)
      if (inputs[fd].target[i]) {
        FD_SET(fd, sets[i]);
        watch.top = fd;
      }
  }
  GrSetInputWatch(watch.top >= 0 ? &watch : nullptr, &ready);
  bool got = GrWaitEvent(&ev.gr, limit);
  // The watch and ready sets live in this frame, so the layer must let go of them before the
  // function returns.
  GrSetInputWatch(nullptr, nullptr);
  if (got || watch.top < 0) return got;
  // In the order of the target slots and of the three sets.
  static const FXuint kTypes[3] = {SEL_IO_READ, SEL_IO_WRITE, SEL_IO_EXCEPT};
  // `maxinput` is read again on every turn, since a handler may have removed inputs and lowered
  // it.
  for (FXint fd = 0; fd <= watch.top && fd <= maxinput; ++fd) {
    const fd_set* sets[3] = {&ready.read, &ready.write, &ready.except};
    for (int i = 0; i < 3; ++i) {
      if (!FD_ISSET(fd, sets[i])) continue;
      // A handler may remove or move inputs: the table is read again for each one.
      FXObject* target = inputs[fd].target[i];
      if (target && handed) *handed = true;
      if (target && target->tryHandle(a, FXSEL(kTypes[i], inputs[fd].message[i]), (void*)(FXival)fd)) a->refresh();
    }
  }
  return false;
}

// One turn of the loop: due timers, then notified signals, one step of the update walk, an event
// that is ready, one chore, and last a wait if `blocking` is set. It returns true only when `ev`
// holds an event. False is normal even for a blocking call; it gives the caller's loop the chance
// to test its end condition.
bool FXApp::getNextEvent(FXRawEvent& ev, bool blocking) {
  LayoutTest kLayoutPending = [](const FXWindow* w) { return (w->flags & FXWindow::FLAG_DIRTY) != 0; };
  handleTimeouts();
  if (signals && nsignals) {
    for (int sig = 0; sig < kMaxSignals; ++sig) {
      if (signals[sig].notified) {
        // Cleared before the target is called, so a signal arriving during the handler is noted
        // for the next turn instead of being lost.
        signals[sig].notified = false;
        if (signals[sig].target &&
            signals[sig].target->tryHandle(this, FXSEL(SEL_SIGNAL, signals[sig].message), (void*)(FXival)sig))
          refresh();
      }
    }
  }
  // Set aside for a prompt, the update walk keeps to the modal window's own tree.
  FXWindow* walkRoot = root;
  if (suspended && invocation && invocation->modality == MODAL_FOR_WINDOW && invocation->window)
    walkRoot = invocation->window;
  if (RefreshStep(this, refresher, synchronize, event, walkRoot, kLayoutPending)) return false;
  // With a zero limit the first wait is only a poll, so waiting events go ahead of chores without
  // the loop falling asleep.
  timeval zero{0, 0};
  std::memset(&ev, 0, sizeof ev);
  bool handed = false;
  if (initialized && WaitWithInputs(this, inputs, maxinput, ev, &zero, &handed)) return true;
  // A wake-up handed over here is spent: waiting on would sleep through what it woke us for (the
  // commit's window kept its last line until a key was pressed).
  if (handed) return false;
  if (chores) {
    FXChore* c = chores;
    // Unlinked and recycled before the call, so that the handler can add the same chore again; it
    // then goes to the end and runs on a later turn.
    chores = c->next;
    FXObject* tgt = c->target;
    FXSelector sel = c->message;
    void* data = c->data;
    c->next = chorerecs;
    chorerecs = c;
    if (tgt && tgt->tryHandle(this, FXSEL(SEL_CHORE, sel), data ? data : &event)) refresh();
    // The chore may have stopped the loop: it looks before anything waits.
    return false;
  }
  if (!blocking) return false;
  if (!initialized) return false;
  timeval wait{0, 0};
  // A null limit means no timer is pending and the wait has no time limit.
  timeval* limit = nullptr;
  if (timers) {
    // Sleep no longer than until the first timer, which is the soonest because the list is sorted.
    // 2500000 us left becomes 2 s and 500000 us; an overdue timer gives a zero wait, and the next
    // turn runs it.
    long long left = timers->due - Now();
    if (left < 0) left = 0;
    wait.tv_sec = static_cast<time_t>(left / 1000000);
    wait.tv_usec = static_cast<suseconds_t>(left % 1000000);
    limit = &wait;
  }
  return WaitWithInputs(this, inputs, maxinput, ev, limit);
}

// The crossing message to one window, in its coordinates.
static bool Cross(FXApp* a, FXEvent& event, FXWindow* window, FXuint type) {
  // Works from the screen position already in the event and overwrites its type, code and window
  // coordinates. The caller has to set them again before using the record for anything else.
  FXint x, y;
  ScreenOrigin(window, x, y);
  event.type = type;
  event.code = CROSSINGNORMAL;
  event.win_x = event.root_x - x;
  event.win_y = event.root_y - y;
  return window->handle(a, FXSEL(type, 0), &event);
}

// Sends leave messages from the innermost window outwards and stops before `ancestor`. The root
// gets none, as it has no parent.
void FXApp::leaveWindow(FXWindow* window, FXWindow* ancestor) {
  if (window && window->getParent() && window != ancestor) {
    // Read before the handler runs: a leave handler may delete the window it leaves.
    FXWindow* parent = window->getParent();
    if (Cross(this, event, window, SEL_LEAVE)) refresh();
    leaveWindow(parent, ancestor);
  }
}

// The mirror of leaveWindow: the recursion runs first, so the outer window is entered before the
// inner one. When the pointer goes from B to C, both children of A, B is left and C entered, while
// A, as the common ancestor, hears nothing.
void FXApp::enterWindow(FXWindow* window, FXWindow* ancestor) {
  if (window && window->getParent() && window != ancestor) {
    enterWindow(window->getParent(), ancestor);
    if (Cross(this, event, window, SEL_ENTER)) refresh();
  }
}

// Whether the modal state lets the window take input.
static bool InputAllowed(FXInvocation* inv, FXWindow* window) {
  // Only the innermost record counts. No record, no modality or no window means no limit.
  if (!inv || inv->modality == MODAL_FOR_NONE || !inv->window) return true;
  FXWindow* shell = window ? window->getShell() : nullptr;
  if (inv->modality == MODAL_FOR_WINDOW) {
    // Allowed are the modal window itself and what lies inside it.
    for (FXWindow* w = window; w; w = w->getParent())
      if (w == inv->window) return true;
    // Also allowed are shells that the modal window owns, such as a dialog opened from it,
    // directly or through a chain of owners.
    if (shell && (shell == inv->window || shell->getOwner() == inv->window)) return true;
    if (shell) {
      for (FXWindow* o = shell->getOwner(); o; o = o->getOwner())
        if (o == inv->window || o->getShell() == inv->window) return true;
    }
  }
  // Shells that save what is under them, as menus do, pass in every modal state. For a popup's
  // record this is the only test that lets anything through.
  return shell && shell->doesSaveUnder();
}

// Turns one layer event into toolkit messages. The shared `event` record carries state from call
// to call: buttons held, the last position and the click count. The result says whether the kind
// of event was processed, not whether a widget took it; a widget that does take it causes a
// refresh.
bool FXApp::dispatchEvent(FXRawEvent& raw) {
  GrEvent& ev = raw.gr;
  FXWindow* window = ev.window ? static_cast<FXWindow*>(ev.window->user) : nullptr;
  // A layer window with no toolkit window attached is ignored, except the layer's root. Events for
  // that, or for no window at all, go to the toolkit's root.
  if (ev.window && !window && ev.window != GrGetRootWindow()) return false;
  if (!window) window = root;
  switch (ev.type) {
    case GrEventMotion: {
      event.time = ev.time;
      FXWindow* receiver = nullptr;
      // During a grab the grabbing window gets all motion, and it is told when the pointer crosses
      // its edge. Both tests use its own coordinates: `last_x` and `last_y` hold the previous
      // position from the end of this case.
      if (mouseGrabWindow) {
        PlacePointer(event, mouseGrabWindow, ev);
        bool inside = event.win_x >= 0 && event.win_y >= 0 && event.win_x < mouseGrabWindow->getWidth() &&
                      event.win_y < mouseGrabWindow->getHeight();
        bool wasInside = event.last_x >= 0 && event.last_y >= 0 && event.last_x < mouseGrabWindow->getWidth() &&
                         event.last_y < mouseGrabWindow->getHeight();
        if (inside != wasInside) {
          event.code = CROSSINGGRAB;
          event.type = inside ? SEL_ENTER : SEL_LEAVE;
          if (mouseGrabWindow->handle(this, FXSEL(event.type, 0), &event)) refresh();
        }
        // A menu lets its grab go when the pointer comes into it (and a handler may delete the
        // grabbing window): the motion then belongs to the window under the pointer, found in the
        // tree as it is now.
        receiver = mouseGrabWindow;
        if (!receiver) {
          window = findWindowAt(ev.x, ev.y);
          if (!window) window = root;
        }
      }
      if (!receiver) {
        receiver = InputAllowed(invocation, window) ? window : root;
        PlacePointer(event, receiver, ev);
        if (receiver != cursorWindow) {
          // Skipped while a wait cursor is shown; endWaitCursor puts the right cursor back from
          // `cursorWindow`.
          if (!waitCount && receiver->getDefaultCursor() && receiver->getDefaultCursor()->id())
            GrSetCursor(reinterpret_cast<GrCursor*>(receiver->getDefaultCursor()->id()));
          FXWindow* ancestor = FXWindow::commonAncestor(receiver, cursorWindow);
          if (cursorWindow) leaveWindow(cursorWindow, ancestor);
          else ancestor = root;
          // Set before the enter messages, so that a destroy event caused by an enter handler can
          // clear it and be noticed below.
          cursorWindow = receiver;
          enterWindow(receiver, ancestor);
          // An enter handler that deleted the window it entered leaves no window to move in.
          if (cursorWindow != receiver) {
            refresh();
            return true;
          }
          // The crossings have overwritten the window coordinates in the shared record, so they
          // are worked out again for the motion message.
          PlacePointer(event, receiver, ev);
          refresh();
        }
      }
      event.type = SEL_MOTION;
      // Held buttons come from our own record, all other bits from the layer.
      event.state = static_cast<FXint>((event.state & kButtonMask) | (ev.state & ~kButtonMask));
      event.code = 0;
      // Marks a drag once the pointer is far enough from the press on either axis. With a delta of
      // 6 and a press at x = 20, moving to 25 changes nothing and 26 sets it. It then stays set
      // until the next press of a single button.
      if (FXABS(event.win_x - event.click_x) >= dragDelta || FXABS(event.win_y - event.click_y) >= dragDelta)
        event.moved = true;
      if (mouseGrabWindow || InputAllowed(invocation, receiver)) {
        if (receiver->handle(this, FXSEL(SEL_MOTION, 0), &event)) refresh();
      }
      event.last_x = event.win_x;
      event.last_y = event.win_y;
      return true;
    }
    case GrEventLeftPress:
    case GrEventMiddlePress:
    case GrEventRightPress:
    case GrEventLeftRelease:
    case GrEventMiddleRelease:
    case GrEventRightRelease: {
      const ButtonMessage* b = nullptr;
      for (const ButtonMessage& m : kButtons)
        if (m.grType == ev.type) b = &m;
      bool press = b->selType == SEL_LEFTBUTTONPRESS || b->selType == SEL_MIDDLEBUTTONPRESS ||
                   b->selType == SEL_RIGHTBUTTONPRESS;
      // Taken from the old state before that is overwritten, so buttons pressed earlier stay in
      // it.
      FXuint held = static_cast<FXuint>(event.state) & kButtonMask;
      if (press) held |= ButtonBit(ev.type);
      else held &= ~ButtonBit(ev.type);
      event.type = b->selType;
      event.code = b->code;
      FXWindow* receiver = mouseGrabWindow ? mouseGrabWindow : window;
      PlacePointer(event, receiver, ev);
      event.state = static_cast<FXint>(held | (ev.state & ~kButtonMask));
      if (press) {
        event.time = ev.time;
        // A press adds to the count if the pointer has not dragged, the button is the same and the
        // time since the previous press is below the limit. At the default 400, presses at 1000,
        // 1300 and 1600 count 1, 2, 3, as each is measured from the one before; one at 2000 starts
        // again at 1.
        if (!event.moved && (ev.time - event.click_time) < clickSpeed &&
            static_cast<FXuint>(event.code) == event.click_button)
          ++event.click_count;
        else
          event.click_count = 1;
        event.click_x = event.win_x;
        event.click_y = event.win_y;
        event.rootclick_x = event.root_x;
        event.rootclick_y = event.root_y;
        event.click_button = static_cast<FXuint>(event.code);
        event.click_time = ev.time;
        // A new drag can begin only when this is the one button down; a second button pressed
        // during a drag keeps the mark.
        if (held == LEFTBUTTONMASK || held == MIDDLEBUTTONMASK || held == RIGHTBUTTONMASK) event.moved = false;
        // Refused only after the state and click fields are updated, so the record of held buttons
        // stays right for windows outside the modal one as well.
        if (!mouseGrabWindow && !InputAllowed(invocation, receiver)) {
          beep();
          return true;
        }
        FXWindow* shell = receiver->getShell();
        // A press brings its shell to the front of attention before the widget sees it. Menus and
        // other shells that save what is under them are left out, so that opening one does not
        // take the focus away.
        if (shell && !shell->isActive() && shell != root && !shell->doesSaveUnder()) shell->setFocus();
      } else {
        event.time = 0;
        if (!mouseGrabWindow && !InputAllowed(invocation, receiver)) return true;
      }
      if (receiver->handle(this, FXSEL(event.type, 0), &event)) refresh();
      return true;
    }
    case GrEventWheel: {
      // One wheel step is 120, positive away from the user, as the toolkit's widgets divide it.
      // The window under the pointer (or the grab) is asked first, then its parents until one
      // takes it: a wheel over a list's row or a scroll bar still scrolls the list.
      FXWindow* receiver = mouseGrabWindow ? mouseGrabWindow : window;
      if (!mouseGrabWindow && !InputAllowed(invocation, receiver)) return true;
      event.type = SEL_MOUSEWHEEL;
      // One step gives 120, two steps the other way give -240.
      event.code = ev.wheel * 120;
      event.time = ev.time;
      event.state = static_cast<FXint>((event.state & kButtonMask) | (ev.state & ~kButtonMask));
      for (FXWindow* w = receiver; w; w = w->getParent()) {
        // Placed again for each parent, because the window coordinates differ at every level.
        PlacePointer(event, w, ev);
        if (w->handle(this, FXSEL(SEL_MOUSEWHEEL, 0), &event)) {
          refresh();
          break;
        }
      }
      return true;
    }
    case GrEventKeyPress:
    case GrEventKeyRelease: {
      // Read now, since `event.type` still holds the previous message and is overwritten further
      // down.
      bool afterPress = event.type == SEL_KEYPRESS;
      event.time = ev.time;
      event.win_x = event.win_y = event.root_x = event.root_y = 0;
      event.code = static_cast<FXint>(ev.keysym);
      event.state = static_cast<FXint>(ev.state);
      if (afterPress && ev.type == GrEventKeyPress && IsModifierKey(ev.keysym)) event.state |= 0x800;
      else event.state &= ~0x800;
      event.text.clear();
      if (ev.textCount) {
        // The top bit of the first unit tells the two forms of text apart. At most two units are
        // used in either form, and each array has room for them.
        if (ev.text[0] & 0x80000000u) {
          // Code-page bytes: the layer's default code page is Latin-1.
          FXwchar cs[2] = {0, 0};
          FXuint n = ev.textCount > 2 ? 2 : ev.textCount;
          for (FXuint i = 0; i < n; ++i) cs[i] = ev.text[i] & 0xff;
          event.text = FXString(cs, static_cast<FXint>(n));
        } else {
          FXnchar units[3] = {0, 0, 0};
          FXuint n = ev.textCount > 2 ? 2 : ev.textCount;
          for (FXuint i = 0; i < n; ++i) units[i] = static_cast<FXnchar>(ev.text[i]);
          event.text = FXString(units, static_cast<FXint>(n));
        }
      }
      event.type = ev.type == GrEventKeyPress ? SEL_KEYPRESS : SEL_KEYRELEASE;
      // An open menu takes the keys (a window manager would give it the keyboard), also one
      // opened from the keyboard with no pointer grab behind it.
      keyWindow = keyboardGrabWindow ? keyboardGrabWindow
                  : (popupWindow && popupWindow->shown()) ? static_cast<FXWindow*>(popupWindow)
                                                          : activeWindow;
      if (!keyWindow) {
        // The main window, not whatever shell was made first (a tool tip, a hidden window).
        FXWindow* mainWindow = nullptr;
        // With no active window, the first main window that is shown is asked to take the focus.
        // If that makes a window active, the key goes there, and otherwise to the main window
        // itself.
        for (FXWindow* w = root->getFirst(); w && !mainWindow; w = w->getNext())
          if (w->shown() && w->isMemberOf(FXMETACLASS(FXMainWindow))) mainWindow = w;
        if (mainWindow) {
          mainWindow->handle(this, FXSEL(SEL_FOCUS_SELF, 0), nullptr);
          keyWindow = activeWindow ? activeWindow : mainWindow;
        }
      }
      if (keyWindow) {
        // A keyboard grab is served even where the modal state would refuse the window. A refused
        // press beeps; a refused release is silent.
        if (InputAllowed(invocation, keyWindow) || keyboardGrabWindow) {
          // The window manager's keys are the frame's before any control of the window sees them.
          if (keyWindow == activeWindow && !keyboardGrabWindow && keyWindow->isMemberOf(FXMETACLASS(FXTopWindow)) &&
              tabulon::toolkit::WindowManagerKey(static_cast<FXTopWindow*>(keyWindow), event))
            refresh();
          else if (keyWindow->handle(this, FXSEL(event.type, 0), &event))
            refresh();
        } else if (event.type == SEL_KEYPRESS) {
          beep();
        }
      }
      return true;
    }
    case GrEventCreate:
    case GrEventConfigure: {
      // The layer gives screen coordinates and the toolkit wants them relative to the parent: a
      // window from x 110 to 210 in a parent at 100 becomes x 10, width 100. The far edge is not
      // part of the window, so the difference is the width.
      FXint px = 0, py = 0;
      if (ev.window && ev.window->parent) {
        px = ev.window->parent->x0;
        py = ev.window->parent->y0;
      }
      event.type = ev.type == GrEventCreate ? SEL_CREATE : SEL_CONFIGURE;
      event.rect = FXRectangle(static_cast<FXshort>(ev.x0 - px), static_cast<FXshort>(ev.y0 - py),
                               static_cast<FXshort>(ev.x1 - ev.x0), static_cast<FXshort>(ev.y1 - ev.y0));
      if (window->handle(this, FXSEL(event.type, 0), &event)) refresh();
      return true;
    }
    case GrEventDestroy:
      // Both pointers are cleared before the handler runs, so neither the pointer tracking nor the
      // update walk keeps a window that is going away. RefreshStep and the motion case look at
      // this to learn that a window was destroyed.
      if (window == cursorWindow) cursorWindow = nullptr;
      if (window == refresher) refresher = nullptr;
      event.type = SEL_DESTROY;
      if (window->handle(this, FXSEL(SEL_DESTROY, 0), &event)) refresh();
      return true;
    case GrEventMap:
    case GrEventUnmap:
      event.type = ev.type == GrEventMap ? SEL_MAP : SEL_UNMAP;
      if (window->handle(this, FXSEL(event.type, 0), &event)) refresh();
      return true;
    case GrEventExpose: {
      // A window whose layout is still pending is laid out before it paints: its shell's layout
      // chore runs now rather than after the exposures, which would keep it waiting for good. The
      // layout dispatches the configure, create and map messages of the windows it places through
      // the same event record, so the paint's own fields are filled after it: filled before, they
      // would hold the last placed window's rectangle, and the exposed area, already counted as
      // painted, would keep whatever was on the screen there.
      if (window->flags & FXWindow::FLAG_DIRTY) {
        FXWindow* shell = window->getShell();
        if (shell && hasChore(shell, FXShell::ID_LAYOUT)) {
          // Removed first, because the layout is run by hand on the next line and would otherwise
          // run a second time from the queue.
          removeChore(shell, FXShell::ID_LAYOUT);
          shell->handle(this, FXSEL(SEL_CHORE, FXShell::ID_LAYOUT), nullptr);
        }
      }
      // A paint can come between other events; putting the type back keeps tests on the previous
      // message right, such as the one for a key press following another.
      FXint saved = static_cast<FXint>(event.type);
      event.synthetic = true;
      event.rect = FXRectangle(static_cast<FXshort>(ev.x0), static_cast<FXshort>(ev.y0),
                               static_cast<FXshort>(ev.x1 - ev.x0), static_cast<FXshort>(ev.y1 - ev.y0));
      event.type = SEL_PAINT;
      window->handle(this, FXSEL(SEL_PAINT, 0), &event);
      event.type = static_cast<FXuint>(saved);
      return true;
    }
    default:
      return false;
  }
}

// A pending or running update walk counts as something to do, so the loops built on this finish
// the walk. Timers, chores and signals do not count.
bool FXApp::peekEvent() { return synchronize || refresher || GrPeekEvent(); }

// The result says whether an event was dispatched. A false turn may still have run a timer, a
// chore, an input or a step of the walk.
bool FXApp::runOneEvent(bool blocking) {
  FXRawEvent ev;
  if (getNextEvent(ev, blocking)) {
    dispatchEvent(ev);
    return true;
  }
  return false;
}

FXint FXApp::run() {
  // The record lives in this frame with no window and no modality, so it sets no limit on input.
  // stop() ends the loop through it.
  FXInvocation inv(&invocation, nullptr, MODAL_FOR_NONE);
  while (!inv.done) runOneEvent();
  return inv.code;
}

// Inside a window's modal loop the short loops below run on that loop's record: its input rules
// stay (other windows are still refused) and its stop ends them too. Its record outlives them
// unless it is beginModal's, which endModal may take away meanwhile.
static FXInvocation* WindowModalRecord(FXInvocation* innermost) {
  return innermost && innermost->window && innermost->modality == MODAL_FOR_WINDOW ? innermost : nullptr;
}

// Compares addresses only and does not look into `record`, which may already be deleted. Callers
// must ask this before they read the record.
static bool InChain(FXInvocation* chain, const FXInvocation* record) {
  for (; chain; chain = chain->upper)
    if (chain == record) return true;
  return false;
}

FXint FXApp::runUntil(FXuint& condition) {
  // Runs on the window's record if there is one, and the order of the tests matters: the chain
  // first, then `done`, as the record may be gone after any turn. The result is the condition's
  // value, so 0 tells the caller that the loop was stopped instead.
  if (FXInvocation* modal = WindowModalRecord(invocation)) {
    while (InChain(invocation, modal) && !modal->done && condition == 0) runOneEvent();
    return static_cast<FXint>(condition);
  }
  FXInvocation inv(&invocation, nullptr, MODAL_FOR_NONE);
  while (!inv.done && condition == 0) runOneEvent();
  return static_cast<FXint>(condition);
}

// The loop of runWhileEvents (no window) and runModalWhileEvents: a window-modal record of its own,
// a null window included, unless a window's modal loop is already the innermost.
static FXint RunWhileEvents(FXApp* app, FXInvocation** chain, FXWindow* window) {
  // Returns non-zero when the events ran out and zero when the loop was stopped or its record was
  // taken away, so a caller doing long work knows whether to go on.
  if (FXInvocation* modal = WindowModalRecord(*chain)) {
    while (InChain(*chain, modal) && !modal->done && app->peekEvent()) app->runOneEvent(false);
    return InChain(*chain, modal) && !modal->done;
  }
  FXInvocation inv(chain, window, MODAL_FOR_WINDOW);
  while (!inv.done && app->peekEvent()) app->runOneEvent(false);
  return !inv.done;
}

FXint FXApp::runWhileEvents() { return RunWhileEvents(this, &invocation, nullptr); }

FXint FXApp::runModalWhileEvents(FXWindow* window) { return RunWhileEvents(this, &invocation, window); }

FXint FXApp::runModal() {
  FXInvocation inv(&invocation, nullptr, MODAL_FOR_WINDOW);
  while (!inv.done) runOneEvent();
  return inv.code;
}

FXint FXApp::runModalFor(FXWindow* window) {
  // A window already modal (beginModal's progress window) runs on its record: nothing is pushed,
  // popped or told. The loop leaves when the record is stopped or taken out of the chain.
  for (FXInvocation* held = invocation; held; held = held->upper) {
    if (held->window != window || held->modality == MODAL_FOR_NONE) continue;
    // Cleared because the record may carry a stop from before this loop; without it the first turn
    // would end the loop with an old code.
    held->code = 0;
    held->done = false;
    for (;;) {
      runOneEvent();
      bool inChain = false;
      // The chain is searched before `held` is touched, since endModal deletes the record. In that
      // case there is no code to read and 0 is returned.
      for (FXInvocation* inv = invocation; inv && !inChain; inv = inv->upper) inChain = inv == held;
      if (!inChain) return 0;
      if (held->done) return held->code;
    }
  }
  FXInvocation inv(&invocation, window, MODAL_FOR_WINDOW);
  while (!inv.done) runOneEvent();
  return inv.code;
}

// Also ends when the window is hidden without a stop; the code is then still 0 from the start of
// the record.
FXint FXApp::runModalWhileShown(FXWindow* window) {
  FXInvocation inv(&invocation, window, MODAL_FOR_WINDOW);
  while (!inv.done && window->shown()) runOneEvent();
  return inv.code;
}

// Like the loop above but with popup modality, under which InputAllowed lets only shells that save
// what is under them take input.
FXint FXApp::runPopup(FXWindow* window) {
  FXInvocation inv(&invocation, window, MODAL_FOR_POPUP);
  while (!inv.done && window->shown()) runOneEvent();
  return inv.code;
}

bool FXApp::isModal(FXWindow* window) const {
  for (FXInvocation* inv = invocation; inv; inv = inv->upper)
    if (inv->window == window && inv->modality != MODAL_FOR_NONE) return true;
  return false;
}

FXWindow* FXApp::getModalWindow() const { return invocation ? invocation->window : nullptr; }

FXModality FXApp::getModality() const { return invocation ? invocation->modality : MODAL_FOR_NONE; }

// Ends every loop, nested ones included, and gives the value to the outermost alone. With a dialog
// open inside run(), the dialog's loop returns 0 and run() returns the value.
void FXApp::stop(FXint value) {
  for (FXInvocation* inv = invocation; inv; inv = inv->upper) {
    inv->done = true;
    inv->code = inv->upper ? 0 : value;
  }
}

void FXApp::stopModal(FXWindow* window, FXint value) {
  // Needed because the walk below marks each record it passes as done; for a window that is not
  // modal it would reach the end and stop the whole program's loop.
  if (!isModal(window)) return;
  for (FXInvocation* inv = invocation; inv; inv = inv->upper) {
    // Loops nested inside the window's loop have to end too, or it could not return. They get code
    // 0, and loops outside it keep running.
    inv->done = true;
    if (inv->window == window && inv->modality != MODAL_FOR_NONE) {
      inv->code = value;
      return;
    }
    inv->code = 0;
  }
}

void FXApp::stopModal(FXint value) {
  for (FXInvocation* inv = invocation; inv; inv = inv->upper) {
    inv->done = true;
    if (inv->modality != MODAL_FOR_NONE) {
      inv->code = value;
      return;
    }
    inv->code = 0;
  }
}

// ---- Modal states beside the class ----------------------------------------------------------------

namespace {

// The application's members these operations need, reached the one way the language allows from
// outside a class whose layout and friends are fixed: a member pointer named in an explicit
// instantiation.
template <typename Tag, typename Tag::type Member>
struct MemberOf {
  // Access rules are not applied to the arguments of an explicit instantiation, so the private
  // member can be named there. This friend then hands the member pointer out, and the call finds
  // it through its tag argument.
  friend typename Tag::type Get(Tag) { return Member; }
};
// Each use makes a tag type, declares the matching Get and instantiates MemberOf. Afterwards
// `app->*Get(Tag{})` is the member itself and can be assigned to, as suspendEvents does.
#define TABULON_APP_MEMBER(Tag, Type, Name)   \
  struct Tag {                                \
    using type = Type FXApp::*;               \
    friend type Get(Tag);                     \
  };                                          \
  template struct MemberOf<Tag, &FXApp::Name>;
TABULON_APP_MEMBER(InvocationOf, FXInvocation*, invocation)
TABULON_APP_MEMBER(ActiveOf, FXWindow*, activeWindow)
TABULON_APP_MEMBER(KeyboardGrabOf, FXWindow*, keyboardGrabWindow)
TABULON_APP_MEMBER(MouseGrabOf, FXWindow*, mouseGrabWindow)
TABULON_APP_MEMBER(TimersOf, FXTimer*, timers)
TABULON_APP_MEMBER(ChoresOf, FXChore*, chores)
TABULON_APP_MEMBER(EventOf, FXEvent, event)
#undef TABULON_APP_MEMBER

template <typename Record>
void AppendList(Record*& list, Record*& tail) {
  // Walks to the last link and hangs the second list there without copying records. The source
  // pointer is then cleared, so each record has one owner.
  Record** end = &list;
  while (*end) end = &(*end)->next;
  *end = tail;
  tail = nullptr;
}

}  // namespace

void tabulon::toolkit::beginModal(FXApp* app, FXWindow* window) {
  // On the heap because no loop frame holds it: the constructor links it into the chain, and it
  // stays until endModal deletes it. Each call needs its endModal.
  new FXInvocation(&(app->*Get(InvocationOf{})), window, MODAL_FOR_WINDOW);
}

FXint tabulon::toolkit::endModal(FXApp* app, FXWindow* window) {
  FXInvocation* inv = app->*Get(InvocationOf{});
  // Ends only the innermost record, and only if it belongs to this window; otherwise nothing
  // changes and 0 is returned. This keeps the last-in, first-out order that the records need.
  if (!inv || inv->window != window) return 0;
  // Read before the delete below takes the record away.
  const FXint code = inv->code;
  delete inv;  // unlinks it and tells the window
  return code;
}

void tabulon::toolkit::suspendEvents(FXApp* app) {
  // Calls do not nest: a second one has no effect, and a single resumeEvents ends the suspension.
  // It also keeps the held lists from being overwritten.
  if (suspended) return;
  FXEvent& event = app->*Get(EventOf{});
  if (FXWindow* focus = app->*Get(ActiveOf{})) {
    focus->handle(app, FXSEL(SEL_FOCUSOUT, 0), &event);
    app->*Get(ActiveOf{}) = nullptr;
  }
  if (FXWindow* grab = app->*Get(KeyboardGrabOf{})) {
    grab->handle(app, FXSEL(SEL_COMMAND, FXWindow::ID_UNPOST), reinterpret_cast<void*>(1));
    app->*Get(KeyboardGrabOf{}) = nullptr;
  }
  suspended = true;
  app->*Get(MouseGrabOf{}) = nullptr;
  // Taken after the focus and grab handlers above have run, so timers and chores those handlers
  // add are held as well. What is added from here on goes into fresh, empty lists and runs during
  // the suspension.
  heldTimers = app->*Get(TimersOf{});
  heldChores = app->*Get(ChoresOf{});
  app->*Get(TimersOf{}) = nullptr;
  app->*Get(ChoresOf{}) = nullptr;
}

void tabulon::toolkit::resumeEvents(FXApp* app) {
  if (suspended) {
    AppendList(app->*Get(TimersOf{}), heldTimers);
    AppendList(app->*Get(ChoresOf{}), heldChores);
    suspended = false;
  }
  // Done even when nothing was suspended, so the whole window tree is updated again after the
  // prompt.
  app->refresh();
}

bool tabulon::toolkit::eventsSuspended() { return suspended; }

void FXApp::forceRefresh() {
  if (root) root->forceRefresh();
}

// Only sets the flag. RefreshStep picks it up in a later turn, so many calls in a row cost one
// walk.
void FXApp::refresh() { synchronize = true; }

void FXApp::flush(bool) {}

void FXApp::repaint() {
  if (!initialized) return;
  LayoutTest kLayoutPending = [](const FXWindow* w) { return (w->flags & FXWindow::FLAG_DIRTY) != 0; };
  // Runs the update walk to its end at once instead of one window per turn, so that the painting
  // below shows widgets in their updated state.
  while (RefreshStep(this, refresher, synchronize, event, root, kLayoutPending)) {
  }
  GrEvent e{};
  // Paints everything the layer has marked as exposed before returning, through the normal
  // dispatch. Long work can call this to bring the screen up to date without running the loop.
  while (GrNextExposure(&e)) {
    FXRawEvent raw;
    std::memset(&raw, 0, sizeof raw);
    raw.gr = e;
    dispatchEvent(raw);
  }
}

// The repaint list of the X build has no use here: exposures are the graphics layer's.
void FXApp::addRepaint(FXID, FXint, FXint, FXint, FXint, FXbool) {}
void FXApp::removeRepaints(FXID, FXint, FXint, FXint, FXint) {}
void FXApp::scrollRepaints(FXID, FXint, FXint) {}
void FXApp::imcreatecallback(void*, FXApp*, void*) {}
void FXApp::imdestroycallback(void*, FXApp*, void*) {}

// ---- Start and end ------------------------------------------------------------------------------

void FXApp::init(int& argc, char** argv, bool connect) {
  std::setlocale(LC_CTYPE, "");
  FXuint colors = 0;
  int kept = 1;
  // Takes the toolkit's own options out and moves the other arguments down: "prog -maxcolors 64
  // file" becomes "prog file" with a count of 2. `kept` starts at 1 because the program's name
  // stays. The `++i` in each option steps over its value.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-tracelevel") == 0) {
      if (++i >= argc) {
        fxwarning("%s:init: missing argument for -tracelevel.\n", getClassName());
        ::exit(1);
      }
      if (std::sscanf(argv[i], "%u", &fxTraceLevel) != 1) {
        fxwarning("%s::init: expected trace level number.\n", getClassName());
        ::exit(1);
      }
      continue;
    }
    if (std::strcmp(argv[i], "-maxcolors") == 0) {
      if (++i >= argc) {
        fxwarning("%s:init: missing argument for -maxcolors.\n", getClassName());
        ::exit(1);
      }
      if (std::sscanf(argv[i], "%u", &colors) != 1 || colors < 2) {
        fxwarning("%s::init: expected number of colors > 2.\n", getClassName());
        ::exit(1);
      }
      continue;
    }
    argv[kept++] = argv[i];
  }
  if (kept < argc) {
    argc = kept;
    argv[kept] = nullptr;
  }
  appArgc = argc;
  appArgv = argv;
  // The present values serve as defaults for all the reads below, so a registry with no entries
  // changes nothing.
  registry.read();
  typingSpeed = registry.readUnsignedEntry("SETTINGS", "typingspeed", typingSpeed);
  clickSpeed = registry.readUnsignedEntry("SETTINGS", "clickspeed", clickSpeed);
  scrollSpeed = registry.readUnsignedEntry("SETTINGS", "scrollspeed", scrollSpeed);
  scrollDelay = registry.readUnsignedEntry("SETTINGS", "scrolldelay", scrollDelay);
  blinkSpeed = registry.readUnsignedEntry("SETTINGS", "blinkspeed", blinkSpeed);
  animSpeed = registry.readUnsignedEntry("SETTINGS", "animspeed", animSpeed);
  menuPause = registry.readUnsignedEntry("SETTINGS", "menupause", menuPause);
  tooltipPause = registry.readUnsignedEntry("SETTINGS", "tippause", tooltipPause);
  tooltipTime = registry.readUnsignedEntry("SETTINGS", "tiptime", tooltipTime);
  dragDelta = registry.readIntEntry("SETTINGS", "dragdelta", dragDelta);
  wheelLines = registry.readIntEntry("SETTINGS", "wheellines", wheelLines);
  scrollBarSize = registry.readIntEntry("SETTINGS", "scrollbarsize", scrollBarSize);
  borderColor = registry.readColorEntry("SETTINGS", "bordercolor", borderColor);
  baseColor = registry.readColorEntry("SETTINGS", "basecolor", baseColor);
  hiliteColor = registry.readColorEntry("SETTINGS", "hilitecolor", hiliteColor);
  shadowColor = registry.readColorEntry("SETTINGS", "shadowcolor", shadowColor);
  backColor = registry.readColorEntry("SETTINGS", "backcolor", backColor);
  foreColor = registry.readColorEntry("SETTINGS", "forecolor", foreColor);
  selforeColor = registry.readColorEntry("SETTINGS", "selforecolor", selforeColor);
  selbackColor = registry.readColorEntry("SETTINGS", "selbackcolor", selbackColor);
  tipforeColor = registry.readColorEntry("SETTINGS", "tipforecolor", tipforeColor);
  tipbackColor = registry.readColorEntry("SETTINGS", "tipbackcolor", tipbackColor);
  selMenuTextColor = registry.readColorEntry("SETTINGS", "selmenutextcolor", selMenuTextColor);
  selMenuBackColor = registry.readColorEntry("SETTINGS", "selmenubackcolor", selMenuBackColor);
  maxcolors = registry.readUnsignedEntry("SETTINGS", "maxcolors", maxcolors);
  // The command line wins over the registry. Zero means the option was not given, since the parser
  // above refuses values below 2.
  if (colors) maxcolors = colors;
  if (connect && !openDisplay()) ::exit(1);
}

void FXApp::exit(FXint code) {
  // Saves the settings the setters have noted, then asks the loops to end. The process goes on:
  // control returns here and run() later returns the code to its caller.
  registry.write();
  stop(code);
}

// ---- Drag types and small services -------------------------------------------------------------

FXDragType FXApp::registerDragType(const FXString& name) const {
  if (!initialized) fxerror("%s::registerDragType: Should open display first.\n", getClassName());
  InitDragTypes();
  // A name already known gives its old number, so registering twice is harmless and both sides of
  // a drag get the same type.
  for (FXuint i = 0; i < dragTypeCount; ++i)
    if (dragTypeNames[i] == name) return i;
  // All 128 slots are taken: the answer is type 0, and nothing is stored.
  if (dragTypeCount >= kDragTypes) return 0;
  dragTypeNames[dragTypeCount] = name;
  return dragTypeCount++;
}

FXString FXApp::getDragTypeName(FXDragType type) const {
  if (!initialized) fxerror("%s::getDragTypeName: Should open display first.\n", getClassName());
  InitDragTypes();
  return type < dragTypeCount ? dragTypeNames[type] : dragTypeNames[0];
}

void FXApp::beep() {
  if (!initialized) fxerror("%s::beep: Should open display first.\n", getClassName());
  GrBeep();
}

void FXApp::setNormalFont(FXFont* font) {
  if (!font) fxerror("%s::setNormalFont: NULL font.\n", getClassName());
  normalFont = font;
}

void FXApp::beginWaitCursor() {
  if (!initialized) fxerror("%s::beginWaitCursor: Should open display first.\n", getClassName());
  // Calls nest. Only the first changes the screen; the others raise the count, and endWaitCursor
  // restores the cursor when the count is back at 0.
  if (waitCount == 0 && waitCursor) {
    if (!waitCursor->id()) waitCursor->create();
    GrSetCursor(reinterpret_cast<GrCursor*>(waitCursor->id()));
  }
  ++waitCount;
}

void FXApp::endWaitCursor() {
  if (!initialized) fxerror("%s::endWaitCursor: Should open display first.\n", getClassName());
  if (waitCount == 0) return;
  if (--waitCount > 0) return;
  if (!waitCursor || !waitCursor->id()) fxerror("%s::endWaitCursor: wait cursor not created yet.\n", getClassName());
  // During a grab the cursor returns to the grabbing window's drag cursor, otherwise to the
  // default cursor of the window under the pointer. The arrow steps in when there is no window or
  // it has no cursor.
  FXWindow* w = mouseGrabWindow ? mouseGrabWindow : cursorWindow;
  FXCursor* c = w ? (mouseGrabWindow ? w->getDragCursor() : w->getDefaultCursor()) : cursor[DEF_ARROW_CURSOR];
  if (!c) c = cursor[DEF_ARROW_CURSOR];
  if (!c->id()) c->create();
  GrSetCursor(reinterpret_cast<GrCursor*>(c->id()));
}

// A new wait cursor replaces the one on the screen at once while long work runs.
void FXApp::setWaitCursor(FXCursor* cur) {
  if (!initialized) fxerror("%s::setWaitCursor: Should open display first.\n", getClassName());
  if (!cur) fxerror("%s::setWaitCursor: NULL wait cursor.\n", getClassName());
  if (cur == waitCursor) return;
  waitCursor = cur;
  if (waitCount > 0) {
    if (!waitCursor->id()) fxerror("%s::setWaitCursor: wait cursor not created yet.\n", getClassName());
    GrSetCursor(reinterpret_cast<GrCursor*>(waitCursor->id()));
  }
}

void FXApp::setDefaultCursor(FXDefaultCursor which, FXCursor* cur) {
  if (!cur) fxerror("%s::setDefaultCursor: NULL default cursor.\n", getClassName());
  // Replaces the pointer only; the cursor that was in the slot is not deleted. `which` is used as
  // an index without a check and must be one of the default-cursor values.
  cursor[which] = cur;
}

FXbool FXApp::writeWindow(FXStream& store, FXWindow* window) {
  FXWindow* father = window->getParent();
  FXWindow* owner = window->getOwner();
  FXWindow* rt = root;
  // The root, parent and owner are made known to the stream first, so the window's links to them
  // are stored as references instead of pulling those windows into the data.
  store.addObject(rt);
  store.addObject(father);
  store.addObject(owner);
  store << window;
  return true;
}

FXbool FXApp::readWindow(FXStream& store, FXWindow*& window, FXWindow* father, FXWindow* owner) {
  window = nullptr;
  // Must name the same three in the same order as writeWindow, or the references in the stream
  // would be matched to the wrong windows.
  store.addObject(root);
  store.addObject(father);
  store.addObject(owner);
  store >> window;
  return window != nullptr;
}

void FXApp::setTranslator(FXTranslator* trans) {
  // The application owns its translator: the old one is deleted here and the last one in the
  // destructor.
  delete translator;
  translator = trans;
}

// This and most setters below change the running value and note it in the registry under the key
// that init() reads. The note is saved when exit() writes the registry.
void FXApp::setTypingSpeed(FXuint speed) {
  typingSpeed = speed;
  registry.writeIntEntry("SETTINGS", "typingspeed", static_cast<FXint>(speed));
}
void FXApp::setClickSpeed(FXuint speed) {
  clickSpeed = speed;
  registry.writeIntEntry("SETTINGS", "clickspeed", static_cast<FXint>(speed));
}
void FXApp::setScrollSpeed(FXuint speed) {
  scrollSpeed = speed;
  registry.writeIntEntry("SETTINGS", "scrollspeed", static_cast<FXint>(speed));
}
void FXApp::setScrollDelay(FXuint delay) {
  scrollDelay = delay;
  registry.writeIntEntry("SETTINGS", "scrolldelay", static_cast<FXint>(delay));
}
void FXApp::setBlinkSpeed(FXuint speed) {
  blinkSpeed = speed;
  registry.writeIntEntry("SETTINGS", "blinkspeed", static_cast<FXint>(speed));
}
void FXApp::setAnimSpeed(FXuint speed) {
  animSpeed = speed;
  registry.writeIntEntry("SETTINGS", "animspeed", static_cast<FXint>(speed));
}
void FXApp::setMenuPause(FXuint pause) {
  menuPause = pause;
  registry.writeIntEntry("SETTINGS", "menupause", static_cast<FXint>(pause));
}
void FXApp::setTooltipPause(FXuint pause) {
  tooltipPause = pause;
  registry.writeIntEntry("SETTINGS", "tippause", static_cast<FXint>(pause));
}
void FXApp::setTooltipTime(FXuint time) {
  tooltipTime = time;
  registry.writeIntEntry("SETTINGS", "tiptime", static_cast<FXint>(time));
}
void FXApp::setDragDelta(FXint delta) {
  dragDelta = delta;
  registry.writeIntEntry("SETTINGS", "dragdelta", delta);
}
void FXApp::setWheelLines(FXint lines) {
  wheelLines = lines;
  registry.writeIntEntry("SETTINGS", "wheellines", lines);
}
// Changes the running value only, without a registry entry; the two menu colour setters further
// down do the same.
void FXApp::setScrollBarSize(FXint size) { scrollBarSize = size; }
void FXApp::setBorderColor(FXColor color) {
  borderColor = color;
  registry.writeColorEntry("SETTINGS", "bordercolor", color);
}
void FXApp::setBaseColor(FXColor color) {
  baseColor = color;
  registry.writeColorEntry("SETTINGS", "basecolor", color);
}
void FXApp::setHiliteColor(FXColor color) {
  hiliteColor = color;
  registry.writeColorEntry("SETTINGS", "hilitecolor", color);
}
void FXApp::setShadowColor(FXColor color) {
  shadowColor = color;
  registry.writeColorEntry("SETTINGS", "shadowcolor", color);
}
void FXApp::setBackColor(FXColor color) {
  backColor = color;
  registry.writeColorEntry("SETTINGS", "backcolor", color);
}
void FXApp::setForeColor(FXColor color) {
  foreColor = color;
  registry.writeColorEntry("SETTINGS", "forecolor", color);
}
void FXApp::setSelforeColor(FXColor color) {
  selforeColor = color;
  registry.writeColorEntry("SETTINGS", "selforecolor", color);
}
void FXApp::setSelbackColor(FXColor color) {
  selbackColor = color;
  registry.writeColorEntry("SETTINGS", "selbackcolor", color);
}
void FXApp::setTipforeColor(FXColor color) {
  tipforeColor = color;
  registry.writeColorEntry("SETTINGS", "tipforecolor", color);
}
void FXApp::setTipbackColor(FXColor color) {
  tipbackColor = color;
  registry.writeColorEntry("SETTINGS", "tipbackcolor", color);
}
void FXApp::setSelMenuTextColor(FXColor color) { selMenuTextColor = color; }
void FXApp::setSelMenuBackColor(FXColor color) { selMenuBackColor = color; }

// Prints a window and its later siblings, each followed by its children, two spaces deeper per
// level. The loop handles siblings, so the recursion is only as deep as the window tree.
static void DumpTree(const FXWindow* w, int depth) {
  for (; w; w = w->getNext()) {
    std::fprintf(stderr, "%*s%s (%p): %s %dx%d+%d+%d\n", depth * 2, "", w->getClassName(), (const void*)w,
                 w->shown() ? "shown" : "hidden", w->getWidth(), w->getHeight(), w->getX(), w->getY());
    DumpTree(w->getFirst(), depth + 1);
  }
}

void FXApp::dumpWidgets() const {
  if (root) DumpTree(root->getFirst(), 0);
}

void FXApp::save(FXStream& store) const { FXObject::save(store); }
void FXApp::load(FXStream& store) { FXObject::load(store); }

long FXApp::onCmdQuit(FXObject*, FXSelector, void*) {
  exit(0);
  return 1;
}

long FXApp::onCmdDump(FXObject*, FXSelector, void*) {
  dumpWidgets();
  return 1;
}

long FXApp::onCmdHover(FXObject*, FXSelector, void*) { return 1; }

