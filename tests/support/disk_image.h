#pragma once
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace tabulon::test {

// One file system to put into a partition of an image: the partition's number as sfdisk
// counts it (1..4 primary, 5.. logical) and an mkfs command line that takes the target
// file as its last word, e.g. "mkfs.vfat -F 16" or "mkswap".
struct PartitionFs {
  int number;
  std::string mkfs;
};

// A disk image described in a few words: its size, an sfdisk script (empty: no table)
// and the file systems to make.
struct ImageSpec {
  uint64_t bytes = 0;
  std::string sfdisk;
  std::vector<PartitionFs> filesystems;
};

// A partition as sfdisk reports it, in 512-byte sectors.
struct SfdiskEntry {
  int number = 0;
  uint64_t start = 0;
  uint64_t size = 0;
  unsigned type = 0;
  bool bootable = false;

  bool operator==(const SfdiskEntry&) const = default;
};

// How gtest prints an entry in a failed comparison.
void PrintTo(const SfdiskEntry& e, std::ostream* os);

// Makes a sparse image file in dir and returns its path. Failures of any tool fail the
// calling test through a thrown std::runtime_error with the tool's output.
std::string MakeImage(const TempDir& dir, const std::string& name, const ImageSpec& spec);

// The partitions of an image as `sfdisk -d` lists them (extended container included).
std::vector<SfdiskEntry> SfdiskEntries(const std::string& image);

// sha256 of `count` 512-byte sectors starting at `first`, computed by sha256sum.
std::string SectorsSha256(const std::string& image, uint64_t first, uint64_t count);

// A dd command copying `count` 512-byte sectors (0: to the end of `in`) from sector `skip` of `in`
// to sector `seek` of `out`, with more dd words in `conv` (e.g. "conv=sparse"). It moves a MiB per
// system call: dd at a sector a call spends seconds of system time on a volume of hundreds of MiB.
// With conv=sparse a block is left unwritten only when the whole MiB is zero, so a target that held
// zeros there ends the same as with smaller blocks.
std::string DdSectors(const std::string& in, uint64_t skip, const std::string& out, uint64_t seek, uint64_t count,
                      const std::string& conv = "");

// A folder that lasts as long as the test program: fixtures that take seconds to make are made
// there once and copied into each test's own folder with CopyImage.
const TempDir& ProgramTempDir();

// A sparse copy of the image `from` as dir/name; answers its path.
std::string CopyImage(const std::string& from, const TempDir& dir, const std::string& name);
// The same to any path: a file there before is replaced by a new one. With at_byte, the copy
// starts that far into the new file (holes before it); file_bytes, when given, is the new file's
// length, at least what the copy reaches.
void CopySparse(const std::string& from, const std::string& to, uint64_t at_byte = 0, uint64_t file_bytes = 0);

// Writes `bytes` at byte offset `offset` of the file (used to poke fixtures).
void PokeBytes(const std::string& image, uint64_t offset, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> PeekBytes(const std::string& image, uint64_t offset, size_t count);
// A 16-byte partition-table entry of type 0x83 (Linux) from sector `first` for `count` sectors,
// no CHS values: for tables no tool would write (entries past the disk's end).
std::vector<uint8_t> TableEntryBytes(uint32_t first, uint32_t count);
// Each of `count` sectors from `first` filled with its own index (64 little-endian words), so a
// sector moved, lost or left behind is told by where it stands.
void StampSectors(const std::string& image, uint64_t first, uint64_t count);
// How many of `count` stamped sectors are not found in order from sector `at`.
uint64_t SectorsNotStamped(const std::string& image, uint64_t at, uint64_t count);

}  // namespace tabulon::test
