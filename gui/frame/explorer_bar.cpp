#include "gui/frame/explorer_bar.h"

#include <algorithm>
#include <vector>

#include "gui/app_services.h"
#include "gui/browser.h"
#include "gui/browser_item.h"
#include "gui/widgets/scroll_bar.h"

using namespace FX;

// ---- explorer bar

FXDEFMAP(FXKExplorerBar) FXKExplorerBarMap[] = {
    FXK_PAINTED_MAP(FXKExplorerBar),
    FXMAPFUNC(SEL_COLLAPSED, 0, FXKExplorerBar::onSlideStarted),
    FXMAPFUNC(SEL_EXPANDED, 0, FXKExplorerBar::onSlideEnded),
    FXMAPFUNC(SEL_COMMAND, FXKExplorerBar::ID_PANEL_SLIDING, FXKExplorerBar::onCmdPanelSliding),
};
FXIMPLEMENT(FXKExplorerBar, FXScrollArea, FXKExplorerBarMap, ARRAYNUMBER(FXKExplorerBarMap))

FXKExplorerBar::FXKExplorerBar(FXComposite* container, FXuint opts)
    : FXScrollArea(container, opts | HSCROLLER_NEVER, 0, 0, 0, 0) {
  backColor = kBackColor;
  flags |= FLAG_ENABLED;
  useThemedScrollBars(this, horizontal, vertical);
}

FXWindow* FXKExplorerBar::firstPanel() const {
  // The scroll area makes its two scroll bars and their corner first.
  FXWindow* w = getFirst();
  for (int i = 0; i < 3 && w; ++i) w = w->getNext();
  return w;
}

FXint FXKExplorerBar::getContentWidth() {
  FXint widest = 0;
  for (FXWindow* w = firstPanel(); w; w = w->getNext())
    if (w->shown()) widest = std::max(widest, w->getDefaultWidth());
  return widest + 2 * kPadding;
}

FXint FXKExplorerBar::getContentHeight() {
  FXint total = 0, count = 0;
  for (FXWindow* w = firstPanel(); w; w = w->getNext())
    if (w->shown()) {
      total += w->getDefaultHeight();
      ++count;
    }
  return total + (count > 1 ? (count - 1) * kSpacing : 0) + 2 * kPadding;
}

// The panels' width: while the scroll bar shows, they give it its room.
FXint FXKExplorerBar::getDefaultWidth() { return getContentWidth(); }

// The bar fills the height it is given and scrolls; alone it asks for one panel's header.
FXint FXKExplorerBar::getDefaultHeight() { return FXKGroupBox::kHeaderHeight + 2 * kPadding; }

void FXKExplorerBar::layout() {
  // While a panel slides the scroll bars stay as they are: only the panels follow its height.
  if (!sliding_) FXScrollArea::layout();
  placePanels();
  vertical->setLine(FXKGroupBox::kHeaderHeight);
  flags &= ~FLAG_DIRTY;
}

void FXKExplorerBar::moveContents(FXint x, FXint y) {
  pos_x = x;
  pos_y = y;
  placePanels();
}

void FXKExplorerBar::placePanels() {
  const FXint w = std::max(0, getViewportWidth() - 2 * kPadding);
  FXint y = pos_y + kPadding;
  for (FXWindow* panel = firstPanel(); panel; panel = panel->getNext()) {
    if (!panel->shown()) continue;
    const FXint h = panel->getDefaultHeight();
    panel->position(kPadding, y, w, h);
    y += h + kSpacing;
  }
}

long FXKExplorerBar::onSlideStarted(FXObject*, FXSelector, void*) {
  sliding_ = true;
  return 0;
}

long FXKExplorerBar::onSlideEnded(FXObject*, FXSelector, void*) {
  sliding_ = false;
  return 0;
}

long FXKExplorerBar::onCmdPanelSliding(FXObject*, FXSelector, void*) { return sliding_ ? 1 : 0; }

// ---- group box

FXDEFMAP(FXKGroupBox) FXKGroupBoxMap[] = {
    FXMAPFUNC(SEL_PAINT, 0, FXKGroupBox::onPaint),
    FXMAPFUNC(SEL_THEME_CHANGED, 0, FXKGroupBox::onThemeChanged),
    FXMAPFUNC(SEL_MOTION, 0, FXKGroupBox::onMotion),
    FXMAPFUNC(SEL_LEAVE, 0, FXKGroupBox::onLeave),
    FXMAPFUNC(SEL_LEFTBUTTONPRESS, 0, FXKGroupBox::onLeftBtnPress),
    FXMAPFUNC(SEL_LEFTBUTTONRELEASE, 0, FXKGroupBox::onLeftBtnRelease),
};
FXIMPLEMENT(FXKGroupBox, FXPacker, FXKGroupBoxMap, ARRAYNUMBER(FXKGroupBoxMap))

