// The toolkit's icon on the framebuffer: an image with two graphics-layer bitmaps, its shape
// (where pixels are drawn) and its etch (its dark pixels, drawn twice for a sunken look).
#include <fox-1.6/fx.h>

#include <vector>

#include "framebuffer/graphics/image.h"
#include "framebuffer/toolkit/deferred_pixels.h"
#include "framebuffer/toolkit/draw_support.h"

using namespace FX;

namespace {

GrBitmap* Bits(FXID id) { return reinterpret_cast<GrBitmap*>(id); }

void FreeBitmap(FXID& id) {
  if (!id) return;
  Bits(id)->Free();
  delete Bits(id);
  id = 0;
}

FXID NewBitmap(FXint w, FXint h) {
  auto* b = new GrBitmap;
  b->Init(w, h);
  return reinterpret_cast<FXID>(b);
}

constexpr FXColor kRgb = 0x00FFFFFFu;

}  // namespace

FXIMPLEMENT(FXIcon, FXImage, NULL, 0)

FXIcon::FXIcon(FXApp* a, const FXColor* pix, FXColor clr, FXuint opts, FXint w, FXint h)
    : FXImage(a, pix, opts, w, h), shape(0), etch(0), transp(clr) {}

// The corner colour most of the other corners share; the first corner wins a tie.
FXColor FXIcon::guesstransp() {
  if (!data || width <= 0 || height <= 0) return FXRGB(192, 192, 192);
  const FXColor corner[4] = {data[0] | 0xFF000000u, data[width - 1] | 0xFF000000u,
                             data[static_cast<size_t>(height - 1) * width] | 0xFF000000u,
                             data[static_cast<size_t>(height) * width - 1] | 0xFF000000u};
  int best = 0, bestCount = -1;
  for (int i = 0; i < 4; ++i) {
    int count = 0;
    for (int j = 0; j < 4; ++j)
      if (j != i && corner[j] == corner[i]) ++count;
    if (count > bestCount) best = i, bestCount = count;
  }
  return corner[best];
}

// Nothing while the display is closed: icons are made early and created with the application.
void FXIcon::create() {
  if (xid || !tabulon::toolkit::DisplayOpen()) return;
  if (tabulon::toolkit::CreateAfterPixels(this)) return;
  visual->create();
  if (options & IMAGE_ALPHAGUESS) transp = guesstransp();
  auto* g = new GrImage;
  g->Init(width, height, options & IMAGE_NEAREST ? uint32_t{GrImageExact} : 0u);
  xid = reinterpret_cast<FXID>(g);
  shape = NewBitmap(width, height);
  etch = NewBitmap(width, height);
  render();
  if (!(options & IMAGE_KEEP)) release();
}

void FXIcon::detach() {
  visual->detach();
  if (xid) {
    shape = 0;
    etch = 0;
    xid = 0;
  }
}

void FXIcon::destroy() {
  tabulon::toolkit::DestroyedBeforePixels(this);
  if (!xid) return;
  FreeBitmap(shape);
  FreeBitmap(etch);
  FXImage::destroy();
}

// The shape: every pixel of an opaque icon; with a transparent colour (given or guessed) the
// pixels of another colour; otherwise the pixels whose alpha is not 0. The etch: the dark pixels
// (red + green + blue at most 381) inside the shape.
void FXIcon::render() {
  if (!xid) return;
  if (!shape || !etch) {
    fxerror("%s::render: trying to render icon before it has been created.\n", getClassName());
    return;
  }
  if (width < 1 || height < 1) {
    fxerror("%s::render: illegal icon size %dx%d.\n", getClassName(), width, height);
    return;
  }
  FXImage::render();
  if (!data) return;
  const FXint row = (width + 7) / 8;
  std::vector<uint8_t> shapeBits(static_cast<size_t>(row) * height), etchBits(shapeBits.size());
  const bool byColour = (options & (IMAGE_ALPHACOLOR | IMAGE_ALPHAGUESS)) != 0;
  for (FXint y = 0; y < height; ++y)
    for (FXint x = 0; x < width; ++x) {
      const FXColor p = data[static_cast<size_t>(y) * width + x];
      bool drawn;
      if (options & IMAGE_OPAQUE)
        drawn = true;
      else if (byColour)
        drawn = (p & kRgb) != (transp & kRgb);
      else
        drawn = (p >> 24) != 0;
      if (!drawn) continue;
      const size_t at = static_cast<size_t>(y) * row + x / 8;
      const auto bit = static_cast<uint8_t>(1u << (x & 7));
      shapeBits[at] |= bit;
      if (FXREDVAL(p) + FXGREENVAL(p) + FXBLUEVAL(p) <= 381) etchBits[at] |= bit;
    }
  Bits(shape)->SetBits(shapeBits.data());
  Bits(etch)->SetBits(etchBits.data());
}

// The graphics-layer objects are made again at the new size; nothing is rendered. An owned
// buffer keeps its leading pixels, a borrowed one is replaced by a cleared owned one.
void FXIcon::resize(FXint w, FXint h) {
  if (w < 1) w = 1;
  if (h < 1) h = 1;
  if (w == width && h == height) return;
  if (xid) {
    GrImage* g = reinterpret_cast<GrImage*>(xid);
    g->Free();
    g->Init(w, h, options & IMAGE_NEAREST ? uint32_t{GrImageExact} : 0u);
    FreeBitmap(shape);
    FreeBitmap(etch);
    shape = NewBitmap(w, h);
    etch = NewBitmap(w, h);
  }
  if (data && static_cast<long long>(w) * h != static_cast<long long>(width) * height) {
    const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
    if (options & IMAGE_OWNED) {
      FXRESIZE(&data, FXColor, n);
    } else {
      data = nullptr;
      FXCALLOC(&data, FXColor, n);
      options |= IMAGE_OWNED;
    }
  }
  width = w;
  height = h;
}

FXIcon::~FXIcon() { destroy(); }
