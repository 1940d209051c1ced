#include "dialogs/progress.h"

#include "gui/icon_animation.h"


using namespace FX;

FXIMPLEMENT(FXKProgressDialog, FXDialogBox, nullptr, 0)
FXIMPLEMENT(FXKSplashDialog, FXKProgressDialog, nullptr, 0)

FXKProgressDialog::FXKProgressDialog(FXKAppServices* services, FXWindow* owner_window, const FXWString& caption,
                                     FXuint opts, FXint w, FXint h)
    : FXDialogBox(owner_window, fx(caption), opts, 0, 0, w, h, 0, 0, 0, 0, 0, 0) {
  content_ = new FXVerticalFrame(this, LAYOUT_FILL_X | LAYOUT_FILL_Y, 0, 0, 0, 0, 10, 10, 10, 10, 4, 4);
  auto* row = new FXHorizontalFrame(content_, LAYOUT_FILL_X, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4);
  animation_ = new FXKIconAnimation(row, LAYOUT_CENTER_Y);
  animation_->hide();
  message_ = new FXLabel(row, FXString::null, nullptr, JUSTIFY_LEFT | LAYOUT_FILL_X | LAYOUT_CENTER_Y);
  bar_ = new FXProgressBar(content_, nullptr, 0, PROGRESSBAR_NORMAL | LAYOUT_FILL_X | LAYOUT_FIX_HEIGHT, 0, 0, 0, 20,
                           2, 2, 2, 2);
  bar_->setTotal(100);
  bar_->hide();
}

void FXKProgressDialog::setMessage(const FXWString& text) {
  message_->setText(fx(text));
  // A longer text widens the window rather than being cut.
  if (shown() && getDefaultWidth() > getWidth()) resize(getDefaultWidth(), getDefaultHeight());
}

void FXKProgressDialog::setProgress(int percent) {
  bar_->setProgress(static_cast<FXuint>(percent < 0 ? 0 : percent > 100 ? 100 : percent));
  if (!bar_->shown()) {
    bar_->show();
    if (shown()) resize(getWidth(), getDefaultHeight());
  }
}

void FXKProgressDialog::updateProgressBar() {
  if (bar_->shown()) bar_->setProgress((bar_->getProgress() + 5) % 101);
}

void FXKProgressDialog::setAnimation(FXImage* strip, int frames, int delay) {
  // No built-in strip exists yet, so without one the animation keeps what it shows.
  if (!strip || strip == animation_->image()) return;
  animation_->show();
  animation_->setImage(strip, frames);
  animation_->setDelay(static_cast<FXuint>(delay > 0 ? delay : 0));
  if (!animation_->running()) animation_->start();
  if (shown()) resize(getWidth(), getDefaultHeight());
}

FXWString FXKProgressDialog::message() const { return fromFXString(message_->getText()); }
int FXKProgressDialog::progress() const { return static_cast<int>(bar_->getProgress()); }
bool FXKProgressDialog::barShown() const { return bar_->shown(); }

FXKSplashDialog::FXKSplashDialog(FXKAppServices* services, FXWindow* owner_window, const FXWString& caption,
                                 FXImage* image)
    : FXKProgressDialog(services, owner_window, caption, DECOR_NONE, 0, 0) {
  auto* picture = new FXImageFrame(content_, image, FRAME_NONE, 0, 0, 0, 0, 0, 0, 0, 0);
  picture->reparent(content_, content_->getFirst());
}
