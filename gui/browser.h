#pragma once
// The browser: the model and selection behind every view. It keeps the current item, the root,
// the selection, the hidden and the marked items as owned clones of browser items and hands out
// child iterators over the engine's model. It keeps no engine state between events: every item
// re-reads through the interface when asked.
#include <fox-1.6/fx.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <set>
#include <vector>

#include "gui/browser_item.h"

class FXKBrowser;

class FXKDocument : public FX::FXDocument {
  FXDECLARE(FXKDocument)
 public:
  FXKDocument() = default;
  void notifyViews(FX::FXuint type, void* value);
  long onCmdCreate(FX::FXObject* sender, FX::FXSelector, void*);
  long onCmdDestroy(FX::FXObject* sender, FX::FXSelector, void*);
  size_t viewCount() const { return views.size(); }

  enum { ID_BROWSER = 56 };

 protected:
  std::set<FX::FXObject*> views;
};

class FXKBrowserItemList {
 public:
  explicit FXKBrowserItemList(FXKBrowser* owner_browser) : browser(owner_browser) {}
  ~FXKBrowserItemList();
  FXKBrowserItemList(const FXKBrowserItemList&) = delete;
  FXKBrowserItemList& operator=(const FXKBrowserItemList&) = delete;
  void append(const FXKBrowserItem* item, bool notify);
  void remove(const FXKBrowserItem* item, bool notify);
  void keepOnly(const FXKBrowserItem* item, bool notify);
  void clear(bool notify);
  bool contains(const FXKBrowserItem* item) const { return find(item) >= 0; }
  size_t size() const { return items.size(); }
  const FXKBrowserItem* at(size_t i) const { return items[i]; }

 private:
  int find(const FXKBrowserItem* item) const;
  FXKBrowser* browser;
  std::vector<FXKBrowserItem*> items;
};

// Refresh masks: what changed.
enum : uint32_t {
  CHANGE_SELECTION = 0x10,
  CHANGE_CURRENT = 0x20,
  CHANGE_MARKS = 0x80,
  CHANGE_COLORS = 0x100,
  CHANGE_JOURNAL = 0x200,
  CHANGE_ITEM = 0x400,
};

class FXKBrowser : public FXKDocument, public FXKIterator {
  FXDECLARE(FXKBrowser)
  friend class FXKBrowserItemList;

 public:
  explicit FXKBrowser(FX::FXApp* app = nullptr);
  ~FXKBrowser() override;

  virtual FXKIterator::iterator* makeIterator(const FXKBrowserItem*) { return nullptr; }
  virtual bool isSelected(const FXKBrowserItem* item) const { return selection.contains(item); }
  virtual bool isShown(const FXKBrowserItem* item) const { return !hidden.contains(item); }
  virtual bool isMarked(const FXKBrowserItem* item) const { return marked.contains(item); }
  virtual void refresh(uint32_t mask) { notifyViews(FX::SEL_CHANGED, reinterpret_cast<void*>(uintptr_t{mask})); }
  virtual bool activateItem(const FXKBrowserItem* item, uint32_t state, bool notify);
  virtual bool toggleMark(const FXKBrowserItem* item, uint32_t, bool notify);
  virtual FXWString itemName(const FXKBrowserItem*) { return FXWString(); }
  virtual FXWString itemDescription(const FXKBrowserItem*) { return FXWString(); }
  virtual FX::FXIcon* itemIcon(const FXKBrowserItem*, int /*sizeIndex*/) { return nullptr; }
  virtual FX::FXIcon* itemOpenIcon(const FXKBrowserItem* item, int sizeIndex) { return itemIcon(item, sizeIndex); }
  // Adds the commands for the selection to a menu; the plain browser offers none.
  virtual bool fillContextMenu(FX::FXMenuPane*, bool /*onlyEnabled*/) { return false; }

