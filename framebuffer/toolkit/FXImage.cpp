// The toolkit's image on the framebuffer: client pixels (toolkit colours, red in the low byte)
// and, once created, a graphics-layer image in the screen's pixel format that contexts draw
// from. The image processing operations work on the client pixels and render them again.
#include <fox-1.6/fx.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "framebuffer/graphics/context.h"
#include "framebuffer/graphics/image.h"
#include "framebuffer/toolkit/deferred_pixels.h"
#include "framebuffer/toolkit/draw_support.h"

using namespace FX;

namespace {

// Keeps up to two copies of a picture: the client buffer in data, and the graphics-layer image
// whose pointer is stored in xid. create() makes the second from the first and then drops the
// client buffer unless IMAGE_KEEP is set, after which the pixel operations have nothing to work on
// until restore() or setData() supplies a buffer. In-place operations edit data and call render();
// those that move pixels to a new layout build a second buffer and pass it to Adopt(). IMAGE_OWNED
// goes with the current buffer, not with the caller's wishes: it decides whether the buffer is
// freed or merely forgotten.
GrImage* Gr(FXID id) { return reinterpret_cast<GrImage*>(id); }

// Only the choice between nearest colours and dithering reaches the graphics layer: the toolkit
// draws images opaque, whatever their alpha.
uint32_t GrFlags(FXuint options) { return options & IMAGE_NEAREST ? uint32_t{GrImageExact} : 0u; }

// The memory comes zeroed, and rotate() relies on that for the corners it leaves unwritten. The
// sizes are widened before the multiplication so that a large picture does not overflow an FXint.
FXColor* NewPixels(FXint w, FXint h) {
  FXColor* p = nullptr;
  FXCALLOC(&p, FXColor, static_cast<size_t>(w) * static_cast<size_t>(h));
  return p;
}

FXuint Channel(FXColor c, int shift) { return (c >> shift) & 0xFF; }

// Weighted mean of all four channels, alpha included: fa parts of a and total - fa parts of b,
// with total / 2 added to round to nearest. Channels 200 and 100 with fa 64 of 255 give (12800 +
// 19100 + 127) / 255 = 125. total must be above 0 and fa within 0..total, or a channel leaves its
// byte.
FXColor Mix(FXColor a, FXColor b, FXint fa, FXint total) {
  FXColor out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const FXint v = (static_cast<FXint>(Channel(a, shift)) * fa + static_cast<FXint>(Channel(b, shift)) * (total - fa) +
                     total / 2) / total;
    out |= static_cast<FXColor>(v & 0xFF) << shift;
  }
  return out;
}

}  // namespace

FXIMPLEMENT(FXImage, FXDrawable, NULL, 0)

FXImage::FXImage() : data(nullptr), options(0) {}

// The pointer is kept, not copied: a borrowed buffer has to live as long as the image uses it, and
// in-place operations such as fill() write into it.
FXImage::FXImage(FXApp* a, const FXColor* pix, FXuint opts, FXint w, FXint h)
    : FXDrawable(a, w, h), data(const_cast<FXColor*>(pix)), options(opts) {
  visual = getApp()->getDefaultVisual();
  if (!data && (options & IMAGE_OWNED)) data = NewPixels(width, height);
}

void FXImage::setOptions(FXuint opts) {
  // Ownership describes the buffer already held, so the caller's IMAGE_OWNED bit is ignored and
  // the present one kept; taking it from opts could leak the buffer or free a borrowed one.
  options = (opts & ~IMAGE_OWNED) | (options & IMAGE_OWNED);
  if (xid) Gr(xid)->SetFlags(GrFlags(options));
}

// opts says only whether the image owns the new pixels: its other options stay, as the toolkit's
// decoders hand their pixels over with IMAGE_OWNED alone and a kept picture must stay kept.
void FXImage::setData(FXColor* pix, FXuint opts) {
  // The old buffer goes first, so pix must not be the buffer this image already owns. Nothing is
  // rendered here; the drawn image changes at the next render().
  if (options & IMAGE_OWNED) FXFREE(&data);
  options &= ~IMAGE_OWNED;
  data = pix;
  // A null pointer together with IMAGE_OWNED asks for a cleared buffer of the current size.
  if (!data && (opts & IMAGE_OWNED)) data = NewPixels(width, height);
  if (data && (opts & IMAGE_OWNED)) options |= IMAGE_OWNED;
}

