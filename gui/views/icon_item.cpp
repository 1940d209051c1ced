/*
 * Measures, lays out and paints one item of the icon list. An item keeps a map of cells by column
 * id, each with its text, a picture per size, and the rectangles and wrapped lines that layoutCell
 * stores. Details lays out a cell per column at the header's offsets; the other styles use cell 0
 * alone over the whole item. Drawing only reads what layout stored, so a change of text, picture
 * or style needs a new layout before the next paint.
 */
#include "gui/views/icon_list.h"
#include "gui/text_fit.h"

#include <unicode/brkiter.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>

#include <fxkeys.h>

#include "app/catalog.h"
#include "gui/browser_item.h"

using namespace FX;
using namespace fxk_text;

namespace {

// The result indexes a cell's icons array, whose slots setIcon limits to 0..2; list and details
// share slot 0.
int sizeIndexOf(int style) {
  switch (style) {
    case STYLE_TILES:
    case STYLE_THUMBNAILS: return 2;
    case STYLE_ICONS: return 1;
    default: return 0;
  }
}

FXString piece(const FXWString& text, int head, int end) {
  return fx(FXWString(text.tempSubStringBetween(head, end)));
}

}  // namespace


FXIMPLEMENT(FXKIconItem, FXKBrowserViewItem, nullptr, 0)

FXKIconList* FXKIconItem::list() const { return static_cast<FXKIconList*>(getWindow()); }

// Looks up without adding to the map. Null means the item has nothing for that column, which
// getColumnText turns into an empty text.
const FXKIconItem::Cell* FXKIconItem::cell(int32_t id) const {
  auto it = cells.find(id);
  return it == cells.end() ? nullptr : &it->second;
}

FXWString FXKIconItem::getColumnText(int32_t id) const {
  const Cell* c = cell(id);
  return c ? c->text : FXWString();
}

void FXKIconItem::setText(int32_t id, const FXWString& text) {
  cellOf(id).text = text;
  update();
  // A repaint alone would not do: the stored lines and rectangles still belong to the old text.
  recalc();
}

void FXKIconItem::setIcon(int32_t id, FXIcon* icon, int sizeIndex) {
  if (sizeIndex < 0 || sizeIndex > 2) return;
  cellOf(id).icons[sizeIndex] = icon;
  update();
  recalc();
}

void FXKIconItem::create() {
  if (flags & FLAG_CREATED) return;
  for (auto& [id, c] : cells)
    for (FXIcon* icon : c.icons)
      if (icon) icon->create();
  flags |= FLAG_CREATED;
}

FXint FXKIconItem::cellWidth(int32_t id) {
  FXKIconList* l = list();
  // Room for the 13 pixel box that drawCell centres in the column.
  if (id == FXKColumnInfo::CHECK_ID) return 16 + 4;
  Cell& c = cellOf(id);
  FXIcon* icon = c.icons[sizeIndexOf(l->viewStyle())];
  // The margins must cover those layoutCell takes off, or the widest text of a fitted column would
  // be cut. A picture 16 wide and a text of 40 give 18 + 40 + 9 = 67, of which layoutCell leaves
  // 67 - 20 - 2 = 45 for the text.
  return (icon ? icon->getWidth() + 2 : 0) + l->itemFont()->getTextWidth(fx(c.text)) + 9;
}

FXint FXKIconItem::getHeightForWidth(FXint) {
  FXKIconList* l = list();
  FXint height = l->itemFont()->getFontHeight() + 4;
  const Cell* c = cell(0);
  FXIcon* icon = c ? c->icons[sizeIndexOf(l->viewStyle())] : nullptr;
  // The taller of text and picture decides: a font height of 13 and a picture of 16 give max(17,
  // 20) = 20. Only column 0's picture counts.
  if (icon) height = std::max(height, icon->getHeight() + 4);
  return height;
}

