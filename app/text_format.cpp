#include "app/text_format.h"

#include <atomic>
#include <clocale>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include <unicode/decimfmt.h>
#include <unicode/msgfmt.h>
#include <unicode/parsepos.h>
#include <unicode/uchar.h>

#include "app/catalog.h"
#include "platform/os/random.h"

namespace {

struct TextServices {
  // The default format: made at the start, or at its first use by whatever asks before the start
  // (the text conversions do); read without the lock once made.
  std::unique_ptr<icu::NumberFormat> number;
  std::atomic<const icu::NumberFormat*> number_made{nullptr};
  bool number_tried = false;
  // Made at their first use, on whichever thread asks first: the start needs the default format
  // only, and each other one cost as much again.
  std::mutex later;
  std::unique_ptr<icu::NumberFormat> percent;
  std::unique_ptr<icu::NumberFormat> decimal[4];
  bool percent_tried = false;
  bool decimal_tried[4] = {};
  std::string oem_name;
  std::string ansi_name;
  UConverter* ansi = nullptr;
  UConverter* oem = nullptr;
};

TextServices& services() {
  static TextServices s;
  return s;
}

// Catalog texts of the unit names, by unit number.
constexpr uint32_t kUnitNameMessages[kUnitCount] = {MSG_UNIT_BYTES, MSG_UNIT_KB, MSG_UNIT_MB, MSG_UNIT_GB, MSG_UNIT_TB};

struct CodePageName {
  int code_page;
  const char* name;
};
constexpr CodePageName kOemNames[] = {{437, "cp437"}, {737, "cp869"}, {869, "cp869"}, {775, "cp850"}, {850, "cp850"},
                                      {852, "cp852"}, {855, "cp855"}, {857, "cp857"}, {866, "cp866"}};
constexpr CodePageName kAnsiNames[] = {{1250, "iso-8859-2"}, {1251, "koi8-r"},     {1252, "iso-8859-1"},
                                       {1253, "iso-8859-7"}, {1254, "iso-8859-9"}, {1257, "iso-8859-4"}};

const char* catalogText8(uint32_t n) {
  const char* text = messageText8(n);
  return text ? text : "";
}

template <size_t N>
const char* nameFor(const CodePageName (&table)[N], int code_page, uint32_t fallback) {
  for (const CodePageName& row : table) {
    if (row.code_page == code_page) return row.name;
  }
  return catalogText8(fallback);
}

// Opens `name`, else the catalog's name; an empty name would open ICU's default converter, so it
// counts as nothing.
UConverter* openConverter(std::string& name, uint32_t fallback) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* c = name.empty() ? nullptr : ucnv_open(name.c_str(), &status);
  if (c && U_SUCCESS(status)) return c;
  if (c) ucnv_close(c);
  const char* catalog_name = catalogText8(fallback);
  if (name == catalog_name || !*catalog_name) return nullptr;
  name = catalog_name;
  status = U_ZERO_ERROR;
  c = ucnv_open(name.c_str(), &status);
  if (U_FAILURE(status)) {
    if (c) ucnv_close(c);
    return nullptr;
  }
  return c;
}

double power1024(int n) {
  double v = 1;
  for (int i = 0; i < n; ++i) v *= 1024;
  return v;
}

bool validUnit(int unit) { return unit >= 0 && unit < kUnitCount; }

}  // namespace

// The default-locale format the conversions and the views share; null unless it is a decimal one.
std::unique_ptr<icu::NumberFormat> makeDefaultFormat() {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::NumberFormat> made(icu::NumberFormat::createInstance(icu::Locale::getDefault(), status));
  if (U_FAILURE(status) || !dynamic_cast<icu::DecimalFormat*>(made.get())) made.reset();
  return made;
}

void releaseTextFormats() {
  TextServices& s = services();
  std::lock_guard<std::mutex> lock(s.later);
  s.number_made.store(nullptr, std::memory_order_release);
  s.number.reset();
  s.number_tried = false;
  s.percent.reset();
  s.percent_tried = false;
  for (int digits = 0; digits < 4; ++digits) {
    s.decimal[digits].reset();
    s.decimal_tried[digits] = false;
  }
  if (s.ansi) ucnv_close(s.ansi);
  if (s.oem) ucnv_close(s.oem);
  s.ansi = s.oem = nullptr;
}

