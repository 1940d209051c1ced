#pragma once
// File names between the file layer's UTF-16 and the byte strings Linux keeps.
//
// Names are decoded with the locale's character set. A byte that does not decode travels as the unit
// U+F800 + byte (U+F880..U+F8FF) and turns back into that single byte, so every name the kernel
// lists opens again under the same bytes, whatever the locale says. A name whose bytes do decode to
// one of those units (a private-use character written in UTF-8) is carried byte by byte the same way,
// so the round trip is exact for it too.
#include <string>

#include <unicode/umachine.h>

// UTF-16 -> native bytes; false when a unit cannot be expressed in the locale's character set.
bool toNativeName(const UChar* name, std::string& native);
// Native bytes (up to the first NUL) -> UTF-16; false only when the converter cannot run.
bool fromNativeName(const char* native, std::u16string& name);
// Every byte of 0x80 or more as U+F800 + byte, smaller bytes unchanged: no character set asked.
std::u16string widenRawBytes(const std::string& bytes);

inline constexpr UChar kRawByteBase = 0xF800;
inline bool isRawByteUnit(UChar unit) { return unit >= 0xF880 && unit <= 0xF8FF; }
