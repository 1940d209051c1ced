/*
 * Shows details of the browser's current item and keeps them up to date. The panel signs up with
 * the browser, gets a change mask, and passes the current item to its one preview child, at once
 * or through a timer. The preview works on its own loaded copy of the item, from which it fills
 * labels, legend and pie slices; it also listens to the browser itself, but just for colour
 * changes. The pie turns slices into a picture on the first paint after a change and reuses that
 * picture until a slice, a colour, the size or the theme changes.
 */
#include "gui/views/preview.h"

#include <algorithm>
#include <memory>

#include "app/catalog.h"
#include "gui/app_services.h"
#include "gui/browser.h"
#include "gui/browser_item.h"
#include "gui/views/disk_graph.h"
#include "gui/widgets/stack_layout.h"
#include "gui/theme/theme.h"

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
  // The ellipse leaves the window's corners free, so the container's colour has to show there.
  backColor = container->getBackColor();
}

// Slices have no start angle of their own: each begins where the one before ended, so the order of
// calls is the order round the pie. An empty slice would cover nothing but still count as a
// neighbour when drawPie alternates shades.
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

void FXKPieChart::changed() {
  picture_.drop();
  update();
}

void FXKPieChart::create() {
  // Every pie shows the one overlay: the application's cache loads it for the first pie and hands
  // the same picture to the others.
  if (!overlay_) {
    FXKAppServices* services = FXKAppServices::current();
    // Without services overlay_ stays null: the pie then paints without shading and asks for the
    // constant size, and the next create tries again.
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

// Only the composed picture goes. The overlay is shared with other pies, so the pointer is kept
// and the picture itself left alone.
void FXKPieChart::destroy() {
  picture_.drop();
  FXWindow::destroy();
}

namespace {
// The ellipse has a fixed size and does not grow with the window. It is centred on the 141 pixel
// wide overlay: 10 + 121 + 10.
constexpr FXint kX = 10, kWidth = 121, kHeight = 53;
// In 1/64 degree, 11520. Clockwise from three o'clock, the angles from 0 to here run along the
// lower edge, the side facing the viewer.
constexpr int kFrontHalf = 180 * 64;

// Each channel is cut down to a whole number: 255 at 0.9 gives 229.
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

// Paints from back to front: the background, a full ellipse in the rest colour, then the slices
// over it, so the rest needs no slice of its own. s is the angle used up so far. Angles are
// negated because FOX counts them counter-clockwise.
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
    // The shade as drawn is remembered, not the slice's own colour. Three green slices with 255 in
    // the channel come out as 255, 229 and 255, as the third one differs from the darkened second.
    previous = c;
    has_previous = true;
    dc.setForeground(c);
    dc.fillArc(kX, 0, kWidth, kHeight, -s, -slice.angle);
    // Only the front half has a rim.
    const int d = std::min(s + slice.angle, kFrontHalf), m = std::max(s, 0);
    // The slice's span is cut to the front half. One from 9600 to 13440 gets a rim from 9600 to
    // 11520; one starting at 12000 has m above d and gets none.
    if (m < d) rim(dc, c, m, d);
    s += slice.angle;
  }
  // The rest colour needs a rim where the slices end before the front half does: with 8000 used
  // up, it runs from 8000 to 11520.
  if (s >= 0 && s < kFrontHalf) rim(dc, rest_, s, kFrontHalf);
}

// Needs a loaded overlay and a size of at least one pixel each way, which onPaint checks first.
// The picture stays with picture_, where later paints find it by size and back colour.
FXImage* FXKPieChart::compose() {
  FXImage* picture = picture_.make(getApp(), width, height, backColor);
  // The overlay's see-through shading is blended over the pie as drawn: the pie is drawn
  // off-screen and read back.
  FXImage drawn(getApp(), nullptr, IMAGE_KEEP, width, height);
  drawn.create();
  {
    // The inner block ends this drawing context before restore reads the pixels back from the
    // display.
    FXDCWindow off(&drawn);
    drawPie(off);
  }
  drawn.restore();
  FXKPixels composed(width, height, backColor);
  composed.blendImage(0, 0, drawn, FXRectangle(0, 0, static_cast<FXshort>(width), static_cast<FXshort>(height)));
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
  // Without overlay pixels, or with no area to compose, the pie is drawn straight into the window
  // and nothing is kept.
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

FXIMPLEMENT_ABSTRACT(FXKPreview, FXPacker, nullptr, 0)

FXKPreview::FXKPreview(FXComposite* container, FXKBrowser* browser, FXuint opts)
    : FXPacker(container, opts, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4), browser_(browser) {}

// Takes the same padding and border off the width as layout does; the two must agree, or children
// would be measured for one width and placed at another. With the padding of 4 and no border, a
// width of 300 leaves 292 for the children.
FXint FXKPreview::getHeightForWidth(FXint w) {
  return padtop + padbottom + 2 * border + FXKStackHeight(getFirst(), w - padleft - padright - 2 * border, vspacing);
}

// Labels may need more height in less width, so the present width counts. Until layout has given a
// real one, the default width stands in.
FXint FXKPreview::getDefaultHeight() { return getHeightForWidth(width > 1 ? width : getDefaultWidth()); }

void FXKPreview::layout() {
  FXKStackChildren(getFirst(), {border + padleft, border + padtop, width - padleft - padright - 2 * border,
                                height - padtop - padbottom - 2 * border, vspacing});
  flags &= ~FLAG_DIRTY;
}

// ---- preview panel

FXDEFMAP(FXKPreviewPanel) FXKPreviewPanelMap[] = {
    FXMAPFUNC(SEL_CHANGED, FXKDocument::ID_BROWSER, FXKPreviewPanel::onBrowser),
    FXMAPFUNC(SEL_TIMEOUT, FXKPreviewPanel::ID_UPDATE, FXKPreviewPanel::onUpdateTimer),
};
FXIMPLEMENT(FXKPreviewPanel, FXComposite, FXKPreviewPanelMap, ARRAYNUMBER(FXKPreviewPanelMap))

FXKPreviewPanel::FXKPreviewPanel(FXComposite* container, FXKBrowser* browser, FXuint opts, FXint x, FXint y, FXint w,
                                 FXint h)
    : FXComposite(container, opts, x, y, w, h), browser_(browser) {
  // A plain composite starts hidden to its parent's layout.
  flags |= FLAG_SHOWN | FLAG_ENABLED;
  backColor = container->getBackColor();
}

// A timeout or a browser still holding this pointer would call into a deleted panel, so both are
// told here too, for a panel deleted without destroy. The preview is a child window and goes with
// the composite.
FXKPreviewPanel::~FXKPreviewPanel() {
  if (timer_) getApp()->removeTimeout(this, ID_UPDATE);
  if (browser_) browser_->handle(this, FXSEL(SEL_DESTROY, 0), nullptr);
}

// The refresh comes last, when the panel has its window, so that the preview can be created as
// well. The mask has all bits set, which also bypasses the delay.
void FXKPreviewPanel::create() {
  if (browser_) browser_->handle(this, FXSEL(SEL_CREATE, 0), nullptr);
  FXComposite::create();
  refresh(static_cast<uint32_t>(-1));
}

void FXKPreviewPanel::destroy() {
  if (timer_) {
    getApp()->removeTimeout(this, ID_UPDATE);
    timer_ = false;
  }
  if (browser_) browser_->handle(this, FXSEL(SEL_DESTROY, 0), nullptr);
  FXComposite::destroy();
}

FXint FXKPreviewPanel::getDefaultWidth() { return preview_ ? preview_->getDefaultWidth() : 0; }
FXint FXKPreviewPanel::getDefaultHeight() { return preview_ ? preview_->getDefaultHeight() : 0; }
FXint FXKPreviewPanel::getHeightForWidth(FXint w) { return preview_ ? preview_->getHeightForWidth(w) : 0; }

void FXKPreviewPanel::layout() {
  if (preview_) preview_->position(0, 0, width, height);
  flags &= ~FLAG_DIRTY;
}

// Settles what the preview shows after a change. A waiting update is cancelled first, so a new
// current item within the delay starts the wait over. A null factory, or the one already in use,
// keeps the present preview.
void FXKPreviewPanel::refresh(uint32_t mask) {
  if (timer_) {
    getApp()->removeTimeout(this, ID_UPDATE);
    timer_ = false;
  }
  const FXKBrowserItem* current = browser_ ? browser_->currentItem() : nullptr;
  // Asked without an item too: a panel may hide what holds it while there is nothing to show.
  Factory factory = previewFactory(current);
  if (current) {
    if (factory && factory != factory_) makePreview(factory);
    if (preview_ && (mask & (0x1 | CHANGE_CURRENT | CHANGE_ITEM))) {
      if (delay_ == 0 || (mask & 0x1)) {
        // The same item with new contents: the preview is emptied first, so that nothing derived
        // from the old contents remains.
        if (mask & CHANGE_ITEM) preview_->setItem(nullptr);
        preview_->setItem(current);
      } else if (!timer_) {
        getApp()->addTimeout(this, ID_UPDATE, delay_);
        timer_ = true;
      }
    }
  } else if (preview_) {
    preview_->setItem(nullptr);
  }
  // setItem may have added legend widgets or an icon, which have no display resources yet. Calling
  // create on a window that has them already is harmless in FOX.
  if (preview_ && id()) preview_->create();
}

// The old preview is deleted before the factory makes the new one as a child of this panel. Before
// the panel has a window, creation is left to the panel's own create, which also creates its
// children.
void FXKPreviewPanel::makePreview(Factory factory) {
  if (preview_) {
    preview_->destroy();
    delete preview_;
  }
  factory_ = factory;
  preview_ = factory(this, browser_);
  if (id()) preview_->create();
  preview_->show();
  recalc();
}

long FXKPreviewPanel::onBrowser(FXObject*, FXSelector, void* ptr) {
  refresh(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ptr)));
  return 0;
}

