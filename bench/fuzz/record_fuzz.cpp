// libFuzzer target for the move record's readers: the input is both a record's text and a record
// file's two slots. Whatever parses must be written back exactly as read (a record that parses
// but formats to something else would be acted on as another move). Run with run-record-fuzz.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "generic/move/move_record.h"

namespace {

// A parsed record formats to a text that parses to the same record.
void CheckRoundTrip(const resizer::move_record& r) {
  resizer::move_record again;
  const std::string text = resizer::FormatMoveRecord(r);
  // A record of the older form is written back in the current one, with its proof empty.
  if (!resizer::ParseMoveRecord(text, &again) || resizer::FormatMoveRecord(again) != text) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  resizer::move_record r;
  if (resizer::ParseMoveRecord(std::string(reinterpret_cast<const char*>(data), size), &r)) CheckRoundTrip(r);
  // The file form is read as its first two 512-byte slots; a shorter input is padded as a file
  // with a hole would be.
  std::vector<uint8_t> slots(data, data + size);
  if (slots.size() < 1024) slots.resize(1024, 0);
  uint64_t sequence = 0;
  if (resizer::ParseMoveRecordSlots(slots.data(), slots.size(), &r, &sequence)) CheckRoundTrip(r);
  return 0;
}
