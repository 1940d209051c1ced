// libFuzzer target over the message catalog reader: the input is a whole catalog file; a catalog
// that is taken has every entry fetched and measured to its terminator, and is then forgotten
// (the reader keeps every catalog it took for the life of the process). Built only by
// run-catalog-fuzz.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "app/catalog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (loadMessageCatalog(std::span<const uint8_t>(data, size)) != CatalogError::kOk) return 0;
  size_t total = 0;
  for (uint32_t n = 0; n <= kMessageCount; ++n) {
    if (const char* text = messageText8(n)) total += std::strlen(text);
    total += static_cast<size_t>(messageText(n).length());
  }
  forgetMessageCatalogs();
  return total == SIZE_MAX;  // keeps the walk from being optimised away
}
