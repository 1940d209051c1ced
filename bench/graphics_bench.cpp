// Drawing speed on memory surfaces of 1920 x 1080, each figure against a plain piece of code
// doing the same work on the same bytes in the same process, the rounds alternating which goes
// first: a solid fill at 32 and at 16 bits against memset of the surface's bytes, an image copy
// at 32 bits against memcpy, and 10,000 glyphs of the font container drawn over the pixels
// against a plain loop that blends the same glyphs' coverage into the same places.
// Usage: graphics_bench [rounds] — median and spread of each, then the bandwidth ratios
// (peer time / ours; the goal is at least 0.5 for fills and copies).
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

#include "bench/whole_process.h"
#include "framebuffer/graphics/context.h"
#include "framebuffer/graphics/font.h"
#include "framebuffer/graphics/image.h"
#include "framebuffer/graphics/screen.h"

using namespace tabulon::bench;

namespace {

constexpr int32_t kW = 1920, kH = 1080;
constexpr const char* kInProcess = "in-process, same bytes";

struct Row {
  std::string what;
  double ratio;  // our time / the plain code's time (medians)
};

bool ReadBuiltFontFile(const char*, std::vector<uint8_t>& bytes) {
  std::ifstream in(TABULON_KGF_FILE, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), {});
  return true;
}

// Runs both sides in alternating rounds and prints them; answers the time ratio.
template <class Ours, class Peer>
double Compare(const std::string& what, const char* peer_name, int rounds, Ours ours_work, Peer peer_work) {
  Side ours{"tabulon", nullptr, [&] { return TimeInProcess([&] { ours_work(); return true; }); }, {}, 0};
  Side peer{peer_name, nullptr, [&] { return TimeInProcess([&] { peer_work(); return true; }); }, {}, 0};
  Alternate(rounds, ours, peer);
  return PrintComparison(what.c_str(), ours, peer, kInProcess);
}

// The same glyphs blended into 32-bit pixels the plain way, one pixel at a time: a set bit of a
// one-bit glyph takes the colour, a coverage byte mixes the colour into the pixel in proportion.
void PlainGlyphs(GrImage& img, const GrFont& font, const std::vector<uint16_t>& line, uint32_t colour) {
  for (int32_t row = 0; row < 100; ++row) {
    int32_t px = 2;
    const int32_t base = 12 + row * 10;
    for (uint16_t u : line) {
      GrGlyphInfo g;
      if (!GrGetGlyphInfo(font, u, g)) continue;
      const int32_t x0 = px + g.xBearing, y0 = base - g.top;
      px += static_cast<int32_t>(g.advance);
      if (!g.bits) continue;
      for (uint32_t y = 0; y < g.height; ++y) {
        const int32_t yy = y0 + static_cast<int32_t>(y);
        if (yy < 0 || yy >= kH) continue;
        auto* dst = reinterpret_cast<uint32_t*>(img.pixels + size_t(yy) * kW * 4);
        for (uint32_t x = 0; x < g.width; ++x) {
          const int32_t xx = x0 + static_cast<int32_t>(x);
          if (xx < 0 || xx >= kW) continue;
          const size_t i = size_t(y) * g.width + x;
          if (g.bitmapKind == 1) {
            if (g.bits[i / 8] >> (i % 8) & 1) dst[xx] = colour;
            continue;
          }
          const uint32_t a = g.bits[i], d = dst[xx];
          uint32_t out = 0;
          for (int shift = 0; shift < 24; shift += 8) {
            const uint32_t f = colour >> shift & 0xFF, b = d >> shift & 0xFF;
            out |= ((f * a + b * (255 - a) + 127) / 255) << shift;
          }
          dst[xx] = out;
        }
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = std::max(5, argc > 1 ? std::atoi(argv[1]) : 21);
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
    const size_t n = size_t{kW} * kH * bytes;
    uint32_t colour = 0x123456;
    const std::string what = bytes == 4 ? "fill 1920x1080, 32 bits" : "fill 1920x1080, 16 bits";
    rows.push_back({what, Compare(
                              what, "memset", rounds,
                              [&] {
                                c->SetForeground(colour++);
                                c->FillRegion(all);
                              },
                              [&] { std::memset(img.pixels, static_cast<int>(colour++), n); })});
    sink = sink + img.pixels[n / 2];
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
    const size_t n = size_t{kW} * kH * 4;
    const std::string what = "blit image 1920x1080, 32 bits";
    rows.push_back({what, Compare(
                              what, "memcpy", rounds, [&] { c->DrawImage({0, 0, kW, kH}, src, 0, 0); },
                              [&] { std::memcpy(dst.pixels, src.pixels, n); })});
    sink = sink + dst.pixels[n / 3];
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
    const uint32_t colour = 0x204080;
    c->SetForeground(colour);
    // 10,000 glyphs: 100 lines of 100 characters, transparent (coverage blended over the pixels).
    std::vector<uint16_t> line(100);
    for (size_t i = 0; i < line.size(); ++i) line[i] = static_cast<uint16_t>('!' + (i * 7) % 90);
    const std::string what = "10,000 glyphs, 32 bits";
    rows.push_back({what, Compare(
                              what, "plain blend", rounds,
                              [&] {
                                for (int32_t y = 0; y < 100; ++y)
                                  c->DrawText16(2, 12 + y * 10, line.data(), 100, font, 1);
                              },
                              [&] { PlainGlyphs(img, font, line, colour); })});
    sink = sink + img.pixels[size_t{kW} * 4 * 50];
    c.reset();
    img.Free();
  }

  std::printf("\nbandwidth ratio (the plain code's time / ours; goal at least 0.5 for fills and copies):\n");
  for (const Row& r : rows) std::printf("  %-32s %.2f\n", r.what.c_str(), r.ratio > 0 ? 1 / r.ratio : 0);
  return sink == 255 ? 2 : 0;
}
