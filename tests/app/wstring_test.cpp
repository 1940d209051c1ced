/*
 * Pins down the behaviour of a string class built on ICU: searching, splitting, number parsing and
 * formatting, comparison, streaming, and conversion to FOX and ANSI text. Results mostly pass
 * through one UTF-8 helper so they can be compared with plain literals, and table-driven tests
 * trace the failing row. Saved bytes and loaded text are each checked against hand-written bytes,
 * so matching errors in both directions cannot cancel out. The expectations assume comma grouping,
 * a point for decimals, and an ANSI code page where é is byte E9.
 */
#include "app/wstring.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/wstring_fox.h"
#include "tests/app/text_env.h"

#include <FXMemoryStream.h>

namespace {

std::string utf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

TEST(WStringTest, ConstructionAndTerminatedText) {
  FXWString null_text(static_cast<const UChar*>(nullptr));
  EXPECT_EQ(null_text.length(), 0);
  FXWString empty;
  const UChar* t = empty.text();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t[0], 0);
  FXWString cut(u"abcdef", 3);
  EXPECT_EQ(utf8(cut), "abc");
  // The temporary lives until the end of the full expression, so its text pointer is still valid
  // during the comparison.
  EXPECT_STREQ(reinterpret_cast<const char*>(FXWString(u"x").text()), "x");  // 'x', 0 as little-endian bytes
  EXPECT_EQ(FXWString(u'Z').length(), 1);
}

TEST(WStringTest, ClassIdentitiesAreTheirOwn) {
  FXWString s(u"a");
  // Calling through the base reference shows that the class ID is found by virtual dispatch, not
  // by the static type.
  icu::UnicodeString& base = s;
  EXPECT_EQ(base.getDynamicClassID(), FXWString::getStaticClassID());
  EXPECT_NE(FXWString::getStaticClassID(), icu::UnicodeString::getStaticClassID());
  FXFormattable f(5);
  EXPECT_EQ(static_cast<icu::Formattable&>(f).getDynamicClassID(), FXFormattable::getStaticClassID());
  // Equal sizes mean the derived classes add no storage, so handling one as its ICU base loses no
  // data.
  EXPECT_EQ(sizeof(FXWString), sizeof(icu::UnicodeString));
  EXPECT_EQ(sizeof(FXFormattable), sizeof(icu::Formattable));
}

TEST(WStringTest, FindClampsItsStart) {
  FXWString s(u"a,b,c");
  // A negative start counts as 0. Results are indexes from the beginning of the string, not from
  // the start position.
  EXPECT_EQ(s.find(u',', -5), 1);
  EXPECT_EQ(s.find(u',', 2), 3);
  EXPECT_EQ(s.find(u',', 4), -1);
  EXPECT_EQ(s.find(u',', 99), -1);
}

TEST(WStringTest, ExtractReplacesTheTarget) {
  FXWString target(u"old text");
  // Only four units remain after index 2, so the length of 100 is cut to 4.
  FXWString(u"abcdef").extract(2, 100, target);
  EXPECT_EQ(utf8(target), "cdef");
}

TEST(WStringTest, Sections) {
  // Fields count from zero. An empty result can mean an empty field or one past the last, so
  // callers cannot tell these apart from the text alone.
  struct Case {
    const char16_t* text;
    int n;
    const char* want;
  } cases[] = {
      {u"a,b,c", 0, "a"}, {u"a,b,c", 1, "b"}, {u"a,b,c", 2, "c"}, {u"a,b,c", 3, ""},
      {u"a,,c", 1, ""},   {u"abc", 0, "abc"}, {u"abc", 1, ""},    {u"", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf8(FXWString(c.text)) + " field " + std::to_string(c.n));
    EXPECT_EQ(utf8(FXWString(c.text).section(u',', c.n)), c.want);
  }
  // The text is cut at the tab before the marks go: "&Undo\tCtrl+Z" becomes "&Undo", then "Undo".
  // Without a tab the whole text stays, and both marks are removed.
  EXPECT_EQ(utf8(FXWString(u"&Undo\tCtrl+Z").strippedSection(u'\t', u'&')), "Undo");
  EXPECT_EQ(utf8(FXWString(u"Re&boot &now").strippedSection(u'\t', u'&')), "Reboot now");
}

