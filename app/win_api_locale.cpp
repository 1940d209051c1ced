// The locale operations of the text-API layer through ICU. The callers speak in Windows date and
// time pictures ("dd.MM.yyyy", "HH:mm:ss tt"); the locale's own patterns are turned into such
// pictures, and pictures are filled here with ICU's names for days, months and day periods.
#include <time.h>

#include <memory>
#include <string_view>
#include <vector>

#include <unicode/datefmt.h>
#include <unicode/dcfmtsym.h>
#include <unicode/dtfmtsym.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/uloc.h>

#include "app/win_api.h"
#include "app/win_api_text.h"

namespace {

using namespace winapi;

// Zero and the two default ids take ICU's own default locale. Other ids are translated by ICU, and
// an id that yields no name counts as unknown, so the callers answer 0 instead of falling back to
// some other language.
bool localeOf(uint32_t id, icu::Locale& locale) {
  if (id == 0 || id == kUserDefaultLocale || id == kSystemDefaultLocale) {
    locale = icu::Locale::getDefault();
    return true;
  }
  char name[ULOC_FULLNAME_CAPACITY] = {};
  UErrorCode status = U_ZERO_ERROR;
  uloc_getLocaleForLCID(id, name, sizeof name, &status);
  if (U_FAILURE(status) || !*name) return false;
  locale = icu::Locale(name);
  return true;
}

std::u16string text(const icu::UnicodeString& s) { return std::u16string(s.getBuffer(), static_cast<size_t>(s.length())); }

// One field of a picture ('d', 'M', 'y', 'g', 'h', 'H', 'm', 's', 't' repeated `count` times) or
// a literal text.
struct Token {
  char16_t field = 0;
  int count = 0;
  std::u16string literal;
};

// The position of a letter here is its bit number in fieldBit: 'd' is bit 0, 'M' bit 1, 't' bit 8.
// Both the tokenizer and the drop masks rest on this one list, so a new letter belongs here and
// also in the switch of fill.
constexpr std::u16string_view kPictureFields = u"dMyghHmst";

bool isPictureField(char16_t c) { return kPictureFields.find(c) != std::u16string_view::npos; }

// The flags' fields as a set: one bit per picture letter.
uint32_t fieldBit(char16_t field) {
  // A character outside the list gives 0, the empty set, so testing it against a drop mask is
  // never true.
  const size_t at = kPictureFields.find(field);
  return at == std::u16string_view::npos ? 0 : 1u << at;
}

// Splits a picture into runs of one repeated field letter and the literals between them.
// "dd.MM.yyyy" becomes d×2, ".", M×2, ".", y×4. Quoted and unquoted literal text that touch end up
// in one token, which fill and separatorOf depend on: two literals never stand side by side. A
// quote left open runs to the end of the picture.
std::vector<Token> tokens(const std::u16string& picture) {
  std::vector<Token> out;
  auto literal = [&out](char16_t c) {
    // A new literal token starts only at the beginning or after a field; otherwise the character
    // joins the last one. "h 'o''clock'" therefore gives h×1 and the single literal " o'clock".
    if (out.empty() || out.back().field) out.push_back(Token{});
    out.back().literal += c;
  };
  for (size_t i = 0; i < picture.size();) {
    const char16_t c = picture[i];
    if (c == u'\'') {
      // 'quoted text'; '' inside quotes is one quote.
      for (++i; i < picture.size(); ++i) {
        if (picture[i] == u'\'' && i + 1 < picture.size() && picture[i + 1] == u'\'') {
          literal(u'\'');
          ++i;
        } else if (picture[i] == u'\'') {
          // Steps over the closing quote; left in place, the outer loop would take it for an
          // opening one.
          ++i;
          break;
        } else {
          literal(picture[i]);
        }
      }
    } else if (isPictureField(c)) {
      size_t end = i;
      while (end < picture.size() && picture[end] == c) ++end;
      out.push_back(Token{c, static_cast<int>(end - i), {}});
      i = end;
    } else {
      literal(c);
      ++i;
    }
  }
  return out;
}

// ICU's pattern letters as a Windows picture: the letters both know keep their meaning, the
// others become what Windows writes for them; ICU literals are quoted alike.
std::u16string pictureOf(const icu::UnicodeString& pattern) {
  // Works run by run: "EEEE, MMMM d, y" comes out as "dddd, MMMM d, yyyy", and "h:mm:ss a" as
  // "h:mm:ss tt".
  std::u16string in = text(pattern), out;
  for (size_t i = 0; i < in.size();) {
    const char16_t c = in[i];
    if (c == u'\'') {
      size_t end = in.find(u'\'', i + 1);
      end = end == std::u16string::npos ? in.size() : end + 1;
      out += in.substr(i, end - i);
      i = end;
      continue;
    }
    size_t end = i;
    while (end < in.size() && in[end] == c) ++end;
    const int n = static_cast<int>(end - i);
    switch (c) {
      // In ICU a single y means the full year, while in a Windows picture it would be a short one,
      // so only an exact "yy" stays two digits.
      case u'y': out += n == 2 ? u"yy" : u"yyyy"; break;
      case u'M':
      case u'L': out += std::u16string(static_cast<size_t>(std::min(n, 4)), u'M'); break;
      case u'd': out += std::u16string(static_cast<size_t>(std::min(n, 2)), u'd'); break;
      // ICU writes the week day with its own letters, Windows with three or four d. One to three
      // letters are the abbreviated name; four and more become the full one.
      case u'E':
      case u'c': out += n >= 4 ? u"dddd" : u"ddd"; break;
      case u'G': out += u"gg"; break;
      case u'h':
      case u'K': out += std::u16string(static_cast<size_t>(std::min(n, 2)), u'h'); break;
      case u'H':
      case u'k': out += std::u16string(static_cast<size_t>(std::min(n, 2)), u'H'); break;
      case u'm':
      case u's': out += std::u16string(static_cast<size_t>(std::min(n, 2)), c); break;
      case u'a':
      case u'b':
      case u'B': out += u"tt"; break;
      default:
        // This break leaves the switch, not the loop: the run is dropped, i still moves on to its
        // end, and the literals around it stay.
        if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')) break;  // no Windows counterpart
        out += in.substr(i, static_cast<size_t>(n));
    }
    i = end;
  }
  return out;
}

// The pattern can only be read from a SimpleDateFormat. If ICU creates no format, or one of
// another class, the cast gives null and the picture is empty.
std::u16string localePicture(const icu::Locale& locale, bool date, icu::DateFormat::EStyle style) {
  std::unique_ptr<icu::DateFormat> format(date ? icu::DateFormat::createDateInstance(style, locale)
                                               : icu::DateFormat::createTimeInstance(style, locale));
  auto* simple = dynamic_cast<icu::SimpleDateFormat*>(format.get());
  if (!simple) return {};
  icu::UnicodeString pattern;
  simple->toPattern(pattern);
  return pictureOf(pattern);
}

// The first literal between two fields of a picture: the locale's separator.
std::u16string separatorOf(const std::u16string& picture) {
  const std::vector<Token> list = tokens(picture);
  // The bounds leave out the first and last token, so a literal before or after all fields is not
  // taken for a separator. "d. M. yyyy" answers ". " with its space, and "M/d/yy" answers "/".
  for (size_t i = 1; i + 1 < list.size(); ++i)
    if (!list[i].field && list[i - 1].field && list[i + 1].field) return list[i].literal;
  return {};
}

// Pads with zeros to `digits` but never cuts: 5 with two digits is "05", 12 with one digit is
// still "12".
std::u16string number(int value, int digits) {
  std::u16string out;
  const std::string ascii = std::to_string(value);
  for (size_t i = ascii.size(); i < static_cast<size_t>(digits); ++i) out += u'0';
  for (char c : ascii) out += static_cast<char16_t>(c);
  return out;
}

// One name of a DateFormatSymbols list, asked through `list` (which answers the list and its count).
template <typename Getter>
std::u16string symbol(Getter list, int index) {
  // The count stays 0 unless the getter sets it, so a missing list or an index outside it yields
  // an empty name rather than a read past the end.
  int32_t count = 0;
  const icu::UnicodeString* names = list(count);
  return names && index >= 0 && index < count ? text(names[index]) : std::u16string();
}

// Days from 1970-01-01 of a Gregorian date; the week day follows from it.
int64_t daysFromCivil(int y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day at the very end: January and February
  // belong to the year before. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe
  // 135080; 4 * 146097 + 135080 - 719468 is 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The present moment in local time, in the field order of FXKSystemTime, where the week day stands
// between month and day. The C library counts years from 1900 and months from 0, hence the two
// additions.
FXKSystemTime now() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  tm local{};
  localtime_r(&t.tv_sec, &local);
  return FXKSystemTime{static_cast<uint16_t>(local.tm_year + 1900), static_cast<uint16_t>(local.tm_mon + 1),
                       static_cast<uint16_t>(local.tm_wday), static_cast<uint16_t>(local.tm_mday),
                       static_cast<uint16_t>(local.tm_hour), static_cast<uint16_t>(local.tm_min),
                       static_cast<uint16_t>(local.tm_sec), static_cast<uint16_t>(t.tv_nsec / 1000000)};
}

bool validDate(const FXKSystemTime& t) {
  // February is listed with 29 days, and the leap test below takes the 29th back in common years:
  // 1900-02-29 is refused, 2000-02-29 accepted. The month is tested first because it indexes the
  // table. The week day field is not looked at, since fill works it out from the date.
  static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > kDays[t.month - 1] || t.year < 1601) return false;
  const bool leap = (t.year % 4 == 0 && t.year % 100 != 0) || t.year % 400 == 0;
  return !(t.month == 2 && t.day == 29 && !leap);
}

