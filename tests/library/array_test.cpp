/*
 * Checks the packed array, which keeps unsigned values in fields just wide enough for a declared
 * maximum, together with its size, square root and bit-field helpers. Tables of worked values pin
 * the widths, the storage sizes and a field split over two words. A random run then compares the
 * array with a plain vector, and misuse goes through ThrownText, which turns a thrown error into
 * text that a table can hold.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <vector>

#include "library/errors.h"
#include "library/array.h"

namespace {

// Only resizer::Error becomes text; another exception type leaves the helper and fails the test.
// The caller compares the text after the handler has ended, so it has to outlive the exception
// object.
const char* ThrownText(const std::function<void()>& body) {
  try {
    body();
  } catch (const resizer::Error& e) {
    return resizer::MessageText(e.message());
  }
  return "(nothing thrown)";
}

TEST(PackedArray, WidthIsTheBitLengthOfTheMaximumPlusOne) {
  struct Case {
    uint32_t maximum;
    unsigned width;
  } cases[] = {{1, 1}, {2, 2}, {3, 2}, {4, 3}, {255, 8}, {256, 9}, {0x7FFFFFFF, 31}, {0xFFFFFFFF, 32}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.maximum);
    packed_array a(3, c.maximum);
    EXPECT_EQ(a.Width(), c.width);
    // The shift is done in 64 bits because shifting a 32-bit one by 32 is undefined; 2^32 - 1 then
    // narrows to 0xFFFFFFFF.
    EXPECT_EQ(a.Mask(), static_cast<uint32_t>((uint64_t{1} << c.width) - 1));
    a.Set(1, c.maximum);
    EXPECT_EQ(a.Get(1), c.maximum);
    EXPECT_EQ(a.Get(0), 0u);
    EXPECT_EQ(a.Get(2), 0u);
  }
  EXPECT_EQ(BitLength(0), 0u);
  EXPECT_EQ(BitLength(1), 0u);
}

// UINT64_MAX has the root 0xFFFFFFFF because the next candidate, 2^32, squares to 2^64, which
// wraps to 0 in 64 bits.
TEST(PackedArray, IntegerSqrtIsTheFloorOfTheRoot) {
  struct Case {
    uint64_t v;
    uint32_t root;
  } cases[] = {{0, 0},
               {1, 1},
               {3, 1},
               {4, 2},
               {15, 3},
               {16, 4},
               {(uint64_t{1} << 52) + 1, 1u << 26},
               // Where a double rounds the value up to the next square.
               {uint64_t{0xFFFFFFFF} * 0xFFFFFFFF - 1, 0xFFFFFFFE},
               {uint64_t{0xFFFFFFFF} * 0xFFFFFFFF, 0xFFFFFFFF},
               {UINT64_MAX, 0xFFFFFFFF}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.v);
    EXPECT_EQ(IntegerSqrt(c.v), c.root);
  }
}

// The sizes cover two whole words from the word in which the last element starts. With 65 one-bit
// elements the last is bit 64, in word 2, so words 0 to 3 are needed: 16 bytes.
TEST(PackedArray, StorageSize) {
  struct Case {
    const char* name;
    uint32_t count, maximum, bytes;
  } cases[] = {
      {"no elements", 0, 5, 0},
      {"no values", 5, 0, 0},
      {"one bit each, one element", 1, 1, 8},
      {"last element ends a word: a spare word follows", 32, 1, 8},
      {"last element starts the third word", 65, 1, 16},
      {"full width", 3, 0xFFFFFFFF, 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PackedArrayBytes(c.count, c.maximum), c.bytes);
    EXPECT_EQ(packed_array(c.count, c.maximum).StorageBytes(), c.bytes);
  }
  // 2^32 - 1 elements of 32 bits need 16 GB: refused, not wrapped into a small block.
  try {
    PackedArrayBytes(0xFFFFFFFF, 0xFFFFFFFF);
    ADD_FAILURE() << "nothing thrown";
  } catch (const resizer::Error& e) {
    EXPECT_EQ(e.message(), resizer::msg::kNotEnoughMemory);
  }
  // The last element is bit 2^32 - 2, whose word starts at byte 0x20000000 - 4; two words from
  // there make the total.
  EXPECT_EQ(PackedArrayBytes(0xFFFFFFFF, 1), 0x20000000u - 4 + 8);
}

TEST(PackedArray, FieldsThatCrossAWordBoundary) {
  // Width 5: element 6 holds bits 30-34, two in the first word and three in the second.
  uint32_t words[2] = {0xFFFFFFFF, 0xFFFFFFFF};
  // 0x05 is 00101 in binary. Its low bits 01 go to bits 30 and 31 of the first word, which clears
  // bit 31; its high bits 001 go to bits 0 to 2 of the second, which turns the last F into 9.
  WriteBitField(words, 30, 0x1F, 0x05);
  EXPECT_EQ(words[0], 0x7FFFFFFFu);
  EXPECT_EQ(words[1], 0xFFFFFFF9u);

  packed_array a(8, 31);
  struct Case {
    uint32_t left, middle, right;
  } cases[] = {{0, 31, 0}, {31, 0, 31}, {0x15, 0x0A, 0x15}, {31, 31, 31}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.middle);
    a.Set(5, c.left);
    a.Set(6, c.middle);
    a.Set(7, c.right);
    EXPECT_EQ(a.Get(5), c.left);
    EXPECT_EQ(a.Get(6), c.middle);
    EXPECT_EQ(a.Get(7), c.right);
  }
}

TEST(PackedArray, AgreesWithAPlainArrayAtEveryWidth) {
  std::mt19937 rng(777);
  for (unsigned width = 1; width <= 32; ++width) {
    // The second maximum leaves values that fit the field but exceed the limit: width 5 tries 31
    // and 17.
    for (uint32_t maximum : {static_cast<uint32_t>((uint64_t{1} << width) - 1), (uint32_t{1} << (width - 1)) + 1}) {
      SCOPED_TRACE(testing::Message() << "maximum " << maximum);
      // Element 96 starts at bit 96 * width, a multiple of 32, so the last element opens a new
      // word.
      const uint32_t count = 97;
      packed_array a(count, maximum);
      std::vector<uint32_t> ref(count);
      std::uniform_int_distribution<uint32_t> value(0, maximum), index(0, count - 1);
      for (int op = 0; op < 400; ++op) {
        uint32_t i = index(rng), v = op % 5 == 0 ? maximum : value(rng);
        a.Set(i, v);
        ref[i] = v;
      }
      for (uint32_t i = 0; i < count; ++i) ASSERT_EQ(a.Get(i), ref[i]) << "element " << i;
      a.Resize(count, maximum);
      for (uint32_t i = 0; i < count; ++i) ASSERT_EQ(a.Get(i), 0u) << "resize clears, element " << i;
    }
  }
}

TEST(PackedArray, ZeroMaximumKeepsTheCountAndReadsZero) {
  packed_array a(4, 9);
  a.Set(3, 9);
  a.Resize(5, 0);
  EXPECT_EQ(a.Count(), 5u);
  EXPECT_EQ(a.Width(), 0u);
  EXPECT_EQ(a.Get(4), 0u);
  a.Set(4, 0);
  EXPECT_EQ(a.Get(4), 0u);
}

// Emptiness goes by the count, not the storage: three elements with maximum 0 own no bytes, yet
// setting 1 is reported as a bad value. Values are held to the maximum rather than the mask, so 7
// is refused for maximum 6 although it fits in three bits.
TEST(PackedArray, MisuseIsAnInternalError) {
  struct Case {
    const char* name;
    std::function<void()> body;
    const char* text;
  } cases[] = {
      {"get from empty", [] { packed_array().Get(0); }, "Internal error: attempt to get element from empty array in library\\array"},
      {"get past the end", [] { packed_array(3, 7).Get(3); }, "Internal error: invalid array index to get in library\\array"},
      {"set in empty", [] { packed_array().Set(0, 0); }, "Internal error: attempt to set element in empty array in library\\array"},
      {"set past the end", [] { packed_array(3, 7).Set(3, 1); }, "Internal error: invalid array index to set in library\\array"},
      {"set above the maximum", [] { packed_array(3, 6).Set(0, 7); }, "Internal error: invalid array value to set in library\\array"},
      {"set into a zero maximum", [] { packed_array(3, 0).Set(0, 1); }, "Internal error: invalid array value to set in library\\array"},
      {"get from a count-zero array with a maximum", [] { packed_array(0, 7).Get(0); }, "Internal error: attempt to get element from empty array in library\\array"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(ThrownText(c.body), c.text);
  }
}

}  // namespace
