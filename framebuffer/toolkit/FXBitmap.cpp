// The toolkit's one-bit bitmap on the framebuffer: client rows of (width + 7) / 8 bytes, pixel x
// in bit x & 7 of byte x / 8, and once created a graphics-layer bitmap in the same layout.
#include <fox-1.6/fx.h>

#include <cstring>
#include <vector>

#include "framebuffer/graphics/image.h"
#include "framebuffer/toolkit/draw_support.h"

using namespace FX;

namespace {

// The drawable's xid is the GrBitmap pointer itself, cast to an FXID in create(), so an xid of 0
// means there is no graphics-layer bitmap.
GrBitmap* Gr(FXID id) { return reinterpret_cast<GrBitmap*>(id); }

// Returns zeroed bits, or null if the allocation fails. A 10x3 bitmap takes (10 + 7) / 8 = 2 bytes
// per row, 6 in all. Rebuild() relies on the zeroing, since it writes only the set bits.
FXuchar* NewBits(FXint w, FXint h) {
  FXuchar* p = nullptr;
  FXCALLOC(&p, FXuchar, static_cast<size_t>((w + 7) / 8) * static_cast<size_t>(h));
  return p;
}

// With bytewidth 2, pixel (10, 2) is in byte 2 * 2 + 1 = 5, bit 10 & 7 = 2. Coordinates aren't
// checked, so callers must keep them inside the bitmap.
bool Bit(const FXuchar* data, FXint bytewidth, FXint x, FXint y) { return (data[y * bytewidth + (x >> 3)] >> (x & 7)) & 1; }

void SetBit(FXuchar* data, FXint bytewidth, FXint x, FXint y, bool on) {
  FXuchar& b = data[y * bytewidth + (x >> 3)];
  b = on ? static_cast<FXuchar>(b | (1 << (x & 7))) : static_cast<FXuchar>(b & ~(1 << (x & 7)));
}

}  // namespace

FXIMPLEMENT(FXBitmap, FXDrawable, NULL, 0)

FXBitmap::FXBitmap() : data(nullptr), bytewidth(0), options(0) {}

// With BITMAP_OWNED, a given pix becomes the bitmap's to free; without it the caller's buffer is
// only borrowed. A null pix gets blank bits only if BITMAP_OWNED is set.
FXBitmap::FXBitmap(FXApp* a, const void* pix, FXuint opts, FXint w, FXint h)
    : FXDrawable(a, w, h), data(static_cast<FXuchar*>(const_cast<void*>(pix))), bytewidth((w + 7) >> 3), options(opts) {
  visual = getApp()->getMonoVisual();
  if (!data && (options & BITMAP_OWNED)) data = NewBits(width, height);
}

// BITMAP_OWNED records whether data must be freed, so it keeps its current state whatever opts
// says.
void FXBitmap::setOptions(FXuint opts) { options = (opts & ~BITMAP_OWNED) | (options & BITMAP_OWNED); }

// As an image's: opts says only whether the bitmap owns the new bits.
void FXBitmap::setData(FXuchar* pix, FXuint opts) {
  if (options & BITMAP_OWNED) FXFREE(&data);
  options &= ~BITMAP_OWNED;
  data = pix;
  if (!data && (opts & BITMAP_OWNED)) data = NewBits(width, height);
  // Ownership is claimed only for non-null data, so a failed allocation leaves the flag clear.
  if (data && (opts & BITMAP_OWNED)) options |= BITMAP_OWNED;
}

void FXBitmap::setData(FXuchar* pix, FXuint opts, FXint w, FXint h) {
  if (options & BITMAP_OWNED) FXFREE(&data);
  // Clearing data first keeps resize() from allocating bits that setData() would replace at once.
  data = nullptr;
  options &= ~BITMAP_OWNED;
  resize(w, h);
  setData(pix, opts);
}

void FXBitmap::create() {
  if (xid) return;
  if (!tabulon::toolkit::DisplayOpen()) {
    fxerror("%s::create: trying to create bitmap before opening display.\n", getClassName());
    return;
  }
  visual->create();
  auto* g = new GrBitmap;
  g->Init(width, height);
  xid = reinterpret_cast<FXID>(g);
  // The client bits must reach the graphics layer before release() drops them. Without
  // BITMAP_KEEP, data is null from here on until restore() or setData() brings bits back.
  render();
  if (!(options & BITMAP_KEEP)) release();
}

