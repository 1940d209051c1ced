#pragma once
// Text fitting shared by the cells and the caption band.
#include <unicode/brkiter.h>

#include "gui/fox.h"

// The line-break iterator (default locale) of the calling thread, made at its first use there and
// kept: the text view's words and the cells' wrapping share it. Null when the Unicode library cannot
// make one. Whoever uses it sets its text first.
icu::BreakIterator* applicationLineBreaks();

namespace fxk_text {

inline constexpr char16_t kEllipsis[] = u"...";

// The width of units [head, end) of text (end -1: to its end) in the font.
FX::FXint textWidth(FX::FXFont* font, const FXWString& text, int head = 0, int end = -1);

// How many leading units of text fit in `width` (with room for "..." when asked); width is the
// text's full width on entry and the prefix's width on return.
int fitText(FX::FXFont* font, const FXWString& text, int length, FX::FXint& width, FX::FXint available,
            bool reserveEllipsis);

// Where the line that starts at `first` ends (before trailing spaces and newlines), and where the
// next line begins.
void nextLineEnd(FX::FXFont* font, const FXWString& text, int head, FX::FXint width, int& end, int& next);

}  // namespace fxk_text
