// Toolkit images, icons and bitmaps: client pixels rendered into the graphics layer at every
// pixel format, keeping and releasing them, resizing, the processing operations, an icon's shape
// and etch, and one-bit bitmaps.
#include <fox-1.6/fx.h>
// after fx.h, which it needs
#include <fox-1.6/FXPNGImage.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "framebuffer/toolkit/deferred_pixels.h"
#include "tests/framebuffer/toolkit/toolkit_fixture.h"

using namespace FX;
using tabulon::test::ImageScreen;
using tabulon::test::PixelAt;

namespace {

FXApp* App() { return &tabulon::test::ToolkitApp(); }

constexpr FXColor kRed = FXRGB(255, 0, 0), kGreen = FXRGB(0, 255, 0), kBlue = FXRGB(0, 0, 255);
constexpr FXColor kWhite = FXRGB(255, 255, 255), kBlack = FXRGB(0, 0, 0);

// An icon whose shape and etch bitmaps the test can read.
struct ProbeIcon : FXIcon {
  using FXIcon::FXIcon;
  const GrBitmap* Shape() const { return reinterpret_cast<const GrBitmap*>(shape); }
  const GrBitmap* Etch() const { return reinterpret_cast<const GrBitmap*>(etch); }
};

std::vector<FXColor> Data(const FXImage& image) {
  return std::vector<FXColor>(image.getData(), image.getData() + image.getWidth() * image.getHeight());
}

TEST(FXImageTest, RenderedAtEveryPixelFormat) {
  // Each format keeps the high bits of each channel it has room for.
  struct Format {
    const char* what;
    GrContextI* (*factory)(const GrImage&);
    int32_t bytes, depth;
    FXColor kept;
  } formats[] = {
      {"32 bits", GrCreateImageContext32, 4, 24, 0xFFFFFF}, {"24 bits", GrCreateImageContext24, 3, 24, 0xFFFFFF},
      {"16 bits", GrCreateImageContext16, 2, 16, 0xF8FCF8}, {"15 bits", GrCreateImageContext15, 2, 15, 0xF8F8F8},
      {"8 bits", GrCreateImageContext8, 1, 8, 0xFFFFFF},
  };
  const FXColor pix[6] = {kRed, kGreen, kBlue, kWhite, kBlack, FXRGB(255, 255, 0)};
  for (const Format& f : formats) {
    ImageScreen screen(f.factory, f.bytes, f.depth);
    FXImage image(App(), pix, IMAGE_NEAREST | IMAGE_KEEP, 3, 2);
    image.create();
    ASSERT_NE(image.id(), 0u) << f.what;
    for (int i = 0; i < 6; ++i) EXPECT_EQ(PixelAt(image, i % 3, i / 3), pix[i] & f.kept) << f.what << " pixel " << i;
    EXPECT_EQ(image.getVisual()->getDepth(), static_cast<FXuint>(f.depth)) << f.what;
    image.destroy();
    EXPECT_EQ(image.id(), 0u);
    App()->getDefaultVisual()->destroy();
  }
}

TEST(FXImageTest, CreationKeepsOrReleasesTheClientPixels) {
  ImageScreen screen;
  FXImage owned(App(), nullptr, IMAGE_OWNED, 4, 4);
  ASSERT_NE(owned.getData(), nullptr);
  EXPECT_EQ(owned.getData()[15], 0u);  // cleared
  owned.create();
  EXPECT_EQ(owned.getData(), nullptr);
  EXPECT_FALSE(owned.getOptions() & IMAGE_OWNED);
  owned.render();  // nothing to load, nothing happens

  FXImage kept(App(), nullptr, IMAGE_OWNED | IMAGE_KEEP, 4, 4);
  kept.create();
  EXPECT_NE(kept.getData(), nullptr);
  EXPECT_TRUE(kept.getOptions() & IMAGE_OWNED);
}

// New pixels change only whether the image owns them: a picture loaded into an image that keeps
// its pixels (a PNG decoder hands its pixels over this way) still has them after create(), for
// whoever composes from them.
TEST(FXImageTest, NewPixelsKeepTheImageOptions) {
  ImageScreen screen;
  const FXuint made = IMAGE_KEEP | IMAGE_NEAREST;
  struct Case {
    const char* what;
    void (*give)(FXImage& image, FXColor* pix);
  } cases[] = {
      {"same size", [](FXImage& image, FXColor* pix) { image.setData(pix, IMAGE_OWNED); }},
      {"new size", [](FXImage& image, FXColor* pix) { image.setData(pix, IMAGE_OWNED, 2, 2); }},
  };
  for (const Case& c : cases) {
    FXImage image(App(), nullptr, made, 2, 2);
    FXColor* pix = nullptr;
    FXCALLOC(&pix, FXColor, 4);
    pix[3] = kBlue;
    c.give(image, pix);
    EXPECT_EQ(image.getOptions(), made | IMAGE_OWNED) << c.what;
    image.create();
    ASSERT_EQ(image.getData(), pix) << c.what << ": kept after create()";
    EXPECT_EQ(image.getPixel(1, 1), kBlue) << c.what;
    EXPECT_EQ(PixelAt(image, 1, 1), kBlue & 0xFFFFFF) << c.what;
  }

  // The same through the PNG decoder, as the program loads its pictures: a 2x2 file, red, green /
  // blue, white.
  static const FXuchar kPng[] = {
      0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00,
      0x02, 0x00, 0x00, 0x00, 0x02, 0x08, 0x06, 0x00, 0x00, 0x00, 0x72, 0xb6, 0x0d, 0x24, 0x00, 0x00, 0x00, 0x12, 0x49,
      0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x1f, 0x0c, 0x81, 0x34, 0x18, 0x00, 0x00, 0x49, 0xc8,
      0x09, 0xf7, 0xf9, 0xab, 0xb6, 0x0d, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
  FXMemoryStream in;
  in.open(FXStreamLoad, sizeof kPng, const_cast<FXuchar*>(kPng));
  FXPNGImage loaded(App(), nullptr, IMAGE_KEEP);
  ASSERT_TRUE(loaded.loadPixels(in));
  in.close();
  loaded.create();
  ASSERT_NE(loaded.getData(), nullptr) << "a kept picture keeps its pixels";
  EXPECT_EQ(loaded.getPixel(0, 1), kBlue);
}

TEST(FXImageTest, ResizeAndOptions) {
  ImageScreen screen;
  FXImage image(App(), nullptr, IMAGE_OWNED | IMAGE_KEEP, 4, 4);
  image.create();
  image.resize(0, -5);
  EXPECT_EQ(image.getWidth(), 1);
  EXPECT_EQ(image.getHeight(), 1);
  EXPECT_EQ(reinterpret_cast<const GrImage*>(image.id())->width, 1);
  image.resize(6, 3);
  EXPECT_EQ(reinterpret_cast<const GrImage*>(image.id())->height, 3);
  EXPECT_NE(image.getData(), nullptr);
  image.setOptions(IMAGE_KEEP | IMAGE_NEAREST);
  EXPECT_EQ(image.getOptions(), static_cast<FXuint>(IMAGE_KEEP | IMAGE_NEAREST | IMAGE_OWNED));
  EXPECT_TRUE(reinterpret_cast<const GrImage*>(image.id())->flags & GrImageExact);
}

TEST(FXImageTest, RestoreReadsTheDrawnPixelsBack) {
  ImageScreen screen;
  FXImage image(App(), nullptr, IMAGE_OWNED | IMAGE_KEEP, 3, 3);
  image.create();
  {
    FXDCWindow dc(&image);
    dc.setForeground(kBlue);
    dc.fillRectangle(0, 0, 3, 3);
    dc.setForeground(kRed);
    dc.drawPoint(1, 1);
  }
  image.restore();
  const std::vector<FXColor> got = Data(image);
  EXPECT_EQ(got[4], kRed);
  EXPECT_EQ(got[0], kBlue);
  EXPECT_EQ(got[8], kBlue);
}

TEST(FXImageTest, ProcessingWorksOnTheClientPixelsAndRendersThem) {
  ImageScreen screen;
  const FXColor two[4] = {kRed, kGreen, kBlue, kWhite};  // 2 x 2
  struct Case {
    const char* what;
    void (*op)(FXImage&);
    int w, h;
    std::vector<FXColor> expect;
  } cases[] = {
      {"mirror left-right", [](FXImage& i) { i.mirror(true, false); }, 2, 2, {kGreen, kRed, kWhite, kBlue}},
      {"mirror up-down", [](FXImage& i) { i.mirror(false, true); }, 2, 2, {kBlue, kWhite, kRed, kGreen}},
      {"rotate a quarter", [](FXImage& i) { i.rotate(90); }, 2, 2, {kGreen, kWhite, kRed, kBlue}},
      {"rotate a half", [](FXImage& i) { i.rotate(180); }, 2, 2, {kWhite, kBlue, kGreen, kRed}},
      {"scale up", [](FXImage& i) { i.scale(4, 2); }, 4, 2, {kRed, kRed, kGreen, kGreen, kBlue, kBlue, kWhite, kWhite}},
      {"crop past the edge", [](FXImage& i) { i.crop(1, 1, 2, 2, kBlack); }, 2, 2, {kWhite, kBlack, kBlack, kBlack}},
      {"fill", [](FXImage& i) { i.fill(kBlue); }, 2, 2, {kBlue, kBlue, kBlue, kBlue}},
      {"fade to nothing", [](FXImage& i) { i.fade(kBlack, 0); }, 2, 2, {kBlack, kBlack, kBlack, kBlack}},
      {"fade kept", [](FXImage& i) { i.fade(kBlack, 255); }, 2, 2, {kRed, kGreen, kBlue, kWhite}},
      {"horizontal gradient", [](FXImage& i) { i.hgradient(kRed, kBlue); }, 2, 2, {kRed, kBlue, kRed, kBlue}},
      {"vertical gradient", [](FXImage& i) { i.vgradient(kRed, kBlue); }, 2, 2, {kRed, kRed, kBlue, kBlue}},
      {"horizontal shear", [](FXImage& i) { i.xshear(256, kBlack); }, 3, 2, {kRed, kGreen, kBlack, kBlack, kBlue, kWhite}},
  };
  for (const Case& k : cases) {
    // The image borrows the pixels and works on them in place: each case gets its own.
    std::vector<FXColor> pixels(two, two + 4);
    FXImage image(App(), pixels.data(), IMAGE_KEEP, 2, 2);
    image.create();
    k.op(image);
    ASSERT_EQ(image.getWidth(), k.w) << k.what;
    ASSERT_EQ(image.getHeight(), k.h) << k.what;
    EXPECT_EQ(Data(image), k.expect) << k.what;
    for (int i = 0; i < k.w * k.h; ++i)
      EXPECT_EQ(PixelAt(image, i % k.w, i / k.w), k.expect[static_cast<size_t>(i)] & 0xFFFFFF) << k.what << " " << i;
  }
  // A half transparent pixel over a colour.
  const FXColor see[1] = {FXRGBA(255, 0, 0, 0)};
  FXImage blended(App(), see, IMAGE_KEEP, 1, 1);
  blended.blend(kBlue);
  EXPECT_EQ(blended.getData()[0], kBlue);
  EXPECT_FALSE(blended.hasAlpha());
}

TEST(FXIconTest, ShapeAndEtchFollowTheOptions) {
  ImageScreen screen;
  // Pixels: see-through red, a dark grey at the etch limit, one just above it, the transparent colour.
  const FXColor pix[4] = {FXRGBA(255, 0, 0, 0), FXRGB(127, 127, 127), FXRGB(128, 127, 127), FXRGB(192, 192, 192)};
  struct Case {
    const char* what;
    FXuint opts;
    std::vector<bool> shape, etch;
  } cases[] = {
      {"by alpha", 0, {false, true, true, true}, {false, true, false, false}},
      {"by colour", IMAGE_ALPHACOLOR, {true, true, true, false}, {true, true, false, false}},
      // In one row the corners pair up; the first pair (the red) wins the tie.
      {"by a guessed colour", IMAGE_ALPHAGUESS, {false, true, true, true}, {false, true, false, false}},
      {"opaque", IMAGE_OPAQUE, {true, true, true, true}, {true, true, false, false}},
  };
  for (const Case& k : cases) {
    ProbeIcon icon(App(), pix, FXRGB(192, 192, 192), k.opts, 4, 1);
    icon.create();
    ASSERT_NE(icon.Shape(), nullptr) << k.what;
    ASSERT_NE(icon.Etch(), nullptr) << k.what;
    for (int x = 0; x < 4; ++x) {
      EXPECT_EQ(icon.Shape()->Bit(x, 0), k.shape[static_cast<size_t>(x)]) << k.what << " shape " << x;
      EXPECT_EQ(icon.Etch()->Bit(x, 0), k.etch[static_cast<size_t>(x)]) << k.what << " etch " << x;
    }
    icon.destroy();
    EXPECT_EQ(icon.Shape(), nullptr);
  }
  // The guess: with four different corners the first one wins; a 1 x 1 icon guesses its pixel.
  const FXColor one[1] = {FXRGB(1, 2, 3)};
  FXIcon single(App(), one, 0, IMAGE_ALPHAGUESS, 1, 1);
  single.create();
  EXPECT_EQ(single.getTransparentColor(), FXRGB(1, 2, 3));
  const FXColor corners[4] = {kRed, kBlue, kBlue, kGreen};
  FXIcon majority(App(), corners, 0, IMAGE_ALPHAGUESS, 2, 2);
  majority.create();
  EXPECT_EQ(majority.getTransparentColor(), kBlue);
}

TEST(FXIconTest, SunkenDrawingUsesTheEtch) {
  ImageScreen screen;
  const FXColor pix[4] = {FXRGBA(0, 0, 0, 0), FXRGB(127, 127, 127), FXRGB(128, 127, 127), kBlack};
  FXIcon icon(App(), pix, 0, 0, 4, 1);
  icon.create();
  FXImage target(App(), nullptr, IMAGE_OWNED | IMAGE_KEEP, 8, 3);
  target.create();
  FXDCWindow dc(&target);
  dc.setForeground(kRed);
  dc.fillRectangle(0, 0, 8, 3);
  dc.drawIconSunken(&icon, 0, 0);
  // The see-through black pixel is outside the shape: no etch there.
  EXPECT_EQ(tabulon::test::Painted(target, App()->getShadowColor()), tabulon::test::Pixels({{1, 0}, {3, 0}}));
}

TEST(FXIconTest, ResizeKeepsOwnedPixelsAndReplacesBorrowedOnes) {
  ImageScreen screen;
  FXIcon owned(App(), nullptr, 0, IMAGE_OWNED | IMAGE_KEEP, 2, 1);
  owned.getData()[0] = kRed;
  owned.getData()[1] = kBlue;
  owned.create();
  owned.resize(3, 1);
  EXPECT_EQ(owned.getData()[0], kRed);
  EXPECT_EQ(owned.getData()[1], kBlue);
  EXPECT_EQ(reinterpret_cast<const GrImage*>(owned.id())->width, 3);
  const FXColor borrowed[2] = {kRed, kBlue};
  FXIcon other(App(), borrowed, 0, IMAGE_KEEP, 2, 1);
  other.resize(2, 2);
  EXPECT_NE(other.getData(), borrowed);
  EXPECT_TRUE(other.getOptions() & IMAGE_OWNED);
  EXPECT_EQ(other.getData()[3], 0u);
  other.resize(0, 0);
  EXPECT_EQ(other.getWidth(), 1);
}

TEST(FXBitmapTest, BitsReachTheGraphicsLayerAndComeBack) {
  ImageScreen screen;
  // 9 x 2, two bytes a row: (0, 0) and (1, 1); the bit of x = 15 lies past the width.
  const FXuchar bits[4] = {0x01, 0x00, 0x02, 0x80};
  FXBitmap bitmap(App(), bits, BITMAP_KEEP, 9, 2);
  bitmap.create();
  const auto* g = reinterpret_cast<const GrBitmap*>(bitmap.id());
  EXPECT_TRUE(g->Bit(0, 0));
  EXPECT_FALSE(g->Bit(1, 0));
  EXPECT_TRUE(g->Bit(1, 1));
  bitmap.mirror(true, false);
  EXPECT_TRUE(bitmap.getPixel(8, 0));
  EXPECT_TRUE(bitmap.getPixel(7, 1));
  EXPECT_TRUE(g->Bit(8, 0));
  bitmap.rotate(90);
  EXPECT_EQ(bitmap.getWidth(), 2);
  EXPECT_EQ(bitmap.getHeight(), 9);
  bitmap.fill(true);
  EXPECT_TRUE(reinterpret_cast<const GrBitmap*>(bitmap.id())->Bit(1, 8));
  FXBitmap released(App(), bits, 0, 9, 2);
  released.create();
  EXPECT_EQ(released.getData(), nullptr);
  released.restore();
  ASSERT_NE(released.getData(), nullptr);
  EXPECT_TRUE(released.getPixel(0, 0));
  EXPECT_TRUE(released.getPixel(1, 1));
}

// As for images: new bits change only whether the bitmap owns them.
TEST(FXBitmapTest, NewBitsKeepTheBitmapOptions) {
  ImageScreen screen;
  for (bool resized : {false, true}) {
    FXBitmap bitmap(App(), nullptr, BITMAP_KEEP, 8, 2);
    FXuchar* bits = nullptr;
    FXCALLOC(&bits, FXuchar, 2);
    bits[1] = 0x01;
    if (resized) bitmap.setData(bits, BITMAP_OWNED, 8, 2);
    else bitmap.setData(bits, BITMAP_OWNED);
    EXPECT_EQ(bitmap.getOptions(), static_cast<FXuint>(BITMAP_KEEP | BITMAP_OWNED)) << resized;
    bitmap.create();
    ASSERT_EQ(bitmap.getData(), bits) << resized << ": kept after create()";
    EXPECT_TRUE(bitmap.getPixel(0, 1)) << resized;
  }
}

using FXImageDeathTest = ::testing::Test;

TEST(FXImageDeathTest, CreatingBeforeTheDisplayIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        grScreen = GrScreen{};
        FXImage image(App(), nullptr, IMAGE_OWNED, 2, 2);
        image.create();
      },
      "FXImage::create: trying to create image before opening display.");
}

