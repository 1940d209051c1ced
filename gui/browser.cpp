/*
 * Passes a change of the current, selected, marked or hidden items on to the attached views and to
 * one target object. Views register with SEL_CREATE and must leave with SEL_DESTROY; in between, a
 * change made here or through an item list updates the stored clones first and then sends the
 * messages. Items match when compare() answers 1, not by address, so a caller's item and its
 * stored clone count as the same. The partition browser adds rules per kind of item, names, icons
 * and four colours shared by the whole process, whose change reaches the live browsers through one
 * common set.
 */
#include "gui/browser.h"
#include "gui/app_services.h"

#include <algorithm>
#include <string>

#include "app/catalog.h"
#include "gui/disk_status.h"

using namespace FX;

namespace {

// Filled by the constructor and emptied by the destructor of FXKBrowser. The set holds plain
// pointers and owns nothing; being local to the function, it is built at the first call, whenever
// that comes.
std::set<FXKBrowser*>& allBrowsers() {
  static std::set<FXKBrowser*> browsers;
  return browsers;
}

// Live partition browsers. When the count leaves 0 the colours are read from the settings, so they
// are read anew after the last browser has gone and another is made.
int pvBrowserCount = 0;
// Toolkit colour words (red in the low byte), read from the settings by the first browser.
FXColor colors[4] = {16724737, 3381658, 13382554, 10066330};
// In the order of FXKPvBrowser::Color, which also indexes colors.
const char* const kColorKeys[4] = {"COLOR_PRIMARY", "COLOR_LOGICAL", "COLOR_UNALLOC", "COLOR_UNSUPPORTED"};

// Message data is a plain void*, so const is cast off here; the handlers below cast it back to a
// const item.
void* itemData(const FXKBrowserItem* item) { return const_cast<FXKBrowserItem*>(item); }
bool equal(const FXKBrowserItem* listed, const FXKBrowserItem* item) { return listed->compare(item) == 1; }

}  // namespace

// ---- document

FXDEFMAP(FXKDocument) FXKDocumentMap[] = {
    FXMAPFUNC(SEL_CREATE, 0, FXKDocument::onCmdCreate),
    FXMAPFUNC(SEL_DESTROY, 0, FXKDocument::onCmdDestroy),
};
FXIMPLEMENT(FXKDocument, FXDocument, FXKDocumentMap, ARRAYNUMBER(FXKDocumentMap))

void FXKDocument::notifyViews(FXuint type, void* value) {
  // A view may leave while it is told; walk a copy.
  const std::set<FXObject*> copy = views;
  // The second look into views skips one that left after the copy was made, whose pointer may be
  // dead by now. A view that joins during the walk is not told this time.
  for (FXObject* view : copy)
    if (views.count(view)) view->handle(this, FXSEL(type, ID_BROWSER), value);
}

// The sender itself is registered, without ownership; registering twice counts once, as views is a
// set.
long FXKDocument::onCmdCreate(FXObject* sender, FXSelector, void*) {
  if (sender) views.insert(sender);
  return 0;
}

// A view has to send this before it is destroyed, or notifyViews would call through a dead
// pointer.
long FXKDocument::onCmdDestroy(FXObject* sender, FXSelector, void*) {
  views.erase(sender);
  return 0;
}

// ---- item lists

FXKBrowserItemList::~FXKBrowserItemList() {
  for (FXKBrowserItem* i : items) delete i;
}

// Answers the index of the first equal entry, or -1 for null or no match.
int FXKBrowserItemList::find(const FXKBrowserItem* item) const {
  if (!item) return -1;
  for (size_t i = 0; i < items.size(); ++i)
    if (equal(items[i], item)) return static_cast<int>(i);
  return -1;
}

// Stores a clone, so the caller keeps its item. Null or an item equal to a listed one changes
// nothing and sends nothing, which keeps the list free of duplicates.
void FXKBrowserItemList::append(const FXKBrowserItem* item, bool notify) {
  if (!item || contains(item)) return;
  items.push_back(item->clone());
  if (notify) {
    browser->notifyViews(SEL_SELECTED, itemData(item));
    browser->tellTarget(SEL_SELECTED, item);
  }
}