FXKGroupBox::FXKGroupBox(FXComposite* container, const FXWString& caption, FXuint opts, FXint x, FXint y, FXint w, FXint h,
                         FXint pl, FXint pr, FXint pt, FXint pb, FXint hs, FXint vs)
    : FXPacker(container, opts, x, y, w, h, pl, pr, pt + kHeaderHeight, pb, hs, vs), caption_(caption) {
  flags |= FLAG_ENABLED;
  backColor = FXRGB(214, 223, 247);
  setDefaultCursor(getApp()->getDefaultCursor(DEF_ARROW_CURSOR));
  setDragCursor(getApp()->getDefaultCursor(DEF_ARROW_CURSOR));
}

namespace {
FXKGroupBox::Pictures shared_pictures = {};
int picture_users = 0;

// Kept client-side: each paint composes them with what lies behind.
FXImage* loadBody(FXApp* app) { return loadPicture(app, "group_body.png", IMAGE_KEEP | IMAGE_OPAQUE | IMAGE_NEAREST); }

void takePictures(FXApp* app) {
  if (picture_users++ > 0) return;
  shared_pictures.header = loadPicture(app, "group_header.png", IMAGE_KEEP);
  shared_pictures.chevrons_closed = loadPicture(app, "group_chevrons_closed.png", IMAGE_KEEP);
  shared_pictures.chevrons_open = loadPicture(app, "group_chevrons_open.png", IMAGE_KEEP);
  shared_pictures.body = loadBody(app);
}

void releasePictures() {
  if (picture_users == 0 || --picture_users > 0) return;
  delete shared_pictures.header;
  delete shared_pictures.chevrons_closed;
  delete shared_pictures.chevrons_open;
  delete shared_pictures.body;
  shared_pictures = {};
}
}  // namespace

FXKGroupBox::Pictures FXKGroupBox::pictures() { return shared_pictures; }

FXKGroupBox::~FXKGroupBox() {
  if (holds_pictures_) releasePictures();
}

void FXKGroupBox::create() {
  FXPacker::create();
  if (!holds_pictures_) {
    takePictures(getApp());
    holds_pictures_ = true;
  }
}

void FXKGroupBox::destroy() {
  if (holds_pictures_) {
    releasePictures();
    holds_pictures_ = false;
  }
  FXPacker::destroy();
}

long FXKGroupBox::onThemeChanged(FXObject*, FXSelector, void* ptr) {
  // The body picture is the boxes' own; the others stay as the image service made them.
  if (holds_pictures_) {
    delete shared_pictures.body;
    shared_pictures.body = loadBody(getApp());
  }
  return themeChanged(this, ptr);
}

FXint FXKGroupBox::getDefaultHeight() {
  // A sliding box is as high as the frame it is at, so its parent places the panels below it.
  if (sliding_) return height;
  return closed() ? kHeaderHeight : FXPacker::getDefaultHeight();
}

void FXKGroupBox::layout() {
  // The content keeps its full-size places while the box slides over it.
  if (sliding_) {
    flags &= ~FLAG_DIRTY;
    return;
  }
  FXPacker::layout();
}

void FXKGroupBox::paintRectangle(const FXRectangle& rect, FXDCWindow* dc) {
  if (sliding_) return;
  // A panel above this one slides and moves it: the whole box, not only the part uncovered.
  if (getParent() && getParent()->handle(this, FXSEL(SEL_COMMAND, FXKExplorerBar::ID_PANEL_SLIDING), nullptr))
    FXKPainted::paintRectangle(FXRectangle(0, 0, width, height), dc);
  else
    FXKPainted::paintRectangle(rect, dc);
}

