// The visual records the display's depth once the display is open; cursors become masked or alpha
// cursors of the graphics layer, from stock pictures, one-bit bits or colour pixels.
#include <fox-1.6/fx.h>
#include <gtest/gtest.h>

#include "framebuffer/graphics/cursor.h"
#include "tests/framebuffer/toolkit/toolkit_fixture.h"

using namespace FX;
using tabulon::test::ImageScreen;

namespace {

FXApp* App() { return &tabulon::test::ToolkitApp(); }

const GrCursor* Made(const FXCursor& c) { return reinterpret_cast<const GrCursor*>(c.id()); }

int MaskCount(const GrBitmap& m) {
  int n = 0;
  for (int y = 0; y < m.height; ++y)
    for (int x = 0; x < m.width; ++x) n += m.Bit(x, y);
  return n;
}

TEST(FXVisualTest, DepthIsRecordedOnceTheDisplayIsOpen) {
  grScreen = GrScreen{};
  FXVisual visual(App(), VISUAL_DEFAULT, 0);
  visual.create();
  EXPECT_EQ(visual.id(), 0u);
  EXPECT_EQ(visual.getDepth(), 0u);
  {
    ImageScreen screen(GrCreateImageContext16, 2, 16);
    visual.create();
    EXPECT_EQ(visual.id(), 1u);
    EXPECT_EQ(visual.getDepth(), 16u);
    // The pixel of a colour is the colour: contexts convert it themselves.
    EXPECT_EQ(visual.getPixel(FXRGB(1, 2, 3)), static_cast<FXPixel>(FXRGB(1, 2, 3)));
    visual.destroy();
    EXPECT_EQ(visual.id(), 0u);
  }
  FXVisual limited(App(), VISUAL_DEFAULT);
  EXPECT_EQ(limited.getMaxColors(), 1000000u);
  limited.setMaxColors(0);
  EXPECT_EQ(limited.getMaxColors(), 2u);
  limited.setMaxColors(1);
  EXPECT_EQ(limited.getMaxColors(), 2u);
  limited.setMaxColors(300);
  EXPECT_EQ(limited.getMaxColors(), 300u);
}

TEST(FXCursorTest, StockCursorsAreMaskedPictures) {
  ImageScreen screen;
  struct Case {
    FXuint glyph;
    int w, h, hx, hy;
  } cases[] = {{CURSOR_ARROW, 11, 19, 0, 0},    {CURSOR_RARROW, 11, 19, 0, 0},   {CURSOR_IBEAM, 9, 17, 4, 7},
               {CURSOR_WATCH, 13, 22, 6, 11},   {CURSOR_CROSS, 17, 17, 8, 8},    {CURSOR_UPDOWN, 9, 21, 4, 10},
               {CURSOR_LEFTRIGHT, 21, 9, 10, 4}, {CURSOR_MOVE, 23, 23, 11, 11},   {9, 20, 20, 10, 9},
               {10, 14, 14, 6, 6},              {11, 14, 14, 7, 6}};
  for (const Case& k : cases) {
    FXCursor cursor(App(), static_cast<FXStockCursor>(k.glyph));
    cursor.create();
    const GrCursor* g = Made(cursor);
    ASSERT_NE(g, nullptr) << k.glyph;
    ASSERT_NE(g->mask, nullptr) << k.glyph;
    EXPECT_EQ(g->image->width, k.w) << k.glyph;
    EXPECT_EQ(g->image->height, k.h) << k.glyph;
    EXPECT_EQ(g->hotX, k.hx) << k.glyph;
    EXPECT_EQ(g->hotY, k.hy) << k.glyph;
    EXPECT_GT(MaskCount(*g->mask), 10) << k.glyph;
    cursor.destroy();
    EXPECT_EQ(cursor.id(), 0u);
  }
  // The application's diagonal arrow: 64 drawn cells, the top right one black, the top left clear.
  FXCursor diagonal(App(), static_cast<FXStockCursor>(10));
  diagonal.create();
  const GrCursor* g = Made(diagonal);
  EXPECT_EQ(MaskCount(*g->mask), 64);
  EXPECT_TRUE(g->mask->Bit(13, 0));
  EXPECT_FALSE(g->mask->Bit(0, 0));
  std::unique_ptr<GrContextI> c(g->image->CreateContext());
  EXPECT_EQ(c->ReadPixel(13, 0) & 0xFFFFFF, 0u);
  EXPECT_EQ(c->ReadPixel(8, 0) & 0xFFFFFF, 0x7F7F7Fu);
  EXPECT_EQ(c->ReadPixel(10, 1) & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_EQ(c->ReadPixel(12, 1) & 0xFFFFFF, 0xC0C0C0u);
}

TEST(FXCursorTest, BitsAndColoursChooseTheKindOfCursor) {
  // Source and mask bits: black where both are set, white where only the mask is.
  {
    ImageScreen screen;
    const FXuchar src[2] = {0x01, 0x00}, msk[2] = {0x03, 0x01};
    FXCursor cursor(App(), src, msk, 2, 2, 1, 1);
    EXPECT_FALSE(cursor.isColor());
    cursor.create();
    const GrCursor* g = Made(cursor);
    ASSERT_NE(g->mask, nullptr);
    EXPECT_EQ(MaskCount(*g->mask), 3);
    std::unique_ptr<GrContextI> c(g->image->CreateContext());
    EXPECT_EQ(c->ReadPixel(0, 0) & 0xFFFFFF, 0u);
    EXPECT_EQ(c->ReadPixel(1, 0) & 0xFFFFFF, 0xFFFFFFu);
  }
  // Colours with soft edges keep their alpha on a deep screen and get a mask on a shallow one.
  const FXColor pix[4] = {FXRGBA(255, 0, 0, 255), FXRGBA(0, 0, 255, 100), FXRGBA(0, 0, 0, 0), FXRGBA(0, 255, 0, 200)};
  {
    ImageScreen screen;
    FXCursor cursor(App(), pix, 2, 2, 0, 0);
    EXPECT_TRUE(cursor.isColor());
    cursor.create();
    EXPECT_EQ(Made(cursor)->mask, nullptr);
    EXPECT_TRUE(Made(cursor)->image->flags & GrImageAlpha);
  }
  {
    ImageScreen screen(GrCreateImageContext8, 1, 4);
    FXCursor cursor(App(), pix, 2, 2, 0, 0);
    cursor.create();
    ASSERT_NE(Made(cursor)->mask, nullptr);
    EXPECT_EQ(MaskCount(*Made(cursor)->mask), 2);  // the half-opaque and better pixels
    cursor.destroy();
  }
  // Nothing while the display is closed.
  grScreen = GrScreen{};
  FXCursor closed(App(), CURSOR_ARROW);
  closed.create();
  EXPECT_EQ(closed.id(), 0u);
}

using FXCursorDeathTest = ::testing::Test;

TEST(FXCursorDeathTest, TooLargeOrMisusedIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  static FXColor big[33 * 8] = {};
  EXPECT_DEATH(
      {
        ImageScreen screen;
        FXCursor cursor(App(), big, 33, 8, 0, 0);
        cursor.create();
      },
      "FXCursor::create: cursor exceeds maximum size of 32x32 pixels");
  EXPECT_DEATH(
      {
        ImageScreen screen;
        FXVisual visual(App(), VISUAL_DEFAULT);
        visual.create();
        visual.setMaxColors(10);
      },
      "FXVisual::setMaxColors: visual already initialized.");
}

TEST(FXCursorTest, ThirtyTwoSquareIsAccepted) {
  ImageScreen screen;
  static FXColor square[32 * 32] = {};
  square[0] = FXRGB(0, 0, 0);
  FXCursor cursor(App(), square, 32, 32, 0, 0);
  cursor.create();
  EXPECT_NE(cursor.id(), 0u);
}

}  // namespace