void FXKBrowserItemList::remove(const FXKBrowserItem* item, bool notify) {
  const int at = find(item);
  if (at < 0) return;
  FXKBrowserItem* gone = items[at];
  // The entry leaves the list before anyone is told, so a view that asks isSelected or isMarked
  // during the message already gets the new answer.
  items.erase(items.begin() + at);
  if (notify) {
    browser->notifyViews(SEL_DESELECTED, itemData(item));
    browser->tellTarget(SEL_DESELECTED, item);
  }
  // Deleted last because item may be this very entry, handed out by at(), and the messages above
  // still carry it.
  delete gone;
}

// Removes every entry that differs from item; it does not add item when it is missing. With A, B,
// C listed and B to keep, A goes at index 0, B moves to 0 and is passed over, then C goes at index
// 1. A null item empties the list.
void FXKBrowserItemList::keepOnly(const FXKBrowserItem* item, bool notify) {
  for (size_t i = 0; i < items.size();) {
    if (item && equal(items[i], item)) {
      ++i;
      continue;
    }
    FXKBrowserItem* gone = items[i];
    items.erase(items.begin() + static_cast<long>(i));
    if (notify) {
      browser->notifyViews(SEL_DESELECTED, gone);
      browser->tellTarget(SEL_DESELECTED, gone);
    }
    delete gone;
  }
}

void FXKBrowserItemList::clear(bool notify) {
  std::vector<FXKBrowserItem*> gone;
  // The swap empties the list before the first message, so handlers see nothing listed and may
  // append without disturbing the loop. The views get each removed item, the target a null one.
  gone.swap(items);
  for (FXKBrowserItem* i : gone) {
    if (notify) {
      browser->notifyViews(SEL_DESELECTED, i);
      browser->tellTarget(SEL_DESELECTED, nullptr);
    }
    delete i;
  }
}

// ---- browser

FXDEFMAP(FXKBrowser) FXKBrowserMap[] = {
    FXMAPFUNC(SEL_SELECTED, 0, FXKBrowser::onItemSelected),
    FXMAPFUNC(SEL_DESELECTED, 0, FXKBrowser::onItemDeselected),
    FXMAPFUNC(SEL_COMMAND, FXKBrowser::ID_SELECT, FXKBrowser::onCmdSelect),
    FXMAPFUNC(SEL_DESELECTED, FXKBrowser::ID_DESELECT, FXKBrowser::onCmdDeselect),
    FXMAPFUNC(SEL_UPDATE, FXKBrowser::ID_SHOW_DESCRIPTION, FXKBrowser::onUpdShowDescription),
};
FXIMPLEMENT(FXKBrowser, FXKDocument, FXKBrowserMap, ARRAYNUMBER(FXKBrowserMap))

FXKBrowser::FXKBrowser(FXApp* application) : app(application) { allBrowsers().insert(this); }

FXKBrowser::~FXKBrowser() {
  // Leaves the process-wide set first, so refreshAllBrowsers cannot reach a browser being taken
  // down. The lists are cleared quietly for the same reason: no view or target hears from it any
  // more.
  allBrowsers().erase(this);
  selection.clear(false);
  hidden.clear(false);
  marked.clear(false);
  delete root;
  delete current;
  delete defaultRoot;
}

// The stored selector may carry a message type in its upper half; the mask keeps the id alone, so
// that type can be put there instead. Without a target nothing is sent.
void FXKBrowser::tellTarget(FXuint type, const FXKBrowserItem* item) {
  if (target) target->handle(this, FXSEL(type, message & 0xFFFF), itemData(item));
}

