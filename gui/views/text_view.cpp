/*
 * Shows marked-up text with styles, links, tabs and columns, wrapped to the width of a scrolling
 * view. setText turns the source into plain text, a map of styles keyed by the position where each
 * starts, and words cut at the possible line breaks. relayout measures the words and places them
 * into lines; drawing and hit tests work from those lines. stale_ says that the lines no longer
 * fit the text or the size, and is settled by the next call that needs them. The style map must
 * keep its entry at 0, because each lookup steps back to the entry before a position.
 */
#include "gui/views/text_view.h"
#include "gui/text_fit.h"
#include "gui/views/text_markup.h"
#include "gui/widgets/scroll_bar.h"

#include <fxkeys.h>
#include <unicode/brkiter.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kAlignBits = 0xF;
// Only a change in these bits splits a word into pieces. measure and drawContent must use the same
// mask, or the drawn pieces would no longer add up to the measured width.
constexpr uint32_t kPieceBits = 0xF0;

// Attribute `name`: from one unit after its first occurrence up to the next blank; no quotes.
FXWString attribute(const FXWString& attributes, const char16_t* name) {
  // In " url=x" the name is found at 1, the unit at 4 is skipped unread, and the value is "x" from
  // 5 on.
  FXWString key(reinterpret_cast<const UChar*>(name));
  int at = attributes.indexOf(key);
  if (at < 0) return FXWString();
  int from = at + key.length() + 1;
  // A name with nothing after it gives the same empty result as a missing one, so callers cannot
  // tell the two apart.
  if (from >= attributes.length()) return FXWString();
  int end = attributes.indexOf(u' ', from);
  if (end < 0) end = attributes.length();
  return FXWString(attributes.tempSubString(from, end - from));
}

// Unsigned number with the C library's automatic base; blanks dropped, a unit above 255 ends it.
uint32_t numberValue(const FXWString& value) {
  std::string bytes;
  for (int i = 0; i < value.length(); ++i) {
    UChar c = value.charAt(i);
    if (c > 255) break;
    if (c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f' || c == u'\v') continue;
    bytes += static_cast<char>(c);
  }
  // Base 0 reads "0x10" as 16, "010" as 8 and "10" as 10. Text that does not start with a number
  // gives 0.
  return static_cast<uint32_t>(std::strtoul(bytes.c_str(), nullptr, 0));
}

}  // namespace

FXDEFMAP(FXKTextView) FXKTextViewMap[] = {
    FXMAPFUNC(FX::SEL_PAINT, 0, FXKTextView::onPaint),
    FXMAPFUNC(FX::SEL_MOTION, 0, FXKTextView::onMotion),
    FXMAPFUNC(FX::SEL_LEFTBUTTONPRESS, 0, FXKTextView::onLeftBtnPress),
    FXMAPFUNC(FX::SEL_COMMAND, FXKTextView::ID_OPENLINK, FXKTextView::onCmdOpenLink),
    FXMAPFUNC(FX::SEL_KEYPRESS, 0, FXKTextView::onKeyPress),
    FXMAPFUNC(FX::SEL_KEYRELEASE, 0, FXKTextView::onKeyRelease),
    FXMAPFUNC(FX::SEL_KEYPRESS, FX::FXWindow::ID_HOTKEY, FXKTextView::onHotKeyPress),
    FXMAPFUNC(FX::SEL_KEYRELEASE, FX::FXWindow::ID_HOTKEY, FXKTextView::onHotKeyRelease),
};
FXIMPLEMENT(FXKTextView, FX::FXScrollArea, FXKTextViewMap, ARRAYNUMBER(FXKTextViewMap))

FXKTextView::FXKTextView(FX::FXComposite* parent_window, FX::FXObject* receiver, FX::FXSelector selector,
                         FX::FXuint opts, FX::FXint x, FX::FXint y, FX::FXint w, FX::FXint h)
    : FX::FXScrollArea(parent_window, opts, x, y, w, h) {
  useThemedScrollBars(this, horizontal, vertical);
  this->target = receiver;
  this->message = selector;
  normalFont_ = getApp()->getNormalFont();
  FX::FXFontDesc desc;
  // The normal font belongs to the application. The bold one is a copy of its description with
  // another weight, owned by this view, which therefore also creates and deletes it.
  normalFont_->getFontDesc(desc);
  desc.weight = FX::FXFont::Bold;
  boldFont_ = new FX::FXFont(getApp(), desc);
  textColor_ = getApp()->getForeColor();
  linkColor_ = FXRGB(0, 0, 255);
  setBackColor((opts & TEXTVIEW_BASECOLOR) ? getApp()->getBaseColor() : getApp()->getBackColor());
  flags |= FLAG_ENABLED;
  current_ = FXKTextStyle();
  if (opts & TEXTVIEW_JUSTIFY) current_.bits = STYLE_JUSTIFY;
  // styleAt needs an entry at 0 even before the first setText.
  styles_[0] = current_;
}

