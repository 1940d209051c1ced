// The layout of a new FAT file system: reserved sectors, FAT copies, root size, cluster size,
// cluster count and FAT size, refused when the partition cannot hold it. Nothing is written.
#include <algorithm>
#include <cstring>

#include "fat/fat_base.h"
#include "generic/fat_label.h"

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
  Layout(p, source);
}

void FATProcessor::Layout(const fs_params& p, FSProcessor* source_processor) {
  if (sector_size != 512) throw Error(msg::kFormatImpossible);
  FATProcessor* source = nullptr;
  peer_kind = 0;
  if (source_processor) {
    const fs_kind kind = source_processor->GetFsKind();
    if (kind != FS_FAT16 && kind != FS_FAT32) throw Error(msg::kResizeImpossible);
    source = static_cast<FATProcessor*>(source_processor);
    peer_kind = kind;
    std::copy(std::begin(source->needed), std::end(source->needed), std::begin(needed));
    root_entries_used = source->root_entries_used;
  }
  const bool both_fixed_root = source && GetFsKind() == FS_FAT16 && source->GetFsKind() == FS_FAT16;
  reserved = p.boot ? p.boot : GetFsKind() == FS_FAT32 ? 32 : both_fixed_root ? source->reserved : 1;
  fat_count = p.fats ? p.fats : source ? source->fat_count : 2;
  if (p.fats >= 128) throw Error(msg::kFormatImpossible);
  ApplyRootEntries(p);

  // Whether some cluster size would hold a file system of this kind here if the source's data
  // did not have to fit: it tells "Resize impossible" from "Format impossible".
  bool feasible_without_source = false;
  auto possible_without_source = [&] {
    LayoutForClusterSize(p, nullptr);
    return blocks != 0;
  };
  // A copy that stays in its source's kind and asks for no cluster size keeps what the source
  // was made with: its exact layout where the place holds it and is no larger than the source's
  // partition (a move or a copy to the same size), else its cluster size and width where they
  // fit. The automatic choice is left for formats and for conversions someone asks for.
  const bool keep = source && source->GetFsKind() == GetFsKind() && !p.block && !p.minimal;
  kept_layout = keep && !p.root && !p.fats && !p.boot && !p.has_label && sectors >= source->fs_size &&
                sectors <= source->sectors && source->block <= 128 && (source->block < 128 || p.block128);
  kept_source = kept_layout ? source_processor : nullptr;
  if (kept_layout) {
    block = source->block;
    reserved = source->reserved;
    fat_count = source->fat_count;
    KeepRootOf(*source);
    blocks = source->blocks;
  } else if (const uint32_t kept = keep ? KeptClusterSize(p, source) : 0; kept != 0) {
    block = kept;
  } else if (p.block) {
    if (!PowerOfTwoUpTo128(p.block) || (p.block == 128 && !p.block128)) throw Error(msg::kFormatImpossible);
    block = p.block;
  } else {
    uint32_t chosen = 0;
    uint64_t smallest = UINT64_MAX;
    bool any_feasible = false;
    for (uint32_t cs = p.block128 ? 128 : 64; cs >= 1; cs /= 2) {
      block = cs;
      const bool clamped = LayoutForClusterSize(p, source);
      if (blocks == 0) {
        if (source && !any_feasible && !feasible_without_source) feasible_without_source = possible_without_source();
        continue;
      }
      any_feasible = true;
      if (p.minimal) {
        const uint64_t total = uint64_t{fat_count} * GetFATSectors(blocks) + uint64_t{blocks} * cs;
        if (total <= smallest) smallest = total, chosen = cs;
      } else if (chosen == 0 || (!clamped && !IsClusterSizeTooSmall())) {
        chosen = cs;
      }
    }
    if (chosen == 0) throw Error(feasible_without_source ? msg::kResizeImpossible : msg::kFormatImpossible);
    block = chosen;
  }
  if (!kept_layout) {
    LayoutForClusterSize(p, source);
    if (blocks == 0) {
      const bool without = source && possible_without_source();
      throw Error(without ? msg::kResizeImpossible : msg::kFormatImpossible);
    }
  }
  if (source) source->SetCopyRatio(*this);

  // A kept layout keeps FAT sectors its maker left unused too, so the data area stays in place.
  fat_sectors = kept_layout ? source->fat_sectors : GetFATSectors(blocks);
  first_data_sector = GetFirstDataSector();
  if (uint64_t{first_data_sector} + uint64_t{blocks} * block > sectors) throw Error(msg::kFormatImpossible);
  if (source && blocks < GetNeededClusters()) throw Error(msg::kResizeImpossible);
  if (source && !p.nofit && !kept_layout) {
    AlignDataArea(source);
    fat_sectors = GetFATSectors(blocks);
    first_data_sector = GetFirstDataSector();
  }
  const uint64_t used = uint64_t{first_data_sector} + uint64_t{blocks} * block;
  fs_size = static_cast<uint32_t>(used);
  progress_total = first_data_sector;
  cluster_alignment = static_cast<uint32_t>((uint64_t{first_data_sector} + start) % block);
  hidden = start - p.base;
  // A new FAT32 volume holds its root cluster; a new FAT12/16 volume holds nothing.
  clusters_to_place = source ? GetNeededClusters() : GetFsKind() == FS_FAT32 ? 1 : 0;
  blocks_free = blocks - clusters_to_place;
  blocks_bad = 0;
  write_label = source ? p.has_label : 1;
  if (source) {
    if (source->HasBadClusterIn(uint64_t{start}, first_data_sector, disk)) throw Error(msg::kBadBlocks);
    std::memcpy(label, source->label, sizeof label);
    files = source->files;
    dirs = source->dirs;
    useful = source->useful;
    loader_kind = source->loader_kind;
    if (!p.fresh) std::memcpy(serial, source->serial, sizeof serial);
  } else {
    files = 0;
    dirs = 1;
    useful = 0;
    root_entries_used = 1;
  }
  if (p.has_label) {
    uint8_t name[11];
    std::memcpy(name, p.label, 11);
    // A processor that writes refuses a label FAT forbids; a plan (no disk) keeps it, so that a
    // label typed for another file system does not make FAT look impossible while it is tried.
    if (disk && !IsValidFatLabel(name)) throw Error(msg::kUnableToSetLabel);
    CopyLabelFromEntry(name);
    if (source) source->CopyLabelFromEntry(name);
  }
}

