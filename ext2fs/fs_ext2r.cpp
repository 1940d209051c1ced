// The move of the relocating copy (see ext2_relocation.h): passes 1-4, then the metadata of D.
#include <algorithm>
#include <cstring>

#include "ext2fs/ext2_relocation.h"
#include "library/endian.h"
#include "library/memory_budget.h"

namespace resizer {

using namespace ext2;

namespace {
constexpr uint64_t kMaxBatchBytes = 1u << 20;
}  // namespace

uint32_t Ext2Relocation::DestUsedBits(uint64_t p) const {
  return BitsAt(in_use.members, p) | (BitsAt(free_data.members, p) & Below(p, free_taken_end)) |
         (BitsAt(itab_in_ddata.members, p) & Below(p, itab_taken_end));
}

bool Ext2Relocation::RewriteBlock(uint32_t s, uint8_t* b) const {
  if (!S.map_dir.Test(s)) return false;
  const uint32_t bytes = S.BlockBytes();
  bool changed = false;
  auto put = [&changed](uint8_t* at, uint32_t v) {
    if (le32(at) != v) {
      put_le32(at, v);
      changed = true;
    }
  };
  if (!S.claimed.Test(s)) {
    for (uint32_t k = 0; k < S.addresses_per_block; ++k)
      if (uint32_t v = le32(b + 4 * k)) put(b + 4 * k, RemapBlock(v));
    return changed;
  }
  for (uint32_t at = 0; at < bytes;) {
    if (bytes - at < kDirEntryHead) RELOCATION_INTERNAL("directory became corrupted");
    uint8_t* e = b + at;
    const uint32_t rec_len = le16(e + kDRecLen);
    if (rec_len < kDirEntryHead || rec_len % 4 || rec_len > bytes - at || rec_len < e[kDNameLen] + kDirEntryHead)
      RELOCATION_INTERNAL("directory became corrupted");
    const uint32_t ino = le32(e + kDInode);
    if (ino) put(e + kDInode, RemapInode(ino - 1) + 1);
    // A type byte left 0 under the file-type feature is an error for e2fsck: turned on, every
    // entry gets its inode's type.
    if (S.filetype_toggled) {
      e[kDFileType] =
          ino && (D.options & kOptionFiletype)
              ? static_cast<uint8_t>(S.file_types.Get(static_cast<uint32_t>(S.inode_ranks.CountRange(0, ino - 1))))
              : 0;
      changed = true;
    }
    at += rec_len;
  }
  return changed;
}

// Reads the listed S blocks, rewrites their contents and writes them to their D places, one
// request per run of consecutive blocks.
void Ext2Relocation::RewriteAndWrite(std::vector<uint32_t>& list) {
  if (list.empty()) return;
  const uint32_t bytes = S.BlockBytes();
  if (list.size() > batch) RELOCATION_INTERNAL("list longer than a batch");
  if (!copy_buffer) copy_buffer = std::make_unique<AlignedBuffer>(size_t{batch} * bytes, S.sector_size);
  AlignedBuffer& buffer = *copy_buffer;
  S.ReadBlocks(list.data(), static_cast<uint32_t>(list.size()), buffer.data());
  std::vector<uint32_t> to(list.size());
  size_t kept = 0;
  for (size_t k = 0; k < list.size(); ++k) {
    const bool changed = RewriteBlock(list[k], buffer.data() + k * bytes);
    const uint32_t d = RemapBlock(list[k]);
    // A block that stays at its place with the same contents needs no write (a grow rewrites
    // no directory or map that did not change).
    if (!changed && uint64_t{d} + d_offset == SPos(list[k])) {
      D.written += D.block;
      continue;
    }
    if (kept != k) std::memcpy(buffer.data() + kept * bytes, buffer.data() + k * bytes, bytes);
    to[kept++] = d;
  }
  to.resize(kept);
  list.resize(kept);
  if (list.empty()) return;
  // Destination runs form only in ascending order; slots are taken in ascending order, so the
  // list usually is already.
  if (std::is_sorted(to.begin(), to.end())) {
    D.WriteBlocks(to.data(), static_cast<uint32_t>(to.size()), buffer.data());
    list.clear();
    return;
  }
  std::vector<size_t> order(list.size());
  for (size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return to[a] < to[b]; });
  if (!sorted_buffer) sorted_buffer = std::make_unique<AlignedBuffer>(size_t{batch} * bytes, S.sector_size);
  AlignedBuffer& sorted = *sorted_buffer;
  std::vector<uint32_t> numbers(list.size());
  for (size_t k = 0; k < order.size(); ++k) {
    std::memcpy(sorted.data() + k * bytes, buffer.data() + order[k] * bytes, bytes);
    numbers[k] = to[order[k]];
  }
  D.WriteBlocks(numbers.data(), static_cast<uint32_t>(numbers.size()), sorted.data());
  list.clear();
}

