/*
 * Checks the bitmap and the counted bitmap built from it against hand-worked cases and against
 * Reference, which scans a vector of bools one bit at a time. The random test applies the same
 * changes to the map and the reference, builds the counted bitmap once the map is final, and then
 * asks all three the same counting and searching questions. Reads may run past the size, where
 * bits count as clear, while changes past the size are errors.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "library/errors.h"
#include "library/bitmap.h"

namespace {

// The plain answers the containers must agree with.
struct Reference {
  std::vector<bool> bits;

  uint64_t Count(uint64_t first, uint64_t end) const {
    uint64_t n = 0;
    for (uint64_t i = first; i < std::min<uint64_t>(end, bits.size()); ++i) n += bits[i];
    return n;
  }
  // n counts from zero, so n = 0 asks for the first set bit at or after start. The short circuit
  // matters: n drops only when a set bit is met.
  int64_t NthSet(uint64_t start, uint64_t n, uint64_t end) const {
    for (uint64_t i = start; i < std::min<uint64_t>(end, bits.size()); ++i)
      if (bits[i] && n-- == 0) return static_cast<int64_t>(i);
    return -1;
  }
  // Unlike the set search, end is not cut to the size, because the positions after it count as
  // clear. An end of UINT64_MAX therefore still finds an answer, soon after the last stored bit.
  int64_t NthClear(uint64_t start, uint64_t n, uint64_t end) const {
    for (uint64_t i = start; i < end; ++i)
      if ((i >= bits.size() || !bits[i]) && n-- == 0) return static_cast<int64_t>(i);
    return -1;
  }
};

const char* ThrownText(const std::function<void()>& body) {
  try {
    body();
  } catch (const resizer::Error& e) {
    EXPECT_EQ(e.code(), resizer::kCodeInternal);
    return resizer::MessageText(e.message());
  }
  return "(nothing thrown)";
}

TEST(Bitmap, StorageIsWholeWordsAndEveryResizeClears) {
  struct Case {
    uint32_t size;
    uint32_t bytes;
  } cases[] = {{1, 4}, {31, 4}, {32, 4}, {33, 8}, {64, 8}, {65, 12}, {200, 28}, {0, 0}};
  bitmap map;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    // Fills the old contents so that a bit surviving the resize would show. Sizes 1, 31 and 32
    // share one 4-byte word, where leftovers would be easiest to keep.
    if (map.Size()) map.SetRange(0, map.Size(), true);
    map.Resize(c.size);
    EXPECT_EQ(map.Size(), c.size);
    EXPECT_EQ(map.StorageBytes(), c.bytes);
    EXPECT_EQ(map.Data() == nullptr, c.size == 0);
    for (uint32_t i = 0; i < c.bytes; ++i) ASSERT_EQ(map.Data()[i], 0) << "byte " << i;
  }
  // Resizing to the same size also clears.
  map.Resize(50);
  map.SetRange(0, 50, true);
  map.Resize(50);
  EXPECT_EQ(map.CountRange(0, 50), 0u);
}

TEST(Bitmap, EdgeCases) {
  bitmap map(100);
  map.SetRange(5, 5, true);
  EXPECT_EQ(map.CountRange(0, 100), 0u) << "empty range";
  map.SetRange(0, 100, true);
  // All 100 stored bits are set, so the clear ones run 100, 101, 102, 103, and number 3 counted
  // from zero is 103. With n = 100 the answer would be 200, which the exclusive end rules out.
  EXPECT_EQ(map.FindNthClear(0, 3, 200), 103) << "bits past the size count as clear";
  EXPECT_EQ(map.FindNthClear(0, 100, 200), -1) << "the end bounds the answer";
  EXPECT_EQ(map.FindNthSet(0, 99, 1000), 99);
  EXPECT_EQ(map.FindNthSet(0, 100, 1000), -1);
  EXPECT_FALSE(map.Test(100));

  // Shrinking clears to the end of the word so that the stored words hold exactly the live bits.
  map.Shrink(40);
  EXPECT_EQ(map.Size(), 40u);
  EXPECT_EQ(map.StorageBytes(), 8u);
  const uint8_t expected[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0};
  EXPECT_EQ(std::memcmp(map.Data(), expected, 8), 0);
  EXPECT_EQ(map.CountRange(0, 100), 40u);
  EXPECT_EQ(map.FindNthClear(0, 0, 1000), 40);

  // 200 bits whose partial last block is all set: the block counts as full.
  bitmap tail(200);
  tail.SetRange(128, 200, true);
  counted_bitmap counted;
  counted.Build(tail);
  ASSERT_EQ(counted.Counts().Count(), 3u);
  // Neighbouring entries differ by the set bits of one 128-bit block. The second block stores only
  // bits 128 to 199, 72 of them, but is entered as 128, so searches and counts must still stop at
  // bit 200.
  EXPECT_EQ(counted.Counts().Get(2) - counted.Counts().Get(1), 128u);
  EXPECT_EQ(counted.FindNthSet(128, 71), 199);
  EXPECT_EQ(counted.FindNthSet(128, 72), -1) << "the full count must not reach past the end";
  EXPECT_EQ(counted.FindNthSet(0, 72), -1);
  // Bits 0 to 127 are clear and use up n = 0 to 127; 128 to 199 are set, so n = 128 falls on 200.
  EXPECT_EQ(counted.FindNthClear(0, 128), 200) << "the first clear bit after the end is the size";
  EXPECT_EQ(counted.CountInBlocks(130, 200), 70u);
}

// The bounds are exact: a 64-bit map refuses an end of 65 even though the range starts on a valid
// bit, and growing from 10 to 11 is refused although both fit in one word.
TEST(Bitmap, MisuseIsAnInternalError) {
  struct Case {
    const char* name;
    std::function<void()> body;
    const char* text;
  } cases[] = {
      {"set past the end", [] { bitmap(10).SetRange(0, 11, true); }, "Internal error: invalid bitmap index in library\\bitmap"},
      {"clear past the end", [] { bitmap(64).SetRange(63, 65, false); }, "Internal error: invalid bitmap index in library\\bitmap"},
      {"set on an empty map", [] { bitmap().SetRange(0, 1, true); }, "Internal error: invalid bitmap index in library\\bitmap"},
      {"shrink that grows", [] { bitmap(10).Shrink(11); }, "Internal error: shrink only shrinks in library\\bitmap"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(ThrownText(c.body), c.text);
  }
}

TEST(Bitmap, AgreesWithPlainScansOnRandomMaps) {
  std::mt19937 rng(12345);
  // Returns a value from 0 to n - 1, or 0 for n = 0, where n - 1 would wrap.
  auto below = [&](uint64_t n) { return n ? std::uniform_int_distribution<uint64_t>(0, n - 1)(rng) : 0; };
  for (int b = 0; b < 256; ++b) ASSERT_EQ(kBitCounts[b], std::popcount(static_cast<unsigned>(b)));

  // The sizes sit on and beside multiples of 8, 32 and 128, where partial bytes, words and blocks
  // begin.
  const uint32_t sizes[] = {1, 7, 9, 31, 32, 33, 63, 65, 127, 128, 129, 255, 256, 257, 383, 385, 640, 1001, 4099};
  enum Fill { kClear, kSet, kRanges, kNoise, kSparse };
  for (uint32_t size : sizes) {
    for (Fill fill : {kClear, kSet, kRanges, kNoise, kSparse}) {
      SCOPED_TRACE(testing::Message() << "size " << size << " fill " << fill);
      bitmap map(size);
      Reference ref{std::vector<bool>(size)};
      auto set_range = [&](uint64_t first, uint64_t end, bool v) {
        map.SetRange(first, end, v);
        for (uint64_t i = first; i < end; ++i) ref.bits[i] = v;
      };
      if (fill == kSet) set_range(0, size, true);
      for (int op = 0; op < (fill == kRanges ? 12 : 0); ++op) {
        // size + 1 lets a bound equal the size, so ranges can touch the end or be empty. Every
        // third operation clears, which cuts holes into earlier ranges.
        uint64_t a = below(size + 1), b = below(size + 1);
        set_range(std::min(a, b), std::max(a, b), op % 3 != 2);
      }
      if (fill == kNoise || fill == kSparse) {
        for (uint32_t i = 0; i < size; ++i) {
          if (below(fill == kNoise ? 2 : 97) == 0) set_range(i, i + 1, true);
        }
      }
      // Runs one past the last bit; the size test comes first so that the reference is not indexed
      // there.
      for (uint32_t i = 0; i <= size; ++i) ASSERT_EQ(map.Test(i), i < size && ref.bits[i]) << "bit " << i;

      counted_bitmap counted;
      counted.Build(map);
      for (int q = 0; q < 300; ++q) {
        // Starts reach size + 1 and ends go well beyond, so clamping is exercised, as are ranges
        // that begin outside the map.
        uint64_t first = below(size + 2), end = first + below(size + 300);
        uint32_t n = static_cast<uint32_t>(below(size + 2));
        SCOPED_TRACE(testing::Message() << "first " << first << " end " << end << " n " << n);
        uint64_t count = ref.Count(first, end);
        ASSERT_EQ(map.CountRange(first, end), count);
        // CountBits gets a bare pointer and no size to clamp to, so it is asked only about stored
        // bits.
        if (end <= size) {
          ASSERT_EQ(CountBits(map.Data(), first, end), count);
        }
        ASSERT_EQ(counted.CountRange(first, end), count);
        ASSERT_EQ(counted.CountInBlocks(first, end), count);
        ASSERT_EQ(map.FindNthSet(first, n, end), ref.NthSet(first, n, end));
        ASSERT_EQ(map.FindNthClear(first, n, end), ref.NthClear(first, n, end));
        ASSERT_EQ(counted.FindNthSet(first, n), map.FindNthSet(first, n, UINT64_MAX));
        ASSERT_EQ(counted.FindNthClear(first, n), map.FindNthClear(first, n, UINT64_MAX));
        ASSERT_EQ(counted.FindNthClear(first, n), ref.NthClear(first, n, UINT64_MAX));
      }
    }
  }
}

}  // namespace
