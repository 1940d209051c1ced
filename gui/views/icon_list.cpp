/*
 * Shows a browser's items as tiles, icons, a list or a details table under a header, with sorting,
 * keyboard movement and saved settings. A layout first settles column widths and item size, then
 * stacks the groups, and the items read their cell positions back from the header. The sort column
 * is kept as a header position, not an id, so code that inserts or moves columns has to correct
 * it. What the person picks by header click, menu or dialog goes through keepChoice to the
 * settings, and loadGeometry reads it back after create has added the columns.
 */
#include "gui/views/icon_list.h"
#include "gui/app_services.h"

#include <unicode/brkiter.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <string>

#include <fxkeys.h>

#include "app/catalog.h"
#include "gui/browser_item.h"
#include "gui/views/column_chooser.h"
#include "gui/widgets/popup_pane.h"
#include "gui/owning_cascade.h"

using namespace FX;

namespace {

struct StyleRow {
  const char16_t* name;
  FXint width, height;
};
// Indexed by view style, so the rows must keep the order of the STYLE_ constants. The names are
// also what saveGeometry writes, so renaming one makes a saved style unreadable. The 0 widths of
// list and details are replaced in layoutItems.
constexpr StyleRow kStyles[] = {
    {u"THUMBNAILS", 0, 0}, {u"TILES", 196, 68}, {u"ICONS", 72, 72}, {u"LIST", 0, 20}, {u"DETAILS", 0, 20}};

}  // namespace


// Style and sort commands carry their argument in the message id: the style number or the column
// id is added to the first id of the range, and the handlers subtract it again.
FXDEFMAP(FXKIconList) FXKIconListMap[] = {
    FXMAPFUNC(SEL_COMMAND, FXKIconList::ID_HEADER, FXKIconList::onHeaderClicked),
    FXMAPFUNC(SEL_UPDATE, FXKIconList::ID_HEADER, FXKIconList::onUpdHeader),
    FXMAPFUNC(SEL_CHANGED, FXKIconList::ID_HEADER, FXKIconList::onHeaderChanged),
    FXMAPFUNC(SEL_INSERTED, FXKIconList::ID_HEADER, FXKIconList::onHeaderChanged),
    FXMAPFUNCS(SEL_COMMAND, FXKIconList::ID_STYLE_FIRST, FXKIconList::ID_STYLE_LAST, FXKIconList::onCmdStyle),
    FXMAPFUNCS(SEL_UPDATE, FXKIconList::ID_STYLE_FIRST, FXKIconList::ID_STYLE_LAST, FXKIconList::onUpdStyle),
    FXMAPFUNCS(SEL_COMMAND, FXKIconList::ID_SORT_FIRST, FXKIconList::ID_SORT_LAST, FXKIconList::onCmdSort),
    FXMAPFUNCS(SEL_UPDATE, FXKIconList::ID_SORT_FIRST, FXKIconList::ID_SORT_LAST, FXKIconList::onUpdSort),
    FXMAPFUNC(SEL_COMMAND, FXKIconList::ID_REFRESH, FXKIconList::onCmdRefresh),
    FXMAPFUNC(SEL_COMMAND, FXKIconList::ID_CHOOSE_COLUMNS, FXKIconList::onCmdChooseColumns),
    FXMAPFUNC(SEL_KEYPRESS, 0, FXKIconList::onKeyPress),
    FXMAPFUNC(SEL_KEYRELEASE, 0, FXKIconList::onKeyRelease),
    FXMAPFUNC(SEL_LEFTBUTTONPRESS, 0, FXKIconList::onLeftBtnPress),
};
FXIMPLEMENT(FXKIconList, FXKBrowserView, FXKIconListMap, ARRAYNUMBER(FXKIconListMap))

FXKIconList::FXKIconList(FXComposite* parent_window, FXKBrowser* model, FXuint opts, FXint x, FXint y, FXint w,
                         FXint h)
    : FXKBrowserView(parent_window, model, opts, x, y, w, h) {
  flags |= 0x8000;  // the columns need sizing once the list has items and a real width
  header = new FXKHeader(this, this, ID_HEADER,
                         HEADER_TRACKING | LAYOUT_FILL_X | (options & LIST_UNSORTED ? 0 : HEADER_BUTTON));
  FXApp* a = getApp();
  font = a->getNormalFont();
  FXFontDesc desc;
  font->getFontDesc(desc);
  desc.weight = FXFont::Bold;
  // This font is the list's own and is deleted in the destructor; the normal font is the
  // application's.
  boldFont = new FXFont(a, desc);
  listBack = a->getBackColor();
  textColor = a->getForeColor();
  captionColor = a->getForeColor();
  selBackFocus = a->getSelbackColor();
  selBackNoFocus = a->getBaseColor();
  selTextFocus = a->getSelforeColor();
  selTextNoFocus = a->getForeColor();
  disabledText = a->getShadowColor();
  backColor = listBack;
}

FXKIconList::~FXKIconList() {
  root.deleteChildren();
  delete boldFont;
  allowed.clear();
}

