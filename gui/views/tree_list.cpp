/*
 * Shows a browser model as a tree whose branches are read from the model when they open and thrown
 * away when they close. Nodes hold clones of browser items, so a node is matched with the model by
 * comparing items, not pointers. User choices pass through setCurrentItem() to the browser, and
 * the browser's messages come back through the message map to refresh() and onBrowserSelected().
 * While refresh() works, the syncing flag stops its changes from being sent back as user choices.
 * The partition tree at the end loads items before they are shown, greys some and filters others
 * by kind.
 */
#include "gui/views/tree_list.h"

#include <memory>
#include <vector>

#include "gui/browser_item.h"
#include "gui/widgets/popup_pane.h"
#include "gui/disk_status.h"
#include "gui/widgets/scroll_bar.h"

using namespace FX;

FXIMPLEMENT(FXKTreeItem, FXTreeItem, nullptr, 0)

void FXKTreeItem::setOpenIcon(FXIcon* icon, FXbool owned) {
  // An icon must exist on the display before it can be drawn, and a node may get its icon after
  // the tree was created, so it is created here at once.
  FXTreeItem::setOpenIcon(icon, owned);
  if (icon) icon->create();
}

void FXKTreeItem::setClosedIcon(FXIcon* icon, FXbool owned) {
  FXTreeItem::setClosedIcon(icon, owned);
  if (icon) icon->create();
}

// The entries with id 0 take mouse and key events ahead of FXTreeList's own handlers. Selecting
// and deselecting share one handler, which tells them apart by the selector's type.
FXDEFMAP(FXKTreeList) FXKTreeListMap[] = {
    FXMAPFUNC(SEL_CHANGED, FXKDocument::ID_BROWSER, FXKTreeList::onBrowserChanged),
    FXMAPFUNC(SEL_SELECTED, FXKDocument::ID_BROWSER, FXKTreeList::onBrowserSelected),
    FXMAPFUNC(SEL_DESELECTED, FXKDocument::ID_BROWSER, FXKTreeList::onBrowserSelected),
    FXMAPFUNC(SEL_RIGHTBUTTONRELEASE, 0, FXKTreeList::onRightBtnRelease),
    FXMAPFUNC(SEL_KEYPRESS, 0, FXKTreeList::onKey),
    FXMAPFUNC(SEL_KEYRELEASE, 0, FXKTreeList::onKey),
    FXMAPFUNC(SEL_COMMAND, FXWindow::ID_QUERY_MENU, FXKTreeList::onCmdContextMenu),
    FXMAPFUNC(SEL_QUERY_HELP, 0, FXKTreeList::onQueryHelp),
};
FXIMPLEMENT(FXKTreeList, FXTreeList, FXKTreeListMap, ARRAYNUMBER(FXKTreeListMap))

// The toolkit's auto-select would move the current item under a hovering pointer; the browser's
// current item follows clicks and keys only, so the tree runs in browse-select mode.
FXKTreeList::FXKTreeList(FXComposite* parent_window, FXKBrowser* model, FXuint opts, FXint x, FXint y, FXint w,
                         FXint h)
    : FXTreeList(parent_window, nullptr, 0,
                 (opts & ~(TREELIST_SINGLESELECT | TREELIST_AUTOSELECT)) | TREELIST_BROWSESELECT | TREELIST_SHOWS_LINES |
                     TREELIST_SHOWS_BOXES | TREELIST_ROOT_BOXES,
                 x, y, w, h),
      browser(model) {
  useThemedScrollBars(this, horizontal, vertical);
}

FXKTreeList::~FXKTreeList() {
  // A tree deleted without destroy() must not stay among the browser's views.
  if (browser) browser->handle(this, FXSEL(SEL_DESTROY, 0), nullptr);
  delete menu;
}

void FXKTreeList::create() {
  if (browser) browser->handle(this, FXSEL(SEL_CREATE, 0), nullptr);
  FXTreeList::create();
}

