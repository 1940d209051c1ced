#include "generic/partition_info.h"

#include <cstring>

#include "generic/simpledisk.h"
#include "generic/iface.h"

using resizer::Message;

Message partition_info::Reload(uint32_t flags) {
  partition_info fresh;
  fresh.disk = disk;
  fresh.begin = begin;
  fresh.size = size;
  fresh.sector_size = disk ? disk->sector_size : sector_size;
  fresh.fs_size = size;
  fresh.block = 1;
  fresh.cancel = cancel;
  Message message = resizer::RunFSOperationGuarded(flags, nullptr, this, &fresh, nullptr);
  if (resizer::MessageCode(message) == resizer::kCodeCanceled) return message;
  if (message) {
    fresh.detect = 0;
    fresh.check = 0;
    fresh.fs_error = message;
  }
  *this = fresh;
  return message;
}

Message partition_info::Refresh() { return Reload(resizer::FSOP_OPEN | resizer::FSOP_CHECK); }

Message partition_info::Check() {
  return Reload(resizer::FSOP_OPEN | resizer::FSOP_CHECK | resizer::FSOP_MARK_CHECKED);
}

Message partition_info::PlanFormat(const fs_params& params) {
  return resizer::RunFSOperationGuarded(resizer::FSOP_DESTINATION, &params, nullptr, this, nullptr);
}

Message partition_info::PlanCopy(partition_info& source, const fs_params& params) {
  return resizer::RunFSOperationGuarded(resizer::FSOP_SOURCE_FROM_INFO | resizer::FSOP_DESTINATION, &params, &source,
                                        this, nullptr);
}

Message partition_info::Format(const fs_params& params) {
  return resizer::RunFSOperationGuarded(resizer::FSOP_DESTINATION | resizer::FSOP_FORMAT, &params, nullptr, this,
                                        nullptr);
}

Message partition_info::CopyFrom(partition_info& source, const fs_params& params, uint8_t* modified) {
  if (modified) *modified = 0;
  return resizer::RunFSOperationGuarded(resizer::FSOP_OPEN | resizer::FSOP_CHECK | resizer::FSOP_MARK_CHECKED |
                                            resizer::FSOP_DESTINATION | resizer::FSOP_COPY,
                                        &params, &source, this, modified);
}

Message partition_info::SetLabel(const fs_params& params, uint8_t* modified) {
  if (modified) *modified = 0;
  return resizer::RunFSOperationGuarded(resizer::FSOP_OPEN | resizer::FSOP_SET_LABEL, &params, this, this, modified);
}

Message partition_info::SnapshotCheck(vol_handler* volume) {
  partition_info fresh;
  Message message = resizer::SnapshotCheckVolume(*this, fresh, volume);
  if (resizer::MessageCode(message) == resizer::kCodeCanceled || message == resizer::msg::kSnapshotFailed)
    return message;
  fresh.disk = disk;
  fresh.begin = begin;
  fresh.size = size;
  if (message) {
    fresh.detect = 0;
    // The result may have been filled from this record's earlier passed check before the
    // snapshot check failed.
    fresh.check = 0;
    fresh.fs_error = message;
  }
  *this = fresh;
  return message;
}

namespace {

// Query codes answered from a partition's record.
enum : uint32_t {
  kQueryCheck = 17,
  kQueryBegin = 59,
  kQueryBlock = 61,
  kQueryBoot = 63,
  kQueryFats = 64,
  kQueryFs = 65,
  kQueryInodeBytes = 66,
  kQueryOptFiletype = 68,
  kQueryOptLargeFile = 69,
  kQueryOptSparseSuper = 70,
  kQueryRootEntries = 72,
  kQuerySize = 73,
  kQueryBlocks = 121,
  kQueryBlocksBad = 122,
  kQueryBlocksFree = 123,
  kQueryDevsBlk = 137,
  kQueryDevsChar = 138,
  kQueryDirs = 139,
  kQueryFat = 165,
  kQueryFatType = 166,
  kQueryFifos = 167,
  kQueryFiles = 168,
  kQueryFree = 169,
  kQueryFsError = 173,
  kQueryFsSize = 176,
  kQueryFsWarnings = 177,
  kQueryInode = 181,
  kQueryInodes = 182,
  kQueryInodesFree = 183,
  kQueryIsFreeKnown = 190,
  kQueryJournal = 197,
  kQueryLinksHard = 199,
  kQueryLinksSym = 200,
  kQueryOptExtAttr = 214,
  kQueryRootUsed = 220,
  kQuerySafeShrinkSize = 221,
  kQuerySockets = 224,
  kQueryUsefulHigh = 228,
  kQueryUseful = 229,
};

// Parameter commands and desired-parameter queries of an operation.
enum : uint32_t {
  kSetFormat = 56,
  kSetBlock = 61,
  kSetBlock128 = 62,
  kSetBoot = 63,
  kSetFats = 64,
  kSetFs = 65,
  kSetInodeBytes = 66,
  kSetNofit = 67,
  kSetOptFiletype = 68,
  kSetOptLargeFile = 69,
  kSetOptSparseSuper = 70,
  kSetRootEntries = 72,
  kDesiredBlock = 129,
  kDesiredFats = 130,
  kDesiredFs = 131,
  kDesiredInode = 132,
  kDesiredOptFiletype = 133,
  kDesiredOptLargeFile = 134,
  kDesiredOptSparseSuper = 135,
  kDesiredRoot = 136,
};

constexpr uint32_t kOptFiletype = 0x4, kOptLargeFile = 0x8, kOptSparseSuper = 0x2, kOptExtAttr = 0x10;

struct OptionCode {
  uint32_t set_code, desired_code, bit;
};
constexpr OptionCode kOptionCodes[] = {
    {kSetOptFiletype, kDesiredOptFiletype, kOptFiletype},
    {kSetOptLargeFile, kDesiredOptLargeFile, kOptLargeFile},
    {kSetOptSparseSuper, kDesiredOptSparseSuper, kOptSparseSuper},
};

uint32_t OptionState(uint32_t options, uint32_t bit) { return (options & bit) ? 2 : 1; }

}  // namespace

