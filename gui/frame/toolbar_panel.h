#pragma once
// The strip that holds the tool bars side by side. When the window is narrower than the bars, the
// bars scroll sideways behind two arrow buttons instead of being cut at the right edge, so every
// button stays reachable at any window width. The strip also owns the buttons' look: one icon size
// for all (small, medium or large) and text labels under the icons or none, chosen from its
// right-click menu or View > Toolbars and kept in the settings as "ViewMode".
#include <cstdint>

#include "gui/fox.h"
#include "gui/theme/greyed_picture.h"
#include "gui/widgets/button.h"

// Refresh-mask bit: the panel's icon size or text-label choice changed.
constexpr uint32_t CHANGE_TOOLBAR_STYLE = 0x10000000;

// Window flag of a button the toolkit's idle update does not ask about its state: the browser's
// notices, handed down by its tool bar, are collected in the button's pending mask, and the next
// idle update re-reads the state by that mask once, while the button and its ancestors are shown.
// The engine is then asked after a change, not on every idle turn.
constexpr FX::FXuint FLAG_REFRESH_ON_NOTICE = 0x20000000;

// Whether the window and every window above it are shown.
bool shownWithAncestors(const FX::FXWindow* window);

// The browser's notices a button with FLAG_REFRESH_ON_NOTICE collects until it re-reads its state.
class FXKPendingNotices {
 public:
  void add(void* notice) { mask_ |= static_cast<uint32_t>(reinterpret_cast<uintptr_t>(notice)); }
  // The notices to apply now, and none left: none while nothing came or the window is not seen.
  uint32_t take(const FX::FXWindow* window);
  uint32_t mask() const { return mask_; }

 private:
  // Everything is to be read at the first idle update.
  uint32_t mask_ = 0xffffffffu;
};

// The text broken into lines at spaces so that each line fits `room` pixels in the font (a single
// word wider than that keeps its own line).
FX::FXString wrapToWidth(FX::FXFont* font, const FX::FXString& text, FX::FXint room);

class FXKExplorerToolbarPanel : public FX::FXHorizontalFrame {
  FXDECLARE(FXKExplorerToolbarPanel)
 public:
  enum {
    ID_SCROLL_RIGHT = FX::FXHorizontalFrame::ID_LAST,
    ID_SCROLL_LEFT,
    // The three icon sizes, in the style's size order (small is 1).
    ID_SMALL_ICONS,
    ID_MEDIUM_ICONS,
    ID_LARGE_ICONS,
    ID_TEXT_LABELS,
    ID_LAST
  };
  // The style word: the icon size in the low four bits (1 small, 2 medium, 3 large) and text labels.
  enum : FX::FXuint { STYLE_SMALL = 1, STYLE_MEDIUM = 2, STYLE_LARGE = 3, STYLE_SIZE = 0xF, STYLE_TEXT_LABELS = 0x10 };
  // Pixels one press of an arrow moves the bars.
  static constexpr FX::FXint kScrollStep = 20;

  FXKExplorerToolbarPanel(FX::FXComposite* container, FX::FXuint opts = 0, FX::FXint x = 0, FX::FXint y = 0,
                          FX::FXint w = 0, FX::FXint h = 0, FX::FXint pl = 0, FX::FXint pr = 0, FX::FXint pt = 0,
                          FX::FXint pb = 0);
  ~FXKExplorerToolbarPanel() override;

  void destroy() override;
  void layout() override;
  FX::FXint getDefaultWidth() override;
  // Moves every bar so the content starts at x (0 or negative) and shows the arrows that apply.
  virtual void setScrollOffset(FX::FXint x);
  FX::FXint scrollOffset() const { return scroll_offset_; }
  FX::FXArrowButton* leftArrow() const { return left_; }
  FX::FXArrowButton* rightArrow() const { return right_; }

  // Adds to the pane a check per enabled tool bar (its title; it shows or hides the bar), then the
  // three icon sizes and "Text Labels". The main window's Toolbars menu and the panel's own
  // right-click menu are both filled here.
  virtual bool fillMenu(FX::FXMenuPane* pane);
  FX::FXuint style() const { return style_; }
  // Applies a style word to every button of the bars; the scroll starts over.
  void setStyle(FX::FXuint style);
  // The style under "ViewMode" in the settings section `name`.
  void saveState(FX::FXRegistry& settings, const char* name) const;
  void loadState(FX::FXRegistry& settings, const char* name);

  long onCmdScroll(FX::FXObject*, FX::FXSelector, void*);
  long onCmdIconSize(FX::FXObject*, FX::FXSelector, void*);
  long onUpdIconSize(FX::FXObject*, FX::FXSelector, void*);
  long onCmdTextLabels(FX::FXObject*, FX::FXSelector, void*);
  long onUpdTextLabels(FX::FXObject*, FX::FXSelector, void*);
  long onRightBtnPress(FX::FXObject*, FX::FXSelector, void*);

