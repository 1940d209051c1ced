#pragma once
// The drawing theme and the paint pipeline of the program's own windows.
//
// Every window class of ours paints through one global pointer, fxdrawhook, which sends the paint
// either to the window's classic look (drawClassic) or to its themed look (drawThemed). The
// application picks the theme once by the display's colour depth and sets the pointer with it. A
// class that overrides only drawClassic looks the same under both; one that also overrides
// drawThemed gets a themed look; one that overrides neither paints its back colour.
//
// The toolkit's own window class cannot take new virtuals here (it is the system's shared library),
// so the pipeline lives in a mixin, FXKPainted, that our window classes derive from beside their
// toolkit base. The toolkit's own widgets keep their classic paint unless a subclass of ours asks the
// theme first (gui/theme/themed_controls.h).
#include <functional>
#include <memory>
#include <vector>

#include "gui/fox.h"

class FXKPainted;

// The paint a window gets: the classic or the themed one, dispatched virtually on the window.
using FXKDrawHook = bool (FXKPainted::*)(FX::FXDCWindow& dc, const FX::FXRectangle& rect);
extern FXKDrawHook fxdrawhook;

class FXKPainted {
 public:
  virtual ~FXKPainted() = default;

  // The paint entry. rect is in window coordinates; dc is a context to paint into, or null, and
  // then one is made on the window for this paint alone.
  virtual void paintRectangle(const FX::FXRectangle& rect, FX::FXDCWindow* dc);
  // The classic look: fills the rectangle with the window's back colour.
  virtual bool drawClassic(FX::FXDCWindow& dc, const FX::FXRectangle& rect);
  // The themed look: the classic one unless a class draws otherwise.
  virtual bool drawThemed(FX::FXDCWindow& dc, const FX::FXRectangle& rect);

  // The body of a SEL_PAINT handler: the event's rectangle through the paint entry.
  long paintEvent(void* event);

 protected:
  FX::FXWindow* paintedWindow();
};

// A control of ours whose face is a text field inside it (the spinner): the theme fills its frame
// with the field's colour, which the toolkit's window does not see.
class FXKFieldFace {
 public:
  virtual ~FXKFieldFace() = default;
  virtual FX::FXColor fieldBackColor() const = 0;
};

// The paint and theme-change handlers of a window class of ours whose look is its back colour or
// comes from drawClassic/drawThemed: FXK_PAINTED_HANDLERS in the class, FXK_PAINTED_MAP(class) in its
// message map.
#define FXK_PAINTED_HANDLERS                                                                      \
  long onPaint(FX::FXObject*, FX::FXSelector, void* ptr) { return paintEvent(ptr); }             \
  long onThemeChanged(FX::FXObject*, FX::FXSelector, void* ptr) { return themeChanged(this, ptr); }
#define FXK_PAINTED_MAP(cls) \
  FXMAPFUNC(FX::SEL_PAINT, 0, cls::onPaint), FXMAPFUNC(SEL_THEME_CHANGED, 0, cls::onThemeChanged)

// What every window does when the theme is replaced: tells each child (a child that does not
// answer the message gets the same treatment), repaints itself whole and lays itself out again.
// Classes whose look depends on the theme rebuild their pictures first and then call this.
long themeChanged(FX::FXWindow* window, void* data);

// Pixels composed off-screen and put on the target in one piece. The theme's pictures carry
// see-through parts; they are blended over what the composition already holds, so a painter
// starts it with the colour that lies behind (its parent's, or its own back colour).
class FXKPixels {
 public:
  FXKPixels(FX::FXint width, FX::FXint height, FX::FXColor fill);
  FX::FXint width() const { return width_; }
  FX::FXint height() const { return height_; }
  FX::FXColor at(FX::FXint x, FX::FXint y) const { return pixels_[static_cast<size_t>(y) * width_ + x]; }
  // Opaque colour c over the pixel (x, y) by c's own alpha; points outside are left alone.
  void blend(FX::FXint x, FX::FXint y, FX::FXColor c);
  // A run of one opaque colour, clipped to the pixels.
  void fill(FX::FXint x, FX::FXint y, FX::FXint w, FX::FXint h, FX::FXColor c);
  // Opaque, the pixels of `from` whose top left is (fx, fy) in it; what lies outside it is left alone.
  void copyPart(const FXKPixels& from, FX::FXint fx, FX::FXint fy);
  // The rectangle src of image (kept client-side) blended at (x, y), unscaled.
  void blendImage(FX::FXint x, FX::FXint y, const FX::FXImage& image, const FX::FXRectangle& src);
  // options: more of the toolkit's image options for the picture put on the screen (IMAGE_NEAREST:
  // each pixel in the nearest colour the screen has, where a screen of few colours would otherwise
  // get them dithered).
  void draw(FX::FXDCWindow& dc, FX::FXint x, FX::FXint y, FX::FXuint options = 0) const;

 private:
  FX::FXint width_, height_;
  std::vector<FX::FXColor> pixels_;
};