// Answers the stored clone, or null when there is no current item afterwards. An item equal to the
// current one keeps the old clone and sends nothing.
const FXKBrowserItem* FXKBrowser::setCurrentItem(const FXKBrowserItem* item, bool notify) {
  if (current && item && current->compare(item) == 1) return current;
  if (!current && !item) return nullptr;
  // The old clone dies before the new one is made, so item must not be owned by it.
  delete current;
  current = item ? item->clone() : nullptr;
  if (notify) {
    // The views receive a change mask packed into the pointer argument, not an address; the target
    // receives the item.
    notifyViews(SEL_CHANGED, reinterpret_cast<void*>(uintptr_t{CHANGE_CURRENT}));
    tellTarget(SEL_CHANGED, current);
  }
  return current;
}

// The bits of mode decide what happens to the earlier selection. Without 0x2 and 0x8 it is
// cleared, and item is added only if 0x1 is set. With either, other items stay only if 0x4 is set
// and, where 0x8 is set too, state has 0x1 or 0x4. So mode 8 leaves one item selected whatever
// state is, while mode 0xC with state 0x4 adds to the selection.
bool FXKBrowser::activateItem(const FXKBrowserItem* item, uint32_t state, bool notify) {
  if (!isShown(item) || !setCurrentItem(item, notify)) return false;
  if (!(mode & (0x2 | 0x8)))
    selection.clear(notify);
  else if (!(mode & 0x4) || ((mode & 0x8) && !(state & (0x1 | 0x4))))
    selection.keepOnly(item, notify);
  if (mode & (0x1 | 0x2 | 0x8)) selection.append(item, notify);
  return true;
}

bool FXKBrowser::toggleMark(const FXKBrowserItem* item, uint32_t, bool notify) {
  // The tests run in this order, so a shown item becomes the current one even in a mode without
  // 0x10, where nothing is marked and the answer is false.
  if (!isShown(item) || !setCurrentItem(item, notify) || !(mode & 0x10)) return false;
  if (marked.contains(item))
    marked.remove(item, notify);
  else
    marked.append(item, notify);
  if (notify) notifyViews(SEL_CHANGED, reinterpret_cast<void*>(uintptr_t{CHANGE_MARKS}));
  return true;
}

void FXKBrowser::setRootItem(const FXKBrowserItem* item, bool notify) {
  if (root && item && root->compare(item) == 1) return;
  if (!root && !item) return;
  delete root;
  root = item ? item->clone() : nullptr;
  // Comes after the new root was cloned, so a caller may pass currentItem() as the new root. The
  // pointer is nulled before the deselect messages go out, so no handler meets the deleted item.
  delete current;
  current = nullptr;
  selection.clear(true);
  if (notify) notifyViews(SEL_CHANGED, reinterpret_cast<void*>(uintptr_t{CHANGE_CURRENT}));
}

// The selection is rebuilt from the current item alone under the new mode. It ends up empty
// without a current item, when that item is hidden, or when mode has none of 0x1, 0x2 and 0x8.
void FXKBrowser::setSelectionMode(uint32_t newMode) {
  if (newMode == mode) return;
  mode = newMode;
  selection.clear(false);
  if (current) {
    // activateItem keeps its own clone; hand it a copy, since it may replace `current`.
    FXKBrowserItem* item = current->clone();
    activateItem(item, 0, true);
    delete item;
  }
}

void FXKBrowser::selectItem(const FXKBrowserItem* item, bool on, bool notify) {
  if (on)
    selection.append(item, notify);
  else
    selection.remove(item, notify);
}

void FXKBrowser::markItem(const FXKBrowserItem* item, bool on, bool notify) {
  if (on)
    marked.append(item, notify);
  else
    marked.remove(item, notify);
}

// Hiding also deselects the item, and views and target hear of that even when notify is false. An
// item already on the hidden list is left as it is.
void FXKBrowser::showItem(const FXKBrowserItem* item, bool shown, bool notify) {
  if (shown) {
    hidden.remove(item, false);
  } else if (!hidden.contains(item)) {
    selection.remove(item, true);
    hidden.append(item, false);
  }
  if (notify) notifyViews(SEL_CHANGED, reinterpret_cast<void*>(uintptr_t{CHANGE_SELECTION}));
}

