#include "gui/frame/undo_popup.h"

#include <fxkeys.h>

#include <algorithm>
#include <vector>

#include "app/catalog.h"
#include "engine/typed/operation_steps.h"
#include "gui/browser.h"

using namespace FX;

namespace {
constexpr FXint kVisibleRows = 4;
constexpr FXint kPageRows = 4;
constexpr size_t kMostGroups = 100;
}  // namespace

int pluralForm(long count) {
  const char* rule = messageText8(MSG_PLURAL_RULE);
  const char first = rule ? rule[0] : 0;
  if (count < 0) count = -count;
  if (first == '0') {
    if ((count % 100) / 10 == 1) return 2;
    if (count % 10 == 1) return 0;
    if (count % 10 >= 2 && count % 10 <= 4) return 1;
    return 2;
  }
  if (first == '1' || first == '2') return count == 1 ? 0 : 1;
  return 0;
}

FXWString formatPlural(const FXWString& pattern, std::initializer_list<long> arguments) {
  const std::vector<long> args(arguments);
  FXWString out;
  const int32_t length = pattern.length();
  int32_t at = 0;
  for (size_t groups = 0; groups < kMostGroups; ++groups) {
    const int32_t open = pattern.indexOf(u'{', at);
    if (open < 0) break;
    const int32_t close = pattern.indexOf(u'}', open + 1);
    if (close < 0) break;
    out.append(pattern, at, open - at);
    const FXWString content(pattern.tempSubString(open + 1, close - open - 1));
    std::vector<FXWString> fields;
    for (int32_t start = 0;;) {
      const int32_t tab = content.indexOf(u'\t', start);
      fields.push_back(FXWString(content.tempSubString(start, (tab < 0 ? content.length() : tab) - start)));
      if (tab < 0) break;
      start = tab + 1;
    }
    size_t index = 0;
    bool number = !fields[0].isEmpty();
    for (int32_t i = 0; i < fields[0].length(); ++i) {
      const UChar c = fields[0][i];
      if (c < u'0' || c > u'9' || index > 1000) {
        number = false;
        break;
      }
      index = index * 10 + static_cast<size_t>(c - u'0');
    }
    if (!number || index >= args.size()) {
      out += content;
    } else if (fields.size() == 1) {
      out += FXWStringVal(static_cast<int32_t>(args[index]));
    } else {
      const size_t form = static_cast<size_t>(pluralForm(args[index])) + 1;
      out += form < fields.size() ? fields[form] : fields.back();
    }
    at = close + 1;
  }
  if (at < length) out.append(pattern, at, length - at);
  return out;
}

// ---- the list

FXDEFMAP(FXKUndoList) FXKUndoListMap[] = {
    FXMAPFUNC(SEL_CHANGED, FXKUndoList::ID_BROWSER, FXKUndoList::onBrowserChanged),
    FXMAPFUNC(SEL_COMMAND, 0, FXKUndoList::onCmdChosen),
    FXMAPFUNC(SEL_KEYPRESS, 0, FXKUndoList::onKeyPress),
    FXMAPFUNC(SEL_MOTION, 0, FXKUndoList::onHover),
    FXMAPFUNC(SEL_ENTER, 0, FXKUndoList::onEnter),
    FXMAPFUNC(SEL_LEFTBUTTONPRESS, 0, FXKUndoList::onLeftBtnPress),
    FXMAPFUNC(SEL_LEFTBUTTONRELEASE, 0, FXKUndoList::onLeftBtnRelease),
};
FXIMPLEMENT(FXKUndoList, FXList, FXKUndoListMap, ARRAYNUMBER(FXKUndoListMap))

FXKUndoList::FXKUndoList(FXComposite* parent_window, int list_kind, FXKPvBrowser* browser, FXuint opts)
    : FXList(parent_window, nullptr, 0, opts | LIST_EXTENDEDSELECT), browser_(browser), kind_(list_kind) {
  refresh();
}

FXKUndoList::~FXKUndoList() {
  if (browser_) browser_->handle(this, FXSEL(SEL_DESTROY, 0), nullptr);
}

void FXKUndoList::create() {
  if (browser_) browser_->handle(this, FXSEL(SEL_CREATE, 0), nullptr);
  FXList::create();
}

void FXKUndoList::destroy() {
  FXList::destroy();
  if (browser_) browser_->handle(this, FXSEL(SEL_DESTROY, 0), nullptr);
}

FXint FXKUndoList::getDefaultWidth() {
  if (getNumItems() <= kVisibleRows) return widest_;
  return widest_ + verticalScrollBar()->getDefaultWidth();
}

