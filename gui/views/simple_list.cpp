/*
 * Shows plain text rows in the details style of an icon list, over a browser that the list creates
 * itself, with the first row added to an empty list made current and activated.
 */
#include "gui/views/icon_list.h"

#include <unicode/brkiter.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>

#include <fxkeys.h>

#include "app/catalog.h"
#include "gui/browser_item.h"

using namespace FX;


FXIMPLEMENT(FXKSimpleList, FXKIconList, nullptr, 0)

FXKSimpleList::FXKSimpleList(FXComposite* parent_window, FXuint opts, FXObject* receiver, FXSelector id)
    : FXKIconList(parent_window, new FXKBrowser(parent_window->getApp()), opts) {
  addViewStyle(STYLE_DETAILS);
  setViewStyle(STYLE_DETAILS, false);
  browser->setTarget(receiver, id);
}

FXKSimpleList::~FXKSimpleList() {
  // The row elements go before the browser, and the pointer is cleared so that the base
  // destructors, which run next, find no stale one.
  root.deleteChildren();
  delete browser;
  browser = nullptr;
}

int FXKSimpleList::appendColumn(const FXWString& title, uint32_t columnFlags, int32_t id) {
  FXKColumnInfo info;
  info.title = title;
  info.flags = columnFlags;
  info.id = id ? id : columns++;
  header->appendColumn(info, false);
  return columns - 1;
}

FXKBrowserViewItem* FXKSimpleList::appendItem(const FXWString& text) {
  // Asked before the row is added; afterwards the list is never empty.
  const bool head = firstItem().atEnd();
  auto* item = static_cast<FXKIconItem*>(addItem(new FXKSimpleBrowserItem(++rows)));
  item->setText(0, text);
  if (head) {
    current = item;
    browser->activateItem(item->item, 0, true);
  }
  return item;
}
