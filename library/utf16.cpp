/*
 * Decodes UTF-16 one character at a time, joining surrogate pairs, and appends each as one to four
 * UTF-8 bytes.
 */
#include "library/utf16.h"

#include <cstdint>

bool Utf16ToUtf8(const char16_t* text, size_t units, std::string& out) {
  out.clear();
  // Only a lower bound: each unit gives at least one byte, and the string grows for the rest.
  out.reserve(units);
  for (size_t i = 0; i < units; ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c < 0xE000) {
      // Only a high surrogate followed by a low one makes a character.
      if (c >= 0xDC00 || i + 1 >= units || text[i + 1] < 0xDC00 || text[i + 1] >= 0xE000) {
        out.clear();
        return false;
      }
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600; the ++i consumes the low half.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00u);
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | c >> 18);
      out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return true;
}
