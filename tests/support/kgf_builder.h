/*
 * Font, Set and Chunk each append a finished chunk to one buffer and count it; Bytes puts the file
 * header in front and fills in the totals. Chunks lie in the order of the calls, and a set is tied
 * to its font only by the id given to both.
 */
#pragma once
// Builds small font containers in memory for the reader's and the text drawing's tests.
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "library/endian.h"
#include "framebuffer/port/kgf.h"

namespace tabulon::test {

struct KgfGlyph {
  int8_t bearing, top;
  uint8_t advance, height, width;
  std::vector<uint8_t> bits;
};

class KgfBuilder {
 public:
  KgfBuilder& Font(uint8_t id, uint16_t weight, uint8_t fixed, uint8_t kind, uint8_t height, uint8_t ascent,
                   uint32_t defaultCode) {
    // Starts zeroed, so descriptor fields not set below are 0.
    std::array<uint8_t, kgf::kFontChunkSize> c{};
    put_le32(c.data(), kgf::kFontChunkSize);
    c[kgf::kChunkType] = kgf::kTypeFont;
    c[kgf::kFontId] = id;
    uint8_t* d = c.data() + kgf::kFontDesc;
    put_le32(d, kgf::kDescSize);
    d[kgf::kDescHeight] = height;
    d[kgf::kDescFixed] = fixed;
    put_le16(d + kgf::kDescWeight, weight);
    put_le32(d + kgf::kDescDefault, defaultCode);
    d[kgf::kDescAscent] = ascent;
    d[kgf::kDescKind] = kind;
    Append(chunks_, c.data(), c.size());
    ++count_;
    return *this;
  }
  // A glyph set; a glyph with no bits and advance 0 stands for "no glyph" (offset 0xFFFF).
  KgfBuilder& Set(uint8_t font, uint32_t first, const std::vector<KgfGlyph>& glyphs) {
    std::vector<uint8_t> c(kgf::kSetOffsets + 2 * glyphs.size(), 0);
    std::vector<uint8_t> area;
    for (size_t i = 0; i < glyphs.size(); ++i) {
      const KgfGlyph& g = glyphs[i];
      // A space, with an advance but no bits, still gets a record.
      if (g.advance == 0 && g.bits.empty()) {
        put_le16(c.data() + kgf::kSetOffsets + 2 * i, kgf::kNoGlyph);
        continue;
      }
      // Offsets count from the end of the offset table, where area is attached: after a first
      // glyph with 3 bytes of bits, the second lies at 5 + 3 = 8.
      put_le16(c.data() + kgf::kSetOffsets + 2 * i, static_cast<uint16_t>(area.size()));
      const uint8_t rec[5] = {static_cast<uint8_t>(g.bearing), static_cast<uint8_t>(g.top), g.advance, g.height, g.width};
      Append(area, rec, sizeof rec);
      Append(area, g.bits.data(), g.bits.size());
    }
    Append(c, area.data(), area.size());
    // The size covers the glyph area too, so it is written only once that is attached.
    put_le32(c.data(), static_cast<uint32_t>(c.size()));
    c[kgf::kChunkType] = kgf::kTypeGlyphSet;
    c[kgf::kSetFont] = font;
    // The slot is the number of the 256-code block: first = 0x0141 gives 1.
    c[kgf::kSetSlot] = static_cast<uint8_t>(first >> 8);
    put_le32(c.data() + kgf::kSetFirst, first);
    c[kgf::kSetCount] = static_cast<uint8_t>(glyphs.size());
    return Chunk(c);
  }
  // Takes the bytes as they are, size and type included, so a caller can add chunks that Font and
  // Set would not make.
  KgfBuilder& Chunk(const std::vector<uint8_t>& c) {
    Append(chunks_, c.data(), c.size());
    ++count_;
    return *this;
  }
  std::vector<uint8_t> Bytes() const {
    KGF_Container empty;
    std::vector<uint8_t> f(kgf::kHeaderSize + chunks_.size());
    std::memcpy(f.data(), empty.header, kgf::kHeaderSize);
    // An empty vector's data() may be null, which memcpy must not be given even for length 0.
    if (!chunks_.empty()) std::memcpy(f.data() + kgf::kHeaderSize, chunks_.data(), chunks_.size());
    put_le32(f.data() + kgf::kFileSize, static_cast<uint32_t>(f.size()));
    put_le32(f.data() + kgf::kChunkCount, count_);
    put_le32(f.data() + kgf::kChunksSize, static_cast<uint32_t>(chunks_.size()));
    return f;
  }

 private:
  // Byte by byte: GCC 12 at -O2 misreads insert and resize of byte vectors as overflows.
  static void Append(std::vector<uint8_t>& to, const uint8_t* p, size_t n) {
    to.reserve(to.size() + n);
    for (size_t i = 0; i < n; ++i) to.push_back(p[i]);
  }
  std::vector<uint8_t> chunks_;
  uint32_t count_ = 0;
};

// A solid one-bit glyph of w x h pixels.
inline KgfGlyph SolidGlyph(int8_t bearing, int8_t top, uint8_t advance, uint8_t w, uint8_t h) {
  // Rows are not padded to whole bytes: 5 x 3 pixels are 15 bits, so (15 + 7) / 8 = 2 bytes.
  return {bearing, top, advance, h, w, std::vector<uint8_t>((w * h + 7) / 8, 0xFF)};
}

}  // namespace tabulon::test
