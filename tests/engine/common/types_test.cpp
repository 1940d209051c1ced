/*
 * Runs the partition type and file-system kind helpers over ranges of input and compares the
 * answers with listed sets, so a value wrongly accepted fails just like one wrongly refused. The
 * kind test also switches the registration flag, which the lookups from type to kind depend on.
 */
#include <gtest/gtest.h>

#include <set>

#include "engine/common/types.h"

namespace {

TEST(PartitionTypes, PredicatesOverEveryTypeByte) {
  struct Case {
    const char* name;
    bool (*predicate)(uint8_t);
    std::set<int> members;
  } cases[] = {
      {"extended", IsExtendedPartitionType, {0x05, 0x0F}},
      {"fat32", IsFat32PartitionType, {0x0B, 0x0C}},
      {"lba", IsLbaPartitionType, {0x0C, 0x0E, 0x0F}},
      {"fat16", IsFat16PartitionType, {0x01, 0x04, 0x06}},
      {"fat16 or ntfs", IsFat16OrNtfsPartitionType, {0x01, 0x04, 0x06, 0x07}},
      {"fat16 family", IsFat16FamilyType, {0x01, 0x04, 0x06, 0x0E}},
      {"fat", IsFatPartitionType, {0x01, 0x04, 0x06, 0x0B, 0x0C, 0x0E}},
      {"hideable", IsHideablePartitionType, {0x01, 0x04, 0x06, 0x07, 0x0B, 0x0C, 0x0E}},
      {"special disk", IsSpecialDiskType, {0x42, 0x44, 0x54, 0x55}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
    for (int t = 0; t < 256; ++t) EXPECT_EQ(c.predicate(static_cast<uint8_t>(t)), c.members.count(t) == 1) << t;
  }
  int named = 0;
  for (int t = 0; t < 256; ++t) {
    // Type 0 and the extended types 05 and 0F are refused with either flag; passing true also
    // refuses the special disk types, such as 42.
    bool changeable = t != 0 && t != 5 && t != 0x0F;
    EXPECT_EQ(IsChangeablePartitionType(static_cast<uint8_t>(t), false), changeable) << t;
    EXPECT_EQ(IsChangeablePartitionType(static_cast<uint8_t>(t), true),
              changeable && !IsSpecialDiskType(static_cast<uint8_t>(t)))
        << t;
    EXPECT_EQ(IsDriveLetter(static_cast<uint8_t>(t)), t >= 'C' && t <= 'Z');
    named += PartitionTypeName(static_cast<uint8_t>(t)) != nullptr;
  }
  // Counts the byte values that have a name, 00 included, so adding or removing a name changes
  // this total.
  EXPECT_EQ(named, 149);
  EXPECT_STREQ(PartitionTypeName(0xBB), "Bootwarden");
  EXPECT_EQ(PartitionTypeName(0x0D), nullptr);
  EXPECT_STREQ(PartitionTypeName(0x00), "Unused");
  EXPECT_STREQ(PartitionTypeName(0xFF), "Xenix BBT");
}

TEST(PartitionTypes, KindsAndTheirTypes) {
  struct Case {
    const char* name;
    bool (*predicate)(int32_t);
    std::set<int> members;
  } cases[] = {
      {"valid", IsFsKindValid, {0, 1, 2, 3, 4, 5, 6, 7}}, {"formatted", IsFsKindFormatted, {1, 2, 3, 4, 5, 6}},
      {"linux", IsFsKindLinux, {1, 2, 3}},                {"ext", IsFsKindExt, {2, 3}},
      {"ext to fat", IsFsKindExtToFat, {2, 3, 4, 5, 6}},  {"ext or ntfs", IsFsKindExtOrNtfs, {2, 3, 4}},
      {"up to ntfs", IsFsKindUpToNtfs, {1, 2, 3, 4}},     {"ntfs", IsFsKindNtfs, {4}},
      {"windows", IsFsKindWindows, {4, 5, 6}},            {"fat", IsFsKindFat, {5, 6}},
      {"journaled", IsFsKindJournaled, {1, 2, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Runs from -1 to 9 to step past both ends of the valid kinds 0 to 7.
    for (int k = -1; k < 10; ++k) EXPECT_EQ(c.predicate(k), c.members.count(k) == 1) << k;
  }
  EXPECT_TRUE(FsKindsCompatible(2, 3));
  EXPECT_TRUE(FsKindsCompatible(6, 5));
  EXPECT_FALSE(FsKindsCompatible(1, 2));
  // Being equal is not enough: 8 lies outside the valid kinds and does not match even itself.
  EXPECT_FALSE(FsKindsCompatible(8, 8));
  EXPECT_EQ(LabelLengthOfFsKind(1), 16u);
  EXPECT_EQ(LabelLengthOfFsKind(4), 64u);
  EXPECT_EQ(LabelLengthOfFsKind(6), 11u);
  EXPECT_EQ(LabelLengthOfFsKind(7), 0u);

  // For kind 5 the third argument picks the type: 65535 still gives 04 and 65536 gives 06. A true
  // last argument gives 01 even for 1 << 30, and a true second argument outranks both and gives
  // 0E.
  EXPECT_EQ(PartitionTypeOfFsKind(5, false, 65535, false), 0x04);
  EXPECT_EQ(PartitionTypeOfFsKind(5, false, 65536, false), 0x06);
  EXPECT_EQ(PartitionTypeOfFsKind(5, false, 1u << 30, true), 0x01);
  EXPECT_EQ(PartitionTypeOfFsKind(5, true, 10, true), 0x0E);
  EXPECT_EQ(PartitionTypeOfFsKind(6, true, 0, false), 0x0C);
  EXPECT_EQ(PartitionTypeOfFsKind(0, false, 0, false), 0xBB);
  EXPECT_EQ(PartitionTypeOfFsKind(9, false, 0, false), 0);

  // The flag outlives a single call, so it is set before each group; while it is off, even 07 maps
  // to kind 0.
  SetFileSystemsRegistered(false);
  EXPECT_EQ(FsKindOfPartitionType(0x07), 0);
  EXPECT_FALSE(PartitionTypeMatchesFsKind(4, 0x07));
  SetFileSystemsRegistered(true);
  EXPECT_EQ(FsKindOfPartitionType(0x07), 4);
  // 12 maps to kind 5 although the FAT predicates above do not accept it.
  EXPECT_EQ(FsKindOfPartitionType(0x12), 5);
  EXPECT_EQ(FsKindOfPartitionType(0x83), 3);
  EXPECT_EQ(FsKindOfPartitionType(0x05), 0);
  EXPECT_TRUE(PartitionTypeMatchesFsKind(4, 0x07));
  EXPECT_TRUE(PartitionTypeMatchesFsKind(5, 0x0E));
  EXPECT_FALSE(PartitionTypeMatchesFsKind(5, 0x0B));
  SetFileSystemsRegistered(false);
}

}  // namespace
