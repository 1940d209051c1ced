#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "generic/move/safe_move.h"
#include "generic/simpledisk.h"
#include "library/endian.h"
#include "library/memory_budget.h"
#include "reiserfs/fs_reis.h"
#include "reiserfs/reis_disk.h"

namespace resizer {
namespace {
constexpr uint32_t kFormatBlockBytes = 4096;
constexpr uint32_t kFormatJournalBlocks = 8192;
constexpr uint64_t kMaxBatchBytes = 8 << 20;
}  // namespace

uint32_t ReiserFSProcessor::CompactPosition(uint64_t c) const {
  const uint64_t p = c + data_start;
  return static_cast<uint32_t>(p + (p - 1) / (8ull * BlockBytes() - 1));
}

void ReiserFSProcessor::CalculateParameters(const fs_params& params, FSProcessor* source) {
  ReiserFSProcessor* s = nullptr;
  if (source) {
    if (source->GetFsKind() != FS_REISERFS) throw Error(msg::kResizeImpossible);
    s = static_cast<ReiserFSProcessor*>(source);
  }
  const Message impossible = s ? msg::kResizeImpossible : msg::kFormatImpossible;
  const uint32_t bs = s ? s->BlockBytes() : kFormatBlockBytes;
  if (sector_size == 0 || bs % sector_size != 0) throw Error(impossible);
  const uint32_t spb = bs / sector_size;
  if (params.block != 0 && params.block != spb) throw Error(impossible);
  block = spb;
  super_block = reis::kSuperblockAt / bs;
  blocks = sectors / spb / 8 * 8;
  if (blocks == 0) throw Error(msg::kFormatImpossible);
  other_ = s;
  in_place_ = false;
  checked_ = false;
  uint64_t used;
  if (s) {
    data_start = s->data_start;
    files = s->files;
    dirs = s->dirs;
    useful = s->useful;
    links_hard = s->links_hard;
    links_sym = s->links_sym;
    devs_blk = s->devs_blk;
    devs_char = s->devs_char;
    sockets = s->sockets;
    fifos = s->fifos;
    journal_size = s->journal_size;
    format35_ = s->format35_;
    std::memcpy(label, s->label, sizeof label);
    if (!params.fresh) std::memcpy(serial, s->serial, sizeof serial);
    used = uint64_t{s->blocks} - s->BitmapCount(s->blocks) - s->blocks_free;
    end_of_used = 0;
  } else {
    data_start = super_block + kFormatJournalBlocks + 3;
    journal_size = kFormatJournalBlocks;
    format35_ = false;
    used = data_start;
    end_of_used = data_start + 1;
  }
  if (params.has_label) {
    // A 3.5 superblock has nowhere to keep a label.
    if (format35_) throw Error(msg::kUnableToSetLabel);
    std::memset(label, 0, sizeof label);
    std::memcpy(label, params.label, 16);
  }
  uint64_t capacity = blocks - BitmapCount(blocks);
  if (capacity < used || data_start >= blocks) throw Error(impossible);
  if (params.minimal) {
    while (used < capacity) {
      blocks -= static_cast<uint32_t>(capacity - used);
      capacity = blocks - BitmapCount(blocks);
    }
  }
  blocks_free = static_cast<uint32_t>(capacity - used);

  fit_end_ = fit_kept_ = 0;
  source_at_ = s ? s->start : 0;
  if (s && s->disk && s->disk == disk) {
    // A source that overlaps this place at another start is moved here whole by the driver
    // before the copy, so the copy finds it at this start.
    const bool moved_first = s->start != start && uint64_t{s->start} < uint64_t{start} + sectors &&
                             uint64_t{start} < uint64_t{s->start} + s->fs_size;
    if (moved_first) source_at_ = start;
    // With nofit a source whose blocks did not line up with this place's is packed, not fitted.
    const uint32_t u = ((s->start % spb) + spb - (start % spb)) % spb;
    if ((u == 0 || !params.nofit) && start == source_at_) {
      if (!s->checked_ && s->end_of_used == 0) s->CheckFully();
      const uint32_t w = sectors / spb;
      if (w >= s->end_of_used) {
        blocks = w;
        end_of_used = s->end_of_used;
        const uint64_t room = blocks - BitmapCount(blocks);
        if (room < used) RESIZER_INTERNAL("reiserfs", "fs_reis", "invalid value of SafeShrinkBlocks");
        blocks_free = static_cast<uint32_t>(room - used);
        in_place_ = true;
      } else {
        if (!s->checked_) s->CheckFully();
        if (TryFitting(s, w, used)) blocks_free = static_cast<uint32_t>(blocks - BitmapCount(blocks) - used);
      }
    }
  }
  fs_size = blocks * spb;
}

uint64_t ReiserFSProcessor::BitmapsBetween(uint64_t from, uint64_t to) const {
  const uint64_t per_bitmap = 8ull * BlockBytes();
  auto below = [per_bitmap](uint64_t x) { return x == 0 ? 0 : (x - 1) / per_bitmap; };
  return to > from ? below(to) - below(from) : 0;
}

// The free blocks are the clear bits of the used-blocks bitmap, less the bitmap positions
// (never entered as used). Counting the positions below a guess and asking again converges
// from below in a step or two.
uint32_t ReiserFSProcessor::NthHole(const ReiserFSProcessor* s, uint64_t j) const {
  uint64_t skipped = 0;
  for (;;) {
    const int64_t p = s->used_count_.FindNthClear(data_start, static_cast<uint32_t>(j + skipped));
    const uint64_t again = BitmapsBetween(data_start, static_cast<uint64_t>(p) + 1);
    if (again == skipped) {
      if (p < 0 || static_cast<uint64_t>(p) >= fit_end_)
        RESIZER_INTERNAL("reiserfs", "fs_reis", "block remap function is incorrect");
      return static_cast<uint32_t>(p);
    }
    skipped = again;
  }
}

// Fitting on one place: the data areas begin at the same block and the new end lies below the
// source's end of used space (a new end at or past it is the in-place resize). Blocks on
// bitmap positions are never used, so the kept blocks are exactly the used ones below the new
// end, and the free blocks below it (the holes) take the others: the capacity test guarantees
// room for them all.
bool ReiserFSProcessor::TryFitting(ReiserFSProcessor* s, uint32_t new_blocks, uint64_t used) {
  if (new_blocks - BitmapCount(new_blocks) < used) return false;
  const uint32_t end = std::min(s->blocks, new_blocks);
  if (data_start >= end) return false;
  const uint32_t kept = s->Rank(end);
  // Kept pointer holders are rewritten anyway; with nothing else kept, packing moves no more.
  if (s->holders_.CountRange(0, kept) == kept) return false;
  blocks = new_blocks;
  fit_end_ = end;
  fit_kept_ = kept;
  return true;
}

bool ReiserFSProcessor::BlockIsCopied(uint32_t b) const {
  const ReiserFSProcessor* s = other_ ? other_ : this;
  if (b >= s->blocks) RESIZER_INTERNAL("reiserfs", "fs_reis", "invalid block in BlockIsCopied");
  if (b >= s->used_.Size() || !s->used_.Test(b)) RESIZER_INTERNAL("reiserfs", "fs_reis", "free block in BlockIsCopied");
  return fit_end_ == 0 || b >= fit_end_;
}

uint32_t ReiserFSProcessor::RemapBlock(uint32_t b) const {
  const ReiserFSProcessor* s = other_ ? other_ : this;
  if (b >= s->blocks) RESIZER_INTERNAL("reiserfs", "fs_reis", "invalid block in RemapBlock");
  if (b >= s->used_.Size() || !s->used_.Test(b)) RESIZER_INTERNAL("reiserfs", "fs_reis", "free block in RemapBlock");
  if (fit_end_ == 0) return CompactPosition(s->Rank(b));
  if (b < fit_end_) return b;
  return NthHole(s, s->Rank(b) - fit_kept_);
}

void ReiserFSProcessor::CopyFrom(FSProcessor* source) {
  if (!source || source->GetFsKind() != FS_REISERFS) throw Error(msg::kResizeImpossible);
  auto* s = static_cast<ReiserFSProcessor*>(source);
  // The layout holds for the source where it was planned; anywhere else its blocks would be
  // read from the wrong place.
  if (other_ != s || s->start != source_at_) RESIZER_INTERNAL("reiserfs", "fs_reis", "block remap function is incorrect");
  // A checked record may be older than the journal's last transaction: the journal is looked at
  // again before anything is written.
  {
    AlignedBuffer buffer(s->BlockBytes(), s->sector_size);
    s->JournalTest(buffer.data());
  }
  if (in_place_) CopyInPlace(s);
  else CopyRelocating(s);
}

// Only the end moves and no used block lies past it: the bitmaps and the superblock change.
// The bitmaps go first, so that an interruption leaves the old superblock over a valid old size.
void ReiserFSProcessor::CopyInPlace(ReiserFSProcessor* s) {
  const uint32_t bs = BlockBytes();
  const uint64_t per_bitmap = 8ull * bs;
  root = s->root;
  const uint32_t old_maps = s->BitmapCount(s->blocks), new_maps = BitmapCount(blocks);
  const uint32_t first_k = std::min(old_maps, new_maps) - 1;
  progress_total = (new_maps - first_k + 1) * block;
  written = 0;
  progress(0, progress_total);
  AlignedBuffer buffer(bs, sector_size);
  uint8_t* map = buffer.data();
  auto set_bit = [map](uint64_t i, bool v) {
    if (v) map[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
    else map[i / 8] &= static_cast<uint8_t>(~(1u << (i % 8)));
  };
  // What the bitmaps and the superblock overwrite is kept at once, not write by write with a
  // flush each.
  {
    std::vector<std::pair<uint64_t, uint32_t>> runs;
    for (uint32_t k = first_k; k < new_maps; ++k)
      runs.emplace_back((k == 0 ? uint64_t{super_block} + 1 : uint64_t{k} * per_bitmap) * block, block);
    runs.emplace_back(uint64_t{super_block} * block, block);
    BeforeWrites(runs);
  }
  for (uint32_t k = first_k; k < new_maps; ++k) {
    const uint64_t first = uint64_t{k} * per_bitmap;
    const uint32_t at = k == 0 ? super_block + 1 : static_cast<uint32_t>(first);
    if (k == first_k) {
      s->ReadBlocks(&at, 1, map);
      for (uint64_t b = std::max<uint64_t>(s->blocks, first); b < first + per_bitmap; ++b) set_bit(b - first, false);
    } else {
      std::memset(map, 0, bs);
    }
    set_bit(0, true);
    if (k == new_maps - 1)
      for (uint64_t b = std::max<uint64_t>(blocks, first); b < first + per_bitmap; ++b) set_bit(b - first, true);
    WriteBlocks(&at, 1, map);
    ReportProgress();
  }
  // Without a guard the superblock is what switches to the new size: the bitmaps it names must be
  // on the medium before it is.
  if (!guard && disk && !disk->Flush()) throw Error(msg::kWriteError);
  s->ReadBlocks(&s->super_block, 1, map);
  FillSuperblock(map);
  WriteBlocks(&super_block, 1, map);
  ReportProgress();
  if (written != progress_total) RESIZER_INTERNAL("reiserfs", "fs_reis", "number of copied sectors differs from counted");
}

// The used blocks are packed from the data start in their old order, or (fitted) only those
// past the new end move into the free blocks below it; every node that holds block pointers is
// rewritten through the remap. The superblock is written last: until then the destination does
// not claim to be a file system.
void ReiserFSProcessor::CopyRelocating(ReiserFSProcessor* s) {
  const uint32_t bs = BlockBytes();
  if (!s->checked_) s->CheckFully();
  // Past a few MiB a larger batch saves no time; it only costs memory.
  const uint32_t batch = static_cast<uint32_t>(
      std::max<uint64_t>({std::min<uint64_t>(GetMemoryBudget() / (bs + 4), kMaxBatchBytes / bs), 64, super_block}));
  root = RemapBlock(s->root);
  written = 0;
  // On its own place the boot area is already there, and the journal is the source's own,
  // tested above to hold nothing unflushed: both stay as they are, as in an in-place resize.
  // A new header over an old log would make the kernel replay stale transactions.
  const bool own_place = s->disk == disk && s->start == start;
  const uint32_t left_alone = own_place ? (data_start - 2) * block : 0;
  // Below this every data block of the destination is used; above it only the kept ones.
  uint32_t filled_end;
  if (fit_end_ != 0) {
    const uint32_t n = static_cast<uint32_t>(s->used_count_.CountRange(0, s->blocks));
    const uint64_t moved = n - fit_kept_;
    const uint64_t holes = fit_end_ - data_start - BitmapsBetween(data_start, fit_end_) - fit_kept_;
    filled_end = moved < holes ? NthHole(s, moved) : fit_end_;
    const uint32_t last_kept = static_cast<uint32_t>(s->used_count_.FindNthSet(0, fit_kept_ - 1));
    end_of_used = std::max(filled_end, last_kept + 1);
    // Kept blocks that hold no pointers are neither read nor written.
    const uint64_t untouched = fit_kept_ - s->holders_.CountRange(0, fit_kept_);
    progress_total = static_cast<uint32_t>((blocks - blocks_free - untouched) * block) - left_alone;
    progress(0, progress_total);
    CopyFitted(s, batch);
  } else {
    progress_total = (blocks - blocks_free) * block - left_alone;
    progress(0, progress_total);
    CopyPacked(s, batch);
    filled_end = end_of_used;
  }
  AlignedBuffer buffer(size_t{bs} * batch, sector_size);

  // The first 64 KiB are the boot area: a boot loader may live there, so it travels too.
  if (!own_place) {
    const uint32_t boot_sectors = reis::kSuperblockAt / sector_size;
    s->ReadSectors(0, boot_sectors, buffer.data());
    WriteSectors(0, boot_sectors, buffer.data());
    ReportProgress();
  }

  // The fitted switch (bitmaps, kept nodes pointed at the moved copies, superblock) overwrites
  // what the old volume names, and reiserfsck counts the space it leaks part way as damage: it
  // keeps what it overwrites, and one cut short is taken back, at once or at the next start, to
  // the old volume (the moved copies lie in its free blocks). A guard the driver set already
  // keeps them. Only the old volume's used blocks are kept: its free ones are no loss.
  std::unique_ptr<rewrite_guard> switch_guard;
  std::unique_ptr<used_sectors_guard> switch_used;
  if (fit_end_ != 0 && !guard) {
    switch_guard = std::make_unique<rewrite_guard>(disk, start, s->fs_size);
    switch_used = std::make_unique<used_sectors_guard>(*switch_guard, s->SectorsInUse());
    guard = switch_used.get();
  }
  try {
    FinishRelocation(s, batch, filled_end, buffer.data(), own_place);
  } catch (...) {
    if (switch_guard) {
      guard = nullptr;
      switch_guard->TakeBack();
    }
    throw;
  }
  if (switch_guard) {
    guard = nullptr;
    if (!switch_guard->Commit()) throw Error(msg::kWriteError);
  }
  if (written != progress_total) RESIZER_INTERNAL("reiserfs", "fs_reis", "number of copied sectors differs from counted");
}

void ReiserFSProcessor::FinishRelocation(ReiserFSProcessor* s, uint32_t batch, uint32_t filled_end, uint8_t* buffer,
                                     bool own_place) {
  const uint32_t bs = BlockBytes();
  const uint64_t per_bitmap = 8ull * bs;
  uint8_t* map = buffer;
  // Every bitmap and the superblock are written here, one by one and scattered over the volume:
  // what they overwrite is kept at once, not write by write with a flush each.
  {
    std::vector<std::pair<uint64_t, uint32_t>> runs;
    for (uint64_t first = 0; first < blocks; first += per_bitmap)
      runs.emplace_back((first == 0 ? uint64_t{super_block} + 1 : first) * block, block);
    runs.emplace_back(uint64_t{super_block} * block, block);
    BeforeWrites(runs);
  }
  for (uint64_t first = 0; first < blocks; first += per_bitmap) {
    std::memset(map, 0, bs);
    for (uint64_t i = 0; i < per_bitmap; ++i) {
      const uint64_t at = first + i;
      const bool kept = at < fit_end_ && at >= data_start && s->used_.Test(at);
      if (at < filled_end || kept || at >= blocks || (i == 0 && first != 0))
        map[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
    }
    const uint32_t at = first == 0 ? super_block + 1 : static_cast<uint32_t>(first);
    WriteBlocks(&at, 1, map);
    ReportProgress();
  }
  // Only now, with the moved copies marked used, do the kept nodes point to them. Until the
  // superblock is written the source's own view then holds every old and new block as used: an
  // interruption leaks free space at worst, never leaves a block in use marked free, and is
  // taken back whole where the copy keeps what it overwrites.
  if (fit_end_ != 0) RewriteKeptNodes(s, batch, buffer);
  AlignedBuffer superblock(bs, sector_size);
  s->ReadBlocks(&s->super_block, 1, superblock.data());
  if (!own_place) {
    std::memset(buffer, 0, size_t{bs} * batch);
    for (uint64_t at = super_block + 2; at + 1 < data_start;) {
      const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(batch, data_start - 1 - at));
      WriteSectors(at * block, count * block, buffer);
      ReportProgress();
      at += count;
    }
    WriteJournalHeader(JournalParams(superblock.data()), buffer);
  }
  FillSuperblock(superblock.data());
  WriteBlocks(&super_block, 1, superblock.data());
  ReportProgress();
}

void ReiserFSProcessor::CopyBatch(ReiserFSProcessor* s, const std::vector<uint32_t>& from,
                                  const std::vector<uint32_t>& ranks, const std::vector<uint32_t>& to, uint8_t* buffer) {
  const uint32_t bs = BlockBytes();
  s->ReadBlocks(from.data(), static_cast<uint32_t>(from.size()), buffer);
  for (size_t i = 0; i < from.size(); ++i)
    if (s->holders_.Test(ranks[i])) s->ProcessNode(buffer + size_t{bs} * i, NodeMode::kRemap, this);
  WriteBlocks(to.data(), static_cast<uint32_t>(to.size()), buffer);
  ReportProgress();
}

// On one place, ascending order never writes a block before it has been read: each block's
// compact position lies at or below it. The check guards the layout, not the disk.
void ReiserFSProcessor::CopyPacked(ReiserFSProcessor* s, uint32_t batch) {
  const uint32_t n = static_cast<uint32_t>(s->used_count_.CountRange(0, s->blocks));
  end_of_used = CompactPosition(n);
  if (end_of_used > blocks) RESIZER_INTERNAL("reiserfs", "fs_reis", "block remap function is incorrect");
  const bool overlap = s->disk == disk && Intersects(*s);
  AlignedBuffer buffer(size_t{BlockBytes()} * batch, sector_size);
  std::vector<uint32_t> from, ranks, to;
  int64_t b = -1;
  for (uint32_t r = 0; r < n;) {
    from.clear();
    ranks.clear();
    to.clear();
    for (; r < n && from.size() < batch; ++r) {
      b = s->used_.FindNthSet(static_cast<uint64_t>(b + 1), 0, s->blocks);
      const uint32_t dest = CompactPosition(r);
      if (overlap && uint64_t{start} + uint64_t{dest} * block > uint64_t{s->start} + uint64_t(b) * block)
        RESIZER_INTERNAL("reiserfs", "fs_reis", "block remap function is incorrect");
      from.push_back(static_cast<uint32_t>(b));
      ranks.push_back(r);
      to.push_back(dest);
    }
    CopyBatch(s, from, ranks, to, buffer.data());
  }
}

// Moves the blocks past the kept area into its free blocks, in ascending order on both sides. It
// writes only blocks the source does not use, so the source stands whole until its kept nodes
// are rewritten.
void ReiserFSProcessor::CopyFitted(ReiserFSProcessor* s, uint32_t batch) {
  const uint32_t n = static_cast<uint32_t>(s->used_count_.CountRange(0, s->blocks));
  AlignedBuffer buffer(size_t{BlockBytes()} * batch, sector_size);
  std::vector<uint32_t> from, ranks, to;
  int64_t b = s->used_count_.FindNthSet(0, fit_kept_ - 1);
  int64_t hole = int64_t{data_start} - 1;
  for (uint32_t r = fit_kept_; r < n;) {
    from.clear();
    ranks.clear();
    to.clear();
    for (; r < n && from.size() < batch; ++r) {
      b = s->used_.FindNthSet(static_cast<uint64_t>(b + 1), 0, s->blocks);
      do hole = s->used_.FindNthClear(static_cast<uint64_t>(hole + 1), 0, fit_end_);
      while (hole >= 0 && IsBitmapBlock(static_cast<uint64_t>(hole)));
      if (b < 0 || hole < 0)
        RESIZER_INTERNAL("reiserfs", "fs_reis", "block remap function is incorrect");
      from.push_back(static_cast<uint32_t>(b));
      ranks.push_back(r);
      to.push_back(static_cast<uint32_t>(hole));
    }
    CopyBatch(s, from, ranks, to, buffer.data());
  }
}

void ReiserFSProcessor::RewriteKeptNodes(ReiserFSProcessor* s, uint32_t batch, uint8_t* buffer) {
  std::vector<uint32_t> from, ranks;
  for (uint32_t r = 0; r < fit_kept_; ++r) {
    if (!s->holders_.Test(r)) continue;
    from.push_back(static_cast<uint32_t>(s->used_count_.FindNthSet(0, r)));
    ranks.push_back(r);
    if (from.size() == batch) {
      CopyBatch(s, from, ranks, from, buffer);
      from.clear();
      ranks.clear();
    }
  }
  if (!from.empty()) CopyBatch(s, from, ranks, from, buffer);
}

}  // namespace resizer
