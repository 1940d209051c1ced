/*
 * Shows the items of a browser as a two-level tree, groups under root and items inside the groups,
 * and keeps it in step with the browser's notices. A change notice reaches onBrowserChanged, which
 * gathers its bits and calls refresh once the window exists; refresh rebuilds the tree through
 * populate, addItem and sortItems, or only moves the current item. Selection and marks are not
 * stored here but asked of the browser. Mouse input goes the other way, as a clone of the clicked
 * item handed to the browser. The pointer current refers into the tree, so it must be reset
 * whenever the items are deleted.
 */
#include "gui/views/browser_view.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <vector>

#include "gui/widgets/popup_pane.h"

using namespace FX;

FXIMPLEMENT(FXKBrowserViewItem, FXKTerminal, nullptr, 0)
FXIMPLEMENT(FXKBrowserViewGroup, FXKContainer, nullptr, 0)

FXKBrowserView* FXKBrowserViewItem::view() const { return dynamic_cast<FXKBrowserView*>(getWindow()); }

FXKBrowserViewGroup::FXKBrowserViewGroup(FXKBrowserView* view, int32_t k) : FXKContainer(view), key(k) {}

// ---- iterator

FXKBrowserView::Iterator::Iterator(FXKContainer* top, bool atEnd) : end(atEnd), root(top) {
  // An end iterator leaves group and item unset, so they may be read only while end is false.
  if (end) return;
  group = root->children().begin();
  // A first group without items counts as the end, so callers can dereference whatever is not
  // atEnd().
  if (group == root->children().end() || static_cast<FXKContainer*>(*group)->children().empty()) {
    end = true;
    return;
  }
  item = static_cast<FXKContainer*>(*group)->children().begin();
}

// End iterators are equal to each other whatever their positions hold; the positions are compared
// only when both sides are valid.
bool FXKBrowserView::Iterator::operator==(const Iterator& o) const {
  if (end || o.end) return end == o.end;
  return group == o.group && item == o.item;
}

// Walks group by group: with groups of two and one items it gives the two, then the one, then the
// end. At the end it stays there.
FXKBrowserView::Iterator& FXKBrowserView::Iterator::operator++() {
  if (end) return *this;
  auto& items = static_cast<FXKContainer*>(*group)->children();
  if (++item != items.end()) return *this;
  if (++group == root->children().end() || static_cast<FXKContainer*>(*group)->children().empty()) {
    end = true;
    return *this;
  }
  item = static_cast<FXKContainer*>(*group)->children().begin();
  return *this;
}

// From the end it steps to the last item of the last group, which is how lastItem works. Before
// the first item there is nothing, so stepping back from there gives the end too.
FXKBrowserView::Iterator& FXKBrowserView::Iterator::operator--() {
  auto& groups = root->children();
  if (end) {
    if (groups.empty()) return *this;
    group = std::prev(groups.end());
    auto& items = static_cast<FXKContainer*>(*group)->children();
    if (items.empty()) return *this;
    item = std::prev(items.end());
    end = false;
    return *this;
  }
  auto& items = static_cast<FXKContainer*>(*group)->children();
  if (item != items.begin()) {
    --item;
    return *this;
  }
  // Groups without items are passed over on the way back, as they have no last item to stop at.
  while (group != groups.begin()) {
    --group;
    auto& previous = static_cast<FXKContainer*>(*group)->children();
    if (!previous.empty()) {
      item = std::prev(previous.end());
      return *this;
    }
  }
  end = true;
  return *this;
}

// ---- view

