// The volume label lives in the resident $VOLUME_NAME of record 3; it is rewritten in place and
// never moves the record's other attributes out of it.
#include <cstring>

#include "library/endian.h"
#include "ntfs/fs_ntfs.h"
#include "ntfs/ntfs_errors.h"
#include "ntfs/records.h"

namespace resizer {
namespace {

constexpr uint32_t kLabelBytes = 64;

// The label's bytes without its trailing zero UTF-16 units.
uint32_t LabelByteLength(const char* label) {
  uint32_t length = kLabelBytes;
  while (length >= 2 && label[length - 1] == 0 && label[length - 2] == 0) length -= 2;
  return length;
}

}  // namespace

void NTFSProcessor::SetLabel(const fs_params& params) {
  LoadMFT();
  if (!params.has_label) return;
  DisableCancel();
  if (!WriteVolumeName(params.label)) throw Error(msg::kUnableToSetLabel);
  std::memcpy(label, params.label, kLabelBytes);
}

bool NTFSProcessor::WriteVolumeName(const char* new_label) {
  FileRecord record(this);
  record.Load(kVolumeRecord);
  if (!PutVolumeName(record, new_label)) return false;
  record.Save();
  return true;
}

bool NTFSProcessor::PutVolumeName(FileRecord& record, const char* new_label) {
  uint8_t* a = record.FindAttr(kAttrVolumeName, 0, nullptr);
  if (!a || attr::NonResident(a)) return false;
  const uint32_t length = LabelByteLength(new_label);
  const uint16_t value_offset = le16(a + attr::kValueOffset);
  try {
    record.ResizeAttribute(a, value_offset + length);
  } catch (const FullCopyingRequired&) {
    return false;
  }
  put_le32(a + attr::kValueLength, length);
  std::memcpy(a + value_offset, new_label, length);
  return true;
}

}  // namespace resizer
