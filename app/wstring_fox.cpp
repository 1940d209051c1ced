/*
 * Moves FXWString text to and from FOX: the stream operators carry raw UTF-16 units, with load
 * failures left in the stream's status, while the other two functions convert through UTF-8.
 */
#include "app/wstring_fox.h"

#include <string>

namespace {

// Units read per batch, so a corrupt count cannot make us reserve gigabytes before the stream ends.
constexpr uint32_t kReadBatchUnits = 4096;

}  // namespace

FX::FXStream& operator<<(FX::FXStream& store, const FXWString& s) {
  const uint32_t count = static_cast<uint32_t>(s.length());
  // Low byte first: a length of 258 is stored as 2, 1, 0, 0.
  FX::FXuchar head[4] = {static_cast<FX::FXuchar>(count), static_cast<FX::FXuchar>(count >> 8),
                         static_cast<FX::FXuchar>(count >> 16), static_cast<FX::FXuchar>(count >> 24)};
  store.save(head, 4);
  FX::FXuchar unit[2];
  for (int i = 0; i < s.length(); ++i) {
    UChar u = s.charAt(i);
    unit[0] = static_cast<FX::FXuchar>(u);
    unit[1] = static_cast<FX::FXuchar>(u >> 8);
    store.save(unit, 2);
  }
  return store;
}

FX::FXStream& operator>>(FX::FXStream& store, FXWString& s) {
  FX::FXuchar head[4] = {0, 0, 0, 0};
  store.load(head, 4);
  if (store.status() != FX::FXStreamOK) return store;
  uint32_t count = head[0] | (head[1] << 8) | (head[2] << 16) | (static_cast<uint32_t>(head[3]) << 24);
  FX::FXuchar bytes[kReadBatchUnits * 2];
  // A count of 10000 takes batches of 4096, 4096 and 1808 units.
  while (count > 0) {
    uint32_t batch = count < kReadBatchUnits ? count : kReadBatchUnits;
    store.load(bytes, batch * 2);
    // Stopping before the append drops the failed batch whole; units from earlier batches stay in
    // `s`.
    if (store.status() != FX::FXStreamOK) break;
    for (uint32_t i = 0; i < batch; ++i) s.append(static_cast<UChar>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
    count -= batch;
  }
  return store;
}

// An unpaired surrogate becomes U+FFFD, so such text does not survive the round trip.
FX::FXString toFXString(const FXWString& s) {
  std::string utf8;
  s.toUTF8String(utf8);
  return FX::FXString(utf8.data(), static_cast<FX::FXint>(utf8.size()));
}

FXWString fromFXString(const FX::FXString& s) {
  return FXWString(icu::UnicodeString::fromUTF8(icu::StringPiece(s.text(), s.length())));
}
