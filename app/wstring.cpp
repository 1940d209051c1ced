/*
 * Builds a UTF-16 string class on icu::UnicodeString and adds number conversion, printf-style
 * formatting, comparison and conversion to and from the ANSI code page. Text becomes a number by
 * two routes: toInt and toUInt narrow it for the C library, while the parse methods go through the
 * default ICU number format. On the way back, base 10 integers use that same ICU format, other
 * bases a digit table, and floating values the format method. The ANSI functions share the
 * converter from ansiConverter, and ansiDup allocates its result for the caller.
 */
#include "app/wstring.h"
#include "app/text_format.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include <unicode/msgfmt.h>
#include <unicode/ucnv.h>

#include "app/text_format.h"

namespace {

// Identity markers for the two class ids; only their addresses matter.
char wstring_class_marker = 0;
char formattable_class_marker = 0;

// Indexed by the `pattern` argument of FXWStringVal; the star takes the precision from the
// arguments. With precision 2, 3.14159 gives "3.14", "3.1" and "3.14E+00".
const UChar* const kFloatPatterns[3] = {u"%.*f", u"%.*G", u"%.*E"};

int sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// Copies the units into an 8-bit buffer for the C library's number conversion; white space is
// skipped, a unit above 255 makes the conversion fail.
bool narrowForConversion(const FXWString& s, std::string& out) {
  out.clear();
  out.reserve(s.length() + 1);
  for (int i = 0; i < s.length(); ++i) {
    UChar u = s.charAt(i);
    // The range is tested first because isspace is only defined for values that fit an unsigned
    // char. White space is left out wherever it stands, so "1 234" is converted as "1234".
    if (u <= 255 && std::isspace(static_cast<unsigned char>(u))) continue;
    if (u > 255) return false;
    out.push_back(static_cast<char>(u));
  }
  return true;
}

double localeParse(const FXWString& s) { return parseNumber(defaultNumberFormat(), s); }

}  // namespace

FXWString::FXWString(const UChar* text) {
  if (text) setTo(text, -1);
}

// Only a positive length copies anything. A length of -1 gives an empty string here, not text up
// to its NUL as in the constructor above.
FXWString::FXWString(const UChar* text, int length) {
  if (text && length > 0) setTo(text, length);
}

FXWString::FXWString(UChar unit) : icu::UnicodeString(unit) {}

FXWString::~FXWString() = default;

UClassID FXWString::getStaticClassID() { return &wstring_class_marker; }
UClassID FXWString::getDynamicClassID() const { return getStaticClassID(); }

int FXWString::find(UChar unit, int from) const {
  if (from < 0) from = 0;
  if (from > length()) from = length();
  return indexOf(unit, from);
}

// Sections count from 0: in "a;b;c" section 1 is "b". A section past the last delimiter is empty,
// so the caller cannot tell it from one that is present but empty.
FXWString FXWString::section(UChar delimiter, int n) const {
  int start = 0;
  for (int i = 0; i < n; ++i) {
    int d = indexOf(delimiter, start);
    if (d < 0) return FXWString();
    start = d + 1;
  }
  int end = indexOf(delimiter, start);
  if (end < 0) end = length();
  return FXWString(tempSubStringBetween(start, end));
}

// Takes the first section and leaves out each `removed` unit: "1,234;x" with ';' and ',' gives
// "1234".
FXWString FXWString::strippedSection(UChar delimiter, UChar removed) const {
  FXWString head = section(delimiter, 0);
  FXWString out;
  for (int i = 0; i < head.length(); ++i) {
    if (head.charAt(i) != removed) out.append(head.charAt(i));
  }
  return out;
}

int32_t FXWString::toInt(int base, bool* ok) const {
  std::string buffer;
  bool good = false;
  int32_t value = 0;
  if (!isEmpty() && narrowForConversion(*this, buffer)) {
    char* end = nullptr;
    // long is 64 bits here; clamp as a 32-bit long would, so an out-of-range setting never wraps.
    const long wide = std::strtol(buffer.c_str(), &end, base);
    value = static_cast<int32_t>(std::clamp<long>(wide, INT32_MIN, INT32_MAX));
    // The consumed length is held against the text before white space was skipped, so "12 " yields
    // the value 12 with `ok` false. Clamping does not clear `ok`: "3000000000" gives 2147483647
    // and true.
    good = end - buffer.c_str() == length();
  }
  if (ok) *ok = good;
  return value;
}

