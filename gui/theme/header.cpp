/*
 * Runs a list header whose items each carry a column description, with one flag deciding whether a
 * column shows. Hiding sets the item's toolkit size to 0 and saves its width in shownWidth;
 * showing puts it back. A right click builds a menu of check entries whose message ids encode the
 * column index, and their update and command messages come back to the header to read or flip the
 * flag. The target hears of a change as SEL_CHANGED with -1 as data.
 */
#include "gui/theme/header.h"

#include "gui/theme/theme.h"
#include "gui/theme/themed_controls.h"

#include <algorithm>

using namespace FX;

FXIMPLEMENT(FXKHeaderItem, FXHeaderItem, nullptr, 0)

FXKHeaderItem::FXKHeaderItem(const FXKColumnInfo& description)
    : FXHeaderItem(fx(description.title), description.icon,
                   description.flags & FXKColumnInfo::HIDDEN ? 0 : std::max(description.width, 0)),
      info(description),
      shownWidth(std::max(description.width, 0)) {}

FXDEFMAP(FXKHeader) FXKHeaderMap[] = {
    FXMAPFUNC(SEL_PAINT, 0, FXKHeader::onPaint),
    FXMAPFUNC(SEL_RIGHTBUTTONPRESS, 0, FXKHeader::onRightBtnPress),
    FXMAPFUNC(SEL_RIGHTBUTTONRELEASE, 0, FXKHeader::onRightBtnRelease),
    FXMAPFUNC(SEL_COMMAND, FXKHeader::ID_COLUMN_MENU, FXKHeader::onCmdColumnMenu),
    FXMAPFUNCS(SEL_UPDATE, FXKHeader::ID_COLUMN_FIRST, FXKHeader::ID_COLUMN_LAST, FXKHeader::onUpdColumn),
    FXMAPFUNCS(SEL_COMMAND, FXKHeader::ID_COLUMN_FIRST, FXKHeader::ID_COLUMN_LAST, FXKHeader::onCmdColumn),
    FXMAPFUNC(SEL_COMMAND, FXKHeader::ID_REARRANGED, FXKHeader::onCmdRearranged),
};
FXIMPLEMENT(FXKHeader, FXHeader, FXKHeaderMap, ARRAYNUMBER(FXKHeaderMap))

FXKHeader::FXKHeader(FXComposite* parent_window, FXObject* receiver, FXSelector id, FXuint opts)
    : FXHeader(parent_window, receiver, id, opts) {}

FXKHeader::~FXKHeader() { delete menu; }

void FXKHeader::create() {
  FXHeader::create();
  if (menu && !menu->id()) menu->create();
}

void FXKHeader::destroy() {
  if (menu) menu->destroy();
  FXHeader::destroy();
}

// The text, icon and size are ignored: ptr is read without a check, so callers must pass an
// FXKColumnInfo there.
FXHeaderItem* FXKHeader::createItem(const FXString&, FXIcon*, FXint, void* ptr) {
  return createColumnItem(*static_cast<const FXKColumnInfo*>(ptr));
}

long FXKHeader::onPaint(FXObject* sender, FXSelector sel, void* ptr) {
  if (paintedByTheme(this, ptr, [&](FXTheme& theme, FXDCWindow& dc) { return theme.drawHeader(dc, this); })) return 1;
  return FXHeader::onPaint(sender, sel, ptr);
}

bool FXKHeader::isItemShown(FXint index) const { return !(info(index).flags & FXKColumnInfo::HIDDEN); }

FXKHeaderItem* FXKHeader::createColumnItem(const FXKColumnInfo& info) { return new FXKHeaderItem(info); }

bool FXKHeader::fillColumnMenu(FXMenuPane* pane) {
  bool any = false;
  for (FXint i = 0; i < getNumItems(); ++i) {
    if (info(i).flags & FXKColumnInfo::NEVER_LISTED) continue;
    // The id carries the column index even when unlisted columns are skipped: with column 1
    // unlisted, column 2 still gets 59 + 2 = 61.
    new FXMenuCheck(pane, fx(info(i).title), this, ID_COLUMN_FIRST + i);
    any = true;
  }
  return any;
}

void FXKHeader::setItemWidth(FXint index, FXint size) {
  if (index < 0 || index >= getNumItems()) return;
  // A hidden column only remembers the width, since giving the item a size would make it appear.
  column(index)->shownWidth = size;
  if (isItemShown(index)) setItemSize(index, size);
}

