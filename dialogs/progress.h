#pragma once
// The "please wait" window of long engine calls, and the same window over the start-up picture.
// Driven only by the application's progress nesting, on the GUI thread.
#include "gui/fox.h"
#include "gui/theme/themed_controls.h"

class FXKAppServices;

class FXKIconAnimation;

class FXKProgressDialog : public FX::FXDialogBox, public FXKPainted {
  FXDECLARE(FXKProgressDialog)
 public:
  // owns_animations: a strip handed to setAnimation becomes the window's, deleted when replaced or
  // with the window; otherwise the caller keeps it.
  FXKProgressDialog(FXKAppServices* app, FX::FXWindow* owner, const FXWString& caption, FX::FXuint options,
                    FX::FXint width, FX::FXint height, bool owns_animations = false);
  ~FXKProgressDialog() override;

  // Puts the built-in strip in when nothing plays yet.
  void create() override;

  void setMessage(const FXWString& text);
  // Shows the bar at that percentage.
  void setProgress(int percent);
  // An update without a position: the bar goes until the next position.
  void hideProgressBar();
  // Plays the strip (frames 0: square frames; delay 0: the default) unless it is the one playing.
  // No strip means the built-in one.
  void setAnimation(FX::FXImage* strip, int frames, int delay);
  // The built-in strip, made on first need and owned by the window; null when the program's data
  // lacks it.
  virtual FX::FXImage* createAnimation();
  FX::FXImage* defaultAnimation() const { return default_animation_; }
  FXKIconAnimation* animation() const { return animation_; }
  FXWString message() const;
  int progress() const;
  bool barShown() const;

  FXK_PAINTED_HANDLERS
  long onClose(FX::FXObject*, FX::FXSelector, void*);

 protected:
  FXKProgressDialog() = default;
  FX::FXVerticalFrame* content_ = nullptr;
  FXKIconAnimation* animation_ = nullptr;
  FX::FXLabel* message_ = nullptr;
  FXKProgressBar* bar_ = nullptr;

 private:
  // Grows the window to the height its content needs at its width; it never shrinks, so the
  // window does not jump while the bar comes and goes.
  void refitHeight();

  FX::FXImage* default_animation_ = nullptr;
  bool owns_animations_ = false;
};

// The progress window laid over the start-up picture: the window is the picture's size and the
// message row and bar sit along its bottom edge.
class FXKSplashDialog : public FXKProgressDialog {
  FXDECLARE(FXKSplashDialog)
 public:
  // No picture: "splash.png" is loaded from the program's data on create, and owned.
  FXKSplashDialog(FXKAppServices* app, FX::FXWindow* owner, const FXWString& caption, FX::FXImage* picture,
                  bool owns_picture = false);
  ~FXKSplashDialog() override;

  void create() override;
  void destroy() override;
  void layout() override;
  FX::FXint getDefaultWidth() override;
  FX::FXint getDefaultHeight() override;
  bool drawClassic(FX::FXDCWindow& dc, const FX::FXRectangle& rect) override;

  FX::FXImage* picture() const { return picture_; }

 protected:
  FXKSplashDialog() = default;

 private:
  FX::FXImage* picture_ = nullptr;
  bool owns_picture_ = false;
};
