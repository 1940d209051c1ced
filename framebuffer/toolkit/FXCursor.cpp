// The toolkit's cursor on the framebuffer: a graphics-layer cursor made from the client pixels
// (toolkit colours) or from a built-in stock picture. Colour cursors keep their alpha where the
// screen is deep enough; the others become an image with a one-bit mask.
#include <fox-1.6/fx.h>

#include <string>
#include <vector>

#include "framebuffer/graphics/cursor.h"
#include "framebuffer/graphics/image.h"
#include "framebuffer/toolkit/draw_support.h"

using namespace FX;

namespace {

constexpr int kMaxSize = 32;

struct StockPicture {
  int width, height, hotX, hotY;
  std::string cells;  // width x height characters: '#' black, '%' grey, '*' light grey, '+' white
};

// The diagonal arrow from top right to bottom left, the application's own resize cursor.
const char* const kDiagonal =
    "        %%%%%#"
    "         %++*#"
    "          %**#"
    "         %*#*#"
    "        %*# ##"
    "       %*#   #"
    "      %*#     "
    "     %*#      "
    "%   %*#       "
    "%% %*#        "
    "%+%*#         "
    "%+*#          "
    "%***#         "
    "%#####        ";

// A black figure with a white rim: the cells the figure covers become '#', their free neighbours
// '+'.
template <typename Inside>
StockPicture Outlined(int w, int h, int hx, int hy, Inside inside) {
  StockPicture p{w, h, hx, hy, std::string(static_cast<size_t>(w * h), ' ')};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (inside(x, y)) {
        p.cells[static_cast<size_t>(y * w + x)] = '#';
        continue;
      }
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const int nx = x + dx, ny = y + dy;
          if (nx >= 0 && nx < w && ny >= 0 && ny < h && inside(nx, ny)) p.cells[static_cast<size_t>(y * w + x)] = '+';
        }
    }
  return p;
}

// A double arrow along one axis of length n: heads of half-width 3 at both ends, a shaft between.
bool DoubleArrow(int along, int across, int n, int centre) {
  const int d = across - centre < 0 ? centre - across : across - centre;
  const int fromEnd = along < n - 1 - along ? along : n - 1 - along;
  if (fromEnd < 0) return false;
  if (fromEnd <= 4) return d <= fromEnd - 1 || (fromEnd == 0 && d == 0) ? true : d < fromEnd;
  return d == 0;
}

StockPicture Stock(int glyph) {
  switch (glyph) {
    case 3:  // text beam
      return Outlined(9, 17, 4, 7, [](int x, int y) {
        return ((y == 1 || y == 15) && x >= 2 && x <= 6 && x != 4) || (x == 4 && y >= 2 && y <= 14);
      });
    case 4:  // hourglass
      return Outlined(13, 22, 6, 11, [](int x, int y) {
        if (y == 1 || y == 20) return x >= 1 && x <= 11;
        if (y < 2 || y > 19) return false;
        const int half = y <= 10 ? 10 - y : y - 11;  // 8 at the ends, 0 at the waist
        const int left = 6 - (half * 5 + 7) / 8, right = 6 + (half * 5 + 7) / 8;
        return x == left || x == right || (x > left && x < right && (y <= 4 || y >= 15));
      });
    case 5:  // cross
      return Outlined(17, 17, 8, 8, [](int x, int y) {
        return (x == 8 && y >= 1 && y <= 15 && (y < 7 || y > 9)) || (y == 8 && x >= 1 && x <= 15 && (x < 7 || x > 9));
      });
    case 6:  // up and down
      return Outlined(9, 21, 4, 10, [](int x, int y) { return y >= 1 && y <= 19 && DoubleArrow(y - 1, x, 19, 4); });
    case 7:  // left and right
      return Outlined(21, 9, 10, 4, [](int x, int y) { return x >= 1 && x <= 19 && DoubleArrow(x - 1, y, 19, 4); });
    case 8:  // four ways
      return Outlined(23, 23, 11, 11, [](int x, int y) {
        return (x >= 1 && x <= 21 && DoubleArrow(x - 1, y, 21, 11)) || (y >= 1 && y <= 21 && DoubleArrow(y - 1, x, 21, 11));
      });
    case 9:  // slashed circle
      return Outlined(20, 20, 10, 9, [](int x, int y) {
        const int dx = 2 * x - 19, dy = 2 * y - 19, r2 = dx * dx + dy * dy;
        const int diag = dx + dy < 0 ? -(dx + dy) : dx + dy;
        return (r2 >= 13 * 13 && r2 <= 17 * 17) || (r2 < 13 * 13 && diag <= 3 && dx - dy < 0) ||
               (r2 < 13 * 13 && diag <= 3);
      });
    case 10:
      return StockPicture{14, 14, 6, 6, kDiagonal};
    case 11: {  // the diagonal arrow mirrored: top left to bottom right
      StockPicture p{14, 14, 7, 6, std::string(kDiagonal)};
      for (int y = 0; y < 14; ++y)
        for (int x = 0; x < 14; ++x) p.cells[static_cast<size_t>(y * 14 + x)] = kDiagonal[y * 14 + 13 - x];
      return p;
    }
    default: {  // 1 and 2, and anything unknown: the arrow
      StockPicture p{11, 19, 0, 0, std::string(11 * 19, ' ')};
      for (int y = 0; y < 19; ++y)
        for (int x = 0; x < 11; ++x) {
          char c = ' ';
          if (y <= 10 && x <= y) c = x == 0 || x == y ? '#' : '+';
          if (y == 11 && x <= 10) c = x == 0 || x >= 6 ? '#' : '+';
          if (y >= 12 && y <= 17) {  // the tail, two pixels wide inside its rim, leaning right
            const int a = 3 + (y - 12) / 2, b = a + 3;
            c = x == a || x == b ? '#' : (x > a && x < b ? '+' : ' ');
          }
          if (y == 18) c = x >= 6 && x <= 9 ? '#' : ' ';
          p.cells[static_cast<size_t>(y * 11 + x)] = c;
        }
      return p;
    }
  }
}

}  // namespace

