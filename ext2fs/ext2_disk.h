#pragma once
// The ext2/ext3 on-disk records the processor reads and writes, each field at its named offset,
// and the small layout rules shared by open, check and format.
#include <cstddef>
#include <cstdint>

#include "library/endian.h"

namespace resizer::ext2 {

// Superblock (1024 bytes at byte 1024 of the volume).
inline constexpr uint32_t kSuperblockAt = 1024;
inline constexpr uint32_t kSuperblockBytes = 1024;
inline constexpr size_t kSInodesCount = 0;
inline constexpr size_t kSBlocksCount = 4;
inline constexpr size_t kSRBlocksCount = 8;
inline constexpr size_t kSFreeBlocksCount = 12;
inline constexpr size_t kSFreeInodesCount = 16;
inline constexpr size_t kSFirstDataBlock = 20;
inline constexpr size_t kSLogBlockSize = 24;
inline constexpr size_t kSLogFragSize = 28;
inline constexpr size_t kSBlocksPerGroup = 32;
inline constexpr size_t kSFragsPerGroup = 36;
inline constexpr size_t kSInodesPerGroup = 40;
inline constexpr size_t kSMtime = 44;
inline constexpr size_t kSWtime = 48;
inline constexpr size_t kSMntCount = 52;     // 16-bit
inline constexpr size_t kSMaxMntCount = 54;  // 16-bit
inline constexpr size_t kSMagic = 56;        // 16-bit
inline constexpr size_t kSState = 58;        // 16-bit
inline constexpr size_t kSErrors = 60;       // 16-bit
inline constexpr size_t kSLastCheck = 64;
inline constexpr size_t kSCheckInterval = 68;
inline constexpr size_t kSCreatorOs = 72;
inline constexpr size_t kSRevLevel = 76;
inline constexpr size_t kSFirstIno = 84;
inline constexpr size_t kSInodeSize = 88;     // 16-bit
inline constexpr size_t kSBlockGroupNr = 90;  // 16-bit
inline constexpr size_t kSFeatureCompat = 92;
inline constexpr size_t kSFeatureIncompat = 96;
inline constexpr size_t kSFeatureRoCompat = 100;
inline constexpr size_t kSUuid = 104;        // 16 bytes
inline constexpr size_t kSVolumeName = 120;  // 16 bytes
inline constexpr size_t kSJournalInum = 224;
inline constexpr size_t kSJournalDev = 228;
inline constexpr size_t kSJournalUuid = 208;    // 16 bytes
inline constexpr size_t kSJnlBackupType = 253;  // 8-bit; 1 = s_jnl_blocks holds the journal map
inline constexpr size_t kSJnlBlocks = 268;      // 15 block pointers, size high, size
inline constexpr uint32_t kJnlBackupWords = 17;
inline constexpr uint16_t kMagic = 0xEF53;
inline constexpr uint32_t kLabelBytes = 16;

inline constexpr uint32_t kCompatHasJournal = 4;
inline constexpr uint32_t kCompatExtAttr = 8;
inline constexpr uint32_t kIncompatFiletype = 2;
inline constexpr uint32_t kIncompatRecover = 4;
inline constexpr uint32_t kIncompatJournalDev = 8;
inline constexpr uint32_t kRoCompatSparseSuper = 1;
inline constexpr uint32_t kRoCompatLargeFile = 2;

// Option bits as the engine reports them, and the feature flag each stands for.
inline constexpr uint32_t kOptionSparse = 2;
inline constexpr uint32_t kOptionFiletype = 4;
inline constexpr uint32_t kOptionLargeFiles = 8;
inline constexpr uint32_t kOptionExtAttr = 16;

// Group descriptor (32 bytes each, in the blocks after the superblock).
inline constexpr uint32_t kDescriptorBytes = 32;
inline constexpr size_t kGBlockBitmap = 0;
inline constexpr size_t kGInodeBitmap = 4;
inline constexpr size_t kGInodeTable = 8;
inline constexpr size_t kGFreeBlocks = 12;  // 16-bit
inline constexpr size_t kGFreeInodes = 14;  // 16-bit
inline constexpr size_t kGUsedDirs = 16;    // 16-bit

// Inode (128 bytes).
inline constexpr uint32_t kInodeBytes = 128;
inline constexpr size_t kIMode = 0;  // 16-bit
inline constexpr size_t kIUid = 2;   // 16-bit
inline constexpr size_t kISize = 4;
inline constexpr size_t kIAtime = 8;
inline constexpr size_t kICtime = 12;
inline constexpr size_t kIMtime = 16;
inline constexpr size_t kIDtime = 20;
inline constexpr size_t kILinksCount = 26;  // 16-bit
inline constexpr size_t kIBlocks = 28;      // 512-byte units
inline constexpr size_t kIBlock = 40;       // 15 block pointers
inline constexpr size_t kIFileAcl = 104;
inline constexpr size_t kISizeHigh = 108;  // i_dir_acl for directories
inline constexpr size_t kIFaddr = 112;
inline constexpr size_t kIFrag = 116;  // fragment number and size, one byte each
inline constexpr size_t kIFsize = 117;
inline constexpr uint32_t kPointers = 15;
inline constexpr uint32_t kDirectPointers = 12;
inline constexpr uint32_t kFastLinkBytes = 60;
inline constexpr uint16_t kJournalMode = 0x8180;

inline constexpr uint16_t kTypeMask = 0xF000;
inline constexpr uint16_t kTypeFifo = 0x1000;
inline constexpr uint16_t kTypeChar = 0x2000;
inline constexpr uint16_t kTypeDir = 0x4000;
inline constexpr uint16_t kTypeBlock = 0x6000;
inline constexpr uint16_t kTypeFile = 0x8000;
inline constexpr uint16_t kTypeSymlink = 0xA000;
inline constexpr uint16_t kTypeSocket = 0xC000;

// Reserved inode numbers.
inline constexpr uint32_t kBadBlocksIno = 1;
inline constexpr uint32_t kRootIno = 2;
inline constexpr uint32_t kBootLoaderIno = 5;
inline constexpr uint32_t kJournalIno = 8;
inline constexpr uint32_t kFirstInoRev0 = 11;

// Directory entry.
inline constexpr size_t kDInode = 0;
inline constexpr size_t kDRecLen = 4;   // 16-bit
inline constexpr size_t kDNameLen = 6;  // 8-bit
inline constexpr size_t kDFileType = 7;
inline constexpr size_t kDName = 8;
inline constexpr uint32_t kDirEntryHead = 8;

// Extended-attribute block.
inline constexpr uint32_t kXattrMagic = 0xEA020000;
inline constexpr size_t kXMagic = 0;
inline constexpr size_t kXBlocks = 8;
inline constexpr uint32_t kXHeaderBytes = 32;
inline constexpr size_t kXeNameLen = 0;    // 8-bit
inline constexpr size_t kXeNameIndex = 1;  // 8-bit
inline constexpr size_t kXeValueOffs = 2;  // 16-bit
inline constexpr size_t kXeValueBlock = 4;
inline constexpr size_t kXeValueSize = 8;
inline constexpr uint32_t kXeHeadBytes = 16;

// JBD version-2 journal superblock, big-endian.
inline constexpr uint32_t kJournalMagic = 0xC03B3998;
inline constexpr uint32_t kJournalSuperblockV2 = 4;
inline constexpr size_t kJMagic = 0;
inline constexpr size_t kJBlockType = 4;
inline constexpr size_t kJBlockSize = 12;
inline constexpr size_t kJMaxLen = 16;
inline constexpr size_t kJFirst = 20;
inline constexpr size_t kJSequence = 24;
inline constexpr size_t kJStart = 28;
inline constexpr size_t kJUuid = 48;
inline constexpr size_t kJNrUsers = 64;

// Reads and writes are batched in pieces of this size.
inline constexpr uint32_t kBatchBytes = 61440;

// A group carries a superblock and descriptor copy unless sparse superblocks leave it out:
// groups 0 and 1 and the powers of 3, 5 and 7 keep theirs.
inline bool IsPowerOf(uint32_t n, uint32_t base) {
  while (n > 1 && n % base == 0) n /= base;
  return n == 1;
}
inline bool IsBackupGroup(uint32_t group, bool sparse) {
  if (!sparse || group <= 1) return true;
  return IsPowerOf(group, 3) || IsPowerOf(group, 5) || IsPowerOf(group, 7);
}

// The file-type byte of a directory entry naming an inode of this mode.
inline uint8_t DirEntryType(uint16_t mode) {
  switch (mode & kTypeMask) {
    case kTypeFile:
      return 1;
    case kTypeDir:
      return 2;
    case kTypeChar:
      return 3;
    case kTypeBlock:
      return 4;
    case kTypeFifo:
      return 5;
    case kTypeSocket:
      return 6;
    case kTypeSymlink:
      return 7;
    default:
      return 0;
  }
}

// Whether an inode's 15 block pointers are a block map: device numbers and the text of a fast
// symbolic link live there too. A reserved inode without a type has a map when it has blocks.
inline bool HasBlockMap(const uint8_t* inode, uint32_t block_bytes) {
  const uint16_t type = le16(inode + kIMode) & kTypeMask;
  const uint32_t units = le32(inode + kIBlocks);
  if (type == kTypeDir || type == kTypeFile) return true;
  if (type == kTypeSymlink) return units != (le32(inode + kIFileAcl) ? block_bytes / 512 : 0);
  return type == 0 && units != 0;
}

}  // namespace resizer::ext2
