// imagegen OUTDIR: draws the program's pictures (start-up picture, password banner and logo, the
// progress window's strip, the split and tool-bar buttons' strips, the task panels' header, chevrons and body,
// the image theme's table, the arrow buttons' faces and glyphs, message box icons, command and
// tool-bar icons, the browser's item icons, the status bar's background, the pie chart's overlay) as PNG
// files into OUTDIR.
// Every picture is drawn from shapes here, so the program carries no image of unknown origin.
//
// Shapes are drawn with 4x4 supersampling: each pixel takes the share of its sixteen sample points
// that fall inside the shape as the shape's coverage, which smooths the edges at small sizes.
#include <png.h>
#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

struct rgba {
  double r, g, b, a;
};

rgba rgb(int r, int g, int b, double a = 1.0) { return {r / 255.0, g / 255.0, b / 255.0, a}; }

rgba mix(rgba p, rgba q, double t) {
  return {p.r + (q.r - p.r) * t, p.g + (q.g - p.g) * t, p.b + (q.b - p.b) * t, p.a + (q.a - p.a) * t};
}

using shape = std::function<bool(double x, double y)>;

class canvas {
 public:
  canvas(int w, int h) : w_(w), h_(h), px_(static_cast<size_t>(w) * h, rgba{0, 0, 0, 0}) {}
  int width() const { return w_; }
  int height() const { return h_; }

  // "Over" compositing of colour c at coverage a onto pixel (x, y).
  void blend(int x, int y, rgba c, double coverage) {
    if (x < 0 || y < 0 || x >= w_ || y >= h_) return;
    rgba& d = px_[static_cast<size_t>(y) * w_ + x];
    double sa = c.a * coverage;
    double da = d.a * (1 - sa);
    double oa = sa + da;
    if (oa <= 0) return;
    d = {(c.r * sa + d.r * da) / oa, (c.g * sa + d.g * da) / oa, (c.b * sa + d.b * da) / oa, oa};
  }

  // Fills the shape; colour may vary with the position (gradients).
  void fill(const shape& inside, const std::function<rgba(double, double)>& colour) {
    for (int y = 0; y < h_; ++y)
      for (int x = 0; x < w_; ++x) {
        int hits = 0;
        for (int sy = 0; sy < 4; ++sy)
          for (int sx = 0; sx < 4; ++sx) hits += inside(x + (sx + 0.5) / 4, y + (sy + 0.5) / 4);
        if (hits) blend(x, y, colour(x + 0.5, y + 0.5), hits / 16.0);
      }
  }
  void fill(const shape& inside, rgba c) {
    fill(inside, [c](double, double) { return c; });
  }

  // For pictures the program loads with black as the see-through colour (no alpha): a pixel less
  // than half covered becomes that black, every other one opaque, and nothing drawn stays black.
  void seeThroughBlack() {
    for (rgba& p : px_) {
      if (p.a < 0.5)
        p = {0, 0, 0, 1};
      else
        p = {std::fmax(p.r, 1 / 255.0), p.g, p.b, 1};
    }
  }

