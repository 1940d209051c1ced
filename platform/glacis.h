#pragma once
// Raw-disk and volume library: the only way the Windows engine reaches disks, volumes and
// snapshots. This build serves it on Linux from the paths in TABULON_DISKS (':'-separated):
// image files as disks of 512-byte sectors, and block devices when a user names them.
//
// Every function answers kGsOk (0) on success and a non-zero code otherwise; results come
// back through out pointers. Records are little-endian byte arrays that begin with their
// own 32-bit byte size, set by the caller; a record of any other size is refused with
// kGsErrBadParameter before anything is written to it. Handles are tokens the library
// issued; a handle the library does not know (forged, closed, or from before gsDoneLib)
// is refused with kGsErrBadHandle. Sector numbers are 64-bit, passed as (low, high).
#include <cstddef>
#include <cstdint>

struct gsHandleToken;
using gsHandle = gsHandleToken*;

inline constexpr uint32_t kGsOk = 0;
inline constexpr uint32_t kGsErrNotInitialized = 0x60000001;
inline constexpr uint32_t kGsErrBadHandle = 0x60000002;
inline constexpr uint32_t kGsErrBadParameter = 0x60000003;  // wrong record size, null pointer, bad index or mode
inline constexpr uint32_t kGsErrOutOfRange = 0x60000004;    // a sector range past the end of the disk or volume
inline constexpr uint32_t kGsErrIo = 0x60000005;            // the transfer failed; see the all-or-nothing rule
inline constexpr uint32_t kGsErrRestartNeeded = 0x60000006; // the OS takes the new table only after a restart
inline constexpr uint32_t kGsErrDenied = 0x60000007;        // volume in use, locked elsewhere, letter taken, overlap
inline constexpr uint32_t kGsErrNotSupported = 0x60000008;
inline constexpr uint32_t kGsErrBufferTooSmall = 0x60000009;
inline constexpr uint32_t kGsErrGone = 0x6000000A;          // the volume behind the handle was deleted
inline constexpr uint32_t kGsErrUnusable = 0x6000000B;      // the drive's path names no usable disk (gsGetUnusableDrive)

// Record sizes.
inline constexpr uint32_t kGsInitInfoSize = 532;
inline constexpr uint32_t kGsDriveInfoSize = 856;
inline constexpr uint32_t kGsVolumeInfoSize = 960;
inline constexpr uint32_t kGsVolumeExtentSize = 24;
inline constexpr uint32_t kGsVolumeStatSize = 24;
inline constexpr uint32_t kGsSnapReadSize = 48;
inline constexpr uint32_t kGsSnapBitmapSize = 24;
inline constexpr uint32_t kGsSnapReadInfoSize = 24;

// Library record (532 bytes).
namespace gs_init {
inline constexpr size_t kSize = 0;
inline constexpr size_t kVersion = 4;    // out: 1
inline constexpr size_t kStatus = 524;   // out: bit 0 no exclusive access, bit 1 driver missing
inline constexpr size_t kSystem = 528;   // out: bit 0 9x-family letters, bit 1 9x letter scheme, bit 2 set_layout
}  // namespace gs_init

