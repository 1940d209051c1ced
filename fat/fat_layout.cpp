// The layout of a new FAT file system: reserved sectors, FAT copies, root size, cluster size,
// cluster count and FAT size, refused when the partition cannot hold it. Nothing is written.
#include <algorithm>
#include <cstring>

#include "fat/fat_base.h"

namespace resizer {
namespace {

bool PowerOfTwoUpTo128(uint32_t v) { return v != 0 && v <= 128 && (v & (v - 1)) == 0; }

}  // namespace

uint64_t FATProcessor::FitClusters(uint64_t available) const {
  const uint64_t cs = block;
  auto fats_for = [&](uint64_t c) {
    return uint64_t{fat_count} * GetFATSectors(static_cast<uint32_t>(std::min<uint64_t>(c, UINT32_MAX - 200)));
  };
  uint64_t clusters = available / cs;
  for (int k = 0; k < 2; ++k) clusters = available > fats_for(clusters) ? (available - fats_for(clusters)) / cs : 0;
  uint64_t leftover = available - clusters * cs;
  while (clusters > 0 && fats_for(clusters) > leftover) {
    uint64_t u = std::min(clusters, (fats_for(clusters) - leftover + cs - 1) / cs);
    if (u > 1) {
      const uint64_t probe = fats_for(clusters - u);
      u = probe <= leftover ? 1 : std::min(clusters, (probe - leftover + cs - 1) / cs);
    }
    clusters -= u;
    leftover += u * cs;
  }
  return clusters;
}

void FATProcessor::CalculateParameters(const fs_params& p, FSProcessor* source) {
  if (sector_size != 512) throw Error(msg::kFormatImpossible);
  // Copies and resizes take the source's needs, ratios and alignment; they come with the copy
  // itself, and until then a layout for a source is refused before anything is planned.
  if (source) throw Error(msg::kResizeImpossible);
  peer_kind = 0;
  reserved = p.boot ? p.boot : (GetFsKind() == FS_FAT32 ? 32 : 1);
  fat_count = p.fats ? p.fats : 2;
  if (p.fats >= 128) throw Error(msg::kFormatImpossible);
  ApplyRootEntries(p);

  if (p.block) {
    if (!PowerOfTwoUpTo128(p.block) || (p.block == 128 && !p.block128)) throw Error(msg::kFormatImpossible);
    block = p.block;
  } else {
    uint32_t chosen = 0;
    uint64_t smallest = UINT64_MAX;
    for (uint32_t cs = p.block128 ? 128 : 64; cs >= 1; cs /= 2) {
      block = cs;
      const bool clamped = LayoutForClusterSize(p, nullptr);
      if (blocks == 0) continue;
      if (p.minimal) {
        const uint64_t total = uint64_t{fat_count} * GetFATSectors(blocks) + uint64_t{blocks} * cs;
        if (total <= smallest) smallest = total, chosen = cs;
      } else if (chosen == 0 || (!clamped && !IsClusterSizeTooSmall())) {
        chosen = cs;
      }
    }
    if (chosen == 0) throw Error(msg::kFormatImpossible);
    block = chosen;
  }
  LayoutForClusterSize(p, nullptr);
  if (blocks == 0) throw Error(msg::kFormatImpossible);

  fat_sectors = GetFATSectors(blocks);
  first_data_sector = GetFirstDataSector();
  const uint64_t used = uint64_t{first_data_sector} + uint64_t{blocks} * block;
  if (used > sectors) throw Error(msg::kFormatImpossible);
  fs_size = static_cast<uint32_t>(used);
  progress_total = first_data_sector;
  cluster_alignment = static_cast<uint32_t>((uint64_t{first_data_sector} + start) % block);
  hidden = start - p.base;
  // A new FAT32 volume holds its root cluster; a new FAT12/16 volume holds nothing.
  clusters_to_place = GetFsKind() == FS_FAT32 ? 1 : 0;
  blocks_free = blocks - clusters_to_place;
  blocks_bad = 0;
  files = 0;
  dirs = 1;
  useful = 0;
  root_entries_used = 1;
  write_label = 1;
  if (p.has_label) {
    uint8_t name[11];
    std::memcpy(name, p.label, 11);
    CopyLabelFromEntry(name);
  }
}

}  // namespace resizer
