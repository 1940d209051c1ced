// The mark-up tokenizer of the text view: which '<' opens a tag, what a tag takes with it, and
// where a text is refused. No display: the tokens are plain data.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/views/text_markup.h"

namespace {

std::string Utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// Text runs quoted, tags as their source with their attributes in braces.
std::string Describe(const FXWString& source, const std::vector<markup_token>& tokens) {
  std::string out;
  for (const markup_token& t : tokens) {
    if (!out.empty()) out += " ";
    const std::string slice = Utf8(source.tempSubString(t.begin, t.end - t.begin));
    if (!t.tag) {
      out.append("'").append(slice).append("'");
      continue;
    }
    out += slice;
    if (!t.attributes.isEmpty()) out.append("{").append(Utf8(t.attributes)).append("}");
  }
  return out;
}

struct token_case {
  const char16_t* markup;
  bool read;
  const char* tokens;
};

}  // namespace

TEST(TextMarkup, TokensOfTheTags) {
  const token_case cases[] = {
      {u"", true, ""},
      {u"plain text", true, "'plain text'"},
      {u"a <b>bold</b> c", true, "'a ' <b> 'bold' </b> ' c'"},
      {u"<bold>x</bold>", true, "<bold> 'x' </bold>"},
      {u"Read <link url=http://example.com/help>the help</link>.", true,
       "'Read ' <link url=http://example.com/help>{ url=http://example.com/help} 'the help' </link> '.'"},
      {u"<table width=10 pad=2>a<column>b</column></table>", true,
       "<table width=10 pad=2>{ width=10 pad=2} 'a' <column> 'b' </column> </table>"},
      {u"<tabpoint value=30>a<tab>b</tabpoint>", true, "<tabpoint value=30>{ value=30} 'a' <tab> 'b' </tabpoint>"},
      // A blank after the '>' is no part of the name.
      {u"<b>x y</b>", true, "<b> 'x y' </b>"},
      // Unknown and mis-cased names are text; a tag may still open inside one.
      {u"<foo>y", true, "'<foo>y'"},
      {u"<Bold>x</Bold>", true, "'<Bold>x</Bold>'"},
      {u"<foo<b>x", true, "'<foo' <b> 'x'"},
      // A '<' that is not followed by a lower-case letter or '/' opens nothing.
      {u"a < b <1> <>", true, "'a < b <1> <>'"},
      {u"a <", true, "'a <'"},
      {u"a > b", true, "'a > b'"},
      {u"&lt;b&gt;", true, "'&lt;b&gt;'"},
      // A '<' that could open a tag but has no '>' after it refuses the whole text.
      {u"see <bold this", false, ""},
      {u"x <foo", false, ""},
      {u"<b>x</b", false, ""},
  };
  for (const token_case& c : cases) {
    const FXWString source(reinterpret_cast<const UChar*>(c.markup));
    SCOPED_TRACE(Utf8(source));
    std::vector<markup_token> tokens{{nullptr, 0, 1, FXWString()}};
    EXPECT_EQ(tokenizeMarkup(source, &tokens), c.read);
    EXPECT_EQ(Describe(source, tokens), c.tokens);
  }
}

TEST(TextMarkup, EachNameSaysWhatItChangesAndWrites) {
  struct name_case {
    const char16_t* name;
    markup_effect effect;
    markup_break writes;
  };
  const name_case cases[] = {
      {u"c", markup_effect::kCenter, markup_break::kBlock},
      {u"/center", markup_effect::kAlignEnd, markup_break::kBlock},
      {u"left", markup_effect::kAlignEnd, markup_break::kBlock},
      {u"w", markup_effect::kJustify, markup_break::kBlock},
      {u"/r", markup_effect::kAlignEnd, markup_break::kBlock},
      {u"b", markup_effect::kBold, markup_break::kInline},
      {u"/bold", markup_effect::kBoldEnd, markup_break::kInline},
      {u"hotkey", markup_effect::kHotkey, markup_break::kInline},
      {u"tab", markup_effect::kTab, markup_break::kTab},
      {u"column", markup_effect::kColumn, markup_break::kColumn},
      {u"/column", markup_effect::kColumnEnd, markup_break::kInline},
      {u"/table", markup_effect::kTableEnd, markup_break::kBlock},
  };
  for (const name_case& c : cases) {
    SCOPED_TRACE(Utf8(icu::UnicodeString(reinterpret_cast<const UChar*>(c.name))));
    const markup_tag* tag = findMarkupTag(c.name);
    ASSERT_NE(tag, nullptr);
    EXPECT_EQ(tag->effect, c.effect);
    EXPECT_EQ(tag->writes, c.writes);
  }
  for (const char16_t* unknown : {u"", u"Bold", u"bolder", u"/", u"/tab", u"t"}) EXPECT_EQ(findMarkupTag(unknown), nullptr);
}
