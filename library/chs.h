#pragma once
// CHS arithmetic: a disk's geometry and a position on it as (sector 1-based, head, cylinder), the
// way the table entries and the display name sectors.
#include <cstdint>

// A geometry: sectors per track, highest head, highest cylinder.
struct geometry {
  uint32_t sectors_per_track = 63;
  uint32_t max_head = 15;
  uint32_t max_cylinder = 0;
};

// A CHS position: sector 1-based, head, cylinder.
struct chs {
  uint32_t sector = 1;
  uint32_t head = 0;
  uint32_t cylinder = 0;
};
// Inline: the layout analysis converts every entry of every level on each rebuild.
inline uint64_t ChsToLba(const chs& p, const geometry& g) {
  return (uint64_t{p.cylinder} * (uint64_t{g.max_head} + 1) + p.head) * g.sectors_per_track + p.sector - 1;
}

inline chs LbaToChs(uint64_t lba, const geometry& g) {
  uint64_t per_cylinder = uint64_t{g.sectors_per_track} * (uint64_t{g.max_head} + 1);
  chs p;
  if (per_cylinder == 0) return p;
  p.cylinder = static_cast<uint32_t>(lba / per_cylinder);
  uint64_t rest = lba % per_cylinder;
  p.head = static_cast<uint32_t>(rest / g.sectors_per_track);
  p.sector = static_cast<uint32_t>(rest % g.sectors_per_track + 1);
  return p;
}
