/*
 * Paints a pie chart under a shading overlay and keeps a panel that describes the browser's
 * current item. The panel announces itself to the browser on create; change masks then go through
 * refresh to setItem, which loads a clone of the item, fills labels and legend and turns sizes
 * into slices. Angles are in 64ths of a degree, 23040 to the full circle. A change of slices or
 * rest colour drops the cached picture, and the next paint composes it anew off-screen.
 */
#include "gui/preview.h"

#include <algorithm>
#include <memory>

#include "app/catalog.h"
#include "gui/app_services.h"
#include "gui/browser.h"
#include "gui/browser_item.h"
#include "gui/theme.h"

using namespace FX;

// ---- pie

FXDEFMAP(FXKPieChart) FXKPieChartMap[] = {
    FXMAPFUNC(SEL_PAINT, 0, FXKPieChart::onPaint),
    FXMAPFUNC(SEL_THEME_CHANGED, 0, FXKPieChart::onThemeChanged),
};
FXIMPLEMENT(FXKPieChart, FXWindow, FXKPieChartMap, ARRAYNUMBER(FXKPieChartMap))

FXKPieChart::FXKPieChart(FXComposite* container, FXuint opts) : FXWindow(container, opts, 0, 0, 0, 0) {
  // A plain window starts hidden to its parent's layout.
  flags |= FLAG_SHOWN | FLAG_ENABLED;
  backColor = container->getBackColor();
}

// Slices lie end to end in the order they are added. A zero angle is dropped because it would show
// nothing yet still count as a neighbour when drawPie alternates shades.
void FXKPieChart::addSlice(int angle, FXColor color) {
  if (angle == 0) return;
  slices_.push_back({angle, color});
  changed();
}

void FXKPieChart::clearSlices() {
  slices_.clear();
  changed();
}

void FXKPieChart::setRestColor(FXColor color) {
  rest_ = color;
  changed();
}

// The repaint comes later, so a row of addSlice calls costs one composition, not one per slice.
void FXKPieChart::changed() {
  picture_.drop();
  update();
}

void FXKPieChart::create() {
  // Every pie shows the one overlay: the application's cache loads it for the first pie and hands
  // the same picture to the others.
  if (!overlay_) {
    // IMAGE_KEEP holds the pixels in memory after create, since compose reads them one by one.
    // With no services the overlay stays null and onPaint draws the bare pie.
    FXKAppServices* services = FXKAppServices::current();
    overlay_ = services ? services->createIcon(kOverlayPicture, IMAGE_KEEP) : nullptr;
    if (overlay_) overlay_->create();
  }
  FXWindow::create();
}

long FXKPieChart::onThemeChanged(FXObject*, FXSelector, void* ptr) {
  // A new display may show colours otherwise: the picture is put together again.
  picture_.drop();
  return themeChanged(this, ptr);
}

void FXKPieChart::destroy() {
  picture_.drop();
  FXWindow::destroy();
}

namespace {
// The pie's box within the window. The overlay is blended unscaled from the window's corner, so
// these numbers and that picture must change together.
constexpr FXint kX = 10, kWidth = 121, kHeight = 53;
// Angles run clockwise from three o'clock, so the first half of the circle, 0 to 11520, is the
// lower one in front.
constexpr int kFrontHalf = 180 * 64;

FXColor scaled(FXColor c, double f) {
  return FXRGB(static_cast<FXuchar>(FXREDVAL(c) * f), static_cast<FXuchar>(FXGREENVAL(c) * f),
               static_cast<FXuchar>(FXBLUEVAL(c) * f));
}

// The rim under the arc from -from with extent from - to: its outline drawn eleven times, from a
// pixel above the top face's edge to nine below. The overlay shades it.
void rim(FXDCWindow& dc, FXColor color, int from, int to) {
  dc.setForeground(color);
  for (FXint dy = -1; dy <= 9; ++dy) dc.drawArc(kX, dy, kWidth, kHeight, -from, from - to);
}
}  // namespace