FXIMPLEMENT(FXCursor, FXId, NULL, 0)

FXCursor::FXCursor() : data(nullptr), width(0), height(0), hotx(0), hoty(0), options(0) {}

// A stock cursor keeps its number in the low byte of the options.
FXCursor::FXCursor(FXApp* a, FXStockCursor curid)
    : FXId(a), data(nullptr), width(0), height(0), hotx(0), hoty(0), options(static_cast<FXuint>(curid) & 0xFF) {}

// Source and mask bits become owned toolkit colours: black where both are set, white where only
// the mask is, transparent elsewhere.
FXCursor::FXCursor(FXApp* a, const FXuchar* src, const FXuchar* msk, FXint w, FXint h, FXint hx, FXint hy)
    : FXId(a), data(nullptr), width(w), height(h), hotx(hx), hoty(hy), options(CURSOR_OWNED) {
  if (!src || !msk || w <= 0 || h <= 0) {
    options = 0;
    return;
  }
  FXCALLOC(&data, FXColor, static_cast<size_t>(w) * static_cast<size_t>(h));
  const FXint row = (w + 7) / 8;
  for (FXint y = 0; y < h; ++y)
    for (FXint x = 0; x < w; ++x) {
      const int at = y * row + x / 8, bit = x & 7;
      if ((msk[at] >> bit) & 1)
        data[static_cast<size_t>(y) * w + x] = (src[at] >> bit) & 1 ? FXRGB(0, 0, 0) : FXRGB(255, 255, 255);
    }
}

FXCursor::FXCursor(FXApp* a, const FXColor* pix, FXint w, FXint h, FXint hx, FXint hy)
    : FXId(a), data(const_cast<FXColor*>(pix)), width(w), height(h), hotx(hx), hoty(hy), options(0) {}

// A colour cursor has a pixel that is neither black nor white, or a partly transparent one.
bool FXCursor::isColor() const {
  if (!data) return false;
  const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
  for (size_t i = 0; i < n; ++i) {
    const FXColor c = data[i];
    const FXuint alpha = c >> 24;
    if (alpha == 0) continue;
    if (alpha != 255) return true;
    const FXColor rgb = c & 0x00FFFFFFu;
    if (rgb != 0 && rgb != 0x00FFFFFFu) return true;
  }
  return false;
}