FXDEFMAP(FXKBrowserView) FXKBrowserViewMap[] = {
    FXMAPFUNC(SEL_FOCUSIN, 0, FXKBrowserView::onFocusIn),
    FXMAPFUNC(SEL_FOCUSOUT, 0, FXKBrowserView::onFocusOut),
    FXMAPFUNC(SEL_LEFTBUTTONPRESS, 0, FXKBrowserView::onLeftBtnPress),
    FXMAPFUNC(SEL_RIGHTBUTTONRELEASE, 0, FXKBrowserView::onRightBtnRelease),
    FXMAPFUNC(SEL_COMMAND, FXWindow::ID_QUERY_MENU, FXKBrowserView::onCmdContextMenu),
    FXMAPFUNC(SEL_CLICKED, 0, FXKBrowserView::onClicked),
    FXMAPFUNC(SEL_DOUBLECLICKED, 0, FXKBrowserView::onDoubleClicked),
    FXMAPFUNC(SEL_SELECTED, FXKDocument::ID_BROWSER, FXKBrowserView::onBrowserSelected),
    FXMAPFUNC(SEL_DESELECTED, FXKDocument::ID_BROWSER, FXKBrowserView::onBrowserSelected),
    FXMAPFUNC(SEL_CHANGED, FXKDocument::ID_BROWSER, FXKBrowserView::onBrowserChanged),
    FXMAPFUNC(SEL_QUERY_HELP, 0, FXKBrowserView::onQueryHelp),
};
FXIMPLEMENT(FXKBrowserView, FXKContainerWindow, FXKBrowserViewMap, ARRAYNUMBER(FXKBrowserViewMap))

FXKBrowserView::FXKBrowserView(FXComposite* parent_window, FXKBrowser* source, FXuint opts, FXint x, FXint y, FXint w,
                               FXint h)
    : FXKContainerWindow(parent_window, opts, x, y, w, h), browser(source) {
  flags |= FLAG_ENABLED | FLAG_SHOWN;
}

FXKBrowserView::~FXKBrowserView() {
  // A view deleted without destroy() must not stay among the browser's views.
  if (browser) browser->handle(this, FXSEL(SEL_DESTROY, 0), nullptr);
  // The last context menu outlives its popup, so it is freed here. The items are deleted while the
  // view they belong to still exists.
  delete contextMenu;
  root.deleteChildren();
  delete rootItem_;
}

// The window is created before the browser is told, so a change notice sent in answer can refresh
// at once instead of waiting in pendingMask. destroy() goes in the reverse order.
void FXKBrowserView::create() {
  FXKContainerWindow::create();
  if (browser) browser->handle(this, FXSEL(SEL_CREATE, 0), nullptr);
}

void FXKBrowserView::destroy() {
  if (browser) browser->handle(this, FXSEL(SEL_DESTROY, 0), nullptr);
  FXKContainerWindow::destroy();
}

// The base class settles the viewport first, because makeItemVisible measures against it. The
// first item is brought into view only when neither the view nor the browser has a current item.
void FXKBrowserView::layout() {
  FXKContainerWindow::layout();
  if (current) {
    makeItemVisible(current);
  } else if (browser && !browser->currentItem()) {
    Iterator head = firstItem();
    if (!head.atEnd()) makeItemVisible(*head);
  }
}

// Narrows the base lookup: a hit on a terminal that is not an item counts as a miss.
FXKTerminal* FXKBrowserView::terminalAt(FXint x, FXint y) {
  FXKTerminal* t = FXKContainerWindow::terminalAt(x, y);
  return t && t->isItem() ? t : nullptr;
}

void FXKBrowserView::clearItems() {
  root.deleteChildren();
  // It pointed at one of the items just deleted.
  current = nullptr;
}

bool FXKBrowserView::isItemEnabled(const FXKBrowserViewItem* item) const {
  return (options & VIEW_NO_CURSOR) || browser->isShown(item->item);
}

bool FXKBrowserView::fillContextMenu(FXMenuPane* menu, FXKBrowserViewItem* item, bool) {
  // Only what applies to the item: a context menu offers no greyed entries.
  return item ? browser->fillContextMenu(menu, true) : false;
}