// Fills the whole ellipse in the rest colour and lays the slices over it, so whatever they leave
// open shows the rest. `s` is the angle used up so far.
void FXKPieChart::drawPie(FXDCWindow& dc) {
  dc.setForeground(backColor);
  dc.fillRectangle(0, 0, width, height);
  dc.setForeground(rest_);
  dc.fillEllipse(kX, 0, kWidth, kHeight);
  int s = 0;
  FXColor previous = 0;
  bool has_previous = false;
  for (const Slice& slice : slices_) {
    FXColor c = slice.color;
    // Neighbours of one colour alternate between two shades.
    if (has_previous && c == previous) c = scaled(c, 0.9) | 0xff000000;
    // The shade drawn is remembered, not the slice's own colour: of three equal neighbours the
    // second is darkened and the third, which differs from that shade, is plain again.
    previous = c;
    has_previous = true;
    dc.setForeground(c);
    dc.fillArc(kX, 0, kWidth, kHeight, -s, -slice.angle);
    // Only the front half has a rim.
    const int d = std::min(s + slice.angle, kFrontHalf), m = std::max(s, 0);
    // A slice from 170 to 200 degrees (10880 to 12800) gets a rim from 10880 to 11520; one that
    // starts past the half has m >= d and gets none.
    if (m < d) rim(dc, c, m, d);
    s += slice.angle;
  }
  if (s >= 0 && s < kFrontHalf) rim(dc, rest_, s, kFrontHalf);
}

// Needs overlay pixels and a window of at least one pixel each way; onPaint checks both before the
// call.
FXImage* FXKPieChart::compose() {
  FXImage* picture = picture_.make(getApp(), width, height, backColor);
  // The overlay's see-through shading is blended over the pie as drawn: the pie is drawn
  // off-screen and read back.
  FXImage drawn(getApp(), nullptr, IMAGE_KEEP, width, height);
  drawn.create();
  {
    // The block ends the drawing context before restore reads the image back.
    FXDCWindow off(&drawn);
    drawPie(off);
  }
  drawn.restore();
  FXKPixels composed(width, height, backColor);
  composed.blendImage(0, 0, drawn, FXRectangle(0, 0, static_cast<FXshort>(width), static_cast<FXshort>(height)));
  // Blended second so that the shading lies over the pie. Overlay pixels beyond the window are
  // dropped by FXKPixels::blend.
  composed.blendImage(0, 0, *overlay_,
                      FXRectangle(0, 0, static_cast<FXshort>(overlay_->getWidth()),
                                  static_cast<FXshort>(overlay_->getHeight())));
  // A screen of 256 colours shows the shading in the nearest of its colours: flat steps, as the
  // rest of the classic look, where dithering would scatter dots over the pie and around it.
  FXDCWindow into(picture);
  composed.draw(into, 0, 0, IMAGE_NEAREST);
  return picture;
}

long FXKPieChart::onPaint(FXObject*, FXSelector, void* ptr) {
  auto* event = static_cast<FXEvent*>(ptr);
  // The paint blends the overlay's pixels itself: where their decoding waits for the picture's
  // first drawing, it happens now.
  loadIconPixels(overlay_);
  if (!overlay_ || !overlay_->getData() || width < 1 || height < 1) {
    FXDCWindow dc(this, event);
    drawPie(dc);
    return 1;
  }
  FXImage* picture = picture_.at(width, height, backColor);
  if (!picture) picture = compose();
  FXDCWindow dc(this, event);
  dc.drawImage(picture, 0, 0);
  return 1;
}

// ---- preview

FXDEFMAP(FXKPvPreview) FXKPvPreviewMap[] = {
    FXMAPFUNC(SEL_CHANGED, FXKDocument::ID_BROWSER, FXKPvPreview::onBrowser),
};
FXIMPLEMENT(FXKPvPreview, FXVerticalFrame, FXKPvPreviewMap, ARRAYNUMBER(FXKPvPreviewMap))

