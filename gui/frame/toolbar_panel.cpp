/*
 * Lays out a row of tool bars that scrolls sideways when it is wider than its panel, and keeps the
 * buttons' icon size and labels in step with one style value. The panel's first two children are
 * the scroll arrows; the windows after right_ are the bars, moved by scroll_offset_, which is zero
 * or negative. A style change goes through setStyle(), which refreshes the buttons before the
 * panel is measured again. Browser notices go from a bar to its children, where a button collects
 * them and acts on its next update while it is on the screen. Right clicks travel up from button
 * to bar to panel, which opens the menu.
 */
#include "gui/frame/toolbar_panel.h"

#include "gui/app_services.h"

#include <algorithm>

#include "gui/app_services.h"
#include "gui/browser.h"
#include "gui/frame/combo_button.h"
#include "gui/fox.h"
#include "gui/theme/theme.h"
#include "gui/widgets/arrow_button.h"

using namespace FX;

// shown() tells only a window's own flag, so a button in a hidden bar still counts as shown; the
// walk up the parents finds the hidden one.
bool shownWithAncestors(const FXWindow* window) {
  for (const FXWindow* w = window; w; w = w->getParent())
    if (!w->shown()) return false;
  return true;
}

uint32_t FXKPendingNotices::take(const FXWindow* window) {
  // Nothing new, or not on the screen: the notices wait for the button to be seen.
  if (mask_ == 0 || !shownWithAncestors(window)) return 0;
  // Reading and clearing go together, so notices gathered since the last call are answered by one
  // refresh, not one each.
  const uint32_t mask = mask_;
  mask_ = 0;
  return mask;
}

// Fills lines greedily, word by word. With room 60, a space of 5 and words of 30, 40 and 10, the
// second word would make 75 and starts a new line; the third makes 55 and stays on it. A single
// word wider than the room is not split and gets a line to itself, so the result can still be
// wider than room. Empty text gives an empty string.
FXString wrapToWidth(FXFont* font, const FXString& text, FXint room) {
  FXString wrapped, line;
  // contains() counts the spaces, so there is one word more than that; two spaces in a row give an
  // empty word between them.
  const FXint words = text.contains(' ') + 1;
  for (FXint n = 0; n < words; ++n) {
    const FXString word = text.section(' ', n);
    const FXString longer = line.empty() ? word : line + " " + word;
    if (!line.empty() && font->getTextWidth(longer.text(), longer.length()) > room) {
      wrapped += (wrapped.empty() ? "" : "\n") + line;
      line = word;
    } else {
      line = longer;
    }
  }
  // The loop writes a line out only when the next word overflows it, so the last line is still
  // waiting here.
  if (!line.empty()) wrapped += (wrapped.empty() ? "" : "\n") + line;
  return wrapped;
}

FXDEFMAP(FXKExplorerToolbarPanel) FXKExplorerToolbarPanelMap[] = {
    FXMAPFUNCS(SEL_COMMAND, FXKExplorerToolbarPanel::ID_SCROLL_RIGHT, FXKExplorerToolbarPanel::ID_SCROLL_LEFT,
               FXKExplorerToolbarPanel::onCmdScroll),
    FXMAPFUNCS(SEL_COMMAND, FXKExplorerToolbarPanel::ID_SMALL_ICONS, FXKExplorerToolbarPanel::ID_LARGE_ICONS,
               FXKExplorerToolbarPanel::onCmdIconSize),
    FXMAPFUNCS(SEL_UPDATE, FXKExplorerToolbarPanel::ID_SMALL_ICONS, FXKExplorerToolbarPanel::ID_LARGE_ICONS,
               FXKExplorerToolbarPanel::onUpdIconSize),
    FXMAPFUNC(SEL_COMMAND, FXKExplorerToolbarPanel::ID_TEXT_LABELS, FXKExplorerToolbarPanel::onCmdTextLabels),
    FXMAPFUNC(SEL_UPDATE, FXKExplorerToolbarPanel::ID_TEXT_LABELS, FXKExplorerToolbarPanel::onUpdTextLabels),
    FXMAPFUNC(SEL_RIGHTBUTTONPRESS, 0, FXKExplorerToolbarPanel::onRightBtnPress),
};
FXIMPLEMENT(FXKExplorerToolbarPanel, FXHorizontalFrame, FXKExplorerToolbarPanelMap,
            ARRAYNUMBER(FXKExplorerToolbarPanelMap))

