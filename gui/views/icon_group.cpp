/*
 * Sizes, places and paints one group of the icon list: an optional caption band with the items
 * under it. The list asks getHeightForWidth for a height, gives the group that height, and layout
 * then places the items for the same view style, so both must count cells, gaps and caption alike.
 * Item width and height come from the list, which works them out before it measures its groups.
 */
#include "gui/views/icon_list.h"

#include <unicode/brkiter.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>

#include <fxkeys.h>

#include "app/catalog.h"
#include "gui/browser_item.h"

using namespace FX;

namespace {

constexpr FXint kGridGap = 16;
constexpr FXint kGridLeft = 20;

}  // namespace


FXIMPLEMENT(FXKIconGroup, FXKBrowserViewGroup, nullptr, 0)

FXKIconGroup::FXKIconGroup(FXKIconList* owner_list, int32_t k) : FXKBrowserViewGroup(owner_list, k) {}

FXKIconList* FXKIconGroup::list() const { return static_cast<FXKIconList*>(getWindow()); }

void FXKIconGroup::setCaption(const FXWString& text) {
  if (text == caption_) return;
  caption_ = text;
  update();
}

// The items are marked too, because a column resized in the header moves the cells inside an item
// without changing the item's own place.
void FXKIconGroup::recalc() {
  for (FXKTerminal* t : children()) t->flags |= FLAG_LAYOUT;
  FXKBrowserViewGroup::recalc();
}

FXKTerminal* FXKIconGroup::hitTest(FXint px, FXint py) {
  for (FXKTerminal* t : children())
    if (t->contains(px, py)) return t;
  return nullptr;
}

// The band holds the text and, at font height + 4, the line under it; the rest of the 12 is space
// above the first item.
FXint FXKIconGroup::captionHeight() const {
  return caption_.isEmpty() ? 0 : list()->groupFont()->getFontHeight() + 12;
}

FXint FXKIconGroup::getDefaultWidth() {
  FXint widest = 0;
  for (FXKTerminal* t : children()) widest = std::max(widest, t->x + t->w);
  return widest;
}

FXint FXKIconGroup::getHeightForWidth(FXint width) {
  const FXKIconList* l = list();
  const FXint caption = captionHeight();
  const FXint n = static_cast<FXint>(children().size());
  FXint height = caption;
  switch (l->viewStyle()) {
    case STYLE_LIST:
    case STYLE_DETAILS: height = caption + l->itemHeight() * n; break;
    case STYLE_TILES:
    case STYLE_ICONS: {
      const FXint cell = l->itemWidth() + kGridGap;
      // Items start at 20 and step by cell, so n of them fit when n * cell <= width - 4, the same
      // limit layout reaches by position. With items 72 wide, 268 gives 264 / 88 = 3 and 267 gives
      // 2. The floor of 1 keeps the next line from dividing by zero.
      const FXint perRow = cell < width - 4 ? (width - 4) / cell : 1;
      height = caption + (l->itemHeight() + kGridGap) * ((n + perRow - 1) / perRow);
      break;
    }
    default: break;
  }
  return caption_.isEmpty() ? height : height + 4;
}

void FXKIconGroup::layout() {
  FXKIconList* l = list();
  const FXint top = captionHeight();
  FXint px = 0, py = top;
  const FXint iw = l->itemWidth(), ih = l->itemHeight();
  switch (l->viewStyle()) {
    case STYLE_TILES:
    case STYLE_ICONS:
      px = kGridLeft;
      for (FXKTerminal* t : children()) {
        t->position(px, py, iw, ih);
        px += iw + kGridGap;
        // Wrapping is decided after an item is placed, so a group narrower than one item still
        // gets one per row.
        if (px + iw > w) {
          px = kGridLeft;
          py += ih + kGridGap;
        }
      }
      break;
    case STYLE_LIST:
      for (FXKTerminal* t : children()) {
        if (py > h) {
          px += iw + kGridGap;
          py = top;
        }
        t->position(px, py, t->getDefaultWidth(), ih);
        py += ih;
      }
      break;
    case STYLE_DETAILS:
      for (FXKTerminal* t : children()) {
        t->position(0, py, iw, ih);
        py += ih;
      }
      break;
    default: break;
  }
  flags &= ~FLAG_LAYOUT;
}

// The caption over a group (and over a disk's rows): bold text, then a line fading from blue into
// the background over at most 300 pixels.
static void drawCaptionBand(FXKPaint& paint, const FXWString& caption, FXFont* font, FXKIconList* list, FXint width,
                            FXint height, const FXRectangle& rect) {
  paint.dc.setForeground(list->listBack);
  paint.fill(rect.x, rect.y, rect.w, rect.h);
  paint.dc.setFont(font);
  paint.dc.setForeground(list->captionColor);
  paint.dc.setBackground(list->listBack);
  paint.imageText(20, font->getFontAscent() + 2, fx(caption));
  const FXint lineY = std::min(font->getFontHeight() + 4, height - 1);
  const FXint r = FXREDVAL(list->listBack), g = FXGREENVAL(list->listBack), b = FXBLUEVAL(list->listBack);
  for (FXint i = 0; i < std::min(width, 300); ++i) {
    // On a white background the colour runs from (0, 0, 200) at i = 0 through (127, 127, 227) at
    // 150 to nearly white at 299.
    paint.dc.setForeground(FXRGB(i * r / 300, i * g / 300, 200 + i * (b - 200) / 300));
    paint.point(i, lineY);
  }
}

void FXKIconGroup::drawBackground(FXKPaint& paint, const FXRectangle& rect) {
  if (caption_.isEmpty()) {
    FXKBrowserViewGroup::drawBackground(paint, rect);
    return;
  }
  drawCaptionBand(paint, caption_, list()->groupFont(), list(), w, h, rect);
}