bool validTime(const FXKSystemTime& t) { return t.hour < 24 && t.minute < 60 && t.second < 60; }

// Fills a picture; a field the flags leave out takes the literal before it along (":ss", " tt").
std::u16string fill(const std::u16string& picture, const FXKSystemTime& t, const icu::Locale& locale, uint32_t drop,
                    bool force24) {
  UErrorCode status = U_ZERO_ERROR;
  icu::DateFormatSymbols names(locale, status);
  if (U_FAILURE(status)) return {};
  std::vector<Token> list = tokens(picture);
  std::u16string out;
  for (size_t i = 0; i < list.size(); ++i) {
    const Token& token = list[i];
    if (!token.field) {
      // The literal before a dropped field goes with it. "h:mm:ss tt" without seconds loses the
      // second ":" and gives "3:05 PM"; the space stays because the marker does.
      const bool nextDropped = i + 1 < list.size() && (drop & fieldBit(list[i + 1].field));
      // When everything before a literal was dropped, the literal would open the text: "tt h:mm"
      // without the marker must give "3:05", not " 3:05". A literal that starts the picture itself
      // has i == 0 and is kept.
      const bool leadingAfterDropped = out.empty() && i > 0;
      if (!nextDropped && !leadingAfterDropped) out += token.literal;
      continue;
    }
    if (drop & fieldBit(token.field)) continue;
    const int n = token.count;
    // Midnight and noon both read 12 on the 12-hour clock; 13 becomes 1.
    const int hour12 = t.hour % 12 == 0 ? 12 : t.hour % 12;
    // Forcing 24 hours swaps only the hour value and keeps the letter count. The marker is a
    // matter of the drop mask alone, so "h:mm tt" at 15:05 gives "15:05 PM" unless the marker is
    // dropped too.
    switch (force24 && token.field == u'h' ? u'H' : token.field) {
      case u'd':
        if (n <= 2) {
          out += number(t.day, n);
        } else {
          // Day 0 was a Thursday, which is 4 counted from Sunday. The extra 7 in 11 keeps the sum
          // positive when the remainder is negative: 1969-12-31 is day -1, and (-1 + 11) % 7 is 3,
          // Wednesday. ICU's week day lists start at index 1 with Sunday, hence the + 1 below.
          const auto weekDay = static_cast<int>(((daysFromCivil(t.year, t.month, t.day) % 7) + 11) % 7);  // 0 Sunday
          out += n == 3 ? symbol([&](int32_t& c) { return names.getShortWeekdays(c); }, weekDay + 1)
                        : symbol([&](int32_t& c) { return names.getWeekdays(c); }, weekDay + 1);
        }
        break;
      case u'M':
        if (n <= 2) out += number(t.month, n);
        else if (n == 3) out += symbol([&](int32_t& c) { return names.getShortMonths(c); }, t.month - 1);
        else out += symbol([&](int32_t& c) { return names.getMonths(c); }, t.month - 1);
        break;
      // One or two letters print the year within its century, so 2005 is "5" or "05"; three and
      // more print all four digits.
      case u'y': out += n <= 2 ? number(t.year % 100, n) : number(t.year, 4); break;
      // Index 0 is the era before year 1. GetDateFormat lets no year below 1601 through and
      // GetTimeFormat drops this field, so the later era fits.
      case u'g': out += symbol([&](int32_t& c) { return names.getEras(c); }, 1); break;
      case u'h': out += number(hour12, std::min(n, 2)); break;
      case u'H': out += number(t.hour, std::min(n, 2)); break;
      case u'm': out += number(t.minute, std::min(n, 2)); break;
      case u's': out += number(t.second, std::min(n, 2)); break;
      case u't': {
        const std::u16string marker = symbol([&](int32_t& c) { return names.getAmPmStrings(c); }, t.hour < 12 ? 0 : 1);
        out += n == 1 ? marker.substr(0, 1) : marker;
        break;
      }
      default: break;
    }
  }
  return out;
}

}  // namespace

