/*
 * Paints an arrow button from two pictures, a face and a glyph, each a vertical strip of cells. A
 * paint request first works out the button's state, then picks the pictures and cells for that
 * state and direction, composes them off-screen and copies the result to the window in one step.
 * When the pictures cannot be used, the toolkit's own paint stands in. Entering and leaving ask
 * for a repaint because the state depends on the pointer.
 */
#include "gui/widgets/arrow_button.h"

#include <memory>

#include "gui/fox.h"
#include "gui/theme/theme.h"
#include "gui/theme/themed_controls.h"

using namespace FX;

namespace {

struct PictureFile {
  const char* name;
  FXuint options;
};
// A face beside an entry is framed over the button's back colour (opaque); a tool-bar face is
// stretched and blended over what the button shows.
constexpr FXuint kFace = IMAGE_KEEP | IMAGE_NEAREST | IMAGE_OPAQUE;
constexpr FXuint kToolbarFace = IMAGE_KEEP | IMAGE_NEAREST;
constexpr FXuint kGlyph = IMAGE_KEEP;
// Indexed by Picture, so the entries must stay in the enum's order; a new picture needs its entry
// at the same position here.
const PictureFile kPictureFiles[FXKArrowButton::PICTURE_COUNT] = {
    {"arrow_face_up.png", kFace},          {"arrow_face_down.png", kFace},      {"arrow_face_left.png", kFace},
    {"arrow_face_right.png", kFace},       {"arrow_glyph_up.png", kGlyph},      {"arrow_glyph_down.png", kGlyph},
    {"arrow_glyph_left.png", kGlyph},      {"arrow_glyph_right.png", kGlyph},   {"arrow_toolbar_left.png", kToolbarFace},
    {"arrow_toolbar_right.png", kToolbarFace}, {"theme_9.png", kGlyph},
};
}  // namespace

FXDEFMAP(FXKArrowButton) FXKArrowButtonMap[] = {
    FXMAPFUNC(SEL_PAINT, 0, FXKArrowButton::onPaint),
    FXMAPFUNC(SEL_ENTER, 0, FXKArrowButton::onEnterLeave),
    FXMAPFUNC(SEL_LEAVE, 0, FXKArrowButton::onEnterLeave),
};
FXIMPLEMENT(FXKArrowButton, FXArrowButton, FXKArrowButtonMap, ARRAYNUMBER(FXKArrowButtonMap))

FXKArrowButton::FXKArrowButton(FXComposite* container, FXObject* receiver, FXSelector selector, FXuint opts, FXint x,
                               FXint y, FXint w, FXint h, FXint pl, FXint pr, FXint pt, FXint pb)
    : FXArrowButton(container, receiver, selector, opts, x, y, w, h, pl, pr, pt, pb) {}

FXImage* FXKArrowButton::picture(FXApp* app, Picture which) {
  // PICTURE_COUNT is one past the table's end and is refused along with negative values.
  if (which < 0 || which >= PICTURE_COUNT) return nullptr;
  // Kept client-side: each paint composes cells of them off-screen.
  return keptPicture(app, kPictureFiles[which].name, kPictureFiles[which].options);
}

// The order of the tests sets the priority: a button that is down shows 2 even when disabled, and
// a disabled one shows 3 even under the pointer.
FXint FXKArrowButton::lookState() {
  if (state) return 2;
  if (!isEnabled()) return 3;
  return getApp()->getCursorWindow() == this ? 1 : 0;
}

// The shared glyph set holds four cells per direction, so a left tool-bar arrow under the pointer
// takes cell 8 + 1 = 9 and a disabled right one 12 + 3 = 15, the last. Other buttons have a glyph
// strip per direction and use the state itself as the cell. With no direction bit set, a tool-bar
// button is drawn as down and another as right.
FXKArrowButton::Look FXKArrowButton::look() {
  const FXint s = lookState();
  if (options & ARROW_TOOLBAR) {
    if (options & ARROW_LEFT) return {TOOLBAR_LEFT, s, GLYPH_SET, 8 + s, 16};
    if (options & ARROW_RIGHT) return {TOOLBAR_RIGHT, s, GLYPH_SET, 12 + s, 16};
    // An upright tool-bar arrow borrows the down arrow's face.
    return {FACE_DOWN, s, GLYPH_SET, ((options & ARROW_UP) ? 0 : 4) + s, 16};
  }
  if (options & ARROW_UP) return {FACE_UP, s, GLYPH_UP, s, 4};
  if (options & ARROW_DOWN) return {FACE_DOWN, s, GLYPH_DOWN, s, 4};
  if (options & ARROW_LEFT) return {FACE_LEFT, s, GLYPH_LEFT, s, 4};
  return {FACE_RIGHT, s, GLYPH_RIGHT, s, 4};
}

