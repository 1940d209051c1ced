#pragma once
// The frame a top-level window gets when no window manager draws one: a border and a title bar in
// a window of its own, stacked right under the framed window and following it. The framed window
// keeps its own node, position and size (its content area); the frame only surrounds it. The
// frame also keeps what a window manager would: the window's normal rectangle while it is
// maximised or minimised, and the window menu (Alt+Space) through which a person without a mouse
// restores, moves, sizes, minimises, maximises and closes it.
#include <fox-1.6/fx.h>

#include <array>
#include <vector>

namespace tabulon::toolkit {

class FXTopMDIChild : public FX::FXWindow {
  FXDECLARE(FXTopMDIChild)
 public:
  enum {
    ID_KEYMOVE = FX::FXWindow::ID_LAST,
    ID_KEYSIZE,
    ID_WINDOW_MENU,
    ID_MENU_RESTORE,
    ID_MENU_MINIMIZE,
    ID_MENU_MAXIMIZE,
    ID_MENU_CLOSE,
    ID_LAST
  };
  // The smallest content a person can size a window to.
  static constexpr FX::FXint kMinContentWidth = 50, kMinContentHeight = 20;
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
  bool keyMoving() const { return keyMode == KeyMode::move; }
  bool keySizing() const { return keyMode == KeyMode::size; }
  bool maximized() const { return isMax; }
  bool minimized() const { return isMin; }
  // The window's rectangle to come back to from maximised or minimised.
  FX::FXRectangle normalRect() const { return normal; }
  void setNormalRect(const FX::FXRectangle& r) { normal = r; }
  // The state changes behind the window's maximize, minimize and restore.
  void maximizeFramed();
  void minimizeFramed();
  void restoreFramed();
  // The window was hidden while minimised: its title bar goes too, and a later show is a plain one.
  void forgetMinimized();
  // The window menu, made on first use; open while it is shown.
  FX::FXMenuPane* windowMenu();

  void setFocus() override;
  void killFocus() override;

  long onPaint(FX::FXObject*, FX::FXSelector, void*);
  long onLeftBtnPress(FX::FXObject*, FX::FXSelector, void*);
  long onLeftBtnRelease(FX::FXObject*, FX::FXSelector, void*);
  long onMotion(FX::FXObject*, FX::FXSelector, void*);
  long onKeyPress(FX::FXObject*, FX::FXSelector, void*);
  long onKeyRelease(FX::FXObject*, FX::FXSelector, void*);
  long onCmdKeyMove(FX::FXObject*, FX::FXSelector, void*);
  long onCmdWindowMenu(FX::FXObject*, FX::FXSelector, void*);
  long onCmdMenu(FX::FXObject*, FX::FXSelector, void*);
  long onUpdMenu(FX::FXObject*, FX::FXSelector, void*);

 protected:
  FXTopMDIChild() = default;

 private:
  enum class KeyMode { none, move, size };
  // Which edges a press at (x, y) of the frame takes hold of: a mask of the bits below.
  enum : FX::FXuint { kLeft = 1, kRight = 2, kTop = 4, kBottom = 8 };
  FX::FXuint edgesAt(FX::FXint x, FX::FXint y) const;
  FX::FXRectangle closeBox() const;
  FX::FXRectangle maximizeBox() const;
  bool hasClose() const;
  bool hasMaximize() const;
  bool sizable() const;
  void moveFramed(FX::FXint x, FX::FXint y);
  // The window's content rectangle with the given edges pulled by (dx, dy) from the start rectangle,
  // kept at least the smallest content and on the screen.
  void sizeFramed(FX::FXuint edges, FX::FXint dx, FX::FXint dy);
  void startKeyMode(KeyMode mode);
  void endKeyMove(bool keep);
  // The windows owned by the framed one that minimising hid, shown again on restore.
  void hideOwned();
  void showOwned();

  FX::FXTopWindow* top = nullptr;
  FX::FXMenuPane* menu = nullptr;
  FX::FXint grabX = 0, grabY = 0;
  FX::FXint startX = 0, startY = 0, startW = 0, startH = 0;
  FX::FXuint sizing = 0;  // edges held by a mouse resize
  bool dragging = false;
  bool closing = false;
  bool maximizing = false;
  KeyMode keyMode = KeyMode::none;
  bool isMax = false, isMin = false;
  FX::FXRectangle normal;
  std::vector<FX::FXWindow*> hiddenOwned;
};

// The window menu's texts in menu order (Restore, Move, Size, Minimize, Maximize, Close), each with
// its mnemonic: the program gives those of its own language at start. A menu already made keeps
// its texts; without a call the menus read in English.
inline constexpr int kWindowMenuEntries = 6;
void SetWindowMenuTexts(const std::array<FX::FXString, kWindowMenuEntries>& texts);

// A top-level window's placement: its state (kPlacementNormal, kPlacementMaximized,
// kPlacementMinimized, or kPlacementNone) and its normal (restored) rectangle.
inline constexpr FX::FXint kPlacementNone = -1, kPlacementNormal = 0, kPlacementMaximized = 6,
                           kPlacementMinimized = 7;
struct Placement {
  FX::FXint state = kPlacementNone;
  FX::FXshort x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Placement&) const = default;
};
Placement getPlacement(const FX::FXTopWindow* top);
// Not shown and not applied: the placement waits for the window's first show, which then ignores
// the placement it is asked for. Otherwise the state and the normal rectangle take effect now,
// and with apply the window is shown.
void setPlacement(FX::FXTopWindow* top, const Placement& placement, bool apply);
// The window's placement in the settings ("Xnormal", "Ynormal", "Widthnormal", "Heightnormal",
// "TopState"); a minimised window is saved as a normal one. Loading makes it the pending
// placement; keys missing give the window's current place and size and no state.
void saveGeometry(const FX::FXTopWindow* top, FX::FXSettings& settings, const char* section);
void loadGeometry(FX::FXTopWindow* top, FX::FXSettings& settings, const char* section);
// The first show's side of a pending placement: applies and forgets it; false when none waited.
bool applyPendingPlacement(FX::FXTopWindow* top);
bool hasPendingPlacement(const FX::FXTopWindow* top);
void forgetPlacement(const FX::FXTopWindow* top);

// The frame of a created top-level window with decorations, or null.
FXTopMDIChild* FrameOf(const FX::FXTopWindow* top);

// Alt+Space (the window menu), Alt+F7 (move) and Alt+F8 (size) typed to a framed window: true when
// the key was one of them and went to the frame.
bool WindowManagerKey(FX::FXTopWindow* top, const FX::FXEvent& event);

}  // namespace tabulon::toolkit
