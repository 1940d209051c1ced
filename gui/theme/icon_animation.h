#pragma once
// A small window that plays an image strip: the frames stand side by side in one image and a timer
// moves the shown frame on. Hiding the window stops the animation for good (until the next
// setImage or start); a parent that is hidden and shown again only pauses it.
#include <cstdint>

#include "gui/fox.h"
#include "gui/theme/theme.h"

class FXKIconAnimation : public FX::FXWindow, public FXKPainted {
  FXDECLARE(FXKIconAnimation)
 public:
  enum : FX::FXuint { ICONANIMATION_OWNED = 0x1000000 };  // the window deletes its strip
  enum {
    ID_FRAME_TIMER = FX::FXWindow::ID_LAST,
    ID_SHOWN_CHANGED,  // the parent was shown (data non-zero) or hidden (data 0)
    ID_LAST
  };
  static constexpr FX::FXuint kDefaultDelay = 200;

  FXKIconAnimation(FX::FXComposite* parent_window, FX::FXuint animation_options = 0, FX::FXint x_pos = 0,
                   FX::FXint y_pos = 0, FX::FXint w = 0, FX::FXint h = 0);
  ~FXKIconAnimation() override;

  // frames 0: square frames, as many as fit the strip's width.
  void setImage(FX::FXImage* strip, int frames = 0);
  void start();
  // Milliseconds between frames; 0 means the default.
  void setDelay(FX::FXuint milliseconds);

  void create() override;
  FX::FXint getDefaultWidth() override;
  FX::FXint getDefaultHeight() override;
  void show() override;
  void hide() override;

  FX::FXImage* image() const { return image_; }
  int frame() const { return frame_; }
  int frameCount() const { return frame_count_; }
  FX::FXint frameWidth() const { return frame_width_; }
  FX::FXint frameHeight() const { return frame_height_; }
  bool running() const { return running_; }
  bool timerPending() const { return timer_; }
  FX::FXuint delay() const { return delay_; }

  bool drawClassic(FX::FXDCWindow& dc, const FX::FXRectangle& rect) override;

  long onPaint(FX::FXObject*, FX::FXSelector, void*);
  long onFrameTimer(FX::FXObject*, FX::FXSelector, void*);
  long onShownChanged(FX::FXObject*, FX::FXSelector, void*);

 protected:
  FXKIconAnimation() = default;

 private:
  void startTimer();
  void stopTimer();
  void dropImage();

  FX::FXImage* image_ = nullptr;
  int frame_ = 0;
  int frame_count_ = 0;
  FX::FXint frame_width_ = 0;
  FX::FXint frame_height_ = 0;
  bool timer_ = false;
  FX::FXuint delay_ = kDefaultDelay;
  bool running_ = false;
};
