/*
 * Serialises keyboard layouts into bytes that ParseLayouts accepts: a header with the layout
 * count, one fixed-size record per layout, then the dead-key tables. All records are reserved
 * first and zero-filled, so tables can be appended behind them while each record notes where its
 * own tables begin.
 */
#pragma once
// Writing "keyboard.kbd": what the layout generator and the keyboard tests make files with. The
// reader is GrSmartKeyboard::ParseLayouts.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "library/endian.h"
#include "framebuffer/graphics/keyboard.h"

struct GrKbdKey {
  uint16_t sym = 0, plain = 0, shifted = 0, flags = 0, altGr = 0, altGrShift = 0, altGrFlags = 0;
};

struct GrKbdLayout {
  std::string name;  // up to 8 characters
  GrKbdKey keys[128];
  std::vector<std::pair<uint16_t, std::vector<std::pair<uint16_t, uint16_t>>>> dead;  // accent, {base, composed}
};

inline std::vector<uint8_t> GrWriteKeyboardFile(const std::vector<GrKbdLayout>& layouts) {
  std::vector<uint8_t> f(kbd::kHeader + kbd::kRecordSize * layouts.size());
  put_le16(f.data(), static_cast<uint16_t>(layouts.size()));
  for (size_t i = 0; i < layouts.size(); ++i) {
    size_t rec = kbd::kHeader + kbd::kRecordSize * i;
    const GrKbdLayout& l = layouts[i];
    // Each byte is widened to 16 bits; a shorter name is ended by the zeros already in the record.
    for (size_t c = 0; c < l.name.size() && c < 8; ++c) put_le16(&f[rec + 2 * c], static_cast<uint8_t>(l.name[c]));
    for (int k = 0; k < 128; ++k) {
      const GrKbdKey& r = l.keys[k];
      const uint16_t v[7] = {r.sym, r.plain, r.shifted, r.flags, r.altGr, r.altGrShift, r.altGrFlags};
      for (int j = 0; j < 7; ++j) put_le16(&f[rec + kbd::kKeys + kbd::kKeySize * k + 2 * j], v[j]);
    }
    put_le32(&f[rec + kbd::kDeadCount], static_cast<uint32_t>(l.dead.size()));
    // Taken before the loop appends anything, so it is the first table's offset: 4 + 1816 = 1820
    // for a single layout.
    put_le32(&f[rec + kbd::kDeadOffset], static_cast<uint32_t>(f.size()));
    for (const auto& [accent, pairs] : l.dead) {
      size_t at = f.size();
      // Growing may move the buffer, hence offsets instead of kept pointers. Two pairs need 12 + 4
      // * 2 = 20 bytes.
      f.resize(at + kbd::kPairs + 4 * pairs.size());
      put_le32(&f[at + kbd::kTableSize], static_cast<uint32_t>(kbd::kPairs + 4 * pairs.size()));
      put_le16(&f[at + kbd::kDeadChar], accent);
      put_le32(&f[at + kbd::kPairCount], static_cast<uint32_t>(pairs.size()));
      for (size_t j = 0; j < pairs.size(); ++j) {
        put_le16(&f[at + kbd::kPairs + 4 * j], pairs[j].first);
        put_le16(&f[at + kbd::kPairs + 4 * j + 2], pairs[j].second);
      }
    }
  }
  return f;
}
