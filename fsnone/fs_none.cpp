#include "fsnone/fs_none.h"

#include <algorithm>
#include <cstring>

#include "library/bitmap.h"
#include "library/endian.h"
#include "library/memory_budget.h"

namespace resizer {
namespace {

// Location-dependent fields of a FAT or NTFS boot sector (BIOS parameter block).
constexpr size_t kSectorsPerTrackAt = 24;  // 16-bit
constexpr size_t kHeadsAt = 26;            // 16-bit
constexpr size_t kHiddenSectorsAt = 28;    // 32-bit
constexpr size_t kSignatureAt = 510;       // 0x55 0xAA

// Format wipes what any boot loader or file system keeps at the start (up to 68 KiB) and the
// copy some keep in the last sector.
constexpr uint32_t kWipeStartBytes = 69631;
constexpr uint32_t kWipeEndBytes = 511;
// Backups move pieces of 4 MB at most.
constexpr uint64_t kBackupPieceBytes = 4u << 20;
constexpr uint64_t kMinPieceSectors = 64;
// The budget bounds the copy buffer; beyond a few tens of megabytes larger pieces no longer
// save seeks between source and destination but cost page-cache locality, and the system
// moves at most 2 GiB per transfer.
constexpr uint64_t kMaxPieceBytes = 8u << 20;

bool IsBootSector(const uint8_t* sector) {
  return sector[kSignatureAt] == 0x55 && sector[kSignatureAt + 1] == 0xAA && (sector[0] == 0xE9 || sector[0] == 0xEB);
}

bool HasRelocatableBoot(int32_t kind) { return kind == FS_NTFS || kind == FS_FAT16 || kind == FS_FAT32; }

}  // namespace

NoFSProcessor::NoFSProcessor() { dirs = 0; }

FSProcessor* NewNoFSProcessor() { return new NoFSProcessor; }

// Raw sectors have no structure to read: every sector of the place is a block in use.
void NoFSProcessor::Open() {
  block = 1;
  blocks = fs_size;
  blocks_free = 0;
  blocks_bad = 0;
}

void NoFSProcessor::SetInfo(const partition_info& info) {
  fs_size = info.size;
  sector_size = info.sector_size;
  if (fs_size == 0 || sector_size == 0) RESIZER_INTERNAL("fsnone", "fs_none", "invalid partition information");
  update_boot = HasRelocatableBoot(info.fs);
  blocks = fs_size;
}

void NoFSProcessor::CalculateParameters(const fs_params& params, FSProcessor* source) {
  if (params.block > 1) throw Error(msg::kFormatImpossible);
  if (source) {
    const uint32_t d = sector_size, s = source->sector_size;
    if (d == 0 || s == 0) throw Error(msg::kResizeImpossible);
    uint64_t needed;
    if (d < s) {
      if (s % d != 0) throw Error(msg::kResizeImpossible);
      needed = uint64_t{s / d} * source->fs_size;
    } else {
      if (d % s != 0 || source->fs_size == 0) throw Error(msg::kResizeImpossible);
      needed = (uint64_t{source->fs_size} - 1) / (d / s) + 1;
    }
    if (needed > fs_size) throw Error(msg::kResizeImpossible);
    fs_size = static_cast<uint32_t>(needed);
    if (auto* raw = dynamic_cast<NoFSProcessor*>(source))
      update_boot = raw->update_boot;
    else
      update_boot = HasRelocatableBoot(source->GetFsKind());
  } else if (params.minimal) {
    fs_size = 1;
  }
  // A copy carries sectors that are all in use; a new raw area is all free.
  block = 1;
  blocks = fs_size;
  blocks_free = source ? 0 : fs_size;
  blocks_bad = 0;
  hidden = start - params.base;
}

void NoFSProcessor::RewriteBootFields(uint8_t* sector, uint32_t hidden_sectors) const {
  uint16_t heads = 0, per_track = 0;
  GetDiskGeometry(&heads, &per_track);
  put_le16(sector + kSectorsPerTrackAt, per_track);
  put_le16(sector + kHeadsAt, heads);
  put_le32(sector + kHiddenSectorsAt, hidden_sectors);
}

void NoFSProcessor::RewriteBootSector() {
  if (!update_boot || sector_size < kSignatureAt + 2) return;
  AlignedBuffer sector(sector_size, sector_size);
  ReadSectors(0, 1, sector.data());
  RewriteBootFields(sector.data(), hidden);
  WriteSectors(0, 1, sector.data());
}

void NoFSProcessor::UpdateBootSector(const fs_params& params) {
  hidden = start - params.base;
  if (!params.keep_boot) RewriteBootSector();
}

void NoFSProcessor::CopyFrom(FSProcessor* source) {
  const bool same_disk = disk && disk == source->disk;
  if (same_disk && start == source->start) {
    RewriteBootSector();
    std::memcpy(tracked, source->tracked, sizeof tracked);
    return;
  }
  const uint32_t s = source->sector_size, d = sector_size;
  const uint32_t larger = std::max(s, d), smaller = std::min(s, d);
  if (smaller == 0 || larger % smaller != 0) throw Error(msg::kResizeImpossible);
  const uint64_t total_bytes = uint64_t{source->fs_size} * s;
  const bool boot_fields_fit = update_boot && d >= kSignatureAt + 2;

  // Pieces as large as the memory budget allows, but no larger than the region itself.
  uint64_t piece_units = std::max<uint64_t>(kMinPieceSectors, std::min(GetMemoryBudget(), kMaxPieceBytes) / larger);
  piece_units = std::min(piece_units, (total_bytes + larger - 1) / larger);
  const uint64_t piece_bytes = piece_units * larger;
  AlignedBuffer buffer(piece_bytes, larger);

  progress_total = fs_size;
  progress(0, progress_total);

  const uint64_t source_start = source->start;
  if (same_disk && source_start < start && start < source_start + source->fs_size) {
    // The destination begins inside the source: copy back to front so that every sector is
    // read before the piece that overwrites it is written.
    const uint32_t piece = static_cast<uint32_t>(piece_bytes / s);
    uint64_t remaining = source->fs_size;
    while (remaining > 0) {
      const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(piece, remaining));
      const uint64_t offset = remaining - n;
      source->ReadSectors(offset, n, buffer.data());
      if (offset == 0 && boot_fields_fit) RewriteBootFields(buffer.data(), hidden);
      WriteSectors(offset, n, buffer.data());
      ReportProgress();
      remaining = offset;
    }
  } else {
    SectorWriter writer(buffer.data(), this);
    for (uint64_t offset = 0; offset < total_bytes; offset += piece_bytes) {
      const uint64_t bytes = std::min(piece_bytes, total_bytes - offset);
      source->ReadSectors(offset / s, static_cast<uint32_t>(bytes / s), buffer.data());
      // Smaller source sectors may leave the last destination sector part-filled.
      const uint64_t out_sectors = (bytes + d - 1) / d;
      std::memset(buffer.data() + bytes, 0, out_sectors * d - bytes);
      if (offset == 0 && boot_fields_fit) RewriteBootFields(buffer.data(), hidden);
      writer.Write(offset / d, static_cast<uint32_t>(out_sectors));
    }
  }
  if (s == 512 && d == 512) CarryTrackedSectors(source);
}

