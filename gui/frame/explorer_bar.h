#pragma once
// The main window's explorer bar: a scrolling column of task panels on the left. Each panel is a
// collapsible group box (a header with its caption and a chevron; a click on the header closes the
// box to its header or opens it again). The Operations and Advanced panels list the browser's
// partition commands as links; a link whose command does not apply to the current item is not
// shown, so each panel offers exactly what the selection allows.
#include <cstdint>

#include "gui/fox.h"
#include "gui/theme/theme.h"

class FXKPvBrowser;

class FXKExplorerBar : public FX::FXScrollArea, public FXKPainted {
  FXDECLARE(FXKExplorerBar)
 public:
  FXK_PAINTED_HANDLERS

 public:
  static constexpr FX::FXint kPadding = 10, kSpacing = 10;
  static constexpr FX::FXColor kBackColor = FXRGB(111, 141, 223);
  // Asked by a panel as it paints: the answer is 1 while one of the bar's panels slides.
  enum { ID_PANEL_SLIDING = FX::FXScrollArea::ID_LAST, ID_LAST };

  explicit FXKExplorerBar(FX::FXComposite* container, FX::FXuint opts = 0);
  // As wide as its widest panel (and a scroll bar when the panels are taller than the bar).
  FX::FXint getDefaultWidth() override;
  FX::FXint getDefaultHeight() override;
  FX::FXint getContentWidth() override;
  FX::FXint getContentHeight() override;
  void layout() override;
  void moveContents(FX::FXint x, FX::FXint y) override;
  bool panelSliding() const { return sliding_; }

  long onSlideStarted(FX::FXObject*, FX::FXSelector, void*);
  long onSlideEnded(FX::FXObject*, FX::FXSelector, void*);
  long onCmdPanelSliding(FX::FXObject*, FX::FXSelector, void*);

 protected:
  FXKExplorerBar() = default;

 private:
  // The panels: every child after the scroll bars and their corner.
  FX::FXWindow* firstPanel() const;
  void placePanels();
  bool sliding_ = false;
};

class FXKGroupBox : public FX::FXPacker, public FXKPainted {
  FXDECLARE(FXKGroupBox)
 public:
  long onPaint(FX::FXObject*, FX::FXSelector, void* ptr) { return paintEvent(ptr); }
  long onThemeChanged(FX::FXObject*, FX::FXSelector, void*);

 public:
  // State bits.
  enum : FX::FXuint { STATE_HOT = 0x2, STATE_PRESSED = 0x4, STATE_CLOSED = 0x8 };
  static constexpr FX::FXint kHeaderHeight = 21;
  static constexpr FX::FXColor kCaptionColor = FXRGB(33, 93, 198), kHotCaptionColor = FXRGB(66, 142, 255);
  // Sent to each child as the box opens (data 1) or closes (data 0).
  static constexpr FX::FXuint ID_SHOWN_CHANGED = 57;

  FXKGroupBox(FX::FXComposite* container, const FXWString& caption, FX::FXuint opts = 0, FX::FXint x = 0,
              FX::FXint y = 0, FX::FXint w = 0, FX::FXint h = 0, FX::FXint pl = 10, FX::FXint pr = 10,
              FX::FXint pt = 4, FX::FXint pb = 4, FX::FXint hs = 4, FX::FXint vs = 4);
  ~FXKGroupBox() override;
  // The themed look's pictures are shared by every box made on the display.
  void create() override;
  void destroy() override;

  // The only way the state changes: a change of the closed bit tells the children and lays the
  // box out again; a change of hot or pressed repaints the header.
  virtual void setState(FX::FXuint state);
  FX::FXuint state() const { return state_; }
  bool closed() const { return (state_ & STATE_CLOSED) != 0; }
  const FXWString& caption() const { return caption_; }

  // The slide runs this many frames, each showing a fortieth more or less of the content.
  static constexpr FX::FXint kSlideFrames = 40;

  FX::FXint getDefaultWidth() override { return 200; }
  FX::FXint getDefaultHeight() override;
  bool canFocus() const override { return !closed(); }
  void layout() override;
  void paintRectangle(const FX::FXRectangle& rect, FX::FXDCWindow* dc) override;
  bool sliding() const { return sliding_; }

  // The state word under "GroupState" in the settings section `name`.
  void saveState(FX::FXRegistry& settings, const char* name) const;
  void loadState(FX::FXRegistry& settings, const char* name);

  bool drawClassic(FX::FXDCWindow& dc, const FX::FXRectangle& rect) override;
  // The header picture stretched over the header, the chevron button of the state, the caption,
  // and the body picture stretched over the body.
  bool drawThemed(FX::FXDCWindow& dc, const FX::FXRectangle& rect) override;

