// The event sink, the event wait and the display lock.
#include "framebuffer/graphics/events.h"

#include <pthread.h>
#include <signal.h>
#include <sys/select.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "framebuffer/graphics/display.h"
#include "framebuffer/graphics/keyboard.h"
#include "framebuffer/graphics/mouse.h"
#include "framebuffer/graphics/screen.h"
#include "framebuffer/graphics/window.h"

namespace {

GrEventSink sink = nullptr;
const GrInputWatch* inputWatch = nullptr;
GrInputWatch* inputReady = nullptr;

// Keeps in `ready` only what `watch` asks for; true when something is left.
bool WatchedReady(const GrInputWatch& watch, GrInputWatch& ready) {
  // With top 5, read watching only 5, and select reporting 3 (a wake pipe) and 5, bit 3 is cleared
  // and bit 5 makes the result true.
  bool any = false;
  for (int fd = 0; fd <= watch.top; ++fd) {
    for (auto [asked, got] : {std::pair{&watch.read, &ready.read}, std::pair{&watch.write, &ready.write},
                              std::pair{&watch.except, &ready.except}}) {
      if (!FD_ISSET(fd, asked)) FD_CLR(fd, got);
      else if (FD_ISSET(fd, got)) any = true;
    }
  }
  ready.top = watch.top;
  return any;
}

// Empties the wake pipe; true when a wake (not only a console switch) was in it. A switch noted
// by the handler runs here, on the GUI thread, outside every guard.
bool DrainWakePipe() {
  int fd = GrWakePipeReadEnd();
  bool woken = false;
  if (fd >= 0) {
    char buf[32];
    ssize_t n;
    // The pipe is non-blocking, so read fails once it is empty and ends the loop.
    while ((n = read(fd, buf, sizeof buf)) > 0)
      for (ssize_t i = 0; i < n; ++i)
        if (buf[i] == 'w') woken = true;
  }
  // Runs after the draining: the handler sets its flag before it writes, so a drained byte's
  // request is already visible here, and a later one leaves a byte that ends the next select.
  GrRunConsoleSwitch();
  return woken;
}

}  // namespace

void GrSetEventSink(GrEventSink s) { sink = s; }

// Both pointers or neither are kept. They are stored, not copied, so both structures must outlive
// the watch.
void GrSetInputWatch(const GrInputWatch* watch, GrInputWatch* ready) {
  inputWatch = watch && ready ? watch : nullptr;
  inputReady = inputWatch ? ready : nullptr;
}

void GrSendEvent(GrEvent& event) {
  if (sink) sink(&event);
}

void GrRunDeferredWork() { DrainWakePipe(); }

bool GrPeekEvent() { return GrNextExposure(nullptr) || GrHasPointerEvent() || GrKeyboardHasInput(); }

// The caller holds the display lock exactly once. False means a wake, a timeout, a signal, a ready
// watched descriptor, or a zero byte or failed read on the mouse pipe.
bool GrWaitEvent(GrEvent* event, timeval* timeout) {
  if (DrainWakePipe()) return false;
  if (GrNextExposure(event)) return true;
  for (;;) {
    if (GrHasPointerEvent()) {
      uint32_t type = 0, time = 0;
      int32_t x = 0, y = 0, wheel = 0;
      if (GrPopPointerEvent(&type, &x, &y, &time, &wheel)) {
        event->type = type;
        event->x = x;
        event->y = y;
        event->time = time;
        event->wheel = wheel;
        GrWindow* w = GrWindowAt(x, y, false);
        event->window = w ? w : GrGetRootWindow();
        GrKeyboard* k = GrGetKeyboard();
        event->state = k ? k->GetState() : 0;
        return true;
      }
    }
    GrKeyboard* k = GrGetKeyboard();
    if (k && k->HasInput()) {
      // Zero marks "no key event": input that leaves keysym at zero sends the loop round again.
      event->keysym = 0;
      k->ReadEvent(event);
      if (event->keysym) return true;
      continue;
    }
    auto* lk = dynamic_cast<GrLinuxKeyboard*>(k);
    int kfd = lk ? lk->Descriptor() : -1;
    int mfd = GrMouseWakePipeReadEnd();
    int wfd = GrWakePipeReadEnd();
    fd_set set, wset, eset;
    FD_ZERO(&set);
    FD_ZERO(&wset);
    FD_ZERO(&eset);
    int top = -1;
    const GrInputWatch* watch = inputWatch;
    if (watch) {
      set = watch->read;
      wset = watch->write;
      eset = watch->except;
      top = watch->top;
    }
    for (int fd : {kfd, mfd, wfd})
      if (fd > 0) {
        FD_SET(fd, &set);
        top = std::max(top, fd);
      }
    // The mutex is recursive and this drops one level, so a nested hold would keep other threads
    // out for the whole select.
    pthread_mutex_unlock(&grDisplayLock);
    // Linux writes the remaining time back into timeout, so another turn of the loop does not
    // restart the full wait.
    int r = select(top + 1, &set, &wset, &eset, timeout);
    pthread_mutex_lock(&grDisplayLock);
    if (r <= 0) return false;
    if (watch && inputReady) {
      inputReady->read = set;
      inputReady->write = wset;
      inputReady->except = eset;
      // Wake and mouse bytes stay in their pipes for the next call.
      if (WatchedReady(*watch, *inputReady)) return false;
    }
    if (wfd > 0 && FD_ISSET(wfd, &set)) {
      if (DrainWakePipe()) return false;
      // A switch back to this console invalidates the root's tree, so exposures may be due without
      // any wake.
      if (GrNextExposure(event)) return true;
      continue;
    }
    if (mfd <= 0 || !FD_ISSET(mfd, &set)) continue;
    // One hold of the mouse lock covers both the read and the clearing, so no other holder sees
    // one without the other.
    GrLockMouse();
    uint8_t byte = 0;
    ssize_t n = read(mfd, &byte, 1);
    GrMouseClearWakePending();
    GrUnlockMouse();
    if (n != 1 || byte == 0) return false;
  }
}

void GrLockDisplay() { pthread_mutex_lock(&grDisplayLock); }

void GrUnlockDisplay(bool wake) {
  if (wake) {
    // The byte closes the gap between the GUI thread's release of the lock and its select; the
    // signal interrupts a select already running.
    GrWakeEventWait();
    // eventThread is set by GrOpenScreen, hence the test.
    if (grScreen.isOpen) pthread_kill(grScreen.eventThread, SIGUSR1);
  }
  pthread_mutex_unlock(&grDisplayLock);
}
