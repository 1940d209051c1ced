#include "library/bitmap.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "library/endian.h"
#include "library/errors.h"

namespace {

uint8_t Bit(uint64_t i) { return static_cast<uint8_t>(1u << (i % 8)); }

// Bits [from, to) of one byte, 0 <= from < to <= 8.
uint8_t ByteMask(unsigned from, unsigned to) { return static_cast<uint8_t>((0xFFu << from) & (0xFFu >> (8 - to))); }

// The n-th set bit of bytes in [start, end), bit by bit at the ends and a byte at a time between.
// invert looks for clear bits instead. n is consumed as bits are passed.
int64_t ScanNth(const uint8_t* bytes, uint64_t start, uint64_t end, uint64_t& n, bool invert) {
  uint8_t flip = invert ? 0xFF : 0x00;
  uint64_t pos = start;
  for (; pos < end && pos % 8 != 0; ++pos) {
    if (((bytes[pos / 8] ^ flip) & Bit(pos)) && n-- == 0) return static_cast<int64_t>(pos);
  }
  for (; pos + 8 <= end; pos += 8) {
    // Eight bytes with nothing to find are passed at once (long free or used runs).
    while (pos + 64 <= end && (le64(bytes + pos / 8) ^ (invert ? ~uint64_t{0} : 0)) == 0) pos += 64;
    if (pos + 8 > end) break;
    uint8_t b = bytes[pos / 8] ^ flip;
    if (n < kBitCounts[b]) return static_cast<int64_t>(pos + NthSetBitOfByte(b, static_cast<unsigned>(n)));
    n -= kBitCounts[b];
  }
  for (; pos < end; ++pos) {
    if (((bytes[pos / 8] ^ flip) & Bit(pos)) && n-- == 0) return static_cast<int64_t>(pos);
  }
  return -1;
}

}  // namespace

uint64_t CountBits(const uint8_t* bytes, uint64_t first, uint64_t end) {
  if (first >= end) return 0;
  uint64_t first_byte = first / 8, last_byte = (end - 1) / 8;
  unsigned head = static_cast<unsigned>(first % 8), tail = static_cast<unsigned>((end - 1) % 8 + 1);
  if (first_byte == last_byte) return kBitCounts[bytes[first_byte] & ByteMask(head, tail)];
  uint64_t count = kBitCounts[bytes[first_byte] & ByteMask(head, 8)];
  for (uint64_t i = first_byte + 1; i < last_byte; ++i) count += kBitCounts[bytes[i]];
  return count + kBitCounts[bytes[last_byte] & ByteMask(0, tail)];
}

unsigned NthSetBitOfByte(uint8_t b, unsigned n) {
  for (unsigned i = 0; i < 8; ++i) {
    if ((b >> i) & 1) {
      if (n == 0) return i;
      --n;
    }
  }
  return 8;
}

void bitmap::Resize(uint32_t size) {
  if (size == 0) {
    bytes_.reset();
    size_ = 0;
    allocated_ = 0;
    return;
  }
  if (size != size_ || !bytes_) {
    uint64_t bytes = BytesFor(size);
    bytes_.reset();
    bytes_.reset(new (std::nothrow) uint8_t[bytes]);
    if (!bytes_) {
      size_ = 0;
      allocated_ = 0;
      resizer::ThrowNotEnoughMemory();
    }
    size_ = size;
    allocated_ = bytes;
  }
  std::memset(bytes_.get(), 0, allocated_);
}

void bitmap::Shrink(uint32_t size) {
  if (size > size_) RESIZER_INTERNAL("library", "bitmap", "shrink only shrinks");
  // Clearing to the end of the word keeps the words still in use free of stale bits, so the
  // storage can be written out as it stands.
  SetRange(size, std::min<uint64_t>((uint64_t{size} + 31) / 32 * 32, size_), false);
  size_ = size;
}

