#pragma once
// The toolkit's check button, menu title and progress bar as the program makes them. The toolkit
// paints its own widgets inside the library, where the theme cannot reach; these ask the theme for
// their look first and keep the toolkit's paint when it does not draw them.
#include <functional>
#include <type_traits>

#include "gui/theme/theme.h"

// The body of a themed paint handler: when the themed paint is on, draw is given the theme and a
// context on the event's rectangle, and its answer says whether the theme drew the window. False
// (also under the classic paint) leaves the paint to the toolkit.
bool paintedByTheme(FX::FXWindow* window, void* event, const std::function<bool(FXTheme&, FX::FXDCWindow&)>& draw);
// The theme's hover and press looks follow the pointer: the window repaints when the theme has them.
void repaintForHotTracking(FX::FXWindow* window);
// The toolkit's own enter or leave handling of the widget's toolkit class, for the subclasses that
// take both messages in one handler to repaint their hover look.
template <class Toolkit>
long toolkitEnterOrLeave(Toolkit* widget, FX::FXObject* sender, FX::FXSelector sel, void* ptr) {
  return FXSELTYPE(sel) == FX::SEL_ENTER ? widget->Toolkit::onEnter(sender, sel, ptr)
                                         : widget->Toolkit::onLeave(sender, sel, ptr);
}

// What the theme's drawCheck needs of a check or radio button of ours besides the toolkit's label:
// where its box and its label lie, whether it is held down, and the label's and border's drawing.
class FXKBoxButtonParts {
 public:
  virtual ~FXKBoxButtonParts() = default;
  // Where the box and the label lie at the button's present size (the label's is empty without a
  // text); the theme draws into them.
  virtual FX::FXRectangle boxRectangle() = 0;
  virtual FX::FXRectangle labelRectangle() = 0;
  // Held down by the pointer or the space bar.
  virtual bool held() const = 0;
  // The label's text with its hot key underlined, its rectangle's top-left corner at (x, y).
  virtual void drawLabelText(FX::FXDCWindow& dc, FX::FXint x, FX::FXint y) = 0;
  virtual void drawBorder(FX::FXDCWindow& dc) = 0;
};

// A check button (Toolkit FXCheckButton) or radio button (FXRadioButton) whose box is as large as
// the theme's (16 pixels under the image theme, the toolkit's 13 otherwise), drawn by the theme's
// drawCheck; its hover and pressed looks follow the pointer and the keys. A class of ours puts
// FXK_BOX_BUTTON_MAP(class) in its message map.
template <class Toolkit>
class FXKBoxButton : public Toolkit, public FXKBoxButtonParts {
 public:
  static constexpr bool kCheck = std::is_base_of_v<FX::FXCheckButton, Toolkit>;

  FXKBoxButton(FX::FXComposite* container, const FX::FXString& text, FX::FXObject* receiver, FX::FXSelector selector,
               FX::FXuint opts, FX::FXint x, FX::FXint y, FX::FXint w, FX::FXint h, FX::FXint pl, FX::FXint pr,
               FX::FXint pt, FX::FXint pb)
      : Toolkit(container, text, receiver, selector, opts, x, y, w, h, pl, pr, pt, pb) {}

  FX::FXint getDefaultWidth() override;
  FX::FXint getDefaultHeight() override;

  FX::FXRectangle boxRectangle() override;
  FX::FXRectangle labelRectangle() override;
  bool held() const override { return (this->flags & Toolkit::FLAG_PRESSED) != 0; }
  void drawLabelText(FX::FXDCWindow& dc, FX::FXint x, FX::FXint y) override;
  void drawBorder(FX::FXDCWindow& dc) override { this->drawFrame(dc, 0, 0, this->width, this->height); }
  // The side of the box: the theme's check size, else the toolkit's.
  static FX::FXint boxSize();

  long onPaint(FX::FXObject*, FX::FXSelector, void*);
  long onEnterLeave(FX::FXObject*, FX::FXSelector, void*);
  long onRelease(FX::FXObject*, FX::FXSelector, void*);

 protected:
  FXKBoxButton() = default;

 private:
  void layoutParts(FX::FXRectangle& box, FX::FXRectangle& text);
};
extern template class FXKBoxButton<FX::FXCheckButton>;
extern template class FXKBoxButton<FX::FXRadioButton>;