void FXKHeader::setShown(FXint index, bool shown, bool notify) {
  if (index < 0 || index >= getNumItems() || isItemShown(index) == shown) return;
  FXKHeaderItem* c = column(index);
  if (shown) {
    c->info.flags &= ~FXKColumnInfo::HIDDEN;
    setItemSize(index, c->shownWidth);
  } else {
    // Read before the size becomes 0, because the column may have been resized since shownWidth
    // was last set.
    c->shownWidth = getItemSize(index);
    c->info.flags |= FXKColumnInfo::HIDDEN;
    setItemSize(index, 0);
  }
  if (notify) tellChanged();
  recalc();
}

FXint FXKHeader::insertColumn(FXint index, const FXKColumnInfo& description, bool notify) {
  FXKColumnInfo copy = description;
  insertItem(index, createColumnItem(copy), notify);
  recalc();
  return index;
}

FXint FXKHeader::findItemById(int32_t wanted) const {
  for (FXint i = 0; i < getNumItems(); ++i)
    if (info(i).id == wanted) return i;
  return -1;
}

FXint FXKHeader::findItemByKey(const FXWString& key) const {
  for (FXint i = 0; i < getNumItems(); ++i)
    if (info(i).key == key) return i;
  return -1;
}

FXint FXKHeader::itemDefaultWidth(FXint index) const {
  if (index < 0 || index >= getNumItems()) return 0;
  const FXKColumnInfo& c = info(index);
  FXint w = c.title.isEmpty() ? 0 : getFont()->getTextWidth(fx(c.title));
  if (c.icon) w += c.icon->getWidth() + 4;
  // A 50-pixel title with a 16-pixel icon, and a pad of 4 and border of 2 on each side, needs 50 +
  // 20 + 8 + 4 = 82 pixels.
  return w + getPadLeft() + getPadRight() + 2 * getBorderWidth();
}

void FXKHeader::moveColumn(FXint from, FXint to) {
  if (from == to || from < 0 || to < 0 || from >= getNumItems() || to >= getNumItems()) return;
  FXHeaderItem* item = extractItem(from);
  // The item is already out of the list, so `to` is its final index: moving 0 to 2 in A B C D
  // gives B C A D.
  insertItem(to, item);
  recalc();
}

// Swallows the press so that the toolkit does nothing with it; the menu opens on the release.
long FXKHeader::onRightBtnPress(FXObject*, FXSelector, void*) { return 1; }

long FXKHeader::onRightBtnRelease(FXObject*, FXSelector, void* ptr) {
  handle(this, FXSEL(SEL_COMMAND, ID_COLUMN_MENU), ptr);
  return 1;
}

long FXKHeader::onCmdColumnMenu(FXObject*, FXSelector, void*) {
  // Built anew for each opening, so titles and columns are current. popup returns at once, so the
  // pane has to outlive this call and is deleted at the next opening or with the header.
  delete menu;
  menu = new FXMenuPane(this);
  if (!fillColumnMenu(menu)) {
    delete menu;
    menu = nullptr;
    return 1;
  }
  menu->create();
  FXint x = 0, y = 0;
  FXuint buttons = 0;
  getRoot()->getCursorPosition(x, y, buttons);
  menu->popup(nullptr, x, y);
  return 1;
}

long FXKHeader::onUpdColumn(FXObject* sender, FXSelector sel, void*) {
  const FXint index = FXSELID(sel) - ID_COLUMN_FIRST;
  if (index >= getNumItems()) return 0;
  if (info(index).flags & FXKColumnInfo::ALWAYS_SHOWN) {
    // Greying the entry is what keeps the column shown: onCmdColumn does not look at ALWAYS_SHOWN.
    sender->handle(this, FXSEL(SEL_COMMAND, ID_DISABLE), nullptr);
    sender->handle(this, FXSEL(SEL_COMMAND, ID_CHECK), nullptr);
  } else {
    sender->handle(this, FXSEL(SEL_COMMAND, isItemShown(index) ? ID_CHECK : ID_UNCHECK), nullptr);
  }
  return 0;
}

long FXKHeader::onCmdColumn(FXObject*, FXSelector sel, void*) {
  const FXint index = FXSELID(sel) - ID_COLUMN_FIRST;
  if (index >= getNumItems()) return 0;
  // notify is off because the target is told just below; with it on, SEL_CHANGED would go out
  // twice.
  setShown(index, !isItemShown(index), false);
  tellChanged();
  recalc();
  return 0;
}

long FXKHeader::onCmdRearranged(FXObject*, FXSelector, void*) {
  return target ? target->handle(this, FXSEL(SEL_CHANGED, message), reinterpret_cast<void*>(intptr_t{-1})) : 0;
}