bool bitmap::Test(uint64_t i) const { return i < size_ && (bytes_[i / 8] & Bit(i)); }

void SetBits(uint8_t* b, uint64_t first, uint64_t end, bool value) {
  if (first >= end) return;
  for (; first < end && first % 8 != 0; ++first) b[first / 8] = value ? b[first / 8] | Bit(first) : b[first / 8] & ~Bit(first);
  uint64_t whole = (end - first) / 8;
  std::memset(b + first / 8, value ? 0xFF : 0x00, whole);
  for (first += whole * 8; first < end; ++first) b[first / 8] = value ? b[first / 8] | Bit(first) : b[first / 8] & ~Bit(first);
}

void bitmap::SetRange(uint64_t first, uint64_t end, bool value) {
  if (first >= end) return;
  if (end > size_) RESIZER_INTERNAL("library", "bitmap", "invalid bitmap index");
  SetBits(bytes_.get(), first, end, value);
}

uint64_t bitmap::CountRange(uint64_t first, uint64_t end) const {
  return CountBits(bytes_.get(), first, std::min<uint64_t>(end, size_));
}

int64_t bitmap::FindNthSet(uint64_t start, uint32_t n, uint64_t end) const {
  uint64_t left = n;
  end = std::min<uint64_t>(end, size_);
  return start < end ? ScanNth(bytes_.get(), start, end, left, false) : -1;
}

int64_t bitmap::FindNthClear(uint64_t start, uint32_t n, uint64_t end) const {
  uint64_t left = n;
  uint64_t stored_end = std::min<uint64_t>(end, size_);
  if (start < stored_end) {
    int64_t found = ScanNth(bytes_.get(), start, stored_end, left, true);
    if (found >= 0) return found;
    start = stored_end;
  }
  // Past the size every bit is clear.
  return start < end && left < end - start ? static_cast<int64_t>(start + left) : -1;
}

void counted_bitmap::Build(const bitmap& map) {
  map_ = &map;
  uint64_t size = map.Size();
  uint64_t blocks = size / kBlockBits + 1;  // the last one partial or empty
  uint64_t total = map.CountRange(0, size);
  uint64_t last_existing = size % kBlockBits;
  uint64_t last_first = size - last_existing;
  // A partial last block that is all set counts as full, so that whole-block answers need no
  // special case for it.
  bool last_full = last_existing != 0 && map.CountRange(last_first, size) == last_existing;
  uint64_t maximum = total + (last_full ? kBlockBits - last_existing : 0);
  if (maximum > UINT32_MAX) {  // only a bitmap of nearly 2^32 bits, all set; counting stays exact
    last_full = false;
    maximum = total;
  }
  counts_.Resize(static_cast<uint32_t>(blocks + 1), static_cast<uint32_t>(maximum));
  uint64_t running = 0;
  for (uint64_t k = 0; k < blocks; ++k) {
    uint64_t first = k * kBlockBits;
    running += (k == blocks - 1 && last_full) ? kBlockBits : map.CountRange(first, first + kBlockBits);
    if (running) counts_.Set(static_cast<uint32_t>(k + 1), static_cast<uint32_t>(running));
  }
}

uint64_t counted_bitmap::CountRange(uint64_t first, uint64_t end) const {
  end = std::min<uint64_t>(end, Size());
  if (first >= end) return 0;
  if (end - first < kBlockBits) return map_->CountRange(first, end);
  uint64_t head_end = (first + kBlockBits - 1) / kBlockBits * kBlockBits;
  uint64_t tail_first = end / kBlockBits * kBlockBits;
  // Blocks between head_end and tail_first lie wholly inside the bitmap, so their counts are exact.
  return map_->CountRange(first, head_end) + SetBefore(tail_first / kBlockBits) -
         SetBefore(head_end / kBlockBits) + map_->CountRange(tail_first, end);
}