void Ext2Relocation::TransformInode(uint32_t src, uint32_t dst, uint8_t* inode) {
  if (dst == kJournalIno - 1 && new_journal) {
    D.PutJournalInode(inode, now);
    return;
  }
  if (src == kBadBlocksIno - 1) {
    std::memset(inode, 0, kInodeBytes);
    return;
  }
  if (S.journal_inode >= 0 && src == S.journal_inode && !D.IsExt3()) {
    if (src == kJournalIno - 1) {
      std::memset(inode, 0, kInodeBytes);
    } else {
      put_le32(inode + kISize, 0);
      put_le32(inode + kISizeHigh, 0);
      put_le32(inode + kIBlocks, 0);
      std::memset(inode + kIBlock, 0, 4 * kPointers);
      put_le32(inode + 32, le32(inode + 32) & ~0x50u);
      put_le32(inode + kIAtime, now);
      put_le32(inode + kIMtime, now);
    }
    return;
  }
  if (le32(inode + kIBlocks) != 0) {
    if (HasBlockMap(inode, S.BlockBytes()))
      for (uint32_t p = 0; p < kPointers; ++p)
        if (uint32_t b = le32(inode + kIBlock + 4 * p)) put_le32(inode + kIBlock + 4 * p, RemapBlock(b));
    if (uint32_t acl = le32(inode + kIFileAcl)) put_le32(inode + kIFileAcl, RemapBlock(acl));
  }
  if ((le16(inode + kIMode) & kTypeMask) == kTypeDir && le16(inode + kILinksCount)) ++d_dirs[dst / D.inodes_per_group];
}

void Ext2Relocation::WriteInodes() {
  const uint32_t bytes = D.BlockBytes();
  const uint64_t int_size = uint64_t{int_order.size()} * ipb;
  const uint32_t blocks_out = static_cast<uint32_t>(std::min<uint64_t>(D.inode_count, int_size) / ipb);
  AlignedBuffer in(bytes, S.sector_size);
  int64_t in_block = -1;
  AlignedBuffer out(size_t{batch} * bytes, D.sector_size);
  std::vector<uint32_t> numbers;
  auto flush = [&] {
    if (numbers.empty()) return;
    D.WriteBlocks(numbers.data(), static_cast<uint32_t>(numbers.size()), out.data());
    numbers.clear();
  };
  int64_t mover = int_counts.FindNthSet(D.inode_count, 0);
  for (uint32_t k = 0; k < blocks_out; ++k) {
    const uint32_t t = d_order[k];
    const bool reserved = k < D.reserved_inode_blocks;
    uint8_t* o = reserved ? D.reserved_copy.data() + size_t{k} * bytes : out.data() + numbers.size() * size_t{bytes};
    const uint32_t where = TablePos(D, t);
    const bool in_place = !reserved && SPos(TablePos(S, int_order[k])) == uint64_t{where} + d_offset;
    if (in_place) {
      // A slot free before and after keeps its bytes (a deleted file's inode among them), as
      // the volume had them: a grow then rewrites no table block whose inodes all stay.
      if (in_block != int_order[k]) {
        const uint32_t own = TablePos(S, int_order[k]);
        S.ReadBlocks(&own, 1, in.data());
        in_block = int_order[k];
      }
      std::memcpy(o, in.data(), bytes);
    } else {
      std::memset(o, 0, bytes);
    }
    bool pulled = false;
    for (uint32_t s = 0; s < ipb; ++s) {
      const uint64_t n = uint64_t{k} * ipb + s;
      int64_t from = -1;
      if (int_used.Test(n)) {
        from = int64_t{int_order[k]} * ipb + s;
      } else if (n < fill_limit && mover >= 0) {
        from = int64_t{int_order[mover / ipb]} * ipb + mover % ipb;
        mover = int_counts.FindNthSet(mover + 1, 0);
      }
      if (from < 0) continue;
      const uint32_t src_block = static_cast<uint32_t>(from / ipb);
      if (src_block != int_order[k]) pulled = true;
      const uint8_t* table;
      if (src_block < S.reserved_inode_blocks) {
        table = S.reserved_copy.data() + size_t{src_block} * bytes;
      } else {
        if (in_block != src_block) {
          const uint32_t at = TablePos(S, src_block);
          S.ReadBlocks(&at, 1, in.data());
          in_block = src_block;
        }
        table = in.data();
      }
      uint8_t* inode = o + s * kInodeBytes;
      std::memcpy(inode, table + (from % ipb) * kInodeBytes, kInodeBytes);
      TransformInode(static_cast<uint32_t>(from), t * ipb + s, inode);
    }
    if (!reserved) {
      // An inode-table block that stays where it is with the same inodes is not rewritten.
      if (!pulled && in_place && in_block == int_order[k] && std::memcmp(o, in.data(), bytes) == 0) {
        D.written += D.block;
        continue;
      }
      numbers.push_back(where);
      if (numbers.size() == batch) flush();
    }
  }
  flush();
}