FXKTextView::~FXKTextView() {
  // The hot key is registered outside this object, so it has to be taken back before the view is
  // gone.
  if (hotKey_) remHotKey(hotKey_);
  delete boldFont_;
}

void FXKTextView::create() {
  FX::FXScrollArea::create();
  boldFont_->create();
}

// The style in force is the last entry at or before the position. With entries at 0 and 5,
// position 4 gets the first and position 5 the second. The position must not be negative.
const FXKTextStyle& FXKTextView::styleAt(int32_t position) const {
  auto it = styles_.upper_bound(position);
  return std::prev(it)->second;
}

// Returns false in two ways: without a break iterator the old text stays as it was, while
// unreadable mark-up leaves the view empty.
bool FXKTextView::setText(const FXWString& source) {
  icu::BreakIterator* breaks = applicationLineBreaks();
  if (!breaks) return false;
  current_ = FXKTextStyle();
  if (options & TEXTVIEW_JUSTIFY) current_.bits = STYLE_JUSTIFY;
  styles_.clear();
  styles_[0] = current_;
  links_.clear();
  words_.clear();
  lines_.clear();
  lineCount_ = 0;
  std::vector<markup_token> tokens;
  if (!tokenizeMarkup(source, &tokens)) {
    // Nothing half-read is left to draw.
    text_.remove();
    styles_.clear();
    styles_[0] = FXKTextStyle();
    links_.clear();
    stale_ = true;
    return false;
  }
  FXWString plain;
  for (const markup_token& token : tokens) {
    if (!token.tag) {
      plain.append(source, token.begin, token.end - token.begin);
      continue;
    }
    // The style is entered before the tag's own break, tab or column mark is written, so that unit
    // already has the new style. Several tags at one position overwrite the same entry, and the
    // last one holds the sum of their changes.
    applyTag(*token.tag, token.attributes, source, token.end);
    styles_[plain.length()] = current_;
    switch (token.tag->writes) {
      case markup_break::kBlock:
        // The test looks at the source, not at the plain text, and a tag at the very start writes
        // no break. "a<center>b</center>" becomes "a\nb\n", with the centred style from 1 and the
        // style after it from 3.
        if (token.begin > 0 && source.charAt(token.begin - 1) != u'\n') plain += u'\n';
        break;
      case markup_break::kTab:
        plain += u'\t';
        break;
      case markup_break::kColumn:
        plain += static_cast<UChar>(3);
        break;
      case markup_break::kInline:
        break;
    }
  }
  text_ = plain;
  cutWords(breaks);
  stale_ = true;
  recalc();
  update();
  return true;
}

