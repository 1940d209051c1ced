#pragma once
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
// The plan is in fs_ext2r_plan.cpp, the move in fs_ext2r.cpp; this is the relocation they share.
#include <cstdint>
#include <memory>
#include <vector>

#include "ext2fs/ext2_disk.h"
#include "ext2fs/fs_ext2.h"

namespace resizer {

#define RELOCATION_INTERNAL(text) RESIZER_INTERNAL("ext2fs", "fs_ext2r", text)

namespace relocation {

// A set of positions with rank and select. Its map is made on its first member: most classes of
// a grow stay empty, and clearing a map as large as the volume's block count faults in every page
// of it.
struct Class {
  bitmap members;
  counted_bitmap counts;
  uint32_t size = 0;
  uint64_t positions = 0;  // what the map covers once made
  void Add(uint64_t p) { AddWord(p / 32, 1u << (p % 32)); }
  // Positions 32 w + k for each bit k of bits.
  void AddWord(uint64_t w, uint32_t bits);
  // The size, and rank and select where there is a member to ask about.
  void Build() {
    size = static_cast<uint32_t>(members.CountRange(0, members.Size()));
    if (size) counts.Build(members);
  }
  bool Has(uint64_t p) const { return p < members.Size() && members.Test(p); }
  uint32_t Rank(uint64_t p) const { return static_cast<uint32_t>(counts.CountRange(0, p)); }
  int64_t Select(uint32_t n) const { return counts.FindNthSet(0, n); }
};

inline void Set(bitmap& map, uint64_t p) { map.SetRange(p, p + 1, true); }

// Bits [32 w, 32 w + 32) of a map, bit k of the answer for position 32 w + k; 0 past its size.
inline uint32_t WordOf(const bitmap& map, uint64_t w) {
  if (w * 32 >= map.Size()) return 0;
  const uint8_t* at = map.Data() + 4 * w;
  const uint32_t word = at[0] | at[1] << 8 | at[2] << 16 | uint32_t{at[3]} << 24;
  const uint64_t left = map.Size() - w * 32;
  return left >= 32 ? word : word & static_cast<uint32_t>((uint64_t{1} << left) - 1);
}

// Bits [p, p + 32) of a map, wherever p lies.
inline uint32_t BitsAt(const bitmap& map, uint64_t p) {
  const uint64_t w = p / 32;
  const unsigned shift = static_cast<unsigned>(p % 32);
  const uint32_t low = WordOf(map, w) >> shift;
  return shift ? low | WordOf(map, w + 1) << (32 - shift) : low;
}

// The 32 positions from p that lie below end, as a mask.
inline uint32_t Below(uint64_t p, uint64_t end) {
  return end <= p ? 0 : end - p >= 32 ? ~0u : static_cast<uint32_t>((uint64_t{1} << (end - p)) - 1);
}

// Set bits of a word, by table: a build for every x86-64 has no population-count instruction,
// and the library call it makes instead costs more than four look-ups.
inline uint32_t SetBitsOf(uint32_t v) {
  return kBitCounts[v & 0xFF] + kBitCounts[(v >> 8) & 0xFF] + kBitCounts[(v >> 16) & 0xFF] + kBitCounts[v >> 24];
}

}  // namespace relocation

using relocation::Class;
using relocation::Below;
using relocation::BitsAt;
using relocation::Set;
using relocation::SetBitsOf;
using relocation::WordOf;

class Ext2Relocation {
 public:
  Ext2Relocation(Ext2fsProcessor& s, Ext2fsProcessor& d) : S(s), D(d) {}

  void Plan();
  void Copy();

 private:
  uint64_t SPos(uint32_t b) const { return uint64_t{b} + s_offset; }
  int64_t DBlock(uint64_t p) const { return p >= d_offset && p - d_offset < D.blocks ? int64_t(p - d_offset) : -1; }
  uint32_t TablePos(const Ext2fsProcessor& fs, uint32_t t) const {
    return fs.DescriptorField(t / fs.itable_blocks, ext2::kGInodeTable) + t % fs.itable_blocks;
  }
  // D's inode-table block index at a position, or -1.
  int64_t DTableAt(uint64_t p) const;
  int64_t STableAt(uint64_t p) const;
  bool InDData(uint64_t p) const;
  // Counts the positions of D's data that hold no used block and no used S inode-table block
  // (the free data slots); keep also makes them the members of free_data.
  uint32_t FreeData(const bitmap& used_itab, bool keep);
  void ReleaseInodeBlocks(const uint8_t* inode, bool count_indirect, uint32_t expected);
  void ReleaseTree(uint32_t b, unsigned level, uint32_t& data, uint32_t& indirect);
  uint32_t RemapBlock(uint32_t s) const;
  uint32_t InodeSrc2Int(uint32_t i) const;
  uint32_t RemapInode(uint32_t i) const;
  // Whether D data blocks hold something after the copy, 32 positions from p (bit k for p + k):
  // a kept block, or a slot that received a moved or journal block. Slots are taken in
  // ascending order, so a free or table position is taken when it lies before the last taken.
  uint32_t DestUsedBits(uint64_t p) const;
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
  // The copy's buffers, made once for the whole copy at the batch's size: every page of a fresh
  // buffer costs the kernel a fault the first time a read fills it, far more than the read.
  std::unique_ptr<AlignedBuffer> copy_buffer, sorted_buffer;
  uint32_t planned_s_start = 0;  // where the source lies when the copy starts
  uint32_t now = 0;
  std::vector<uint16_t> d_dirs;
  uint64_t free_taken_end = 0, itab_taken_end = 0;  // one past the last taken slot of each kind
};

}  // namespace resizer