// The current item is set quietly and the views are told afterwards, so by then the selection
// holds it too in modes with 0x2 or 0x8. Null data clears the current item and sends nothing.
long FXKBrowser::onItemSelected(FXObject*, FXSelector, void* data) {
  setCurrentItem(static_cast<const FXKBrowserItem*>(data), false);
  if (current) {
    if (mode & (0x2 | 0x8)) selection.append(current, true);
    notifyViews(SEL_CHANGED, reinterpret_cast<void*>(uintptr_t{CHANGE_CURRENT}));
  }
  return 0;
}

long FXKBrowser::onItemDeselected(FXObject*, FXSelector, void* data) {
  const auto* item = static_cast<const FXKBrowserItem*>(data);
  if (current && !(item && current->compare(item) == 1)) {
    delete current;
    current = nullptr;
    notifyViews(SEL_CHANGED, reinterpret_cast<void*>(uintptr_t{CHANGE_CURRENT}));
  }
  return 0;
}

// Tells the views but not the target, unlike selectItem with notify set. A hidden or already
// selected item is ignored.
long FXKBrowser::onCmdSelect(FXObject*, FXSelector, void* data) {
  const auto* item = static_cast<const FXKBrowserItem*>(data);
  if (item && isShown(item) && !selection.contains(item)) {
    selection.append(item, false);
    notifyViews(SEL_SELECTED, data);
  }
  return 1;
}

long FXKBrowser::onCmdDeselect(FXObject*, FXSelector, void* data) {
  selection.remove(static_cast<const FXKBrowserItem*>(data), false);
  notifyViews(SEL_DESELECTED, data);
  return 1;
}

// A notice takes precedence over the description. With neither a notice nor a current item it
// answers 0 and the sender's text stays untouched.
long FXKBrowser::onUpdShowDescription(FXObject* sender, FXSelector, void*) {
  if (!sender || (!current && notice.isEmpty())) return 0;
  FXWString text = notice.isEmpty() ? itemDescription(current) : notice;
  std::string utf8;
  text.toUTF8String(utf8);
  FXString value(utf8.c_str());
  // The sender gets a pointer to a local string, valid during this call only.
  sender->handle(this, FXSEL(SEL_COMMAND, FXWindow::ID_SETSTRINGVALUE), &value);
  return 1;
}

void refreshAllBrowsers(uint32_t mask) {
  // Walks a copy and checks each browser again, since a refresh may destroy or create browsers.
  const std::set<FXKBrowser*> copy = allBrowsers();
  for (FXKBrowser* b : copy)
    if (allBrowsers().count(b)) b->refresh(mask);
}

// ---- partition browser

FXDEFMAP(FXKPvBrowser) FXKPvBrowserMap[] = {
    FXMAPFUNC(SEL_CHANGED, 0, FXKPvBrowser::onCmdCurrentChanged),
    FXMAPFUNCS(SEL_COMMAND, FXKPvBrowser::ID_UNDO, FXKPvBrowser::ID_REDO_ALL, FXKPvBrowser::onCmdUndoRedo),
    FXMAPFUNCS(SEL_UPDATE, FXKPvBrowser::ID_UNDO, FXKPvBrowser::ID_REDO_ALL, FXKPvBrowser::onUpdUndoRedo),
    FXMAPFUNCS(SEL_UPDATE, FXKPvBrowser::ID_CREATE_PARTITION, FXKPvBrowser::ID_PROPERTIES,
               FXKPvBrowser::onUpdOperation),
    FXMAPFUNCS(SEL_UPDATE, FXKPvBrowser::ID_PENDING, FXKPvBrowser::ID_COMMIT, FXKPvBrowser::onUpdOperation),
};
FXIMPLEMENT(FXKPvBrowser, FXKBrowser, FXKPvBrowserMap, ARRAYNUMBER(FXKPvBrowserMap))