// A tag's change of the current style; `after` is the source unit after the tag (a hot key's).
void FXKTextView::applyTag(const markup_tag& markup, const FXWString& attributes, const FXWString& source, int after) {
  const bool hasAttributes = !attributes.isEmpty();
  FXKTextStyle& s = current_;
  // There is no stack of styles. An end tag clears its bits or puts back fixed values, whatever
  // was in force before the opening tag.
  switch (markup.effect) {
    case markup_effect::kAlignEnd: s.bits &= ~kAlignBits; break;
    case markup_effect::kCenter: s.bits |= STYLE_CENTER; break;
    case markup_effect::kRight: s.bits |= STYLE_RIGHT; break;
    case markup_effect::kJustify: s.bits |= STYLE_JUSTIFY; break;
    case markup_effect::kBold: s.bits |= STYLE_BOLD; break;
    case markup_effect::kBoldEnd: s.bits &= ~STYLE_BOLD; break;
    case markup_effect::kIndent:
      s.bits |= STYLE_INDENT;
      // Without attributes the indent of an earlier tag stays in force; with attributes but no
      // value it becomes 4.
      if (hasAttributes) {
        FXWString value = attribute(attributes, u"value");
        s.indent = value.isEmpty() ? 4 : numberValue(value);
      }
      break;
    case markup_effect::kIndentEnd: s.bits &= ~STYLE_INDENT; break;
    case markup_effect::kTextColor:
      if (hasAttributes) {
        FXWString value = attribute(attributes, u"value");
        s.textColor = value.isEmpty() ? static_cast<int32_t>(textColor_) : static_cast<int32_t>(numberValue(value));
      }
      break;
    case markup_effect::kTextColorEnd: s.textColor = static_cast<int32_t>(textColor_); break;
    case markup_effect::kLink:
      // An entry is added even when the url is empty, so that linkIndex refers to this link and
      // not to an earlier one.
      links_.push_back(attribute(attributes, u"url"));
      s.linkIndex = static_cast<uint32_t>(links_.size() - 1);
      s.textColor = static_cast<int32_t>(linkColor_);
      s.bits |= STYLE_LINK | STYLE_UNDERLINE;
      break;
    case markup_effect::kLinkEnd:
      s.bits &= ~(STYLE_LINK | STYLE_UNDERLINE);
      // -1 stands for the view's own text colour, looked up at drawing time.
      s.textColor = -1;
      break;
    case markup_effect::kNowrap: s.bits |= STYLE_NOWRAP; break;
    case markup_effect::kNowrapEnd: s.bits &= ~STYLE_NOWRAP; break;
    case markup_effect::kHotkey:
      s.bits |= STYLE_UNDERLINE;
      // The view has one hot key at most: a later tag first gives back the key of the earlier one.
      if (hotKey_) remHotKey(hotKey_);
      hotKey_ = 0;
      if (after < source.length()) {
        // parseHotKey expects the key marked with an ampersand, so one is put before the unit that
        // follows the tag.
        FXWString amp(u'&');
        amp += source.charAt(after);
        hotKey_ = FX::parseHotKey(fx(amp));
        if (hotKey_) addHotKey(hotKey_);
      }
      break;
    case markup_effect::kHotkeyEnd: s.bits &= ~STYLE_UNDERLINE; break;
    case markup_effect::kTabPoint:
      if (hasAttributes) {
        FXWString value = attribute(attributes, u"value");
        // A missing value keeps the tab distance in force. This also keeps out an empty string,
        // which would be read as 0 and switch tabs off in relayout.
        if (!value.isEmpty()) s.tabPoint = numberValue(value);
      }
      break;
    case markup_effect::kTabPointEnd: s.tabPoint = 8; break;
    case markup_effect::kTab: break;
    case markup_effect::kTable:
      s.bits |= STYLE_TABLE;
      if (hasAttributes) {
        FXWString width_text = attribute(attributes, u"width");
        if (!width_text.isEmpty()) s.tableWidth = numberValue(width_text);
        FXWString pad = attribute(attributes, u"pad");
        if (!pad.isEmpty()) s.tablePad = numberValue(pad);
      }
      break;
    case markup_effect::kTableEnd:
      s.bits &= ~STYLE_TABLE;
      s.tableWidth = 0;
      s.tablePad = 2;
      break;
    case markup_effect::kColumn: s.bits |= STYLE_COLUMN; break;
    case markup_effect::kColumnEnd: s.bits &= ~STYLE_COLUMN; break;
  }
}

// Words: one per line-break segment, cut again at tabs and column marks.
void FXKTextView::cutWords(icu::BreakIterator* breaks) {
  // Walks from one possible line break to the next and makes each segment a word. Tabs, column
  // marks and line feeds belong to no word, so they are never measured or drawn; they survive only
  // as bits on the neighbouring words.
  breaks->setText(text_);
  // Counts the line feeds plus one, which serves as the height in lines before there is a width to
  // wrap at.
  hardLines_ = 1;
  const int length = text_.length();
  uint32_t carried = 0;
  int s = 0;
  while (s < length) {
    int b = breaks->following(s);
    if (b == icu::BreakIterator::DONE || b > length) b = length;
    int end = b, resume = b;
    uint32_t bits = carried, nextBits = 0;
    int cut = -1;
    for (int k = s; k < b; ++k) {
      UChar c = text_.charAt(k);
      if (c == u'\t' || c == 3) {
        cut = k;
        break;
      }
    }
    // The mark is passed on to the next word: "a\tb" gives "a", then "b" with WORD_AFTERTAB. Two
    // tabs in a row leave an empty word between them, which carries the first tab, so both take
    // effect.
    if (cut >= 0) {
      end = cut;
      resume = cut + 1;
      nextBits = text_.charAt(cut) == u'\t' ? WORD_AFTERTAB : WORD_AFTERCOLUMN;
    } else if (text_.charAt(b - 1) == u'\n') {
      end = b - 1;
      bits |= WORD_HARDBREAK;
      ++hardLines_;
    }
    if (end > s && text_.charAt(end - 1) == u' ') {
      bits |= WORD_TRAILINGSPACE;
      if (styles_.count(end - 1)) {
        // A style starts at the blank: it is drawn apart so the style reaches it; the line break
        // stays on the last piece.
        words_.push_back({s, end - 1, 0, 0, bits & ~WORD_HARDBREAK});
        // The space bit and any tab or column bit stay with the first piece, so the blank is
        // counted once.
        words_.push_back({end - 1, end, 0, 0, bits & WORD_HARDBREAK});
        carried = nextBits;
        s = resume;
        continue;
      }
    }
    words_.push_back({s, end, 0, 0, bits});
    carried = nextBits;
    s = resume;
  }
}

