#pragma once
// What the text-API layer's files share: UTF-16 <-> UTF-8 at the call, and the Windows way of
// answering a text into a caller's buffer.
#include <cstdint>
#include <string>

#include <unicode/umachine.h>

namespace winapi {

// False for null or for text that is not well-formed UTF-16 (a lone surrogate): such a name cannot
// reach the system unchanged, so the operation fails instead of touching another file.
bool toUtf8(const UChar* text, std::string& out);
// False when `bytes` is not UTF-8.
bool fromUtf8(const std::string& bytes, std::u16string& out);

// Units written without the NUL when `text` fits in `units`; else the size needed, NUL included,
// and nothing written.
uint32_t answerText(const std::u16string& text, UChar* buffer, uint32_t units);
// Units written with the NUL; with `units` 0 the size needed; 0 when it does not fit.
int32_t answerTextCounted(const std::u16string& text, UChar* buffer, int32_t units);

}  // namespace winapi
