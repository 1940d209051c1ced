/*
 * Shows one frame of a strip at a time by drawing the whole strip shifted left under a clip of one
 * frame. setImage counts the frames and calls start, which goes back to frame 0 and arms a
 * one-shot timeout; onFrameTimer steps on and arms the next. timer_ says whether a timeout is
 * pending and running_ whether the animation should go on, so a pause can clear the first and keep
 * the second.
 */
#include "gui/theme/icon_animation.h"

#include <algorithm>

using namespace FX;

FXDEFMAP(FXKIconAnimation) FXKIconAnimationMap[] = {
    FXMAPFUNC(SEL_PAINT, 0, FXKIconAnimation::onPaint),
    FXMAPFUNC(SEL_TIMEOUT, FXKIconAnimation::ID_FRAME_TIMER, FXKIconAnimation::onFrameTimer),
    FXMAPFUNC(SEL_COMMAND, FXKIconAnimation::ID_SHOWN_CHANGED, FXKIconAnimation::onShownChanged),
};
FXIMPLEMENT(FXKIconAnimation, FXWindow, FXKIconAnimationMap, ARRAYNUMBER(FXKIconAnimationMap))

FXKIconAnimation::FXKIconAnimation(FXComposite* parent_window, FXuint animation_options, FXint x_pos, FXint y_pos,
                                   FXint w, FXint h)
    : FXWindow(parent_window, animation_options, x_pos, y_pos, w, h) {
  flags |= FLAG_SHOWN;  // a child widget starts out shown, as the toolkit's own do
  backColor = getApp()->getBaseColor();
}

FXKIconAnimation::~FXKIconAnimation() {
  // A timeout still pending would otherwise reach a deleted window.
  stopTimer();
  dropImage();
}

void FXKIconAnimation::dropImage() {
  if (image_ && (options & ICONANIMATION_OWNED)) delete image_;
  image_ = nullptr;
}

void FXKIconAnimation::startTimer() {
  if (frame_count_ > 1 && !timer_) {
    getApp()->addTimeout(this, ID_FRAME_TIMER, delay_);
    timer_ = true;
  }
}

void FXKIconAnimation::stopTimer() {
  if (timer_) getApp()->removeTimeout(this, ID_FRAME_TIMER);
  timer_ = false;
}

void FXKIconAnimation::setImage(FXImage* strip, int frames) {
  // Passing the same strip again neither restarts it nor takes a new frame count.
  if (strip == image_) return;
  if (image_ && (options & ICONANIMATION_OWNED)) {
    dropImage();
    update();
  }
  image_ = strip;
  if (!image_) {
    stopTimer();
    running_ = false;
    frame_count_ = 0;
    frame_width_ = frame_height_ = 0;
    return;
  }
  if (id()) image_->create();
  frame_height_ = image_->getHeight();
  if (frames > 0) {
    frame_count_ = frames;
  } else {
    // Square frames; a strip lower than it is wide by less than one frame still shows one.
    frame_count_ = frame_height_ > 0 ? std::max(1, image_->getWidth() / frame_height_) : 1;
  }
  start();
}

void FXKIconAnimation::start() {
  if (!image_ || frame_count_ <= 0) return;
  if (id()) image_->create();
  frame_height_ = image_->getHeight();
  // A 160 by 32 strip given without a count has 160 / 32 = 5 frames, each 160 / 5 = 32 wide.
  frame_width_ = image_->getWidth() / frame_count_;
  frame_ = 0;
  startTimer();
  running_ = true;
  recalc();
  update();
}

void FXKIconAnimation::setDelay(FXuint milliseconds) {
  if (milliseconds == 0) milliseconds = kDefaultDelay;
  if (milliseconds == delay_) return;
  delay_ = milliseconds;
  // A pending timeout still has the old delay, so it is replaced by one with the new.
  if (timer_) {
    stopTimer();
    startTimer();
  }
}

void FXKIconAnimation::create() {
  FXWindow::create();
  if (image_) image_->create();
}

FXint FXKIconAnimation::getDefaultWidth() { return image_ ? frame_width_ : 0; }
FXint FXKIconAnimation::getDefaultHeight() { return image_ ? frame_height_ : 0; }

void FXKIconAnimation::show() {
  // hide cleared running_, so this starts nothing unless setImage or start ran while the window
  // was hidden.
  if (!shown() && running_) startTimer();
  FXWindow::show();
}

void FXKIconAnimation::hide() {
  if (shown()) {
    stopTimer();
    running_ = false;
  }
  FXWindow::hide();
}

long FXKIconAnimation::onFrameTimer(FXObject*, FXSelector, void*) {
  // The timeout has fired and is gone; startTimer would refuse to arm the next one while timer_ is
  // set.
  timer_ = false;
  if (++frame_ >= frame_count_) frame_ = 0;
  startTimer();
  update();
  return 0;
}

long FXKIconAnimation::onShownChanged(FXObject*, FXSelector, void* ptr) {
  // A window hidden by its own hide has nothing to pause or resume.
  if (!shown()) return 1;
  if (ptr) {
    if (running_) startTimer();
  } else {
    stopTimer();  // paused: running stays set so the parent's next show resumes it
  }
  return 1;
}

long FXKIconAnimation::onPaint(FXObject*, FXSelector, void* ptr) { return paintEvent(ptr); }

bool FXKIconAnimation::drawClassic(FXDCWindow& dc, const FXRectangle& rect) {
  FXKPainted::drawClassic(dc, rect);
  if (image_ && image_->id()) {
    // Only the shown frame, and only inside the area asked for.
    FXRectangle frame_area(0, 0, static_cast<FXshort>(frame_width_), static_cast<FXshort>(frame_height_));
    // With frames 32 wide, frame 2 puts the strip at x -64, and this clip hides the neighbouring
    // frames.
    dc.setClipRectangle(frame_area * rect);
    // An icon's transparent parts show the back colour.
    if (auto* icon = dynamic_cast<FXIcon*>(image_))
      dc.drawIcon(icon, -frame_ * frame_width_, 0);
    else
      dc.drawImage(image_, -frame_ * frame_width_, 0);
  }
  return true;
}
