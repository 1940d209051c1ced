// The relocating copy of a checked ext2/ext3 source S into the layout computed for a destination D
// (move, resize, copy elsewhere, option changes, ext2 <-> ext3). Planned first, moved second:
//   plan (in the layout calculation, nothing written):
//     1. release the bad blocks and, for ext3 -> ext2, the journal from S's bitmaps;
//     2. one numbering of positions for S and D blocks (shared when they share one place: a
//        resize in place, or a move, which the operation driver has made before the copy);
//     3. classes of positions: in use, in D's inode tables (DI), elsewhere outside D's data (DU),
//        free data slots, used S inode-table blocks; the inode-table block orders of S and D;
//     4. refuse when pass 1 would overwrite inode-table blocks that pass 2 still has to read.
//   move (CopyFrom):
//     pass 1  DI blocks leave D's inode tables for free data slots;
//     pass 2  inodes are written into D's inode tables (reserved ones kept in memory);
//     pass 3  DU blocks move to the next slots (their places are D metadata or past D's end);
//     pass 4  kept directory and indirect blocks are rewritten in place;
//     then D's reserved inodes, bitmaps, empty inode tables, journal and superblock copies.
// The order is what keeps an overlapping move safe: a slot never holds an in-use block or a used
// S inode-table block, pass 2 writes an S table block only back onto its own place, and every
// place written by the metadata steps has been emptied by passes 1-3 or read by pass 2.
#include <algorithm>
#include <cstring>

#include "ext2fs/ext2_disk.h"
#include "ext2fs/fs_ext2.h"
#include "library/endian.h"
#include "library/memory_budget.h"

namespace resizer {

using namespace ext2;

#define RELOCATION_INTERNAL(text) RESIZER_INTERNAL("ext2fs\\fs_ext2r", text)

namespace {

// A set of positions with rank and select.
struct Class {
  bitmap members;
  counted_bitmap counts;
  uint32_t size = 0;
  void Build() {
    counts.Build(members);
    size = static_cast<uint32_t>(members.CountRange(0, members.Size()));
  }
  bool Has(uint64_t p) const { return p < members.Size() && members.Test(p); }
  uint32_t Rank(uint64_t p) const { return static_cast<uint32_t>(counts.CountRange(0, p)); }
  int64_t Select(uint32_t n) const { return counts.FindNthSet(0, n); }
};

void Set(bitmap& map, uint64_t p) { map.SetRange(p, p + 1, true); }

}  // namespace

class Ext2Relocation {
 public:
  Ext2Relocation(Ext2fsProcessor& s, Ext2fsProcessor& d) : S(s), D(d) {}

  void Plan();
  void Copy();

 private:
  uint64_t SPos(uint32_t b) const { return uint64_t{b} + s_offset; }
  int64_t DBlock(uint64_t p) const { return p >= d_offset && p - d_offset < D.blocks ? int64_t(p - d_offset) : -1; }
  uint32_t TablePos(const Ext2fsProcessor& fs, uint32_t t) const {
    return fs.DescriptorField(t / fs.itable_blocks, kGInodeTable) + t % fs.itable_blocks;
  }
  // D's inode-table block index at a position, or -1.
  int64_t DTableAt(uint64_t p) const;
  int64_t STableAt(uint64_t p) const;
  bool InDData(uint64_t p) const;
  void ReleaseInodeBlocks(const uint8_t* inode, bool count_indirect, uint32_t expected);
  void ReleaseTree(uint32_t b, unsigned level, uint32_t& data, uint32_t& indirect);
  uint32_t RemapBlock(uint32_t s) const;
  uint32_t InodeSrc2Int(uint32_t i) const;
  uint32_t RemapInode(uint32_t i) const;
  struct SlotWalk {
    uint64_t next = 0;  // position up to which the ranks below are counted
    uint64_t free_rank = 0, itab_rank = 0;
  };
  bool DestBlockIsUsed(uint32_t d, SlotWalk& walk) const;
  // Kept blocks map onto their own places, so pass 4 goes through the same routine.
  void RewriteAndWrite(std::vector<uint32_t>& list);
  // Returns whether the contents changed.
  bool RewriteBlock(uint32_t s, uint8_t* b) const;
  void TransformInode(uint32_t src, uint32_t dst, uint8_t* inode);
  void WriteInodes();
  void WriteGroups();

