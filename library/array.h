#pragma once
// Arrays of small unsigned numbers stored at the bit width of their maximum.
#include <cstdint>
#include <memory>

// Index of the highest set bit; 0 for both 0 and 1.
unsigned BitLength(uint32_t v);

// The largest r with r * r <= v, in integers: exact at any size, and no floating point, so the
// tools need no maths library.
uint32_t IntegerSqrt(uint64_t v);

// Bytes of storage for count elements up to maximum: whole words, with one word to spare after the
// last element so that reading two words at any element stays inside the block. 0 when count or
// maximum is 0; throws "Not enough memory" when the size does not fit 32 bits.
uint32_t PackedArrayBytes(uint32_t count, uint32_t maximum);

// Replaces the field (mask << shift) of words[0], carrying into words[1] when the field crosses
// the word boundary. shift is below 32.
void WriteBitField(uint32_t* words, unsigned shift, uint32_t mask, uint32_t v);

class packed_array {
 public:
  packed_array() = default;
  packed_array(uint32_t count, uint32_t maximum) { Resize(count, maximum); }
  packed_array(packed_array&&) noexcept = default;
  packed_array& operator=(packed_array&&) noexcept = default;

  // Every element reads 0 afterwards. With a zero count or maximum no storage is kept and every
  // element reads 0.
  void Resize(uint32_t count, uint32_t maximum);
  uint32_t Get(uint32_t i) const;
  void Set(uint32_t i, uint32_t v);

  uint32_t Count() const { return count_; }
  unsigned Width() const { return width_; }
  uint32_t Mask() const { return mask_; }
  uint32_t Maximum() const { return maximum_; }
  uint32_t StorageBytes() const { return bytes_; }

 private:
  uint32_t count_ = 0;
  uint8_t width_ = 0;
  uint32_t mask_ = 0;
  uint32_t maximum_ = 0;
  uint32_t bytes_ = 0;
  std::unique_ptr<uint32_t[]> words_;
};