// Drive information record (856 bytes).
namespace gs_drive {
inline constexpr size_t kSize = 0;
inline constexpr size_t kIndex = 4;            // out: the drive index 1..count
inline constexpr size_t kTotalSectors = 8;     // 64-bit
inline constexpr size_t kHeads = 16;
inline constexpr size_t kSectorsPerTrack = 20;
inline constexpr size_t kBytesPerSector = 24;
// The engine's interface kinds: 1 for an image file; a block device's as sysfs tells it (0
// unknown, 1 SCSI, 3 IDE, 7 USB), with the kernel's host, channel (bus) and target numbers. An
// image and a block device of an unknown kind have its drive index - 1 as target.
inline constexpr size_t kInterfaceType = 28;
inline constexpr size_t kInterfaceBus = 32;
inline constexpr size_t kInterfaceHost = 36;
inline constexpr size_t kInterfaceTarget = 40;
inline constexpr size_t kModel = 44;           // 256 bytes, 8-bit, zero-terminated
inline constexpr size_t kModelBytes = 256;
inline constexpr size_t kName = 300;           // 256 UTF-16 units, zero-terminated: the path
inline constexpr size_t kNameUnits = 256;
inline constexpr size_t kFlags = 812;
inline constexpr size_t kBiosNumber = 816;
inline constexpr size_t kBiosSectorByte = 820;
inline constexpr size_t kBiosCylinderByte = 821;
inline constexpr size_t kBiosHighestHead = 822;
inline constexpr size_t kBiosExtWord = 823;
inline constexpr size_t kBiosExtByte = 825;
inline constexpr size_t kBiosEdd = 826;        // 30 bytes
inline constexpr uint32_t kFlagValid = 1u << 0;
inline constexpr uint32_t kFlagBiosGeometry = 1u << 1;
inline constexpr uint32_t kFlagBiosExtension = (1u << 2) | (1u << 3);
inline constexpr uint32_t kFlagUnused = 1u << 6;
inline constexpr uint32_t kFlagReadOnly = 1u << 7;   // this build: the disk was opened for reading only
}  // namespace gs_drive

// Volume information record (960 bytes). The extent pointer is 64-bit here, so it is
// split: low half at 924, high half at 952. With the pointer 0 a call fills the record and
// the extents' byte size at 928; with the pointer set, a second call also fills that many
// bytes of extents. 928 must then hold exactly what the first call reported: below it the
// call answers kGsErrBufferTooSmall (and the size needed at 928), above it kGsErrBadParameter.
// Callers zero the record before the first call, as every other record.
namespace gs_volume {
inline constexpr size_t kSize = 0;
inline constexpr size_t kNumber = 4;
inline constexpr size_t kSectorSize = 8;
inline constexpr size_t kSectors = 16;         // 64-bit
inline constexpr size_t kName = 408;           // 256 UTF-16 units, zero-terminated
inline constexpr size_t kNameUnits = 256;
inline constexpr size_t kExtentPointerLow = 924;
inline constexpr size_t kExtentBytes = 928;    // 24 per extent
inline constexpr size_t kLetter = 932;         // byte 'C'..'Z', 0 when none
inline constexpr size_t kFlags = 948;          // bit 0: a dismount may be offered
inline constexpr size_t kExtentPointerHigh = 952;
inline constexpr uint32_t kFlagDismountable = 1u << 0;
// This build: the running system holds the volume (mounted, active swap, or a device stacked on
// it); gsGetVolumeInUse says why. It is never locked, so never written.
inline constexpr uint32_t kFlagInUse = 1u << 1;
// One extent, 24 bytes.
inline constexpr size_t kExtentDrive = 0;      // drive index 1..count
inline constexpr size_t kExtentStart = 8;      // 64-bit sector
inline constexpr size_t kExtentLength = 16;    // 64-bit sectors
}  // namespace gs_volume

// Volume statistics (24 bytes).
namespace gs_stat {
inline constexpr size_t kSize = 0;
inline constexpr size_t kWriteCounter = 8;     // 64-bit
}  // namespace gs_stat

// Lock modes of gsLockVolume.
inline constexpr uint32_t kGsLockMode1 = 1;
inline constexpr uint32_t kGsLockMode2 = 2;
inline constexpr uint32_t kGsLockExclusive = 4;

// Library.
uint32_t gsInitLib(const void* reserved, void* info);
uint32_t gsSetGlobalFlags(uint32_t flags);
uint32_t gsDoneLib();
uint32_t gsClose(gsHandle handle);
// This build: the machine's own disks join the ones named (as TABULON_SCAN_DISKS asks) from the
// next start of the library on; 0 takes the request back (the variable, set, still asks). Neither
// needs the library started, nor finds the disks.
uint32_t gsAskMachineScan(uint32_t asked);
// *asked: 1 when a start scans the machine's disks, asked by either way; 0 otherwise.
uint32_t gsGetMachineScan(uint32_t* asked);