long FXKPvBrowser::onCmdCurrentChanged(FXObject*, FXSelector, void* data) {
  const auto* item = static_cast<const FXKBrowserItem*>(data);
  if (current && item && current->compare(item) == 1) return 1;
  setCurrentItem(item, true);
  if (current && (mode & (0x2 | 0x8))) selection.append(current, true);
  return 1;
}

FXKPvBrowser::FXKPvBrowser(FXApp* application, FXObject* receiver, FXSelector id) : FXKBrowser(application) {
  setTarget(receiver, id);
  mode = 8;
  defaultRoot = new FXKPvComputer();
  // A separate clone, because setRootItem deletes root while defaultRoot has to last as the
  // fallback of makeIterator.
  root = defaultRoot->clone();
  // The count goes up before application is tested, so the destructor's decrement has its match
  // for a browser made without an application too.
  if (pvBrowserCount++ == 0 && application)
    for (int i = 0; i < 4; ++i) colors[i] = programSettings(application).readUnsignedEntry("SETTINGS", kColorKeys[i], colors[i]);
}

FXKPvBrowser::~FXKPvBrowser() { --pvBrowserCount; }

FXColor FXKPvBrowser::color(int index) { return index >= 0 && index < 4 ? colors[index] : 0; }

FXKIterator::iterator* FXKPvBrowser::makeIterator(const FXKBrowserItem* item) {
  return new FXKPvBrowserIterator(this, item ? item : defaultRoot);
}

// An item is hidden either by itself or through its kind. It must not be null, since its kind is
// read.
bool FXKPvBrowser::isShown(const FXKBrowserItem* item) const {
  return FXKBrowser::isShown(item) && !hiddenKinds.count(item->kind());
}

bool FXKPvBrowser::isDisabled(const FXKBrowserItem* item) const {
  // An item hidden by itself never answers as disabled, whatever its kind.
  if (hidden.contains(item)) return false;
  return disabledKinds.count(item->kind()) != 0;
}

void FXKPvBrowser::refresh(uint32_t mask) {
  // Any refresh, even one for colours, drops the snapshot; isChanged then answers true until a new
  // one is taken.
  snapshot_.reset();
  // Done before the views are told, so that what they read in answer to the message is not the old
  // detail.
  if ((mask & CHANGE_ITEM) && current)
    if (auto* pv = dynamic_cast<FXKPvBrowserItem*>(current)) pv->invalidate();
  FXKBrowser::refresh(mask);
}

void FXKPvBrowser::verifyChild(const FXKBrowserItem* child) {
  if (target) target->handle(this, FXSEL(SEL_VERIFY, message & 0xFFFF), itemData(child));
}

void FXKPvBrowser::setKinds(std::set<int32_t>& set, int32_t kind, bool in, bool notify) {
  // KIND_HOLDER stands for the whole run of kinds up to KIND_LOGICAL. The loop counts through the
  // values, so a kind numbered between the two is switched along with them.
  const int32_t last = kind == KIND_HOLDER ? KIND_LOGICAL : kind;
  for (int32_t k = kind; k <= last; ++k) {
    if (in)
      set.insert(k);
    else
      set.erase(k);
  }
  if (notify) notifyViews(SEL_CHANGED, reinterpret_cast<void*>(uintptr_t{CHANGE_SELECTION}));
}

// The sets hold the exceptions, hence the negated flag: showing a kind takes it out of
// hiddenKinds, and empty sets mean that each kind is shown and enabled.
void FXKPvBrowser::setShownKinds(int32_t kind, bool shown, bool notify) { setKinds(hiddenKinds, kind, !shown, notify); }
void FXKPvBrowser::setEnabledKinds(int32_t kind, bool enabled, bool notify) {
  setKinds(disabledKinds, kind, !enabled, notify);
}

// Also forgets the items hidden one by one, for either value of shown. The loop can stop at
// KIND_HOLDER because setKinds carries that on to KIND_LOGICAL; with notify set, the views get one
// message per step.
void FXKPvBrowser::resetShownKinds(bool shown, bool notify) {
  hidden.clear(false);
  for (int32_t k = KIND_COMPUTER; k <= KIND_HOLDER; ++k) setShownKinds(k, shown, notify);
}

