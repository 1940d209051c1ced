// The mouse reader over a pipe: packets (whole, split, after a stray byte) become pointer events
// through the event wait, with the acceleration, the screen edges, one event per button change and
// one per packet that turned the wheel.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "framebuffer/graphics/events.h"
#include "framebuffer/graphics/mouse.h"
#include "framebuffer/graphics/window.h"
#include "tests/support/memory_screen.h"

namespace {

using tabulon::test::MemoryScreen;

int pipeEnds[2] = {-1, -1};
int OpenPipe() { return pipeEnds[0]; }

struct MouseFixture : ::testing::Test {
  MemoryScreen screen{100, 80};
  GrMouseProtocol protocol = GrMouseProtocol::MouseSystems;
  void SetUp() override {
    ASSERT_EQ(pipe(pipeEnds), 0);
    grMouseProtocol = protocol;
    grMouseOpener = OpenPipe;
    ASSERT_TRUE(GrOpenMouse());
    pthread_mutex_lock(&grDisplayLock);
    GrEvent e{};
    while (GrNextExposure(&e)) {
    }
  }
  void TearDown() override {
    pthread_mutex_unlock(&grDisplayLock);
    GrCloseMouse();  // cancels the reader inside its read and joins it
    close(pipeEnds[1]);
    grMouseProtocol = GrMouseProtocol::MouseSystems;
  }
  void Send(std::vector<uint8_t> bytes) {
    ASSERT_EQ(write(pipeEnds[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }
  static std::vector<uint8_t> Packet(uint8_t buttons, int8_t x1, int8_t y1, int8_t x2, int8_t y2) {
    return {uint8_t(0x80 | buttons), uint8_t(x1), uint8_t(y1), uint8_t(x2), uint8_t(y2)};
  }
  GrEvent Next() {
    GrEvent e{};
    for (int i = 0; i < 200; ++i) {
      timeval t{0, 20000};
      if (GrWaitEvent(&e, &t)) return e;
    }
    ADD_FAILURE() << "no pointer event";
    return e;
  }
  void Expect(uint32_t type, int32_t x, int32_t y) {
    GrEvent e = Next();
    EXPECT_EQ(e.type, type);
    EXPECT_EQ(e.x, x);
    EXPECT_EQ(e.y, y);
    EXPECT_EQ(e.window, GrGetRootWindow());
  }
};

TEST_F(MouseFixture, PacketsBecomePointerEvents) {
  Send(Packet(7, 3, 0, 3, 0));  // a sum of 6 is doubled
  Expect(GrEventMotion, 62, 40);
  Send(Packet(7, 2, 0, 3, 0));  // 5 stays 5
  Expect(GrEventMotion, 67, 40);
  Send(Packet(3, 0, 0, 0, 0));  // left down, then up, without motion
  Send(Packet(7, 0, 0, 0, 0));
  Expect(GrEventLeftPress, 67, 40);
  Expect(GrEventLeftRelease, 67, 40);
  // A stray byte, then a packet in two pieces: y moves up by 4.
  Send({0x13});
  Send({0x87, 0x00});
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  Send({0x04, 0x00, 0x00});
  Expect(GrEventMotion, 67, 36);
  Send(Packet(7, -100, 0, -100, 0));  // far past the left edge
  Expect(GrEventMotion, 0, 36);
  Send(Packet(7, 127, 0, 127, 0));
  Expect(GrEventMotion, 99, 36);
  // A press that happened elsewhere: motion there first, then the press.
  Send(Packet(6, -5, 2, 0, 0));
  Expect(GrEventMotion, 94, 34);
  Expect(GrEventRightPress, 94, 34);
  int32_t x, y;
  uint32_t buttons;
  GrGetPointer(&x, &y, &buttons);
  EXPECT_EQ(x, 94);
  EXPECT_EQ(buttons, 0xFFFFFF86u);  // the packet's first byte, sign-extended
  // A packet that changes nothing wakes the wait, which finds no event.
  Send(Packet(6, 0, 0, 0, 0));
  GrEvent e{};
  timeval t{0, 100000};
  EXPECT_FALSE(GrWaitEvent(&e, &t) && e.type <= GrEventMiddleRelease);
}

struct ImPs2Fixture : MouseFixture {
  ImPs2Fixture() { protocol = GrMouseProtocol::ImPs2; }
};

// IMPS/2 as the kernel's mouse device gives it: buttons as set bits, 9-bit motion with y up, the
// wheel's signed steps in the fourth byte (negative away from the user).
TEST_F(ImPs2Fixture, PacketsWithTheWheelBecomePointerAndWheelEvents) {
  Send({0x08, 3, 2, 0});  // right 3, up 2
  Expect(GrEventMotion, 53, 38);
  Send({0x18, 0xFE, 0, 0});  // x sign bit: left 2
  Expect(GrEventMotion, 51, 38);
  Send({0x00, 0x09, 0, 0, 0});  // a stray byte (bit 3 clear), then the left button down
  Expect(GrEventLeftPress, 51, 38);
  Send({0x0C, 0, 0, 0});  // left up, middle down
  Expect(GrEventLeftRelease, 51, 38);
  Expect(GrEventMiddlePress, 51, 38);
  Send({0x0A, 0, 0, 0xFF});  // middle up, right down, one step away from the user
  Expect(GrEventRightPress, 51, 38);
  Expect(GrEventMiddleRelease, 51, 38);
  GrEvent e = Next();
  EXPECT_EQ(e.type, GrEventWheel);
  EXPECT_EQ(e.wheel, 1);
  Send({0x08, 0, 0, 2});  // right up, two steps towards the user
  Expect(GrEventRightRelease, 51, 38);
  e = Next();
  EXPECT_EQ(e.type, GrEventWheel);
  EXPECT_EQ(e.wheel, -2);
  EXPECT_EQ(e.x, 51);
}

TEST_F(MouseFixture, RingHoldsAtMost127Changes) {
  // Reported straight into the ring, as the reader does, while no one takes events.
  for (int i = 0; i < 130; ++i) GrReportMouse(i % 2 ? 0x04 : 0x02, uint32_t(i), 50, 40);
  int changes = 0;
  uint32_t type, time;
  int32_t x, y;
  int32_t wheel;
  while (GrPopPointerEvent(&type, &x, &y, &time, &wheel)) ++changes;
  EXPECT_EQ(changes, 127);
  uint32_t buttons;
  GrGetPointer(&x, &y, &buttons);
  EXPECT_EQ(buttons, 129u);
}

TEST(MousePackets, ReaderResynchronisesOnTheHeader) {
  GrMousePacketReader r;
  int packets = 0;
  for (uint8_t b : {0x01, 0x7F, 0x87, 0x01, 0x02, 0x03, 0x04, 0x40, 0x86, 0, 0, 0})
    packets += r.Feed(b);
  EXPECT_EQ(packets, 1);
  EXPECT_TRUE(r.Feed(0));
  EXPECT_EQ(r.bytes[0], 0x86);
  GrMousePacketReader ps2;
  ps2.protocol = GrMouseProtocol::ImPs2;
  packets = 0;
  for (uint8_t b : {0x00, 0x48, 0x09, 0x01, 0x02, 0x03})  // no bit 3; an overflow bit; a packet
    packets += ps2.Feed(b);
  EXPECT_EQ(packets, 1);
  EXPECT_EQ(ps2.bytes[0], 0x09);
}

}  // namespace