// In a view of the current item's children, the current item itself is not shown as selected, even
// if the browser has it selected. An answer of 1 from compare() is taken as a match throughout
// this file.
bool FXKBrowserView::isItemSelected(const FXKBrowserViewItem* item) const {
  if ((options & VIEW_CHILDREN_OF_CURRENT) && browser->currentItem() &&
      browser->currentItem()->compare(item->item) == 1)
    return false;
  return browser->isSelected(item->item);
}

bool FXKBrowserView::isCurrentFocused(const FXKBrowserViewItem* item) const {
  return hasFocus() && item == current && !(options & VIEW_NO_CURSOR);
}

bool FXKBrowserView::isItemMarked(const FXKBrowserViewItem* item) const { return browser->isMarked(item->item); }

// Scrolls by the least amount that shows the item. In a viewport 100 high, an item at y 120 with
// height 20 ends at 140, so the position drops by 40; one at y -15 raises it by 15. The near edge
// is tested first, so an item that starts outside it is aligned there even when it is larger than
// the viewport.
void FXKBrowserView::makeItemVisible(FXKBrowserViewItem* item) {
  if (!item) return;
  FXPoint p(0, 0);
  item->toWindow(p);
  FXint px = pos_x, py = pos_y;
  const FXint vw = getViewportWidth(), vh = getViewportHeight();
  if (p.x < 0)
    px -= p.x;
  else if (p.x + item->w > vw)
    px -= p.x + item->w - vw;
  if (p.y < 0)
    py -= p.y;
  else if (p.y + item->h > vh)
    py -= p.y + item->h - vh;
  if (px != pos_x || py != pos_y) setPosition(px, py);
}

void FXKBrowserView::recalcItems(bool all) {
  recalc();
  if (all)
    for (FXKTerminal* g : root.children()) g->recalc();
}

FXKBrowserViewGroup* FXKBrowserView::createGroup(int32_t key, const FXKBrowserItem*) {
  return new FXKBrowserViewGroup(this, key);
}

FXKBrowserViewItem* FXKBrowserView::createItem(FXKBrowserViewGroup* group, FXKBrowserItem* item) {
  return new FXKBrowserViewItem(group, item);
}

// Groups are made on demand: the first item with a new key creates its group, and later ones join
// it. A null from createItem is passed on to the caller.
FXKBrowserViewItem* FXKBrowserView::addItem(FXKBrowserItem* item) {
  const int32_t key = groupKey(item);
  FXKBrowserViewGroup* group = nullptr;
  for (FXKTerminal* t : root.children()) {
    auto* g = static_cast<FXKBrowserViewGroup*>(t);
    if (g->key == key) {
      group = g;
      break;
    }
  }
  if (!group) group = createGroup(key, item);
  FXKBrowserViewItem* made = createItem(group, item);
  if (made) updateItem(made);
  recalc();
  return made;
}

// Reads one level of children and, when recursive, goes down into each child that has its own,
// even if acceptItem turned that child away. With no iterator or no accepted child at this level,
// createEmptyGroup is called for it.
void FXKBrowserView::populate(const FXKBrowserItem* from, bool recursive) {
  bool added = false;
  std::unique_ptr<FXKIterator::iterator> it(browser->makeIterator(from));
  if (it) {
    // The children are read first: filling a row may move the engine's selection, which the
    // iterator walks.
    std::vector<std::unique_ptr<FXKBrowserItem>> children;
    for (; it->valid(); it->next()) children.emplace_back(it->current()->clone());
    // Releases the iterator before the first row is added, for the reason above.
    it.reset();
    for (auto& child : children) {
      if (acceptItem(child.get())) {
        // The row gets its own clone, because the local list frees its copies on return and the
        // recursion below still needs the child.
        addItem(child->clone());
        added = true;
      }
      if (recursive && child->hasChildren()) populate(child.get(), true);
    }
  }
  if (!added) createEmptyGroup(from);
}

// The item is used again after activateItem, whose notices may rebuild the view. Pass a copy that
// outlives the call, as the mouse handlers do, and not the item of a row.
void FXKBrowserView::chooseItem(const FXKBrowserItem* item, FXuint state) {
  browser->activateItem(item, state, true);
  if ((options & VIEW_CHOOSE_SETS_ROOT) && item->hasChildren()) browser->setRootItem(item, true);
}