// All lines have the height of the normal font, which lets drawContent and wordAt find a line by
// division.
FX::FXint FXKTextView::lineHeight() const { return normalFont_->getFontHeight(); }

// Adds up the widths of the pieces that drawContent will draw one by one. A style entry that
// changes only the colour or the alignment does not start a new piece.
FX::FXint FXKTextView::measure(const FXKTextWord& word) const {
  FX::FXint total = 0;
  int from = word.start;
  while (from < word.end) {
    uint32_t bits = styleAt(from).bits & kPieceBits;
    int to = word.end;
    for (auto it = styles_.upper_bound(from); it != styles_.end() && it->first < word.end; ++it) {
      if ((it->second.bits & kPieceBits) != bits) {
        to = it->first;
        break;
      }
    }
    FX::FXFont* font = (styleAt(from).bits & STYLE_BOLD) ? boldFont_ : normalFont_;
    total += font->getTextWidth(fx(FXWString(text_.tempSubString(from, to - from))));
    from = to;
  }
  return total;
}

void FXKTextView::alignLine(int first_word, int last_word, const FXKTextStyle& style, int blanks) {
  // Without a real width (the default-width question) there is nothing to align against.
  if (wrapWidth_ <= 0 || wrapWidth_ >= kUnboundedWidth - marginLeft_ - marginRight_) return;
  // The words must have their final left-aligned places by now; this only moves them right by
  // parts of d, the free space behind the last word.
  const FX::FXint right = wrapWidth_ + marginLeft_;
  const FXKTextWord& lastWord = words_[last_word];
  const FX::FXint e = lastWord.x + lastWord.width;
  const FX::FXint d = right - e;
  switch (style.bits & kAlignBits) {
    case STYLE_CENTER:
      if (e < right)
        for (int k = first_word; k <= last_word; ++k) words_[k].x += d / 2;
      break;
    case STYLE_RIGHT:
      if (e < right)
        for (int k = first_word; k <= last_word; ++k) words_[k].x += d;
      break;
    case STYLE_JUSTIFY:
      // The end of a paragraph is not stretched, nor is a line whose blanks would each grow by 20
      // pixels or more. The test of blanks also guards the division.
      if (blanks > 0 && e < right && !(lastWord.bits & WORD_HARDBREAK) && d / blanks < 20) {
        int shift = 0, seen = 0;
        for (int k = first_word; k <= last_word; ++k) {
          words_[k].x += shift;
          // Multiplying before dividing spreads the remainder: with d 10 and 3 blanks the shifts
          // are 3, 6 and 10, so the last word ends exactly at the edge.
          if (words_[k].bits & WORD_TRAILINGSPACE) shift = (++seen * d) / blanks;
        }
      }
      break;
    default:
      break;
  }
}