// The reverse order of create(): the browser hears of the destruction only after the window's own
// resources are gone. Clearing the pointer keeps the destructor from deleting the menu twice.
void FXKTreeList::destroy() {
  delete menu;
  menu = nullptr;
  FXTreeList::destroy();
  if (browser) browser->handle(this, FXSEL(SEL_DESTROY, 0), nullptr);
}

FXKTreeItem* FXKTreeList::createNode(const FXKBrowserItem* item) {
  auto* node = new FXKTreeItem(item->clone());
  // Runs before the icons, text and flags are asked for, so that what a subclass loads here is
  // already in the item they are taken from.
  prepareNode(node);
  node->setClosedIcon(browser->itemIcon(node->item, 0));
  node->setOpenIcon(browser->itemOpenIcon(node->item, 0));
  // A disk the engine will not write says why; its partitions are greyed.
  const FXWString name = browser->itemName(node->item);
  node->setText(fx(node->item->kind() == KIND_DISK ? withNeverWrittenText(name, node->item) : name));
  node->setHasItems(node->item->hasChildren());
  node->setEnabled(browser->isShown(node->item));
  return node;
}

// Expects a node that is already in the tree and has no children yet, since it appends without
// looking for duplicates. It also opens the node, through the base class, because the overriding
// expandTree() would call back into this method.
void FXKTreeList::fillChildren(FXKTreeItem* node) {
  std::unique_ptr<FXKIterator::iterator> it(browser->makeIterator(node->item));
  if (it) {
    // Read the children first: making a node loads its item, which moves the engine's selection.
    std::vector<std::unique_ptr<FXKBrowserItem>> children;
    for (; it->valid(); it->next()) children.emplace_back(it->current()->clone());
    it.reset();
    for (auto& child : children)
      if (acceptItem(child.get())) appendItem(node, createNode(child.get()));
  }
  if (node->getFirst()) {
    node->setHasItems(TRUE);
    if (!node->isExpanded()) FXTreeList::expandTree(node);
  } else {
    // The box may have promised children that acceptItem() then refused: a node whose only child
    // is filtered out loses its box here, and expandTree() returns FALSE.
    node->setHasItems(FALSE);
    FXTreeList::collapseTree(node);
  }
}

FXbool FXKTreeList::expandTree(FXTreeItem* tree, FXbool notify) {
  auto* node = static_cast<FXKTreeItem*>(tree);
  if (!node || node->isExpanded()) return FALSE;
  getApp()->beginWaitCursor();
  if (!node->getFirst()) fillChildren(node);
  getApp()->endWaitCursor();
  if (!node->getFirst()) return FALSE;
  FXTreeList::expandTree(node, notify);
  return TRUE;
}

FXbool FXKTreeList::collapseTree(FXTreeItem* tree, FXbool notify) {
  if (!tree) return FALSE;
  const FXbool changed = FXTreeList::collapseTree(tree, notify);
  // Dropping the children makes the next expansion read the model afresh. The box is then set from
  // the item, as the node itself no longer has children to show for it.
  if (tree->getFirst()) removeItems(tree->getFirst(), tree->getLast());
  tree->setHasItems(static_cast<FXKTreeItem*>(tree)->item->hasChildren());
  return changed;
}

void FXKTreeList::setCurrentItem(FXTreeItem* item, FXbool notify) {
  FXTreeList::setCurrentItem(item, notify);
  if (!notify || syncing || !item) return;
  // A clone, because a refresh() set off by the calls below would clear this node while its item
  // is still in use.
  std::unique_ptr<FXKBrowserItem> chosen(static_cast<FXKTreeItem*>(item)->item->clone());
  if (browser->selectionMode() & 0x10) browser->toggleMark(chosen.get(), 0, true);
  browser->activateItem(chosen.get(), 0, true);
}

// Searches a row of siblings. A comparison of 1 is taken as the item itself, 2 as an item
// somewhere below the node; in that case the branch is opened if needed and the answer comes from
// it alone, so later siblings are not tried.
FXKTreeItem* FXKTreeList::findBelow(FXKTreeItem* from, const FXKBrowserItem* item, FXKTreeItem* skip) {
  for (auto* node = from; node; node = static_cast<FXKTreeItem*>(node->getNext())) {
    if (node == skip) continue;
    const int c = node->item->compare(item);
    if (c == 1) return node;
    if (c == 2) {
      if (!node->isExpanded()) expandTree(node, FALSE);
      return findBelow(static_cast<FXKTreeItem*>(node->getFirst()), item, skip);
    }
  }
  return nullptr;
}