// Keeps its own clone of the root and answers whether it changed, which refresh uses to force a
// rebuild.
bool FXKBrowserView::setRoot(const FXKBrowserItem* item) {
  if (rootItem_ && rootItem_->compare(item) == 1) return false;
  delete rootItem_;
  rootItem_ = item->clone();
  return true;
}

// Has two independent parts: the first rebuilds the tree for a new root or the matching mask bits,
// the second follows the browser's current item. One call may do both, and the second then
// searches the new tree.
void FXKBrowserView::refresh(uint32_t mask) {
  const FXKBrowserItem* wanted = (options & VIEW_CHILDREN_OF_CURRENT) ? browser->currentItem() : browser->rootItem();
  const bool rootChanged = wanted && setRoot(wanted);
  if (wanted && (rootChanged || (mask & (0x1 | CHANGE_SELECTION)))) {
    clearItems();
    getApp()->beginWaitCursor();
    populate(rootItem_, isDeep());
    Iterator head = firstItem();
    // clearItems has dropped the old current item. This choice comes before the sort, which may
    // then move the item away from the front.
    if (!current && !head.atEnd()) current = *head;
    root.create();
    if (isSorted()) sortItems();
    getApp()->endWaitCursor();
    recalc();
  }
  if ((mask & CHANGE_CURRENT) && browser->currentItem()) {
    // Already the right item, so the view does not scroll again.
    if (current && current->item->compare(browser->currentItem()) == 1) return;
    // The old and the new current item both need a repaint, since the focus look depends on which
    // one is current.
    if (current) current->update();
    Iterator found = findItem(browser->currentItem());
    if (!found.atEnd()) {
      current = *found;
      makeItemVisible(current);
      current->update();
    }
  }
}

namespace {
// A stable merge sort of a terminal list by `before` (a strictly-before relation).
template <class Before>
void stableSort(std::list<FXKTerminal*>& list, Before before) {
  // std::stable_sort needs random access, which a list lacks, hence the detour through a vector.
  // Only pointers are reordered, so current stays valid.
  std::vector<FXKTerminal*> v(list.begin(), list.end());
  std::stable_sort(v.begin(), v.end(), before);
  list.assign(v.begin(), v.end());
}
}  // namespace

// Sorts the groups first and then the items within each group; an item never changes its group.
// Positions are stale after that, so everything is recalculated.
void FXKBrowserView::sortItems() {
  stableSort(root.children(), [this](FXKTerminal* a, FXKTerminal* b) {
    return compareGroups(static_cast<FXKBrowserViewGroup*>(a), static_cast<FXKBrowserViewGroup*>(b)) < 0;
  });
  for (FXKTerminal* g : root.children())
    stableSort(static_cast<FXKContainer*>(g)->children(), [this](FXKTerminal* a, FXKTerminal* b) {
      const int c = compareItems(static_cast<FXKBrowserViewItem*>(a), static_cast<FXKBrowserViewItem*>(b), sortColumn_);
      // Reduces c to -1 or 1 and compares it with the direction. With sortDirection_ at 1, a
      // smaller a (c = -1) goes first; at -1 a larger one does. Equal items answer false in both
      // directions, which the sort requires and which keeps their order.
      return c != 0 && (c < 0 ? -1 : 1) == -sortDirection_;
    });
  recalcItems(true);
}

FXKBrowserView::Iterator FXKBrowserView::firstItem() { return Iterator(&root, false); }

// Stays at the end when there is no item to step back to.
FXKBrowserView::Iterator FXKBrowserView::lastItem() {
  Iterator it = endItem();
  return --it;
}

FXKBrowserView::Iterator FXKBrowserView::findItem(const FXKBrowserItem* item) {
  for (Iterator it = firstItem(); !it.atEnd(); ++it)
    if ((*it)->item->compare(item) == 1) return it;
  return endItem();
}

