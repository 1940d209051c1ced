/*
 * Paints the application's controls, either with plain classic fills or with theme pictures.
 * paintRectangle goes through fxdrawhook, which chooseTheme points at the classic or the themed
 * method by the screen's depth. For pictured controls FXThemeXP blends cells of stacked pictures
 * over the back colour in an off-screen FXKPixels block and sends the result to the window in one
 * step. The pictures sit in one table that all FXThemeXP objects share, counted by user. Its draw
 * methods answer false before drawing anything, so a caller such as FXKHeader can paint the
 * toolkit's look instead.
 */
#include "gui/theme/theme.h"

#include "gui/theme/header.h"
#include "gui/theme/themed_controls.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>

using namespace FX;

// Until an application chooses a theme every window paints its classic look.
FXKDrawHook fxdrawhook = &FXKPainted::drawClassic;

// Casts across from the mixed-in FXKPainted to the FXWindow side of the same object. The methods
// below use the result at once, so only a window class may inherit FXKPainted.
FXWindow* FXKPainted::paintedWindow() { return dynamic_cast<FXWindow*>(this); }

// Without a dc it opens one of its own for the length of the call. A caller's dc comes back with
// its clip cleared, not with the clip it had before.
void FXKPainted::paintRectangle(const FXRectangle& rect, FXDCWindow* dc) {
  FXWindow* window = paintedWindow();
  std::unique_ptr<FXDCWindow> own;
  if (!dc) {
    own = std::make_unique<FXDCWindow>(window);
    dc = own.get();
  }
  dc->setClipRectangle(rect);
  (this->*fxdrawhook)(*dc, rect);
  dc->clearClipRectangle();
}

bool FXKPainted::drawClassic(FXDCWindow& dc, const FXRectangle& rect) {
  dc.setForeground(paintedWindow()->getBackColor());
  dc.fillRectangle(rect.x, rect.y, rect.w, rect.h);
  return true;
}

// A class with a single look overrides drawClassic alone: the virtual call reaches it under either
// hook, as with FXKIconAnimation.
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

// Lays c over the pixel by its alpha and keeps the block opaque; points outside are dropped, so
// callers need not clip. Adding 127 rounds to the nearest value: white at alpha 128 over black
// gives (255 * 128 + 127) / 255 = 128, and alpha 0 leaves the old colour as it was.
void FXKPixels::blend(FXint x, FXint y, FXColor c) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  FXColor& d = pixels_[static_cast<size_t>(y) * width_ + x];
  const FXuint a = FXALPHAVAL(c);
  if (a == 255) {
    d = c;
    return;
  }
  auto mix = [a](FXuint over, FXuint under) { return (over * a + under * (255 - a) + 127) / 255; };
  d = FXRGB(mix(FXREDVAL(c), FXREDVAL(d)), mix(FXGREENVAL(c), FXGREENVAL(d)), mix(FXBLUEVAL(c), FXBLUEVAL(d)));
}

void FXKPixels::fill(FXint x, FXint y, FXint w, FXint h, FXColor c) {
  const FXint x0 = std::max(0, x), y0 = std::max(0, y);
  const FXint x1 = std::min(width_, x + w), y1 = std::min(height_, y + h);
  for (FXint j = y0; j < y1; ++j)
    for (FXint i = x0; i < x1; ++i) pixels_[static_cast<size_t>(j) * width_ + i] = c | FXRGBA(0, 0, 0, 255);
}

// Pixel (i, j) here takes pixel (fx + i, fy + j) of `from`, and pixels with no counterpart keep
// their colour. With fx = -5 the first 5 columns stay; with fx = 90 in a source 100 wide at most
// 10 columns are copied.
void FXKPixels::copyPart(const FXKPixels& from, FXint fx, FXint fy) {
  const FXint i0 = std::max(0, -fx), i1 = std::min(width_, from.width_ - fx);
  for (FXint j = std::max(0, -fy); j < std::min(height_, from.height_ - fy); ++j)
    for (FXint i = i0; i < i1; ++i)
      pixels_[static_cast<size_t>(j) * width_ + i] =
          from.pixels_[static_cast<size_t>(fy + j) * from.width_ + fx + i] | FXRGBA(0, 0, 0, 255);
}

namespace {
// The part of src that lies inside the picture (a source rectangle may ask past its edges).
bool insidePicture(const FXImage& image, FXint x, FXint y) {
  return image.getData() && x >= 0 && y >= 0 && x < image.getWidth() && y < image.getHeight();
}
}  // namespace

