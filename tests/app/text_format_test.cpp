/*
 * Checks how sizes and numbers become text and are read back, how catalog patterns fill in their
 * arguments, which converter serves a code page, and that random bytes get filled. Most tests run
 * a table of inputs against exact English strings, so they depend on the en_US locale and the
 * catalog that the environment in text_env.h loads before the first test. The number formats and
 * converter names are state shared by the whole process. A test that releases them or sets other
 * code pages therefore ends with a plain initTextFormats(), and the tests can run in any order.
 */
#include "app/text_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "app/catalog.h"
#include "app/wstring.h"
#include "tests/app/text_env.h"

namespace {

// Results are compared as UTF-8 so that a failed check prints readable text. toUTF8String appends,
// which is why out starts empty on each call.
std::string utf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

TEST(TextFormatTest, UnitTables) {
  const double divisors[] = {1, 1024, 1048576, 1073741824, 1099511627776};
  // Each threshold is 999 times the unit's divisor: 999 * 1024 = 1022976 for KB, 999 * 1048576 =
  // 1047527424 for MB. Sizes above it move on to the next unit, so automatic choice shows no more
  // than three digits before the point until TB, where there is no next unit.
  const double thresholds[] = {999, 1022976, 1047527424, 1072668082176, 1098412116148224};
  const char* names[] = {" bytes", " KB", " MB", " GB", " TB"};
  // The tables here hold five entries, one for each unit from bytes to TB. A larger kUnitCount
  // would read past their ends, so a new unit needs a new entry in each of them, the letter
  // strings included.
  for (int n = 0; n < kUnitCount; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(unitDivisor(n), divisors[n]);
    EXPECT_EQ(unitThreshold(n), thresholds[n]);
    EXPECT_EQ(utf8(FXWString(unitName(n))), names[n]);
    EXPECT_EQ(unitLetter(n), u"BKMGT"[n]);
    EXPECT_EQ(unitLetterAlt(n), u"bkmgt"[n]);
  }
}

// The rows come in pairs around each threshold. 1022976 bytes is exactly 999 KB and stays in KB;
// one byte more gives 1022977 / 1048576 = 0.9756, shown as "0.976 MB". A value just past a
// threshold is thus slightly below 1 in its new unit, which is why three decimals are shown there.
TEST(TextFormatTest, FormatSize) {
  const double tb = 1099511627776.0;
  struct Case {
    double bytes;
    // An index into the unit tables (0 bytes, 1 KB, 2 MB), or kAutoUnit to choose by the
    // thresholds. A fixed unit is kept whatever the size: 1048576 in unit 1 is "1,024 KB", not "1
    // MB".
    int unit;
    // The most decimals to show, not a fixed number: trailing zeros are dropped. With kAutoDigits
    // the count shrinks as the whole part grows, so 123456789 / 1048576 = 117.7376 keeps one
    // decimal and gives "117.7 MB".
    int digits;
    const char* want;
  } cases[] = {
      {0, kAutoUnit, kAutoDigits, "0 bytes"},
      {999, kAutoUnit, kAutoDigits, "999 bytes"},
      {1000, kAutoUnit, kAutoDigits, "0.977 KB"},
      {1536, kAutoUnit, kAutoDigits, "1.5 KB"},
      {1022976, kAutoUnit, kAutoDigits, "999 KB"},
      {1022977, kAutoUnit, kAutoDigits, "0.976 MB"},
      {1048576, kAutoUnit, kAutoDigits, "1 MB"},
      {123456789, kAutoUnit, kAutoDigits, "117.7 MB"},
      {1047527424, kAutoUnit, kAutoDigits, "999 MB"},
      {1047527425, kAutoUnit, kAutoDigits, "0.976 GB"},
      {1072668082176, kAutoUnit, kAutoDigits, "999 GB"},
      {1072668082177, kAutoUnit, kAutoDigits, "0.976 TB"},
      {5 * tb, kAutoUnit, kAutoDigits, "5 TB"},
      {5000 * tb, kAutoUnit, kAutoDigits, "5,000 TB"},  // TB is the largest unit
      {1536, 1, 0, "2 KB"},                                // half-even: 1.5 goes to 2
      {2560, 1, 0, "2 KB"},                                // and 2.5 to 2
      {1536, 0, kAutoDigits, "1,536 bytes"},
      {10.0 * 1048576, 2, kAutoDigits, "10 MB"},           // trailing zeros are not shown
      {10.5 * 1048576, 2, kAutoDigits, "10.5 MB"},
      {1048576, 1, kAutoDigits, "1,024 KB"},
      {1000, 1, 2, "0.98 KB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bytes) + " unit " + std::to_string(c.unit) + " digits " + std::to_string(c.digits));
    EXPECT_EQ(utf8(formatSize(c.bytes, c.unit, c.digits)), c.want);
  }
}

TEST(TextFormatTest, UnitAndDigitChoice) {
  // The second argument is the unit to start from, and the choice only goes up from there: 500
  // bytes would fit in bytes, but a start at MB stays at MB.
  EXPECT_EQ(sizeUnitFor(500, 2), 2);
  EXPECT_EQ(sizeUnitFor(999, 0), 0);
  EXPECT_EQ(sizeUnitFor(1000, 0), 1);
  // 1e18 is far above the TB threshold of about 1.1e15, yet the answer stops at 4, the last unit,
  // instead of running off the table.
  EXPECT_EQ(sizeUnitFor(1e18, 0), 4);
  const double mb = 1048576;
  // The last argument caps the decimals. The automatic count makes about four digits in all: 50 MB
  // gets two, 500 MB one, 2000 MB none. 5 MB would have room for three, but the cap of 1 wins.
  EXPECT_EQ(sizeFractionDigits(5 * mb, 2, 1), 1);
  EXPECT_EQ(sizeFractionDigits(500 * mb, 2, 3), 1);
  EXPECT_EQ(sizeFractionDigits(2000 * mb, 2, 3), 0);
  EXPECT_EQ(sizeFractionDigits(50 * mb, 2, 3), 2);
  // A cap of 1000 has no effect. With the unit left open, 1000 bytes becomes 0.977 KB, which takes
  // the full three decimals.
  EXPECT_EQ(sizeFractionDigits(1000, kAutoUnit, 1000), 3);
}

// The number is read first, with grouping commas accepted, then a unit letter in either case
// scales it: "3 k" is 3 * 1024 = 3072. Without a unit the number counts bytes, and text without a
// number gives 0, so a caller can't tell "GB" or an empty text from a real zero.
TEST(TextFormatTest, ParseSize) {
  struct Case {
    const char16_t* text;
    double bytes;
  } cases[] = {
      {u"1.5 GB", 1610612736},
      {u"100", 100},
      {u"3 k", 3072},
      {u"2 GB", 2147483648.0},
      {u"2g", 2147483648.0},
      {u"512", 512},
      {u"512 bytes", 512},  // the "t" of "bytes" is no terabyte
      {u"512 B", 512},
      {u"7 MB ", 7340032},
      {u"1 TB", 1099511627776.0},
      {u"1,024 KB", 1048576},
      {u"12 kb", 12288},
      {u"GB", 0},
      {u"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf8(FXWString(c.text)));
    // Exact comparison of doubles is sound here, since every expected size is a whole number that
    // a double holds exactly; 1.5 * 1073741824 is 1610612736 with no rounding.
    EXPECT_EQ(parseSize(FXWString(c.text)), c.bytes);
  }
}

TEST(TextFormatTest, ParseNumber) {
  // Parsing takes the number at the start and ignores what follows it. Text that doesn't start
  // with a number gives 0, the same answer as for a null format.
  EXPECT_EQ(parseNumber(defaultNumberFormat(), FXWString(u"42 apples")), 42);
  EXPECT_EQ(parseNumber(defaultNumberFormat(), FXWString(u"0.25")), 0.25);
  EXPECT_EQ(parseNumber(defaultNumberFormat(), FXWString(u"none")), 0);
  EXPECT_EQ(parseNumber(nullptr, FXWString(u"1")), 0);
  EXPECT_EQ(utf8(formatNumber(defaultNumberFormat(), 1234567)), "1,234,567");
  // A null format gives empty text instead of a crash, so callers may pass on a format that could
  // not be made.
  EXPECT_EQ(utf8(formatNumber(nullptr, 1)), "");
  EXPECT_EQ(utf8(formatNumber(percentFormat(), 0.25)), "25%");
}

// Before the start makes the formats (and after they go) the text conversions still format and
// parse: the first use makes the one default format, once, whichever threads ask at the same time.
TEST(TextFormatTest, TheDefaultFormatIsMadeAtItsFirstUseBeforeTheStart) {
  // The environment has already made the formats, so they must go first; otherwise the conversions
  // below would find them ready and the making at first use would go untested.
  releaseTextFormats();
  EXPECT_EQ(utf8(FXWStringVal(-1234, 10)), "-1,234");
  EXPECT_EQ(FXWString(u"1,234").parseInt(), 1234);
  const icu::NumberFormat* made = defaultNumberFormat();
  ASSERT_NE(made, nullptr);
  // Released again so that the threads below all start with no format and compete to make it. The
  // pointer in made belongs to the time before this call and is not used after it.
  releaseTextFormats();
  std::vector<const icu::NumberFormat*> seen(4, nullptr);
  std::vector<std::thread> askers;
  // Each thread writes only its own slot, so the vector needs no lock. The slots exist before the
  // first thread starts and the vector never grows, which keeps the captured references valid
  // after the loop step ends.
  for (auto& one : seen) askers.emplace_back([&one] { one = defaultNumberFormat(); });
  // Joining comes before any slot is read: it makes the threads' writes visible here, and a
  // std::thread destroyed while still joinable would end the process.
  for (auto& t : askers) t.join();
  for (const icu::NumberFormat* one : seen) {
    ASSERT_NE(one, nullptr);
    // Different pointers would mean that two threads each made a format of their own.
    EXPECT_EQ(one, seen[0]);
  }
  EXPECT_EQ(defaultNumberFormat(), seen[0]);
  EXPECT_EQ(utf8(formatNumber(seen[0], 1234567)), "1,234,567");
  // Puts back what the environment had set up, as later tests use the other formats and the
  // converters too.
  ASSERT_TRUE(initTextFormats());
}

FXWString pattern(const char16_t* text) { return FXWString(text); }

// Twelve arguments force two-digit placeholders: {11} must be read as argument eleven, giving "l",
// and not as argument one twice.
TEST(TextFormatTest, PatternWithTwelveArguments) {
  std::vector<FXFormattable> args;
  for (char16_t c = u'a'; c <= u'l'; ++c) args.emplace_back(FXWString(c));
  // The ">" shows that formatPattern appends to its result and does not replace it. Code that
  // reuses a result has to clear it first, as the report test does with remove().
  FXWString result(u">");
  UErrorCode status = U_ZERO_ERROR;
  formatPattern(pattern(u"{11}{10}{9}{8}{7}{6}{5}{4}{3}{2}{1}{0}|{0}{11}"), args.data(), 12, result, status);
  ASSERT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  EXPECT_EQ(utf8(result), ">lkjihgfedcba|al");

  FXFormattable two[] = {FXFormattable(u"C:"), FXFormattable(u"D:")};
  FXWString of;
  formatPattern(pattern(u"{0} of {1}"), two, 2, of, status);
  EXPECT_EQ(utf8(of), "C: of D:");
}

TEST(TextFormatTest, PatternFailuresComeBackThroughStatus) {
  FXFormattable one[] = {FXFormattable(1)};
  FXWString result(u"kept");
  UErrorCode status = U_ZERO_ERROR;
  // The brace is never closed, so the pattern can't be parsed. The failure shows in status alone,
  // and the text already in result is untouched.
  formatPattern(pattern(u"{0"), one, 1, result, status);
  EXPECT_TRUE(U_FAILURE(status));
  EXPECT_EQ(utf8(result), "kept");
  // An earlier failure stops later work.
  formatPattern(pattern(u"{0}"), one, 1, result, status);
  EXPECT_EQ(utf8(result), "kept");
}

// The operation report's three entry texts: a heading, a disk-wide form and the partition form, with
// choices that show or hide their lines and placeholders nested in choice texts. The markup tags and
// the private-use marks around the reboot note belong to the texts and pass through untouched.
TEST(TextFormatTest, OperationReportTexts) {
  const std::string kHead = "<tabpoint value=30><bold>";
  const std::string kReboot = " (\uF800<bold>Reboot required</bold>\uF800)";
  UErrorCode status = U_ZERO_ERROR;
  {
    FXFormattable args[] = {FXFormattable(3), FXFormattable(u"%??"), FXFormattable(1),
                            FXFormattable(u"Resizing partition")};
    FXWString out;
    formatPattern(messageText(MSG_REPORT_ENTRY_SHORT), args, 4, out, status);
    ASSERT_TRUE(U_SUCCESS(status)) << u_errorName(status);
    EXPECT_EQ(utf8(out), "Operation 3 of %??" + kReboot + "\n" + kHead + "Resizing partition\n</bold>");
    // Only the reboot flag changes, so the note should vanish together with the space before it,
    // leaving no gap before the line end.
    args[2] = FXFormattable(0);
    out.remove();
    formatPattern(messageText(MSG_REPORT_ENTRY_SHORT), args, 4, out, status);
    EXPECT_EQ(utf8(out), "Operation 3 of %??\n" + kHead + "Resizing partition\n</bold>");
  }
  {
    // Wiping disk 2 with three passes; then copying the structure of disk 1 to disk 2.
    FXFormattable args[] = {FXFormattable(1), FXFormattable(u"%??"), FXFormattable(0), FXFormattable(u"Wiping disk"),
                            FXFormattable(2), FXFormattable(0),      FXFormattable(3), FXFormattable(1),
                            FXFormattable(2)};
    FXWString out;
    formatPattern(messageText(MSG_REPORT_ENTRY_DISK), args, 9, out, status);
    ASSERT_TRUE(U_SUCCESS(status)) << u_errorName(status);
    EXPECT_EQ(utf8(out), "Operation 1 of %??\n" + kHead +
                             "Wiping disk\n</bold><indent value=4>Number of passes:\t3\nHard disk:\t2\n</indent>");
    args[3] = FXFormattable(u"Copying partition structure");
    args[4] = FXFormattable(1);
    args[5] = FXFormattable(1);
    // Argument 6 still holds 3 passes; clearing this flag is what hides the line. Values and the
    // flags that show them are separate, so a stale value does no harm while its flag is 0.
    args[7] = FXFormattable(0);
    out.remove();
    formatPattern(messageText(MSG_REPORT_ENTRY_DISK), args, 9, out, status);
    EXPECT_EQ(utf8(out), "Operation 1 of %??\n" + kHead +
                             "Copying partition structure\n</bold><indent value=4>Hard disk:\t1 -> 2\n</indent>");
  }
  {
    // Starting all 45 arguments at 0 turns every optional line off, so the test sets only what it
    // wants to see. The highest index in use is 44.
    std::vector<FXFormattable> args(45, FXFormattable(0));
    auto set = [&](int i, const char16_t* s) { args[i] = FXFormattable(s); };
    args[0] = FXFormattable(2);
    set(1, u"%??");
    set(3, u"Converting and resizing partition");
    args[4] = FXFormattable(1);
    args[8] = FXFormattable(1);
    args[9] = FXFormattable(6);
    set(10, u"FAT16");
    args[11] = FXFormattable(1);
    // The new type's number and name are separate arguments, and argument 14 says whether the name
    // is shown: "12(FAT32 LBA)" with 1, plain "12" with 0 in the second round below.
    args[12] = FXFormattable(12);
    set(13, u"FAT32 LBA");
    args[14] = FXFormattable(1);
    args[15] = FXFormattable(1);  // type changed
    set(16, u"FAT16");
    set(17, u"FAT32");
    args[18] = FXFormattable(1);
    set(19, u"DATA");
    set(20, u"DATA");
    args[22] = FXFormattable(1);  // letters shown, unchanged
    set(42, u"E:");
    set(43, u"E:");
    args[23] = FXFormattable(1);  // types shown
    args[24] = FXFormattable(1);  // labels shown, unchanged
    set(25, u"1.5 GB");
    set(26, u"3 GB");
    args[27] = FXFormattable(1);
    set(28, u"32 KB");
    set(29, u"4 KB");
    args[30] = FXFormattable(1);  // cluster size
    args[31] = FXFormattable(1);
    args[41] = FXFormattable(1);  // there was a partition
    FXWString out;
    formatPattern(messageText(MSG_REPORT_ENTRY_FULL), args.data(), static_cast<int>(args.size()), out, status);
    ASSERT_TRUE(U_SUCCESS(status)) << u_errorName(status);
    EXPECT_EQ(utf8(out), "Operation 2 of %??\n" + kHead +
                             "Converting and resizing partition\n</bold><indent value=4>"
                             "Hard disk:\t1\n"
                             "Drive letter:\tE:\n"
                             "Type:\t6(FAT16)\n"
                             "New type:\t12(FAT32 LBA)\n"
                             "File system:\tFAT16 -> FAT32\n"
                             "Volume label:\tDATA\n"
                             "Size:\t1.5 GB -> 3 GB\n"
                             "Cluster size:\t32 KB -> 4 KB\n"
                             "</tabpoint></indent>");
    // Every other branch: reboot, passes, a second disk, changed letter and label, a type without a name,
    // block size, FAT count, bytes per i-node and root entries.
    args[2] = FXFormattable(1);
    // The second round builds on the first one's arguments, so whatever is not set again here,
    // such as the file systems and sizes, must come out as before.
    args[5] = FXFormattable(1);
    args[8] = FXFormattable(2);
    args[6] = FXFormattable(3);
    args[7] = FXFormattable(1);
    set(43, u"F:");
    // Letters and labels have a flag of their own for a change. With it the letter line becomes
    // "E: -> F:", while a changed label adds a second line, "New volume label:".
    args[44] = FXFormattable(1);
    args[14] = FXFormattable(0);
    set(20, u"BACKUP");
    args[21] = FXFormattable(1);
    // Swaps the wording only: the same two size texts now stand after "Block size:" where they
    // stood after "Cluster size:".
    args[30] = FXFormattable(0);
    args[32] = FXFormattable(2);
    args[33] = FXFormattable(1);
    args[34] = FXFormattable(1);
    // These go in as numbers and the pattern groups them, giving "4,096"; the partition and
    // cluster sizes go in as finished texts with their units.
    args[35] = FXFormattable(4096);
    args[36] = FXFormattable(8192);
    args[37] = FXFormattable(1);
    args[38] = FXFormattable(512);
    // A new value of 0 must still be printed, "512 -> 0", since 0 is a real count here and the
    // line's own flag decides whether it appears.
    args[39] = FXFormattable(0);
    args[40] = FXFormattable(1);
    out.remove();
    formatPattern(messageText(MSG_REPORT_ENTRY_FULL), args.data(), static_cast<int>(args.size()), out, status);
    ASSERT_TRUE(U_SUCCESS(status)) << u_errorName(status);
    EXPECT_EQ(utf8(out), "Operation 2 of %??" + kReboot + "\n" + kHead +
                             "Converting and resizing partition\n</bold><indent value=4>"
                             "Number of passes:\t3\n"
                             "Hard disk:\t1 -> 2\n"
                             "Drive letter:\tE: -> F:\n"
                             "Type:\t6(FAT16)\n"
                             "New type:\t12\n"
                             "File system:\tFAT16 -> FAT32\n"
                             "Volume label:\tDATA\n"
                             "New volume label:\tBACKUP\n"
                             "Size:\t1.5 GB -> 3 GB\n"
                             "Block size:\t32 KB -> 4 KB\n"
                             "FATs:\t2 -> 1\n"
                             "Space per i-node:\t4,096 -> 8,192\n"
                             "Root entries:\t512 -> 0\n"
                             "</tabpoint></indent>");
  }
}

TEST(TextFormatTest, CatalogChoiceTextsFormatWithOneArgument) {
  // One string serves all four calls, and each result holds only its own text, unlike
  // formatPattern, which would pile them up.
  FXWString s;
  EXPECT_EQ(utf8(s.formatMessage(messageText(MSG_ON_OFF), FXFormattable(0))), "Off");
  EXPECT_EQ(utf8(s.formatMessage(messageText(MSG_ON_OFF), FXFormattable(1))), "On");
  EXPECT_EQ(utf8(s.formatMessage(messageText(MSG_MASTER_SLAVE), FXFormattable(1))), "Slave");
  EXPECT_EQ(utf8(s.formatMessage(messageText(MSG_DISK_NUMBER), FXFormattable(3))), "Disk 3");
}

TEST(TextFormatTest, ConverterNames) {
  struct Case {
    int page;
    const char* name;
  };
  // Several pages share a converter, as 737 and 869 do, and a page outside the table's own kind,
  // like 1252 here, falls back to cp850. The ANSI table below falls back to iso-8859-1 in the same
  // way, for 932 and for 0.
  const Case oem[] = {{437, "cp437"}, {737, "cp869"}, {869, "cp869"}, {775, "cp850"}, {850, "cp850"},
                      {852, "cp852"}, {855, "cp855"}, {857, "cp857"}, {866, "cp866"}, {1252, "cp850"}};
  for (const Case& c : oem) {
    SCOPED_TRACE(c.page);
    EXPECT_STREQ(oemConverterNameFor(c.page), c.name);
  }
  const Case ansi[] = {{1250, "iso-8859-2"}, {1251, "koi8-r"},     {1252, "iso-8859-1"}, {1253, "iso-8859-7"},
                       {1254, "iso-8859-9"}, {1257, "iso-8859-4"}, {932, "iso-8859-1"},  {0, "iso-8859-1"}};
  for (const Case& c : ansi) {
    SCOPED_TRACE(c.page);
    EXPECT_STREQ(ansiConverterNameFor(c.page), c.name);
  }
  // Without system code pages the names are the catalog's, and both open.
  EXPECT_STREQ(oemConverterName(), "cp850");
  EXPECT_STREQ(ansiConverterName(), "iso-8859-1");
  EXPECT_NE(ansiConverter(), nullptr);
  EXPECT_NE(oemConverter(), nullptr);
  // Setting up again without a release is allowed, and the new pages replace the names in use.
  ASSERT_TRUE(initTextFormats(737, 1250));
  EXPECT_STREQ(oemConverterName(), "cp869");
  EXPECT_STREQ(ansiConverterName(), "iso-8859-2");
  // Goes back to the catalog's names, which the checks above expect when the tests are repeated or
  // shuffled.
  ASSERT_TRUE(initTextFormats());
}

TEST(TextFormatTest, RandomBytes) {
  // Both buffers start as equal zeros, so a call that reported success without writing anything
  // would fail the comparison below.
  std::vector<uint8_t> a(64, 0), b(64, 0);
  ASSERT_TRUE(fillRandomBytes(a.data(), static_cast<int>(a.size())));
  ASSERT_TRUE(fillRandomBytes(b.data(), static_cast<int>(b.size())));
  EXPECT_NE(a, b);  // 2^-512 chance of a false failure
  // Asking for no bytes succeeds even with a null buffer.
  EXPECT_TRUE(fillRandomBytes(nullptr, 0));
}

}  // namespace