bool FXKArrowButton::drawPictures(FXDCWindow& dc, const FXImage* under) {
  const Look shown = look();
  const FXImage *face = picture(getApp(), shown.face), *glyph = picture(getApp(), shown.glyph);
  // Leaves before anything reaches dc, so a false answer lets the caller paint another way.
  if (!face || !glyph || width <= 0 || height <= 0) return false;
  FXKPixels pixels(width, height, getBackColor());
  // An opaque face is drawn over the back colour; a see-through one over what the button shows.
  const bool opaque = (face->getOptions() & IMAGE_OPAQUE) != 0;
  // Copies only the area both sizes share; the rest keeps the back colour. The alpha is forced to
  // full so that the face blends over solid pixels.
  if (under && under->getData() && !opaque)
    for (FXint y = 0; y < height && y < under->getHeight(); ++y)
      for (FXint x = 0; x < width && x < under->getWidth(); ++x)
        pixels.fill(x, y, 1, 1, under->getPixel(x, y) | FXRGBA(0, 0, 0, 255));
  // A face 64 high gives cells of 16, so the pressed state, 2, starts at row 32.
  const FXint face_h = face->getHeight() / 4;
  const FXRectangle all(0, 0, static_cast<FXshort>(width), static_cast<FXshort>(height));
  const FXRectangle cell(0, static_cast<FXshort>(shown.state * face_h), static_cast<FXshort>(face->getWidth()),
                         static_cast<FXshort>(face_h));
  if (opaque)
    frameImage(pixels, all, *face, cell);
  else
    stretchImage(pixels, all, *face, cell);
  // Centred, and cut to the button where it is smaller than the glyph's cell.
  const FXint glyph_w = glyph->getWidth(), glyph_h = glyph->getHeight() / shown.glyph_cells;
  // A 7 x 6 glyph cell on a 15 x 16 button lands at (4, 5); cell 1 is read from row 6 of the
  // strip.
  pixels.blendImage((width - glyph_w) / 2, (height - glyph_h) / 2, *glyph,
                    FXRectangle(0, static_cast<FXshort>(shown.glyph_cell * glyph_h), static_cast<FXshort>(glyph_w),
                                static_cast<FXshort>(glyph_h)));
  pixels.draw(dc, 0, 0);
  return true;
}

long FXKArrowButton::onPaint(FXObject* sender, FXSelector sel, void* ptr) {
  // A button without a raised or sunken frame keeps the toolkit's paint under its pictures.
  const bool bare = (options & (FRAME_RAISED | FRAME_SUNKEN)) == 0;
  // Remembers that the toolkit's paint already ran inside the callback, so a failure to draw the
  // pictures does not run it a second time.
  bool classic_painted = false;
  if (paintedByTheme(this, ptr, [&](FXTheme&, FXDCWindow& dc) {
        std::unique_ptr<FXImage> under;
        if (bare) {
          FXArrowButton::onPaint(sender, sel, ptr);
          classic_painted = true;
          // Taken after the toolkit's paint, so that the see-through face is blended over that
          // result.
          under = shownPixels(this);
        }
        return drawPictures(dc, under.get());
      }))
    return 1;
  return classic_painted ? 1 : FXArrowButton::onPaint(sender, sel, ptr);
}

long FXKArrowButton::onEnterLeave(FXObject* sender, FXSelector sel, void* ptr) {
  const long answer = toolkitEnterOrLeave<FXArrowButton>(this, sender, sel, ptr);
  repaintForHotTracking(this);
  return answer;
}
