// Font container reader. The file comes from the data archive and is outside input: every chunk
// size, glyph count and record offset is checked against the image before it is used.
#include "framebuffer/port/kgf.h"

#include <cstring>

#include "library/endian.h"

namespace {

// Reads a font container from memory into fonts, glyph sets and glyphs that can be looked up by
// character code. Load checks the header, ProcessChunks walks the chunks that follow, and each
// known type goes to a handler of KGF_Container. A font chunk must come before the glyph sets that
// name its id. The container owns its fonts, a font its sets, and a set its glyphs and a private
// copy of their bitmap data. Failures return false and leave a message in error.
const char16_t kMagicText[6] = u"KGF10";
const char16_t kHeaderText[] = u"Kestrel graphics font container, version 1.01, bitmap glyphs";

}  // namespace

KGF_Set::~KGF_Set() {
  for (uint32_t i = 0; i < count; ++i) delete glyphs[i];
  delete[] glyphs;
  delete[] data;
}

KGF_Font::KGF_Font(uint8_t i, const KGF_FontDesc& d, uint8_t l) : id(i), desc(d), last(l) {}

KGF_Font::~KGF_Font() {
  for (KGF_Set* s : sets_) delete s;
}

// Bits 8 to 15 of the code choose the set, then the whole code is compared with the set's range.
// The subtraction is unsigned, so a code below first wraps to a huge value and fails the test:
// 0x10 - 0x20 gives 0xFFFFFFF0. A missing glyph or one with advance 0 becomes the default glyph,
// which may be null.
const KGF_Glyph* KGF_Font::GetGlyph(uint32_t code) const {
  const KGF_Set* set = sets_[(code >> 8) & 0xFF];
  const KGF_Glyph* g = nullptr;
  if (set && code - set->first < set->count) g = set->glyphs[code - set->first];
  if (!g || g->advance == 0) return default_;
  return g;
}

void KGF_Font::AddSet(KGF_Set* set) {
  delete sets_[set->slot];
  sets_[set->slot] = set;
  // The old default may point into the set just deleted, and GetGlyph falls back on this field, so
  // it must be null before the lookup.
  default_ = nullptr;
  default_ = GetGlyph(desc.defaultCode);
}

bool KGF_ChunkProcessor::ProcessChunk(const uint8_t* chunk, uint32_t size) {
  switch (chunk[kgf::kChunkType]) {
    case kgf::kTypeFont: return OnFontChunk(chunk, size);
    case kgf::kTypeGlyphSet: return OnGlyphSetChunk(chunk, size);
    // Unknown chunk types are accepted and skipped by their size.
    default: return true;
  }
}

// The image must hold at least the header, which Load checks first. at never passes size, so size
// - at cannot wrap.
bool KGF_ChunkProcessor::ProcessChunks(const uint8_t* image, size_t size) {
  error = nullptr;
  uint32_t chunks = le32(image + kgf::kChunkCount);
  uint32_t total = le32(image + kgf::kChunksSize);
  // 64 bits wide, so adding 32-bit chunk sizes cannot wrap round and match the total by accident.
  uint64_t sum = 0;
  size_t at = kgf::kHeaderSize;
  for (uint32_t i = 0; i < chunks; ++i) {
    if (size - at < kgf::kChunkHeaderSize) {
      error = "a chunk header runs past the end of the file";
      return false;
    }
    uint32_t chunkSize = le32(image + at + kgf::kChunkSize);
    // The lower bound also guarantees that each round moves forward.
    if (chunkSize < kgf::kChunkHeaderSize || chunkSize > size - at) {
      error = "a chunk size is too small or runs past the end of the file";
      return false;
    }
    if (!ProcessChunk(image + at, chunkSize)) {
      if (!error) error = "a chunk is malformed";
      return false;
    }
    sum += chunkSize;
    if (sum > total) {
      error = "the chunks are larger than the header's total";
      return false;
    }
    at += chunkSize;
  }
  if (sum != total) {
    error = "the chunks do not add up to the header's total";
    return false;
  }
  return true;
}

KGF_Container::KGF_Container() {
  std::memset(header, 0, sizeof header);
  for (int i = 0; i < 6; ++i) put_le16(header + kgf::kMagic + 2 * i, kMagicText[i]);
  put_le32(header + kgf::kVersion, kgf::kVersionValue);
  // At most 45 characters are stored, so the text ends after "version 1.01".
  for (int i = 0; i < 45 && kHeaderText[i]; ++i) put_le16(header + kgf::kText + 2 * i, kHeaderText[i]);
}

KGF_Container::~KGF_Container() {
  while (first_) {
    Node* n = first_;
    first_ = n->next;
    delete n->font;
    delete n;
  }
}

bool KGF_Container::Load(const uint8_t* image, size_t size) {
  error = nullptr;
  if (!image || size < kgf::kHeaderSize) {
    error = "the file is shorter than its header";
    return false;
  }
  // The sixth unit is the terminating zero, so a longer word with the same start is refused.
  for (int i = 0; i < 6; ++i) {
    if (le16(image + kgf::kMagic + 2 * i) != kMagicText[i]) {
      error = "the file is not a font container";
      return false;
    }
  }
  std::memcpy(header, image, kgf::kHeaderSize);
  return ProcessChunks(image, size);
}

