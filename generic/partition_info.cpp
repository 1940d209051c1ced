/*
 * Answers numeric engine codes from two plain records. Partition queries read a partition_info,
 * while parameter commands write an fs_params and the desired-parameter queries read it back. The
 * three functions share one convention: true means the code was recognised, and false leaves the
 * output or the record untouched. The ext2 option codes go through one table for setting and
 * reading back, so both directions use the same bit; the other codes are plain switch cases.
 */
#include "generic/partition_info.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "library/engine_codes.h"

namespace {

// Bits of the options word, in partition_info and fs_params alike. The extended-attribute bit can
// only be queried: it has no row in the table below, so no parameter command sets it.
constexpr uint32_t kOptFiletype = 0x4, kOptLargeFile = 0x8, kOptSparseSuper = 0x2, kOptExtAttr = 0x10;

struct OptionCode {
  uint32_t set_code, desired_code, bit;
};
// set_code serves twice: SetParamsValue takes it as a command, and PartitionInfoValue answers the
// same code as a query on an existing file system.
constexpr OptionCode kOptionCodes[] = {
    {ENGINE_OPT_EXT2_FILETYPE, ENGINE_DESIRED_OPT_EXT2_FILETYPE, kOptFiletype},
    {ENGINE_OPT_EXT2_LARGE_FILE, ENGINE_DESIRED_OPT_EXT2_LARGE_FILE, kOptLargeFile},
    {ENGINE_OPT_EXT2_SPARSE_SUPER, ENGINE_DESIRED_OPT_EXT2_SPARSE_SUPER, kOptSparseSuper},
};

// Answers 2 for on and 1 for off, the same values SetParamsValue takes; 0 is left to mean "not
// specified" in the desired parameters.
uint32_t OptionState(uint32_t options, uint32_t bit) { return (options & bit) ? 2 : 1; }

}  // namespace

bool PartitionInfoValue(const partition_info& info, uint32_t code, uint32_t* value) {
  uint32_t v = 0;
  switch (code) {
    case ENGINE_CHECK: v = info.check; break;
    case ENGINE_BEGIN: v = info.begin; break;
    case ENGINE_BLOCK: v = info.block; break;
    case ENGINE_BOOT: v = info.boot; break;
    case ENGINE_FATS: v = info.fats; break;
    case ENGINE_FS: v = static_cast<uint32_t>(info.fs); break;
    case ENGINE_INODE_BYTES: v = info.inode_bytes; break;
    case ENGINE_OPT_EXT2_FILETYPE: v = OptionState(info.options, kOptFiletype); break;
    case ENGINE_OPT_EXT2_LARGE_FILE: v = OptionState(info.options, kOptLargeFile); break;
    case ENGINE_OPT_EXT2_SPARSE_SUPER: v = OptionState(info.options, kOptSparseSuper); break;
    case ENGINE_OPT_EXT2_EXT_ATTR: v = OptionState(info.options, kOptExtAttr); break;
    case ENGINE_ROOT_ENTRIES: v = info.root * 16; break;
    case ENGINE_SIZE: v = info.size; break;
    case ENGINE_BLOCKS: v = info.blocks; break;
    case ENGINE_BLOCKS_BAD: v = info.blocks_bad; break;
    case ENGINE_BLOCKS_FREE: v = info.blocks_free; break;
    case ENGINE_DEVS_BLK: v = info.devs_blk; break;
    case ENGINE_DEVS_CHAR: v = info.devs_char; break;
    case ENGINE_DIRS: v = info.dirs; break;
    case ENGINE_FAT: v = info.fat; break;
    case ENGINE_FAT_TYPE:
      // FAT12 has no kind of its own here: it is FS_FAT16 with bit 0 of options set. Kinds other
      // than the two FAT ones answer 0.
      v = info.fs == FS_FAT16 ? ((info.options & 1) ? 12 : 16) : info.fs == FS_FAT32 ? 32 : 0;
      break;
    case ENGINE_FIFOS: v = info.fifos; break;
    case ENGINE_FILES: v = info.files; break;
    case ENGINE_FREE: v = info.blocks_free * info.block; break;
    case ENGINE_FS_ERROR: v = resizer::MessageCode(info.fs_error); break;
    case ENGINE_FS_SIZE: v = info.fs_size; break;
    case ENGINE_FS_WARNINGS: v = info.fs_warnings; break;
    case ENGINE_INODE: v = info.inode; break;
    case ENGINE_INODES: v = info.inodes; break;
    case ENGINE_INODES_FREE: v = info.inodes_free; break;
    case ENGINE_IS_FREE_KNOWN: v = info.fs != FS_NONE && info.blocks != 0; break;
    // The record keeps the journal (NTFS: the log file) in the file system's own blocks, as its
    // processor reads it back; the answer is in sectors like every other size.
    case ENGINE_JOURNAL:
      // The product is formed in 64 bits and capped: 0x20000000 blocks of 8 sectors make
      // 0x100000000, which is answered as UINT32_MAX instead of wrapping to 0.
      v = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{info.journal} * info.block, UINT32_MAX));
      break;
    case ENGINE_LINKS_HARD: v = info.links_hard; break;
    case ENGINE_LINKS_SYM: v = info.links_sym; break;
    case ENGINE_ROOT_USED: v = info.root_used; break;
    case ENGINE_SAFE_SHRINK_SIZE: v = info.safe_shrink_size; break;
    case ENGINE_SOCKETS: v = info.sockets; break;
    // The 64-bit count is answered in two halves under two codes; a caller needs both to rebuild
    // it.
    case ENGINE_USEFUL_HIGH: v = static_cast<uint32_t>(info.useful >> 32); break;
    case ENGINE_USEFUL: v = static_cast<uint32_t>(info.useful); break;
    default: return false;
  }
  *value = v;
  return true;
}

