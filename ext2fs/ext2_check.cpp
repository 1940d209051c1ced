// The check of an ext2/ext3 volume. Phases, in order:
//   1. group layout: every group's copy, bitmaps and inode table inside the group, none twice;
//   2. (quick check ends here after the journal inode)
//   3. inode bitmap and the used-inode ranks for the link counters;
//   4. every inode table, each inode's type, block map, directory entries and attribute block;
//   5. attribute blocks, link counts, the end of used space and the block bitmaps.
// Every block number and length read from the volume is tested before it indexes a bitmap or
// a buffer, and each block may be claimed once only, so a block map that loops is refused.
// The block maps (and, in a full check, the directories) of a few inodes are read ahead of their
// walk, level by level, sorted, a run of consecutive blocks per request; the walk itself judges
// only what it reaches, in the order it always has, so a fault gives the same answer.
#include <algorithm>
#include <cstring>

#include "ext2fs/ext2_disk.h"
#include "ext2fs/fs_ext2.h"
#include "library/endian.h"

namespace resizer {

using namespace ext2;

namespace {

constexpr uint32_t kLinkBase = 32000;
// What the walk's read-ahead holds at most; the blocks it cannot hold are read as the walk reaches them.
constexpr uint32_t kReadAheadBytes = 256 * 1024;

// Bits at to at + 7 of map (at + 8 <= its size), as a bitmap block of the volume holds them.
uint8_t Eight(const bitmap& map, uint64_t at) {
  const uint8_t* d = map.Data();
  const unsigned shift = at % 8;
  unsigned v = d[at / 8];
  if (shift) v = (v >> shift) | (unsigned{d[at / 8 + 1]} << (8 - shift));
  return static_cast<uint8_t>(v);
}

}  // namespace

class Ext2Checker {
 public:
  Ext2Checker(Ext2fsProcessor& fs, const partition_info* known)
      : fs_(fs), known_(known), bytes_(fs.BlockBytes()), units_(bytes_ / 512) {}

  void CheckGroups();
  void QuickJournal();
  void Full();

 private:
  struct Walk {
    uint32_t counted = 0;  // every block of the inode, indirect and attribute blocks included
    uint32_t data = 0;
    int64_t last_logical = -1;
    uint64_t logical = 0;
    bool directory = false;
    bool first_dir_block = true;
    bool hole = false;
    bool slow_link = false;
    uint32_t first_block = 0;
  };

  // A block reached by the walk: from the read-ahead when it holds it, else read alone.
  void ReadMapBlock(uint32_t number, uint8_t* out);
  // Reads ahead the map blocks of inodes[from] and of those after it whose first level fits in a
  // quarter of the room, then
  // level by level the blocks these name, as long as there is room; *next is the first inode not
  // covered. Reads only: a pointer the walk would refuse is left for the walk to refuse.
  void ReadAhead(const std::vector<std::pair<uint32_t, const uint8_t*>>& inodes, size_t from, size_t* next);
  bool Readable(uint32_t number) const {
    const uint64_t limit = std::min(fs_.fs_size, fs_.sectors);
    return number != 0 && number < fs_.blocks && (uint64_t{number} + 1) * fs_.block <= limit;
  }
  void ReadInodeBitmaps();
  void CheckInode(uint32_t index, const uint8_t* inode);
  void CheckBlocks(uint32_t index, const uint8_t* inode, uint16_t type, bool reserved, Walk& walk);
  void WalkTree(uint32_t number, unsigned level, Walk& walk);
  void DataBlock(uint32_t number, Walk& walk);
  // count blocks of a file from first on, as DataBlock takes them one by one; false (nothing
  // taken) when any of them is not free to take.
  bool DataRun(uint32_t first, uint32_t count, Walk& walk);
  void CheckDirectoryBlock(const uint8_t* b, Walk& walk);
  void AddReference(uint32_t inode_number);
  uint32_t Rank(uint32_t index) const { return static_cast<uint32_t>(fs_.inode_ranks.CountRange(0, index)); }
  void CheckXattrBlocks();
  void CheckLinkCounts();
  void FindEndOfUsedSpace();
  // Reads every block bitmap into marked_used; verify also tests them against the blocks
  // claimed and counts the free ones.
  void CheckBlockBitmaps(bool verify);
  void Claim(uint32_t number, Message error);

