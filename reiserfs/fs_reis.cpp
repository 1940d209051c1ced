#include "reiserfs/fs_reis.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "generic/iface.h"
#include "library/endian.h"
#include "library/memory_budget.h"

namespace resizer {
namespace {

constexpr uint32_t kSuperblockAt = 65536;
constexpr uint32_t kSuperblockBytes = 204;
constexpr uint32_t kOldSuperblockAt = 8192;

// The superblock.
namespace sb {
inline constexpr size_t kBlockCount = 0, kFreeBlocks = 4, kRootBlock = 8;
inline constexpr size_t kJournalFirst = 12, kJournalSize = 20, kJournalTransMax = 24, kJournalMagic = 28;
inline constexpr size_t kJournalMaxBatch = 32, kJournalCommitAge = 36, kJournalParams = 12, kJournalParamBytes = 32;
inline constexpr size_t kBlockSize = 44, kOidMax = 46, kOidCur = 48, kUmountState = 50, kMagic = 52;
inline constexpr size_t kHashCode = 64, kTreeHeight = 68, kBitmapCount = 70, kVersion = 72;
inline constexpr size_t kUuid = 84, kLabel = 100;
}  // namespace sb

// A formatted node: the block head, then item heads (leaves) or keys and child pointers.
namespace node {
inline constexpr size_t kHead = 24, kLevel = 0, kCount = 2, kFree = 4, kRightKey = 8;
inline constexpr size_t kItemHead = 24, kKey = 16, kChild = 8;
// Item head fields after its key.
inline constexpr size_t kEntryCount = 16, kLength = 18, kLocation = 20, kVersion = 22;
}  // namespace node

constexpr uint32_t kUniqStat = 0, kUniqIndirect = 0xFFFFFFFE, kUniqDirectory = 500;
constexpr uint32_t kTypeStat = 0, kTypeIndirect = 1;
constexpr uint32_t kStatBytes35 = 32, kStatBytes36 = 44;

constexpr char kMagic35[] = "ReIsErFs";
constexpr char kMagic36[] = "ReIsEr2Fs";
constexpr char kMagicJr[] = "ReIsEr3Fs";
constexpr char kDescriptorMagic[] = "ReIsErLB";
// The journal header: last flushed transaction, first unflushed offset, mount id, then a copy
// of the superblock's journal parameters.
constexpr size_t kJournalHeaderParams = 12;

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
  JournalTest();
  FullCheck();
}

void ReiserFSProcessor::JournalTest() {
  const uint32_t bs = BlockBytes();
  AlignedBuffer buffer(bs, sector_size);
  const uint32_t header = super_block + 2 + journal_size;
  ReadBlocks(&header, 1, buffer.data());
  const uint32_t last_flushed = le32(buffer.data()), offset = le32(buffer.data() + 4);
  if (offset >= journal_size || last_flushed == 0) return;
  const uint32_t at = super_block + 2 + offset;
  ReadBlocks(&at, 1, buffer.data());
  if (le32(buffer.data() + 4) != 0 && std::memcmp(buffer.data() + bs - 12, kDescriptorMagic, 8) == 0)
    throw Error(msg::kUnfinishedTransactions);
}

void ReiserFSProcessor::FullCheck() {
  const uint32_t bs = BlockBytes();
  const uint64_t per_bitmap = 8ull * bs;
  checked_ = false;
  used_.Resize(blocks);
  files = dirs = 0;
  useful = 0;
  links_hard = links_sym = devs_blk = devs_char = sockets = fifos = 0;
  uint64_t used = 0;
  AlignedBuffer map(bs, sector_size);
  for (uint64_t first = 0; first < blocks; first += per_bitmap) {
    const uint32_t at = first == 0 ? super_block + 1 : static_cast<uint32_t>(first);
    ReadBlocks(&at, 1, map.data());
    const uint64_t end = std::min<uint64_t>(blocks, first + per_bitmap);
    for (uint64_t b = first; b < end; ++b) {
      const bool marked = (map.data()[(b - first) / 8] >> ((b - first) % 8)) & 1;
      const bool system = b < data_start || b == at;
      if (system && !marked) throw Error(msg::kBlockBitmapCorrupted);
      if (!marked) continue;
      ++used;
      if (!system) used_.SetRange(b, b + 1, true);
    }
  }
  blocks_free = static_cast<uint32_t>(blocks - used);
  if (!used_.Test(root)) throw Error(msg::kBlockBitmapCorrupted);
  used_count_.Build(used_);
  const uint32_t n = static_cast<uint32_t>(used_count_.CountRange(0, blocks));
  end_of_used = static_cast<uint32_t>(used_count_.FindNthSet(0, n - 1) + 1);

  holders_.Resize(n);
  visited_.Resize(n);
  holders_.SetRange(Rank(root), Rank(root) + 1, true);
  pending_ = 1;
  const uint64_t batch = std::max<uint64_t>(1, GetMemoryBudget() / (bs + 4));
  std::vector<uint32_t> list, ranks;
  while (pending_ > 0) {
    list.clear();
    ranks.clear();
    for (uint32_t r = 0; r < n && list.size() < batch; ++r) {
      if (!holders_.Test(r) || visited_.Test(r)) continue;
      visited_.SetRange(r, r + 1, true);
      --pending_;
      ranks.push_back(r);
      list.push_back(static_cast<uint32_t>(used_count_.FindNthSet(0, r)));
    }
    if (list.empty()) RESIZER_INTERNAL("reiserfs\\fs_reis", "no blocks to process");
    AlignedBuffer nodes(size_t{bs} * list.size(), sector_size);
    ReadBlocks(list.data(), static_cast<uint32_t>(list.size()), nodes.data());
    for (size_t i = 0; i < list.size(); ++i)
      if (!ProcessNode(nodes.data() + size_t{bs} * i, NodeMode::kValidate, nullptr))
        holders_.SetRange(ranks[i], ranks[i] + 1, false);
  }
  const int64_t unvisited = visited_.FindNthClear(0, 0, n);
  if (unvisited >= 0) {
    if (holders_.Test(static_cast<uint64_t>(unvisited))) RESIZER_INTERNAL("reiserfs\\fs_reis", "not all blocks are processed");
    throw Error(msg::kBlockBitmapCorrupted);
  }
  visited_.Resize(0);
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
    ++pending_;
  } else {
    visited_.SetRange(r, r + 1, true);
  }
}

