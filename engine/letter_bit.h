#pragma once
// A drive letter's bit in a computer's free-letter word. The word counts from C (bit 0), as the
// raw-disk library's set arrives shifted right by two; letters outside C..Z have no bit.
#include <cstdint>

inline uint32_t DriveLetterBit(uint8_t letter) {
  return letter >= 'C' && letter <= 'Z' ? 1u << (letter - 'C') : 0;
}
