#pragma once
// How pixel values are stored in memory, one struct per pixel size, and the colour models that
// turn toolkit colours (red bits 0-7, green 8-15, blue 16-23) into pixel values and back.
// Multi-byte pixels go through memcpy: framebuffer rows need not be aligned.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

static_assert(std::endian::native == std::endian::little, "pixel values are stored little-endian");

// NOT of a byte range: aligned 32-bit words after at most a byte and a halfword.
inline void GrInvertBytes(uint8_t* p, size_t n) {
  if (n >= 4) {
    if (reinterpret_cast<uintptr_t>(p) & 1) {
      *p = static_cast<uint8_t>(~*p);
      ++p, --n;
    }
    if (reinterpret_cast<uintptr_t>(p) & 2) {
      p[0] = static_cast<uint8_t>(~p[0]);
      p[1] = static_cast<uint8_t>(~p[1]);
      p += 2, n -= 2;
    }
    for (; n >= 4; p += 4, n -= 4) {
      uint32_t w;
      std::memcpy(&w, p, 4);
      w = ~w;
      std::memcpy(p, &w, 4);
    }
  }
  for (; n > 0; ++p, --n) *p = static_cast<uint8_t>(~*p);
}

struct GrSurface8 {
  using Pixel = uint8_t;
  static constexpr int kBytes = 1;
  static constexpr Pixel kOnes = 0xFF;
  static Pixel Get(const uint8_t* row, int32_t x) { return row[x]; }
  static void Put(uint8_t* row, int32_t x, Pixel p) { row[x] = p; }
  static void Fill(uint8_t* row, int32_t x, int32_t n, Pixel p) { std::memset(row + x, p, n); }
};

struct GrSurface16 {
  using Pixel = uint16_t;
  static constexpr int kBytes = 2;
  static constexpr Pixel kOnes = 0xFFFF;
  static Pixel Get(const uint8_t* row, int32_t x) {
    uint16_t v;
    std::memcpy(&v, row + 2 * x, 2);
    return v;
  }
  static void Put(uint8_t* row, int32_t x, Pixel p) { std::memcpy(row + 2 * x, &p, 2); }
  // Colours whose two bytes are equal (black, white, greys of 5-6-5) are plain memset. Others go
  // out as 8-byte words, four at a time, which the compiler turns into vector stores, after
  // halfwords up to an 8-byte boundary; a row on an odd address takes unaligned words.
  static void Fill(uint8_t* row, int32_t x, int32_t n, Pixel p) {
    if (n <= 0) return;
    uint8_t* d = row + 2 * static_cast<size_t>(x);
    size_t bytes = static_cast<size_t>(n) * 2;
    if ((p & 0xFF) == (p >> 8)) {
      std::memset(d, p & 0xFF, bytes);
      return;
    }
    for (; bytes >= 2 && (reinterpret_cast<uintptr_t>(d) & 6); d += 2, bytes -= 2) std::memcpy(d, &p, 2);
    const uint64_t q = uint64_t{p} * 0x0001000100010001ull;
    for (; bytes >= 32; d += 32, bytes -= 32) {
      std::memcpy(d, &q, 8);
      std::memcpy(d + 8, &q, 8);
      std::memcpy(d + 16, &q, 8);
      std::memcpy(d + 24, &q, 8);
    }
    for (; bytes >= 8; d += 8, bytes -= 8) std::memcpy(d, &q, 8);
    for (; bytes >= 2; d += 2, bytes -= 2) std::memcpy(d, &p, 2);
  }
};

