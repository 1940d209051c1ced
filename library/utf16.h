#pragma once
// UTF-16 text (the system library's names, the program's wide strings) as UTF-8 bytes: the one
// conversion the engine and the text-API layer both use.
#include <cstddef>
#include <string>

// False, with `out` empty, for text that is not well-formed UTF-16 (a lone surrogate): such a
// name cannot reach the system unchanged, so a caller fails instead of touching another file.
bool Utf16ToUtf8(const char16_t* text, size_t units, std::string& out);
