// Toolkit fonts: every metric equals the font container's, the font string and description round
// trips, and the measurements of a font that is not created.
#include <fox-1.6/fx.h>
#include <gtest/gtest.h>

#include <vector>

#include "framebuffer/port/kgf.h"
#include "tests/framebuffer/toolkit/toolkit_fixture.h"

using namespace FX;

namespace {

// The container read on its own, to compare the toolkit's answers with.
struct Container {
  KGF_Container kgf;
  Container() {
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(tabulon::test::ReadKgfFile("kestcode.kgf", bytes));
    EXPECT_TRUE(kgf.Load(bytes.data(), bytes.size()));
  }
  // The font a test compares with: the container's pick for the weight and pitch, or font 1 when
  // it offers none. The result can therefore be lighter than asked, which the bold case has to
  // allow for.
  const KGF_Font* ByWeight(uint16_t weight, bool fixed = false) const {
    KGF_FontDesc want;
    want.weight = weight;
    want.fixedPitch = fixed ? 1 : 0;
    const KGF_Font* f = kgf.FindFontByWeight(want);
    return f ? f : kgf.FindFont(1);
  }
  // Adds up the advances of code points, not bytes. A code without a glyph counts as one pixel, so
  // the sum is defined for any input.
  static int Width(const KGF_Font* f, const std::vector<uint32_t>& codes) {
    int w = 0;
    for (uint32_t c : codes) {
      const KGF_Glyph* g = f->GetGlyph(c);
      w += g ? g->advance : 1;
    }
    return w;
  }
};

TEST(FXFontTest, MetricsAreTheContainerFonts) {
  tabulon::test::ImageScreen screen;
  Container c;
  FXApp* app = &tabulon::test::ToolkitApp();
  struct Case {
    const char* what;
    FXuint weight, hints;
    uint16_t containerWeight;
    bool fixed;
  } cases[] = {
      {"normal", FXFont::Normal, 0, 400, false},
      {"don't care weighs normal", 0, 0, 400, false},
      {"bold", FXFont::Bold, 0, 700, false},
      {"fixed pitch", FXFont::Normal, FXFont::Fixed, 400, true},
  };
  // The text as eight code points. The UTF-8 string measured below is nine bytes long, because
  // 0xE9 takes two, so a toolkit that counted bytes would get a different width.
  const std::vector<uint32_t> hello = {'H', 'e', 'l', 'l', 'o', ',', ' ', 0xE9};
  for (const Case& k : cases) {
    FXFont font(app, "helvetica", 9, k.weight, FXFont::Straight, FONTENCODING_DEFAULT, FXFont::NonExpanded, k.hints);
    font.create();
    const KGF_Font* f = c.ByWeight(k.containerWeight, k.fixed);
    // Stops the test here, since every check below reads through f.
    ASSERT_NE(f, nullptr) << k.what;
    EXPECT_EQ(font.getFontHeight(), f->desc.height) << k.what;
    EXPECT_EQ(font.getFontAscent(), f->desc.ascent) << k.what;
    EXPECT_EQ(font.getFontDescent(), f->desc.height - f->desc.ascent) << k.what;
    EXPECT_EQ(font.getFontSpacing(), f->desc.height) << k.what;
    EXPECT_EQ(font.getTextHeight("x", 1), f->desc.height) << k.what;
    EXPECT_EQ(font.isFontMono(), f->desc.fixedPitch != 0) << k.what;
    // A bold asked of a container without one is the normal font drawn one pixel wider per unit.
    const int synthetic = k.containerWeight > 699 && f->desc.weight <= 699 ? static_cast<int>(hello.size()) : 0;
    // With a synthetic bold, the eight characters add eight pixels to the plain sum, not nine for
    // the bytes.
    EXPECT_EQ(font.getTextWidth("Hello, \xC3\xA9", 9), Container::Width(f, hello) + synthetic) << k.what;
    EXPECT_EQ(font.getTextWidth(FXString("W")), Container::Width(f, {'W'}) + (synthetic ? 1 : 0)) << k.what;
    EXPECT_EQ(font.getCharWidth('W'), font.getTextWidth("W", 1)) << k.what;
    const KGF_Glyph* a = f->GetGlyph('A');
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(font.hasChar('A'));
    EXPECT_EQ(font.leftBearing('A'), a->xBearing) << k.what;
    // The right bearing is measured from the drawing origin, not back from the advance: a bearing
    // of 1 and a width of 6 give 7.
    EXPECT_EQ(font.rightBearing('A'), a->xBearing + a->width) << k.what;
    // A lower bound only, as some other glyph may be wider than W.
    EXPECT_GE(font.getFontWidth(), Container::Width(f, {'W'})) << k.what;
    font.destroy();
    EXPECT_EQ(font.id(), 0u);
  }
}

// Without create() the text width is zero, but height and ascent are one, not zero.
TEST(FXFontTest, NotCreatedMeasuresNothing) {
  FXFont font(&tabulon::test::ToolkitApp(), "helvetica", 9);
  EXPECT_EQ(font.getTextWidth("abc", 3), 0);
  EXPECT_EQ(font.getFontHeight(), 1);
  EXPECT_EQ(font.getFontAscent(), 1);
  EXPECT_FALSE(font.hasChar('a'));
}

TEST(FXFontTest, FontStringsAndDescriptionsRoundTrip) {
  FXApp* app = &tabulon::test::ToolkitApp();
  // The size field is in tenths of a point, so 120 is 12 points. Weight, slant and set width are
  // given as words, encoding and hints as numbers.
  FXFont words(app, FXString("helvetica [adobe],120,bold,italic,condensed,1,1"));
  EXPECT_EQ(words.getName(), FXString("helvetica [adobe]"));
  // Family and foundry are both cut from the name: the part before the brackets and the part
  // inside them, without the space between.
  EXPECT_EQ(words.getFamily(), FXString("helvetica"));
  EXPECT_EQ(words.getFoundry(), FXString("adobe"));
  EXPECT_EQ(words.getSize(), 120u);
  EXPECT_EQ(words.getWeight(), static_cast<FXuint>(FXFont::Bold));
  EXPECT_EQ(words.getSlant(), static_cast<FXuint>(FXFont::Italic));
  EXPECT_EQ(words.getSetWidth(), static_cast<FXuint>(FXFont::Condensed));
  EXPECT_EQ(words.getEncoding(), 1u);
  EXPECT_EQ(words.getHints(), 1u);
  // Compares getFont() with getFont(), not with the literal above, so the written form may differ
  // from the input as long as it reads back unchanged.
  FXFont again(app, words.getFont());
  EXPECT_EQ(again.getFont(), words.getFont());

  FXFontDesc d;
  words.getFontDesc(d);
  // The face carries the foundry too; without it the font built from the description could not
  // give the same string.
  EXPECT_STREQ(d.face, "helvetica [adobe]");
  FXFont fromDesc(app, d);
  EXPECT_EQ(fromDesc.getFont(), words.getFont());
  // Sizes in points become tenths of a point; the window-system hint is dropped.
  FXFont points(app, "courier", 9, FXFont::Normal, FXFont::Straight, 0, FXFont::NonExpanded, FXFont::X11 | 1);
  EXPECT_EQ(points.getSize(), 90u);
  EXPECT_EQ(points.getHints(), 1u);
}

using FXFontDeathTest = ::testing::Test;

TEST(FXFontDeathTest, MisuseIsFatal) {
  // In this style the child process runs the test again from its start instead of continuing from
  // a fork, so the setup above each death statement is executed there too.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  FXApp* app = &tabulon::test::ToolkitApp();
  // The null string is refused even with a length of 0 and on a font that was never created.
  EXPECT_DEATH(FXFont(app, "helvetica", 9).getTextWidth(nullptr, 0), "FXFont::getTextWidth: NULL string argument");
  EXPECT_DEATH(
      {
        FXFontDesc d{};
        d.flags = FXFont::X11;
        FXFont f(app, d);
        f.create();
      },
      "FXFont::create: this method of font specification not supported.");
  // The description is refused because the font already exists. The screen and font are made
  // inside the statement, so they live only in the child process.
  EXPECT_DEATH(
      {
        tabulon::test::ImageScreen screen;
        FXFont f(app, "helvetica", 9);
        f.create();
        FXFontDesc d{};
        f.setFontDesc(d);
      },
      "FXFont::setFontDesc: trying to change font after creation.");
}

}  // namespace