// Tries the current node, its later siblings and their branches first, then starts again at the
// root without the current node. With the second of three siblings current, the first pass covers
// the second and third, and the second pass reaches the first by way of their parent.
FXKTreeItem* FXKTreeList::findNode(const FXKBrowserItem* item) {
  if (!item) return nullptr;
  auto* start = static_cast<FXKTreeItem*>(getCurrentItem());
  if (start) {
    if (FXKTreeItem* found = findBelow(start, item, nullptr)) return found;
  }
  return findBelow(rootNode(), item, start);
}

namespace {
// The expansion and selection of an old tree, by browser item, to carry into a new one.
struct Kept {
  std::unique_ptr<FXKBrowserItem> item;
  bool expanded, selected;
  std::vector<Kept> children;
};

// Copies the items, since the nodes are deleted before the record is used. Collapsed nodes are
// recorded without children.
std::vector<Kept> keep(FXTreeItem* first) {
  std::vector<Kept> out;
  for (FXTreeItem* n = first; n; n = n->getNext()) {
    Kept k{std::unique_ptr<FXKBrowserItem>(static_cast<FXKTreeItem*>(n)->item->clone()), n->isExpanded() != 0,
           n->isSelected() != 0, {}};
    if (n->isExpanded()) k.children = keep(n->getFirst());
    out.push_back(std::move(k));
  }
  return out;
}
}  // namespace

// Rebuilding comes before moving the current item, so that findNode() searches the new nodes when
// the mask asks for both.
void FXKTreeList::refresh(uint32_t mask) {
  if (mask & (0x1 | CHANGE_SELECTION)) {
    const FXKBrowserItem* rootItem = browser->rootItem();
    getApp()->beginWaitCursor();
    syncing = true;
    std::vector<Kept> old = keep(getFirstItem());
    clearItems();
    if (rootItem) {
      FXKTreeItem* root = createNode(rootItem);
      appendItem(nullptr, root);
      // Carries expansion and selection over, node by node, where the items compare equal.
      struct Carry {
        FXKTreeList* tree;
        // Say the old root was open with A, itself open, and B, and the model now has A and C.
        // Filling the root makes A and C, the record of A opens A again, B finds no match and is
        // dropped, and C stays closed.
        void operator()(FXKTreeItem* node, const Kept& k) const {
          if (k.selected) node->setSelected(TRUE);
          if (!k.expanded) return;
          if (!node->getFirst()) tree->fillChildren(node);
          for (const Kept& child : k.children)
            for (auto* n = static_cast<FXKTreeItem*>(node->getFirst()); n; n = static_cast<FXKTreeItem*>(n->getNext()))
              if (n->item->compare(child.item.get()) == 1) {
                (*this)(n, child);
                break;
              }
        }
      };
      // With a different root, or none before, nothing is carried over and the new root is simply
      // opened. The same root stays closed if it was closed.
      if (!old.empty() && old.front().item->compare(root->item) == 1)
        Carry{this}(root, old.front());
      else
        fillChildren(root);
    }
    syncing = false;
    getApp()->endWaitCursor();
  }
  if (mask & CHANGE_CURRENT) {
    syncing = true;
    FXKTreeItem* node = findNode(browser->currentItem());
    // Without a matching node the tree has no current item, and the selection is left as it is.
    FXTreeList::setCurrentItem(node, FALSE);
    if (node) {
      killSelection(FALSE);
      selectItem(node, FALSE);
      makeItemVisible(node);
    }
    syncing = false;
  }
}

bool FXKTreeList::fillMenu(FXMenuPane* pane, const FXKBrowserItem*) {
  return browser->fillContextMenu(pane, true) && pane->getFirst();
}

long FXKTreeList::onBrowserChanged(FXObject*, FXSelector, void* ptr) {
  // The pointer carries the change mask itself, not an address.
  refresh(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ptr)));
  return 1;
}

