// ReiserFS 3.5 and 3.6 read: the superblock opened, the journal's state, the balanced tree walked
// against the block bitmap, the backup of the used blocks, the partition information.
#include "reiserfs/fs_reis.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "generic/driver/iface.h"
#include "library/endian.h"
#include "library/memory_budget.h"
#include "reiserfs/reis_disk.h"

namespace resizer {
using namespace reis;

namespace {

// The tree walk's read buffer: small enough to stay in the cache and out of mmap's range. Each
// page of it is faulted in once, and a fault costs more than several reads of cached blocks, so
// four blocks at a time. Blocks are at least 4 KiB.
constexpr uint32_t kCheckSliceBytes = 16 * 1024;
constexpr uint32_t kMaxSliceBlocks = kCheckSliceBytes / 4096;

class CorruptNodeError : public Error {
 public:
  CorruptNodeError() : Error(msg::kNodeCorrupted) {}
};

}  // namespace

ReiserFSProcessor::ReiserFSProcessor() = default;
ReiserFSProcessor::~ReiserFSProcessor() = default;

FSProcessor* NewReiserFSProcessor() { return new ReiserFSProcessor; }

void ReiserFSProcessor::Open() {
  const uint64_t bytes = uint64_t{sectors} * sector_size;
  if (sector_size == 0 || kSuperblockAt % sector_size != 0 || bytes < kSuperblockAt + kSuperblockBytes) {
    OldLocationTest:
    if (sector_size != 0 && kOldSuperblockAt % sector_size == 0 && bytes >= kOldSuperblockAt + kSuperblockBytes) {
      const uint32_t count = (kSuperblockBytes + sector_size - 1) / sector_size;
      AlignedBuffer old(size_t{count} * sector_size, sector_size);
      ReadSectors(kOldSuperblockAt / sector_size, count, old.data());
      if (std::memcmp(old.data() + sb::kMagic, kMagic35, 8) == 0 || std::memcmp(old.data() + 20, kMagic35, 8) == 0)
        throw ErrorInSuperblock(msg::kUnsupportedVersion);
    }
    throw InvalidFileSystem();
  }
  const uint32_t count = (kSuperblockBytes + sector_size - 1) / sector_size;
  AlignedBuffer buffer(size_t{count} * sector_size, sector_size);
  ReadSectors(kSuperblockAt / sector_size, count, buffer.data());
  const uint8_t* p = buffer.data();
  const uint16_t version = le16(p + sb::kVersion);
  bool is35 = false;
  if (std::memcmp(p + sb::kMagic, kMagic35, 8) == 0) {
    if (version != 0) throw InvalidFileSystem();
    is35 = true;
  } else if (std::memcmp(p + sb::kMagic, kMagicJr, 9) == 0) {
    throw ErrorInSuperblock(msg::kUnsupportedVersion);
  } else if (std::memcmp(p + sb::kMagic, kMagic36, 9) == 0) {
    if (version != 0 && version != 2) throw ErrorInSuperblock(msg::kUnsupportedVersion);
  } else {
    goto OldLocationTest;
  }

  const uint32_t bs = le16(p + sb::kBlockSize);
  if (bs % sector_size != 0 || bs < 4096 || kSuperblockAt % bs != 0) throw InvalidFileSystem();
  const uint32_t sb_block = kSuperblockAt / bs;
  const uint32_t jfirst = le32(p + sb::kJournalFirst);
  if (jfirst != sb_block + 2) throw InvalidFileSystem();
  const uint32_t oid_max = le16(p + sb::kOidMax), oid_cur = le16(p + sb::kOidCur);
  if (oid_max > (bs - (is35 ? 76 : kSuperblockBytes)) / 4 || oid_cur > oid_max) throw InvalidFileSystem();
  const uint32_t count_blocks = le32(p + sb::kBlockCount), jsize = le32(p + sb::kJournalSize);
  if (count_blocks <= jfirst || jsize >= count_blocks - jfirst) throw InvalidFileSystem();
  const uint64_t per_bitmap = 8ull * bs;
  const uint32_t bitmaps = static_cast<uint32_t>((count_blocks - 1) / per_bitmap + 1);
  if (le16(p + sb::kBitmapCount) != bitmaps) throw InvalidFileSystem();
  const uint64_t ds = uint64_t{jfirst} + jsize + 1;
  if (ds > per_bitmap) throw InvalidFileSystem();
  const uint32_t root_block = le32(p + sb::kRootBlock);
  if (root_block < ds || root_block >= count_blocks || root_block % per_bitmap == 0) throw InvalidFileSystem();
  const uint32_t free_blocks = le32(p + sb::kFreeBlocks);
  if (free_blocks >= count_blocks - bitmaps) throw InvalidFileSystem();

  const uint32_t spb = bs / sector_size;
  if (count_blocks > sectors / spb) throw ErrorInSuperblock(msg::kInvalidPartitionSize);
  block = spb;
  blocks = count_blocks;
  fs_size = count_blocks * spb;
  blocks_free = free_blocks;
  root = root_block;
  journal_size = jsize;
  data_start = static_cast<uint32_t>(ds);
  super_block = sb_block;
  format35_ = is35;
  std::memset(label, 0, sizeof label);
  std::memset(serial, 0, sizeof serial);
  if (!is35) {
    std::memcpy(label, p + sb::kLabel, 16);
    std::memcpy(serial, p + sb::kUuid, 16);
  }
  checked_ = false;
}

void ReiserFSProcessor::Check(bool quick, bool fix, const partition_info* known) {
  if (quick) return;
  if (known && known->fs == FS_REISERFS && known->check) {
    blocks_free = known->blocks_free;
    files = known->files;
    dirs = known->dirs;
    useful = known->useful;
    links_hard = known->links_hard;
    links_sym = known->links_sym;
    devs_blk = known->devs_blk;
    devs_char = known->devs_char;
    sockets = known->sockets;
    fifos = known->fifos;
    end_of_used = block ? known->safe_shrink_size / block : 0;
    return;
  }
  CheckFully();
}

void ReiserFSProcessor::CheckFully() {
  // One buffer serves the journal test, the bitmap blocks and the walk: every page of a fresh
  // buffer costs a fault, more than the reads of a small volume's whole tree.
  AlignedBuffer scratch(size_t{BlockBytes()} * CheckSliceBlocks(), sector_size);
  JournalTest(scratch.data());
  FullCheck(scratch.data());
}

uint32_t ReiserFSProcessor::CheckSliceBlocks() const {
  return std::clamp(kCheckSliceBytes / BlockBytes(), 1u, kMaxSliceBlocks);
}

void ReiserFSProcessor::JournalTest(uint8_t* buffer) {
  const uint32_t bs = BlockBytes();
  const uint32_t header = super_block + 2 + journal_size;
  ReadBlocks(&header, 1, buffer);
  const uint32_t last_flushed = le32(buffer), offset = le32(buffer + 4);
  if (offset >= journal_size || last_flushed == 0) return;
  const uint32_t at = super_block + 2 + offset;
  ReadBlocks(&at, 1, buffer);
  if (le32(buffer + 4) != 0 && std::memcmp(buffer + bs - 12, kDescriptorMagic, 8) == 0)
    throw Error(msg::kUnfinishedTransactions);
}

void ReiserFSProcessor::FullCheck(uint8_t* scratch) {
  const uint32_t bs = BlockBytes();
  const uint64_t per_bitmap = 8ull * bs;
  checked_ = false;
  used_.Resize(blocks);
  files = dirs = 0;
  useful = 0;
  links_hard = links_sym = devs_blk = devs_char = sockets = fifos = 0;
  uint64_t used = 0;
  uint8_t* map = scratch;
  // A bitmap block covers a whole number of bytes of used_: its marks are taken as they stand,
  // then the system blocks among them are checked and left out.
  for (uint64_t first = 0; first < blocks; first += per_bitmap) {
    const uint32_t at = first == 0 ? super_block + 1 : static_cast<uint32_t>(first);
    ReadBlocks(&at, 1, map);
    const uint64_t end = std::min<uint64_t>(blocks, first + per_bitmap);
    const uint64_t count = end - first;
    std::memcpy(used_.Data() + first / 8, map, static_cast<size_t>((count + 7) / 8));
    // Marks past the end (the last bitmap block marks them all) are no blocks.
    if (count % 8) used_.Data()[(first + count) / 8] &= static_cast<uint8_t>((1u << (count % 8)) - 1);
    used += CountBits(map, 0, count);
    auto system = [&](uint64_t from, uint64_t to) {
      if (from >= to) return;
      if (used_.CountRange(from, to) != to - from) throw Error(msg::kBlockBitmapCorrupted);
      used_.SetRange(from, to, false);
    };
    system(first, std::min<uint64_t>(end, data_start));
    if (at >= data_start) system(at, uint64_t{at} + 1);
  }
  blocks_free = static_cast<uint32_t>(blocks - used);
  if (!used_.Test(root)) throw Error(msg::kBlockBitmapCorrupted);
  used_count_.Build(used_);
  const uint32_t n = static_cast<uint32_t>(used_count_.CountRange(0, blocks));
  end_of_used = static_cast<uint32_t>(used_count_.FindNthSet(0, n - 1) + 1);

  holders_.Resize(n);
  visited_.Resize(n);
  holders_.SetRange(Rank(root), Rank(root) + 1, true);
  pending_.assign(1, {root, Rank(root)});
  // The batch is the memory budget's, which is never below its floor: pending nodes that the
  // floor's batch takes whole need no look at the free memory, which costs more than the walk of
  // a small tree.
  const uint64_t floor_batch = kMemoryBudgetFloor / (bs + 4);
  uint64_t batch = 0;
  // A batch's nodes pass through the scratch buffer, a slice at a time, each node checked as soon
  // as it is read: faulting in a fresh buffer the size of a batch (megabytes for a full tree)
  // cost more than reading every node.
  const uint32_t slice = CheckSliceBlocks();
  std::vector<PendingNode> taken;
  while (!pending_.empty()) {
    // The lowest nodes met so far go first, as many as a batch holds, so that reads go up the disk.
    std::sort(pending_.begin(), pending_.end(),
              [](const PendingNode& a, const PendingNode& b) { return a.block < b.block; });
    size_t take = pending_.size();
    if (take > floor_batch) {
      if (batch == 0) batch = std::max<uint64_t>(1, GetMemoryBudget() / (bs + 4));
      take = static_cast<size_t>(std::min<uint64_t>(batch, take));
    }
    if (take == pending_.size()) {
      // Taken whole, the lists trade places: the nodes met next go into storage already in use.
      taken.clear();
      taken.swap(pending_);
    } else {
      taken.assign(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(take));
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(take));
    }
    for (const PendingNode& p : taken) visited_.SetRange(p.rank, p.rank + 1, true);
    for (size_t first = 0; first < taken.size(); first += slice) {
      const uint32_t count = static_cast<uint32_t>(std::min<size_t>(slice, taken.size() - first));
      uint32_t at[kMaxSliceBlocks];
      for (uint32_t i = 0; i < count; ++i) at[i] = taken[first + i].block;
      ReadBlocks(at, count, scratch);
      for (uint32_t i = 0; i < count; ++i)
        if (!ProcessNode(scratch + size_t{bs} * i, NodeMode::kValidate, nullptr))
          holders_.SetRange(taken[first + i].rank, taken[first + i].rank + 1, false);
    }
  }
  const int64_t unvisited = visited_.FindNthClear(0, 0, n);
  if (unvisited >= 0) {
    if (holders_.Test(static_cast<uint64_t>(unvisited))) RESIZER_INTERNAL("reiserfs", "fs_reis", "not all blocks are processed");
    throw Error(msg::kBlockBitmapCorrupted);
  }
  visited_.Resize(0);
  pending_ = {};
  checked_ = true;
}