FXKExplorerToolbarPanel::FXKExplorerToolbarPanel(FXComposite* container, FXuint opts, FXint x, FXint y, FXint w,
                                                 FXint h, FXint pl, FXint pr, FXint pt, FXint pb)
    : FXHorizontalFrame(container, opts, x, y, w, h, pl, pr, pt, pb, 0, 0) {
  const FXuint arrow = ARROW_TOOLBAR | ARROW_REPEAT | FRAME_SUNKEN | LAYOUT_FILL_Y;
  // The arrows must be made before any bar, left then right: the loops over the bars start at
  // right_->getNext().
  left_ = new FXKArrowButton(this, this, ID_SCROLL_LEFT, arrow | ARROW_LEFT, 0, 0, 0, 0, 2, 2, 2, 2);
  right_ = new FXKArrowButton(this, this, ID_SCROLL_RIGHT, arrow | ARROW_RIGHT | LAYOUT_RIGHT, 0, 0, 0, 0, 2, 2, 2, 2);
  // Hidden until placeArrows() finds something to scroll to.
  left_->hide();
  right_->hide();
}

FXKExplorerToolbarPanel::~FXKExplorerToolbarPanel() { delete context_menu_; }

// The menu pane is a window of its own, not in the panel's child list, so it has to be deleted
// here. Setting the pointer to null keeps the destructor from deleting it twice.
void FXKExplorerToolbarPanel::destroy() {
  delete context_menu_;
  context_menu_ = nullptr;
  FXHorizontalFrame::destroy();
}

// The arrows are not subtracted, because they lie over the bars and take no room from them.
FXint FXKExplorerToolbarPanel::visibleWidth() const {
  return width - padleft - padright - 2 * border;
}

// Counts the bars' default widths, not their present ones: placeBars() may have stretched the last
// bar, and that extra must not count as content.
FXint FXKExplorerToolbarPanel::contentWidth() const {
  FXint sum = 0;
  for (FXWindow* bar = right_->getNext(); bar; bar = bar->getNext())
    if (bar->shown()) sum += bar->getDefaultWidth();
  return sum;
}

FXint FXKExplorerToolbarPanel::getDefaultWidth() {
  return contentWidth() + padleft + padright + 2 * border;
}

void FXKExplorerToolbarPanel::layout() {
  const FXint visible = visibleWidth();
  const FXint content = contentWidth();
  // Everything fits: the bars start at the left edge again. Content that ends left of the right
  // edge (the window grew) is pulled back so it ends there.
  if (content <= visible) {
    // The offset is settled before anything is placed, since both place methods read it. With 500
    // visible, 700 of content and an offset of -250, the content would end at 450; the offset
    // becomes -200 and it ends at 500, so the right arrow goes.
    scroll_offset_ = 0;
  } else if (content + scroll_offset_ < visible) {
    scroll_offset_ = visible - content;
  }
  placeBars();
  placeArrows(content + scroll_offset_ > visible);
  flags &= ~FLAG_DIRTY;
}

void FXKExplorerToolbarPanel::placeBars() {
  FXWindow* last_shown = nullptr;
  // A first pass is needed because hidden bars may follow the last shown one.
  for (FXWindow* bar = right_->getNext(); bar; bar = bar->getNext())
    if (bar->shown()) last_shown = bar;
  const FXint top = border + padtop;
  // A panel smaller than its pads and border would give a negative height; zero is the least a bar
  // gets.
  const FXint inner_height = std::max(0, height - padtop - padbottom - 2 * border);
  const FXint right_edge = width - border - padright;
  FXint x = scroll_offset_ + border + padleft;
  for (FXWindow* bar = right_->getNext(); bar; bar = bar->getNext()) {
    if (!bar->shown()) continue;
    FXint w = bar->getDefaultWidth();
    // The room left past the bars goes to the last one, so its frame closes the row at the edge.
    // Scrolled bars reach the edge already and are never squeezed to it.
    if (bar == last_shown) w = std::max(w, right_edge - x);
    // With the right edge at 500 and two bars of 200 from x = 0, the first keeps 200 and the last
    // gets 300.
    bar->position(x, top, w, inner_height);
    x += w;
  }
}

