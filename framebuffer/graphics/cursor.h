#pragma once
// The mouse cursor, drawn by the layer over a saved background.
#include <cstdint>

#include "framebuffer/graphics/region.h"

class GrContext;
class GrContextI;
struct GrImage;
struct GrBitmap;

class GrCursor {
 public:
  virtual ~GrCursor();
  virtual void Draw(GrContext* context, const GrRect& area, int32_t sx, int32_t sy) = 0;
  virtual void RestoreBackground(const GrRect& r);
  virtual void Show();
  void MoveTo(int32_t x, int32_t y);  // takes the screen lock
  void MoveLocked(int32_t x, int32_t y);
  void CreateSaveImages();
  GrRect RectAt(int32_t x, int32_t y) const;

  GrImage* image = nullptr;
  GrBitmap* mask = nullptr;
  int32_t hotX = 0, hotY = 0;
  int32_t x = 0, y = 0;
  int32_t previousX = 0, previousY = 0;
  GrRect rect{0, 0, 0, 0};
  GrRect unclamped{0, 0, 0, 0};
  GrRect overlap{0, 0, 0, 0};
  GrRect oldStrip1{0, 0, 0, 0}, oldStrip2{0, 0, 0, 0};
  GrRect newStrip1{0, 0, 0, 0}, newStrip2{0, 0, 0, 0};
  GrImage* composition = nullptr;
  GrContextI* compositionContext = nullptr;
  GrImage* background = nullptr;
};

class GrMaskedCursor : public GrCursor {
 public:
  void Draw(GrContext* context, const GrRect& area, int32_t sx, int32_t sy) override;
};

// The 16-colour planar screen: the saved pixels live in the video memory after the visible rows
// and are copied through the latches (write mode 1), whole bytes at a time.
class GrMaskedCursor4 : public GrMaskedCursor {
 public:
  void RestoreBackground(const GrRect& r) override;
  void Show() override;

 private:
  void CopyRows(bool save);
};

class GrAlphaCursor : public GrCursor {
 public:
  void Draw(GrContext* context, const GrRect& area, int32_t sx, int32_t sy) override;
};

GrCursor* GrCreateCursor(GrImage* image, GrBitmap* mask, int32_t hotX, int32_t hotY);
void GrSetCursor(GrCursor* cursor);
GrCursor* GrCurrentCursor();
// The mouse reader's move: the current cursor, read and moved under the screen lock, so a cursor
// change on the GUI thread cannot pull it away in between.
void GrCursorMoveCurrent(int32_t x, int32_t y);
// No thread draws on the screen once this returns: the mouse reader's cursor moves do nothing
// more, and a GUI drawing that begins waits for the program's end. For the fatal-signal path
// (async-signal-safe); a drawing under way on another thread is waited for, up to two seconds.
void GrStopDrawing();
void GrClampRectToScreen(GrRect& r);
void GrSplitRects(const GrRect& a, const GrRect& b, GrRect& overlap, GrRect& oldRow, GrRect& oldColumn,
                  GrRect& newRow, GrRect& newColumn);

// Shared with the mouse reader: the hide count (1 until the reader starts), the shown flag and
// the pointer position the cursor follows.
void GrCursorInit();  // hide count 1, not shown; installs the guard hooks
void GrCursorLowerHideCount();  // the reader started: show the current cursor when the count reaches 0
void GrCursorSetShown(bool shown);
void GrCursorSetPointer(int32_t x, int32_t y);
int32_t GrCursorHideCount();