void FXKIconList::create() {
  font->create();
  boldFont->create();
  FXKBrowserView::create();
  // The columns have to exist first, since loadGeometry gives up on an empty header.
  addDefaultColumns();
  loadGeometry();
}

void FXKIconList::destroy() {
  FXKBrowserView::destroy();
  boldFont->destroy();
}

void FXKIconList::setBackColor(FXColor color) {
  FXKBrowserView::setBackColor(color);
  listBack = color;
}

// Does not check the style against the allowed ones; setViewStyleByName does. The number is used
// directly as an index into kStyles at the next layout, so it must be a valid style.
void FXKIconList::setViewStyle(int newStyle, bool) {
  if (newStyle == style) return;
  style = newStyle;
  recalcItems(true);
  recalc();
  // Places where the old style drew and the new one does not are repainted too.
  update();
}

// Fills in the two columns this class knows itself and answers false for the others. The keys are
// stored in the settings and must stay stable; the titles are only shown.
bool FXKIconList::describeColumn(FXKColumnInfo& info) const {
  if (info.id == 0) {
    info.title = messageText(MSG_NAME_COLUMN);
    info.key = FXWString(u"NAME");
    info.flags |= 0x820;
    return true;
  }
  if (info.id == FXKColumnInfo::CHECK_ID) {
    info.title = FXWString();
    info.key = FXWString(u"CHECK");
    info.flags |= 0x1824;
    if (!(info.flags & FXKColumnInfo::SHOWN_BY_DEFAULT)) info.flags |= FXKColumnInfo::HIDDEN;
    return true;
  }
  return false;
}

FXWString FXKIconList::viewStyleName(int s) const {
  // An unknown style gives an empty name instead of reading past the table.
  return s >= 0 && s <= STYLE_DETAILS ? FXWString(kStyles[s].name) : FXWString();
}

void FXKIconList::setViewStyleByName(const FXWString& name) {
  for (int s : allowed)
    if (viewStyleName(s) == name) {
      setViewStyle(s, false);
      return;
    }
}

FXint FXKIconList::columnOffset(int32_t id) const {
  if (id < 0) return 0;
  const FXint index = header->findItemById(id);
  return index < 0 ? 0 : header->getItemOffset(index);
}

// A column the header does not have counts as width 0, which the items take as nothing to lay out
// or draw.
FXint FXKIconList::columnWidth(int32_t id) const {
  if (id < 0) return 0;
  const FXint index = header->findItemById(id);
  return index < 0 ? 0 : header->itemWidth(index);
}

// Gives columns their first widths. A minWidth of -1 means not measured yet: it becomes the wider
// of the header's own need and the widest cell, and without items it stays -1 for a later call.
// Only columns whose width is -1 and that have none so far receive it.
void FXKIconList::sizeColumns() {
  Iterator head = firstItem();
  for (FXint i = 0; i < header->getNumItems(); ++i) {
    FXKColumnInfo& info = header->info(i);
    if (info.minWidth == -1 && !head.atEnd()) {
      FXint m = header->itemDefaultWidth(i);
      for (Iterator it = head; !it.atEnd(); ++it)
        m = std::max(m, static_cast<FXKIconItem*>(*it)->cellWidth(info.id));
      info.minWidth = m;
    }
    // A hidden column's width is the one it gets back when shown.
    const FXint have = header->isItemShown(i) ? header->itemWidth(i) : header->column(i)->shownWidth;
    if (info.width == -1 && have < 1 && info.minWidth > 0) header->setItemWidth(i, info.minWidth);
  }
}

// Widens shown columns to new content on later layouts and never narrows them here. Columns sized
// by the person are left out, and once there is one, the others are no longer stretched to the
// window either.
void FXKIconList::fitColumnsToContent() {
  Iterator head = firstItem();
  if (head.atEnd()) return;
  for (FXint i = 0; i < header->getNumItems(); ++i) {
    FXKColumnInfo& info = header->info(i);
    if (!header->isItemShown(i) || personSized_.count(info.id)) continue;
    FXint m = header->itemDefaultWidth(i);
    for (Iterator it = head; !it.atEnd(); ++it) m = std::max(m, static_cast<FXKIconItem*>(*it)->cellWidth(info.id));
    info.minWidth = m;
    if (header->itemWidth(i) < m) header->setItemWidth(i, m);
  }
  if (personSized_.empty()) stretchColumns();
}