void FXImage::setData(FXColor* pix, FXuint opts, FXint w, FXint h) {
  if (options & IMAGE_OWNED) FXFREE(&data);
  // With data null, resize() changes only the sizes and the graphics-layer image, and makes no
  // client buffer that setData() would replace at once.
  data = nullptr;
  options &= ~IMAGE_OWNED;
  resize(w, h);
  setData(pix, opts);
}

// Looks at client pixels alone: once they have been released the answer is false, whatever the
// picture held before.
bool FXImage::hasAlpha() const {
  if (!data) return false;
  const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
  for (size_t i = 0; i < n; ++i)
    if ((data[i] >> 24) != 0xFF) return true;
  return false;
}

void FXImage::create() {
  if (xid) return;
  if (!tabulon::toolkit::DisplayOpen()) {
    fxerror("%s::create: trying to create image before opening display.\n", getClassName());
    return;
  }
  if (tabulon::toolkit::CreateAfterPixels(this)) return;
  visual->create();
  auto* g = new GrImage;
  g->Init(width, height, GrFlags(options));
  // xid must be set before render(), which returns at once without it, and render() must come
  // before release(), which takes away the pixels it reads.
  xid = reinterpret_cast<FXID>(g);
  render();
  if (!(options & IMAGE_KEEP)) release();
}

// Unlike destroy(), this forgets the graphics-layer image without freeing it.
void FXImage::detach() {
  visual->detach();
  xid = 0;
}

void FXImage::destroy() {
  // Called before the xid test, so it is also reached for an image that was never created.
  tabulon::toolkit::DestroyedBeforePixels(this);
  if (!xid) return;
  Gr(xid)->Free();
  delete Gr(xid);
  xid = 0;
}

// The drawn pixels back into the client buffer (which is made when there is none).
void FXImage::restore() {
  if (!xid) return;
  if (!data) {
    data = NewPixels(width, height);
    options |= IMAGE_OWNED;
  }
  const GrImage* g = Gr(xid);
  // The client buffer is sized from width and height, so pixels are copied back only when the
  // graphics-layer image has the same size; otherwise data stays as it is, cleared if it was just
  // made.
  if (g->width != width || g->height != height) return;
  Gr(xid)->StorePixels(reinterpret_cast<uint8_t*>(data), 4);
  const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
  // The result is made opaque, so any alpha the client pixels once had does not come back.
  for (size_t i = 0; i < n; ++i) data[i] |= 0xFF000000u;
}

void FXImage::render() {
  if (!xid) return;
  if (width < 1 || height < 1) {
    fxerror("%s::render: illegal image size %dx%d.\n", getClassName(), width, height);
    return;
  }
  // Without client pixels the graphics-layer image keeps what was last loaded into it.
  if (!data) return;
  Gr(xid)->LoadPixels(reinterpret_cast<const uint8_t*>(data), 4);
}

void FXImage::release() {
  if (options & IMAGE_OWNED) {
    options &= ~IMAGE_OWNED;
    FXFREE(&data);
  }
  data = nullptr;
}

// The picture is not carried over: existing client pixels give way to a cleared, owned buffer, and
// nothing is rendered. Operations that keep the content therefore prepare their result first and
// go through Adopt().
void FXImage::resize(FXint w, FXint h) {
  if (w < 1) w = 1;
  if (h < 1) h = 1;
  if (w == width && h == height) return;
  if (xid) {
    Gr(xid)->Free();
    Gr(xid)->Init(w, h, GrFlags(options));
    if (!Gr(xid)->pixels) fxerror("%s::resize: unable to resize image.\n", getClassName());
  }
  if (data) {
    if (options & IMAGE_OWNED) FXFREE(&data);
    data = NewPixels(w, h);
    options |= IMAGE_OWNED;
  }
  width = w;
  height = h;
}