struct GrSurface24 {
  using Pixel = uint32_t;
  static constexpr int kBytes = 3;
  static constexpr Pixel kOnes = 0xFFFFFFFF;
  static Pixel Get(const uint8_t* row, int32_t x) {
    const uint8_t* p = row + 3 * x;
    return p[0] | p[1] << 8 | uint32_t{p[2]} << 16;
  }
  // A byte and a halfword, the halfword on an even address: never a store into the next pixel.
  static void Put(uint8_t* row, int32_t x, Pixel v) {
    uint8_t* p = row + 3 * x;
    if (reinterpret_cast<uintptr_t>(p) & 1) {
      p[0] = static_cast<uint8_t>(v);
      const uint16_t gr = static_cast<uint16_t>(v >> 8);
      std::memcpy(p + 1, &gr, 2);
    } else {
      const uint16_t bg = static_cast<uint16_t>(v);
      std::memcpy(p, &bg, 2);
      p[2] = static_cast<uint8_t>(v >> 16);
    }
  }
  // The run is the repeating byte sequence blue, green, red; the body goes out as aligned words
  // that continue the sequence, so no byte outside the run is touched.
  static void Fill(uint8_t* row, int32_t x, int32_t n, Pixel v) {
    uint8_t* d = row + 3 * x;
    size_t len = size_t(n) * 3;
    uint8_t seq[3] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16)};
    size_t i = 0;
    for (; i < len && (reinterpret_cast<uintptr_t>(d + i) & 3); ++i) d[i] = seq[i % 3];
    if (len - i >= 4) {
      uint32_t words[3];  // the three phases of the sequence as words
      for (int k = 0; k < 3; ++k) {
        uint8_t b[4];
        for (int j = 0; j < 4; ++j) b[j] = seq[(i + 4 * k + j) % 3];
        std::memcpy(&words[k], b, 4);
      }
      for (int k = 0; len - i >= 4; i += 4, k = k == 2 ? 0 : k + 1) std::memcpy(d + i, &words[k], 4);
    }
    for (; i < len; ++i) d[i] = seq[i % 3];
  }
};

struct GrSurface32 {
  using Pixel = uint32_t;
  static constexpr int kBytes = 4;
  static constexpr Pixel kOnes = 0xFFFFFFFF;
  static Pixel Get(const uint8_t* row, int32_t x) {
    uint32_t v;
    std::memcpy(&v, row + 4 * x, 4);
    return v;
  }
  static void Put(uint8_t* row, int32_t x, Pixel p) { std::memcpy(row + 4 * x, &p, 4); }
  static void Fill(uint8_t* row, int32_t x, int32_t n, Pixel p) {
    uint8_t* d = row + 4 * x;
    for (int32_t i = 0; i < n; ++i) std::memcpy(d + 4 * i, &p, 4);
  }
};

inline uint32_t GrRed(uint32_t c) { return c & 0xFF; }
inline uint32_t GrGreen(uint32_t c) { return (c >> 8) & 0xFF; }
inline uint32_t GrBlue(uint32_t c) { return (c >> 16) & 0xFF; }
inline uint32_t GrRgb(uint32_t r, uint32_t g, uint32_t b) { return r | g << 8 | b << 16; }

// Colour models. kDithers: loads and blends may diffuse the error. Quantize gives the pixel
// value of channel values v and writes the colour that value shows into q. kInvertKeep: the
// bits of a pixel that inversion keeps (the 16-colour model stays within its 16 indices).
struct GrColors16 {
  using Pixel = uint16_t;
  static constexpr bool kDithers = true;
  static constexpr uint32_t kInvertKeep = 0xFFFF;
  static Pixel ToPixel(uint32_t c) {
    return static_cast<Pixel>((GrRed(c) >> 3) << 11 | (GrGreen(c) >> 2) << 5 | GrBlue(c) >> 3);
  }
  static uint32_t ToColor(uint32_t p) { return GrRgb((p >> 11 & 0x1F) << 3, ((p >> 5) & 0x3F) << 2, (p & 0x1F) << 3); }
  static Pixel Quantize(const int32_t v[3], int32_t q[3]) {
    q[0] = v[0] & 0xF8, q[1] = v[1] & 0xFC, q[2] = v[2] & 0xF8;
    return ToPixel(GrRgb(q[0], q[1], q[2]));
  }
};

struct GrColors15 {
  using Pixel = uint16_t;
  static constexpr bool kDithers = true;
  static constexpr uint32_t kInvertKeep = 0xFFFF;
  static Pixel ToPixel(uint32_t c) {
    return static_cast<Pixel>((GrRed(c) >> 3) << 10 | (GrGreen(c) >> 3) << 5 | GrBlue(c) >> 3);
  }
  static uint32_t ToColor(uint32_t p) {
    return GrRgb(((p >> 10) & 0x1F) << 3, ((p >> 5) & 0x1F) << 3, (p & 0x1F) << 3);
  }
  static Pixel Quantize(const int32_t v[3], int32_t q[3]) {
    q[0] = v[0] & 0xF8, q[1] = v[1] & 0xF8, q[2] = v[2] & 0xF8;
    return ToPixel(GrRgb(q[0], q[1], q[2]));
  }
};