// Only the default format is made here; the percent and fixed-digit ones at their first use (null
// there when one cannot be made), so true says that the default one was made.
bool initTextFormats(int oemCodePage, int ansiCodePage) {
  releaseTextFormats();
  std::setlocale(LC_ALL, "");
  TextServices& s = services();
  {
    std::lock_guard<std::mutex> lock(s.later);
    s.number = makeDefaultFormat();
    s.number_tried = true;
    s.number_made.store(s.number.get(), std::memory_order_release);
  }
  s.oem_name = oemConverterNameFor(oemCodePage);
  s.ansi_name = ansiConverterNameFor(ansiCodePage);
  return s.number != nullptr;
}

const char* oemConverterNameFor(int codePage) { return nameFor(kOemNames, codePage, MSG_OEM_CODE_PAGE); }
const char* ansiConverterNameFor(int codePage) { return nameFor(kAnsiNames, codePage, MSG_CHARSET); }
const char* oemConverterName() { return services().oem_name.c_str(); }
const char* ansiConverterName() { return services().ansi_name.c_str(); }

UConverter* ansiConverter() {
  TextServices& s = services();
  if (!s.ansi) s.ansi = openConverter(s.ansi_name, MSG_CHARSET);
  return s.ansi;
}

UConverter* oemConverter() {
  TextServices& s = services();
  if (!s.oem) s.oem = openConverter(s.oem_name, MSG_OEM_CODE_PAGE);
  return s.oem;
}

const icu::NumberFormat* defaultNumberFormat() {
  TextServices& s = services();
  if (const icu::NumberFormat* made = s.number_made.load(std::memory_order_acquire)) return made;
  std::lock_guard<std::mutex> lock(s.later);
  if (!s.number_tried) {
    s.number_tried = true;
    s.number = makeDefaultFormat();
    s.number_made.store(s.number.get(), std::memory_order_release);
  }
  return s.number.get();
}

const icu::NumberFormat* percentFormat() {
  TextServices& s = services();
  std::lock_guard<std::mutex> lock(s.later);
  if (!s.percent_tried && s.number) {
    s.percent_tried = true;
    UErrorCode status = U_ZERO_ERROR;
    s.percent.reset(icu::NumberFormat::createPercentInstance(icu::Locale::getDefault(), status));
    if (U_FAILURE(status)) s.percent.reset();
  }
  return s.percent.get();
}

const icu::NumberFormat* decimalFormat(int digits) {
  if (digits < 0) return nullptr;
  if (digits > 3) digits = 3;
  TextServices& s = services();
  std::lock_guard<std::mutex> lock(s.later);
  if (!s.decimal_tried[digits] && s.number) {
    s.decimal_tried[digits] = true;
    // The default format as it was made, told its fraction digits: the same as a new instance
    // without a second look into the locale's data.
    std::unique_ptr<icu::NumberFormat> f(s.number->clone());
    if (auto* decimal = dynamic_cast<icu::DecimalFormat*>(f.get())) {
      decimal->setMaximumFractionDigits(digits);
      s.decimal[digits] = std::move(f);
    }
  }
  return s.decimal[digits].get();
}

double unitDivisor(int unit) { return validUnit(unit) ? power1024(unit) : 1; }
double unitThreshold(int unit) { return validUnit(unit) ? 999 * power1024(unit) : 0; }
UChar unitLetter(int unit) { return validUnit(unit) ? u"BKMGT"[unit] : 0; }
UChar unitLetterAlt(int unit) { return validUnit(unit) ? u"bkmgt"[unit] : 0; }

const UChar* unitName(int unit) {
  const UChar* name = validUnit(unit) ? messageTable(kUnitNameMessages[unit]) : nullptr;
  return name ? name : u"";
}

FXWString formatNumber(const icu::NumberFormat* format, double value) {
  FXWString out;
  if (format) format->format(value, out);
  return out;
}

int sizeUnitFor(double bytes, int minimum) {
  int unit = kUnitCount - 1;
  for (int n = 0; n < kUnitCount - 1; ++n) {
    if (unitThreshold(n) >= bytes) {
      unit = n;
      break;
    }
  }
  return unit < minimum ? minimum : unit;
}

int sizeFractionDigits(double bytes, int unit, int maximum) {
  if (unit == kAutoUnit) unit = sizeUnitFor(bytes, 0);
  double scaled = bytes / unitDivisor(unit);
  int digits = scaled >= 1000 ? 0 : scaled >= 100 ? 1 : scaled >= 10 ? 2 : 3;
  return digits < maximum ? digits : maximum;
}

