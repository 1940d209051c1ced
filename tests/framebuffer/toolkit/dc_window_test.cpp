// The device context against a pixel model: every drawing call on a created toolkit image,
// compared with the pixels it must (and must not) touch.
#include <fox-1.6/fx.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "framebuffer/graphics/events.h"
#include "framebuffer/graphics/window.h"
#include "tests/framebuffer/toolkit/toolkit_fixture.h"
#include "tests/support/memory_screen.h"

using namespace FX;
using tabulon::test::Painted;
using tabulon::test::PixelAt;
using tabulon::test::Pixels;
using tabulon::test::Rect;

namespace {

// FXRGB sets the alpha byte to 255, so these constants carry bits above the colour. Comparisons
// with a single pixel mask both sides with 0xFFFFFF to leave the alpha out.
constexpr FXColor kWhite = FXRGB(255, 255, 255);
constexpr FXColor kBlack = FXRGB(0, 0, 0);
constexpr FXColor kRed = FXRGB(255, 0, 0);
constexpr FXColor kBlue = FXRGB(0, 0, 255);

// A 16 x 16 white image with its device context, the foreground black.
struct Surface {
  // The member order matters: the screen is built before the image and the image before the device
  // context, and destruction runs the other way, so the context goes while its image and screen
  // still exist.
  tabulon::test::ImageScreen screen;
  FXImage image{&tabulon::test::ToolkitApp(), nullptr, IMAGE_OWNED | IMAGE_KEEP, 16, 16};
  // Held by pointer because the constructor of the device context needs a drawable that is already
  // created; it can be built only after image.create() has run in the body.
  std::unique_ptr<FXDCWindow> dc;
  Surface() {
    image.create();
    dc = std::make_unique<FXDCWindow>(&image);
    // Painting all 256 pixels gives a known start, so a later count of white pixels tells how many
    // were left alone.
    dc->setForeground(kWhite);
    dc->fillRectangle(0, 0, 16, 16);
    dc->setForeground(kBlack);
  }
  // Both queries return a set by value. A result kept in a variable stays as it was when later
  // calls draw on the same image.
  Pixels Black() { return Painted(image, kBlack); }
  Pixels Of(FXColor c) { return Painted(image, c); }
};

// Both bounds are inclusive, so the outline spans w + 1 by h + 1 pixels. Outline(0, 0, 4, 2)
// covers x 0 to 4 and y 0 to 2: 15 pixels less the 3 inside, 12 in all. The corners are inserted
// by both loops, which the set absorbs.
Pixels Outline(int x, int y, int w, int h) {
  Pixels s;
  for (int i = x; i <= x + w; ++i) s.insert({i, y}), s.insert({i, y + h});
  for (int j = y; j <= y + h; ++j) s.insert({x, j}), s.insert({x + w, j});
  return s;
}

TEST(FXDCWindowTest, PointsLinesAndRectanglesTouchExactlyTheirPixels) {
  // One array serves both point calls. Taken as absolute positions it names (5, 5) and (1, 0)
  // twice; taken as steps it runs (5, 5), (6, 5), (7, 5).
  const FXPoint rel[] = {{5, 5}, {1, 0}, {1, 0}};
  const FXPoint poly[] = {{1, 1}, {4, 1}, {4, 3}};
  // The same path as poly in steps: (1, 1), then (4, 1), then (4, 3). Filled as a polygon, its
  // slanted edge is at x = 2.5 in row 2, so that row starts at 3, and the right edge x = 4 stays
  // unpainted.
  const FXPoint relPoly[] = {{1, 1}, {3, 0}, {0, 2}};
  const FXPoint one[] = {{7, 7}};
  const FXSegment segs[] = {{0, 0, 2, 0}, {5, 5, 5, 7}};
  // Used for outlines and for fills, which differ in size: the first entry is 5 x 3 pixels as an
  // outline and 4 x 2 as a fill.
  const FXRectangle rects[] = {{0, 0, 4, 2}, {8, 8, 2, 2}};
  // An L, and two squares traced as one path that crosses itself.
  const FXPoint ell[] = {{0, 0}, {4, 0}, {4, 2}, {2, 2}, {2, 4}, {0, 4}};
  // The steps add up to the corners of ell: (0, 0), (4, 0), (4, 2), (2, 2), (2, 4), (0, 4). Both
  // calls can therefore share one expected set.
  const FXPoint ellRel[] = {{0, 0}, {4, 0}, {0, 2}, {-2, 0}, {0, 2}, {-2, 0}};
  // The L is a 4 x 2 bar with a 2 x 2 block below its left half, 12 pixels. Column 4 and row 4 lie
  // on the far edges of the polygon and are not part of a fill.
  Pixels ellPixels = Rect(0, 0, 4, 2);
  for (const auto& p : Rect(0, 2, 2, 2)) ellPixels.insert(p);
  // The first square returns to (0, 0) before the path moves on to (2, 2). The implicit closing
  // edge from (2, 2) back to (0, 0) retraces that move in the other direction, so the diagonal
  // between the squares encloses nothing.
  const FXPoint twice[] = {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0}, {2, 2}, {6, 2}, {6, 6}, {2, 6}, {2, 2}};
  const FXPoint twiceRel[] = {{0, 0}, {4, 0}, {0, 4}, {-4, 0}, {0, -4}, {2, 2}, {4, 0}, {0, 4}, {-4, 0}, {0, -4}};
  struct Case {
    const char* what;
    // The drawing is stored as a function so that it can run on a fresh surface later. Some
    // lambdas capture the point arrays by reference, so the table must not outlive this test body.
    std::function<void(FXDCWindow&)> draw;
    Pixels expect;
  } cases[] = {
      {"point", [](FXDCWindow& dc) { dc.drawPoint(3, 4); }, {{3, 4}}},
      {"points", [&](FXDCWindow& dc) { dc.drawPoints(rel, 3); }, {{5, 5}, {1, 0}}},
      {"relative points add up", [&](FXDCWindow& dc) { dc.drawPointsRel(rel, 3); }, {{5, 5}, {6, 5}, {7, 5}}},
      {"line", [](FXDCWindow& dc) { dc.drawLine(2, 3, 5, 3); }, Rect(2, 3, 4, 1)},
      {"lines", [&](FXDCWindow& dc) { dc.drawLines(poly, 3); }, {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {4, 2}, {4, 3}}},
      {"lines of one point draw nothing", [&](FXDCWindow& dc) { dc.drawLines(one, 1); }, {}},
      {"relative lines", [&](FXDCWindow& dc) { dc.drawLinesRel(relPoly, 3); },
       {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {4, 2}, {4, 3}}},
      {"relative lines of one point draw nothing", [&](FXDCWindow& dc) { dc.drawLinesRel(one, 1); }, {}},
      {"segments", [&](FXDCWindow& dc) { dc.drawLineSegments(segs, 2); },
       {{0, 0}, {1, 0}, {2, 0}, {5, 5}, {5, 6}, {5, 7}}},
      {"rectangle is w + 1 by h + 1", [](FXDCWindow& dc) { dc.drawRectangle(0, 0, 4, 2); }, Outline(0, 0, 4, 2)},
      {"rectangles", [&](FXDCWindow& dc) { dc.drawRectangles(rects, 2); },
       [] {
         // A lambda called on the spot builds the expected set while the table is initialised,
         // since a union does not fit in an initialiser list.
         Pixels s = Outline(0, 0, 4, 2);
         Pixels t = Outline(8, 8, 2, 2);
         s.insert(t.begin(), t.end());
         return s;
       }()},
      {"filled rectangle is w by h", [](FXDCWindow& dc) { dc.fillRectangle(1, 2, 3, 2); }, Rect(1, 2, 3, 2)},
      {"filled rectangles", [&](FXDCWindow& dc) { dc.fillRectangles(rects, 2); },
       [] {
         Pixels s = Rect(0, 0, 4, 2);
         Pixels t = Rect(8, 8, 2, 2);
         s.insert(t.begin(), t.end());
         return s;
       }()},
      {"concave polygon", [&](FXDCWindow& dc) { dc.fillConcavePolygon(ell, 6); }, ellPixels},
      {"relative concave polygon", [&](FXDCWindow& dc) { dc.fillConcavePolygonRel(ellRel, 6); }, ellPixels},
      {"relative polygon", [&](FXDCWindow& dc) { dc.fillPolygonRel(relPoly, 3); },
       {{1, 1}, {2, 1}, {3, 1}, {3, 2}}},
      {"complex polygon, even-odd: the overlap stays empty", [&](FXDCWindow& dc) { dc.fillComplexPolygon(twice, 10); },
       [] {
         Pixels s = Rect(0, 0, 4, 4);
         Pixels t = Rect(2, 2, 4, 4);
         s.insert(t.begin(), t.end());
         // Each square has 16 pixels and they share 4. Under the even-odd rule the shared ones are
         // enclosed twice and drop out, leaving 24.
         for (const auto& p : Rect(2, 2, 2, 2)) s.erase(p);
         return s;
       }()},
      {"complex polygon, winding: the overlap is filled", [&](FXDCWindow& dc) {
         // Both squares run in the same direction, so the overlap has a winding number of 2, which
         // is not zero and is filled: 28 pixels. The rule is set on this case's own device context
         // and does not reach the next case.
         dc.setFillRule(RULE_WINDING);
         dc.fillComplexPolygonRel(twiceRel, 10);
       }, [] {
         Pixels s = Rect(0, 0, 4, 4);
         Pixels t = Rect(2, 2, 4, 4);
         s.insert(t.begin(), t.end());
         return s;
       }()},
      {"copying areas is not provided", [&](FXDCWindow& dc) { dc.drawArea(nullptr, 0, 0, 4, 4, 8, 8); }, {}},
  };
  for (const Case& k : cases) {
    // A new surface for each case keeps pixels and settings, such as the fill rule, from leaking
    // into the next one.
    Surface s;
    k.draw(*s.dc);
    // Comparing whole sets catches a missing pixel as well as an extra one anywhere in the image.
    EXPECT_EQ(s.Black(), k.expect) << k.what;
  }
}