void FXKExplorerToolbarPanel::placeArrows(bool right_shown) {
  const FXint top = border + padtop;
  const FXint inner_height = std::max(0, height - padtop - padbottom - 2 * border);
  // A negative offset means that content is hidden past the left edge.
  if (scroll_offset_ < 0) {
    left_->position(border + padleft, top, left_->getDefaultWidth(), inner_height);
    left_->show();
    // The bars come later among the children and would lie over the arrow. raise() changes the
    // stacking on the screen only, so the child order that the loops rely on stays.
    left_->raise();
  } else {
    left_->hide();
  }
  if (right_shown) {
    const FXint w = right_->getDefaultWidth();
    right_->position(width - border - padright - w, top, w, inner_height);
    right_->show();
    right_->raise();
  } else {
    right_->hide();
  }
}

void FXKExplorerToolbarPanel::setScrollOffset(FXint x) {
  // The offset at which the content ends at the right edge: 500 visible and 700 of content give
  // -200. When everything fits it is 0, which keeps clamp's lower bound from passing its upper
  // one.
  const FXint lowest = std::min(0, visibleWidth() - contentWidth());
  x = std::clamp(x, lowest, 0);
  // At either end a repeating arrow keeps sending commands; leaving here saves placing and
  // painting the same row again.
  if (x == scroll_offset_) return;
  scroll_offset_ = x;
  placeBars();
  placeArrows(contentWidth() + scroll_offset_ > visibleWidth());
  update();
}

long FXKExplorerToolbarPanel::onCmdScroll(FXObject*, FXSelector sel, void*) {
  const bool right = FXSELID(sel) == ID_SCROLL_RIGHT;
  // Going right moves the bars left, so the offset falls. setScrollOffset() limits the result.
  setScrollOffset(scroll_offset_ + (right ? -kScrollStep : kScrollStep));
  return 1;
}

// Adds an entry for each offered bar that has a title, then the style commands. The entries for
// size and labels get their marks from this panel's update handlers.
bool FXKExplorerToolbarPanel::fillMenu(FXMenuPane* pane) {
  bool any = false;
  for (FXWindow* w = right_->getNext(); w; w = w->getNext()) {
    auto* bar = dynamic_cast<FXKExplorerToolbar*>(w);
    // A bar the interface mode does not offer is disabled, and not listed.
    if (!bar || !bar->isEnabled() || bar->title().empty()) continue;
    // The bar itself is the target: the toolkit's ID_TOGGLESHOWN shows or hides it and keeps the
    // check mark right.
    new FXMenuCheck(pane, bar->title(), bar, FXWindow::ID_TOGGLESHOWN);
    any = true;
  }
  if (any) new FXMenuSeparator(pane);
  new FXMenuRadio(pane, catalogFX(MSG_SMALL_ICONS), this, ID_SMALL_ICONS);
  new FXMenuRadio(pane, catalogFX(MSG_MEDIUM_ICONS), this, ID_MEDIUM_ICONS);
  new FXMenuRadio(pane, catalogFX(MSG_LARGE_ICONS), this, ID_LARGE_ICONS);
  new FXMenuSeparator(pane);
  new FXMenuCheck(pane, catalogFX(MSG_TEXT_LABELS), this, ID_TEXT_LABELS);
  return true;
}

// The order matters: the buttons take their new icons and labels first, because their default
// widths decide the layout that recalc() asks for. The old offset belonged to the old widths, so
// scrolling starts again at the left.
void FXKExplorerToolbarPanel::setStyle(FXuint wanted) {
  style_ = wanted;
  refreshButtons();
  scroll_offset_ = 0;
  recalc();
  update();
}

// Calls refresh() directly and does not wait for a notice, so buttons in hidden bars change too
// and have the right size when their bar is shown.
void FXKExplorerToolbarPanel::refreshButtons() {
  for (FXWindow* bar = right_->getNext(); bar; bar = bar->getNext())
    for (FXWindow* w = bar->getFirst(); w; w = w->getNext())
      if (auto* button = dynamic_cast<FXKExplorerButton*>(w))
        button->refresh(CHANGE_TOOLBAR_STYLE);
      else if (auto* combo = dynamic_cast<FXKExplorerComboButton*>(w))
        combo->refresh(CHANGE_TOOLBAR_STYLE);
}

void FXKExplorerToolbarPanel::saveState(FXRegistry& settings, const char* name) const {
  settings.writeIntEntry(name, "ViewMode", static_cast<FXint>(style_));
}