  bool save(const std::string& path) const {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info || setjmp(png_jmpbuf(png))) {
      png_destroy_write_struct(&png, &info);
      std::fclose(f);
      return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, w_, h_, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // Rows left unfiltered and deflated at the highest level: the pictures are flat fills and
    // gradients, whose repeats deflate finds without a filter, so the files come out a fifth
    // smaller than with the left and upper filters, and decoding skips the filter pass over every
    // byte (the splash picture's decoding went from 8.8 to 7.2 M instructions; it is the largest
    // picture, and the scan's progress shows it at every start).
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_compression_level(png, Z_BEST_COMPRESSION);
    png_set_compression_strategy(png, Z_DEFAULT_STRATEGY);  // the filtered strategy suits filtered rows only
    png_write_info(png, info);
    std::vector<png_byte> row(static_cast<size_t>(w_) * 4);
    auto byte = [](double v) { return static_cast<png_byte>(std::lround(std::fmin(1, std::fmax(0, v)) * 255)); };
    for (int y = 0; y < h_; ++y) {
      for (int x = 0; x < w_; ++x) {
        const rgba& p = px_[static_cast<size_t>(y) * w_ + x];
        row[x * 4 + 0] = byte(p.r);
        row[x * 4 + 1] = byte(p.g);
        row[x * 4 + 2] = byte(p.b);
        row[x * 4 + 3] = byte(p.a);
      }
      png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(f) == 0;
  }

 private:
  int w_, h_;
  std::vector<rgba> px_;
};

// Shapes, in pixel coordinates.
shape rect(double x, double y, double w, double h) {
  return [=](double px, double py) { return px >= x && px < x + w && py >= y && py < y + h; };
}
shape rounded(double x, double y, double w, double h, double r) {
  return [=](double px, double py) {
    if (px < x || py < y || px >= x + w || py >= y + h) return false;
    double cx = std::fmin(std::fmax(px, x + r), x + w - r), cy = std::fmin(std::fmax(py, y + r), y + h - r);
    return (px - cx) * (px - cx) + (py - cy) * (py - cy) <= r * r;
  };
}
shape circle(double cx, double cy, double r) {
  return [=](double px, double py) { return (px - cx) * (px - cx) + (py - cy) * (py - cy) <= r * r; };
}
shape ring(double cx, double cy, double r, double t) {
  return [=](double px, double py) {
    double d = std::hypot(px - cx, py - cy);
    return d <= r && d >= r - t;
  };
}
// A thick segment with round ends.
shape segment(double x0, double y0, double x1, double y1, double t) {
  return [=](double px, double py) {
    double dx = x1 - x0, dy = y1 - y0, len2 = dx * dx + dy * dy;
    double u = len2 > 0 ? ((px - x0) * dx + (py - y0) * dy) / len2 : 0;
    u = std::fmin(1, std::fmax(0, u));
    return std::hypot(px - (x0 + u * dx), py - (y0 + u * dy)) <= t / 2;
  };
}
shape polygon(std::vector<std::pair<double, double>> pts) {
  return [pts](double px, double py) {
    bool in = false;
    for (size_t i = 0, j = pts.size() - 1; i < pts.size(); j = i++) {
      auto [xi, yi] = pts[i];
      auto [xj, yj] = pts[j];
      if ((yi > py) != (yj > py) && px < (xj - xi) * (py - yi) / (yj - yi) + xi) in = !in;
    }
    return in;
  };
}

// A 5x7 capital letter face for the few words the pictures carry.
const char* glyph(char c) {
  switch (c) {
    case 'A': return " ### #   ##   #######   ##   ##   #";
    case 'B': return "#### #   ##   ##### #   ##   ##### ";
    case 'I': return " ###   #    #    #    #    #   ### ";
    case 'L': return "#    #    #    #    #    #    #####";
    case 'N': return "#   ###  ## # ##  ###   ##   ##   #";
    case 'O': return " ### #   ##   ##   ##   ##   # ### ";
    case 'T': return "#####  #    #    #    #    #    #  ";
    case 'U': return "#   ##   ##   ##   ##   ##   # ### ";
    default: return "                                   ";
  }
}
// Letters of `cell` pixels per dot, from (x, y).
void text(canvas& c, const std::string& s, double x, double y, double cell, rgba colour) {
  for (size_t i = 0; i < s.size(); ++i) {
    const char* g = glyph(s[i]);
    double gx = x + i * 6 * cell;
    for (int row = 0; row < 7; ++row)
      for (int col = 0; col < 5; ++col)
        if (g[row * 5 + col] == '#')
          c.fill(rounded(gx + col * cell, y + row * cell, cell, cell, cell * 0.3), colour);
  }
}

// The partition colours of the disk pictures: primary, logical, free.
const rgba kPrimary = rgb(60, 120, 200), kLogical = rgb(90, 170, 90), kFree = rgb(200, 200, 200),
           kDark = rgb(20, 40, 80), kWhite = rgb(255, 255, 255), kRed = rgb(200, 40, 40), kAmber = rgb(240, 180, 30),
           kBlue = rgb(40, 100, 200);

// A disk as a bar of partitions of these shares.
void diskBar(canvas& c, double x, double y, double w, double h, const std::vector<std::pair<double, rgba>>& parts) {
  c.fill(rounded(x, y, w, h, h * 0.2), kDark);
  double at = x + 2;
  for (auto [share, colour] : parts) {
    double pw = (w - 4) * share;
    c.fill(rect(at + 1, y + 2, pw - 2, h - 4), [&, colour = colour](double, double py) {
      return mix(colour, kWhite, 0.35 * (1 - (py - y) / h));
    });
    at += pw;
  }
}

rgba vertical(double y, double h, rgba top, rgba bottom) { return mix(top, bottom, std::fmin(1, std::fmax(0, y / h))); }

canvas splash() {
  canvas c(450, 350);
  c.fill(rect(0, 0, 450, 350), [](double, double y) { return vertical(y, 350, rgb(30, 60, 110), rgb(120, 160, 210)); });
  text(c, "TABULON", 72, 60, 7, kWhite);
  diskBar(c, 40, 150, 370, 40, {{0.35, kPrimary}, {0.25, kLogical}, {0.15, kLogical}, {0.25, kFree}});
  diskBar(c, 40, 205, 370, 40, {{0.6, kPrimary}, {0.4, kFree}});
  return c;
}

canvas banner() {
  canvas c(140, 300);
  c.fill(rect(0, 0, 140, 300), [](double, double y) { return vertical(y, 300, rgb(30, 60, 110), rgb(120, 160, 210)); });
  for (int i = 0; i < 5; ++i)
    diskBar(c, 20, 40 + i * 48, 100, 26, {{0.3 + 0.1 * i, kPrimary}, {0.5 - 0.1 * i, kLogical}, {0.2, kFree}});
  return c;
}

// The password dialog's banner: the name beside a padlock.
canvas passwordBanner() {
  canvas c(320, 60);
  c.fill(rect(0, 0, 320, 60), [](double x, double) { return mix(rgb(30, 60, 110), rgb(120, 160, 210), x / 320); });
  text(c, "TABULON", 16, 16, 4, kWhite);
  c.fill(ring(270, 24, 10, 4), kWhite);
  c.fill(rounded(254, 26, 32, 24, 3), kAmber);
  c.fill(circle(270, 35, 3.5), kDark);
  c.fill(segment(270, 37, 270, 44, 3), kDark);
  return c;
}

canvas logo() {
  canvas c(140, 90);
  c.fill(rect(0, 0, 140, 90), rgb(30, 60, 110));
  text(c, "TABULON", 8, 34, 3, kWhite);
  return c;
}

// One state cell of a strip, `top` down and w x h: the back colour, then a rounded outline with a
// face of radius `face_radius` one pixel inside it.
void roundedCell(canvas& c, double top, double w, double h, rgba back, rgba outline, double radius, double face_radius,
                 const std::function<rgba(double, double)>& face) {
  c.fill(rect(0, top, w, h), back);
  c.fill(rounded(0, top, w, h, radius), outline);
  c.fill(rounded(1, top + 1, w - 2, h - 2, face_radius), face);
}

// A strip of the tool bar's split buttons: six rows of 23 pixels, each the whole part in one state
// (flat, raised under the pointer, pressed, disabled, focused, pressed under the pointer). The
// program stretches a row over its part, so every row is opaque to its corners.
canvas comboStrip(int w) {
  const int row = 23;
  canvas c(w, row * 6);
  const rgba back = rgb(236, 233, 216);
  struct look {
    rgba top, bottom, outline;
  } looks[] = {
      {back, back, back},
      {rgb(255, 255, 255), rgb(226, 232, 242), rgb(140, 160, 190)},
      {rgb(198, 208, 226), rgb(228, 233, 243), rgb(100, 122, 165)},
      {back, back, rgb(200, 200, 190)},
      {rgb(255, 255, 255), rgb(226, 232, 242), kBlue},
      {rgb(180, 194, 220), rgb(214, 222, 238), rgb(80, 104, 150)},
  };
  for (int r = 0; r < 6; ++r) {
    const double y = r * row;
    const look& l = looks[r];
    roundedCell(c, y, w, row, back, l.outline, 2, 1.5,
                [&](double, double py) { return vertical(py - y - 1, row - 2, l.top, l.bottom); });
  }
  return c;
}

// The task panels' header: white on the left shading into the panels' blue on the right, the top
// corners rounded off (see-through there). Drawn stretched, it keeps its 56 leftmost and 54
// rightmost columns and repeats the column between them.
canvas groupHeader() {
  canvas c(111, 21);
  const rgba left = rgb(255, 255, 255), right = rgb(198, 211, 247);
  c.fill(rounded(0, 0, 111, 26, 4), [&](double px, double) {
    return mix(left, right, std::fmin(1, std::fmax(0, (px - 56) / 50)));
  });
  return c;
}

// The chevron button of a panel's header: three 19-pixel rows (normal, hot, pressed); two "v"
// pointing down on a closed panel's strip, two pointing up on an open one's.
canvas groupChevrons(bool closed) {
  canvas c(19, 57);
  struct look {
    rgba face, outline, mark;
  } looks[] = {
      {rgb(255, 255, 255), rgb(180, 194, 226), rgb(33, 93, 198)},
      {rgb(255, 255, 255), rgb(120, 150, 214), rgb(66, 142, 255)},
      {rgb(214, 223, 247), rgb(90, 120, 190), rgb(20, 70, 160)},
  };
  for (int r = 0; r < 3; ++r) {
    const double top = r * 19;
    const look& l = looks[r];
    c.fill(circle(9.5, top + 9.5, 8.5), l.outline);
    c.fill(circle(9.5, top + 9.5, 7.5), [&](double, double py) { return mix(l.face, rgb(226, 232, 246), (py - top) / 19); });
    for (double row : {5.5, 9.5}) {
      const double tip = closed ? top + row + 3 : top + row, ends = closed ? top + row : top + row + 3;
      c.fill(segment(6, ends, 9.5, tip, 1.6), l.mark);
      c.fill(segment(13, ends, 9.5, tip, 1.6), l.mark);
    }
  }
  return c;
}

// A task panel's body: the panels' pale blue with a white line down both sides and along the
// bottom; stretched, its first row and column and its last ones frame the body at any size.
canvas groupBody() {
  canvas c(4, 5);
  c.fill(rect(0, 0, 4, 5), rgb(255, 255, 255));
  c.fill(rect(1, 0, 2, 4), rgb(214, 223, 247));
  return c;
}

// ---- the image theme's table: small pictures cut into state cells (normal, hot, pressed,
// disabled) stacked one above the other.

struct state_look {
  rgba face_top, face_bottom, outline, mark;
};
const state_look kStateLooks[4] = {
    {rgb(255, 255, 255), rgb(220, 228, 244), rgb(28, 81, 128), rgb(33, 93, 198)},
    {rgb(255, 255, 255), rgb(232, 240, 255), rgb(90, 140, 230), rgb(66, 142, 255)},
    {rgb(190, 206, 236), rgb(222, 230, 246), rgb(28, 81, 128), rgb(20, 60, 150)},
    {rgb(244, 244, 240), rgb(236, 236, 230), rgb(190, 190, 180), rgb(170, 170, 160)},
};

// A plain rounded panel for the entries the theme loads but never draws.
canvas themePanel(int w, int h) {
  canvas c(w, h);
  c.fill(rounded(0, 0, w, h, 3), rgb(122, 150, 223));
  c.fill(rounded(1, 1, w - 2, h - 2, 2), [&](double, double py) { return vertical(py, h, kWhite, rgb(214, 223, 247)); });
  return c;
}

// Radio button boxes (round) or check boxes: cells of 16 x 16; the first four empty in the four
// states, the next four marked; a check box has four more, the marked ones greyed.
canvas themeChecks(bool round, int cells) {
  canvas c(16, 16 * cells);
  for (int cell = 0; cell < cells; ++cell) {
    const state_look& l = kStateLooks[cell % 4];
    const bool marked = cell >= 4;
    const double top = cell * 16;
    if (round) {
      c.fill(circle(8, top + 8, 6.5), l.outline);
      c.fill(circle(8, top + 8, 5.5), [&](double, double py) { return vertical(py - top, 16, l.face_bottom, l.face_top); });
      if (marked) c.fill(circle(8, top + 8, 2.5), cell >= 8 ? kFree : rgb(40, 160, 40));
    } else {
      c.fill(rect(1.5, top + 1.5, 13, 13), l.outline);
      c.fill(rect(2.5, top + 2.5, 11, 11), [&](double, double py) { return vertical(py - top, 16, l.face_bottom, l.face_top); });
      if (marked) {
        const rgba tick = cell >= 8 ? kFree : rgb(40, 160, 40);
        c.fill(segment(4.5, top + 8, 7, top + 10.5, 2), tick);
        c.fill(segment(7, top + 10.5, 11.5, top + 5, 2), tick);
      }
    }
  }
  return c;
}

// The arrow glyphs: 16 cells of 10 x 10, up, down, left and right, each in the four states.
canvas themeArrows() {
  canvas c(10, 160);
  for (int dir = 0; dir < 4; ++dir)
    for (int st = 0; st < 4; ++st) {
      const double top = (dir * 4 + st) * 10;
      std::vector<std::pair<double, double>> tri;
      switch (dir) {
        case 0: tri = {{1.5, top + 7}, {8.5, top + 7}, {5, top + 3}}; break;
        case 1: tri = {{1.5, top + 3}, {8.5, top + 3}, {5, top + 7}}; break;
        case 2: tri = {{7, top + 1.5}, {7, top + 8.5}, {3, top + 5}}; break;
        default: tri = {{3, top + 1.5}, {3, top + 8.5}, {7, top + 5}}; break;
      }
      c.fill(polygon(tri), st == 3 ? kStateLooks[3].mark : kDark);
    }
  return c;
}

// Rounded buttons or bars: `cells` cells of w x h by state (cycling through the four).
canvas themeButtons(int w, int h, int cells, double radius, bool across) {
  canvas c(w, h * cells);
  for (int cell = 0; cell < cells; ++cell) {
    const state_look& l = kStateLooks[cell % 4];
    const double top = cell * h;
    c.fill(rounded(0, top, w, h, radius), mix(l.outline, kWhite, 0.35));
    c.fill(rounded(1, top + 1, w - 2, h - 2, std::fmax(0, radius - 1)), [&](double px, double py) {
      return across ? vertical(px, w, l.face_top, l.face_bottom) : vertical(py - top, h, l.face_top, l.face_bottom);
    });
  }
  return c;
}

// A scroll track: 4 cells of 17 x 17, lighter when hot, darker when pressed.
canvas themeTrack(bool vertical_bar) {
  canvas c(17, 68);
  const rgba tones[4] = {rgb(244, 244, 236), rgb(238, 240, 246), rgb(200, 210, 232), rgb(246, 246, 244)};
  for (int cell = 0; cell < 4; ++cell) {
    const double top = cell * 17;
    c.fill(rect(0, top, 17, 17), [&](double px, double py) {
      const double t = vertical_bar ? px / 17 : (py - top) / 17;
      return mix(tones[cell], kWhite, 0.6 * std::fabs(t - 0.5));
    });
  }
  return c;
}

// The thumb's grip: four short lines across the thumb, 4 cells of 8 x 8.
canvas themeGrip(bool vertical_bar) {
  canvas c(8, 32);
  for (int cell = 0; cell < 4; ++cell) {
    const double top = cell * 8;
    const rgba line = cell == 3 ? kStateLooks[3].outline : mix(kStateLooks[cell].outline, kWhite, 0.3);
    for (int k = 0; k < 4; ++k) {
      const double at = k * 2;
      if (vertical_bar)
        c.fill(rect(1, top + at, 6, 1), line);
      else
        c.fill(rect(at, top + 1, 1, 6), line);
    }
  }
  return c;
}

// The drag corner: diagonal dots in the left 16 x 17, the right half unused.
canvas themeDragCorner() {
  canvas c(32, 17);
  // A 3 x 3 grid of dots, those on and below the rising diagonal.
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col) {
      if (row + col < 2) continue;
      const double x = 4 + col * 4, y = 5 + row * 4;
      c.fill(rect(x + 1, y + 1, 2, 2), kWhite);
      c.fill(rect(x, y, 2, 2), rgb(184, 180, 162));
    }
  return c;
}

