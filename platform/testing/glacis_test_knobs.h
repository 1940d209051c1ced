#pragma once
// Test controls of the raw-disk library. Only tests include this, and only tests link its
// bodies (platform/testing/): it lets them stage the machine (volumes, open files, bad sectors,
// the library's status words) and observe what the engine did to it (counters, letters, locks,
// table re-reads). The faults are injected by a decorator of the library's answers
// (glacis_faults.h) that the first control naming one puts in place. Drives are named by their
// index 1..count in TABULON_DISKS order.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/kernel_table.h"
#include "platform/glacis_machine.h"

namespace glacis_test {

// Forgets every drive, volume, handle and control below and stops the library; the next
// call reads TABULON_DISKS again.
void Reset();

// The paths the library took from TABULON_DISKS since the last Reset, served or not (none while
// it has not looked). Asking does not make it look.
std::vector<std::string> ListedDisks();

using glacis_machine::Extent;

struct VolumeSpec {
  std::vector<Extent> extents;  // usually one
  char letter = 0;              // 'C'..'Z' or 0
  uint32_t flags = 0;           // the word at offset 948 of the volume record
  std::u16string name;          // empty: "Volume{number}"
};

// Adds an OS volume over image sectors. Answers its number, or 0 when refused (a drive that
// does not exist, a range past the end of its drive or over another volume, a letter in use).
uint32_t DeclareVolume(const VolumeSpec& spec);

using glacis_machine::HoldingProcess;

// A busy volume refuses every lock until it is dismounted or made idle again.
void SetVolumeBusy(uint32_t number, bool busy, std::vector<HoldingProcess> holders = {});
// Writes the OS made on its own, for the volume's write counter.
void AddVolumeWrites(uint32_t number, uint64_t writes);

// A read or write that touches the sector fails and transfers nothing. With fail_times
// non-zero the sector fails only that many requests, then works.
inline constexpr uint32_t kAlways = 0;
void AddBadSector(uint32_t drive, uint64_t sector, uint32_t fail_times = kAlways);

// Called before every drive read ('r'), write ('w', a zeroing too) and flush ('f', sector and count 0) with the
// drive index; a non-zero answer fails the request with that code. Tests stop a process at an
// exact point of a commit with it, or fail one write of many.
void SetRequestHook(std::function<uint32_t(uint32_t drive, char op, uint64_t sector, uint64_t count)> hook);

// The drive behaves as an image the library could open only for reading.
void MakeDriveReadOnly(uint32_t drive);

using glacis_machine::Counters;
Counters DriveCounters(uint32_t drive);

using glacis_machine::Invalidation;
std::vector<Invalidation> Invalidations();
// The answer gsInvalidateDrive gives for image drives (kGsErrRestartNeeded models a busy OS).
void SetInvalidateAnswer(uint32_t code);

// gsInitLib's outcome: fail (non-zero answer), else the status and system words it reports.
void SetInitAnswer(bool fail, uint32_t status, uint32_t system);
// Edits each drive information record after the library filled it (drive index, record).
void SetDriveInfoEditor(std::function<void(uint32_t, uint8_t*)> editor);

// What the stand-in's OS state holds now.
struct VolumeView {
  uint32_t number = 0;
  std::vector<Extent> extents;
  char letter = 0;
  uint32_t flags = 0;
  bool busy = false;
  bool locked = false;
  uint32_t lock_mode = 0;
  uint32_t dismounts = 0;
  uint64_t write_counter = 0;
};
std::optional<VolumeView> Volume(uint32_t number);
std::vector<VolumeView> Volumes();
// Letters given by gsSetVolumeLetterEx to places where no volume was.
using glacis_machine::PlaceLetter;
std::vector<PlaceLetter> PlaceLetters();
bool DriveInvisible(uint32_t drive);
uint32_t GlobalFlags();

// Where the machine's disk scan (TABULON_SCAN_DISKS) reads /sys, /proc, /dev and the BIOS
// memory: fixture trees. Call after Reset, before the first library call.
void SetDeviceRoots(const std::string& sys, const std::string& proc, const std::string& dev, const std::string& mem);
// The image at path (named in TABULON_DISKS) stands for the block device major:minor of those
// trees: what they say the kernel holds there becomes the disk's in-use volumes. Call after
// Reset, before the first library call.
void SetKernelStandIn(const std::string& path, uint32_t major, uint32_t minor);
// The requests a drive's table refresh makes of the kernel (whole re-read, per-partition changes)
// go to the object this makes, image drives included; without it an image drive's refresh is the
// plain answer above. Call after Reset.
void SetTableRequests(std::function<std::unique_ptr<linux_devices::TableRequests>(uint32_t drive)> requests);
// A dismount's unmounts go to `unmount` (a mount point; answers 0 or an errno) instead of the
// kernel. Call after Reset.
void SetUnmount(std::function<int(const std::string& point)> unmount);

}  // namespace glacis_test