// A child or data pointer met in validate mode: inside the data area, used, and met only once.
void ReiserFSProcessor::MarkChild(uint32_t child, bool as_node) {
  if (child < data_start || child >= blocks) throw CorruptNodeError();
  if (!used_.Test(child)) throw Error(msg::kBlockBitmapCorrupted);
  const uint32_t r = Rank(child);
  if (holders_.Test(r) || visited_.Test(r)) throw CorruptNodeError();
  if (as_node) {
    holders_.SetRange(r, r + 1, true);
    pending_.push_back({child, r});
  } else {
    visited_.SetRange(r, r + 1, true);
  }
}

// An indirect item's pointers in validate mode, a run of consecutive blocks at a time (a file's
// data mostly lies in runs): a run inside the data area, all used and none met before, is marked
// in one step; any other run goes pointer by pointer, which meets its fault where a walk one
// pointer at a time would.
void ReiserFSProcessor::MarkData(const uint8_t* pointers, uint32_t length) {
  for (uint32_t k = 0; k + 4 <= length;) {
    const uint32_t first = le32(pointers + k);
    if (first == 0) {
      k += 4;
      continue;
    }
    uint32_t n = 1;
    while (k + 4 * (n + 1) <= length && le32(pointers + k + 4 * n) == uint64_t{first} + n) ++n;
    const uint64_t end = uint64_t{first} + n;
    bool fresh = first >= data_start && end <= blocks && used_count_.CountRange(first, end) == n;
    const uint32_t r = fresh ? Rank(first) : 0;
    fresh = fresh && holders_.CountRange(r, uint64_t{r} + n) == 0 && visited_.CountRange(r, uint64_t{r} + n) == 0;
    if (fresh) {
      visited_.SetRange(r, uint64_t{r} + n, true);
    } else {
      for (uint32_t i = 0; i < n; ++i) MarkChild(first + i, false);
    }
    k += 4 * n;
  }
}

