#pragma once
// The two plain records exchanged between the engine and the file-system processors: what a
// partition and its file system are, and what an operation asks of a new file system.
#include <cstdint>

#include "generic/cancel.h"
#include "generic/fs_kind.h"
#include "library/errors.h"

class simpledisk;
class vol_handler;

inline constexpr int32_t kFsKindSlots = 9;  // kind 8 is a valid index that never has a processor

// The engine's progress hook has this shape; the destination processor reports through it.
using fs_progress = int (*)(uint32_t done, uint32_t total);

struct fs_params {
  int32_t kind = 0;
  uint8_t block = 0;
  uint16_t boot = 0;
  uint8_t fats = 0;
  uint16_t root = 0;  // sectors of 16 entries
  uint8_t block128 = 0;
  uint32_t inode_bytes = 0;
  uint32_t options = 0;
  uint32_t option_mask = 0;
  uint8_t nofit = 0;
  uint8_t minimal = 0;
  uint8_t fresh = 0;
  uint8_t has_label = 0;
  char label[64] = {};
  uint32_t base = 0;
  uint8_t keep_boot = 0;
  fs_progress progress = nullptr;
};

struct partition_info {
  simpledisk* disk = nullptr;
  uint32_t sector_size = 0;
  uint32_t begin = 0;
  uint32_t size = 0;
  uint32_t tracked[4] = {};
  cancel_flag* cancel = nullptr;
  int32_t fs = FS_NONE;
  uint8_t detect = 0;
  resizer::Message fs_error = nullptr;
  // With fs_error "Unsupported FS version": what of the volume the processor does not change
  // (features by their mke2fs names), so the person learns why; empty when it cannot tell.
  char fs_refused[192] = {};
  uint32_t fs_warnings = 0;
  uint32_t fs_size = 0;
  uint32_t block = 0;
  uint32_t blocks = 0;
  uint32_t blocks_free = 0;
  uint32_t boot = 0;
  uint32_t options = 0;
  uint32_t fat = 0;
  uint32_t fats = 0;
  uint32_t root = 0;
  uint32_t root_used = 0;
  uint32_t inode = 0;
  uint32_t inodes = 0;
  uint32_t inode_bytes = 0;
  char label[64] = {};
  uint8_t sernum[16] = {};
  uint8_t check = 0;
  uint64_t useful = 0;
  uint32_t blocks_bad = 0;
  uint32_t inodes_free = 0;
  uint32_t files = 0;
  uint32_t dirs = 0;
  uint32_t links_hard = 0;
  uint32_t links_sym = 0;
  uint32_t devs_blk = 0;
  uint32_t devs_char = 0;
  uint32_t sockets = 0;
  uint32_t fifos = 0;
  uint32_t journal = 0;
  uint32_t safe_shrink_size = 0;
  // The volume's StateFingerprint when its last full check began (or when this program last
  // wrote it whole); 0 when none is known.
  uint64_t state = 0;
  uint8_t private_area[40] = {};  // the processor of kind fs owns these bytes

  // Entry points into the processors (generic/driver/entry_points.cpp, above this layer: only a
  // caller that links the driver calls them); each answers null or the engine message of the failure.
  // Re-reads the file system of this partition with the given operation flags; a cancelled run
  // leaves the record as it was, any other failure leaves a record that carries the message.
  resizer::Message Reload(uint32_t flags);
  resizer::Message Refresh();
  resizer::Message Check();
  // This record becomes the planned result (no disk; place from sector 0) of a format / a copy.
  resizer::Message PlanFormat(const fs_params& params);
  resizer::Message PlanCopy(partition_info& source, const fs_params& params);
  resizer::Message Format(const fs_params& params);
  resizer::Message CopyFrom(partition_info& source, const fs_params& params, uint8_t* modified);
  resizer::Message SetLabel(const fs_params& params, uint8_t* modified);
  // Checks the file system through a snapshot of its mounted volume; an unavailable snapshot
  // or a cancel leaves the record unchanged.
  resizer::Message SnapshotCheck(vol_handler* volume);
};

// The value of a numeric per-partition query code answered from a record (label, serial and
// error text are addresses and stay with the caller). False when the code names no field.
bool PartitionInfoValue(const partition_info& info, uint32_t code, uint32_t* value);

// The parameter commands and the desired-parameter queries of an operation's fs_params.
// False when the code is not one of them.
bool SetParamsValue(fs_params& params, uint32_t code, uint32_t value);
bool DesiredParamsValue(const fs_params& params, uint32_t code, uint32_t* value);