void FXKUndoList::refresh() {
  clearItems(false);
  widest_ = 0;
  const bool redo = kind_ == 0;
  for (uint32_t index = 0;; ++index) {
    const std::optional<std::u16string> name = StepName(redo ? StepDirection::kRedo : StepDirection::kUndo, index);
    if (!name) break;
    const FXint row = appendItem(fx(FXWString(name->c_str())), nullptr, nullptr, false);
    widest_ = std::max(widest_, getItem(row)->getWidth(this));
  }
  if (getNumItems() > 0) {
    setAnchorItem(0);
    setCurrentItem(0, true);
    selectItem(0, true);
  }
  setNumVisible(std::min(getNumItems(), kVisibleRows));
  recalc();
  // An emptied list chooses nothing and says nothing of it by itself.
  if (target) target->handle(this, FXSEL(SEL_CHANGED, message), reinterpret_cast<void*>(FXival{getCurrentItem()}));
}

void FXKUndoList::chooseTo(FXint row) {
  const FXint rows = getNumItems();
  if (rows == 0) return;
  row = std::clamp(row, 0, rows - 1);
  setCurrentItem(row, true);
  setAnchorItem(0);
  // The toolkit's extension keeps rows chosen before that lie past the new end: set each row.
  for (FXint i = 0; i < rows; ++i) {
    if (i <= row && !isItemSelected(i)) selectItem(i, true);
    if (i > row && isItemSelected(i)) deselectItem(i, true);
  }
  makeItemVisible(row);
}

FXint FXKUndoList::chosenCount() const {
  FXint chosen_last = -1;
  for (FXint row = 0; row < getNumItems(); ++row)
    if (isItemSelected(row)) chosen_last = row;
  return chosen_last < 0 ? 1 : chosen_last + 1;
}

long FXKUndoList::onBrowserChanged(FXObject*, FXSelector, void* ptr) {
  if (static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ptr)) & CHANGE_JOURNAL) refresh();
  return 1;
}

long FXKUndoList::onCmdChosen(FXObject*, FXSelector, void*) {
  const FXint row = getCurrentItem();
  if (row < 0 || !target) return 1;
  // The rows from the first down to the one chosen: a click on row 3 undoes three steps.
  target->handle(this, FXSEL(SEL_COMMAND, FXKUndoPopup::ID_CHOSEN), reinterpret_cast<void*>(FXival{row + 1}));
  return 1;
}

long FXKUndoList::onKeyPress(FXObject* sender, FXSelector sel, void* ptr) {
  const auto* event = static_cast<const FXEvent*>(ptr);
  if (!isEnabled()) return 0;
  const FXint rows = getNumItems();
  FXint row = std::max(getCurrentItem(), 0);
  switch (event->code) {
    case KEY_space:
    case KEY_KP_Space: return 1;
    case KEY_Home:
    case KEY_KP_Home: row = 0; break;
    case KEY_Up:
    case KEY_KP_Up: row = std::max(row - 1, 0); break;
    case KEY_Down:
    case KEY_KP_Down: row += 1; break;
    case KEY_Page_Up:
    case KEY_KP_Page_Up: row = std::max(row - kPageRows, 0); break;
    case KEY_Page_Down:
    case KEY_KP_Page_Down: row += kPageRows; break;
    case KEY_End:
    case KEY_KP_End: row = rows - 1; break;
    default: return FXList::onKeyPress(sender, sel, ptr);
  }
  if (rows > 0) chooseTo(std::min(row, rows - 1));
  return 1;
}

long FXKUndoList::onHover(FXObject* sender, FXSelector sel, void* ptr) {
  const long handled = FXList::onMotion(sender, sel, ptr);
  const auto* event = static_cast<const FXEvent*>(ptr);
  // Without a button pressed the rows from the first down to the pointer are the chosen ones.
  if ((options & LIST_HOVER_SELECT) && !(event->state & (LEFTBUTTONMASK | MIDDLEBUTTONMASK | RIGHTBUTTONMASK))) {
    const FXint row = getItemAt(event->win_x, event->win_y);
    if (row >= 0 && row != getCurrentItem()) chooseTo(row);
    return 1;
  }
  return handled;
}

// The arrow button that opened the popup holds the pointer until the pointer first moves over the
// list, and an event that came that way carries the button's coordinates: a pointer that jumps onto
// a row and clicks at once is found from the screen's coordinates, never from the event's own.
FXint FXKUndoList::rowAtPointer(const FXEvent* event) const {
  FXint x = 0, y = 0;
  translateCoordinatesFrom(x, y, getRoot(), event->root_x, event->root_y);
  if (x < 0 || y < 0 || x >= width || y >= height) return -1;
  return getItemAt(x, y);
}

long FXKUndoList::onEnter(FXObject* sender, FXSelector sel, void* ptr) {
  FXList::onEnter(sender, sel, ptr);
  const auto* event = static_cast<const FXEvent*>(ptr);
  // Entering over a row (the pointer jumped there) chooses down to it, as moving there does.
  if ((options & LIST_HOVER_SELECT) && !(event->state & (LEFTBUTTONMASK | MIDDLEBUTTONMASK | RIGHTBUTTONMASK))) {
    const FXint row = rowAtPointer(event);
    if (row >= 0 && row != getCurrentItem()) chooseTo(row);
  }
  return 1;
}