// The slider head: 5 cells of 11 x 21 (normal, hot, focused, disabled, pressed), pointed at the
// bottom, or at the top for a slider with the arrow-up option.
canvas themeSliderHead(bool up) {
  canvas c(11, 105);
  for (int cell = 0; cell < 5; ++cell) {
    const state_look& l = kStateLooks[cell == 4 ? 2 : cell == 2 ? 1 : cell];
    const double top = cell * 21;
    auto outline = up ? polygon({{0, top + 21}, {0, top + 5}, {5.5, top}, {11, top + 5}, {11, top + 21}})
                      : polygon({{0, top}, {0, top + 16}, {5.5, top + 21}, {11, top + 16}, {11, top}});
    auto face = up ? polygon({{1, top + 20}, {1, top + 5.4}, {5.5, top + 1.4}, {10, top + 5.4}, {10, top + 20}})
                   : polygon({{1, top + 1}, {1, top + 15.6}, {5.5, top + 19.6}, {10, top + 15.6}, {10, top + 1}});
    c.fill(outline, cell == 2 ? rgb(40, 160, 40) : l.outline);
    c.fill(face, [&](double, double py) { return vertical(py - top, 21, l.face_top, l.face_bottom); });
  }
  return c;
}

// ---- the arrow buttons' own pictures: four state cells each (normal, under the pointer, pressed,
// disabled), stacked one above the other.

