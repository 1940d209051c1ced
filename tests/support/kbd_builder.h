/*
 * Copies each short layout into a GrKbdLayout, the dead-key tables in the order given, then has
 * GrWriteKeyboardFile turn them all into bytes.
 */
#pragma once
// Builds "keyboard.kbd" images for tests: layouts of a few keys and their dead-key tables.
#include <cstdint>
#include <string>
#include <vector>

#include "framebuffer/graphics/kbd_file.h"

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
  std::vector<GrKbdLayout> out(layouts.size());
  for (size_t i = 0; i < layouts.size(); ++i) {
    out[i].name = layouts[i].name;
    // The code is the index into keys, so the order of the list doesn't matter, and of two entries
    // with one code the later wins.
    for (const KbdKey& k : layouts[i].keys)
      out[i].keys[k.code] = GrKbdKey{k.sym, k.plain, k.shifted, k.flags, k.altGr, k.altGrShift, k.altGrFlags};
    for (const KbdDead& d : layouts[i].dead) out[i].dead.emplace_back(d.dead, d.pairs);
  }
  return GrWriteKeyboardFile(out);
}

}  // namespace tabulon::test
