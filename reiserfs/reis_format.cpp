// A new ReiserFS 3.6 file system (superblock, journal, root leaf, bitmaps) and the label, written
// over the volume's place.
#include <algorithm>
#include <cstring>

#include "library/endian.h"
#include "reiserfs/fs_reis.h"
#include "reiserfs/reis_disk.h"

namespace resizer {

using namespace reis;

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
  if (written != progress_total) RESIZER_INTERNAL("reiserfs", "fs_reis", "number of copied sectors differs from counted");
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
  AlignedBuffer buffer(BlockBytes(), sector_size);
  // The kernel would replay the journal over the new label.
  JournalTest(buffer.data());
  DisableCancel();
  std::memset(label, 0, sizeof label);
  std::memcpy(label, params.label, 16);
  ReadBlocks(&super_block, 1, buffer.data());
  std::memcpy(buffer.data() + sb::kLabel, label, 16);
  WriteBlocks(&super_block, 1, buffer.data());
}

}  // namespace resizer