// Splits the text into at most maxLines ranges of character positions, kept in the cell for
// drawCell, and returns the width of the widest line, the ellipsis included. An empty text gives
// no lines and width 0.
FXint FXKIconItem::wrapText(Cell& c, FXint width, int maxLines) {
  FXFont* font = list()->itemFont();
  c.lines.clear();
  c.flags &= ~CELL_TRUNCATED;
  const int length = c.text.length();
  if (length == 0) return 0;
  const FXint ellipsis = font->getTextWidth(fx(FXWString(kEllipsis)));
  FXint widest = 0;
  int at = 0;
  while (at < length && static_cast<int>(c.lines.size()) < maxLines) {
    int end = 0, next = 0;
    nextLineEnd(font, c.text, at, width, end, next);
    const FXint lineWidth = textWidth(font, c.text, at, end);
    // A single word too long for the line is not cut into pieces ("Unallocate" over "d" reads as
    // two words): it ends the text with "...", as the last line does.
    const bool tail = static_cast<int>(c.lines.size()) + 1 == maxLines;
    if (lineWidth > width || (tail && next < length)) {
      FXint pw = lineWidth;
      const int n = fxk_text::fitText(font, FXWString(c.text.tempSubStringBetween(at, end)), end - at, pw, width, true);
      // The stored width leaves out the ellipsis, because drawCell puts the ellipsis at exactly
      // that distance; only the returned width makes room for it.
      c.lines.push_back({at, at + n, pw});
      c.flags |= CELL_TRUNCATED;
      return std::max(widest, pw + ellipsis);
    }
    c.lines.push_back({at, end, lineWidth});
    widest = std::max(widest, lineWidth);
    // The next line starts at next and not at end, so characters between the two appear on neither
    // line.
    at = next;
  }
  return widest;
}

// Stores the picture and text rectangles in item coordinates. The rectangle's y is not used; the
// callers pass 0.
void FXKIconItem::layoutCell(int32_t id, const FXRectangle& rect) {
  FXKIconList* l = list();
  Cell& c = cellOf(id);
  const FXint fh = l->itemFont()->getFontHeight();
  const int style = l->viewStyle();
  FXIcon* icon = c.icons[sizeIndexOf(style)];
  const FXint rx = rect.x, rw = rect.w, rh = rect.h;
  c.iconRect = FXRectangle(0, 0, 0, 0);
  // FXRectangle holds 16 bit numbers, so the sums are worked out as FXint and narrowed only here.
  auto set = [](FXRectangle& r, FXint rx0, FXint ry0, FXint rw0, FXint rh0) {
    r = FXRectangle(static_cast<FXshort>(rx0), static_cast<FXshort>(ry0), static_cast<FXshort>(rw0),
                    static_cast<FXshort>(rh0));
  };
  switch (style) {
    case STYLE_TILES: {
      FXint ix = rx + 2, iw = 0;
      if (icon) {
        iw = icon->getWidth();
        set(c.iconRect, ix, (rh - icon->getHeight()) / 2, iw, icon->getHeight());
      }
      const FXint tx = icon ? ix + iw + 4 : rx + 4;
      // Up to two lines beside the picture. In a tile 196 wide with a picture of 48, the text
      // starts at 54 and gets 196 - 50 - 4 = 142, just up to the right edge.
      const FXint tw = wrapText(c, rw - (icon ? ix + iw : rx) - 4, 2);
      const FXint th = static_cast<FXint>(c.lines.size()) * fh;
      set(c.textRect, tx, (rh - th) / 2, tw, th);
      break;
    }
    case STYLE_ICONS: {
      FXint ih = 0;
      if (icon) {
        ih = icon->getHeight();
        set(c.iconRect, std::max(0, rx + (rw - icon->getWidth()) / 2), 2, icon->getWidth(), ih);
      }
      // Text goes under the picture, centred by its wrapped width: 60 in a cell of 72 starts at 2
      // + (72 - 60 - 4) / 2 = 6.
      const FXint tw = wrapText(c, rw - 4, 2);
      set(c.textRect, 2 + (rw - tw - 4) / 2, ih + 4, tw, static_cast<FXint>(c.lines.size()) * fh);
      break;
    }
    case STYLE_LIST:
    case STYLE_DETAILS: {
      FXint tx = rx + 2;
      if (icon) {
        const FXint ih = icon->getHeight();
        set(c.iconRect, rx + 2, ih ? (rh - ih) / 2 : 0, icon->getWidth(), ih);
        tx = rx + icon->getWidth() + 4;
      }
      // A column narrower than its picture would give a negative width here.
      const FXint available = std::max(0, rx + rw - tx - 2);
      const FXint tw = wrapText(c, available, 1);
      set(c.textRect, tx, fh > 0 ? (rh - fh) / 2 : 0, tw, fh);
      break;
    }
    default: break;
  }
}

