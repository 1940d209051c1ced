#pragma once
// Bit maps of the file-system processors: a plain bit array and a variant with per-block
// cumulative counts for fast rank and select on large volumes.
#include <array>
#include <cstdint>
#include <memory>

#include "library/array.h"

// Entry b is the number of set bits in the byte b.
inline constexpr std::array<uint8_t, 256> kBitCounts = [] {
  std::array<uint8_t, 256> table{};
  for (int b = 0; b < 256; ++b) table[b] = static_cast<uint8_t>((b & 1) + table[b / 2]);
  return table;
}();

// Set bits in [first, end) of a byte array; bit i is bit (i mod 8) of byte i / 8.
uint64_t CountBits(const uint8_t* bytes, uint64_t first, uint64_t end);

// Sets (value true) or clears bits [first, end) of a byte array, bit i as CountBits numbers it.
void SetBits(uint8_t* bytes, uint64_t first, uint64_t end, bool value);

// Index 0-7 of the n-th (0-based) set bit of b; 8 when b has no more than n set bits.
unsigned NthSetBitOfByte(uint8_t b, unsigned n);

class bitmap {
 public:
  explicit bitmap(uint32_t size = 0) { Resize(size); }
  bitmap(bitmap&&) noexcept = default;
  bitmap& operator=(bitmap&&) noexcept = default;

  // Always leaves every bit clear; 0 releases the storage.
  void Resize(uint32_t size);
  // Keeps the storage; the words still in use hold no stale bits past the new size.
  void Shrink(uint32_t size);

  bool Test(uint64_t i) const;
  void SetRange(uint64_t first, uint64_t end, bool value);
  uint64_t CountRange(uint64_t first, uint64_t end) const;
  // Position of the n-th (0-based) set bit in [start, min(end, size)), or -1.
  int64_t FindNthSet(uint64_t start, uint32_t n, uint64_t end) const;
  // Position of the n-th (0-based) clear bit in [start, end), or -1; bits past the size are clear.
  int64_t FindNthClear(uint64_t start, uint32_t n, uint64_t end) const;

  uint32_t Size() const { return size_; }
  // Whole 32-bit words covering the size: ((size + 31) / 8) rounded down to a multiple of 4.
  uint32_t StorageBytes() const { return static_cast<uint32_t>(BytesFor(size_)); }
  uint8_t* Data() { return bytes_.get(); }
  const uint8_t* Data() const { return bytes_.get(); }

  static uint64_t BytesFor(uint64_t size) { return ((size + 31) / 8) & ~uint64_t{3}; }

 private:
  uint32_t size_ = 0;
  uint64_t allocated_ = 0;
  std::unique_ptr<uint8_t[]> bytes_;
};

// Rank and select over a bitmap it does not own. Build again after the bitmap changes.
class counted_bitmap {
 public:
  static constexpr uint32_t kBlockBits = 128;

  void Build(const bitmap& map);

  // Set bits in [first, min(end, size)).
  uint64_t CountRange(uint64_t first, uint64_t end) const;
  // The same answer, short-cut when the blocks covering the range are all clear or all set.
  uint64_t CountInBlocks(uint64_t first, uint64_t end) const;
  // Position of the n-th (0-based) set bit at or after start, or -1.
  int64_t FindNthSet(uint64_t start, uint32_t n) const;
  // Position of the n-th (0-based) clear bit at or after start; everything past the end is clear.
  int64_t FindNthClear(uint64_t start, uint32_t n) const;

  // Entry k: set bits in blocks 0 .. k-1; a partial last block with every bit set counts as full.
  const packed_array& Counts() const { return counts_; }

 private:
  uint32_t Size() const { return map_ ? map_->Size() : 0; }
  uint64_t SetBefore(uint64_t block) const { return counts_.Get(static_cast<uint32_t>(block)); }

  const bitmap* map_ = nullptr;
  packed_array counts_;
};
