#include "gui/pane_splitter.h"

#include <algorithm>
#include <utility>

using namespace FX;

FXDEFMAP(FXKPaneSplitter) FXKPaneSplitterMap[] = {
    FXMAPFUNC(SEL_MOTION, 0, FXKPaneSplitter::onDrag),
    FXMAPFUNC(SEL_LEFTBUTTONRELEASE, 0, FXKPaneSplitter::onDrag),
};
FXIMPLEMENT(FXKPaneSplitter, FXSplitter, FXKPaneSplitterMap, ARRAYNUMBER(FXKPaneSplitterMap))

FXKPaneSplitter::FXKPaneSplitter(FXComposite* parent_window, FXint least, FXuint opts)
    : FXSplitter(parent_window, opts & ~(SPLITTER_VERTICAL | SPLITTER_REVERSED)), least_(least) {}

namespace {

// The first and last shown panes, when they are two.
std::pair<FXWindow*, FXWindow*> outerPanes(FXComposite* splitter) {
  FXWindow* first = splitter->getFirst();
  while (first && !first->shown()) first = first->getNext();
  FXWindow* last = splitter->getLast();
  while (last && !last->shown()) last = last->getPrev();
  if (first == last) return {nullptr, nullptr};
  return {first, last};
}

}  // namespace

void FXKPaneSplitter::layout() {
  if (auto [pane, last_pane] = outerPanes(this); pane) {
    // A width other than the one last given was set from outside: a kept width loaded, or none yet
    // (the toolkit then takes the default).
    FXint w = pane->getWidth();
    if (w <= 1 && pane->getHeight() <= 1) w = pane->getDefaultWidth();
    if (w != given_) wanted_ = w;
    FXint others = getBarSize();
    for (FXWindow* c = pane->getNext(); c != last_pane; c = c->getNext())
      if (c->shown()) others += c->getWidth() + getBarSize();
    const FXint need = kept_ && kept_->shown() ? kept_->getDefaultWidth() : 0;
    // A pane the person made narrower than the least stays as narrow.
    given_ = std::max(std::min(wanted_, width - others - need), std::min(wanted_, least_));
    // The toolkit's layout takes a width under 2 as "none yet".
    given_ = std::max(given_, 2);
    pane->setWidth(given_);
  }
  FXSplitter::layout();
}

long FXKPaneSplitter::onDrag(FXObject* sender, FXSelector sel, void* ptr) {
  const long handled = FXSELTYPE(sel) == SEL_MOTION ? FXSplitter::onMotion(sender, sel, ptr)
                                                   : FXSplitter::onLeftBtnRelease(sender, sel, ptr);
  // The toolkit moved the panes itself: held to the room there is, what the person sees is the
  // width they chose. A drag the room held back entirely changes nothing, so the width remembered
  // stays.
  if (FXWindow* pane = outerPanes(this).first; pane && pane->getWidth() != given_) {
    const FXint before = given_, remembered = wanted_;
    layout();
    wanted_ = given_ != before ? given_ : remembered;
  }
  return handled;
}
