/*
 * Builds the wait window as a row of animation and text above a percentage bar, with both the
 * animation and the bar hidden until there is something to show. The setters change a widget and
 * then refit the window, which grows only while it is shown. Two kinds of strip meet here: the
 * built-in one, freed by the destructor, and a caller's, freed only if the window was told to own
 * it. The splash variant reuses all of this but, once it has a picture, takes its size from that,
 * so a longer text or the bar no longer makes it grow.
 */
#include "dialogs/progress.h"

#include "gui/theme/icon_animation.h"

using namespace FX;

namespace {
// The built-in strip of the progress window: twelve 32-pixel frames side by side.
constexpr const char* kDefaultAnimation = "progress_strip.png";
}  // namespace

FXDEFMAP(FXKProgressDialog) FXKProgressDialogMap[] = {
    FXK_PAINTED_MAP(FXKProgressDialog),
    FXMAPFUNC(SEL_CLOSE, 0, FXKProgressDialog::onClose),
};
FXIMPLEMENT(FXKProgressDialog, FXDialogBox, FXKProgressDialogMap, ARRAYNUMBER(FXKProgressDialogMap))
FXIMPLEMENT(FXKSplashDialog, FXKProgressDialog, nullptr, 0)

FXKProgressDialog::FXKProgressDialog(FXKAppServices* services, FXWindow* owner_window, const FXWString& caption,
                                     FXuint opts, FXint w, FXint h, bool owns_animations)
    : FXDialogBox(owner_window, fx(caption), opts, 0, 0, w, h, 0, 0, 0, 0, 4, 4), owns_animations_(owns_animations) {
  content_ = new FXVerticalFrame(this, LAYOUT_FILL_X | LAYOUT_FILL_Y, 0, 0, 0, 0, 10, 10, 10, 10, 4, 4);
  auto* row = new FXHorizontalFrame(content_, LAYOUT_FILL_X, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4);
  animation_ = new FXKIconAnimation(row, LAYOUT_CENTER_Y);
  animation_->hide();
  message_ = new FXLabel(row, FXString::null, nullptr, JUSTIFY_LEFT | LAYOUT_FILL_X | LAYOUT_CENTER_Y);
  bar_ = new FXKProgressBar(content_, nullptr, 0, PROGRESSBAR_NORMAL | LAYOUT_FILL_X | LAYOUT_FIX_HEIGHT, 0, 0, 0, 20,
                           2, 2, 2, 2);
  bar_->setTotal(100);
  bar_->hide();
}

// The strip is taken out of the widget before anything is freed, so the widget does not hold a
// deleted image. The built-in strip is left out of the first delete because it may be the one
// shown and is deleted right after.
FXKProgressDialog::~FXKProgressDialog() {
  FXImage* shown = animation_->image();
  animation_->setImage(nullptr);
  if (shown && shown != default_animation_ && owns_animations_) delete shown;
  delete default_animation_;
}

void FXKProgressDialog::create() {
  if (!animation_->image()) setAnimation(nullptr, 0, 0);
  FXDialogBox::create();
}

void FXKProgressDialog::setMessage(const FXWString& text) {
  message_->setText(fx(text));
  // The label does not wrap: a longer text widens the window rather than being cut.
  if (shown() && getDefaultWidth() > getWidth()) resize(getDefaultWidth(), getHeight());
  refitHeight();
}

void FXKProgressDialog::setProgress(int percent) {
  // Values out of range are clamped to the bar's total of 100: -5 becomes 0 and 140 becomes 100.
  bar_->setProgress(static_cast<FXuint>(percent < 0 ? 0 : percent > 100 ? 100 : percent));
  bar_->show();
  refitHeight();
}

void FXKProgressDialog::hideProgressBar() {
  bar_->hide();
  refitHeight();
}

void FXKProgressDialog::refitHeight() {
  if (shown() && getDefaultHeight() > getHeight()) resize(getWidth(), getDefaultHeight());
  recalc();
}

FXImage* FXKProgressDialog::createAnimation() {
  // A failed load leaves the pointer null, so the next call tries again.
  if (!default_animation_) default_animation_ = loadIcon(getApp(), kDefaultAnimation, IMAGE_KEEP | IMAGE_ALPHAGUESS);
  return default_animation_;
}

void FXKProgressDialog::setAnimation(FXImage* strip, int frames, int delay) {
  FXImage* before = animation_->image();
  if (!strip) {
    // Asking for the built-in strip while it plays changes nothing; asking while a caller's strip
    // plays goes on to replace that one.
    if (before && before == default_animation_) return;
    strip = createAnimation();
    if (!strip) return;
  }
  // Must come before the swap: with the same strip on both sides, the delete below would free the
  // image just set.
  if (strip == before) return;
  // setImage hands the old strip back to us (the widget does not own it): ours to delete or not.
  animation_->setImage(strip, frames);
  if (before && before != default_animation_ && owns_animations_) delete before;
  animation_->show();
  animation_->setDelay(static_cast<FXuint>(delay > 0 ? delay : 0));
  if (!animation_->running()) animation_->start();
  refitHeight();
}

FXWString FXKProgressDialog::message() const { return fromFXString(message_->getText()); }
int FXKProgressDialog::progress() const { return static_cast<int>(bar_->getProgress()); }
bool FXKProgressDialog::barShown() const { return bar_->shown(); }

// The window goes when the work ends, never at the person's request.
long FXKProgressDialog::onClose(FXObject*, FXSelector, void*) { return 1; }

FXKSplashDialog::FXKSplashDialog(FXKAppServices* services, FXWindow* owner_window, const FXWString& caption,
                                 FXImage* image, bool owns_picture)
    : FXKProgressDialog(services, owner_window, caption, DECOR_NONE, 0, 0),
      picture_(image),
      owns_picture_(image && owns_picture) {}

FXKSplashDialog::~FXKSplashDialog() {
  if (owns_picture_) delete picture_;
}

void FXKSplashDialog::create() {
  if (!picture_) {
    picture_ = loadPicture(getApp(), "splash.png", IMAGE_KEEP);
    owns_picture_ = picture_ != nullptr;
  }
  if (picture_) picture_->create();
  FXKProgressDialog::create();
}

void FXKSplashDialog::destroy() {
  // Clearing the pointer along with the picture lets a later create() load "splash.png". A picture
  // the window does not own stays set.
  if (owns_picture_) {
    delete picture_;
    picture_ = nullptr;
    owns_picture_ = false;
  }
  FXKProgressDialog::destroy();
}

FXint FXKSplashDialog::getDefaultWidth() {
  return picture_ ? picture_->getWidth() : FXKProgressDialog::getDefaultWidth();
}

FXint FXKSplashDialog::getDefaultHeight() {
  return picture_ ? picture_->getHeight() : FXKProgressDialog::getDefaultHeight();
}

void FXKSplashDialog::layout() {
  // The message row and the bar lie along the bottom edge; the rest of the window is the picture.
  const FXint h = content_->getDefaultHeight();
  // The base layout is not called, so the dirty flag has to be cleared here as well. With a window
  // 300 high and content 60 high, the content starts at y 240.
  content_->position(0, height - h, width, h);
  flags &= ~FLAG_DIRTY;
}

bool FXKSplashDialog::drawClassic(FXDCWindow& dc, const FXRectangle& rect) {
  // An image without an id has no server-side copy to draw from, so the base drawing is used until
  // create() has made one.
  if (!picture_ || !picture_->id()) return FXKProgressDialog::drawClassic(dc, rect);
  dc.drawImage(picture_, 0, 0);
  return true;
}