long FXKPreviewPanel::onUpdateTimer(FXObject*, FXSelector, void*) {
  // A FOX timeout fires once, so nothing is pending now. The current item is asked for afresh, as
  // it may have changed or gone since the timeout was set.
  timer_ = false;
  const FXKBrowserItem* current = browser_ ? browser_->currentItem() : nullptr;
  if (preview_ && current) {
    getApp()->beginWaitCursor();
    preview_->setItem(current);
    if (id()) preview_->create();
    preview_->show();
    getApp()->endWaitCursor();
  }
  return 1;
}

FXDEFMAP(FXKPvPreviewPanel) FXKPvPreviewPanelMap[] = {
    FXMAPFUNC(SEL_COMMAND, 57, FXKPvPreviewPanel::onCmdIgnored),
};
FXIMPLEMENT(FXKPvPreviewPanel, FXKPreviewPanel, FXKPvPreviewPanelMap, ARRAYNUMBER(FXKPvPreviewPanelMap))

FXKPvPreviewPanel::FXKPvPreviewPanel(FXComposite* container, FXKPvBrowser* browser, FXuint opts)
    : FXKPreviewPanel(container, browser, opts, 0, 0, 300, 400) {
  // The container stays out of the layout until previewFactory first sees a current item.
  container->hide();
  // Its one preview is there from the start, for whoever asks for it before the first item.
  makePreview(&FXKPvPreview::make);
}