void Ext2Relocation::WriteGroups() {
  const uint32_t bytes = D.BlockBytes();
  AlignedBuffer buffer(bytes, D.sector_size);
  uint8_t* b = buffer.data();
  // Which D table blocks receive inodes, from the internal order.
  const uint64_t int_size = uint64_t{int_order.size()} * ipb;
  std::vector<int64_t> int_of_d(d_order.size(), -1);
  for (size_t k = 0; k < d_order.size(); ++k) int_of_d[d_order[k]] = static_cast<int64_t>(k);
  // Internal inode n is used when it held a used inode or received a moved one; past the
  // internal space nothing is used.
  const uint64_t filled_end = std::min<uint64_t>(fill_limit, int_size);
  auto internal_used = [&](uint64_t n) { return BitsAt(int_used, n) | Below(n, filled_end); };
  uint32_t free_blocks = 0, free_inodes = 0;
  const uint64_t taken = uint64_t{n_di} + n_du + new_journal;
  free_taken_end = taken && n_free ? free_data.Select(static_cast<uint32_t>(std::min<uint64_t>(taken, n_free) - 1)) + 1 : 0;
  itab_taken_end = taken > n_free ? itab_in_ddata.Select(static_cast<uint32_t>(taken - n_free - 1)) + 1 : 0;
  // Cleared table blocks go out in runs, one zero-range request per run: a grow clears whole new
  // tables, which the medium clears without their bytes being sent, or read back first to see
  // whether they read clear already (on a sparse image each such read costs the kernel a page of
  // zeros it fills and throws away).
  constexpr uint32_t kMostZeroRun = 1u << 16;
  std::vector<uint32_t> zero_run;
  auto write_zeros = [&] {
    if (zero_run.empty()) return;
    D.ZeroBlocks(zero_run.data(), static_cast<uint32_t>(zero_run.size()));
    zero_run.clear();
  };
  // A map that reads the same on the disk already is not written again: a grow leaves most of
  // them as they were, and on its own place each write would first be kept beside the record.
  AlignedBuffer on_disk(bytes, D.sector_size);
  auto write_map = [&](uint32_t where, const uint8_t* map) {
    if (S.disk == D.disk) {
      D.ReadBlocks(&where, 1, on_disk.data());
      if (std::memcmp(on_disk.data(), map, bytes) == 0) {
        D.written += D.block;
        return;
      }
    }
    D.WriteBlocks(&where, 1, map);
  };
  for (uint32_t g = 0; g < D.groups; ++g) {
    uint8_t* desc = D.descriptors.data() + size_t{g} * kDescriptorBytes;
    const uint32_t start = D.GroupStart(g);
    const uint32_t count = D.GroupEnd(g) - start;
    const uint32_t data_from = D.DescriptorField(g, kGInodeTable) + D.itable_blocks;
    // Bits past the group and over its metadata are set; the data blocks are taken 32 at a time.
    const uint32_t first_data = data_from > start ? std::min(count, data_from - start) : 0;
    std::memset(b, 0, bytes);
    SetBits(b, 0, first_data, true);
    SetBits(b, count, 8 * bytes, true);
    uint32_t group_free = count - first_data;
    for (uint32_t j = first_data; j < count; j += 32) {
      const uint32_t used = DestUsedBits(uint64_t{start} + j + d_offset) & Below(j, count);
      group_free -= SetBitsOf(used);
      uint64_t v = uint64_t{used} << (j % 8);
      for (uint32_t i = j / 8; v; ++i, v >>= 8) b[i] |= static_cast<uint8_t>(v);
    }
    write_map(D.DescriptorField(g, kGBlockBitmap), b);
    // Bits past the group's inodes are set; its inodes are taken a table block at a time.
    std::memset(b, 0, bytes);
    SetBits(b, D.inodes_per_group, 8 * bytes, true);
    uint32_t group_free_inodes = D.inodes_per_group;
    for (uint32_t t = 0; t < D.itable_blocks; ++t) {
      const int64_t k = int_of_d[g * D.itable_blocks + t];
      if (k < 0) continue;
      for (uint32_t s = 0; s < ipb; s += 32) {
        const uint32_t used = internal_used(uint64_t(k) * ipb + s) & Below(s, ipb);
        group_free_inodes -= SetBitsOf(used);
        const uint32_t at = t * ipb + s;
        uint64_t v = uint64_t{used} << (at % 8);
        for (uint32_t i = at / 8; v; ++i, v >>= 8) b[i] |= static_cast<uint8_t>(v);
      }
    }
    write_map(D.DescriptorField(g, kGInodeBitmap), b);
    // Table blocks that received no inode are cleared.
    for (uint32_t t = 0; t < D.itable_blocks; ++t) {
      const uint32_t global = g * D.itable_blocks + t;
      if (global < D.reserved_inode_blocks) continue;
      const int64_t k = int_of_d[global];
      if (k >= 0 && uint64_t(k) * ipb < std::min<uint64_t>(D.inode_count, int_size)) continue;
      const uint32_t where = D.DescriptorField(g, kGInodeTable) + t;
      // An S inode-table block that held no used inode already holds only free inodes.
      const int64_t s_table = STableAt(uint64_t{where} + d_offset);
      if (s_table >= S.reserved_inode_blocks &&
          S.inode_map.CountRange(uint64_t(s_table) * ipb, uint64_t(s_table + 1) * ipb) == 0) {
        D.written += D.block;
        continue;
      }
      if (!zero_run.empty() && zero_run.back() + 1 != where) write_zeros();
      zero_run.push_back(where);
      if (zero_run.size() == kMostZeroRun) write_zeros();
    }
    write_zeros();
    put_le16(desc + kGFreeBlocks, static_cast<uint16_t>(group_free));
    put_le16(desc + kGFreeInodes, static_cast<uint16_t>(group_free_inodes));
    put_le16(desc + kGUsedDirs, d_dirs[g]);
    free_blocks += group_free;
    free_inodes += group_free_inodes;
    D.ReportProgress();
  }
  D.blocks_free = free_blocks;
  D.inodes_free = free_inodes;
}

