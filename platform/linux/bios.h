#pragma once
// BIOS disk numbering on Linux. The kernel does not say which device the BIOS calls 0x80, 0x81, ...;
// the boot environment hands over the Adler-32 of each BIOS disk's sector 0 in the kernel
// parameter MBRCRCS (eight hex digits each, comma separated, in BIOS order) and a table of each
// BIOS disk's geometry and extension blocks at physical address 0x700. A disk of 512-byte sectors
// whose sector 0 matches value i gets record i and the number 0x80 + i.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace linux_devices {

// Table header: "BIOS", record count, Adler-32 of the table with this field zeroed.
inline constexpr size_t kBiosTableSignature = 0;
inline constexpr size_t kBiosTableCount = 4;
inline constexpr size_t kBiosTableChecksum = 5;
inline constexpr size_t kBiosTableHeader = 9;
inline constexpr size_t kBiosRecordSize = 53;
inline constexpr uint64_t kBiosTableAddress = 0x700;
// Record fields.
inline constexpr size_t kBiosRecordFlags = 0;
inline constexpr size_t kBiosRecordDh = 1;   // highest head
inline constexpr size_t kBiosRecordCl = 2;   // sectors per track, bits 8-9 of the highest cylinder
inline constexpr size_t kBiosRecordCh = 3;   // bits 0-7 of the highest cylinder
inline constexpr size_t kBiosRecordExt = 4;  // 33 bytes
inline constexpr size_t kBiosRecordEdd = 37; // 16 bytes
inline constexpr uint8_t kBiosFlagExt = 0x04;
inline constexpr uint8_t kBiosFlagEdd = 0x08;

struct BiosRecord {
  uint32_t highest_head = 0;
  uint32_t sectors_per_track = 0;
  uint32_t highest_cylinder = 0;
  std::optional<std::array<uint8_t, 33>> ext;
  std::optional<std::array<uint8_t, 16>> edd;
};

// The values of MBRCRCS on a kernel command line (the name in any case); nullopt without the
// parameter. A value that is not hexadecimal keeps what parses of it (0 when nothing does); the
// list ends at the first value not followed by a comma.
std::optional<std::vector<uint32_t>> ParseMbrCrcs(const std::string& cmdline);

// The table's records when bytes hold a whole table with the right signature and checksum.
std::optional<std::vector<BiosRecord>> ParseBiosTable(const uint8_t* bytes, size_t size);

// Adler-32 (zlib's, starting value 1) of one sector.
uint32_t MbrChecksum(const uint8_t* sector, size_t size);

struct BiosCandidate {
  uint32_t sector_size = 512;
  uint32_t checksum = 0;  // of sector 0; 0 when it could not be read
};

// For each candidate, in discovery order, the record index it receives or -1: record i goes to
// the first candidate of 512-byte sectors not yet numbered whose checksum equals value i. A value
// of 0 (none given) numbers nothing.
std::vector<int> MatchBios(const std::vector<BiosCandidate>& candidates, const std::vector<uint32_t>& values);

// The checksum values and the table's records as the running machine hands them over: the
// parameter from <proc>/cmdline, the table from mem_path at 0x700, read only when the parameter
// is there. Empty when either is missing or the table is not valid.
struct BiosHandover {
  std::vector<uint32_t> values;
  std::vector<BiosRecord> records;
};
BiosHandover ReadBiosHandover(const std::string& cmdline_path, const std::string& mem_path);

}  // namespace linux_devices
