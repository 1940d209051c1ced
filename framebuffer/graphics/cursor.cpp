// The software cursor: save-under, strip-wise moves and the guard around screen drawing.
#include "framebuffer/graphics/cursor.h"

#include <pthread.h>
#include <time.h>

#include <atomic>

#include "framebuffer/graphics/context.h"
#include "framebuffer/graphics/image.h"
#include "framebuffer/graphics/planar.h"
#include "framebuffer/graphics/screen.h"

namespace {

GrCursor* current = nullptr;
// Raised by the GUI thread's guards, read by the mouse reader under the screen lock: atomic, so
// the reader never sees a torn or stale count.
std::atomic<int32_t> hideCount{1};
bool shown = false;
std::atomic<int32_t> pointerX{0}, pointerY{0};
GrRegion scratch;
// Whether the outermost guard took the screen lock: while the console is away the GUI thread
// already holds it (the switch took it), and its drawing goes off screen.
bool guardLocked = false;

// Once a fatal signal gives the console back, nothing draws on the screen again: neither the mouse
// reader (its cursor and the background saved under it would land on the text console) nor the
// GUI thread, when the signal came on another thread. Each marks its drawing before it looks at
// the stop, and the stop is set before the marks are read (sequentially consistent), so a drawing
// either sees the stop or is waited for.
std::atomic<bool> drawingStopped{false};
std::atomic<bool> readerDrawing{false}, guiDrawing{false};

// A GUI drawing begun after the stop never ends: the program is about to die.
void WaitForTheEnd() {
  for (;;) {
    timespec second{1, 0};
    nanosleep(&second, nullptr);
  }
}

GrRect Intersection(const GrRect& a, const GrRect& b) {
  return GrRect{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

void GuardBegin(const GrRegion& area) {
  if (hideCount.fetch_add(1) == 0) {
    guiDrawing = true;
    if (drawingStopped) WaitForTheEnd();
    if (grScreen.isActive) {
      pthread_mutex_lock(&grScreenLock);
      guardLocked = true;
    }
  }
  if (shown && current) {
    scratch.Copy(area);
    scratch.IntersectRect(current->rect);
    if (scratch.HasArea()) {
      shown = false;
      current->RestoreBackground(current->rect);
    }
  }
}

void GuardEnd() {
  if (hideCount.load() == 1 && current) {
    int32_t px = pointerX.load(), py = pointerY.load();
    if (shown && (current->x != px || current->y != py)) {
      shown = false;
      current->RestoreBackground(current->rect);
    }
    if (!shown) {
      current->x = px;
      current->y = py;
      current->overlap = GrRect{0, 0, 0, 0};
      current->Show();
      shown = true;
    }
  }
  if (hideCount.fetch_sub(1) == 1) {
    if (guardLocked) {
      guardLocked = false;
      pthread_mutex_unlock(&grScreenLock);
    }
    guiDrawing = false;
  }
}

}  // namespace

void GrCursorInit() {
  hideCount = 1;
  shown = false;
  grCursorGuard.begin = GuardBegin;
  grCursorGuard.end = GuardEnd;
}

namespace {

// The GUI thread's drawing outside the guards (the cursor shown or changed), marked as the guards
// mark theirs.
class GuiDrawing {
 public:
  GuiDrawing() : outer_(!guiDrawing.exchange(true)) {
    if (drawingStopped) WaitForTheEnd();
  }
  ~GuiDrawing() {
    if (outer_) guiDrawing = false;
  }
  GuiDrawing(const GuiDrawing&) = delete;
  GuiDrawing& operator=(const GuiDrawing&) = delete;

 private:
  bool outer_;
};

}  // namespace

void GrCursorLowerHideCount() {
  GuiDrawing drawing;
  pthread_mutex_lock(&grScreenLock);
  if (hideCount.fetch_sub(1) == 1 && current) {
    current->x = pointerX.load();
    current->y = pointerY.load();
    current->overlap = GrRect{0, 0, 0, 0};
    current->Show();
    shown = true;
  }
  pthread_mutex_unlock(&grScreenLock);
}

void GrCursorSetShown(bool s) { shown = s; }
void GrCursorSetPointer(int32_t x, int32_t y) {
  pointerX = x;
  pointerY = y;
}
int32_t GrCursorHideCount() { return hideCount.load(); }
GrCursor* GrCurrentCursor() { return current; }

void GrClampRectToScreen(GrRect& r) {
  r.x0 = std::max(r.x0, 0);
  r.y0 = std::max(r.y0, 0);
  r.x1 = std::min(r.x1, grScreen.width);
  r.y1 = std::min(r.y1, grScreen.height);
  if (r.x0 > r.x1) r.x0 = r.x1;
  if (r.y0 > r.y1) r.y0 = r.y1;
}

void GrSplitRects(const GrRect& a, const GrRect& b, GrRect& overlap, GrRect& oldRow, GrRect& oldColumn,
                  GrRect& newRow, GrRect& newColumn) {
  if (a.x0 < b.x0) {
    overlap.x0 = b.x0, overlap.x1 = a.x1;
    oldColumn.x0 = a.x0, oldColumn.x1 = b.x0;
    newColumn.x0 = a.x1, newColumn.x1 = b.x1;
  } else {
    overlap.x0 = a.x0, overlap.x1 = b.x1;
    oldColumn.x0 = b.x1, oldColumn.x1 = a.x1;
    newColumn.x0 = b.x0, newColumn.x1 = a.x0;
  }
  oldRow.x0 = a.x0, oldRow.x1 = a.x1;
  newRow.x0 = b.x0, newRow.x1 = b.x1;
  if (a.y0 < b.y0) {
    overlap.y0 = b.y0, overlap.y1 = a.y1;
    oldRow.y0 = a.y0, oldRow.y1 = b.y0;
    oldColumn.y0 = newColumn.y0 = b.y0;
    oldColumn.y1 = newColumn.y1 = a.y1;
    newRow.y0 = a.y1, newRow.y1 = b.y1;
  } else {
    overlap.y0 = a.y0, overlap.y1 = b.y1;
    oldRow.y0 = b.y1, oldRow.y1 = a.y1;
    oldColumn.y0 = newColumn.y0 = a.y0;
    oldColumn.y1 = newColumn.y1 = b.y1;
    newRow.y0 = b.y0, newRow.y1 = a.y0;
  }
}

GrCursor::~GrCursor() {
  if (current == this) current = nullptr;
  for (GrImage* i : {image, composition, background})
    if (i) {
      i->Free();
      delete i;
    }
  if (mask) {
    mask->Free();
    delete mask;
  }
  delete compositionContext;
}

GrRect GrCursor::RectAt(int32_t px, int32_t py) const {
  return GrRect{px - hotX, py - hotY, px - hotX + image->width, py - hotY + image->height};
}

void GrCursor::CreateSaveImages() {
  composition = new GrImage();
  composition->Init(image->width, image->height, 0);
  background = new GrImage();
  background->Init(image->width, image->height, 0);
  compositionContext = grScreen.createImageContext ? grScreen.createImageContext(*composition) : nullptr;
}

void GrCursor::RestoreBackground(const GrRect& r) {
  if (r.Empty() || !grScreen.context) return;
  grScreen.context->BlitRaw(r, *background, r.x0 - unclamped.x0, r.y0 - unclamped.y0);
}

void GrCursor::Show() {
  GrContext* screen = grScreen.context;
  if (!screen) return;
  unclamped = RectAt(x, y);
  rect = unclamped;
  GrClampRectToScreen(rect);
  if (rect.x0 >= rect.x1 || rect.y0 >= rect.y1) return;
  int32_t sx = rect.x0 - unclamped.x0, sy = rect.y0 - unclamped.y0;
  if (overlap.Empty() || !compositionContext) {
    screen->ReadRaw(rect, *background, sx, sy);
    Draw(screen, rect, sx, sy);
    return;
  }
  // An overlapping move: build the new picture off screen, so the cursor never leaves the screen.
  for (const GrRect& s : {newStrip1, newStrip2})
    if (!s.Empty()) screen->ReadRaw(s, *composition, s.x0 - unclamped.x0, s.y0 - unclamped.y0);
  GrRect oldUnclamped = RectAt(previousX, previousY);
  GrRect ov = Intersection(overlap, rect);
  if (!ov.Empty()) {
    GrRect dst{ov.x0 - unclamped.x0, ov.y0 - unclamped.y0, ov.x1 - unclamped.x0, ov.y1 - unclamped.y0};
    compositionContext->BlitRaw(dst, *background, ov.x0 - oldUnclamped.x0, ov.y0 - oldUnclamped.y0);
  }
  GrRect whole{0, 0, image->width, image->height};
  GrContextI* bg = grScreen.createImageContext(*background);
  if (bg) {
    bg->BlitRaw(whole, *composition, 0, 0);
    delete bg;
  }
  Draw(compositionContext, whole, 0, 0);
  screen->BlitRaw(rect, *composition, sx, sy);
  overlap = GrRect{0, 0, 0, 0};
}

void GrCursor::MoveTo(int32_t nx, int32_t ny) {
  pthread_mutex_lock(&grScreenLock);
  MoveLocked(nx, ny);
  pthread_mutex_unlock(&grScreenLock);
}

void GrCursorMoveCurrent(int32_t x, int32_t y) {
  pthread_mutex_lock(&grScreenLock);
  readerDrawing = true;
  if (!drawingStopped && current) current->MoveLocked(x, y);
  readerDrawing = false;
  pthread_mutex_unlock(&grScreenLock);
}

void GrStopDrawing() {
  drawingStopped = true;
  // A drawing under way is let finish (a few rows of pixels), except the one of this very thread,
  // which a fatal signal on the GUI thread may have cut short: it will not go on.
  const bool onGuiThread = pthread_equal(pthread_self(), grScreen.eventThread) != 0;
  for (int i = 0; i < 2000 && (readerDrawing || (!onGuiThread && guiDrawing)); ++i) {
    timespec millisecond{0, 1000000};
    nanosleep(&millisecond, nullptr);
  }
}

void GrCursor::MoveLocked(int32_t nx, int32_t ny) {
  if (hideCount.load() != 0) return;
  previousX = x;
  previousY = y;
  GrRect nr = RectAt(nx, ny);
  GrRect meet = Intersection(nr, unclamped);
  if (grScreen.depth == 4 || meet.Empty()) {
    RestoreBackground(rect);
    overlap = GrRect{0, 0, 0, 0};
  } else {
    GrSplitRects(unclamped, nr, overlap, oldStrip1, oldStrip2, newStrip1, newStrip2);
    for (GrRect* r : {&overlap, &oldStrip1, &oldStrip2, &newStrip1, &newStrip2}) GrClampRectToScreen(*r);
    RestoreBackground(oldStrip1);
    RestoreBackground(oldStrip2);
  }
  x = nx;
  y = ny;
  Show();
}

void GrMaskedCursor::Draw(GrContext* context, const GrRect& area, int32_t sx, int32_t sy) {
  context->BlitMaskedRaw(area, *image, *mask, sx, sy);
}

void GrMaskedCursor4::CopyRows(bool save) {
  uint8_t* area = grScreen.base + static_cast<size_t>(grScreen.pitch) * grScreen.height;
  int32_t first = rect.x0 / 8, bytes = (rect.x1 + 7) / 8 - first;
  vga::Set(vga::kGraphicsMode, 1);
  for (int32_t row_y = rect.y0; row_y < rect.y1; ++row_y) {
    uint8_t* row = grScreen.base + static_cast<size_t>(row_y) * grScreen.pitch + first;
    uint8_t* saved = area + static_cast<size_t>(row_y - rect.y0) * bytes;
    for (int32_t i = 0; i < bytes; ++i) {
      grVgaPorts->Read(save ? row + i : saved + i);
      grVgaPorts->Write(save ? saved + i : row + i, 0);
    }
  }
}

void GrMaskedCursor4::Show() {
  if (!grScreen.context || !grVgaPorts) return;
  unclamped = RectAt(x, y);
  rect = unclamped;
  GrClampRectToScreen(rect);
  if (rect.x0 >= rect.x1 || rect.y0 >= rect.y1) return;
  CopyRows(true);
  vga::Set(vga::kGraphicsMode, 2);
  Draw(grScreen.context, rect, rect.x0 - unclamped.x0, rect.y0 - unclamped.y0);
  rect.x0 &= ~7;
  rect.x1 = (rect.x1 + 7) & ~7;
}

// Whatever it is asked, it puts back its own byte-wide rectangle; write mode 1 stays set, since
// the planar context sets the mode it needs before it draws.
void GrMaskedCursor4::RestoreBackground(const GrRect&) {
  if (rect.x0 >= rect.x1 || rect.y0 >= rect.y1 || !grVgaPorts) return;
  CopyRows(false);
}

void GrAlphaCursor::Draw(GrContext* context, const GrRect& area, int32_t sx, int32_t sy) {
  context->BlitAlphaRaw(area, *image, sx, sy, GrAlphaOptions{1, 0, 0, 0});
}

GrCursor* GrCreateCursor(GrImage* image, GrBitmap* mask, int32_t hotX, int32_t hotY) {
  GrCursor* c;
  if (!mask) c = new GrAlphaCursor();
  else if (grScreen.depth == 4) c = new GrMaskedCursor4();
  else c = new GrMaskedCursor();
  c->image = image;
  c->mask = mask;
  c->hotX = hotX;
  c->hotY = hotY;
  c->CreateSaveImages();
  return c;
}

void GrSetCursor(GrCursor* cursor) {
  GuiDrawing drawing;
  // While the console is away this thread already holds the lock (the switch took it).
  bool lock = grScreen.isActive;
  if (lock) pthread_mutex_lock(&grScreenLock);
  if (cursor != current) {
    int32_t px = current ? current->x : grScreen.width / 2, py = current ? current->y : grScreen.height / 2;
    if (hideCount.fetch_add(1) == 0) {
      if (current && shown) current->RestoreBackground(current->rect);
      current = cursor;
      if (current) {
        current->x = px;
        current->y = py;
        current->overlap = GrRect{0, 0, 0, 0};
        current->Show();
        shown = true;
      }
    } else {
      current = cursor;
      if (current) {
        current->x = px;
        current->y = py;
      }
    }
    hideCount.fetch_sub(1);
  }
  if (lock) pthread_mutex_unlock(&grScreenLock);
}
