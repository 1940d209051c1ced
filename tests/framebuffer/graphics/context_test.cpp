// The drawing contexts on memory images: pen rule, lines, clip and origin, stipples, colour
// models, blending, images and bitmaps, and the mended bounds of image and raw operations.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "framebuffer/graphics/context.h"
#include "framebuffer/graphics/image.h"
#include "framebuffer/graphics/screen.h"
#include "framebuffer/graphics/surfaces.h"

namespace {

using Factory = GrContextI* (*)(const GrImage&);

// An image of the given pixel size with its context; the screen's pixel size follows it so that
// further images made by the test match.
struct Canvas {
  // The context draws straight into this image's buffers, so the image must outlive the context.
  // Tests also read and write the buffers directly to check stored bytes instead of converted
  // colours.
  GrImage image;
  std::unique_ptr<GrContextI> c;
  // The global screen is set up before Init because a plain image takes its pixel size from it. A
  // second Canvas in the same test replaces these values, so images made afterwards follow the
  // later one.
  Canvas(Factory f, int32_t bytes, int32_t w, int32_t h, uint32_t flags = 0) {
    grScreen = GrScreen{};
    grScreen.bytesPerPixel = bytes;
    grScreen.createImageContext = f;
    image.Init(w, h, flags);
    c.reset(f(image));
  }
  ~Canvas() {
    // The context goes first, while the pixels it points at still exist.
    c.reset();
    image.Free();
  }
  // Goes through ReadPixel, so the colour to look for is the one read back after conversion to the
  // image's format, and positions are relative to the current origin. Pixels outside the clip read
  // as 0, so a test that narrowed the clip has to reset it before asking for black.
  std::set<std::pair<int, int>> Painted(uint32_t colour) {
    std::set<std::pair<int, int>> s;
    for (int y = 0; y < image.height; ++y)
      for (int x = 0; x < image.width; ++x)
        if (c->ReadPixel(x, y) == colour) s.insert({x, y});
    return s;
  }
  // Leaves its own state behind: a solid opaque stipple, the copy function and the given colour as
  // foreground. A test therefore sets its foreground, function or stipple again after each call.
  // Background, clip and origin stay as they were.
  void Clear(uint32_t colour) {
    GrRegion all;
    all.SetRect({0, 0, image.width, image.height});
    const uint8_t solid[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    c->SetStipple(solid, 0, 0, 0);
    c->SetFunction(kGrCopy);
    c->SetForeground(colour);
    c->FillRegion(all);
  }
};

constexpr uint32_t kWhite = 0xFFFFFF;

using Pixels = std::set<std::pair<int, int>>;

// The same pixels must come out whichever end is given first. For (0,0) to (3,1) the exact heights
// at x = 1 and x = 2 are 1/3 and 2/3, which round to 0 and 1, so the step falls between those two
// columns.
TEST(ContextTest, LinesWalkFromTheTopEnd) {
  struct Case {
    const char* what;
    int x1, y1, x2, y2;
    Pixels expect;
  } cases[] = {
      {"a point", 2, 2, 2, 2, {{2, 2}}},
      {"shallow", 0, 0, 3, 1, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
      {"shallow, ends swapped", 3, 1, 0, 0, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
      {"steep", 0, 0, 1, 3, {{0, 0}, {0, 1}, {1, 2}, {1, 3}}},
      {"horizontal", 1, 4, 5, 4, {{1, 4}, {2, 4}, {3, 4}, {4, 4}, {5, 4}}},
      {"vertical", 6, 5, 6, 2, {{6, 2}, {6, 3}, {6, 4}, {6, 5}}},
  };
  for (const Case& k : cases) {
    Canvas cv(GrCreateImageContext32, 4, 8, 8);
    cv.Clear(kWhite);
    cv.c->SetForeground(0);
    cv.c->DrawLine(k.x1, k.y1, k.x2, k.y2);
    EXPECT_EQ(cv.Painted(0), k.expect) << k.what;
  }
}

// Inversion is its own inverse, so a pixel touched an even number of times returns to its old
// value. Line, region and arc overlap, yet two identical passes make every count even, provided
// each operation covers the same pixels both times and whole pixels are inverted.
TEST(ContextTest, InvertingTwiceRestoresEveryFormat) {
  struct Case {
    Factory f;
    int32_t bytes;
  } cases[] = {{GrCreateImageContext15, 2}, {GrCreateImageContext16, 2}, {GrCreateImageContext24, 3},
               {GrCreateImageContext32, 4}, {GrCreateImageContext8, 1},  {GrCreateImageContext4, 1}};
  for (const Case& k : cases) {
    Canvas cv(k.f, k.bytes, 13, 9);
    cv.Clear(0x336699);
    // Rows are taken as 13 pixels with no padding between them.
    std::vector<uint8_t> before(cv.image.pixels, cv.image.pixels + 13 * 9 * k.bytes);
    // Function 7 complements the stored pixel and pays no heed to the foreground; the colour set
    // next is there to show that.
    cv.c->SetFunction(7);
    cv.c->SetForeground(0x123456);
    GrRegion r;
    r.SetRect({1, 1, 12, 8});
    for (int pass = 0; pass < 2; ++pass) {
      cv.c->DrawLine(0, 0, 12, 5);
      cv.c->FillRegion(r);
      // A sweep of 23040 is the full circle, so angles count in 1/64 of a degree.
      cv.c->FillArc(0, 0, 12, 8, 0, 23040);
    }
    // Raw bytes are compared because reading colours back would hide bits that the conversion
    // drops, such as the top bit of a 5-5-5 pixel.
    EXPECT_EQ(std::vector<uint8_t>(cv.image.pixels, cv.image.pixels + 13 * 9 * k.bytes), before) << k.bytes;
  }
}

TEST(ContextTest, ClipAndOrigin) {
  Canvas cv(GrCreateImageContext16, 2, 20, 20);
  GrRegion big, out;
  big.SetRect({-10, -10, 100, 100});
  cv.c->SetClipRegion(big);
  GrRect box;
  cv.c->GetClipBox(box);
  // A clip larger than the surface is cut to the surface's 20 by 20 pixels.
  EXPECT_EQ((std::vector<int>{box.x0, box.y0, box.x1, box.y1}), (std::vector<int>{0, 0, 20, 20}));

  GrRegion small;
  small.SetRect({2, 3, 6, 8});
  cv.c->SetClipRegion(small);
  cv.c->SetOrigin(5, 7);
  cv.c->GetClipRegion(out);
  out.GetBounds(box);
  // Moving the origin leaves the clip in place on the surface and changes only how it is reported:
  // 2 - 5 = -3, 3 - 7 = -4, 6 - 5 = 1 and 8 - 7 = 1.
  EXPECT_EQ((std::vector<int>{box.x0, box.y0, box.x1, box.y1}), (std::vector<int>{-3, -4, 1, 1}));
  GrRegion none;
  cv.c->SetClipRegion(none);
  cv.c->GetClipBox(box);
  // An empty clip gives an empty box at the surface's corner, which is (-5, -7) seen from the
  // origin (5, 7).
  EXPECT_EQ((std::vector<int>{box.x0, box.y0, box.x1, box.y1}), (std::vector<int>{-5, -7, -5, -7}));
  EXPECT_EQ(cv.c->ReadPixel(0, 0), 0u) << "outside the clip";

  // A base origin and bounds let an image context stand in for a window.
  cv.c->ResetClip();
  // The base origin is added to drawing positions but left out of what GetOrigin reports, so the
  // caller sees its window as starting at (0, 0).
  cv.c->SetBaseOrigin(10, 12);
  cv.c->SetOrigin(0, 0);
  int32_t ox, oy;
  cv.c->GetOrigin(ox, oy);
  EXPECT_EQ(ox, 0);
  cv.c->SetForeground(0xFF);
  cv.c->DrawPoint(0, 0);
  // Rows are 20 pixels of 2 bytes, 40 bytes in all, so the point drawn at (0, 0) lies in row 12,
  // column 10. Red is the low byte of a toolkit colour and the top five bits of a 5-6-5 pixel.
  EXPECT_EQ(GrSurface16::Get(cv.image.pixels + 12 * 40, 10), 0xF800);
  GrRegion window;
  window.SetRect({0, 0, 4, 4});
  cv.c->SetBounds(window);
  cv.c->SetClipRegion(big);
  // With bounds set, resetting the clip goes back to those bounds and not to the whole image.
  cv.c->ResetClip();
  cv.c->GetClipBox(box);
  EXPECT_EQ((std::vector<int>{box.x0, box.y0, box.x1, box.y1}), (std::vector<int>{0, 0, 4, 4}));
  // Bounds reaching past the image are cut to it.
  window.SetRect({0, 0, 50, 50});
  cv.c->SetBounds(window);
  cv.c->GetClipBox(box);
  // From the base origin (10, 12) the 20 by 20 image has 10 columns and 8 rows left. The clip is
  // not set again in between, so SetBounds itself has to renew it.
  EXPECT_EQ((std::vector<int>{box.x0, box.y0, box.x1, box.y1}), (std::vector<int>{0, 0, 10, 8}));
}

TEST(ContextTest, StipplesAndTheTransparentFlag) {
  // The lowest bit is the leftmost pixel: 0x55 sets the even columns and 0xAA the odd ones, so a
  // pixel is set where x + y is even.
  const uint8_t checker[8] = {0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA};
  const uint8_t column[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  Canvas cv(GrCreateImageContext32, 4, 24, 4);
  GrRegion r;
  r.SetRect({0, 0, 24, 4});
  cv.Clear(0x00FF00);
  cv.c->SetForeground(0);
  cv.c->SetBackground(kWhite);
  // With the last argument 0, clear stipple bits are painted in the background colour; with 1, as
  // in the next case, they leave the pixel untouched.
  cv.c->SetStipple(checker, 0, 0, 0);
  cv.c->FillRegion(r);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 24; ++x) EXPECT_EQ(cv.c->ReadPixel(x, y), (x + y) % 2 ? kWhite : 0u) << x << "," << y;
  cv.Clear(0x00FF00);
  cv.c->SetForeground(0);
  cv.c->SetStipple(checker, 0, 0, 1);
  cv.c->FillRegion(r);
  for (int x = 0; x < 24; ++x) EXPECT_EQ(cv.c->ReadPixel(x, 1), x % 2 ? 0u : 0x00FF00u) << x;
  cv.Clear(kWhite);
  cv.c->SetForeground(0);
  // The x offset shifts the 8-pixel pattern to the right, so bit 0 lands on columns 3, 11 and 19.
  cv.c->SetStipple(column, 3, 0, 1);
  cv.c->FillRegion(r);
  Pixels expect;
  for (int y = 0; y < 4; ++y)
    for (int x : {3, 11, 19}) expect.insert({x, y});
  EXPECT_EQ(cv.Painted(0), expect);
}

TEST(ContextTest, ColourModels) {
  // Toolkit colours hold red in the low byte, then green, then blue. Reading back 5-6-5 white
  // gives 31 << 3 = 0xF8 for red and blue and 63 << 2 = 0xFC for green, since the low bits are not
  // filled in.
  struct Case {
    const char* what;
    Factory f;
    int32_t bytes;
    uint32_t colour;
    uint32_t stored;  // pixel value
    uint32_t back;    // colour read back
  } cases[] = {
      {"5-6-5 white", GrCreateImageContext16, 2, kWhite, 0xFFFF, 0xF8FCF8},
      {"5-5-5 white", GrCreateImageContext15, 2, kWhite, 0x7FFF, 0xF8F8F8},
      {"5-6-5 red", GrCreateImageContext16, 2, 0xFF, 0xF800, 0xF8},
      {"5-5-5 red", GrCreateImageContext15, 2, 0xFF, 0x7C00, 0xF8},
      {"24 bits", GrCreateImageContext24, 3, 0xFF336699, 0x996633, 0x336699},
      {"32 bits drops alpha", GrCreateImageContext32, 4, 0xFF336699, 0x996633, 0x336699},
      {"alpha image keeps the top byte", GrCreateAlphaImageContext, 4, 0x80336699, 0x80336699, 0x80336699},
      {"cube black", GrCreateImageContext8, 1, 0, 20, 0},
      {"cube white", GrCreateImageContext8, 1, kWhite, 235, kWhite},
      {"cube red", GrCreateImageContext8, 1, 0xFF, 25, 0xFF},
      {"cube level 0", GrCreateImageContext8, 1, 0x191919, 20, 0},
      {"cube level 1", GrCreateImageContext8, 1, 0x1A1A1A, 63, 0x333333},
      {"vga red", GrCreateImageContext4, 1, 0xFF, 4, 0xAA},
      {"vga blue", GrCreateImageContext4, 1, 0xFF0000, 1, 0xAA0000},
      {"vga yellow", GrCreateImageContext4, 1, 0x00FFFF, 14, 0x55FFFF},
      {"vga grey", GrCreateImageContext4, 1, 0x808080, 7, 0xAAAAAA},
      {"vga white", GrCreateImageContext4, 1, kWhite, 15, kWhite},
  };
  // Cube colours have six levels 51 apart, starting at index 20. Grey at level n is 20 + 43n, so
  // white is 20 + 5 * 43 = 235. The switch from level 0 to 1 falls between 25 (0x19) and 26
  // (0x1A). For the sixteen colours, 0x80 is 42 away from 0xAA and 43 away from 0x55, hence entry
  // 7.
  for (const Case& k : cases) {
    Canvas cv(k.f, k.bytes, 2, 1, k.f == GrCreateAlphaImageContext ? uint32_t{GrImageAlpha} : 0u);
    cv.c->SetForeground(k.colour);
    cv.c->DrawPoint(0, 0);
    // Starts at zero because formats of under four bytes fill only the low end. The comparison
    // counts on a little-endian machine.
    uint32_t v = 0;
    std::memcpy(&v, cv.image.pixels, k.bytes);
    EXPECT_EQ(v, k.stored) << k.what;
    EXPECT_EQ(cv.c->ReadPixel(0, 0), k.back) << k.what;
  }
  // A new context paints its background (255) white and its foreground (0) black.
  Canvas cube(GrCreateImageContext8, 1, 8, 1);
  GrBitmap bm;
  bm.Init(8, 1);
  // Bit 0 paints the foreground at x = 0, and the seven clear bits paint the background.
  const uint8_t first = 0x01;
  bm.SetBits(&first);
  cube.c->DrawBitmap(0, 0, bm);
  // The initial colours are the raw indexes 0 and 255, unlike the 20 and 235 that a set black or
  // white turns into. Both pairs must read back as black and white.
  EXPECT_EQ(cube.image.pixels[0], 0);
  EXPECT_EQ(cube.image.pixels[1], 255);
  EXPECT_EQ(cube.c->ReadPixel(0, 0), 0u);
  EXPECT_EQ(cube.c->ReadPixel(1, 0), kWhite);
  bm.Free();
}

TEST(ContextTest, SixteenColourInversionStaysWithinTheSixteenColours) {
  Canvas cv(GrCreateImageContext4, 1, 16, 2);
  for (int i = 0; i < 16; ++i) cv.image.pixels[i] = static_cast<uint8_t>(i);
  // This is the first pixel of the second row. Inverting works on the low four bits and clears the
  // rest, so 255 acts like 15 and becomes 0, while index i becomes 15 - i.
  cv.image.pixels[16] = 255;  // the initial background index
  cv.c->SetFunction(7);
  GrRegion r;
  r.SetRect({0, 0, 16, 2});
  cv.c->FillRegion(r);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(cv.image.pixels[i], 15 - i);
  EXPECT_EQ(cv.image.pixels[16], 0);
}

// Dithered loads: fixed checkerboards of the two nearest colours.
TEST(ContextTest, DitheredLoads) {
  // Loads a 4 by 2 image of one colour and returns what is read back, row by row. A single source
  // colour means that differences between the results come from the pixel's position.
  auto load = [](Factory f, int32_t bytes, uint8_t r, uint8_t g, uint8_t b, uint32_t flags) {
    Canvas cv(f, bytes, 4, 2, flags);
    std::vector<uint8_t> src;
    for (int i = 0; i < 8; ++i) src.insert(src.end(), {r, g, b, 255});
    cv.c->LoadPixels(src.data(), 4);
    std::vector<uint32_t> back;
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 4; ++x) back.push_back(cv.c->ReadPixel(x, y));
    return back;
  };
  auto rgb = [](uint32_t r, uint32_t g, uint32_t b) { return r | g << 8 | b << 16; };
  // 127 lies between the levels 120 and 128 for red and blue, and between 124 and 128 for green.
  // The channels switch separately, which is why mixed colours such as (128, 124, 128) turn up.
  EXPECT_EQ(load(GrCreateImageContext16, 2, 127, 127, 127, 0),
            (std::vector<uint32_t>{rgb(120, 124, 120), rgb(128, 128, 128), rgb(128, 124, 128), rgb(120, 128, 120),
                                   rgb(128, 128, 128), rgb(128, 124, 128), rgb(120, 128, 120), rgb(128, 124, 128)}));
  // Exact loading truncates: 127 >> 3 << 3 = 120 and 127 >> 2 << 2 = 124 at every position.
  EXPECT_EQ(load(GrCreateImageContext16, 2, 127, 127, 127, GrImageExact), std::vector<uint32_t>(8, rgb(120, 124, 120)));
  // Full white is already the top level, so dithering has no higher neighbour to mix in.
  EXPECT_EQ(load(GrCreateImageContext16, 2, 255, 255, 255, 0), std::vector<uint32_t>(8, rgb(248, 252, 248)));
  const uint32_t g102 = rgb(102, 102, 102), g153 = rgb(153, 153, 153);
  // The cube levels around 127 are 102 and 153; the higher one goes where x + y is odd.
  EXPECT_EQ(load(GrCreateImageContext8, 1, 127, 127, 127, 0),
            (std::vector<uint32_t>{g102, g153, g102, g153, g153, g102, g153, g102}));
  const uint32_t v7 = 0xAAAAAA, v8 = 0x555555;
  EXPECT_EQ(load(GrCreateImageContext4, 1, 128, 128, 128, 0), (std::vector<uint32_t>{v7, v8, v7, v8, v8, v7, v8, v7}));
  EXPECT_EQ(load(GrCreateImageContext4, 1, 255, 0, 0, 0), std::vector<uint32_t>(8, 0xAA));
}

TEST(ContextTest, LoadAndStorePixels) {
  // Alpha images keep the colour multiplied by alpha.
  Canvas a(GrCreateAlphaImageContext, 4, 3, 1, GrImageAlpha);
  // Three pixels of red, green, blue and alpha: opaque white, fully clear, and half opaque.
  const uint8_t src[] = {255, 255, 255, 255, 10, 20, 30, 0, 255, 128, 1, 128};
  a.c->LoadPixels(src, 4);
  // An opacity mask (no pixel buffer) loads its alpha and draws nothing.
  Canvas mask(GrCreateAlphaImageContext, 4, 3, 1, GrImageAlpha | GrImageNoBuffer);
  mask.c->LoadPixels(src, 4);
  EXPECT_EQ(std::vector<uint8_t>(mask.image.alpha, mask.image.alpha + 3), (std::vector<uint8_t>{255, 0, 128}));
  GrRegion all;
  all.SetRect({0, 0, 3, 1});
  mask.c->FillRegion(all);
  mask.c->DrawLine(0, 0, 2, 0);
  EXPECT_EQ(a.image.pixels[0], 0xFE);
  // The product is shifted by 8 rather than divided by 255, so opaque white is stored as 255 * 255
  // >> 8 = 254. The last pixel gives 255 * 128 >> 8 = 127, 128 * 128 >> 8 = 64 and 0. Alpha images
  // hold red first and leave the fourth byte 0, as opacity has its own buffer.
  EXPECT_EQ(std::vector<uint8_t>(a.image.pixels, a.image.pixels + 12),
            (std::vector<uint8_t>{0xFE, 0xFE, 0xFE, 0, 0, 0, 0, 0, 127, 64, 0, 0}));
  EXPECT_EQ(std::vector<uint8_t>(a.image.alpha, a.image.alpha + 3), (std::vector<uint8_t>{255, 0, 128}));
  // 24 bits: without an alpha buffer the fourth byte is not read.
  Canvas c(GrCreateImageContext24, 3, 1, 1);
  const uint8_t one[] = {255, 128, 1, 77};
  c.c->LoadPixels(one, 4);
  // A 24-bit pixel is stored blue first, the reverse of the source order.
  EXPECT_EQ(std::vector<uint8_t>(c.image.pixels, c.image.pixels + 3), (std::vector<uint8_t>{1, 128, 255}));
  // Storing with a step of 3 writes three bytes a pixel and nothing more.
  Canvas s(GrCreateImageContext16, 2, 3, 2);
  s.Clear(kWhite);
  // Six pixels take 18 bytes; the last four are guard bytes that must keep their value.
  std::vector<uint8_t> out(3 * 6 + 4, 0xAB);
  s.c->StorePixels(out.data(), 3);
  for (int i = 0; i < 18; ++i) EXPECT_EQ(out[i], i % 3 == 1 ? 0xFC : 0xF8) << i;
  for (int i = 18; i < 22; ++i) EXPECT_EQ(out[i], 0xAB) << i;
}

TEST(ContextTest, BlendingClampsAndFollowsItsOptions) {
  // Foreground green at opacity 128 over (200, 100, 50).
  Canvas cv(GrCreateImageContext24, 3, 4, 1);
  cv.Clear(200 | 100 << 8 | 50 << 16);
  cv.c->SetForeground(0x00FF00);
  // Without an image the foreground is the source. Here the third option picks one opacity for the
  // whole rectangle, and the fourth is its value. The second makes no difference to the result at
  // 24 bits.
  cv.c->DrawImageAlpha({0, 0, 1, 1}, nullptr, 0, 0, GrAlphaOptions{1, 0, 1, 128});
  cv.c->DrawImageAlpha({1, 0, 2, 1}, nullptr, 0, 0, GrAlphaOptions{1, 1, 1, 128});
  // Worked in stored order, blue first: 50 * 127 >> 8 = 24, then (255 * 128 >> 8) + (100 * 127 >>
  // 8) = 127 + 49 = 176, then 200 * 127 >> 8 = 99.
  EXPECT_EQ(std::vector<uint8_t>(cv.image.pixels, cv.image.pixels + 6), (std::vector<uint8_t>{24, 176, 99, 24, 176, 99}));
  // Uniform opacity 0: the background, or nothing with the transparent option.
  cv.c->SetBackground(0x0000FF);
  cv.c->DrawImageAlpha({2, 0, 3, 1}, nullptr, 0, 0, GrAlphaOptions{0, 0, 1, 0});
  cv.c->DrawImageAlpha({3, 0, 4, 1}, nullptr, 0, 0, GrAlphaOptions{1, 0, 1, 0});
  EXPECT_EQ(cv.c->ReadPixel(2, 0), 0xFFu);
  EXPECT_EQ(cv.c->ReadPixel(3, 0), 200u | 100 << 8 | 50 << 16);
  // A source word that is not premultiplied (drawn into an alpha image) would pass 255.
  Canvas src(GrCreateAlphaImageContext, 4, 1, 1, GrImageAlpha);
  src.c->SetForeground(kWhite);
  src.c->DrawPoint(0, 0);
  // Lowering the alpha behind the context's back leaves the colour at 255. Over white the sum is
  // 255 + (255 * 127 >> 8) = 381, which has to be held at 255 and not carry into the next channel.
  src.image.alpha[0] = 128;
  Canvas dst(GrCreateImageContext32, 4, 1, 1);
  dst.Clear(kWhite);
  dst.c->DrawImage({0, 0, 1, 1}, src.image, 0, 0);
  EXPECT_EQ(dst.c->ReadPixel(0, 0), kWhite);
  // An image without the alpha flag is not blended.
  Canvas plain(GrCreateImageContext32, 4, 1, 1);
  // The call draws nothing at all, even at opacity 255, so the white pixel remains.
  dst.c->DrawImageAlpha({0, 0, 1, 1}, &plain.image, 0, 0, GrAlphaOptions{0, 0, 1, 255});
  EXPECT_EQ(dst.c->ReadPixel(0, 0), kWhite);
}

TEST(ContextTest, ArcsAndPolygonsOfTheDocumentedBoxes) {
  Canvas cv(GrCreateImageContext32, 4, 16, 16);
  // Gives each shape a fresh white canvas and returns the black pixels, so results can be compared
  // as sets.
  auto draw = [&](auto op) {
    cv.Clear(kWhite);
    cv.c->SetForeground(0);
    op(*cv.c);
    return cv.Painted(0);
  };
  Pixels circle = draw([](GrContext& c) { c.DrawArc(0, 0, 10, 10, 0, 23040); });
  Pixels top;
  int minX = 99, maxX = -1, minY = 99, maxY = -1;
  for (auto [x, y] : circle) {
    minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
    if (y == 0) top.insert({x, y});
  }
  // The outline reaches both 0 and 10, so a box of width 10 spans 11 columns.
  EXPECT_EQ((std::vector<int>{minX, maxX, minY, maxY}), (std::vector<int>{0, 10, 0, 10}));
  EXPECT_EQ(top, (Pixels{{3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}}));
  // Angles start at three o'clock and grow anticlockwise, so a positive quarter is the upper
  // right; a negative sweep runs the other way into the lower right.
  Pixels quarter = draw([](GrContext& c) { c.DrawArc(0, 0, 10, 10, 0, 5760); });
  Pixels expect;
  for (auto [x, y] : circle)
    if (x >= 5 && y <= 5) expect.insert({x, y});
  EXPECT_EQ(quarter, expect);
  Pixels bottomRight = draw([](GrContext& c) { c.DrawArc(0, 0, 10, 10, 0, -5760); });
  expect.clear();
  for (auto [x, y] : circle)
    if (x >= 5 && y >= 5) expect.insert({x, y});
  EXPECT_EQ(bottomRight, expect);
  // A full sweep gives the same outline wherever it starts.
  EXPECT_EQ(draw([](GrContext& c) { c.DrawArc(0, 0, 10, 10, 3000, 23040); }), circle);

  Pixels pie = draw([](GrContext& c) { c.FillArc(0, 0, 10, 10, 0, 23040); });
  EXPECT_EQ(pie.size(), 69u);
  // Pixels in rows 1 to 9, centred on column 5: a run of 5 covers columns 3 to 7. They add up to
  // the 69 checked above.
  const int runs[] = {5, 7, 9, 9, 9, 9, 9, 7, 5};
  for (int row = 1; row <= 9; ++row) {
    int n = runs[row - 1];
    for (int x = 0; x < 16; ++x) EXPECT_EQ(pie.count({x, row}) == 1, x >= 5 - n / 2 && x <= 5 + n / 2) << x << "," << row;
  }
  for (auto p : pie) EXPECT_EQ(circle.count(p), 0u) << "the pie lies inside the outline";
  // A box one pixel wide has no interior between its outlines, so the pie is empty.
  EXPECT_TRUE(draw([](GrContext& c) { c.FillArc(0, 0, 1, 10, 0, 23040); }).empty());
  EXPECT_EQ(draw([](GrContext& c) { c.DrawArc(3, 0, 0, 10, 0, 23040); }).size(), 1u);
  EXPECT_EQ(draw([](GrContext& c) { c.DrawArc(3, 0, 0, 9, 0, 23040); }).size(), 2u);

  const GrPoint16 square[] = {{0, 0}, {4, 0}, {4, 4}, {0, 4}};
  const GrPoint16 tri[] = {{0, 0}, {6, 6}, {0, 6}};
  // Right and bottom edges are left out, so corners at 0 and 4 enclose 4 by 4 pixels.
  EXPECT_EQ(draw([&](GrContext& c) { c.FillPolygon(square, 4); }).size(), 16u);
  Pixels t = draw([&](GrContext& c) { c.FillPolygon(tri, 3); });
  expect.clear();
  // On row y the slanted edge passes through x = y and that pixel is left out, giving columns 0 to
  // y - 1. Row 0 is thus empty, and row 6 is the excluded bottom edge.
  for (int y = 1; y <= 5; ++y)
    for (int x = 0; x < y; ++x) expect.insert({x, y});
  EXPECT_EQ(t, expect);
  // Two points enclose nothing, so the fill must return without drawing.
  EXPECT_TRUE(draw([&](GrContext& c) { c.FillPolygon(tri, 2); }).empty());
}

TEST(ContextTest, BitmapsAndMaskedImages) {
  Canvas cv(GrCreateImageContext32, 4, 10, 4);
  cv.Clear(0x00FF00);
  GrBitmap bm;
  bm.Init(8, 1);
  const uint8_t one = 0x01;
  bm.SetBits(&one);
  const uint8_t none[8] = {};
  // An empty transparent stipple and the inverting function would show at once if DrawBitmap
  // honoured them; it must paint plain foreground and background regardless.
  cv.c->SetStipple(none, 0, 0, 1);
  cv.c->SetFunction(7);
  cv.c->SetForeground(0);
  cv.c->SetBackground(kWhite);
  cv.c->DrawBitmap(1, 0, bm);
  EXPECT_EQ(cv.c->ReadPixel(1, 0), 0u);
  for (int x = 2; x < 9; ++x) EXPECT_EQ(cv.c->ReadPixel(x, 0), kWhite);
  EXPECT_EQ(cv.c->ReadPixel(9, 0), 0x00FF00u);
  const uint8_t all[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  cv.c->SetStipple(all, 0, 0, 0);
  // The stippled form does obey the function. Set bits invert the pixel, turning 0x00FF00 into
  // 0xFF00FF, and clear bits leave it as it was.
  cv.c->DrawBitmapStippled(1, 1, bm);
  EXPECT_EQ(cv.c->ReadPixel(1, 1), 0xFF00FFu) << "inverted";
  EXPECT_EQ(cv.c->ReadPixel(2, 1), 0x00FF00u) << "left alone";
  bm.Free();

  GrImage img;
  img.Init(2, 2, 0);
  GrBitmap mask, wide;
  mask.Init(2, 2);
  wide.Init(3, 2);
  const uint8_t bits[] = {0x01, 0x02};
  mask.SetBits(bits);
  wide.SetBits(bits);
  cv.c->SetFunction(kGrCopy);
  cv.c->DrawImageMasked({0, 2, 2, 4}, img, wide, 0, 0);
  EXPECT_EQ(cv.c->ReadPixel(0, 2), 0x00FF00u) << "a mask of another size draws nothing";
  // The mask's rows 0x01 and 0x02 select (0, 0) and (1, 1), which land at (0, 2) and (1, 3).
  cv.c->DrawImageMasked({0, 2, 2, 4}, img, mask, 0, 0);
  const Pixels masked{{1, 0}, {0, 2}, {1, 3}};  // the bitmap's pixel and the two mask bits
  EXPECT_EQ(cv.Painted(0), masked);
  img.Free();
  mask.Free();
  wide.Free();
}

// Image operations whose source reaches past the image, and raw operations near the surface's
// edges (a cursor near the last line), stay inside both buffers; the sanitizer judges the reads.
TEST(ContextTest, ImageOperationsStayInsideTheirBuffers) {
  Canvas cv(GrCreateImageContext32, 4, 16, 8);
  cv.Clear(kWhite);
  GrImage img;
  img.Init(4, 4, 0);
  std::memset(img.pixels, 0, 64);
  cv.c->DrawImage({0, 0, 10, 10}, img, 2, 1);  // 2 columns and 3 rows of source
  EXPECT_EQ(cv.Painted(0).size(), 6u);
  cv.Clear(kWhite);
  cv.c->DrawImage({5, 5, 9, 9}, img, -2, -1);  // the source starts before the image
  // Source x = -2 belongs to column 5, so image column 0 falls on column 7; likewise image row 0
  // falls on row 6. The third matching row would be 8, below the surface.
  EXPECT_EQ(cv.Painted(0), (Pixels{{7, 6}, {8, 6}, {7, 7}, {8, 7}}));
  cv.Clear(kWhite);
  cv.c->BlitRaw({14, 6, 46, 38}, img, 0, 0);  // past the right and bottom edges
  EXPECT_EQ(cv.Painted(0), (Pixels{{14, 6}, {15, 6}, {14, 7}, {15, 7}}));
  GrImage save;
  save.Init(4, 4, 0);
  cv.c->ReadRaw({13, 6, 17, 10}, save, 0, 0);  // a save area below the last line
  // Here the save image is the limit: starting at (2, 2), it has room for just 2 by 2 of the 4 by
  // 4 pixels.
  cv.c->ReadRaw({0, 0, 4, 4}, save, 2, 2);
  cv.c->ReadImage({0, 0, 8, 8}, save, 1, 1);
  // With the source at (-3, -3), the image's first pixel belongs at (3, 3), so the screen's pixel
  // (0, 0) must stay white.
  cv.c->BlitRaw({0, 0, 4, 4}, save, -3, -3);
  GrImage small;
  small.Init(1, 1, 0);
  cv.c->ReadImage({0, 0, 8, 8}, small, 0, 0);
  EXPECT_EQ(small.pixels[0], 0xFF) << "a negative source position moves the blit, not the read";
  save.Free();
  small.Free();
  img.Free();
}

TEST(ImageTest, BuffersFollowTheFlags) {
  grScreen = GrScreen{};
  grScreen.bytesPerPixel = 2;
  GrImage a;
  a.Init(3, 2, GrImageAlpha);
  EXPECT_EQ(a.flags, 0x10008u);
  EXPECT_NE(a.pixels, nullptr);
  EXPECT_NE(a.alpha, nullptr);
  // Alpha images use four bytes a pixel even when the screen uses two.
  EXPECT_EQ(a.PixelBytes(), 4);
  a.SetFlags(0xFFFFFFFF);
  // Of all the bits offered, just 0x04 and 0x10 are added. The bits that decided which buffers
  // exist cannot change after Init, or the flags would no longer match the memory.
  EXPECT_EQ(a.flags, 0x1001Cu);
  a.Free();
  GrImage b;
  // Bit 0x20 on top of the alpha bit 0x08 leaves out the pixel buffer and keeps the opacity.
  b.Init(3, 2, 0x28);
  EXPECT_EQ(b.pixels, nullptr);
  EXPECT_NE(b.alpha, nullptr);
  b.Free();
  GrImage c;
  c.Init(0, 5, 0x08);
  EXPECT_EQ(c.pixels, nullptr);
  EXPECT_EQ(c.alpha, nullptr);
  GrBitmap bm;
  bm.Init(9, 2);
  // Nine pixels at eight to a byte round up to two bytes a row.
  EXPECT_EQ(bm.RowBytes(), 2);
  const uint8_t rows[] = {1, 2, 3, 4};
  bm.SetBits(rows);
  EXPECT_EQ(std::vector<uint8_t>(bm.bits, bm.bits + 4), std::vector<uint8_t>(rows, rows + 4));
  bm.Free();
}

}  // namespace

namespace {

// Solid and inverted 24-bit runs at every start alignment touch exactly their bytes.
TEST(ContextTest, TwentyFourBitRunsTouchOnlyTheirBytes) {
  // Four starts suffice: byte offsets 0, 3, 6 and 9 give the remainders 0, 3, 2 and 1 modulo 4.
  for (int32_t start = 0; start < 4; ++start) {
    for (int32_t n = 1; n <= 8; ++n) {
      Canvas cv(GrCreateImageContext24, 3, 16, 1);
      std::memset(cv.image.pixels, 0xEE, 48);
      cv.c->SetForeground(0x336699);  // red 0x99, green 0x66, blue 0x33
      GrRegion r;
      r.SetRect({start, 0, start + n, 1});
      cv.c->FillRegion(r);
      for (int32_t i = 0; i < 48; ++i) {
        int32_t px = i / 3;
        uint8_t expect = px >= start && px < start + n ? std::array<uint8_t, 3>{0x33, 0x66, 0x99}[i % 3] : 0xEE;
        ASSERT_EQ(cv.image.pixels[i], expect) << "start " << start << " length " << n << " byte " << i;
      }
      cv.c->SetFunction(7);
      cv.c->FillRegion(r);
      for (int32_t i = 0; i < 48; ++i) {
        int32_t px = i / 3;
        // These are the complements of the stored bytes: 0x33 becomes 0xCC, 0x66 becomes 0x99 and
        // 0x99 becomes 0x66.
        uint8_t expect = px >= start && px < start + n ? std::array<uint8_t, 3>{0xCC, 0x99, 0x66}[i % 3] : 0xEE;
        ASSERT_EQ(cv.image.pixels[i], expect) << "inverted, start " << start << " length " << n << " byte " << i;
      }
    }
  }
}

// Solid 16-bit runs touch exactly their bytes, for colours whose two bytes differ (written as
// words) and are equal (written as bytes), at every start, length and row address alignment.
TEST(ContextTest, SixteenBitRunsTouchOnlyTheirBytes) {
  struct Colour {
    uint32_t toolkit;
    uint16_t pixel;  // 5-6-5
  } colours[] = {{0x336699, 0x9B26}, {0xFFFFFF, 0xFFFF}, {0x000000, 0x0000}};
  for (const Colour& colour : colours) {
    // For 0x336699, red 0x99 >> 3 = 19, green 0x66 >> 2 = 25 and blue 0x33 >> 3 = 6, and 19 << 11
    // | 25 << 5 | 6 = 0x9B26.
    ASSERT_EQ(GrColors16::ToPixel(colour.toolkit), colour.pixel);
    for (int32_t start = 0; start < 8; ++start) {
      for (int32_t n = 1; n <= 40; ++n) {
        Canvas cv(GrCreateImageContext16, 2, 64, 1);
        std::memset(cv.image.pixels, 0xEE, 128);
        cv.c->SetForeground(colour.toolkit);
        GrRegion r;
        r.SetRect({start, 0, start + n, 1});
        cv.c->FillRegion(r);
        for (int32_t x = 0; x < 64; ++x) {
          const uint16_t expect = x >= start && x < start + n ? colour.pixel : 0xEEEE;
          ASSERT_EQ(GrSurface16::Get(cv.image.pixels, x), expect)
              << "colour " << colour.toolkit << " start " << start << " length " << n << " pixel " << x;
        }
      }
    }
  }
  // A framebuffer row need not sit on an even address.
  for (size_t offset = 0; offset < 8; ++offset) {
    for (int32_t n = 0; n <= 40; ++n) {
      // The longest case ends at byte 7 + 2 + 80 = 89, which leaves guard bytes after the run.
      std::array<uint8_t, 100> row;
      row.fill(0xEE);
      GrSurface16::Fill(row.data() + offset, 1, n, 0xA1B2);
      for (size_t i = 0; i < row.size(); ++i) {
        // The fill starts at pixel 1, two bytes past the row address. A length of 0 makes the
        // range empty, so nothing may be written.
        const size_t first = offset + 2, end = first + 2 * static_cast<size_t>(n);
        const uint8_t expect = i >= first && i < end ? ((i - first) % 2 ? 0xA1 : 0xB2) : 0xEE;
        ASSERT_EQ(row[i], expect) << "offset " << offset << " length " << n << " byte " << i;
      }
    }
  }
}

TEST(ContextTest, ScreenContextsAnchorAtTheirWindow) {
  std::vector<uint8_t> fb(200 * 120 * 2, 0);
  grScreen = GrScreen{};
  grScreen.base = fb.data();
  grScreen.pitch = 400;
  grScreen.width = 200;
  grScreen.height = 120;
  grScreen.bytesPerPixel = 2;
  GrRegion window;
  window.SetRect({100, 50, 140, 80});
  std::unique_ptr<GrContext> c(GrCreateScreenContext15(window, 100, 50));
  c->SetForeground(0xFFFFFF);
  c->DrawPoint(0, 0);
  EXPECT_EQ(GrSurface16::Get(fb.data() + 50 * 400, 100), 0x7FFF);
  // Set to 1 beforehand so that the zeros below must come from GetOrigin. The window's position on
  // the screen stays hidden from the caller.
  int32_t ox = 1, oy = 1;
  c->GetOrigin(ox, oy);
  EXPECT_EQ(ox, 0);
  EXPECT_EQ(oy, 0);
  c->SetFunction(7);
  c->DrawPoint(0, 0);
  // Inversion covers all sixteen bits, including the top one that 5-5-5 colours do not use.
  EXPECT_EQ(GrSurface16::Get(fb.data() + 50 * 400, 100), 0x8000);
  EXPECT_EQ(c->ReadPixel(0, 0), 0u) << "0x8000 reads back as black";
  // A stipple with offsets (0, 0) starts at the window's corner.
  const uint8_t column[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  c->SetFunction(kGrCopy);
  c->SetStipple(column, 0, 0, 1);
  GrRegion row;
  row.SetRect({0, 2, 40, 3});
  c->FillRegion(row);
  // Column 100 is not a multiple of 8, so a pattern anchored to the screen would paint 104 and 112
  // instead of 100 and 108.
  for (int32_t x = 100; x < 140; ++x)
    EXPECT_EQ(GrSurface16::Get(fb.data() + 52 * 400, x), (x - 100) % 8 == 0 ? 0x7FFF : 0) << x;
  // Nothing outside the window, whatever is asked.
  GrRegion all;
  all.SetRect({-200, -200, 400, 400});
  c->SetStipple(std::array<uint8_t, 8>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}.data(), 0, 0, 0);
  c->FillRegion(all);
  for (int32_t y = 0; y < 120; ++y)
    for (int32_t x = 0; x < 200; ++x)
      if (x < 100 || x >= 140 || y < 50 || y >= 80) {
        ASSERT_EQ(GrSurface16::Get(fb.data() + y * 400, x), 0) << x << "," << y;
      }
  c.reset();
  // Without this the global would keep pointing at the local framebuffer after it is gone.
  grScreen = GrScreen{};
}

TEST(ContextTest, FillBlendedCoversTheBoundingRectangle) {
  Canvas cv(GrCreateImageContext32, 4, 12, 12);
  cv.Clear(kWhite);
  GrRegion none;
  cv.c->SetForeground(0);
  cv.c->FillBlended(none, 40);
  EXPECT_EQ(cv.Painted(kWhite).size(), 144u);
  GrRegion l;
  // The two rectangles form an L. Its bounding box, (2, 2) to (10, 10), is shaded as a whole,
  // including the notch the region does not cover.
  l.SetRect({2, 2, 4, 10});
  l.AddRect({2, 8, 10, 10});
  cv.c->FillBlended(l, 40);
  const uint32_t shade = 214 | 214 << 8 | 214 << 16;  // (255 * 215) >> 8
  Pixels square;
  for (int y = 2; y < 10; ++y)
    for (int x = 2; x < 10; ++x) square.insert({x, y});
  EXPECT_EQ(cv.Painted(shade), square);
}

TEST(ContextTest, StoredPaletteColoursLeaveTheLastFourthByte) {
  for (Factory f : {GrCreateImageContext8, GrCreateImageContext4}) {
    Canvas cv(f, 1, 2, 1);
    const uint8_t src[] = {255, 0, 0, 255, 10, 200, 240, 255};
    cv.c->LoadPixels(src, 4);
    std::vector<uint8_t> out(8, 0x77);
    cv.c->StorePixels(out.data(), 4);
    // The fourth byte of a pixel is cleared as storing goes on, but the last pixel's is left
    // alone, so a caller cannot count on it being set.
    EXPECT_EQ(out[3], 0);
    EXPECT_EQ(out[7], 0x77);
    // Pure red is a cube colour and comes back as 255; the nearest of the sixteen colours has a
    // red of 170.
    EXPECT_EQ(out[0], f == GrCreateImageContext8 ? 255 : 170);
  }
}

}  // namespace

namespace {

// The raw operations ignore clip and origin but not the surface's edges.
TEST(ContextTest, RawOperationsIgnoreTheClip) {
  Canvas cv(GrCreateImageContext32, 4, 8, 8);
  cv.Clear(kWhite);
  GrRegion none;
  cv.c->SetClipRegion(none);
  cv.c->SetOrigin(3, 3);
  GrImage img;
  img.Init(2, 2, 0);  // black
  GrBitmap mask, wrong;
  mask.Init(2, 2);
  wrong.Init(2, 3);
  const uint8_t bits[] = {0x02, 0x01};
  mask.SetBits(bits);
  // The mask has three rows and the image two, so this call must draw nothing. Otherwise extra
  // pixels would join the expected set.
  cv.c->BlitMaskedRaw({6, 6, 8, 8}, img, wrong, 0, 0);
  cv.c->BlitMaskedRaw({6, 6, 8, 8}, img, mask, 0, 0);
  GrImage alpha;
  alpha.Init(2, 1, GrImageAlpha);
  const uint8_t half[] = {0, 0, 0, 128, 0, 0, 0, 255};
  alpha.LoadPixels(half, 4);
  // With the third option 0, opacity comes from the image's own alpha: the first pixel is half
  // blended and the second becomes fully black.
  cv.c->BlitAlphaRaw({0, 0, 2, 1}, alpha, 0, 0, GrAlphaOptions{1, 0, 0, 0});
  // ReadPixel does follow origin and clip, so both are put back before the result is examined.
  cv.c->SetOrigin(0, 0);
  cv.c->ResetClip();
  EXPECT_EQ(cv.Painted(0), (Pixels{{7, 6}, {6, 7}, {1, 0}}));
  EXPECT_EQ(cv.c->ReadPixel(0, 0), 126u | 126 << 8 | 126 << 16);  // (255 * 127) >> 8 over white
  img.Free();
  mask.Free();
  wrong.Free();
  alpha.Free();
}

// Alpha images drawn with DrawImage: over the pixels unless the image asks for the background;
// dithered on 16 bits unless the image asks for exact colours.
TEST(ContextTest, DrawImageOptionsFollowTheImageFlags) {
  Canvas cv(GrCreateImageContext16, 2, 8, 1);
  GrImage a;
  a.Init(8, 1, GrImageAlpha);
  std::vector<uint8_t> src;
  for (int i = 0; i < 8; ++i) src.insert(src.end(), {100, 100, 100, 200});
  a.LoadPixels(src.data(), 4);
  auto draw = [&](uint32_t flags) {
    cv.Clear(0x0000FF);
    cv.c->SetBackground(0xFF0000);
    // The flags passed have no alpha bit, yet the image still blends, because SetFlags keeps the
    // kind of image that Init chose.
    a.SetFlags(flags);
    cv.c->DrawImage({0, 0, 8, 1}, a, 0, 0);
    std::set<uint32_t> colours;
    for (int x = 0; x < 8; ++x) colours.insert(cv.c->ReadPixel(x, 0));
    return colours;
  };
  auto over = draw(GrImageExact);
  auto back = draw(GrImageExact | GrImageOverBackground);
  auto dithered = draw(0);
  EXPECT_EQ(over.size(), 1u);
  EXPECT_EQ(back.size(), 1u);
  EXPECT_NE(*over.begin(), *back.begin());
  // Grey 100 at alpha 200 contributes 100 * 200 >> 8 = 78 to each channel, and the red beneath
  // adds 255 * 55 >> 8 = 54 to red alone. Over the blue background that share goes to blue
  // instead.
  EXPECT_GT(GrRed(*over.begin()), GrBlue(*over.begin())) << "blended over the red pixels";
  EXPECT_GT(GrBlue(*back.begin()), GrRed(*back.begin())) << "blended over the blue background";
  EXPECT_GT(dithered.size(), 1u) << "error diffusion mixes neighbouring colours";
  a.Free();
}

}  // namespace
