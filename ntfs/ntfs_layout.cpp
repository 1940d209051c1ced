// Where a volume's clusters go, worked out before anything is written: for a new volume the
// cluster size and the system areas; for a copy, move or resize the figures of the source; for
// both the cluster count, the log and the bitmap.
#include <algorithm>

#include <cstring>

#include "ntfs/fs_ntfs.h"

namespace resizer {

void NTFSProcessor::SetFormatDefaults(const fs_params& params) {
  uint32_t s = params.block;
  if (s != 0) {
    if (s > 128 || (s & (s - 1)) != 0) throw Error(msg::kFormatImpossible);
  } else if (params.minimal || fs_size < 0x100000) {
    s = 1;
  } else {
    s = fs_size < 0x200000 ? 2 : fs_size < 0x400000 ? 4 : 8;
  }
  block = s;
  boot_sectors = params.boot ? params.boot : 7;
  boot_clusters = (boot_sectors - 1) / s + 1;
  record_sectors = 2;
  mft_records = 16;
  leading_records = 16;
  mirror_records = 4;
  // Readers take the mirror to be one whole cluster of records when a cluster holds more than
  // four, and refuse an MFT shorter than that.
  if (s * 512 / RecordBytes() > mirror_records) {
    mirror_records = s * 512 / RecordBytes();
    mft_records = std::max(mft_records, mirror_records);
  }
  mft_cluster = boot_clusters + 1;
  mirror_cluster = boot_clusters + 4 + 31 / s + 70 / s + 7 / s + 256 / s;
  used_clusters = mirror_cluster + 7 / s + 1;
}

void NTFSProcessor::CalculateParameters(const fs_params& params, FSProcessor* source) {
  if (sector_size != 512) throw Error(msg::kFormatImpossible);
  const bool copy = source != nullptr;
  uint32_t source_log = 0;
  if (copy) {
    auto* from = dynamic_cast<NTFSProcessor*>(source);
    if (!from || source->GetFsKind() != FS_NTFS) throw Error(msg::kResizeImpossible);
    source_log = from->log_clusters;
    if (from->blocks_bad != 0 && from->disk == disk && Intersects(*from)) throw Error(msg::kBadBlocks);
    block = from->block;
    record_sectors = from->record_sectors;
    mft_records = from->mft_records;
    free_records = from->free_records;
    extra_names = from->extra_names;
    files = from->files;
    dirs = from->dirs;
    useful = from->useful;
    used_clusters = from->used_clusters;
    boot_clusters = from->boot_clusters;
    if (params.block != 0 && params.block != block) throw Error(msg::kResizeImpossible);
    std::memcpy(label, from->label, sizeof label);
    no_shift = params.nofit;
    if (!params.fresh) std::memcpy(serial, from->serial, sizeof serial);
  } else {
    SetFormatDefaults(params);
  }
  const Message too_small = copy ? msg::kResizeImpossible : msg::kFormatImpossible;
  const uint32_t s = block;
  if (fs_size <= s) throw Error(msg::kFormatImpossible);
  uint32_t clusters = (fs_size - 1) / s;
  const uint32_t base_log = 4096 / s;
  uint32_t bitmap_clusters = (clusters - 1) / s / 4096 + 1;
  if (clusters < bitmap_clusters || clusters - bitmap_clusters < uint64_t{used_clusters} + base_log)
    throw Error(too_small);
  if (!params.minimal) {
    const uint32_t free = clusters - used_clusters - base_log - bitmap_clusters;
    uint32_t u = std::max(std::min((clusters - 1) / 100 + 1, 0x20000 / s), base_log);
    uint32_t extra = std::min(u - base_log, (clusters - 1) / 200 + 1);
    const uint32_t granule = std::max(32 / s, 1u);
    extra = std::min(extra + granule - 1, free) / granule * granule;
    // A copy keeps a log no larger than the one it had: the log is written whole, and a grow
    // that made it larger would write more than the rest of the grow together.
    if (source_log >= base_log && source_log < base_log + extra) extra = source_log - base_log;
    log_clusters = base_log + extra;
    blocks_free = free - extra;
  } else {
    log_clusters = base_log;
    uint32_t b = (used_clusters + base_log) / s / 4096 + 1;
    if (b != 1) {
      for (uint32_t previous = 0; previous != b;) {
        previous = b;
        b = (base_log + used_clusters - 1 + b) / s / 4096 + 1;
      }
    }
    clusters = used_clusters + base_log + b;
    fs_size = clusters * s + 1;
    blocks_free = 0;
  }
  blocks = clusters;
  blocks_bad = 0;
  hidden_sectors = start - params.base;
  if (params.has_label) std::copy(params.label, params.label + sizeof label, label);
  if (copy) return;
  // A new volume holds the system files only.
  files = 0;
  dirs = 1;
  useful = 0;
  extra_names = 0;
  free_records = 0;
}

}  // namespace resizer
