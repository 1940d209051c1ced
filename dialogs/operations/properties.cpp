/*
 * Wraps a property view in a dialog, in a plain form and in a derived form that supplies its own
 * view, title and banner text. The view is made in create(), through the virtual createView(), and
 * every way out that is mapped here ends the view's work before the base class closes the dialog.
 */
#include "dialogs/operations/properties.h"

#include <algorithm>

#include "app/catalog.h"
#include "gui/browser.h"
#include "gui/views/property_view.h"

using namespace FX;

namespace {
// A given title wins. Otherwise the current item's name fills the caption pattern, so "Disk 1"
// gives "Disk 1 Properties"; with no browser or no current item the name is empty.
FXWString titleFor(FXKBrowser* browser, const FXWString& title) {
  if (!title.isEmpty()) return title;
  FXWString name = browser && browser->currentItem() ? browser->itemName(browser->currentItem()) : FXWString();
  FXWString out;
  return out.formatMessage(messageText(MSG_PROPERTIES_CAPTION), FXFormattable(name));
}
}  // namespace

FXDEFMAP(FXKPropertyDialog) FXKPropertyDialogMap[] = {
    FXMAPFUNC(SEL_CLOSE, 0, FXKPropertyDialog::onClose),
    FXMAPFUNC(SEL_COMMAND, FXDialogBox::ID_CANCEL, FXKPropertyDialog::onClose),
    FXMAPFUNC(SEL_COMMAND, FXDialogBox::ID_ACCEPT, FXKPropertyDialog::onCmdAccept),
};
FXIMPLEMENT(FXKPropertyDialog, FXKOperationDialog, FXKPropertyDialogMap, ARRAYNUMBER(FXKPropertyDialogMap))

FXKPropertyDialog::FXKPropertyDialog(FXWindow* owner_window, FXKBrowser* owner_browser, const FXWString& caption,
                                     const FXWString& text, FXIcon* picture, FXuint opts)
    : FXKOperationDialog(owner_window, caption, text, picture, opts), browser(owner_browser) {}

void FXKPropertyDialog::create() {
  // The view is made here because a virtual call from the base constructor would not reach a
  // derived createView(). Both tests keep a repeated create() from adding a second view and button
  // row.
  if (!id() && !view) {
    view = createView(contentFrame());
    createButtons(BUTTON_OK, BUTTON_OK);
  }
  FXKOperationDialog::create();
}

FXint FXKPropertyDialog::getDefaultWidth() { return std::max<FXint>(FXKOperationDialog::getDefaultWidth(), 550); }

FXKPropertyView* FXKPropertyDialog::createView(FXComposite* content) {
  return new FXKPropertyView(content, browser, FXKPropertyView::PROPERTYVIEW_TREE | LAYOUT_FILL_X | LAYOUT_FILL_Y);
}

// Serves the window's close box and the cancel command alike. The view may still be null if
// create() has not run.
long FXKPropertyDialog::onClose(FXObject* sender, FXSelector sel, void* ptr) {
  // No check outlives the dialog.
  if (view) view->endWork();
  return FXKOperationDialog::onCmdCancel(sender, sel, ptr);
}

long FXKPropertyDialog::onCmdAccept(FXObject* sender, FXSelector sel, void* ptr) {
  if (view) view->endWork();
  return FXKOperationDialog::onCmdAccept(sender, sel, ptr);
}

FXIMPLEMENT(FXKPvPropertiesDialog, FXKPropertyDialog, nullptr, 0)

FXKPvPropertiesDialog::FXKPvPropertiesDialog(FXWindow* owner_window, FXKBrowser* owner_browser, const FXWString& caption,
                                             const FXWString& text, FXIcon* picture, FXuint opts)
    : FXKPropertyDialog(owner_window, owner_browser, titleFor(owner_browser, caption),
                        text.isEmpty() ? messageText(MSG_PROPERTIES_BANNER) : text, picture, opts) {}

// Replaces the base's view with its own kind and refreshes it at once, before create() stores the
// pointer.
FXKPropertyView* FXKPvPropertiesDialog::createView(FXComposite* content) {
  auto* pv = new FXKPvPropertyView(content, browser, FXKPropertyView::PROPERTYVIEW_TREE | LAYOUT_FILL_X | LAYOUT_FILL_Y);
  pv->refresh(0x1);
  return pv;
}
