/*
 * Carries file names between UTF-16 and native bytes. Names made only of ASCII and raw-byte units
 * bypass the character set; the others go through one ICU converter shared by the process, used
 * under a lock. Bytes that do not decode become raw-byte units, which the opposite direction turns
 * back into the same bytes.
 */
#include "app/files/native_names.h"

#include <unicode/ucnv.h>
#include <unicode/utf16.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// The converter keeps state between calls, so both directions hold this lock from before they
// fetch it until they return.
std::mutex converter_lock;

// The process's default converter (named by the locale), opened once. Without it no name that
// needs the character set can cross, and the program does not go on.
UConverter* nameConverter() {
  static UConverter* converter = [] {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* c = ucnv_open(nullptr, &status);
    if (U_FAILURE(status)) {
      std::fprintf(stderr, "cannot open the character set converter for file names: %s\n", u_errorName(status));
      std::abort();
    }
    // With the stop callbacks ICU reports what it cannot map instead of substituting a character.
    // The refusal in toNativeName and the raw-byte fallback in fromNativeName both depend on that.
    ucnv_setFromUCallBack(c, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    ucnv_setToUCallBack(c, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    return c;
  }();
  return converter;
}

void appendRaw(std::u16string& out, const char* begin, const char* end) {
  for (const char* p = begin; p < end; ++p) {
    const auto b = static_cast<unsigned char>(*p);
    // Byte 0xE9 becomes unit 0xF8E9, while 0x41 stays 0x41.
    out.push_back(b >= 0x80 ? static_cast<UChar>(kRawByteBase + b) : static_cast<UChar>(b));
  }
}

bool plainUnits(const UChar* name) {
  for (const UChar* p = name; *p; ++p)
    if (*p >= 0x80 && !isRawByteUnit(*p)) return false;
  return true;
}

}  // namespace

std::u16string widenRawBytes(const std::string& bytes) {
  std::u16string out;
  appendRaw(out, bytes.data(), bytes.data() + bytes.size());
  return out;
}

bool toNativeName(const UChar* name, std::string& native) {
  native.clear();
  if (!name) return false;
  if (plainUnits(name)) {
    for (const UChar* p = name; *p; ++p) native.push_back(static_cast<char>(*p & 0xFF));
    return true;
  }
  std::lock_guard<std::mutex> hold(converter_lock);
  UConverter* c = nameConverter();
  const UChar* p = name;
  while (*p) {
    if (isRawByteUnit(*p)) {
      native.push_back(static_cast<char>(*p & 0xFF));
      ++p;
      continue;
    }
    const UChar* run = p;
    while (*p && !isRawByteUnit(*p)) ++p;
    ucnv_resetFromUnicode(c);
    char buffer[256];
    const UChar* source = run;
    UErrorCode status;
    // A full buffer is no failure: ICU has advanced source, so the next pass continues the same
    // run where it stopped.
    do {
      status = U_ZERO_ERROR;
      char* target = buffer;
      ucnv_fromUnicode(c, &target, buffer + sizeof buffer, &source, p, nullptr, true, &status);
      native.append(buffer, target);
    } while (status == U_BUFFER_OVERFLOW_ERROR);
    if (U_FAILURE(status)) {
      native.clear();
      return false;
    }
  }
  return true;
}

bool fromNativeName(const char* native, std::u16string& name) {
  name.clear();
  if (!native) return false;
  const char* end = native + std::strlen(native);
  bool plain = true;
  for (const char* p = native; p < end; ++p)
    if (static_cast<unsigned char>(*p) >= 0x80) plain = false;
  if (plain) {
    appendRaw(name, native, end);
    return true;
  }
  std::lock_guard<std::mutex> hold(converter_lock);
  UConverter* c = nameConverter();
  ucnv_resetToUnicode(c);
  const char* p = native;
  while (p < end) {
    const char* start = p;
    UErrorCode status = U_ZERO_ERROR;
    const UChar32 cp = ucnv_getNextUChar(c, &p, end, &status);
    if (p == start) ++p;  // never stall on a byte the converter would not take
    // A character decoded into the raw-byte range must also travel as bytes, or toNativeName would
    // shrink it to one. U+F8E9, in UTF-8 EF A3 A9, becomes F8EF F8A3 F8A9.
    if (U_FAILURE(status) || (cp >= 0xF880 && cp <= 0xF8FF)) {
      appendRaw(name, start, p);
      ucnv_resetToUnicode(c);
      continue;
    }
    if (U_IS_BMP(cp)) {
      name.push_back(static_cast<UChar>(cp));
    } else {
      name.push_back(U16_LEAD(cp));
      name.push_back(U16_TRAIL(cp));
    }
  }
  return true;
}
