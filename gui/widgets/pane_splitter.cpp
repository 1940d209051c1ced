#include "gui/widgets/pane_splitter.h"

#include <algorithm>
#include <utility>

using namespace FX;

FXDEFMAP(FXKPaneSplitter) FXKPaneSplitterMap[] = {
    FXMAPFUNC(SEL_MOTION, 0, FXKPaneSplitter::onDrag),
    FXMAPFUNC(SEL_LEFTBUTTONRELEASE, 0, FXKPaneSplitter::onDrag),
};
FXIMPLEMENT(FXKPaneSplitter, FXSplitter, FXKPaneSplitterMap, ARRAYNUMBER(FXKPaneSplitterMap))

FXKPaneSplitter::FXKPaneSplitter(FXComposite* parent_window, FXuint opts) : FXSplitter(parent_window, opts) {}

namespace {

// The first and last shown panes, when they are two.
std::pair<FXWindow*, FXWindow*> outerPanes(const FXComposite* splitter) {
  FXWindow* first = splitter->getFirst();
  while (first && !first->shown()) first = first->getNext();
  FXWindow* last = splitter->getLast();
  while (last && !last->shown()) last = last->getPrev();
  if (first == last) return {nullptr, nullptr};
  return {first, last};
}

// The window and every window around it up to `top` are shown.
bool shownIn(const FXWindow* window, const FXWindow* top) {
  for (; window && window != top; window = window->getParent())
    if (!window->shown()) return false;
  return window == top;
}

}  // namespace

FXWindow* FXKPaneSplitter::keptPane() const {
  auto [head, tail] = outerPanes(this);
  return (options & SPLITTER_REVERSED) ? tail : head;
}

FXint FXKPaneSplitter::wholeSize(FXWindow* whole, FXint span, bool least) const {
  if (!whole || !shownIn(whole, this)) return 0;
  if (vertical()) return whole->getHeightForWidth(span);
  return least ? whole->getWidthForHeight(span) : whole->getDefaultWidth();
}

void FXKPaneSplitter::layout() {
  if (auto [head, tail] = outerPanes(this); head) {
    FXWindow* pane = (options & SPLITTER_REVERSED) ? tail : head;
    // A size other than the one last given was set from outside: a kept size loaded, or none yet
    // (the toolkit then takes the default). Its whole window had the size it has at the pane's own
    // width or height across at that time.
    FXint now = along(pane), now_across = vertical() ? pane->getWidth() : pane->getHeight();
    if (pane->getWidth() <= 1 && pane->getHeight() <= 1) {
      now = vertical() ? pane->getHeightForWidth(across()) : pane->getDefaultWidth();
      now_across = across();
    }
    if (now != given_) wanted_ = std::max(0, now - wholeSize(kept_whole_, now_across, false));
    FXint others = getBarSize();
    for (FXWindow* c = head->getNext(); c != tail; c = c->getNext())
      if (c->shown()) others += along(c) + getBarSize();
    const FXint room = (vertical() ? height : width) - others;
    const FXint follow = wholeSize(kept_whole_, across(), false);
    const FXint want = wanted_ + follow;
    const FXint other_soft = other_least_ + wholeSize(other_whole_, across(), false);
    const FXint other_hard = wholeSize(other_whole_, across(), true);
    // A pane the person made smaller than its least stays as small.
    FXint given = std::max(std::min(want, room - other_soft), std::min(want, kept_least_ + follow));
    given = std::max(std::min(given, room - other_hard), follow);
    // The toolkit's layout takes a size under 2 as "none yet".
    given_ = std::max(given, 2);
    if (vertical())
      pane->setHeight(given_);
    else
      pane->setWidth(given_);
  }
  FXSplitter::layout();
}

FXint FXKPaneSplitter::wantedSize() {
  if (wanted_ < 0) return -1;
  return wanted_ + wholeSize(kept_whole_, across(), false);
}

long FXKPaneSplitter::onDrag(FXObject* sender, FXSelector sel, void* ptr) {
  const long handled = FXSELTYPE(sel) == SEL_MOTION ? FXSplitter::onMotion(sender, sel, ptr)
                                                   : FXSplitter::onLeftBtnRelease(sender, sel, ptr);
  // The toolkit moved the panes itself: held to the room there is, what the person sees is the
  // size they chose. A drag the room held back entirely changes nothing, so the size remembered
  // stays.
  if (FXWindow* pane = keptPane(); pane && along(pane) != given_) {
    const FXint before = given_, remembered = wanted_;
    layout();
    wanted_ = given_ != before ? given_ - wholeSize(kept_whole_, across(), false) : remembered;
  }
  return handled;
}
