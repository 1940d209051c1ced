#pragma once
// The font container "kestcode.kgf": a 148-byte header, then font chunks and glyph-set chunks.
// The reader copies what it keeps, so the file image can be freed after loading.
#include <cstddef>
#include <cstdint>

namespace kgf {
// Header.
constexpr size_t kHeaderSize = 148;
constexpr size_t kMagic = 0;          // UTF-16 "KGF10" and a 0 unit
constexpr size_t kVersion = 12;
constexpr size_t kFileSize = 16;
constexpr size_t kText = 20;          // 60 UTF-16 units, not read
constexpr size_t kChunkCount = 140;
constexpr size_t kChunksSize = 144;
constexpr uint32_t kVersionValue = 0x101;
// Chunk header.
constexpr size_t kChunkSize = 0;
constexpr size_t kChunkType = 4;
constexpr size_t kChunkHeaderSize = 5;
constexpr uint8_t kTypeFont = 1;
constexpr uint8_t kTypeGlyphSet = 2;
// Font chunk.
constexpr size_t kFontChunkSize = 87;
constexpr size_t kFontId = 5;
constexpr size_t kFontDesc = 6;       // 80 bytes
constexpr size_t kDescSize = 80;
constexpr size_t kDescHeight = 4;
constexpr size_t kDescFixed = 5;
constexpr size_t kDescWeight = 6;
constexpr size_t kDescDefault = 10;
constexpr size_t kDescAscent = 14;
constexpr size_t kDescKind = 15;
// Glyph-set chunk.
constexpr size_t kSetFont = 5;
constexpr size_t kSetSlot = 6;
constexpr size_t kSetFirst = 7;
constexpr size_t kSetCount = 11;
constexpr size_t kSetOffsets = 12;
constexpr uint16_t kNoGlyph = 0xFFFF;
// Glyph record.
constexpr size_t kGlyphBearing = 0;
constexpr size_t kGlyphTop = 1;
constexpr size_t kGlyphAdvance = 2;
constexpr size_t kGlyphHeight = 3;
constexpr size_t kGlyphWidth = 4;
constexpr size_t kGlyphBits = 5;

// Bytes of a glyph's bits: packed bits for kind 1, a coverage byte per pixel otherwise.
inline size_t BitsSize(uint8_t kind, uint32_t width, uint32_t height) {
  return kind == 1 ? (size_t{width} * height + 7) / 8 : size_t{width} * height;
}
}  // namespace kgf

struct KGF_FontDesc {
  uint8_t height = 0;
  uint8_t fixedPitch = 0;
  uint16_t weight = 0;
  uint32_t defaultCode = 0;
  uint8_t ascent = 0;
  uint8_t kind = 0;
};

struct KGF_Glyph {
  int8_t top = 0;
  int8_t xBearing = 0;
  uint8_t advance = 0;
  uint8_t width = 0;
  uint8_t height = 0;
  uint32_t offset = 0xFFFFFFFF;
  const uint8_t* bits = nullptr;
};

class KGF_Set {
 public:
  KGF_Set() = default;
  KGF_Set(const KGF_Set&) = delete;
  KGF_Set& operator=(const KGF_Set&) = delete;
  ~KGF_Set();
  KGF_Glyph** glyphs = nullptr;
  uint8_t* data = nullptr;
  uint32_t first = 0;
  uint32_t count = 0;
  uint8_t slot = 0;
};

class KGF_Font {
 public:
  KGF_Font(uint8_t id, const KGF_FontDesc& desc, uint8_t last);
  KGF_Font(const KGF_Font&) = delete;
  KGF_Font& operator=(const KGF_Font&) = delete;
  ~KGF_Font();
  const KGF_Glyph* GetGlyph(uint32_t code) const;
  void AddSet(KGF_Set* set);
  uint8_t id;
  KGF_FontDesc desc;
  uint8_t last;

 private:
  KGF_Set* sets_[256] = {};
  const KGF_Glyph* default_ = nullptr;
};

class KGF_ChunkProcessor {
 public:
  virtual bool ProcessChunk(const uint8_t* chunk, uint32_t size);
  virtual ~KGF_ChunkProcessor() = default;
  virtual bool OnFontChunk(const uint8_t* chunk, uint32_t size) = 0;
  virtual bool OnGlyphSetChunk(const uint8_t* chunk, uint32_t size) = 0;
  // Walks the chunks of a whole file image of `size` bytes.
  bool ProcessChunks(const uint8_t* image, size_t size);
  // Why the last walk failed, for the reader's diagnostics; null after success.
  const char* error = nullptr;
};

class KGF_Container : public KGF_ChunkProcessor {
 public:
  KGF_Container();
  ~KGF_Container() override;
  // The image is `size` bytes long; every count, offset and length is checked against it.
  bool Load(const uint8_t* image, size_t size);
  KGF_Font* FindFont(uint8_t id) const;
  KGF_Font* FindFontByWeight(const KGF_FontDesc& request) const;
  bool OnFontChunk(const uint8_t* chunk, uint32_t size) override;
  bool OnGlyphSetChunk(const uint8_t* chunk, uint32_t size) override;
  uint8_t header[kgf::kHeaderSize];

 private:
  struct Node {
    KGF_Font* font;
    Node* next;
    Node* prev;
  };
  Node* first_ = nullptr;
};
