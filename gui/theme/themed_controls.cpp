/*
 * Draws the toolkit's check, radio, menu title, progress and slider widgets through the current
 * theme and falls back to the base class's own paint when the theme declines. Each onPaint passes
 * a small draw function to paintedByTheme, whose bool answer decides between the two. Input
 * handlers run the toolkit's handling first, so that its state is up to date, and then ask for a
 * repaint through repaintForHotTracking. The box buttons also replace the size calculations, since
 * the theme's box may differ from the toolkit's; boxSize feeds both the default sizes and the
 * layout, which keeps them in agreement.
 */
#include "gui/theme/themed_controls.h"

using namespace FX;

// The draw function runs before this returns, so callers may capture locals and the event by
// reference. The device context is closed on return, which lets the toolkit's paint open its own
// after a false.
bool paintedByTheme(FXWindow* window, void* event, const std::function<bool(FXTheme&, FXDCWindow&)>& draw) {
  FXTheme* theme = currentTheme();
  // A theme alone is not enough: the themed paint counts as on only while the draw hook is
  // drawThemed.
  if (!theme || fxdrawhook != &FXKPainted::drawThemed) return false;
  FXDCWindow dc(window, static_cast<FXEvent*>(event));
  return draw(*theme, dc);
}

// update() only marks the window, and the paint follows later as SEL_PAINT, so call this after the
// state it shows has changed.
void repaintForHotTracking(FXWindow* window) {
  FXTheme* theme = currentTheme();
  if (theme && theme->hotTracking(0)) window->update();
}

// ---- check and radio buttons

template <class Toolkit>
FXint FXKBoxButton<Toolkit>::boxSize() {
  // Starts at 0 so that a theme which answers true but gives no positive size still ends at 13.
  FXint size = 0;
  FXTheme* theme = currentTheme();
  return theme && theme->getCheckSize(size, kCheck) && size > 0 ? size : 13;
}

// Beside the box the label adds its width and a gap of 4: a 50 pixel label and a 16 pixel box need
// 70. Stacked, the wider one counts, here 50. Padding and both borders come on top.
template <class Toolkit>
FXint FXKBoxButton<Toolkit>::getDefaultWidth() {
  const FXint box = boxSize();
  FXint tw = 0, gap = 0;
  if (!this->label.empty()) {
    tw = this->labelWidth(this->label);
    gap = 4;
  }
  const FXint w = (this->options & (ICON_AFTER_TEXT | ICON_BEFORE_TEXT)) ? tw + box + gap : FXMAX(tw, box);
  return this->padleft + this->padright + w + (this->border << 1);
}

// The mirror of the width: a 14 pixel label and a 16 pixel box need 30 when stacked and 16 side by
// side. No gap is added between stacked parts.
template <class Toolkit>
FXint FXKBoxButton<Toolkit>::getDefaultHeight() {
  const FXint box = boxSize();
  const FXint th = this->label.empty() ? 0 : this->labelHeight(this->label);
  const FXint h = (this->options & (ICON_ABOVE_TEXT | ICON_BELOW_TEXT)) ? th + box : FXMAX(th, box);
  return this->padtop + this->padbottom + h + (this->border << 1);
}

// Works out both rectangles in one pass from the present size, label and options. Nothing is
// cached, so a resize or a new text needs no invalidation here.
template <class Toolkit>
void FXKBoxButton<Toolkit>::layoutParts(FXRectangle& box, FXRectangle& text) {
  const FXint side = boxSize();
  FXint tw = 0, th = 0, tx = 0, ty = 0, ix = 0, iy = 0;
  if (!this->label.empty()) {
    tw = this->labelWidth(this->label);
    th = this->labelHeight(this->label);
  }
  // The label's own justification rules place a box of the theme's size where they place an icon.
  this->just_x(tx, ix, tw, side);
  this->just_y(ty, iy, th, side);
  // FXRectangle holds FXshort values, hence the casts; coordinates must fit in 16 bits.
  box = FXRectangle(static_cast<FXshort>(ix), static_cast<FXshort>(iy), static_cast<FXshort>(side),
                    static_cast<FXshort>(side));
  text = FXRectangle(static_cast<FXshort>(tx), static_cast<FXshort>(ty), static_cast<FXshort>(tw),
                     static_cast<FXshort>(th));
}

template <class Toolkit>
FXRectangle FXKBoxButton<Toolkit>::boxRectangle() {
  FXRectangle box, text;
  layoutParts(box, text);
  return box;
}