bool SetParamsValue(fs_params& params, uint32_t code, uint32_t value) {
  for (const OptionCode& o : kOptionCodes) {
    if (o.set_code != code) continue;
    if (value == 0) {
      // Only the mask bit is cleared. The bit in options may keep an old value, which is
      // meaningless while its mask bit is 0, so test the mask first.
      params.option_mask &= ~o.bit;
    } else {
      params.option_mask |= o.bit;
      // Any non-zero value other than 2 asks for the option to be off.
      if (value == 2)
        params.options |= o.bit;
      else
        params.options &= ~o.bit;
    }
    return true;
  }
  switch (code) {
    case ENGINE_FORMAT:
    case ENGINE_FS: params.kind = static_cast<int32_t>(value); break;
    case ENGINE_BLOCK: params.block = static_cast<uint8_t>(value); break;
    case ENGINE_BLOCK128: params.block128 = value != 0; break;
    case ENGINE_BOOT: params.boot = static_cast<uint16_t>(value); break;
    case ENGINE_FATS: params.fats = static_cast<uint8_t>(value); break;
    case ENGINE_INODE_BYTES: params.inode_bytes = value; break;
    case ENGINE_NOFIT: params.nofit = value != 0; break;
    // Entries are rounded up to whole sectors of 16: 17 gives (17 + 15) / 16 = 2, which reads back
    // as 32. Widening first keeps the + 15 from wrapping.
    case ENGINE_ROOT_ENTRIES: params.root = static_cast<uint16_t>((uint64_t{value} + 15) / 16); break;
    default: return false;
  }
  return true;
}

bool DesiredParamsValue(const fs_params& params, uint32_t code, uint32_t* value) {
  for (const OptionCode& o : kOptionCodes) {
    // The mask decides before the option bit does: 0 when unspecified, otherwise 2 for on and 1
    // for off.
    if (o.desired_code != code) continue;
    *value = !(params.option_mask & o.bit) ? 0 : (params.options & o.bit) ? 2 : 1;
    return true;
  }
  switch (code) {
    case ENGINE_DESIRED_BLOCK: *value = params.block; break;
    case ENGINE_DESIRED_FATS: *value = params.fats; break;
    case ENGINE_DESIRED_FS: *value = static_cast<uint32_t>(params.kind); break;
    case ENGINE_DESIRED_INODE: *value = params.inode_bytes; break;
    case ENGINE_DESIRED_ROOT: *value = uint32_t{params.root} * 16; break;
    default: return false;
  }
  return true;
}
