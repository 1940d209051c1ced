// Builds the font container "kestcode.kgf" from outline fonts rendered by FreeType.
//   kgfgen OUT  ID WEIGHT FIXED KIND PIXELS FONTFILE  [ID WEIGHT FIXED KIND PIXELS FONTFILE]...
// KIND 1 renders one bit per pixel, 0 a coverage byte per pixel. Fonts are written in the order
// given; the reader lists them in reverse, so a font given later is found first by weight.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "library/endian.h"
#include "framebuffer/port/kgf.h"

namespace {

// Turns each group of six arguments into one font chunk followed by one glyph set chunk per range,
// and writes them all behind a container header. The face carries the state between the steps: its
// pixel size must be set before the font chunk reads the metrics or a glyph is rendered, and each
// render reuses the face's single glyph slot. Everything is assembled in memory, and errors end
// the process through Fail, so the output is opened only once every font has succeeded.
struct Range {
  uint32_t first, last;  // inclusive; one glyph set each, within one slot, at most 255 glyphs
};

// Latin-1, Latin Extended-A, and the punctuation and currency signs the messages use.
const Range kRanges[] = {{0x20, 0xFF}, {0x100, 0x17F}, {0x2010, 0x20AC}};

constexpr uint32_t kDefaultGlyph = '?';

struct FontSpec {
  int id, weight, fixed, kind, pixels;
  const char* file;
};

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "kgfgen: %s\n", what.c_str());
  std::exit(1);
}