uint32_t FXWString::toUInt(int base, bool* ok) const {
  std::string buffer;
  bool good = false;
  uint32_t value = 0;
  if (!isEmpty() && narrowForConversion(*this, buffer)) {
    char* end = nullptr;
    // strtoul reports an overflow only by setting errno and never clears it, so an older ERANGE
    // would otherwise count as this call's.
    errno = 0;
    const unsigned long wide = std::strtoul(buffer.c_str(), &end, base);
    // As a 32-bit unsigned long: a magnitude above 32 bits gives the largest value, a minus sign
    // negates modulo 2^32.
    const bool negative = !buffer.empty() && buffer[0] == '-';
    // strtoul has already negated in 64 bits, so the size is judged on the value turned back. "-1"
    // has magnitude 1 and casts to 4294967295; "4294967296" is too large and gives the same value
    // by the clamp.
    const unsigned long magnitude = negative ? 0 - wide : wide;
    value = errno == ERANGE || magnitude > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(wide);
    good = end - buffer.c_str() == length();
  }
  if (ok) *ok = good;
  return value;
}

int32_t FXWString::parseInt() const { return static_cast<int32_t>(localeParse(*this)); }
float FXWString::parseFloat() const { return static_cast<float>(localeParse(*this)); }
double FXWString::parseDouble() const { return localeParse(*this); }

FXWString& FXWString::format(const UChar* pattern, ...) {
  remove();
  if (!pattern) return *this;
  // The C library's wide print works on wchar_t (32-bit here), so the pattern goes over and the
  // output comes back through UTF-32.
  std::wstring wide_pattern;
  for (const UChar* p = pattern; *p; ++p) wide_pattern.push_back(static_cast<wchar_t>(*p));
  // Most texts are short: a small buffer first, the whole allowed length only when it overflows
  // (filling 32K units on every call made the views' rebuild slow).
  va_list args, again;
  va_start(args, pattern);
  // The first print uses up `args`, so the second attempt needs its own copy, taken before either
  // runs.
  va_copy(again, args);
  wchar_t small[256];
  const wchar_t* out = small;
  std::vector<wchar_t> buffer;
  int written = std::vswprintf(small, sizeof small / sizeof small[0], wide_pattern.c_str(), args);
  // The wide print answers a negative number when the text does not fit, not the size needed, so
  // the retry goes straight to the largest allowed buffer.
  if (written < 0) {
    buffer.assign(kMaxFormatUnits + 1, L'\0');
    written = std::vswprintf(buffer.data(), buffer.size(), wide_pattern.c_str(), again);
    out = buffer.data();
  }
  va_end(again);
  va_end(args);
  // If the second print failed too, what the C library left before the first NUL is used, bounded
  // by the limit.
  size_t units = written >= 0 ? static_cast<size_t>(written) : wcsnlen(out, kMaxFormatUnits);
  for (size_t i = 0; i < units && length() < kMaxFormatUnits; ++i) {
    uint32_t c = static_cast<uint32_t>(out[i]);
    // A character above 0xFFFF takes two units; stopping here keeps the length within the limit
    // without splitting the pair.
    if (c > 0xFFFF && length() + 2 > kMaxFormatUnits) break;
    append(static_cast<UChar32>(c));
  }
  return *this;
}

FXWString& FXWString::formatMessage(const FXWString& pattern, const FXFormattable& argument) {
  // ICU appends to its output, so the old text must go first. `pattern` must therefore not be this
  // same string, as it would be empty when read.
  remove();
  UErrorCode status = U_ZERO_ERROR;
  icu::MessageFormat::format(pattern, &argument, 1, *this, status);
  if (U_FAILURE(status)) remove();
  return *this;
}

FXFormattable::FXFormattable(const UChar* text) : icu::Formattable(FXWString(text)) {}
FXFormattable::FXFormattable(const FXWString& text) : icu::Formattable(text) {}
FXFormattable::~FXFormattable() = default;
UClassID FXFormattable::getStaticClassID() { return &formattable_class_marker; }
UClassID FXFormattable::getDynamicClassID() const { return getStaticClassID(); }

FXWString operator+(const FXWString& a, const FXWString& b) {
  FXWString out(a);
  out.append(b);
  return out;
}

FXWString operator+(const FXWString& a, const UChar* b) {
  FXWString out(a);
  if (b) out.append(b, -1);
  return out;
}

FXWString operator+(const FXWString& a, UChar b) {
  FXWString out(a);
  out.append(b);
  return out;
}

void formatInteger(const icu::NumberFormat* format, int value, FXWString& out) {
  if (format) format->format(static_cast<int32_t>(value), out);
}