template <class Toolkit>
FXRectangle FXKBoxButton<Toolkit>::labelRectangle() {
  FXRectangle box, text;
  layoutParts(box, text);
  return text;
}

// Measures the label just as layoutParts does, so the corner of labelRectangle is the right (x, y)
// to pass.
template <class Toolkit>
void FXKBoxButton<Toolkit>::drawLabelText(FXDCWindow& dc, FXint x, FXint y) {
  this->drawLabel(dc, this->label, this->hotoff, x, y, this->labelWidth(this->label), this->labelHeight(this->label));
}

template <class Toolkit>
long FXKBoxButton<Toolkit>::onPaint(FXObject* sender, FXSelector sel, void* ptr) {
  if (paintedByTheme(this, ptr,
                     [&](FXTheme& theme, FXDCWindow& dc) { return theme.drawCheck(dc, this, kCheck, this->getCheck()); }))
    return 1;
  return Toolkit::onPaint(sender, sel, ptr);
}

template <class Toolkit>
long FXKBoxButton<Toolkit>::onEnterLeave(FXObject* sender, FXSelector sel, void* ptr) {
  const long answer = toolkitEnterOrLeave<Toolkit>(this, sender, sel, ptr);
  repaintForHotTracking(this);
  return answer;
}

// Serves two messages. Whatever is not a left button release goes to onKeyRelease, so the message
// map must route nothing else here.
template <class Toolkit>
long FXKBoxButton<Toolkit>::onRelease(FXObject* sender, FXSelector sel, void* ptr) {
  const long answer = FXSELTYPE(sel) == SEL_LEFTBUTTONRELEASE ? Toolkit::onLeftBtnRelease(sender, sel, ptr)
                                                               : Toolkit::onKeyRelease(sender, sel, ptr);
  // The box leaves its pressed look, which the toolkit does not repaint for.
  repaintForHotTracking(this);
  return answer;
}

// The template bodies live in this file and the header declares these instances extern. Another
// Toolkit class needs its own line here, or its users fail to link.
template class FXKBoxButton<FXCheckButton>;
template class FXKBoxButton<FXRadioButton>;

FXDEFMAP(FXKCheckButton) FXKCheckButtonMap[] = {FXK_BOX_BUTTON_MAP(FXKCheckButton)};
// Names FXCheckButton as the base because the template between them has no metaclass; messages not
// in this map are looked up there.
FXIMPLEMENT(FXKCheckButton, FXCheckButton, FXKCheckButtonMap, ARRAYNUMBER(FXKCheckButtonMap))

FXKCheckButton::FXKCheckButton(FXComposite* container, const FXString& text, FXObject* receiver, FXSelector selector,
                               FXuint opts, FXint x, FXint y, FXint w, FXint h, FXint pl, FXint pr, FXint pt, FXint pb)
    : FXKBoxButton(container, text, receiver, selector, opts, x, y, w, h, pl, pr, pt, pb) {}

// ---- menu title

FXDEFMAP(FXKMenuTitle) FXKMenuTitleMap[] = {
    FXMAPFUNC(SEL_PAINT, 0, FXKMenuTitle::onPaint),
};
FXIMPLEMENT(FXKMenuTitle, FXMenuTitle, FXKMenuTitleMap, ARRAYNUMBER(FXKMenuTitleMap))

FXKMenuTitle::FXKMenuTitle(FXComposite* container, const FXString& text, FXIcon* picture, FXPopup* menu, FXuint opts)
    : FXMenuTitle(container, text, picture, menu, opts) {}

long FXKMenuTitle::onPaint(FXObject* sender, FXSelector sel, void* ptr) {
  const FXRectangle& rect = static_cast<FXEvent*>(ptr)->rect;
  if (paintedByTheme(this, ptr, [&](FXTheme& theme, FXDCWindow& dc) { return theme.drawMenuTitle(dc, this, rect); }))
    return 1;
  return FXMenuTitle::onPaint(sender, sel, ptr);
}

// ---- progress bar

FXDEFMAP(FXKProgressBar) FXKProgressBarMap[] = {
    FXMAPFUNC(SEL_PAINT, 0, FXKProgressBar::onPaint),
};
FXIMPLEMENT(FXKProgressBar, FXProgressBar, FXKProgressBarMap, ARRAYNUMBER(FXKProgressBarMap))

FXKProgressBar::FXKProgressBar(FXComposite* container, FXObject* receiver, FXSelector selector, FXuint opts, FXint x,
                               FXint y, FXint w, FXint h, FXint pl, FXint pr, FXint pt, FXint pb)
    : FXProgressBar(container, receiver, selector, opts, x, y, w, h, pl, pr, pt, pb) {}