FXWString formatSize(double bytes, int unit, int digits) {
  if (unit == kAutoUnit) unit = sizeUnitFor(bytes, 0);
  if (!validUnit(unit)) unit = 0;
  if (digits == kAutoDigits) digits = sizeFractionDigits(bytes, unit, 1000);
  FXWString out = formatNumber(decimalFormat(digits), bytes / unitDivisor(unit));
  out.append(unitName(unit), -1);
  return out;
}

double parseNumber(const icu::NumberFormat* format, const FXWString& text) {
  if (!format) return 0;
  icu::Formattable result;
  UErrorCode status = U_ZERO_ERROR;
  format->parse(text, result, status);
  if (U_FAILURE(status)) return 0;
  switch (result.getType()) {
    case icu::Formattable::kLong: return result.getLong();
    case icu::Formattable::kInt64: return static_cast<double>(result.getInt64());
    case icu::Formattable::kDouble: return result.getDouble();
    default: return 0;
  }
}

namespace {

// The unit a word names: its full catalog name, else its first letter; -1 for no unit.
int unitOfWord(const FXWString& word) {
  for (int n = kUnitCount - 1; n >= 0; --n) {
    FXWString name(unitName(n));
    name.trim();
    if (!name.isEmpty() && word.caseCompare(name, U_FOLD_CASE_DEFAULT) == 0) return n;
  }
  for (int n = kUnitCount - 1; n >= 0; --n)
    if (word.charAt(0) == unitLetter(n) || word.charAt(0) == unitLetterAlt(n)) return n;
  return -1;
}

// Where the word that ends the text begins (its end is `end`, trailing spaces left out).
int closingWordStart(const FXWString& text, int* end) {
  int e = text.length();
  while (e > 0 && u_isWhitespace(text.charAt(e - 1))) --e;
  int start = e;
  while (start > 0 && u_isalpha(text.charAt(start - 1))) --start;
  *end = e;
  return start;
}

// The number that makes up the whole of text[from, to) but for spaces around it.
bool wholeNumber(const FXWString& text, int from, int to, double* number) {
  const icu::NumberFormat* format = defaultNumberFormat();
  if (!format) return false;
  while (from < to && u_isWhitespace(text.charAt(from))) ++from;
  while (to > from && u_isWhitespace(text.charAt(to - 1))) --to;
  if (from == to) return false;
  const FXWString part(text.tempSubStringBetween(from, to));
  icu::Formattable result;
  icu::ParsePosition position(0);
  format->parse(part, result, position);
  if (position.getIndex() != part.length()) return false;
  UErrorCode status = U_ZERO_ERROR;
  *number = result.getDouble(status);
  return U_SUCCESS(status);
}

}  // namespace

double parseSize(const FXWString& text) {
  // The unit is the word that ends the text: its full catalog name, else its first letter. A letter
  // elsewhere in the text (the "t" of "bytes") says nothing about the unit.
  int end = 0;
  const int start = closingWordStart(text, &end);
  FXWString word(text.tempSubStringBetween(start, end));
  const int unit = word.isEmpty() ? 0 : unitOfWord(word);
  return parseNumber(defaultNumberFormat(), text) * unitDivisor(unit < 0 ? 0 : unit);
}

bool parseTypedSize(const FXWString& text, int bareUnit, double* number, int* unit) {
  int end = 0;
  const int start = closingWordStart(text, &end);
  int u = validUnit(bareUnit) ? bareUnit : 0;
  if (start < end) {
    u = unitOfWord(FXWString(text.tempSubStringBetween(start, end)));
    if (u < 0) return false;
  }
  if (!wholeNumber(text, 0, start, number)) return false;
  *unit = u;
  return true;
}

bool parseTypedNumber(const FXWString& text, double* number) { return wholeNumber(text, 0, text.length(), number); }

void formatPattern(const FXWString& pattern, const FXFormattable* arguments, int count, FXWString& result,
                   UErrorCode& status) {
  // ICU's formatter takes any number of arguments and typed placeholders nested inside choice texts in
  // one pass, so the pattern needs no splitting or renumbering.
  if (U_FAILURE(status)) return;
  if (count < 0 || (count > 0 && !arguments)) {
    status = U_ILLEGAL_ARGUMENT_ERROR;
    return;
  }
  // The argument array is handed over as ICU's own element type; FXFormattable adds no data.
  static_assert(sizeof(FXFormattable) == sizeof(icu::Formattable));
  FXWString out;
  icu::MessageFormat::format(pattern, arguments, count, out, status);
  if (U_SUCCESS(status)) result.append(out);
}

bool fillRandomBytes(void* buffer, int length) {
  return length <= 0 || os::random().Fill(buffer, static_cast<size_t>(length));
}