void FXKGroupBox::slide(bool opening) {
  FXWindow* bar = getParent();
  if (opening) {
    resize(width, getDefaultHeight());
    FXPacker::layout();
  }
  // The width the box has now: its parent may give it another as it lays out during the slide.
  const FXint wide = width, full = height, content = full - kHeaderHeight;
  if (wide <= 0 || content <= 0) return;
  const double step = content / static_cast<double>(kSlideFrames);
  const bool blend = getApp()->getDefaultVisual()->getDepth() > 8;
  // The box as it looks open, painted once; each frame shows the lower part of it.
  FXImage picture(getApp(), nullptr, IMAGE_KEEP | (blend ? IMAGE_OPAQUE : 0), wide, full);
  picture.create();
  {
    FXDCWindow dc(&picture);
    (this->*fxdrawhook)(dc, FXRectangle(0, 0, wide, full));
  }
  picture.restore();
  sliding_ = true;
  if (bar) bar->handle(this, FXSEL(SEL_COLLAPSED, 0), nullptr);
  std::vector<FXColor> rows;
  for (FXint k = 0; k < kSlideFrames; ++k) {
    const FXint frame = opening ? k + 1 : kSlideFrames - k;
    const FXint visible_rows = static_cast<FXint>(frame * step);
    resize(wide, kHeaderHeight + visible_rows);
    recalc();
    if (bar) {
      bar->recalc();
      bar->layout();
    }
    if (visible_rows > 0) {
      // Faded toward the box's own colour in step with how far it is open.
      const double opacity = blend ? frame / static_cast<double>(kSlideFrames) : 1.0;
      rows.assign(static_cast<size_t>(wide) * visible_rows, 0);
      auto mix = [opacity](FXuint over, FXuint under) {
        return static_cast<FXuint>(over * opacity + under * (1.0 - opacity) + 0.5);
      };
      for (FXint y = 0; y < visible_rows; ++y)
        for (FXint x = 0; x < wide; ++x) {
          const FXColor c = picture.getPixel(x, full - visible_rows + y);
          rows[static_cast<size_t>(y) * wide + x] =
              FXRGB(mix(FXREDVAL(c), FXREDVAL(backColor)), mix(FXGREENVAL(c), FXGREENVAL(backColor)),
                    mix(FXBLUEVAL(c), FXBLUEVAL(backColor)));
        }
      FXImage slice(getApp(), rows.data(), IMAGE_OPAQUE, wide, visible_rows);
      slice.create();
      FXDCWindow dc(this);
      dc.drawImage(&slice, 0, kHeaderHeight);
    }
    // Each frame reaches the screen; no other event is taken meanwhile.
    getApp()->flush();
    slideFrameShown(frame);
  }
  sliding_ = false;
  if (bar) bar->handle(this, FXSEL(SEL_EXPANDED, 0), nullptr);
  getApp()->repaint();
}

void FXKGroupBox::setState(FXuint wanted) {
  if (wanted == state_) return;
  // The header is a link: the hand cursor while the pointer is over it.
  FXCursor* cursor = getApp()->getDefaultCursor((wanted & STATE_HOT) ? DEF_HAND_CURSOR : DEF_ARROW_CURSOR);
  setDefaultCursor(cursor);
  setDragCursor(cursor);
  const bool was_closed = closed();
  state_ = wanted;
  if (was_closed != closed()) {
    // Closing slides the content away before the children hear of it; opening tells them first.
    if (id() && closed()) slide(false);
    const void* open = reinterpret_cast<void*>(static_cast<FXival>(closed() ? 0 : 1));
    for (FXWindow* child = getFirst(); child; child = child->getNext())
      child->handle(this, FXSEL(SEL_COMMAND, ID_SHOWN_CHANGED), const_cast<void*>(open));
    if (id() && !closed()) slide(true);
    recalc();
    update();
    return;
  }
  update(0, 0, width, kHeaderHeight);
}

void FXKGroupBox::saveState(FXRegistry& settings, const char* name) const {
  settings.writeIntEntry(name, "GroupState", static_cast<FXint>(state_));
}

void FXKGroupBox::loadState(FXRegistry& settings, const char* name) {
  // Only the closed bit is the person's choice; the pointer is not over the box as the program starts.
  const FXint stored = settings.readIntEntry(name, "GroupState", static_cast<FXint>(state_));
  setState((state_ & ~STATE_CLOSED) | (static_cast<FXuint>(stored) & STATE_CLOSED));
}

long FXKGroupBox::onMotion(FXObject*, FXSelector, void* ptr) {
  const auto* event = static_cast<const FXEvent*>(ptr);
  if (!inHeader(event->win_y))
    setState(state_ & ~STATE_HOT);
  else
    setState(state_ | ((event->state & LEFTBUTTONMASK) ? STATE_HOT | STATE_PRESSED : STATE_HOT));
  return 1;
}