  Ext2fsProcessor& S;
  Ext2fsProcessor& D;
  uint64_t s_offset = 0, d_offset = 0, positions = 0;
  Class in_use, di, du, free_data, itab_in_ddata;
  uint32_t n_di = 0, n_du = 0, n_free = 0, new_journal = 0;
  uint32_t kept_maps = 0;
  // Every block and every inode keeps its number (a grow in place): no directory or map block
  // changes, so pass 4 need not read them.
  bool numbers_stay = false;
  uint32_t ipb = 0;
  std::vector<uint32_t> int_order;  // S table blocks in internal order
  std::vector<int64_t> int_of_s;    // S table block -> internal block, -1 when not used
  std::vector<uint32_t> d_order;    // D table blocks in the order internal blocks fill them
  bitmap int_used;
  counted_bitmap int_counts;
  uint64_t fill_limit = 0;
  uint32_t batch = 0;
  uint32_t planned_s_start = 0;  // where the source lies when the copy starts
  uint32_t now = 0;
  std::vector<uint16_t> d_dirs;
};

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

bool Ext2Relocation::InDData(uint64_t p) const {
  const int64_t d = DBlock(p);
  if (d < D.first_data_block) return false;
  const uint32_t g = static_cast<uint32_t>((d - D.first_data_block) / D.blocks_per_group);
  return g < D.groups && d >= int64_t{D.DescriptorField(g, kGInodeTable)} + D.itable_blocks;
}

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

void Ext2Relocation::ReleaseInodeBlocks(const uint8_t* inode, bool count_indirect, uint32_t expected) {
  uint32_t data = 0, indirect = 0;
  for (uint32_t p = 0; p < kPointers; ++p)
    if (uint32_t b = le32(inode + kIBlock + 4 * p))
      ReleaseTree(b, p < kDirectPointers ? 0 : p - kDirectPointers + 1, data, indirect);
  const uint32_t count = data + (count_indirect ? indirect : 0);
  if (count != expected) RESIZER_INTERNAL("ext2fs\\fs_ext2", "block count does not match");
}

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
  if (S.disk != D.disk || planned_s_start != D.start) d_offset = S.blocks;
  positions = std::max(s_offset + S.blocks, d_offset + D.blocks);
  if (positions > UINT32_MAX) throw Error(msg::kResizeImpossible);
  // D's layout, so that its tables and data area are known.
  D.reserved_copy.assign(size_t{D.reserved_inode_blocks} * bytes, 0);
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
  for (Class* c : {&in_use, &di, &du, &free_data, &itab_in_ddata}) c->members.Resize(static_cast<uint32_t>(positions));
  bitmap used_itab(static_cast<uint32_t>(positions));
  const uint32_t s_tables = S.groups * S.itable_blocks;
  std::vector<uint32_t> t_list, d_list, x_list;
  for (uint32_t t = S.reserved_inode_blocks; t < s_tables; ++t) {
    if (S.inode_map.CountRange(uint64_t{t} * ipb, uint64_t{t + 1} * ipb) == 0) continue;
    const uint64_t p = SPos(TablePos(S, t));
    Set(used_itab, p);
    const int64_t dt = DTableAt(p);
    if (dt >= D.reserved_inode_blocks) {
      t_list.push_back(t);
    } else if (InDData(p)) {
      d_list.push_back(t);
      Set(itab_in_ddata.members, p);
    } else {
      x_list.push_back(t);
    }
  }
  std::vector<uint8_t> d_table_state(size_t{D.groups} * D.itable_blocks, 0);  // 1 DI, 2 used S table
  for (uint64_t p = 0; p < positions; ++p) {
    const bool used =
        p >= s_offset && p - s_offset < S.blocks && (S.claimed.Test(p - s_offset) || S.map_dir.Test(p - s_offset));
    const int64_t dt = DTableAt(p);
    if (used) {
      Set(in_use.members, p);
      if (dt >= D.reserved_inode_blocks) {
        Set(di.members, p);
        d_table_state[dt] = 1;
      } else if (!InDData(p)) {
        Set(du.members, p);
      } else if (S.map_dir.Test(p - s_offset)) {
        ++kept_maps;
      }
    } else if (InDData(p) && !used_itab.Test(p)) {
      Set(free_data.members, p);
    }
    if (dt >= 0 && used_itab.Test(p)) d_table_state[dt] = 2;
  }
  for (Class* c : {&in_use, &di, &du, &free_data, &itab_in_ddata}) c->Build();
  n_di = di.size;
  n_du = du.size;
  n_free = free_data.size;
  // 4. Pass 1 fills slots from the free data first; beyond them it would overwrite used
  // inode-table blocks whose inodes pass 2 has not read yet.
  if (n_free < n_di) throw Error(msg::kResizeImpossible);
  if (uint64_t{n_di} + n_du + new_journal > uint64_t{n_free} + itab_in_ddata.size) throw Error(msg::kResizeImpossible);
  // Inode-table block orders.
  int_of_s.assign(s_tables, -1);
  for (uint32_t t = 0; t < S.reserved_inode_blocks; ++t) int_order.push_back(t);
  for (auto* list : {&t_list, &d_list, &x_list}) int_order.insert(int_order.end(), list->begin(), list->end());
  for (size_t k = 0; k < int_order.size(); ++k) int_of_s[int_order[k]] = static_cast<int64_t>(k);
  for (uint32_t t = 0; t < D.reserved_inode_blocks; ++t) d_order.push_back(t);
  for (uint32_t t : t_list) d_order.push_back(static_cast<uint32_t>(DTableAt(SPos(TablePos(S, t)))));
  for (uint32_t k = 0; k < n_di; ++k) d_order.push_back(static_cast<uint32_t>(DTableAt(di.Select(k))));
  for (uint32_t t = D.reserved_inode_blocks; t < d_table_state.size(); ++t)
    if (d_table_state[t] == 0) d_order.push_back(t);
  if (d_order.size() != d_table_state.size()) RELOCATION_INTERNAL("invalid calculated inode in RemapInode");
  // Internal inode space and the fill limit.
  const uint64_t int_size = uint64_t{int_order.size()} * ipb;
  if (int_size > UINT32_MAX) throw Error(msg::kResizeImpossible);
  int_used.Resize(static_cast<uint32_t>(int_size));
  for (size_t k = 0; k < int_order.size(); ++k)
    for (uint32_t s = 0; s < ipb; ++s)
      if (S.inode_map.Test(uint64_t{int_order[k]} * ipb + s)) Set(int_used, uint64_t{k} * ipb + s);
  int_counts.Build(int_used);
  const uint64_t moved = int_counts.CountRange(D.inode_count, int_size);
  const int64_t limit = int_counts.FindNthClear(0, static_cast<uint32_t>(moved));
  fill_limit = limit < 0 ? D.inode_count : std::min<uint64_t>(limit, D.inode_count);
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
    std::sort(D.journal_list.begin(), D.journal_list.end());
    if (D.journal_list.back() >= D.blocks) RELOCATION_INTERNAL("invalid block journal");
    D.journal_inode = kJournalIno - 1;
  }
}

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
    const uint32_t rank = static_cast<uint32_t>(int_counts.CountRange(D.inode_count, n));
    const int64_t slot = int_counts.FindNthClear(0, rank);
    if (slot < 0 || uint64_t(slot) >= D.inode_count) RELOCATION_INTERNAL("invalid calculated inode in RemapInode");
    n = static_cast<uint64_t>(slot);
  }
  if (n / ipb >= d_order.size()) RELOCATION_INTERNAL("invalid calculated inode in RemapInode");
  return d_order[n / ipb] * ipb + static_cast<uint32_t>(n % ipb);
}