  void setTarget(FX::FXObject* object, FX::FXSelector id) {
    target = object;
    message = id;
  }
  const FXKBrowserItem* setCurrentItem(const FXKBrowserItem* item, bool notify);
  void setRootItem(const FXKBrowserItem* item, bool notify);
  void setSelectionMode(uint32_t mode);
  void selectItem(const FXKBrowserItem* item, bool on, bool notify);
  void markItem(const FXKBrowserItem* item, bool on, bool notify);
  void showItem(const FXKBrowserItem* item, bool shown, bool notify);

  const FXKBrowserItem* currentItem() const { return current; }
  const FXKBrowserItem* rootItem() const { return root; }
  // The item the browser starts from (the computer); none for a browser without a model.
  const FXKBrowserItem* defaultRootItem() const { return defaultRoot; }
  uint32_t selectionMode() const { return mode; }
  const FXKBrowserItemList& selectedItems() const { return selection; }
  // The marked items; a view that chooses for another browser (the copy target list) keeps them.
  const FXKBrowserItemList& markedItems() const { return marked; }
  FXKBrowserItemList& markedItems() { return marked; }

  // A short notice the views' status-line text shows in place of the item's description while set
  // (a command the person asked for that does not apply, and why); empty: the description again.
  void setNotice(const FXWString& text) { notice = text; }
  const FXWString& currentNotice() const { return notice; }

  // Sends (type, the browser's message id) with the item to the target.
  void tellTarget(FX::FXuint type, const FXKBrowserItem* item);

  enum { ID_SELECT = 10002, ID_DESELECT = 10003, ID_SHOW_DESCRIPTION = 10004 };
  long onItemSelected(FX::FXObject*, FX::FXSelector, void* data);
  long onItemDeselected(FX::FXObject*, FX::FXSelector, void* data);
  long onCmdSelect(FX::FXObject*, FX::FXSelector, void* data);
  long onCmdDeselect(FX::FXObject*, FX::FXSelector, void* data);
  long onUpdShowDescription(FX::FXObject* sender, FX::FXSelector, void*);

 protected:
  FX::FXApp* app;
  FXKBrowserItem* defaultRoot = nullptr;
  FXKBrowserItem* current = nullptr;
  FXKBrowserItem* root = nullptr;
  FX::FXObject* target = nullptr;
  FX::FXSelector message = 0;
  uint32_t mode = 2;
  FXKBrowserItemList selection{this};
  FXKBrowserItemList hidden{this};
  FXKBrowserItemList marked{this};
  FXWString notice;
};

// Calls refresh (mask) on every browser of the process.
void refreshAllBrowsers(uint32_t mask);

// What the engine answered for the object of an operation as its preparation ended; a dialog
// enables OK once one of its codes answers otherwise.
struct FXKOperationSnapshot {
  uint32_t id = 0;
  uint32_t disk = 0;
  uint32_t primary = 0;
  uint32_t begin = 0;
  uint32_t size = 0;
  uint32_t rootEntries = 0;
  uint32_t fs = 0;
  FXWString label;
  uint8_t defaultBlock = 0;
  uint32_t block = 0;
  uint32_t letter = 0;
  uint32_t inodeBytes = 0;
  uint32_t type = 0;
};

// The item icons: nine groups of three sizes each (size index 0 small 16 px, 1 medium 32 px, 2 large
// 48 px); an icon's index is its group's offset plus the size index.
enum : int {
  ICON_COMPUTER = 0,          // also any kind without a group of its own
  ICON_DISK = 3,
  ICON_PRIMARY = 6,
  ICON_PRIMARY_ACTIVE = 9,
  ICON_PRIMARY_HIDDEN = 12,
  ICON_PARTITION = 15,        // holders, other volumes and logical partitions
  ICON_PARTITION_HIDDEN = 18,
  ICON_UNALLOCATED = 21,
  ICON_EXTENDED = 24,
  ICON_COUNT = 27,
};
// The index of the item's icon at sizeIndex (clamped to 0..2), from its kind and, for a loaded
// holder, its active and hidden flags. An active primary partition shows as active even when hidden.
int itemIconIndex(const FXKBrowserItem* item, int sizeIndex);
// The picture of the program's data that draws icon index; null outside 0..ICON_COUNT-1.
const char* itemIconPicture(int index);

