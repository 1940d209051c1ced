#pragma once
// The ReiserFS on-disk records the processor reads and writes (superblock, formatted nodes, item
// heads, journal header), each field at its named offset, shared by open, check and format.
#include <cstddef>
#include <cstdint>

namespace resizer::reis {

inline constexpr uint32_t kSuperblockAt = 65536;
inline constexpr uint32_t kSuperblockBytes = 204;
inline constexpr uint32_t kOldSuperblockAt = 8192;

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

inline constexpr uint32_t kUniqStat = 0, kUniqIndirect = 0xFFFFFFFE, kUniqDirectory = 500;
inline constexpr uint32_t kTypeStat = 0, kTypeIndirect = 1;
inline constexpr uint32_t kStatBytes35 = 32, kStatBytes36 = 44;

inline constexpr char kMagic35[] = "ReIsErFs";
inline constexpr char kMagic36[] = "ReIsEr2Fs";
inline constexpr char kMagicJr[] = "ReIsEr3Fs";
inline constexpr char kDescriptorMagic[] = "ReIsErLB";
// The journal header: last flushed transaction, first unflushed offset, mount id, then a copy
// of the superblock's journal parameters.
inline constexpr size_t kJournalHeaderParams = 12;

}  // namespace resizer::reis
