/*
 * Runs Utf16ToUtf8 over a table of texts and compares both its verdict and the bytes it leaves in
 * the output.
 */
#include <gtest/gtest.h>

#include <string>

#include "library/utf16.h"

namespace {

// Each width of UTF-8 from its UTF-16 form, and the ill-formed forms refused whole.
TEST(Utf16ToUtf8, EveryWidthAndOnlyWellFormedText) {
  struct Row {
    const char* what;
    // Lengths count 16-bit units: the pair row holds four, a, 0xD83D, 0xDE00 and b, and gives six
    // bytes.
    std::u16string text;
    bool ok;
    std::string bytes;
  } rows[] = {
      {"empty", u"", true, ""},
      {"one byte", u"/dev/sda", true, "/dev/sda"},
      {"two bytes", u"\u00e9", true, "\xc3\xa9"},
      {"three bytes, the last before the surrogates", u"\ud7ff", true, "\xed\x9f\xbf"},
      {"three bytes after them", u"\ue000\uffff", true, "\xee\x80\x80\xef\xbf\xbf"},
      {"a pair: four bytes", u"a\U0001F600b", true, "a\xf0\x9f\x98\x80" "b"},
      {"the highest character", u"\U0010FFFF", true, "\xf4\x8f\xbf\xbf"},
      {"a high surrogate at the end", std::u16string(u"ab") + char16_t(0xD800), false, ""},
      {"a high surrogate before a letter", std::u16string{u'a', char16_t(0xD83D), u'b'}, false, ""},
      {"a low surrogate alone", std::u16string{char16_t(0xDE00), u'x'}, false, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Starts non-empty to show that the call replaces old content, and that a refusal leaves
    // nothing, not even the valid "ab" before a lone surrogate.
    std::string out = "stale";
    EXPECT_EQ(Utf16ToUtf8(r.text.data(), r.text.size(), out), r.ok);
    EXPECT_EQ(out, r.bytes);
  }
}

}  // namespace