struct arrow_look {
  rgba top, bottom, outline, mark;
};
const arrow_look kArrowLooks[4] = {
    {rgb(250, 251, 253), rgb(214, 224, 242), rgb(132, 156, 200), kDark},
    {rgb(255, 255, 255), rgb(196, 220, 252), rgb(74, 126, 214), rgb(24, 84, 190)},
    {rgb(176, 196, 230), rgb(214, 224, 242), rgb(52, 88, 150), rgb(10, 30, 70)},
    {rgb(242, 242, 238), rgb(234, 234, 228), rgb(194, 194, 184), rgb(168, 168, 158)},
};

// The face of an arrow button beside an entry or a bar: rounded only on the side the arrow points
// to (`side` 'u', 'd', 'l' or 'r'), square where it meets its neighbour; the corners left outside
// the rounding are see-through. 15 x 64: four cells of 15 x 16.
canvas arrowFace(char side) {
  const int w = 15, h = 16;
  canvas c(w, h * 4);
  for (int cell = 0; cell < 4; ++cell) {
    const arrow_look& l = kArrowLooks[cell];
    const double top = cell * h;
    // A rounded box with the half away from `side` squared off by a plain box over it.
    auto face = [&](double inset) -> shape {
      const double x = inset, y = top + inset, fw = w - 2 * inset, fh = h - 2 * inset, r = 3.5 - inset;
      shape round = rounded(x, y, fw, fh, r);
      shape square = side == 'u'   ? rect(x, y + fh / 2, fw, fh / 2)
                     : side == 'd' ? rect(x, y, fw, fh / 2)
                     : side == 'l' ? rect(x + fw / 2, y, fw / 2, fh)
                                   : rect(x, y, fw / 2, fh);
      return [=](double px, double py) { return round(px, py) || square(px, py); };
    };
    c.fill(face(0), l.outline);
    c.fill(face(1), [&](double px, double py) {
      return side == 'l' || side == 'r' ? vertical(px, w, l.top, l.bottom) : vertical(py - top, h, l.top, l.bottom);
    });
  }
  return c;
}

// The tool bar's scroll arrows: a soft pill, round on the side the arrow points to (`side` 'l' or
// 'r') and nearly square on the other, barely there at rest, lit under the pointer and sunk when
// pressed; drawn blended over the tool bar. 14 x 104: four cells of 14 x 26.
canvas toolbarArrowFace(char side) {
  const int w = 14, h = 26;
  canvas c(w, h * 4);
  const double strength[4] = {0.25, 1, 1, 0.15};
  auto pill = [&](double x, double y, double pw, double ph, double r) -> shape {
    shape outer = rounded(x, y, pw, ph, r), inner = rounded(x, y, pw, ph, 1);
    const double middle = x + pw / 2;
    return [=](double px, double py) { return (side == 'l') == (px < middle) ? outer(px, py) : inner(px, py); };
  };
  for (int cell = 0; cell < 4; ++cell) {
    const arrow_look& l = kArrowLooks[cell];
    const double top = cell * h, a = strength[cell];
    rgba outline = l.outline, face_top = l.top, face_bottom = l.bottom;
    outline.a = face_top.a = face_bottom.a = a;
    c.fill(pill(0, top, w, h, 5), outline);
    c.fill(pill(1, top + 1, w - 2, h - 2, 4), [&](double, double py) { return vertical(py - top, h, face_top, face_bottom); });
  }
  return c;
}

// An arrow's glyph, a crisp triangle of 1, 3, 5 and 7 pixels in the colour of each state: up or
// down in cells of 7 x 6 (7 x 24), left or right in cells of 6 x 7 (6 x 28).
canvas arrowGlyph(char side) {
  const bool upright = side == 'u' || side == 'd';
  const int cw = upright ? 7 : 6, ch = upright ? 6 : 7;
  canvas c(cw, ch * 4);
  for (int cell = 0; cell < 4; ++cell) {
    const double top = cell * ch;
    for (int k = 0; k < 4; ++k) {
      // Line k of the triangle from its tip, k pixels either side of the middle.
      const double at = 1 + (side == 'u' || side == 'l' ? k : 3 - k);
      if (upright)
        c.fill(rect(3 - k, top + at, 2 * k + 1, 1), kArrowLooks[cell].mark);
      else
        c.fill(rect(at, top + 3 - k, 1, 2 * k + 1), kArrowLooks[cell].mark);
    }
  }
  return c;
}

// Twelve 32-pixel frames: a ring of twelve dots whose bright dot goes round.
canvas progressStrip() {
  canvas c(384, 32);
  for (int f = 0; f < 12; ++f)
    for (int d = 0; d < 12; ++d) {
      double angle = d * M_PI / 6 - M_PI / 2;
      int age = (f - d + 12) % 12;
      rgba colour = mix(kBlue, rgb(200, 210, 230), std::fmin(1, age / 6.0));
      c.fill(circle(f * 32 + 16 + 11 * std::cos(angle), 16 + 11 * std::sin(angle), age == 0 ? 3.4 : 2.6), colour);
    }
  return c;
}

canvas warningSign(int n) {
  canvas c(n, n);
  double s = n / 60.0;
  c.fill(polygon({{30 * s, 4 * s}, {57 * s, 54 * s}, {3 * s, 54 * s}}), kDark);
  c.fill(polygon({{30 * s, 9 * s}, {52 * s, 51 * s}, {8 * s, 51 * s}}), kAmber);
  c.fill(segment(30 * s, 22 * s, 30 * s, 36 * s, 6 * s), kDark);
  c.fill(circle(30 * s, 44 * s, 3.2 * s), kDark);
  return c;
}

canvas stopSign(int n) {
  canvas c(n, n);
  double r = n / 2.0, k = r * 0.41;
  c.fill(polygon({{r - k, 0}, {r + k, 0}, {n, r - k}, {n, r + k}, {r + k, n}, {r - k, n}, {0, r + k}, {0, r - k}}),
         kRed);
  c.fill(segment(n * 0.25, r, n * 0.75, r, n * 0.16), kWhite);
  return c;
}

