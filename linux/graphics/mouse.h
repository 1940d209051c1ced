#pragma once
// The mouse: Mouse Systems packets from the console mouse server, read on a thread of its own.
#include <cstdint>

// Opens the mouse data stream: the real one proves the server runs through its control socket and
// opens its repeater stream; tests hand over a pipe. -1 when there is no mouse.
extern int (*grMouseOpener)();

bool GrOpenMouse();
void GrStartMouseThread();
void GrReportMouse(uint32_t flags, uint32_t buttons, int32_t x, int32_t y);
bool GrHasPointerEvent();
bool GrPopPointerEvent(uint32_t* type, int32_t* x, int32_t* y, uint32_t* time);
void GrGetPointer(int32_t* x, int32_t* y, uint32_t* buttons);
void GrLockMouse();
void GrUnlockMouse();
void GrCloseMouse();
int GrMouseWakePipeReadEnd();  // -1 without a running reader
void GrMouseClearWakePending();  // under the mouse lock

// A packet decoder that finds its way back to packet boundaries: a byte that cannot start a packet
// is dropped, and the bytes of a packet may arrive in any number of reads.
struct GrMousePacketReader {
  uint8_t bytes[5] = {};
  int count = 0;
  // Feeds one byte; true when it completed a packet (in bytes).
  bool Feed(uint8_t b);
};