long FXKGroupBox::onLeave(FXObject* sender, FXSelector sel, void* ptr) {
  FXPacker::handle(sender, sel, ptr);
  setState(state_ & ~(STATE_HOT | STATE_PRESSED));
  return 1;
}

long FXKGroupBox::onLeftBtnPress(FXObject*, FXSelector, void* ptr) {
  const auto* event = static_cast<const FXEvent*>(ptr);
  if (!inHeader(event->win_y) || sliding_) return 0;
  setState(state_ | STATE_HOT | STATE_PRESSED);
  return 1;
}

long FXKGroupBox::onLeftBtnRelease(FXObject*, FXSelector, void* ptr) {
  const auto* event = static_cast<const FXEvent*>(ptr);
  // A press that started on the header and ends outside it does not toggle the box.
  if (!inHeader(event->win_y)) {
    setState(state_ & ~STATE_PRESSED);
    return 1;
  }
  // A release that reaches the box while it slides (a press was refused) does not turn it back.
  if ((state_ & STATE_PRESSED) && !sliding_) {
    setState((state_ ^ STATE_CLOSED) & ~STATE_PRESSED);
    noteSettingsChanged();
  } else {
    setState(state_ & ~STATE_PRESSED);
  }
  return 1;
}

bool FXKGroupBox::drawClassic(FXDCWindow& dc, const FXRectangle& rect) {
  const FXColor line = getApp()->getShadowColor();
  dc.setForeground(backColor);
  dc.fillRectangle(rect.x, rect.y, rect.w, rect.h);
  // Header: filled and outlined.
  dc.setForeground(header_color_);
  dc.fillRectangle(0, 0, width, kHeaderHeight);
  dc.setForeground(line);
  dc.drawRectangle(0, 0, width - 1, kHeaderHeight - 1);
  // The chevron area at the right end, inset by the right padding: two "v" when closed, two "^"
  // when open, framed raised when hot and sunken while pressed.
  const FXint cx = width - getPadRight() - 16, cy = (kHeaderHeight - 16) / 2;
  if (state_ & STATE_PRESSED) {
    drawDoubleSunkenRectangle(dc, cx, cy, 16, 16);
  } else if (state_ & STATE_HOT) {
    drawDoubleRaisedRectangle(dc, cx, cy, 16, 16);
  }
  dc.setForeground(FXRGB(0, 0, 0));
  for (FXint row : {3, 8}) {
    const FXint top = cy + row;
    for (FXint i = 0; i < 4; ++i) {
      // Each arm 4 pixels wide and 4 high, from the outer ends to the middle point.
      const FXint y = closed() ? top + i : top + 3 - i;
      dc.drawPoint(cx + 4 + i, y);
      dc.drawPoint(cx + 11 - i, y);
      dc.drawPoint(cx + 4 + i, y + 1);
      dc.drawPoint(cx + 11 - i, y + 1);
    }
  }
  drawCaption(dc);
  // Body.
  if (!closed() && height > kHeaderHeight) {
    dc.setForeground(line);
    dc.drawRectangle(0, kHeaderHeight - 1, width - 1, height - kHeaderHeight);
  }
  return true;
}

void FXKGroupBox::drawCaption(FXDCWindow& dc) {
  FXFont* font = getApp()->getNormalFont();
  dc.setFont(font);
  dc.setForeground((state_ & STATE_HOT) ? kHotCaptionColor : kCaptionColor);
  const FXString text = fx(caption_);
  const FXint ty = (kHeaderHeight - font->getFontHeight()) / 2 + font->getFontAscent();
  dc.drawText(getPadLeft() + 4, ty, text.text(), text.length());
}

bool FXKGroupBox::drawThemed(FXDCWindow& dc, const FXRectangle& rect) {
  const Pictures p = shared_pictures;
  if (!p.header || !p.chevrons_closed || !p.chevrons_open || !p.body) return drawClassic(dc, rect);
  // The header's rounded corners show the bar behind the box.
  const FXColor behind = getParent() ? getParent()->getBackColor() : backColor;
  FXKPixels header(width, kHeaderHeight, behind);
  stretchImage(header, FXRectangle(0, 0, width, kHeaderHeight), *p.header,
               FXRectangle(0, 0, p.header->getWidth(), p.header->getHeight()));
  const FXImage& strip = closed() ? *p.chevrons_closed : *p.chevrons_open;
  const FXint row = (state_ & STATE_PRESSED) ? 2 : (state_ & STATE_HOT) ? 1 : 0;
  header.blendImage(width - getPadRight() - kChevronSize, (kHeaderHeight - kChevronSize) / 2, strip,
                    FXRectangle(0, row * kChevronSize, kChevronSize, kChevronSize));
  header.draw(dc, 0, 0);
  drawCaption(dc);
  if (height > kHeaderHeight) {
    const FXint body_top = std::max<FXint>(kHeaderHeight, rect.y), body_bottom = std::min<FXint>(height, rect.y + rect.h);
    if (body_bottom > body_top) {
      FXKPixels body(width, height - kHeaderHeight, backColor);
      stretchImage(body, FXRectangle(0, 0, width, height - kHeaderHeight), *p.body,
                   FXRectangle(0, 0, p.body->getWidth(), p.body->getHeight()));
      body.draw(dc, 0, kHeaderHeight);
    }
  }
  return true;
}