canvas messageIcon(char kind) {
  if (kind == 'w') return warningSign(60);
  canvas c(60, 60);
  rgba back = kind == 'e' ? kRed : kBlue;
  c.fill(circle(30, 30, 27), [back](double, double y) { return mix(mix(back, kWhite, 0.4), back, y / 60); });
  c.fill(ring(30, 30, 27, 2), kDark);
  if (kind == 'e') {
    c.fill(segment(20, 20, 40, 40, 6), kWhite);
    c.fill(segment(40, 20, 20, 40, 6), kWhite);
  } else if (kind == 'i') {
    c.fill(circle(30, 17, 4), kWhite);
    c.fill(segment(30, 27, 30, 45, 7), kWhite);
  } else {
    // The hook: the upper half of a ring and its lower right quarter.
    shape arc = ring(30, 23, 10, 5.5);
    c.fill([arc](double x, double y) { return arc(x, y) && (y < 23 || x > 30); }, kWhite);
    c.fill(segment(30, 33, 30, 38, 5.5), kWhite);
    c.fill(circle(30, 46, 3.4), kWhite);
  }
  return c;
}

// The glyph a command's icon carries over its disk bar, drawn in a 32-unit square scaled to n.
enum class mark { none, arrow_right, arrows_out, plus, cross, letter, check, broom, lines, eye, eye_off, star,
                  back, forward, tick_all, gear, swap };

void drawMark(canvas& c, mark m, double s) {
  auto seg = [&](double x0, double y0, double x1, double y1, double t, rgba col) {
    c.fill(segment(x0 * s, y0 * s, x1 * s, y1 * s, t * s), col);
  };
  // An arrow head with its tip at (x, y) and its arms toward the side `from` (-1 left, 1 right).
  auto head = [&](double x, double y, double from, double size, double t, rgba col) {
    seg(x, y, x + from * size, y - size, t, col);
    seg(x, y, x + from * size, y + size, t, col);
  };
  switch (m) {
    case mark::none: break;
    case mark::arrow_right:
      seg(6, 8, 24, 8, 3.5, kDark);
      head(24, 8, -1, 5.5, 3.5, kDark);
      break;
    case mark::arrows_out:
      seg(4, 8, 28, 8, 3, kDark);
      head(4, 8, 1, 5, 3, kDark);
      head(28, 8, -1, 5, 3, kDark);
      break;
    case mark::plus:
      seg(16, 2, 16, 16, 4, rgb(30, 140, 40));
      seg(9, 9, 23, 9, 4, rgb(30, 140, 40));
      break;
    case mark::cross:
      seg(9, 2, 23, 15, 4, kRed);
      seg(23, 2, 9, 15, 4, kRed);
      break;
    case mark::letter:
      seg(8, 15, 14, 2, 3, kDark);
      seg(14, 2, 20, 15, 3, kDark);
      seg(10, 10, 18, 10, 3, kDark);
      break;
    case mark::check:
      seg(8, 9, 14, 15, 4, rgb(30, 140, 40));
      seg(14, 15, 25, 2, 4, rgb(30, 140, 40));
      break;
    case mark::broom:
      seg(22, 2, 12, 12, 3, rgb(140, 90, 40));
      c.fill(polygon({{6 * s, 12 * s}, {14 * s, 10 * s}, {16 * s, 17 * s}, {4 * s, 17 * s}}), kAmber);
      break;
    case mark::lines:
      for (int i = 0; i < 3; ++i) seg(6, 3 + i * 5, 26, 3 + i * 5, 2.5, kDark);
      break;
    case mark::eye:
      c.fill(polygon({{4 * s, 9 * s}, {16 * s, 2 * s}, {28 * s, 9 * s}, {16 * s, 16 * s}}), kWhite);
      c.fill(circle(16 * s, 9 * s, 4 * s), kDark);
      break;
    case mark::eye_off:
      c.fill(polygon({{4 * s, 9 * s}, {16 * s, 2 * s}, {28 * s, 9 * s}, {16 * s, 16 * s}}), kWhite);
      c.fill(circle(16 * s, 9 * s, 4 * s), kDark);
      seg(5, 16, 27, 2, 3, kRed);
      break;
    case mark::star:
      c.fill(polygon({{16 * s, 1 * s}, {19 * s, 7 * s}, {26 * s, 7 * s}, {20 * s, 11 * s}, {23 * s, 17 * s},
                      {16 * s, 13 * s}, {9 * s, 17 * s}, {12 * s, 11 * s}, {6 * s, 7 * s}, {13 * s, 7 * s}}),
             kAmber);
      break;
    case mark::back:
      seg(8, 9, 26, 9, 4, kBlue);
      head(8, 9, 1, 6, 4, kBlue);
      break;
    case mark::forward:
      seg(6, 9, 24, 9, 4, kBlue);
      head(24, 9, -1, 6, 4, kBlue);
      break;
    case mark::tick_all:
      seg(4, 9, 10, 15, 4, rgb(30, 140, 40));
      seg(10, 15, 18, 2, 4, rgb(30, 140, 40));
      seg(16, 11, 20, 15, 4, rgb(30, 140, 40));
      seg(20, 15, 28, 2, 4, rgb(30, 140, 40));
      break;
    case mark::gear:
      c.fill(ring(16 * s, 9 * s, 7 * s, 3 * s), kDark);
      for (int i = 0; i < 6; ++i) {
        double a = i * M_PI / 3;
        seg(16 + 6 * std::cos(a), 9 + 6 * std::sin(a), 16 + 9 * std::cos(a), 9 + 9 * std::sin(a), 3, kDark);
      }
      break;
    case mark::swap:
      seg(6, 5, 24, 5, 3, kDark);
      seg(24, 5, 20, 1, 3, kDark);
      seg(8, 13, 26, 13, 3, kDark);
      seg(8, 13, 12, 17, 3, kDark);
      break;
  }
}

// A command's icon: the glyph above a small disk bar coloured for the command.
canvas commandIcon(int n, mark m, rgba part, bool with_disk) {
  canvas c(n, n);
  double s = n / 32.0;
  if (with_disk) {
    c.fill(rounded(1 * s, 19 * s, 30 * s, 12 * s, 2.5 * s), kDark);
    c.fill(rect(3 * s, 21 * s, 14 * s, 8 * s), part);
    c.fill(rect(18 * s, 21 * s, 11 * s, 8 * s), kFree);
  }
  drawMark(c, m, s);
  return c;
}

// The browser's item icons, drawn in a 32-unit square scaled to n: the computer, a disk, and a
// partition block whose variants say what it is: a star for active, greyed with a dashed edge for
// hidden, green for logical and other volumes, only an edge for free space, brackets round two
// small blocks for the extended partition.
enum class item { computer, disk, disk_never_written, primary, primary_active, primary_hidden, partition, partition_hidden, unallocated,
                  extended };

