#pragma once
// The computer a run stands on, and its disks reached through the raw-disk library.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/model/computer.h"
#include "engine/model/disk.h"
#include "platform/glacis.h"

// Open flags.
enum LocalOpenFlag : uint32_t {
  kOpenIgnoreNoDriver = 1,
  kOpenIgnoreNoExclusive = 2,
  kOpenGlobalFlag = 4,
};

// A path named as a disk that could not be used, and why.
struct unusable_disk {
  uint32_t number = 0;  // the disk number it would have had
  std::string path;
  std::string reason;
};

class local_computer : public pv_computer {
 public:
  explicit local_computer(uint32_t open_flags);
  ~local_computer() override;

  vol_handler* MakeVolumeHandler(holder* partition) override;
  uint32_t GetVolumeNumber(const char16_t* os_volume) override;
  void EnumerateVolumes() override;

  // Every drive of the library that did not become a disk, in drive order. The program shows
  // them; the other disks keep the numbers they have when every path opens.
  std::vector<unusable_disk> unusable;

 private:
  bool library_started_ = false;
};

// The one local computer; OpenLocalComputer (engine/tables/layout.h) makes it with its tables read.
local_computer* GetLocalComputer();

// A whole disk of the local computer: a block device or an image file the raw-disk library serves.
class disk_u : public local_disk {
 public:
  // Describes the disk from the library; *ok tells whether it may join the disk list.
  disk_u(gsHandle disk_handle, uint32_t index, bool writable, bool* ok, bool assume_bios_ext);
  ~disk_u() override;

  // The ATA identify block (512 bytes) the device gave when it was opened; null when it gave none.
  const uint8_t* GetIdentify() const override { return identify_.get(); }

  void MakeInvisible() override;
  void SetVolumeLetter(uint32_t start, uint32_t length, uint8_t letter) override;
  bool PlatformIo(int op, uint64_t sector, void* buffer, uint32_t count, uint32_t* transferred) override;
  uint64_t PlatformSectorRun(uint64_t sector, uint64_t count, bool* zeros) override;
  std::string Identity() const override;
  uint64_t CurrentSectorCount() const override;
  bool InUseNow(std::string* use) const override;
  std::string ChangedUnder() const override;

  gsHandle handle = nullptr;
  uint32_t drive_index = 0;

 private:
  bool Invalidate();

  std::unique_ptr<uint8_t[]> identify_;
};
