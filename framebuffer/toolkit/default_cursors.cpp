// The default cursors' pictures, drawn here cell by cell: black figures with a white rim (or
// white figures with a black edge), so that each reads on any background. The colour ones carry a
// soft shadow and are made from pixels; the others from a source and a mask bitmap, as the
// toolkit's own bitmap cursors are.
#include "framebuffer/toolkit/default_cursors.h"

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

using namespace FX;

namespace tabulon::toolkit {

namespace {

using Shape = std::function<bool(int, int)>;

// Cells of a picture: ' ' clear, '#' black, '+' white, 's' shadow.
struct Canvas {
  int w, h;
  std::vector<char> cells;
  Canvas(int width, int height) : w(width), h(height), cells(static_cast<size_t>(width * height), ' ') {}
  bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < w && y < h; }
  char& at(int x, int y) { return cells[static_cast<size_t>(y * w + x)]; }
  char get(int x, int y) const { return inside(x, y) ? cells[static_cast<size_t>(y * w + x)] : ' '; }
};

// The figure's cells on the canvas, asked once each: the rims below look at every cell's
// neighbours, and asking the shape for each of those again made up most of the program's start.
struct Cells {
  int w, h;
  std::vector<char> in;
  Cells(const Canvas& c, const Shape& figure) : w(c.w), h(c.h), in(static_cast<size_t>(c.w * c.h)) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) in[static_cast<size_t>(y * w + x)] = figure(x, y) ? 1 : 0;
  }
  // Off the canvas counts as outside the figure.
  bool operator()(int x, int y) const {
    return x >= 0 && y >= 0 && x < w && y < h && in[static_cast<size_t>(y * w + x)];
  }
};

// A black figure with a white rim around it.
void Outline(Canvas& c, const Shape& shape) {
  const Cells figure(c, shape);
  for (int y = 0; y < c.h; ++y)
    for (int x = 0; x < c.w; ++x) {
      if (figure(x, y)) {
        c.at(x, y) = '#';
        continue;
      }
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          if (c.at(x, y) == ' ' && figure(x + dx, y + dy)) c.at(x, y) = '+';
    }
}

// A white figure with a black edge: the cells of the figure next to a cell outside it or next to
// the canvas's border.
void Edge(Canvas& c, const Shape& shape) {
  const Cells figure(c, shape);
  for (int y = 0; y < c.h; ++y)
    for (int x = 0; x < c.w; ++x) {
      if (!figure(x, y)) continue;
      const bool edge = !figure(x - 1, y) || !figure(x + 1, y) || !figure(x, y - 1) || !figure(x, y + 1);
      c.at(x, y) = edge ? '#' : '+';
    }
}

// The picture's shadow two cells down and to the right, on the clear cells only.
void Shadow(Canvas& c) {
  for (int y = c.h - 1; y >= 0; --y)
    for (int x = c.w - 1; x >= 0; --x) {
      const char from = c.get(x - 2, y - 2);
      if (c.at(x, y) == ' ' && (from == '#' || from == '+')) c.at(x, y) = 's';
    }
}

bool InPolygon(const std::vector<std::pair<double, double>>& p, double x, double y) {
  bool in = false;
  for (size_t i = 0, j = p.size() - 1; i < p.size(); j = i++) {
    const auto [xi, yi] = p[i];
    const auto [xj, yj] = p[j];
    if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) in = !in;
  }
  return in;
}

// The pointing arrow with its tip on (tx, ty), scaled.
Shape Arrow(int tx, int ty, double scale) {
  std::vector<std::pair<double, double>> p = {{0, 0}, {0, 16}, {4, 12.5}, {7, 19.5}, {9.5, 18.5}, {6.5, 11.5}, {11.5, 11.5}};
  for (auto& [px, py] : p) {
    px = px * scale + tx;
    py = py * scale + ty;
  }
  return [p, tx, ty](int x, int y) { return (x == tx && y == ty) || InPolygon(p, x + 0.5, y + 0.5); };
}

int Abs(int v) { return v < 0 ? -v : v; }

// An arrow head of `length` cells opening from its tip (tx, ty) along a direction (dx, dy), one of
// the four axes, over a shaft of `shaft` cells.
bool HeadAndShaft(int x, int y, int tx, int ty, int dx, int dy, int length, int shaft) {
  const int along = (x - tx) * dx + (y - ty) * dy;
  const int across = dx ? y - ty : x - tx;
  if (along < 0) return false;
  return (along < length && Abs(across) <= along) || (across == 0 && along <= shaft);
}

// Ends of a double arrow on one axis through the centre, tips `reach` cells away.
bool DoubleArrowH(int x, int y, int cx, int cy, int reach) {
  return HeadAndShaft(x, y, cx - reach, cy, 1, 0, 4, reach) || HeadAndShaft(x, y, cx + reach, cy, -1, 0, 4, reach);
}
bool DoubleArrowV(int x, int y, int cx, int cy, int reach) {
  return HeadAndShaft(x, y, cx, cy - reach, 0, 1, 4, reach) || HeadAndShaft(x, y, cx, cy + reach, 0, -1, 4, reach);
}