void FXKPvBrowser::resetEnabledKinds(bool enabled, bool notify) {
  for (int32_t k = KIND_COMPUTER; k <= KIND_HOLDER; ++k) setEnabledKinds(k, enabled, notify);
}

void FXKPvBrowser::setColor(int index, FXColor value) {
  if (index < 0 || index > 3 || colors[index] == value) return;
  colors[index] = value;
  // The colours belong to the process, not to this browser, so the others must redraw too. An
  // unchanged value returned above and costs no refresh.
  refreshAllBrowsers(CHANGE_COLORS);
}

FXColor FXKPvBrowser::itemColor(const FXKBrowserItem* item) const {
  // Whatever a holder on an unsupported disk claims to be (a GPT disk's protective entry reads as
  // a primary), it is drawn as what the program cannot change.
  if (const auto* h = dynamic_cast<const FXKPvHolder*>(item); h && h->unsupported) return colors[COLOR_UNSUPPORTED];
  switch (item ? item->kind() : 0) {
    case KIND_PRIMARY: return colors[COLOR_PRIMARY];
    case KIND_LOGICAL: return colors[COLOR_LOGICAL];
    case KIND_UNALLOCATED: return colors[COLOR_UNALLOC];
    default: return colors[COLOR_UNSUPPORTED];
  }
}

FXWString FXKPvBrowser::itemName(const FXKBrowserItem* item) {
  auto* pv = dynamic_cast<const FXKPvBrowserItem*>(item);
  if (!pv) return FXWString();
  FXWString text;
  switch (pv->kind()) {
    case KIND_COMPUTER:
      // No shell folder on Linux: the computer is named as the tree shows it.
      pv->getText(1, text);
      return text;
    case KIND_DISK: {
      FXFormattable number(static_cast<int32_t>(static_cast<const FXKPvDisk*>(pv)->shownNumber));
      text.formatMessage(messageText(MSG_DISK_NUMBER), number);
      return text;
    }
    case KIND_PRIMARY:
    case KIND_LOGICAL: {
      const auto* h = static_cast<const FXKPvHolder*>(pv);
      text = h->label;
      // Without a label, text 6 of the item takes its place. A volume labelled Data with letter D,
      // in use at /home, reads "Data (D:) (in use: /home)".
      if (text.isEmpty()) h->getText(6, text);
      if (h->letter) text = text + FXWString(u" (") + FXWString(h->letter) + FXWString(u":)");
      if (!h->inUse.isEmpty()) text = text + FXWString(u" (in use: ") + h->inUse + FXWString(u")");
      return text;
    }
    default:
      pv->getText(0, text);
      return text;
  }
}

FXWString FXKPvBrowser::itemDescription(const FXKBrowserItem* item) {
  // Const is cast off because load() below works on the item itself.
  auto* pv = dynamic_cast<FXKPvBrowserItem*>(const_cast<FXKBrowserItem*>(item));
  if (!pv) return itemName(item);
  FXWString a, b, c;
  switch (pv->kind()) {
    case KIND_DISK:
      pv->getText(4, a);
      pv->getText(1, b);
      return a + FXWString(u" ") + messageText(MSG_TOTAL_SIZE) + b;
    case KIND_UNALLOCATED:
      pv->getText(0, a);
      pv->getText(8, b);
      return a + FXWString(u" ") + messageText(MSG_TOTAL_SIZE) + b;
    case KIND_PRIMARY:
    case KIND_LOGICAL:
      // Has to come before flags is tested. Without FLAG_FREE_KNOWN the free space is left out and
      // the total size follows directly.
      pv->load();
      pv->getText(0, a);
      if (pv->flags & FXKPvHolder::FLAG_FREE_KNOWN) {
        pv->getText(9, b);
        a = a + FXWString(u" ") + messageText(MSG_FREE_SPACE) + b;
      }
      pv->getText(8, c);
      return a + FXWString(u" ") + messageText(MSG_TOTAL_SIZE) + c;
    default:
      return itemName(item);
  }
}

