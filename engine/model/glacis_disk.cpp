/*
 * Presents a volume as a read-only disk whose contents can be frozen in a snapshot.
 * MakeSnapshotDisk finds and opens the volume by its number, and Create reads its size, obtains a
 * snapshot and locks it. Until Start succeeds, Io reads the live volume; from then on it reads the
 * snapshot. The switch is volume_, which Start sets to null, while opened_volume_ keeps the handle
 * for the destructor. Failures are thrown as errors rather than returned as false.
 */
#include "engine/model/glacis_disk.h"

#include <algorithm>
#include <vector>

#include "engine/model/volume.h"
#include "library/endian.h"

namespace resizer {
namespace {

[[noreturn]] void SnapshotFailed() { throw Error(msg::kSnapshotFailed); }

}  // namespace

std::unique_ptr<snapshot_disk> snapshot_disk::Create(gsHandle volume, gsHandle snapshot) {
  std::unique_ptr<snapshot_disk> disk(new snapshot_disk);
  // From here the disk owns the volume handle, so any throw below closes it through the
  // destructor.
  disk->volume_ = disk->opened_volume_ = volume;
  std::vector<uint8_t> info(kGsVolumeInfoSize, 0);
  put_le32(info.data() + gs_volume::kSize, kGsVolumeInfoSize);
  if (gsGetVolumeInfo(volume, info.data()) != kGsOk) SnapshotFailed();
  disk->sector_size = le32(info.data() + gs_volume::kSectorSize);
  disk->sectors_ = le64(info.data() + gs_volume::kSectors);
  if (disk->sector_size == 0 || disk->sectors_ == 0) SnapshotFailed();
  // The model holds 32-bit sector numbers, so a larger volume is clamped here while sectors_ keeps
  // the full count.
  disk->last_sector = disk->sectors_ - 1 > 0xFFFFFFFEull ? 0xFFFFFFFEu : static_cast<uint32_t>(disk->sectors_ - 1);
  // Uses 16 heads and 63 sectors per track: 2,097,152 sectors give 2,097,151 / 16 / 63 = 2080.
  disk->max_cylinder = disk->last_sector / 16 / 63;
  if (!snapshot) {
    if (gsCreateSnapshot(volume, &snapshot) != kGsOk) SnapshotFailed();
    // Only a snapshot created here is closed by the destructor; one passed in remains the
    // caller's.
    disk->own_snapshot_ = true;
  }
  disk->snapshot_ = snapshot;
  if (gsLock(snapshot) != kGsOk) SnapshotFailed();  // the destructor closes an own snapshot
  return disk;
}

snapshot_disk::~snapshot_disk() {
  if (own_snapshot_ && snapshot_) gsClose(snapshot_);
  if (opened_volume_) gsClose(opened_volume_);
}

bool snapshot_disk::Io(int op, uint64_t sector, void* buffer, uint32_t count, uint32_t* done) {
  if (done) *done = 0;
  if (op != kOpRead) RESIZER_INTERNAL("generic", "glacis", "attempt to write to snapshot");
  if (count == 0) return true;
  if (volume_) {
    if (!buffer) RESIZER_INTERNAL("generic", "glacis", "attempt to read to null buffer");
    if (gsReadVolume(volume_, static_cast<uint32_t>(sector), static_cast<uint32_t>(sector >> 32), count, buffer) != kGsOk)
      throw Error(msg::kReadError);
  } else {
    uint8_t record[kGsSnapReadSize] = {};
    auto* at = static_cast<uint8_t*>(buffer);
    // One call may deliver fewer sectors than asked for, so the loop goes on from where the last
    // one stopped. The record is rebuilt for each call.
    for (uint32_t left = count; left > 0;) {
      std::fill(record, record + sizeof record, 0);
      put_le32(record, kGsSnapReadSize);
      const auto address = reinterpret_cast<uintptr_t>(at);
      put_le32(record + gs_snap::kReadBufferLow, static_cast<uint32_t>(address));
      put_le32(record + gs_snap::kReadBufferHigh, static_cast<uint32_t>(static_cast<uint64_t>(address) >> 32));
      // Once the snapshot has started, a null buffer is allowed: the request carries 0 bytes of
      // room, yet the sectors still count as read.
      put_le32(record + gs_snap::kReadBytes, at ? left * sector_size : 0);
      put_le64(record + gs_snap::kReadSector, sector);
      put_le32(record + gs_snap::kReadCount, left);
      if (gsRead(snapshot_, record) != kGsOk) SnapshotFailed();
      const uint32_t read = le32(record + gs_snap::kReadDone);
      // A count of 0 would loop forever, and one above left would wrap the unsigned remainder.
      if (read == 0 || read > left) SnapshotFailed();
      left -= read;
      sector += read;
      if (at) at += uint64_t{read} * sector_size;
    }
  }
  if (done) *done = count;
  return true;
}

void snapshot_disk::Start(uint64_t base, uint32_t bits, const uint8_t* bitmap) {
  if (!volume_) RESIZER_INTERNAL("generic", "glacis", "attempt to start snapshot twice");
  uint8_t record[kGsSnapBitmapSize] = {};
  put_le32(record, kGsSnapBitmapSize);
  put_le32(record + gs_snap::kBitmapAddress, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(bitmap)));
  put_le64(record + gs_snap::kBitmapBase, base);
  put_le32(record + gs_snap::kBitmapBits, bits);
  // Rounds up to whole bytes, so 10 bits take 2; without a bitmap the length is 0.
  put_le32(record + gs_snap::kBitmapLength, bitmap ? static_cast<uint32_t>((uint64_t{bits} + 7) / 8) : 0);
  // The calls run in this order and stop at the first failure; the last releases the lock taken in
  // Create.
  if (gsSetBitmap(snapshot_, record) != kGsOk || gsStart(snapshot_) != kGsOk || gsUnlock(snapshot_) != kGsOk)
    SnapshotFailed();
  // Reached only when all three calls succeed; it sends later reads to the snapshot and makes a
  // second Start an internal error.
  volume_ = nullptr;
}