void FXKExplorerToolbarPanel::loadState(FXRegistry& settings, const char* name) {
  // The present style is the default, so a missing entry changes nothing. Unlike the menu
  // commands, loading does not call noteSettingsChanged().
  setStyle(static_cast<FXuint>(settings.readIntEntry(name, "ViewMode", static_cast<FXint>(style_))));
}

long FXKExplorerToolbarPanel::onCmdIconSize(FXObject*, FXSelector sel, void*) {
  // Replaces the size bits and keeps the label bit. The subtraction needs the command ids and the
  // STYLE_ sizes to run in the same order without gaps; onUpdIconSize() relies on the same.
  setStyle((style_ & ~STYLE_SIZE) | static_cast<FXuint>(FXSELID(sel) - ID_SMALL_ICONS + STYLE_SMALL));
  noteSettingsChanged();
  return 1;
}

long FXKExplorerToolbarPanel::onUpdIconSize(FXObject* sender, FXSelector sel, void*) {
  const bool on = static_cast<FXuint>(FXSELID(sel) - ID_SMALL_ICONS + STYLE_SMALL) == (style_ & STYLE_SIZE);
  sender->handle(this, FXSEL(SEL_COMMAND, on ? ID_CHECK : ID_UNCHECK), nullptr);
  return 1;
}

long FXKExplorerToolbarPanel::onCmdTextLabels(FXObject*, FXSelector, void*) {
  // Flips the label bit alone; the icon size stays.
  setStyle(style_ ^ STYLE_TEXT_LABELS);
  noteSettingsChanged();
  return 1;
}

long FXKExplorerToolbarPanel::onUpdTextLabels(FXObject* sender, FXSelector, void*) {
  sender->handle(this, FXSEL(SEL_COMMAND, (style_ & STYLE_TEXT_LABELS) ? ID_CHECK : ID_UNCHECK), nullptr);
  return 1;
}

long FXKExplorerToolbarPanel::onRightBtnPress(FXObject*, FXSelector, void* ptr) {
  const auto* event = static_cast<const FXEvent*>(ptr);
  // The menu is built anew at each click, so it lists the bars as they are offered now. popup()
  // returns while the menu is still open, so the pane is kept in a member and the previous one is
  // deleted here.
  delete context_menu_;
  context_menu_ = new FXMenuPane(this);
  fillMenu(context_menu_);
  // The application is already running, so the new pane needs its window made before it can pop
  // up.
  context_menu_->create();
  context_menu_->popup(nullptr, event->root_x, event->root_y);
  return 1;
}

// ---- tool bar

FXDEFMAP(FXKExplorerToolbar) FXKExplorerToolbarMap[] = {
    FXMAPFUNC(SEL_RIGHTBUTTONPRESS, 0, FXKExplorerToolbar::onRightBtnPress),
    FXMAPFUNC(SEL_COMMAND, FXKExplorerToolbar::ID_QUERY_TITLE, FXKExplorerToolbar::onCmdQueryTitle),
    FXMAPFUNC(SEL_CHANGED, FXKDocument::ID_BROWSER, FXKExplorerToolbar::onBrowserChanged),
};
FXIMPLEMENT(FXKExplorerToolbar, FXToolBar, FXKExplorerToolbarMap, ARRAYNUMBER(FXKExplorerToolbarMap))

FXKExplorerToolbar::FXKExplorerToolbar(FXComposite* container, FXObject* receiver, FXuint opts, FXint x, FXint y,
                                       FXint w, FXint h, FXint pl, FXint pr, FXint pt, FXint pb, FXint hs, FXint vs)
    : FXToolBar(container, opts, x, y, w, h, pl, pr, pt, pb, hs, vs) {
  setTarget(receiver);
  // A frame is made disabled; a bar is offered until the interface mode takes it away.
  flags |= FLAG_ENABLED;
}

void FXKExplorerToolbar::create() {
  // create() may be called again on a window that exists; the target hears SEL_CREATE only when
  // the window is really made, and after that, so it finds the bar ready.
  const bool made = id() != 0;
  FXToolBar::create();
  if (!made && target) target->tryHandle(this, FXSEL(SEL_CREATE, 0), nullptr);
}