KGF_Font* KGF_Container::FindFont(uint8_t id) const {
  for (Node* n = first_; n; n = n->next)
    if (n->font->id == id) return n->font;
  return nullptr;
}

// A fixed-pitch request ignores the weight. Fonts are linked in at the front, so the one loaded
// last wins.
KGF_Font* KGF_Container::FindFontByWeight(const KGF_FontDesc& request) const {
  for (Node* n = first_; n; n = n->next) {
    if (request.fixedPitch ? n->font->desc.fixedPitch != 0 : n->font->desc.weight == request.weight)
      return n->font;
  }
  return nullptr;
}

bool KGF_Container::OnFontChunk(const uint8_t* chunk, uint32_t size) {
  if (size < kgf::kFontChunkSize) {
    error = "a font chunk is shorter than a font header";
    return false;
  }
  const uint8_t* d = chunk + kgf::kFontDesc;
  KGF_FontDesc desc;
  desc.height = d[kgf::kDescHeight];
  desc.fixedPitch = d[kgf::kDescFixed];
  desc.weight = le16(d + kgf::kDescWeight);
  desc.defaultCode = le32(d + kgf::kDescDefault);
  desc.ascent = d[kgf::kDescAscent];
  desc.kind = d[kgf::kDescKind];
  uint8_t id = chunk[kgf::kFontId];
  auto* font = new KGF_Font(id, desc, chunk[kgf::kFontDesc + kgf::kDescSize]);
  // Linked before the id is checked, so the container's destructor frees the font even when the
  // chunk is refused.
  first_ = new Node{font, first_, nullptr};
  if (first_->next) first_->next->prev = first_;
  if (id == 0) {
    error = "a font has the id 0";
    return false;
  }
  return true;
}

bool KGF_Container::OnGlyphSetChunk(const uint8_t* chunk, uint32_t size) {
  // The size test comes first because the font id is read from the chunk.
  KGF_Font* font = size > kgf::kSetFont ? FindFont(chunk[kgf::kSetFont]) : nullptr;
  if (!font) {
    error = "a glyph set belongs to no font defined before it";
    return false;
  }
  if (size < kgf::kSetOffsets) {
    error = "a glyph set chunk is shorter than its header";
    return false;
  }
  uint32_t count = chunk[kgf::kSetCount];
  if (size - kgf::kSetOffsets < 2 * count) {
    error = "a glyph set's offsets run past its chunk";
    return false;
  }
  const uint8_t* offsets = chunk + kgf::kSetOffsets;
  // Record offsets count from the end of the offset table; with 3 glyphs the table takes 6 bytes
  // and the records follow it.
  const uint8_t* area = offsets + 2 * count;
  uint32_t areaSize = size - kgf::kSetOffsets - 2 * count;
  // Check every record before anything is made, so a bad set leaves nothing behind.
  for (uint32_t i = 0; i < count; ++i) {
    uint16_t off = le16(offsets + 2 * i);
    if (off == kgf::kNoGlyph) continue;
    // The order matters: each comparison makes sure that the next subtraction cannot wrap, and
    // width and height are read only once the record's fixed part is known to fit.
    if (areaSize < kgf::kGlyphBits || off > areaSize - kgf::kGlyphBits ||
        kgf::BitsSize(font->desc.kind, area[off + kgf::kGlyphWidth], area[off + kgf::kGlyphHeight]) >
            areaSize - kgf::kGlyphBits - off) {
      error = "a glyph record runs past its glyph set";
      return false;
    }
  }
  auto* set = new KGF_Set;
  set->slot = chunk[kgf::kSetSlot];
  set->first = le32(chunk + kgf::kSetFirst);
  set->count = count;
  // Zeroed, so codes without a glyph stay null and GetGlyph answers them with the default.
  set->glyphs = new KGF_Glyph*[count]();
  set->data = new uint8_t[areaSize ? areaSize : 1];
  // Glyph bits point into this copy, so they do not depend on the image after loading.
  if (areaSize) std::memcpy(set->data, area, areaSize);
  for (uint32_t i = 0; i < count; ++i) {
    uint16_t off = le16(offsets + 2 * i);
    if (off == kgf::kNoGlyph) continue;
    const uint8_t* rec = set->data + off;
    auto* g = new KGF_Glyph;
    g->offset = off;
    // Bearing and top are signed bytes: 0xFF means -1.
    g->xBearing = static_cast<int8_t>(rec[kgf::kGlyphBearing]);
    g->top = static_cast<int8_t>(rec[kgf::kGlyphTop]);
    g->advance = rec[kgf::kGlyphAdvance];
    g->height = rec[kgf::kGlyphHeight];
    g->width = rec[kgf::kGlyphWidth];
    g->bits = rec + kgf::kGlyphBits;
    set->glyphs[i] = g;
  }
  font->AddSet(set);
  return true;
}