// The client pixels are replaced by an owned buffer of the new size; the graphics-layer image
// follows and is rendered again.
static void Adopt(FXImage* image, FXColor*& data, FXuint& options, FXint& width, FXint& height, FXColor* pixels,
                  FXint w, FXint h) {
  // The caller must have finished reading data, since it is freed here. It is nulled before
  // resize() so that no buffer is allocated just to be overwritten, and rendering is left to the
  // caller.
  if (options & IMAGE_OWNED) FXFREE(&data);
  data = nullptr;
  options &= ~IMAGE_OWNED;
  // resize() is virtual: for an icon this call also remakes the shape and etch bitmaps at the new
  // size.
  image->resize(w, h);
  data = pixels;
  options |= IMAGE_OWNED;
  width = w;
  height = h;
}

void FXImage::scale(FXint w, FXint h, FXint) {
  if (w < 1) w = 1;
  if (h < 1) h = 1;
  if (w == width && h == height) return;
  if (!data) return resize(w, h);
  FXColor* out = NewPixels(w, h);
  for (FXint y = 0; y < h; ++y) {
    // Rounding down picks the source row and keeps it below height: going from 4 rows to 6, rows 0
    // to 5 read 0, 0, 1, 2, 2, 3. The product is formed in long long to avoid overflow.
    const FXint sy = static_cast<FXint>((static_cast<long long>(y) * height) / h);
    for (FXint x = 0; x < w; ++x) {
      const FXint sx = static_cast<FXint>((static_cast<long long>(x) * width) / w);
      out[static_cast<size_t>(y) * w + x] = data[static_cast<size_t>(sy) * width + sx];
    }
  }
  Adopt(this, data, options, width, height, out, w, h);
  render();
}

void FXImage::mirror(bool horizontal, bool vertical) {
  if (!data || (!horizontal && !vertical)) return;
  if (horizontal)
    for (FXint y = 0; y < height; ++y) std::reverse(data + static_cast<size_t>(y) * width, data + static_cast<size_t>(y + 1) * width);
  // Swapping stops at half the height, or the rows would be swapped back; with 5 rows, 0 and 4
  // then 1 and 3 change places and row 2 stays.
  if (vertical)
    for (FXint y = 0; y < height / 2; ++y)
      std::swap_ranges(data + static_cast<size_t>(y) * width, data + static_cast<size_t>(y + 1) * width,
                       data + static_cast<size_t>(height - 1 - y) * width);
  render();
}

// Counter-clockwise by whole degrees; quarter turns are exact, other angles take the nearest
// source pixel, and the corners the turn uncovers are transparent black.
void FXImage::rotate(FXint degrees) {
  // Brings any angle into 0..359, negative ones too: -90 becomes 270 and 450 becomes 90.
  degrees = ((degrees % 360) + 360) % 360;
  if (!data || degrees == 0) return;
  const double t = degrees * M_PI / 180.0, c = std::cos(t), s = std::sin(t);
  FXint w, h;
  if (degrees == 90 || degrees == 270) {
    w = height;
    h = width;
  } else if (degrees == 180) {
    w = width;
    h = height;
  } else {
    // The box around the turned picture: 100x50 turned by 30 degrees needs 86.6 + 25 = 112 by 50 +
    // 43.3 = 93 pixels.
    w = static_cast<FXint>(std::lround(std::fabs(width * c) + std::fabs(height * s)));
    h = static_cast<FXint>(std::lround(std::fabs(width * s) + std::fabs(height * c)));
  }
  FXColor* out = NewPixels(w, h);
  for (FXint y = 0; y < h; ++y)
    for (FXint x = 0; x < w; ++x) {
      // Each target pixel looks up its source, rather than the reverse, so the turned picture has
      // no holes. At 90 degrees the target's top left reads the source's top right.
      FXint sx, sy;
      if (degrees == 90) {
        sx = width - 1 - y, sy = x;
      } else if (degrees == 180) {
        sx = width - 1 - x, sy = height - 1 - y;
      } else if (degrees == 270) {
        sx = y, sy = height - 1 - x;
      } else {
        // Offsets run from the centre of the target to the pixel's centre, are turned back, and
        // then count from the centre of the source.
        const double dx = x + 0.5 - w / 2.0, dy = y + 0.5 - h / 2.0;
        sx = static_cast<FXint>(std::floor(c * dx - s * dy + width / 2.0));
        sy = static_cast<FXint>(std::floor(s * dx + c * dy + height / 2.0));
      }
      if (sx >= 0 && sx < width && sy >= 0 && sy < height)
        out[static_cast<size_t>(y) * w + x] = data[static_cast<size_t>(sy) * width + sx];
    }
  Adopt(this, data, options, width, height, out, w, h);
  render();
}