void FXKPixels::blendImage(FXint x, FXint y, const FXImage& image, const FXRectangle& src) {
  for (FXint j = 0; j < src.h; ++j)
    for (FXint i = 0; i < src.w; ++i)
      if (insidePicture(image, src.x + i, src.y + j)) blend(x + i, y + j, image.getPixel(src.x + i, src.y + j));
}

// The image kept before is deleted here, so pointers to it die. The new one has no defined content
// until the caller draws on it, and it stays owned by this object.
FXImage* FXKKeptLook::make(FXApp* app, FXint w, FXint h, FXColor back) {
  image_ = std::make_unique<FXImage>(app, nullptr, 0, w, h);
  image_->create();
  back_ = back;
  return image_.get();
}

void FXKPixels::draw(FXDCWindow& dc, FXint x, FXint y, FXuint options) const {
  if (width_ <= 0 || height_ <= 0) return;
  // The temporary image points into pixels_, so options must not include IMAGE_OWNED, or the image
  // would free the vector's memory.
  FXImage picture(dc.getApp(), pixels_.data(), IMAGE_OPAQUE | options, width_, height_);
  picture.create();
  dc.drawImage(&picture, x, y);
}

namespace {
// Outside the picture the answer has alpha 0, which blend turns into no change.
FXColor pictureAt(const FXImage& image, FXint x, FXint y) {
  return insidePicture(image, x, y) ? image.getPixel(x, y) : FXRGBA(0, 0, 0, 0);
}
}  // namespace

