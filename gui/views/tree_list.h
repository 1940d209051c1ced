/*
 * Declares a tree control whose nodes own the browser item they show, and a specialised tree built
 * on it. The base tree leaves which items to accept, how to create a node and how to prepare it to
 * virtual methods; its own versions accept everything and prepare nothing. The specialised tree
 * overrides all three and adds option bits of its own. Both work from the one browser pointer held
 * in the base.
 */
#pragma once
// The tree of the browser's model: the computer, its disks and their partitions. Children are made
// from the browser when a node is expanded and thrown away when it is collapsed; a rebuild keeps
// the user's expansion.
#include "gui/browser.h"
#include "gui/fox.h"

class FXKTreeItem : public FX::FXTreeItem {
  FXDECLARE(FXKTreeItem)
 public:
  explicit FXKTreeItem(FXKBrowserItem* shown) : FX::FXTreeItem(FX::FXString::null), item(shown) {}
  // The node deletes the item handed to its constructor, so that item must come from new and have
  // no other owner, and a pointer read from `item` must not be kept once the node is gone.
  ~FXKTreeItem() override { delete item; }
  void setOpenIcon(FX::FXIcon* icon, FX::FXbool owned = FALSE) override;
  void setClosedIcon(FX::FXIcon* icon, FX::FXbool owned = FALSE) override;
  FXKBrowserItem* item = nullptr;  // owned clone

 protected:
  // Used when the toolkit makes the object from its class data; `item` then stays null, which the
  // destructor can delete harmlessly.
  FXKTreeItem() = default;
};

class FXKTreeList : public FX::FXTreeList {
  FXDECLARE(FXKTreeList)
 public:
  FXKTreeList(FX::FXComposite* parent_window, FXKBrowser* model, FX::FXuint opts, FX::FXint x = 0, FX::FXint y = 0,
              FX::FXint w = 0, FX::FXint h = 0);
  ~FXKTreeList() override;

  virtual FXKTreeItem* createNode(const FXKBrowserItem* item);
  virtual void prepareNode(FXKTreeItem*) {}
  virtual bool acceptItem(const FXKBrowserItem*) const { return true; }
  virtual bool fillMenu(FX::FXMenuPane* menu, const FXKBrowserItem* item);
  virtual void refresh(uint32_t mask);

  void create() override;
  void destroy() override;
  // Never narrower than 200: a tree whose toolkit default is 120 reports 200, one at 350 reports
  // 350.
  FX::FXint getDefaultWidth() override { return std::max(FX::FXTreeList::getDefaultWidth(), 200); }
  FX::FXbool expandTree(FX::FXTreeItem* tree, FX::FXbool notify = FALSE) override;
  FX::FXbool collapseTree(FX::FXTreeItem* tree, FX::FXbool notify = FALSE) override;
  void setCurrentItem(FX::FXTreeItem* item, FX::FXbool notify = FALSE) override;

  void fillChildren(FXKTreeItem* node);
  FXKTreeItem* findNode(const FXKBrowserItem* item);
  // Null for an empty tree. The cast is unchecked, so top-level items have to be FXKTreeItem
  // objects.
  FXKTreeItem* rootNode() const { return static_cast<FXKTreeItem*>(getFirstItem()); }
  FXKBrowser* getBrowser() const { return browser; }

  long onBrowserChanged(FX::FXObject*, FX::FXSelector, void*);
  long onBrowserSelected(FX::FXObject*, FX::FXSelector, void*);
  long onRightBtnRelease(FX::FXObject*, FX::FXSelector, void*);
  long onKey(FX::FXObject*, FX::FXSelector, void*);
  long onCmdContextMenu(FX::FXObject*, FX::FXSelector, void*);
  long onQueryHelp(FX::FXObject*, FX::FXSelector, void*);

 protected:
  FXKTreeList() = default;
  FXKTreeItem* findBelow(FXKTreeItem* from, const FXKBrowserItem* item, FXKTreeItem* skip);
  FXKBrowser* browser = nullptr;
  FX::FXMenuPane* menu = nullptr;
  bool syncing = false;  // the browser is moving the tree: no notice back to it
};

class FXKPvTreeList : public FXKTreeList {
  FXDECLARE(FXKPvTreeList)
 public:
  // Separate bits that travel in the same `opts` word as the toolkit's options, so they can be
  // combined but must not overlap those.
  enum : FX::FXuint { TREE_SHOW_OTHER = 0x10000000, TREE_SHOW_FREE = 0x8000000 };
  FXKPvTreeList(FX::FXComposite* parent_window, FXKBrowser* model, FX::FXuint opts, FX::FXint x = 0, FX::FXint y = 0,
                FX::FXint w = 0, FX::FXint h = 0)
      : FXKTreeList(parent_window, model, opts, x, y, w, h) {}
  void prepareNode(FXKTreeItem* node) override;
  FXKTreeItem* createNode(const FXKBrowserItem* item) override;
  bool acceptItem(const FXKBrowserItem* item) const override;

 protected:
  FXKPvTreeList() = default;
};
