#pragma once
// The one text type of the application side: UTF-16 code units on ICU's UnicodeString, so any ICU
// service that writes into a UnicodeString (number and message formats, converters) can fill it.
// Lengths and positions are code units; surrogate pairs get no special treatment.
#include <cstdint>

#include <unicode/fmtable.h>
#include <unicode/numfmt.h>
#include <unicode/unistr.h>

class FXWString : public icu::UnicodeString {
 public:
  FXWString() = default;
  FXWString(const UChar* text);  // NOLINT: a null pointer is the empty text
  FXWString(const UChar* text, int length);
  FXWString(UChar unit);  // NOLINT
  FXWString(const icu::UnicodeString& other) : icu::UnicodeString(other) {}  // NOLINT
  FXWString(const FXWString& other) = default;
  FXWString(FXWString&& other) noexcept = default;
  FXWString& operator=(const FXWString& other) = default;
  FXWString& operator=(FXWString&& other) noexcept = default;
  ~FXWString() override;

  static UClassID getStaticClassID();
  UClassID getDynamicClassID() const override;

  // The units followed by a NUL; valid until the string next changes.
  const UChar* text() { return getTerminatedBuffer(); }

  // Position of the first `unit` at or after `from` (clamped into 0..length), or -1.
  int find(UChar unit, int from = 0) const;
  using icu::UnicodeString::extract;

  // Field n (from 0) of the text split at every delimiter; empty when there are fewer fields.
  FXWString section(UChar delimiter, int n) const;
  // The text before the first delimiter with every `removed` unit taken out: "&Undo\tCtrl+Z" -> "Undo".
  FXWString strippedSection(UChar delimiter, UChar removed) const;

  // C library string-to-long rules in `base` (0: the prefix decides). White space is skipped but
  // never counts as converted, so " 12" gives 12 and reports failure; settings readers rely on it.
  int32_t toInt(int base = 10, bool* ok = nullptr) const;
  uint32_t toUInt(int base = 10, bool* ok = nullptr) const;
  // Locale parses through the default-locale number format; 0 when the text does not parse.
  int32_t parseInt() const;
  float parseFloat() const;
  double parseDouble() const;

  // C-style wide formatted output of `pattern` (the C library's wide rules for the arguments), cut to
  // 32767 units.
  FXWString& format(const UChar* pattern, ...);
  // `pattern` formatted by ICU's MessageFormat with `argument` as {0}; empty when formatting fails.
  FXWString& formatMessage(const FXWString& pattern, const class FXFormattable& argument);

  static constexpr int kMaxFormatUnits = 0x7FFF;
};

// Argument type of the message formatter.
class FXFormattable : public icu::Formattable {
 public:
  FXFormattable() = default;
  FXFormattable(const UChar* text);  // NOLINT
  FXFormattable(const FXWString& text);  // NOLINT
  FXFormattable(int value) : icu::Formattable(static_cast<int32_t>(value)) {}  // NOLINT
  FXFormattable(const FXFormattable& other) = default;
  FXFormattable& operator=(const FXFormattable& other) = default;
  ~FXFormattable() override;

  static UClassID getStaticClassID();
  UClassID getDynamicClassID() const override;
};

// Option and page tables of the views are arrays of these.
struct FXKValueText {
  int32_t value;
  FXWString text;
};

FXWString operator+(const FXWString& a, const FXWString& b);
FXWString operator+(const FXWString& a, const UChar* b);
FXWString operator+(const FXWString& a, UChar b);

// Unsigned text: base 10 through the default-locale number format (with grouping), bases 2..16 with the
// digits "0123456789ABCDEF", no prefix.
FXWString FXWStringVal(uint32_t value, int base = 10);
// Base 10 with the locale's minus sign; other bases print the same 32 bits unsigned.
FXWString FXWStringVal(int32_t value, int base = 10);
// Floating-point patterns: 0 fixed "%.*f", 1 general "%.*G", 2 exponent "%.*E".
FXWString FXWStringVal(float value, int precision, int pattern);
FXWString FXWStringVal(double value, int precision, int pattern);
void formatInteger(const icu::NumberFormat* format, int value, FXWString& out);

// Lower-cased (default locale) comparison by code units; -1, 0 or 1. A null text is the empty text.
int comparecase(const UChar* a, const UChar* b);
int comparecase(const FXWString& a, const FXWString& b);
int comparecase(const FXWString& a, const FXWString& b, int n);
int compare(const FXWString& a, const FXWString& b, int n);

// 8-bit text in the system's ANSI code page (the converter of the text services).
// Each converts up to and including the first NUL inside the given source length; 0 on failure.
int wideToAnsi(char* dst, int dstBytes, const UChar* src, int srcUnits);
int ansiToWide(UChar* dst, int dstUnits, const char* src, int srcBytes);
// A new[]-allocated 8-bit copy of a NUL-terminated text (3 bytes per unit + 1); null for null.
void ansiDup(char** out, const UChar* src);