void FXKExplorerToolbar::destroy() {
  // Sent before the base class takes the window away, so the target can still use it, and not sent
  // for a bar that has none.
  if (id() && target) target->tryHandle(this, FXSEL(SEL_DESTROY, 0), nullptr);
  FXToolBar::destroy();
}

bool FXKExplorerToolbar::isSeparator(FXWindow* child) { return dynamic_cast<FXVerticalSeparator*>(child) != nullptr; }

// The width that each shown child except separators gets, so the buttons of a bar look alike;
// hiding the widest one narrows the others.
FXint FXKExplorerToolbar::uniformWidth() {
  FXint widest = 0;
  for (FXWindow* child = getFirst(); child; child = child->getNext())
    if (child->shown() && !isSeparator(child)) widest = std::max(widest, child->getDefaultWidth());
  return widest;
}

FXint FXKExplorerToolbar::getDefaultWidth() {
  const FXint uniform = uniformWidth();
  FXint w = padleft + padright + 2 * border;
  // One spacing is added after each shown child, the last included, just as layout() steps.
  // Buttons of 40 and 60 with a separator of 6, spacing 2 and side pads of 3 give 60 + 60 + 6 + 6
  // + 6 = 138.
  for (FXWindow* child = getFirst(); child; child = child->getNext())
    if (child->shown()) w += (isSeparator(child) ? child->getDefaultWidth() : uniform) + hspacing;
  return w;
}

FXint FXKExplorerToolbar::getDefaultHeight() {
  FXint tallest = 0;
  for (FXWindow* child = getFirst(); child; child = child->getNext())
    if (child->shown()) tallest = std::max(tallest, child->getDefaultHeight());
  return tallest + padtop + padbottom + 2 * border;
}

void FXKExplorerToolbar::layout() {
  const FXint uniform = uniformWidth();
  const FXint top = border + padtop;
  const FXint inner_height = std::max(0, height - padtop - padbottom - 2 * border);
  FXint x = border + padleft;
  for (FXWindow* child = getFirst(); child; child = child->getNext()) {
    if (!child->shown()) continue;
    const FXint w = isSeparator(child) ? child->getDefaultWidth() : uniform;
    child->position(x, top, w, inner_height);
    x += w + hspacing;
  }
  flags &= ~FLAG_DIRTY;
}

long FXKExplorerToolbar::onRightBtnPress(FXObject* sender, FXSelector sel, void* ptr) {
  return getParent() ? getParent()->handle(sender, sel, ptr) : 0;
}

long FXKExplorerToolbar::onBrowserChanged(FXObject*, FXSelector sel, void* ptr) {
  // Passes the notice with its data to the direct children; a button keeps it in pending_ until
  // its next update.
  for (FXWindow* child = getFirst(); child; child = child->getNext()) child->handle(this, sel, ptr);
  return 0;
}

long FXKExplorerToolbar::onCmdQueryTitle(FXObject*, FXSelector, void* ptr) {
  // The caller owns the string that ptr points to.
  if (ptr) *static_cast<FXString*>(ptr) = title_;
  return 1;
}

// ---- tool-bar button

FXDEFMAP(FXKExplorerButton) FXKExplorerButtonMap[] = {
    FXMAPFUNC(SEL_RIGHTBUTTONPRESS, 0, FXKExplorerButton::onRightBtnPress),
    FXMAPFUNC(SEL_PAINT, 0, FXKExplorerButton::onPaint),
    FXMAPFUNC(SEL_UPDATE, 0, FXKExplorerButton::onUpdate),
    FXMAPFUNC(SEL_CHANGED, FXKDocument::ID_BROWSER, FXKExplorerButton::onBrowserChanged),
};
FXIMPLEMENT(FXKExplorerButton, FXKButton, FXKExplorerButtonMap, ARRAYNUMBER(FXKExplorerButtonMap))

FXKExplorerButton::FXKExplorerButton(FXComposite* container, const FXString& caption, FXIcon* small_icon,
                                     FXIcon* medium_icon, FXIcon* large_icon, FXObject* receiver,
                                     FXSelector selector, FXuint opts)
    : FXKButton(container, FXString::null, medium_icon, receiver, selector, opts, 0, 0, 0, 0, 6, 6, 6, 6),
      icons_{small_icon, medium_icon, large_icon},
      caption_(caption) {
  flags |= FLAG_REFRESH_ON_NOTICE;
  applyStyle();
}