// Besides naming the factory, this shows or hides the parent. It acts only where the state really
// changes, so moving from one item to another does not lay out the holder again.
FXKPreviewPanel::Factory FXKPvPreviewPanel::previewFactory(const FXKBrowserItem* item) {
  FXWindow* holder = getParent();
  if (item && !holder->shown()) {
    holder->show();
    holder->recalc();
  } else if (!item && holder->shown()) {
    holder->hide();
    holder->recalc();
  }
  return &FXKPvPreview::make;
}

// ---- the partition manager's preview

FXDEFMAP(FXKPvPreview) FXKPvPreviewMap[] = {
    FXMAPFUNC(SEL_CHANGED, FXKDocument::ID_BROWSER, FXKPvPreview::onBrowser),
};
FXIMPLEMENT(FXKPvPreview, FXKPreview, FXKPvPreviewMap, ARRAYNUMBER(FXKPvPreviewMap))

FXKPreview* FXKPvPreview::make(FXKPreviewPanel* panel, FXKBrowser* browser) {
  // The cast relies on the panel having been built with an FXKPvBrowser, which FXKPvPreviewPanel's
  // constructor demands.
  return new FXKPvPreview(panel, static_cast<FXKPvBrowser*>(browser), LAYOUT_FILL_X | LAYOUT_FILL_Y);
}

