// fbscene: the end-to-end program run on a real kernel framebuffer in a virtual machine. It opens
// the console's framebuffer, paints the golden scene in a window at the top-left corner, another
// window with a drop shadow, and the mouse cursor over the scene; keys move the cursor and the
// window. Its lines on the serial console tell the harness when to take screenshots.
//
// The mouse stream is a pipe the program feeds itself: the machine has no mouse server, and the
// reader thread, the cursor moves and the wake of the event wait are what is looked at.
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "framebuffer/graphics/cursor.h"
#include "framebuffer/graphics/display.h"
#include "framebuffer/graphics/events.h"
#include "framebuffer/graphics/image.h"
#include "framebuffer/graphics/mouse.h"
#include "framebuffer/graphics/window.h"
#include "tests/framebuffer/graphics/scene.h"

using namespace tabulon::test;

namespace {

int mousePipe[2] = {-1, -1};
int OpenMousePipe() { return mousePipe[0]; }

SceneFonts fonts;
GrWindow* sceneWindow = nullptr;
GrWindow* box = nullptr;
constexpr uint32_t kDesk = 0x00604020;  // toolkit colour: red 0x20, green 0x40, blue 0x60
constexpr uint32_t kBox = 0x0000C0F0;

void Paint(GrEvent* e) {
  if (e->type != GrEventExpose) return;
  GrContext* c = e->window->GetContext();
  if (!c) return;
  if (e->window == sceneWindow) {
    DrawScene(*c, fonts);
  } else {
    c->SetForeground(e->window == box ? kBox : kDesk);
    GrRegion r;
    r.SetRect(GrRect{e->x0, e->y0, e->x1, e->y1});
    c->FillRegion(r);
  }
  e->window->ReleaseContext(c);
}

void Sink(GrEvent* e) { Paint(e); }

// Exposures and pointer events until nothing is left to do for a moment.
void Settle() {
  GrEvent e{};
  timeval t{0, 50000};
  while (GrWaitEvent(&e, &t)) {
    Paint(&e);
    t = timeval{0, 50000};
  }
}

// A Mouse Systems packet whose halves each carry half of the wanted movement (both below the
// acceleration's doubling, so the movement doubles: dx, dy are twice the halves' sum).
void MovePointerBy(int dx, int dy) {
  int8_t hx = static_cast<int8_t>(dx / 4), hy = static_cast<int8_t>(-dy / 4);
  uint8_t p[5] = {0x87, uint8_t(hx), uint8_t(hy), uint8_t(hx), uint8_t(hy)};
  if (write(mousePipe[1], p, 5) != 5) std::perror("fbscene: mouse pipe");
}

void WaitForPointer(int x, int y) {
  for (int i = 0; i < 400; ++i) {
    int32_t px, py;
    uint32_t b;
    GrGetPointer(&px, &py, &b);
    if (px == x && py == y) return;
    usleep(5000);
  }
  std::printf("fbscene: pointer did not arrive at %d,%d\n", x, y);
}

GrCursor* MakeArrow() {
  constexpr int w = 12, h = 19;
  auto* image = new GrImage();
  image->Init(w, h, 0);
  std::vector<uint8_t> rgba(w * h * 4);
  auto* mask = new GrBitmap();
  mask->Init(w, h);
  std::vector<uint8_t> rows(static_cast<size_t>(mask->RowBytes()) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      bool in = x <= y && x < w && y < 16 - x / 3;
      bool edge = in && (x == 0 || x == y || y == 16 - x / 3 - 1);
      uint8_t v = edge ? 0 : 255;
      uint8_t* p = &rgba[(y * w + x) * 4];
      p[0] = p[1] = p[2] = v;
      if (in) rows[y * mask->RowBytes() + x / 8] |= uint8_t(1 << (x % 8));
    }
  image->LoadPixels(rgba.data(), 4);
  mask->SetBits(rows.data());
  return GrCreateCursor(image, mask, 0, 0);
}

}  // namespace

int main() {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  if (pipe(mousePipe) != 0) return 2;
  grMouseOpener = OpenMousePipe;
  GrSetEventSink(Sink);
  int32_t w, h, d;
  if (!GrOpenScreen(&w, &h, &d)) {
    std::printf("fbscene: no screen\n");
    return 2;
  }
  std::printf("fbscene: screen %dx%d depth %d\n", w, h, d);
  GrOpenFont(fonts.sans, 12, false, 400, true);
  GrOpenFont(fonts.mono, 13, true, 400, true);
  GrOpenFont(fonts.monoBold, 13, true, 700, true);
  GrOpenFont(fonts.bold, 12, false, 700, true);
  GrWindow* root = GrGetRootWindow();
  sceneWindow = new GrWindow(root, 0, 0, kSceneW, kSceneH, nullptr);
  sceneWindow->Show();
  box = new GrWindow(root, 240, 60, 100, 60, nullptr);
  box->SetShadow(true);
  box->Show();
  GrSetCursor(MakeArrow());
  // From the screen's centre to (100, 60), over the scene.
  MovePointerBy(100 - w / 2, 60 - h / 2);
  WaitForPointer(100, 60);
  Settle();
  std::printf("ready\n");
  GrEvent e{};
  for (;;) {
    if (!GrWaitEvent(&e, nullptr)) continue;
    Paint(&e);
    if (e.type != GrEventKeyPress) continue;
    if (e.keysym == 0xFF1B) break;  // Escape
    if (e.keysym == 0xFF53) {       // Right: the pointer leaves the scene
      MovePointerBy(300, 240);
      WaitForPointer(400, 300);
      Settle();
      std::printf("moved\n");
    } else if (e.textCount == 1 && e.text[0] == 'a') {
      box->Move(260, 200);
      Settle();
      std::printf("key a\n");
    }
  }
  GrCloseScreen();
  std::printf("fbscene: closed\n");
  return 0;
}