// x and y place the new top left corner in the old picture and may lie outside it. On a 10x10
// image, crop(-2, -2, 14, 14) adds a border of two pixels in the given colour.
void FXImage::crop(FXint x, FXint y, FXint w, FXint h, FXColor color) {
  if (w < 1) w = 1;
  if (h < 1) h = 1;
  if (!data) return resize(w, h);
  FXColor* out = NewPixels(w, h);
  for (FXint j = 0; j < h; ++j)
    for (FXint i = 0; i < w; ++i) {
      const FXint sx = x + i, sy = y + j;
      out[static_cast<size_t>(j) * w + i] =
          sx >= 0 && sx < width && sy >= 0 && sy < height ? data[static_cast<size_t>(sy) * width + sx] : color;
    }
  Adopt(this, data, options, width, height, out, w, h);
  render();
}

void FXImage::fill(FXColor color) {
  if (!data) return;
  std::fill(data, data + static_cast<size_t>(width) * height, color);
  render();
}

// factor 255 keeps the pixels, 0 gives the colour.
void FXImage::fade(FXColor color, FXint factor) {
  if (!data) return;
  // Keeps the weight within the range Mix() needs.
  factor = std::clamp(factor, 0, 255);
  const size_t n = static_cast<size_t>(width) * height;
  for (size_t i = 0; i < n; ++i) data[i] = Mix(data[i], color, factor, 255);
  render();
}

// Rows slide right by shear/256 pixels per row from the top (left for a negative shear); the new
// width holds every slid row and the uncovered pixels take the colour.
void FXImage::xshear(FXint shear, FXColor clr) {
  if (!data) return;
  // Rounded up so the furthest row fits: shear 128 over 5 rows gives (512 + 255) >> 8 = 2 extra
  // pixels.
  const FXint extra = static_cast<FXint>((std::abs(static_cast<long long>(shear)) * (height - 1) + 255) >> 8);
  const FXint w = width + extra;
  FXColor* out = NewPixels(w, height);
  std::fill(out, out + static_cast<size_t>(w) * height, clr);
  for (FXint y = 0; y < height; ++y) {
    FXint dx = static_cast<FXint>((static_cast<long long>(shear) * y) >> 8);
    // For a negative shear the shift rounds down, matching the rounding up of extra, so dx never
    // falls below 0: shear -100 over 5 rows has extra 2, and the last row gets -2 + 2 = 0.
    if (shear < 0) dx += extra;
    std::memcpy(out + static_cast<size_t>(y) * w + dx, data + static_cast<size_t>(y) * width, sizeof(FXColor) * width);
  }
  Adopt(this, data, options, width, height, out, w, height);
  render();
}

void FXImage::yshear(FXint shear, FXColor clr) {
  if (!data) return;
  // As in xshear(), with columns sliding down instead of rows sliding right.
  const FXint extra = static_cast<FXint>((std::abs(static_cast<long long>(shear)) * (width - 1) + 255) >> 8);
  const FXint h = height + extra;
  FXColor* out = NewPixels(width, h);
  std::fill(out, out + static_cast<size_t>(width) * h, clr);
  for (FXint x = 0; x < width; ++x) {
    FXint dy = static_cast<FXint>((static_cast<long long>(shear) * x) >> 8);
    if (shear < 0) dy += extra;
    for (FXint y = 0; y < height; ++y)
      out[static_cast<size_t>(y + dy) * width + x] = data[static_cast<size_t>(y) * width + x];
  }
  Adopt(this, data, options, width, height, out, width, h);
  render();
}

void FXImage::hgradient(FXColor left, FXColor right) { gradient(left, right, left, right); }

void FXImage::vgradient(FXColor top, FXColor bottom) { gradient(top, top, bottom, bottom); }