// An answer of 0 means failure: an unknown locale or item, a negative size, or an answer that came
// out empty, such as the country of a locale without one.
int32_t FXKWinApi::GetLocaleInfo(uint32_t localeId, uint32_t item, UChar* data, int32_t units) {
  icu::Locale locale;
  if (units < 0 || !localeOf(localeId, locale)) return 0;
  UErrorCode status = U_ZERO_ERROR;
  icu::DecimalFormatSymbols numbers(locale, status);
  if (U_FAILURE(status)) return 0;
  std::u16string answer;
  switch (item) {
    case kLocaleDecimal: answer = text(numbers.getSymbol(icu::DecimalFormatSymbols::kDecimalSeparatorSymbol)); break;
    case kLocaleThousand: answer = text(numbers.getSymbol(icu::DecimalFormatSymbols::kGroupingSeparatorSymbol)); break;
    // ICU keeps no list separator: where the decimal sign is a comma, lists take semicolons.
    case kLocaleList:
      answer = text(numbers.getSymbol(icu::DecimalFormatSymbols::kDecimalSeparatorSymbol)) == u"," ? u";" : u",";
      break;
    // The separators are cut out of the same pictures that kLocaleShortDate and kLocaleTimeFormat
    // answer, so separator and picture agree.
    case kLocaleDate: answer = separatorOf(localePicture(locale, true, icu::DateFormat::kShort)); break;
    case kLocaleTime: answer = separatorOf(localePicture(locale, false, icu::DateFormat::kMedium)); break;
    case kLocaleShortDate: answer = localePicture(locale, true, icu::DateFormat::kShort); break;
    case kLocaleLongDate: answer = localePicture(locale, true, icu::DateFormat::kFull); break;
    case kLocaleTimeFormat: answer = localePicture(locale, false, icu::DateFormat::kMedium); break;
    case kLocaleLanguageCode: fromUtf8(locale.getLanguage(), answer); break;
    case kLocaleCountryCode: fromUtf8(locale.getCountry(), answer); break;
    default: return 0;
  }
  if (answer.empty()) return 0;
  return answerTextCounted(answer, data, units);
}

