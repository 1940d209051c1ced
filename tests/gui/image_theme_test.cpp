// The image theme's picture drawing (framed and stretched) and the task panels' themed look: the
// header, chevron and body pictures composed over the explorer bar, judged by pixels.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/resource.h"
#include "gui/explorer_bar.h"
#include "gui/theme.h"
#include "program/application.h"

using namespace FX;

namespace tabulon::test {
namespace {

std::string binaryDir() {
  const char* dir = std::getenv("TABULON_BINARY_DIR");
  return dir ? dir : ".";
}

// One application for the binary, serving the program's own data archive.
FXKestrinApp* application() {
  static FXKestrinApp* app = [] {
    std::string program = binaryDir() + "/program/tabulon";
    setResourceProgram(std::u16string(program.begin(), program.end()));
    auto* made = new FXKestrinApp(u"image_theme_test", u"Kestrin", "image_theme_test");
    static int argc = 1;
    static char* argv[] = {const_cast<char*>("image_theme_test"), nullptr};
    made->init(argc, argv);
    made->create();
    return made;
  }();
  return app;
}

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

}  // namespace
}  // namespace tabulon::test
