#include "generic/fs.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <random>

#include "generic/simpledisk.h"
#include "library/bitmap.h"

namespace resizer {
namespace {

// Stands in for a missing cancel flag so the test after each transfer needs no null check.
const cancel_flag kNeverCancelled{0};

int NoProgress(uint32_t, uint32_t) { return 0; }

void FillRandom(uint8_t* bytes, size_t count) {
  std::random_device source;
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(source());
}

}  // namespace

AlignedBuffer::AlignedBuffer(size_t size, size_t alignment) : size_(size) {
  if (alignment == 0) alignment = 1;
  // Left uninitialised: copy buffers are filled by the first read, and zeroing a large one
  // would cost as much as a transfer.
  raw_.reset(new uint8_t[size + alignment - 1]);
  auto address = reinterpret_cast<uintptr_t>(raw_.get());
  aligned_ = raw_.get() + (alignment - address % alignment) % alignment;
}

FSProcessor::FSProcessor() : cancel(&kNeverCancelled), progress(&NoProgress) { FillRandom(serial, sizeof serial); }

FSProcessor::~FSProcessor() = default;

void FSProcessor::SnapshotCheck() { throw Error(msg::kSnapshotFailed); }

void FSProcessor::UpdateBootSector(const fs_params&) {}

void FSProcessor::SetLabel(const fs_params&) { throw Error(msg::kUnableToSetLabel); }

void FSProcessor::GetSnapshotBitmap(snapshot_boundaries*, bitmap*) {
  RESIZER_INTERNAL("generic", "fs", "Glacis is not supported for this filesystem");
}

void FSProcessor::GetInfo(partition_info& info) {
  info = partition_info{};
  info.disk = disk;
  info.sector_size = sector_size;
  info.begin = start;
  info.size = sectors;
  info.fs_size = fs_size;
  info.fs = GetFsKind();
  info.blocks_free = blocks_free;
  info.blocks_bad = blocks_bad;
  info.block = block;
  info.blocks = blocks;
  info.files = files;
  info.dirs = dirs;
  info.useful = useful;
  std::memcpy(info.tracked, tracked, sizeof tracked);
  info.fs_warnings = warnings;
  info.cancel = cancel_given;
  std::memcpy(info.sernum, serial, sizeof serial);
  std::memcpy(info.label, label, sizeof label);
}

void FSProcessor::SetInfo(const partition_info& info) {
  fs_size = info.fs_size;
  sector_size = info.sector_size;
  blocks_free = info.blocks_free;
  blocks_bad = info.blocks_bad;
  block = info.block;
  blocks = info.blocks;
  files = info.files;
  dirs = info.dirs;
  useful = info.useful;
  warnings = info.fs_warnings;
  std::memcpy(serial, info.sernum, sizeof serial);
  std::memcpy(label, info.label, sizeof label);
  if (sector_size == 0 || fs_size == 0 || blocks == 0 || blocks < blocks_bad || blocks - blocks_bad < blocks_free)
    RESIZER_INTERNAL("generic", "fs", "invalid partition information");
}

void FSProcessor::SetPartition(simpledisk* new_disk, uint32_t new_sector_size, uint32_t new_start,
                               uint32_t new_sectors, cancel_flag* new_cancel, fs_progress new_progress,
                               const uint32_t* new_tracked) {
  if (new_sector_size == 0) {
    if (!new_disk) RESIZER_INTERNAL("generic", "fs", "sector size not specified");
    new_sector_size = new_disk->sector_size;
  } else if (new_disk && new_disk->sector_size != new_sector_size) {
    RESIZER_INTERNAL("generic", "fs", "sector size does not match");
  }
  sector_size = new_sector_size;
  start = new_start;
  sectors = new_sectors;
  fs_size = new_sectors;
  disk = new_disk;
  cancel_given = new_cancel;
  cancel = new_cancel ? new_cancel : &kNeverCancelled;
  progress = new_progress ? new_progress : &NoProgress;
  if (new_tracked) std::memcpy(tracked, new_tracked, sizeof tracked);
}

void FSProcessor::Transfer(int op, uint64_t sector, uint32_t count, void* buffer) {
  const bool read = op == kOpRead;
  // A record taken by SetInfo may claim a file system larger than the partition it was
  // attached to; no transfer may leave the partition on its account.
  const uint32_t limit = std::min(fs_size, sectors);
  if (count > limit || sector > limit - count) {
    if (read) RESIZER_INTERNAL("generic", "fs", "attempt to read outside partition");
    RESIZER_INTERNAL("generic", "fs", "attempt to write outside partition");
  }
  if (sector_size == 0 || (op != kOpZero && reinterpret_cast<uintptr_t>(buffer) % sector_size != 0)) {
    if (read) RESIZER_INTERNAL("generic", "fs", "unaligned read");
    RESIZER_INTERNAL("generic", "fs", "unaligned write");
  }
  if (!read && guard) guard->BeforeWrite(uint64_t{start} + sector, count);
  uint32_t done = 0;
  if (!disk || !disk->Io(op, uint64_t{start} + sector, buffer, count, &done))
    throw Error(read ? msg::kReadError : msg::kWriteError);
  if (!read) written += count;
  // The transfer that sees the flag has completed; stopping between transfers never leaves a
  // half-written piece behind.
  if (cancel->load(std::memory_order_relaxed)) throw Error(msg::kCanceled);
}

void FSProcessor::ReadSectors(uint64_t sector, uint32_t count, void* buffer) {
  Transfer(kOpRead, sector, count, buffer);
}

void FSProcessor::WriteSectors(uint64_t sector, uint32_t count, const void* buffer) {
  // The disk interface takes one buffer type for both directions; a write never modifies it.
  Transfer(kOpWrite, sector, count, const_cast<void*>(buffer));
}

void FSProcessor::ZeroSectors(uint64_t sector, uint32_t count) { Transfer(kOpZero, sector, count, nullptr); }

namespace {

// A backup's read with the reader (when given) told before it and after it, also when it fails.
template <typename Read>
void ReadTold(backup_reader* reader, uint64_t disk_sector, uint32_t count, Read read) {
  if (reader) reader->Begin(disk_sector, count);
  try {
    read();
  } catch (...) {
    if (reader) reader->End();
    throw;
  }
  if (reader) reader->End();
}

}  // namespace

void FSProcessor::ReadSectorsForBackup(backup_reader* reader, uint64_t sector, uint32_t count, void* buffer) {
  ReadTold(reader, uint64_t{start} + sector, count, [&] { ReadSectors(sector, count, buffer); });
}

void FSProcessor::CopyBlocksForBackup(FSProcessor* target, backup_reader* reader, const uint32_t* list,
                                      uint32_t count, void* buffer, uint64_t block_zero) {
  uint8_t* bytes = static_cast<uint8_t*>(buffer);
  // The reader learns exactly what is read: a batch with gaps is several reads, and the free
  // blocks between them are none of its business.
  ForEachRun(list, count, bytes, [&](uint64_t sector, uint32_t n, uint8_t* at) {
    ReadSectorsForBackup(reader, block_zero + sector, n, at);
  });
  ForEachRun(list, count, bytes,
             [&](uint64_t sector, uint32_t n, uint8_t* at) { target->WriteSectors(block_zero + sector, n, at); });
  target->ReportProgress();
}

template <typename Move>
void FSProcessor::ForEachRun(const uint32_t* list, uint32_t count, uint8_t* buffer, Move move) {
  const uint64_t block_bytes = uint64_t{block} * sector_size;
  uint32_t first = 0;
  while (first < count) {
    uint32_t length = 1;
    while (first + length < count && uint64_t{list[first + length]} == uint64_t{list[first + length - 1]} + 1)
      ++length;
    const uint64_t run_sectors = uint64_t{length} * block;
    // A run longer than the partition is outside it; let the bounds check name it.
    const uint32_t transfer = run_sectors > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(run_sectors);
    move(uint64_t{list[first]} * block, transfer, buffer ? buffer + first * block_bytes : nullptr);
    first += length;
  }
}

void FSProcessor::ReadBlocks(const uint32_t* list, uint32_t count, void* buffer) {
  ForEachRun(list, count, static_cast<uint8_t*>(buffer),
             [this](uint64_t sector, uint32_t n, uint8_t* at) { ReadSectors(sector, n, at); });
}

uint32_t FSProcessor::BlockRun(uint32_t first, uint32_t count, bool* zeros) const {
  *zeros = false;
  const uint32_t limit = std::min(fs_size, sectors);
  const uint64_t at = uint64_t{first} * block, length = uint64_t{count} * block;
  if (!disk || count == 0 || block == 0 || length > limit || at > limit - length) return count;
  bool hole = false;
  const uint64_t run = disk->SectorRun(uint64_t{start} + at, length, &hole);
  // A block is zeros only when the whole of it is; one that holds data anywhere is read.
  const uint64_t whole = hole ? run / block : (run + block - 1) / block;
  if (whole == 0 || whole > count) return hole ? 1 : count;
  *zeros = hole;
  return static_cast<uint32_t>(whole);
}

// The blocks of a list lie scattered (a tree's nodes, a group's tables): what their writes
// overwrite is told to the guard at once, kept with one flush where each run alone costs one.
void FSProcessor::KeepRunsOf(const uint32_t* list, uint32_t count) {
  if (!guard) return;
  std::vector<std::pair<uint64_t, uint32_t>> runs;
  ForEachRun(list, count, nullptr, [&runs](uint64_t sector, uint32_t n, uint8_t*) { runs.emplace_back(sector, n); });
  if (runs.size() > 1) BeforeWrites(runs);
}

void FSProcessor::WriteBlocks(const uint32_t* list, uint32_t count, const void* buffer) {
  KeepRunsOf(list, count);
  ForEachRun(list, count, static_cast<uint8_t*>(const_cast<void*>(buffer)),
             [this](uint64_t sector, uint32_t n, uint8_t* at) { WriteSectors(sector, n, at); });
  ReportProgress();
}

void FSProcessor::ZeroBlocks(const uint32_t* list, uint32_t count) {
  KeepRunsOf(list, count);
  ForEachRun(list, count, nullptr, [this](uint64_t sector, uint32_t n, uint8_t*) { ZeroSectors(sector, n); });
  ReportProgress();
}

void FSProcessor::ReportProgress() { progress(written, progress_total); }

void FSProcessor::BeforeWrites(const std::vector<std::pair<uint64_t, uint32_t>>& runs) {
  if (!guard) return;
  std::vector<std::pair<uint64_t, uint32_t>> on_disk;
  for (const auto& [sector, count] : runs) on_disk.emplace_back(uint64_t{start} + sector, count);
  guard->BeforeWrites(on_disk);
}

void FSProcessor::GetDiskGeometry(uint16_t* heads, uint16_t* sectors_per_track) const {
  if (disk) return disk->GetDiskGeometry(heads, sectors_per_track);
  *heads = simpledisk::kSnapshotHeads;
  *sectors_per_track = simpledisk::kSnapshotSectorsPerTrack;
}

void FSProcessor::ForceBlockSize(const FSProcessor* other) {
  if (GetFsKind() != FS_NONE) RESIZER_INTERNAL("generic", "fs", "block size can be forced for FS NONE only");
  block = other->block ? other->block : 1;
  blocks = fs_size / block;
}

void FSProcessor::DisableCancel() { cancel = &kNeverCancelled; }

bool FSProcessor::Intersects(const FSProcessor& other) const {
  if (!disk || disk != other.disk) return false;
  const uint64_t a0 = start, a1 = a0 + fs_size, b0 = other.start, b1 = b0 + other.fs_size;
  return a0 < b1 && b0 < a1;
}

void FSProcessor::StartSnapshot(uint64_t first, uint32_t sectors_per_bit, const bitmap& used) {
  // A disk that is not a snapshot is read directly; there is nothing to start. The snapshot is
  // told how many bits the map holds; how many sectors a bit stands for is the caller's unit.
  if (auto* snapshot = dynamic_cast<snapshot_source*>(disk)) snapshot->Start(first, used.Size(), used.Data());
}

void FSProcessor::StartSnapshotRange(uint64_t first, uint32_t count, uint32_t total) {
  auto* snapshot = dynamic_cast<snapshot_source*>(disk);
  if (!snapshot) return;
  bitmap used(total);
  used.SetRange(first, std::min<uint64_t>(uint64_t{first} + count, total), true);
  snapshot->Start(0, total, used.Data());
}

int64_t FSProcessor::GetSnapshotReadInfo() {
  auto* snapshot = dynamic_cast<snapshot_source*>(disk);
  return snapshot ? snapshot->GetReadPosition() : -1;
}

uint32_t FSProcessor::CurrentTime() { return static_cast<uint32_t>(std::time(nullptr)); }

void SectorWriter::Write(uint64_t first, uint32_t count) {
  destination_->WriteSectors(first, count, buffer_);
  destination_->ReportProgress();
}

}  // namespace resizer