bool PartitionInfoValue(const partition_info& info, uint32_t code, uint32_t* value) {
  uint32_t v = 0;
  switch (code) {
    case kQueryCheck: v = info.check; break;
    case kQueryBegin: v = info.begin; break;
    case kQueryBlock: v = info.block; break;
    case kQueryBoot: v = info.boot; break;
    case kQueryFats: v = info.fats; break;
    case kQueryFs: v = static_cast<uint32_t>(info.fs); break;
    case kQueryInodeBytes: v = info.inode_bytes; break;
    case kQueryOptFiletype: v = OptionState(info.options, kOptFiletype); break;
    case kQueryOptLargeFile: v = OptionState(info.options, kOptLargeFile); break;
    case kQueryOptSparseSuper: v = OptionState(info.options, kOptSparseSuper); break;
    case kQueryOptExtAttr: v = OptionState(info.options, kOptExtAttr); break;
    case kQueryRootEntries: v = info.root * 16; break;
    case kQuerySize: v = info.size; break;
    case kQueryBlocks: v = info.blocks; break;
    case kQueryBlocksBad: v = info.blocks_bad; break;
    case kQueryBlocksFree: v = info.blocks_free; break;
    case kQueryDevsBlk: v = info.devs_blk; break;
    case kQueryDevsChar: v = info.devs_char; break;
    case kQueryDirs: v = info.dirs; break;
    case kQueryFat: v = info.fat; break;
    case kQueryFatType:
      v = info.fs == FS_FAT16 ? ((info.options & 1) ? 12 : 16) : info.fs == FS_FAT32 ? 32 : 0;
      break;
    case kQueryFifos: v = info.fifos; break;
    case kQueryFiles: v = info.files; break;
    case kQueryFree: v = info.blocks_free * info.block; break;
    case kQueryFsError: v = resizer::MessageCode(info.fs_error); break;
    case kQueryFsSize: v = info.fs_size; break;
    case kQueryFsWarnings: v = info.fs_warnings; break;
    case kQueryInode: v = info.inode; break;
    case kQueryInodes: v = info.inodes; break;
    case kQueryInodesFree: v = info.inodes_free; break;
    case kQueryIsFreeKnown: v = info.fs != FS_NONE && info.blocks != 0; break;
    case kQueryJournal: v = info.journal; break;
    case kQueryLinksHard: v = info.links_hard; break;
    case kQueryLinksSym: v = info.links_sym; break;
    case kQueryRootUsed: v = info.root_used; break;
    case kQuerySafeShrinkSize: v = info.safe_shrink_size; break;
    case kQuerySockets: v = info.sockets; break;
    case kQueryUsefulHigh: v = static_cast<uint32_t>(info.useful >> 32); break;
    case kQueryUseful: v = static_cast<uint32_t>(info.useful); break;
    default: return false;
  }
  *value = v;
  return true;
}

bool SetParamsValue(fs_params& params, uint32_t code, uint32_t value) {
  for (const OptionCode& o : kOptionCodes) {
    if (o.set_code != code) continue;
    if (value == 0) {
      params.option_mask &= ~o.bit;
    } else {
      params.option_mask |= o.bit;
      if (value == 2)
        params.options |= o.bit;
      else
        params.options &= ~o.bit;
    }
    return true;
  }
  switch (code) {
    case kSetFormat:
    case kSetFs: params.kind = static_cast<int32_t>(value); break;
    case kSetBlock: params.block = static_cast<uint8_t>(value); break;
    case kSetBlock128: params.block128 = value != 0; break;
    case kSetBoot: params.boot = static_cast<uint16_t>(value); break;
    case kSetFats: params.fats = static_cast<uint8_t>(value); break;
    case kSetInodeBytes: params.inode_bytes = value; break;
    case kSetNofit: params.nofit = value != 0; break;
    case kSetRootEntries: params.root = static_cast<uint16_t>((uint64_t{value} + 15) / 16); break;
    default: return false;
  }
  return true;
}

bool DesiredParamsValue(const fs_params& params, uint32_t code, uint32_t* value) {
  for (const OptionCode& o : kOptionCodes) {
    if (o.desired_code != code) continue;
    *value = !(params.option_mask & o.bit) ? 0 : (params.options & o.bit) ? 2 : 1;
    return true;
  }
  switch (code) {
    case kDesiredBlock: *value = params.block; break;
    case kDesiredFats: *value = params.fats; break;
    case kDesiredFs: *value = static_cast<uint32_t>(params.kind); break;
    case kDesiredInode: *value = params.inode_bytes; break;
    case kDesiredRoot: *value = uint32_t{params.root} * 16; break;
    default: return false;
  }
  return true;
}
