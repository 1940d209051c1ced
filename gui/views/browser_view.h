/*
 * Couples a browser, which holds the selection, the marks and the current item, to a two-level
 * tree of terminals: groups in the root container, view items in the groups. Change notices from
 * the browser arrive as bit masks and lead to refresh(), while user actions go the other way,
 * through inline forwarders into the browser. Subclasses shape the result by overriding hooks for
 * group key, creation, acceptance and order; the defaults give one key, no filter and no sorting.
 * Iterators hide the two levels, so callers can walk the items as one sequence.
 */
#pragma once
// The base of every view that shows a browser's items: one view item per browser item, gathered in
// groups inside the view's root container, rebuilt when the browser's root or current item changes.
#include "gui/browser.h"
#include "gui/views/terminal.h"

class FXKBrowserView;

// Takes over the browser item passed in and deletes it in the destructor. Hand it a clone: an item
// that something else still owns would be freed twice.
class FXKBrowserViewItem : public FXKTerminal {
  FXDECLARE(FXKBrowserViewItem)
 public:
  FXKBrowserViewItem(FXKContainer* group, FXKBrowserItem* shown) : FXKTerminal(group), item(shown) {}
  ~FXKBrowserViewItem() override { delete item; }
  void create() override { flags |= FLAG_CREATED; }
  FXKBrowserView* view() const;

  FXKBrowserItem* item = nullptr;  // owned clone

 protected:
  // The toolkit's class metadata makes objects through a default constructor, so one must exist;
  // item stays null on such an object.
  FXKBrowserViewItem() = default;
};

class FXKBrowserViewGroup : public FXKContainer {
  FXDECLARE(FXKBrowserViewGroup)
 public:
  FXKBrowserViewGroup(FXKBrowserView* view, int32_t key);
  int32_t key = 0;

 protected:
  FXKBrowserViewGroup() = default;
};

class FXKBrowserView : public FXKContainerWindow {
  FXDECLARE(FXKBrowserView)
 public:
  // Single bits, so they can be or-ed together in the constructor's options word.
  enum : FX::FXuint {
    VIEW_NO_CURSOR = 0x100000,
    VIEW_CHOOSE_SETS_ROOT = 0x200000,
    VIEW_CHILDREN_OF_CURRENT = 0x400000,
  };

  // Walks the view items group by group.
  class Iterator {
   public:
    Iterator() = default;
    Iterator(FXKContainer* root, bool atEnd);
    bool operator==(const Iterator& o) const;
    bool operator!=(const Iterator& o) const { return !(*this == o); }
    Iterator& operator++();
    Iterator& operator--();
    // At the end this yields null instead of reading a list position, so a caller can dereference
    // firstItem() of an empty view and just test the pointer. The cast is unchecked and relies on
    // the groups holding nothing but view items.
    FXKBrowserViewItem* operator*() const { return end ? nullptr : static_cast<FXKBrowserViewItem*>(*item); }
    bool atEnd() const { return end; }

   private:
    friend class FXKBrowserView;
    // A default-made iterator is at the end while group and item point nowhere, so this flag has
    // to be tested before either of them is read or compared.
    bool end = true;
    FXKContainer* root = nullptr;
    std::list<FXKTerminal*>::iterator group, item;
  };

  FXKBrowserView(FX::FXComposite* parent, FXKBrowser* browser, FX::FXuint options, FX::FXint x = 0, FX::FXint y = 0,
                 FX::FXint w = 0, FX::FXint h = 0);
  ~FXKBrowserView() override;

