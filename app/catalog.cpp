#include "app/catalog.h"

#include "app/resource.h"
#include "library/endian.h"
#include "platform/os/files.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

namespace {

// The text area is copied as bytes and used in place as UTF-16LE.
static_assert(std::endian::native == std::endian::little, "catalog texts are used in place as UTF-16LE");

// Larger files are not catalogs; the bound keeps a bad size from turning into a huge allocation.
constexpr size_t kMaxCatalogBytes = 64u << 20;

// One loaded catalog. The text area is held as UTF-16 units so that texts at even offsets can be
// used in place; a UTF-16 text at an odd offset gets an aligned copy of its own.
struct Catalog {
  std::unique_ptr<char16_t[]> area;
  std::deque<std::u16string> realigned;
  std::vector<const void*> entries;  // char16_t* for UTF-16 entries, char* for the 8-bit ones
};

// Every catalog ever taken stays alive, so pointers handed out never dangle.
std::deque<Catalog>& catalogs() {
  static std::deque<Catalog> all;
  return all;
}
const Catalog* current = nullptr;

}  // namespace

bool isEightBitMessage(uint32_t n) {
  return std::find(std::begin(kEightBitMessages), std::end(kEightBitMessages), n) != std::end(kEightBitMessages);
}

CatalogError loadMessageCatalog(std::span<const uint8_t> file) {
  using namespace catalog_layout;
  if (file.size() < kOffsetsStart) return CatalogError::kShort;
  const uint32_t count = le32(file.data() + kCountOffset);
  const uint32_t text_bytes = le32(file.data() + kTextBytesOffset);
  if (count != kMessageCount) return CatalogError::kWrongCount;
  const size_t area_start = TextAreaStart(count);
  const uint64_t expected = uint64_t{area_start} + text_bytes;
  if (file.size() < expected) return CatalogError::kShort;
  if (file.size() > expected) return CatalogError::kTrailingBytes;

  const uint8_t* area = file.data() + area_start;
  Catalog loaded;
  loaded.area.reset(new char16_t[text_bytes / 2 + 1]());
  std::memcpy(loaded.area.get(), area, text_bytes);
  const auto* area_bytes = reinterpret_cast<const char*>(loaded.area.get());
  loaded.entries.resize(count);

  for (uint32_t n = 0; n < count; ++n) {
    const uint32_t offset = le32(file.data() + kOffsetsStart + 4 * size_t{n});
    if (offset >= text_bytes) return CatalogError::kOffsetOutside;
    if (isEightBitMessage(n)) {
      if (!std::memchr(area + offset, 0, text_bytes - offset)) return CatalogError::kUnterminated;
      loaded.entries[n] = area_bytes + offset;
      continue;
    }
    // A UTF-16 text ends at the first zero unit whose two bytes both lie in the area.
    uint64_t end = offset;
    while (end + 1 < text_bytes && (area[end] | area[end + 1]) != 0) end += 2;
    if (end + 1 >= text_bytes) return CatalogError::kUnterminated;
    if (offset % 2 == 0) {
      loaded.entries[n] = loaded.area.get() + offset / 2;
    } else {
      std::u16string& copy = loaded.realigned.emplace_back();
      for (uint64_t i = offset; i < end; i += 2) copy.push_back(static_cast<char16_t>(area[i] | (area[i + 1] << 8)));
      loaded.entries[n] = copy.c_str();
    }
  }
  catalogs().push_back(std::move(loaded));
  current = &catalogs().back();
  return CatalogError::kOk;
}

void forgetMessageCatalogs() {
  current = nullptr;
  catalogs().clear();
}

CatalogError loadMessageCatalogFile(const std::string& path) {
  // Not blocking: opening a FIFO named as the catalog would otherwise wait for a writer before
  // the regular-file check below could refuse it. Reads of a regular file ignore the flag.
  os::Files& files = os::files();
  int fd = files.Open(path, os::kOpenRead | os::kOpenNonBlocking);
  if (fd < 0) return CatalogError::kCannotOpen;
  os::FileStatus st;
  if (files.Status(fd, &st) != 0 || st.type != os::FileType::kFile) {
    files.Close(fd);
    return CatalogError::kCannotOpen;
  }
  // One byte more than the bound is read so an oversized file is seen as such, not cut to fit.
  std::vector<uint8_t> bytes(std::min<uint64_t>(st.size, kMaxCatalogBytes) + 1);
  size_t got = 0;
  while (got < bytes.size()) {
    int64_t r = files.Read(fd, bytes.data() + got, bytes.size() - got);
    if (r < 0) {
      if (errno == EINTR) continue;
      files.Close(fd);
      return CatalogError::kCannotOpen;
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  files.Close(fd);
  if (got > kMaxCatalogBytes) return CatalogError::kTrailingBytes;
  bytes.resize(got);
  return loadMessageCatalog(bytes);
}

bool initMessageCatalog(const std::string& path) { return loadMessageCatalogFile(path) == CatalogError::kOk; }

bool initMessageCatalog() {
  int32_t error = kFileNoError;
  const std::vector<uint8_t> bytes = loadResource("sectro.msg", &error);
  // A member that failed its check is not taken, even when every byte arrived.
  if (bytes.empty() || error != kFileNoError || bytes.size() > kMaxCatalogBytes) return false;
  return loadMessageCatalog(bytes) == CatalogError::kOk;
}

const UChar* messageTable(uint32_t n) {
  if (!current || n >= current->entries.size() || isEightBitMessage(n)) return nullptr;
  return static_cast<const UChar*>(current->entries[n]);
}

FXWString messageText(uint32_t n) { return FXWString(messageTable(n)); }

const char* messageText8(uint32_t n) {
  if (!current || n >= current->entries.size() || !isEightBitMessage(n)) return nullptr;
  return static_cast<const char*>(current->entries[n]);
}