// A window's look put together off the screen and kept on the server, so that a repaint is one
// copy; it is put together again when the window's size or back colour changes, or once dropped.
class FXKKeptLook {
 public:
  // The kept look, or null when there is none for this size and back colour.
  FX::FXImage* at(FX::FXint w, FX::FXint h, FX::FXColor back) const {
    return image_ && image_->getWidth() == w && image_->getHeight() == h && back_ == back ? image_.get() : nullptr;
  }
  // A new look of that size and back colour, made on the server, to be drawn into.
  FX::FXImage* make(FX::FXApp* app, FX::FXint w, FX::FXint h, FX::FXColor back);
  void drop() { image_.reset(); }

 private:
  std::unique_ptr<FX::FXImage> image_;
  FX::FXColor back_ = 0;
};

// Parts of a picture that frameImage draws.
enum : FX::FXuint { FRAME_LEFT = 1, FRAME_TOP = 2, FRAME_RIGHT = 4, FRAME_BOTTOM = 8, FRAME_CENTRE = 16, FRAME_ALL = 31 };

// The rectangle src of image framed into dest at any size: the corners copied, each side a run of
// the colour its middle row or column has in the picture, the centre one colour. The result is
// exact at any size because nothing is scaled. Nothing is drawn when either half-size of the
// picture, of src or of dest is below 2.
void frameImage(FXKPixels& target, const FX::FXRectangle& dest, const FX::FXImage& image, const FX::FXRectangle& src,
                FX::FXuint parts = FRAME_ALL);
// The same with the left and top corners one pixel larger and the right and bottom ones one
// smaller, and the sides and centre taken from what the corners left in the target: a picture
// with a smooth edge stretches without a seam. Nothing is drawn when a half-size is below 1.
void stretchImage(FXKPixels& target, const FX::FXRectangle& dest, const FX::FXImage& image, const FX::FXRectangle& src);
// The two on a context: over the colour `behind`, put on dc at dest.
void drawImageFramed(FX::FXDCWindow& dc, const FX::FXRectangle& dest, const FX::FXImage& image,
                     const FX::FXRectangle& src, FX::FXColor behind, FX::FXuint parts = FRAME_ALL);
void drawImageStretched(FX::FXDCWindow& dc, const FX::FXRectangle& dest, const FX::FXImage& image,
                        const FX::FXRectangle& src, FX::FXColor behind);

// The drawing theme. Every query answers whether the theme did it; false means the caller does the
// classic thing. The empty theme does nothing and answers false, but for the scroll-bar width.
class FXTheme {
 public:
  virtual ~FXTheme();
  virtual void createImages() {}
  virtual void destroyImages() {}
  virtual bool getColor(FX::FXColor& color, int index) { return false; }
  virtual bool drawHeader(FX::FXDCWindow& dc, FX::FXHeader* header) { return false; }
  // Slots kept free for later painters; nothing asks them.
  virtual bool reserved5(void*, void*) { return false; }
  virtual bool reserved6(void*, void*) { return false; }
  virtual bool reserved7(void*, void*) { return false; }
  virtual bool reserved8(void*, void*) { return false; }
  virtual bool reserved9(void*) { return false; }
  virtual bool reserved10(void*, void*) { return false; }
  virtual bool reserved11(void*, void*) { return false; }
  virtual bool reserved12(void*, void*, void*) { return false; }
  virtual bool reserved13(void*, void*) { return false; }
  virtual bool getCheckSize(FX::FXint& size, bool check) { return false; }
  virtual bool drawCheck(FX::FXDCWindow& dc, FX::FXWindow* button, bool check, FX::FXint state) { return false; }
  virtual bool getScrollbarWidth(FX::FXint& width) {
    width = 15;
    return true;
  }
  virtual bool drawScrollbar(FX::FXDCWindow& dc, FX::FXScrollBar* bar, FX::FXuint pressed, FX::FXint thumb_size,
                             FX::FXint thumb_pos) {
    return false;
  }
  virtual bool reserved18(void*, void*) { return false; }
  virtual bool drawDragCorner(FX::FXDCWindow& dc, FX::FXDragCorner* corner) { return false; }
  virtual bool drawProgressBar(FX::FXDCWindow& dc, FX::FXProgressBar* bar) { return false; }
  virtual bool updateProgress(FX::FXProgressBar* bar, FX::FXuint value, FX::FXuint old_value) { return false; }
  virtual bool drawTextFieldFrame(FX::FXDCWindow& dc, const FX::FXRectangle& rect, FX::FXTextField* field) {
    return false;
  }
  virtual bool drawMenuButton(FX::FXDCWindow& dc, FX::FXMenuButton* button) { return false; }
  virtual bool drawComboFrame(FX::FXDCWindow& dc, FX::FXWindow* window) { return false; }
  virtual bool drawSlider(FX::FXDCWindow& dc, const FX::FXRectangle& rect, FX::FXSlider* slider) { return false; }
  virtual bool drawGroove(FX::FXDCWindow& dc, FX::FXint x, FX::FXint y, FX::FXint w, FX::FXint h) { return false; }
  virtual bool hotTracking(int) { return false; }
  virtual bool drawMenuTitle(FX::FXDCWindow& dc, FX::FXMenuTitle* title, const FX::FXRectangle& rect) {
    return false;
  }
  virtual void loadImages() {}
  virtual void releaseImages() {}
};

