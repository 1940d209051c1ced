/*
 * Converts between CHS positions and sector numbers counted from 0: with 63 sectors per track and
 * highest head 15, cylinder 1, head 2, sector 3 is 1136.
 */
#include "library/chs.h"

uint64_t ChsToLba(const chs& p, const geometry& g) {
  return (uint64_t{p.cylinder} * (uint64_t{g.max_head} + 1) + p.head) * g.sectors_per_track + p.sector - 1;
}

chs LbaToChs(uint64_t lba, const geometry& g) {
  uint64_t per_cylinder = uint64_t{g.sectors_per_track} * (uint64_t{g.max_head} + 1);
  chs p;
  // Zero sectors per track would make the divisions below divide by zero.
  if (per_cylinder == 0) return p;
  p.cylinder = static_cast<uint32_t>(lba / per_cylinder);
  uint64_t rest = lba % per_cylinder;
  p.head = static_cast<uint32_t>(rest / g.sectors_per_track);
  p.sector = static_cast<uint32_t>(rest % g.sectors_per_track + 1);
  return p;
}