uint32_t FATProcessor::KeptClusterSize(const fs_params& p, FSProcessor* source_processor) {
  const FATProcessor& source = *static_cast<FATProcessor*>(source_processor);
  const uint32_t width = source.FatWidth();
  const uint32_t largest = p.block128 ? 128 : 64;
  // Whether cluster size cs lays out without being cut at the width's maximum, and its width.
  auto lays_out = [&](uint32_t cs, uint32_t* w) {
    block = cs;
    const bool clamped = LayoutForClusterSize(p, source_processor);
    *w = blocks ? FatWidth() : 0;
    return blocks != 0 && !clamped;
  };
  uint32_t w = 0;
  if (source.block > largest) return 0;
  // The cluster size is kept where it lays out, with the source's width or, where that no longer
  // fits (a FAT12 volume grown past 4084 clusters), the other; the pending step shows which.
  if (lays_out(source.block, &w)) return source.block;
  // Else the width is kept with the nearest cluster size that gives it.
  for (uint32_t up = source.block * 2, down = source.block / 2; up <= largest || down >= 1; up *= 2, down /= 2) {
    if (up <= largest && lays_out(up, &w) && w == width) return up;
    if (down >= 1 && lays_out(down, &w) && w == width) return down;
  }
  return 0;
}

bool FATProcessor::KeepsLayoutOf(const FSProcessor& source) const {
  // A cluster marked bad names a place on the disk, not in the volume: moved sector by sector,
  // its mark would land elsewhere and the bad place under another cluster. Such a volume goes
  // through the copy, which keeps the bad cluster where it is.
  return kept_layout && kept_source == &source && source.disk && source.sector_size == sector_size &&
         static_cast<const FATProcessor&>(source).blocks_bad == 0;
}

void FATProcessor::SetCopyRatio(const FATProcessor& destination) {
  const uint32_t s = block, d = destination.block;
  if (s % d != 0 && d % s != 0) throw Error(msg::kResizeImpossible);
  split_ratio = d < s ? s / d : 1;
  merge_ratio = d >= s ? d / s : 1;
  if (split_ratio > 1 && uint64_t{blocks} * split_ratio > 0xFFFFFFFCull) throw Error(msg::kResizeImpossible);
  peer_kind = static_cast<uint32_t>(destination.GetFsKind());
}

bool FATProcessor::HasBadClusterIn(uint64_t first, uint32_t count, const simpledisk* other_disk) const {
  if (!disk || disk != other_disk || blocks_bad == 0 || used_count == 0) return false;
  const uint64_t data = uint64_t{start} + first_data_sector;
  const uint64_t end = first + count;
  if (end <= data) return false;
  const uint64_t from = first > data ? (first - data) / block : 0;
  const uint64_t to = std::min<uint64_t>((end - data + block - 1) / block, blocks);
  for (uint64_t c = from; c < to; ++c)
    if (used_clusters.Test(c) && internal_fat.Get(InternalOf(static_cast<uint32_t>(c))) == kBadLink) return true;
  return false;
}

}  // namespace resizer
