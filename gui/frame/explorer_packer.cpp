#include "gui/frame/explorer_packer.h"

#include <algorithm>

#include "gui/theme/themed_controls.h"

using namespace FX;

// ---- the dock

FXDEFMAP(FXKExplorerPacker) FXKExplorerPackerMap[] = {
    FXK_PAINTED_MAP(FXKExplorerPacker),
    FXMAPFUNC(SEL_COMMAND, FXKExplorerPacker::ID_REBUILD_ROWS, FXKExplorerPacker::onCmdRebuildRows),
};
FXIMPLEMENT(FXKExplorerPacker, FXPacker, FXKExplorerPackerMap, ARRAYNUMBER(FXKExplorerPackerMap))

FXKExplorerPacker::FXKExplorerPacker(FXComposite* container, FXuint opts, FXint x, FXint y, FXint w, FXint h,
                                     FXint pl, FXint pr, FXint pt, FXint pb, FXint hs, FXint vs)
    : FXPacker(container, opts, x, y, w, h, pl, pr, pt, pb, hs, vs) {}

FXImage* FXKExplorerPacker::picture(FXApp* app) {
  return keptPicture(app, "dock_background.png", IMAGE_KEEP);
}

long FXKExplorerPacker::onCmdRebuildRows(FXObject*, FXSelector, void*) {
  recalc();
  return 0;
}

const std::set<FXWindow*>& FXKExplorerPacker::rowStarts() {
  // The rows follow the children's shown states, which change without a word to the packer (a bar
  // hidden from the View menu, a state loaded at the start): they are walked again for every layout
  // and size question, which costs a few children's flags.
  row_starts_.clear();
  FXWindow* pending = getFirst();
  bool row_has_shown = false;
  for (FXWindow* child = getFirst(); child; child = child->getNext()) {
    if ((child->getLayoutHints() & LAYOUT_SIDE_RIGHT) == LAYOUT_SIDE_LEFT) {
      pending = child;
      if (row_has_shown) row_starts_.insert(child);
      row_has_shown = false;
    } else if (child->shown()) {
      row_starts_.insert(pending);
      row_has_shown = true;
    }
  }
  return row_starts_;
}

std::vector<std::vector<FXWindow*>> FXKExplorerPacker::shownRows() {
  const std::set<FXWindow*>& starts = rowStarts();
  std::vector<std::vector<FXWindow*>> rows;
  for (FXWindow* child = getFirst(); child; child = child->getNext()) {
    if (!child->shown()) continue;
    if (rows.empty() || (starts.count(child) && !rows.back().empty())) rows.emplace_back();
    rows.back().push_back(child);
  }
  return rows;
}

std::vector<FXKExplorerPacker::Placed> FXKExplorerPacker::placeRows(FXint room) {
  std::vector<Placed> placed;
  FXint y = 0;
  for (const std::vector<FXWindow*>& row : shownRows()) {
    FXint x = 0, tallest = 0;
    const size_t row_begin = placed.size();
    for (size_t i = 0; i < row.size(); ++i) {
      FXWindow* child = row[i];
      FXint w = child->getDefaultWidth();
      if (child->getLayoutHints() & LAYOUT_FILL_X) {
        // The rest of the row, less what the children after it ask for.
        FXint after = 0;
        for (size_t j = i + 1; j < row.size(); ++j) after += row[j]->getDefaultWidth();
        w = std::max(0, room - x - after);
      }
      const FXint h = child->getHeightForWidth(w);
      placed.push_back({child, x, y, w, h});
      tallest = std::max(tallest, h);
      x += w;
    }
    // A row is as tall as its tallest child; a child that fills y takes the row's height.
    for (size_t k = row_begin; k < placed.size(); ++k)
      if (placed[k].child->getLayoutHints() & LAYOUT_FILL_Y) placed[k].h = tallest;
    y += tallest;
  }
  return placed;
}

void FXKExplorerPacker::layout() {
  const FXint left = border + padleft, top = border + padtop;
  const FXint room = std::max(0, width - 2 * border - padleft - padright);
  for (const Placed& p : placeRows(room)) p.child->position(left + p.x, top + p.y, p.w, p.h);
  flags &= ~FLAG_DIRTY;
}

FXint FXKExplorerPacker::getDefaultWidth() {
  // The widest row's default widths side by side.
  FXint widest = 0;
  for (const std::vector<FXWindow*>& row : shownRows()) {
    FXint w = 0;
    for (FXWindow* child : row) w += child->getDefaultWidth();
    widest = std::max(widest, w);
  }
  return widest + padleft + padright + 2 * border;
}

FXint FXKExplorerPacker::getDefaultHeight() {
  const FXint room = std::max(0, width - 2 * border - padleft - padright);
  FXint bottom = 0;
  for (const Placed& p : placeRows(room)) bottom = std::max(bottom, p.y + p.h);
  return bottom + padtop + padbottom + 2 * border;
}

bool FXKExplorerPacker::drawClassic(FXDCWindow& dc, const FXRectangle& rect) {
  FXKPainted::drawClassic(dc, rect);
  drawFrame(dc, 0, 0, width, height);
  return true;
}

