/*
 * Builds a dialog around one text view with OK and Help buttons. The constructor itself puts no
 * text into the view; refresh() fetches it from the application services and replaces what the
 * view showed.
 */
#include "dialogs/operations/pending_list.h"

#include "app/catalog.h"
#include "gui/app_services.h"
#include "gui/views/text_view.h"

using namespace FX;

namespace {
constexpr FXint kHeight = 300, kMinimumWidth = 400;
}  // namespace

FXIMPLEMENT(FXKPvOperationsDialog, FXKPvOperationDialog, nullptr, 0)

FXKPvOperationsDialog::FXKPvOperationsDialog(FXWindow* owner_window, FXuint opts)
    : FXKPvOperationDialog(owner_window, messageText(MSG_PENDING_TITLE), messageText(MSG_PENDING_BANNER),
                           operationIcon("icon_operation_show_properties_32.png"), nullptr, opts) {
  setHeight(kHeight);
  setMinimumWidth(kMinimumWidth);
  auto* frame = new FXVerticalFrame(contentFrame(), FRAME_LINE | LAYOUT_FILL_X | LAYOUT_FILL_Y, 0, 0, 0, 0, 0, 0, 0,
                                    0, 0, 0);
  view_ = new FXKTextView(frame, nullptr, 0, LAYOUT_FILL_X | LAYOUT_FILL_Y);
  createButtons(BUTTON_OK | BUTTON_HELP, BUTTON_OK);
  // The list's refresh leaves OK alone (it stays enabled): the buttons' topics are given here.
  giveStandardButtonsHelp();
}

void FXKPvOperationsDialog::refresh(uint32_t) {
  FXKAppServices* services = FXKAppServices::current();
  // Wait state and query belong together: beginWait() must be matched by the endWait() below.
  // Without application services both are skipped and the view is emptied, so no old list stays on
  // show.
  if (services) services->beginWait();
  view_->setText(services ? services->pendingOperationsText() : FXWString());
  if (services) services->endWait();
}