int64_t snapshot_disk::GetReadPosition() {
  // -1 stands for no position, both before Start and when the snapshot marks its information as
  // not valid.
  if (volume_) return -1;
  uint8_t record[kGsSnapReadInfoSize] = {};
  put_le32(record, kGsSnapReadInfoSize);
  if (gsGetReadInfo(snapshot_, record) != kGsOk) SnapshotFailed();
  if (!(le32(record + gs_snap::kInfoFlags) & gs_snap::kInfoValid)) return -1;
  const uint64_t position = le64(record + gs_snap::kInfoPosition);
  if (position > last_sector) RESIZER_INTERNAL("generic", "glacis", "start sector is too big");
  return static_cast<int64_t>(position);
}

std::unique_ptr<simpledisk> MakeSnapshotDisk(vol_handler* volume) {
  if (!volume) throw Error(msg::kSnapshotFailed);
  const uint32_t number = volume->GetVolumeNumber();
  uint32_t count = 0;
  if (gsGetVolumes(&count) != kGsOk) throw Error(msg::kSnapshotFailed);
  for (uint32_t position = 1; position <= count; ++position) {
    gsHandle handle = nullptr;
    // Positions run from 1 to count and are not volume numbers, so each volume is opened and asked
    // for its own. One that cannot be opened is passed over.
    if (gsOpenVolume(position, &handle) != kGsOk) continue;
    std::vector<uint8_t> info(kGsVolumeInfoSize, 0);
    put_le32(info.data(), kGsVolumeInfoSize);
    if (gsGetVolumeInfo(handle, info.data()) == kGsOk && le32(info.data() + gs_volume::kNumber) == number)
      return snapshot_disk::Create(handle, nullptr);
    // Reached only for a volume that did not match; a matching handle has passed to Create.
    gsClose(handle);
  }
  throw Error(msg::kSnapshotFailed);
}

}  // namespace resizer