// ---- operation group box

FXIMPLEMENT(FXKOperationGroupBox, FXKGroupBox, nullptr, 0)

void FXKOperationGroupBox::show() {
  if (automatic_) return;
  FXKGroupBox::show();
}

void FXKOperationGroupBox::setAutomatic(bool automatic) {
  automatic_ = automatic;
  if (automatic_ && shown()) hide();
}

// ---- explorer-bar command

FXDEFMAP(FXKExplorerBarCommand) FXKExplorerBarCommandMap[] = {
    FXMAPFUNC(SEL_PAINT, 0, FXKExplorerBarCommand::onPaint),
    FXMAPFUNC(SEL_UPDATE, 0, FXKExplorerBarCommand::onUpdate),
    FXMAPFUNC(SEL_ENTER, 0, FXKExplorerBarCommand::onEnter),
    FXMAPFUNC(SEL_LEAVE, 0, FXKExplorerBarCommand::onLeave),
    FXMAPFUNC(SEL_LEFTBUTTONPRESS, 0, FXKExplorerBarCommand::onLeftBtnPress),
    FXMAPFUNC(SEL_LEFTBUTTONRELEASE, 0, FXKExplorerBarCommand::onLeftBtnRelease),
};
FXIMPLEMENT(FXKExplorerBarCommand, FXMenuCommand, FXKExplorerBarCommandMap, ARRAYNUMBER(FXKExplorerBarCommandMap))

FXKExplorerBarCommand::FXKExplorerBarCommand(FXComposite* container, const FXString& text, FXIcon* picture,
                                             FXObject* receiver, FXSelector selector, FXuint opts)
    : FXMenuCommand(container, text, picture, receiver, selector, opts) {
  textColor = kTextColor;
  seltextColor = kHotTextColor;
  backColor = container->getBackColor();
  setDefaultCursor(getApp()->getDefaultCursor(DEF_HAND_CURSOR));
}

FXint FXKExplorerBarCommand::getDefaultWidth() {
  const FXint text = font->getTextWidth(label.text(), label.length());
  return 2 + 16 + 4 + text + 2;
}

FXint FXKExplorerBarCommand::getDefaultHeight() { return std::max(16, font->getFontHeight()) + 4; }

void FXKExplorerBarCommand::refresh() {
  if (target) target->tryHandle(this, FXSEL(SEL_UPDATE, message), nullptr);
  const bool wanted = isEnabled();
  if (wanted != (shown() != 0)) {
    if (wanted)
      show();
    else
      hide();
    if (getParent()) getParent()->recalc();
  }
}

long FXKExplorerBarCommand::onUpdate(FXObject*, FXSelector, void*) {
  refresh();
  return 1;
}

long FXKExplorerBarCommand::onPaint(FXObject*, FXSelector, void* ptr) {
  const auto* event = static_cast<const FXEvent*>(ptr);
  FXDCWindow dc(this, const_cast<FXEvent*>(event));
  backColor = getParent()->getBackColor();
  dc.setForeground(backColor);
  dc.fillRectangle(0, 0, width, height);
  dc.setFont(font);
  dc.setForeground(hot_ ? seltextColor : textColor);
  const FXint x = 2 + 16 + 4;
  const FXint y = (height - font->getFontHeight()) / 2 + font->getFontAscent();
  dc.drawText(x, y, label.text(), label.length());
  if (hot_) {
    // A link under the pointer is underlined, as in a web page.
    const FXint w = font->getTextWidth(label.text(), label.length());
    dc.fillRectangle(x, y + 1, w, 1);
  }
  // The icon last: its shape mask stays set on the context.
  if (icon) dc.drawIcon(icon, 2, (height - icon->getHeight()) / 2);
  return 1;
}

