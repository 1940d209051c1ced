#include "gui/dialog_fit.h"

#include <algorithm>

using namespace FX;

namespace {
// The least height the scrolling body keeps, however small the screen.
constexpr FXint kFewestBodyPixels = 48;
}  // namespace

bool scrollOverTallDialog(FXTopWindow* dialog, FXComposite* body, FXWindow* buttons) {
  FXApp* app = dialog ? dialog->getApp() : nullptr;
  FXWindow* root = app ? app->getRootWindow() : nullptr;
  if (!root || !body || !dialog->id() || body->getParent() != dialog) return false;
  const FXint room = root->getHeight() - kDialogScreenMargin;
  if (room <= 0 || dialog->getDefaultHeight() <= room) return false;
  if (buttons && !body->containsChild(buttons)) buttons = nullptr;
  const FXint width = body->getDefaultWidth();
  // The foot comes before the scroll window among the dialog's children: a child that fills the
  // height takes all that is left when its turn comes.
  if (buttons) {
    auto* foot = new FXHorizontalFrame(dialog, LAYOUT_SIDE_BOTTOM | LAYOUT_FILL_X, 0, 0, 0, 0, 10, 10, 0, 10, 0, 0);
    foot->create();
    buttons->reparent(foot);
  }
  auto* scroll = new FXScrollWindow(dialog, LAYOUT_FILL_X | LAYOUT_FILL_Y | LAYOUT_FIX_WIDTH | LAYOUT_FIX_HEIGHT |
                                                HSCROLLER_NEVER | VSCROLLER_ALWAYS,
                                    0, 0, 0, 0);
  scroll->create();
  body->reparent(scroll);
  // The body keeps the width its texts were wrapped at; the scroll bar comes beside it.
  scroll->setWidth(width + app->getScrollBarSize());
  scroll->setHeight(1);
  const FXint around = dialog->getDefaultHeight() - 1;
  scroll->setHeight(std::max(room - around, kFewestBodyPixels));
  dialog->resize(dialog->getDefaultWidth(), dialog->getDefaultHeight());
  return true;
}
