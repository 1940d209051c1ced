/*
 * Holds the current theme and the hook through which windows paint their background, and composes
 * pictures in memory before they reach the display. chooseTheme sets hook and theme together by
 * colour depth. The framed and the stretched drawing both start from pixels in the colour behind,
 * blend parts of a picture over them and draw the result in one go.
 */
#include "gui/theme.h"

#include <algorithm>
#include <memory>

using namespace FX;

// Until an application chooses a theme every window paints its classic look.
FXKDrawHook fxdrawhook = &FXKPainted::drawClassic;

// A cast across to the window half of the object: the painting methods need a class that derives
// from FXWindow as well.
FXWindow* FXKPainted::paintedWindow() { return dynamic_cast<FXWindow*>(this); }

void FXKPainted::paintRectangle(const FXRectangle& rect, FXDCWindow* dc) {
  FXWindow* window = paintedWindow();
  std::unique_ptr<FXDCWindow> own;
  if (!dc) {
    own = std::make_unique<FXDCWindow>(window);
    dc = own.get();
  }
  // Confines whatever the hook draws to `rect`. The clip is cleared afterwards because a caller's
  // context may go on being used.
  dc->setClipRectangle(rect);
  (this->*fxdrawhook)(*dc, rect);
  dc->clearClipRectangle();
}

bool FXKPainted::drawClassic(FXDCWindow& dc, const FXRectangle& rect) {
  dc.setForeground(paintedWindow()->getBackColor());
  dc.fillRectangle(rect.x, rect.y, rect.w, rect.h);
  return true;
}

bool FXKPainted::drawThemed(FXDCWindow& dc, const FXRectangle& rect) { return drawClassic(dc, rect); }

long FXKPainted::paintEvent(void* event) {
  auto* ev = static_cast<FXEvent*>(event);
  FXDCWindow dc(paintedWindow(), ev);
  paintRectangle(ev->rect, &dc);
  return 1;
}

// ---- composing pictures

FXKPixels::FXKPixels(FXint width, FXint height, FXColor fill)
    : width_(std::max(0, width)), height_(std::max(0, height)),
      pixels_(static_cast<size_t>(width_) * height_, fill | FXRGBA(0, 0, 0, 255)) {}

// Pixels outside are dropped, so callers may pass areas that overhang the edges.
void FXKPixels::blend(FXint x, FXint y, FXColor c) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  FXColor& d = pixels_[static_cast<size_t>(y) * width_ + x];
  const FXuint a = FXALPHAVAL(c);
  if (a == 255) {
    d = c;
    return;
  }
  // Adding 127 rounds to the nearest value: 101 over 0 at alpha 128 gives (12928 + 127) / 255 =
  // 51, where plain division gives 50. Alpha 0 leaves the pixel unchanged.
  auto mix = [a](FXuint over, FXuint under) { return (over * a + under * (255 - a) + 127) / 255; };
  d = FXRGB(mix(FXREDVAL(c), FXREDVAL(d)), mix(FXGREENVAL(c), FXGREENVAL(d)), mix(FXBLUEVAL(c), FXBLUEVAL(d)));
}

// Overwrites instead of blending and ignores the alpha of `c`. The area is clipped first, and an
// empty one writes nothing.
void FXKPixels::fill(FXint x, FXint y, FXint w, FXint h, FXColor c) {
  const FXint x0 = std::max(0, x), y0 = std::max(0, y);
  const FXint x1 = std::min(width_, x + w), y1 = std::min(height_, y + h);
  for (FXint j = y0; j < y1; ++j)
    for (FXint i = x0; i < x1; ++i) pixels_[static_cast<size_t>(j) * width_ + i] = c | FXRGBA(0, 0, 0, 255);
}

namespace {
// The part of src that lies inside the picture (a source rectangle may ask past its edges).
bool insidePicture(const FXImage& image, FXint x, FXint y) {
  // An image without pixels in memory counts as having no inside, so it adds nothing.
  return image.getData() && x >= 0 && y >= 0 && x < image.getWidth() && y < image.getHeight();
}
}  // namespace

void FXKPixels::blendImage(FXint x, FXint y, const FXImage& image, const FXRectangle& src) {
  for (FXint j = 0; j < src.h; ++j)
    for (FXint i = 0; i < src.w; ++i)
      if (insidePicture(image, src.x + i, src.y + j)) blend(x + i, y + j, image.getPixel(src.x + i, src.y + j));
}