// Whether D data block d holds something after the copy: a kept block, or a slot that received
// a moved or journal block. Blocks are asked in ascending order, so the slot ranks are counted
// as the walk passes them instead of being looked up.
bool Ext2Relocation::DestBlockIsUsed(uint32_t d, SlotWalk& walk) const {
  const uint64_t p = uint64_t{d} + d_offset;
  if (!InDData(p) || p < walk.next) RELOCATION_INTERNAL("specified block is not dest data block");
  for (; walk.next < p; ++walk.next) {
    if (free_data.Has(walk.next)) ++walk.free_rank;
    if (itab_in_ddata.Has(walk.next)) ++walk.itab_rank;
  }
  const uint64_t taken = uint64_t{n_di} + n_du + new_journal;
  if (in_use.Has(p)) return true;
  if (free_data.Has(p)) return walk.free_rank < taken;
  if (itab_in_ddata.Has(p)) return uint64_t{n_free} + walk.itab_rank < taken;
  return false;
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
  AlignedBuffer buffer(list.size() * size_t{bytes}, S.sector_size);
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
  AlignedBuffer sorted(list.size() * size_t{bytes}, S.sector_size);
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
    std::memset(o, 0, bytes);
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
          const uint32_t where = TablePos(S, src_block);
          S.ReadBlocks(&where, 1, in.data());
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
      const uint32_t where = TablePos(D, t);
      if (!pulled && in_block == int_order[k] && SPos(TablePos(S, int_order[k])) == uint64_t{where} + d_offset &&
          std::memcmp(o, in.data(), bytes) == 0) {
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
  auto inode_used = [&](uint32_t d) {
    if (d >= D.inode_count) RELOCATION_INTERNAL("invalid inode in DestInodeIsUsed");
    const int64_t k = int_of_d[d / ipb];
    if (k < 0) return false;
    const uint64_t n = uint64_t(k) * ipb + d % ipb;
    if (n >= int_size) return false;
    return int_used.Test(n) || n < fill_limit;
  };
  uint32_t free_blocks = 0, free_inodes = 0;
  SlotWalk walk;
  // Cleared table blocks go out in runs, one request per run (a grow clears whole new tables).
  const uint32_t zero_blocks = std::max<uint32_t>(1, std::min<uint32_t>(D.itable_blocks, (1u << 20) / bytes));
  AlignedBuffer zeros(size_t{zero_blocks} * bytes, D.sector_size);
  std::memset(zeros.data(), 0, size_t{zero_blocks} * bytes);
  std::vector<uint32_t> zero_run;
  // In its own place, a run that reads clear already is not cleared again: a grow clears the new
  // groups' tables, and the space it grows into is most often clear (a fresh or sparse medium);
  // reading it back costs far less than writing it and flushing the write.
  AlignedBuffer read_back(size_t{zero_blocks} * bytes, D.sector_size);
  auto write_zeros = [&] {
    if (zero_run.empty()) return;
    const uint32_t n = static_cast<uint32_t>(zero_run.size());
    if (S.disk == D.disk) {
      D.ReadBlocks(zero_run.data(), n, read_back.data());
      if (std::memcmp(read_back.data(), zeros.data(), size_t{n} * bytes) == 0) {
        D.written += n * D.block;
        zero_run.clear();
        return;
      }
    }
    D.WriteBlocks(zero_run.data(), n, zeros.data());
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
    uint32_t group_free = 0;
    std::memset(b, 0, bytes);
    for (uint32_t j = 0; j < 8 * bytes; ++j) {
      const bool used = j >= count || start + j < data_from || DestBlockIsUsed(start + j, walk);
      if (used)
        b[j / 8] |= static_cast<uint8_t>(1 << (j % 8));
      else
        ++group_free;
    }
    write_map(D.DescriptorField(g, kGBlockBitmap), b);
    std::memset(b, 0xFF, bytes);
    uint32_t group_free_inodes = 0;
    for (uint32_t s = 0; s < D.inodes_per_group; ++s) {
      if (!inode_used(g * D.inodes_per_group + s)) {
        b[s / 8] &= static_cast<uint8_t>(~(1 << (s % 8)));
        ++group_free_inodes;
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
      if (zero_run.size() == zero_blocks) write_zeros();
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
  // Until the last superblock copy is written, the volume reads as one that needs a check.
  if (D.Intersects(S)) {
    put_le16(S.super.data() + kSState, le16(S.super.data() + kSState) & ~1u);
    S.WritePrimarySuperblock();
  }
  const uint64_t budget = std::max<uint64_t>({GetMemoryBudget() / 8, 20624, uint64_t{S.reserved_inode_blocks} * 4100});
  batch = static_cast<uint32_t>(std::max<uint64_t>(1, std::min<uint64_t>(budget / (bytes + 4), 4096)));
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
  for (int64_t s = S.map_dir.FindNthSet(0, 0, S.blocks); s >= 0; s = S.map_dir.FindNthSet(s + 1, 0, S.blocks)) {
    const uint64_t p = SPos(static_cast<uint32_t>(s));
    if (di.Has(p) || du.Has(p)) continue;
    if (numbers_stay) {
      // Its rewrite would leave it as it is (RewriteAndWrite counts such a block the same way).
      D.written += D.block;
      continue;
    }
    list.push_back(static_cast<uint32_t>(s));
    if (list.size() == batch) RewriteAndWrite(list);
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
    RESIZER_INTERNAL("ext2fs\\fs_ext2", "number of copied sectors differs from counted");
}

Ext2fsProcessor::Ext2fsProcessor() = default;
Ext2fsProcessor::~Ext2fsProcessor() = default;

void Ext2fsProcessor::PlanRelocation(Ext2fsProcessor& source) {
  relocation = std::make_unique<Ext2Relocation>(source, *this);
  relocation->Plan();
}

void Ext2fsProcessor::CopyFrom(FSProcessor* source) {
  if (!relocation || !source) throw Error(msg::kResizeImpossible);
  relocation->Copy();
}

}  // namespace resizer