void Ext2Relocation::Copy() {
  if (S.start != planned_s_start) throw Error(msg::kResizeImpossible);
  const uint32_t bytes = D.BlockBytes();
  // The boot area is read before anything can overwrite it.
  D.boot_area.assign(kSuperblockAt, 0);
  {
    AlignedBuffer head(kSuperblockAt, S.sector_size);
    S.ReadSectors(0, kSuperblockAt / S.sector_size, head.data());
    std::memcpy(D.boot_area.data(), head.data(), kSuperblockAt);
  }
  // Reserved blocks in proportion to the space for data.
  {
    uint8_t* s = D.super.data();
    const uint64_t s_total = uint64_t{S.used_data_blocks} + S.blocks_free;
    const uint64_t r = std::min<uint64_t>(le32(S.super.data() + kSRBlocksCount), s_total);
    const uint64_t d_total = uint64_t{S.used_data_blocks} + D.blocks_free;
    put_le32(s + kSRBlocksCount, s_total ? static_cast<uint32_t>((r * d_total + s_total / 2) / s_total) : 0);
  }
  // The blocks every copy in place writes (the superblock, D's reserved inodes, the superblock
  // copies) are kept before the first of them is written, with one flush beside the record where
  // each write alone would cost one.
  {
    std::vector<std::pair<uint64_t, uint32_t>> runs = D.SuperblockCopyRuns(0);
    runs.emplace_back(kSuperblockAt / D.sector_size,
                      (kSuperblockAt + kSuperblockBytes + D.sector_size - 1) / D.sector_size - kSuperblockAt / D.sector_size);
    for (uint32_t t = 0; t < D.reserved_inode_blocks; ++t) runs.emplace_back(uint64_t{TablePos(D, t)} * D.block, D.block);
    D.BeforeWrites(runs);
  }
  // Until the last superblock copy is written, the volume reads as one that needs a check.
  if (D.Intersects(S)) {
    put_le16(S.super.data() + kSState, le16(S.super.data() + kSState) & ~1u);
    S.WritePrimarySuperblock();
  }
  const uint64_t budget = std::max<uint64_t>({GetMemoryBudget() / 8, 20624, uint64_t{S.reserved_inode_blocks} * 4100});
  // At most a MiB a batch: a larger one saves a few requests and costs a fault for each page of
  // its buffer, which grows with the volume where the requests saved do not.
  batch = static_cast<uint32_t>(
      std::max<uint64_t>(1, std::min<uint64_t>({budget / (bytes + 4), 4096, kMaxBatchBytes / bytes})));
  copy_buffer.reset();
  sorted_buffer.reset();
  d_dirs.assign(D.groups, 0);
  D.progress_total = static_cast<uint32_t>((D.LayoutOverhead() + n_di + n_du + kept_maps + new_journal) * D.block);
  D.written = 0;
  D.progress(0, D.progress_total);
  std::vector<uint32_t> list;
  // Pass 1.
  for (uint32_t k = 0; k < n_di; ++k) {
    const int64_t p = di.Select(k);
    if (p < 0) RELOCATION_INTERNAL("DI.Find() failed");
    list.push_back(static_cast<uint32_t>(p - s_offset));
    if (list.size() == batch) RewriteAndWrite(list);
  }
  RewriteAndWrite(list);
  // Pass 2.
  WriteInodes();
  // The superblock's copy of the journal map follows the journal to its new blocks.
  if (D.IsExt3() && D.journal_inode == kJournalIno - 1) {
    const uint8_t* journal = D.reserved_copy.data() + (kJournalIno - 1) * kInodeBytes;
    uint8_t* s = D.super.data();
    std::memcpy(s + kSJnlBlocks, journal + kIBlock, 4 * kPointers);
    put_le32(s + kSJnlBlocks + 4 * kPointers, le32(journal + kISizeHigh));
    put_le32(s + kSJnlBlocks + 4 * (kPointers + 1), le32(journal + kISize));
    s[kSJnlBackupType] = 1;
  }
  // Pass 3.
  for (uint32_t k = 0; k < n_du; ++k) {
    const int64_t p = du.Select(k);
    if (p < 0) RELOCATION_INTERNAL("DU.Find() failed");
    list.push_back(static_cast<uint32_t>(p - s_offset));
    if (list.size() == batch) RewriteAndWrite(list);
  }
  RewriteAndWrite(list);
  // Pass 4: kept directory and indirect blocks, rewritten in place.
  if (numbers_stay) {
    // Nothing moved, so every one is kept, and its rewrite would leave it as it is
    // (RewriteAndWrite counts such a block the same way).
    D.written += static_cast<uint32_t>(S.map_dir.CountRange(0, S.blocks)) * D.block;
  } else {
    for (int64_t s = S.map_dir.FindNthSet(0, 0, S.blocks); s >= 0; s = S.map_dir.FindNthSet(s + 1, 0, S.blocks)) {
      const uint64_t p = SPos(static_cast<uint32_t>(s));
      if (di.Has(p) || du.Has(p)) continue;
      list.push_back(static_cast<uint32_t>(s));
      if (list.size() == batch) RewriteAndWrite(list);
    }
  }
  RewriteAndWrite(list);
  // D's reserved inodes.
  {
    AlignedBuffer reserved(D.reserved_copy.size(), D.sector_size);
    std::memcpy(reserved.data(), D.reserved_copy.data(), D.reserved_copy.size());
    for (uint32_t t = 0; t < D.reserved_inode_blocks; ++t) {
      const uint32_t where = TablePos(D, t);
      D.WriteBlocks(&where, 1, reserved.data() + size_t{t} * bytes);
    }
  }
  WriteGroups();
  if (new_journal) D.WriteJournal();
  D.WriteSuperblockCopies(0, true);
  if (D.written != D.progress_total)
    RESIZER_INTERNAL("ext2fs", "fs_ext2", "number of copied sectors differs from counted");
}

Ext2fsProcessor::Ext2fsProcessor() = default;
Ext2fsProcessor::~Ext2fsProcessor() = default;

void Ext2fsProcessor::CopyFrom(FSProcessor* source) {
  if (!relocation || !source) throw Error(msg::kResizeImpossible);
  relocation->Copy();
}

}  // namespace resizer