 protected:
  FXKExplorerToolbarPanel() = default;

 private:
  // The width the bars may use: the panel less its borders and paddings.
  FX::FXint visibleWidth() const;
  // The sum of the shown bars' default widths.
  FX::FXint contentWidth() const;
  // Puts the shown bars side by side from the scroll offset at their default widths and the inner
  // height; the last one runs on to the right edge when that is wider.
  void placeBars();
  // Shows the left arrow while the content is scrolled, the right one while it runs past the right
  // edge, each above the bars at its edge.
  void placeArrows(bool right_shown);
  // Tells every button of every bar that the style changed.
  void refreshButtons();

  FX::FXArrowButton* left_ = nullptr;
  FX::FXArrowButton* right_ = nullptr;
  FX::FXint scroll_offset_ = 0;
  FX::FXuint style_ = STYLE_MEDIUM;
  FX::FXMenuPane* context_menu_ = nullptr;
};

// A tool bar of the panel: a row of buttons, each as wide as the widest of them (a separator keeps
// its own width), with a title the Toolbars menu shows. A right click on it (or on one of its
// buttons) opens the panel's menu. Its target (the browser) is told when it is made on the display
// and when it leaves it.
class FXKExplorerToolbar : public FX::FXToolBar {
  FXDECLARE(FXKExplorerToolbar)
 public:
  enum { ID_QUERY_TITLE = 25 };
  FXKExplorerToolbar(FX::FXComposite* container, FX::FXObject* receiver, FX::FXuint opts = 0, FX::FXint x = 0,
                     FX::FXint y = 0, FX::FXint w = 0, FX::FXint h = 0, FX::FXint pl = 2, FX::FXint pr = 3,
                     FX::FXint pt = 3, FX::FXint pb = 2, FX::FXint hs = FX::DEFAULT_SPACING,
                     FX::FXint vs = FX::DEFAULT_SPACING);
  const FX::FXString& title() const { return title_; }
  void setTitle(const FX::FXString& title) { title_ = title; }

  void create() override;
  void destroy() override;
  void layout() override;
  FX::FXint getDefaultWidth() override;
  FX::FXint getDefaultHeight() override;
  // The width every shown button gets: the widest button's default width.
  FX::FXint uniformWidth();

  long onRightBtnPress(FX::FXObject*, FX::FXSelector, void*);
  long onCmdQueryTitle(FX::FXObject*, FX::FXSelector, void*);
  // The browser's notice goes on to every button of the bar.
  long onBrowserChanged(FX::FXObject*, FX::FXSelector, void*);

 protected:
  FXKExplorerToolbar() = default;

 private:
  // A separator keeps its own width among the uniform buttons.
  static bool isSeparator(FX::FXWindow* child);

  FX::FXString title_;
};

// A tool-bar button with a picture in each of the panel's three sizes. Its caption is the catalog
// text: the label, the tool tip and the status-line help separated by tabs. It shows the label
// under the picture only while the panel has text labels on. It re-reads its state when the
// browser's notices reach it, not on every idle turn (FLAG_REFRESH_ON_NOTICE).
class FXKExplorerButton : public FXKButton {
  FXDECLARE(FXKExplorerButton)
 public:
  FXKExplorerButton(FX::FXComposite* container, const FX::FXString& caption, FX::FXIcon* small_icon,
                    FX::FXIcon* medium_icon, FX::FXIcon* large_icon, FX::FXObject* receiver = nullptr,
                    FX::FXSelector selector = 0, FX::FXuint opts = 0);
  // Asks the target for the button's state; with CHANGE_TOOLBAR_STYLE in the mask also takes the
  // picture, the label and the padding of the panel's style (the medium icon and no label outside
  // a panel).
  void refresh(uint32_t mask);
  // The browser's notices collected since the last refresh.
  uint32_t pendingMask() const { return pending_.mask(); }
  // A long label wraps rather than widening the button past this.
  static constexpr FX::FXint kMaximumWidth = 90;
  FX::FXint getDefaultWidth() override;
  const FX::FXString& caption() const { return caption_; }

  long onRightBtnPress(FX::FXObject*, FX::FXSelector, void*);
  // Disabled, the button shows its picture greyed rather than the toolkit's embossed outline, in
  // the classic look too.
  long onPaint(FX::FXObject*, FX::FXSelector, void*);
  long onUpdate(FX::FXObject*, FX::FXSelector, void*);
  long onBrowserChanged(FX::FXObject*, FX::FXSelector, void*);

 protected:
  FXKExplorerButton() = default;

 private:
  // The picture, label, padding and tool tip of the panel's style.
  void applyStyle();
  FX::FXIcon* disabledPicture() override;

  FX::FXIcon* icons_[3] = {nullptr, nullptr, nullptr};
  FX::FXString caption_;
  FXKGreyedPictures greyed_;
  FXKPendingNotices pending_;
};