// The ring between two rounded rectangles t apart.
shape frame(double x, double y, double w, double h, double r, double t) {
  shape outer = rounded(x, y, w, h, r), inner = rounded(x + t, y + t, w - 2 * t, h - 2 * t, std::fmax(0, r - t));
  return [=](double px, double py) { return outer(px, py) && !inner(px, py); };
}
// Every other stretch of `dash` along the diagonal.
shape dashed(shape s, double dash) {
  return [=](double px, double py) { return s(px, py) && static_cast<int>(std::floor((px + py) / dash)) % 2 == 0; };
}

canvas itemIcon(int n, item kind) {
  canvas c(n, n);
  double s = n / 32.0;
  auto box = [&](double x, double y, double w, double h, rgba colour, bool hidden) {
    const rgba face = hidden ? mix(colour, kFree, 0.7) : colour;
    c.fill(rounded(x * s, y * s, w * s, h * s, 2.5 * s),
           [&](double, double py) { return mix(face, kWhite, 0.35 * (1 - (py - y * s) / (h * s))); });
    shape edge = frame(x * s, y * s, w * s, h * s, 2.5 * s, std::fmax(1, 1.5 * s));
    c.fill(hidden ? dashed(edge, 3 * s) : edge, hidden ? rgb(110, 110, 110) : kDark);
  };
  switch (kind) {
    case item::computer:
      c.fill(rounded(3 * s, 3 * s, 26 * s, 19 * s, 2 * s), kDark);
      c.fill(rect(5.5 * s, 5.5 * s, 21 * s, 14 * s), [&](double, double y) { return vertical(y, n, kBlue, kWhite); });
      c.fill(rect(13 * s, 22 * s, 6 * s, 4 * s), kDark);
      c.fill(rounded(7 * s, 26 * s, 18 * s, 3.5 * s, 1.5 * s), kDark);
      break;
    case item::disk:
    case item::disk_never_written:
      c.fill(rounded(2 * s, 8 * s, 28 * s, 17 * s, 3 * s), [&](double, double y) {
        return mix(rgb(170, 175, 185), rgb(90, 95, 110), (y - 8 * s) / (17 * s));
      });
      c.fill(frame(2 * s, 8 * s, 28 * s, 17 * s, 3 * s, std::fmax(1, 1.2 * s)), kDark);
      c.fill(rect(5 * s, 12 * s, 10 * s, 6 * s), kPrimary);
      c.fill(rect(15 * s, 12 * s, 7 * s, 6 * s), kLogical);
      c.fill(rect(22 * s, 12 * s, 5 * s, 6 * s), kFree);
      c.fill(circle(25 * s, 21.5 * s, 1.6 * s), rgb(60, 200, 70));
      if (kind == item::disk_never_written) {
        // A padlock over the lower right corner: shown, never written.
        c.fill(ring(24 * s, 20 * s, 4.2 * s, std::fmax(1.2, 1.8 * s)), kDark);
        c.fill(rounded(17.5 * s, 20 * s, 13 * s, 11 * s, 1.5 * s), kDark);
        c.fill(rounded(18.8 * s, 21.3 * s, 10.4 * s, 8.4 * s, 1 * s), kAmber);
        c.fill(circle(24 * s, 25 * s, 1.4 * s), kDark);
      }
      break;
    case item::primary:
    case item::primary_active:
    case item::primary_hidden:
      box(3, 6, 26, 20, kPrimary, kind == item::primary_hidden);
      if (kind == item::primary_active) {
        c.fill(circle(24 * s, 9 * s, 7 * s), kDark);
        c.fill(polygon({{24 * s, 3 * s}, {25.8 * s, 7 * s}, {30 * s, 7.3 * s}, {26.8 * s, 10 * s}, {27.8 * s, 14 * s},
                        {24 * s, 11.8 * s}, {20.2 * s, 14 * s}, {21.2 * s, 10 * s}, {18 * s, 7.3 * s},
                        {22.2 * s, 7 * s}}),
               kAmber);
      }
      break;
    case item::partition:
    case item::partition_hidden:
      box(3, 6, 26, 20, kLogical, kind == item::partition_hidden);
      break;
    case item::unallocated:
      c.fill(dashed(frame(3 * s, 6 * s, 26 * s, 20 * s, 2.5 * s, std::fmax(1, 2 * s)), 4 * s), rgb(110, 110, 110));
      break;
    case item::extended:
      for (double x : {3.0, 27.0}) {
        const double inward = x < 16 ? 1 : -1;
        c.fill(segment(x * s, 5 * s, x * s, 27 * s, 2.5 * s), kDark);
        c.fill(segment(x * s, 5 * s, (x + inward * 3) * s, 5 * s, 2.5 * s), kDark);
        c.fill(segment(x * s, 27 * s, (x + inward * 3) * s, 27 * s, 2.5 * s), kDark);
      }
      box(7, 9, 8, 14, kLogical, false);
      box(17, 9, 8, 14, kLogical, false);
      break;
  }
  c.seeThroughBlack();
  return c;
}

// The status bar's background, 68 x 15, framed or stretched over the whole bar: a dark line and a
// white one along the top, then a lighter upper band over a darker lower one, as the header and
// the task panels shade; the step between the bands lies between rows 7 and 8, so a framed bar
// and a stretched one differ by a row of the lower band.
canvas statusBarBackground() {
  canvas c(68, 15);
  c.fill(rect(0, 0, 68, 1), rgb(172, 168, 153));
  c.fill(rect(0, 1, 68, 1), kWhite);
  c.fill(rect(0, 2, 68, 6), [](double, double py) { return vertical(py - 2, 6, rgb(252, 252, 248), rgb(244, 242, 233)); });
  c.fill(rect(0, 8, 68, 6), [](double, double py) { return vertical(py - 8, 6, rgb(229, 226, 210), rgb(220, 216, 198)); });
  c.fill(rect(0, 14, 68, 1), rgb(208, 204, 186));
  return c;
}