FXWString FXWStringVal(uint32_t value, int base) {
  FXWString out;
  // Digits exist for bases 2..16 only; anything else would divide by zero or read past them.
  if (base < 2 || base > 16) return out;
  if (base == 10) {
    // Widened to 64 bits so that values above 2147483647 are not printed as negative.
    if (const icu::NumberFormat* f = defaultNumberFormat()) f->format(static_cast<int64_t>(value), out);
    return out;
  }
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  // 32 digits are enough for 32 bits in base 2. Digits come out lowest first and are appended in
  // reverse: 26 in base 16 yields 'A', then '1', and reads "1A". The loop runs at least once, so 0
  // gives "0".
  UChar digits[32];
  int n = 0;
  do {
    digits[n++] = kDigits[value % static_cast<uint32_t>(base)];
    value /= static_cast<uint32_t>(base);
  } while (value != 0 && n < 32);
  while (n > 0) out.append(digits[--n]);
  return out;
}

FXWString FXWStringVal(int32_t value, int base) {
  // Outside base 10 a negative value shows its two's complement bits: -1 in base 16 is "FFFFFFFF".
  if (base != 10) return FXWStringVal(static_cast<uint32_t>(value), base);
  FXWString out;
  formatInteger(defaultNumberFormat(), value, out);
  return out;
}

FXWString FXWStringVal(float value, int precision, int pattern) {
  return FXWStringVal(static_cast<double>(value), precision, pattern);
}

FXWString FXWStringVal(double value, int precision, int pattern) {
  FXWString out;
  if (pattern < 0 || pattern > 2) return out;
  out.format(kFloatPatterns[pattern], precision, value);
  return out;
}

// Compares at most the first n units; a negative n compares nothing and answers 0.
int compare(const FXWString& a, const FXWString& b, int n) {
  FXWString left(a.tempSubString(0, n < 0 ? 0 : n));
  FXWString right(b.tempSubString(0, n < 0 ? 0 : n));
  return sign(left.compare(right));
}

int comparecase(const FXWString& a, const FXWString& b) {
  FXWString left(a), right(b);
  // Lowering follows the conventions of ICU's default locale, so the outcome can differ between
  // locales.
  left.toLower();
  right.toLower();
  return sign(left.compare(right));
}

int comparecase(const UChar* a, const UChar* b) { return comparecase(FXWString(a), FXWString(b)); }

int comparecase(const FXWString& a, const FXWString& b, int n) {
  FXWString left(a.tempSubString(0, n < 0 ? 0 : n));
  FXWString right(b.tempSubString(0, n < 0 ? 0 : n));
  return comparecase(left, right);
}

namespace {

// Length to convert: up to and including the first NUL inside `limit`, else all of it.
template <typename Unit>
int lengthWithTerminator(const Unit* s, int limit) {
  // The terminator counts, so a conversion that meets one writes it too and includes it in its
  // result: "ab" in a buffer of 10 has length 3.
  for (int i = 0; i < limit; ++i) {
    if (s[i] == 0) return i + 1;
  }
  return limit;
}

}  // namespace

// Answers the bytes written, or 0 for any failure, a too small buffer included. If the source has
// no NUL within `srcUnits`, the result may fill `dst` exactly and then has no terminator.
int wideToAnsi(char* dst, int dstBytes, const UChar* src, int srcUnits) {
  UConverter* converter = ansiConverter();
  if (!converter || !dst || !src || dstBytes <= 0 || srcUnits < 0) return 0;
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = ucnv_fromUChars(converter, dst, dstBytes, src, lengthWithTerminator(src, srcUnits), &status);
  if (U_FAILURE(status)) return 0;
  return n;
}

int ansiToWide(UChar* dst, int dstUnits, const char* src, int srcBytes) {
  UConverter* converter = ansiConverter();
  if (!converter || !dst || !src || dstUnits <= 0 || srcBytes < 0) return 0;
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = ucnv_toUChars(converter, dst, dstUnits, src, lengthWithTerminator(src, srcBytes), &status);
  if (U_FAILURE(status)) return 0;
  return n;
}

void ansiDup(char** out, const UChar* src) {
  if (!out) return;
  *out = nullptr;
  if (!src) return;
  // The limit keeps units * 3 + 1 within an int: 715827881 units need 2147483644 bytes. Three
  // bytes per unit are the most UTF-8 takes.
  int units = lengthWithTerminator(src, 0x7FFFFFFF / 3 - 1);
  int bytes = units * 3 + 1;
  auto* buffer = new char[bytes]();
  // A failed conversion yields an empty string, not null; null is left for a null source. The
  // caller owns the buffer and frees it with delete[].
  if (wideToAnsi(buffer, bytes, src, units) == 0) buffer[0] = '\0';
  *out = buffer;
}