FXKPvPreview::FXKPvPreview(FXComposite* container, FXKPvBrowser* browser, FXuint opts)
    : FXKPreview(container, browser, opts) {
  // The order of construction is the order on screen, since the stack layout goes through the
  // children from the first; within the frame the legend thus stands above the pie.
  title_ = new FXLabel(this, FXString::null, nullptr, JUSTIFY_LEFT | ICON_BEFORE_TEXT | LAYOUT_FILL_X, 0, 0, 0, 0, 2, 2,
                       2, 2);
  subtitle_ = new FXLabel(this, FXString::null, nullptr, JUSTIFY_LEFT | LAYOUT_FILL_X, 0, 0, 0, 0, 4, 2, 0, 0);
  text_ = new FXLabel(this, FXString::null, nullptr, JUSTIFY_LEFT | LAYOUT_FILL_X, 0, 0, 0, 0, 4, 2, 0, 0);
  pie_frame_ = new FXVerticalFrame(this, LAYOUT_FILL_X, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
  legend_ = new FXMatrix(pie_frame_, 3, MATRIX_BY_COLUMNS | LAYOUT_FILL_X, 0, 0, 0, 0, 0, 0, 0, 0, 4, 2);
  pie_ = new FXKPieChart(pie_frame_, LAYOUT_CENTER_X);
}

FXKPvPreview::~FXKPvPreview() {
  if (browser_) browser_->handle(this, FXSEL(SEL_DESTROY, 0), nullptr);
}

FXKPvBrowser* FXKPvPreview::pvBrowser() const { return static_cast<FXKPvBrowser*>(browser_); }

// Runs again after the panel's refreshes, to create what setItem has added since, so the browser
// gets SEL_CREATE from the same preview more than once.
void FXKPvPreview::create() {
  FXKPreview::create();
  if (browser_) browser_->handle(this, FXSEL(SEL_CREATE, 0), nullptr);
}

void FXKPvPreview::destroy() {
  if (browser_) browser_->handle(this, FXSEL(SEL_DESTROY, 0), nullptr);
  FXKPreview::destroy();
}

void FXKPvPreview::refresh(uint32_t mask) {
  // The panel brings the current item; here only the colours, which the pie and the legend show.
  if ((mask & CHANGE_COLORS) && shown_) {
    fillPie(shown_.get());
    pie_->update();
  }
}

long FXKPvPreview::onBrowser(FXObject*, FXSelector, void* ptr) {
  refresh(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ptr)));
  return 0;
}

// Deleting a window unlinks it from its parent, so getFirst moves on to the next child until none
// is left.
void FXKPvPreview::clearLegend() {
  while (legend_->getFirst()) delete legend_->getFirst();
}

// Adds exactly three children, one matrix row. Without a colour well an empty frame of the same 12
// pixels takes its place; leaving it out would shift the later cells by a column. The legend must
// be set to three columns.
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
// An item of another class gives an empty text.
FXWString textOf(const FXKBrowserItem* item, int column) {
  FXWString out;
  if (const auto* pv = dynamic_cast<const FXKPvBrowserItem*>(item)) pv->getText(column, out);
  return out;
}
}  // namespace

// Expects a loaded disk or partition, as the casts go by kind alone. A disk's slices are its areas
// measured against all its sectors; a partition has one slice, its free space, over the used
// colour.
void FXKPvPreview::fillPie(const FXKBrowserItem* item) {
  pie_->clearSlices();
  if (item->kind() == KIND_DISK) {
    const auto* disk = static_cast<const FXKPvDisk*>(item);
    pie_->setRestColor(FXKPvBrowser::color(FXKPvBrowser::COLOR_UNALLOC) | 0xff000000);
    const uint64_t total = disk->sectors;
    // An empty disk keeps the plain rest colour, and the division below never sees a zero.
    if (total == 0) return;
    // The disk's children in the browser's order, the extended area's own children among them.
    std::vector<std::unique_ptr<FXKBrowserItem>> pending;
    // A queue of areas still to be walked. Its pointers lead into pending, whose unique_ptrs keep
    // the extended copies alive and in place when the vector grows. A disk with A, an extended
    // area holding L1 and L2, then B gives A, B, L1, L2.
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
        // The range test depends on the numeric order of the kind constants.
        if (k < KIND_HOLDER || k > KIND_LOGICAL) continue;
        auto* h = static_cast<FXKPvHolder*>(child.get());
        // Must come before size and colour are used below.
        h->load();
        // A full circle is 23040. The extra 64, one degree, keeps tiny partitions visible: a
        // quarter of the disk gets 5760 + 64 = 5824. The product is formed in 64 bits, as sector
        // counts times 23040 soon pass 32.
        pie_->addSlice(64 + static_cast<int>(uint64_t{h->size} * 23040 / total), pvBrowser()->itemColor(h) | 0xff000000);
      }
    }
    return;
  }
  const auto* h = static_cast<const FXKPvHolder*>(item);
  pie_->setRestColor(FXKPieChart::kUsed);
  // Rounds up, so that any free space shows: 1 of 100000 gives 1 instead of 0, while an entirely
  // free partition still gives exactly 23040. With size 0 the pie stays in the used colour.
  if (h->size != 0)
    pie_->addSlice(static_cast<int>((uint64_t{h->free} * 23040 + h->size - 1) / h->size), FXKPieChart::kFree);
}