bool ReiserFSProcessor::ProcessNode(uint8_t* n, NodeMode mode, const ReiserFSProcessor* target) {
  const uint32_t bs = BlockBytes();
  const bool validate = mode == NodeMode::kValidate;
  auto corrupt = [validate]() {
    if (validate) throw CorruptNodeError();
    RESIZER_INTERNAL("reiserfs", "fs_reis", "node became corrupted");
  };
  const uint16_t level = le16(n + node::kLevel);
  const uint32_t count = le16(n + node::kCount);
  bool holds = false;
  if (level == 1) {
    if (count > (bs - node::kHead) / node::kItemHead) corrupt();
    uint32_t previous = bs;
    const uint32_t heads_end = node::kHead + node::kItemHead * count;
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* ih = n + node::kHead + node::kItemHead * i;
      const uint32_t length = le16(ih + node::kLength), location = le16(ih + node::kLocation);
      if (length == 0) continue;
      if (location < heads_end || location >= previous || location + length > previous) corrupt();
      previous = location;
      const bool v35 = le16(ih + node::kVersion) == 0;
      const uint32_t last = le32(ih + 12);
      const bool indirect = v35 ? last == kUniqIndirect : last >> 28 == kTypeIndirect;
      const bool stat = v35 ? last == kUniqStat : last >> 28 == kTypeStat;
      uint8_t* item = n + location;
      if (indirect) {
        holds = true;
        if (validate) {
          MarkData(item, length);
        } else {
          for (uint32_t k = 0; k + 4 <= length; k += 4)
            if (const uint32_t ptr = le32(item + k)) put_le32(item + k, target->RemapBlock(ptr));
        }
      } else if (stat && validate) {
        if (length < (v35 ? kStatBytes35 : kStatBytes36)) corrupt();
        const uint32_t kind = le16(item) & 0170000;
        const uint32_t links = v35 ? le16(item + 2) : le32(item + 4);
        switch (kind) {
          case 0040000: ++dirs; break;
          case 0010000: ++fifos; break;
          case 0020000: ++devs_char; break;
          case 0060000: ++devs_blk; break;
          case 0120000: ++links_sym; break;
          case 0140000: ++sockets; break;
          case 0100000:
            ++files;
            if (links > 1) links_hard += links - 1;
            useful += v35 ? le32(item + 8) : le64(item + 8);
            break;
          default: break;
        }
      }
    }
  } else if (level >= 2 && level <= 5) {
    if (count > (bs - 32) / 24) corrupt();
    uint8_t* children = n + node::kHead + node::kKey * count;
    for (uint32_t i = 0; i <= count; ++i) {
      uint8_t* child = children + node::kChild * i;
      if (validate) MarkChild(le32(child), true);
      else put_le32(child, target->RemapBlock(le32(child)));
    }
    holds = true;
  } else {
    corrupt();
  }
  return holds;
}

