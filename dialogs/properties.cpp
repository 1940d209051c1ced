/*
 * Shows properties in a tree view inside an operation dialog, with a single OK button. The view is
 * made on the first create(), through createView(), so a derived dialog can supply its own kind.
 * OK, cancel and the window's close each end the view's work before handing on to the base class.
 * The second dialog adds a default title and text and refreshes its view as soon as it is made.
 */
#include "dialogs/properties.h"

#include <algorithm>

#include "app/catalog.h"
#include "gui/browser.h"
#include "gui/property_view.h"

using namespace FX;

namespace {
// A given title wins. Otherwise message 395 is filled with the current item's name, which is empty
// when there is no browser or no current item.
FXWString titleFor(FXKBrowser* browser, const FXWString& title) {
  if (!title.isEmpty()) return title;
  FXWString name = browser && browser->currentItem() ? browser->itemName(browser->currentItem()) : FXWString();
  FXWString out;
  return out.formatMessage(messageText(395), FXFormattable(name));
}
}  // namespace

FXDEFMAP(FXKPropertyDialog) FXKPropertyDialogMap[] = {
    FXMAPFUNC(SEL_CLOSE, 0, FXKPropertyDialog::onClose),
    FXMAPFUNC(SEL_COMMAND, FXDialogBox::ID_CANCEL, FXKPropertyDialog::onClose),
    FXMAPFUNC(SEL_COMMAND, FXDialogBox::ID_ACCEPT, FXKPropertyDialog::onCmdAccept),
};
FXIMPLEMENT(FXKPropertyDialog, FXKOperationDialog, FXKPropertyDialogMap, ARRAYNUMBER(FXKPropertyDialogMap))

FXKPropertyDialog::FXKPropertyDialog(FXWindow* owner, FXKBrowser* owner_browser, const FXWString& title,
                                     const FXWString& text, FXIcon* icon, FXuint options)
    : FXKOperationDialog(owner, title, text, icon, options), browser(owner_browser) {}

void FXKPropertyDialog::create() {
  // Built here and not in the constructor, because a virtual call from there would not reach an
  // override of createView(). The test on view keeps a second create() from adding another view
  // and more buttons.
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

long FXKPropertyDialog::onClose(FXObject* sender, FXSelector sel, void* data) {
  // No check outlives the dialog.
  if (view) view->endWork();
  return FXKOperationDialog::onCmdCancel(sender, sel, data);
}

long FXKPropertyDialog::onCmdAccept(FXObject* sender, FXSelector sel, void* data) {
  if (view) view->endWork();
  return FXKOperationDialog::onCmdAccept(sender, sel, data);
}

FXIMPLEMENT(FXKPvPropertiesDialog, FXKPropertyDialog, nullptr, 0)

FXKPvPropertiesDialog::FXKPvPropertiesDialog(FXWindow* owner, FXKBrowser* owner_browser, const FXWString& title,
                                             const FXWString& text, FXIcon* icon, FXuint options)
    : FXKPropertyDialog(owner, owner_browser, titleFor(owner_browser, title),
                        text.isEmpty() ? messageText(396) : text, icon, options) {}

FXKPropertyView* FXKPvPropertiesDialog::createView(FXComposite* content) {
  auto* pv = new FXKPvPropertyView(content, browser, FXKPropertyView::PROPERTYVIEW_TREE | LAYOUT_FILL_X | LAYOUT_FILL_Y);
  // Runs before the base create(), so the view is refreshed while it has no window yet.
  pv->refresh(0x1);
  return pv;
}