// Under an inverting function a pixel drawn twice would come back: outlines and unions of
// rectangles must touch each pixel once.
TEST(FXDCWindowTest, NoPixelIsDrawnTwice) {
  {
    Surface s;
    s.dc->setForeground(kWhite);  // white XOR white is black
    // The corners belong to two edges. If both edges painted them they would flip to black and
    // back to white, and would be missing from the set.
    s.dc->setFunction(BLT_SRC_XOR_DST);
    s.dc->drawRectangle(2, 2, 5, 4);
    EXPECT_EQ(s.Black(), Outline(2, 2, 5, 4));
  }
  {
    Surface s;
    s.dc->setForeground(kWhite);
    s.dc->setFunction(BLT_SRC_XOR_DST);
    // The rectangles share the 9 pixels from (3, 3) to (5, 5). Painted one after the other, those
    // would return to white; as a union, all 63 pixels turn black.
    const FXRectangle overlapping[] = {{0, 0, 6, 6}, {3, 3, 6, 6}};
    s.dc->fillRectangles(overlapping, 2);
    Pixels both = Rect(0, 0, 6, 6);
    Pixels more = Rect(3, 3, 6, 6);
    both.insert(more.begin(), more.end());
    EXPECT_EQ(s.Black(), both);
    // Drawing the union must leave the function as the caller set it.
    EXPECT_EQ(s.dc->getFunction(), BLT_SRC_XOR_DST);
  }
}