void FXBitmap::detach() {
  visual->detach();
  xid = 0;
}

void FXBitmap::destroy() {
  if (!xid) return;
  Gr(xid)->Free();
  delete Gr(xid);
  xid = 0;
}

void FXBitmap::restore() {
  if (!xid || !Gr(xid)->bits) return;
  // After a release there is no client buffer, so a new owned one is made; an existing buffer is
  // overwritten in place and its ownership stays as it was.
  if (!data) {
    data = NewBits(width, height);
    options |= BITMAP_OWNED;
  }
  std::memcpy(data, Gr(xid)->bits, static_cast<size_t>(bytewidth) * height);
}

void FXBitmap::render() {
  // Does nothing before create() or without client bits, which lets fill() and Rebuild() call it
  // unconditionally.
  if (!xid || !data) return;
  if (width < 1 || height < 1) {
    fxerror("%s::render: illegal bitmap size %dx%d.\n", getClassName(), width, height);
    return;
  }
  Gr(xid)->SetBits(data);
}

void FXBitmap::release() {
  if (options & BITMAP_OWNED) {
    options &= ~BITMAP_OWNED;
    FXFREE(&data);
  }
  // Borrowed bits are forgotten too, but not freed.
  data = nullptr;
}

// Pixels are not carried over: existing client bits are replaced by blank ones, and nothing is
// rendered. Sizes below 1 are raised to 1 before the comparison, so resize(0, 0) on a 1x1 bitmap
// changes nothing.
void FXBitmap::resize(FXint w, FXint h) {
  if (w < 1) w = 1;
  if (h < 1) h = 1;
  if (w == width && h == height) return;
  // The GrBitmap is set up again in place, so xid keeps its value across a resize.
  if (xid) {
    Gr(xid)->Free();
    Gr(xid)->Init(w, h);
  }
  if (data) {
    if (options & BITMAP_OWNED) FXFREE(&data);
    data = NewBits(w, h);
    // Even if the old bits were borrowed, the replacement belongs to the bitmap.
    options |= BITMAP_OWNED;
  }
  width = w;
  height = h;
  bytewidth = (w + 7) >> 3;
}

// Builds the new bits with pick(x, y) -> source bit, then takes them as owned and renders.
template <typename Pick>
static void Rebuild(FXBitmap* self, FXuchar*& data, FXuint& options, FXint w, FXint h, Pick pick) {
  FXuchar* out = NewBits(w, h);
  const FXint bw = (w + 7) >> 3;
  for (FXint y = 0; y < h; ++y)
    for (FXint x = 0; x < w; ++x)
      if (pick(x, y)) SetBit(out, bw, x, y, true);
  if (options & BITMAP_OWNED) FXFREE(&data);
  // With data null, resize() updates only the dimensions and the GrBitmap and allocates no client
  // bits of its own.
  data = nullptr;
  options &= ~BITMAP_OWNED;
  self->resize(w, h);
  data = out;
  options |= BITMAP_OWNED;
  self->render();
}

void FXBitmap::scale(FXint w, FXint h) {
  if (w < 1) w = 1;
  if (h < 1) h = 1;
  if (w == width && h == height) return;
  if (!data) return resize(w, h);
  const FXint ow = width, oh = height, ob = bytewidth;
  const FXuchar* src = data;
  std::vector<FXuchar> copy(src, src + static_cast<size_t>(ob) * oh);
  // Each target pixel takes the source pixel at the scaled-down position: going from 8 to 4
  // columns, x = 3 reads 3 * 8 / 4 = 6. The long long product avoids overflow, and x < w keeps the
  // result below ow.
  Rebuild(this, data, options, w, h, [&](FXint x, FXint y) {
    return Bit(copy.data(), ob, static_cast<FXint>(static_cast<long long>(x) * ow / w),
               static_cast<FXint>(static_cast<long long>(y) * oh / h));
  });
}