long FXKUndoList::onLeftBtnPress(FXObject* sender, FXSelector sel, void* ptr) {
  if (!(options & LIST_HOVER_SELECT)) return FXList::onLeftBtnPress(sender, sel, ptr);
  if (!isEnabled()) return 0;
  // The rows from the first down to the one pressed are the chosen ones, whatever moved before.
  const FXint row = rowAtPointer(static_cast<const FXEvent*>(ptr));
  if (row >= 0) chooseTo(row);
  return 1;
}

long FXKUndoList::onLeftBtnRelease(FXObject* sender, FXSelector sel, void* ptr) {
  if (!(options & LIST_HOVER_SELECT)) return FXList::onLeftBtnRelease(sender, sel, ptr);
  if (!isEnabled()) return 0;
  const FXint row = rowAtPointer(static_cast<const FXEvent*>(ptr));
  if (row < 0) return 1;
  chooseTo(row);
  handle(this, FXSEL(SEL_COMMAND, 0), reinterpret_cast<void*>(static_cast<FXival>(row)));
  return 1;
}

// ---- the popup

FXDEFMAP(FXKUndoPopup) FXKUndoPopupMap[] = {
    FXMAPFUNC(SEL_UPDATE, 0, FXKUndoPopup::onUpdate),
    FXMAPFUNC(SEL_COMMAND, FXKUndoPopup::ID_CHOSEN, FXKUndoPopup::onCmdChosen),
    FXMAPFUNC(SEL_CHANGED, FXKUndoPopup::ID_CHOSEN, FXKUndoPopup::onChosenChanged),
    FXMAPFUNC(SEL_SELECTED, FXKUndoPopup::ID_CHOSEN, FXKUndoPopup::onChosenChanged),
    FXMAPFUNC(SEL_DESELECTED, FXKUndoPopup::ID_CHOSEN, FXKUndoPopup::onChosenChanged),
};
FXIMPLEMENT(FXKUndoPopup, FXPopup, FXKUndoPopupMap, ARRAYNUMBER(FXKUndoPopupMap))

FXKUndoPopup::FXKUndoPopup(FXWindow* owner_window, int list_kind, FXKPvBrowser* browser, FXuint opts)
    : FXPopup(owner_window, opts), browser_(browser) {
  list_ = new FXKUndoList(this, list_kind, browser, FXKUndoList::LIST_HOVER_SELECT | LAYOUT_FILL_X);
  list_->setTarget(this);
  list_->setSelector(ID_CHOSEN);
  auto* frame = new FXHorizontalFrame(this, FRAME_LINE | LAYOUT_FILL_X, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
  label_ = new FXLabel(frame, FXString::null, nullptr, JUSTIFY_LEFT | FRAME_LINE | LAYOUT_FILL_X | LAYOUT_FIX_WIDTH, 0,
                       0, 200, 0, 2, 2, 2, 2);
  label_->setBorderColor(getApp()->getShadowColor());
  frame->setBorderColor(getApp()->getShadowColor());
  label_->setText(fx(countText()));
}

void FXKUndoPopup::popup(FXWindow* grabto, FXint x, FXint y, FXint w, FXint h) {
  FXPopup::popup(grabto, x, y, w, h);
  // Without the focus the popup takes Up and Down for moving the focus between its children, and
  // the list never hears a key.
  list_->setFocus();
}

FXWString FXKUndoPopup::countText() const {
  const long n = list_->chosenCount();
  return formatPlural(messageText(list_->kind() == 0 ? MSG_REDO_COUNT : MSG_UNDO_COUNT), {n, n});
}

void FXKUndoPopup::showCount() {
  const FXString text = fx(countText());
  if (label_->getText() != text) label_->setText(text);
}

long FXKUndoPopup::onUpdate(FXObject* sender, FXSelector sel, void* ptr) {
  FXPopup::onUpdate(sender, sel, ptr);
  showCount();
  return 1;
}

// The rows chosen changed: the line follows at once, not at an idle update that may not come
// before the pointer next moves.
long FXKUndoPopup::onChosenChanged(FXObject*, FXSelector, void*) {
  showCount();
  return 1;
}

long FXKUndoPopup::onCmdChosen(FXObject*, FXSelector, void* ptr) {
  const auto steps = reinterpret_cast<FXival>(ptr);
  // Closed before the steps go: undoing rebuilds the list under it and may ask questions.
  handle(this, FXSEL(SEL_COMMAND, ID_UNPOST), nullptr);
  if (browser_ && steps > 0)
    browser_->handle(this,
                     FXSEL(SEL_COMMAND, list_->kind() == 0 ? FXKPvBrowser::ID_REDO_STEPS : FXKPvBrowser::ID_UNDO_STEPS),
                     reinterpret_cast<void*>(steps));
  return 1;
}
