// libFuzzer target over the partition-table reader, the analysis and the writer: the input is
// scattered over the sectors of a small in-memory disk, which is then scanned, rewritten where
// the engine allows it, copied and freed. Built only by run-table-fuzz.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/model/computer.h"
#include "engine/model/holder.h"
#include "engine/tables/layout.h"
#include "library/endian.h"
#include "library/errors.h"
#include "tests/support/memory_disk.h"

namespace {

constexpr uint32_t kSectors = 2048;
constexpr size_t kChunk = 3 + 16 + 64;

// Input: a geometry byte, then chunks of u16 sector, a flag byte (bit 0: no signature), the 16
// bytes at 424 (the checksummed records) and the four entries. Only the parsed bytes are fuzzed.
void Fill(tabulon::test::MemoryDisk* disk, const uint8_t* data, size_t size) {
  for (; size >= kChunk; data += kChunk, size -= kChunk) {
    uint8_t* s = disk->Sector(le16(data) % kSectors);
    std::memcpy(s + 424, data + 3, 16);
    std::memcpy(s + 446, data + 19, 64);
    if (!(data[2] & 1)) {
      s[510] = 0x55;
      s[511] = 0xAA;
    }
  }
}

// The disk's sectors, kept from one input to the next: zeroing a fresh 1 MiB for each input cost
// more than the scan. Each disk borrows them and gives them back with every sector the input set
// or the engine wrote zeroed again.
std::vector<uint8_t>& Sectors() {
  static std::vector<uint8_t> sectors(size_t{kSectors} * 512);
  return sectors;
}

void GiveBack(tabulon::test::MemoryDisk* disk, const uint8_t* data, size_t size) {
  for (; size >= kChunk; data += kChunk, size -= kChunk) disk->Fill(le16(data) % kSectors, 0);
  for (const auto& call : disk->calls)
    if (call.op == kOpWrite)
      for (uint64_t s = call.sector; s < std::min<uint64_t>(call.sector + call.count, kSectors); ++s) disk->Fill(s, 0);
  disk->data.swap(Sectors());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  ResetComputerGlobals();
  auto* computer = new pv_computer();
  auto* disk = new tabulon::test::MemoryDisk(1);
  disk->data.swap(Sectors());
  disk->last_sector = kSectors - 1;
  disk->sectors_per_track = 1 + data[0] % 63;
  disk->max_head = data[0] & 0x80 ? 15 : 3;
  uint32_t per_cylinder = uint32_t{disk->sectors_per_track} * (disk->max_head + 1u);
  disk->max_cylinder = (kSectors + per_cylinder - 1) / per_cylinder - 1;
  disk->msdos_last_sector = MsdosLastSector(disk);
  computer->AppendDisk(disk);
  Fill(disk, data + 1, size - 1);
  ScanComputer(computer);
  try {
    RewriteDiskTables(disk);
    for (holder* h = disk->holders_first; h; h = h->next) {
      if (CanCreateLogicalHere(h)) {
        uint32_t level = h->start;
        if (AlignSector(kAlignUpToCylinder, &level, disk->Geometry()) && uint64_t{level} + disk->sectors_per_track < h->End())
          CreatePartition(level + disk->sectors_per_track, disk->sectors_per_track,
                          static_cast<uint32_t>(h->End() - level - disk->sectors_per_track), false, disk, 0x83,
                          nullptr, true, -1);
        break;
      }
    }
  } catch (const resizer::Error&) {
  }
  RevertLayout();
  GiveBack(disk, data + 1, size - 1);
  ResetComputerGlobals();
  return 0;
}