bool Box(int x, int y, int x0, int y0, int x1, int y1) { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }

// The corner bracket of the north-east cursor with an arrow into the corner at (12, 3).
bool NorthEast(int x, int y) {
  return (y == 3 && x >= 5 && x <= 12) || (x == 12 && y >= 3 && y <= 10) || (x + y == 15 && x >= 4 && x <= 10) ||
         (y == 5 && x >= 7 && x <= 10) || (x == 10 && y >= 5 && y <= 8);
}

// An hourglass in a frame, its waist at (6, 12).
bool Hourglass(int x, int y) {
  y -= 1;
  if (y == 1 || y == 20) return x >= 1 && x <= 11;
  if (y < 2 || y > 19) return false;
  const int half = y <= 10 ? 10 - y : y - 11;
  const int left = 6 - (half * 5 + 7) / 8, right = 6 + (half * 5 + 7) / 8;
  return x == left || x == right || (x > left && x < right && (y <= 4 || y >= 15));
}

// A picture cursor that owns its pixels.
class PictureCursor : public FXCursor {
 public:
  PictureCursor(FXApp* a, const Canvas& c, FXint hx, FXint hy) : FXCursor(a, static_cast<const FXColor*>(nullptr), c.w, c.h, hx, hy) {
    FXCALLOC(&data, FXColor, static_cast<size_t>(c.w) * static_cast<size_t>(c.h));
    for (size_t i = 0; i < c.cells.size(); ++i) {
      switch (c.cells[i]) {
        case '#': data[i] = FXRGBA(0, 0, 0, 255); break;
        case '+': data[i] = FXRGBA(255, 255, 255, 255); break;
        case 's': data[i] = FXRGBA(0, 0, 0, 96); break;
        default: break;
      }
    }
    options |= CURSOR_OWNED;
  }
};

FXCursor* Picture(FXApp* a, Canvas c, FXint hx, FXint hy) {
  Shadow(c);
  return new PictureCursor(a, c, hx, hy);
}

// A cursor from one-bit source and mask bits: black cells set both, white cells the mask only.
FXCursor* Bitmap(FXApp* a, const Canvas& c, FXint hx, FXint hy) {
  const int row = (c.w + 7) / 8;
  std::vector<FXuchar> src(static_cast<size_t>(row * c.h)), msk(static_cast<size_t>(row * c.h));
  for (int y = 0; y < c.h; ++y)
    for (int x = 0; x < c.w; ++x) {
      const char cell = c.get(x, y);
      const auto bit = static_cast<FXuchar>(1u << (x & 7));
      if (cell == '#' || cell == '+') msk[static_cast<size_t>(y * row + x / 8)] |= bit;
      if (cell == '#') src[static_cast<size_t>(y * row + x / 8)] |= bit;
    }
  return new FXCursor(a, src.data(), msk.data(), c.w, c.h, hx, hy);
}

// The arrow with a small box beside it: the drag-and-drop cursors and the colour swatch's.
Canvas ArrowWithBox(int tx, int ty, int x0, int y0, int x1, int y1) {
  Canvas c(32, 32);
  const Shape arrow = Arrow(tx, ty, 0.8);
  Edge(c, [&](int x, int y) { return arrow(x, y) || Box(x, y, x0, y0, x1, y1); });
  return c;
}

}  // namespace

