/*
 * Keeps a menu's commands in step with the browser. Creating the menu announces it to the browser
 * and refreshes once; after that, each SEL_CHANGED notice reaches onBrowser, which refreshes
 * again. A refresh walks the menu's children and has each command query its own target.
 */
#include "gui/frame/explorer_menu.h"

#include "gui/browser.h"

using namespace FX;

FXDEFMAP(FXKExplorerMenu) FXKExplorerMenuMap[] = {
    FXMAPFUNC(SEL_CHANGED, FXKDocument::ID_BROWSER, FXKExplorerMenu::onBrowser),
};
FXIMPLEMENT(FXKExplorerMenu, FXMenuPane, FXKExplorerMenuMap, ARRAYNUMBER(FXKExplorerMenuMap))

FXKExplorerMenu::FXKExplorerMenu(FXWindow* menu_owner, FXKPvBrowser* browser, FXuint opts)
    : FXMenuPane(menu_owner, opts), browser_(browser) {}

FXKExplorerMenu::~FXKExplorerMenu() {
  // The browser must outlive this menu, so the main window's destructor deletes the menu first.
  if (browser_) browser_->handle(this, FXSEL(SEL_DESTROY, 0), nullptr);
}

void FXKExplorerMenu::create() {
  FXMenuPane::create();
  if (browser_) browser_->handle(this, FXSEL(SEL_CREATE, 0), nullptr);
  refresh(static_cast<uint32_t>(-1));
}

void FXKExplorerMenu::destroy() {
  if (browser_) browser_->handle(this, FXSEL(SEL_DESTROY, 0), nullptr);
  FXMenuPane::destroy();
}

// The mask is ignored: any notice asks all the commands again, and separators fail the cast.
void FXKExplorerMenu::refresh(uint32_t) {
  for (FXWindow* w = getFirst(); w; w = w->getNext())
    if (auto* command = dynamic_cast<FXKExplorerMenuCommand*>(w)) command->refresh();
}

long FXKExplorerMenu::onBrowser(FXObject*, FXSelector, void* ptr) {
  refresh(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ptr)));
  return 1;
}

FXIMPLEMENT(FXKExplorerMenuCommand, FXMenuCommand, nullptr, 0)

FXKExplorerMenuCommand::FXKExplorerMenuCommand(FXComposite* container, const FXString& text, FXIcon* picture,
                                               FXObject* receiver, FXSelector selector, FXuint opts)
    : FXMenuCommand(container, text, picture, receiver, selector, opts) {}

void FXKExplorerMenuCommand::refresh() {
  // The command passes itself as sender so that the target can answer it, as onUpdUndoRedo does
  // with ID_DISABLE.
  if (target) target->tryHandle(this, FXSEL(SEL_UPDATE, message), nullptr);
}