#define FXK_BOX_BUTTON_MAP(cls)                                                                       \
  FXMAPFUNC(FX::SEL_PAINT, 0, cls::onPaint), FXMAPFUNC(FX::SEL_ENTER, 0, cls::onEnterLeave),          \
      FXMAPFUNC(FX::SEL_LEAVE, 0, cls::onEnterLeave), FXMAPFUNC(FX::SEL_LEFTBUTTONRELEASE, 0, cls::onRelease), \
      FXMAPFUNC(FX::SEL_KEYRELEASE, 0, cls::onRelease)

// A check button drawn by the theme's drawCheck.
class FXKCheckButton : public FXKBoxButton<FX::FXCheckButton> {
  FXDECLARE(FXKCheckButton)
 public:
  FXKCheckButton(FX::FXComposite* container, const FX::FXString& text, FX::FXObject* receiver = nullptr,
                 FX::FXSelector selector = 0, FX::FXuint opts = FX::CHECKBUTTON_NORMAL, FX::FXint x = 0, FX::FXint y = 0,
                 FX::FXint w = 0, FX::FXint h = 0, FX::FXint pl = FX::DEFAULT_PAD, FX::FXint pr = FX::DEFAULT_PAD,
                 FX::FXint pt = FX::DEFAULT_PAD, FX::FXint pb = FX::DEFAULT_PAD);

 protected:
  FXKCheckButton() = default;
};

// A menu bar's title drawn by the theme's drawMenuTitle.
class FXKMenuTitle : public FX::FXMenuTitle {
  FXDECLARE(FXKMenuTitle)
 public:
  FXKMenuTitle(FX::FXComposite* container, const FX::FXString& text, FX::FXIcon* picture = nullptr,
               FX::FXPopup* menu = nullptr, FX::FXuint opts = 0);
  // The place of the hot key's letter in the text; -1 without one.
  FX::FXint hotKeyOffset() const { return hotoff; }

  long onPaint(FX::FXObject*, FX::FXSelector, void*);

 protected:
  FXKMenuTitle() = default;
};

// A progress bar drawn by the theme's drawProgressBar (unless it shows its percentage, which the
// theme's look has no place for); under the image theme a new value repaints only the chunks that
// change.
class FXKProgressBar : public FX::FXProgressBar {
  FXDECLARE(FXKProgressBar)
 public:
  FXKProgressBar(FX::FXComposite* container, FX::FXObject* receiver = nullptr, FX::FXSelector selector = 0,
                 FX::FXuint opts = FX::PROGRESSBAR_NORMAL, FX::FXint x = 0, FX::FXint y = 0, FX::FXint w = 0,
                 FX::FXint h = 0, FX::FXint pl = FX::DEFAULT_PAD, FX::FXint pr = FX::DEFAULT_PAD,
                 FX::FXint pt = FX::DEFAULT_PAD, FX::FXint pb = FX::DEFAULT_PAD);
  // Clamped to the total. The theme repaints what the new value changes; when it does not, the
  // inside of the border is repainted.
  void setProgress(FX::FXuint value);
  // The toolkit draws its own inside at once for a new total; where the theme draws the bar it is
  // repainted whole instead.
  void setTotal(FX::FXuint value);

  long onPaint(FX::FXObject*, FX::FXSelector, void*);

 protected:
  FXKProgressBar() = default;

 private:
  bool themeDraws() const;
};

// A slider drawn by the theme's drawSlider. The image theme draws a horizontal slider whose head
// overhangs its slot from its pictures; an upright one, or one whose head sits inside the slot,
// keeps the toolkit's look.
class FXKSlider : public FX::FXSlider {
  FXDECLARE(FXKSlider)
 public:
  FXKSlider(FX::FXComposite* container, FX::FXObject* receiver = nullptr, FX::FXSelector selector = 0,
            FX::FXuint opts = FX::SLIDER_NORMAL, FX::FXint x = 0, FX::FXint y = 0, FX::FXint w = 0, FX::FXint h = 0,
            FX::FXint pl = 0, FX::FXint pr = 0, FX::FXint pt = 0, FX::FXint pb = 0);
  // Where the head starts along the slider.
  FX::FXint headPosition() const { return headpos; }
  void drawBorder(FX::FXDCWindow& dc) { drawFrame(dc, 0, 0, width, height); }
  // The tick marks the options ask for, where the toolkit puts them on a horizontal slider.
  void drawTicks(FX::FXDCWindow& dc);

  long onPaint(FX::FXObject*, FX::FXSelector, void*);
  long onHover(FX::FXObject*, FX::FXSelector, void*);

 protected:
  FXKSlider() = default;
};
