/*
 * Saves an RGB picture as an 8-bit PNG file and loads one back into the same struct, with both
 * calls reporting failure as false.
 */
#pragma once
// RGB pictures to and from PNG files through libpng, for the golden pictures of the drawing tests.
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tabulon::test {

struct Picture {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> rgb;  // 3 bytes a pixel, rows back to back
};

inline bool WritePng(const std::string& path, const Picture& p) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by jumping back here, so this must come before the calls that write; the
  // branch then frees the structs and closes the file.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, p.width, p.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 9);
  png_write_info(png, info);
  for (int32_t y = 0; y < p.height; ++y) png_write_row(png, p.rgb.data() + static_cast<size_t>(y) * p.width * 3);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Buffered bytes may reach the disk only at the close, so its result counts too.
  return std::fclose(f) == 0;
}

inline bool ReadPng(const std::string& path, Picture& p) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  // Asking for RGB makes libpng convert whatever the file holds to 3 bytes a pixel, and the zero
  // stride below means rows without padding.
  image.format = PNG_FORMAT_RGB;
  p.width = static_cast<int32_t>(image.width);
  p.height = static_cast<int32_t>(image.height);
  p.rgb.resize(PNG_IMAGE_SIZE(image));
  bool ok = png_image_finish_read(&image, nullptr, p.rgb.data(), 0, nullptr) != 0;
  png_image_free(&image);
  return ok;
}

}  // namespace tabulon::test