void FXKIconList::stretchColumns() {
  // Room for the vertical bar is kept even while it is hidden, so its appearance does not change
  // the column widths.
  const FXint avail = width - vertical->getDefaultWidth();
  const FXint n = header->getNumItems();
  FXint total = 0, stretch = 0;
  std::vector<FXint> widths(n);
  for (FXint i = 0; i < n; ++i) {
    widths[i] = header->itemWidth(i);
    total += widths[i];
    if (header->isItemShown(i) && (header->info(i).flags & FXKColumnInfo::STRETCH)) stretch += widths[i];
  }
  bool any = false;
  for (FXint i = 0; i < n; ++i) any |= (header->info(i).flags & FXKColumnInfo::STRETCH) != 0;
  // Without a stretching column there is nothing to share out, and lastAvail stays as it was.
  if (!any) return;
  // Space already handled is not shared out again, so repeated layouts at the same window width
  // leave the columns alone.
  if (avail != total && avail != lastAvail) {
    if (total < avail) {
      FXint extra = avail - total;
      for (FXint i = 0; i < n && stretch != 0; ++i) {
        if (!header->isItemShown(i) || !(header->info(i).flags & FXKColumnInfo::STRETCH)) continue;
        const FXint w = widths[i];
        // Each column takes its share of what is still left, so rounding losses pass on to later
        // columns. Widths 100 and 50 with 60 to spare: the first grows by 60 * 100 / 150 = 40 to
        // 140, the second by the remaining 20 to 70. No column grows beyond double its width.
        const FXint grown = std::min(w + static_cast<FXint>(static_cast<int32_t>(extra * w) / stretch), 2 * w);
        header->setItemWidth(i, grown);
        stretch -= w;
        extra -= grown - w;
      }
    } else {
      FXint extra = avail - total;
      std::vector<bool> fixed(n, false);
      std::vector<FXint> wanted(widths);
      // A column that would fall below its minimum is fixed there and the pass starts over,
      // because the shares of the others have changed. Each restart fixes one more column, so the
      // loop ends.
      for (bool again = true; again;) {
        again = false;
        for (FXint i = 0; i < n; ++i) {
          if (fixed[i] || !header->isItemShown(i) || !(header->info(i).flags & FXKColumnInfo::STRETCH)) continue;
          const FXint w = widths[i];
          // With stretch at 0 there is no share to compute, and the test avoids dividing by it.
          const FXint shrunk = stretch ? w + static_cast<FXint>(w * (static_cast<double>(extra) / stretch)) : w;
          const FXint minimum = header->info(i).minWidth;
          if (shrunk <= 0 || shrunk < minimum) {
            fixed[i] = true;
            wanted[i] = std::max(minimum, 0);
            stretch -= w;
            extra += std::max(minimum, 0) - w;
            again = true;
            break;
          }
          wanted[i] = shrunk;
        }
      }
      // The header gets the widths only after the passes have settled, never a trial value.
      for (FXint i = 0; i < n; ++i)
        if (header->isItemShown(i) && (header->info(i).flags & FXKColumnInfo::STRETCH)) header->setItemWidth(i, wanted[i]);
    }
  }
  fillLastColumn();
  lastAvail = avail;
}

void FXKIconList::fillLastColumn() {
  FXint total = 0;
  for (FXint i = 0; i < header->getNumItems(); ++i) total += header->itemWidth(i);
  const FXint vb = vertical->getDefaultWidth();
  for (FXint i = header->getNumItems() - 1; i >= 0; --i) {
    const FXKColumnInfo& info = header->info(i);
    if (!header->isItemShown(i) || !(info.flags & FXKColumnInfo::STRETCH)) continue;
    // The width that makes all columns together fill the view less the bar. A view of 500, a bar
    // of 15 and columns of 200 and 100 give the last one 500 + 100 - 15 - 300 = 285. If that is
    // below its minimum, the stretching column before it is tried.
    const FXint c = getViewportWidth() + header->itemWidth(i) - vb - total;
    if (c > 0 && c >= info.minWidth) {
      header->setItemWidth(i, c);
      return;
    }
  }
}

// Settles column widths, then item size, then group positions. The order matters: details takes
// the item width from the header, and the groups measure themselves by the item size.
void FXKIconList::layoutItems() {
  const FXint available = width - (vertical->shown() ? vertical->getDefaultWidth() : 0);
  if ((flags & 0x8000) && !firstItem().atEnd()) {
    sizeColumns();
    // Widths the person left are kept as they were, not stretched to the window.
    if (!widthsKept) stretchColumns();
    // At a width of 1 or less the flag stays set, so the sizing is repeated once the window has a
    // real width.
    if (width > 1) {
      flags &= ~0x8000;
      widthsKept = false;
    }
  } else if (style == STYLE_DETAILS && width > 1 && !(flags & 0x8000)) {
    fitColumnsToContent();
  }
  itemWidth_ = kStyles[style].width;
  itemHeight_ = kStyles[style].height;
  if (style == STYLE_LIST) {
    itemWidth_ = 0;
    // All items share the width of the widest one.
    for (Iterator it = firstItem(); !it.atEnd(); ++it) itemWidth_ = std::max(itemWidth_, (*it)->getDefaultWidth());
  } else if (style == STYLE_DETAILS) {
    // Rows reach at least across the view, and further when the columns are wider than it.
    itemWidth_ = std::max(available, header->getDefaultWidth());
  }
  flags &= ~FLAG_RECALC;
  // In details the first group starts below the header, which lies over the top of the same
  // window.
  FXint gy = style == STYLE_DETAILS ? header->getDefaultHeight() : 0;
  for (FXKTerminal* g : root.children()) {
    const FXint gh = g->getHeightForWidth(available);
    g->position(0, gy, available, gh);
    gy += gh;
  }
}