// Drives.
uint32_t gsGetDrives(uint32_t* count);
uint32_t gsOpenDrive(uint32_t index, gsHandle* drive);
uint32_t gsGetDriveInfo(gsHandle drive, void* info);
uint32_t gsReadDrive(gsHandle drive, uint32_t sector_low, uint32_t sector_high, uint32_t count, void* buffer);
uint32_t gsWriteDrive(gsHandle drive, uint32_t sector_low, uint32_t sector_high, uint32_t count,
                      const void* buffer);
// This build: count sectors read back as zeros afterwards. A write in every other respect (access,
// range, the all-or-nothing rule, a flush to make it durable); the image or device clears the
// sectors itself where it can, else zeros are written.
uint32_t gsZeroDrive(gsHandle drive, uint32_t sector_low, uint32_t sector_high, uint32_t count);
// Returns once everything written to the drive is on the medium; a failure is a write error.
uint32_t gsFlushDrive(gsHandle drive);
// This build: the run of sectors from sector on (1 to count) that are alike: all known to read as
// zeros without being read (*zeros 1: a hole of an image file), or not known so (*zeros 0: to be
// read). A block device, a range past the drive's end and a drive whose reads a test bends know
// nothing: the whole range, *zeros 0.
uint32_t gsGetDriveSectorRun(gsHandle drive, uint32_t sector_low, uint32_t sector_high, uint32_t count,
                             uint32_t* run, uint32_t* zeros);
// This build: what the drive's path names, so that one disk named twice is seen as one and a
// record about a disk finds it again under another name: device and inode of an image file
// (*block 0), the device number of a block device (*block 1, inode 0).
uint32_t gsGetDriveIdentity(gsHandle drive, uint64_t* device, uint64_t* inode, uint32_t* block);
// This build: the ATA identify block the kernel gave for the drive's block device, into block
// (size must be 512); *present 0 and the block zeroed for a drive that has none (an image file, a
// disk no ATA driver serves).
inline constexpr uint32_t kGsIdentifySize = 512;
uint32_t gsGetDriveIdentify(gsHandle drive, void* block, uint32_t size, uint32_t* present);
// This build: for a drive index gsOpenDrive refuses with kGsErrUnusable, the path and why it is
// not served (UTF-8, zero-terminated, cut to the sizes given).
uint32_t gsGetUnusableDrive(uint32_t index, char* path, uint32_t path_size, char* reason, uint32_t reason_size);
// layout: null, or a drive layout in the Windows form (32-bit count, 32-bit signature, then
// count 32-byte partition records); at most kGsMaxLayoutEntries records.
uint32_t gsInvalidateDrive(gsHandle drive, const void* layout);
inline constexpr uint32_t kGsMaxLayoutEntries = 4096;
uint32_t gsMakeDriveInvisible(gsHandle drive);
// This build: what the running system holds on the drive's kernel device now, read again from the
// kernel's trees ("/dev/sdb: held by dm-0; /dev/sdb1: mounted at /mnt": the device first, then its
// partitions by number, as the in-use volumes of the discovery name them), zero-terminated and cut
// to reason_size bytes; empty when it holds nothing or the drive has no kernel device.
uint32_t gsGetDriveInUseNow(gsHandle drive, char* reason, uint32_t reason_size);
// This build: why the drive's path no longer names the disk that was opened, or why that disk is
// no longer the size it was opened with ("replaced or removed since it was opened", "cut from
// 2097152 to 1843200 sectors since it was opened"), zero-terminated and cut to reason_size bytes;
// empty when it is still the one. A write to a drive for which this is not empty is refused.
uint32_t gsGetDriveChange(gsHandle drive, char* reason, uint32_t reason_size);
// letter 'C'..'Z', or 0 / 0x7F to take the letter away.
uint32_t gsSetVolumeLetterEx(gsHandle drive, uint32_t start_low, uint32_t start_high, uint32_t length_low,
                             uint32_t length_high, uint32_t letter);

