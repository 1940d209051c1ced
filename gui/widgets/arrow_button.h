#pragma once
// The toolkit's arrow button as the program makes it: the spinners' up and down arrows and the
// tool-bar panel's scroll arrows. Under the image theme it is drawn from pictures of its own (a face
// per direction, a face per tool-bar side, a glyph per direction and the theme's glyph set), a cell
// per state; under the classic paint it is the toolkit's button.
#include "gui/fox.h"

class FXKArrowButton : public FX::FXArrowButton {
  FXDECLARE(FXKArrowButton)
 public:
  FXKArrowButton(FX::FXComposite* container, FX::FXObject* receiver = nullptr, FX::FXSelector selector = 0,
                 FX::FXuint opts = FX::ARROW_NORMAL, FX::FXint x = 0, FX::FXint y = 0, FX::FXint w = 0, FX::FXint h = 0,
                 FX::FXint pl = FX::DEFAULT_PAD, FX::FXint pr = FX::DEFAULT_PAD, FX::FXint pt = FX::DEFAULT_PAD,
                 FX::FXint pb = FX::DEFAULT_PAD);

  // The pictures, each loaded on first use and kept for the rest of the run.
  enum Picture {
    FACE_UP,        // 15 x 64, four cells of 15 x 16
    FACE_DOWN,
    FACE_LEFT,
    FACE_RIGHT,
    GLYPH_UP,       // 7 x 24, four cells of 7 x 6
    GLYPH_DOWN,
    GLYPH_LEFT,     // 6 x 28, four cells of 6 x 7
    GLYPH_RIGHT,
    TOOLBAR_LEFT,   // 14 x 104, four cells of 14 x 26
    TOOLBAR_RIGHT,
    GLYPH_SET,      // the image theme's 10 x 160: up, down, left, right, four cells each
    PICTURE_COUNT
  };
  // Null when the program's data lacks it.
  static FX::FXImage* picture(FX::FXApp* app, Picture which);

  // Which cells the button shows now: its face (the state's cell of `face`) and its glyph (cell
  // `glyph_cell` of `glyph`, which has `glyph_cells`).
  struct Look {
    Picture face;
    FX::FXint state;
    Picture glyph;
    FX::FXint glyph_cell, glyph_cells;
  };
  Look look();
  // The state a face shows: 2 pressed, 3 disabled, 1 under the pointer, else 0.
  FX::FXint lookState();

  // The themed look over dc, which covers the whole button; `under` holds what the button shows
  // before (its classic paint for a button without a raised or sunken frame), or is null for its
  // back colour. False when a picture is missing.
  bool drawPictures(FX::FXDCWindow& dc, const FX::FXImage* under);

  long onPaint(FX::FXObject*, FX::FXSelector, void*);
  long onEnterLeave(FX::FXObject*, FX::FXSelector, void*);

 protected:
  FXKArrowButton() = default;
};
