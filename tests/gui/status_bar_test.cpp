// The status bar on the screen: under the image theme its picture covers the bar, framed on a
// 24-bit screen and stretched on a 16-bit one, and the status line, drag corner, button and
// separator show it behind their own looks; on an 8-bit screen the bar is the toolkit's, pixel for
// pixel.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "gui/fox.h"
#include "gui/frame/status_bar.h"
#include "gui/theme/theme.h"
#include "program/application.h"
#include "tests/gui/kestrin_app.h"

using namespace FX;

namespace tabulon::test {
namespace {

FXKestrinApp* application() { return kestrinApplication("status_bar_test"); }

void settle(FXApp* app) {
  for (int i = 0; i < 10; ++i) {
    app->repaint();
    app->flush(true);
    app->runWhileEvents();
    FXThread::sleep(20000000);
  }
}

// A 16-bit screen keeps 5 or 6 bits of each colour.
bool near(FXColor a, FXColor b, int tolerance) {
  auto d = [](int u, int v) { return u > v ? u - v : v - u; };
  return d(FXREDVAL(a), FXREDVAL(b)) <= tolerance && d(FXGREENVAL(a), FXGREENVAL(b)) <= tolerance &&
         d(FXBLUEVAL(a), FXBLUEVAL(b)) <= tolerance;
}
int tolerance() { return expectedDepth() > 16 ? 0 : 8; }

std::string rgb(FXColor c) {
  return std::to_string(FXREDVAL(c)) + "," + std::to_string(FXGREENVAL(c)) + "," + std::to_string(FXBLUEVAL(c));
}

// A bar of the main window's options at a fixed height, with the children the main window gives it.
struct Bar {
  Bar(FXComposite* parent, FXint h, bool ours) {
    const FXuint opts = LAYOUT_SIDE_BOTTOM | LAYOUT_FILL_X | LAYOUT_FIX_HEIGHT | STATUSBAR_WITH_DRAGCORNER;
    if (ours) {
      bar = new FXKStatusBar(parent, opts, 0, 0, 0, h, 3, 3, 2, 2, 4, 0);
      button = new FXKStatusButton(bar, "My Computer", nullptr, nullptr, 0, FRAME_NONE | ICON_BEFORE_TEXT | LAYOUT_RIGHT,
                                   0, 0, 0, 0, 2, 2, 2, 2);
      separator = new FXKStatusSeparator(bar, SEPARATOR_GROOVE | LAYOUT_RIGHT | LAYOUT_FILL_Y, 0, 0, 0, 0, 0, 0, 1, 1);
    } else {
      bar = new FXStatusBar(parent, opts, 0, 0, 0, h, 3, 3, 2, 2, 4, 0);
      button = new FXButton(bar, "My Computer", nullptr, nullptr, 0, FRAME_NONE | ICON_BEFORE_TEXT | LAYOUT_RIGHT, 0, 0,
                            0, 0, 2, 2, 2, 2);
      separator = new FXVerticalSeparator(bar, SEPARATOR_GROOVE | LAYOUT_RIGHT | LAYOUT_FILL_Y, 0, 0, 0, 0, 0, 0, 1, 1);
    }
  }
  FXStatusBar* bar;
  FXWindow* button;
  FXWindow* separator;
};

// The whole bar with nothing on it: every pixel comes from the picture. Framed (24 bits) the top
// and bottom 7 rows are the picture's own and the rows between take its row 7; stretched (16 bits)
// the top 8 rows are the picture's and the bottom 6, so the row 7 from the bottom still shows row 7
// where a framed bar shows row 8 (the picture changes band there).
TEST(StatusBar, ThePictureCoversTheBarFramedAboveSixteenBitsAndStretchedAtSixteen) {
  if (expectedDepth() <= 8) GTEST_SKIP() << "the picture is the image theme's look";
  FXKestrinApp* app = application();
  const FXImage* picture = FXKStatusBar::picture(app);
  ASSERT_NE(picture, nullptr) << "the program's data lacks the bar's picture";
  ASSERT_EQ(picture->getWidth(), 68);
  ASSERT_EQ(picture->getHeight(), 15);
  auto at = [&](FXint x, FXint y) { return picture->getPixel(x, y) | FXRGBA(0, 0, 0, 255); };
  ASSERT_FALSE(near(at(34, 7), at(34, 8), 8)) << "the picture's bands must differ for the test to tell framed from stretched";
  FXMainWindow window(app, "bar", nullptr, nullptr, DECOR_ALL, 0, 0, 300, 80);
  const FXint h = 30;
  Bar empty(&window, h, true);
  empty.bar->setCornerStyle(false);
  empty.bar->getStatusLine()->hide();
  empty.button->hide();
  empty.separator->hide();
  window.create();
  window.show(PLACEMENT_SCREEN);
  settle(app);
  ASSERT_EQ(empty.bar->getHeight(), h);
  const FXint w = empty.bar->getWidth();
  const bool framed = expectedDepth() > 16;
  std::unique_ptr<FXImage> shot = shownPixels(empty.bar);
  struct place {
    const char* what;
    FXint x, y;
    FXint framed_x, framed_y, stretched_x, stretched_y;  // the picture's pixel each way
  } places[] = {
      {"top-left corner", 0, 0, 0, 0, 0, 0},
      {"top edge's dark line", w / 2, 0, 34, 0, 34, 0},
      {"white line under it", w / 2, 1, 34, 1, 34, 1},
      {"upper band", w / 2, 4, 34, 4, 34, 4},
      {"centre", w / 2, h / 2, 34, 7, 34, 7},
      {"row 7 from the bottom", w / 2, h - 7, 34, 8, 34, 7},
      {"row 6 from the bottom", w / 2, h - 6, 34, 9, 34, 9},
      {"bottom row", w / 2, h - 1, 34, 14, 34, 14},
      {"left side in the middle", 2, h / 2, 2, 7, 2, 7},
      {"bottom-right corner", w - 1, h - 1, 67, 14, 67, 14},
  };
  for (const place& p : places) {
    const FXColor expected = framed ? at(p.framed_x, p.framed_y) : at(p.stretched_x, p.stretched_y);
    const FXColor seen = shot->getPixel(p.x, p.y);
    EXPECT_TRUE(near(seen, expected, tolerance())) << p.what << ": " << rgb(seen) << " where " << rgb(expected);
  }
  window.hide();
}

// Every child's own window shows the part of the picture behind it, where it draws nothing of its
// own: the same pixels as a bar without children, and the status line's texts over them.
TEST(StatusBar, TheChildrenShowThePictureBehindThemAndTheTextsOverIt) {
  if (expectedDepth() <= 8) GTEST_SKIP() << "the picture is the image theme's look";
  FXKestrinApp* app = application();
  FXMainWindow window(app, "bars", nullptr, nullptr, DECOR_ALL, 0, 0, 400, 100);
  const FXint h = 26;
  Bar full(&window, h, true);
  Bar empty(&window, h, true);
  empty.bar->setCornerStyle(false);
  empty.bar->getStatusLine()->hide();
  empty.button->hide();
  empty.separator->hide();
  FXStatusLine* line = full.bar->getStatusLine();
  line->setNormalText("Ready.");
  line->setTextHighlightColor(FXRGB(255, 0, 0));
  window.create();
  window.show(PLACEMENT_SCREEN);
  settle(app);
  ASSERT_EQ(full.bar->getWidth(), empty.bar->getWidth());
  std::unique_ptr<FXImage> bare = shownPixels(empty.bar);

  // The pixels of the child's rectangle (x0, y0, x1, y1 inside it) that differ from the bare bar's.
  auto differing = [&](FXWindow* child, FXint x0, FXint y0, FXint x1, FXint y1) {
    std::unique_ptr<FXImage> shot = shownPixels(child);
    int n = 0;
    for (FXint y = y0; y < y1; ++y)
      for (FXint x = x0; x < x1; ++x)
        n += !near(shot->getPixel(x, y), bare->getPixel(child->getX() + x, child->getY() + y), tolerance());
    return n;
  };
  FXDragCorner* corner = full.bar->getDragCorner();
  ASSERT_TRUE(corner->shown());
  const FXint lw = line->getWidth(), lh = line->getHeight(), bw = full.button->getWidth(), bh = full.button->getHeight();
  // Inside the line's frame, right of its text; the button's pads; the corner above its grip; the
  // separator's pads above and below its groove.
  EXPECT_EQ(differing(line, lw / 2, 2, lw - 2, lh - 2), 0) << "status line";
  EXPECT_EQ(differing(full.button, 0, 0, bw, 2), 0) << "button's top pad";
  EXPECT_EQ(differing(full.button, 0, bh - 2, bw, bh), 0) << "button's bottom pad";
  EXPECT_EQ(differing(corner, 0, 0, corner->getWidth(), 2), 0) << "corner's top rows";
  EXPECT_EQ(differing(full.separator, 0, 0, full.separator->getWidth(), 1), 0) << "separator's top pad";
  EXPECT_GT(differing(full.button, 0, 0, bw, bh), 20) << "the button's text is drawn";
  EXPECT_GT(differing(corner, 0, 0, corner->getWidth(), corner->getHeight()), 3) << "the grip is drawn";
  const FXint groove = (full.separator->getWidth() - 2) / 2, sh = full.separator->getHeight();
  EXPECT_EQ(differing(full.separator, groove, 1, groove + 1, sh - 1), sh - 2) << "the groove's dark line";

  // The texts: none, the normal text, and a help text whose part before the line break is highlighted.
  auto redAndDark = [&](int& red, int& dark) {
    std::unique_ptr<FXImage> shot = shownPixels(line);
    red = dark = 0;
    for (FXint y = 2; y < lh - 2; ++y)
      for (FXint x = 2; x < lw / 2; ++x) {
        const FXColor c = shot->getPixel(x, y);
        red += FXREDVAL(c) > 200 && FXGREENVAL(c) < 100 && FXBLUEVAL(c) < 100;
        dark += FXREDVAL(c) < 100 && FXGREENVAL(c) < 100 && FXBLUEVAL(c) < 100;
      }
  };
  int red = 0, dark = 0;
  redAndDark(red, dark);
  EXPECT_EQ(red, 0);
  EXPECT_GT(dark, 20) << "the normal text";
  line->setText("Help\nwith more");
  settle(app);
  redAndDark(red, dark);
  EXPECT_GT(red, 10) << "the highlighted part";
  EXPECT_GT(dark, 20) << "the rest";
  line->setNormalText("");
  line->setText("");
  settle(app);
  EXPECT_EQ(differing(line, 2, 2, lw - 2, lh - 2), 0) << "without a text the line shows only the picture";
  window.hide();
}

// On an 8-bit screen the classic paint is the toolkit's: our bar and its children give the same
// pixels as the toolkit's bar with the same children.
TEST(StatusBar, TheClassicLookIsTheToolkitsPixelForPixel) {
  if (expectedDepth() > 8) GTEST_SKIP() << "the classic paint is the 8-bit screens' look";
  FXKestrinApp* app = application();
  FXMainWindow window(app, "bars", nullptr, nullptr, DECOR_ALL, 0, 0, 400, 100);
  Bar ours(&window, 26, true);
  Bar toolkit(&window, 26, false);
  ours.bar->getStatusLine()->setNormalText("Ready.");
  toolkit.bar->getStatusLine()->setNormalText("Ready.");
  window.create();
  window.show(PLACEMENT_SCREEN);
  settle(app);
  std::unique_ptr<FXImage> a = shownPixels(ours.bar), b = shownPixels(toolkit.bar);
  ASSERT_EQ(a->getWidth(), b->getWidth());
  int differ = 0;
  for (FXint y = 0; y < a->getHeight(); ++y)
    for (FXint x = 0; x < a->getWidth(); ++x) differ += a->getPixel(x, y) != b->getPixel(x, y);
  EXPECT_EQ(differ, 0);
  // shownPixels reads the bar's own window; its children are windows of their own.
  for (auto [mine, theirs] : {std::pair<FXWindow*, FXWindow*>{ours.bar->getStatusLine(), toolkit.bar->getStatusLine()},
                              {ours.bar->getDragCorner(), toolkit.bar->getDragCorner()},
                              {ours.button, toolkit.button},
                              {ours.separator, toolkit.separator}}) {
    std::unique_ptr<FXImage> m = shownPixels(mine), t = shownPixels(theirs);
    ASSERT_EQ(m->getWidth(), t->getWidth());
    ASSERT_EQ(m->getHeight(), t->getHeight());
    int n = 0;
    for (FXint y = 0; y < m->getHeight(); ++y)
      for (FXint x = 0; x < m->getWidth(); ++x) n += m->getPixel(x, y) != t->getPixel(x, y);
    EXPECT_EQ(n, 0) << mine->getClassName();
  }
  window.hide();
}

}  // namespace
}  // namespace tabulon::test