// The pie chart's overlay, drawn over the finished pie: the pie's top face is the ellipse at
// (10, 0), 121 by 53, and its rim hangs 9.5 pixels below the face's front edge. A gloss lights the
// top face from the upper left, a lighter lip marks the face's front edge, the rim darkens toward
// its ends as a cylinder's side does, and a soft shadow falls on the ground below and right of the
// pie. Everything else is see-through, so the slices show in their own colours.
canvas pieOverlay() {
  canvas c(141, 78);
  constexpr double cx = 70.5, cy = 26.5, rx = 60.5, ry = 26.5, depth = 9.5;
  // Half the face's height at x (negative outside the face's width).
  auto half = [=](double x) {
    const double u = (x - cx) / rx;
    return u * u < 1 ? ry * std::sqrt(1 - u * u) : -1.0;
  };
  auto face = [=](double x, double y) { return half(x) >= 0 && std::fabs(y - cy) <= half(x); };
  auto rim = [=](double x, double y) { return half(x) >= 0 && y > cy + half(x) && y <= cy + half(x) + depth; };
  auto clamp01 = [](double v) { return std::fmin(1, std::fmax(0, v)); };
  c.fill([=](double x, double y) { return !face(x, y) && !rim(x, y); },
         [=](double x, double y) {
           const double u = (x - cx - 3) / (rx + 3), v = (y - cy - 12) / (ry + 6);
           // Full strength well inside, fading over the outer part.
           const double s = std::fmin(1, 1.6 * clamp01(1 - std::sqrt(u * u + v * v)));
           return rgba{0, 0, 0, 0.3 * s * std::sqrt(s)};
         });
  // The program draws the rim without smoothing, and where its lowest row falls differs by a pixel
  // between the toolkits' arc drawing: each pixel is shaded whole by where its centre lies, and the
  // rim's shade goes on below its edge, fading over a few pixels. A rim pixel there is shaded much
  // as its neighbours (no light seam along the edge), and the ground gets a shadow where the pie
  // stands on it.
  for (int y = 0; y < c.height(); ++y)
    for (int x = 0; x < c.width(); ++x) {
      const double px = x + 0.5, py = y + 0.5, edge = cy + half(px);
      if (half(px) < 0 || py <= edge) continue;
      const double t = (px - (cx - 0.3 * rx)) / (1.3 * rx), down = std::fmin(1, (py - edge) / depth);
      const double shade = clamp01(0.2 + 0.35 * t * t + 0.1 * down), below = py - edge - depth;
      c.blend(x, y, rgba{0, 0, 0, below <= 0 ? shade : shade * std::exp(-below / 2)}, 1);
    }
  c.fill([=](double x, double y) { return face(x, y) && y > cy && !face(x, y + 1.25); }, rgb(255, 255, 255, 0.35));
  c.fill(face, [=](double x, double y) {
    const double u = (x - (cx - 0.3 * rx)) / (0.8 * rx), v = (y - (cy - 0.4 * ry)) / (0.75 * ry);
    const double d = clamp01(1 - std::sqrt(u * u + v * v));
    return rgba{1, 1, 1, 0.5 * d * d};
  });
  return c;
}

struct command_icon {
  const char* name;
  mark m;
  rgba part;
  bool disk;
};

// The dialogs' framed push buttons: five rows of 20 x 23 (at rest, under the pointer, pressed,
// disabled, focused or default), rounded faces in the arrow buttons' colours; the focused or
// default row rings the resting face in blue inside its outline. The program frames a row to the
// button's size, keeping its corners and repeating its middle row and column, so the shading lies
// in the top and bottom eleven rows; the corners outside the rounding are see-through.
canvas framedButtonStrip() {
  const int w = 20, h = 23;
  canvas c(w, h * 5);
  for (int r = 0; r < 5; ++r) {
    const arrow_look& l = kArrowLooks[r == 4 ? 0 : r];
    const double top = r * h;
    auto face = [&](double, double py) { return vertical(py - top, h, l.top, l.bottom); };
    c.fill(rounded(0, top, w, h, 3), l.outline);
    if (r == 4) {
      c.fill(rounded(1, top + 1, w - 2, h - 2, 2), [&](double, double py) {
        return vertical(py - top, h, rgb(170, 200, 250), kBlue);
      });
      c.fill(rounded(3, top + 3, w - 6, h - 6, 1), face);
    } else {
      c.fill(rounded(1, top + 1, w - 2, h - 2, 2), face);
    }
  }
  return c;
}

}  // namespace

// ---- the tool dock: its background and the tool-bar tabs' faces and grip dot.

// The dock's background, 320 x 13, opaque: a white line along the top, a soft fall from light to
// the bars' beige, and a darker line along the bottom. Stretched, its top seven and bottom five rows
// keep their shading and the middle takes the seventh row's colour.
canvas dockBackground() {
  canvas c(320, 13);
  c.fill(rect(0, 0, 320, 13), [](double, double py) { return vertical(py - 1, 11, rgb(250, 249, 244), rgb(226, 222, 205)); });
  c.fill(rect(0, 0, 320, 1), kWhite);
  c.fill(rect(0, 12, 320, 1), rgb(196, 193, 176));
  return c;
}

// A tab's face in four state cells (normal, under the pointer, pressed, disabled): a rounded pill
// with a light edge, upright for an open tab (9 x 23 cells) or lying for a folded one (23 x 9).
canvas toolbarTabFace(bool folded) {
  const int cw = folded ? 23 : 9, ch = folded ? 9 : 23;
  canvas c(cw, ch * 4);
  const rgba back = rgb(236, 233, 216);
  struct look {
    rgba light, dark, outline;
  } looks[4] = {
      {rgb(252, 251, 247), rgb(222, 219, 202), rgb(196, 193, 176)},
      {rgb(255, 255, 255), rgb(212, 224, 246), rgb(118, 150, 214)},
      {rgb(200, 212, 236), rgb(232, 237, 247), rgb(84, 112, 170)},
      {rgb(242, 241, 236), rgb(236, 234, 226), rgb(214, 212, 202)},
  };
  for (int cell = 0; cell < 4; ++cell) {
    const double top = cell * ch;
    const look& l = looks[cell];
    roundedCell(c, top, cw, ch, back, l.outline, 2.5, 1.5, [&](double px, double py) {
      return folded ? vertical(py - top, ch, l.light, l.dark) : vertical(px, cw, l.light, l.dark);
    });
  }
  return c;
}

