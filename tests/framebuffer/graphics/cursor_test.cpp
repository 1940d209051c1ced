// The software cursor over a memory screen: save-under, moves at and across every edge, and the
// guard that lifts it around drawing.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "framebuffer/graphics/cursor.h"
#include "framebuffer/graphics/image.h"
#include "framebuffer/graphics/screen.h"
#include "framebuffer/graphics/surfaces.h"
#include "framebuffer/graphics/planar.h"
#include "tests/support/memory_screen.h"
#include "tests/support/vga_memory.h"

namespace {

using tabulon::test::MemoryScreen;

constexpr int W = 80, H = 60, CW = 11, CH = 13, HOTX = 3, HOTY = 4;
constexpr uint32_t kInk = 0x00123456;  // the cursor's pixel value (32-bit screen)

struct CursorScreen : MemoryScreen {
  std::vector<uint8_t> picture;
  GrCursor* cursor = nullptr;
  explicit CursorScreen(bool alpha) : MemoryScreen(W, H) {
    std::mt19937 rng(7);
    for (auto& b : pixels) b = static_cast<uint8_t>(rng());
    for (size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 0;
    picture = pixels;
    GrCursorInit();
    auto* image = new GrImage();
    GrBitmap* mask = nullptr;
    if (alpha) {
      image->Init(CW, CH, GrImageAlpha | GrImageRGBA);
      for (int i = 0; i < CW * CH; ++i) {
        uint8_t* p = image->pixels + 4 * i;
        p[0] = 0x12, p[1] = 0x34, p[2] = 0x56, p[3] = 0;
        image->alpha[i] = (i % CW) < CW / 2 ? 255 : 0;  // left half opaque, right half clear
      }
    } else {
      image->Init(CW, CH, 0);
      for (int i = 0; i < CW * CH; ++i) std::memcpy(image->pixels + 4 * i, &kInk, 4);
      mask = new GrBitmap();
      mask->Init(CW, CH);
      std::vector<uint8_t> rows(static_cast<size_t>(mask->RowBytes()) * CH);
      for (int y = 0; y < CH; ++y)
        for (int x = 0; x <= y && x < CW; ++x) rows[y * mask->RowBytes() + x / 8] |= uint8_t(1 << (x % 8));
      mask->SetBits(rows.data());
    }
    cursor = GrCreateCursor(image, mask, HOTX, HOTY);
  }
  ~CursorScreen() {
    delete cursor;
    grCursorGuard = GrCursorGuardHooks{};
  }
  bool Inked(int cx, int cy) const { return alpha() ? cx < CW / 2 : cx <= cy; }
  bool alpha() const { return cursor->mask == nullptr; }
  // An opaque alpha pixel comes out as the blend rule makes it (255 under 255 is 254): learnt
  // from the first drawing at the hot spot, then held to for every pixel and every move.
  uint32_t ink_ = kInk;
  void LearnInk(int px, int py) {
    if (alpha()) ink_ = Pixel(px, py) & 0xFFFFFF;
  }
  uint32_t Picture(int x, int y) const {
    uint32_t v;
    std::memcpy(&v, &picture[(static_cast<size_t>(y) * W + x) * 4], 4);
    return v;
  }
  // Every pixel is the picture's, except the inked pixels of the cursor at (px, py).
  void ExpectCursorAt(int px, int py) {
    int wrong = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        int cx = x - (px - HOTX), cy = y - (py - HOTY);
        bool ink = cx >= 0 && cy >= 0 && cx < CW && cy < CH && Inked(cx, cy);
        uint32_t want = ink ? ink_ : Picture(x, y);
        if ((Pixel(x, y) & 0xFFFFFF) != want) ++wrong;
      }
    EXPECT_EQ(wrong, 0) << "cursor at " << px << "," << py;
  }
};

class Cursor : public ::testing::TestWithParam<bool> {};

TEST_P(Cursor, SaveUnderRestoresTheScreenExactly) {
  CursorScreen s(GetParam());
  GrCursorSetPointer(30, 20);
  GrSetCursor(s.cursor);  // before the reader starts: not drawn
  EXPECT_EQ(s.pixels, s.picture);
  GrCursorLowerHideCount();  // the reader starts: drawn at the pointer
  s.LearnInk(30, 20);
  EXPECT_NE(s.ink_, s.Picture(30, 20) & 0xFFFFFF);
  s.ExpectCursorAt(30, 20);
  // Overlapping moves, jumps, and every edge of the screen, partly off it.
  const int path[][2] = {{32, 21}, {29, 25}, {60, 50}, {0, 0},  {-2, 30}, {W - 1, 30}, {W + 5, 30},
                         {40, -3}, {40, H - 1}, {40, H + 6}, {W - 2, H - 2}, {1, 1}, {2, 3}, {30, 20}};
  for (const auto& p : path) {
    s.cursor->MoveTo(p[0], p[1]);
    GrCursorSetPointer(p[0], p[1]);
    s.ExpectCursorAt(p[0], p[1]);
  }
  // A guard over the cursor lifts it: the screen is the picture, byte for byte.
  GrRegion over;
  over.SetRect(GrRect{28, 18, 31, 21});
  GrCursorGuardBegin(over);
  EXPECT_EQ(s.pixels, s.picture);
  GrCursorGuardBegin(over);  // nested: nothing more
  GrCursorGuardEnd();
  EXPECT_EQ(s.pixels, s.picture);
  GrCursorGuardEnd();
  s.ExpectCursorAt(30, 20);
  // A guard elsewhere leaves it; a pointer that moved meanwhile is followed at the guard's end.
  GrRegion away;
  away.SetRect(GrRect{0, 0, 5, 5});
  GrCursorGuardBegin(away);
  s.ExpectCursorAt(30, 20);
  GrCursorSetPointer(50, 40);
  GrCursorGuardEnd();
  s.ExpectCursorAt(50, 40);
  // Reading a pixel under the cursor gives the picture beneath it.
  uint32_t beneath = s.Picture(50, 40);  // stored 0xRRGGBB; read back as a toolkit colour
  EXPECT_EQ(grScreen.context->ReadPixel(50, 40), GrRgb(beneath >> 16 & 0xFF, beneath >> 8 & 0xFF, beneath & 0xFF));
  s.ExpectCursorAt(50, 40);
  GrSetCursor(s.cursor);  // already current: nothing
  s.ExpectCursorAt(50, 40);
  GrSetCursor(nullptr);
  EXPECT_EQ(s.pixels, s.picture);
  // The guards take the screen lock once, and give it back.
  EXPECT_EQ(pthread_mutex_trylock(&grScreenLock), 0);
  pthread_mutex_unlock(&grScreenLock);
}

INSTANTIATE_TEST_SUITE_P(MaskedAndAlpha, Cursor, ::testing::Values(false, true));

TEST(CursorRects, SplitGivesTheOverlapAndTheStrips) {
  GrRect ov, oldRow, oldCol, newRow, newCol;
  GrSplitRects(GrRect{10, 10, 20, 20}, GrRect{13, 14, 23, 24}, ov, oldRow, oldCol, newRow, newCol);
  EXPECT_TRUE(ov.x0 == 13 && ov.x1 == 20 && ov.y0 == 14 && ov.y1 == 20);
  EXPECT_TRUE(oldRow.x0 == 10 && oldRow.x1 == 20 && oldRow.y0 == 10 && oldRow.y1 == 14);
  EXPECT_TRUE(oldCol.x0 == 10 && oldCol.x1 == 13 && oldCol.y0 == 14 && oldCol.y1 == 20);
  EXPECT_TRUE(newRow.x0 == 13 && newRow.x1 == 23 && newRow.y0 == 20 && newRow.y1 == 24);
  EXPECT_TRUE(newCol.x0 == 20 && newCol.x1 == 23 && newCol.y0 == 14 && newCol.y1 == 20);
  MemoryScreen screen(W, H);
  GrRect r{-5, 50, 3, 70};
  GrClampRectToScreen(r);
  EXPECT_TRUE(r.x0 == 0 && r.x1 == 3 && r.y0 == 50 && r.y1 == H);
  GrRect off{W + 1, 2, W + 9, 5};
  GrClampRectToScreen(off);
  EXPECT_TRUE(off.x0 == W && off.x1 == W);
}

}  // namespace

