#pragma once
// The mouse: packets from the console mouse server, read on a thread of its own.
#include <cstdint>

// Opens the mouse data stream: the real one proves the server runs through its control socket and
// opens its repeater stream; tests hand over a pipe. -1 when there is no mouse.
extern int (*grMouseOpener)();

// What the stream speaks. Mouse Systems (5 bytes, no wheel) is the server's default repeater;
// IMPS/2 (4 bytes, the fourth the wheel's signed steps) is what the server repeats as "imps2"
// and what the kernel's mouse device gives after the IntelliMouse handshake.
enum class GrMouseProtocol { MouseSystems, ImPs2 };
extern GrMouseProtocol grMouseProtocol;  // read by GrOpenMouse

bool GrOpenMouse();
void GrStartMouseThread();
void GrReportMouse(uint32_t flags, uint32_t buttons, int32_t x, int32_t y, int32_t wheel = 0);
bool GrHasPointerEvent();
// A wheel event (GrEventWheel) has its steps in *wheel, positive away from the user.
bool GrPopPointerEvent(uint32_t* type, int32_t* x, int32_t* y, uint32_t* time, int32_t* wheel);
void GrGetPointer(int32_t* x, int32_t* y, uint32_t* buttons);
void GrLockMouse();
void GrUnlockMouse();
void GrCloseMouse();
int GrMouseWakePipeReadEnd();  // -1 without a running reader
void GrMouseClearWakePending();  // under the mouse lock

// One packet in the Mouse Systems terms the reader works in: the buttons as that protocol's first
// byte (bit clear = pressed: 4 left, 2 middle, 1 right, 0x80 set), the motion (y down) and the
// wheel's steps (positive away from the user).
struct GrMousePacket {
  uint8_t buttons;
  int32_t dx, dy, wheel;
};

// A packet decoder that finds its way back to packet boundaries: a byte that cannot start a packet
// is dropped, and the bytes of a packet may arrive in any number of reads.
struct GrMousePacketReader {
  GrMouseProtocol protocol = GrMouseProtocol::MouseSystems;
  uint8_t bytes[5] = {};
  int count = 0;
  // Feeds one byte; true when it completed a packet (in bytes).
  bool Feed(uint8_t b);
  // The completed packet in bytes, decoded.
  GrMousePacket Decode() const;
};
