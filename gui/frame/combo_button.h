#pragma once
// Split buttons of the tool bar: the main part runs the button's command, the arrow part at the
// right opens a list below it (the Undo and Redo buttons open the steps that can be undone or
// redone). The menu button's state word says which part is down: 0 neither, 1 the main part,
// 3 the list is open. On deep screens the raised and pressed parts are drawn from two built-in
// picture strips, shared by every combo button while one exists on the display.
#include <cstdint>

#include "gui/fox.h"
#include "gui/theme/greyed_picture.h"
#include "gui/widgets/label_parts.h"
#include "gui/theme/theme.h"
#include "gui/frame/toolbar_panel.h"
#include "gui/widgets/button.h"

class FXKComboButton : public FXKLabelParts<FX::FXMenuButton>, public FXKPainted {
  FXDECLARE(FXKComboButton)
 public:
  FXK_PAINTED_HANDLERS

 public:
  enum : FX::FXuint { PART_NONE = 0, PART_MAIN = 1, PART_POPUP = 3 };
  // The strips: six rows of kStripRow pixels; row 1 is the raised part, row 2 the pressed one.
  static constexpr FX::FXint kStripRow = 23, kStripRows = 6, kMainStripWidth = 24, kArrowStripWidth = 11;
  // The arrow part is this much wider than the padding asked for on the right.
  static constexpr FX::FXint kArrowWidth = 15;

  FXKComboButton(FX::FXComposite* container, const FX::FXString& caption, FX::FXIcon* picture, FX::FXPopup* popup,
                 FX::FXObject* receiver, FX::FXSelector selector,
                 FX::FXuint opts = FX::ICON_ABOVE_TEXT | FX::MENUBUTTON_TOOLBAR | FX::MENUBUTTON_DOWN, FX::FXint pad = 2);
  ~FXKComboButton() override;

  void create() override;
  void destroy() override;
  // Padding asked for on every side; the arrow part and a pixel of air are added to it.
  void setPadding(FX::FXint pad);
  FX::FXuint partState() const { return state; }
  // The width of the arrow part at the right edge (the right padding).
  FX::FXint arrowWidth() const { return padright; }

  bool drawClassic(FX::FXDCWindow& dc, const FX::FXRectangle& rect) override;
  bool drawThemed(FX::FXDCWindow& dc, const FX::FXRectangle& rect) override;

  // The strips while a combo button exists on the display (null otherwise), for the tests.
  static FX::FXImage* mainStrip();
  static FX::FXImage* arrowStrip();

  long onEnterLeave(FX::FXObject*, FX::FXSelector, void*);
  long onLeftBtnPress(FX::FXObject*, FX::FXSelector, void*);
  long onLeftBtnRelease(FX::FXObject*, FX::FXSelector, void*);
  long onMotion(FX::FXObject*, FX::FXSelector, void*);
  long onUngrabbed(FX::FXObject*, FX::FXSelector, void*);
  long onCmdPost(FX::FXObject*, FX::FXSelector, void*);
  long onCmdUnpost(FX::FXObject*, FX::FXSelector, void*);
  long onCmdChosen(FX::FXObject*, FX::FXSelector, void*);

 protected:
  FXKComboButton() = default;
  bool inArrowPart(FX::FXint x) const { return x >= width - padright; }
  // The icon, the label, the focus and the arrow's triangle over whatever frame was drawn.
  void drawContent(FX::FXDCWindow& dc);

 private:
  // Hands the event to the deepest window of the open list under its place, in that window's own
  // coordinates, and keeps its answer; false when the list is closed or the place is off it.
  bool passToListUnder(FX::FXSelector sel, const FX::FXEvent* event, long& answer);

  FXKGreyedPictures greyed_;
};

// The tool bar's combo button: a picture for each of the tool bar's three icon sizes and the
// catalog caption (label, tool tip and status-line help between tabs). It starts with the medium
// picture and no label, as the other tool-bar buttons. It re-reads its state when the browser's
// notices reach it, not on every idle turn (FLAG_REFRESH_ON_NOTICE).
class FXKExplorerComboButton : public FXKComboButton {
  FXDECLARE(FXKExplorerComboButton)
 public:
  FXKExplorerComboButton(FX::FXComposite* container, const FX::FXString& caption, FX::FXIcon* small_icon,
                         FX::FXIcon* medium_icon, FX::FXIcon* large_icon, FX::FXPopup* popup,
                         FX::FXObject* receiver, FX::FXSelector selector);
  // The look of a tool-bar style: size 1 small, 2 medium, otherwise large pictures; with labels the
  // caption's label under the picture and a padding of 2, without them no label and a padding of a
  // quarter of the picture's width.
  void applyStyle(FX::FXuint size, bool labels);
  const FX::FXString& caption() const { return caption_; }
  // Asks the target for the button's state; with CHANGE_TOOLBAR_STYLE in the mask also takes the
  // look of its tool-bar panel's style (medium pictures without labels outside a panel).
  void refresh(uint32_t mask);
  // The browser's notices collected since the last refresh.
  uint32_t pendingMask() const { return pending_.mask(); }
  // A long label wraps rather than widening the button past this.
  static constexpr FX::FXint kMaximumWidth = 90;
  FX::FXint getDefaultWidth() override;

  long onRightBtnPress(FX::FXObject*, FX::FXSelector, void*);
  long onUpdate(FX::FXObject*, FX::FXSelector, void*);
  long onBrowserChanged(FX::FXObject*, FX::FXSelector, void*);

 protected:
  FXKExplorerComboButton() = default;

 private:
  FX::FXIcon* icons_[3] = {nullptr, nullptr, nullptr};
  FX::FXString caption_;
  FXKPendingNotices pending_;
};
