#pragma once
// Builds "keyboard.kbd" images for tests: layouts of a few keys and their dead-key tables.
#include <cstdint>
#include <string>
#include <vector>

#include "library/endian.h"
#include "linux/graphics/keyboard.h"

namespace tabulon::test {

struct KbdKey {
  uint8_t code;
  uint16_t sym, plain, shifted, flags, altGr, altGrShift, altGrFlags;
};
struct KbdDead {
  uint16_t dead;
  std::vector<std::pair<uint16_t, uint16_t>> pairs;
};
struct KbdLayout {
  std::string name;
  std::vector<KbdKey> keys;
  std::vector<KbdDead> dead;
};

inline std::vector<uint8_t> BuildKbd(const std::vector<KbdLayout>& layouts) {
  std::vector<uint8_t> f(kbd::kHeader + kbd::kRecordSize * layouts.size());
  put_le16(f.data(), static_cast<uint16_t>(layouts.size()));
  for (size_t i = 0; i < layouts.size(); ++i) {
    size_t rec = kbd::kHeader + kbd::kRecordSize * i;
    const KbdLayout& l = layouts[i];
    for (size_t c = 0; c < l.name.size() && c < 8; ++c) put_le16(&f[rec + 2 * c], uint8_t(l.name[c]));
    for (const KbdKey& k : l.keys) {
      uint8_t* p = &f[rec + kbd::kKeys + kbd::kKeySize * k.code];
      const uint16_t v[7] = {k.sym, k.plain, k.shifted, k.flags, k.altGr, k.altGrShift, k.altGrFlags};
      for (int j = 0; j < 7; ++j) put_le16(p + 2 * j, v[j]);
    }
    put_le32(&f[rec + kbd::kDeadCount], static_cast<uint32_t>(l.dead.size()));
    put_le32(&f[rec + kbd::kDeadOffset], static_cast<uint32_t>(f.size()));
    for (const KbdDead& d : l.dead) {
      size_t at = f.size();
      f.resize(at + kbd::kPairs + 4 * d.pairs.size());
      put_le32(&f[at], static_cast<uint32_t>(kbd::kPairs + 4 * d.pairs.size()));
      put_le16(&f[at + kbd::kDeadChar], d.dead);
      put_le32(&f[at + kbd::kPairCount], static_cast<uint32_t>(d.pairs.size()));
      for (size_t j = 0; j < d.pairs.size(); ++j) {
        put_le16(&f[at + kbd::kPairs + 4 * j], d.pairs[j].first);
        put_le16(&f[at + kbd::kPairs + 4 * j + 2], d.pairs[j].second);
      }
    }
  }
  return f;
}

}  // namespace tabulon::test