// The graphics layer copies or inverts: the toolkit's copy function copies, every other one
// inverts what is there.
TEST(FXDCWindowTest, RasterFunctionsCopyOrInvert) {
  // The loop relies on the function constants being consecutive from BLT_CLR to BLT_SET.
  for (int f = BLT_CLR; f <= BLT_SET; ++f) {
    Surface s;
    // The blue square is drawn with the initial copy function and gives the second fill something
    // to copy over or invert.
    s.dc->setForeground(kBlue);
    s.dc->fillRectangle(0, 0, 4, 4);
    s.dc->setForeground(kRed);
    s.dc->setFunction(static_cast<FXFunction>(f));
    s.dc->fillRectangle(0, 0, 4, 4);
    // Inverted blue is yellow, which is neither the old colour nor the red foreground. A function
    // that copied or did nothing by mistake would therefore show.
    EXPECT_EQ(PixelAt(s.image, 1, 1), f == BLT_SRC ? kRed & 0xFFFFFF : ~kBlue & 0xFFFFFF) << "function " << f;
    EXPECT_EQ(PixelAt(s.image, 5, 5), kWhite & 0xFFFFFF);
    // The getter reports the function that was asked for, even though drawing reduces it to a copy
    // or an inversion.
    EXPECT_EQ(s.dc->getFunction(), f);
  }
}

TEST(FXDCWindowTest, StipplesFollowTheFillStyle) {
  // Level 8 is a checkerboard: stippled paints one colour of it and keeps the other.
  Surface s;
  s.dc->setStipple(STIPPLE_GRAY);
  s.dc->setFillStyle(FILL_STIPPLED);
  s.dc->fillRectangle(0, 0, 8, 8);
  const Pixels black = s.Black();
  EXPECT_EQ(black.size(), 32u);
  // With no two black pixels side by side, a row of 8 can hold at most 4, so a total of 32 in the
  // 8 x 8 square needs 4 in each of its rows.
  for (const auto& [x, y] : black) EXPECT_FALSE(black.count({x + 1, y})) << x << "," << y;
  // Black and white together make up all 256 pixels, so the clear bits have brought in no third
  // colour.
  EXPECT_EQ(s.Of(kWhite).size(), 256u - 32u);

  // Opaque stippling paints the clear bits in the background colour.
  Surface o;
  o.dc->setBackground(kRed);
  o.dc->setStipple(STIPPLE_GRAY);
  o.dc->setFillStyle(FILL_OPAQUESTIPPLED);
  o.dc->fillRectangle(0, 0, 8, 8);
  EXPECT_EQ(o.Black().size(), 32u);
  // 32 black and 32 red pixels account for the whole 8 x 8 square; none of it keeps the old white.
  EXPECT_EQ(o.Of(kRed).size(), 32u);

  // Solid again: every pixel.
  Surface t;
  t.dc->setStipple(STIPPLE_GRAY);
  t.dc->setFillStyle(FILL_STIPPLED);
  t.dc->fillRectangle(0, 0, 8, 8);
  EXPECT_EQ(t.Black().size(), 32u);
  // The stipple is still set at this point. The fill style alone decides whether it is used, so
  // the second fill reaches the 32 pixels the first one skipped.
  t.dc->setFillStyle(FILL_SOLID);
  t.dc->fillRectangle(0, 0, 8, 8);
  EXPECT_EQ(t.Black(), Rect(0, 0, 8, 8));
}