TEST(WStringTest, ToIntFollowsTheCLibraryAndCountsEveryUnit) {
  // Base 0 reads the prefix, so 017 is 1*8+7 = 15. The ok flag reports whether the digits account
  // for every unit: " 7" still yields 7 but fails, while an out-of-range number is clamped and
  // passes.
  struct Case {
    const char16_t* text;
    int base;
    int32_t value;
    bool ok;
  } cases[] = {
      {u"0x1F", 0, 31, true},   {u"12a", 0, 12, false},      {u"", 0, 0, false},
      {u"1\u20AC", 0, 0, false}, {u" 7", 0, 7, false},        {u"-42", 10, -42, true},
      {u"017", 0, 15, true},    {u"ff", 16, 255, true},      {u"7 ", 10, 7, false},
      // Out of range: the limits of a 32-bit long, never a wrapped value.
      {u"2147483648", 10, INT32_MAX, true}, {u"4294967296", 10, INT32_MAX, true},
      {u"-2147483649", 10, INT32_MIN, true}, {u"-2147483648", 10, INT32_MIN, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf8(FXWString(c.text)));
    // Starting from the opposite value makes the row fail if the call never writes the flag.
    bool ok = !c.ok;
    EXPECT_EQ(FXWString(c.text).toInt(c.base, &ok), c.value);
    EXPECT_EQ(ok, c.ok);
  }
  EXPECT_EQ(FXWString(u"12").toInt(), 12);  // ok may be null
}

TEST(WStringTest, ToUIntFollowsTheRulesOfA32BitUnsignedLong) {
  // A minus sign negates modulo 2^32, so -4294967295 gives 1. The magnitude is range-checked
  // first, which is why -4294967296 gives the maximum and not 0.
  struct Case {
    const char16_t* text;
    uint32_t value;
    bool ok;
  } cases[] = {
      {u"4294967295", 4294967295u, true}, {u"4294967296", 4294967295u, true},
      {u"99999999999999999999999", 4294967295u, true}, {u"-1", 4294967295u, true},
      {u"-4294967295", 1u, true},         {u"-4294967296", 4294967295u, true},
      {u"0x10", 16u, true},               {u"12a", 12u, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf8(FXWString(c.text)));
    bool ok = !c.ok;
    EXPECT_EQ(FXWString(c.text).toUInt(0, &ok), c.value);
    EXPECT_EQ(ok, c.ok);
  }
}

TEST(WStringTest, LocaleParsesStartFreshEachTime) {
  // The failing parse runs first, so an error or position kept from it would show up in the calls
  // below.
  EXPECT_EQ(FXWString(u"abc").parseInt(), 0);
  EXPECT_EQ(FXWString(u"12").parseInt(), 12);
  EXPECT_EQ(FXWString(u"1,234").parseInt(), 1234);
  EXPECT_DOUBLE_EQ(FXWString(u"2.5").parseDouble(), 2.5);
  EXPECT_FLOAT_EQ(FXWString(u"0.25").parseFloat(), 0.25f);
}