void ReiserFSProcessor::Backup(FSProcessor* target, backup_reader* reader) {
  const uint32_t bs = BlockBytes();
  const uint64_t per_bitmap = 8ull * bs;
  target->progress_total = (blocks - blocks_free) * block;
  target->progress(0, target->progress_total);
  const uint32_t batch = std::max<uint32_t>(4u * 1024 * 1024 / (bs + 4), 2);
  AlignedBuffer buffer(size_t{bs} * batch, sector_size);
  AlignedBuffer map(bs, sector_size);
  std::vector<uint32_t> list;
  auto flush = [&]() {
    if (list.empty()) return;
    CopyBlocksForBackup(target, reader, list.data(), static_cast<uint32_t>(list.size()), buffer.data());
    list.clear();
  };
  auto add = [&](uint32_t b) {
    list.push_back(b);
    if (list.size() == batch) flush();
  };
  for (uint32_t b = 0; b <= super_block + 1; ++b) add(b);
  for (uint64_t first = 0; first < blocks; first += per_bitmap) {
    const uint32_t at = first == 0 ? super_block + 1 : static_cast<uint32_t>(first);
    ReadBlocks(&at, 1, map.data());
    if (first != 0) add(at);
    const uint64_t end = std::min<uint64_t>(blocks, first + per_bitmap);
    for (uint64_t b = first == 0 ? super_block + 2 : first + 1; b < end; ++b)
      if ((map.data()[(b - first) / 8] >> ((b - first) % 8)) & 1) add(static_cast<uint32_t>(b));
  }
  flush();
}

