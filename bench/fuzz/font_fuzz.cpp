// libFuzzer target over the font container reader: the input is a whole file image; every glyph
// of every font it yields is looked up and its bits read in full. Built only by run-graphics-fuzz.
#include <cstddef>
#include <cstdint>

#include "framebuffer/port/kgf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  KGF_Container c;
  c.Load(data, size);
  volatile uint32_t sum = 0;
  for (int id = 1; id < 256; ++id) {
    const KGF_Font* f = c.FindFont(static_cast<uint8_t>(id));
    if (!f) continue;
    for (uint32_t code = 0; code < 0x400; ++code) {
      const KGF_Glyph* g = f->GetGlyph(code);
      if (!g) continue;
      size_t n = kgf::BitsSize(f->desc.kind, g->width, g->height);
      for (size_t i = 0; i < n; ++i) sum = sum + g->bits[i];
    }
  }
  return 0;
}