TEST(WStringTest, NumberTexts) {
  EXPECT_EQ(utf8(FXWStringVal(255u, 16)), "FF");
  EXPECT_EQ(utf8(FXWStringVal(0u, 2)), "0");
  EXPECT_EQ(utf8(FXWStringVal(5u, 2)), "101");
  EXPECT_EQ(utf8(FXWStringVal(4294967295u, 10)), "4,294,967,295");
  // Base 16 shows the 32-bit two's complement pattern, whereas base 10 below keeps the sign and
  // adds grouping.
  EXPECT_EQ(utf8(FXWStringVal(-1, 16)), "FFFFFFFF");
  for (int base : {0, 1, 17, -2}) {  // no digits for these bases: nothing, rather than a fault
    SCOPED_TRACE(base);
    EXPECT_TRUE(FXWStringVal(255u, base).isEmpty());
  }
  EXPECT_EQ(utf8(FXWStringVal(-1234, 10)), "-1,234");
  // The last argument picks the style: 0 pads to the given decimals, 1 drops trailing zeros, 2
  // writes an exponent.
  EXPECT_EQ(utf8(FXWStringVal(1.5, 2, 0)), "1.50");
  EXPECT_EQ(utf8(FXWStringVal(1.5f, 3, 1)), "1.5");
  EXPECT_EQ(utf8(FXWStringVal(1500.0, 2, 2)), "1.50E+03");
  FXWString out(u"n=");
  // Formatting appends, so the "n=" already in the string survives.
  formatInteger(defaultNumberFormat(), 1000, out);
  EXPECT_EQ(utf8(out), "n=1,000");
}

TEST(WStringTest, FormatCutsLongOutput) {
  FXWString s;
  s.format(u"%d-%d", 3, 4);
  EXPECT_EQ(utf8(s), "3-4");
  s.format(u"%*d", 40000, 1);
  EXPECT_EQ(s.length(), FXWString::kMaxFormatUnits);
  EXPECT_EQ(s.charAt(0), u' ');
  // Output of exactly the limit is kept whole; its final digit shows that no unit is given up for
  // a terminator.
  s.format(u"%*d", FXWString::kMaxFormatUnits, 9);
  EXPECT_EQ(s.length(), FXWString::kMaxFormatUnits);
  EXPECT_EQ(s.charAt(FXWString::kMaxFormatUnits - 1), u'9');
  // Around the length where formatting moves to the large buffer, every unit arrives.
  for (int width : {254, 255, 256, 257, 1000}) {
    // The digit ends at width - 1, the bar follows, and 8 comes last, so width 254 makes 256 units
    // and width 255 makes 257.
    s.format(u"%*d|%d", width, 7, 8);
    ASSERT_EQ(s.length(), width + 2) << width;
    EXPECT_EQ(s.charAt(width - 1), u'7');
    EXPECT_EQ(s.charAt(width + 1), u'8');
  }
}

TEST(WStringTest, FormatMessageWithOneArgument) {
  FXWString s(u"left over");
  s.formatMessage(FXWString(u"Disk {0}"), FXFormattable(2));
  EXPECT_EQ(utf8(s), "Disk 2");
  s.formatMessage(FXWString(u"Copy of {0}"), FXFormattable(u"C:"));
  EXPECT_EQ(utf8(s), "Copy of C:");
  // The unclosed brace makes the pattern invalid, and the previous result must be cleared, not
  // left behind.
  s.formatMessage(FXWString(u"Broken {0"), FXFormattable(1));
  EXPECT_TRUE(s.isEmpty());
}

TEST(WStringTest, Concatenation) {
  FXWString a(u"ab");
  EXPECT_EQ(utf8(a + FXWString(u"cd")), "abcd");
  EXPECT_EQ(utf8(a + u"cd"), "abcd");
  EXPECT_EQ(utf8(a + static_cast<const UChar*>(nullptr)), "ab");
  EXPECT_EQ(utf8(a + u'!'), "ab!");
}

TEST(WStringTest, Comparisons) {
  EXPECT_EQ(comparecase(FXWString(u"ABC"), FXWString(u"abc")), 0);
  EXPECT_EQ(comparecase(static_cast<const UChar*>(nullptr), u""), 0);
  // Results are exactly -1, 0 or 1, so callers may test for equality and not just the sign.
  EXPECT_EQ(comparecase(u"abc", u"abd"), -1);
  EXPECT_EQ(comparecase(u"abd", u"ABC"), 1);
  EXPECT_EQ(comparecase(u"ab", u"abc"), -1);
  EXPECT_EQ(comparecase(FXWString(u"ABX"), FXWString(u"aby"), 2), 0);
  EXPECT_EQ(compare(FXWString(u"abc"), FXWString(u"abd"), 2), 0);
  EXPECT_EQ(compare(FXWString(u"abc"), FXWString(u"abd"), 3), -1);
  EXPECT_EQ(compare(FXWString(u"ABC"), FXWString(u"abc"), 3), -1);
}

