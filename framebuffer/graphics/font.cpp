// Font handles over the one container. The file is read at most once per container: a missing
// or broken file leaves every font invalid until the next GrInitFonts.
#include "framebuffer/graphics/font.h"

#include <cstdio>
#include <memory>

#include "framebuffer/port/kgf.h"

namespace {

constexpr const char* kFontFile = "kestcode.kgf";
// 64 MiB. ReadWorkingDirFile refuses a larger file before reserving memory for it.
constexpr long kMaxFontFile = 64L << 20;

std::unique_ptr<KGF_Container> container;
bool loadTried = false;

// An empty file counts as a success and gives empty bytes; a failed open, seek or short read gives
// false.
bool ReadWorkingDirFile(const char* name, std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(name, "rb");
  if (!f) return false;
  bool ok = std::fseek(f, 0, SEEK_END) == 0;
  long size = ok ? std::ftell(f) : -1;
  ok = ok && size >= 0 && size <= kMaxFontFile && std::fseek(f, 0, SEEK_SET) == 0;
  if (ok) {
    bytes.resize(static_cast<size_t>(size));
    ok = std::fread(bytes.data(), 1, bytes.size(), f) == bytes.size();
  }
  std::fclose(f);
  return ok;
}

void LoadOnce() {
  if (loadTried) return;
  // Set ahead of the early return below, so a failed read also uses up the one attempt.
  loadTried = true;
  std::vector<uint8_t> bytes;
  if (!grFontFileReader || !grFontFileReader(kFontFile, bytes)) return;
  if (!container->Load(bytes.data(), bytes.size()))
    std::fprintf(stderr, "%s: %s\n", kFontFile, container->error ? container->error : "not loaded");
}

}  // namespace

GrFontFileReader grFontFileReader = ReadWorkingDirFile;

void GrInitFonts() {
  // A new container comes with a cleared loadTried, so the next GrOpenFont reads the file again.
  container = std::make_unique<KGF_Container>();
  loadTried = false;
}

KGF_Container* GrFontContainer() { return container.get(); }

void GrOpenFont(GrFont& font, uint32_t size, bool fixedPitch, uint32_t weight, bool flag) {
  font = GrFont{};
  font.weight = weight;
  font.flag = flag;
  if (!container) GrInitFonts();
  // Font 1 doubles as the test for a loaded container and as the fallback when no font matches the
  // weight.
  if (!container->FindFont(1)) LoadOnce();
  // The font stays invalid here, with height and ascent 1 and the caller's weight and flag.
  if (!container->FindFont(1)) return;
  KGF_FontDesc request;
  request.fixedPitch = fixedPitch ? 1 : 0;
  request.weight = static_cast<uint16_t>(weight);
  const KGF_Font* f = container->FindFontByWeight(request);
  if (!f) f = container->FindFont(1);
  font.font = f;
  font.height = f->desc.height;
  font.ascent = f->desc.ascent;
  font.weight = f->desc.weight;
  // Weight 700 met by a font of 400 is emboldened and reports 700; weight 600 met by 400 reports
  // 400.
  if (weight > 699 && f->desc.weight <= 699) {
    font.syntheticBold = true;
    font.weight = weight;
  }
  font.kind = 2;
  font.valid = true;
}

void GrCloseFont(GrFont&) {}

uint32_t GrTextWidth(const GrFont& font, const uint16_t* text, uint32_t count) {
  uint32_t width = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const KGF_Glyph* g = font.valid ? font.font->GetGlyph(text[i]) : nullptr;
    // A missing glyph or an invalid font counts one pixel per unit.
    width += g ? g->advance : 1;
  }
  // Emboldening widens every character by one pixel: three glyphs of advance 8 measure 27.
  if (font.valid && font.syntheticBold) width += count;
  return width;
}

bool GrGetGlyphInfo(const GrFont& font, uint32_t code, GrGlyphInfo& info) {
  if (font.kind != 2 || !font.font) return false;
  const KGF_Glyph* g = font.font->GetGlyph(code);
  if (!g) return false;
  info = GrGlyphInfo{g->top, g->xBearing, g->advance, g->width, g->height, 0, font.font->desc.kind, g->bits};
  return true;
}