void FXKIconItem::layout() {
  FXKIconList* l = list();
  if (l->viewStyle() == STYLE_DETAILS) {
    for (auto& [id, c] : cells) {
      const FXint cx = l->columnOffset(id), cw = l->columnWidth(id);
      // A hidden column has width 0; its old rectangles stay but draw skips it by the same test.
      if (cw && h) layoutCell(id, FXRectangle(static_cast<FXshort>(cx), 0, static_cast<FXshort>(cw), h));
    }
  } else {
    layoutCell(0, FXRectangle(0, 0, w, h));
  }
  flags &= ~FLAG_LAYOUT;
}

void FXKIconItem::draw(FXKPaint& paint, const FXRectangle& rect) {
  FXKIconList* l = list();
  FXKBrowserView* v = l;
  const bool selected = v->isItemSelected(this);
  if (l->viewStyle() != STYLE_DETAILS) {
    drawCell(paint, 0, FXRectangle(0, 0, w, h));
    return;
  }
  const FXColor back = selected ? (l->hasFocus() ? l->selBackFocus : l->selBackNoFocus) : l->listBack;
  const FXRegion saved = paint.clip;
  // Starts as the whole clip and loses each column's area as that is painted, so the strip past
  // the last column is filled once at the end, without painting over the cells.
  FXRegion rest = paint.clip;
  auto cellAt = [&](int32_t id) {
    const FXint cx = l->columnOffset(id), cw = l->columnWidth(id);
    if (!cw || !h) return;
    const FXRegion area(paint.ox + cx, paint.oy, cw, h);
    // Clipping to the column keeps a cell's picture and text out of its neighbours.
    paint.clip = saved * area;
    if (paint.clip.empty()) return;
    paint.dc.setClipRegion(paint.clip);
    drawCell(paint, id, FXRectangle(static_cast<FXshort>(cx), 0, static_cast<FXshort>(cw), h));
    rest = rest - area;
  };
  if (l->columnWidth(FXKColumnInfo::CHECK_ID)) cellAt(FXKColumnInfo::CHECK_ID);
  for (auto& [id, c] : cells)
    if (id != FXKColumnInfo::CHECK_ID) cellAt(id);
  paint.clip = saved;
  if (!rest.empty()) {
    paint.dc.setClipRegion(rest);
    paint.dc.setForeground(back);
    paint.fill(rect.x, rect.y, rect.w, rect.h);
  }
  // The full clip must be back before the focus rectangle, which goes round the whole row.
  paint.dc.setClipRegion(saved);
  if (v->isCurrentFocused(this)) {
    paint.dc.setBackground(l->listBack);
    paint.dc.setForeground(l->textColor);
    paint.focus(0, 0, w, h);
  }
}