// The theme of displays with more than 8 bits per pixel: draws the widgets that ask it from a
// table of 34 small pictures out of the program's data (entry 17 has none), each cut into equal
// state cells stacked one above the other. The table is shared by every image theme alive.
class FXThemeXP : public FXTheme {
 public:
  static constexpr int kImageCount = 34;
  FXThemeXP();
  ~FXThemeXP() override;
  // Entry n of the shared table; null while no image theme lives, for entry 17, or when the
  // program's data lacks the picture.
  static FX::FXImage* image(int n);

  void createImages() override;
  void destroyImages() override;
  bool getColor(FX::FXColor& color, int index) override;
  bool getCheckSize(FX::FXint& size, bool check) override;
  // Draws headers whose items can draw themselves into a picture (FXKHeaderItem); a vertical
  // header or one with other items keeps the classic look.
  bool drawHeader(FX::FXDCWindow& dc, FX::FXHeader* header) override;
  bool getScrollbarWidth(FX::FXint& width) override {
    width = 17;
    return true;
  }
  bool drawScrollbar(FX::FXDCWindow& dc, FX::FXScrollBar* bar, FX::FXuint pressed, FX::FXint thumb_size,
                     FX::FXint thumb_pos) override;
  bool drawDragCorner(FX::FXDCWindow& dc, FX::FXDragCorner* corner) override;
  // Draws our check and radio buttons (FXKBoxButton); any other keeps the classic look.
  bool drawCheck(FX::FXDCWindow& dc, FX::FXWindow* button, bool check, FX::FXint state) override;
  bool drawProgressBar(FX::FXDCWindow& dc, FX::FXProgressBar* bar) override;
  // Repaints the span between the old and the new value's last chunks; a vertical bar (which the
  // theme does not draw) is left to the caller.
  bool updateProgress(FX::FXProgressBar* bar, FX::FXuint value, FX::FXuint old_value) override;
  bool drawMenuTitle(FX::FXDCWindow& dc, FX::FXMenuTitle* title, const FX::FXRectangle& rect) override;
  bool drawTextFieldFrame(FX::FXDCWindow& dc, const FX::FXRectangle& rect, FX::FXTextField* field) override;
  bool drawMenuButton(FX::FXDCWindow& dc, FX::FXMenuButton* button) override;
  bool drawComboFrame(FX::FXDCWindow& dc, FX::FXWindow* window) override;
  // Draws our horizontal sliders (FXKSlider) whose head overhangs the slot; an upright slider and
  // one with its head inside the slot are left to the toolkit's paint, which is their look here.
  bool drawSlider(FX::FXDCWindow& dc, const FX::FXRectangle& rect, FX::FXSlider* slider) override;
  bool hotTracking(int) override { return true; }
  void loadImages() override;
  void releaseImages() override;

  // Parts of a scroll bar for drawScrollbar's pressed word.
  enum : FX::FXuint { PART_INCREMENT = 1, PART_DECREMENT = 2, PART_AFTER_THUMB = 4, PART_BEFORE_THUMB = 8, PART_THUMB = 16 };
  // The state cell a widget shows: 3 disabled (or hidden), 2 pressed, 1 under the pointer, else 0.
  static FX::FXint widgetState(FX::FXWindow* window, bool pressed);

 private:
  bool holds_images_ = false;
};

// The theme for a display of that depth, with fxdrawhook set to match: the image theme and the
// themed paint above 8 bits per pixel, the empty theme and the classic paint otherwise.
// The theme it answers is the one themed painters ask until it is deleted.
FXTheme* chooseTheme(FX::FXint bits_per_pixel);
// The theme chosen last and not yet deleted; null before any.
FXTheme* currentTheme();

// A composite of ours that stands in for a parent painting its children: the toolkit gives every
// child a window of its own, which it fills with its back colour, so a composite whose look is a
// picture gives each child the part that lies behind it, and the child's themed paint starts there.
class FXKBackdrop {
 public:
  virtual ~FXKBackdrop() = default;
  // pixels (the child's size) get what lies behind child; false where the composite shows no picture.
  virtual bool behind(FX::FXWindow* child, FXKPixels& pixels) = 0;
  // Added to the options of the pictures that put such pixels on the screen.
  virtual FX::FXuint drawOptions() const { return 0; }
};
// Paints the whole window with what its parent's backdrop shows behind it (its back colour where
// there is none), after `over` has drawn into those pixels.
void paintBehind(FX::FXDCWindow& dc, FX::FXWindow* window, const std::function<void(FXKPixels&)>& over = nullptr);
