#pragma once
// The toolkit's push button as the program makes it: every dialog's OK, Cancel and the like, and
// the tool bars' buttons. Under the image theme a framed button shows a row of a picture of its own
// for its state, framed to its size, and a tool-bar button the row of the tool bars' face while the
// pointer is over it or it is down; the label and the focus rectangle are the toolkit's. Under the
// classic paint it is the toolkit's button.
#include "gui/fox.h"
#include "gui/widgets/label_parts.h"

class FXKButton : public FXKLabelParts<FX::FXButton> {
  FXDECLARE(FXKButton)
 public:
  FXKButton(FX::FXComposite* container, const FX::FXString& text, FX::FXIcon* picture = nullptr,
            FX::FXObject* receiver = nullptr, FX::FXSelector selector = 0, FX::FXuint opts = FX::BUTTON_NORMAL,
            FX::FXint x = 0, FX::FXint y = 0, FX::FXint w = 0, FX::FXint h = 0, FX::FXint pl = FX::DEFAULT_PAD,
            FX::FXint pr = FX::DEFAULT_PAD, FX::FXint pt = FX::DEFAULT_PAD, FX::FXint pb = FX::DEFAULT_PAD);

  // A frameless button that fills its back colour under its label in the themed look. Every button
  // of ours has a window of its own and is filled anyway; the bit is kept for the callers that ask.
  static constexpr FX::FXuint BUTTON_FILL_BACK = 0x10000000;

  // The pictures, each loaded on first use and kept for the rest of the run; rows of 20 x 23.
  enum Picture {
    FACE_FRAMED,   // 20 x 115: at rest, under the pointer, pressed, disabled, focused or default
    FACE_TOOLBAR,  // 20 x 138: flat, raised under the pointer, pressed (and three rows it does not show)
    PICTURE_COUNT
  };
  static constexpr FX::FXint kFaceRow = 23;
  enum : FX::FXint { ROW_REST = 0, ROW_HOT = 1, ROW_PRESSED = 2, ROW_DISABLED = 3, ROW_FOCUSED = 4, ROW_NONE = -1 };
  // Kept for the tool-bar buttons' own names.
  static constexpr FX::FXint kFaceHot = ROW_HOT, kFacePressed = ROW_PRESSED;
  // Null when the program's data lacks it.
  static FX::FXImage* picture(FX::FXApp* app, Picture which);

  // Which picture the button's look takes (the tool bars' face for a tool-bar button, its own for
  // another framed one), and the row it shows now; ROW_NONE where its back colour shows instead.
  Picture facePicture() const;
  FX::FXint faceRow();

  long onPaint(FX::FXObject*, FX::FXSelector, void*);
  long onEnterLeave(FX::FXObject*, FX::FXSelector, void*);
  long onUpdate(FX::FXObject*, FX::FXSelector, void*);

 protected:
  FXKButton() = default;
  // Whether the button shows the default look in its active shell while another control holds
  // the keys: it holds the default, or it is the initial default while a control other than a
  // button does (a text field takes the default with the keys); not while a button that takes the
  // default with the keys holds them.
  bool showsDefault(FX::FXWindow* shell);
  // The themed look over dc; false when its picture is missing.
  bool drawThemed(FX::FXDCWindow& dc);
  // The label's picture and text, one pixel down and right while the button is down, and the focus
  // rectangle, as the toolkit places them.
  void drawContent(FX::FXDCWindow& dc);
  // What a disabled button shows for its picture; null for the toolkit's embossed outline.
  virtual FX::FXIcon* disabledPicture() { return nullptr; }

 private:
  // The row the last themed paint showed: the shell's activation and the default moving to another
  // button change the row without a paint request, and the idle update asks for one.
  FX::FXint painted_row_ = ROW_NONE;
};