// Places the words from left to right, going back to an earlier word in two cases: after a wrap,
// to the first word of the new line, and at the end of a table whose columns moved. A wrap width
// of 0 means no wrapping.
void FXKTextView::relayout() {
  // Measured anew each time, because a soft break takes the trailing blank off the stored width.
  for (FXKTextWord& word : words_) word.width = measure(word);
  lines_.clear();
  contentWidth_ = 0;
  const int count = static_cast<int>(words_.size());
  const FX::FXint wrap = wrapWidth_;
  const FX::FXint right = wrap + marginLeft_;
  const FX::FXint xW = normalFont_->getTextWidth("x", 1);
  const FX::FXint sW = normalFont_->getTextWidth(" ", 1);
  auto widen = [&](const FXKTextWord& word) { contentWidth_ = std::max(contentWidth_, word.x + word.width - marginLeft_); };

  FX::FXint x = marginLeft_, column = 0;
  int lineFirst = 0, blanks = 0, tableStart = 0, twiceTable = -1;
  size_t tableLines = 0;
  bool secondPass = false, newLine = true;
  // lastKey is the start of the style entry last examined, and checked the last word the table
  // rule has seen; both keep the rule from firing twice for the same place.
  int lastKey = -1, checked = -1;
  int i = 0;
  // The end of a table: a first pass that widened a column lays the table out once more.
  auto tableEnds = [&](int at) {
    // Rows placed before a wider one still use the old column. If row one put it at 40 and row two
    // at 60, the repeat starts with 60 and both rows line up. twiceTable limits this to one
    // repeat, and true tells the caller that i has been set back.
    if (secondPass && twiceTable != tableStart) {
      twiceTable = tableStart;
      lines_.resize(tableLines);
      i = tableStart;
      newLine = true;
      lastKey = -1;
      // Lets the table rule see the first word again, which also clears secondPass for the repeat.
      checked = tableStart - 1;
      return true;
    }
    column = 0;
    tableStart = at;
    return false;
  };
  for (;;) {
    while (i < count) {
      FXKTextWord& w = words_[i];
      auto at = std::prev(styles_.upper_bound(w.start));
      const FXKTextStyle& S = at->second;
      // Words placed again after a wrap were already seen by the table rule.
      if (at->first != lastKey && i > checked) {
        lastKey = at->first;
        checked = i;
        bool previousTable = at != styles_.begin() && (std::prev(at)->second.bits & STYLE_TABLE);
        // The first style entry counts as a start too, so column marks outside a table also have a
        // place to go back to.
        if (((S.bits & STYLE_TABLE) && !previousTable) || at->first == 0) {
          tableStart = i;
          tableLines = lines_.size();
          secondPass = false;
        } else if (previousTable && !(S.bits & STYLE_TABLE)) {
          if (tableEnds(i)) continue;
        }
      }
      if (newLine) {
        lineFirst = i;
        blanks = 0;
        x = marginLeft_;
        // An indent goes before a column. Otherwise a line that wraps inside a column continues
        // below that column and not at the margin.
        if (S.bits & STYLE_INDENT)
          x = marginLeft_ + static_cast<FX::FXint>(S.indent) * xW;
        else if (S.bits & STYLE_COLUMN)
          x = column;
        newLine = false;
      }
      if ((w.bits & WORD_AFTERTAB) && S.tabPoint) {
        FX::FXint T = static_cast<FX::FXint>(S.tabPoint) * xW;
        // The next tab point strictly to the right: with a distance T of 56, a word at 60 past the
        // margin goes to 112, and so does one at exactly 56.
        const FX::FXint tabbed = marginLeft_ + T * ((x - marginLeft_) / T + 1);
        // A line's first word with no room at its tab point starts the line: wrapping it again
        // would meet the same tab point, and the word would run past the edge.
        if (i != lineFirst || wrap <= 0 || tabbed + w.width <= right || x + w.width > right) x = tabbed;
      }
      if (w.bits & WORD_AFTERCOLUMN) {
        // Without a table width the column follows the widest text met so far. With one it is
        // fixed, at 154 past the margin for width 20, pad 2 and an "x" of 7 pixels, and only
        // longer text pushes beyond it.
        if (S.tableWidth == 0) {
          x += static_cast<FX::FXint>(S.tablePad) * xW;
          if (x > column) {
            column = x;
            secondPass = true;
          }
          x = column;
        } else {
          x = std::max(x, marginLeft_ + static_cast<FX::FXint>(S.tableWidth + S.tablePad) * xW);
        }
      }
      w.x = x;
      w.bits &= ~WORD_SOFTBREAK;
      // A glued word allows no break after it. The bit follows the style at the word's start, so
      // it is taken back from the previous word when nowrap ended before this word began.
      if (S.bits & STYLE_NOWRAP)
        w.bits |= WORD_GLUED;
      else if (i > 0 && !styles_.count(w.start))
        words_[i - 1].bits &= ~WORD_GLUED;
      // The first word of a line is never wrapped, however wide it is; otherwise the loop would
      // not move on.
      if (i != lineFirst && wrap > 0 && w.x + w.width > right) {
        int breakWord = i - 1;
        int kept = blanks;
        bool overflow = false;
        // Goes back to the last word that allows a break. If 2 and 3 are glued and 4 does not fit,
        // the line ends with 1 and starts again at 2. If the whole line is glued, it runs over the
        // edge.
        while (words_[breakWord].bits & WORD_GLUED) {
          if (breakWord == lineFirst) {
            overflow = true;
            break;
          }
          if (words_[breakWord].bits & WORD_TRAILINGSPACE) --kept;
          --breakWord;
        }
        if (!overflow) {
          // A second word that does not fit goes to the next line like any later one.
          FXKTextWord& b = words_[breakWord];
          b.bits |= WORD_SOFTBREAK;
          blanks = kept;
          if (b.bits & WORD_TRAILINGSPACE) {
            // The blank at the break neither counts as width nor stretches, so right-aligned and
            // justified lines end at the last visible letter.
            b.width -= sW;
            --blanks;
          }
          alignLine(lineFirst, breakWord, S, blanks);
          widen(b);
          lines_.push_back({lineFirst, breakWord});
          i = breakWord + 1;
          newLine = true;
          continue;
        }
      }
      if (w.bits & WORD_HARDBREAK) {
        alignLine(lineFirst, i, S, blanks);
        widen(w);
        lines_.push_back({lineFirst, i});
        newLine = true;
      } else {
        x += w.width;
        if (w.bits & WORD_TRAILINGSPACE) ++blanks;
      }
      ++i;
    }
    if (!newLine && count > 0) {
      for (int k = lineFirst; k < count; ++k) widen(words_[k]);
      lines_.push_back({lineFirst, count - 1});
      newLine = true;
    }
    // A table may run to the end of the text, where no later style closes it, so its repeat is
    // decided here.
    if (count > 0 && tableEnds(count)) continue;
    break;
  }
  lineCount_ = static_cast<FX::FXint>(lines_.size());
  stale_ = false;
}