FXKPvPreview::FXKPvPreview(FXComposite* container, FXWindow* box, FXKPvBrowser* browser, FXuint opts)
    : FXVerticalFrame(container, opts, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4), box_(box), browser_(browser) {
  title_ = new FXLabel(this, FXString::null, nullptr, JUSTIFY_LEFT | ICON_BEFORE_TEXT | LAYOUT_FILL_X, 0, 0, 0, 0, 2, 2,
                       2, 2);
  subtitle_ = new FXLabel(this, FXString::null, nullptr, JUSTIFY_LEFT | LAYOUT_FILL_X, 0, 0, 0, 0, 4, 2, 0, 0);
  text_ = new FXLabel(this, FXString::null, nullptr, JUSTIFY_LEFT | LAYOUT_FILL_X, 0, 0, 0, 0, 4, 2, 0, 0);
  pie_frame_ = new FXVerticalFrame(this, LAYOUT_FILL_X, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
  // Three columns: legendRow must add exactly three windows a row, or all later rows shift.
  legend_ = new FXMatrix(pie_frame_, 3, MATRIX_BY_COLUMNS | LAYOUT_FILL_X, 0, 0, 0, 0, 0, 0, 0, 0, 4, 2);
  pie_ = new FXKPieChart(pie_frame_, LAYOUT_CENTER_X);
  if (box_) box_->hide();
}

FXKPvPreview::~FXKPvPreview() {
  // The browser is held by plain pointer and gets a last message here, so one that was given must
  // outlive the preview.
  if (browser_) browser_->handle(this, FXSEL(SEL_DESTROY, 0), nullptr);
}

void FXKPvPreview::create() {
  FXVerticalFrame::create();
  if (browser_) browser_->handle(this, FXSEL(SEL_CREATE, 0), nullptr);
  setItem(browser_ ? browser_->currentItem() : nullptr);
}

void FXKPvPreview::destroy() {
  if (browser_) browser_->handle(this, FXSEL(SEL_DESTROY, 0), nullptr);
  FXVerticalFrame::destroy();
}

void FXKPvPreview::refresh(uint32_t mask) {
  // 0x1 is one of the bits of REFRESH_FULL, so a full refresh gets through along with the change
  // bits.
  if (browser_ && (mask & (0x1 | CHANGE_CURRENT | CHANGE_ITEM | CHANGE_COLORS))) setItem(browser_->currentItem());
}

long FXKPvPreview::onBrowser(FXObject*, FXSelector, void* ptr) {
  // The pointer carries the mask itself as a number, not the address of one.
  refresh(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ptr)));
  return 0;
}

// Deleting a child takes it out of the parent's list, so getFirst moves on until none is left.
void FXKPvPreview::clearLegend() {
  while (legend_->getFirst()) delete legend_->getFirst();
}

// The blank frame has the size of a colour well, so rows without a colour keep their columns. Rows
// added to a legend already on the display appear only after setItem calls create on it.
void FXKPvPreview::legendRow(FXColor color, bool well, const FXWString& label, const FXWString& value) {
  if (well) {
    auto* w = new FXColorWell(legend_, color, nullptr, 0, COLORWELL_OPAQUEONLY | LAYOUT_FIX_WIDTH | LAYOUT_FIX_HEIGHT,
                              0, 0, 12, 12, 0, 0, 0, 0);
    w->disable();
  } else {
    new FXFrame(legend_, LAYOUT_FIX_WIDTH | LAYOUT_FIX_HEIGHT, 0, 0, 12, 12);
  }
  new FXLabel(legend_, fx(label), nullptr, JUSTIFY_LEFT, 0, 0, 0, 0, 0, 0, 0, 0);
  new FXLabel(legend_, fx(value), nullptr, JUSTIFY_RIGHT | LAYOUT_FILL_COLUMN, 0, 0, 0, 0, 0, 0, 0, 0);
}

namespace {
FXWString textOf(const FXKBrowserItem* item, int column) {
  FXWString out;
  if (const auto* pv = dynamic_cast<const FXKPvBrowserItem*>(item)) pv->getText(column, out);
  return out;
}
}  // namespace

