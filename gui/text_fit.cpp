/*
 * Measures text in a font and finds where to cut it, as a prefix that fits a width or as the end
 * of a wrapped line. fitText searches by halves; nextLineEnd adds up the pieces between break
 * points of the thread's shared iterator, whose text it replaces, so another user must set its own
 * again.
 */
#include "gui/text_fit.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>

#include <memory>

using namespace FX;

icu::BreakIterator* applicationLineBreaks() {
  // Making one reads the break rules and is dear; an iterator holds its text and position, so
  // each thread that fits text keeps its own.
  thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> made(icu::BreakIterator::createLineInstance(icu::Locale::getDefault(), status));
    if (U_FAILURE(status)) made.reset();
    return made;
  }();
  return iterator.get();
}

namespace fxk_text {

FXint textWidth(FXFont* font, const FXWString& text, int head, int end) {
  if (end < 0) end = text.length();
  if (end <= head) return 0;
  return font->getTextWidth(fx(FXWString(text.tempSubStringBetween(head, end))));
}

int fitText(FXFont* font, const FXWString& text, int length, FXint& width, FXint available,
            bool reserveEllipsis) {
  if (available >= width) return length;
  if (reserveEllipsis) available -= font->getTextWidth(fx(FXWString(kEllipsis)));
  int lo = 0, hi = length;
  FXint loWidth = 0;
  while (lo < hi) {
    // Rounded up so that the search ends: lo 3 and hi 4 give 4, where rounding down would give 3
    // for ever.
    const int mid = (lo + hi + 1) / 2;
    const FXint w = textWidth(font, text, 0, mid);
    if (w < available) {
      lo = mid;
      loWidth = w;
    } else {
      hi = mid - 1;
    }
  }
  width = loWidth;
  return lo;
}

void nextLineEnd(FXFont* font, const FXWString& text, int head, FXint width, int& end, int& next) {
  const int length = text.length();
  auto trimmed = [&](int e) {
    while (e > head && (text[e - 1] == u' ' || text[e - 1] == u'\n' || text[e - 1] == u'\r')) --e;
    return e;
  };
  if (width <= 1) {
    end = trimmed(length);
    next = length;
    return;
  }
  icu::BreakIterator* breaks = applicationLineBreaks();
  if (!breaks) {
    end = trimmed(length);
    next = length;
    return;
  }
  breaks->setText(text);
  FXint sum = 0;
  int lineEnd = head;
  for (int b = breaks->following(head); b != icu::BreakIterator::DONE && b <= length; b = breaks->next()) {
    const bool newline = text[b - 1] == u'\n';
    const int pieceEnd = trimmed(b);
    // Measured without trailing blanks, which may hang past the edge; they count in `sum` once
    // another piece follows.
    const FXint w = textWidth(font, text, lineEnd, pieceEnd > lineEnd ? pieceEnd : lineEnd);
    if (newline) {
      if (lineEnd > head && sum + w > width) break;
      end = pieceEnd;
      next = b;
      return;
    }
    // The first piece is taken even when too wide, so the next line starts further on.
    if (lineEnd > head && sum + w > width) break;
    sum += textWidth(font, text, lineEnd, b);
    lineEnd = b;
  }
  if (lineEnd == head) lineEnd = length;
  end = trimmed(lineEnd);
  next = lineEnd;
}

}  // namespace fxk_text