uint64_t counted_bitmap::CountInBlocks(uint64_t first, uint64_t end) const {
  end = std::min<uint64_t>(end, Size());
  if (first >= end) return 0;
  uint64_t first_block = first / kBlockBits, end_block = (end - 1) / kBlockBits + 1;
  uint64_t set = SetBefore(end_block) - SetBefore(first_block);
  if (set == 0) return 0;
  if (set == (end_block - first_block) * kBlockBits) return end - first;
  return map_->CountRange(first, end);
}

int64_t counted_bitmap::FindNthSet(uint64_t start, uint32_t n) const {
  uint64_t size = Size();
  if (start >= size) return -1;
  uint64_t block_end = std::min<uint64_t>((start / kBlockBits + 1) * kBlockBits, size);
  uint64_t in_first = map_->CountRange(start, block_end);
  if (n < in_first) return map_->FindNthSet(start, n, block_end);
  if (block_end == size) return -1;
  uint64_t left = n - in_first;
  // Only complete blocks are searched through the counts; the partial last block, whose count may
  // include bits past the end, is scanned.
  uint64_t lo = block_end / kBlockBits, complete = size / kBlockBits;
  if (lo < complete) {
    uint64_t target = SetBefore(lo) + left;
    if (SetBefore(complete) > target) {
      uint64_t hi = complete;  // the answer's block k satisfies SetBefore(k) <= target < SetBefore(k + 1)
      while (hi - lo > 1) {
        uint64_t mid = lo + (hi - lo) / 2;
        (SetBefore(mid) <= target ? lo : hi) = mid;
      }
      uint64_t in_block = target - SetBefore(lo);
      uint64_t first = lo * kBlockBits;
      if (SetBefore(lo + 1) - SetBefore(lo) == kBlockBits) return static_cast<int64_t>(first + in_block);
      return map_->FindNthSet(first, static_cast<uint32_t>(in_block), first + kBlockBits);
    }
    left = target - SetBefore(complete);
    lo = complete;
  }
  uint64_t first = lo * kBlockBits;
  if (left >= size - first) return -1;
  return map_->FindNthSet(first, static_cast<uint32_t>(left), size);
}

int64_t counted_bitmap::FindNthClear(uint64_t start, uint32_t n) const {
  uint64_t size = Size();
  if (start >= size) return static_cast<int64_t>(start + n);
  uint64_t block_end = std::min<uint64_t>((start / kBlockBits + 1) * kBlockBits, size);
  uint64_t in_first = (block_end - start) - map_->CountRange(start, block_end);
  if (n < in_first) return map_->FindNthClear(start, n, block_end);
  uint64_t left = n - in_first;
  if (block_end == size) return static_cast<int64_t>(size + left);
  auto clear_before = [this](uint64_t block) { return block * kBlockBits - SetBefore(block); };
  uint64_t lo = block_end / kBlockBits, complete = size / kBlockBits;
  if (lo < complete) {
    uint64_t target = clear_before(lo) + left;
    if (clear_before(complete) > target) {
      uint64_t hi = complete;
      while (hi - lo > 1) {
        uint64_t mid = lo + (hi - lo) / 2;
        (clear_before(mid) <= target ? lo : hi) = mid;
      }
      uint64_t in_block = target - clear_before(lo);
      uint64_t first = lo * kBlockBits;
      if (SetBefore(lo + 1) == SetBefore(lo)) return static_cast<int64_t>(first + in_block);
      return map_->FindNthClear(first, static_cast<uint32_t>(in_block), first + kBlockBits);
    }
    left = target - clear_before(complete);
    lo = complete;
  }
  // The partial last block and everything past it: bits past the size are clear.
  uint64_t first = lo * kBlockBits;
  uint64_t clear_in_tail = (size - first) - map_->CountRange(first, size);
  if (left < clear_in_tail) return map_->FindNthClear(first, static_cast<uint32_t>(left), size);
  return static_cast<int64_t>(size + (left - clear_in_tail));
}
