#pragma once
// Numbers, sizes and catalog patterns as display text, size texts read back into bytes, the 8-bit
// converters and random bytes. All number formats are ICU formats for the default locale.
#include <cstdint>

#include <unicode/numfmt.h>
#include <unicode/ucnv.h>

#include "app/wstring.h"

// Unit 5 in the size operations: choose the unit from the value. Digits -1: choose the digits.
inline constexpr int kAutoUnit = 5;
inline constexpr int kAutoDigits = -1;
inline constexpr int kUnitCount = 5;  // bytes, KB, MB, GB, TB

// Releases anything made earlier, sets the C library's locale to the user's default and makes the
// default format (the others are made at their first use). The converter names come from the system
// code pages given (0: none, as on Linux), else from the catalog's entries for the language. true
// when the default format was made.
bool initTextFormats(int oemCodePage = 0, int ansiCodePage = 0);
void releaseTextFormats();

// Converter names by the system's code pages; a page outside the table takes the catalog's entry
// (373 for the OEM page, 374 for the character set).
const char* oemConverterNameFor(int codePage);
const char* ansiConverterNameFor(int codePage);
const char* oemConverterName();
const char* ansiConverterName();
// Opened on first use; null when neither the chosen name nor the catalog's name opens (the next
// call tries again).
UConverter* ansiConverter();
UConverter* oemConverter();

const icu::NumberFormat* defaultNumberFormat();
const icu::NumberFormat* percentFormat();
// Default-locale decimal formats with at most 0..3 fraction digits (larger counts use 3).
const icu::NumberFormat* decimalFormat(int digits);
double unitDivisor(int unit);    // 1024^unit
double unitThreshold(int unit);  // 999 * 1024^unit
UChar unitLetter(int unit);      // "BKMGT"
UChar unitLetterAlt(int unit);   // "bkmgt"
const UChar* unitName(int unit);  // catalog texts " bytes", " KB", " MB", " GB", " TB"

FXWString formatNumber(const icu::NumberFormat* format, double value);
int sizeUnitFor(double bytes, int minimum);
int sizeFractionDigits(double bytes, int unit, int maximum);
FXWString formatSize(double bytes, int unit = kAutoUnit, int digits = kAutoDigits);
// Bytes that a size text stands for; the unit is read from the word at its end ("2 GB", "3 k",
// "512 bytes"), bytes when there is none.
double parseSize(const FXWString& text);
// A size as a person types it: a number, then optionally a unit's name or letter ("300", "2 GB",
// "1.5g"); a number alone is in bareUnit. The number and the unit it is in come back; false when
// the text is no number or its closing word names no unit ("abc", "5 apples", "").
bool parseTypedSize(const FXWString& text, int bareUnit, double* number, int* unit);
// A text that is one number and nothing else but spaces around it; false otherwise.
bool parseTypedNumber(const FXWString& text, double* number);
// The number at the start of the text, 0 when there is none.
double parseNumber(const icu::NumberFormat* format, const FXWString& text);

// Appends `pattern` with its numbered, typed and nested placeholders filled from `arguments` to
// `result`. Failures come back through `status` (an already failed status does nothing).
void formatPattern(const FXWString& pattern, const FXFormattable* arguments, int count, FXWString& result,
                   UErrorCode& status);

// Random bytes from the system's random source (volume serial numbers); false when it cannot give them.
bool fillRandomBytes(void* buffer, int length);
