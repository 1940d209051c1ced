#include <algorithm>
#include <cstring>
#include <vector>

#include "library/endian.h"
#include "library/memory_budget.h"
#include "reiserfs/fs_reis.h"

namespace resizer {
namespace {
constexpr uint32_t kSuperblockAt = 65536;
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
  super_block = kSuperblockAt / bs;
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

  if (s && s->disk && s->disk == disk) {
    const uint32_t u = ((s->start % spb) + spb - (start % spb)) % spb;
    if ((u == 0 || !params.nofit) && uint64_t{start} + u == s->start) {
      if (!s->checked_ && s->end_of_used == 0) {
        s->JournalTest();
        s->FullCheck();
      }
      const uint32_t w = (sectors - u) / spb;
      if (w >= s->end_of_used) {
        start += u;
        sectors -= u;
        blocks = w;
        end_of_used = s->end_of_used;
        const uint64_t room = blocks - BitmapCount(blocks);
        if (room < used) RESIZER_INTERNAL("reiserfs\\fs_reis", "invalid value of SafeShrinkBlocks");
        blocks_free = static_cast<uint32_t>(room - used);
        in_place_ = true;
      }
    }
  }
  fs_size = blocks * spb;
}

bool ReiserFSProcessor::BlockIsCopied(uint32_t b) const {
  const ReiserFSProcessor* s = other_ ? other_ : this;
  if (b >= s->blocks) RESIZER_INTERNAL("reiserfs\\fs_reis", "invalid block in BlockIsCopied");
  if (!s->used_.Test(b)) RESIZER_INTERNAL("reiserfs\\fs_reis", "free block in BlockIsCopied");
  return true;
}

uint32_t ReiserFSProcessor::RemapBlock(uint32_t b) const {
  const ReiserFSProcessor* s = other_ ? other_ : this;
  if (b >= s->blocks) RESIZER_INTERNAL("reiserfs\\fs_reis", "invalid block in RemapBlock");
  if (b >= s->used_.Size() || !s->used_.Test(b)) RESIZER_INTERNAL("reiserfs\\fs_reis", "free block in RemapBlock");
  return CompactPosition(s->Rank(b));
}

void ReiserFSProcessor::CopyFrom(FSProcessor* source) {
  if (!source || source->GetFsKind() != FS_REISERFS) throw Error(msg::kResizeImpossible);
  auto* s = static_cast<ReiserFSProcessor*>(source);
  other_ = s;
  // A checked record may be older than the journal's last transaction: the journal is looked at
  // again before anything is written.
  s->JournalTest();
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
  s->ReadBlocks(&s->super_block, 1, map);
  FillSuperblock(map);
  WriteBlocks(&super_block, 1, map);
  ReportProgress();
  if (written != progress_total) RESIZER_INTERNAL("reiserfs\\fs_reis", "number of copied sectors differs from counted");
}

// The used blocks are packed from the data start in their old order and every node that holds
// block pointers is rewritten through the remap. The superblock is written last: until then the
// destination does not claim to be a file system.
void ReiserFSProcessor::CopyRelocating(ReiserFSProcessor* s) {
  const uint32_t bs = BlockBytes();
  const uint64_t per_bitmap = 8ull * bs;
  if (!s->checked_) {
    s->JournalTest();
    s->FullCheck();
  }
  const uint32_t n = static_cast<uint32_t>(s->used_count_.CountRange(0, s->blocks));
  root = RemapBlock(s->root);
  progress_total = (blocks - blocks_free) * block;
  written = 0;
  progress(0, progress_total);
  end_of_used = CompactPosition(n);
  if (end_of_used > blocks) RESIZER_INTERNAL("reiserfs\\fs_reis", "block remap function is incorrect");
  // Past a few MiB a larger batch saves no time; it only costs memory.
  const uint32_t batch = static_cast<uint32_t>(
      std::max<uint64_t>({std::min<uint64_t>(GetMemoryBudget() / (bs + 4), kMaxBatchBytes / bs), 64, super_block}));

  // On one disk the copy runs in ascending order, so no block may land above its old place
  // while its old place is still to be read.
  const bool overlap = s->disk == disk && Intersects(*s);
  if (overlap) {
    int64_t b = -1;
    for (uint32_t r = 0; r < n; ++r) {
      b = s->used_.FindNthSet(static_cast<uint64_t>(b + 1), 0, s->blocks);
      if (uint64_t{start} + uint64_t{CompactPosition(r)} * block > uint64_t{s->start} + uint64_t(b) * block)
        RESIZER_INTERNAL("reiserfs\\fs_reis", "block remap function is incorrect");
    }
  }
  AlignedBuffer buffer(size_t{bs} * batch, sector_size);
  std::vector<uint32_t> from, to;
  int64_t b = -1;
  for (uint32_t r = 0; r < n;) {
    from.clear();
    to.clear();
    for (; r < n && from.size() < batch; ++r) {
      b = s->used_.FindNthSet(static_cast<uint64_t>(b + 1), 0, s->blocks);
      from.push_back(static_cast<uint32_t>(b));
      to.push_back(CompactPosition(r));
    }
    s->ReadBlocks(from.data(), static_cast<uint32_t>(from.size()), buffer.data());
    const uint32_t first_rank = r - static_cast<uint32_t>(from.size());
    for (size_t i = 0; i < from.size(); ++i)
      if (s->holders_.Test(first_rank + i)) s->ProcessNode(buffer.data() + size_t{bs} * i, NodeMode::kRemap, this);
    WriteBlocks(to.data(), static_cast<uint32_t>(to.size()), buffer.data());
    ReportProgress();
  }

  // The first 64 KiB are the boot area: a boot loader may live there, so it travels too.
  const uint32_t boot_sectors = kSuperblockAt / sector_size;
  s->ReadSectors(0, boot_sectors, buffer.data());
  WriteSectors(0, boot_sectors, buffer.data());
  ReportProgress();

  uint8_t* map = buffer.data();
  for (uint64_t first = 0; first < blocks; first += per_bitmap) {
    std::memset(map, 0, bs);
    for (uint64_t i = 0; i < per_bitmap; ++i) {
      const uint64_t at = first + i;
      if (at < end_of_used || at >= blocks || (i == 0 && first != 0)) map[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
    }
    const uint32_t at = first == 0 ? super_block + 1 : static_cast<uint32_t>(first);
    WriteBlocks(&at, 1, map);
    ReportProgress();
  }
  AlignedBuffer superblock(bs, sector_size);
  s->ReadBlocks(&s->super_block, 1, superblock.data());
  std::memset(buffer.data(), 0, size_t{bs} * batch);
  for (uint64_t at = super_block + 2; at + 1 < data_start;) {
    const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(batch, data_start - 1 - at));
    WriteSectors(at * block, count * block, buffer.data());
    ReportProgress();
    at += count;
  }
  WriteJournalHeader(JournalParams(superblock.data()), buffer.data());
  FillSuperblock(superblock.data());
  WriteBlocks(&super_block, 1, superblock.data());
  ReportProgress();
  if (written != progress_total) RESIZER_INTERNAL("reiserfs\\fs_reis", "number of copied sectors differs from counted");
}

}  // namespace resizer
