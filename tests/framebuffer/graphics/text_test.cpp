// Fonts over a container made in memory, and text drawing: pen movement, opaque line boxes,
// synthesized bold, missing glyphs, and a broken container.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "framebuffer/graphics/context.h"
#include "framebuffer/graphics/font.h"
#include "framebuffer/graphics/image.h"
#include "framebuffer/graphics/screen.h"
#include "tests/support/kgf_builder.h"

namespace tabulon::test {
namespace {

std::vector<uint8_t> gFile;
int gReads = 0;

// Serves gFile whatever name is asked for, and reports failure when gFile is empty. Counting the
// calls lets a test see whether an open went back to the file.
bool ReadTestFile(const char*, std::vector<uint8_t>& bytes) {
  ++gReads;
  bytes = gFile;
  return !gFile.empty();
}

// Font 1: 'A' and 'B' are solid 5 x 6 boxes with bearing 1 and advance 7; 'C' is missing.
std::vector<uint8_t> TestFonts(bool withBold, uint32_t defaultCode) {
  KgfBuilder b;
  // The third entry is empty, which leaves 'C' without a glyph. The fourth is 'D', a 2 x 2 box
  // with advance 3 that stands in for missing glyphs when defaultCode names it.
  b.Font(1, 400, 0, 1, 10, 8, defaultCode)
      .Set(1, 'A', {SolidGlyph(1, 6, 7, 5, 6), SolidGlyph(1, 6, 7, 5, 6), {}, SolidGlyph(0, 2, 3, 2, 2)});
  // The bold 'A' advances 9 where font 1's advances 7, so a text width alone tells which font was
  // opened.
  if (withBold) b.Font(2, 700, 0, 1, 10, 8, 0).Set(2, 'A', {SolidGlyph(0, 6, 9, 8, 6)});
  return b.Bytes();
}

// The bytes and the reader are in place before GrInitFonts, because the next open has to read the
// new container. A font opened from an earlier container is opened again before it is measured.
void OpenWith(const std::vector<uint8_t>& file) {
  gFile = file;
  gReads = 0;
  grFontFileReader = ReadTestFile;
  GrInitFonts();
}

std::vector<uint16_t> Units(const char* s) { return std::vector<uint16_t>(s, s + std::strlen(s)); }

TEST(FontTest, WeightsAndSynthesizedBold) {
  OpenWith(TestFonts(false, 'D'));
  GrFont normal, bold, almost, fixed;
  GrOpenFont(normal, 12, false, 400, true);
  GrOpenFont(bold, 12, false, 700, true);
  GrOpenFont(almost, 12, false, 699, true);
  GrOpenFont(fixed, 12, true, 400, true);
  ASSERT_TRUE(normal.valid);
  EXPECT_FALSE(normal.syntheticBold);
  EXPECT_TRUE(bold.syntheticBold);
  EXPECT_EQ(bold.weight, 700u);
  EXPECT_FALSE(almost.syntheticBold);
  EXPECT_TRUE(fixed.valid) << "no fixed-pitch font: font 1";
  auto text = Units("AAAAB");
  // A synthesized bold pen moves one pixel more per glyph: 5 x 7 = 35 becomes 40.
  EXPECT_EQ(GrTextWidth(bold, text.data(), 5), GrTextWidth(normal, text.data(), 5) + 5);
  auto missing = Units("C");
  EXPECT_EQ(GrTextWidth(normal, missing.data(), 1), 3u) << "the default glyph's advance";
  EXPECT_EQ(gReads, 1) << "the container is read once and shared";

  OpenWith(TestFonts(true, 0));
  GrFont real;
  GrOpenFont(real, 12, false, 700, true);
  EXPECT_FALSE(real.syntheticBold);
  EXPECT_EQ(GrTextWidth(real, text.data(), 1), 9u);
  GrOpenFont(normal, 12, false, 400, true);
  EXPECT_EQ(GrTextWidth(normal, missing.data(), 1), 1u) << "no default glyph";
}

TEST(FontTest, ABrokenContainerLeavesFontsInvalid) {
  auto file = TestFonts(false, 0);
  file[2] = 'X';  // not a font container
  OpenWith(file);
  GrFont f;
  GrOpenFont(f, 12, false, 400, true);
  EXPECT_FALSE(f.valid);
  auto text = Units("AB");
  // Text in an invalid font measures one pixel per unit.
  EXPECT_EQ(GrTextWidth(f, text.data(), 2), 2u);
  GrOpenFont(f, 12, false, 400, true);
  EXPECT_EQ(gReads, 1) << "a broken file is not read again at every open";
  GrGlyphInfo info;
  EXPECT_FALSE(GrGetGlyphInfo(f, 'A', info));

  grScreen = GrScreen{};
  grScreen.bytesPerPixel = 4;
  GrImage img;
  img.Init(20, 12, 0);
  std::unique_ptr<GrContextI> c(GrCreateImageContext32(img));
  c->DrawText16(0, 8, text.data(), 2, f, 0);
  EXPECT_EQ(std::vector<uint8_t>(img.pixels, img.pixels + 20 * 12 * 4), std::vector<uint8_t>(20 * 12 * 4, 0));
  // The context draws into img's pixels, so it is released before they are freed.
  c.reset();
  img.Free();
}

// Columns painted in the foreground (f), background (b) or left alone (.) on the baseline row.
std::string Row(GrContext& c, int32_t y, int32_t width) {
  std::string s;
  for (int32_t x = 0; x < width; ++x) {
    uint32_t v = c.ReadPixel(x, y);
    s += v == 0xFF ? 'f' : v == 0xFF00 ? 'b' : '.';
  }
  return s;
}

TEST(TextTest, PenLineBoxAndBold) {
  OpenWith(TestFonts(false, 0));
  GrFont normal, bold;
  GrOpenFont(normal, 12, false, 400, true);
  GrOpenFont(bold, 12, false, 700, true);
  grScreen = GrScreen{};
  grScreen.bytesPerPixel = 4;
  GrImage img;
  img.Init(24, 12, 0);
  std::unique_ptr<GrContextI> c(GrCreateImageContext32(img));
  c->SetForeground(0xFF);
  c->SetBackground(0xFF00);
  // In the rows below the pen starts at column 1. A normal cell is 7 wide: background at 1 (the
  // bearing), the box at 2 to 6, background at 7, and the second cell starts at 8. Bold makes the
  // box 6 and the cell 8 wide, so the second cell starts at 9 and ends at 16.
  struct Case {
    const char* what;
    const char* text;
    const GrFont* font;
    uint8_t transparent;
    const char* row;  // baseline - 1
  } cases[] = {
      {"opaque, two glyphs", "AB", &normal, 0, ".bfffffbbfffffb........."},
      {"transparent", "AB", &normal, 1, "..fffff..fffff.........."},
      {"a missing glyph neither draws nor moves", "ACB", &normal, 0, ".bfffffbbfffffb........."},
      {"bold: one more pixel of pen and of glyph", "AB", &bold, 0, ".bffffffbbffffffb......."},
  };
  for (const Case& k : cases) {
    GrRegion all;
    all.SetRect({0, 0, 24, 12});
    std::fill(img.pixels, img.pixels + 24 * 12 * 4, 0);
    auto units = Units(k.text);
    c->DrawText16(1, 8, units.data(), static_cast<uint32_t>(units.size()), *k.font, k.transparent);
    EXPECT_EQ(Row(*c, 7, 24), k.row) << k.what;
    // The line box runs from the ascent above the baseline to the line height.
    if (!k.transparent) {
      // With the baseline at 8, an ascent of 8 and a line height of 10, the box covers rows 0 to
      // 9, so row 10 keeps its cleared pixels.
      EXPECT_EQ(Row(*c, 0, 24).substr(1, 2), "bb") << k.what;
      EXPECT_EQ(Row(*c, 10, 24).substr(1, 2), "..") << k.what;
    }
  }
  // Glyphs past the surface's edge are cut, never drawn outside it.
  auto units = Units("ABABAB");
  // Six bold cells need 48 columns from column 15 of 24, and baseline 3 puts the top of the line
  // box at row -5.
  c->DrawText16(15, 3, units.data(), 6, bold, 0);
  // This run starts left of the image, and its glyph rows 8 to 13 cross the bottom edge at 12.
  c->DrawText16(-4, 14, units.data(), 6, normal, 0);
  const uint8_t t8[] = {'A', 'B'};
  c->DrawText8(-3, 2, t8, 2, normal, 1);
  c.reset();
  img.Free();
}

}  // namespace
}  // namespace tabulon::test