void FXKTextView::setWrapWidth(FX::FXint w) {
  if (w != wrapWidth_ || stale_) {
    wrapWidth_ = w;
    relayout();
  }
}

FX::FXint FXKTextView::getDefaultWidth() {
  const FX::FXint laid = wrapWidth_;
  // alignLine takes this width or more as unbounded and moves nothing, so centred or right-aligned
  // text does not spread the natural width.
  setWrapWidth(kUnboundedWidth - marginLeft_ - marginRight_);
  const FX::FXint natural = contentWidth_ + marginLeft_ + marginRight_;
  // The question must not leave the text unwrapped: a parent asks it in every layout, and when the
  // view keeps its size nothing lays it out again, so it would be drawn as one line per paragraph
  // (the framebuffer's window move lays the window out that way). The next look wraps it again.
  if (laid != wrapWidth_) {
    wrapWidth_ = laid;
    stale_ = true;
  }
  return maximumWidth_ > 0 ? std::min(natural, maximumWidth_) : natural;
}

void FXKTextView::setMaximumWidth(FX::FXint w) {
  if (w == maximumWidth_) return;
  // 0 means no limit, and negative values count as 0.
  maximumWidth_ = std::max(0, w);
  recalc();
}

// Leaves the text wrapped at w; layout sets the real width afterwards.
FX::FXint FXKTextView::getHeightForWidth(FX::FXint w) {
  setWrapWidth(std::max(0, w - marginLeft_ - marginRight_));
  return lineCount_ * lineHeight() + marginTop_ + marginBottom_;
}

FX::FXint FXKTextView::getDefaultHeight() {
  // As tall as the text wrapped at its width (before the first layout: the width it asks for).
  if (maximumWidth_ > 0) return getHeightForWidth(width > 1 ? width : getDefaultWidth());
  if (stale_) relayout();
  // A width of 1 or less means the view has no real size yet, so one line per paragraph is
  // assumed.
  FX::FXint lines = width <= 1 ? hardLines_ : lineCount_;
  return lines * lineHeight() + marginTop_ + marginBottom_;
}

FX::FXint FXKTextView::getContentWidth() {
  if (stale_) relayout();
  return contentWidth_ + marginLeft_ + marginRight_;
}

FX::FXint FXKTextView::getContentHeight() {
  if (stale_) relayout();
  FX::FXint lines = width <= 1 ? hardLines_ : lineCount_;
  return lines * lineHeight() + marginTop_ + marginBottom_;
}

void FXKTextView::layout() {
  if (!laidOutOnce_) {
    laidOutOnce_ = true;
    setWrapWidth(std::max(0, width - marginLeft_ - marginRight_));
    FX::FXScrollArea::layout();
  } else {
    // The vertical bar narrows the text, and narrower text may be what calls for the bar. A second
    // pass wraps again when the first has changed either bar; stopping after two keeps a bar from
    // flickering on and off without end.
    for (int pass = 0; pass < 2; ++pass) {
      bool hadVertical = vertical->shown(), hadHorizontal = horizontal->shown();
      FX::FXint wanted = width - marginLeft_ - marginRight_ - (hadVertical ? vertical->getDefaultWidth() : 0);
      setWrapWidth(std::max(0, wanted));
      FX::FXScrollArea::layout();
      if (hadVertical == vertical->shown() && hadHorizontal == horizontal->shown()) break;
    }
  }
  vertical->setLine(lineHeight());
  horizontal->setLine(normalFont_->getTextWidth(" ", 1));
  flags &= ~FLAG_DIRTY;
}

void FXKTextView::resize(FX::FXint w, FX::FXint h) {
  // Compared before the base call, which stores the new size and would hide the change.
  if (w != width || h != height) stale_ = true;
  FX::FXScrollArea::resize(w, h);
}

void FXKTextView::position(FX::FXint x, FX::FXint y, FX::FXint w, FX::FXint h) {
  if (w != width || h != height) stale_ = true;
  FX::FXScrollArea::position(x, y, w, h);
}