  virtual void clearItems();
  virtual bool isItemEnabled(const FXKBrowserViewItem* item) const;
  virtual bool fillContextMenu(FX::FXMenuPane* menu, FXKBrowserViewItem* item, bool cascade);
  virtual bool isItemSelected(const FXKBrowserViewItem* item) const;
  virtual bool isCurrentFocused(const FXKBrowserViewItem* item) const;
  virtual bool isItemMarked(const FXKBrowserViewItem* item) const;
  virtual void makeItemVisible(FXKBrowserViewItem* item);
  virtual void recalcItems(bool all);
  virtual bool isDeep() const { return false; }
  // With this default all items get key 0; override it together with compareGroups() when groups
  // need an order.
  virtual int32_t groupKey(const FXKBrowserItem*) const { return 0; }
  virtual FXKBrowserViewGroup* createGroup(int32_t key, const FXKBrowserItem* item);
  virtual void createEmptyGroup(const FXKBrowserItem*) {}
  virtual FXKBrowserViewItem* createItem(FXKBrowserViewGroup* group, FXKBrowserItem* item);
  virtual void updateItem(FXKBrowserViewItem*) {}
  virtual bool acceptItem(const FXKBrowserItem*) const { return true; }
  virtual void populate(const FXKBrowserItem* parent, bool recursive);
  virtual void chooseItem(const FXKBrowserItem* item, FX::FXuint state);
  virtual bool setRoot(const FXKBrowserItem* item);
  virtual int compareGroups(const FXKBrowserViewGroup*, const FXKBrowserViewGroup*) const { return 0; }
  virtual int compareItems(const FXKBrowserViewItem*, const FXKBrowserViewItem*, int) const { return 0; }
  virtual bool isSorted() const { return false; }
  // Re-reads the browser after a change notice; the toolkit's update pass delivers the masks.
  virtual void refresh(uint32_t mask);

  void create() override;
  void destroy() override;
  // A click takes the keyboard focus (so the operation keys and Shift+F10 reach the view again).
  bool canFocus() const override { return true; }
  void layout() override;
  FXKTerminal* terminalAt(FX::FXint x, FX::FXint y) override;

  FXKBrowserViewItem* addItem(FXKBrowserItem* item);
  void sortItems();
  // The checked cast turns a terminal of another class, as well as a null answer, into null, so
  // callers need only one test.
  FXKBrowserViewItem* itemAt(FX::FXint x, FX::FXint y) { return dynamic_cast<FXKBrowserViewItem*>(terminalAt(x, y)); }

  Iterator firstItem();
  Iterator endItem() { return Iterator(&root, true); }
  Iterator lastItem();
  Iterator findItem(const FXKBrowserItem* item);
  Iterator findViewItem(const FXKBrowserViewItem* item);
  Iterator nextEnabled();
  Iterator previousEnabled();
  Iterator nearestInDirection(int direction);
  size_t itemCount();

  // These four change the browser and not the view: the view item merely supplies its browser
  // item. Both item and browser are dereferenced, so neither may be null.
  void selectItem(FXKBrowserViewItem* item, bool on, bool notify) { browser->selectItem(item->item, on, notify); }
  void markItem(FXKBrowserViewItem* item, bool on, bool notify) { browser->markItem(item->item, on, notify); }
  void showItem(FXKBrowserViewItem* item, bool on, bool notify) { browser->showItem(item->item, on, notify); }
  void setCurrentItem(FXKBrowserViewItem* item, bool notify) { browser->setCurrentItem(item->item, notify); }

  FXKBrowser* getBrowser() const { return browser; }
  FXKBrowserViewItem* currentViewItem() const { return current; }
  // Sets the view's own pointer and tells the browser nothing; setCurrentItem() is the call that
  // changes the browser's current item.
  void setCurrentViewItem(FXKBrowserViewItem* item) { current = item; }
  const FXKBrowserItem* rootItem() const { return rootItem_; }
  int sortColumn() const { return sortColumn_; }
  int sortDirection() const { return sortDirection_; }

  long onFocusIn(FX::FXObject*, FX::FXSelector, void*);
  long onFocusOut(FX::FXObject*, FX::FXSelector, void*);
  long onLeftBtnPress(FX::FXObject*, FX::FXSelector, void*);
  long onRightBtnRelease(FX::FXObject*, FX::FXSelector, void*);
  long onCmdContextMenu(FX::FXObject*, FX::FXSelector, void*);
  long onClicked(FX::FXObject*, FX::FXSelector, void*);
  long onDoubleClicked(FX::FXObject*, FX::FXSelector, void*);
  long onBrowserSelected(FX::FXObject*, FX::FXSelector, void*);
  long onBrowserChanged(FX::FXObject*, FX::FXSelector, void*);
  long onQueryHelp(FX::FXObject*, FX::FXSelector, void*);

 protected:
  FXKBrowserView() = default;
  // A plain pointer that owns nothing. It must be cleared or replaced when its view item is
  // deleted, or currentViewItem() hands out a dangling pointer.
  FXKBrowserViewItem* current = nullptr;
  FXKBrowserItem* rootItem_ = nullptr;
  FXKBrowser* browser = nullptr;
  FX::FXMenuPane* contextMenu = nullptr;
  int sortColumn_ = 0;
  int sortDirection_ = 1;
  uint32_t pendingMask = 0;
};