FXKBrowserView::Iterator FXKBrowserView::findViewItem(const FXKBrowserViewItem* item) {
  for (Iterator it = firstItem(); !it.atEnd(); ++it)
    if (*it == item) return it;
  return endItem();
}

// Gives the end when no shown item follows, or when current is not in the tree. Without a current
// item it starts at the first one.
FXKBrowserView::Iterator FXKBrowserView::nextEnabled() {
  if (!current) return firstItem();
  Iterator it = findViewItem(current);
  if (it.atEnd()) return it;
  for (++it; !it.atEnd(); ++it)
    if (browser->isShown((*it)->item)) return it;
  return it;
}

FXKBrowserView::Iterator FXKBrowserView::previousEnabled() {
  if (!current) return lastItem();
  Iterator it = findViewItem(current);
  const Iterator head = firstItem();
  // Already at the first item, it answers that item instead of stepping off the front.
  if (it.atEnd() || it == head) return it;
  do {
    // The loop halts at the first item, because a further step would give the end, which must not
    // be dereferenced.
    --it;
  } while (it != head && !browser->isShown((*it)->item));
  return it;
}

FXKBrowserView::Iterator FXKBrowserView::nearestInDirection(int direction) {
  if (!current) return firstItem();
  FXRectangle search;
  current->getDirectedRect(search, direction);
  FXKTerminal* best = nullptr;
  // Both start at the largest value so that a first candidate can beat them; best and the two
  // measures are carried from one item to the next.
  FXint distance = INT_MAX, tie = INT_MAX;
  for (Iterator it = firstItem(); !it.atEnd(); ++it)
    if (*it != current) (*it)->rateCandidate(search, direction, best, distance, tie);
  return best ? findViewItem(static_cast<FXKBrowserViewItem*>(best)) : endItem();
}

// Walks the whole tree on each call, so keep the result rather than calling it in a loop.
size_t FXKBrowserView::itemCount() {
  size_t n = 0;
  for (Iterator it = firstItem(); !it.atEnd(); ++it) ++n;
  return n;
}

// ---- messages

long FXKBrowserView::onFocusIn(FXObject* sender, FXSelector sel, void* ptr) {
  // Without a current item there would be nothing to show the focus on, so the first one is taken.
  // The browser is not told.
  if (!current) {
    Iterator head = firstItem();
    if (!head.atEnd()) current = *head;
  }
  if (current) current->update();
  return FXKContainerWindow::onFocusIn(sender, sel, ptr);
}

long FXKBrowserView::onFocusOut(FXObject* sender, FXSelector sel, void* ptr) {
  if (current) current->update();
  return FXKContainerWindow::onFocusOut(sender, sel, ptr);
}

long FXKBrowserView::onLeftBtnPress(FXObject*, FXSelector, void* ptr) {
  auto* event = static_cast<FXEvent*>(ptr);
  getApp()->removeTimeout(this, ID_TIPTIMER);
  handle(this, FXSEL(SEL_FOCUS_SELF, 0), ptr);
  if (!isEnabled() || (options & VIEW_NO_CURSOR)) return 1;
  FXKBrowserViewItem* item = itemAt(event->win_x, event->win_y);
  if (!item) return 1;
  // The second press of a double click sends only this notice; the item is not chosen again.
  if (event->click_count == 2) return handle(this, FXSEL(SEL_DOUBLECLICKED, 0), item);
  // A nonzero answer means the click was dealt with and the item is not chosen. Without a target,
  // onClicked answers 0 and the choice goes ahead.
  if (handle(this, FXSEL(SEL_CLICKED, 0), item)) return 1;
  // The item may not survive the notices that follow: keep its browser item.
  std::unique_ptr<FXKBrowserItem> chosen(item->item->clone());
  if (browser->selectionMode() & 0x10) browser->toggleMark(chosen.get(), event->state, true);
  chooseItem(chosen.get(), event->state);
  return 1;
}