bool ReiserFSProcessor::ProcessNode(uint8_t* n, NodeMode mode, const ReiserFSProcessor* target) {
  const uint32_t bs = BlockBytes();
  const bool validate = mode == NodeMode::kValidate;
  auto corrupt = [validate]() {
    if (validate) throw CorruptNodeError();
    RESIZER_INTERNAL("reiserfs\\fs_reis", "node became corrupted");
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
        for (uint32_t k = 0; k + 4 <= length; k += 4) {
          const uint32_t ptr = le32(item + k);
          if (ptr == 0) continue;
          if (validate) MarkChild(ptr, false);
          else put_le32(item + k, target->RemapBlock(ptr));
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

void ReiserFSProcessor::FillSuperblock(uint8_t* p) const {
  put_le32(p + sb::kBlockCount, blocks);
  put_le16(p + sb::kBitmapCount, static_cast<uint16_t>(BitmapCount(blocks)));
  put_le32(p + sb::kFreeBlocks, blocks_free);
  put_le32(p + sb::kRootBlock, root);
  if (!format35_) {
    std::memcpy(p + sb::kUuid, serial, 16);
    std::memcpy(p + sb::kLabel, label, 16);
  }
}

void ReiserFSProcessor::Format() {
  const uint32_t bs = BlockBytes();
  const uint64_t per_bitmap = 8ull * bs;
  progress_total = (blocks - blocks_free) * block;
  written = 0;
  progress(0, progress_total);
  const uint32_t chunk = kSuperblockAt / sector_size;
  AlignedBuffer buffer(kSuperblockAt, sector_size);
  uint8_t* p = buffer.data();
  std::memset(p, 0, kSuperblockAt);
  WriteSectors(0, chunk, p);
  ReportProgress();

  root = data_start;
  FillSuperblock(p);
  put_le16(p + sb::kVersion, 2);
  put_le16(p + sb::kBlockSize, static_cast<uint16_t>(bs));
  put_le16(p + sb::kUmountState, 1);
  put_le16(p + sb::kTreeHeight, 2);
  put_le32(p + sb::kJournalFirst, super_block + 2);
  put_le32(p + sb::kJournalSize, data_start - super_block - 3);
  // The kernel's and reiserfsck's defaults; the journal header repeats these parameters, and
  // reiserfsck rewrites a header that does not (even when asked only to check).
  put_le32(p + sb::kJournalTransMax, 1024);
  put_le32(p + sb::kJournalMagic, CurrentTime() | 1);
  put_le32(p + sb::kJournalMaxBatch, 900);
  put_le32(p + sb::kJournalCommitAge, 30);
  std::memcpy(p + sb::kMagic, kMagic36, 9);
  put_le16(p + sb::kOidCur, 2);
  put_le16(p + sb::kOidMax, static_cast<uint16_t>((bs - kSuperblockBytes) / 8 * 2));
  put_le32(p + sb::kHashCode, 3);
  put_le32(p + kSuperblockBytes, 1);
  put_le32(p + kSuperblockBytes + 4, 3);
  uint8_t* map = p + bs;
  std::memset(map, 0xFF, bs);
  const uint64_t clear_end = std::min<uint64_t>(blocks, per_bitmap);
  for (uint64_t b = data_start + 1; b < clear_end; ++b) map[b / 8] &= static_cast<uint8_t>(~(1u << (b % 8)));

  const uint64_t area_end = std::min<uint64_t>(super_block + kSuperblockAt / bs, data_start);
  WriteBlocksFrom(p, super_block, area_end);
  uint8_t params[sb::kJournalParamBytes];
  std::memcpy(params, p + sb::kJournalParams, sizeof params);
  std::memset(p, 0, kSuperblockAt);
  WriteBlocksFrom(p, area_end, data_start - 1);
  WriteJournalHeader(params, p);
  std::memset(p, 0, bs);

  // The root leaf: the root directory's stat data and its "." and ".." entries. The names are
  // padded to 8 bytes as mkreiserfs writes them: kernels refuse a directory item shorter than
  // 24 bytes per entry. Directory items keep the 3.5 key form in both formats.
  constexpr uint32_t kDirBytes = 48;
  uint8_t* leaf = p;
  std::memset(leaf, 0, bs);
  put_le16(leaf + node::kLevel, 1);
  put_le16(leaf + node::kCount, 2);
  put_le16(leaf + node::kFree, static_cast<uint16_t>(bs - node::kHead - 2 * node::kItemHead - kStatBytes36 - kDirBytes));
  std::memset(leaf + node::kRightKey, 0xFF, node::kKey);
  uint8_t* ih = leaf + node::kHead;
  put_le32(ih, 1);
  put_le32(ih + 4, 2);
  put_le16(ih + node::kLength, kStatBytes36);
  put_le16(ih + node::kLocation, static_cast<uint16_t>(bs - kStatBytes36));
  put_le16(ih + node::kVersion, 1);
  uint8_t* stat = leaf + bs - kStatBytes36;
  const uint32_t now = CurrentTime();
  put_le16(stat, 0x41ED);
  put_le32(stat + 4, 3);
  put_le64(stat + 8, kDirBytes);
  put_le32(stat + 24, now);
  put_le32(stat + 28, now);
  put_le32(stat + 32, now);
  // One block, as mkreiserfs writes it: reiserfsck counts the root leaf against the directory.
  put_le32(stat + 36, 1);
  ih += node::kItemHead;
  put_le32(ih, 1);
  put_le32(ih + 4, 2);
  put_le32(ih + 8, 1);
  put_le32(ih + 12, kUniqDirectory);
  put_le16(ih + node::kEntryCount, 2);
  put_le16(ih + node::kLength, kDirBytes);
  const uint32_t dir_at = bs - kStatBytes36 - kDirBytes;
  put_le16(ih + node::kLocation, static_cast<uint16_t>(dir_at));
  uint8_t* dir = leaf + dir_at;
  auto entry = [dir](int i, uint32_t offset, uint32_t dir_id, uint32_t object, uint16_t name_at) {
    uint8_t* e = dir + 16 * i;
    put_le32(e, offset);
    put_le32(e + 4, dir_id);
    put_le32(e + 8, object);
    put_le16(e + 12, name_at);
    put_le16(e + 14, 4);
  };
  entry(0, 1, 1, 2, 40);
  entry(1, 2, 0, 1, 32);
  std::memcpy(dir + 32, "..", 2);
  std::memcpy(dir + 40, ".", 1);
  const uint32_t root_block = data_start;
  WriteBlocks(&root_block, 1, leaf);
  ReportProgress();

  for (uint64_t first = per_bitmap; first < blocks; first += per_bitmap) {
    std::memset(map, 0, bs);
    map[0] = 1;
    for (uint64_t b = blocks; b < first + per_bitmap; ++b) map[(b - first) / 8] |= static_cast<uint8_t>(1u << ((b - first) % 8));
    const uint32_t at_block = static_cast<uint32_t>(first);
    WriteBlocks(&at_block, 1, map);
    ReportProgress();
  }
  if (written != progress_total) RESIZER_INTERNAL("reiserfs\\fs_reis", "number of copied sectors differs from counted");
}

void ReiserFSProcessor::WriteBlocksFrom(const uint8_t* buffer, uint64_t from, uint64_t to) {
  const uint32_t per_write = kSuperblockAt / BlockBytes();
  while (from < to) {
    const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(per_write, to - from));
    WriteSectors(from * block, count * block, buffer);
    ReportProgress();
    from += count;
  }
}

void ReiserFSProcessor::WriteJournalHeader(const uint8_t* params, uint8_t* buffer) {
  std::memset(buffer, 0, BlockBytes());
  std::memcpy(buffer + kJournalHeaderParams, params, sb::kJournalParamBytes);
  const uint32_t header = data_start - 1;
  WriteBlocks(&header, 1, buffer);
  ReportProgress();
}

const uint8_t* ReiserFSProcessor::JournalParams(const uint8_t* superblock) { return superblock + sb::kJournalParams; }

void ReiserFSProcessor::SetLabel(const fs_params& params) {
  if (!params.has_label) return;
  // A 3.5 superblock has no label field; saying the label was set would be a lie.
  if (format35_) throw Error(msg::kUnableToSetLabel);
  // The kernel would replay the journal over the new label.
  JournalTest();
  DisableCancel();
  std::memset(label, 0, sizeof label);
  std::memcpy(label, params.label, 16);
  AlignedBuffer buffer(BlockBytes(), sector_size);
  ReadBlocks(&super_block, 1, buffer.data());
  std::memcpy(buffer.data() + sb::kLabel, label, 16);
  WriteBlocks(&super_block, 1, buffer.data());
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
    for (size_t i = 0; i < list.size();) {
      size_t j = i + 1;
      while (j < list.size() && list[j] == list[j - 1] + 1) ++j;
      ReadSectorsForBackup(reader, uint64_t{list[i]} * block, static_cast<uint32_t>((j - i) * block),
                           buffer.data() + size_t{bs} * i);
      target->WriteSectors(uint64_t{list[i]} * block, static_cast<uint32_t>((j - i) * block), buffer.data() + size_t{bs} * i);
      i = j;
    }
    target->ReportProgress();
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
