#pragma once
#include <string>

namespace tabulon::test {

// The layers' tests name files in ASCII: widened unit by unit, and narrowed back with '?' standing
// for anything a test did not write itself.
inline std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

inline std::string Narrow(const char16_t* s) {
  std::string out;
  for (; s && *s; ++s) out.push_back(*s < 0x80 ? static_cast<char>(*s) : '?');
  return out;
}

}  // namespace tabulon::test