void FXKIconItem::drawCell(FXKPaint& paint, int32_t id, const FXRectangle& rect) {
  FXKIconList* l = list();
  FXKBrowserView* v = l;
  const bool selected = v->isItemSelected(this), enabled = v->isItemEnabled(this);
  FXColor back = l->listBack, fore = l->textColor;
  if (selected) {
    back = l->hasFocus() ? l->selBackFocus : l->selBackNoFocus;
    fore = l->hasFocus() ? l->selTextFocus : l->selTextNoFocus;
  } else if (!enabled) {
    fore = l->disabledText;
  }
  const bool details = l->viewStyle() == STYLE_DETAILS;
  if (id == FXKColumnInfo::CHECK_ID) {
    // A check box drawn in place of the picture's frames: unmarked, marked, each greyed when the
    // item is not enabled.
    paint.dc.setForeground(back);
    paint.fill(rect.x, rect.y, rect.w, rect.h);
    const FXint bx = rect.x + std::max(0, (rect.w - 13) / 2), by = rect.y + std::max(0, (rect.h - 13) / 2);
    paint.dc.setForeground(enabled ? l->listBack : FXRGB(224, 224, 224));
    paint.fill(bx, by, 13, 13);
    paint.dc.setForeground(enabled ? l->textColor : l->disabledText);
    paint.dc.drawRectangle(paint.ox + bx, paint.oy + by, 12, 12);
    if (v->isItemMarked(this)) {
      for (FXint i = 0; i < 3; ++i) {
        paint.dc.drawLine(paint.ox + bx + 3, paint.oy + by + 5 + i, paint.ox + bx + 5, paint.oy + by + 7 + i);
        paint.dc.drawLine(paint.ox + bx + 5, paint.oy + by + 7 + i, paint.ox + bx + 9, paint.oy + by + 3 + i);
      }
    }
    return;
  }
  Cell& c = cellOf(id);
  // Outside details the selection colour lies behind the text only, so the cell itself keeps the
  // list's background.
  paint.dc.setForeground(details ? back : l->listBack);
  paint.fill(rect.x, rect.y, rect.w, rect.h);
  if (FXIcon* icon = c.icons[sizeIndexOf(l->viewStyle())]) {
    // The options are changed for this one drawing and put back after it, leaving the icon object
    // as it was found.
    const FXuint opts = icon->getOptions();
    icon->setOptions(opts | 0x10);
    if (selected)
      paint.dc.drawIconShaded(icon, paint.ox + c.iconRect.x, paint.oy + c.iconRect.y);
    else if (enabled)
      paint.dc.drawIcon(icon, paint.ox + c.iconRect.x, paint.oy + c.iconRect.y);
    else
      paint.dc.drawIconSunken(icon, paint.ox + c.iconRect.x, paint.oy + c.iconRect.y);
    icon->setOptions(opts);
  }
  if (!c.text.isEmpty()) {
    FXFont* font = l->itemFont();
    const FXint fh = font->getFontHeight();
    paint.dc.setForeground(back);
    paint.fill(c.textRect.x - 2, c.textRect.y - 2, c.textRect.w + 4, c.textRect.h + 4);
    paint.dc.setFont(font);
    paint.dc.setForeground(fore);
    paint.dc.setBackground(back);
    // The same line limits as in layoutCell.
    const size_t lines = std::min<size_t>(c.lines.size(), details || l->viewStyle() == STYLE_LIST ? 1 : 2);
    for (size_t i = 0; i < lines; ++i) {
      const Line& line = c.lines[i];
      FXint lx = c.textRect.x;
      // Each line is centred within the widest one: 40 in a block of 60 moves right by 10.
      if (l->viewStyle() == STYLE_ICONS) lx += (c.textRect.w - line.width) / 2;
      const FXint ly = c.textRect.y + font->getFontAscent() + static_cast<FXint>(i) * fh;
      paint.imageText(lx, ly, piece(c.text, line.first, line.end));
      if (i + 1 == lines && (c.flags & CELL_TRUNCATED)) paint.imageText(lx + line.width, ly, fx(FXWString(kEllipsis)));
    }
    // In details, draw has the focus rectangle to itself, round the row.
    if (!details && v->isCurrentFocused(this)) {
      paint.dc.setForeground(fore);
      paint.focus(c.textRect.x - 2, c.textRect.y - 2, c.textRect.w + 4, c.textRect.h + 4);
    }
  }
}
