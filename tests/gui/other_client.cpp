#include "tests/gui/other_client.h"

#include <X11/Xlib.h>

#include <cstdlib>
#include <stdexcept>

namespace tabulon::test {
namespace {

// One connection for the whole test program, as a separate client would hold.
Display* connection() {
  static Display* display = XOpenDisplay(nullptr);
  if (!display) throw std::runtime_error("no X display for the other client");
  return display;
}

}  // namespace

void resizeAsAnotherClient(unsigned long window, int width, int height) {
  Display* display = connection();
  XResizeWindow(display, window, static_cast<unsigned>(width), static_cast<unsigned>(height));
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

}  // namespace tabulon::test
