#include <gtest/gtest.h>

#include <cstring>

#include "library/endian.h"

namespace {

// Each row: the eight bytes of a field and what each width reads from them. The bytes are
// chosen so that every byte position is different and the top bit is set somewhere, which
// catches a swapped pair, a dropped byte and a sign extension alike.
struct Row {
  const char* name;
  uint8_t bytes[8];
  uint16_t le_16, be_16;
  uint32_t le_32, be_32;
  uint64_t le_64, be_64;
};

constexpr Row kRows[] = {
    {"ascending", {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}, 0x0201, 0x0102, 0x04030201, 0x01020304,
     0x0807060504030201, 0x0102030405060708},
    {"top bits set", {0xF1, 0x82, 0xA3, 0xC4, 0x95, 0xE6, 0xB7, 0xD8}, 0x82F1, 0xF182, 0xC4A382F1, 0xF182A3C4,
     0xD8B7E695C4A382F1, 0xF182A3C495E6B7D8},
    {"zero", {0, 0, 0, 0, 0, 0, 0, 0}, 0, 0, 0, 0, 0, 0},
    {"all ones", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
     ~uint64_t{0}, ~uint64_t{0}},
};

TEST(Endian, ReadsEachWidthInBothOrders) {
  for (const Row& r : kRows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(le16(r.bytes), r.le_16);
    EXPECT_EQ(be16(r.bytes), r.be_16);
    EXPECT_EQ(le32(r.bytes), r.le_32);
    EXPECT_EQ(be32(r.bytes), r.be_32);
    EXPECT_EQ(le64(r.bytes), r.le_64);
    EXPECT_EQ(be64(r.bytes), r.be_64);
  }
}

// Writing the value read gives the same bytes back, and touches nothing past the field.
TEST(Endian, WritesTheBytesItReads) {
  for (const Row& r : kRows) {
    SCOPED_TRACE(r.name);
    auto check = [&](size_t width, auto put, auto value) {
      uint8_t out[9];
      std::memset(out, 0x5A, sizeof out);
      put(out, value);
      EXPECT_EQ(std::memcmp(out, r.bytes, width), 0) << width << " bytes";
      EXPECT_EQ(out[width], 0x5A) << width << " bytes";
    };
    check(2, put_le16, r.le_16);
    check(2, put_be16, r.be_16);
    check(4, put_le32, r.le_32);
    check(4, put_be32, r.be_32);
    check(8, put_le64, r.le_64);
    check(8, put_be64, r.be_64);
  }
}

}  // namespace