void FXKPixels::draw(FXDCWindow& dc, FXint x, FXint y) const {
  if (width_ <= 0 || height_ <= 0) return;
  // The image borrows `pixels_` without owning them, and is gone when the method returns.
  FXImage picture(dc.getApp(), pixels_.data(), IMAGE_OPAQUE, width_, height_);
  picture.create();
  dc.drawImage(&picture, x, y);
}

namespace {
// A place outside the picture gives alpha 0, which blend turns into no change.
FXColor pictureAt(const FXImage& image, FXint x, FXint y) {
  return insidePicture(image, x, y) ? image.getPixel(x, y) : FXRGBA(0, 0, 0, 0);
}
}  // namespace

// Corners are copied as they are; sides and centre are runs of one colour. Each corner is drawn
// under just one of its two sides, and only when `parts` has both, so none is blended twice, which
// would darken or thicken see-through pixels.
void frameImage(FXKPixels& target, const FXRectangle& dest, const FXImage& image, const FXRectangle& src, FXuint parts) {
  if (!parts || target.width() == 0 || target.height() == 0) return;
  // At most half of the image, the source and the destination, so opposite corners cannot overlap:
  // a large picture on a destination 30 wide gets corners of 15 and no middle.
  const FXint cw = std::min({image.getWidth() / 2, src.w / 2, dest.w / 2});
  const FXint ch = std::min({image.getHeight() / 2, src.h / 2, dest.h / 2});
  if (cw <= 1 || ch <= 1) return;
  const bool left = parts & FRAME_LEFT, top = parts & FRAME_TOP, right = parts & FRAME_RIGHT,
             bottom = parts & FRAME_BOTTOM;
  auto corner = [&](FXint dx, FXint dy, FXint sx, FXint sy) { target.blendImage(dx, dy, image, FXRectangle(sx, sy, cw, ch)); };
  // A side is a run per row or column in the colour of the picture's pixel at its middle.
  auto run = [&](FXint x, FXint y, FXint w, FXint h, FXColor c) {
    for (FXint j = 0; j < h; ++j)
      for (FXint i = 0; i < w; ++i) target.blend(x + i, y + j, c);
  };
  const FXint inner_h = dest.h - 2 * ch, inner_w = dest.w - 2 * cw;
  if (left) {
    for (FXint k = 0; k < cw; ++k) run(dest.x + k, dest.y + ch, 1, inner_h, pictureAt(image, src.x + k, src.y + ch));
    if (top) corner(dest.x, dest.y, src.x, src.y);
  }
  if (right) {
    for (FXint k = 0; k < cw; ++k)
      run(dest.x + dest.w - cw + k, dest.y + ch, 1, inner_h, pictureAt(image, src.x + src.w - cw + k, src.y + ch));
    if (bottom) corner(dest.x + dest.w - cw, dest.y + dest.h - ch, src.x + src.w - cw, src.y + src.h - ch);
  }
  if (top) {
    for (FXint k = 0; k < ch; ++k) run(dest.x + cw, dest.y + k, inner_w, 1, pictureAt(image, src.x + cw, src.y + k));
    if (right) corner(dest.x + dest.w - cw, dest.y, src.x + src.w - cw, src.y);
  }
  if (bottom) {
    for (FXint k = 0; k < ch; ++k)
      run(dest.x + cw, dest.y + dest.h - ch + k, inner_w, 1, pictureAt(image, src.x + cw, src.y + src.h - ch + k));
    if (left) corner(dest.x, dest.y + dest.h - ch, src.x, src.y + src.h - ch);
  }
  if (parts & FRAME_CENTRE) run(dest.x + cw, dest.y + ch, inner_w, inner_h, pictureAt(image, src.x + cw, src.y + ch));
}