// A null `time` stands for now, and a null `format` for the locale's medium time picture. The date
// part of `time` is not checked, since the date fields are dropped before fill could use them.
int32_t FXKWinApi::GetTimeFormat(uint32_t localeId, uint32_t flags, const FXKSystemTime* time, const UChar* format,
                                 UChar* buffer, int32_t units) {
  icu::Locale locale;
  const FXKSystemTime t = time ? *time : now();
  if (units < 0 || !localeOf(localeId, locale) || !validTime(t)) return 0;
  const std::u16string picture = format ? std::u16string(format) : localePicture(locale, false, icu::DateFormat::kMedium);
  uint32_t drop = 0;
  if (flags & kTimeNoMinutesOrSeconds) drop |= fieldBit(u'm') | fieldBit(u's');
  if (flags & kTimeNoSeconds) drop |= fieldBit(u's');
  if (flags & kTimeNoMarker) drop |= fieldBit(u't');
  // Date fields have no place in a time.
  drop |= fieldBit(u'd') | fieldBit(u'M') | fieldBit(u'y') | fieldBit(u'g');
  const std::u16string answer = fill(picture, t, locale, drop, flags & kTimeForce24Hour);
  // A picture that had content but filled to nothing is a failure, which also covers ICU refusing
  // the names. An empty picture is answered as an empty text.
  return answer.empty() && !picture.empty() ? 0 : answerTextCounted(answer, buffer, units);
}

int32_t FXKWinApi::GetDateFormat(uint32_t localeId, uint32_t flags, const FXKSystemTime* date, const UChar* format,
                                 UChar* buffer, int32_t units) {
  icu::Locale locale;
  const FXKSystemTime t = date ? *date : now();
  if (units < 0 || !localeOf(localeId, locale) || !validDate(t)) return 0;
  // A picture and a style together are a contradiction the Windows function refuses.
  if (format && (flags & (kDateShort | kDateLong))) return 0;
  // Without a picture the long style wins when both style flags are set, and no style flag means
  // the short one.
  const std::u16string picture =
      format ? std::u16string(format)
             : localePicture(locale, true, flags & kDateLong ? icu::DateFormat::kFull : icu::DateFormat::kShort);
  // The time fields are dropped together with the literals before them, so a combined picture such
  // as "dd.MM.yyyy HH:mm" yields only its date.
  const uint32_t drop = fieldBit(u'h') | fieldBit(u'H') | fieldBit(u'm') | fieldBit(u's') | fieldBit(u't');
  const std::u16string answer = fill(picture, t, locale, drop, false);
  return answer.empty() && !picture.empty() ? 0 : answerTextCounted(answer, buffer, units);
}