void ReiserFSProcessor::GetInfo(partition_info& info) {
  FSProcessor::GetInfo(info);
  info.links_hard = links_hard;
  info.links_sym = links_sym;
  info.devs_blk = devs_blk;
  info.devs_char = devs_char;
  info.sockets = sockets;
  info.fifos = fifos;
  info.journal = journal_size;
  info.safe_shrink_size = end_of_used * block;
  info.options = format35_ ? 32 : 0;
}

void ReiserFSProcessor::SetInfo(const partition_info& info) {
  FSProcessor::SetInfo(info);
  links_hard = info.links_hard;
  links_sym = info.links_sym;
  devs_blk = info.devs_blk;
  devs_char = info.devs_char;
  sockets = info.sockets;
  fifos = info.fifos;
  journal_size = info.journal;
  end_of_used = block ? info.safe_shrink_size / block : 0;
  super_block = kSuperblockAt / BlockBytes();
  data_start = super_block + 2 + journal_size + 1;
  format35_ = (info.options & 32) != 0;
}

sectors_in_use ReiserFSProcessor::SectorsInUse() const {
  sectors_in_use use;
  // Only a full check walks every bitmap block; it holds the data blocks marked used, and the
  // blocks before the data (superblock, first bitmap, journal) and the other bitmap blocks are
  // the volume's own.
  if (!checked_ || used_.Size() != blocks || data_start > blocks) return use;
  use.known = true;
  use.first = start;
  use.block = block;
  use.used.Resize(blocks);
  std::memcpy(use.used.Data(), used_.Data(), used_.StorageBytes());
  use.used.SetRange(0, data_start, true);
  const uint64_t per_bitmap = 8ull * BlockBytes();
  for (uint64_t b = per_bitmap; b < blocks; b += per_bitmap) use.used.SetRange(b, b + 1, true);
  return use;
}

}  // namespace resizer