void FXCursor::create() {
  if (xid || !tabulon::toolkit::DisplayOpen()) return;
  GrImage* image = new GrImage;
  GrBitmap* mask = nullptr;
  FXint hx = hotx, hy = hoty;
  if (!data && (options & 0xFF)) {
    const StockPicture p = Stock(static_cast<int>(options & 0xFF));
    const int row = (p.width + 7) / 8;
    std::vector<uint8_t> rgb(static_cast<size_t>(p.width * p.height) * 3), bits(static_cast<size_t>(row * p.height));
    for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; ++x) {
        const char c = p.cells[static_cast<size_t>(y * p.width + x)];
        uint8_t v;
        if (c == '#') v = 0;
        else if (c == '%') v = 127;
        else if (c == '*') v = 192;
        else if (c == '+') v = 255;
        else continue;
        uint8_t* px = &rgb[static_cast<size_t>(y * p.width + x) * 3];
        px[0] = px[1] = px[2] = v;
        bits[static_cast<size_t>(y * row + x / 8)] |= static_cast<uint8_t>(1u << (x & 7));
      }
    mask = new GrBitmap;
    mask->Init(p.width, p.height);
    mask->SetBits(bits.data());
    image->Init(p.width, p.height, GrImageExact);
    image->LoadPixels(rgb.data(), 3);
    hx = p.hotX;
    hy = p.hotY;
  } else {
    if (!data) {
      delete image;
      fxerror("%s::create: cursor needs pixels.\n", getClassName());
      return;
    }
    if (width > kMaxSize || height > kMaxSize) {
      delete image;
      fxerror("%s::create: cursor exceeds maximum size of 32x32 pixels\n", getClassName());
      return;
    }
    if (isColor() && tabulon::toolkit::DisplayDepth() > 4) {
      image->Init(width, height, GrImageAlpha);
      image->LoadPixels(reinterpret_cast<const uint8_t*>(data), 4);
    } else {
      // Half transparent pixels count as drawn when they are at least half opaque.
      const FXint row = (width + 7) / 8;
      std::vector<uint8_t> bits(static_cast<size_t>(row * height));
      for (FXint y = 0; y < height; ++y)
        for (FXint x = 0; x < width; ++x)
          if ((data[static_cast<size_t>(y) * width + x] >> 24) >= 128)
            bits[static_cast<size_t>(y * row + x / 8)] |= static_cast<uint8_t>(1u << (x & 7));
      mask = new GrBitmap;
      mask->Init(width, height);
      mask->SetBits(bits.data());
      image->Init(width, height, GrImageExact);
      image->LoadPixels(reinterpret_cast<const uint8_t*>(data), 4);
    }
  }
  xid = reinterpret_cast<FXID>(GrCreateCursor(image, mask, hx, hy));
  if (!xid) {
    fxerror("%s::create: unable to create cursor.\n", getClassName());
    return;
  }
  if (!(options & CURSOR_KEEP)) release();
}

void FXCursor::detach() { xid = 0; }

// Once the screen is closed the graphics layer's cursors are gone with it: only forget.
void FXCursor::destroy() {
  if (!xid) return;
  if (tabulon::toolkit::DisplayOpen()) delete reinterpret_cast<GrCursor*>(xid);
  xid = 0;
}

void FXCursor::release() {
  if (options & CURSOR_OWNED) {
    options &= ~CURSOR_OWNED;
    FXFREE(&data);
  }
  data = nullptr;
}

bool FXCursor::savePixels(FXStream& store) const {
  if (!data) return false;
  store.save(data, static_cast<FXuval>(width) * height);
  return true;
}

bool FXCursor::loadPixels(FXStream& store) {
  if (options & CURSOR_OWNED) FXFREE(&data);
  data = nullptr;
  if (width <= 0 || height <= 0 || !FXMALLOC(&data, FXColor, static_cast<size_t>(width) * height)) return false;
  store.load(data, static_cast<FXuval>(width) * height);
  options |= CURSOR_OWNED;
  return true;
}

void FXCursor::save(FXStream& store) const {
  FXuchar haspixels = data ? 1 : 0;
  FXId::save(store);
  store << width << height << hotx << hoty << options << haspixels;
  if (haspixels) savePixels(store);
}

void FXCursor::load(FXStream& store) {
  FXuchar haspixels;
  FXId::load(store);
  store >> width >> height >> hotx >> hoty >> options >> haspixels;
  options &= ~CURSOR_OWNED;
  data = nullptr;
  if (haspixels) loadPixels(store);
}

FXCursor::~FXCursor() {
  destroy();
  if (options & CURSOR_OWNED) FXFREE(&data);
}
