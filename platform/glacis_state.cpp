/*
 * Keeps the shared machine state and its lock, with the helpers that the library's calls use on
 * handles, records and text. Issue files a handle under a kind and a target, Lookup accepts it
 * only for that kind, and DiskAt or VolumeNumbered then resolves the target. The helpers take no
 * lock themselves, so the caller must hold g_mutex while using the state or a pointer they return.
 */
#include "platform/glacis_state.h"

#include "library/endian.h"

namespace glacis_detail {

std::mutex g_mutex;
State* g_state = new State;  // replaced whole by the test Reset
std::atomic<bool> g_machine_scan_asked{false};

namespace {
uintptr_t g_next_handle = 1;  // never reused in a process, so stale handles stay refused
}  // namespace

uint64_t Join(uint32_t low, uint32_t high) { return low | static_cast<uint64_t>(high) << 32; }

// A record the caller sized: non-null and its size field says exactly `size`.
uint8_t* Record(void* p, uint32_t size) {
  auto* r = static_cast<uint8_t*>(p);
  return r && le32(r) == size ? r : nullptr;
}
const uint8_t* Record(const void* p, uint32_t size) { return Record(const_cast<void*>(p), size); }

// UTF-8 path to UTF-16; bytes that do not form UTF-8 become U+FFFD each.
std::u16string Utf16(const std::string& s) {
  // The least code point for each sequence length; C0 80 decodes to 0, below 0x80, and is refused
  // as overlong.
  static constexpr uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    auto b = static_cast<uint8_t>(s[i]);
    int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
    uint32_t cp = b & (0x7F >> (extra > 0 ? extra + 1 : 0));
    bool ok = extra >= 0 && i + extra < s.size();
    for (int k = 1; ok && k <= extra; ++k) {
      auto c = static_cast<uint8_t>(s[i + k]);
      ok = (c >> 6) == 2;
      cp = cp << 6 | (c & 0x3F);
    }
    // The !ok test must come first, because extra may be -1 and would index before kLeast.
    if (!ok || cp < kLeast[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600 here, which splits into D83D and DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += static_cast<size_t>(extra) + 1;
  }
  return out;
}

void PutText16(uint8_t* field, size_t units, const std::u16string& text) {
  // One unit is kept for the terminator, so units must be at least 1.
  size_t n = std::min(text.size(), units - 1);
  for (size_t i = 0; i < n; ++i) put_le16(field + 2 * i, text[i]);
  put_le16(field + 2 * n, 0);
}

Disk* DiskAt(State& s, uint32_t index) {
  // Drive indexes start at 1; an unusable path keeps its slot, which yields null.
  return index >= 1 && index <= s.disks.size() ? s.disks[index - 1].get() : nullptr;
}

OsVolume* VolumeNumbered(State& s, uint32_t number) {
  for (auto& v : s.volumes)
    if (v.number == number) return &v;
  return nullptr;
}

gsHandle Issue(State& s, Kind kind, uint32_t target) {
  uintptr_t id = g_next_handle++;
  s.handles[id] = {kind, target};
  return reinterpret_cast<gsHandle>(id);
}

const HandleEntry* Lookup(State& s, gsHandle h, Kind kind) {
  auto it = s.handles.find(reinterpret_cast<uintptr_t>(h));
  return it != s.handles.end() && it->second.kind == kind ? &it->second : nullptr;
}

}  // namespace glacis_detail