// The keyboard only scrolls here, so a view without scroll bars does not take the focus.
bool FXKTextView::canFocus() const { return horizontal->shown() || vertical->shown(); }

void FXKTextView::drawContent(FX::FXDC& dc, FX::FXint cx, FX::FXint cy, FX::FXint cw, FX::FXint ch) {
  if (stale_) relayout();
  const FX::FXColor back = getBackColor();
  const FX::FXint fh = lineHeight();
  const FX::FXint top = pos_y + marginTop_;
  if (cy < top) {
    dc.setForeground(back);
    dc.fillRectangle(cx, cy, cw, top - cy);
  }
  int line = std::max(0, (cy - top) / std::max(1, fh));
  FX::FXint drawnBottom = top;
  for (; line < lineCount_; ++line) {
    FX::FXint lineTop = top + line * fh;
    if (lineTop > cy + ch) break;
    // The right end of what has been painted in this line. The space up to the next word, from a
    // tab, a column or justifying, is filled from here.
    FX::FXint gapFrom = 0;
    const FXKTextLine& record = lines_[line];
    for (int k = record.first; k <= record.last; ++k) {
      const FXKTextWord& w = words_[k];
      FX::FXint wordX = w.x + pos_x;
      const FXKTextStyle& wordStyle = styleAt(w.start);
      dc.setForeground(back);
      dc.fillRectangle(gapFrom, lineTop, std::max(0, wordX - gapFrom), fh);
      // Carries the underline across the gap between two words, but not across the space at the
      // start of the line.
      if ((wordStyle.bits & STYLE_UNDERLINE) && gapFrom > 0 && wordX > gapFrom) {
        dc.setForeground(wordStyle.textColor == -1 ? textColor_ : static_cast<FX::FXColor>(wordStyle.textColor));
        dc.fillRectangle(gapFrom, lineTop + normalFont_->getFontAscent() + 1, wordX - gapFrom, 1);
      }
      FX::FXint px = wordX;
      int from = w.start;
      while (from < w.end) {
        const FXKTextStyle& s = styleAt(from);
        int to = w.end;
        for (auto it = styles_.upper_bound(from); it != styles_.end() && it->first < w.end; ++it) {
          if ((it->second.bits & kPieceBits) != (s.bits & kPieceBits)) {
            to = it->first;
            break;
          }
        }
        FX::FXFont* font = (s.bits & STYLE_BOLD) ? boldFont_ : normalFont_;
        FX::FXString piece = fx(FXWString(text_.tempSubString(from, to - from)));
        FX::FXint pw = font->getTextWidth(piece);
        // The stored width of this word no longer includes its trailing blank, so the background
        // and underline stop before it too.
        if (k == record.last && (w.bits & WORD_SOFTBREAK) && to == w.end) pw = std::min(pw, w.width - (px - wordX));
        FX::FXColor ink = s.textColor == -1 ? textColor_ : static_cast<FX::FXColor>(s.textColor);
        dc.setForeground(back);
        dc.fillRectangle(px, lineTop, pw, fh);
        dc.setFont(font);
        dc.setForeground(ink);
        dc.drawText(px, lineTop + font->getFontAscent(), piece);
        if (s.bits & STYLE_UNDERLINE) dc.fillRectangle(px, lineTop + normalFont_->getFontAscent() + 1, pw, 1);
        px += pw;
        from = to;
      }
      gapFrom = std::max(gapFrom, wordX + w.width);
    }
    dc.setForeground(back);
    dc.fillRectangle(gapFrom, lineTop, std::max(0, width - gapFrom), fh);
    drawnBottom = lineTop + fh;
  }
  if (drawnBottom < cy + ch) {
    dc.setForeground(back);
    dc.fillRectangle(cx, std::max(cy, drawnBottom), cw, cy + ch - std::max(cy, drawnBottom));
  }
}

long FXKTextView::onPaint(FX::FXObject*, FX::FXSelector, void* ptr) { return paintEvent(ptr); }

bool FXKTextView::drawClassic(FX::FXDCWindow& dc, const FX::FXRectangle& rect) {
  drawContent(dc, rect.x, rect.y, rect.w, rect.h);
  return true;
}

// Reads the lines as last laid out. Both edges of a word are left out, so a point in a gap between
// words gives -1, also inside a link.
int FXKTextView::wordAt(FX::FXint px, FX::FXint py) const {
  FX::FXint fromTop = py - marginTop_ - pos_y;
  if (fromTop <= 0) return -1;
  int line = fromTop / std::max(1, lineHeight());
  if (line >= lineCount_) return -1;
  const FXKTextLine& record = lines_[line];
  for (int k = record.first; k <= record.last; ++k) {
    const FXKTextWord& w = words_[k];
    if (w.x < px - pos_x && px - pos_x < w.x + w.width) return k;
  }
  return -1;
}