// Blends the four corners first, then fills the gaps by repeating pixels the target now holds. The
// order matters, as the fills read what the corners left.
void stretchImage(FXKPixels& target, const FXRectangle& dest, const FXImage& image, const FXRectangle& src) {
  if (target.width() == 0 || target.height() == 0) return;
  const FXint cw = std::min({image.getWidth() / 2, src.w / 2, dest.w / 2});
  const FXint ch = std::min({image.getHeight() / 2, src.h / 2, dest.h / 2});
  if (cw < 1 || ch < 1) return;
  // Corners: left ones cw + 1 wide, right ones cw - 1; top ones ch + 1 high, bottom ones ch - 1.
  const FXint lw = cw + 1, rw = cw - 1, th = ch + 1, bh = ch - 1;
  // With cw 10 and a destination 30 wide, left corners cover columns 0 to 10 and right ones 21 to
  // 29. Column 10, the extra one, is what the 10 columns between repeat.
  target.blendImage(dest.x, dest.y, image, FXRectangle(src.x, src.y, lw, th));
  target.blendImage(dest.x + dest.w - rw, dest.y, image, FXRectangle(src.x + src.w - rw, src.y, rw, th));
  target.blendImage(dest.x, dest.y + dest.h - bh, image, FXRectangle(src.x, src.y + src.h - bh, lw, bh));
  target.blendImage(dest.x + dest.w - rw, dest.y + dest.h - bh, image,
                    FXRectangle(src.x + src.w - rw, src.y + src.h - bh, rw, bh));
  // Between the corners each row and column repeats what the target now has at its edge.
  const FXint mid_x = dest.x + lw, mid_w = dest.w - lw - rw, mid_y = dest.y + th, mid_h = dest.h - th - bh;
  auto same = [&](FXint x, FXint y) {
    // The destination may reach past the target, so the place read is held inside it.
    return target.at(std::clamp(x, 0, target.width() - 1), std::clamp(y, 0, target.height() - 1));
  };
  for (FXint y = dest.y; y < dest.y + dest.h; ++y) {
    if (y >= mid_y && y < mid_y + mid_h) continue;
    target.fill(mid_x, y, mid_w, 1, same(dest.x + cw, y));
  }
  // The middle columns are left to the last fill, which takes its colour from the inner pixel of
  // the top left corner.
  for (FXint x = dest.x; x < dest.x + dest.w; ++x) {
    if (x >= mid_x && x < mid_x + mid_w) continue;
    target.fill(x, mid_y, 1, mid_h, same(x, dest.y + ch));
  }
  target.fill(mid_x, mid_y, mid_w, mid_h, same(dest.x + cw, dest.y + ch));
}

void drawImageFramed(FXDCWindow& dc, const FXRectangle& dest, const FXImage& image, const FXRectangle& src,
                     FXColor behind, FXuint parts) {
  // The buffer covers just the destination, so the frame is laid out from 0, 0 and moved into
  // place by draw. Parts not asked for show `behind`.
  FXKPixels pixels(dest.w, dest.h, behind);
  frameImage(pixels, FXRectangle(0, 0, dest.w, dest.h), image, src, parts);
  pixels.draw(dc, dest.x, dest.y);
}

void drawImageStretched(FXDCWindow& dc, const FXRectangle& dest, const FXImage& image, const FXRectangle& src,
                        FXColor behind) {
  FXKPixels pixels(dest.w, dest.h, behind);
  stretchImage(pixels, FXRectangle(0, 0, dest.w, dest.h), image, src);
  pixels.draw(dc, dest.x, dest.y);
}

// ---- themes

namespace {
FXTheme* current_theme = nullptr;
}  // namespace

FXTheme::~FXTheme() {
  // Deleting an older theme after another was chosen must leave the newer one current.
  if (current_theme == this) current_theme = nullptr;
}

FXTheme* currentTheme() { return current_theme; }

// A child that handles the message has to pass it on itself, as FXKPieChart does by calling this
// function. For one that does not, the walk goes on into its children.
long themeChanged(FXWindow* window, void* data) {
  for (FXWindow* child = window->getFirst(); child; child = child->getNext())
    if (!child->handle(window, FXSEL(SEL_THEME_CHANGED, 0), data)) themeChanged(child, data);
  window->update();
  window->recalc();
  return 1;
}

// `color` is written only when the result is true, so callers give it a value beforehand.
bool FXThemeXP::getColor(FXColor& color, int index) {
  switch (index) {
    case 0:
      color = FXRGB(248, 246, 230);
      return true;
    case 1:
      color = FXRGB(0, 60, 116);
      return true;
    case 2:
      color = FXRGB(255, 255, 255);
      return true;
    case 8:
      color = FXRGB(127, 157, 185);
      return true;
    default:
      return false;
  }
}

bool FXThemeXP::drawTextFieldFrame(FXDCWindow& dc, const FXRectangle& rect, FXTextField*) {
  FXColor outline = 0;
  getColor(outline, 8);
  dc.setForeground(outline);
  // The outline drawn reaches one pixel past the width and height given: for a field 20 wide, 19
  // covers columns 0 to 19.
  dc.drawRectangle(rect.x, rect.y, rect.w - 1, rect.h - 1);
  return true;
}

// At 8 bits per pixel or fewer the classic painting and the plain theme are used. Windows already
// shown need themeChanged to repaint.
FXTheme* chooseTheme(FXint bits_per_pixel) {
  if (bits_per_pixel > 8) {
    fxdrawhook = &FXKPainted::drawThemed;
    current_theme = new FXThemeXP;
  } else {
    fxdrawhook = &FXKPainted::drawClassic;
    current_theme = new FXTheme;
  }
  return current_theme;
}