// Tests the same switches as onPaint, without opening a device context. Keep the two in step, or
// values would be changed on one path and painted on the other.
bool FXKProgressBar::themeDraws() const {
  return currentTheme() && fxdrawhook == &FXKPainted::drawThemed && !(options & PROGRESSBAR_PERCENTAGE);
}

// With a total of 100 and a progress of 40, a value of 130 becomes 100 and the theme is asked to
// update from 40 to 100.
void FXKProgressBar::setProgress(FXuint value) {
  if (value > total) value = total;
  if (value == progress) return;
  // The theme answers false where it does not draw the bar, and the toolkit repaints it whole.
  if (themeDraws() && currentTheme()->updateProgress(this, value, progress)) {
    // Stored only after the theme has answered true; on false the toolkit's setProgress must still
    // find the old value to see a change.
    progress = value;
    return;
  }
  FXProgressBar::setProgress(value);
}

void FXKProgressBar::setTotal(FXuint value) {
  if (!themeDraws()) {
    FXProgressBar::setTotal(value);
    return;
  }
  if (value == total) return;
  // The filled share depends on the total (50 is half of 100 but a quarter of 200), so the whole
  // bar is marked for repaint.
  total = value;
  update();
}

long FXKProgressBar::onPaint(FXObject* sender, FXSelector sel, void* ptr) {
  if (!(options & PROGRESSBAR_PERCENTAGE) &&
      paintedByTheme(this, ptr, [&](FXTheme& theme, FXDCWindow& dc) { return theme.drawProgressBar(dc, this); }))
    return 1;
  return FXProgressBar::onPaint(sender, sel, ptr);
}

// ---- slider

FXDEFMAP(FXKSlider) FXKSliderMap[] = {
    FXMAPFUNC(SEL_PAINT, 0, FXKSlider::onPaint),
    FXMAPFUNC(SEL_ENTER, 0, FXKSlider::onHover),
    FXMAPFUNC(SEL_LEAVE, 0, FXKSlider::onHover),
    FXMAPFUNC(SEL_FOCUSIN, 0, FXKSlider::onHover),
    FXMAPFUNC(SEL_FOCUSOUT, 0, FXKSlider::onHover),
};
FXIMPLEMENT(FXKSlider, FXSlider, FXKSliderMap, ARRAYNUMBER(FXKSliderMap))

FXKSlider::FXKSlider(FXComposite* container, FXObject* receiver, FXSelector selector, FXuint opts, FXint x, FXint y,
                     FXint w, FXint h, FXint pl, FXint pr, FXint pt, FXint pb)
    : FXSlider(container, receiver, selector, opts, x, y, w, h, pl, pr, pt, pb) {}

// The ticks span the inside of the border and padding: a width of 200 with a border of 2 and no
// padding gives x = 2 and w = 196. Both options may be set, which draws two rows.
void FXKSlider::drawTicks(FXDCWindow& dc) {
  constexpr FXint kTickSize = 4;
  const FXint x = border + padleft, w = width - (border << 1) - padleft - padright;
  if (options & SLIDER_TICKS_TOP) drawHorzTicks(dc, x, border + padtop, w, kTickSize);
  if (options & SLIDER_TICKS_BOTTOM) drawHorzTicks(dc, x, height - border - padbottom - kTickSize, w, kTickSize);
}

long FXKSlider::onPaint(FXObject* sender, FXSelector sel, void* ptr) {
  const FXRectangle& rect = static_cast<FXEvent*>(ptr)->rect;
  if (paintedByTheme(this, ptr, [&](FXTheme& theme, FXDCWindow& dc) { return theme.drawSlider(dc, rect, this); }))
    return 1;
  return FXSlider::onPaint(sender, sel, ptr);
}

// Takes four messages in one handler. The default branch stands for SEL_FOCUSOUT, so a further
// message in the map needs its own case.
long FXKSlider::onHover(FXObject* sender, FXSelector sel, void* ptr) {
  long answer = 0;
  switch (FXSELTYPE(sel)) {
    case SEL_ENTER:
      answer = FXSlider::onEnter(sender, sel, ptr);
      break;
    case SEL_LEAVE:
      answer = FXSlider::onLeave(sender, sel, ptr);
      break;
    case SEL_FOCUSIN:
      answer = FXSlider::onFocusIn(sender, sel, ptr);
      break;
    default:
      answer = FXSlider::onFocusOut(sender, sel, ptr);
      break;
  }
  // The head shows the pointer over the slider and the focus.
  repaintForHotTracking(this);
  return answer;
}
