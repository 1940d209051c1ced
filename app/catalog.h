#pragma once
// The message catalog sectro.msg: every text the user sees, addressed by number.
//
// File layout (unsigned 32-bit little-endian integers):
//   0            count of entries (exactly kMessageCount)
//   4            byte length of the text area
//   8            one start offset per entry, from the start of the text area
//   8 + 4*count  the text area: NUL-terminated UTF-16LE texts, and six NUL-terminated 8-bit texts
// Nothing follows the text area.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include <unicode/umachine.h>

#include "app/wstring.h"
// MSG_<name>: the numbers of the texts the code asks for by name, made by tools/msgc.
#include "app/message_names.h"

inline constexpr uint32_t kMessageCount = 1701;

namespace catalog_layout {
inline constexpr size_t kCountOffset = 0;
inline constexpr size_t kTextBytesOffset = 4;
inline constexpr size_t kOffsetsStart = 8;
inline size_t TextAreaStart(uint32_t count) { return kOffsetsStart + 4 * size_t{count}; }
}  // namespace catalog_layout

// The entries whose texts are 8-bit: the language's ANSI and OEM code pages and character set, its
// plural rule, its locale and the maker's web address. Every other entry is UTF-16.
inline constexpr uint32_t kEightBitMessages[] = {372, 373, 374, 852, 1421, 1484};
bool isEightBitMessage(uint32_t n);

// Why a catalog was refused; kOk when it was taken.
enum class CatalogError {
  kOk,
  kShort,             // the file ends before its header, offsets or text area
  kWrongCount,        // count is not kMessageCount
  kTrailingBytes,     // bytes after the text area
  kOffsetOutside,     // a start offset outside the text area
  kUnterminated,      // a text without its terminator inside the text area
  kCannotOpen,        // the file could not be opened or read
};

// Checks a whole catalog file and, when every offset and text is sound, makes it the current
// catalog. A refused file leaves the current catalog as it was. Texts of a replaced catalog stay
// valid: handed-out pointers live until the process ends.
CatalogError loadMessageCatalog(std::span<const uint8_t> file);
// Forgets every catalog taken, the current one included, so that a process loading catalog after
// catalog (the fuzz target) does not keep them all. Every text handed out before is gone.
void forgetMessageCatalogs();
CatalogError loadMessageCatalogFile(const std::string& path);

// Start-up step: loads the resource "sectro.msg" (a plain file in the program's directory, else the
// member of its data archive). false tells the caller to end the program (exit status 3) before any
// window exists.
bool initMessageCatalog();
// The same from a named file.
bool initMessageCatalog(const std::string& path);

// Text n of the current catalog, or null when there is no catalog or no such entry.
const UChar* messageTable(uint32_t n);
// Text n as a string; empty for a missing entry.
FXWString messageText(uint32_t n);
// One of the six 8-bit entries, or null.
const char* messageText8(uint32_t n);
