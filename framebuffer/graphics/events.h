#pragma once
// The one event record of the layer, the event sink, the event wait and the display lock.
#include <sys/select.h>
#include <sys/time.h>

#include <cstdint>

class GrWindow;

enum : uint32_t {
  GrEventMotion = 1,
  GrEventLeftPress = 2,
  GrEventLeftRelease = 4,
  GrEventRightPress = 8,
  GrEventRightRelease = 16,
  GrEventMiddlePress = 32,
  GrEventMiddleRelease = 64,
  GrEventWheel = 128,  // steps in GrEvent::wheel
  GrEventKeyPress = 256,
  GrEventKeyRelease = 257,
  GrEventCreate = 258,
  GrEventDestroy = 259,
  GrEventConfigure = 260,
  GrEventMap = 261,
  GrEventUnmap = 262,
  GrEventExpose = 263,
};

struct GrEvent {
  uint32_t type;
  GrWindow* window;
  int32_t x0, y0, x1, y1;
  int32_t x, y;
  uint32_t keysym;
  uint32_t textCount;
  uint32_t text[2];
  uint32_t repeat;
  uint32_t state;
  uint32_t time;
  int32_t wheel;  // wheel steps, positive away from the user
};

using GrEventSink = void (*)(GrEvent*);
void GrSetEventSink(GrEventSink sink);
void GrSendEvent(GrEvent& event);  // to the sink, when one is set

bool GrPeekEvent();
bool GrWaitEvent(GrEvent* event, timeval* timeout);

// Descriptors of the program's own (pipes of its threads and the like) watched in the same wait as
// the screen's input: when one of them is ready, GrWaitEvent returns false with `ready` holding the
// ready ones. Null (the default) watches none. The sets are read on the waiting thread only.
struct GrInputWatch {
  fd_set read, write, except;
  int top;  // highest descriptor in the sets, -1 for none
};
void GrSetInputWatch(const GrInputWatch* watch, GrInputWatch* ready);
void GrGetPointer(int32_t* x, int32_t* y, uint32_t* buttons);
void GrLockDisplay();
void GrUnlockDisplay(bool wake);

// Work that must not run in a signal handler: a console switch request noted by the handler and
// carried out here, at the event wait, outside every guard and tree operation.
void GrRunDeferredWork();