long FXKExplorerBarCommand::onEnter(FXObject* sender, FXSelector sel, void* ptr) {
  FXWindow::onEnter(sender, sel, ptr);
  hot_ = true;
  update();
  return 1;
}

long FXKExplorerBarCommand::onLeave(FXObject* sender, FXSelector sel, void* ptr) {
  FXWindow::onLeave(sender, sel, ptr);
  hot_ = false;
  pressed_ = false;
  update();
  return 1;
}

long FXKExplorerBarCommand::onLeftBtnPress(FXObject*, FXSelector, void*) {
  if (!isEnabled()) return 0;
  pressed_ = true;
  return 1;
}

long FXKExplorerBarCommand::onLeftBtnRelease(FXObject*, FXSelector, void* ptr) {
  const auto* event = static_cast<const FXEvent*>(ptr);
  const bool inside = event->win_x >= 0 && event->win_x < width && event->win_y >= 0 && event->win_y < height;
  const bool run = pressed_ && inside && isEnabled();
  pressed_ = false;
  if (run && target) target->tryHandle(this, FXSEL(SEL_COMMAND, message), reinterpret_cast<void*>(1));
  return 1;
}

// ---- task panel

FXDEFMAP(FXKPvTaskPanel) FXKPvTaskPanelMap[] = {
    FXMAPFUNC(SEL_CHANGED, FXKDocument::ID_BROWSER, FXKPvTaskPanel::onBrowser),
    FXMAPFUNC(SEL_UPDATE, 0, FXKPvTaskPanel::onUpdate),
};
FXIMPLEMENT(FXKPvTaskPanel, FXVerticalFrame, FXKPvTaskPanelMap, ARRAYNUMBER(FXKPvTaskPanelMap))

FXKPvTaskPanel::FXKPvTaskPanel(FXComposite* box, FXKPvBrowser* browser, bool advanced, FXuint opts)
    : FXVerticalFrame(box, opts, 0, 0, 0, 0, advanced ? 4 : 0, advanced ? 4 : 0, advanced ? 4 : 0, advanced ? 4 : 0, 0,
                      advanced ? 2 : 0),
      browser_(browser),
      advanced_(advanced) {
  backColor = box->getBackColor();
  if (browser_) browser_->fillMenu(this, advanced_);
  // Nothing is current until the browser says so.
  box->hide();
}

FXKPvTaskPanel::~FXKPvTaskPanel() {
  if (browser_) browser_->handle(this, FXSEL(SEL_DESTROY, 0), nullptr);
}

void FXKPvTaskPanel::create() {
  FXVerticalFrame::create();
  if (browser_) browser_->handle(this, FXSEL(SEL_CREATE, 0), nullptr);
  refresh(static_cast<uint32_t>(-1));
}

void FXKPvTaskPanel::destroy() {
  if (browser_) browser_->handle(this, FXSEL(SEL_DESTROY, 0), nullptr);
  FXVerticalFrame::destroy();
}

void FXKPvTaskPanel::refresh(uint32_t mask) {
  if (!browser_ || !(mask & (CHANGE_CURRENT | CHANGE_SELECTION | CHANGE_ITEM | CHANGE_JOURNAL))) return;
  const FXKBrowserItem* item = browser_->currentItem();
  const int32_t kind = item ? item->kind() : 0;
  const bool fits = advanced_ ? (kind == KIND_PRIMARY || kind == KIND_LOGICAL) : item != nullptr;
  FXWindow* box = getParent();
  if (fits && !box->shown()) {
    box->show();
    box->getParent()->recalc();
  } else if (!fits && box->shown()) {
    box->hide();
    box->getParent()->recalc();
  }
  refreshCommands();
}

void FXKPvTaskPanel::refreshCommands() {
  for (FXWindow* w = getFirst(); w; w = w->getNext())
    if (auto* command = dynamic_cast<FXKExplorerBarCommand*>(w)) command->refresh();
}

long FXKPvTaskPanel::onBrowser(FXObject*, FXSelector, void* ptr) {
  refresh(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ptr)));
  return 0;
}

long FXKPvTaskPanel::onUpdate(FXObject* sender, FXSelector sel, void* ptr) {
  FXVerticalFrame::onUpdate(sender, sel, ptr);
  // The hidden links are asked too: one that applies again comes back.
  if (shown()) refreshCommands();
  return 1;
}
