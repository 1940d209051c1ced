/*
 * Splits marked-up text into tokens in source order: runs of plain text and known tags. A fixed
 * table holds the tags, and an index by name, built once over it, serves the lookup. The scanner
 * stops at each possible tag, ends the text run before a known one and starts the next run behind
 * its '>'. Tokens point into the table, which lives as long as the program, but runs are only
 * positions, so the source must be kept while they are read.
 */
#include "gui/views/text_markup.h"

#include <map>
#include <string>

namespace {

using effect = markup_effect;
using writes = markup_break;

// Left alignment is the absence of other alignment, so the opening left tags share their effect
// with the closing ones.
constexpr markup_tag kTags[] = {
    {u"left", effect::kAlignEnd, writes::kBlock},      {u"l", effect::kAlignEnd, writes::kBlock},
    {u"/left", effect::kAlignEnd, writes::kBlock},     {u"/l", effect::kAlignEnd, writes::kBlock},
    {u"center", effect::kCenter, writes::kBlock},      {u"c", effect::kCenter, writes::kBlock},
    {u"/center", effect::kAlignEnd, writes::kBlock},   {u"/c", effect::kAlignEnd, writes::kBlock},
    {u"width", effect::kJustify, writes::kBlock},      {u"w", effect::kJustify, writes::kBlock},
    {u"/width", effect::kAlignEnd, writes::kBlock},    {u"/w", effect::kAlignEnd, writes::kBlock},
    {u"right", effect::kRight, writes::kBlock},        {u"r", effect::kRight, writes::kBlock},
    {u"/right", effect::kAlignEnd, writes::kBlock},    {u"/r", effect::kAlignEnd, writes::kBlock},
    {u"bold", effect::kBold, writes::kInline},         {u"b", effect::kBold, writes::kInline},
    {u"/bold", effect::kBoldEnd, writes::kInline},     {u"/b", effect::kBoldEnd, writes::kInline},
    {u"indent", effect::kIndent, writes::kInline},     {u"/indent", effect::kIndentEnd, writes::kInline},
    {u"link", effect::kLink, writes::kInline},         {u"/link", effect::kLinkEnd, writes::kInline},
    {u"nowrap", effect::kNowrap, writes::kInline},     {u"/nowrap", effect::kNowrapEnd, writes::kInline},
    {u"hotkey", effect::kHotkey, writes::kInline},     {u"/hotkey", effect::kHotkeyEnd, writes::kInline},
    {u"tabpoint", effect::kTabPoint, writes::kInline}, {u"/tabpoint", effect::kTabPointEnd, writes::kInline},
    {u"tab", effect::kTab, writes::kTab},              {u"textcolor", effect::kTextColor, writes::kInline},
    {u"/textcolor", effect::kTextColorEnd, writes::kInline},
    {u"table", effect::kTable, writes::kBlock},        {u"/table", effect::kTableEnd, writes::kBlock},
    {u"column", effect::kColumn, writes::kColumn},     {u"/column", effect::kColumnEnd, writes::kInline},
};

// The names, built before any window exists and only read afterwards.
const std::map<std::u16string_view, const markup_tag*>& tagsByName() {
  static const std::map<std::u16string_view, const markup_tag*> names = [] {
    std::map<std::u16string_view, const markup_tag*> made;
    for (const markup_tag& tag : kTags) made.emplace(tag.name, &tag);
    return made;
  }();
  return names;
}
// Runs the build during static initialisation; an earlier caller is still served, because the
// function builds its map on first use.
[[maybe_unused]] const auto& kTagsAtStart = tagsByName();

}  // namespace

const markup_tag* findMarkupTag(std::u16string_view name) {
  auto known = tagsByName().find(name);
  return known == tagsByName().end() ? nullptr : known->second;
}

bool tokenizeMarkup(const FXWString& source, std::vector<markup_token>* tokens) {
  tokens->clear();
  const int n = source.length();
  int run = 0;  // where the current run of text began
  // Empty runs are dropped, so two adjacent tags have no text token between them.
  auto endRun = [&](int at) {
    if (at > run) tokens->push_back({nullptr, run, at, FXWString()});
  };
  for (int i = 0; i < n; ++i) {
    UChar following = i + 1 < n ? source.charAt(i + 1) : 0;
    if (source.charAt(i) != u'<' || i + 1 >= n || !((following >= u'a' && following <= u'z') || following == u'/'))
      continue;
    int close = source.indexOf(u'>', i);
    // Tested before the name is looked up, so even an unknown name without a '>' fails the whole
    // text.
    if (close < 0) {
      tokens->clear();
      return false;
    }
    // In "<link url=x>" the blank is at 5 and the '>' at 11: the name is "link" and the attributes
    // are " url=x".
    int blank = source.indexOf(u' ', i);
    int nameEnd = (blank >= 0 && blank < close) ? blank : close;
    icu::UnicodeString nameText(source.tempSubString(i + 1, nameEnd - i - 1));
    const markup_tag* tag =
        findMarkupTag(std::u16string_view(reinterpret_cast<const char16_t*>(nameText.getBuffer()), nameText.length()));
    // An unknown name is text from its '<' on; a tag may still open inside it.
    if (!tag) continue;
    endRun(i);
    tokens->push_back({tag, i, close + 1, FXWString(source.tempSubString(nameEnd, close - nameEnd))});
    // The loop's own increment then steps past the '>'.
    i = close;
    run = close + 1;
  }
  endRun(n);
  return true;
}
