#pragma once
// The frame a top-level window gets when no window manager draws one: a border and a title bar in
// a window of its own, stacked right under the framed window and following it. The framed window
// keeps its own node, position and size (its content area); the frame only surrounds it.
#include <fox-1.6/fx.h>

namespace tabulon::toolkit {

class FXTopMDIChild : public FX::FXWindow {
  FXDECLARE(FXTopMDIChild)
 public:
  enum { ID_KEYMOVE = FX::FXWindow::ID_LAST, ID_LAST };
  static constexpr FX::FXint kBorder = 4;
  // Pixels a keyboard move step takes, and a fine step with Shift held.
  static constexpr FX::FXint kKeyStep = 10;

  explicit FXTopMDIChild(FX::FXTopWindow* framed);
  ~FXTopMDIChild() override;

  FX::FXTopWindow* framed() const { return top; }
  // Height of the title bar: the normal font's line with a margin.
  static FX::FXint titleHeight(FX::FXApp* app);
  // The frame's extent outside the framed window, zero for windows without decorations.
  static void insets(const FX::FXTopWindow* top, FX::FXint& left, FX::FXint& right, FX::FXint& above,
                     FX::FXint& below);
  // Follows the framed window: placed around it, shown while it is shown and not covering the screen.
  void follow();
  bool keyMoving() const { return keyMove; }

  void setFocus() override;
  void killFocus() override;

  long onPaint(FX::FXObject*, FX::FXSelector, void*);
  long onLeftBtnPress(FX::FXObject*, FX::FXSelector, void*);
  long onLeftBtnRelease(FX::FXObject*, FX::FXSelector, void*);
  long onMotion(FX::FXObject*, FX::FXSelector, void*);
  long onKeyPress(FX::FXObject*, FX::FXSelector, void*);
  long onKeyRelease(FX::FXObject*, FX::FXSelector, void*);
  long onCmdKeyMove(FX::FXObject*, FX::FXSelector, void*);

 protected:
  FXTopMDIChild() = default;

 private:
  FX::FXRectangle closeBox() const;
  bool hasClose() const;
  void moveFramed(FX::FXint x, FX::FXint y);
  void endKeyMove(bool keep);

  FX::FXTopWindow* top = nullptr;
  FX::FXint grabX = 0, grabY = 0;
  FX::FXint startX = 0, startY = 0;
  bool dragging = false;
  bool closing = false;
  bool keyMove = false;
};

// The frame of a created top-level window with decorations, or null.
FXTopMDIChild* FrameOf(const FX::FXTopWindow* top);

}  // namespace tabulon::toolkit
