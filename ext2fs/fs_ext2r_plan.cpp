// The plan of the relocating copy (see ext2_relocation.h): the classes of positions, the orders
// of the inode-table blocks and the numberings of blocks and inodes, nothing written.
#include <algorithm>
#include <cstring>

#include "ext2fs/ext2_relocation.h"
#include "library/endian.h"
#include "library/memory_budget.h"

namespace resizer {

using namespace ext2;

namespace {

// Sets bits in the 32-position word w of a map kept as little-endian words. A word with nothing to
// set returns before the range test, so callers may pass empty words past the map's end.
void OrWord(bitmap& map, uint64_t w, uint32_t bits) {
  if (!bits) return;
  if (w * 32 >= map.Size()) RELOCATION_INTERNAL("invalid position");
  uint8_t* at = map.Data() + 4 * w;
  put_le32(at, le32(at) | bits);
}

}  // namespace

// The member map is allocated at the first bit that is really added, so positions must be set
// before then, and a class without members keeps a map of size 0.
void Class::AddWord(uint64_t w, uint32_t bits) {
  if (!bits) return;
  if (members.Size() == 0) members.Resize(static_cast<uint32_t>(positions));
  OrWord(members, w, bits);
}

// Gives the index of D's inode-table block at position p, counted through all groups, or -1 when p
// is elsewhere. With 200 table blocks per group, the sixth table block of group 2 is 2 * 200 + 5 =
// 405. The result is signed, so comparing it with D.reserved_inode_blocks also rules out -1.
int64_t Ext2Relocation::DTableAt(uint64_t p) const {
  const int64_t d = DBlock(p);
  if (d < D.first_data_block) return -1;
  const uint32_t g = static_cast<uint32_t>((d - D.first_data_block) / D.blocks_per_group);
  if (g >= D.groups) return -1;
  const uint32_t table = D.DescriptorField(g, kGInodeTable);
  if (d < table || d >= int64_t{table} + D.itable_blocks) return -1;
  return int64_t{g} * D.itable_blocks + (d - table);
}

int64_t Ext2Relocation::STableAt(uint64_t p) const {
  if (p < s_offset || p - s_offset >= S.blocks || p - s_offset < S.first_data_block) return -1;
  const uint64_t s = p - s_offset;
  const uint32_t g = static_cast<uint32_t>((s - S.first_data_block) / S.blocks_per_group);
  const uint32_t table = S.DescriptorField(g, kGInodeTable);
  if (s < table || s >= uint64_t{table} + S.itable_blocks) return -1;
  return int64_t{g} * S.itable_blocks + static_cast<int64_t>(s - table);
}

// Data begins where the group's inode table ends, so superblock copies, descriptors and bitmaps
// ahead of the table are not data, and neither is a position outside D.
bool Ext2Relocation::InDData(uint64_t p) const {
  const int64_t d = DBlock(p);
  if (d < D.first_data_block) return false;
  const uint32_t g = static_cast<uint32_t>((d - D.first_data_block) / D.blocks_per_group);
  return g < D.groups && d >= int64_t{D.DescriptorField(g, kGInodeTable)} + D.itable_blocks;
}

// Counts the positions in D's data areas that hold neither a used block nor a used S inode-table
// block. With keep set it also adds them to free_data, so Plan can count first and build the map
// only when slots are needed.
uint32_t Ext2Relocation::FreeData(const bitmap& used_itab, bool keep) {
  uint64_t count = 0;
  for (uint32_t g = 0; g < D.groups; ++g) {
    const uint64_t table_end = d_offset + D.DescriptorField(g, kGInodeTable) + D.itable_blocks;
    const uint64_t end = d_offset + D.GroupEnd(g);
    // The first step may begin inside a word, later ones at word boundaries: p = 70 handles word 2
    // with its low 6 bits masked off, then moves on to 96.
    for (uint64_t p = std::max(d_offset + D.GroupStart(g), table_end); p < end; p = p / 32 * 32 + 32) {
      const uint64_t w = p / 32;
      const uint32_t mask = (~0u << (p % 32)) & Below(w * 32, end);
      const uint32_t free = ~WordOf(in_use.members, w) & ~WordOf(used_itab, w) & mask;
      count += SetBitsOf(free);
      if (keep) free_data.AddWord(w, free);
    }
  }
  if (count > UINT32_MAX) RELOCATION_INTERNAL("invalid position");
  return static_cast<uint32_t>(count);
}

// Takes a block and everything below it out of S's maps, so that the classes built later do not
// see it as used. The maps tell the kinds apart: a data block is in claimed only, an indirect
// block in map_dir only, a directory block in both. Since the bits are cleared on the way, a block
// reached twice fails the tests on the second visit.
void Ext2Relocation::ReleaseTree(uint32_t b, unsigned level, uint32_t& data, uint32_t& indirect) {
  if (b >= S.blocks) RELOCATION_INTERNAL("invalid block (case 1)");
  if (level == 0) {
    if (!S.claimed.Test(b) || S.map_dir.Test(b)) RELOCATION_INTERNAL("invalid block (case 2)");
    S.claimed.SetRange(b, b + 1u, false);
    ++data;
    return;
  }
  if (S.claimed.Test(b)) RELOCATION_INTERNAL("invalid block (case 4)");
  if (!S.map_dir.Test(b)) RELOCATION_INTERNAL("invalid block (case 5)");
  S.map_dir.SetRange(b, b + 1u, false);
  ++indirect;
  AlignedBuffer buffer(S.BlockBytes(), S.sector_size);
  S.ReadBlocks(&b, 1, buffer.data());
  std::vector<uint8_t> table(buffer.data(), buffer.data() + S.BlockBytes());
  for (uint32_t k = 0; k < S.addresses_per_block; ++k)
    if (uint32_t next = le32(table.data() + 4 * k)) ReleaseTree(next, level - 1, data, indirect);
}

// The level passed down is the number of indirect blocks above the data: 0 for a direct pointer,
// then 1, 2 and 3 for the pointers after them. The total is compared only after the walk, when the
// maps have already been changed.
void Ext2Relocation::ReleaseInodeBlocks(const uint8_t* inode, bool count_indirect, uint32_t expected) {
  uint32_t data = 0, indirect = 0;
  for (uint32_t p = 0; p < kPointers; ++p)
    if (uint32_t b = le32(inode + kIBlock + 4 * p))
      ReleaseTree(b, p < kDirectPointers ? 0 : p - kDirectPointers + 1, data, indirect);
  const uint32_t count = data + (count_indirect ? indirect : 0);
  if (count != expected) RESIZER_INTERNAL("ext2fs", "fs_ext2", "block count does not match");
}

// Works in a fixed order: blocks that will not be copied leave S's maps, D's layout is built, each
// position is classed, and from the classes come the slots and inode orders that RemapBlock and
// RemapInode use. S must come from a full check, because its maps and reserved inodes are the
// input, and they are modified here. Nothing is written to either volume.
void Ext2Relocation::Plan() {
  if (S.BlockBytes() != D.BlockBytes() || S.reserved_copy.empty() || S.claimed.Size() != S.blocks)
    throw Error(msg::kResizeImpossible);
  ipb = D.inodes_per_block;
  const uint32_t bytes = D.BlockBytes();
  // 1. Bad blocks are not copied. A bad-block list with indirect blocks cannot be released by
  // the walk the copy relies on: refuse before anything moves.
  const uint8_t* bad = S.reserved_copy.data();
  if (S.blocks_bad) {
    for (uint32_t p = kDirectPointers; p < kPointers; ++p)
      if (le32(bad + kIBlock + 4 * p)) throw Error(msg::kBadBlocks);
    ReleaseInodeBlocks(bad, false, S.blocks_bad);
  }
  // Journal: a new one for ext2 -> ext3; dropped for ext3 -> ext2.
  new_journal = (S.journal_inode < 0 && D.IsExt3()) ? D.journal_total : 0;
  // The dropped journal's blocks are neither moved nor kept, so they go from S's used count to its
  // free count. Copy later derives D's share of reserved blocks from these two counts.
  if (S.IsExt3() && !D.IsExt3() && S.journal_inode >= 0) {
    uint8_t inode[kInodeBytes];
    const uint32_t j = static_cast<uint32_t>(S.journal_inode);
    if (j < S.last_reserved_inode)
      std::memcpy(inode, S.reserved_copy.data() + size_t{j} * kInodeBytes, kInodeBytes);
    else
      S.ReadInode(j, inode);
    ReleaseInodeBlocks(inode, true, S.journal_total);
    S.used_data_blocks -= std::min(S.used_data_blocks, S.journal_total);
    S.blocks_free += S.journal_total;
    S.journal_total = S.journal_blocks = 0;
  }
  // 2. Positions. A copy over its own old place on one disk reaches CopyFrom only after the
  // operation driver has moved the source's sectors to the destination's start: the two then
  // share one place and one block grid.
  planned_s_start = S.disk == D.disk && S.Intersects(D) ? D.start : S.start;
  // Without a shared place, D's positions are put after S's, so the two never overlap. With
  // s_offset 0, an S of 1000 blocks and a D of 1500 give 2500 positions. Every used S block then
  // lies outside D's data and becomes a DU block, so all of them are copied.
  if (S.disk != D.disk || planned_s_start != D.start) d_offset = S.blocks;
  positions = std::max(s_offset + S.blocks, d_offset + D.blocks);
  if (positions > UINT32_MAX) throw Error(msg::kResizeImpossible);
  // D's layout, so that its tables and data area are known.
  D.reserved_copy.assign(size_t{D.reserved_inode_blocks} * bytes, 0);
  // BuildSuperblock has to run before the classes are made, as DTableAt, InDData and FreeData read
  // D's descriptors.
  D.super = S.super;
  D.BuildSuperblock();
  now = le32(D.super.data() + kSLastCheck);
  // S's own metadata is not copied.
  S.claimed.SetRange(0, S.first_data_block, false);
  for (uint32_t g = 0; g < S.groups; ++g) {
    const uint32_t start = S.GroupStart(g);
    if (S.HasBackup(g)) S.claimed.SetRange(start, start + S.descriptor_blocks + 1, false);
    S.claimed.SetRange(S.DescriptorField(g, kGBlockBitmap), S.DescriptorField(g, kGBlockBitmap) + 1u, false);
    S.claimed.SetRange(S.DescriptorField(g, kGInodeBitmap), S.DescriptorField(g, kGInodeBitmap) + 1u, false);
    const uint64_t table = S.DescriptorField(g, kGInodeTable);
    S.claimed.SetRange(table, table + S.itable_blocks, false);
  }
  // 3. Classes.
  for (Class* c : {&in_use, &di, &du, &free_data, &itab_in_ddata}) c->positions = positions;
  // S table blocks with used inodes are tracked apart from in_use: pass 2 moves their inodes, not
  // the blocks, but until then their places must not count as free.
  bitmap used_itab(static_cast<uint32_t>(positions));
  const uint32_t s_tables = S.groups * S.itable_blocks;
  std::vector<uint32_t> t_list, d_list, x_list;
  for (uint32_t t = S.reserved_inode_blocks; t < s_tables; ++t) {
    if (S.inode_map.CountRange(uint64_t{t} * ipb, uint64_t{t + 1} * ipb) == 0) continue;
    const uint64_t p = SPos(TablePos(S, t));
    Set(used_itab, p);
    const int64_t dt = DTableAt(p);
    // A block in t_list already lies on a table block of D and can stay. One in d_list lies in D's
    // data, and its place becomes a late slot once its inodes are read. The others, x_list, lie on
    // D's other metadata, on its reserved inode blocks or outside it.
    if (dt >= D.reserved_inode_blocks) {
      t_list.push_back(t);
    } else if (InDData(p)) {
      d_list.push_back(t);
      itab_in_ddata.Add(p);
    } else {
      x_list.push_back(t);
    }
  }
  std::vector<uint8_t> d_table_state(size_t{D.groups} * D.itable_blocks, 0);  // 1 DI, 2 used S table
  // The free data slots are counted after this walk, from its in_use and used_itab.
  auto one = [&](uint64_t p) {
    const bool used =
        p >= s_offset && p - s_offset < S.blocks && (S.claimed.Test(p - s_offset) || S.map_dir.Test(p - s_offset));
    const int64_t dt = DTableAt(p);
    if (used) {
      in_use.Add(p);
      if (dt >= D.reserved_inode_blocks) {
        di.Add(p);
        d_table_state[dt] = 1;
      } else if (!InDData(p)) {
        du.Add(p);
      } else if (S.map_dir.Test(p - s_offset)) {
        ++kept_maps;
      }
    }
    if (dt >= 0 && used_itab.Test(p)) d_table_state[dt] = 2;
  };
  // Outside D's inode tables every position of a stretch is in D's data or none is: such a
  // stretch is classed 32 positions at a time, straight from S's maps.
  auto stretch = [&](uint64_t first, uint64_t end, bool data) {
    // Words of S's maps line up with words of positions only when the offset is a multiple of 32.
    if (s_offset % 32 != 0) {
      for (uint64_t p = first; p < end; ++p) one(p);
      return;
    }
    for (uint64_t w = first / 32; w * 32 < end; ++w) {
      // For a stretch from 70 to 90, word 2 gives from = 6 and to = 26, so the mask has bits 6 to
      // 25. Since to is at least 1 here, the right shift stays below 64.
      const uint64_t from = std::max(first, w * 32) - w * 32, to = std::min(end, w * 32 + 32) - w * 32;
      const uint32_t mask = static_cast<uint32_t>((~uint64_t{0} << from) & (~uint64_t{0} >> (64 - to)));
      const uint64_t sw = w - s_offset / 32;
      const bool in_s = w >= s_offset / 32;
      const uint32_t dirs = in_s ? WordOf(S.map_dir, sw) : 0;
      const uint32_t used = (in_s ? WordOf(S.claimed, sw) : 0) | dirs;
      in_use.AddWord(w, used & mask);
      if (data)
        kept_maps += SetBitsOf(dirs & mask);
      else
        du.AddWord(w, used & mask);
    }
  };
  uint64_t at = 0;
  // Classes everything from at up to end and moves at forward, so that no position is classed
  // twice and none is left out between groups.
  auto upto = [&](uint64_t end, bool data) {
    if (end > at) stretch(at, end, data);
    at = std::max(at, end);
  };
  upto(d_offset + D.first_data_block, false);
  for (uint32_t g = 0; g < D.groups; ++g) {
    const uint64_t start = d_offset + D.GroupStart(g), end = d_offset + D.GroupEnd(g);
    const uint64_t table = d_offset + D.DescriptorField(g, kGInodeTable);
    if (start != at || table < start || table + D.itable_blocks > end) {
      // A layout this walk does not expect: every position asked by itself.
      for (uint64_t p = std::max(at, start); p < end; ++p) one(p);
      at = std::max(at, end);
      continue;
    }
    upto(table, false);
    for (uint64_t p = table; p < table + D.itable_blocks; ++p) one(p);
    at = table + D.itable_blocks;
    upto(end, true);
  }
  // Used blocks past D's last group, as in a shrink, become DU here.
  upto(positions, false);
  for (Class* c : {&di, &du, &itab_in_ddata}) c->Build();
  n_di = di.size;
  n_du = du.size;
  n_free = FreeData(used_itab, false);
  // Slots are taken only for moved blocks and a new journal: a grow without either needs no
  // map of them.
  if (uint64_t{n_di} + n_du + new_journal > 0) {
    FreeData(used_itab, true);
    free_data.Build();
    if (free_data.size != n_free) RELOCATION_INTERNAL("invalid position");
  }
  // 4. Pass 1 fills slots from the free data first; beyond them it would overwrite used
  // inode-table blocks whose inodes pass 2 has not read yet.
  if (n_free < n_di) throw Error(msg::kResizeImpossible);
  // DU blocks and the journal are written after pass 2, so they may also use the places of S table
  // blocks in D's data. With n_free = 100, n_di = 60 and n_du = 50, slots 100 to 109 are the first
  // ten members of itab_in_ddata.
  if (uint64_t{n_di} + n_du + new_journal > uint64_t{n_free} + itab_in_ddata.size) throw Error(msg::kResizeImpossible);
  // Inode-table block orders.
  int_of_s.assign(s_tables, -1);
  // Entry k of int_order is the S table block whose inodes go to the D table block in entry k of
  // d_order. Both lists start with the reserved blocks and then t_list, so with equal reserved
  // counts a t_list block is paired with its own place. After those, d_order takes the places pass
  // 1 empties and then the table blocks that hold nothing in use.
  for (uint32_t t = 0; t < S.reserved_inode_blocks; ++t) int_order.push_back(t);
  for (auto* list : {&t_list, &d_list, &x_list}) int_order.insert(int_order.end(), list->begin(), list->end());
  for (size_t k = 0; k < int_order.size(); ++k) int_of_s[int_order[k]] = static_cast<int64_t>(k);
  for (uint32_t t = 0; t < D.reserved_inode_blocks; ++t) d_order.push_back(t);
  for (uint32_t t : t_list) d_order.push_back(static_cast<uint32_t>(DTableAt(SPos(TablePos(S, t)))));
  for (uint32_t k = 0; k < n_di; ++k) d_order.push_back(static_cast<uint32_t>(DTableAt(di.Select(k))));
  for (uint32_t t = D.reserved_inode_blocks; t < d_table_state.size(); ++t)
    if (d_table_state[t] == 0) d_order.push_back(t);
  // Each D table block must appear exactly once, and a size mismatch means that the classes and
  // d_table_state disagree.
  if (d_order.size() != d_table_state.size()) RELOCATION_INTERNAL("invalid calculated inode in RemapInode");
  // Internal inode space and the fill limit.
  const uint64_t int_size = uint64_t{int_order.size()} * ipb;
  if (int_size > UINT32_MAX) throw Error(msg::kResizeImpossible);
  int_used.Resize(static_cast<uint32_t>(int_size));
  for (size_t k = 0; k < int_order.size(); ++k)
    for (uint32_t s = 0; s < ipb; ++s)
      if (S.inode_map.Test(uint64_t{int_order[k]} * ipb + s)) Set(int_used, uint64_t{k} * ipb + s);
  int_counts.Build(int_used);
  // Used internal inodes at or past D.inode_count have to move down into clear slots. The limit is
  // the first clear slot left over: with two to move and clear slots 5, 9 and 20, it is 20, so 5
  // and 9 are filled. WriteInodes and WriteGroups treat clear slots below it as taken.
  const uint64_t moved = int_counts.CountRange(D.inode_count, int_size);
  const int64_t limit = int_counts.FindNthClear(0, static_cast<uint32_t>(moved));
  fill_limit = limit < 0 ? D.inode_count : std::min<uint64_t>(limit, D.inode_count);
  // When this holds, Copy skips the rewrite of kept directory and indirect blocks. Equal table
  // orders are needed as well, because a table block with another index gives its inodes new
  // numbers, and a changed file-type feature touches every directory entry.
  numbers_stay = n_di == 0 && n_du == 0 && s_offset == d_offset && moved == 0 && !S.filetype_toggled;
  for (size_t k = 0; numbers_stay && k < int_order.size(); ++k)
    numbers_stay = k < d_order.size() && d_order[k] == int_order[k];
  // A new journal takes the slots after the moved blocks.
  if (new_journal) {
    D.journal_list.clear();
    for (uint32_t k = 0; k < new_journal; ++k) {
      const uint32_t slot = n_di + n_du + k;
      const int64_t p = slot < n_free ? free_data.Select(slot) : itab_in_ddata.Select(slot - n_free);
      if (p < 0 || DBlock(p) < 0) RELOCATION_INTERNAL("invalid block journal");
      D.journal_list.push_back(static_cast<uint32_t>(DBlock(p)));
    }
    // Slots from free_data and itab_in_ddata can interleave on the disk. Sorting puts the journal
    // in ascending order and lets the test of the last entry cover the whole list.
    std::sort(D.journal_list.begin(), D.journal_list.end());
    if (D.journal_list.back() >= D.blocks) RELOCATION_INTERNAL("invalid block journal");
    D.journal_inode = kJournalIno - 1;
  }
}

// Gives the D block number for a used S block. A moved block's slot is its rank, DI before DU,
// which is also the order in which passes 1 and 3 write: with n_di = 3 and n_free = 4, the DU
// block of rank 2 has slot 5 and goes to itab_in_ddata.Select(1). Block 0 is refused because a
// zero pointer is a hole, which callers skip.
uint32_t Ext2Relocation::RemapBlock(uint32_t s) const {
  if (s == 0 || s >= S.blocks) RELOCATION_INTERNAL("invalid block in RemapBlock");
  const uint64_t p = SPos(s);
  if (!in_use.Has(p)) RELOCATION_INTERNAL("free block in RemapBlock");
  if (!di.Has(p) && !du.Has(p)) return static_cast<uint32_t>(p - d_offset);
  const uint32_t rank = di.Has(p) ? di.Rank(p) : n_di + du.Rank(p);
  const int64_t slot = rank < n_free ? free_data.Select(rank) : itab_in_ddata.Select(rank - n_free);
  if (slot < 0 || DBlock(slot) < 0) RELOCATION_INTERNAL("invalid block after remap");
  return static_cast<uint32_t>(DBlock(slot));
}

// Inode indexes here are zero-based, one less than the number in a directory entry. Only inodes
// marked used have an internal number, since int_of_s is -1 for a table block that was not taken
// into int_order.
uint32_t Ext2Relocation::InodeSrc2Int(uint32_t i) const {
  if (i >= S.inode_count) RELOCATION_INTERNAL("invalid inode in InodeSrc2Int");
  if (!S.inode_map.Test(i)) RELOCATION_INTERNAL("free inode in InodeSrc2Int");
  const int64_t k = int_of_s[i / ipb];
  if (k < 0) RELOCATION_INTERNAL("invalid inode in InodeSrc2Int");
  return static_cast<uint32_t>(k * ipb + i % ipb);
}

uint32_t Ext2Relocation::RemapInode(uint32_t i) const {
  uint64_t n = InodeSrc2Int(i);
  if (n >= D.inode_count) {
    // The inode's rank among those past the end selects the clear slot of the same rank, and
    // WriteInodes pairs them in the same ascending order. With D.inode_count = 64, used inodes 70
    // and 75 and clear slots 5 and 9, inode 75 has rank 1 and gets slot 9. If the two pairings
    // differed, directory entries would name the wrong inodes.
    const uint32_t rank = static_cast<uint32_t>(int_counts.CountRange(D.inode_count, n));
    const int64_t slot = int_counts.FindNthClear(0, rank);
    if (slot < 0 || uint64_t(slot) >= D.inode_count) RELOCATION_INTERNAL("invalid calculated inode in RemapInode");
    n = static_cast<uint64_t>(slot);
  }
  if (n / ipb >= d_order.size()) RELOCATION_INTERNAL("invalid calculated inode in RemapInode");
  return d_order[n / ipb] * ipb + static_cast<uint32_t>(n % ipb);
}

// Called on the destination, which owns the plan; CopyFrom refuses to run without one. The plan
// keeps using source, so source must live until the copy is done.
void Ext2fsProcessor::PlanRelocation(Ext2fsProcessor& source) {
  relocation = std::make_unique<Ext2Relocation>(source, *this);
  relocation->Plan();
}

}  // namespace resizer