class FXKPvBrowser : public FXKBrowser {
  FXDECLARE(FXKPvBrowser)
 public:
  enum Color { COLOR_PRIMARY, COLOR_LOGICAL, COLOR_UNALLOC, COLOR_UNSUPPORTED };

  explicit FXKPvBrowser(FX::FXApp* app = nullptr, FX::FXObject* target = nullptr, FX::FXSelector id = 0);
  ~FXKPvBrowser() override;

  FXKIterator::iterator* makeIterator(const FXKBrowserItem* item) override;
  bool isShown(const FXKBrowserItem* item) const override;
  void refresh(uint32_t mask) override;
  FXWString itemName(const FXKBrowserItem* item) override;
  FXWString itemDescription(const FXKBrowserItem* item) override;
  // The shared icon of the table, made on first use by the application's image cache, which keeps
  // it for the run; none without an application.
  FX::FXIcon* itemIcon(const FXKBrowserItem* item, int sizeIndex) override;
  virtual bool isDisabled(const FXKBrowserItem* item) const;
  virtual FX::FXColor itemColor(const FXKBrowserItem* item) const;

  void setShownKinds(int32_t kind, bool shown, bool notify);
  void setEnabledKinds(int32_t kind, bool enabled, bool notify);
  void resetShownKinds(bool shown, bool notify);
  void resetEnabledKinds(bool enabled, bool notify);
  void setColor(int index, FX::FXColor color);
  static FX::FXColor color(int index);

  long onCmdCurrentChanged(FX::FXObject*, FX::FXSelector, void* data);

  // An iterator's notice of a new child: the target receives (SEL_VERIFY, message id).
  void verifyChild(const FXKBrowserItem* child);

  static constexpr int32_t fsPreference[8] = {0, 5, 6, 4, 3, 2, 1, 7};

  // Preparations: run on a worker before an operation's dialog opens; true when it may open.
  bool prepareSelected(uint32_t id);
  bool prepareLocked(uint32_t id);
  bool prepareMountedOrLocked(uint32_t id);
  bool prepareChecked(uint32_t id);
  bool prepareContext(uint32_t id);
  bool prepareOperation(uint32_t id);
  bool prepareFormat(uint32_t id);
  bool prepareFreeSpace(uint32_t disk, uint32_t sector);
  bool prepareDisk(uint32_t disk);
  bool prepareCreate();

  // Whether the engine's present answer for code differs from the snapshot (true without one).
  bool isChanged(uint32_t code) const;
  bool isModified(std::initializer_list<uint32_t> codes) const;
  const FXKOperationSnapshot* snapshot() const { return snapshot_.get(); }
  // Why the last prepareOperation found the volume's file system unchangeable (its errors, or a
  // layout the engine does not change), in the person's words; empty when it found none.
  const FXWString& volumeReason() const { return volume_reason_; }

  // Queue methods: each reads what the dialog left in the context, closes it, records the
  // operation as one journal step, and refreshes every view.
  void queueCreate();
  void queueDelete();
  void queueFormat();
  // False, with nothing queued and the context closed, when the partition would stay where it is
  // and as large as it is.
  bool queueResizeMove();
  void queueCopyMove(bool move);
  void queueMove() { queueCopyMove(true); }
  void queueLabel();
  void queueLetter();
  void queueConvert();
  void queueHide();
  void queueUnhide();
  void queueSetActive();
  void queueResizeRoot();
  void queueChangeInode();
  void queueChangeType();
  void queueClusterSize();
  void queueWipe();
  void queueClearDisk();
  // Closes an open context and unlocks the current holder's volume.
  void resetEngineState();