long FXKTreeList::onBrowserSelected(FXObject*, FXSelector sel, void* ptr) {
  FXKTreeItem* node = findNode(static_cast<const FXKBrowserItem*>(ptr));
  if (!node) return 1;
  // Set on the node directly, so other nodes keep their selection and no message goes out; the
  // redraw must therefore be asked for.
  node->setSelected(FXSELTYPE(sel) == SEL_SELECTED);
  updateItem(node);
  return 1;
}

long FXKTreeList::onRightBtnRelease(FXObject* sender, FXSelector sel, void* ptr) {
  auto* event = static_cast<FXEvent*>(ptr);
  if (!isEnabled()) return 0;
  // Makes the node under the pointer the browser's current item before the menu is filled. The
  // handler below looks the node up again, as this call may have rebuilt the tree.
  if (FXTreeItem* item = getItemAt(event->win_x, event->win_y)) setCurrentItem(item, TRUE);
  handle(this, FXSEL(SEL_COMMAND, FXWindow::ID_QUERY_MENU), ptr);
  (void)sender;
  (void)sel;
  return 1;
}

long FXKTreeList::onKey(FXObject* sender, FXSelector sel, void* ptr) {
  // The menu gets the key first; the tree sees only what it does not take.
  if (passKeyToMenu(menu, sel, ptr)) return 1;
  return FXSELTYPE(sel) == SEL_KEYPRESS ? FXTreeList::onKeyPress(sender, sel, ptr)
                                        : FXTreeList::onKeyRelease(sender, sel, ptr);
}

long FXKTreeList::onCmdContextMenu(FXObject*, FXSelector, void* ptr) {
  auto* event = static_cast<FXEvent*>(ptr);
  // The menu outlives this call, so the previous one is freed here, when the next is asked for, or
  // else in destroy() or the destructor.
  delete menu;
  menu = nullptr;
  auto* node = static_cast<FXKTreeItem*>(event ? getItemAt(event->win_x, event->win_y) : getCurrentItem());
  if (!node) return 0;
  menu = new FXKContextMenu(this);
  if (!fillMenu(menu, node->item)) return 0;
  menu->create();
  FXint x = event ? event->root_x : 0, y = event ? event->root_y : 0;
  // From the keyboard the menu opens at the tree's corner: the toolkit keeps a node's place to itself.
  if (!event) translateCoordinatesTo(x, y, getRoot(), 0, 0);
  menu->popup(nullptr, x, y);
  return 1;
}

long FXKTreeList::onQueryHelp(FXObject* sender, FXSelector, void*) {
  // Passes on the original sender, so that the browser can answer it directly.
  return browser ? browser->handle(sender, FXSEL(SEL_UPDATE, FXKBrowser::ID_SHOW_DESCRIPTION), nullptr) : 0;
}

// ---- partition tree

FXIMPLEMENT(FXKPvTreeList, FXKTreeList, nullptr, 0)

void FXKPvTreeList::prepareNode(FXKTreeItem* node) {
  if (auto* pv = dynamic_cast<FXKPvBrowserItem*>(node->item)) pv->load();
}

FXKTreeItem* FXKPvTreeList::createNode(const FXKBrowserItem* item) {
  FXKTreeItem* node = FXKTreeList::createNode(item);
  // Holders on a disk the engine does not support (a GPT disk among them) are shown greyed, as
  // in the partition list.
  if (const auto* h = dynamic_cast<const FXKPvHolder*>(node->item); h && h->unsupported) node->setEnabled(FALSE);
  return node;
}

// Applies to children only: refresh() makes the root without asking. Holders and other items share
// one option, free space has its own, and the remaining kinds are shown regardless of the options.
bool FXKPvTreeList::acceptItem(const FXKBrowserItem* item) const {
  switch (item->kind()) {
    case KIND_HOLDER:
    case KIND_OTHER: return (options & TREE_SHOW_OTHER) != 0;
    case KIND_UNALLOCATED: return (options & TREE_SHOW_FREE) != 0;
    default: return true;
  }
}