namespace {

TEST(PlanarCursor, SavesInVideoMemoryAfterTheRowsAndRestoresExactly) {
  constexpr int32_t w = 64, h = 40;
  tabulon::test::PlanarScreen screen(w, h, 20);
  tabulon::test::VgaMemory& vga = screen.vga;
  grScreen.depth = 4;
  grScreen.createScreenContext = GrCreateScreenContext4;
  GrRegion all;
  all.SetRect(GrRect{0, 0, w, h});
  grScreen.context = GrCreateScreenContext4(all, 0, 0);
  // A picture of vertical stripes in every colour.
  for (int32_t x = 0; x < w; ++x) {
    GrRegion col;
    col.SetRect(GrRect{x, 0, x + 1, h});
    grScreen.context->SetForeground(GrColors4Palette()[(x * 7 + x / 3) % 16]);
    grScreen.context->FillRegion(col);
  }
  std::vector<uint8_t> picture;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) picture.push_back(vga.Index(x, y));
  auto screenNow = [&] {
    std::vector<uint8_t> v;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) v.push_back(vga.Index(x, y));
    return v;
  };
  auto* image = new GrImage();
  image->Init(9, 7, 0);
  std::memset(image->pixels, 12, 9 * 7);
  auto* mask = new GrBitmap();
  mask->Init(9, 7);
  std::vector<uint8_t> rows(2 * 7, 0xFF);
  mask->SetBits(rows.data());
  GrCursorInit();
  GrCursor* cursor = GrCreateCursor(image, mask, 1, 1);
  ASSERT_NE(dynamic_cast<GrMaskedCursor4*>(cursor), nullptr);
  GrCursorSetPointer(10, 10);
  GrSetCursor(cursor);
  GrCursorLowerHideCount();
  for (const auto& p : std::vector<std::pair<int, int>>{{10, 10}, {13, 12}, {0, 0}, {w - 2, h - 3}, {30, 5}}) {
    cursor->MoveTo(p.first, p.second);
    std::vector<uint8_t> now = screenNow();
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        bool under = x >= p.first - 1 && x < p.first + 8 && y >= p.second - 1 && y < p.second + 6;
        ASSERT_EQ(now[y * w + x], under ? 12 : picture[y * w + x]) << x << "," << y << " at " << p.first;
      }
  }
  GrSetCursor(nullptr);
  EXPECT_EQ(screenNow(), picture);
  delete cursor;
  delete grScreen.context;
  grCursorGuard = GrCursorGuardHooks{};
}

}  // namespace