bool FXKExplorerPacker::drawThemed(FXDCWindow& dc, const FXRectangle& rect) {
  const FXImage* strip = picture(getApp());
  if (!strip || width <= 0 || height <= 0) return drawClassic(dc, rect);
  // The look depends on the size alone: composed once per size and kept on the server, a repaint
  // of the dock is one copy (composing it for every paint cost the window's repaint a third more).
  FXImage* look = look_.at(width, height, backColor);
  if (!look) {
    // The picture has no see-through pixel: blended over the back colour on a deep screen or
    // copied on a shallow one, it gives the same pixels.
    FXKPixels pixels(width, height, backColor);
    stretchImage(pixels, FXRectangle(0, 0, static_cast<FXshort>(width), static_cast<FXshort>(height)), *strip,
                 FXRectangle(0, 0, static_cast<FXshort>(strip->getWidth()), static_cast<FXshort>(strip->getHeight())));
    look = look_.make(getApp(), width, height, backColor);
    FXDCWindow into(look);
    pixels.draw(into, 0, 0);
  }
  dc.drawImage(look, 0, 0);
  drawFrame(dc, 0, 0, width, height);
  return true;
}

// ---- the tab

namespace {
constexpr FXint kDotSize = 3, kDotStep = kDotSize + 2;

const char* const kTabPictureFiles[FXKToolbarTab::PICTURE_COUNT] = {"toolbar_tab_open.png", "toolbar_tab_folded.png",
                                                                     "toolbar_tab_dot.png"};
}  // namespace

FXDEFMAP(FXKToolbarTab) FXKToolbarTabMap[] = {
    FXMAPFUNC(SEL_PAINT, 0, FXKToolbarTab::onPaint),
};
FXIMPLEMENT(FXKToolbarTab, FXToolBarTab, FXKToolbarTabMap, ARRAYNUMBER(FXKToolbarTabMap))

FXKToolbarTab::FXKToolbarTab(FXComposite* container, FXObject* receiver, FXSelector selector, FXuint opts)
    : FXToolBarTab(container, receiver, selector, opts) {}

FXint FXKToolbarTab::getDefaultWidth() {
  FXWindow* beside = getNext();
  const bool upright = (options & TOOLBARTAB_VERTICAL) != 0;
  if (beside && upright && !collapsed) return beside->getDefaultWidth();
  return FXToolBarTab::getDefaultWidth();
}

FXint FXKToolbarTab::getDefaultHeight() {
  FXWindow* beside = getNext();
  const bool upright = (options & TOOLBARTAB_VERTICAL) != 0;
  if (beside && !upright && !collapsed) return beside->getDefaultHeight();
  return FXToolBarTab::getDefaultHeight();
}

FXImage* FXKToolbarTab::picture(FXApp* app, Picture which) {
  if (which < 0 || which >= PICTURE_COUNT) return nullptr;
  return keptPicture(app, kTabPictureFiles[which], IMAGE_KEEP);
}

FXint FXKToolbarTab::lookState() { return FXThemeXP::widgetState(this, held()); }

std::vector<FXint> FXKToolbarTab::gripDots(FXint length) {
  std::vector<FXint> at;
  const FXint count = (length - 7) / kDotStep;
  for (FXint k = 0, start = (length - 7) % kDotStep / 2 + 2 + kDotStep; k < count; ++k) at.push_back(start + k * kDotStep);
  return at;
}

bool FXKToolbarTab::drawPictures(FXDCWindow& dc) {
  const Picture face_picture = collapsed ? PICTURE_FOLDED : PICTURE_OPEN;
  const FXImage *face = picture(getApp(), face_picture), *dot = picture(getApp(), PICTURE_DOT);
  if (!face || !dot || width <= 0 || height <= 0) return false;
  const FXint cell_h = face->getHeight() / 4;
  FXKPixels pixels(width, height, backColor);
  stretchImage(pixels, FXRectangle(0, 0, static_cast<FXshort>(width), static_cast<FXshort>(height)), *face,
               FXRectangle(0, static_cast<FXshort>(lookState() * cell_h), static_cast<FXshort>(face->getWidth()),
                           static_cast<FXshort>(cell_h)));
  // Open, the tab stands beside its window and the dots run down it; folded, they run along it.
  const FXRectangle whole_dot(0, 0, static_cast<FXshort>(dot->getWidth()), static_cast<FXshort>(dot->getHeight()));
  if (collapsed) {
    for (FXint x : gripDots(width)) pixels.blendImage(x, (height - dot->getHeight()) / 2, *dot, whole_dot);
  } else {
    for (FXint y : gripDots(height)) pixels.blendImage((width - dot->getWidth()) / 2, y, *dot, whole_dot);
  }
  pixels.draw(dc, 0, 0);
  return true;
}

long FXKToolbarTab::onPaint(FXObject* sender, FXSelector sel, void* ptr) {
  if (!(options & TOOLBARTAB_VERTICAL) &&
      paintedByTheme(this, ptr, [&](FXTheme&, FXDCWindow& dc) { return drawPictures(dc); }))
    return 1;
  return FXToolBarTab::onPaint(sender, sel, ptr);
}
