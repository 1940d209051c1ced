#pragma once
// The property view: a tree of property pages on the left and the selected page on the right, each
// page a two-column list (item, value) built from the engine's values when it is shown, and a
// progress strip while a file-system check gathers the figures that need one. The first classes
// know nothing of disks; the Pv classes decide which pages a computer, disk or holder has and fill
// them with what the engine answers, leaving out a row whose value it cannot give. A holder whose
// file system was never checked is checked when its pages are first built.
#include <atomic>
#include <cstdint>
#include <vector>

#include "gui/fox.h"
#include "gui/theme/themed_controls.h"

class FXKBrowser;
class FXKBrowserItem;
class FXKPvBrowserItem;
class FXKSimpleList;

class FXKPropertyItem {
 public:
  explicit FXKPropertyItem(FXKBrowser* owner_browser) : browser(owner_browser) {}
  FXKPropertyItem(const FXKPropertyItem&) = delete;
  FXKPropertyItem& operator=(const FXKPropertyItem&) = delete;
  virtual ~FXKPropertyItem();
  virtual FXWString caption() const { return caption_; }
  virtual FX::FXIcon* icon() const { return icon_; }
  virtual void setHost(FX::FXComposite* host);
  virtual void createPage(FX::FXComposite* host);
  virtual FXKSimpleList* createTable(FX::FXComposite* host);
  void addChild(FXKPropertyItem* item) { children.push_back(item); }
  void addRow(const FXWString& label, const FXWString& value);
  const std::vector<FXKPropertyItem*>& childItems() const { return children; }
  FXKSimpleList* pageTable() const { return table; }

 protected:
  FXWString caption_;
  FX::FXIcon* icon_ = nullptr;
  FXKBrowser* browser;
  std::vector<FXKPropertyItem*> children;
  FX::FXComposite* pageHost = nullptr;
  FXKSimpleList* table = nullptr;
};

class FXKPropertyTreeList : public FX::FXTreeList {
  FXDECLARE(FXKPropertyTreeList)
 public:
  FXKPropertyTreeList(FX::FXComposite* parent_window, FX::FXObject* receiver, FX::FXSelector id, FX::FXuint opts)
      : FX::FXTreeList(parent_window, receiver, id, opts) {}
  FX::FXint getDefaultWidth() override;

 protected:
  FXKPropertyTreeList() = default;
};

class FXKPropertyView : public FX::FXComposite {
  FXDECLARE(FXKPropertyView)
 public:
  enum : FX::FXuint { PROPERTYVIEW_TREE = 0x10000000 };
  enum { ID_TREE = 58 };
  FXKPropertyView(FX::FXComposite* parent_window, FXKBrowser* owner_browser, FX::FXuint opts, FX::FXint x = 0,
                  FX::FXint y = 0, FX::FXint w = 0, FX::FXint h = 0);
  ~FXKPropertyView() override;

  virtual void beginWork();
  virtual void endWork();
  virtual void setProgress(FX::FXint percent);
  virtual FX::FXint progress() const;
  virtual void showCurrentPage();
  virtual void fillTree();

  void layout() override;
  FX::FXint getDefaultWidth() override;
  FX::FXint getDefaultHeight() override;

  FX::FXTreeList* treeList() const { return tree; }
  FX::FXComposite* host() const { return pageHost; }
  bool progressShown() const { return strip->shown(); }
  const std::vector<FXKPropertyItem*>& topItems() const { return items; }

  long onTreeChanged(FX::FXObject*, FX::FXSelector, void*);

 protected:
  FXKPropertyView() = default;
  void clearItems();
  virtual void showPage(FXKPropertyItem* item);
  FXKBrowser* browser = nullptr;
  FXKPropertyTreeList* tree = nullptr;
  FX::FXComposite* pageHost = nullptr;
  FX::FXComposite* strip = nullptr;
  FXKProgressBar* bar = nullptr;
  std::vector<FXKPropertyItem*> items;
};

// One page of a computer, disk or holder: page 0 is "General".
class FXKPvPropertyItem : public FXKPropertyItem {
 public:
  FXKPvPropertyItem(FXKBrowser* owner_browser, int32_t number) : FXKPropertyItem(owner_browser), page(number) {}
  FXWString caption() const override;
  void createPage(FX::FXComposite* host) override;

 protected:
  // The browser's current item when it is a Pv item of a kind in [low, high]: selected in the
  // engine and loaded; null otherwise.
  FXKPvBrowserItem* currentOfKind(int32_t low, int32_t high) const;
  int32_t page;
};

// Pages 1..11 of a holder (location, signature, file system and its parts, errors).
class FXKPvParitionProperty : public FXKPvPropertyItem {
 public:
  using FXKPvPropertyItem::FXKPvPropertyItem;
  FXWString caption() const override;
  void createPage(FX::FXComposite* host) override;
};

// Pages 1 and 2 of a disk (special, geometry).
class FXKPvDiskProperty : public FXKPvPropertyItem {
 public:
  using FXKPvPropertyItem::FXKPvPropertyItem;
  FXWString caption() const override;
  void createPage(FX::FXComposite* host) override;
};

// The check of a holder that was never checked runs on a worker while the window keeps handling
// events; the bar shows how far the engine's check is, and the pages wait for the figures (the engine is the
// worker's until the check ends). Closing the view cancels a check and waits for its end.
class FXKPvPropertyView : public FXKPropertyView {
  FXDECLARE(FXKPvPropertyView)
 public:
  enum { ID_CHECK_PROGRESS = 59, ID_START };
  FXKPvPropertyView(FX::FXComposite* parent_window, FXKBrowser* owner_browser, FX::FXuint opts, FX::FXint x = 0,
                    FX::FXint y = 0, FX::FXint w = 0, FX::FXint h = 0);
  ~FXKPvPropertyView() override;

  void beginWork() override;
  void endWork() override;
  void refresh(uint32_t mask);
  // A check is due or runs.
  bool checking() const { return busy || due; }

  // The check's progress: data points to the percent done.
  long onCheckProgress(FX::FXObject*, FX::FXSelector, void*);
  long onStart(FX::FXObject*, FX::FXSelector, void*);

 protected:
  FXKPvPropertyView() = default;
  void showPage(FXKPropertyItem* item) override;
  void checkDone(bool checked);
  bool busy = false;
  bool due = false;  // the check starts once the window handles events (it is shown by then)
  uint32_t missed = 0;  // refresh bits that came while the check ran
  std::atomic<bool> working{false};  // the worker still holds the engine
};
