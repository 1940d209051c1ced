/*
 * Checks the records that hold file-system parameters and partition facts, through functions that
 * pick a field by numeric code. Setting and reading back are tested as a pair, because the stored
 * form differs from the value passed in.
 */
#include "generic/partition_info.h"

#include <gtest/gtest.h>

namespace {

TEST(PartitionInfo, DefaultRecordIsEmpty) {
  partition_info info;
  EXPECT_EQ(info.fs, FS_NONE);
  EXPECT_EQ(info.fs_error, nullptr);
  EXPECT_EQ(info.check, 0);
  EXPECT_EQ(info.cancel, nullptr);
  fs_params params;
  EXPECT_EQ(params.kind, 0);
  EXPECT_EQ(params.progress, nullptr);
}

TEST(FsParams, RootEntriesAreStoredInSectorsOfSixteen) {
  struct Case {
    uint32_t entries, stored, desired;
  };
  const Case cases[] = {{1, 1, 16}, {16, 1, 16}, {17, 2, 32}, {512, 32, 512}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entries);
    fs_params params;
    ASSERT_TRUE(SetParamsValue(params, 72, c.entries));
    // Entries round up to whole sectors, so 17 is stored as 2 and reads back as 32, not 17.
    EXPECT_EQ(params.root, c.stored);
    uint32_t v = 0;
    ASSERT_TRUE(DesiredParamsValue(params, 136, &v));
    EXPECT_EQ(v, c.desired);
  }
}

TEST(FsParams, Ext2OptionsAreUnspecifiedOffOrOn) {
  struct Step {
    uint32_t set_code, value, desired_code, desired;
    uint32_t options, mask;
  };
  // filetype (bit 4) on, then unspecified: the bit stays in options, the mask forgets it.
  const Step steps[] = {
      {68, 2, 133, 2, 0x4, 0x4},
      {68, 0, 133, 0, 0x4, 0x0},
      {70, 1, 135, 1, 0x4, 0x2},
      {69, 2, 134, 2, 0xC, 0xA},
  };
  // One record goes through every step, so their order matters: the last row's options 0xC still
  // hold 0x4 from the first.
  fs_params params;
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << s.set_code << "=" << s.value);
    ASSERT_TRUE(SetParamsValue(params, s.set_code, s.value));
    // No step expects 99, so a call that succeeds without writing its result fails here.
    uint32_t v = 99;
    ASSERT_TRUE(DesiredParamsValue(params, s.desired_code, &v));
    EXPECT_EQ(v, s.desired);
    EXPECT_EQ(params.options, s.options);
    EXPECT_EQ(params.option_mask, s.mask);
  }
}

TEST(PartitionInfo, QueriesAnswerFromTheRecord) {
  partition_info info;
  info.fs = FS_FAT16;
  info.options = 1;
  info.block = 8;
  info.blocks_free = 1000;
  info.useful = 0x123456789ull;
  info.root = 32;
  info.fs_error = resizer::msg::kFatCorrupted;
  struct Case {
    uint32_t code, expected;
  };
  // Answers are 32 bits wide: useful is split into 0x23456789 (229) and 1 (228). Others are
  // products: 8 * 1000 = 8000, and 32 root sectors * 16 = 512.
  const Case cases[] = {{166, 12}, {169, 8000}, {229, 0x23456789}, {228, 1}, {72, 512}, {173, 0x0B}, {190, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    uint32_t v = 0;
    ASSERT_TRUE(PartitionInfoValue(info, c.code, &v));
    EXPECT_EQ(v, c.expected);
  }
  uint32_t v = 0;
  EXPECT_FALSE(PartitionInfoValue(info, 39, &v));  // the label is an address, not a number
}

}  // namespace
