// Golden pictures: the scene rendered at every pixel format, compared pixel for pixel with a
// reviewed PNG in tests/framebuffer/graphics/golden/. Screen contexts must draw exactly what image
// contexts of the same format draw.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "framebuffer/graphics/context.h"
#include "framebuffer/graphics/font.h"
#include "framebuffer/graphics/image.h"
#include "framebuffer/graphics/screen.h"
#include "framebuffer/graphics/surfaces.h"
#include "tests/framebuffer/graphics/png_io.h"
#include "tests/framebuffer/graphics/scene.h"
#include "tests/support/vga_memory.h"

namespace tabulon::test {
namespace {

struct Format {
  const char* name;
  int32_t bytesPerPixel;
  GrContextI* (*image)(const GrImage&);
  GrContext* (*screen)(const GrRegion&, int32_t, int32_t);
  uint32_t imageFlags;
};

const Format kFormats[] = {
    {"4", 1, GrCreateImageContext4, nullptr, 0},
    {"8", 1, GrCreateImageContext8, GrCreateScreenContext8, 0},
    {"15", 2, GrCreateImageContext15, GrCreateScreenContext15, 0},
    {"16", 2, GrCreateImageContext16, GrCreateScreenContext16, 0},
    {"24", 3, GrCreateImageContext24, GrCreateScreenContext24, 0},
    {"32", 4, GrCreateImageContext32, GrCreateScreenContext32, 0},
    {"rgba", 4, GrCreateAlphaImageContext, nullptr, GrImageAlpha},
};

void PrintTo(const Format& f, std::ostream* os) { *os << f.name; }

bool ReadBuiltFontFile(const char*, std::vector<uint8_t>& bytes) {
  std::ifstream in(TABULON_KGF_FILE, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), {});
  return true;
}

SceneFonts OpenSceneFonts() {
  grFontFileReader = ReadBuiltFontFile;
  GrInitFonts();
  SceneFonts f;
  GrOpenFont(f.sans, 12, false, 400, true);
  GrOpenFont(f.mono, 13, true, 400, true);
  GrOpenFont(f.monoBold, 13, true, 700, true);
  GrOpenFont(f.bold, 12, false, 700, true);
  return f;
}

void UseFormat(const Format& fmt) {
  grScreen = GrScreen{};
  grScreen.bytesPerPixel = fmt.bytesPerPixel;
  grScreen.createImageContext = fmt.image;
  grScreen.createScreenContext = fmt.screen;
}

// Toolkit colours of an image, through its own context, as RGB bytes.
Picture ImageToPicture(const GrImage& image) {
  std::vector<uint8_t> words(static_cast<size_t>(image.width) * image.height * 4);
  std::unique_ptr<GrContextI> c(image.CreateContext());
  c->StorePixels(words.data(), 4);
  Picture p{image.width, image.height, {}};
  for (size_t i = 0; i < words.size(); i += 4) p.rgb.insert(p.rgb.end(), &words[i], &words[i] + 3);
  return p;
}

Picture RenderImage(const Format& fmt, const SceneFonts& fonts) {
  UseFormat(fmt);
  GrImage target;
  target.Init(kSceneW, kSceneH, fmt.imageFlags);
  {
    std::unique_ptr<GrContextI> c(target.CreateContext());
    DrawScene(*c, fonts);
  }
  Picture p = ImageToPicture(target);
  target.Free();
  return p;
}

// The scene on a screen context over memory, read back with the raw read.
Picture RenderScreen(const Format& fmt, const SceneFonts& fonts, uint8_t* base, int32_t pitch) {
  UseFormat(fmt);
  grScreen.base = base;
  grScreen.pitch = pitch;
  grScreen.width = kSceneW;
  grScreen.height = kSceneH;
  std::vector<int32_t> dither(3 * kSceneW);
  grScreen.ditherLine = dither.data();
  GrRegion all;
  all.SetRect({0, 0, kSceneW, kSceneH});
  std::unique_ptr<GrContext> c(fmt.screen(all, 0, 0));
  DrawScene(*c, fonts);
  GrImage copy;
  copy.Init(kSceneW, kSceneH, 0);
  c->ReadRaw({0, 0, kSceneW, kSceneH}, copy, 0, 0);
  Picture p = ImageToPicture(copy);
  copy.Free();
  grScreen = GrScreen{};
  return p;
}

// Compares with the reference; on a difference prints the first differing pixel, writes the
// actual picture beside the reference and says how to accept it.
void ExpectGolden(const std::string& name, const Picture& actual) {
  const std::string ref = std::string(TABULON_GOLDEN_DIR) + "/scene-" + name + ".png";
  const std::string act = std::string(TABULON_GOLDEN_DIR) + "/scene-" + name + ".actual.png";
  if (std::getenv("TABULON_GOLDEN_UPDATE")) {
    ASSERT_TRUE(WritePng(ref, actual)) << ref;
    std::printf("wrote %s\n", ref.c_str());
    return;
  }
  Picture expect;
  const char* how = "accept with: TABULON_GOLDEN_UPDATE=1 build/tests/framebuffer/graphics/graphics_golden_test";
  if (!ReadPng(ref, expect)) {
    WritePng(act, actual);
    FAIL() << "no reference " << ref << "; actual picture in " << act << "; " << how;
  }
  ASSERT_EQ(expect.width, actual.width);
  ASSERT_EQ(expect.height, actual.height);
  for (size_t i = 0; i < expect.rgb.size(); i += 3) {
    if (std::equal(&expect.rgb[i], &expect.rgb[i] + 3, &actual.rgb[i])) continue;
    WritePng(act, actual);
    size_t px = i / 3;
    FAIL() << name << ": first difference at (" << px % actual.width << ", " << px / actual.width << "): expected "
           << int(expect.rgb[i]) << "," << int(expect.rgb[i + 1]) << "," << int(expect.rgb[i + 2]) << " got "
           << int(actual.rgb[i]) << "," << int(actual.rgb[i + 1]) << "," << int(actual.rgb[i + 2])
           << "; actual picture in " << act << "; " << how;
  }
  std::remove(act.c_str());
}

class GoldenTest : public ::testing::TestWithParam<Format> {};

TEST_P(GoldenTest, SceneMatchesReference) {
  SceneFonts fonts = OpenSceneFonts();
  ASSERT_TRUE(fonts.sans.valid) << "kestcode.kgf was not built";
  ExpectGolden(GetParam().name, RenderImage(GetParam(), fonts));
}

class ScreenTest : public ::testing::TestWithParam<Format> {};

TEST_P(ScreenTest, ScreenContextDrawsLikeImageContext) {
  const Format& fmt = GetParam();
  SceneFonts fonts = OpenSceneFonts();
  // Rows padded beyond the visible width, as framebuffer lines often are.
  const int32_t pitch = kSceneW * fmt.bytesPerPixel + 12;
  std::vector<uint8_t> fb(static_cast<size_t>(pitch) * kSceneH, 0xA5);
  Picture screen = RenderScreen(fmt, fonts, fb.data(), pitch);
  Picture image = RenderImage(fmt, fonts);
  ASSERT_EQ(screen.rgb, image.rgb);
  for (int32_t y = 0; y < kSceneH; ++y)
    for (int32_t i = kSceneW * fmt.bytesPerPixel; i < pitch; ++i) ASSERT_EQ(fb[y * pitch + i], 0xA5) << "padding";
}

std::string FormatName(const ::testing::TestParamInfo<Format>& info) { return std::string("bpp") + info.param.name; }

INSTANTIATE_TEST_SUITE_P(Formats, GoldenTest, ::testing::ValuesIn(kFormats), FormatName);
// The formats with a screen context of their own (the planar screen has its own test below).
INSTANTIATE_TEST_SUITE_P(Formats, ScreenTest, ::testing::ValuesIn(kFormats + 1, kFormats + 6), FormatName);

// The 16-colour planar screen, drawn through the memory model of its planes.
TEST(GoldenPlanarTest, SceneMatchesReference) {
  SceneFonts fonts = OpenSceneFonts();
  Picture p{kSceneW, kSceneH, {}};
  {
    PlanarScreen screen(kSceneW, kSceneH);
    VgaMemory& vga = screen.vga;
    GrRegion all;
    all.SetRect({0, 0, kSceneW, kSceneH});
    std::unique_ptr<GrContext> c(GrCreateScreenContext4(all, 0, 0));
    DrawScene(*c, fonts);
    for (int32_t y = 0; y < kSceneH; ++y)
      for (int32_t x = 0; x < kSceneW; ++x) {
        uint32_t colour = GrColors4Palette()[vga.Index(x, y)];
        p.rgb.insert(p.rgb.end(), {uint8_t(colour), uint8_t(colour >> 8), uint8_t(colour >> 16)});
      }
    // Reading back through the context gives the same indices as the planes hold.
    GrImage copy;
    copy.Init(kSceneW, kSceneH, 0);
    c->ReadRaw({0, 0, kSceneW, kSceneH}, copy, 0, 0);
    for (int32_t y = 0; y < kSceneH; y += 7)
      for (int32_t x = 0; x < kSceneW; ++x) ASSERT_EQ(copy.pixels[y * kSceneW + x], vga.Index(x, y));
    copy.Free();
  }
  ExpectGolden("4-planar", p);
}

}  // namespace
}  // namespace tabulon::test