TEST(FXDCWindowTest, StippleBitmapsGiveTheirOwnBits) {
  Surface s;
  // Only column 0 of each row: vertical stripes every 8 pixels.
  const FXuchar rows[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  FXBitmap stipple(&tabulon::test::ToolkitApp(), rows, 0, 8, 8);
  stipple.create();
  s.dc->setStipple(&stipple);
  s.dc->setFillStyle(FILL_STIPPLED);
  EXPECT_EQ(s.dc->getStippleBitmap(), &stipple);
  // The fill is twice as wide as the bitmap, so the pattern has to repeat: column 0 comes back at
  // x = 8.
  s.dc->fillRectangle(0, 0, 16, 2);
  EXPECT_EQ(s.Black(), Pixels({{0, 0}, {8, 0}, {0, 1}, {8, 1}}));
}

TEST(FXDCWindowTest, HashBoxIsAGreyFrameAndLeavesFillsSolid) {
  Surface s;
  s.dc->drawHashBox(0, 0, 8, 8, 1);
  const Pixels black = s.Black();
  for (const auto& [x, y] : black) EXPECT_TRUE(x == 0 || y == 0 || x == 7 || y == 7) << x << "," << y;
  EXPECT_EQ(black.size(), 14u);  // half of the frame's 28 pixels
  // (10, 10) and (11, 10) are neighbours in a row, and a checkerboard would leave one of them
  // white. Finding both black shows that the grey pattern did not stay in force.
  s.dc->fillRectangle(10, 10, 2, 2);
  EXPECT_TRUE(s.Black().count({10, 10}) && s.Black().count({11, 10}));
}

TEST(FXDCWindowTest, FocusRectangleIsAGreyOutline) {
  Surface s;
  s.dc->drawFocusRectangle(0, 0, 9, 5);  // outline of 9 x 5 pixels
  const Pixels black = s.Black();
  for (const auto& [x, y] : black) EXPECT_TRUE(x == 0 || y == 0 || x == 8 || y == 4) << x << "," << y;
  // The full outline has 24 pixels. Fewer than 24 means there are gaps; more than 8 rules out a
  // few stray dots.
  EXPECT_GT(black.size(), 8u);
  EXPECT_LT(black.size(), 24u);
  // The grey is made for this one call, so the caller's fill style and stipple must read as they
  // did before it.
  EXPECT_EQ(s.dc->getFillStyle(), FILL_SOLID);
  EXPECT_EQ(s.dc->getStipplePattern(), STIPPLE_NONE);
}

TEST(FXDCWindowTest, ClippingByRectangleRegionAndEvent) {
  {
    Surface s;
    s.dc->setClipRectangle(5, 6, 7, 8);
    s.dc->fillRectangle(0, 0, 16, 16);
    EXPECT_EQ(s.Black(), Rect(5, 6, 7, 8));
    // The toolkit's clip rectangle stays the paint rectangle.
    EXPECT_EQ(s.dc->getClipWidth(), 16);
    EXPECT_EQ(s.dc->getClipHeight(), 16);
    s.dc->clearClipRectangle();
    s.dc->fillRectangle(0, 0, 16, 16);
    EXPECT_EQ(s.Black(), Rect(0, 0, 16, 16));
  }
  {
    Surface s;
    // The two parts are far apart and have a bounding box of 13 x 11. Clipping to that box instead
    // of to the region itself would paint the space between them.
    FXRegion r(0, 0, 2, 2);
    r += FXRegion(10, 10, 3, 1);
    s.dc->setClipRegion(r);
    s.dc->fillRectangle(0, 0, 16, 16);
    Pixels expect = Rect(0, 0, 2, 2);
    expect.insert({10, 10}), expect.insert({11, 10}), expect.insert({12, 10});
    EXPECT_EQ(s.Black(), expect);
  }
  {
    tabulon::test::ImageScreen screen;
    FXImage image(&tabulon::test::ToolkitApp(), nullptr, IMAGE_OWNED | IMAGE_KEEP, 16, 16);
    image.create();
    FXEvent ev{};
    // A device context built from a paint event starts out clipped to the event's rectangle, here
    // x 3 to 7 and y 4 to 5.
    ev.rect = FXRectangle(3, 4, 5, 2);
    FXDCWindow dc(&image, &ev);
    EXPECT_EQ(dc.getClipX(), 3);
    EXPECT_EQ(dc.getClipY(), 4);
    dc.setForeground(kRed);
    dc.fillRectangle(0, 0, 16, 16);
    EXPECT_EQ(Painted(image, kRed), Rect(3, 4, 5, 2));
    // The narrower clip must not replace the paint rectangle for good: clearing goes back to the
    // event's rectangle, not to the whole image.
    dc.setClipRectangle(0, 0, 2, 2);
    dc.clearClipMask();
    EXPECT_EQ(dc.getClipX(), 3);
    EXPECT_EQ(dc.getClipWidth(), 5);
  }
}

TEST(FXDCWindowTest, ArcsPolygonsAndEllipsesFollowTheContext) {
  // The context draws these; the device context passes them unchanged.
  struct Case {
    const char* what;
    std::function<void(FXDCWindow&)> viaToolkit;
    // Each case states the same shape twice, once through the toolkit and once as calls on a
    // GrContext. Angles are in 64ths of a degree, so a quarter turn is 90 * 64 = 5760 and an
    // ellipse is an arc of 360 * 64.
    std::function<void(GrContext&)> direct;
  } cases[] = {
      {"arc", [](FXDCWindow& dc) { dc.drawArc(1, 1, 12, 10, 0, 270 * 64); },
       [](GrContext& c) { c.DrawArc(1, 1, 12, 10, 0, 270 * 64); }},
      {"filled arc", [](FXDCWindow& dc) { dc.fillArc(1, 1, 12, 10, 45 * 64, 180 * 64); },
       [](GrContext& c) { c.FillArc(1, 1, 12, 10, 45 * 64, 180 * 64); }},
      {"ellipse", [](FXDCWindow& dc) { dc.drawEllipse(2, 2, 11, 9); },
       [](GrContext& c) { c.DrawArc(2, 2, 11, 9, 0, 360 * 64); }},
      {"filled ellipse", [](FXDCWindow& dc) { dc.fillEllipse(2, 2, 11, 9); },
       [](GrContext& c) { c.FillArc(2, 2, 11, 9, 0, 360 * 64); }},
      {"arcs", [](FXDCWindow& dc) {
         const FXArc a[] = {{0, 0, 6, 6, 0, 90 * 64}, {8, 8, 6, 6, 180 * 64, 90 * 64}};
         dc.drawArcs(a, 2);
       }, [](GrContext& c) {
         // The call with an array must equal one call per entry, in the array's order.
         c.DrawArc(0, 0, 6, 6, 0, 90 * 64);
         c.DrawArc(8, 8, 6, 6, 180 * 64, 90 * 64);
       }},
      {"filled arcs", [](FXDCWindow& dc) {
         const FXArc a[] = {{0, 0, 8, 8, 0, 90 * 64}, {6, 6, 8, 8, 180 * 64, 135 * 64}};
         dc.fillArcs(a, 2);
       }, [](GrContext& c) {
         c.FillArc(0, 0, 8, 8, 0, 90 * 64);
         c.FillArc(6, 6, 8, 8, 180 * 64, 135 * 64);
       }},
      {"polygon", [](FXDCWindow& dc) {
         const FXPoint p[] = {{1, 1}, {12, 3}, {5, 13}};
         dc.fillPolygon(p, 3);
       }, [](GrContext& c) {
         const GrPoint16 p[] = {{1, 1}, {12, 3}, {5, 13}};
         c.FillPolygon(p, 3);
       }},
  };
  for (const Case& k : cases) {
    Surface s;
    k.viaToolkit(*s.dc);
    FXImage model(&tabulon::test::ToolkitApp(), nullptr, IMAGE_OWNED | IMAGE_KEEP, 16, 16);
    model.create();
    // The id of a created image is the address of its GrImage, so the cast is valid only after
    // create(). The unique_ptr owns the context obtained from it.
    std::unique_ptr<GrContextI> c(reinterpret_cast<GrImage*>(model.id())->CreateContext());
    c->SetForeground(kWhite);
    // The model gets the same white ground and black foreground as Surface, so that the drawing
    // call is the one difference between the two images.
    GrRegion all;
    all.SetRect({0, 0, 16, 16});
    c->FillRegion(all);
    c->SetForeground(kBlack);
    k.direct(*c);
    // The model's context is released before its pixels are read.
    c.reset();
    EXPECT_EQ(s.Black(), Painted(model, kBlack)) << k.what;
    // Two empty sets would compare equal, so the shape must also have painted something.
    EXPECT_FALSE(s.Black().empty()) << k.what;
  }
}

TEST(FXDCWindowTest, RoundRectanglesAndChordsStayInTheirBox) {
  Surface s;
  s.dc->fillRoundRectangle(1, 1, 12, 10, 3, 3);
  const Pixels filled = s.Black();
  for (const auto& [x, y] : filled) EXPECT_TRUE(x >= 1 && x < 13 && y >= 1 && y < 11) << x << "," << y;
  // One pixel from each side shows that the shape fills its box: columns 1 to 12 and rows 1 to 10.
  EXPECT_TRUE(filled.count({6, 1}) && filled.count({6, 10}) && filled.count({1, 5}) && filled.count({12, 5}));
  EXPECT_FALSE(filled.count({1, 1}));  // the corner is rounded off
  Surface d;
  // With corner sizes of 0 the shape is a plain rectangle outline, again w + 1 by h + 1: x 1 to 13
  // and y 1 to 11.
  d.dc->drawRoundRectangle(1, 1, 12, 10, 0, 0);
  EXPECT_EQ(d.Black(), Outline(1, 1, 12, 10));
  Surface c;
  c.dc->fillChord(0, 0, 14, 14, 0, 180 * 64);  // the upper half disc
  const Pixels chord = c.Black();
  EXPECT_TRUE(chord.count({7, 3}));
  for (const auto& [x, y] : chord) EXPECT_LE(y, 7) << x << "," << y;
}

TEST(FXDCWindowTest, ImagesBitmapsAndIcons) {
  Surface s;
  FXApp* app = &tabulon::test::ToolkitApp();
  // Pixels go row by row: red, blue, then blue, red. Drawn at (3, 3), the reds land on (3, 3) and
  // (4, 4).
  const FXColor pix[4] = {kRed, kBlue, kBlue, kRed};
  FXImage image(app, pix, 0, 2, 2);
  image.create();
  s.dc->drawImage(&image, 3, 3);
  EXPECT_EQ(s.Of(kRed), Pixels({{3, 3}, {4, 4}}));
  EXPECT_EQ(s.Of(kBlue), Pixels({{4, 3}, {3, 4}}));

  // Bits in the foreground colour, clear bits untouched.
  const FXuchar bits[2] = {0x05, 0x02};  // row 0: x 0 and 2; row 1: x 1
  FXBitmap bitmap(app, bits, 0, 3, 2);
  bitmap.create();
  s.dc->drawBitmap(&bitmap, 10, 10);
  EXPECT_EQ(s.Black(), Pixels({{10, 10}, {12, 10}, {11, 11}}));

  // An icon is drawn through its shape: the transparent pixel leaves the white alone.
  Surface t;
  // The second pixel has alpha 0 and is the transparent one, at (1, 0). Its blue must not appear.
  const FXColor ipix[4] = {kRed, FXRGBA(0, 0, 255, 0), kRed, kRed};
  FXIcon icon(app, ipix, 0, 0, 2, 2);
  icon.create();
  t.dc->drawIcon(&icon, 0, 0);
  EXPECT_EQ(t.Of(kRed), Pixels({{0, 0}, {0, 1}, {1, 1}}));
  EXPECT_EQ(PixelAt(t.image, 1, 0), kWhite & 0xFFFFFF);
}

TEST(FXDCWindowTest, ShadedAndSunkenIcons) {
  FXApp* app = &tabulon::test::ToolkitApp();
  // Dark pixels on the left column, light ones on the right, nothing transparent.
  FXColor ipix[16];
  // i % 4 is the column in the 4 x 4 icon. The values 10 and 250 are near black and near white
  // without equalling kBlack or kWhite, so the icon's own pixels are not counted as either.
  for (int i = 0; i < 16; ++i) ipix[i] = i % 4 == 0 ? FXRGB(10, 10, 10) : FXRGB(250, 250, 250);
  {
    Surface s;
    s.dc->setForeground(kBlue);  // not the highlight colour
    s.dc->fillRectangle(0, 0, 16, 16);
    FXIcon icon(app, ipix, 0, IMAGE_OPAQUE, 4, 4);
    icon.create();
    s.dc->setForeground(kRed);
    s.dc->drawIconSunken(&icon, 2, 2);
    // The etch: highlight one pixel down and right, then the shadow in place.
    const Pixels shadow = s.Of(app->getShadowColor());
    const Pixels hilite = s.Of(app->getHiliteColor());
    // Only the dark column leaves a mark. It gives x = 2, y 2 to 5 for the shadow and, moved by
    // (1, 1), x = 3, y 3 to 6 for the highlight. The light pixels draw nothing.
    EXPECT_EQ(shadow, Pixels({{2, 2}, {2, 3}, {2, 4}, {2, 5}}));
    EXPECT_EQ(hilite, Pixels({{3, 3}, {3, 4}, {3, 5}, {3, 6}}));
    // Two other colours were used for the etch, so the caller's foreground has to be put back.
    EXPECT_EQ(s.dc->getForeground(), kRed);
  }
  {
    Surface s;
    FXIcon icon(app, ipix, 0, IMAGE_OPAQUE, 4, 4);
    icon.create();
    s.dc->drawIconShaded(&icon, 0, 0);
    // Half the shape in the selection colour, the other half the icon's own pixels.
    const Pixels haze = s.Of(app->getSelbackColor());
    EXPECT_EQ(haze.size(), 8u);
    for (const auto& [x, y] : haze) EXPECT_TRUE(x < 4 && y < 4);
    // A solid black block after the shaded icon shows that neither the selection colour nor the
    // half pattern is left behind in the device context.
    s.dc->fillRectangle(8, 8, 2, 2);
    EXPECT_EQ(Painted(s.image, kBlack), Rect(8, 8, 2, 2));
  }
}

TEST(FXDCWindowTest, TextIsTheFontsGlyphs) {
  Surface s;
  FXFont* font = tabulon::test::ToolkitApp().getNormalFont();
  s.dc->setFont(font);
  // The y argument is the baseline. Adding the ascent to 1 puts the top of the text at row 1,
  // which is where the bounds below begin.
  s.dc->drawText(1, font->getFontAscent() + 1, "Hi", 2);
  const Pixels ink = s.Black();
  // An empty set would let the loop pass without checking anything, so the test stops here in that
  // case.
  ASSERT_FALSE(ink.empty());
  for (const auto& [x, y] : ink) {
    EXPECT_GE(x, 1);
    EXPECT_LT(x, 1 + font->getTextWidth("Hi", 2));
    EXPECT_GE(y, 1);
    EXPECT_LT(y, 1 + font->getFontHeight());
  }
  // Image text also paints the background behind the glyphs.
  Surface b;
  b.dc->setFont(font);
  b.dc->setBackground(kRed);
  b.dc->drawImageText(1, font->getFontAscent() + 1, FXString("Hi"));
  EXPECT_FALSE(b.Of(kRed).empty());
  // The same ink as without a background: the red has to lie behind the glyphs and must not cover
  // them.
  EXPECT_EQ(b.Black(), ink);
}

// A tiled fill repeats the tile from its offset under the shape, whatever shape it is.
TEST(FXDCWindowTest, TiledFillsRepeatTheTileFromItsOffset) {
  const FXColor tilePixels[4] = {kRed, kBlue, kBlue, kRed};  // a 2 x 2 checkerboard
  FXColor* owned = nullptr;
  // IMAGE_OWNED hands the buffer to the image, which frees it with the toolkit's own allocator. It
  // therefore has to come from FXMALLOC, not from the stack or from new.
  FXMALLOC(&owned, FXColor, 4);
  std::copy(tilePixels, tilePixels + 4, owned);
  Surface s;
  FXImage tile(&tabulon::test::ToolkitApp(), owned, IMAGE_OWNED | IMAGE_KEEP, 2, 2);
  tile.create();
  s.dc->setTile(&tile, 1, 0);
  s.dc->setFillStyle(FILL_TILED);
  EXPECT_EQ(s.dc->getTile(), &tile);
  s.dc->fillRectangle(0, 0, 4, 3);
  Pixels red, blue;
  // The tile starts at x = 1, so (1, 0) is red and (0, 0), one step before it, is blue. There x -
  // 1 + y is -1 and its remainder is -1 in C++, which is why the test is for 0 and not for 1.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) ((x - 1 + y) % 2 == 0 ? red : blue).insert({x, y});
  EXPECT_EQ(s.Of(kRed), red);
  EXPECT_EQ(s.Of(kBlue), blue);
  // A polygon and a wide line take the tile too; solid again draws the foreground.
  const FXPoint triangle[] = {{8, 0}, {14, 0}, {8, 6}};
  s.dc->fillPolygon(triangle, 3);
  // The pattern continues from the same offset under another shape: 8 - 1 + 0 = 7 is odd, so blue,
  // and x = 9 gives 8, so red.
  EXPECT_EQ(PixelAt(s.image, 8, 0), kBlue & 0xFFFFFF);
  EXPECT_EQ(PixelAt(s.image, 9, 0), kRed & 0xFFFFFF);
  EXPECT_EQ(PixelAt(s.image, 13, 5), kWhite & 0xFFFFFF);  // outside the triangle
  // A line of width 2 along y = 10 covers rows 9 and 10. At (0, 9) the sum 0 - 1 + 9 is 8, so that
  // pixel is red.
  s.dc->setLineWidth(2);
  s.dc->drawLine(0, 10, 4, 10);
  // The foreground is still black, so any black pixel would mean that one of the three shapes
  // ignored the tile.
  EXPECT_EQ(s.Of(kBlack), Pixels{});
  EXPECT_EQ(PixelAt(s.image, 0, 9), kRed & 0xFFFFFF);
  s.dc->setFillStyle(FILL_SOLID);
  s.dc->fillRectangle(0, 14, 2, 1);
  EXPECT_EQ(s.Black(), Rect(0, 14, 2, 1));
}

// A clip mask's set bits, at its offset, are where anything is drawn; a clip rectangle or
// clearing the mask ends it.
TEST(FXDCWindowTest, AClipMaskClipsEveryOperationToItsSetBits) {
  Surface s;
  // Row i has bit i set, a diagonal from the top left. At offset (2, 3) it allows (2, 3), (3, 4),
  // (4, 5) and (5, 6).
  const FXuchar diagonal[4] = {0x01, 0x02, 0x04, 0x08};
  FXBitmap mask(&tabulon::test::ToolkitApp(), diagonal, 0, 4, 4);
  mask.create();
  s.dc->setClipMask(&mask, 2, 3);
  s.dc->fillRectangle(0, 0, 16, 16);
  EXPECT_EQ(s.Black(), Pixels({{2, 3}, {3, 4}, {4, 5}, {5, 6}}));
  s.dc->setForeground(kRed);
  // Screen row 4 is row 1 of the mask, whose set bit is column 1, so one pixel of the line
  // survives, at x = 1 + 2 = 3.
  s.dc->drawLine(0, 4, 15, 4);
  EXPECT_EQ(s.Of(kRed), Pixels({{3, 4}}));
  s.dc->clearClipMask();
  s.dc->fillRectangle(10, 10, 2, 2);
  EXPECT_EQ(Painted(s.image, kRed).count({11, 11}), 1u);
  s.dc->setClipMask(&mask, 0, 0);
  // The mask lies in columns 0 to 3 and the rectangle in 12 and 13. If the two were combined,
  // nothing at all could be drawn.
  s.dc->setClipRectangle(12, 0, 2, 1);  // replaces the mask
  s.dc->setForeground(kBlue);
  s.dc->fillRectangle(0, 0, 16, 16);
  EXPECT_EQ(s.Of(kBlue), Rect(12, 0, 2, 1));
}

// Wide lines cover the pixels whose centres lie within half the width of the path; the cap
// decides how far past the end points.
TEST(FXDCWindowTest, WideLinesFollowTheirCaps) {
  struct Case {
    const char* what;
    FXCapStyle cap;
    // Half of width 5 is 2.5, so the line at y = 6 covers rows 4 to 8. A butt cap gives columns 3
    // to 8, without the end point 9. A projecting cap runs from 0.5 to 11.5, which is columns 1 to
    // 11.
    Pixels expect;
  } cases[] = {
      {"butt", CAP_BUTT, Rect(3, 4, 6, 5)},
      {"projecting", CAP_PROJECTING, Rect(1, 4, 11, 5)},
      {"round", CAP_ROUND, [] {
         Pixels p = Rect(1, 4, 11, 5);
         // The box corners are 2 across and 2 down from the end points, a distance of about 2.83
         // and so beyond 2.5. Their neighbours at about 2.24 stay in.
         p.erase({1, 4}), p.erase({1, 8}), p.erase({11, 4}), p.erase({11, 8});
         return p;
       }()},
  };
  for (const Case& k : cases) {
    Surface s;
    s.dc->setLineWidth(5);
    s.dc->setLineCap(k.cap);
    s.dc->drawLine(3, 6, 9, 6);
    EXPECT_EQ(s.Black(), k.expect) << k.what;
  }
}

// The outer corner of a wide bend: squared by a miter, cut by a bevel, rounded by a round join.
// Under an inverting function every pixel of the bend is still changed once.
TEST(FXDCWindowTest, WideBendsFollowTheirJoinsAndPaintEachPixelOnce) {
  // The path turns at (8, 4). With width 4 the outer corner is at (10, 2), and the pixels (9, 2)
  // and (9, 3) near it tell the joins apart.
  const FXPoint bend[] = {{0, 4}, {8, 4}, {8, 12}};
  struct Case {
    FXJoinStyle join;
    // From the bend, (9, 2) is about 2.24 away and (9, 3) about 1.41, so a round join of radius 2
    // takes only the second. The bevel runs from (8, 2) to (10, 4), which puts (9, 3) on the cut
    // itself and leaves it out.
    bool corner, nearCorner;
  } cases[] = {{JOIN_MITER, true, true}, {JOIN_BEVEL, false, false}, {JOIN_ROUND, false, true}};
  for (const Case& k : cases) {
    Surface s;
    s.dc->setLineWidth(4);
    s.dc->setLineJoin(k.join);
    s.dc->drawLines(bend, 3);
    const Pixels black = s.Black();
    EXPECT_EQ(black.count({9, 2}), k.corner ? 1u : 0u) << k.join;
    EXPECT_EQ(black.count({9, 3}), k.nearCorner ? 1u : 0u) << k.join;
    EXPECT_EQ(black.count({8, 3}), 1u) << k.join;
    // Four counts of 0 or 1 add up to 4 only if all four pixels, spread over both arms, are
    // painted.
    EXPECT_EQ(black.count({0, 2}) + black.count({7, 5}) + black.count({6, 11}) + black.count({9, 11}), 4u);
    // These lie just outside: below the first arm, right of the second, and on the end point that
    // a butt cap excludes.
    EXPECT_EQ(black.count({0, 6}) + black.count({10, 5}) + black.count({8, 12}), 0u);

    Surface x;
    x.dc->setForeground(kWhite);
    x.dc->setFunction(BLT_SRC_XOR_DST);
    x.dc->setLineWidth(4);
    x.dc->setLineJoin(k.join);
    x.dc->drawLines(bend, 3);
    // Where the arms and the join overlap, a second pass would turn pixels back to white, and the
    // set would differ from the one drawn by copying.
    EXPECT_EQ(x.Black(), black) << k.join;
  }
}

// Dashes run along the line from the offset into the list; an odd list runs twice; double
// dashes paint the gaps in the background.
TEST(FXDCWindowTest, DashesOnThinAndWideLines) {
  struct Case {
    const char* what;
    FXLineStyle style;
    std::vector<FXchar> dashes;
    // Widths 0 and 1 both give a line one pixel thick. An offset of 1 into {2, 1} skips the first
    // pixel of the first dash, so one black pixel comes before the gap at x = 1.
    FXuint offset, width;
    Pixels black, red;
  } cases[] = {
      {"on-off", LINE_ONOFF_DASH, {2, 1}, 0, 0, {{0, 0}, {1, 0}, {3, 0}, {4, 0}, {6, 0}, {7, 0}, {9, 0}}, {}},
      {"from an offset", LINE_ONOFF_DASH, {2, 1}, 1, 1, {{0, 0}, {2, 0}, {3, 0}, {5, 0}, {6, 0}, {8, 0}, {9, 0}}, {}},
      {"odd list runs twice", LINE_ONOFF_DASH, {3}, 0, 0, {{0, 0}, {1, 0}, {2, 0}, {6, 0}, {7, 0}, {8, 0}}, {}},
      {"double", LINE_DOUBLE_DASH, {2, 1}, 0, 0, {{0, 0}, {1, 0}, {3, 0}, {4, 0}, {6, 0}, {7, 0}, {9, 0}},
       {{2, 0}, {5, 0}, {8, 0}}},
      {"wide", LINE_ONOFF_DASH, {2, 2}, 0, 3, [] {
         Pixels p = Rect(0, -1, 2, 3);
         for (const auto& q : Rect(4, -1, 2, 3)) p.insert(q);
         // The third dash would cover x 8 and 9, but a wide line with a butt cap ends before its
         // end point, so one column is left. Thin lines do paint x = 9.
         for (const auto& q : Rect(8, -1, 1, 3)) p.insert(q);
         // Width 3 around y = 0 covers rows -1 to 1. Row -1 is off the image and can never be read
         // back, so it is taken out of the expected set.
         Pixels inside;
         for (const auto& q : p)
           if (q.second >= 0) inside.insert(q);
         return inside;
       }(), {}},
  };
  for (const Case& k : cases) {
    Surface s;
    s.dc->setBackground(kRed);
    s.dc->setLineStyle(k.style);
    s.dc->setLineWidth(k.width);
    s.dc->setDashes(k.offset, k.dashes.data(), static_cast<FXuint>(k.dashes.size()));
    s.dc->drawLine(0, 0, 9, 0);
    EXPECT_EQ(s.Black(), k.black) << k.what;
    // For the on-off styles the red set is empty: the gaps keep what was there, although a
    // background colour is set.
    EXPECT_EQ(s.Of(kRed), k.red) << k.what;
  }
}

TEST(FXDCWindowTest, AWideEllipseIsARing) {
  Surface s;
  s.dc->setLineWidth(3);
  s.dc->drawEllipse(2, 2, 10, 10);
  const Pixels black = s.Black();
  // The centre is (7, 7) and the radius 5, so a pen of width 3 covers distances from 3.5 to 6.5.
  // These pixels are 4 to 6 away.
  for (auto p : std::initializer_list<std::pair<int, int>>{{7, 1}, {7, 2}, {7, 3}, {1, 7}, {13, 7}, {7, 13}})
    EXPECT_EQ(black.count(p), 1u) << p.first << "," << p.second;
  // The other side of both limits: distances 0 and 2 are in the hole, 7 and 8 are outside the
  // ring.
  for (auto p : std::initializer_list<std::pair<int, int>>{{7, 0}, {7, 5}, {7, 7}, {0, 7}, {15, 7}})
    EXPECT_EQ(black.count(p), 0u) << p.first << "," << p.second;
}

// A drawable whose handle is a node of the window tree, as a created window's is.
struct NodeDrawable : FXDrawable {
  NodeDrawable(FXApp* a, GrWindow* node, FXint w, FXint h) : FXDrawable(a, w, h) {
    // The handle is set directly in place of a create() call, because the node already exists. The
    // node belongs to the test, which deletes it itself.
    xid = reinterpret_cast<FXID>(node);
    visual = a->getDefaultVisual();
  }
};

void NoEvents(GrEvent*) {}

// On a window the device context draws through the node's own context, which leaves the children
// alone; unclipped, it paints over them, and clipped again it leaves them alone once more.
TEST(FXDCWindowTest, WindowsDrawAroundTheirChildrenUnlessUnclipped) {
  tabulon::test::EnsureFonts();
  tabulon::test::MemoryScreen screen(32, 32);
  GrSetEventSink(NoEvents);
  auto* parent = new GrWindow(GrGetRootWindow(), 4, 4, 20, 20, nullptr);
  // The child's position counts from the screen's origin, not from its parent: it covers (8, 8) to
  // (13, 13), which is why (10, 10) is read as the child's pixel.
  auto* child = new GrWindow(parent, 8, 8, 6, 6, nullptr);
  parent->Show();
  child->Show();
  NodeDrawable window(&tabulon::test::ToolkitApp(), parent, 20, 20);
  const auto rgb = [](int x, int y) { return grScreen.context->ReadPixel(x, y) & 0xFFFFFF; };
  {
    // The block ends the device context before the screen is checked and before another one is
    // opened on the same window.
    FXDCWindow dc(&window);
    dc.setForeground(kRed);
    dc.fillRectangle(0, 0, 20, 20);  // window coordinates: the screen's (4, 4) to (23, 23)
  }
  EXPECT_EQ(rgb(4, 4), kRed & 0xFFFFFF);
  EXPECT_EQ(rgb(23, 23), kRed & 0xFFFFFF);
  EXPECT_NE(rgb(3, 3), kRed & 0xFFFFFF);
  EXPECT_NE(rgb(10, 10), kRed & 0xFFFFFF);  // the child's
  {
    FXDCWindow dc(&window);
    // This has to come before the fill it is meant for; the blue then reaches (10, 10) inside the
    // child.
    dc.clipChildren(false);
    dc.setForeground(kBlue);
    dc.fillRectangle(0, 0, 20, 20);
    EXPECT_EQ(rgb(10, 10), kBlue & 0xFFFFFF);
    dc.clipChildren(true);
    dc.setForeground(kWhite);
    dc.fillRectangle(0, 0, 20, 20);
  }
  // The blue from the unclipped fill is still in the child after the white one, so clipping is in
  // force again, while (5, 5) in the parent did turn white.
  EXPECT_EQ(rgb(10, 10), kBlue & 0xFFFFFF);
  EXPECT_EQ(rgb(5, 5), kWhite & 0xFFFFFF);
  // The child goes before its parent, and the event sink is taken away after both.
  delete child;
  delete parent;
  GrSetEventSink(nullptr);
}

TEST(FXDCWindowTest, EndingGivesTheContextBack) {
  Surface s;
  s.dc->end();
  // The device context object outlives end(), and its destructor still runs when the surface goes,
  // so it has to cope with having no context.
  EXPECT_EQ(s.dc->context(), nullptr);
}

using FXDCWindowDeathTest = ::testing::Test;

TEST(FXDCWindowDeathTest, MisuseIsFatalWithTheOperationsName) {
  // In this style the test binary is started again for each death test, and the statement runs in
  // that new process, so the surfaces and images in the blocks are never built in this one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The expected text is a regular expression matched against the error output; its dots match any
  // character.
  EXPECT_DEATH(
      {
        Surface s;
        s.dc->end();
        s.dc->drawLine(0, 0, 1, 1);
      },
      "FXDCWindow::drawLine: DC not connected to drawable.");
  EXPECT_DEATH(
      {
        Surface s;
        s.dc->drawImage(nullptr, 0, 0);
      },
      "FXDCWindow::drawImage: illegal image specified.");
  // A stipple of 8 x 8 is accepted in the tests above; this one is 16 wide. It is created first,
  // so that its size is what is complained about.
  EXPECT_DEATH(
      {
        Surface s;
        FXBitmap wide(&tabulon::test::ToolkitApp(), nullptr, BITMAP_OWNED, 16, 8);
        wide.create();
        s.dc->setStipple(&wide);
      },
      "FXDCWindow::setStipple: illegal image size.");
  // create() is left out on purpose. The constructor already connects to the drawable, so it fails
  // there, under the name of begin.
  EXPECT_DEATH(
      {
        tabulon::test::ImageScreen screen;
        FXImage image(&tabulon::test::ToolkitApp(), nullptr, 0, 4, 4);
        FXDCWindow dc(&image);
      },
      "FXDCWindow::begin: drawable not created yet.");
}

}  // namespace
