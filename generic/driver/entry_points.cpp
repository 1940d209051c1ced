// The partition records' entry points into the processors (declared with the record in
// generic/partition_info.h): each one operation of the driver.
#include "generic/driver/iface.h"
#include "generic/partition_info.h"
#include "generic/simpledisk.h"

using resizer::Message;

Message partition_info::Reload(uint32_t flags) {
  // Results go into a separate record so that a cancelled run leaves this one untouched.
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
  // Any other failure still replaces the record, which then carries the error and no longer counts
  // as checked.
  if (message) {
    fresh.detect = 0;
    fresh.check = 0;
    fresh.fs_error = message;
  }
  *this = fresh;
  return message;
}

Message partition_info::Refresh() { return Reload(resizer::FSOP_OPEN | resizer::FSOP_CHECK); }

// FSOP_MARK_CHECKED makes the check a full one, and its processor may be kept for a CopyFrom that
// follows while the volume's state still matches.
Message partition_info::Check() {
  return Reload(resizer::FSOP_OPEN | resizer::FSOP_CHECK | resizer::FSOP_MARK_CHECKED);
}

// Neither format nor copy is asked for, so the processor gets no disk: only the layout is
// calculated, and it overwrites this record.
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
  // RunFSOperation only ever sets this to 1, on failures that may have left sectors changed, so it
  // must start at 0.
  if (modified) *modified = 0;
  return resizer::RunFSOperationGuarded(resizer::FSOP_OPEN | resizer::FSOP_CHECK | resizer::FSOP_MARK_CHECKED |
                                            resizer::FSOP_DESTINATION | resizer::FSOP_COPY,
                                        &params, &source, this, modified);
}

// A label that needs more room makes RunFSOperationGuarded retry by copying the file system onto
// its own place.
Message partition_info::SetLabel(const fs_params& params, uint8_t* modified) {
  if (modified) *modified = 0;
  return resizer::RunFSOperationGuarded(resizer::FSOP_OPEN | resizer::FSOP_SET_LABEL, &params, this, this, modified);
}

Message partition_info::SnapshotCheck(vol_handler* volume) {
  partition_info fresh;
  Message message = resizer::SnapshotCheckVolume(*this, fresh, volume);
  if (resizer::MessageCode(message) == resizer::kCodeCanceled || message == resizer::msg::kSnapshotFailed)
    return message;
  // The check ran on a copy of this record that pointed at the snapshot disk from sector 0; that
  // disk is gone by now, so the real place is put back.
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