// Adds the clamped size to the offset of the item's group. A hidden, inactive primary at size 1
// gives 12 + 1 = 13, which itemIconPicture maps to item_primary_hidden_32.png; a size of 5 counts
// as 2. Nothing is loaded here, so the flags are taken as they stand.
int itemIconIndex(const FXKBrowserItem* item, int sizeIndex) {
  const int size = std::clamp(sizeIndex, 0, 2);
  if (!item) return ICON_COMPUTER + size;
  const int32_t kind = item->kind();
  // Only a holder reads the active and hidden flags; other items use the same bits otherwise.
  const auto* holder = dynamic_cast<const FXKPvHolder*>(item);
  const bool active = holder && (holder->flags & FXKPvHolder::FLAG_ACTIVE);
  const bool hidden = holder && (holder->flags & FXKPvHolder::FLAG_HIDDEN);
  switch (kind) {
    case KIND_DISK: return ICON_DISK + size;
    case KIND_EXTENDED: return ICON_EXTENDED + size;
    case KIND_UNALLOCATED: return ICON_UNALLOCATED + size;
    case KIND_PRIMARY:
      return (active ? ICON_PRIMARY_ACTIVE : hidden ? ICON_PRIMARY_HIDDEN : ICON_PRIMARY) + size;
    case KIND_HOLDER:
    case KIND_OTHER:
    case KIND_LOGICAL: return (hidden ? ICON_PARTITION_HIDDEN : ICON_PARTITION) + size;
    default: return ICON_COMPUTER + size;
  }
}

const char* itemIconPicture(int index) {
  // The rows follow the ICON_ offsets and the columns the size index. A new group must be added at
  // the same place in both, or the items after it show the wrong picture.
  static const char* const kPictures[ICON_COUNT] = {
      "item_computer_16.png",         "item_computer_32.png",         "item_computer_48.png",
      "item_disk_16.png",             "item_disk_32.png",             "item_disk_48.png",
      "item_primary_16.png",          "item_primary_32.png",          "item_primary_48.png",
      "item_primary_active_16.png",   "item_primary_active_32.png",   "item_primary_active_48.png",
      "item_primary_hidden_16.png",   "item_primary_hidden_32.png",   "item_primary_hidden_48.png",
      "item_partition_16.png",        "item_partition_32.png",        "item_partition_48.png",
      "item_partition_hidden_16.png", "item_partition_hidden_32.png", "item_partition_hidden_48.png",
      "item_unallocated_16.png",      "item_unallocated_32.png",      "item_unallocated_48.png",
      "item_extended_16.png",         "item_extended_32.png",         "item_extended_48.png",
  };
  return index >= 0 && index < ICON_COUNT ? kPictures[index] : nullptr;
}

FX::FXIcon* FXKPvBrowser::itemIcon(const FXKBrowserItem* item, int sizeIndex) {
  FXKAppServices* services = FXKAppServices::current();
  if (!services) return nullptr;
  // The toolkit's colour override (0x10) with the pictures' see-through black, as every item icon is loaded.
  constexpr FX::FXuint kItemIconOptions = 528;
  // The index comes from a clamped size and a known group, so picture is not null here.
  const char* picture = itemIconPicture(itemIconIndex(item, sizeIndex));
  // A disk the engine will not write carries a padlock.
  static const char* const kNeverWritten[3] = {"item_disk_never_written_16.png", "item_disk_never_written_32.png",
                                               "item_disk_never_written_48.png"};
  if (item && item->kind() == KIND_DISK && !neverWrittenText(item).isEmpty())
    picture = kNeverWritten[std::clamp(sizeIndex, 0, 2)];
  return services->createIcon(picture, kItemIconOptions, FXRGBA(0, 0, 0, 255));
}
