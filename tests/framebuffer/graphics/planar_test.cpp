// The planar VGA screen context over the memory model of its planes: the register sequences of
// spans, the sixteen colours, inversion, blending over the background, and the write mode after
// the cursor guard.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "framebuffer/graphics/context.h"
#include "framebuffer/graphics/planar.h"
#include "framebuffer/graphics/screen.h"
#include "tests/support/vga_memory.h"

namespace tabulon::test {
namespace {

constexpr int32_t kW = 64, kH = 16;

// The screen is declared first, so the vga reference and the context can rely on it during
// construction, and the context is destroyed before it. The clip region covers the whole 64 by 16
// screen, so nothing a test draws inside it is cut.
struct Planar {
  PlanarScreen screen{kW, kH};
  VgaMemory& vga = screen.vga;
  std::unique_ptr<GrContext> c;
  Planar() {
    GrRegion all;
    all.SetRect({0, 0, kW, kH});
    c.reset(GrCreateScreenContext4(all, 0, 0));
  }
  // Bit Mask values written, in order.
  std::vector<int> Masks() const {
    std::vector<int> m;
    // Each logged word holds the register index in its low byte and the value in its high byte, so
    // other registers are filtered out here.
    for (uint16_t w : vga.words)
      if ((w & 0xFF) == vga::kBitMask) m.push_back(w >> 8);
    return m;
  }
};

TEST(PlanarTest, SpanMasks) {
  // The leftmost pixel of a byte is bit 7: x 2 with width 3 covers pixels 2 to 4, giving 0x20 +
  // 0x10 + 0x08 = 0x38. Partly covered bytes cost one read each, which fills the latches that keep
  // the neighbouring pixels. Start 5 with width 13 ends before 18: 0x07, a whole byte, then 0xC0,
  // so two reads. Three whole bytes in a row need a single mask write.
  struct Case {
    int32_t x, width;
    std::vector<int> masks;
    int reads;
  } cases[] = {{2, 3, {0x38}, 1}, {8, 8, {0xFF}, 0}, {5, 13, {0x07, 0xFF, 0xC0}, 2}, {16, 24, {0xFF}, 0}};
  for (const Case& k : cases) {
    Planar p;
    p.c->SetForeground(0xFF);  // red: index 4
    // Dropping the log and the count here leaves only the accesses of FillRegion to be compared.
    p.vga.words.clear();
    p.vga.reads = 0;
    GrRegion r;
    r.SetRect({k.x, 3, k.x + k.width, 4});
    p.c->FillRegion(r);
    EXPECT_EQ(p.Masks(), k.masks) << k.x << "+" << k.width;
    EXPECT_EQ(p.vga.reads, k.reads) << k.x << "+" << k.width;
    for (int32_t x = 0; x < kW; ++x) EXPECT_EQ(p.vga.Index(x, 3), x >= k.x && x < k.x + k.width ? 4 : 0) << x;
  }
}

TEST(PlanarTest, BackgroundInversionAndReadBack) {
  Planar p;
  GrBitmap bm;
  bm.Init(8, 1);
  const uint8_t none = 0;
  bm.SetBits(&none);
  p.c->DrawBitmap(0, 0, bm);
  EXPECT_EQ(p.vga.Index(0, 0), 15) << "a new context's background is white";
  bm.Free();
  for (int i = 0; i < 16; ++i) {
    p.c->SetForeground(GrColors4Palette()[i]);
    p.c->DrawPoint(i, 2);
  }
  // Function 7 flips all four index bits, so 5 (0101) becomes 10 (1010), which is 15 - 5. The
  // second fill therefore has to bring back the first colours.
  p.c->SetFunction(7);
  GrRegion r;
  r.SetRect({0, 2, 16, 3});
  p.c->FillRegion(r);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(p.vga.Index(i, 2), 15 - i);
  EXPECT_EQ(p.c->ReadPixel(0, 2), GrColors4Palette()[15]);
  p.c->FillRegion(r);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(p.vga.Index(i, 2), i);
  EXPECT_EQ(p.vga.Reg(vga::kDataRotate), vga::kReplace) << "exclusive or switched off after use";
}

TEST(PlanarTest, BlendsGoOverTheBackground) {
  Planar p;
  p.c->SetForeground(0xFFFFFF);
  GrRegion r;
  r.SetRect({0, 0, 8, 1});
  p.c->FillRegion(r);
  p.c->SetBackground(0);  // black
  p.c->SetForeground(0);
  // The row was filled with white just before, so index 0 can only come from this call.
  p.c->DrawImageAlpha({0, 0, 8, 1}, nullptr, 0, 0, GrAlphaOptions{1, 0, 1, 0});
  for (int x = 0; x < 8; ++x) EXPECT_EQ(p.vga.Index(x, 0), 0) << "opacity 0 shows the background, transparent or not";
  GrImage img;
  img.Init(2, 2, 0);
  GrBitmap wide;
  wide.Init(3, 2);
  p.c->SetForeground(0xFFFFFF);
  p.c->FillRegion(r);
  p.c->DrawImageMasked({0, 0, 2, 2}, img, wide, 0, 0);
  EXPECT_EQ(p.vga.Index(0, 0), 15) << "a mask of another size draws nothing";
  img.Free();
  wide.Free();
}

// A cursor restored by the guard leaves write mode 1; the drawing still happens in mode 2.
TEST(PlanarTest, WriteModeFollowsTheGuard) {
  Planar p;
  // Standing in for a cursor redraw, this hook changes the mode register just before drawing. A
  // context that set mode 2 only ahead of the guard would then draw in mode 1.
  grCursorGuard.begin = [](const GrRegion&) { vga::Set(vga::kGraphicsMode, 0x01); };
  grCursorGuard.end = [] {};
  p.c->SetForeground(0xFF0000);  // blue: index 1
  GrRegion r;
  r.SetRect({3, 1, 20, 2});
  p.c->FillRegion(r);
  p.c->DrawLine(0, 5, 30, 9);
  // The hooks are global, so they are put back before later tests draw.
  grCursorGuard = GrCursorGuardHooks{};
  EXPECT_EQ(p.vga.Index(3, 1), 1);
  EXPECT_EQ(p.vga.Index(19, 1), 1);
  EXPECT_EQ(p.vga.Index(0, 5), 1);
  EXPECT_EQ(p.vga.Reg(vga::kGraphicsMode), 0x02);
}

}  // namespace
}  // namespace tabulon::test
