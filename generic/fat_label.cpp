#include "generic/fat_label.h"

#include <cstring>

bool IsFatLabelCharacter(uint32_t c) {
  if (c < 32 || c > 126) return false;
  return std::strchr("*?.,;:/\\|+=<>[]\"", static_cast<int>(c)) == nullptr;
}

bool IsValidFatLabel(const uint8_t* label) {
  bool blank = true;
  for (int i = 0; i < 11; ++i) {
    const uint8_t c = label[i] == 0 ? ' ' : label[i];
    if (!IsFatLabelCharacter(c)) return false;
    if (c != ' ') blank = false;
  }
  // A label that starts with a blank is one the checker takes for broken.
  return blank || (label[0] != ' ' && label[0] != 0);
}
