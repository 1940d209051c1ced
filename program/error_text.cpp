#include "program/error_text.h"

#include <cstdint>

#include "app/catalog.h"

namespace {

// The mark of an error the engine raises without details.
constexpr uint32_t kNoDetails = kMessageCount;

struct error_text {
  int code;
  uint32_t text;
  uint32_t details;
  const char* english;
};

constexpr error_text kErrorTexts[] = {
#define ENGINE_ERROR(name, code, code_byte, text_row, details_row, english) {code, text_row, details_row, english},
#include "library/engine_errors.def"
#undef ENGINE_ERROR
};

// The details the engine put after its words ("words: details"), or all of its text when it
// raised the error with the details alone.
FXWString detailsOf(const FXWString& engine_text, const char* english) {
  const FXWString words = FXWString::fromUTF8(english);
  if (!engine_text.startsWith(words)) return engine_text;
  FXWString rest(engine_text.tempSubString(words.length()));
  if (rest.startsWith(u": ")) rest.remove(0, 2);
  return rest;
}

}  // namespace

FXWString engineErrorText(int code, const FXWString& engine_text) {
  for (const error_text& e : kErrorTexts) {
    if (e.code != code) continue;
    if (e.details != kNoDetails) {
      // A pattern that is the error's only text takes its details even when there are none.
      const FXWString details = detailsOf(engine_text, e.english);
      if (!details.isEmpty() || e.details == e.text) {
        FXWString out;
        return out.formatMessage(messageText(e.details), FXFormattable(details));
      }
    }
    return messageText(e.text);
  }
  return FXWString();
}