FXCursor* MakeDefaultCursor(FXApp* a, FXDefaultCursor which) {
  switch (which) {
    case DEF_RARROW_CURSOR: {
      Canvas c(26, 30);
      Edge(c, Arrow(6, 2, 1.3));
      return Picture(a, c, 6, 2);
    }
    case DEF_TEXT_CURSOR: {
      Canvas c(10, 25);
      Outline(c, [](int x, int y) {
        return (x == 3 && y >= 2 && y <= 22) || ((y == 1 || y == 23) && x >= 1 && x <= 5 && x != 3);
      });
      return Picture(a, c, 3, 10);
    }
    case DEF_HSPLIT_CURSOR: {
      Canvas c(29, 25);
      Outline(c, [](int x, int y) {
        return ((x == 12 || x == 14) && y >= 3 && y <= 21) || HeadAndShaft(x, y, 2, 12, 1, 0, 4, 9) ||
               HeadAndShaft(x, y, 26, 12, -1, 0, 4, 10);
      });
      return Picture(a, c, 13, 12);
    }
    case DEF_VSPLIT_CURSOR: {
      Canvas c(32, 32);
      Outline(c, [](int x, int y) {
        return ((y == 10 || y == 12) && x >= 2 && x <= 20) || HeadAndShaft(x, y, 11, 1, 0, 1, 4, 8) ||
               HeadAndShaft(x, y, 11, 21, 0, -1, 4, 8);
      });
      return Bitmap(a, c, 11, 11);
    }
    case DEF_XSPLIT_CURSOR: {
      Canvas c(32, 32);
      Outline(c, [](int x, int y) {
        return ((y == 10 || y == 12) && x >= 5 && x <= 17) || ((x == 10 || x == 12) && y >= 5 && y <= 17) ||
               DoubleArrowH(x, y, 11, 11, 10) || DoubleArrowV(x, y, 11, 11, 10);
      });
      return Bitmap(a, c, 11, 11);
    }
    case DEF_SWATCH_CURSOR: return Bitmap(a, ArrowWithBox(5, 5, 14, 18, 24, 26), 5, 5);
    case DEF_MOVE_CURSOR: {
      Canvas c(23, 26);
      Outline(c, [](int x, int y) { return DoubleArrowH(x, y, 10, 10, 9) || DoubleArrowV(x, y, 10, 10, 9); });
      return Picture(a, c, 10, 10);
    }
    case DEF_DRAGH_CURSOR: {
      Canvas c(16, 23);
      Outline(c, [](int x, int y) { return DoubleArrowV(x, y, 6, 11, 10); });
      return Picture(a, c, 6, 11);
    }
    case DEF_DRAGV_CURSOR: {
      Canvas c(26, 15);
      Outline(c, [](int x, int y) { return DoubleArrowH(x, y, 12, 8, 11); });
      return Picture(a, c, 12, 8);
    }
    case DEF_DRAGTL_CURSOR: {
      Canvas c(21, 19);
      Outline(c, [](int x, int y) {
        return (x == y && x >= 2 && x <= 16) || (x >= 2 && y >= 2 && x + y <= 9) ||
               (x <= 16 && y <= 16 && x + y >= 27);
      });
      return Picture(a, c, 9, 9);
    }
    // The other diagonal is the application's own stock shape.
    case DEF_DRAGTR_CURSOR: return new FXCursor(a, static_cast<FXStockCursor>(10));
    case DEF_DNDSTOP_CURSOR: {
      Canvas c(21, 19);
      Outline(c, [](int x, int y) {
        const int dx = x - 8, dy = y - 8, d2 = dx * dx + dy * dy;
        return (d2 >= 30 && d2 <= 56) || (d2 < 30 && Abs(dx - dy) <= 1);
      });
      return Picture(a, c, 8, 8);
    }
    case DEF_DNDCOPY_CURSOR: {
      Canvas c = ArrowWithBox(3, 2, 12, 17, 22, 27);
      for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x)
          if ((x == 17 && y >= 19 && y <= 25) || (y == 22 && x >= 14 && x <= 20)) c.at(x, y) = '#';
      return Bitmap(a, c, 3, 2);
    }
    case DEF_DNDMOVE_CURSOR: return Bitmap(a, ArrowWithBox(3, 2, 12, 17, 22, 27), 3, 2);
    case DEF_DNDLINK_CURSOR: {
      Canvas c = ArrowWithBox(3, 2, 12, 17, 22, 27);
      for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x)
          if ((x + y == 39 && x >= 14 && x <= 20) || (y == 19 && x >= 17 && x <= 20) || (x == 20 && y >= 19 && y <= 22))
            c.at(x, y) = '#';
      return Bitmap(a, c, 3, 2);
    }
    case DEF_CROSSHAIR_CURSOR: {
      Canvas c(32, 32);
      Outline(c, [](int x, int y) {
        return (x == 15 && y >= 3 && y <= 27 && Abs(y - 15) >= 2) || (y == 15 && x >= 3 && x <= 27 && Abs(x - 15) >= 2);
      });
      return Bitmap(a, c, 15, 15);
    }
    case DEF_CORNERNE_CURSOR:
    case DEF_CORNERNW_CURSOR:
    case DEF_CORNERSE_CURSOR:
    case DEF_CORNERSW_CURSOR: {
      // One picture, mirrored into each corner.
      const bool west = which == DEF_CORNERNW_CURSOR || which == DEF_CORNERSW_CURSOR;
      const bool south = which == DEF_CORNERSE_CURSOR || which == DEF_CORNERSW_CURSOR;
      Canvas c(16, 16);
      Outline(c, [west, south](int x, int y) { return NorthEast(west ? 15 - x : x, south ? 15 - y : y); });
      return Bitmap(a, c, west ? 3 : 12, south ? 12 : 3);
    }
    case DEF_ROTATE_CURSOR: {
      Canvas c(32, 32);
      Outline(c, [](int x, int y) {
        const int dx = x - 9, dy = y - 9, d2 = dx * dx + dy * dy;
        const bool ring = d2 >= 36 && d2 <= 64 && !(dx > 0 && dy < 0);
        return ring || HeadAndShaft(x, y, 13, 2, -1, 0, 4, 0);
      });
      return Bitmap(a, c, 9, 9);
    }
    case DEF_WAIT_CURSOR: {
      Canvas c(20, 26);
      Outline(c, Hourglass);
      return Picture(a, c, 6, 12);
    }
    default: {  // the arrow, which also stands for the help and hand cursors
      Canvas c(15, 22);
      Edge(c, Arrow(0, 0, 1));
      return Picture(a, c, 0, 0);
    }
  }
}

}  // namespace tabulon::toolkit