// Chooses the item under the pointer before asking for the menu, so that the menu is filled for
// the new selection. The request carries the event and looks the item up afresh, since choosing
// may have rebuilt the tree.
long FXKBrowserView::onRightBtnRelease(FXObject*, FXSelector, void* ptr) {
  auto* event = static_cast<FXEvent*>(ptr);
  getApp()->removeTimeout(this, ID_TIPTIMER);
  handle(this, FXSEL(SEL_FOCUS_SELF, 0), ptr);
  if (!isEnabled()) return 0;
  if (FXKBrowserViewItem* item = itemAt(event->win_x, event->win_y)) {
    std::unique_ptr<FXKBrowserItem> chosen(item->item->clone());
    if (browser->selectionMode() & 0x10) browser->toggleMark(chosen.get(), event->state, true);
    chooseItem(chosen.get(), event->state);
  }
  handle(this, FXSEL(SEL_COMMAND, FXWindow::ID_QUERY_MENU), ptr);
  return 0;
}

// With an event the menu belongs to the item under the pointer and opens there; with null it
// belongs to the current item and opens at its corner. The previous menu is deleted here, not when
// it closes.
long FXKBrowserView::onCmdContextMenu(FXObject*, FXSelector, void* ptr) {
  auto* event = static_cast<FXEvent*>(ptr);
  delete contextMenu;
  contextMenu = nullptr;
  FXKBrowserViewItem* item = event ? itemAt(event->win_x, event->win_y) : current;
  contextMenu = new FXKContextMenu(this);
  // A menu without entries is not popped up; it stays in contextMenu until the next request or the
  // destructor.
  if (!fillContextMenu(contextMenu, item, true) || !contextMenu->getFirst()) return 0;
  contextMenu->create();
  if (event) {
    contextMenu->popup(nullptr, event->root_x, event->root_y);
  } else {
    FXPoint p(0, 0);
    if (item) item->toWindow(p);
    FXint rx = 0, ry = 0;
    // popup takes screen coordinates, while toWindow gives the window's own.
    translateCoordinatesTo(rx, ry, getRoot(), p.x, p.y);
    contextMenu->popup(nullptr, rx, ry);
  }
  return 1;
}

long FXKBrowserView::onClicked(FXObject*, FXSelector, void* ptr) {
  return target ? target->handle(this, FXSEL(SEL_CLICKED, message), ptr) : 0;
}

long FXKBrowserView::onDoubleClicked(FXObject*, FXSelector, void* ptr) {
  return target ? target->handle(this, FXSEL(SEL_DOUBLECLICKED, message), ptr) : 1;
}

// Serves both selecting and deselecting: the item is only repainted, and its paint can ask the
// browser for the new state. Items not in this view are ignored.
long FXKBrowserView::onBrowserSelected(FXObject*, FXSelector, void* ptr) {
  const auto* item = static_cast<const FXKBrowserItem*>(ptr);
  if (!item) return 1;
  Iterator found = findItem(item);
  if (!found.atEnd()) (*found)->update();
  return 1;
}

// The pointer argument carries the change bits themselves and must not be dereferenced.
long FXKBrowserView::onBrowserChanged(FXObject*, FXSelector, void* ptr) {
  // Collected here and read at the next update pass, so a burst of notices re-reads once.
  pendingMask |= static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ptr));
  // Before create() there is no window, so the bits stay collected and are handled together with
  // the first notice after it.
  if (id()) {
    const uint32_t mask = pendingMask;
    // Cleared before refresh, so bits that arrive during it are not wiped out afterwards.
    pendingMask = 0;
    refresh(mask);
  }
  return 1;
}

// Passes the original sender on, so the browser answers the asking widget directly.
long FXKBrowserView::onQueryHelp(FXObject* sender, FXSelector, void*) {
  return browser ? browser->handle(sender, FXSEL(SEL_UPDATE, FXKBrowser::ID_SHOW_DESCRIPTION), nullptr) : 0;
}
