// The same toolkit widgets drawn by both back ends: this one source is built twice, against the
// shared toolkit over X11 (same_pixels_scene_x11, run on Xvfb) and against our framebuffer units
// (same_pixels_scene_fb, on a 32-bit framebuffer in memory). Each draws fbtoolkit's scene (menu
// bar, list, text field, buttons) at fixed places and sizes, waits until nothing is left to
// paint, and writes the main window's pixels as a PPM, with the regions where the two may differ
// in OUT.regions (x0 y0 x1 y1 why). same_pixels.py compares the two pictures outside them.
//
// same_pixels_scene_{x11,fb} OUT.ppm
#include <fox-1.6/fx.h>

// The toolkit's option bits are plain enums of different types that are or-ed together by design.
#pragma GCC diagnostic ignored "-Wdeprecated-enum-enum-conversion"
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#ifdef TABULON_SCENE_FB
#include "framebuffer/graphics/display.h"
#include "framebuffer/graphics/font.h"
#include "framebuffer/graphics/mouse.h"
#include "tests/support/fake_console.h"
#include "tests/support/memory_framebuffer.h"
#else
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#endif

using namespace FX;

namespace {

constexpr int kW = 400, kH = 300;
constexpr FXuint kFixed = LAYOUT_FIX_X | LAYOUT_FIX_Y | LAYOUT_FIX_WIDTH | LAYOUT_FIX_HEIGHT;

struct Declared {
  int x0, y0, x1, y1;
  std::string why;
};

// A window's rectangle in main-window coordinates, shrunk by `inset` on every side.
Declared Inside(FXWindow* w, int inset, const std::string& why) {
  FXint x = 0, y = 0;
  w->getParent()->translateCoordinatesTo(x, y, w->getShell(), w->getX(), w->getY());
  return Declared{x + inset, y + inset, x + w->getWidth() - inset, y + w->getHeight() - inset, why};
}

// The top of the list that holds its rows, whichever font sets their height.
constexpr int kRowBand = 5 * 22;
Declared Rows(FXWindow* list, const std::string& why) {
  Declared d = Inside(list, 0, why);
  d.y1 = d.y0 + kRowBand;
  return d;
}

#ifdef TABULON_SCENE_FB
bool ReadBuildFile(const char* name, std::vector<uint8_t>& bytes) {
  const std::string path = std::string(name) == "keyboard.kbd" ? TABULON_KBD_FILE : TABULON_KGF_FILE;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
  std::fclose(f);
  return true;
}

int NoMouse() { return -1; }
#endif

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUT.ppm\n", argv[0]);
    return 2;
  }
  const std::string out = argv[1];
#ifdef TABULON_SCENE_FB
  tabulon::test::MemoryFramebuffer device(1024, 768);
  grFramebuffer = &device;
  grFontFileReader = ReadBuildFile;
  grMouseOpener = NoMouse;
  tabulon::test::Console console(0, false);
#endif
  FXApp app("same-pixels", "Tabulon");
  int one = 1;
  char* args[] = {argv[0], nullptr};
  app.init(one, args);
  auto* main = new FXMainWindow(&app, "same pixels", nullptr, nullptr, DECOR_NONE, 0, 0, kW, kH);
  auto* menubar = new FXMenuBar(main, LAYOUT_SIDE_TOP | kFixed, 0, 0, kW, 24);
  auto* filemenu = new FXMenuPane(main);
  new FXMenuCommand(filemenu, "&Quit", nullptr, &app, FXApp::ID_QUIT);
  auto* title = new FXMenuTitle(menubar, "&File", nullptr, filemenu, LAYOUT_FIX_WIDTH);
  title->setWidth(60);
  auto* frame = new FXVerticalFrame(main, FRAME_SUNKEN | kFixed, 8, 32, 384, 156, 0, 0, 0, 0, 0, 0);
  auto* list = new FXList(frame, nullptr, 0, LIST_BROWSESELECT | LAYOUT_FILL_X | LAYOUT_FILL_Y);
  for (const char* row : {"Disk 1", "Disk 2", "Partition C:", "Partition D:", "Unallocated"}) list->appendItem(row);
  auto* field = new FXTextField(main, 30, nullptr, 0, TEXTFIELD_NORMAL | kFixed, 8, 200, 384, 26);
  field->setText("Tabulon");
  auto* add = new FXButton(main, "&Add", nullptr, nullptr, 0, BUTTON_NORMAL | kFixed, 8, 240, 90, 30);
  auto* about = new FXButton(main, "A&bout", nullptr, nullptr, 0, BUTTON_NORMAL | kFixed, 106, 240, 90, 30);
  app.create();
  main->show();

  // Wait until both back ends have painted everything: the loop runs dry several times in a row.
#ifdef TABULON_SCENE_FB
  for (int quiet = 0; quiet < 5;) {
    if (app.peekEvent()) {
      app.runOneEvent(false);
      quiet = 0;
    } else {
      ++quiet;
      usleep(20000);
    }
  }
#else
  auto* display = static_cast<Display*>(app.getDisplay());
  for (int quiet = 0; quiet < 10;) {
    XSync(display, False);
    if (app.peekEvent()) {
      app.runOneEvent(false);
      quiet = 0;
    } else {
      ++quiet;
      usleep(20000);
    }
  }
#endif

  // Where the two may differ, and why. Everything else must be the same pixel for pixel.
  const std::vector<Declared> regions = {
      // Text: the framebuffer draws the toolkit's fonts from the program's own bitmap font
      // container, X11 through Xft with the system's outline fonts; glyph shapes, advances and
      // heights differ, so every text is declared with the widget interior it lies in.
      Inside(title, 0, "menu title text (font)"),
      // The list's rows are a font's height each, so their places and texts follow the font:
      // the band of its five rows (at most kRowBand pixels on either back end) is declared; the
      // empty list below them and the sunken frame around it are compared.
      Rows(list, "list rows (font height and texts)"),
      // Inside the field's two-pixel sunken border: its text and its caret position.
      Inside(field, 2, "text field text (font)"),
      // Inside the buttons' raised borders: their labels and the labels' underlined hot keys.
      Inside(add, 2, "button label (font)"),
      Inside(about, 2, "button label (font)"),
  };

  FILE* f = std::fopen(out.c_str(), "wb");
  if (!f) return 1;
  std::fprintf(f, "P6\n%d %d\n255\n", kW, kH);
#ifdef TABULON_SCENE_FB
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const uint32_t p = device.Pixel(x, y);
      const unsigned char rgb[3] = {static_cast<unsigned char>(p >> 16), static_cast<unsigned char>(p >> 8),
                                    static_cast<unsigned char>(p)};
      std::fwrite(rgb, 1, 3, f);
    }
#else
  XImage* image = XGetImage(display, DefaultRootWindow(display), 0, 0, kW, kH, AllPlanes, ZPixmap);
  if (!image) return 1;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      const unsigned char rgb[3] = {static_cast<unsigned char>((p & image->red_mask) >> 16),
                                    static_cast<unsigned char>((p & image->green_mask) >> 8),
                                    static_cast<unsigned char>(p & image->blue_mask)};
      std::fwrite(rgb, 1, 3, f);
    }
  XDestroyImage(image);
#endif
  std::fclose(f);
  FILE* r = std::fopen((out + ".regions").c_str(), "w");
  if (!r) return 1;
  for (const Declared& g : regions) std::fprintf(r, "%d %d %d %d %s\n", g.x0, g.y0, g.x1, g.y1, g.why.c_str());
  std::fclose(r);
  delete filemenu;  // a popup its owner does not delete
  delete main;
  return 0;
}