void FXImage::gradient(FXColor topleft, FXColor topright, FXColor bottomleft, FXColor bottomright) {
  if (!data) return;
  // At least 1, as Mix() divides by it; a picture one pixel wide takes the left colour, one pixel
  // high the top colour.
  const FXint wd = std::max(width - 1, 1), hd = std::max(height - 1, 1);
  for (FXint y = 0; y < height; ++y) {
    // The two side colours of the row are mixed first, then the row between them. With 5 rows, row
    // 1 takes 3/4 of the top colours.
    const FXColor l = Mix(topleft, bottomleft, hd - y, hd);
    const FXColor r = Mix(topright, bottomright, hd - y, hd);
    for (FXint x = 0; x < width; ++x) data[static_cast<size_t>(y) * width + x] = Mix(l, r, wd - x, wd);
  }
  render();
}

// Each pixel over the colour by its own alpha; the result is opaque.
void FXImage::blend(FXColor color) {
  if (!data) return;
  const size_t n = static_cast<size_t>(width) * height;
  for (size_t i = 0; i < n; ++i) data[i] = Mix(data[i], color, static_cast<FXint>(data[i] >> 24), 255) | 0xFF000000u;
  render();
}

void FXImage::save(FXStream& store) const {
  FXuchar haspixels = data ? 1 : 0;
  FXDrawable::save(store);
  store << options;
  store << haspixels;
  if (haspixels) savePixels(store);
}

void FXImage::load(FXStream& store) {
  FXuchar haspixels;
  FXDrawable::load(store);
  store >> options;
  store >> haspixels;
  // The stored flag spoke of the saving image's buffer. It is cleared with data so that
  // loadPixels() does not free a pointer this image never had.
  options &= ~IMAGE_OWNED;
  data = nullptr;
  if (haspixels) loadPixels(store);
}

bool FXImage::savePixels(FXStream& store) const {
  if (!data) return false;
  store.save(data, static_cast<FXuval>(width) * height);
  return true;
}

// The buffer is sized from width and height, so these must be read from the stream first, as
// load() does through FXDrawable.
bool FXImage::loadPixels(FXStream& store) {
  if (options & IMAGE_OWNED) FXFREE(&data);
  data = NewPixels(width, height);
  if (!data) return false;
  store.load(data, static_cast<FXuval>(width) * height);
  options |= IMAGE_OWNED;
  return true;
}

// The X renderers have nothing to do here: the graphics layer converts the pixels.
void FXImage::render_true_32(void*, FXuchar*) {}
void FXImage::render_true_24(void*, FXuchar*) {}
void FXImage::render_true_16_fast(void*, FXuchar*) {}
void FXImage::render_true_16_dither(void*, FXuchar*) {}
void FXImage::render_true_8_fast(void*, FXuchar*) {}
void FXImage::render_true_8_dither(void*, FXuchar*) {}
void FXImage::render_true_N_fast(void*, FXuchar*) {}
void FXImage::render_true_N_dither(void*, FXuchar*) {}
void FXImage::render_index_4_fast(void*, FXuchar*) {}
void FXImage::render_index_4_dither(void*, FXuchar*) {}
void FXImage::render_index_8_fast(void*, FXuchar*) {}
void FXImage::render_index_8_dither(void*, FXuchar*) {}
void FXImage::render_index_N_fast(void*, FXuchar*) {}
void FXImage::render_index_N_dither(void*, FXuchar*) {}
void FXImage::render_gray_8_fast(void*, FXuchar*) {}
void FXImage::render_gray_8_dither(void*, FXuchar*) {}
void FXImage::render_gray_N_fast(void*, FXuchar*) {}
void FXImage::render_gray_N_dither(void*, FXuchar*) {}
void FXImage::render_mono_1_fast(void*, FXuchar*) {}
void FXImage::render_mono_1_dither(void*, FXuchar*) {}

FXImage::~FXImage() {
  tabulon::toolkit::ForgetDeferredPixels(this);
  // Inside a destructor this runs FXImage's own destroy(); an icon has already freed its bitmaps
  // in its own destructor by then.
  destroy();
  if (options & IMAGE_OWNED) FXFREE(&data);
}