// Draws a nine-part frame: corners are copied one to one, sides and centre are runs of single
// source pixels. A 10 by 10 source on a 50 by 20 area gives cw = ch = 5, so the runs between the
// corners are 40 wide and 10 high. Everything is blended, so see-through pixels let the target
// show.
void frameImage(FXKPixels& target, const FXRectangle& dest, const FXImage& image, const FXRectangle& src, FXuint parts) {
  if (!parts || target.width() == 0 || target.height() == 0) return;
  const FXint cw = std::min({image.getWidth() / 2, src.w / 2, dest.w / 2});
  const FXint ch = std::min({image.getHeight() / 2, src.h / 2, dest.h / 2});
  // Corners under 2 pixels draw nothing at all, so an area less than 4 wide or high keeps its
  // background.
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
    // A corner needs both its sides asked for, and each of the four is tied to one side's branch,
    // since blending half-transparent pixels twice would make them too strong.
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

// Unlike frameImage, the parts between the corners repeat pixels already blended into the target,
// not the picture's own. A 9 by 9 source on a 100 by 20 area gives cw = ch = 4: left corners are 5
// wide, right ones 3, and 92 columns lie between.
void stretchImage(FXKPixels& target, const FXRectangle& dest, const FXImage& image, const FXRectangle& src) {
  if (target.width() == 0 || target.height() == 0) return;
  const FXint cw = std::min({image.getWidth() / 2, src.w / 2, dest.w / 2});
  const FXint ch = std::min({image.getHeight() / 2, src.h / 2, dest.h / 2});
  if (cw < 1 || ch < 1) return;
  // Corners: left ones cw + 1 wide, right ones cw - 1; top ones ch + 1 high, bottom ones ch - 1.
  const FXint lw = cw + 1, rw = cw - 1, th = ch + 1, bh = ch - 1;
  target.blendImage(dest.x, dest.y, image, FXRectangle(src.x, src.y, lw, th));
  target.blendImage(dest.x + dest.w - rw, dest.y, image, FXRectangle(src.x + src.w - rw, src.y, rw, th));
  target.blendImage(dest.x, dest.y + dest.h - bh, image, FXRectangle(src.x, src.y + src.h - bh, lw, bh));
  target.blendImage(dest.x + dest.w - rw, dest.y + dest.h - bh, image,
                    FXRectangle(src.x + src.w - rw, src.y + src.h - bh, rw, bh));
  // Between the corners each row and column repeats what the target now has at its edge.
  const FXint mid_x = dest.x + lw, mid_w = dest.w - lw - rw, mid_y = dest.y + th, mid_h = dest.h - th - bh;
  auto same = [&](FXint x, FXint y) {
    return target.at(std::clamp(x, 0, target.width() - 1), std::clamp(y, 0, target.height() - 1));
  };
  for (FXint y = dest.y; y < dest.y + dest.h; ++y) {
    // Rows of the middle band have no corner pixels to repeat; the column loop and the last fill
    // cover them.
    if (y >= mid_y && y < mid_y + mid_h) continue;
    target.fill(mid_x, y, mid_w, 1, same(dest.x + cw, y));
  }
  for (FXint x = dest.x; x < dest.x + dest.w; ++x) {
    if (x >= mid_x && x < mid_x + mid_w) continue;
    target.fill(x, mid_y, 1, mid_h, same(x, dest.y + ch));
  }
  target.fill(mid_x, mid_y, mid_w, mid_h, same(dest.x + cw, dest.y + ch));
}

void drawImageFramed(FXDCWindow& dc, const FXRectangle& dest, const FXImage& image, const FXRectangle& src,
                     FXColor behind, FXuint parts) {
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
  // Only the current theme clears the pointer: deleting an earlier theme after a new one was
  // chosen leaves the new one in force.
  if (current_theme == this) current_theme = nullptr;
}

FXTheme* currentTheme() { return current_theme; }

// Sends the change down the window tree. A child that handles the message answers for its own
// subtree; one that does not is walked here, so its children still hear of it and it is repainted
// and laid out again.
long themeChanged(FXWindow* window, void* data) {
  for (FXWindow* child = window->getFirst(); child; child = child->getNext())
    if (!child->handle(window, FXSEL(SEL_THEME_CHANGED, 0), data)) themeChanged(child, data);
  window->update();
  window->recalc();
  return 1;
}

// ---- the image theme

namespace {
// The pictures are decoded at their first use: a window shows a few of them, and decoding them all
// was a good part of the start.
FXImage** image_table = nullptr;
// Set once a load was attempted, whatever its result, so a picture that failed is not tried again
// at each paint.
bool image_tried[FXThemeXP::kImageCount] = {};
bool images_created = false;
int image_users = 0;

// Cell n of `cells` equal cells stacked in the picture.
FXRectangle cellOf(const FXImage& image, FXint n, FXint cells) {
  // A picture 85 high with 5 cells has cells of 17, and cell 2 starts at y 34.
  const FXint h = image.getHeight() / cells;
  return FXRectangle(0, static_cast<FXshort>(n * h), static_cast<FXshort>(image.getWidth()), static_cast<FXshort>(h));
}
}  // namespace

FXThemeXP::FXThemeXP() {
  loadImages();
  holds_images_ = true;
}

FXThemeXP::~FXThemeXP() {
  if (holds_images_) releaseImages();
}

// Null means no table, a number out of range, number 17, no application yet or a failed load, so
// callers check before drawing. The table keeps ownership, and the pointer dies when the last
// theme releases the pictures.
FXImage* FXThemeXP::image(int n) {
  if (!image_table || n < 0 || n >= kImageCount || n == 17) return nullptr;
  if (!image_tried[n]) {
    FXApp* app = FXApp::instance();
    if (!app) return nullptr;
    image_tried[n] = true;
    // Kept client-side: the theme composes them with what lies behind before they reach the screen.
    image_table[n] = loadPicture(app, ("theme_" + std::to_string(n) + ".png").c_str(), IMAGE_KEEP);
    if (image_table[n] && images_created) image_table[n]->create();
  }
  return image_table[n];
}

// Decodes nothing: the first user allocates a table of null pointers and clears the marks of
// earlier attempts, and later users only raise the count.
void FXThemeXP::loadImages() {
  if (image_users++ > 0) return;
  image_table = new FXImage*[kImageCount]();
  std::fill(std::begin(image_tried), std::end(image_tried), false);
}

void FXThemeXP::releaseImages() {
  if (image_users == 0 || --image_users > 0) return;
  for (int n = 0; n < kImageCount; ++n) delete image_table[n];
  delete[] image_table;
  image_table = nullptr;
  images_created = false;
}

// Also records that the display is ready, so pictures decoded later are created in image() as they
// arrive.
void FXThemeXP::createImages() {
  if (!image_table) return;
  images_created = true;
  for (int n = 0; n < kImageCount; ++n)
    if (FXImage* picture = image_table[n]) picture->create();
}

// Drops only the display side: the table and its pictures stay, and createImages can bring them
// back.
void FXThemeXP::destroyImages() {
  if (!image_table) return;
  images_created = false;
  for (int n = 0; n < kImageCount; ++n)
    if (FXImage* picture = image_table[n]) picture->destroy();
}

// The answer picks a picture cell: 0 at rest, 1 under the cursor, 2 pressed, 3 disabled or hidden.
// Disabled is tested first, so a control both pressed and disabled gets 3.
FXint FXThemeXP::widgetState(FXWindow* window, bool pressed) {
  if (!window->shown() || !window->isEnabled()) return 3;
  if (pressed) return 2;
  return window->getApp()->getCursorWindow() == window ? 1 : 0;
}

// An unknown index answers false and leaves color as the caller set it. Index 8 is the outline
// that text fields and combos use below.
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

bool FXThemeXP::getCheckSize(FXint& size, bool check) {
  size = 16;
  return true;
}

// Every reason to refuse is tested before the first pixel, so on false the toolkit paints an
// untouched header. One item of another class is enough to refuse, because drawOn exists only in
// FXKHeaderItem.
bool FXThemeXP::drawHeader(FXDCWindow& dc, FXHeader* header) {
  const FXImage *items = image(20), *filler = image(21);
  if (!items || !filler || (header->getHeaderStyle() & HEADER_VERTICAL)) return false;
  for (FXint i = 0; i < header->getNumItems(); ++i)
    if (!dynamic_cast<FXKHeaderItem*>(header->getItem(i))) return false;
  const FXint w = header->getWidth(), h = header->getHeight();
  const FXRectangle& clip = dc.getClipRectangle();
  // The scroll position is the first column's left edge; x then moves on by each width, and a
  // hidden column adds 0.
  FXint x = header->getPosition();
  for (FXint i = 0; i < header->getNumItems(); ++i) {
    const FXint iw = header->getItemSize(i);
    if (iw > 0 && x < clip.x + clip.w && x + iw > clip.x) {
      const FXint cell = !header->isEnabled()                                                         ? 4
                         : (header->getHeaderStyle() & HEADER_BUTTON) && header->isItemPressed(i) ? 2
                                                                                                  : 0;
      FXKPixels face(iw, h, header->getBackColor());
      frameImage(face, FXRectangle(0, 0, iw, h), *items, cellOf(*items, cell, 5));
      // The item draws its label and icon over the face, off-screen, and goes on in one piece.
      FXImage picture(header->getApp(), nullptr, 0, iw, h);
      picture.create();
      {
        // The inner scope ends the drawing on the picture before it is copied to the header.
        FXDCWindow item_dc(&picture);
        face.draw(item_dc, 0, 0);
        item_dc.setFont(header->getFont());
        item_dc.setForeground(header->getTextColor());
        static_cast<FXKHeaderItem*>(header->getItem(i))->drawOn(header, item_dc, 0, 0, iw, h);
      }
      dc.drawImage(&picture, x, 0);
    }
    x += std::max(0, iw);
  }
  // The space right of the last column gets the filler. A source 4 wide gives corners of at most
  // 2, the least that frameImage draws.
  if (x < w) drawImageFramed(dc, FXRectangle(x, 0, w - x, h), *filler, FXRectangle(0, 0, 4, 17), header->getBackColor());
  return true;
}

bool FXThemeXP::drawTextFieldFrame(FXDCWindow& dc, const FXRectangle& rect, FXTextField*) {
  FXColor outline = 0;
  getColor(outline, 8);
  dc.setForeground(outline);
  dc.drawRectangle(rect.x, rect.y, rect.w - 1, rect.h - 1);
  return true;
}

bool FXThemeXP::drawComboFrame(FXDCWindow& dc, FXWindow* window) {
  const FXint w = window->getWidth(), h = window->getHeight();
  const bool enabled = window->isEnabled();
  auto* frame = dynamic_cast<FXFrame*>(window);
  const FXApp* app = window->getApp();
  FXColor outline = 0;
  getColor(outline, 8);
  if (!enabled) outline = frame ? frame->getShadowColor() : app->getShadowColor();
  dc.setForeground(outline);
  dc.drawRectangle(0, 0, w - 1, h - 1);
  // A combo box or spinner answers its text field's colour, which the toolkit's window does not see.
  FXColor back = window->getBackColor();
  if (auto* combo = dynamic_cast<FXComboBox*>(window)) back = combo->getBackColor();
  if (auto* spinner = dynamic_cast<FXSpinner*>(window)) back = spinner->getBackColor();
  // Tested last so that it wins: a window that names its own field colour overrides the earlier
  // answers.
  if (auto* ours = dynamic_cast<FXKFieldFace*>(window)) back = ours->fieldBackColor();
  dc.setForeground(enabled ? back : frame ? frame->getBaseColor() : app->getBaseColor());
  dc.fillRectangle(1, 1, w - 3, h - 3);
  return true;
}

bool FXThemeXP::drawMenuButton(FXDCWindow& dc, FXMenuButton* button) {
  const FXImage *face = image(27), *glyphs = image(9);
  if (!face || !glyphs) return false;
  const FXint w = button->getWidth(), h = button->getHeight();
  // Pressed while its menu is open.
  const FXint state = widgetState(button, button->getMenu() && button->getMenu()->shown());
  FXKPixels pixels(w, h, button->getBackColor());
  frameImage(pixels, FXRectangle(0, 0, w, h), *face, cellOf(*face, state, 4));
  // Glyph cells come in groups of four states and this group starts at 4, so a pressed button
  // takes cell 6. The added 1 puts an odd spare pixel above the glyph: at height 21 there are 6
  // rows above and 5 below.
  pixels.blendImage((w - 10) / 2, (h - 10 + 1) / 2, *glyphs, cellOf(*glyphs, 4 + state, 16));
  pixels.draw(dc, 0, 0);
  return true;
}

bool FXThemeXP::drawDragCorner(FXDCWindow& dc, FXDragCorner* corner) {
  const FXImage* grip = image(26);
  if (!grip) return false;
  const FXint w = corner->getWidth(), h = corner->getHeight();
  // On a bar with a picture the grip lies over it, as over a parent's paint.
  paintBehind(dc, corner, [&](FXKPixels& pixels) {
    pixels.blendImage((w - 16) / 2, (h - 17) / 2, *grip, FXRectangle(0, 0, 16, 17));
  });
  return true;
}

namespace {
// Where a horizontal bar's chunks go: b the trough's border, e the inner width shared by n places
// of the chunk picture's width; none when e has no room for one.
struct ChunkPlaces {
  // A trough picture 6 wide gives b = 3, so a bar of 206 has e = 200, and a chunk 8 wide fits n =
  // 25 times.
  ChunkPlaces(const FXImage& trough, const FXImage& chunk, FXint bar_width)
      : b(trough.getWidth() / 2), e(bar_width - 2 * b), n(chunk.getWidth() > 0 && e >= chunk.getWidth() ? e / chunk.getWidth() : 0) {}
  // Whole chunks shown for value of total, in 64 bits: a total near 2^32 times n overflows 32.
  int64_t filled(FXuint value, FXuint total) const {
    // With n = 25, a value of 50 in 100 fills 12 chunks, as a part chunk is not shown. A value
    // above the total stops at n, and a total of 0 shows none.
    return total ? std::min<int64_t>(n, int64_t{value} * n / total) : 0;
  }
  // The right end of chunk i (0 for none), inside the border: the places share e exactly, so a
  // full bar ends at the right border.
  FXint end(int64_t i) const { return n ? static_cast<FXint>(i * e / n) : 0; }
  // Initialised in this order, e from b and n from e, so the order of declaration must stay.
  FXint b, e, n;
};
}  // namespace

bool FXThemeXP::drawProgressBar(FXDCWindow& dc, FXProgressBar* bar) {
  const FXImage *chunk = image(18), *trough = image(19);
  if (!chunk || !trough || (bar->getBarStyle() & PROGRESSBAR_VERTICAL)) return false;
  const FXint w = bar->getWidth(), h = bar->getHeight();
  FXKPixels pixels(w, h, bar->getBackColor());
  stretchImage(pixels, FXRectangle(0, 0, w, h), *trough, FXRectangle(0, 0, trough->getWidth(), trough->getHeight()));
  const ChunkPlaces places(*trough, *chunk, w);
  const int64_t filled = places.filled(bar->getProgress(), bar->getTotal());
  // Chunk i spans end(i - 1) to end(i), so neighbours meet without a gap even when e is no
  // multiple of n.
  for (int64_t i = 1; i <= filled; ++i)
    frameImage(pixels, FXRectangle(places.b + places.end(i - 1), places.b, places.end(i) - places.end(i - 1), h - 2 * places.b),
               *chunk, FXRectangle(0, 0, chunk->getWidth(), chunk->getHeight()));
  pixels.draw(dc, 0, 0);
  return true;
}

// Repaints only the chunks that appear or vanish. With e = 200, n = 25 and a total of 1000, going
// from 500 to 510 stays at 12 chunks and repaints nothing; 520 gives 13 and repaints the 8 pixels
// from 96 to 104 inside the border. The answer is true either way, since the theme has dealt with
// the change.
bool FXThemeXP::updateProgress(FXProgressBar* bar, FXuint value, FXuint old_value) {
  const FXImage *chunk = image(18), *trough = image(19);
  if (!chunk || !trough || (bar->getBarStyle() & PROGRESSBAR_VERTICAL)) return false;
  const ChunkPlaces places(*trough, *chunk, bar->getWidth());
  const FXint now = places.end(places.filled(value, bar->getTotal()));
  const FXint before = places.end(places.filled(old_value, bar->getTotal()));
  if (now != before)
    bar->update(places.b + std::min(now, before), places.b, std::max(now, before) - std::min(now, before),
                bar->getHeight() - 2 * places.b);
  return true;
}

bool FXThemeXP::drawCheck(FXDCWindow& dc, FXWindow* window, bool check, FXint state) {
  auto* button = dynamic_cast<FXLabel*>(window);
  auto* parts = dynamic_cast<FXKBoxButtonParts*>(window);
  const FXImage* boxes = image(check ? 8 : 7);
  if (!button || !parts || !boxes) return false;
  const FXint s = parts->held() ? 2 : widgetState(button, false);
  const FXColor back = button->getBackColor();
  dc.setBackground(back);
  // The button has a window of its own: what the box and the label leave shows its back colour.
  const FXRectangle& clip = dc.getClipRectangle();
  dc.setForeground(back);
  dc.fillRectangle(clip.x, clip.y, clip.w, clip.h);
  const FXRectangle box = parts->boxRectangle();
  FXKPixels face(box.w, box.h, back);
  // The four cells for state 0 come first and the four for a non-zero state after them: a set box
  // under the cursor is cell 5, at y 80 when the box is 16 high.
  face.blendImage(0, 0, *boxes, FXRectangle(0, static_cast<FXshort>((state ? s + 4 : s) * box.h), box.w, box.h));
  face.draw(dc, box.x, box.y);
  const FXRectangle text = parts->labelRectangle();
  const bool has_label = !button->getText().empty();
  if (has_label) {
    dc.setFont(button->getFont());
    if (button->isEnabled()) {
      dc.setForeground(button->getTextColor());
      parts->drawLabelText(dc, text.x, text.y);
    } else {
      // Disabled text is embossed: the highlight copy, one pixel down and right, goes first so
      // that the shadow copy lies over it.
      dc.setForeground(button->getHiliteColor());
      parts->drawLabelText(dc, text.x + 1, text.y + 1);
      dc.setForeground(back);
      dc.fillRectangle(text.x, text.y, text.w, 1);
      dc.fillRectangle(text.x, text.y, 1, text.h);
      dc.setForeground(button->getShadowColor());
      parts->drawLabelText(dc, text.x, text.y);
    }
  }
  if (button->isEnabled() && button->hasFocus()) {
    if (has_label)
      dc.drawFocusRectangle(text.x - 1, text.y - 1, text.w + 2, text.h + 2);
    else
      dc.drawFocusRectangle(box.x - 2, box.y - 2, box.w + 4, box.h + 4);
  }
  parts->drawBorder(dc);
  return true;
}

bool FXThemeXP::drawMenuTitle(FXDCWindow& dc, FXMenuTitle* title, const FXRectangle&) {
  const FXColor light = FXRGB(193, 210, 238);
  const FXint w = title->getWidth(), h = title->getHeight();
  const bool enabled = title->isEnabled(), active = enabled && title->isActive();
  if (active) {
    dc.setForeground(light);
    dc.fillRectangle(1, 1, w - 2, h - 2);
    dc.setForeground(FXRGB(49, 106, 197));
    dc.drawRectangle(0, 0, w - 1, h - 1);
  } else {
    dc.setForeground(title->getBackColor());
    dc.fillRectangle(0, 0, w, h);
  }
  FXint x = 6;
  if (FXIcon* icon = title->getIcon()) {
    const FXint y = (h - icon->getHeight()) / 2;
    if (enabled)
      dc.drawIcon(icon, x, y);
    else
      dc.drawIconSunken(icon, x, y);
    x = icon->getWidth() + 11;
  }
  const FXString& text = title->getText();
  if (text.empty()) return true;
  FXFont* font = title->getFont();
  dc.setFont(font);
  const FXint baseline = (h - font->getFontHeight()) / 2 + font->getFontAscent();
  auto* ours = dynamic_cast<FXKMenuTitle*>(title);
  // A byte offset into the text, or -1 for no underline, as for disabled titles and titles of
  // another class.
  const FXint hot = enabled && ours ? ours->hotKeyOffset() : -1;
  auto draw_text = [&](FXint tx, FXint ty) {
    dc.drawText(tx, ty, text);
    // The underline starts where the text before the hot key ends. extent gives the character's
    // bytes, so a multi-byte letter is measured whole.
    if (hot >= 0 && hot < text.length())
      dc.fillRectangle(tx + font->getTextWidth(text.text(), hot), ty + 1, font->getTextWidth(&text[hot], text.extent(hot)), 1);
  };
  if (enabled) {
    dc.setForeground(active ? title->getSelTextColor() : title->getTextColor());
    draw_text(x, baseline);
  } else {
    dc.setForeground(title->getHiliteColor());
    draw_text(x + 1, baseline + 1);
    dc.setForeground(light);
    draw_text(x, baseline);
  }
  return true;
}

bool FXThemeXP::drawSlider(FXDCWindow& dc, const FXRectangle&, FXSlider* slider) {
  auto* ours = dynamic_cast<FXKSlider*>(slider);
  const FXuint style = slider->getSliderStyle();
  const FXImage *track = image(29), *head = image((style & SLIDER_ARROW_UP) ? 32 : 33);
  if (!ours || !track || !head || (style & (SLIDER_VERTICAL | SLIDER_INSIDE_BAR))) return false;
  ours->drawBorder(dc);
  const FXint bw = slider->getBorderWidth();
  const FXint iw = slider->getWidth() - 2 * bw, ih = slider->getHeight() - 2 * bw;
  if (iw <= 0 || ih <= 0) return true;
  // The head spans the pads' height less 4 pixels for each row of tick marks.
  FXint hy = slider->getPadTop(), hh = ih - slider->getPadTop() - slider->getPadBottom();
  // With 30 pixels inside the border and pads of 2, ticks on both sides leave the head at y 6 with
  // height 18.
  if (style & SLIDER_TICKS_TOP) {
    hy += 4;
    hh -= 4;
  }
  if (style & SLIDER_TICKS_BOTTOM) hh -= 4;
  // The cursor comes before the focus here, and 2 means focused, not pressed as in widgetState.
  const FXint state = !slider->isEnabled()                          ? 3
                      : slider->getApp()->getCursorWindow() == slider ? 1
                      : slider->hasFocus()                            ? 2
                                                                      : 0;
  FXKPixels inner(iw, ih, slider->getBackColor());
  frameImage(inner, FXRectangle(0, static_cast<FXshort>((ih - track->getWidth()) / 2), static_cast<FXshort>(iw),
                                static_cast<FXshort>(slider->getSlotSize())),
             *track, FXRectangle(0, 0, track->getWidth(), track->getHeight()));
  // headPosition counts from the window's edge while `inner` starts inside the border, so bw comes
  // off.
  frameImage(inner, FXRectangle(static_cast<FXshort>(ours->headPosition() - bw), static_cast<FXshort>(hy),
                                static_cast<FXshort>(slider->getHeadSize()), static_cast<FXshort>(hh)),
             *head, cellOf(*head, state, 5));
  inner.draw(dc, bw, bw);
  // The ticks follow the inner block, which would cover them.
  ours->drawTicks(dc);
  return true;
}

bool FXThemeXP::drawScrollbar(FXDCWindow& dc, FXScrollBar* bar, FXuint pressed, FXint thumb_size, FXint thumb_pos) {
  const bool horizontal = (bar->getScrollBarStyle() & SCROLLBAR_HORIZONTAL) != 0;
  const FXImage *glyphs = image(9), *button = image(10), *track = image(horizontal ? 12 : 11),
                *thumb = image(horizontal ? 14 : 13), *grip = image(horizontal ? 16 : 15);
  if (!glyphs || !button || !track || !thumb || !grip) return false;
  const FXint w = bar->getWidth(), h = bar->getHeight();
  const bool disabled = !bar->isEnabled();
  const bool hot = bar->getApp()->getCursorWindow() == bar;
  // The cursor anywhere on the bar lights all parts that are not pressed, and disabled overrules
  // both.
  auto state = [&](FXuint part) -> FXint { return disabled ? 3 : (pressed & part) ? 2 : hot ? 1 : 0; };
  FXKPixels pixels(w, h, bar->getBackColor());
  auto frame = [&](const FXImage& picture, FXint cell, FXint cells, FXint x, FXint y, FXint cw, FXint ch) {
    if (cw > 0 && ch > 0) frameImage(pixels, FXRectangle(x, y, cw, ch), picture, cellOf(picture, cell, cells));
  };
  if (horizontal) {
    // Track and thumb are left out when the thumb would fill the room between the two square
    // buttons or more.
    if (thumb_size < w - 2 * h) {
      // On a bar 200 by 16 with a 40-pixel thumb at 60, the track runs from 16 to 60 and from 100
      // to 184, where the last button starts.
      frame(*track, state(PART_AFTER_THUMB), 4, thumb_pos + thumb_size, 0, w - h - thumb_pos - thumb_size, h);
      frame(*track, state(PART_BEFORE_THUMB), 4, h, 0, thumb_pos - h, h);
      frame(*thumb, state(PART_THUMB), 4, thumb_pos, 0, thumb_size, h);
      const FXint gw = std::min(8, thumb_size / 2);
      FXRectangle cell = cellOf(*grip, state(PART_THUMB), 4);
      cell.w = static_cast<FXshort>(gw);
      pixels.blendImage(thumb_pos + (thumb_size - gw) / 2, (h - 8) / 2, *grip, cell);
    }
    // A bar too short for two square buttons splits its length between them: 20 by 16 gives m =
    // 10.
    const FXint m = std::min(w / 2, h);
    frame(*button, state(PART_INCREMENT), 16, w - m, 0, m, h);
    frame(*button, state(PART_DECREMENT), 16, 0, 0, m, h);
    const FXint gw = std::min(10, m);
    // The glyph groups are up, down, left and right, starting at cells 0, 4, 8 and 12.
    FXRectangle left = cellOf(*glyphs, 8 + state(PART_DECREMENT), 16), right = cellOf(*glyphs, 12 + state(PART_INCREMENT), 16);
    left.w = right.w = static_cast<FXshort>(gw);
    right.x = static_cast<FXshort>(10 - gw);  // a narrow button shows the arrow's point
    pixels.blendImage((m - gw) / 2, (h - 10) / 2, *glyphs, left);
    pixels.blendImage(w - m + (m - gw) / 2, (h - 10) / 2, *glyphs, right);
  } else {
    if (thumb_size < h - 2 * w) {
      frame(*track, state(PART_AFTER_THUMB), 4, 0, thumb_pos + thumb_size, w, h - w - thumb_pos - thumb_size);
      frame(*track, state(PART_BEFORE_THUMB), 4, 0, w, w, thumb_pos - w);
      frame(*thumb, state(PART_THUMB), 4, 0, thumb_pos, w, thumb_size);
      const FXint gh = std::min(8, thumb_size / 2);
      FXRectangle cell = cellOf(*grip, state(PART_THUMB), 4);
      cell.h = static_cast<FXshort>(gh);
      pixels.blendImage((w - 8) / 2, thumb_pos + (thumb_size - gh) / 2, *grip, cell);
    }
    const FXint m = std::min(h / 2, w);
    frame(*button, state(PART_INCREMENT), 16, 0, h - m, w, m);
    frame(*button, state(PART_DECREMENT), 16, 0, 0, w, m);
    const FXint gh = std::min(10, m);
    FXRectangle up = cellOf(*glyphs, 0 + state(PART_DECREMENT), 16), down = cellOf(*glyphs, 4 + state(PART_INCREMENT), 16);
    up.h = down.h = static_cast<FXshort>(gh);
    // Takes the lower rows of the cell, so a short button shows the arrow's point: with gh = 6 the
    // source starts 4 rows down.
    down.y = static_cast<FXshort>(down.y + 10 - gh);
    pixels.blendImage((w - 10) / 2, (m - gh) / 2, *glyphs, up);
    pixels.blendImage((w - 10) / 2, h - m + (m - gh) / 2, *glyphs, down);
  }
  pixels.draw(dc, 0, 0);
  return true;
}

// Sets hook and theme together, so that windows and controls follow the same look: 8 bits or fewer
// gives the classic one, 9 or more the pictures. Windows already on the screen are not told here;
// themeChanged does that.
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

// Builds up what the window shows in order: its back colour, the parent's backdrop if the parent
// is one, then the caller's own layer, so that see-through pixels of the layer blend with the
// backdrop. `over` may be empty.
void paintBehind(FXDCWindow& dc, FXWindow* window, const std::function<void(FXKPixels&)>& over) {
  FXKPixels pixels(window->getWidth(), window->getHeight(), window->getBackColor());
  auto* backdrop = dynamic_cast<FXKBackdrop*>(window->getParent());
  if (backdrop) backdrop->behind(window, pixels);
  if (over) over(pixels);
  pixels.draw(dc, 0, 0, backdrop ? backdrop->drawOptions() : 0);
}
