#pragma once
// The mark-up of the text view, read into tokens: runs of text and the known tags with their
// attributes. What a tag does to the style and to the plain text is the view's; the tag table here
// says which tag it is and what it writes into the plain text.
#include <cstdint>
#include <string_view>
#include <vector>

#include "app/wstring.h"

// What a tag changes in the style.
enum class markup_effect : uint8_t {
  kAlignEnd,
  kCenter,
  kRight,
  kJustify,
  kBold,
  kBoldEnd,
  kIndent,
  kIndentEnd,
  kLink,
  kLinkEnd,
  kNowrap,
  kNowrapEnd,
  kHotkey,
  kHotkeyEnd,
  kTabPoint,
  kTabPointEnd,
  kTab,
  kTextColor,
  kTextColorEnd,
  kTable,
  kTableEnd,
  kColumn,
  kColumnEnd,
};

// What a tag writes into the plain text: a line break unless one is already there, a tab, a
// column mark (unit 3), or nothing.
enum class markup_break : uint8_t { kBlock, kInline, kTab, kColumn };

struct markup_tag {
  const char16_t* name;
  markup_effect effect;
  markup_break writes;
};

// The tag of a name (case matters), null for none.
const markup_tag* findMarkupTag(std::u16string_view name);

struct markup_token {
  const markup_tag* tag = nullptr;  // null: a run of text
  int begin = 0, end = 0;           // units of the source: the run, or the tag from '<' through '>'
  FXWString attributes;             // a tag's: from the blank after its name up to '>' (blank kept)
};

// The source as runs of text and tags. A '<' followed by a lower-case letter or '/' opens a tag
// only when its name is known; unknown ones are text. False (and no tokens) when such a '<' has no
// '>' after it: nothing half-read is laid out.
bool tokenizeMarkup(const FXWString& source, std::vector<markup_token>* tokens);