TEST(FXIconTest, NothingIsCreatedBeforeTheDisplay) {
  grScreen = GrScreen{};
  FXIcon icon(App(), nullptr, 0, IMAGE_OWNED, 2, 2);
  icon.create();
  EXPECT_EQ(icon.id(), 0u);
}

// The pixels of an icon drawn over red into a 6x3 image: its shape (the transparent corner
// colour guessed) and its colours, as a person would see them.
std::vector<FXColor> DrawnOverRed(FXIcon& icon) {
  FXImage target(App(), nullptr, IMAGE_OWNED | IMAGE_KEEP, 6, 3);
  target.create();
  {
    FXDCWindow dc(&target);
    dc.setForeground(kRed);
    dc.fillRectangle(0, 0, 6, 3);
    dc.drawIcon(&icon, 1, 1);
  }
  std::vector<FXColor> out;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 6; ++x) out.push_back(PixelAt(target, x, y));
  return out;
}

// An icon made with its size and a loader is created without pixels and decoded at its first
// drawing, once, into the same pixels as an icon whose pixels it had from the start.
TEST(FXIconTest, DeferredPixelsAreLoadedAtTheFirstDrawingAndDrawAsIfLoadedAtOnce) {
  ImageScreen screen;
  const FXColor pix[8] = {kWhite, kGreen, kBlue, kWhite, kWhite, kBlack, FXRGB(9, 99, 199), kWhite};
  FXIcon eager(App(), pix, 0, IMAGE_KEEP | IMAGE_ALPHAGUESS, 4, 2);
  eager.create();

  FXIcon deferred(App(), nullptr, 0, IMAGE_KEEP | IMAGE_ALPHAGUESS, 4, 2);
  int loads = 0;
  tabulon::toolkit::DeferPixels(&deferred, [&](FXImage& image) {
    ++loads;
    image.setData(const_cast<FXColor*>(pix), IMAGE_KEEP | IMAGE_ALPHAGUESS);
    return true;
  });
  deferred.create();
  EXPECT_EQ(loads, 0);
  EXPECT_EQ(deferred.id(), 0u) << "created only with its pixels";
  EXPECT_EQ(deferred.getWidth(), 4);
  EXPECT_EQ(deferred.getHeight(), 2);

  EXPECT_EQ(DrawnOverRed(deferred), DrawnOverRed(eager));
  EXPECT_EQ(loads, 1);
  EXPECT_NE(deferred.id(), 0u);
  EXPECT_EQ(deferred.getTransparentColor(), kWhite);
  DrawnOverRed(deferred);
  EXPECT_EQ(loads, 1) << "decoded once";
}