void FXKPvPreview::setItem(const FXKBrowserItem* current) {
  if (!current) {
    pie_->clearSlices();
    shown_.reset();
    hide();
    if (getParent()) getParent()->recalc();
    return;
  }
  // The copy is the preview's own, so it can be loaded here and kept in shown_ after the browser
  // has moved on.
  std::unique_ptr<FXKBrowserItem> item(current->clone());
  if (auto* pv = dynamic_cast<FXKPvBrowserItem*>(item.get())) pv->load();
  title_->setIcon(browser_->itemIcon(item.get(), 1));
  // Once the label has its window, it no longer creates a new icon by itself; before that, its
  // create does.
  if (title_->getIcon() && title_->id()) title_->getIcon()->create();
  title_->setText(fx(browser_->itemName(item.get())));
  const int32_t kind = item->kind();
  bool pie = false;
  if (kind >= KIND_HOLDER && kind <= KIND_LOGICAL) {
    subtitle_->setText(fx(textOf(item.get(), 0)));
    clearLegend();
    // The same matrix serves disks with one column, so the count is set at each change.
    legend_->setNumColumns(3);
    if (kind >= KIND_PRIMARY) {
      legendRow(FXKPieChart::kUsed, true, messageText(MSG_USED_SPACE), textOf(item.get(), 11));
      legendRow(FXKPieChart::kFree, true, messageText(MSG_FREE_SPACE), textOf(item.get(), 9));
      legendRow(0, false, messageText(MSG_TOTAL_SIZE), textOf(item.get(), 8));
      FXWString fs;
      text_->setText(fx(fs.formatMessage(messageText(MSG_FILE_SYSTEM_IS), FXFormattable(textOf(item.get(), 6)))));
      pie = true;
    } else {
      text_->setText(fx(messageText(MSG_TOTAL_SIZE) + u" " + textOf(item.get(), 8)));
    }
  } else if (kind == KIND_DISK) {
    // Column numbers depend on the kind: 6 is the file system of a partition but part of a disk's
    // second subtitle line, and the size is column 1 here, 8 there.
    FXWString subtitle = textOf(item.get(), 4);
    if (FXWString iface = textOf(item.get(), 5); !iface.isEmpty())
      subtitle += FXWString(u"\n") + iface + u" " + textOf(item.get(), 6);
    subtitle_->setText(fx(subtitle));
    text_->setText(fx(messageText(MSG_TOTAL_SIZE) + u" " + textOf(item.get(), 1)));
    // The disk's legend: the kind colours its slices are drawn in, each one the person may change.
    clearLegend();
    legend_->setNumColumns(1);
    for (int index = 0; index < 3; ++index) new FXKPvColorControl(legend_, pvBrowser(), index, LAYOUT_FILL_X);
    pie = true;
  } else {
    subtitle_->setText(fx(textOf(item.get(), 0)));
    text_->setText(FXString::null);
  }
  if (pie) {
    fillPie(item.get());
    // The move comes after fillPie, which still needs item. The pie holds only angles and colours,
    // no pointer to it.
    shown_ = std::move(item);
    pie_frame_->show();
  } else {
    pie_->clearSlices();
    // Without this a later colour change would refill the hidden pie from the previous item.
    shown_.reset();
    pie_frame_->hide();
  }
  // The stack gives room to shown children only, so an empty label must be hidden to leave no gap.
  if (text_->getText().empty()) text_->hide(); else text_->show();
  if (legend_->id()) legend_->create();
  show();
  recalc();
  // The preview's height may have changed, and the panel takes its own height from it, so the
  // panel has to be laid out again too.
  if (getParent()) getParent()->recalc();
  update();
}
