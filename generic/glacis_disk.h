#pragma once
// A disk over a point-in-time snapshot of a volume that stays in use, made by the raw-disk
// library: the processors read it like any disk, sector 0 being the volume's first sector. Until
// the snapshot is started it reads the volume itself; afterwards every read comes from the
// snapshot. It never writes.
#include <cstdint>
#include <memory>

#include "engine/model/disk.h"
#include "generic/fs.h"
#include "platform/glacis.h"

class vol_handler;

namespace resizer {

class snapshot_disk : public simpledisk, public snapshot_source {
 public:
  // volume: an open library volume handle, owned by the disk from here on; snapshot: null to
  // make one. Throws "Unable to create volume snapshot".
  static std::unique_ptr<snapshot_disk> Create(gsHandle volume, gsHandle snapshot);
  ~snapshot_disk() override;

  bool Io(int op, uint64_t sector, void* buffer, uint32_t count, uint32_t* done) override;
  void Start(uint64_t base, uint32_t bits, const uint8_t* bitmap) override;
  int64_t GetReadPosition() override;
  uint64_t SectorCount() const override { return sectors_; }

  uint32_t last_sector = 0;
  uint32_t sectors_per_track = 63;
  uint32_t max_head = 15;
  uint32_t max_cylinder = 0;

 private:
  snapshot_disk() = default;

  gsHandle volume_ = nullptr;
  gsHandle opened_volume_ = nullptr;
  gsHandle snapshot_ = nullptr;
  bool own_snapshot_ = false;
  uint64_t sectors_ = 0;
};

// The snapshot disk of a volume the engine knows, found in the library by its number.
std::unique_ptr<simpledisk> MakeSnapshotDisk(vol_handler* volume);

}  // namespace resizer