  // The shared pictures (null while no box is made): the header, the chevron strips of a closed
  // and of an open box (rows normal, hot, pressed), the body.
  struct Pictures {
    FX::FXImage *header, *chevrons_closed, *chevrons_open, *body;
  };
  static Pictures pictures();
  static constexpr FX::FXint kChevronSize = 19;

  long onMotion(FX::FXObject*, FX::FXSelector, void*);
  long onLeave(FX::FXObject*, FX::FXSelector, void*);
  long onLeftBtnPress(FX::FXObject*, FX::FXSelector, void*);
  long onLeftBtnRelease(FX::FXObject*, FX::FXSelector, void*);

 protected:
  FXKGroupBox() = default;
  static bool inHeader(FX::FXint y) { return y > 0 && y < kHeaderHeight; }
  // Each frame of a slide once it is drawn: 1 to 40 opening, 40 to 1 closing.
  virtual void slideFrameShown(FX::FXint frame) {}

 private:
  // The content slides in below the header (opening) or out under it (closing), fading as it goes
  // on screens of more than 256 colours. It runs to its end inside the click that started it.
  void slide(bool opening);
  // The caption at the left of the header, in the hot colour while the pointer is over it.
  void drawCaption(FX::FXDCWindow& dc);
  FXWString caption_;
  FX::FXColor header_color_ = FXRGB(255, 255, 255);
  FX::FXuint state_ = 0;
  bool sliding_ = false;
  bool holds_pictures_ = false;
};

// A task panel that automatic mode keeps hidden: asked to show itself there, it stays hidden.
class FXKOperationGroupBox : public FXKGroupBox {
  FXDECLARE(FXKOperationGroupBox)
 public:
  using FXKGroupBox::FXKGroupBox;
  void show() override;
  void setAutomatic(bool automatic);
  bool automatic() const { return automatic_; }

 protected:
  FXKOperationGroupBox() = default;

 private:
  bool automatic_ = false;
};

// A command shown as a link of a task panel. It asks its target whether it is enabled and is
// hidden while it is not.
class FXKExplorerBarCommand : public FX::FXMenuCommand {
  FXDECLARE(FXKExplorerBarCommand)
 public:
  static constexpr FX::FXColor kTextColor = FXRGB(33, 93, 198), kHotTextColor = FXRGB(66, 142, 255);

  FXKExplorerBarCommand(FX::FXComposite* container, const FX::FXString& text, FX::FXIcon* picture = nullptr,
                        FX::FXObject* receiver = nullptr, FX::FXSelector selector = 0, FX::FXuint opts = 0);
  // Asks the target for the command's state; shows the link when enabled and hides it otherwise.
  void refresh();
  bool canFocus() const override { return false; }
  FX::FXint getDefaultWidth() override;
  FX::FXint getDefaultHeight() override;

  long onPaint(FX::FXObject*, FX::FXSelector, void*);
  long onUpdate(FX::FXObject*, FX::FXSelector, void*);
  long onEnter(FX::FXObject*, FX::FXSelector, void*);
  long onLeave(FX::FXObject*, FX::FXSelector, void*);
  long onLeftBtnPress(FX::FXObject*, FX::FXSelector, void*);
  long onLeftBtnRelease(FX::FXObject*, FX::FXSelector, void*);

 protected:
  FXKExplorerBarCommand() = default;

 private:
  bool hot_ = false;
  bool pressed_ = false;
};

// The content of the Operations (advanced false) or Advanced task panel: one link per row of the
// browser's command table. It follows the browser's current item: the panel's box is shown when
// the item fits (any item for Operations, a primary or logical partition for Advanced) and hidden
// otherwise.
class FXKPvTaskPanel : public FX::FXVerticalFrame {
  FXDECLARE(FXKPvTaskPanel)
 public:
  FXKPvTaskPanel(FX::FXComposite* box, FXKPvBrowser* browser, bool advanced, FX::FXuint opts = 0);
  ~FXKPvTaskPanel() override;
  void create() override;
  void destroy() override;
  void refresh(uint32_t mask);
  bool advanced() const { return advanced_; }

  long onBrowser(FX::FXObject*, FX::FXSelector, void*);
  long onUpdate(FX::FXObject*, FX::FXSelector, void*);

 protected:
  FXKPvTaskPanel() = default;

 private:
  void refreshCommands();
  FXKPvBrowser* browser_ = nullptr;
  bool advanced_ = false;
};