void FXBitmap::mirror(FXbool horizontal, FXbool vertical) {
  if (!data || (!horizontal && !vertical)) return;
  const FXint ow = width, oh = height, ob = bytewidth;
  std::vector<FXuchar> copy(data, data + static_cast<size_t>(ob) * oh);
  Rebuild(this, data, options, ow, oh, [&](FXint x, FXint y) {
    return Bit(copy.data(), ob, horizontal ? ow - 1 - x : x, vertical ? oh - 1 - y : y);
  });
}

// Quarter turns counter-clockwise; other angles are not supported for bitmaps and do nothing.
void FXBitmap::rotate(FXint degrees) {
  // Brings negative angles into 0..359, so -90 becomes 270.
  degrees = ((degrees % 360) + 360) % 360;
  if (!data || degrees % 90 != 0 || degrees == 0) return;
  const FXint ow = width, oh = height, ob = bytewidth;
  std::vector<FXuchar> copy(data, data + static_cast<size_t>(ob) * oh);
  // Quarter turns swap width and height; a half turn keeps them.
  const FXint w = degrees == 180 ? ow : oh, h = degrees == 180 ? oh : ow;
  Rebuild(this, data, options, w, h, [&](FXint x, FXint y) {
    // For a 3x2 source the result is 2x3, and its pixel (0, 0) reads source (2, 0): the top right
    // corner moves to the top left.
    if (degrees == 90) return Bit(copy.data(), ob, ow - 1 - y, x);
    if (degrees == 180) return Bit(copy.data(), ob, ow - 1 - x, oh - 1 - y);
    return Bit(copy.data(), ob, y, oh - 1 - x);
  });
}

// x and y may be negative or the area may reach past the old edges; pixels outside the source take
// color. With x = -2, columns 0 and 1 are filled and column 2 reads source column 0.
void FXBitmap::crop(FXint x, FXint y, FXint w, FXint h, FXbool color) {
  if (w < 1) w = 1;
  if (h < 1) h = 1;
  if (!data) return resize(w, h);
  const FXint ow = width, oh = height, ob = bytewidth;
  std::vector<FXuchar> copy(data, data + static_cast<size_t>(ob) * oh);
  Rebuild(this, data, options, w, h, [&](FXint i, FXint j) {
    const FXint sx = x + i, sy = y + j;
    return sx >= 0 && sx < ow && sy >= 0 && sy < oh ? Bit(copy.data(), ob, sx, sy) : color != 0;
  });
}

void FXBitmap::fill(FXbool color) {
  if (!data) return;
  // Whole bytes are set, including the unused padding bits at the end of each row.
  std::memset(data, color ? 0xFF : 0, static_cast<size_t>(bytewidth) * height);
  render();
}

void FXBitmap::save(FXStream& store) const {
  FXuchar haspixels = data ? 1 : 0;
  FXDrawable::save(store);
  store << options;
  // The flag tells load() whether pixel bytes follow, so both must keep the same field order.
  store << haspixels;
  if (haspixels) savePixels(store);
}

void FXBitmap::load(FXStream& store) {
  FXuchar haspixels;
  FXDrawable::load(store);
  store >> options;
  store >> haspixels;
  // The loaded flag describes the saved object's buffer, not this one. It has to be cleared before
  // loadPixels(), which sets it again once it has allocated.
  options &= ~BITMAP_OWNED;
  data = nullptr;
  // The row size isn't in the stream, and loadPixels() needs it to know how many bytes to read.
  bytewidth = (width + 7) >> 3;
  if (haspixels) loadPixels(store);
}

bool FXBitmap::savePixels(FXStream& store) const {
  if (!data) return false;
  store.save(data, static_cast<FXuval>(bytewidth) * height);
  return true;
}

bool FXBitmap::loadPixels(FXStream& store) {
  if (options & BITMAP_OWNED) FXFREE(&data);
  data = NewBits(width, height);
  if (!data) return false;
  store.load(data, static_cast<FXuval>(bytewidth) * height);
  options |= BITMAP_OWNED;
  return true;
}

FXBitmap::~FXBitmap() {
  destroy();
  if (options & BITMAP_OWNED) FXFREE(&data);
}
