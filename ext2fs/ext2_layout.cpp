// Layout of a new ext2/ext3 file system (for a format, or the destination of a copy) and the
// format itself: root directory, lost+found and, for ext3, a fresh journal.
#include <algorithm>
#include <cstring>

#include "ext2fs/ext2_disk.h"
#include "ext2fs/fs_ext2.h"
#include "library/endian.h"

namespace resizer {

using namespace ext2;

namespace {

// Starting size of a new journal in blocks. Step 11 of CalculateParameters may raise it to 2048,
// 4096 or 8192 when enough blocks are free.
constexpr uint32_t kNewJournalBlocks = 1024;
constexpr uint64_t kLargeBlocksFrom = 512ull << 20;
// Directory type 0x4000 with permissions 0755; the lost+found mode below is the same type with
// 0700.
constexpr uint16_t kRootMode = 0x41ED;
constexpr uint16_t kLostFoundMode = 0x41C0;
constexpr uint32_t kLostFoundIno = 11;
constexpr uint8_t kFileTypeDir = 2;

// Total blocks (data and indirect) of a journal with data blocks of a block of per addresses.
uint64_t JournalTotal(uint64_t data, uint32_t per) {
  // The extra block is the single indirect block, so data must exceed the 12 direct pointers for
  // the count to hold.
  uint64_t total = data + 1;
  // Past the single indirect range come one double indirect block and an indirect block for each
  // further per addresses, rounded up. With 1024 data blocks and 256 addresses: 1025 + 1 +
  // ceil(756 / 256) = 1029. Triple indirection is not counted.
  if (data > kDirectPointers + per) total += 1 + (data - kDirectPointers - per + per - 1) / per;
  return total;
}

}  // namespace

// Fits the inode tables to the current blocks and groups by trial. Each pass works out a table
// size per group, trims it by k blocks, and either accepts the layout, raises k, or drops a last
// group too short to be useful. Success may therefore leave groups and blocks smaller than on
// entry. Failure puts those two back, but itable_blocks and descriptor_blocks keep the values of
// the last trial.
bool Ext2fsProcessor::DoCalculateParameters(const fs_params& params, uint32_t ratio) {
  const uint32_t saved_groups = groups;
  const uint32_t saved_blocks = blocks;
  const uint32_t bytes = BlockBytes();
  auto restore = [&] {
    groups = saved_groups;
    blocks = saved_blocks;
  };
  uint64_t k = 0;
  while (true) {
    uint64_t table = 0;
    if (!params.minimal) {
      const uint64_t in_group = groups == 1 ? blocks - first_data_block : blocks_per_group;
      // The ratio is volume bytes per inode, never below one block per inode. Without one,
      // 4096-byte blocks or a volume of up to 3 MiB get 8192, others 4096. A full group of 8192
      // blocks of 1024 bytes at 4096 gets 8192 * 128 / 4096 = 256 table blocks.
      const uint32_t r = ratio ? std::max(ratio, bytes) : (bytes == 4096 || blocks <= 0x300000 / bytes) ? 8192 : 4096;
      table = in_group * kInodeBytes / r;
    }
    // The tables of all groups together must hold the inodes in use, so this share, rounded up, is
    // the floor that k may not cut into. It rises when a group is dropped.
    const uint64_t minimum = (data_need - 1) / groups + 1;
    table = std::max(table, minimum);
    if (k > table - minimum) {
      restore();
      return false;
    }
    table -= k;
    // An inode bitmap is one block: a group never holds more inodes than it has bits.
    if (table * inodes_per_block > 8ull * bytes) {
      ++k;
      continue;
    }
    itable_blocks = static_cast<uint32_t>(table);
    descriptor_blocks = (groups - 1) / (bytes / kDescriptorBytes) + 1;
    const uint64_t last_start = GroupStart(groups - 1);
    const uint64_t copy = HasBackup(groups - 1) ? descriptor_blocks + 1 : 0;
    // The last group must hold its table, two bitmaps, any superblock and descriptor copy, and at
    // least one block more.
    if (last_start + table + copy + 2 < blocks) {
      const uint64_t need = LayoutOverhead() + used_data_blocks;
      if (need <= blocks) {
        blocks_free = static_cast<uint32_t>(blocks - need);
        return true;
      }
      restore();
      // One step of k frees one block in each group, so k jumps by the shortage divided by groups,
      // rounded up: 10 blocks short over 4 groups adds 9 / 4 + 1 = 3. The test is repeated because
      // restore() may have brought back enough blocks to cover the need.
      if (need > blocks) k += (need - blocks - 1) / groups;
      ++k;
      continue;
    }
    // A single group cannot be dropped and a full last group gains nothing from it, so only a
    // smaller table can help here.
    if (groups == 1 || (blocks - first_data_block) % blocks_per_group == 0) {
      ++k;
      continue;
    }
    // The partial last group is given up and the volume ends on a group boundary. k is kept for
    // the next pass.
    --groups;
    blocks = groups * blocks_per_group + first_data_block;
  }
}

// Plans the whole layout before anything is written: options and block size first, then the blocks
// and inodes the contents need, then groups and tables through DoCalculateParameters, and last the
// totals. Format relies on the resulting fields. With a source, its counts, label and journal are
// carried over; without one, the counts describe an empty file system.
void Ext2fsProcessor::CalculateParameters(const fs_params& params, FSProcessor* source_processor) {
  // 1.
  Ext2fsProcessor* source = nullptr;
  if (source_processor) {
    const fs_kind kind = source_processor->GetFsKind();
    if (kind != FS_EXT2 && kind != FS_EXT3) throw Error(msg::kResizeImpossible);
    source = static_cast<Ext2fsProcessor*>(source_processor);
    if (!source->super.empty()) source->RefuseUnsupportedChange();
  }
  // 2. Options.
  options = source ? source->options : kOptionSparse | kOptionFiletype;
  // Only the sparse, filetype and large-file bits (2, 4, 8) can change, and only where option_mask
  // selects them. Options 6 with a request of 2 and mask 4 give changes 4, and the XOR below
  // leaves 2.
  const uint32_t changes = (params.options ^ options) & params.option_mask & 0xE;
  // Large-file support cannot be switched off while the source holds large files.
  if ((changes & kOptionLargeFiles) && source && source->large_files && (options & kOptionLargeFiles))
    throw Error(msg::kResizeImpossible);
  options ^= changes;
  if ((changes & kOptionFiletype) && source) source->filetype_toggled = true;
  // 3. Block size.
  if (source) {
    const uint32_t bytes = source->BlockBytes();
    // A copy keeps the source's block size, so an explicit request must match it and the sectors
    // of this disk must divide it.
    if (sector_size == 0 || bytes % sector_size != 0 || (params.block && uint32_t{params.block} * sector_size != bytes))
      throw Error(msg::kResizeImpossible);
    block = bytes / sector_size;
    warnings |= source->warnings & 16;
  } else {
    uint32_t bytes = uint32_t{params.block} * sector_size;
    if (params.block == 0) {
      if (!params.minimal && uint64_t{sectors} * sector_size >= kLargeBlocksFrom) {
        bytes = 4096;
      } else {
        bytes = 1024;
        while (bytes < 4096 && bytes < sector_size) bytes *= 2;
      }
      if (bytes % sector_size != 0) throw Error(msg::kResizeImpossible);
    } else if (bytes != 1024 && bytes != 2048 && bytes != 4096) {
      throw Error(msg::kFormatImpossible);
    }
    block = bytes / sector_size;
  }
  const uint32_t bytes = BlockBytes();
  // 4.
  inodes_per_block = bytes / kInodeBytes;
  addresses_per_block = bytes / 4;
  inode_ratio = params.inode_bytes != 0;
  uint32_t ratio = params.inode_bytes;
  // 5. What the data of the source needs.
  journal_inode = -1;
  journal_blocks = journal_total = 0;
  bool new_journal = IsExt3();
  if (source) {
    // Without a disk, block - 1 sectors are held back from the layout; step 12 adds them to
    // fs_size again.
    if (!disk) {
      if (sectors < block) throw Error(msg::kFormatImpossible);
      sectors -= block - 1;
      fs_size = sectors;
    } else if (disk == source->disk && Intersects(*source)) {
      // No skew of the start to keep blocks aligned with the source's: the operation driver moves
      // an overlapping source to this start before the copy, so the copy works in one place, and
      // the volume must begin where the partition does whatever the distance moved.
      if (source->blocks_bad) throw Error(msg::kBadBlocks);
    }
    used_data_blocks = source->used_data_blocks;
    last_reserved_inode = source->last_reserved_inode;
    reserved_inode_blocks = source->reserved_inode_blocks;
    links_hard = source->links_hard;
    links_sym = source->links_sym;
    devs_blk = source->devs_blk;
    devs_char = source->devs_char;
    sockets = source->sockets;
    fifos = source->fifos;
    files = source->files;
    dirs = source->dirs;
    useful = source->useful;
    std::memcpy(label, source->label, sizeof label);
    if (!params.fresh) std::memcpy(serial, source->serial, sizeof serial);
    // Recovers the source's inode density so the copy gets a similar one: 8192 blocks per group
    // with 256 table blocks give 8192 * 128 / 256 = 4096. inode_ratio was set earlier and still
    // tells only whether the caller asked for a ratio.
    if (!ratio && source->itable_blocks)
      ratio = static_cast<uint32_t>(uint64_t{source->blocks_per_group} * kInodeBytes / source->itable_blocks);
    used_inodes = source->inode_count - source->inodes_free;
    if (source->IsExt3() && IsExt3()) {
      journal_inode = source->journal_inode;
      journal_blocks = source->journal_blocks;
      journal_total = source->journal_total;
      new_journal = false;
    } else if (source->IsExt3()) {
      // Going from ext3 to ext2 leaves the journal behind, so its blocks no longer count as data.
      used_data_blocks -= std::min(used_data_blocks, source->journal_total);
    }
  } else {
    // 6. A fresh file system: root, lost+found and the reserved inodes.
    used_data_blocks = 2;
    dirs = 2;
    files = 0;
    useful = 0;
    last_reserved_inode = kFirstInoRev0 - 1;
    reserved_inode_blocks = 9 / inodes_per_block + 1;
    // Ten reserved inodes plus lost+found, which is inode 11.
    used_inodes = kFirstInoRev0;
  }
  // 7.
  if (new_journal) {
    journal_inode = kJournalIno - 1;
    journal_blocks = kNewJournalBlocks;
    journal_total = static_cast<uint32_t>(JournalTotal(journal_blocks, addresses_per_block));
    used_data_blocks += journal_total;
  }
  // 8.
  data_need = (used_inodes - 1) / inodes_per_block + 1;
  // The superblock sits at byte 1024, which is block 1 with 1024-byte blocks but lies inside block
  // 0 with larger ones.
  first_data_block = bytes == 1024 ? 1 : 0;
  blocks = sectors / block;
  if (blocks <= first_data_block) throw Error(msg::kFormatImpossible);
  // One bitmap block has 8 * bytes bits and so limits the size of a group.
  blocks_per_group = 8 * bytes;
  groups = (blocks - first_data_block - 1) / blocks_per_group + 1;
  // 9.
  if (!DoCalculateParameters(params, ratio)) throw Error(msg::kResizeImpossible);
  // 10. The smallest layout that holds the data.
  if (params.minimal) {
    // Whole groups' worth of free space go in one step; the loop below then removes groups singly
    // until the data no longer fits.
    const uint32_t drop = blocks_free / blocks_per_group;
    if (drop) {
      groups -= std::min(drop, groups - 1);
      blocks = std::min(blocks, groups * blocks_per_group + first_data_block);
      if (!DoCalculateParameters(params, ratio))
        RESIZER_INTERNAL("ext2fs", "fs_ext2", "DoCalculateParameters failed for new group count");
    }
    while (groups > 1) {
      const uint32_t keep_groups = groups, keep_blocks = blocks;
      --groups;
      blocks = groups * blocks_per_group + first_data_block;
      if (!DoCalculateParameters(params, ratio)) {
        groups = keep_groups;
        blocks = keep_blocks;
        // Repeated because the failed trial overwrote the table and descriptor sizes that belong
        // to the restored group count.
        if (!DoCalculateParameters(params, ratio))
          RESIZER_INTERNAL("ext2fs", "fs_ext2", "DoCalculateParameters failed after restore");
        break;
      }
    }
    blocks -= blocks_free;
    blocks_free = 0;
  } else if (new_journal && blocks >= 32768) {
    // 11. A larger journal where the volume can spare it.
    for (uint32_t size = blocks < 262144 ? 4096 : 8192; size > kNewJournalBlocks; size /= 2) {
      const uint64_t extra = JournalTotal(size, addresses_per_block) - journal_total;
      if (extra <= blocks_free) {
        blocks_free -= static_cast<uint32_t>(extra);
        used_data_blocks += static_cast<uint32_t>(extra);
        journal_blocks = size;
        journal_total += static_cast<uint32_t>(extra);
        break;
      }
    }
  }
  // 12.
  inodes_per_group = itable_blocks * inodes_per_block;
  const uint64_t count = uint64_t{inodes_per_group} * groups;
  uint64_t size = uint64_t{blocks} * block;
  if (source && !disk) size += block - 1;
  if (size > sectors + (source && !disk ? block - 1 : 0) || count < used_inodes || count > UINT32_MAX)
    RESIZER_INTERNAL("ext2fs", "fs_ext2", "ext2fs parameters are incorrectly calculated");
  inode_count = static_cast<uint32_t>(count);
  fs_size = static_cast<uint32_t>(size);
  inodes_free = inode_count - used_inodes;
  // Bitmaps are read in whole bytes (e2fsck too): a single group's size is rounded up to a
  // multiple of 8, and the bits past the end are set like any other padding.
  if (groups == 1) blocks_per_group = (std::max(blocks - first_data_block, inodes_per_group) + 7) & ~7u;
  if (params.has_label) {
    std::memset(label, 0, sizeof label);
    std::memcpy(label, params.label, kLabelBytes);
  }
  used_end = blocks;
  // A copy onto a disk is planned now, so that what it cannot finish is refused before it starts.
  if (source && disk && source->claimed.Size() == source->blocks && source->blocks) PlanRelocation(*source);
}

// Writes the empty file system planned by CalculateParameters. The free counts in the descriptors
// are lowered in memory first, because the bitmaps in step 6 are derived from them.
void Ext2fsProcessor::Format() {
  const uint32_t bytes = BlockBytes();
  // 1.
  super.assign(kSuperblockBytes, 0);
  BuildSuperblock();
  uint8_t* s = super.data();
  put_le32(s + kSCreatorOs, 0);
  put_le16(s + kSMaxMntCount, 20);
  put_le16(s + kSErrors, 1);
  put_le32(s + kSCheckInterval, 15552000);
  // Five percent of the data space is reserved.
  put_le32(s + kSRBlocksCount, static_cast<uint32_t>((uint64_t{blocks_free} + used_data_blocks) / 20));
  const uint32_t now = le32(s + kSLastCheck);
  auto group_field = [&](uint32_t g, size_t field) {
    return descriptors.data() + size_t{g} * kDescriptorBytes + field;
  };
  auto lower = [&](uint32_t g, size_t field) { put_le16(group_field(g, field), le16(group_field(g, field)) - 1); };
  // 2. Root and lost+found blocks follow group 0's inode table.
  const uint32_t root_block = first_data_block + descriptor_blocks + itable_blocks + 3;
  const uint32_t lost_found_block = root_block + 1;
  lower(0, kGFreeBlocks);
  lower(0, kGFreeBlocks);
  // 3. The journal takes the next free blocks, skipping each later group's metadata.
  journal_list.clear();
  if (journal_inode >= 0 && journal_total) {
    uint32_t next = lost_found_block + 1;
    uint32_t g = 0;
    // journal_total includes the indirect blocks, so the list does too. Taking blocks in ascending
    // order without gaps keeps each group's used blocks in one run from its start, which the block
    // bitmap below depends on.
    for (uint32_t i = 0; i < journal_total; ++i) {
      while (next >= GroupEnd(g)) {
        if (++g >= groups) RESIZER_INTERNAL("ext2fs", "fs_ext2", "not enough space for journal");
        next = DescriptorField(g, kGInodeTable) + itable_blocks;
      }
      journal_list.push_back(next++);
      lower(g, kGFreeBlocks);
    }
  }
  // 4. Reserved inodes and lost+found.
  for (uint32_t ino = 1; ino <= kLostFoundIno; ++ino) lower((ino - 1) / inodes_per_group, kGFreeInodes);
  for (uint32_t ino : {kRootIno, kLostFoundIno}) {
    uint8_t* d = group_field((ino - 1) / inodes_per_group, kGUsedDirs);
    put_le16(d, le16(d) + 1);
  }
  // 5.
  progress_total = (blocks - blocks_free) * block;
  written = 0;
  progress(0, progress_total);
  // 6. Per group: bitmaps and inode table; root and lost+found blocks in group 0.
  const uint32_t run_max = std::max(1u, kBatchBytes / bytes);
  AlignedBuffer buffer(size_t{run_max} * bytes, sector_size);
  uint8_t* b = buffer.data();
  auto put_inode = [&](uint32_t ino, uint32_t g, uint8_t* out, uint32_t out_first_block) {
    const uint32_t slot = ino - 1 - g * inodes_per_group;
    const uint32_t at_block = slot / inodes_per_block;
    // The table is written in runs, so an inode is filled in only when its block is part of the
    // run now in the buffer.
    if (at_block < out_first_block || at_block >= out_first_block + run_max) return;
    uint8_t* inode = out + size_t{at_block - out_first_block} * bytes + (slot % inodes_per_block) * kInodeBytes;
    if (ino == kRootIno || ino == kLostFoundIno) {
      put_le16(inode + kIMode, ino == kRootIno ? kRootMode : kLostFoundMode);
      put_le32(inode + kISize, bytes);
      for (size_t t : {kIAtime, kICtime, kIMtime}) put_le32(inode + t, now);
      // Root is linked by its own two dot entries and by lost+found's "..", lost+found by its name
      // in root and its own ".".
      put_le16(inode + kILinksCount, ino == kRootIno ? 3 : 2);
      put_le32(inode + kIBlocks, bytes / 512);
      put_le32(inode + kIBlock, ino == kRootIno ? root_block : lost_found_block);
    } else {
      PutJournalInode(inode, now);
    }
  };
  for (uint32_t g = 0; g < groups; ++g) {
    const uint32_t group_start = GroupStart(g);
    const uint32_t count = GroupEnd(g) - group_start;
    const uint32_t used = count - le16(group_field(g, kGFreeBlocks));
    std::memset(b, 0, bytes);
    // The first used bits stand for the allocated run, and bits from count on are padding beyond a
    // short group.
    for (uint32_t j = 0; j < 8 * bytes; ++j)
      if (j < used || j >= count) b[j / 8] |= static_cast<uint8_t>(1 << (j % 8));
    const uint32_t block_bitmap = DescriptorField(g, kGBlockBitmap);
    WriteBlocks(&block_bitmap, 1, b);
    std::memset(b, 0, bytes);
    const uint64_t first_ino = uint64_t{g} * inodes_per_group;
    // With 8 inodes per group, group 0 marks 8, group 1 marks 11 - 8 = 3 and later groups none.
    const uint32_t used_inodes_here =
        first_ino >= kLostFoundIno
            ? 0
            : std::min<uint32_t>(inodes_per_group, kLostFoundIno - static_cast<uint32_t>(first_ino));
    for (uint32_t j = 0; j < 8 * bytes; ++j)
      if (j < used_inodes_here || j >= inodes_per_group) b[j / 8] |= static_cast<uint8_t>(1 << (j % 8));
    const uint32_t inode_bitmap = DescriptorField(g, kGInodeBitmap);
    WriteBlocks(&inode_bitmap, 1, b);
    const uint32_t table = DescriptorField(g, kGInodeTable);
    for (uint32_t t = 0; t < itable_blocks; t += run_max) {
      const uint32_t run = std::min(run_max, itable_blocks - t);
      // The buffer still holds a bitmap or the previous run, which would otherwise land in the
      // table as inodes.
      std::memset(b, 0, size_t{run} * bytes);
      for (uint32_t ino : {kRootIno, kJournalIno, kLostFoundIno}) {
        if (ino == kJournalIno && journal_list.empty()) continue;
        if ((ino - 1) / inodes_per_group == g) put_inode(ino, g, b, t);
      }
      WriteSectors(uint64_t{table + t} * block, run * block, b);
    }
    if (g == 0) {
      const uint8_t type = (options & kOptionFiletype) ? kFileTypeDir : 0;
      auto entry = [&](uint8_t* e, uint32_t ino, uint16_t rec_len, const char* name) {
        const size_t len = std::strlen(name);
        put_le32(e + kDInode, ino);
        put_le16(e + kDRecLen, rec_len);
        e[kDNameLen] = static_cast<uint8_t>(len);
        e[kDFileType] = ino ? type : 0;
        std::memcpy(e + kDName, name, len);
      };
      std::memset(b, 0, 2 * size_t{bytes});
      entry(b, kRootIno, 12, ".");
      entry(b + 12, kRootIno, 12, "..");
      entry(b + 24, kLostFoundIno, 20, "lost+found");
      // An entry with inode 0 is unused; its length covers the rest of the block, since the
      // records must fill it exactly. Those before it take 12 + 12 + 20 = 44 bytes.
      entry(b + 44, 0, static_cast<uint16_t>(bytes - 44), "");
      uint8_t* lf = b + bytes;
      entry(lf, kLostFoundIno, 12, ".");
      entry(lf + 12, kRootIno, 12, "..");
      entry(lf + 24, 0, static_cast<uint16_t>(bytes - 24), "");
      // One write covers both directories because lost+found's block directly follows root's.
      WriteSectors(uint64_t{root_block} * block, 2 * block, b);
    }
    ReportProgress();
  }
  // 7.
  if (!journal_list.empty()) WriteJournal();
  boot_area.clear();
  WriteSuperblockCopies(0, true);
  // progress_total counted the blocks in use, so a write added or left out above without changing
  // that count ends here.
  if (written != progress_total) RESIZER_INTERNAL("ext2fs", "fs_ext2", "number of copied sectors differs from counted");
}

}  // namespace resizer
