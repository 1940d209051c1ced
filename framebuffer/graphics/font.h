#pragma once
// Bitmap fonts from the one font container of the program.
#include <cstdint>
#include <vector>

class KGF_Font;
class KGF_Container;

struct GrFont {
  const KGF_Font* font = nullptr;
  uint32_t kind = 0;  // 2 once a container font is attached
  uint32_t height = 1;
  uint32_t ascent = 1;
  uint8_t flag = 0;  // the caller's, stored only
  uint32_t weight = 0;
  bool syntheticBold = false;
  bool valid = false;
};

struct GrGlyphInfo {
  int32_t top;
  int32_t xBearing;
  uint32_t advance;
  uint32_t width;
  uint32_t height;
  uint32_t rowBytes;  // always 0: the bits are packed
  uint32_t bitmapKind;  // 1: one bit per pixel; otherwise one coverage byte per pixel
  const uint8_t* bits;
};

void GrInitFonts();
void GrOpenFont(GrFont& font, uint32_t size, bool fixedPitch, uint32_t weight, bool flag);
void GrCloseFont(GrFont& font);
uint32_t GrTextWidth(const GrFont& font, const uint16_t* text, uint32_t count);
bool GrGetGlyphInfo(const GrFont& font, uint32_t code, GrGlyphInfo& info);

// Where the container file comes from: reads the named file whole into bytes. The default reads
// it from the working directory; the application installs the reader of its data archive.
using GrFontFileReader = bool (*)(const char* name, std::vector<uint8_t>& bytes);
extern GrFontFileReader grFontFileReader;
// The program's container (made by GrInitFonts; null before).
KGF_Container* GrFontContainer();