// A deferred icon that goes before it is drawn never runs its loader, and another image made
// later is not kept waiting; one destroyed before its drawing is loaded but not created by it.
TEST(FXIconTest, DeferredPixelsOfAnIconThatGoesAreNeverLoaded) {
  ImageScreen screen;
  int loads = 0;
  auto load = [&](FXImage&) {
    ++loads;
    return true;
  };
  {
    auto gone = std::make_unique<FXIcon>(App(), nullptr, 0, IMAGE_KEEP, 2, 2);
    tabulon::toolkit::DeferPixels(gone.get(), load);
    gone->create();
  }
  EXPECT_EQ(loads, 0);
  const FXColor pix[4] = {kRed, kGreen, kBlue, kBlack};
  auto next = std::make_unique<FXIcon>(App(), pix, 0, IMAGE_KEEP | IMAGE_OPAQUE, 2, 2);
  next->create();
  EXPECT_NE(next->id(), 0u);

  FXIcon destroyed(App(), nullptr, 0, IMAGE_KEEP, 2, 2);
  tabulon::toolkit::DeferPixels(&destroyed, load);
  destroyed.create();
  destroyed.destroy();
  tabulon::toolkit::LoadDeferredPixels(&destroyed);
  EXPECT_EQ(loads, 1);
  EXPECT_EQ(destroyed.id(), 0u);
  destroyed.create();
  EXPECT_NE(destroyed.id(), 0u);
}

}  // namespace