// One grip dot, 3 x 3: a dark square of 2 with a white one behind it, one pixel down and right.
canvas toolbarTabDot() {
  canvas c(3, 3);
  c.fill(rect(1, 1, 2, 2), kWhite);
  c.fill(rect(0, 0, 2, 2), rgb(120, 118, 104));
  return c;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: imagegen OUTDIR\n");
    return 2;
  }
  std::string dir = argv[1];
  bool ok = true;
  auto save = [&](const canvas& c, const std::string& name) {
    if (!c.save(dir + "/" + name)) {
      std::fprintf(stderr, "imagegen: cannot write %s/%s\n", dir.c_str(), name.c_str());
      ok = false;
    }
  };
  save(splash(), "splash.png");
  save(banner(), "banner.png");
  save(logo(), "kestrin.png");
  save(passwordBanner(), "password_banner.png");
  save(progressStrip(), "progress_strip.png");
  save(comboStrip(24), "combo_button_main.png");
  save(comboStrip(11), "combo_button_arrow.png");
  // The themed face of the plain tool-bar buttons: the split buttons' look, 20 wide.
  save(comboStrip(20), "toolbar_button.png");
  save(framedButtonStrip(), "button_framed.png");
  save(groupHeader(), "group_header.png");
  save(groupChevrons(true), "group_chevrons_closed.png");
  save(groupChevrons(false), "group_chevrons_open.png");
  save(groupBody(), "group_body.png");
  // The image theme's table, entries 0 to 33 (17 has no picture).
  for (int n : {0}) save(themePanel(11, 62), "theme_" + std::to_string(n) + ".png");
  for (int n : {1, 2}) save(themePanel(66, 58), "theme_" + std::to_string(n) + ".png");
  for (int n : {3, 4, 5, 6}) save(themePanel(21, 168), "theme_" + std::to_string(n) + ".png");
  save(themeChecks(true, 8), "theme_7.png");
  save(themeChecks(false, 12), "theme_8.png");
  save(themeArrows(), "theme_9.png");
  save(themeButtons(17, 17, 16, 3, false), "theme_10.png");
  save(themeTrack(true), "theme_11.png");
  save(themeTrack(false), "theme_12.png");
  save(themeButtons(15, 22, 4, 3, true), "theme_13.png");
  save(themeButtons(22, 15, 4, 3, false), "theme_14.png");
  save(themeGrip(true), "theme_15.png");
  save(themeGrip(false), "theme_16.png");
  {
    canvas chunk(10, 12);
    chunk.fill(rect(1, 0, 8, 12), [](double, double py) { return vertical(py, 12, rgb(170, 230, 170), rgb(40, 160, 40)); });
    save(chunk, "theme_18.png");
    canvas trough(9, 19);
    trough.fill(rounded(0, 0, 9, 19, 3), rgb(104, 104, 104));
    trough.fill(rounded(1, 1, 7, 17, 2), rgb(255, 255, 255));
    save(trough, "theme_19.png");
  }
  {
    canvas items(18, 90);
    const rgba faces[5] = {rgb(235, 234, 219), rgb(250, 250, 247), rgb(222, 223, 216), rgb(235, 234, 219),
                           rgb(240, 240, 236)};
    for (int cell = 0; cell < 5; ++cell) {
      const double top = cell * 18;
      items.fill(rect(0, top, 18, 18), faces[cell]);
      items.fill(rect(0, top + 15, 18, 3), cell == 1 ? rgb(249, 177, 25) : rgb(214, 210, 194));
      items.fill(rect(16, top + 3, 1, 11), rgb(199, 197, 178));
      items.fill(rect(17, top + 3, 1, 11), kWhite);
    }
    save(items, "theme_20.png");
    canvas filler(4, 17);
    filler.fill(rect(0, 0, 4, 17), rgb(235, 234, 219));
    filler.fill(rect(0, 14, 4, 3), rgb(214, 210, 194));
    save(filler, "theme_21.png");
  }
  save(themePanel(66, 38), "theme_22.png");
  for (int n : {23, 24, 25}) save(themePanel(13, 104), "theme_" + std::to_string(n) + ".png");
  save(themeDragCorner(), "theme_26.png");
  save(themeButtons(15, 16, 4, 2, false), "theme_27.png");
  save(themePanel(22, 20), "theme_28.png");
  {
    canvas track(7, 7);
    track.fill(rect(0, 0, 7, 7), rgb(157, 156, 153));
    track.fill(rect(1, 1, 5, 5), rgb(236, 235, 230));
    save(track, "theme_29.png");
  }
  for (int n : {30, 31}) save(themePanel(21, 55), "theme_" + std::to_string(n) + ".png");
  save(themeSliderHead(true), "theme_32.png");
  save(themeSliderHead(false), "theme_33.png");
  // The arrow buttons' own pictures (their glyph set is the theme's entry 9).
  for (char side : {'u', 'd', 'l', 'r'}) {
    const std::string name = side == 'u' ? "up" : side == 'd' ? "down" : side == 'l' ? "left" : "right";
    save(arrowFace(side), "arrow_face_" + name + ".png");
    save(arrowGlyph(side), "arrow_glyph_" + name + ".png");
  }
  save(toolbarArrowFace('l'), "arrow_toolbar_left.png");
  save(toolbarArrowFace('r'), "arrow_toolbar_right.png");
  save(warningSign(16), "attention.png");
  save(stopSign(16), "stop.png");
  save(messageIcon('e'), "message_error.png");
  save(messageIcon('i'), "message_information.png");
  save(messageIcon('q'), "message_question.png");
  save(messageIcon('w'), "message_warning.png");

  const command_icon commands[] = {
      {"operation_copy", mark::plus, kPrimary, true},         {"operation_move", mark::arrow_right, kPrimary, true},
      {"operation_resize", mark::arrows_out, kPrimary, true}, {"operation_label", mark::letter, kPrimary, true},
      {"operation_format", mark::lines, kPrimary, true},      {"operation_delete", mark::cross, kPrimary, true},
      {"operation_create", mark::plus, kFree, true},          {"operation_clear", mark::broom, kFree, true},
      {"operation_clear_disk", mark::broom, kLogical, true},  {"operation_check", mark::check, kPrimary, true},
      {"operation_defrag", mark::lines, kLogical, true},      {"operation_show_properties", mark::gear, kPrimary, true},
      {"operation_letter", mark::letter, kLogical, true},     {"operation_convert", mark::swap, kPrimary, true},
      {"operation_hide", mark::eye_off, kPrimary, true},      {"operation_unhide", mark::eye, kPrimary, true},
      {"operation_set_active", mark::star, kPrimary, true},   {"operation_resize_root", mark::arrows_out, kLogical, true},
      {"operation_cluster_size", mark::gear, kLogical, true}, {"operation_change_INODE", mark::gear, kFree, true},
      {"operation_type", mark::swap, kLogical, true},         {"undo", mark::back, kPrimary, false},
      {"redo", mark::forward, kPrimary, false},               {"commit", mark::tick_all, kPrimary, true},
      {"wizard_create", mark::star, kFree, true},             {"wizard_resize", mark::arrows_out, kFree, true},
      {"wizard_copy", mark::star, kLogical, true},
  };
  for (const command_icon& ci : commands)
    for (int n : {16, 24, 32}) save(commandIcon(n, ci.m, ci.part, ci.disk), "icon_" + std::string(ci.name) + "_" +
                                                                                std::to_string(n) + ".png");
  save(commandIcon(24, mark::star, kPrimary, true), "icon_mode_auto_24.png");
  save(commandIcon(24, mark::gear, kPrimary, true), "icon_mode_manual_24.png");
  save(commandIcon(16, mark::forward, kPrimary, false), "kestrin_link_16.png");
  const std::pair<const char*, item> items[] = {
      {"computer", item::computer},
      {"disk", item::disk},
      {"disk_never_written", item::disk_never_written},
      {"primary", item::primary},
      {"primary_active", item::primary_active},
      {"primary_hidden", item::primary_hidden},
      {"partition", item::partition},
      {"partition_hidden", item::partition_hidden},
      {"unallocated", item::unallocated},
      {"extended", item::extended},
  };
  for (auto [name, kind] : items)
    for (int n : {16, 32, 48}) save(itemIcon(n, kind), "item_" + std::string(name) + "_" + std::to_string(n) + ".png");
  save(statusBarBackground(), "status_bar.png");
  save(pieOverlay(), "pie_overlay.png");
  save(dockBackground(), "dock_background.png");
  save(toolbarTabFace(false), "toolbar_tab_open.png");
  save(toolbarTabFace(true), "toolbar_tab_folded.png");
  save(toolbarTabDot(), "toolbar_tab_dot.png");
  return ok ? 0 : 1;
}
