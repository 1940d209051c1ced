// The texts the windows show for engine values, checked against the catalog the build makes.
#include "gui/display_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/interface/engine_start.h"
#include "engine/common/types.h"
#include "tests/app/text_env.h"

namespace {

std::string utf8(const FXWString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

struct TypeCase {
  uint8_t type;
  int32_t kind;
  const char* text;
};

TEST(DisplayText, FileSystemNames) {
  const struct {
    int32_t kind;
    int width;
    const char* name;
  } cases[] = {{5, 12, "FAT12"}, {5, 16, "FAT16"}, {5, 0, "FAT16"}, {9, 0, "Unknown"}, {-1, 0, "Unknown"},
               {0, 0, "None"},   {1, 0, "ReiserFS"}, {2, 0, "Ext3"}, {3, 0, "Ext2"},      {4, 0, "NTFS"},
               {6, 0, "FAT32"},  {7, 0, "Linux Swap"}};
  for (const auto& c : cases) EXPECT_EQ(utf8(FXWString(fileSystemName(c.kind, c.width))), c.name) << c.kind;
  EXPECT_EQ(utf8(fileSystemChoiceText(2)), "Linux E&xt3");
  EXPECT_EQ(utf8(fileSystemChoiceText(8)), "");
  EXPECT_EQ(utf8(fileSystemChoiceHint(3)), "Linux native file system.");
  EXPECT_EQ(utf8(fileSystemChoiceHint(-1)), "");
}

TEST(DisplayText, TypeTexts) {
  // Which types belong to which file system is known once the processors are registered.
  RegisterFileSystems();
  const TypeCase cases[] = {
      {0x0C, 6, "FAT32 (LBA)"},
      {0x0B, 6, "FAT32"},
      {0x83, 2, "Ext3"},
      {0x07, 6, "FS: FAT32 Partition: 0x7 (NTFS, HPFS)"},
      {0xA5, 0, "0xa5 (FreeBSD, BSD/386)"},
      {0x06, 0, "FS: None Partition: 0x6 (FAT16)"},
      {0x0E, 5, "FAT16 (LBA)"},
  };
  for (const TypeCase& c : cases) EXPECT_EQ(utf8(fileSystemAndTypeText(c.type, c.kind)), c.text) << int(c.type);
  EXPECT_EQ(utf8(partitionTypeName(0xFF)), "Xenix BBT");
  EXPECT_EQ(utf8(partitionTypeName(0x2A)), "Unknown(2A)");
  EXPECT_EQ(utf8(partitionTypeText(0x2A)), "0x2a (Unknown(2A))");
  EXPECT_EQ(utf8(interfaceTypeName(0)), "Unknown");
  EXPECT_EQ(utf8(interfaceTypeName(9)), "Unknown");
  EXPECT_EQ(utf8(interfaceTypeName(7)), "USB");
  EXPECT_EQ(utf8(formatMessage2(FXWString(u"{1}-{0}"), FXWString(u"a"), FXWString(u"b"))), "b-a");
}

TEST(DisplayText, EightBitLabels) {
  uint8_t fat[11];
  std::memcpy(fat, "DATA       ", 11);
  EXPECT_EQ(utf8(engineTextToString(fat, 5)), "DATA");
  // Control bytes and NULs at the end are padding too.
  const uint8_t ext[16] = {'h', 'o', 'm', 'e', ' ', 'x', 0, 1, 0};
  EXPECT_EQ(utf8(engineTextToString(ext, 2)), "home x");
  // Kinds without a label give nothing, whatever the bytes.
  EXPECT_EQ(utf8(engineTextToString(ext, FS_REISERFS)), "home x");
  EXPECT_EQ(utf8(engineTextToString(ext, FS_NONE)), "");
  EXPECT_EQ(utf8(engineTextToString(ext, FS_LINUXSWAP)), "");

  uint8_t out[64];
  labelBytesOfText(FXWString(u"VERYLONGLABEL"), 6, out);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 12), std::string("VERYLONGLAB\0", 12));
  labelBytesOfText(FXWString(u"root"), 3, out);
  EXPECT_EQ(utf8(engineTextToString(out, 3)), "root");
  // Swap and ReiserFS keep zero bytes.
  labelBytesOfText(FXWString(u"swap"), 7, out);
  for (uint8_t b : out) EXPECT_EQ(b, 0);
}

TEST(DisplayText, CodePageLabels) {
  // The OEM page (437 by default) places a-umlaut at 0x84; the ANSI page (1252) at 0xE4.
  const uint8_t oem[11] = {'K', 0x84, 'S', 'E', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  EXPECT_EQ(utf8(engineTextToString(oem, 6)), "K\xC3\xA4SE");
  const uint8_t ansi[16] = {'K', 0xE4, 'S', 'E'};
  EXPECT_EQ(utf8(engineTextToString(ansi, 3)), "K\xC3\xA4SE");
  uint8_t out[64];
  labelBytesOfText(FXWString(u"K\u00e4se"), 5, out);
  EXPECT_EQ(out[1], 0x84);
  labelBytesOfText(FXWString(u"K\u00e4se"), 2, out);
  EXPECT_EQ(out[1], 0xE4);
}

TEST(DisplayText, SixteenBitLabels) {
  FXWString forty;
  for (int i = 0; i < 40; ++i) forty.append(static_cast<UChar>(u'A' + i % 26));
  uint8_t out[64];
  labelBytesOfText(forty, 4, out);
  const FXWString back = engineTextToString(out, 4);
  EXPECT_EQ(back.length(), 32);
  EXPECT_EQ(back, forty.tempSubString(0, 32));
  labelBytesOfText(FXWString(u"Daten \u20ac"), 4, out);
  EXPECT_EQ(utf8(engineTextToString(out, 4)), "Daten \xE2\x82\xAC");
  // Trailing blanks and control units are dropped, inner blanks kept.
  const uint8_t padded[64] = {'a', 0, ' ', 0, 'b', 0, ' ', 0, 9, 0};
  EXPECT_EQ(utf8(engineTextToString(padded, 4)), "a b");
}

}  // namespace