void NoFSProcessor::CarryTrackedSectors(FSProcessor* source) {
  const uint64_t first = source->start, end = first + source->fs_size;
  for (int i = 0; i < 4; ++i) {
    const uint64_t t = source->tracked[i];
    tracked[i] = (t != 0 && t >= first && t < end) ? static_cast<uint32_t>(start + (t - first)) : 0;
  }
  if (tracked[0] <= start) return;
  // The first tracked sector follows the partition only while it still holds a boot sector;
  // that boot sector then describes its new place.
  AlignedBuffer sector(sector_size, sector_size);
  const uint64_t relative = uint64_t{tracked[0]} - start;
  ReadSectors(relative, 1, sector.data());
  if (!IsBootSector(sector.data())) {
    tracked[0] = 0;
    return;
  }
  if (update_boot) {
    RewriteBootFields(sector.data(), start);
    WriteSectors(relative, 1, sector.data());
  }
}

void NoFSProcessor::Format() {
  const uint32_t head = std::min(fs_size, kWipeStartBytes / sector_size + 1);
  const uint32_t tail = std::min(fs_size - head, kWipeEndBytes / sector_size + 1);
  progress_total = head + tail;
  progress(0, progress_total);
  AlignedBuffer zeros(uint64_t{std::max(head, tail)} * sector_size, sector_size);
  std::memset(zeros.data(), 0, zeros.size());
  SectorWriter writer(zeros.data(), this);
  writer.Write(0, head);
  if (tail) writer.Write(fs_size - tail, tail);
}

void NoFSProcessor::Backup(FSProcessor* target, backup_reader* reader) {
  target->progress_total = fs_size;
  target->progress(0, target->progress_total);
  const uint32_t piece = static_cast<uint32_t>(std::max<uint64_t>(kMinPieceSectors, kBackupPieceBytes / sector_size));
  AlignedBuffer buffer(uint64_t{piece} * sector_size, sector_size);
  for (uint64_t offset = 0; offset < fs_size;) {
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(piece, fs_size - offset));
    ReadSectorsForBackup(reader, offset, n, buffer.data());
    target->WriteSectors(offset, n, buffer.data());
    target->ReportProgress();
    offset += n;
  }
}

void NoFSProcessor::GetSnapshotBitmap(snapshot_boundaries*, bitmap* used) {
  used->Resize(fs_size);
  used->SetRange(0, fs_size, true);
  StartSnapshotRange(0, fs_size, fs_size);
}

}  // namespace resizer