// Any kind but KIND_DISK is cast to a holder unasked, so callers must pass only a disk or a
// holder; setItem does so for kinds KIND_PRIMARY to KIND_LOGICAL.
void FXKPvPreview::fillPie(const FXKBrowserItem* item) {
  pie_->clearSlices();
  if (item->kind() == KIND_DISK) {
    const auto* disk = static_cast<const FXKPvDisk*>(item);
    pie_->setRestColor(FXKPvBrowser::color(FXKPvBrowser::COLOR_UNALLOC) | 0xff000000);
    const uint64_t total = disk->sectors;
    if (total == 0) return;
    // The disk's children in the browser's order, the extended area's own children among them.
    std::vector<std::unique_ptr<FXKBrowserItem>> pending;
    // A queue taken from the front, so an extended area's children follow the rest of its own
    // level. `pending` owns the cloned areas, which keeps these plain pointers valid while both
    // vectors grow.
    std::vector<const FXKBrowserItem*> parents = {item};
    while (!parents.empty()) {
      const FXKBrowserItem* above = parents.front();
      parents.erase(parents.begin());
      std::unique_ptr<FXKIterator::iterator> it(browser_->makeIterator(above));
      for (; it && it->valid(); it->next()) {
        std::unique_ptr<FXKBrowserItem> child(it->current()->clone());
        const int32_t k = child->kind();
        if (k == KIND_EXTENDED) {
          pending.push_back(std::move(child));
          parents.push_back(pending.back().get());
          continue;
        }
        // Other kinds are passed over, as the cast below holds for holders only.
        if (k < KIND_HOLDER || k > KIND_LOGICAL) continue;
        auto* h = static_cast<FXKPvHolder*>(child.get());
        h->load();
        // A holder with 1000 of 4000 sectors gets 64 + 5760 = 5824. The extra 64, one degree,
        // keeps a holder visible when its share rounds to nothing.
        pie_->addSlice(64 + static_cast<int>(uint64_t{h->size} * 23040 / total), browser_->itemColor(h) | 0xff000000);
      }
    }
    return;
  }
  const auto* h = static_cast<const FXKPvHolder*>(item);
  pie_->setRestColor(FXKPieChart::kUsed);
  // Rounded up so that the least free space still shows: 1 of 1000 gives (23040 + 999) / 1000 =
  // 24. All free gives exactly 23040, and a size of zero leaves the pie all used.
  if (h->size != 0)
    pie_->addSlice(static_cast<int>((uint64_t{h->free} * 23040 + h->size - 1) / h->size), FXKPieChart::kFree);
}

void FXKPvPreview::setItem(const FXKBrowserItem* current) {
  if (!current) {
    pie_->clearSlices();
    if (box_) box_->hide();
    // The parent must lay out again before the hidden box gives up its room.
    if (box_ && box_->getParent()) box_->getParent()->recalc();
    return;
  }
  std::unique_ptr<FXKBrowserItem> item(current->clone());
  if (auto* pv = dynamic_cast<FXKPvBrowserItem*>(item.get())) pv->load();
  title_->setIcon(browser_->itemIcon(item.get(), 1));
  // The icon can be created only once the label exists on the display; before that, the label's
  // own create does it.
  if (title_->getIcon() && title_->id()) title_->getIcon()->create();
  title_->setText(fx(browser_->itemName(item.get())));
  const int32_t kind = item->kind();
  bool pie = false;
  if (kind >= KIND_HOLDER && kind <= KIND_LOGICAL) {
    subtitle_->setText(fx(textOf(item.get(), 0)));
    clearLegend();
    if (kind >= KIND_PRIMARY) {
      legendRow(FXKPieChart::kUsed, true, messageText(393), textOf(item.get(), 11));
      legendRow(FXKPieChart::kFree, true, messageText(MSG_FREE_SPACE), textOf(item.get(), 9));
      legendRow(0, false, messageText(MSG_TOTAL_SIZE), textOf(item.get(), 8));
      FXWString fs;
      text_->setText(fx(fs.formatMessage(messageText(394), FXFormattable(textOf(item.get(), 6)))));
      pie = true;
    } else {
      text_->setText(fx(messageText(MSG_TOTAL_SIZE) + u" " + textOf(item.get(), 8)));
    }
  } else if (kind == KIND_DISK) {
    FXWString subtitle = textOf(item.get(), 4);
    if (FXWString iface = textOf(item.get(), 5); !iface.isEmpty())
      subtitle += FXWString(u"\n") + iface + u" " + textOf(item.get(), 6);
    subtitle_->setText(fx(subtitle));
    text_->setText(fx(messageText(MSG_TOTAL_SIZE) + u" " + textOf(item.get(), 1)));
    clearLegend();
    pie = true;
  } else {
    subtitle_->setText(fx(textOf(item.get(), 0)));
    text_->setText(FXString::null);
  }
  if (pie) {
    fillPie(item.get());
    pie_frame_->show();
  } else {
    pie_->clearSlices();
    pie_frame_->hide();
  }
  // An empty label would still take up a line. The show undoes the hiding left by an earlier item.
  if (text_->getText().empty()) text_->hide(); else text_->show();
  // Needed for rows added after the preview itself was created; before that, creating the window
  // tree covers them.
  if (legend_->id()) legend_->create();
  if (box_) box_->show();
  recalc();
  if (box_ && box_->getParent()) box_->getParent()->recalc();
  update();
}
