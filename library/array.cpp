/*
 * Packs numbers end to end in 32-bit words, so an element may straddle two of them. Resize fixes
 * the width, mask and storage that Get and Set rely on; both multiply the index by the width to
 * find the element's first bit. A zero width means there is no storage to touch.
 */
#include "library/array.h"

#include <bit>
#include <cstring>
#include <new>

#include "library/errors.h"

unsigned BitLength(uint32_t v) { return v <= 1 ? 0 : static_cast<unsigned>(std::bit_width(v)) - 1; }

uint32_t IntegerSqrt(uint64_t v) {
  // Two bits of v per bit of the root, from the top pair down.
  uint64_t root = 0;
  for (uint64_t bit = uint64_t{1} << 62; bit != 0; bit >>= 2) {
    // For v = 10, bit 4 leaves 6 with root 4, then bit 1 leaves 1 with root 3, the answer.
    if (v >= root + bit) {
      v -= root + bit;
      root = (root >> 1) + bit;
    } else {
      root >>= 1;
    }
  }
  return static_cast<uint32_t>(root);
}

uint32_t PackedArrayBytes(uint32_t count, uint32_t maximum) {
  if (count == 0 || maximum == 0) return 0;
  uint64_t width = BitLength(maximum) + 1;
  // Ten elements up to 5 are 3 bits wide; the last starts at bit 27, in byte 3, so (3 + 8) rounded
  // down to a multiple of 4 gives 8 bytes: its word and the spare.
  uint64_t bytes = ((uint64_t{count} - 1) * width / 8 + 8) & ~uint64_t{3};
  if (bytes > UINT32_MAX) resizer::ThrowNotEnoughMemory();
  return static_cast<uint32_t>(bytes);
}

void WriteBitField(uint32_t* words, unsigned shift, uint32_t mask, uint32_t v) {
  uint64_t field = uint64_t{mask} << shift;
  uint64_t value = (uint64_t{v} & mask) << shift;
  words[0] = (words[0] & ~static_cast<uint32_t>(field)) | static_cast<uint32_t>(value);
  // The second word is touched only when the field reaches it, as 3 bits at shift 30 do.
  if (field >> 32) words[1] = (words[1] & ~static_cast<uint32_t>(field >> 32)) | static_cast<uint32_t>(value >> 32);
}

void packed_array::Resize(uint32_t count, uint32_t maximum) {
  if (count == 0 || maximum == 0) {
    words_.reset();
    count_ = count;
    width_ = 0;
    mask_ = 0;
    maximum_ = 0;
    bytes_ = 0;
    return;
  }
  if (count != count_ || maximum != maximum_ || !words_) {
    uint32_t bytes = PackedArrayBytes(count, maximum);
    // The old block goes first, so the two never exist together; if the allocation fails, the old
    // contents are lost and the array is left empty.
    words_.reset();
    words_.reset(new (std::nothrow) uint32_t[bytes / 4]);
    if (!words_) {
      count_ = width_ = mask_ = maximum_ = bytes_ = 0;
      resizer::ThrowNotEnoughMemory();
    }
    bytes_ = bytes;
    count_ = count;
    maximum_ = maximum;
    width_ = static_cast<uint8_t>(BitLength(maximum) + 1);
    // The shift is done in 64 bits because the width can be 32.
    mask_ = static_cast<uint32_t>((uint64_t{1} << width_) - 1);
  }
  std::memset(words_.get(), 0, bytes_);
}

uint32_t packed_array::Get(uint32_t i) const {
  if (i >= count_) {
    if (count_ == 0) RESIZER_INTERNAL("library", "array", "attempt to get element from empty array");
    RESIZER_INTERNAL("library", "array", "invalid array index to get");
  }
  if (width_ == 0) return 0;
  uint64_t bit = uint64_t{i} * width_;
  const uint32_t* w = words_.get() + bit / 32;
  // The spare word after the last element makes the second read safe.
  uint64_t pair = w[0] | (uint64_t{w[1]} << 32);
  return static_cast<uint32_t>(pair >> (bit % 32)) & mask_;
}

void packed_array::Set(uint32_t i, uint32_t v) {
  if (i >= count_) {
    if (count_ == 0) RESIZER_INTERNAL("library", "array", "attempt to set element in empty array");
    RESIZER_INTERNAL("library", "array", "invalid array index to set");
  }
  // With a zero maximum only 0 passes, and there is nothing to write.
  if (v > maximum_) RESIZER_INTERNAL("library", "array", "invalid array value to set");
  if (width_ == 0) return;
  uint64_t bit = uint64_t{i} * width_;
  WriteBitField(words_.get() + bit / 32, static_cast<unsigned>(bit % 32), mask_, v);
}