void FXKExplorerButton::refresh(uint32_t mask) {
  // The target sets the button's state first, then the style is applied if the mask asks for it.
  if (target) target->tryHandle(this, FXSEL(SEL_UPDATE, message), nullptr);
  if (mask & CHANGE_TOOLBAR_STYLE) applyStyle();
}

long FXKExplorerButton::onUpdate(FXObject* sender, FXSelector sel, void* ptr) {
  // With the flag set, the target is not asked on every update round but only when a notice has
  // come in. Without it the button updates as the base class does.
  if (!(flags & FLAG_REFRESH_ON_NOTICE)) return FXKButton::onUpdate(sender, sel, ptr);
  if (const uint32_t mask = pending_.take(this)) refresh(mask);
  return 1;
}

long FXKExplorerButton::onBrowserChanged(FXObject*, FXSelector, void* ptr) {
  pending_.add(ptr);
  return 0;
}

void FXKExplorerButton::applyStyle() {
  FXKExplorerToolbarPanel* panel = nullptr;
  // The button may sit at any depth below the panel; outside one it takes the medium style.
  for (FXWindow* w = getParent(); w && !panel; w = w->getParent()) panel = dynamic_cast<FXKExplorerToolbarPanel*>(w);
  const FXuint style = panel ? panel->style() : FXuint(FXKExplorerToolbarPanel::STYLE_MEDIUM);
  const FXuint size = style & FXKExplorerToolbarPanel::STYLE_SIZE;
  // Any size past medium, as a settings file may hold, takes the large pictures.
  const int index = size == FXKExplorerToolbarPanel::STYLE_SMALL    ? 0
                    : size == FXKExplorerToolbarPanel::STYLE_MEDIUM ? 1
                                                                    : 2;
  FXIcon* picture = icons_[index];
  // Creating the button makes only the icon it holds at that time. A picture swapped in later
  // needs its own create(), but not before the button itself has a window.
  if (picture && id() && !picture->id()) picture->create();
  setIcon(picture);
  // Without a picture the side is taken as 16, 24 or 32 by index, so the pads still follow the
  // chosen size.
  const FXint side = picture ? picture->getWidth() : 16 + 8 * index;
  if (style & FXKExplorerToolbarPanel::STYLE_TEXT_LABELS) {
    // The two side pads of 2 are the 4 taken off the maximum width when the label is wrapped.
    setPadLeft(2);
    setPadRight(2);
    setPadTop(2);
    setPadBottom(2);
    // The label wraps at spaces so the button stays within its maximum width.
    setText(wrapToWidth(font, caption_.section('\t', 0), kMaximumWidth - 4 - 2 * border));
  } else {
    // A quarter of the picture's side: 4 for 16 pixels, 6 for 24 and 8 for 32.
    const FXint pad = side / 4;
    setPadLeft(pad);
    setPadRight(pad);
    setPadTop(pad);
    setPadBottom(pad);
    setText(FXString::null);
  }
  setTipText(caption_.section('\t', 2));
  recalc();
}

// The cap holds also for a label with a single word too long to wrap.
FXint FXKExplorerButton::getDefaultWidth() { return std::min(FXButton::getDefaultWidth(), kMaximumWidth); }

long FXKExplorerButton::onRightBtnPress(FXObject* sender, FXSelector sel, void* ptr) {
  // The toolkit button would ignore it; the panel's menu opens instead, at the pointer.
  return getParent() ? getParent()->handle(sender, sel, ptr) : 0;
}

long FXKExplorerButton::onPaint(FXObject* sender, FXSelector sel, void* ptr) {
  // Only a disabled button under the classic paint is drawn here; the rest goes to the base class.
  if (fxdrawhook == &FXKPainted::drawThemed || isEnabled()) return FXKButton::onPaint(sender, sel, ptr);
  FXDCWindow dc(this, static_cast<FXEvent*>(ptr));
  dc.setForeground(backColor);
  dc.fillRectangle(0, 0, width, height);
  if (!(options & BUTTON_TOOLBAR)) drawFrame(dc, 0, 0, width, height);
  drawContent(dc);
  return 1;
}

// Asks with the present icon and back colour each time, since applyStyle() may have swapped the
// icon.
FXIcon* FXKExplorerButton::disabledPicture() { return greyed_.of(icon, backColor); }
