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
uint64_t ChsToLba(const chs& p, const geometry& g);
chs LbaToChs(uint64_t lba, const geometry& g);
