// The image theme's picture drawing (framed and stretched) and the task panels' themed look: the
// header, chevron and body pictures composed over the explorer bar, judged by pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include <fxkeys.h>

#include "app/resource.h"
#include "gui/fox.h"
#include "gui/frame/explorer_bar.h"
#include "gui/theme/header.h"
#include "gui/widgets/radio_button.h"
#include "gui/widgets/scroll_bar.h"
#include "gui/theme/theme.h"
#include "gui/theme/themed_controls.h"
#include "program/application.h"
#include "tests/gui/kestrin_app.h"

using namespace FX;

namespace tabulon::test {
namespace {

FXKestrinApp* application() { return kestrinApplication("image_theme_test"); }

// A picture whose every pixel names its place: red x * 10, green y * 10, blue `tone`.
struct Picture {
  Picture(FXint w, FXint h, FXuchar tone, FXuchar alpha = 255) : pixels(static_cast<size_t>(w) * h) {
    for (FXint y = 0; y < h; ++y)
      for (FXint x = 0; x < w; ++x) pixels[static_cast<size_t>(y) * w + x] = FXRGBA(x * 10, y * 10, tone, alpha);
    image = std::make_unique<FXImage>(application(), pixels.data(), 0, w, h);
  }
  std::vector<FXColor> pixels;
  std::unique_ptr<FXImage> image;
};

constexpr FXColor kBehind = FXRGB(1, 2, 3);

// Framed: corners copied, each side the colour of the picture's middle row or column, the centre
// the colour at (cw, ch) of the source, where cw and ch are half the smallest of the sizes.
TEST(PictureDrawing, FramedKeepsTheCornersAndRunsTheSidesAndCentreInOneColour) {
  Picture picture(8, 6, 50);  // cw = 4, ch = 3 over a large enough destination
  FXKPixels out(30, 20, kBehind);
  frameImage(out, FXRectangle(2, 1, 20, 12), *picture.image, FXRectangle(0, 0, 8, 6));
  struct row {
    FXint x, y;
    FXColor expected;
    const char* what;
  } rows[] = {
      {2, 1, FXRGB(0, 0, 50), "top-left corner"},
      {5, 3, FXRGB(30, 20, 50), "inside the top-left corner"},
      {21, 1, FXRGB(70, 0, 50), "top-right corner"},
      {18, 12, FXRGB(40, 50, 50), "bottom-right corner's first pixel"},
      {2, 12, FXRGB(0, 50, 50), "bottom-left corner"},
      {3, 8, FXRGB(10, 30, 50), "left side: its column at the middle row"},
      {20, 8, FXRGB(60, 30, 50), "right side"},
      {12, 2, FXRGB(40, 10, 50), "top side: its row at the middle column"},
      {12, 11, FXRGB(40, 40, 50), "bottom side"},
      {12, 7, FXRGB(40, 30, 50), "centre"},
      {1, 1, kBehind, "left of the destination"},
      {22, 5, kBehind, "right of the destination"},
      {10, 13, kBehind, "below the destination"},
  };
  for (const row& r : rows) EXPECT_EQ(out.at(r.x, r.y), r.expected) << r.what;
}

TEST(PictureDrawing, FramedDrawsOnlyThePartsAskedAndNothingIntoASmallDestination) {
  Picture picture(8, 6, 50);
  FXKPixels out(30, 20, kBehind);
  frameImage(out, FXRectangle(0, 0, 20, 12), *picture.image, FXRectangle(0, 0, 8, 6), FRAME_LEFT | FRAME_CENTRE);
  EXPECT_EQ(out.at(1, 6), FXRGB(10, 30, 50)) << "left side";
  EXPECT_EQ(out.at(10, 6), FXRGB(40, 30, 50)) << "centre";
  EXPECT_EQ(out.at(0, 0), kBehind) << "top-left corner needs the top side too";
  EXPECT_EQ(out.at(10, 0), kBehind) << "top side";
  EXPECT_EQ(out.at(18, 6), kBehind) << "right side";
  // A destination 3 pixels wide (a half of 1) or low draws nothing.
  for (FXRectangle dest : {FXRectangle(0, 0, 3, 12), FXRectangle(0, 0, 20, 3)}) {
    FXKPixels small(30, 20, kBehind);
    frameImage(small, dest, *picture.image, FXRectangle(0, 0, 8, 6));
    for (FXint y = 0; y < 20; ++y)
      for (FXint x = 0; x < 30; ++x) ASSERT_EQ(small.at(x, y), kBehind) << dest.w << "x" << dest.h << " at " << x << "," << y;
  }
}

// Stretched: left and top corners one pixel larger, right and bottom ones one smaller; between
// them every row and column repeats what the corners left at column cw and row ch.
TEST(PictureDrawing, StretchedRepeatsTheCornersEdgeColumnAndRow) {
  Picture picture(8, 6, 90);  // cw = 4, ch = 3
  FXKPixels out(20, 12, kBehind);
  stretchImage(out, FXRectangle(0, 0, 20, 12), *picture.image, FXRectangle(0, 0, 8, 6));
  struct row {
    FXint x, y;
    FXColor expected;
    const char* what;
  } rows[] = {
      {4, 3, FXRGB(40, 30, 90), "last pixel of the top-left corner (5 x 4)"},
      {17, 0, FXRGB(50, 0, 90), "first column of the top-right corner (3 wide)"},
      {19, 11, FXRGB(70, 50, 90), "bottom-right corner"},
      {0, 10, FXRGB(0, 40, 90), "first row of the bottom-left corner (2 high)"},
      {10, 1, FXRGB(40, 10, 90), "top band: the corner's column 4"},
      {16, 11, FXRGB(40, 50, 90), "bottom band"},
      {0, 7, FXRGB(0, 30, 90), "left band: the corner's row 3"},
      {18, 5, FXRGB(60, 30, 90), "right band"},
      {10, 6, FXRGB(40, 30, 90), "centre"},
  };
  for (const row& r : rows) EXPECT_EQ(out.at(r.x, r.y), r.expected) << r.what;
}

TEST(PictureDrawing, SeeThroughPixelsAreBlendedOverWhatIsBehind) {
  Picture clear(4, 4, 200, 0), half(4, 4, 200, 128);
  FXKPixels out(8, 4, FXRGB(100, 100, 100));
  out.blendImage(0, 0, *clear.image, FXRectangle(0, 0, 4, 4));
  out.blendImage(4, 0, *half.image, FXRectangle(0, 0, 4, 4));
  EXPECT_EQ(out.at(1, 1), FXRGB(100, 100, 100)) << "a clear pixel leaves what is behind";
  // (0, 0, 200) at 128 of 255 over grey 100.
  EXPECT_EQ(out.at(4, 0), FXRGB(50, 50, 150));
  // Asking past the picture's edge draws nothing there.
  FXKPixels edge(4, 4, kBehind);
  edge.blendImage(0, 0, *half.image, FXRectangle(2, 2, 4, 4));
  EXPECT_EQ(edge.at(3, 3), kBehind);
}

// A child's part of its parent's picture: what lies past the picture's edges stays as it was.
TEST(PictureDrawing, APartOfAnotherPictureIsCopiedWithinBothEdges) {
  FXKPixels from(6, 4, FXRGB(0, 0, 0));
  for (FXint y = 0; y < 4; ++y)
    for (FXint x = 0; x < 6; ++x) from.fill(x, y, 1, 1, FXRGB(x, y, 9));
  struct row {
    FXint fx, fy, x, y;
    FXColor expected;
    const char* what;
  } rows[] = {
      {2, 1, 0, 0, FXRGB(2, 1, 9), "the part's top left"},
      {2, 1, 3, 2, FXRGB(5, 3, 9), "the source's last pixel"},
      {2, 1, 4, 2, kBehind, "right of the source"},
      {2, 1, 0, 3, kBehind, "below the source"},
      {-1, -2, 0, 0, kBehind, "above and left of the source"},
      {-1, -2, 1, 2, FXRGB(0, 0, 9), "the source's first pixel"},
  };
  for (const row& r : rows) {
    FXKPixels part(5, 4, kBehind);
    part.copyPart(from, r.fx, r.fy);
    EXPECT_EQ(part.at(r.x, r.y), r.expected) << r.what;
  }
}

// ---- the task panels

// The box painted through the given look into an off-screen picture as large as the box.
std::unique_ptr<FXImage> paintBox(FXKGroupBox* box, bool themed) {
  auto image = std::make_unique<FXImage>(box->getApp(), nullptr, IMAGE_KEEP, box->getWidth(), box->getHeight());
  image->create();
  {
    FXDCWindow dc(image.get());
    const FXRectangle all(0, 0, box->getWidth(), box->getHeight());
    if (themed)
      box->drawThemed(dc, all);
    else
      box->drawClassic(dc, all);
  }
  image->restore();
  return image;
}

FXColor over(FXColor picture, FXColor behind) {
  FXKPixels one(1, 1, behind);
  one.blend(0, 0, picture);
  return one.at(0, 0);
}

struct Panels {
  Panels() : window(application(), "panels", nullptr, nullptr, DECOR_ALL, 0, 0, 260, 300) {
    bar = new FXKExplorerBar(&window, LAYOUT_FILL_X | LAYOUT_FILL_Y);
    box = new FXKGroupBox(bar, u"Operations", LAYOUT_FILL_X);
    new FXLabel(box, "Resize", nullptr, LAYOUT_FIX_HEIGHT, 0, 0, 0, 40);
    window.create();
    window.layout();
  }
  FXMainWindow window;
  FXKExplorerBar* bar;
  FXKGroupBox* box;
};

TEST(TaskPanelLook, ThePicturesAreInTheProgramsDataAtTheirSizes) {
  Panels panels;
  const FXKGroupBox::Pictures p = FXKGroupBox::pictures();
  struct row {
    FXImage* picture;
    FXint w, h;
    const char* what;
  } rows[] = {{p.header, 111, 21, "header"},
              {p.chevrons_closed, 19, 57, "closed chevrons"},
              {p.chevrons_open, 19, 57, "open chevrons"},
              {p.body, 4, 5, "body"}};
  for (const row& r : rows) {
    ASSERT_NE(r.picture, nullptr) << r.what;
    EXPECT_EQ(r.picture->getWidth(), r.w) << r.what;
    EXPECT_EQ(r.picture->getHeight(), r.h) << r.what;
  }
  // The header's top corners are rounded off (see-through); the rows of a strip differ.
  EXPECT_LT(FXALPHAVAL(p.header->getPixel(0, 0)), 128);
  EXPECT_EQ(FXALPHAVAL(p.header->getPixel(55, 10)), 255);
  for (FXImage* strip : {p.chevrons_closed, p.chevrons_open})
    EXPECT_NE(strip->getPixel(9, 1), strip->getPixel(9, 1 + 19)) << "normal and hot rows look alike";
  EXPECT_NE(p.chevrons_closed->getPixel(6, 6), p.chevrons_open->getPixel(6, 6)) << "open and closed chevrons alike";
}

// The themed look is the pictures composed: the header stretched over the bar's colour, the
// chevron row of the state at the right inside the padding, the body stretched below.
TEST(TaskPanelLook, TheThemedPaintComposesTheHeaderTheStatesChevronAndTheBody) {
  Panels panels;
  FXKGroupBox* box = panels.box;
  ASSERT_GT(box->getWidth(), 150);
  ASSERT_GT(box->getHeight(), FXKGroupBox::kHeaderHeight + 40);
  const FXKGroupBox::Pictures p = FXKGroupBox::pictures();
  const FXint w = box->getWidth(), h = box->getHeight(), header_h = FXKGroupBox::kHeaderHeight;
  const FXint chevron_x = w - box->getPadRight() - FXKGroupBox::kChevronSize, chevron_y = 1;
  const FXColor bar = FXKExplorerBar::kBackColor;
  struct row {
    FXuint state;
    const FXImage* strip;
    FXint strip_row;
  } rows[] = {
      {0, p.chevrons_open, 0},
      {FXKGroupBox::STATE_HOT, p.chevrons_open, 1},
      {FXKGroupBox::STATE_HOT | FXKGroupBox::STATE_PRESSED, p.chevrons_open, 2},
  };
  for (const row& r : rows) {
    box->setState(r.state);
    std::unique_ptr<FXImage> shot = paintBox(box, true);
    SCOPED_TRACE(r.state);
    EXPECT_EQ(shot->getPixel(0, 0), over(p.header->getPixel(0, 0), bar)) << "rounded corner over the bar";
    EXPECT_EQ(shot->getPixel(3, 12), over(p.header->getPixel(3, 12), bar)) << "header's left part";
    EXPECT_EQ(shot->getPixel(w - 2, 3), over(p.header->getPixel(109, 3), bar)) << "header's right end";
    EXPECT_EQ(shot->getPixel(w / 2, 18), over(p.header->getPixel(55, 18), bar)) << "header's stretched middle";
    for (FXint k : {1, 5, 9, 13})  // down the chevron button's middle column
      EXPECT_EQ(shot->getPixel(chevron_x + 9, chevron_y + k),
                over(r.strip->getPixel(9, r.strip_row * 19 + k), over(p.header->getPixel(111 - (w - chevron_x - 9), chevron_y + k), bar)))
          << "chevron row " << r.strip_row << " pixel " << k;
    EXPECT_EQ(shot->getPixel(w / 2, header_h + 20), p.body->getPixel(2, 2) | FXRGBA(0, 0, 0, 255)) << "body inside";
    EXPECT_EQ(shot->getPixel(0, header_h + 20), p.body->getPixel(0, 2) | FXRGBA(0, 0, 0, 255)) << "body's left edge";
    EXPECT_EQ(shot->getPixel(w / 2, h - 1), p.body->getPixel(2, 4) | FXRGBA(0, 0, 0, 255)) << "body's bottom edge";
  }
  // Closed, the chevrons point the other way.
  box->setState(FXKGroupBox::STATE_CLOSED);
  box->resize(w, h);  // the picture as large as before, to compare the same pixels
  std::unique_ptr<FXImage> closed = paintBox(box, true);
  box->setState(0);
  std::unique_ptr<FXImage> open = paintBox(box, true);
  bool differs = false;
  for (FXint y = 0; y < FXKGroupBox::kChevronSize; ++y)
    for (FXint x = 0; x < FXKGroupBox::kChevronSize; ++x)
      differs |= closed->getPixel(chevron_x + x, chevron_y + y) != open->getPixel(chevron_x + x, chevron_y + y);
  EXPECT_TRUE(differs);
}

// The classic look draws none of the pictures: a white header outlined in the shadow colour.
TEST(TaskPanelLook, TheClassicPaintKeepsItsPlainHeader) {
  Panels panels;
  FXKGroupBox* box = panels.box;
  box->setState(0);
  std::unique_ptr<FXImage> shot = paintBox(box, false);
  EXPECT_EQ(shot->getPixel(0, 0), application()->getShadowColor());
  EXPECT_EQ(shot->getPixel(3, 12), FXRGB(255, 255, 255));
  EXPECT_EQ(shot->getPixel(box->getWidth() / 2, FXKGroupBox::kHeaderHeight + 20), box->getBackColor());
}

// The pictures live while a box is made on the display; a theme change makes the body again.
TEST(TaskPanelLook, ThePicturesLiveWhileABoxIsMadeAndTheBodyIsMadeAgainOnAThemeChange) {
  {
    Panels panels;
    auto* second = new FXKGroupBox(panels.bar, u"Details", LAYOUT_FILL_X);
    second->create();
    const FXKGroupBox::Pictures before = FXKGroupBox::pictures();
    ASSERT_NE(before.body, nullptr);
    const FXColor body_colour = before.body->getPixel(1, 1);
    delete second;
    EXPECT_EQ(FXKGroupBox::pictures().header, before.header) << "another box still uses them";
    panels.box->handle(nullptr, FXSEL(SEL_THEME_CHANGED, 0), reinterpret_cast<void*>(24));
    const FXKGroupBox::Pictures after = FXKGroupBox::pictures();
    ASSERT_NE(after.body, nullptr);
    EXPECT_EQ(after.header, before.header);
    EXPECT_EQ(after.body->getPixel(1, 1), body_colour);
  }
  EXPECT_EQ(FXKGroupBox::pictures().header, nullptr);
  EXPECT_EQ(FXKGroupBox::pictures().body, nullptr);
}


// ---- the image theme's table and its drawing operations

// What a theme operation draws for a widget, into a picture of the widget's size.
template <typename Draw>
std::unique_ptr<FXImage> drawn(FXWindow* widget, Draw draw) {
  auto image = std::make_unique<FXImage>(application(), nullptr, IMAGE_KEEP, widget->getWidth(), widget->getHeight());
  image->create();
  {
    FXDCWindow dc(image.get());
    dc.setForeground(FXRGB(255, 0, 255));
    dc.fillRectangle(0, 0, widget->getWidth(), widget->getHeight());
    EXPECT_TRUE(draw(dc));
  }
  image->restore();
  return image;
}

// Pixel (x, y) of cell n of a picture cut into `cells`, as it shows over `behind`.
FXColor cellPixel(int entry, int n, int cells, FXint x, FXint y, FXColor behind) {
  const FXImage* picture = FXThemeXP::image(entry);
  return over(picture->getPixel(x, n * (picture->getHeight() / cells) + y), behind);
}

TEST(ImageTheme, TheTableHoldsEachPictureAtItsSizeAndIsSharedByEveryImageTheme) {
  application();
  struct row {
    int first, last, w, h;
  } rows[] = {{0, 0, 11, 62},   {1, 2, 66, 58},   {3, 6, 21, 168},  {7, 7, 16, 128}, {8, 8, 16, 192},
              {9, 9, 10, 160},  {10, 10, 17, 272}, {11, 12, 17, 68}, {13, 13, 15, 88}, {14, 14, 22, 60},
              {15, 16, 8, 32},  {18, 18, 10, 12}, {19, 19, 9, 19},  {20, 20, 18, 90}, {21, 21, 4, 17},
              {22, 22, 66, 38}, {23, 25, 13, 104}, {26, 26, 32, 17}, {27, 27, 15, 64}, {28, 28, 22, 20},
              {29, 29, 7, 7},   {30, 31, 21, 55}, {32, 33, 11, 105}};
  auto second = std::make_unique<FXThemeXP>();
  for (const row& r : rows)
    for (int n = r.first; n <= r.last; ++n) {
      const FXImage* picture = FXThemeXP::image(n);
      ASSERT_NE(picture, nullptr) << "entry " << n;
      EXPECT_EQ(picture->getWidth(), r.w) << "entry " << n;
      EXPECT_EQ(picture->getHeight(), r.h) << "entry " << n;
    }
  EXPECT_EQ(FXThemeXP::image(17), nullptr);
  const FXImage* arrows = FXThemeXP::image(9);
  second.reset();
  EXPECT_EQ(FXThemeXP::image(9), arrows) << "the application's theme still uses the table";
  FXint size = 0;
  EXPECT_TRUE(second == nullptr && FXThemeXP().getCheckSize(size, true));
  EXPECT_EQ(size, 16);
}

// Each part of a scroll bar shows the cell of its own state; a thumb as long as the track is not drawn.
TEST(ImageTheme, EachScrollBarPartShowsTheCellOfItsState) {
  FXMainWindow window(application(), "bars", nullptr, nullptr, DECOR_ALL, 0, 0, 100, 300);
  auto* bar = new FXScrollBar(&window, nullptr, 0, SCROLLBAR_VERTICAL | LAYOUT_FIX_WIDTH | LAYOUT_FIX_HEIGHT, 0, 0, 17, 200);
  window.create();
  window.layout();
  ASSERT_EQ(bar->getHeight(), 200);
  FXThemeXP theme;
  const FXColor back = bar->getBackColor();
  using P = FXThemeXP;
  struct row {
    FXuint pressed;
    bool enabled;
    int top, bottom, before, thumb, after;
  } rows[] = {
      {0, true, 0, 0, 0, 0, 0},
      {P::PART_DECREMENT, true, 2, 0, 0, 0, 0},
      {P::PART_INCREMENT, true, 0, 2, 0, 0, 0},
      {P::PART_BEFORE_THUMB, true, 0, 0, 2, 0, 0},
      {P::PART_THUMB, true, 0, 0, 0, 2, 0},
      {P::PART_AFTER_THUMB, true, 0, 0, 0, 0, 2},
      {P::PART_THUMB, false, 3, 3, 3, 3, 3},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(::testing::Message() << "pressed " << r.pressed << (r.enabled ? "" : ", disabled"));
    if (r.enabled)
      bar->enable();
    else
      bar->disable();
    auto shot = drawn(bar, [&](FXDCWindow& dc) { return theme.drawScrollbar(dc, bar, r.pressed, 60, 40); });
    EXPECT_EQ(shot->getPixel(1, 1), cellPixel(10, r.top, 16, 1, 1, back)) << "top arrow button";
    EXPECT_EQ(shot->getPixel(1, 198), cellPixel(10, r.bottom, 16, 1, 15, back)) << "bottom arrow button";
    EXPECT_EQ(shot->getPixel(1, 41), cellPixel(13, r.thumb, 4, 1, 1, back)) << "thumb";
    // The tracks are framed: their middle is the colour of their cell's middle.
    EXPECT_EQ(shot->getPixel(8, 28), cellPixel(11, r.before, 4, 8, 8, back)) << "track before the thumb";
    EXPECT_EQ(shot->getPixel(8, 150), cellPixel(11, r.after, 4, 8, 8, back)) << "track after the thumb";
  }
  bar->enable();
  auto full = drawn(bar, [&](FXDCWindow& dc) { return theme.drawScrollbar(dc, bar, 0, 166, 17); });
  EXPECT_EQ(full->getPixel(8, 100), back) << "a thumb filling the track leaves the back colour";
  EXPECT_EQ(full->getPixel(1, 1), cellPixel(10, 0, 16, 1, 1, back));
}

// The trough spans the bar; chunks of the picture's width fill the share done and end exactly at
// the right border when it is all done.
TEST(ImageTheme, AProgressBarFillsWholeChunksUpToItsRightBorder) {
  FXMainWindow window(application(), "progress", nullptr, nullptr, DECOR_ALL, 0, 0, 200, 100);
  auto* bar = new FXProgressBar(&window, nullptr, 0, LAYOUT_FIX_WIDTH | LAYOUT_FIX_HEIGHT, 0, 0, 100, 20);
  auto* narrow = new FXProgressBar(&window, nullptr, 0, LAYOUT_FIX_WIDTH | LAYOUT_FIX_HEIGHT, 0, 0, 17, 20);
  auto* upright = new FXProgressBar(&window, nullptr, 0, PROGRESSBAR_VERTICAL | LAYOUT_FIX_WIDTH | LAYOUT_FIX_HEIGHT,
                                    0, 0, 20, 60);
  window.create();
  window.layout();
  FXThemeXP theme;
  const FXImage* chunk = FXThemeXP::image(18);
  const FXColor chunk_colour = chunk->getPixel(5, 6) | FXRGBA(0, 0, 0, 255);
  // Inner width 92 in 9 places: chunk i ends at 4 + i * 92 / 9.
  bar->setTotal(100);
  bar->setProgress(50);  // 4 of 9 chunks
  auto half = drawn(bar, [&](FXDCWindow& dc) { return theme.drawProgressBar(dc, bar); });
  EXPECT_EQ(half->getPixel(4 + 5, 10), chunk_colour) << "first chunk";
  EXPECT_EQ(half->getPixel(4 + 40 - 5, 10), chunk_colour) << "fourth chunk";
  EXPECT_NE(half->getPixel(4 + 40 + 5, 10), chunk_colour) << "fifth place is empty";
  bar->setProgress(100);
  auto all = drawn(bar, [&](FXDCWindow& dc) { return theme.drawProgressBar(dc, bar); });
  EXPECT_EQ(all->getPixel(95 - 4, 10), chunk_colour) << "last chunk ends at the right border";
  EXPECT_NE(all->getPixel(97, 10), chunk_colour) << "the border is the trough's";
  narrow->setTotal(10);
  narrow->setProgress(10);
  auto trough_only = drawn(narrow, [&](FXDCWindow& dc) { return theme.drawProgressBar(dc, narrow); });
  for (FXint x = 0; x < 17; ++x) EXPECT_NE(trough_only->getPixel(x, 10), chunk_colour) << "no room for a chunk, x " << x;
  FXImage scratch(application(), nullptr, 0, 20, 60);
  scratch.create();
  FXDCWindow dc(&scratch);
  EXPECT_FALSE(theme.drawProgressBar(dc, upright)) << "a vertical bar keeps the classic look";
}

// A menu button's face is the cell of its state with the down arrow in the middle; the drag corner's
// grip sits in its middle; a combo box's frame is outlined in the theme's colour or, disabled, the shadow's.
TEST(ImageTheme, MenuButtonDragCornerAndComboFrameDrawTheirPictures) {
  FXMainWindow window(application(), "small", nullptr, nullptr, DECOR_ALL, 0, 0, 200, 100);
  auto* menu = new FXPopup(&window);
  auto* button = new FXMenuButton(&window, "", nullptr, menu, LAYOUT_FIX_WIDTH | LAYOUT_FIX_HEIGHT, 0, 0, 30, 22);
  auto* corner = new FXDragCorner(&window);
  auto* combo = new FXComboBox(&window, 5, nullptr, 0, LAYOUT_FIX_WIDTH | LAYOUT_FIX_HEIGHT, 0, 0, 80, 22);
  window.create();
  window.layout();
  FXThemeXP theme;
  for (bool enabled : {true, false}) {
    SCOPED_TRACE(enabled ? "enabled" : "disabled");
    if (enabled)
      button->enable();
    else
      button->disable();
    const int state = enabled ? 0 : 3;
    auto face = drawn(button, [&](FXDCWindow& dc) { return theme.drawMenuButton(dc, button); });
    EXPECT_EQ(face->getPixel(1, 1), cellPixel(27, state, 4, 1, 1, button->getBackColor()));
    // The arrow cell (10 x 10) centred: its middle pixel over the face's centre colour.
    const FXColor centre = cellPixel(27, state, 4, 7, 8, button->getBackColor());
    EXPECT_EQ(face->getPixel(10 + 5, 6 + 5), cellPixel(9, 4 + state, 16, 5, 5, centre));
  }
  auto grip = drawn(corner, [&](FXDCWindow& dc) { return theme.drawDragCorner(dc, corner); });
  const FXint gx = (corner->getWidth() - 16) / 2, gy = (corner->getHeight() - 17) / 2;
  for (FXint y = 0; y < 17; ++y)
    for (FXint x = 0; x < 16; ++x)
      ASSERT_EQ(grip->getPixel(gx + x, gy + y), over(FXThemeXP::image(26)->getPixel(x, y), corner->getBackColor()))
          << x << "," << y;
  for (bool enabled : {true, false}) {
    if (enabled)
      combo->enable();
    else
      combo->disable();
    auto frame = drawn(combo, [&](FXDCWindow& dc) { return theme.drawComboFrame(dc, combo); });
    EXPECT_EQ(frame->getPixel(0, 0), enabled ? FXRGB(127, 157, 185) : combo->getShadowColor());
    EXPECT_EQ(frame->getPixel(40, 10), enabled ? combo->getBackColor() : combo->getBaseColor());
  }
}


// Our scroll areas carry our scroll bars, in the places the toolkit's had, and a bar names the
// part held down as the theme's drawing takes it.
TEST(ThemedScrollBar, OurScrollAreasCarryOursAndAPressNamesThePartHeld) {
  Panels panels;
  panels.bar->setHeight(100);
  auto* vertical = dynamic_cast<FXKScrollBar*>(panels.bar->verticalScrollBar());
  ASSERT_NE(vertical, nullptr);
  ASSERT_NE(dynamic_cast<FXKScrollBar*>(panels.bar->horizontalScrollBar()), nullptr);
  EXPECT_EQ(panels.bar->getFirst(), panels.bar->horizontalScrollBar());
  EXPECT_EQ(panels.bar->getFirst()->getNext(), vertical);
  EXPECT_TRUE(dynamic_cast<FXScrollCorner*>(vertical->getNext()) != nullptr);
  vertical->resize(17, 200);
  vertical->setRange(1000);
  vertical->setPage(100);
  struct row {
    FXint y;
    FXuint part;
  } rows[] = {{5, FXThemeXP::PART_DECREMENT}, {195, FXThemeXP::PART_INCREMENT}, {150, FXThemeXP::PART_AFTER_THUMB}};
  for (const row& r : rows) {
    FXEvent event{};
    event.type = SEL_LEFTBUTTONPRESS;
    event.code = LEFTBUTTON;
    event.win_x = 8;
    event.win_y = r.y;
    vertical->setPosition(0);
    EXPECT_EQ(vertical->pressedParts(), 0u);
    vertical->handle(nullptr, FXSEL(SEL_LEFTBUTTONPRESS, 0), &event);
    EXPECT_EQ(vertical->pressedParts(), r.part) << "press at " << r.y;
    event.type = SEL_LEFTBUTTONRELEASE;
    vertical->handle(nullptr, FXSEL(SEL_LEFTBUTTONRELEASE, 0), &event);
    EXPECT_EQ(vertical->pressedParts(), 0u);
  }
}


// A header's items each get the face cell of their state under their own label, the rest of the
// header the filler; a vertical header or one with items of the toolkit's own keeps the classic look.
TEST(ImageTheme, AHeaderDrawsEachItemOnItsFaceAndTheFillerAfterTheLast) {
  FXMainWindow window(application(), "header", nullptr, nullptr, DECOR_ALL, 0, 0, 400, 100);
  auto* header = new FXKHeader(&window, nullptr, 0, HEADER_BUTTON | LAYOUT_FIX_WIDTH | LAYOUT_FIX_HEIGHT);
  header->setWidth(300);
  header->setHeight(20);
  for (const char16_t* title : {u"Partition", u"Size"}) {
    FXKColumnInfo info;
    info.title = title;
    info.width = title[0] == u'P' ? 100 : 80;
    header->appendColumn(info, false);
  }
  window.create();
  window.layout();
  header->resize(300, 20);
  ASSERT_EQ(header->getItemSize(0) + header->getItemSize(1), 180);
  FXThemeXP theme;
  const FXColor back = header->getBackColor();
  const FXImage* filler = FXThemeXP::image(21);
  struct row {
    bool enabled, pressed;
    int cell;
  } rows[] = {{true, false, 0}, {true, true, 2}, {false, false, 4}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.cell);
    if (r.enabled)
      header->enable();
    else
      header->disable();
    header->setItemPressed(0, r.pressed);
    auto shot = drawn(header, [&](FXDCWindow& dc) {
      dc.setClipRectangle(0, 0, 300, 20);
      return theme.drawHeader(dc, header);
    });
    EXPECT_EQ(shot->getPixel(1, 1), cellPixel(20, r.cell, 5, 1, 1, back)) << "first item";
    EXPECT_EQ(shot->getPixel(101, 1), cellPixel(20, r.enabled ? 0 : 4, 5, 1, 1, back)) << "second item";
    EXPECT_EQ(shot->getPixel(250, 1), over(filler->getPixel(2, 1), back)) << "filler";
    EXPECT_EQ(shot->getPixel(250, 19), over(filler->getPixel(2, 16), back)) << "filler's bottom";
  }
  auto* upright = new FXHeader(&window, nullptr, 0, HEADER_VERTICAL);
  auto* plain = new FXHeader(&window);
  plain->appendItem("toolkit's own");
  FXImage scratch(application(), nullptr, 0, 20, 20);
  scratch.create();
  FXDCWindow dc(&scratch);
  EXPECT_FALSE(theme.drawHeader(dc, upright));
  EXPECT_FALSE(theme.drawHeader(dc, plain));
}


// ---- the toolkit's widgets as ours

// A button's state for the theme, and the cell its box shows in it.
struct BoxRow {
  bool enabled, checked, held;
  int cell;
};

// The whole 16-pixel box of the button drawn by the image theme in each row's state is cell `cell`
// of picture `entry` (cut into `cells`); held down it shows the pressed cell. The box is laid out
// at the theme's size, before the text.
template <class Button>
void expectBoxCells(Button* button, bool check, int entry, int cells, std::initializer_list<BoxRow> rows) {
  FXThemeXP theme;
  const FXColor back = button->getBackColor();
  const FXRectangle box = button->boxRectangle();
  ASSERT_EQ(box.w, 16);
  ASSERT_EQ(box.h, 16);
  EXPECT_EQ(box.x, button->getPadLeft() + button->getBorderWidth()) << "the box comes before the text";
  EXPECT_LE(box.x + box.w, button->labelRectangle().x);
  for (const BoxRow& r : rows) {
    SCOPED_TRACE(::testing::Message() << "cell " << r.cell);
    if (r.enabled)
      button->enable();
    else
      button->disable();
    button->setCheck(r.checked);
    if (r.held) {
      FXEvent press{};
      press.win_x = box.x + 4;
      press.win_y = box.y + 4;
      button->handle(button, FXSEL(SEL_LEFTBUTTONPRESS, 0), &press);
      ASSERT_TRUE(button->held());
    }
    auto shot = drawn(button, [&](FXDCWindow& dc) { return theme.drawCheck(dc, button, check, button->getCheck()); });
    for (FXint y = 0; y < 16; ++y)
      for (FXint x = 0; x < 16; ++x)
        ASSERT_EQ(shot->getPixel(box.x + x, box.y + y), cellPixel(entry, r.cell, cells, x, y, back)) << x << "," << y;
    EXPECT_EQ(shot->getPixel(button->getWidth() - 2, 1), back) << "the rest is the back colour";
    if (r.held) {
      FXEvent release{};
      button->handle(button, FXSEL(SEL_LEFTBUTTONRELEASE, 0), &release);
      EXPECT_FALSE(button->held());
    }
  }
}

// The whole 16-pixel box shows the cell of the button's state, unchecked cells 0-3, checked 4-7;
// held down it shows the pressed cell. The box is laid out at the theme's size.
TEST(ThemedControls, ACheckButtonsBoxIsTheCellOfItsStateAndCheck) {
  FXMainWindow window(application(), "checks", nullptr, nullptr, DECOR_ALL, 0, 0, 200, 100);
  auto* button = new FXKCheckButton(&window, "&Fix errors");
  auto* bare = new FXKCheckButton(&window, "");
  window.create();
  window.layout();
  EXPECT_EQ(bare->getDefaultWidth(), bare->getPadLeft() + bare->getPadRight() + 16 + 2 * bare->getBorderWidth());
  EXPECT_GE(button->getDefaultHeight(), button->getPadTop() + button->getPadBottom() + 16);
  expectBoxCells(button, true, 8, 12,
                 {
                     {true, false, false, 0}, {true, true, false, 4}, {false, false, false, 3}, {false, true, false, 7},
                     {true, true, true, 2},  // a press turns the check off and holds the box down
                 });
  // A check button that is not ours keeps the toolkit's look.
  FXThemeXP theme;
  auto* plain = new FXCheckButton(&window, "toolkit's own");
  FXImage scratch(application(), nullptr, 0, 20, 20);
  scratch.create();
  FXDCWindow dc(&scratch);
  EXPECT_FALSE(theme.drawCheck(dc, plain, true, TRUE));
}

// A title whose menu is open is filled light blue inside a blue outline and writes its text in the
// selected colour; at rest it is the bar's colour; disabled, its text is the light blue over a hilite.
class OpenableTitle : public FXKMenuTitle {
 public:
  using FXKMenuTitle::FXKMenuTitle;
  void setOpen(bool open) {
    if (open)
      flags |= FLAG_ACTIVE;
    else
      flags &= ~FLAG_ACTIVE;
  }
};

TEST(ThemedControls, AMenuTitleIsOutlinedWhileItsMenuIsOpenAndUnderlinesItsHotKey) {
  FXMainWindow window(application(), "titles", nullptr, nullptr, DECOR_ALL, 0, 0, 200, 100);
  auto* bar = new FXMenuBar(&window, LAYOUT_FILL_X);
  auto* title = new OpenableTitle(bar, "&Disk");
  window.create();
  window.layout();
  ASSERT_EQ(title->hotKeyOffset(), 0);
  FXThemeXP theme;
  FXFont* font = title->getFont();
  const FXint baseline = (title->getHeight() - font->getFontHeight()) / 2 + font->getFontAscent();
  const FXint letter = font->getTextWidth("D", 1);
  const FXColor light = FXRGB(193, 210, 238);
  struct row {
    bool enabled, open;
    FXColor corner, inside, underline;
  } rows[] = {
      // The underline is the ink of the text.
      {true, false, title->getBackColor(), title->getBackColor(), title->getTextColor()},
      {true, true, FXRGB(49, 106, 197), light, title->getSelTextColor()},
      {false, false, title->getBackColor(), title->getBackColor(), title->getBackColor()},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(::testing::Message() << (r.enabled ? "enabled" : "disabled") << (r.open ? ", open" : ""));
    if (r.enabled)
      title->enable();
    else
      title->disable();
    title->setOpen(r.open);
    ASSERT_EQ(title->isActive(), r.open);
    const FXRectangle all(0, 0, title->getWidth(), title->getHeight());
    auto shot = drawn(title, [&](FXDCWindow& dc) { return theme.drawMenuTitle(dc, title, all); });
    EXPECT_EQ(shot->getPixel(0, 0), r.corner);
    EXPECT_EQ(shot->getPixel(1, 1), r.inside);
    EXPECT_EQ(shot->getPixel(6 + letter / 2, baseline + 1), r.underline) << "under the hot key's letter";
    EXPECT_EQ(shot->getPixel(6 + letter + 2, baseline + 1), r.inside) << "under the next letter";
    // The greyed text is light blue, with none of the text colour (smoothed edges blend the rest).
    int light_pixels = 0, text_pixels = 0;
    for (FXint y = 2; y < title->getHeight() - 2; ++y)
      for (FXint x = 2; x < title->getWidth() - 2; ++x) {
        light_pixels += shot->getPixel(x, y) == light;
        text_pixels += shot->getPixel(x, y) == title->getTextColor();
      }
    if (!r.enabled) {
      EXPECT_GT(light_pixels, 0);
      EXPECT_EQ(text_pixels, 0);
    }
  }
  title->enable();
}

// A bar that notes the rectangles it is asked to paint.
class PaintedBar : public FXKProgressBar {
  FXDECLARE(PaintedBar)
 public:
  PaintedBar(FXComposite* p, FXuint opts, FXint w, FXint h)
      : FXKProgressBar(p, nullptr, 0, opts | LAYOUT_FIX_WIDTH | LAYOUT_FIX_HEIGHT, 0, 0, w, h) {}
  long onPaintNoted(FXObject* sender, FXSelector sel, void* ptr) {
    const FXRectangle& r = static_cast<FXEvent*>(ptr)->rect;
    x0 = std::min<FXint>(x0, r.x);
    y0 = std::min<FXint>(y0, r.y);
    x1 = std::max<FXint>(x1, r.x + r.w);
    y1 = std::max<FXint>(y1, r.y + r.h);
    return FXKProgressBar::onPaint(sender, sel, ptr);
  }
  void forget() { x0 = y0 = 100000, x1 = y1 = -1; }
  // The bounding box of what was painted since forget(); w 0 when nothing was.
  FXRectangle painted() const {
    return x1 < 0 ? FXRectangle(0, 0, 0, 0)
                  : FXRectangle(static_cast<FXshort>(x0), static_cast<FXshort>(y0), static_cast<FXshort>(x1 - x0),
                                static_cast<FXshort>(y1 - y0));
  }
  FXint x0 = 100000, y0 = 100000, x1 = -1, y1 = -1;