// The base layout may show or hide the vertical bar, which changes the width the items were laid
// out for, so a second pass follows in that case. Two passes are the limit, as the bar could
// otherwise switch back and forth for ever.
void FXKIconList::layout() {
  for (int pass = 0; pass < 2; ++pass) {
    const bool shown = vertical->shown();
    layoutItems();
    FXKBrowserView::layout();
    if (vertical->shown() == shown) break;
  }
  if (style == STYLE_DETAILS) {
    header->show();
    const FXint hh = header->getDefaultHeight();
    // The header follows the horizontal scroll position but stays at the top.
    header->position(pos_x, 0, std::max(header->getDefaultWidth(), getViewportWidth()), hh);
    header->layout();
    horizontal->setLine(font->getTextWidth("W"));
    // The header does not scroll, so its height comes off both range and page: content of 1000, a
    // view of 300 and a header of 20 give 980 and 280.
    vertical->setRange(getContentHeight() - hh);
    vertical->setPage(getViewportHeight() - hh);
  } else {
    header->hide();
    horizontal->setLine(std::max(itemWidth_, 1));
  }
  // At least 1, so that a scroll step always moves something.
  vertical->setLine(std::max(itemHeight_, 1));
  flags &= ~FLAG_DIRTY;
}

FXint FXKIconList::getContentWidth() {
  if (style == STYLE_DETAILS) return header->getDefaultWidth();
  FXint w = 0;
  // Groups answer from where their items were last placed, so this is right only after a layout.
  for (FXKTerminal* g : root.children()) w = std::max(w, g->getDefaultWidth());
  return w;
}

FXint FXKIconList::getContentHeight() {
  if (root.children().empty() || static_cast<FXKContainer*>(root.children().front())->children().empty()) {
    return style == STYLE_DETAILS ? header->getDefaultHeight() : 0;
  }
  const FXKTerminal* tail = root.children().back();
  // The groups are stacked in order, so the bottom of the last one is the height, the header's
  // share included.
  return tail->y + tail->h;
}

FXint FXKIconList::getDefaultHeight() {
  FXint h = style == STYLE_DETAILS ? header->getDefaultHeight() : 0;
  // Asks the groups anew for the current width instead of relying on their last positions, unlike
  // getContentHeight.
  for (FXKTerminal* g : root.children()) h += g->getHeightForWidth(width);
  return h;
}

void FXKIconList::moveContents(FXint x, FXint y) {
  if (style == STYLE_DETAILS) {
    const FXint hh = header->getDefaultHeight();
    const FXint dx = x - pos_x, dy = y - pos_y;
    pos_x = x;
    pos_y = y;
    header->move(x, 0);
    // Only the part below the header is shifted; the header itself was moved sideways just before.
    scroll(0, hh, getViewportWidth(), getViewportHeight() - hh, dx, dy);
    return;
  }
  FXKBrowserView::moveContents(x, y);
}

// Details needs its own version because the header covers the top of the view. With a header of
// 20, an item at window y 10 moves the contents down by 10. The horizontal position is kept.
void FXKIconList::makeItemVisible(FXKBrowserViewItem* item) {
  if (!item) return;
  if (style != STYLE_DETAILS) {
    FXKBrowserView::makeItemVisible(item);
    return;
  }
  FXPoint p(0, 0);
  item->toWindow(p);
  const FXint top = header->getDefaultHeight(), vh = getViewportHeight();
  FXint py = pos_y;
  if (p.y < top)
    py += top - p.y;
  else if (p.y + item->h > vh)
    py -= p.y + item->h - vh;
  if (py != pos_y) setPosition(pos_x, py);
}

// The check column is added the first time the selection mode has the 0x10 bit, ahead of the base
// class's own refresh. It is not removed here when the bit goes away.
void FXKIconList::refresh(uint32_t mask) {
  if ((mask & (0x1 | CHANGE_SELECTION)) && (browser->selectionMode() & 0x10) &&
      header->findItemById(FXKColumnInfo::CHECK_ID) < 0) {
    FXKColumnInfo check;
    check.id = FXKColumnInfo::CHECK_ID;
    describeColumn(check);
    header->insertColumn(0, check, true);
    header->showItem(0, true);
    // The sort column is a header position: it stays on the same column.
    if (sortColumn_ >= 0 && header->getNumItems() > 1) ++sortColumn_;
  }
  FXKBrowserView::refresh(mask);
}

FXKBrowserViewGroup* FXKIconList::createGroup(int32_t key, const FXKBrowserItem*) { return new FXKIconGroup(this, key); }

FXKBrowserViewItem* FXKIconList::createItem(FXKBrowserViewGroup* group, FXKBrowserItem* item) {
  return new FXKIconItem(group, item);
}

