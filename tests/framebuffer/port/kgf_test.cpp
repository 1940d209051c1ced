// The font container reader: lookups as documented, and every truncated or crafted file refused
// with an error instead of a read outside the image.
#include "framebuffer/port/kgf.h"

#include <gtest/gtest.h>

#include "tests/support/kgf_builder.h"

namespace tabulon::test {
namespace {

std::vector<uint8_t> FourFonts() {
  return KgfBuilder()
      .Font(1, 400, 0, 1, 12, 9, '?')
      .Font(2, 400, 1, 1, 13, 10, 0)
      .Font(3, 700, 0, 0, 12, 9, 0)
      .Chunk({6, 0, 0, 0, 9, 0xEE})  // an unknown chunk type counts toward the total, is skipped
      .Font(1, 400, 0, 1, 14, 11, 0)
      .Bytes();
}

TEST(KgfTest, FontLookupsFollowTheListOrder) {
  auto file = FourFonts();
  KGF_Container c;
  ASSERT_TRUE(c.Load(file.data(), file.size())) << c.error;
  EXPECT_EQ(c.FindFont(1)->desc.height, 14) << "the later of two fonts with one id";
  KGF_FontDesc want;
  want.weight = 400;
  EXPECT_EQ(c.FindFontByWeight(want)->desc.height, 14) << "the later of the weight-400 fonts";
  want.fixedPitch = 1;
  EXPECT_EQ(c.FindFontByWeight(want)->id, 2);
  want = {};
  want.weight = 900;
  EXPECT_EQ(c.FindFontByWeight(want), nullptr);
}

TEST(KgfTest, GlyphLookupsAndTheDefaultGlyph) {
  KGF_Container c;
  auto file = KgfBuilder()
                  .Font(1, 400, 0, 1, 12, 9, '?')
                  .Set(1, 0x3F, {SolidGlyph(0, 9, 6, 4, 9)})
                  .Set(1, 0x141, {SolidGlyph(1, 9, 7, 5, 9), SolidGlyph(1, 9, 0, 5, 9), SolidGlyph(0, 9, 8, 6, 9)})
                  .Bytes();
  ASSERT_TRUE(c.Load(file.data(), file.size())) << c.error;
  KGF_Font* f = c.FindFont(1);
  ASSERT_NE(f, nullptr);
  const KGF_Glyph* question = f->GetGlyph('?');
  ASSERT_NE(question, nullptr);
  EXPECT_EQ(question->advance, 6);
  EXPECT_EQ(f->GetGlyph(0x141)->advance, 7);
  EXPECT_EQ(f->GetGlyph(0x142), question) << "advance 0 counts as missing";
  EXPECT_EQ(f->GetGlyph(0x143)->advance, 8);
  EXPECT_EQ(f->GetGlyph(0x140), question);
  EXPECT_EQ(f->GetGlyph(0x144), question);
  EXPECT_EQ(f->GetGlyph(0x241), question) << "another slot";
}

TEST(KgfTest, DamagedFilesAreRefused) {
  const auto good = KgfBuilder().Font(1, 400, 0, 1, 12, 9, 'A').Set(1, 0x41, {SolidGlyph(0, 9, 6, 4, 9)}).Bytes();
  const size_t set = kgf::kHeaderSize + kgf::kFontChunkSize;  // the glyph set chunk
  struct Case {
    const char* what;
    size_t at;  // byte to change, or the new length when truncating
    int value;  // -1: truncate to `at`
  } cases[] = {
      {"shorter than the header", 100, -1},
      {"header only, chunks missing", kgf::kHeaderSize, -1},
      {"a chunk cut short", set + 10, -1},
      {"the last glyph's bits cut short", good.size() - 1, -1},
      {"wrong magic", 2, 'X'},
      {"chunk count larger than the chunks", kgf::kChunkCount, 3},
      {"chunk total smaller than the chunks", kgf::kChunksSize, 10},
      {"chunk total larger than the chunks", kgf::kChunksSize + 1, 1},
      {"a chunk size below its header", set, 3},
      {"a chunk size past the end", set + 1, 1},
      {"a font chunk shorter than a font", kgf::kHeaderSize, 40},
      {"font id 0", kgf::kHeaderSize + kgf::kFontId, 0},
      {"a set for an unknown font", set + kgf::kSetFont, 7},
      {"a glyph count past the chunk", set + kgf::kSetCount, 200},
      {"a glyph offset past the set", set + kgf::kSetOffsets, 90},
      {"a glyph taller than its bits", set + kgf::kSetOffsets + 2 + kgf::kGlyphHeight, 250},
  };
  KGF_Container ok;
  ASSERT_TRUE(ok.Load(good.data(), good.size())) << ok.error;
  for (const Case& c : cases) {
    auto file = good;
    if (c.value < 0) file.resize(c.at);
    else file[c.at] = static_cast<uint8_t>(c.value);
    KGF_Container k;
    // A copy of exactly the file's length, so a read past it is caught by the sanitizer.
    std::vector<uint8_t> exact(file);
    EXPECT_FALSE(k.Load(exact.data(), exact.size())) << c.what;
    EXPECT_NE(k.error, nullptr) << c.what;
  }
}

}  // namespace
}  // namespace tabulon::test
