/*
 * Resizes a window and reads back its geometry and pixels over one Xlib connection of its own,
 * opened at the first call and shared by later ones.
 */
#include "tests/gui/other_client.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <stdexcept>

namespace tabulon::test {
namespace {

// One connection for the whole test program, as a separate client would hold.
Display* connection() {
  // Initialized once: a failed open leaves null here, so later calls throw too, without another
  // try.
  static Display* display = XOpenDisplay(nullptr);
  if (!display) throw std::runtime_error("no X display for the other client");
  return display;
}

}  // namespace

void resizeAsAnotherClient(unsigned long window, int width, int height) {
  Display* display = connection();
  XResizeWindow(display, window, static_cast<unsigned>(width), static_cast<unsigned>(height));
  // Xlib buffers requests; without this round trip the resize could still be unsent on return.
  XSync(display, False);
}

ServerGeometry serverGeometry(unsigned long window) {
  Display* display = connection();
  XWindowAttributes attributes{};
  ServerGeometry g;
  if (!XGetWindowAttributes(display, window, &attributes)) return g;
  g.x = attributes.x;
  g.y = attributes.y;
  g.width = attributes.width;
  g.height = attributes.height;
  g.mapped = attributes.map_state == IsViewable;
  return g;
}

std::vector<unsigned long> screenPixels(unsigned long window) {
  Display* display = connection();
  std::vector<unsigned long> pixels;
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) return pixels;
  const Window root = DefaultRootWindow(display);
  int x = 0, y = 0;
  Window child = 0;
  // The attributes' x and y are relative to the parent, while the image is read from the root, so
  // that windows covering this one show in it.
  XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child);
  XImage* image = XGetImage(display, root, x, y, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (!image) return pixels;
  pixels.reserve(static_cast<size_t>(attributes.width) * attributes.height);
  // Column 3 of row 2 in a window 100 wide lands at index 2 * 100 + 3 = 203.
  for (int row = 0; row < attributes.height; ++row)
    for (int column = 0; column < attributes.width; ++column) pixels.push_back(XGetPixel(image, column, row));
  XDestroyImage(image);
  return pixels;
}

}  // namespace tabulon::test