  Ext2fsProcessor& fs_;
  const partition_info* known_;
  const uint32_t bytes_;
  const uint32_t units_;  // 512-byte units of i_blocks per block
  uint32_t highest_data_ = 0;
  bool any_data_ = false;
  int64_t last_used_inode_ = -1;
  std::vector<uint8_t> scratch_[4];  // one block buffer per level of a block-map walk; 0: a directory block
  std::vector<std::pair<uint32_t, uint32_t>> ahead_;  // block read ahead -> its slot, by block
  AlignedBuffer ahead_data_{kReadAheadBytes, 4096};
  AlignedBuffer one_{bytes_, 4096};  // a block the read-ahead does not hold
};

void Ext2Checker::ReadMapBlock(uint32_t number, uint8_t* out) {
  auto at = std::lower_bound(ahead_.begin(), ahead_.end(), std::pair<uint32_t, uint32_t>{number, 0});
  if (at != ahead_.end() && at->first == number) {
    std::memcpy(out, ahead_data_.data() + size_t{at->second} * bytes_, bytes_);
    return;
  }
  fs_.ReadBlocks(&number, 1, one_.data());
  std::memcpy(out, one_.data(), bytes_);
}

void Ext2Checker::ReadAhead(const std::vector<std::pair<uint32_t, const uint8_t*>>& inodes, size_t from,
                            size_t* next) {
  struct Want {
    uint32_t number;
    unsigned level;  // of the map; 0: a directory's data block
    bool directory;
  };
  const uint32_t room = kReadAheadBytes / bytes_;
  const bool directories = !known_;
  std::vector<Want> wave, mine;
  size_t k = from;
  for (; k < inodes.size(); ++k) {
    const auto [index, inode] = inodes[k];
    mine.clear();
    const bool reserved = index < fs_.last_reserved_inode;
    // The walk goes into no other inode's map.
    if (index < fs_.inode_count && fs_.inode_map.Test(index) && (reserved || le16(inode + kILinksCount) != 0) &&
        HasBlockMap(inode, bytes_)) {
      const bool directory = (le16(inode + kIMode) & kTypeMask) == kTypeDir;
      for (uint32_t p = 0; p < kPointers; ++p) {
        const uint32_t b = le32(inode + kIBlock + 4 * p);
        const unsigned level = p < kDirectPointers ? 0 : p - kDirectPointers + 1;
        if (Readable(b) && (level > 0 || (directory && directories))) mine.push_back({b, level, directory});
      }
    }
    // A quarter for the inodes' own pointers leaves room for the levels below them.
    if (k > from && wave.size() + mine.size() > room / 4) break;
    wave.insert(wave.end(), mine.begin(), mine.end());
  }
  *next = std::max(k, from + 1);
  ahead_.clear();
  uint32_t filled = 0;
  std::vector<uint32_t> list;
  while (!wave.empty() && filled < room) {
    std::sort(wave.begin(), wave.end(), [](const Want& a, const Want& b) { return a.number < b.number; });
    std::vector<Want> fresh;
    for (const Want& w : wave) {
      if (!fresh.empty() && fresh.back().number == w.number) continue;
      auto seen = std::lower_bound(ahead_.begin(), ahead_.end(), std::pair<uint32_t, uint32_t>{w.number, 0});
      if (seen == ahead_.end() || seen->first != w.number) fresh.push_back(w);
    }
    if (fresh.size() > room - filled) fresh.resize(room - filled);
    list.clear();
    for (const Want& w : fresh) list.push_back(w.number);
    uint8_t* const into = ahead_data_.data() + size_t{filled} * bytes_;
    try {
      fs_.ReadBlocks(list.data(), static_cast<uint32_t>(list.size()), into);
    } catch (const Error& e) {
      // A block that cannot be read fails the walk where the walk reaches it, if it does.
      if (e.message() == msg::kCanceled) throw;
      break;
    }
    wave.clear();
    for (uint32_t i = 0; i < fresh.size(); ++i) {
      ahead_.emplace_back(fresh[i].number, filled + i);
      const Want& w = fresh[i];
      if (w.level == 0 || (w.level == 1 && !(w.directory && directories))) continue;
      const uint8_t* table = into + size_t{i} * bytes_;
      for (uint32_t p = 0; p < fs_.addresses_per_block; ++p) {
        const uint32_t b = le32(table + 4 * p);
        if (Readable(b)) wave.push_back({b, w.level - 1, w.directory});
      }
    }
    filled += static_cast<uint32_t>(fresh.size());
    std::sort(ahead_.begin(), ahead_.end());
  }
}

void Ext2Checker::Claim(uint32_t number, Message error) {
  if (number >= fs_.blocks || fs_.claimed.Test(number) || (fs_.map_dir.Size() && fs_.map_dir.Test(number)))
    throw Error(error);
  fs_.claimed.SetRange(number, number + 1u, true);
}

void Ext2Checker::CheckGroups() {
  fs_.ReadDescriptors();
  fs_.claimed.Resize(fs_.blocks);
  fs_.claimed.SetRange(0, fs_.first_data_block, true);
  for (uint32_t g = 0; g < fs_.groups; ++g) {
    const uint32_t start = fs_.GroupStart(g);
    const uint32_t end = fs_.GroupEnd(g);
    auto inside = [&](uint64_t b) { return b >= start && b < end; };
    if (fs_.HasBackup(g)) {
      const uint32_t copy = fs_.descriptor_blocks + 1;
      if (end - start <= copy) throw Error(msg::kGroupDescriptorCorrupted);
      fs_.claimed.SetRange(start, start + copy, true);
    }
    const uint32_t bb = fs_.DescriptorField(g, kGBlockBitmap);
    const uint32_t ib = fs_.DescriptorField(g, kGInodeBitmap);
    const uint64_t it = fs_.DescriptorField(g, kGInodeTable);
    if (!inside(bb) || !inside(ib) || !inside(it) || !inside(it + fs_.itable_blocks - 1))
      throw Error(msg::kGroupDescriptorCorrupted);
    for (uint64_t b : {uint64_t{bb}, uint64_t{ib}}) Claim(static_cast<uint32_t>(b), msg::kGroupDescriptorCorrupted);
    if (fs_.claimed.CountRange(it, it + fs_.itable_blocks) != 0) throw Error(msg::kGroupDescriptorCorrupted);
    fs_.claimed.SetRange(it, it + fs_.itable_blocks, true);
  }
}

void Ext2Checker::QuickJournal() {
  if (fs_.journal_inode < 0 || fs_.journal_inode >= fs_.inode_count) return;
  uint8_t inode[kInodeBytes];
  fs_.ReadInode(static_cast<uint32_t>(fs_.journal_inode), inode);
  if ((le16(inode + kIMode) & kTypeMask) != kTypeFile || le16(inode + kILinksCount) == 0)
    throw Error(msg::kInodeCorrupted);
  const uint64_t size = le32(inode + kISize) | uint64_t{le32(inode + kISizeHigh)} << 32;
  fs_.journal_blocks = static_cast<uint32_t>(std::min<uint64_t>((size + bytes_ - 1) / bytes_, UINT32_MAX));
  fs_.journal_total = le32(inode + kIBlocks) / units_;
}

void Ext2Checker::ReadInodeBitmaps() {
  fs_.inode_map.Resize(fs_.inode_count);
  if (!fs_.GroupBitmapsRead()) fs_.ReadGroupBitmaps();
  for (uint32_t g = 0; g < fs_.groups; ++g) {
    const uint8_t* b = fs_.group_inode_maps.data() + size_t{g} * bytes_;
    const uint64_t base = uint64_t{g} * fs_.inodes_per_group;
    for (uint32_t i = 0; i < fs_.inodes_per_group;) {
      if (i % 8 == 0 && i + 8 <= fs_.inodes_per_group && (b[i / 8] == 0 || b[i / 8] == 0xFF)) {
        if (b[i / 8]) fs_.inode_map.SetRange(base + i, base + i + 8, true);
        i += 8;
        continue;
      }
      if ((b[i / 8] >> (i % 8)) & 1) fs_.inode_map.SetRange(base + i, base + i + 1, true);
      ++i;
    }
  }
}

void Ext2Checker::Full() {
  fs_.used_data_blocks = 0;
  fs_.files = 0;
  fs_.dirs = 0;
  fs_.useful = 0;
  fs_.links_hard = fs_.links_sym = fs_.devs_blk = fs_.devs_char = fs_.sockets = fs_.fifos = 0;
  fs_.large_files = false;
  fs_.blocks_bad = 0;
  fs_.warnings = 0;
  ReadInodeBitmaps();
  fs_.map_dir.Resize(fs_.blocks);
  fs_.reserved_copy.assign(size_t{fs_.reserved_inode_blocks} * bytes_, 0);
  fs_.inode_ranks.Build(fs_.inode_map);
  fs_.file_types.Resize(static_cast<uint32_t>(fs_.inode_map.CountRange(0, fs_.inode_count)), 7);
  if (known_) {
    fs_.inodes_free = known_->inodes_free;
    fs_.blocks_free = known_->blocks_free;
    fs_.used_end = known_->safe_shrink_size / fs_.block;
  } else {
    const uint32_t used = static_cast<uint32_t>(fs_.inode_map.CountRange(0, fs_.inode_count));
    fs_.inodes_free = fs_.inode_count - used;
    fs_.link_counters.Resize(used, kLinkBase);
  }
  if (fs_.options & kOptionExtAttr) fs_.xattr_map.Resize(fs_.blocks);
  for (auto& s : scratch_) s.resize(bytes_);

  // Inode tables, group by group, in batches with one read per run of consecutive blocks.
  const uint32_t batch = std::max(1u, kBatchBytes / bytes_);
  AlignedBuffer buffer(size_t{batch} * bytes_, fs_.sector_size);
  std::vector<uint32_t> list;
  std::vector<uint32_t> first_inode;
  std::vector<std::pair<uint32_t, const uint8_t*>> inodes;
  auto flush = [&] {
    if (list.empty()) return;
    fs_.ReadBlocks(list.data(), static_cast<uint32_t>(list.size()), buffer.data());
    inodes.clear();
    for (size_t k = 0; k < list.size(); ++k)
      for (uint32_t s = 0; s < fs_.inodes_per_block; ++s)
        inodes.emplace_back(first_inode[k] + s, buffer.data() + k * bytes_ + s * kInodeBytes);
    size_t ahead_to = 0;
    for (size_t k = 0; k < list.size(); ++k) {
      const uint8_t* b = buffer.data() + k * bytes_;
      const uint32_t first = first_inode[k];
      if (first < fs_.last_reserved_inode) {
        const size_t at = size_t{first / fs_.inodes_per_block} * bytes_;
        if (at + bytes_ <= fs_.reserved_copy.size()) std::memcpy(fs_.reserved_copy.data() + at, b, bytes_);
      }
      for (uint32_t s = 0; s < fs_.inodes_per_block; ++s) {
        const size_t position = k * fs_.inodes_per_block + s;
        if (position == ahead_to) ReadAhead(inodes, position, &ahead_to);
        CheckInode(first + s, b + s * kInodeBytes);
      }
    }
    ahead_.clear();
    list.clear();
    first_inode.clear();
  };
  // Table blocks the disk knows to be zeros (holes of a sparse image: most of a young volume's
  // tables) are checked as zeros without being read. Such a block is a run of free inodes, which
  // holds nothing to check unless the bitmap calls one of them used or it holds reserved ones:
  // those are checked, in order, as any block read.
  const std::vector<uint8_t> zeros(bytes_, 0);
  auto zero_block = [&](uint32_t first) {
    flush();
    for (uint32_t s = 0; s < fs_.inodes_per_block; ++s) CheckInode(first + s, zeros.data() + s * kInodeBytes);
  };
  for (uint32_t g = 0; g < fs_.groups; ++g) {
    const uint32_t table = fs_.DescriptorField(g, kGInodeTable);
    for (uint32_t t = 0; t < fs_.itable_blocks;) {
      bool hole = false;
      const uint32_t run = fs_.BlockRun(table + t, fs_.itable_blocks - t, &hole);
      const uint32_t run_first = g * fs_.inodes_per_group + t * fs_.inodes_per_block;
      const uint64_t run_end = uint64_t{run_first} + uint64_t{run} * fs_.inodes_per_block;
      if (hole && run_first >= fs_.last_reserved_inode && fs_.inode_map.CountRange(run_first, run_end) == 0) {
        t += run;
        continue;
      }
      for (const uint32_t end = t + run; t < end; ++t) {
        const uint32_t first = g * fs_.inodes_per_group + t * fs_.inodes_per_block;
        if (known_ && first >= fs_.reserved_inode_blocks * fs_.inodes_per_block &&
            fs_.inode_map.CountRange(first, first + fs_.inodes_per_block) == 0)
          continue;
        if (hole) {
          zero_block(first);
          continue;
        }
        list.push_back(table + t);
        first_inode.push_back(first);
        if (list.size() == batch) flush();
      }
    }
  }
  flush();

  if ((fs_.options & kOptionExtAttr) && !known_) CheckXattrBlocks();
  if (known_) {
    // What a resize in place keeps of this volume, from a few blocks.
    CheckBlockBitmaps(false);
    return;
  }
  CheckLinkCounts();
  FindEndOfUsedSpace();
  CheckBlockBitmaps(true);
}

void Ext2Checker::CheckInode(uint32_t index, const uint8_t* inode) {
  if (index >= fs_.inode_count) RESIZER_INTERNAL("ext2fs", "fs_ext2", "invalid number of inode to be processed");
  const uint32_t links = le16(inode + kILinksCount);
  const uint16_t mode = le16(inode + kIMode);
  const uint16_t type = mode & kTypeMask;
  const bool reserved = index < fs_.last_reserved_inode;
  const bool in_map = fs_.inode_map.Test(index);
  if (links > kLinkBase) throw Error(msg::kInodeCorrupted);
  if (links == 0 && !reserved) {
    if (in_map) throw Error(msg::kInodeBitmapCorrupted);
    if (le32(inode + kIDtime) != 0 || mode == 0) return;
    throw Error(msg::kInodeCorrupted);
  }
  if (!in_map) throw Error(msg::kInodeBitmapCorrupted);
  last_used_inode_ = index;
  fs_.file_types.Set(Rank(index), DirEntryType(mode));
  if (!known_) {
    const uint32_t rank = Rank(index);
    const uint32_t seen = fs_.link_counters.Get(rank);
    if (links < seen) throw Error(msg::kInconsistentLinkCount);
    fs_.link_counters.Set(rank, seen - links + kLinkBase);
  }
  const bool journal = fs_.journal_inode >= 0 && index == fs_.journal_inode;
  Walk walk;
  if (index + 1 == kRootIno) {
    if (type != kTypeDir || links == 0) throw Error(msg::kInodeCorrupted);
  } else if (journal) {
    if (type != kTypeFile || links == 0 || (reserved && le32(inode + kIFileAcl) != 0))
      throw Error(msg::kInodeCorrupted);
  } else if (reserved) {
    if (index + 1 != kBootLoaderIno && mode != 0) throw Error(msg::kInodeCorrupted);
    if (le32(inode + kIBlocks) == 0) return;
    if (index + 1 == kJournalIno) throw Error(msg::kInodeCorrupted);
    const bool bad_blocks = index + 1 == kBadBlocksIno;
    if (bad_blocks && le32(inode + kIFileAcl) != 0) throw Error(msg::kInodeCorrupted);
    const uint32_t before = fs_.used_data_blocks;
    CheckBlocks(index, inode, kTypeFile, true, walk);
    if (bad_blocks) {
      fs_.blocks_bad = walk.data;
      fs_.used_data_blocks = before;
    }
    // mke2fs and e2fsck count only the bad blocks themselves in the list's i_blocks, not its
    // indirect blocks.
    if ((bad_blocks ? walk.data : walk.counted) != le32(inode + kIBlocks) / units_) throw Error(msg::kInvalidBlockList);
    return;
  }
  if (le32(inode + kIDtime) != 0 || le32(inode + kIFaddr) != 0 || inode[kIFrag] != 0 || inode[kIFsize] != 0)
    throw Error(msg::kInodeCorrupted);
  const uint32_t size = le32(inode + kISize);
  bool fast_link = false;
  switch (type) {
    case kTypeFifo:
      ++fs_.fifos;
      break;
    case kTypeChar:
      ++fs_.devs_char;
      break;
    case kTypeBlock:
      ++fs_.devs_blk;
      break;
    case kTypeSocket:
      ++fs_.sockets;
      break;
    case kTypeDir:
      if (size == 0 || size % bytes_ != 0 || le32(inode + kISizeHigh) != 0) throw Error(msg::kInodeCorrupted);
      ++fs_.dirs;
      walk.directory = true;
      break;
    case kTypeFile:
      if (!reserved) {
        ++fs_.files;
        fs_.links_hard += links - 1;
      }
      break;
    case kTypeSymlink:
      ++fs_.links_sym;
      fast_link = !HasBlockMap(inode, bytes_);
      if (size == 0) {
        fs_.warnings |= 16;
      } else if (fast_link) {
        if (size >= kFastLinkBytes || inode[kIBlock + size] != 0) fs_.warnings |= 16;
      } else {
        walk.slow_link = true;
        if (le32(inode + kIBlock) == 0 || size >= bytes_) fs_.warnings |= 16;
      }
      break;
    default:
      throw Error(msg::kInodeCorrupted);
  }
  // Device numbers and the text of a fast link live in the block pointers: there is no map.
  const bool has_map = type == kTypeDir || type == kTypeFile || (type == kTypeSymlink && !fast_link);
  CheckBlocks(index, inode, has_map ? type : 0, reserved, walk);
  if (walk.counted != le32(inode + kIBlocks) / units_) throw Error(msg::kInvalidBlockList);
  if (type == kTypeFile) {
    const uint64_t full = size | uint64_t{le32(inode + kISizeHigh)} << 32;
    // Sizes from 2 GiB on need the large-file feature, not only those with a high word.
    if (full >> 31) fs_.large_files = true;
    if (journal) {
      fs_.journal_blocks = static_cast<uint32_t>(std::min<uint64_t>((full + bytes_ - 1) / bytes_, UINT32_MAX));
      fs_.journal_total = walk.counted;
    } else {
      fs_.useful += full;
    }
  } else if (has_map) {
    if ((uint64_t{size} + bytes_ - 1) / bytes_ != uint64_t(walk.last_logical + 1)) throw Error(msg::kInvalidFileSize);
  }
  if (walk.slow_link && !known_ && walk.first_block != 0 && size < bytes_) {
    const uint32_t b = walk.first_block;
    AlignedBuffer one(bytes_, fs_.sector_size);
    fs_.ReadBlocks(&b, 1, one.data());
    if (one.data()[size] != 0) fs_.warnings |= 16;
  }
}

void Ext2Checker::CheckBlocks(uint32_t index, const uint8_t* inode, uint16_t type, bool reserved, Walk& walk) {
  const uint32_t i_blocks = le32(inode + kIBlocks);
  if (i_blocks % units_ != 0) throw Error(msg::kInodeCorrupted);
  const uint32_t xattr = le32(inode + kIFileAcl);
  if (xattr != 0) {
    if (!(fs_.options & kOptionExtAttr)) throw Error(msg::kInodeCorrupted);
    if (xattr >= fs_.blocks) throw Error(msg::kInvalidBlockList);
    ++walk.counted;
    if (!fs_.xattr_map.Test(xattr)) {
      Claim(xattr, msg::kInvalidBlockList);
      fs_.xattr_map.SetRange(xattr, xattr + 1u, true);
      ++fs_.used_data_blocks;
      highest_data_ = std::max(highest_data_, xattr);
      any_data_ = true;
    }
  }
  if (type == 0) return;
  for (uint32_t p = 0; p < kPointers; ++p)
    if (le32(inode + kIBlock + 4 * p) >= fs_.blocks) throw Error(msg::kInodeCorrupted);
  for (uint32_t p = 0; p < kDirectPointers; ++p) {
    const uint32_t b = le32(inode + kIBlock + 4 * p);
    if (b) {
      DataBlock(b, walk);
    } else {
      if (walk.directory) walk.hole = true;
      walk.logical += 1;
    }
  }
  for (unsigned level = 1; level <= 3; ++level) {
    const uint32_t b = le32(inode + kIBlock + 4 * (kDirectPointers + level - 1));
    if (b) {
      WalkTree(b, level, walk);
    } else {
      uint64_t span = 1;
      for (unsigned l = 0; l < level; ++l) span *= fs_.addresses_per_block;
      if (walk.directory) walk.hole = true;
      walk.logical += span;
    }
  }
}

void Ext2Checker::WalkTree(uint32_t number, unsigned level, Walk& walk) {
  if (number >= fs_.blocks || fs_.claimed.Test(number) || fs_.map_dir.Test(number)) throw Error(msg::kInvalidBlockList);
  // Indirect blocks are map blocks only: a map block that is also claimed is a directory block.
  fs_.map_dir.SetRange(number, number + 1u, true);
  ++walk.counted;
  ++fs_.used_data_blocks;
  highest_data_ = std::max(highest_data_, number);
  any_data_ = true;
  std::vector<uint8_t>& table = scratch_[level];
  ReadMapBlock(number, table.data());
  for (uint32_t k = 0; k < fs_.addresses_per_block; ++k) {
    const uint32_t b = le32(table.data() + 4 * k);
    if (b == 0) {
      uint64_t span = 1;
      for (unsigned l = 1; l < level; ++l) span *= fs_.addresses_per_block;
      if (walk.directory) walk.hole = true;
      walk.logical += span;
    } else if (level == 1) {
      // A file's run of consecutive blocks is taken in one step; a run that fails it goes block
      // by block, so a fault gives the answer it always has.
      uint32_t run = 1;
      if (!walk.directory)
        while (k + run < fs_.addresses_per_block && le32(table.data() + 4 * (k + run)) == uint64_t{b} + run) ++run;
      if (run > 1 && DataRun(b, run, walk)) {
        k += run - 1;
        continue;
      }
      DataBlock(b, walk);
    } else {
      WalkTree(b, level - 1, walk);
    }
  }
}

void Ext2Checker::DataBlock(uint32_t number, Walk& walk) {
  if (number >= fs_.blocks || fs_.claimed.Test(number) || fs_.map_dir.Test(number)) throw Error(msg::kInvalidBlockList);
  fs_.claimed.SetRange(number, number + 1u, true);
  ++walk.counted;
  ++walk.data;
  ++fs_.used_data_blocks;
  highest_data_ = std::max(highest_data_, number);
  any_data_ = true;
  if (walk.first_block == 0 && walk.logical == 0) walk.first_block = number;
  walk.last_logical = static_cast<int64_t>(walk.logical);
  walk.logical += 1;
  if (!walk.directory) return;
  if (walk.hole) throw Error(msg::kDirectoryCorrupted);
  fs_.map_dir.SetRange(number, number + 1u, true);
  if (known_) return;
  ReadMapBlock(number, scratch_[0].data());
  CheckDirectoryBlock(scratch_[0].data(), walk);
}

bool Ext2Checker::DataRun(uint32_t first, uint32_t count, Walk& walk) {
  const uint64_t end = uint64_t{first} + count;
  if (end > fs_.blocks || fs_.claimed.CountRange(first, end) != 0 || fs_.map_dir.CountRange(first, end) != 0)
    return false;
  fs_.claimed.SetRange(first, end, true);
  walk.counted += count;
  walk.data += count;
  fs_.used_data_blocks += count;
  highest_data_ = std::max(highest_data_, static_cast<uint32_t>(end - 1));
  any_data_ = true;
  if (walk.first_block == 0 && walk.logical == 0) walk.first_block = first;
  walk.last_logical = static_cast<int64_t>(walk.logical + count - 1);
  walk.logical += count;
  return true;
}

void Ext2Checker::CheckDirectoryBlock(const uint8_t* b, Walk& walk) {
  uint32_t at = 0;
  int entry = 0;
  while (at < bytes_) {
    if (bytes_ - at < kDirEntryHead) throw Error(msg::kDirectoryCorrupted);
    const uint8_t* e = b + at;
    const uint32_t rec_len = le16(e + kDRecLen);
    const uint32_t name_len = e[kDNameLen];
    if (rec_len < kDirEntryHead || rec_len % 4 != 0 || rec_len > bytes_ - at || rec_len < name_len + kDirEntryHead)
      throw Error(msg::kDirectoryCorrupted);
    const uint32_t ino = le32(e + kDInode);
    if (ino > fs_.inode_count) throw Error(msg::kDirectoryCorrupted);
    const char* name = reinterpret_cast<const char*>(e + kDName);
    if (walk.first_dir_block && entry < 2) {
      const uint32_t dots = entry + 1;
      if (ino == 0 || name_len != dots || name[0] != '.' || (dots == 2 && name[1] != '.'))
        throw Error(msg::kDirectoryCorrupted);
    }
    if (ino != 0) {
      if (name_len == 0 || !fs_.inode_map.Test(ino - 1) || std::memchr(name, '/', name_len) ||
          std::memchr(name, 0, name_len))
        throw Error(msg::kDirectoryCorrupted);
      AddReference(ino);
    }
    at += rec_len;
    ++entry;
  }
  if (walk.first_dir_block && entry < 2) throw Error(msg::kDirectoryCorrupted);
  walk.first_dir_block = false;
}

void Ext2Checker::AddReference(uint32_t inode_number) {
  const uint32_t rank = Rank(inode_number - 1);
  const uint32_t seen = fs_.link_counters.Get(rank);
  if (seen >= kLinkBase) throw Error(msg::kInconsistentLinkCount);
  fs_.link_counters.Set(rank, seen + 1);
}

void Ext2Checker::CheckXattrBlocks() {
  AlignedBuffer buffer(bytes_, fs_.sector_size);
  for (int64_t b = fs_.xattr_map.FindNthSet(0, 0, fs_.blocks); b >= 0;
       b = fs_.xattr_map.FindNthSet(b + 1, 0, fs_.blocks)) {
    const uint32_t where = static_cast<uint32_t>(b);
    fs_.ReadBlocks(&where, 1, buffer.data());
    const uint8_t* x = buffer.data();
    if (le32(x + kXMagic) != kXattrMagic || le32(x + kXBlocks) != 1) throw Error(msg::kAttributeListCorrupted);
    // Every byte of the block belongs to at most one of: header, entries, values, end word.
    std::vector<uint8_t> taken(bytes_, 0);
    auto take = [&](uint64_t from, uint64_t count) {
      if (from > bytes_ || count > bytes_ - from) throw Error(msg::kAttributeListCorrupted);
      for (uint64_t i = from; i < from + count; ++i) {
        if (taken[i]) throw Error(msg::kAttributeListCorrupted);
        taken[i] = 1;
      }
    };
    take(0, kXHeaderBytes);
    uint32_t at = kXHeaderBytes;
    while (true) {
      if (at > bytes_ - 4) throw Error(msg::kAttributeListCorrupted);
      if (le32(x + at) == 0) break;
      if (at + kXeHeadBytes > bytes_) throw Error(msg::kAttributeListCorrupted);
      const uint8_t* e = x + at;
      const uint32_t name_len = e[kXeNameLen];
      if (e[kXeNameIndex] == 0 || le32(e + kXeValueBlock) != 0) throw Error(msg::kAttributeListCorrupted);
      const uint32_t entry_bytes = (kXeHeadBytes + name_len + 3) & ~3u;
      take(at, entry_bytes);
      take(le16(e + kXeValueOffs), le32(e + kXeValueSize));
      at += entry_bytes;
    }
    take(at, 4);
  }
}

void Ext2Checker::CheckLinkCounts() {
  auto check = [&](uint32_t index) {
    if (index < fs_.inode_count && fs_.inode_map.Test(index) && fs_.link_counters.Get(Rank(index)) != kLinkBase)
      throw Error(msg::kInconsistentLinkCount);
  };
  check(kRootIno - 1);
  for (int64_t i = fs_.inode_map.FindNthSet(fs_.last_reserved_inode, 0, fs_.inode_count); i >= 0;
       i = fs_.inode_map.FindNthSet(i + 1, 0, fs_.inode_count))
    check(static_cast<uint32_t>(i));
}

void Ext2Checker::FindEndOfUsedSpace() {
  const uint32_t per_block = fs_.inodes_per_block;
  uint64_t k = std::max<int64_t>(last_used_inode_, int64_t{fs_.last_reserved_inode} - 1) / per_block;
  uint32_t group = static_cast<uint32_t>(k / fs_.itable_blocks);
  if (any_data_) group = std::max(group, (highest_data_ - fs_.first_data_block) / fs_.blocks_per_group);
  group = std::min(group, fs_.groups - 1);
  uint64_t end = any_data_ ? uint64_t{highest_data_} + 1 : 0;
  end = std::max<uint64_t>(
      end,
      uint64_t{std::max(fs_.DescriptorField(group, kGBlockBitmap), fs_.DescriptorField(group, kGInodeBitmap))} + 1);
  if (group == 0) {
    end = std::max(end, std::max<uint64_t>(uint64_t{fs_.DescriptorField(0, kGInodeTable)} + k + 1,
                                           (k + 1) * per_block + fs_.first_data_block));
  } else {
    end = std::max<uint64_t>(end, uint64_t{fs_.DescriptorField(group, kGInodeTable)} + fs_.itable_blocks);
  }
  fs_.used_end = static_cast<uint32_t>(std::min<uint64_t>(end, fs_.blocks));
}

void Ext2Checker::CheckBlockBitmaps(bool verify) {
  uint32_t free_blocks = 0;
  fs_.marked_used.Resize(fs_.blocks);
  fs_.marked_used.SetRange(0, fs_.first_data_block, true);
  if (!fs_.GroupBitmapsRead()) fs_.ReadGroupBitmaps();
  for (uint32_t g = 0; g < fs_.groups; ++g) {
    const uint8_t* b = fs_.group_block_maps.data() + size_t{g} * bytes_;
    const uint32_t start = fs_.GroupStart(g);
    const uint32_t count = fs_.GroupEnd(g) - start;
    for (uint32_t j = 0; j < fs_.blocks_per_group; ++j) {
      // Eight blocks at a time inside the group, with the answer the bit-by-bit test gives.
      if (j % 8 == 0 && j + 8 <= count) {
        const uint32_t n = start + j;
        const uint8_t set = b[j / 8];
        if (n % 8 == 0) {
          fs_.marked_used.Data()[n / 8] |= set;
        } else {
          for (uint32_t i = 0; i < 8; ++i)
            if ((set >> i) & 1) fs_.marked_used.SetRange(n + i, n + i + 1, true);
        }
        if (verify) {
          const uint8_t walked = Eight(fs_.claimed, n) | Eight(fs_.map_dir, n);
          if (walked & ~set) throw Error(msg::kBlockBitmapCorrupted);
          free_blocks += 8u - kBitCounts[walked];
          if (set & ~walked) fs_.warnings |= 8;
        }
        j += 7;
        continue;
      }
      const bool set = (b[j / 8] >> (j % 8)) & 1;
      if (j >= count) {
        if (!set && verify) throw Error(msg::kBlockBitmapCorrupted);
        continue;
      }
      const uint32_t n = start + j;
      if (set) fs_.marked_used.SetRange(n, n + 1u, true);
      if (!verify) continue;
      if (fs_.claimed.Test(n) || fs_.map_dir.Test(n)) {
        if (!set) throw Error(msg::kBlockBitmapCorrupted);
      } else {
        ++free_blocks;
        if (set) fs_.warnings |= 8;
      }
    }
  }
  if (verify) fs_.blocks_free = free_blocks;
}

void Ext2fsProcessor::Check(bool quick, bool, const partition_info* known) {
  marked_used.Resize(0);
  RefuseUnfinishedJournal();
  Ext2Checker checker(*this, known);
  checker.CheckGroups();
  if (quick) {
    checker.QuickJournal();
    return;
  }
  checker.Full();
  // What the bitmaps said now lives in the check's own bitmaps.
  std::vector<uint8_t>().swap(group_block_maps);
  std::vector<uint8_t>().swap(group_inode_maps);
  std::vector<uint8_t>().swap(maps_descriptors);
}

sectors_in_use Ext2fsProcessor::SectorsInUse() const {
  sectors_in_use use;
  // Only a check in full reads the block bitmaps (and has found every block a file, directory or
  // map names set in them); a block marked used that nothing names is kept all the same.
  if (marked_used.Size() != blocks) return use;
  use.known = true;
  use.first = start;
  use.block = block;
  use.used.Resize(blocks);
  std::memcpy(use.used.Data(), marked_used.Data(), marked_used.StorageBytes());
  return use;
}

}  // namespace resizer
