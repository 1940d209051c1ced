// Drawing speed on memory surfaces of 1920 x 1080, each figure against memset or memcpy of the
// same bytes in the same run: a solid fill at 32 and at 16 bits (memset), an image copy at 32
// bits (memcpy), and 10,000 glyphs of the font container (memset of the glyph cells' bytes).
// Usage: graphics_bench [rounds] — prints the figures and, last, the bandwidth ratios
// (ours / memset or memcpy; the goal is at least 0.5 for fills and copies).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bench/best_time.h"
#include "linux/graphics/context.h"
#include "linux/graphics/font.h"
#include "linux/graphics/image.h"
#include "linux/graphics/screen.h"

namespace {

constexpr int32_t kW = 1920, kH = 1080;

using tabulon::bench::Best;

struct Row {
  const char* what;
  double ours, peer;
  double bytes;
};

bool ReadBuiltFontFile(const char*, std::vector<uint8_t>& bytes) {
  std::ifstream in(TABULON_KGF_FILE, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), {});
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  std::vector<Row> rows;
  GrRegion all;
  all.SetRect({0, 0, kW, kH});
  volatile uint8_t sink = 0;

  for (int32_t bytes : {4, 2}) {
    grScreen = GrScreen{};
    grScreen.bytesPerPixel = bytes;
    GrImage img;
    img.Init(kW, kH, 0);
    std::unique_ptr<GrContextI> c(bytes == 4 ? GrCreateImageContext32(img) : GrCreateImageContext16(img));
    size_t n = size_t{kW} * kH * bytes;
    uint32_t colour = 0x123456;
    double ours = Best(rounds, [&] {
      c->SetForeground(colour++);
      c->FillRegion(all);
    });
    double peer = Best(rounds, [&] { std::memset(img.pixels, static_cast<int>(colour++), n); });
    sink = sink + img.pixels[n / 2];
    rows.push_back({bytes == 4 ? "fill 1920x1080, 32 bits" : "fill 1920x1080, 16 bits", ours, peer, double(n)});
    c.reset();
    img.Free();
  }

  {
    grScreen = GrScreen{};
    grScreen.bytesPerPixel = 4;
    GrImage src, dst;
    src.Init(kW, kH, 0);
    dst.Init(kW, kH, 0);
    std::memset(src.pixels, 0x5A, size_t{kW} * kH * 4);
    std::unique_ptr<GrContextI> c(GrCreateImageContext32(dst));
    size_t n = size_t{kW} * kH * 4;
    double ours = Best(rounds, [&] { c->DrawImage({0, 0, kW, kH}, src, 0, 0); });
    double peer = Best(rounds, [&] { std::memcpy(dst.pixels, src.pixels, n); });
    sink = sink + dst.pixels[n / 3];
    rows.push_back({"blit image 1920x1080, 32 bits", ours, peer, double(n)});
    c.reset();
    src.Free();
    dst.Free();
  }

  {
    grFontFileReader = ReadBuiltFontFile;
    GrInitFonts();
    GrFont font;
    GrOpenFont(font, 12, false, 400, true);
    if (!font.valid) {
      std::fprintf(stderr, "graphics_bench: no font container at %s\n", TABULON_KGF_FILE);
      return 1;
    }
    grScreen = GrScreen{};
    grScreen.bytesPerPixel = 4;
    GrImage img;
    img.Init(kW, kH, 0);
    std::unique_ptr<GrContextI> c(GrCreateImageContext32(img));
    // 10,000 glyphs: 100 lines of 100 characters, transparent (coverage blended over the pixels).
    std::vector<uint16_t> line(100);
    for (size_t i = 0; i < line.size(); ++i) line[i] = static_cast<uint16_t>('!' + (i * 7) % 90);
    double cellBytes = 0;
    for (uint16_t u : line) {
      GrGlyphInfo g;
      if (GrGetGlyphInfo(font, u, g)) cellBytes += double(g.width) * g.height * 4;
    }
    cellBytes *= 100;
    double ours = Best(rounds, [&] {
      for (int32_t y = 0; y < 100; ++y) c->DrawText16(2, 12 + y * 10, line.data(), 100, font, 1);
    });
    std::vector<uint8_t> cells(static_cast<size_t>(cellBytes));
    double peer = Best(rounds, [&] { std::memset(cells.data(), 0x33, cells.size()); });
    sink = sink + cells[cells.size() / 2];
    rows.push_back({"10,000 glyphs (cells' bytes)", ours, peer, cellBytes});
    c.reset();
    img.Free();
  }

  std::printf("%-32s %12s %12s %10s %10s\n", "", "ours ms", "libc ms", "ours GB/s", "libc GB/s");
  for (const Row& r : rows)
    std::printf("%-32s %12.3f %12.3f %10.2f %10.2f\n", r.what, r.ours * 1e3, r.peer * 1e3, r.bytes / r.ours / 1e9,
                r.bytes / r.peer / 1e9);
  std::printf("\nbandwidth ratio (ours / memset or memcpy):\n");
  for (const Row& r : rows) std::printf("  %-32s %.2f\n", r.what, r.peer / r.ours);
  return sink == 255 ? 2 : 0;
}
