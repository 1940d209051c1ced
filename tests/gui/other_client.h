#pragma once
// What another program on the display does and sees, through a connection of its own: a window
// manager or a tool such as xdotool resizing a window, and the geometry the server holds for a
// window (what a person sees), which may differ from what the toolkit believes it asked for.

#include <vector>

namespace tabulon::test {

struct ServerGeometry {
  int x = 0, y = 0, width = 0, height = 0;
  bool mapped = false;  // viewable: mapped and every ancestor mapped
};

// Asks the server to resize the window, from a connection other than the program's, and waits
// until the server has done it (the program hears of it by its own ConfigureNotify).
void resizeAsAnotherClient(unsigned long window, int width, int height);

// The window's place and size in its parent as the server has them now.
ServerGeometry serverGeometry(unsigned long window);

// The pixels the screen shows over the window's area (what a picture of the screen would hold),
// row by row; empty when the window is not on the screen.
std::vector<unsigned long> screenPixels(unsigned long window);

}  // namespace tabulon::test
