#pragma once
// The "please wait" window of long engine calls, and the same window over the start-up picture.
// Driven only by the application's progress nesting, on the GUI thread.
#include "gui/fox.h"

class FXKAppServices;

class FXKIconAnimation;

class FXKProgressDialog : public FX::FXDialogBox {
  FXDECLARE(FXKProgressDialog)
 public:
  FXKProgressDialog(FXKAppServices* app, FX::FXWindow* owner, const FXWString& caption, FX::FXuint options,
                    FX::FXint width, FX::FXint height);

  void setMessage(const FXWString& text);
  // Shows the bar at that percentage.
  void setProgress(int percent);
  // Lets the bar step once by itself (work whose end is not known).
  void updateProgressBar();
  // Plays the strip (frames 0: square frames; delay 0: the default) unless it is the one playing.
  void setAnimation(FX::FXImage* strip, int frames, int delay);
  FXKIconAnimation* animation() const { return animation_; }
  FXWString message() const;
  int progress() const;
  bool barShown() const;

 protected:
  FXKProgressDialog() = default;
  FX::FXVerticalFrame* content_ = nullptr;
  FXKIconAnimation* animation_ = nullptr;
  FX::FXLabel* message_ = nullptr;
  FX::FXProgressBar* bar_ = nullptr;
};

class FXKSplashDialog : public FXKProgressDialog {
  FXDECLARE(FXKSplashDialog)
 public:
  FXKSplashDialog(FXKAppServices* app, FX::FXWindow* owner, const FXWString& caption, FX::FXImage* image);

 protected:
  FXKSplashDialog() = default;
};