 protected:
  PaintedBar() = default;
};
FXDEFMAP(PaintedBar) PaintedBarMap[] = {FXMAPFUNC(SEL_PAINT, 0, PaintedBar::onPaintNoted)};
FXIMPLEMENT(PaintedBar, FXKProgressBar, PaintedBarMap, ARRAYNUMBER(PaintedBarMap))

void settle(FXApp* app) {
  for (int i = 0; i < 10; ++i) {
    app->repaint();
    app->flush(true);
    app->runWhileEvents();
    FXThread::sleep(10000000);
  }
}

// A new value repaints the span between the old and the new last chunk and nothing when the number
// of whole chunks stays; a bar the theme does not draw (upright, or showing its percentage) is
// repainted inside its border.
TEST(ThemedControls, ANewValueRepaintsOnlyTheChunksItChanges) {
  FXApp* app = application();
  FXMainWindow window(app, "bars", nullptr, nullptr, DECOR_ALL, 0, 0, 300, 200);
  auto* bar = new PaintedBar(&window, PROGRESSBAR_NORMAL, 100, 20);
  auto* percent = new PaintedBar(&window, PROGRESSBAR_NORMAL | PROGRESSBAR_PERCENTAGE, 100, 20);
  auto* upright = new PaintedBar(&window, PROGRESSBAR_NORMAL | PROGRESSBAR_VERTICAL, 20, 100);
  for (PaintedBar* b : {bar, percent, upright}) b->setTotal(100);
  window.create();
  window.layout();
  window.show(PLACEMENT_SCREEN);
  settle(app);
  // Inner width 92 in 9 chunk places of 10: chunk i ends at 4 + i * 92 / 9, 12 pixels high inside.
  struct row {
    PaintedBar* bar;
    FXuint value, shown;
    FXRectangle painted;
  } rows[] = {
      {bar, 50, 50, FXRectangle(4, 4, 40, 12)},    // 0 -> 4 chunks
      {bar, 52, 52, FXRectangle(0, 0, 0, 0)},      // still 4
      {bar, 100, 100, FXRectangle(44, 4, 52, 12)}, // 4 -> 9
      {bar, 10, 10, FXRectangle(4, 4, 92, 12)},    // 9 -> 0
      {bar, 250, 100, FXRectangle(4, 4, 92, 12)},  // clamped to the total
  };
  for (const row& r : rows) {
    SCOPED_TRACE(::testing::Message() << "to " << r.value);
    r.bar->forget();
    r.bar->setProgress(r.value);
    EXPECT_EQ(r.bar->getProgress(), r.shown);
    settle(app);
    const FXRectangle p = r.bar->painted();
    EXPECT_EQ(p.w ? p : FXRectangle(0, 0, 0, 0), r.painted) << p.x << "," << p.y << " " << p.w << "x" << p.h;
  }
  // A new total repaints the whole bar through the theme (the toolkit would draw its own inside).
  bar->forget();
  bar->setTotal(200);
  settle(app);
  EXPECT_EQ(bar->getTotal(), 200u);
  const FXRectangle whole = bar->painted();
  EXPECT_TRUE(whole.w == 100 && whole.h == 20) << whole.x << "," << whole.y << " " << whole.w << "x" << whole.h;
  // The toolkit draws these at once, without a paint request: the screen shows the fill at 50.
  for (PaintedBar* b : {percent, upright}) {
    b->setProgress(50);
    settle(app);
    FXImage seen(app, nullptr, IMAGE_KEEP, b->getWidth(), b->getHeight());
    seen.create();
    {
      FXDCWindow dc(&seen);
      dc.drawArea(b, 0, 0, b->getWidth(), b->getHeight(), 0, 0);
    }
    seen.restore();
    const bool across = b == percent;
    EXPECT_EQ(seen.getPixel(across ? 6 : 10, across ? 10 : b->getHeight() - 6), b->getBarColor()) << "filled end";
    EXPECT_NE(seen.getPixel(across ? b->getWidth() - 6 : 10, across ? 10 : 6), b->getBarColor()) << "empty end";
  }
  window.hide();
}


// A horizontal slider whose head overhangs the slot: the track picture framed across the inner width
// at the slot's height, the head from the cell of its state (image 33, or 32 with the arrow-up
// option), the rest the back colour. Upright sliders, those with the head inside the slot and the
// toolkit's own keep the classic look.
TEST(ThemedControls, ASliderDrawsItsTrackAndTheHeadOfItsState) {
  FXMainWindow window(application(), "sliders", nullptr, nullptr, DECOR_ALL, 0, 0, 300, 200);
  auto* slider = new FXKSlider(&window, nullptr, 0, SLIDER_HORIZONTAL | LAYOUT_FIX_WIDTH | LAYOUT_FIX_HEIGHT, 0, 0, 200, 30);
  auto* pointing = new FXKSlider(&window, nullptr, 0, SLIDER_HORIZONTAL | SLIDER_ARROW_UP | LAYOUT_FIX_WIDTH | LAYOUT_FIX_HEIGHT,
                                 0, 0, 200, 30);
  auto* inside = new FXKSlider(&window, nullptr, 0, SLIDER_HORIZONTAL | SLIDER_INSIDE_BAR);
  auto* upright = new FXKSlider(&window, nullptr, 0, SLIDER_VERTICAL);
  auto* plain = new FXSlider(&window, nullptr, 0, SLIDER_HORIZONTAL);
  window.create();
  window.layout();
  FXThemeXP theme;
  const FXColor back = slider->getBackColor();
  const FXImage* track = FXThemeXP::image(29);
  const FXint ty = (30 - 7) / 2;
  const FXRectangle all(0, 0, 200, 30);
  struct row {
    FXKSlider* which;
    int picture;
    bool enabled, focused;
    int cell;
  } rows[] = {
      {slider, 33, true, false, 0}, {slider, 33, true, true, 2}, {slider, 33, false, false, 3}, {pointing, 32, true, false, 0}};
  for (const row& r : rows) {
    SCOPED_TRACE(::testing::Message() << "image " << r.picture << " cell " << r.cell);
    r.which->setRange(0, 100);
    r.which->setValue(100);  // the head at the right end
    if (r.enabled)
      r.which->enable();
    else
      r.which->disable();
    // As the shell tells it when the keys come or go.
    r.which->handle(r.which, FXSEL(r.focused ? SEL_FOCUSIN : SEL_FOCUSOUT, 0), nullptr);
    ASSERT_EQ(r.which->hasFocus(), r.focused);
    const FXint hx = r.which->headPosition();
    ASSERT_GT(hx, 100);
    auto shot = drawn(r.which, [&](FXDCWindow& dc) { return theme.drawSlider(dc, all, r.which); });
    EXPECT_EQ(shot->getPixel(hx + 1, 1), cellPixel(r.picture, r.cell, 5, 1, 1, back)) << "head's top-left";
    EXPECT_EQ(shot->getPixel(hx + 2, 15), cellPixel(r.picture, r.cell, 5, 2, 10, back)) << "head's left side";
    EXPECT_EQ(shot->getPixel(0, ty), over(track->getPixel(0, 0), back)) << "track's corner";
    EXPECT_EQ(shot->getPixel(50, ty + 3), over(track->getPixel(3, 3), back)) << "track's middle";
    EXPECT_EQ(shot->getPixel(50, 2), back) << "above the track";
  }
  FXImage scratch(application(), nullptr, 0, 20, 20);
  scratch.create();
  FXDCWindow dc(&scratch);
  EXPECT_FALSE(theme.drawSlider(dc, all, inside));
  EXPECT_FALSE(theme.drawSlider(dc, all, upright));
  EXPECT_FALSE(theme.drawSlider(dc, all, plain));
}


// A radio button's round box is the cell of its state in picture 7: clear 0-3, chosen 4-7. A press
// chooses it and holds it down.
TEST(ThemedControls, ARadioButtonsBoxIsTheCellOfItsStateAndCheck) {
  FXMainWindow window(application(), "radios", nullptr, nullptr, DECOR_ALL, 0, 0, 200, 100);
  auto* button = new FXKRadioButton(&window, "&Delete only");
  auto* bare = new FXKRadioButton(&window, "");
  window.create();
  window.layout();
  EXPECT_EQ(bare->getDefaultWidth(), bare->getPadLeft() + bare->getPadRight() + 16 + 2 * bare->getBorderWidth());
  EXPECT_GE(button->getDefaultHeight(), button->getPadTop() + button->getPadBottom() + 16);
  expectBoxCells(button, false, 7, 8,
                 {{true, false, false, 0}, {true, true, false, 4}, {false, false, false, 3}, {false, true, false, 7},
                  {true, false, true, 6}});
  // A radio button that is not ours keeps the toolkit's look, and so does ours asked as a check box.
  FXThemeXP theme;
  auto* plain = new FXRadioButton(&window, "toolkit's own");
  FXImage scratch(application(), nullptr, 0, 20, 20);
  scratch.create();
  FXDCWindow dc(&scratch);
  EXPECT_FALSE(theme.drawCheck(dc, plain, false, TRUE));
}

// Where the theme does not draw a radio button of ours it is the toolkit's, size and pixels: under
// the classic paint, and under the themed paint when the theme answers false (the empty theme's
// answer to every question). Under the image theme it is not.
TEST(ThemedControls, ARadioButtonTheThemeDoesNotDrawIsTheToolkits) {
  FXKestrinApp* app = application();
  FXMainWindow window(app, "radios", nullptr, nullptr, DECOR_ALL, 0, 0, 240, 120);
  auto* ours = new FXKRadioButton(&window, "&Destroy data");
  auto* toolkits = new FXRadioButton(&window, "&Destroy data");
  window.create();
  window.show(PLACEMENT_DEFAULT);
  // The pointer away from the window, so neither shows a hover look.
  ASSERT_EQ(std::system("xdotool mousemove 1000 700"), 0);
  struct row {
    int depth;
    bool themed_paint, same;
    const char* what;
  } rows[] = {
      {8, false, true, "classic paint"},
      {8, true, true, "themed paint, the theme answers false"},
      {24, true, false, "image theme"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    app->changeDisplayDepth(&window, r.depth);
    fxdrawhook = r.themed_paint ? &FXKPainted::drawThemed : &FXKPainted::drawClassic;
    for (FXRadioButton* b : {static_cast<FXRadioButton*>(ours), toolkits}) b->setCheck(TRUE);
    window.layout();
    window.update();
    settle(app);
    ASSERT_EQ(ours->getDefaultWidth() == toolkits->getDefaultWidth(), r.same);
    if (!r.same) {
      const FXRectangle box = ours->boxRectangle();
      EXPECT_EQ(shownPixels(ours)->getPixel(box.x + 8, box.y + 8), cellPixel(7, 4, 8, 8, 8, ours->getBackColor()));
      continue;
    }
    ASSERT_EQ(ours->getDefaultHeight(), toolkits->getDefaultHeight());
    ASSERT_EQ(ours->getWidth(), toolkits->getWidth());
    auto mine = shownPixels(ours), theirs = shownPixels(toolkits);
    for (FXint y = 0; y < ours->getHeight(); ++y)
      for (FXint x = 0; x < ours->getWidth(); ++x)
        ASSERT_EQ(mine->getPixel(x, y), theirs->getPixel(x, y)) << x << "," << y;
  }
  window.hide();
}

// Held down by the mouse, the space bar or its hot key, a radio button shows its pressed box on
// screen, and its chosen box once let go.
TEST(ThemedControls, ARadioButtonLetGoLeavesItsPressedLook) {
  FXKestrinApp* app = application();
  FXMainWindow window(app, "radios", nullptr, nullptr, DECOR_ALL, 0, 0, 240, 120);
  auto* radio = new FXKRadioButton(&window, "&Manual Mode");
  window.create();
  window.show(PLACEMENT_DEFAULT);
  ASSERT_EQ(std::system("xdotool mousemove 1000 700"), 0);
  settle(app);
  const FXRectangle box = radio->boxRectangle();
  auto box_shows = [&](int cell) {
    settle(app);
    return shownPixels(radio)->getPixel(box.x + 8, box.y + 8) == cellPixel(7, cell, 8, 8, 8, radio->getBackColor());
  };
  struct row {
    FXuint press, release, id;
    const char* what;
  } rows[] = {
      {SEL_LEFTBUTTONPRESS, SEL_LEFTBUTTONRELEASE, 0, "mouse"},
      {SEL_KEYPRESS, SEL_KEYRELEASE, 0, "space bar"},
      {SEL_KEYPRESS, SEL_KEYRELEASE, FXWindow::ID_HOTKEY, "hot key"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    radio->setCheck(FALSE);
    ASSERT_TRUE(box_shows(0));
    FXEvent event{};
    event.win_x = box.x + 4;
    event.win_y = box.y + 4;
    event.code = KEY_space;
    radio->handle(radio, FXSEL(r.press, r.id), &event);
    ASSERT_TRUE(radio->held());
    EXPECT_TRUE(box_shows(6)) << "pressed and chosen";
    radio->handle(radio, FXSEL(r.release, r.id), &event);
    EXPECT_FALSE(radio->held());
    EXPECT_TRUE(radio->getCheck());
    EXPECT_TRUE(box_shows(4)) << "chosen";
  }
  window.hide();
}

}  // namespace
}  // namespace tabulon::test