void Append(std::vector<uint8_t>& out, const std::vector<uint8_t>& bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

std::vector<uint8_t> FontChunk(const FontSpec& f, FT_Face face) {
  std::vector<uint8_t> c(kgf::kFontChunkSize, 0);
  put_le32(c.data() + kgf::kChunkSize, kgf::kFontChunkSize);
  c[kgf::kChunkType] = kgf::kTypeFont;
  c[kgf::kFontId] = static_cast<uint8_t>(f.id);
  uint8_t* d = c.data() + kgf::kFontDesc;
  put_le32(d, kgf::kDescSize);
  // Size metrics are in 64ths of a pixel and both are rounded up, so the line height does not cut
  // a partly covered row. An ascender of 741 gives (741 + 63) >> 6 = 12; a descender is negative
  // below the baseline, so -170 is negated first and gives 3, for a height of 15.
  long ascent = (face->size->metrics.ascender + 63) >> 6;
  long descent = (-face->size->metrics.descender + 63) >> 6;
  d[kgf::kDescHeight] = static_cast<uint8_t>(ascent + descent);
  d[kgf::kDescFixed] = static_cast<uint8_t>(f.fixed);
  put_le16(d + kgf::kDescWeight, static_cast<uint16_t>(f.weight));
  put_le32(d + kgf::kDescDefault, kDefaultGlyph);
  d[kgf::kDescAscent] = static_cast<uint8_t>(ascent);
  d[kgf::kDescKind] = static_cast<uint8_t>(f.kind);
  return c;
}

// One glyph record: metrics, then packed bits (kind 1) or coverage rows.
bool GlyphRecord(const FontSpec& f, FT_Face face, uint32_t code, std::vector<uint8_t>& rec) {
  // Index 0 is the font's missing-glyph shape. Returning false makes SetChunk mark the code as
  // absent instead of storing that shape.
  if (FT_Get_Char_Index(face, code) == 0) return false;
  FT_Int32 flags = FT_LOAD_RENDER | (f.kind == 1 ? FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME : FT_LOAD_TARGET_NORMAL);
  if (FT_Load_Char(face, code, flags)) return false;
  const FT_GlyphSlot g = face->glyph;
  const FT_Bitmap& bm = g->bitmap;
  // Width and height are stored in one byte each.
  if (bm.width > 255 || bm.rows > 255) Fail("glyph too large");
  uint32_t w = bm.width, h = bm.rows;
  // The caller reuses rec, so it must be cleared here: the bit packing below only sets bits.
  rec.assign(kgf::kGlyphBits + kgf::BitsSize(static_cast<uint8_t>(f.kind), w, h), 0);
  rec[kgf::kGlyphBearing] = static_cast<uint8_t>(static_cast<int8_t>(g->bitmap_left));
  rec[kgf::kGlyphTop] = static_cast<uint8_t>(static_cast<int8_t>(g->bitmap_top));
  // Rounds 64ths to the nearest pixel: 470 gives 7, 480 gives 8.
  rec[kgf::kGlyphAdvance] = static_cast<uint8_t>((g->advance.x + 32) >> 6);
  rec[kgf::kGlyphHeight] = static_cast<uint8_t>(h);
  rec[kgf::kGlyphWidth] = static_cast<uint8_t>(w);
  uint8_t* bits = rec.data() + kgf::kGlyphBits;
  for (uint32_t y = 0; y < h; ++y) {
    // The pitch can include padding and can be negative, so the product is formed in a signed
    // type.
    const uint8_t* row = bm.buffer + static_cast<long>(y) * bm.pitch;
    for (uint32_t x = 0; x < w; ++x) {
      if (f.kind == 1) {
        // FreeType puts the leftmost pixel in the highest bit and pads rows; the record starts at
        // the lowest bit and runs rows together. With w = 10, pixel x = 3, y = 1 is read from bit
        // 4 of its row and stored as t = 13, bit 5 of byte 1.
        bool on = bm.pixel_mode == FT_PIXEL_MODE_MONO ? row[x / 8] >> (7 - x % 8) & 1 : row[x] >= 128;
        size_t t = size_t(y) * w + x;
        if (on) bits[t / 8] |= static_cast<uint8_t>(1 << (t % 8));
      } else {
        // A font's embedded bitmap can arrive as one bit per pixel even here, so its bits are
        // widened to 0 or 255.
        bits[size_t(y) * w + x] = bm.pixel_mode == FT_PIXEL_MODE_MONO ? (row[x / 8] >> (7 - x % 8) & 1) * 255 : row[x];
      }
    }
  }
  return true;
}

std::vector<uint8_t> SetChunk(const FontSpec& f, FT_Face face, const Range& r) {
  uint32_t count = r.last - r.first + 1;
  // The count is stored in one byte and the slot is the code shifted right by 8. 0x2010 to 0x20AC
  // passes with 157 codes in slot 0x20.
  if (count > 255 || (r.first >> 8) != (r.last >> 8)) Fail("a glyph set must stay within one slot and 255 glyphs");
  std::vector<uint8_t> offsets(2 * count), area, rec;
  for (uint32_t i = 0; i < count; ++i) {
    uint16_t off = kgf::kNoGlyph;
    if (GlyphRecord(f, face, r.first + i, rec)) {
      // Offsets count from the start of the glyph area, after the table. One equal to kNoGlyph
      // would read as an absent glyph, so only smaller ones are accepted.
      if (area.size() >= kgf::kNoGlyph) Fail("glyph set data too large");
      off = static_cast<uint16_t>(area.size());
      Append(area, rec);
    }
    put_le16(offsets.data() + 2 * i, off);
  }
  std::vector<uint8_t> c(kgf::kSetOffsets, 0);
  Append(c, offsets);
  Append(c, area);
  put_le32(c.data() + kgf::kChunkSize, static_cast<uint32_t>(c.size()));
  c[kgf::kChunkType] = kgf::kTypeGlyphSet;
  c[kgf::kSetFont] = static_cast<uint8_t>(f.id);
  c[kgf::kSetSlot] = static_cast<uint8_t>(r.first >> 8);
  put_le32(c.data() + kgf::kSetFirst, r.first);
  c[kgf::kSetCount] = static_cast<uint8_t>(count);
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  // One font makes argc 8, two make 14; anything between leaves an incomplete group.
  if (argc < 8 || (argc - 2) % 6 != 0) {
    std::fprintf(stderr, "usage: kgfgen OUT ID WEIGHT FIXED KIND PIXELS FONTFILE [...]\n");
    return 2;
  }
  FT_Library lib;
  if (FT_Init_FreeType(&lib)) Fail("FreeType does not start");
  std::vector<uint8_t> chunks;
  uint32_t chunkCount = 0;
  for (int a = 2; a < argc; a += 6) {
    FontSpec f{std::atoi(argv[a]), std::atoi(argv[a + 1]), std::atoi(argv[a + 2]), std::atoi(argv[a + 3]),
               std::atoi(argv[a + 4]), argv[a + 5]};
    if (f.id < 1 || f.id > 255) Fail("font ids run from 1 to 255");
    FT_Face face;
    if (FT_New_Face(lib, f.file, 0, &face)) Fail(std::string("cannot open ") + f.file);
    if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(f.pixels))) Fail("cannot set the pixel size");
    Append(chunks, FontChunk(f, face));
    ++chunkCount;
    for (const Range& r : kRanges) {
      Append(chunks, SetChunk(f, face, r));
      ++chunkCount;
    }
    FT_Done_Face(face);
  }
  FT_Done_FreeType(lib);

  KGF_Container empty;  // its header carries the magic, version and text
  std::vector<uint8_t> file(kgf::kHeaderSize + chunks.size());
  std::memcpy(file.data(), empty.header, kgf::kHeaderSize);
  std::memcpy(file.data() + kgf::kHeaderSize, chunks.data(), chunks.size());
  // The sizes go in after the header copy, which would overwrite them. The file size includes the
  // header, the chunks size does not.
  put_le32(file.data() + kgf::kFileSize, static_cast<uint32_t>(file.size()));
  put_le32(file.data() + kgf::kChunkCount, chunkCount);
  put_le32(file.data() + kgf::kChunksSize, static_cast<uint32_t>(chunks.size()));
  FILE* out = std::fopen(argv[1], "wb");
  // Buffered data may reach the disk only at fclose, so its result counts as part of the write.
  if (!out || std::fwrite(file.data(), 1, file.size(), out) != file.size() || std::fclose(out) != 0)
    Fail(std::string("cannot write ") + argv[1]);
  return 0;
}