  // The partition-operation commands every sender names (menus, tool bars, context menus); their
  // rows are the tables of gui/frame/operation_commands.h.
  enum {
    ID_CREATE_PARTITION = 10009,
    ID_CLEAR_DISK = 10010,
    ID_CHECK = 10011,
    ID_DEFRAGMENT = 10012,
    ID_FORMAT = 10013,
    ID_DELETE = 10014,
    ID_COPY = 10015,
    ID_MOVE = 10016,
    ID_RESIZE = 10017,
    ID_LABEL = 10018,
    ID_LETTER = 10019,
    ID_CONVERT = 10020,
    ID_HIDE = 10021,
    ID_UNHIDE = 10022,
    ID_SET_ACTIVE = 10023,
    ID_RESIZE_ROOT = 10024,
    ID_CLUSTER_SIZE = 10025,
    ID_CHANGE_INODE = 10026,
    ID_CHANGE_TYPE = 10027,
    ID_WIPE = 10028,
    ID_UNDELETE = 10029,
    ID_PROPERTIES = 10030,
    ID_PENDING = 10037,
    ID_COMMIT = 10038,
  };
  // Why a command is greyed; the sender's tip and status-line text say it.
  enum Why : uint32_t {
    WHY_NONE = 0,
    WHY_NOT_FOR_ITEM,     // the current item is not of a kind the command acts on
    WHY_READ_ONLY,        // the disk is not open for writing
    WHY_UNTRUSTED,        // the disk's tables cannot be trusted: shown, never written
    WHY_PAST_END,         // the partition's entry runs past the disk's end: it can only be deleted
    WHY_NOTHING_PENDING,  // the journal has no step
    WHY_NO_DIALOG,        // the command's dialog is not part of this program yet
    WHY_BUSY,             // a worker holds the engine (a preparation, the commit, a rescan)
    WHY_VOLUME,           // the volume's file system has errors or a layout the engine does not change
  };
  struct CommandState {
    bool enabled = false;
    uint32_t why = WHY_NONE;
    FXWString text;  // the reason's own words where the kind alone does not say it (WHY_VOLUME)
  };
  // Whether the command applies to the current item, by the enabling rules; reads the item's
  // details (loading them once). Never called while a worker holds the engine.
  virtual CommandState commandState(uint32_t id);
  // The text that says why (empty for WHY_NONE).
  static FXWString whyText(uint32_t why, uint32_t id);
  static FXWString whyText(const CommandState& state, uint32_t id);
  // SEL_UPDATE of a command: enables or greys the sender and puts the reason in its tip and help.
  long onUpdOperation(FX::FXObject* sender, FX::FXSelector, void*);
  // While a worker holds the engine the rules answer WHY_BUSY without asking it.
  static void setEngineBusy(bool busy);
  static bool engineBusy();
  // The command rows as explorer-bar entries or tool-bar buttons; the plain browser offers none.
  virtual bool fillMenu(FX::FXComposite*, bool /*advanced*/) { return false; }
  virtual bool fillToolBar(FX::FXComposite*, bool /*advanced*/) { return false; }

  enum {
    ID_UNDO = 10031,
    ID_UNDO_STEPS = 10032,
    ID_REDO = 10033,
    ID_REDO_STEPS = 10034,
    ID_UNDO_ALL = 10035,
    ID_REDO_ALL = 10036,
  };
  long onCmdUndoRedo(FX::FXObject*, FX::FXSelector, void* data);
  long onUpdUndoRedo(FX::FXObject* sender, FX::FXSelector, void*);

 private:
  void takeSnapshot();
  bool lockSelected(uint32_t id);
  void checkAndOpenContext();
  void dropUnofferedFileSystem();
  // Makes whatever the engine selected after a step the current item.
  void reselectFromEngine();
  std::unique_ptr<FXKOperationSnapshot> snapshot_;
  FXWString volume_reason_;
  void setKinds(std::set<int32_t>& set, int32_t kind, bool in, bool notify);
  std::set<int32_t> hiddenKinds;
  std::set<int32_t> disabledKinds;
};
