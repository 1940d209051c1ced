/*
 * Lets the theme paint a scroll bar, with the toolkit's painting as the fallback, and puts such
 * bars in the place of the two a scroll area made. The part held down is read from the toolkit's
 * own mode, so no press state is kept here.
 */
#include "gui/widgets/scroll_bar.h"

#include "gui/theme/themed_controls.h"

using namespace FX;

FXDEFMAP(FXKScrollBar) FXKScrollBarMap[] = {
    FXMAPFUNC(SEL_PAINT, 0, FXKScrollBar::onPaint),
    FXMAPFUNC(SEL_ENTER, 0, FXKScrollBar::onEnterLeave),
    FXMAPFUNC(SEL_LEAVE, 0, FXKScrollBar::onEnterLeave),
};
FXIMPLEMENT(FXKScrollBar, FXScrollBar, FXKScrollBarMap, ARRAYNUMBER(FXKScrollBarMap))

FXKScrollBar::FXKScrollBar(FXComposite* container, FXObject* receiver, FXSelector selector, FXuint opts)
    : FXScrollBar(container, receiver, selector, opts) {}

FXuint FXKScrollBar::pressedParts() const {
  switch (mode) {
    case MODE_INC:
      return FXThemeXP::PART_INCREMENT;
    case MODE_DEC:
      return FXThemeXP::PART_DECREMENT;
    case MODE_PAGE_INC:
      return FXThemeXP::PART_AFTER_THUMB;
    case MODE_PAGE_DEC:
      return FXThemeXP::PART_BEFORE_THUMB;
    case MODE_DRAG:
    case MODE_FINE_DRAG:
      return FXThemeXP::PART_THUMB;
    default:
      return 0;
  }
}

long FXKScrollBar::onPaint(FXObject* sender, FXSelector sel, void* ptr) {
  if (paintedByTheme(this, ptr, [&](FXTheme& theme, FXDCWindow& dc) {
        return theme.drawScrollbar(dc, this, pressedParts(), thumbsize, thumbpos);
      }))
    return 1;
  return FXScrollBar::onPaint(sender, sel, ptr);
}

long FXKScrollBar::onEnterLeave(FXObject* sender, FXSelector sel, void* ptr) {
  // The toolkit handles the event first, so the repaint follows its change of state.
  const long answer = toolkitEnterOrLeave<FXScrollBar>(this, sender, sel, ptr);
  repaintForHotTracking(this);
  return answer;
}

void useThemedScrollBars(FXScrollArea* area, FXScrollBar*& horizontal, FXScrollBar*& vertical) {
  // The loop goes over the addresses of the caller's pointers, so the area's own members are the
  // ones replaced.
  for (FXScrollBar** bar : {&horizontal, &vertical}) {
    FXScrollBar* old = *bar;
    // The area hears from ours as it did from its own.
    *bar = new FXKScrollBar(area, old->getTarget(), old->getSelector(), old->getScrollBarStyle());
    (*bar)->reparent(area, old);
    // Deleted last: its target, selector, style and place among the children are needed above.
    delete old;
  }
}