// Choosing the current sort column again turns the direction round. Another column keeps the
// direction it last had, or starts at 1: after A, A, B, A the list is sorted by A with -1 again,
// since info belongs to the header and remembers it.
void FXKIconList::sortByColumn(FXKColumnInfo& info) {
  const FXint index = header->findItemById(info.id);
  if (index < 0) return;
  if (index == sortColumn_)
    info.direction = info.direction == 1 ? -1 : 1;
  else if (info.direction == 0)
    info.direction = 1;
  sortColumn_ = index;
  sortDirection_ = info.direction;
  sortItems();
}

void FXKIconList::sortByColumnId(int32_t id) {
  const FXint index = header->findItemById(id);
  if (index >= 0) sortByColumn(header->info(index));
}

// The index is a header position, not a column id. The result is for ascending order whatever
// sortDirection_ says, and 0 for a position that does not exist.
int FXKIconList::compareItems(const FXKBrowserViewItem* a, const FXKBrowserViewItem* b, int index) const {
  if (index < 0 || index >= header->getNumItems()) return 0;
  const FXKColumnInfo& info = header->info(index);
  if (info.id == FXKColumnInfo::CHECK_ID) return (isItemMarked(a) ? 1 : 0) - (isItemMarked(b) ? 1 : 0);
  if (info.flags & FXKColumnInfo::BY_DATA) {
    // Compared instead of subtracted, as a difference could overflow.
    const auto da = static_cast<int32_t>(a->item->data), db = static_cast<int32_t>(b->item->data);
    return da == db ? 0 : da > db ? 1 : -1;
  }
  const FXWString ta = static_cast<const FXKIconItem*>(a)->getColumnText(info.id);
  const FXWString tb = static_cast<const FXKIconItem*>(b)->getColumnText(info.id);
  if (info.flags & FXKColumnInfo::NUMERIC) {
    // As numbers 9 comes before 10; as text it would come after.
    const double na = ta.parseDouble(), nb = tb.parseDouble();
    return na == nb ? 0 : na < nb ? -1 : 1;
  }
  const int c = comparecase(ta, tb);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

bool FXKIconList::fillContextMenu(FXMenuPane* menu, FXKBrowserViewItem* item, bool cascade) {
  if (item) return FXKBrowserView::fillContextMenu(menu, item, cascade);
  // With no choice of style the list adds no menu of its own.
  if (allowed.size() < 2) return false;
  // Text numbers by style. The 0 is never looked up, because the loop below skips style 0.
  static const uint32_t kStyleText[] = {0, 980, 974, 975, 973};
  FXMenuPane* styles = cascade ? new FXMenuPane(menu) : menu;
  for (int s : allowed)
    if (s > 0) new FXMenuCheck(styles, catalogFX(kStyleText[s]), this, ID_STYLE_FIRST + s);
  if (cascade) new FXKOwningCascade(menu, catalogFX(MSG_MENU_VIEW), styles);
  auto* sorts = new FXMenuPane(menu);
  bool anySort = false;
  for (FXint i = 0; i < header->getNumItems(); ++i) {
    const FXKColumnInfo& info = header->info(i);
    if (!(info.flags & FXKColumnInfo::SORTABLE) || (info.flags & FXKColumnInfo::NOT_IN_SORT_MENU)) continue;
    new FXMenuCheck(sorts, fx(info.title), this, ID_SORT_FIRST + info.id);
    anySort = true;
  }
  new FXMenuSeparator(menu);
  // A sort menu without entries is not shown, so its pane is deleted at once.
  if (anySort)
    new FXKOwningCascade(menu, catalogFX(MSG_MENU_ARRANGE_ICONS), sorts);
  else
    delete sorts;
  if (allowed.count(STYLE_DETAILS)) new FXMenuCommand(menu, catalogFX(MSG_MENU_CHOOSE_DETAILS), nullptr, this, ID_CHOOSE_COLUMNS);
  new FXMenuCommand(menu, catalogFX(MSG_MENU_REFRESH), nullptr, this, ID_REFRESH);
  return true;
}

bool FXKIconList::saveGeometry() {
  if (section.empty()) return false;
  FXRegistry& reg = programSettings(getApp());
  const char* s = section.text();
  reg.writeStringEntry(s, "ViewStyle", fx(viewStyleName(style)).text());
  // Without columns only the style is written, and the column entries already stored are kept.
  if (header->getNumItems() == 0) return true;
  // The sort column is saved by key, since its position means nothing once the columns are in
  // another order.
  if (sortColumn_ >= 0 && sortColumn_ < header->getNumItems())
    reg.writeStringEntry(s, "SortColumnN", fx(header->info(sortColumn_).key).text());
  reg.writeIntEntry(s, "SortOrder", sortDirection_);
  // Each list ends its entries with a comma, for example "CHECK,NAME," for the order and
  // "CHECK:20,NAME:140," for the widths.
  FXWString visible, order, widths;
  for (FXint i = 0; i < header->getNumItems(); ++i) {
    const FXWString& key = header->info(i).key;
    if (header->isItemShown(i)) visible = visible + key + u',';
    order = order + key + u',';
    // A hidden column keeps the width it had, for when it is shown again.
    const FXint w = header->isItemShown(i) ? header->itemWidth(i) : header->column(i)->shownWidth;
    if (w > 0) widths = widths + key + u':' + FXWStringVal(static_cast<int32_t>(w)) + u',';
  }
  reg.writeStringEntry(s, "ColVis", fx(visible).text());
  reg.writeStringEntry(s, "ColOrd", fx(order).text());
  reg.writeStringEntry(s, "ColWid", fx(widths).text());
  return true;
}

bool FXKIconList::loadGeometry() {
  if (section.empty() || header->getNumItems() == 0) return false;
  FXRegistry& reg = programSettings(getApp());
  const char* s = section.text();
  // A stored name that is not among the allowed styles leaves the style as it is.
  setViewStyleByName(fromFXString(reg.readStringEntry(s, "ViewStyle", fx(viewStyleName(style)).text())));
  const FXWString sortKey = fromFXString(reg.readStringEntry(s, "SortColumnN", ""));
  if (!sortKey.isEmpty()) {
    const FXint index = header->findItemByKey(sortKey);
    if (index >= 0) {
      sortColumn_ = index;
      sortDirection_ = reg.readIntEntry(s, "SortOrder", sortDirection_);
      header->info(index).direction = sortDirection_;
    }
  }
  const FXWString order = fromFXString(reg.readStringEntry(s, "ColOrd", ""));
  const FXint sortedId = sortColumn_ < header->getNumItems() ? header->info(sortColumn_).id : -1;
  // Each key's column is moved to the position the key has in the list. Unknown keys are passed
  // over, and columns not listed end up behind the placed ones.
  for (FXint i = 0; i < header->getNumItems(); ++i) {
    const FXWString key = order.section(u',', i);
    if (key.isEmpty()) break;
    const FXint at = header->findItemByKey(key);
    if (at >= 0) header->moveColumn(at, i);
  }
  // The moves above shift positions, so the sort column is found again by its id.
  if (sortedId >= 0) sortColumn_ = header->findItemById(sortedId);
  const FXWString visible = fromFXString(reg.readStringEntry(s, "ColVis", ""));
  // No entry means nothing was saved, so the default visibility stays. Otherwise all columns are
  // hidden first and only the listed ones shown.
  if (!visible.isEmpty()) {
    for (FXint i = 0; i < header->getNumItems(); ++i) header->hideItem(i, false);
    for (int n = 0;; ++n) {
      const FXWString key = visible.section(u',', n);
      // One empty key may be a gap, so the list ends only when the following one is empty too.
      if (key.isEmpty() && visible.section(u',', n + 1).isEmpty()) break;
      const FXint at = header->findItemByKey(key);
      if (at >= 0) header->showItem(at, false);
    }
  }
  // "KEY:width," per column; an unknown key or a width that is no positive number is passed over.
  const FXWString widths = fromFXString(reg.readStringEntry(s, "ColWid", ""));
  for (int n = 0;; ++n) {
    const FXWString piece = widths.section(u',', n);
    if (piece.isEmpty()) break;
    const FXint at = header->findItemByKey(piece.section(u':', 0));
    const std::string digits = fx(piece.section(u':', 1)).text();
    // At most five digits and nothing but digits, so std::stoi can neither overflow nor throw.
    if (at < 0 || digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
      continue;
    const FXint w = std::stoi(digits);
    if (w <= 0) continue;
    header->setItemWidth(at, w);
    // A restored width counts as set by the person: fitColumnsToContent passes the column over,
    // and widthsKept skips the stretching at the first sizing.
    personSized_.insert(header->info(at).id);
    widthsKept = true;
  }
  recalc();
  return true;
}

// The pointer argument carries the header position as a number. Columns that are not sortable
// ignore the click, and nothing is saved.
long FXKIconList::onHeaderClicked(FXObject*, FXSelector, void* ptr) {
  const auto index = static_cast<FXint>(reinterpret_cast<FXival>(ptr));
  if (index >= 0 && index < header->getNumItems() && (header->info(index).flags & FXKColumnInfo::SORTABLE)) {
    sortByColumn(header->info(index));
    keepChoice();
  }
  return 1;
}

long FXKIconList::onUpdHeader(FXObject*, FXSelector, void*) {
  for (FXint i = 0; i < header->getNumItems(); ++i) {
    FXbool arrow = MAYBE;
    // Only the sort column gets an arrow: FALSE for direction 1, TRUE for -1; MAYBE stands for
    // none.
    if (i == sortColumn_) arrow = sortDirection_ == 1 ? FALSE : sortDirection_ == -1 ? TRUE : MAYBE;
    header->setArrowDir(i, arrow);
  }
  return 1;
}

long FXKIconList::onHeaderChanged(FXObject*, FXSelector sel, void* ptr) {
  const auto index = static_cast<FXint>(reinterpret_cast<FXival>(ptr));
  // A split dragged by the person.
  if (FXSELTYPE(sel) == SEL_CHANGED && index >= 0 && index < header->getNumItems())
    personSized_.insert(header->info(index).id);
  // The groups mark their items for layout, so the cells move to the new offsets.
  for (FXKTerminal* g : root.children()) g->recalc();
  if (reinterpret_cast<intptr_t>(ptr) == -1) sizeColumns();
  return 1;
}

long FXKIconList::onCmdStyle(FXObject*, FXSelector sel, void*) {
  setViewStyle(FXSELID(sel) - ID_STYLE_FIRST, false);
  keepChoice();
  return 0;
}

long FXKIconList::onUpdStyle(FXObject* sender, FXSelector sel, void*) {
  sender->handle(this, FXSEL(SEL_COMMAND, FXSELID(sel) - ID_STYLE_FIRST == style ? ID_CHECK : ID_UNCHECK), nullptr);
  return 0;
}

long FXKIconList::onCmdSort(FXObject*, FXSelector sel, void*) {
  // The message carries a column id, which keeps its meaning when columns are moved; the position
  // is looked up at the time of the command.
  const FXint index = header->findItemById(FXSELID(sel) - ID_SORT_FIRST);
  if (index >= 0 && (header->info(index).flags & FXKColumnInfo::SORTABLE)) {
    sortByColumn(header->info(index));
    keepChoice();
  }
  return 1;
}

long FXKIconList::onUpdSort(FXObject* sender, FXSelector sel, void*) {
  const FXint index = header->findItemById(FXSELID(sel) - ID_SORT_FIRST);
  sender->handle(this, FXSEL(SEL_COMMAND, index >= 0 && index == sortColumn_ ? ID_CHECK : ID_UNCHECK), nullptr);
  return 1;
}

long FXKIconList::onCmdRefresh(FXObject*, FXSelector, void*) {
  // A mask with every bit set asks for everything to be read again.
  browser->refresh(static_cast<uint32_t>(-1));
  return 1;
}

// Takes the scroll position out of the window coordinate, so the result holds while the view
// scrolls: window y 40 at pos_y -300 is 340.
FXint FXKIconList::contentTop(const FXKTerminal* item) const {
  FXPoint p(0, 0);
  item->toWindow(p);
  return p.y - pos_y;
}

void FXKIconList::moveTo(Iterator it, FXuint state) {
  if (it.atEnd()) return;
  // chooseItem gets a clone that lives until this method returns, not the view's own item.
  std::unique_ptr<FXKBrowserItem> chosen((*it)->item->clone());
  current = *it;
  makeItemVisible(current);
  chooseItem(chosen.get(), state);
}

// An open context menu has the first claim on the key. The tip timer is stopped even when the list
// is disabled. Without a cursor the movement keys scroll; with one they move the current item.
long FXKIconList::onKeyPress(FXObject*, FXSelector sel, void* ptr) {
  if (passKeyToMenu(contextMenu, sel, ptr)) return 1;
  auto* event = static_cast<FXEvent*>(ptr);
  getApp()->removeTimeout(this, ID_TIPTIMER);
  if (!isEnabled()) return 0;
  const bool noCursor = (options & VIEW_NO_CURSOR) != 0, details = style == STYLE_DETAILS;
  const FXint hline = horizontal->getLine();
  const FXint hpage = getViewportWidth(), vpage = getViewportHeight();
  // Scroll positions go from 0 down into negative numbers, so a positive amount moves the view
  // right or down: pos_y -100 and dy 50 give -150.
  auto scrollBy = [this](FXint dx, FXint dy) { setPosition(pos_x - dx, pos_y - dy); };
  const Iterator head = firstItem(), tail = lastItem();
  const bool atFirst = current && !head.atEnd() && *head == current;
  const bool atLast = current && !tail.atEnd() && *tail == current;
  switch (event->code) {
    case KEY_space:
    case KEY_KP_Space:
      if (!noCursor && details && current) {
        std::unique_ptr<FXKBrowserItem> item(current->item->clone());
        return browser->toggleMark(item.get(), event->state, true) ? 1 : 0;
      }
      return 0;
    case KEY_Home:
    case KEY_KP_Home: {
      Iterator it = head;
      while (!it.atEnd() && !browser->isShown((*it)->item)) ++it;
      if (noCursor) scrollBy(0, pos_y);
      else moveTo(it, event->state);
      return 1;
    }
    case KEY_End:
    case KEY_KP_End: {
      Iterator it = tail;
      while (!it.atEnd() && it != head && !browser->isShown((*it)->item)) --it;
      if (noCursor) scrollBy(0, -getContentHeight());
      else moveTo(it, event->state);
      return 1;
    }
    case KEY_Left:
    case KEY_KP_Left:
    case KEY_Right:
    case KEY_KP_Right: {
      const FXint sign = event->code == KEY_Left || event->code == KEY_KP_Left ? -1 : 1;
      if (noCursor) scrollBy(sign * hpage, 0);
      else if (details) scrollBy(sign * hline, 0);
      else moveTo(nearestInDirection(sign < 0 ? FXKTerminal::LEFT : FXKTerminal::RIGHT), event->state);
      return 1;
    }
    case KEY_Up:
    case KEY_KP_Up:
    case KEY_Page_Up:
    case KEY_KP_Page_Up:
      if (noCursor) scrollBy(0, -vpage);
      else if (atFirst) setPosition(pos_x, 0);
      else if (event->code == KEY_Page_Up || event->code == KEY_KP_Page_Up) {
        if (!current) return 1;
        // Page up looks for an item about one view higher. With the current top at 600, a view of
        // 300 and items 20 high the goal is 300, and the search stops at the first shown item
        // whose top is at 320 or less.
        const FXint goal = contentTop(current) - vpage;
        const Iterator start = findViewItem(current);
        Iterator it = start, passed = endItem();
        bool found = false;
        while (!found && it != head) {
          --it;
          if (!browser->isShown((*it)->item)) continue;
          found = contentTop(*it) <= goal + (*it)->h;
          if (!found) passed = it;
        }
        // Less than a page is left above: take the first item if it is shown, else the highest
        // shown one passed, else the direct neighbour.
        if (!found) {
          if (browser->isShown((*head)->item)) it = head;
          else if (!passed.atEnd()) it = passed;
          else --(it = start);
        }
        moveTo(it, event->state);
      } else {
        // Rows in details are walked in order, past disabled ones; in the other styles the
        // neighbour is found by its place on the screen.
        moveTo(details ? previousEnabled() : nearestInDirection(FXKTerminal::UP), event->state);
      }
      return 1;
    case KEY_Down:
    case KEY_KP_Down:
    case KEY_Page_Down:
    case KEY_KP_Page_Down:
      if (noCursor) scrollBy(0, vpage);
      else if (atLast) setPosition(pos_x, -getContentHeight());
      else if (event->code == KEY_Page_Down || event->code == KEY_KP_Page_Down) {
        if (!current) return 1;
        const FXint goal = contentTop(current) + vpage;
        const Iterator start = findViewItem(current);
        Iterator it = start, passed = endItem();
        for (++it; !it.atEnd(); ++it) {
          if (!browser->isShown((*it)->item)) continue;
          // The mirror of page up: from a top of 600 with a view of 300, the first shown item
          // whose bottom reaches 900 is taken.
          if (contentTop(*it) + (*it)->h >= goal) break;
          passed = it;
        }
        // The end came first, so the last shown item passed is used, or the next item when none
        // was shown.
        if (it.atEnd()) {
          if (!passed.atEnd()) it = passed;
          else ++(it = start);
        }
        moveTo(it, event->state);
      } else {
        moveTo(details ? nextEnabled() : nearestInDirection(FXKTerminal::DOWN), event->state);
      }
      return 1;
    default: return 0;
  }
}

// Reports these keys as handled on release as well, so that their release is not passed on after
// the press was used here.
long FXKIconList::onKeyRelease(FXObject*, FXSelector sel, void* ptr) {
  if (passKeyToMenu(contextMenu, sel, ptr)) return 1;
  if (!isEnabled()) return 0;
  switch (static_cast<FXEvent*>(ptr)->code) {
    case KEY_space: case KEY_KP_Space:
    case KEY_Left: case KEY_KP_Left: case KEY_Right: case KEY_KP_Right:
    case KEY_Up: case KEY_KP_Up: case KEY_Down: case KEY_KP_Down:
    case KEY_Page_Up: case KEY_KP_Page_Up: case KEY_Page_Down: case KEY_KP_Page_Down: return 1;
    default: return 0;
  }
}

long FXKIconList::onLeftBtnPress(FXObject* sender, FXSelector sel, void* ptr) {
  auto* event = static_cast<FXEvent*>(ptr);
  if (!(browser->selectionMode() & 0x10) && style == STYLE_DETAILS && isEnabled()) {
    // The header counts from the start of the contents, so the scroll position is taken out of the
    // mouse position.
    const FXint index = header->columnAt(event->win_x - pos_x);
    FXKBrowserViewItem* item = itemAt(event->win_x, event->win_y);
    if (index >= 0 && header->info(index).id == FXKColumnInfo::CHECK_ID && item && isItemEnabled(item)) {
      // Toggles the mark of an enabled item clicked in the check column; the base class still
      // handles the same press afterwards.
      std::unique_ptr<FXKBrowserItem> marked(item->item->clone());
      browser->markItem(marked.get(), !browser->isMarked(marked.get()), true);
    }
  }
  return FXKBrowserView::onLeftBtnPress(sender, sel, ptr);
}

// The person's choice of columns, sort or style is in the settings from now on (not only at the
// program's end), also for a list that never saves its state itself.
void FXKIconList::keepChoice() {
  // Written first, so that the values are already in place when the change is announced.
  saveGeometry();
  noteSettingsChanged();
}

long FXKIconList::onCmdChooseColumns(FXObject*, FXSelector, void*) {
  // The dialog is given the header itself to work on. It is deleted after execute returns,
  // whatever the answer, and only an accepted one is saved.
  auto* dialog = new FXKChooseDetailsDialog(getShell(), header);
  // The settings hold the choice from now on, also for a list that never saves its state itself.
  if (dialog->execute(PLACEMENT_OWNER)) keepChoice();
  delete dialog;
  return 0;
}