// Volumes. Volume numbers are stable for a volume's life; gsOpenVolume takes the position
// 1..count in the current list, which equals the number until a volume is deleted.
uint32_t gsGetVolumes(uint32_t* count);
uint32_t gsGetFreeLetters();  // bit 2 = C .. bit 25 = Z; 0 when the library is not started
uint32_t gsOpenVolume(uint32_t position, gsHandle* volume);
uint32_t gsGetVolumeInfo(gsHandle volume, void* info);
// id: a volume name as at offset 408 of the volume record, or a letter form "X:" / "X:\".
uint32_t gsGetVolumeNumber(const char16_t* id, uint32_t* number);
uint32_t gsLockVolume(gsHandle volume, uint32_t mode);
uint32_t gsUnlockVolume(gsHandle volume);
uint32_t gsDismountVolume(gsHandle volume);
uint32_t gsSetVolumeLetter(gsHandle volume, uint32_t letter);
uint32_t gsCreateVolume(gsHandle drive, uint32_t start_low, uint32_t start_high, uint32_t length_low,
                        uint32_t length_high, uint32_t* number, uint32_t letter, uint32_t reserved1,
                        uint32_t reserved2, gsHandle* volume);
uint32_t gsDeleteVolume(gsHandle volume);
// sectors: the new size of the volume (not a growth).
uint32_t gsExtendVolume(gsHandle volume, uint32_t sectors_low, uint32_t sectors_high);
// buffer null: *size receives the bytes needed. Otherwise *size is the buffer's size on entry
// and the bytes written on return (the needed size with kGsErrBufferTooSmall).
uint32_t gsGetVolumeOpenedFiles(gsHandle volume, uint32_t* size, void* buffer);
// This build: why the running system holds the volume, zero-terminated and cut to reason_size
// bytes; empty when it does not (gs_volume::kFlagInUse clear).
uint32_t gsGetVolumeInUse(gsHandle volume, char* reason, uint32_t reason_size);
uint32_t gsGetVolumeStat(gsHandle volume, void* stat);
uint32_t gsReadVolume(gsHandle volume, uint32_t sector_low, uint32_t sector_high, uint32_t count, void* buffer);

// Snapshots of volumes on image files: a point-in-time copy taken at gsStart, read with gsRead.
// A volume on a block device or one the running kernel holds answers kGsErrNotSupported. The
// running system never asks for a block first (gsGetReadInfo's flags stay 0).
namespace gs_snap {
// Read record (kGsSnapReadSize bytes). The buffer address is split: low half at 4, high half in
// the bytes at 12 that the 32-bit layout leaves unused.
inline constexpr size_t kReadBufferLow = 4;
inline constexpr size_t kReadBytes = 8;
inline constexpr size_t kReadBufferHigh = 12;
inline constexpr size_t kReadSector = 16;
inline constexpr size_t kReadCount = 24;
inline constexpr size_t kReadDone = 32;
inline constexpr uint32_t kMostSectorsPerRead = 128;
// Bitmap record (kGsSnapBitmapSize bytes). The copy taken at the start covers the whole volume,
// so the bitmap's bits are not read; its base, bit count and length are checked and kept.
inline constexpr size_t kBitmapAddress = 4;
inline constexpr size_t kBitmapBase = 8;
inline constexpr size_t kBitmapBits = 16;
inline constexpr size_t kBitmapLength = 20;
// Read information record (kGsSnapReadInfoSize bytes).
inline constexpr size_t kInfoPosition = 8;
inline constexpr size_t kInfoFlags = 20;
inline constexpr uint32_t kInfoValid = 0x4;
}  // namespace gs_snap
uint32_t gsCreateSnapshot(gsHandle volume, gsHandle* snapshot);
uint32_t gsLock(gsHandle snapshot);
uint32_t gsUnlock(gsHandle snapshot);
uint32_t gsStart(gsHandle snapshot);
uint32_t gsSetBitmap(gsHandle snapshot, const void* bitmap_record);
uint32_t gsRead(gsHandle snapshot, void* read_record);
uint32_t gsGetReadInfo(gsHandle snapshot, void* read_info);