long FXKTextView::onMotion(FX::FXObject*, FX::FXSelector, void* ptr) {
  auto* event = static_cast<FX::FXEvent*>(ptr);
  int k = wordAt(event->win_x, event->win_y);
  // The style at the word's start decides for the whole word, here as for a press.
  bool link = k >= 0 && (styleAt(words_[k].start).bits & STYLE_LINK) && isEnabled();
  FX::FXCursor* cursor = getApp()->getDefaultCursor(link ? FX::DEF_HAND_CURSOR : FX::DEF_ARROW_CURSOR);
  setDefaultCursor(cursor);
  setDragCursor(cursor);
  return link ? 1 : 0;
}

long FXKTextView::onLeftBtnPress(FX::FXObject*, FX::FXSelector, void* ptr) {
  auto* event = static_cast<FX::FXEvent*>(ptr);
  flags &= ~FLAG_TIP;
  handle(this, FXSEL(FX::SEL_FOCUS_SELF, 0), ptr);
  int k = wordAt(event->win_x, event->win_y);
  if (k < 0 || !isEnabled()) return 0;
  const FXKTextStyle& style = styleAt(words_[k].start);
  if (!(style.bits & STYLE_LINK)) return 0;
  // A copy, so that the text handed to the target does not depend on links_, which a handler may
  // clear by setting new text.
  FXWString link = style.linkIndex < links_.size() ? links_[style.linkIndex] : FXWString();
  if (target && target->tryHandle(this, FXSEL(FX::SEL_COMMAND, message), const_cast<UChar*>(link.text())))
    return 1;
  handle(this, FXSEL(FX::SEL_COMMAND, ID_OPENLINK), const_cast<UChar*>(link.text()));
  return 1;
}

long FXKTextView::onCmdOpenLink(FX::FXObject*, FX::FXSelector, void*) {
  // The desktop program recognises web addresses ("http://...") but opens nothing here.
  return 1;
}

// True means that the key belongs to the view. A release gives the same answer as its press but
// moves nothing. With the needed bar hidden the key is left for others.
bool FXKTextView::stepScroll(FX::FXuint key, bool press) {
  using namespace FX;
  FXint dx = 0, dy = 0;
  bool sideways = false;
  switch (key) {
    case KEY_Left: case KEY_KP_Left: dx = horizontal->getLine(); sideways = true; break;
    case KEY_Right: case KEY_KP_Right: dx = -horizontal->getLine(); sideways = true; break;
    case KEY_Up: case KEY_KP_Up: dy = vertical->getLine(); break;
    // The position is an offset added to the content, so moving down makes it smaller: from 0 to
    // -16 with a line of 16.
    case KEY_Down: case KEY_KP_Down: dy = -vertical->getLine(); break;
    case KEY_Page_Up: case KEY_KP_Page_Up: dy = getViewportHeight(); break;
    case KEY_Page_Down: case KEY_KP_Page_Down: dy = -getViewportHeight(); break;
    default: return false;
  }
  if (!(sideways ? horizontal : vertical)->shown()) return false;
  if (press) setPosition(pos_x + dx, pos_y + dy);
  return true;
}

long FXKTextView::onKeyPress(FX::FXObject*, FX::FXSelector, void* ptr) {
  flags &= ~FLAG_TIP;
  if (!isEnabled()) return 0;
  // The target is asked first and can take any key away from scrolling.
  if (target && target->tryHandle(this, FXSEL(FX::SEL_KEYPRESS, message), ptr)) return 1;
  return stepScroll(static_cast<FX::FXEvent*>(ptr)->code, true) ? 1 : 0;
}

long FXKTextView::onKeyRelease(FX::FXObject*, FX::FXSelector, void* ptr) {
  if (!isEnabled()) return 0;
  if (target && target->tryHandle(this, FXSEL(FX::SEL_KEYRELEASE, message), ptr)) return 1;
  return stepScroll(static_cast<FX::FXEvent*>(ptr)->code, false) ? 1 : 0;
}

long FXKTextView::onHotKeyPress(FX::FXObject*, FX::FXSelector, void*) {
  // As a label: the keyboard focus goes to the next enabled widget that can take it.
  for (FX::FXWindow* sibling = getNext(); sibling; sibling = sibling->getNext()) {
    if (sibling->shown() && sibling->isEnabled() && sibling->canFocus()) {
      sibling->setFocus();
      break;
    }
  }
  // The key counts as handled even when no widget could take the focus.
  return 1;
}

long FXKTextView::onHotKeyRelease(FX::FXObject*, FX::FXSelector, void*) { return 1; }