std::vector<uint8_t> streamBytes(const FXWString& s) {
  std::vector<FX::FXuchar> buffer(64);
  FX::FXMemoryStream store;
  store.open(FX::FXStreamSave, buffer.size(), buffer.data());
  store << s;
  // The position is read before closing, as it tells how many bytes of the buffer were written.
  std::vector<uint8_t> out(buffer.begin(), buffer.begin() + store.position());
  store.close();
  return out;
}

TEST(WStringTest, StreamForm) {
  // The form is a four-byte unit count, then two bytes per unit, low byte first, with no
  // terminator.
  EXPECT_EQ(streamBytes(FXWString(u"AB")), (std::vector<uint8_t>{2, 0, 0, 0, 0x41, 0, 0x42, 0}));
  EXPECT_EQ(streamBytes(FXWString()), (std::vector<uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(streamBytes(FXWString(u"\u20AC")), (std::vector<uint8_t>{1, 0, 0, 0, 0xAC, 0x20}));

  std::vector<FX::FXuchar> bytes = {3, 0, 0, 0, 'x', 0, 0xAC, 0x20, 'z', 0};
  FX::FXMemoryStream load;
  load.open(FX::FXStreamLoad, bytes.size(), bytes.data());
  // Loading appends to what the string already holds, hence the leading ">" in the result.
  FXWString read(u">");
  load >> read;
  EXPECT_EQ(utf8(read), ">x\u20ACz");
  load.close();
}

TEST(WStringTest, StreamWithFewerUnitsThanItsCountStopsAtTheEnd) {
  // The count claims 2147483647 units but only one follows. Loading must end with a stream error,
  // and the test accepts that unit being either kept or dropped.
  std::vector<FX::FXuchar> bytes = {0xFF, 0xFF, 0xFF, 0x7F, 'a', 0};
  FX::FXMemoryStream load;
  load.open(FX::FXStreamLoad, bytes.size(), bytes.data());
  FXWString read;
  load >> read;
  EXPECT_NE(load.status(), FX::FXStreamOK);
  EXPECT_LE(read.length(), 1);
  load.close();
}

TEST(WStringTest, ToolkitBoundaryRoundTrip) {
  FXWString s(u"Kestrin\u00A0Tabulon \u20AC");
  FX::FXString fx = toFXString(s);
  EXPECT_STREQ(fx.text(), "Kestrin\xC2\xA0Tabulon \xE2\x82\xAC");
  EXPECT_EQ(fromFXString(fx), s);
}

TEST(WStringTest, AnsiConversionsStopAfterTheFirstNul) {
  char narrow[16];
  std::fill(std::begin(narrow), std::end(narrow), '#');
  const UChar wide[] = {u'a', u'\u00E9', 0, u'z'};
  // The returned 3 counts the NUL, which is converted too.
  EXPECT_EQ(wideToAnsi(narrow, 3, wide, 4), 3);
  EXPECT_EQ(std::string(narrow, 3), std::string("a\xE9", 2) + '\0');
  EXPECT_EQ(narrow[3], '#');  // nothing past the given room, and "z" after the NUL is not converted
  EXPECT_EQ(wideToAnsi(narrow, 1, wide, 4), 0);  // does not fit

  UChar back[8] = {};
  EXPECT_EQ(ansiToWide(back, 8, "x\xE9y", 3), 3);
  EXPECT_EQ(back[1], u'\u00E9');

  char* dup = nullptr;
  ansiDup(&dup, u"caf\u00E9");
  ASSERT_NE(dup, nullptr);
  EXPECT_STREQ(dup, "caf\xE9");
  delete[] dup;
  // The pointer still holds the freed address here, so a null source must overwrite it with null
  // without deleting the old value.
  ansiDup(&dup, nullptr);
  EXPECT_EQ(dup, nullptr);
}

}  // namespace