struct GrColors24 {
  using Pixel = uint32_t;
  static constexpr bool kDithers = false;
  static constexpr uint32_t kInvertKeep = 0xFFFFFFFF;
  static Pixel ToPixel(uint32_t c) { return (c & 0xFF) << 16 | (c & 0xFF00) | ((c >> 16) & 0xFF); }
  static uint32_t ToColor(uint32_t p) { return ((p >> 16) & 0xFF) | (p & 0xFF00) | (p & 0xFF) << 16; }
  static Pixel Quantize(const int32_t v[3], int32_t q[3]) {
    for (int c = 0; c < 3; ++c) q[c] = v[c];
    return ToPixel(GrRgb(v[0], v[1], v[2]));
  }
};

// Alpha images: the pixel value is the toolkit colour word itself, top byte included.
struct GrColorsRGB {
  using Pixel = uint32_t;
  static constexpr bool kDithers = false;
  static constexpr uint32_t kInvertKeep = 0xFFFFFFFF;
  static Pixel ToPixel(uint32_t c) { return c; }
  static uint32_t ToColor(uint32_t p) { return p; }
  static Pixel Quantize(const int32_t v[3], int32_t q[3]) {
    for (int c = 0; c < 3; ++c) q[c] = v[c];
    return GrRgb(v[0], v[1], v[2]);
  }
};

// 8-bit palette: black 0, a 6x6x6 cube at 20..235, white 255.
struct GrColors8 {
  using Pixel = uint8_t;
  static constexpr bool kDithers = true;
  static constexpr uint32_t kInvertKeep = 0xFF;
  static uint32_t Level(uint32_t v) { return (v + 25) / 51; }
  static Pixel ToPixel(uint32_t c) {
    return static_cast<Pixel>(20 + Level(GrRed(c)) + 6 * Level(GrGreen(c)) + 36 * Level(GrBlue(c)));
  }
  // The indices the contexts never write read back as the nearer end of the palette.
  static uint32_t ToColor(uint32_t p) {
    p &= 0xFF;
    if (p < 20) return 0;
    if (p > 235) return 0xFFFFFF;
    uint32_t v = p - 20;
    return GrRgb(v % 6 * 51, v / 6 % 6 * 51, v / 36 * 51);
  }
  static Pixel Quantize(const int32_t v[3], int32_t q[3]) {
    for (int c = 0; c < 3; ++c) q[c] = static_cast<int32_t>(Level(v[c]) * 51);
    return ToPixel(GrRgb(v[0], v[1], v[2]));
  }
};

// The 16 VGA colours.
const uint32_t* GrColors4Palette();
const uint8_t* GrColors4Table();  // nearest palette index per 512 colour buckets

struct GrColors4 {
  using Pixel = uint8_t;
  static constexpr bool kDithers = true;
  static constexpr uint32_t kInvertKeep = 0x0F;
  static Pixel ToPixel(uint32_t c) {
    return GrColors4Table()[(GrBlue(c) >> 5) << 6 | (GrGreen(c) >> 5) << 3 | GrRed(c) >> 5];
  }
  static uint32_t ToColor(uint32_t p) { return GrColors4Palette()[p & 0x0F]; }
  static Pixel Quantize(const int32_t v[3], int32_t q[3]) {
    Pixel i = ToPixel(GrRgb(v[0], v[1], v[2]));
    uint32_t c = ToColor(i);
    q[0] = GrRed(c), q[1] = GrGreen(c), q[2] = GrBlue(c);
    return i;
  }
};

// One step of error diffusion: half of each channel's error goes right (carry) and half down
// (the error rows er/eg/eb at column i).
template <class C>
typename C::Pixel GrDiffuse(uint32_t colour, int32_t* rows[3], int32_t i, int32_t carry[3]) {
  int32_t v[3], q[3];
  const uint32_t ch[3] = {GrRed(colour), GrGreen(colour), GrBlue(colour)};
  for (int c = 0; c < 3; ++c) {
    int32_t t = static_cast<int32_t>(ch[c]) + rows[c][i] + carry[c];
    v[c] = t < 0 ? 0 : t > 255 ? 255 : t;
  }
  typename C::Pixel p = C::Quantize(v, q);
  for (int c = 0; c < 3; ++c) rows[c][i] = carry[c] = (v[c] - q[c]) / 2;
  return p;
}
