/*
 * Moves sectors between callers and the platform for the modelled disks, keeping counters, change
 * flags and a record of failures on the way. Io checks a request, then sends reads and writes to
 * CountedIo, by way of RelocatedIo when they start in the first two sectors of a relocated disk,
 * and zeroing to ZeroIo. CountedIo calls PlatformIo and, when a transfer fails, goes through it
 * sector by sector and consults the error hook. The disks share one aligned sector buffer and one
 * last-failure record. The remaining functions measure read speed, derive geometry limits and look
 * for a disk overlay.
 */
#include "engine/model/disk.h"
#include "engine/model/failed_transfer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/common/clock.h"
#include "engine/model/computer.h"
#include "engine/model/holder.h"
#include "engine/common/hooks.h"

namespace {

// The pointer malloc returned, kept because only it may be passed to free; sector_buffer points to
// the aligned address inside the block.
uint8_t* sector_buffer_block = nullptr;
uint8_t* sector_buffer = nullptr;
uint32_t sector_buffer_size = 0;
bool any_disk_written = false;
failed_transfer last_failed;

// Grows the shared buffer to hold two sectors of `size`, aligned to size.
bool GrowSectorBuffer(uint32_t size) {
  if (size <= sector_buffer_size) return true;
  size_t bytes = size_t{2} * size + 1;
  auto* block = static_cast<uint8_t*>(std::malloc(bytes + size));
  if (!block) return false;
  // Rounds up to a multiple of size, which works only for a power of two: with size 512, a block
  // at 0x1010 gives 0x1200. The additional size bytes in the allocation leave room for this shift.
  uintptr_t aligned = (reinterpret_cast<uintptr_t>(block) + size - 1) & ~uintptr_t{size - 1};
  // The old block goes only once the new one is in hand, so a failed allocation leaves the buffer
  // as it was. Contents are not carried over, and pointers taken from GetSectorBuffer earlier are
  // stale after growth.
  std::free(sector_buffer_block);
  sector_buffer_block = block;
  sector_buffer = reinterpret_cast<uint8_t*>(aligned);
  std::memset(sector_buffer, 0, size_t{2} * size);
  sector_buffer_size = size;
  return true;
}

bool IsPowerOfTwo(uint32_t v) { return v && !(v & (v - 1)); }

}  // namespace

uint8_t* GetSectorBuffer() { return sector_buffer; }
uint32_t GetSectorBufferSize() { return sector_buffer_size; }
bool AnyDiskWritten() { return any_disk_written; }

void ResetDiskGlobals() {
  any_disk_written = false;
  last_failed = failed_transfer{};
}

const failed_transfer& LastFailedTransfer() { return last_failed; }
void ForgetFailedTransfer() { last_failed = failed_transfer{}; }

namespace {

void NoteFailed(const stddisk& d, int op, uint64_t sector) {
  last_failed.set = true;
  last_failed.disk_number = d.number;
  last_failed.disk_name = d.system_name;
  last_failed.op = op;
  last_failed.sector = sector;
}

}  // namespace

stddisk::stddisk() {
  GrowSectorBuffer(512);
  number = TakeDiskNumber();
}

stddisk::~stddisk() { ReturnDiskNumber(number); }

void stddisk::GetDiskGeometry(uint16_t* heads, uint16_t* sectors) const {
  *heads = static_cast<uint16_t>(uint32_t{max_head} + 1);
  *sectors = sectors_per_track;
}

bool stddisk::Io(int op, uint64_t sector, void* buffer, uint32_t count, uint32_t* done) {
  uint32_t ignored;
  if (!done) done = &ignored;
  *done = 0;
  // Goes straight to the platform, without the range check or the counters, and *done stays 0.
  if (op == kOpInvalidate) {
    uint32_t transferred = count;
    return PlatformIo(op, sector, buffer, count, &transferred);
  }
  if (op == kOpFlush) {
    if (!unflushed) return true;
    uint32_t transferred = 0;
    if (!PlatformIo(kOpFlush, 0, nullptr, 0, &transferred)) {
      NoteFailed(*this, kOpFlush, 0);
      return false;
    }
    // Cleared only after the platform accepts the flush, so the next call tries a failed one
    // again.
    unflushed = 0;
    return true;
  }
  if (op != kOpRead && op != kOpWrite && op != kOpZero) return false;
  if (count == 0) return true;
  // Nothing past the modelled end of the disk is ever touched: on disks larger than the model
  // can address, the part beyond the clamp must stay untouched.
  if (sector >= SectorCount() || count > SectorCount() - sector) return false;
  if (op == kOpZero) return ZeroIo(sector, count, done);
  auto* bytes = static_cast<uint8_t*>(buffer);
  // Testing the start is enough: a range that begins at sector 2 or later cannot reach the swapped
  // pair. Zeroing has left by now, and ZeroIo makes the same test itself.
  if (IsMbrRelocated() && sector <= 1) return RelocatedIo(op, sector, bytes, count, done);
  return CountedIo(op, sector, bytes, count, done);
}

uint64_t stddisk::SectorRun(uint64_t sector, uint64_t count, bool* zeros) {
  *zeros = false;
  if (count == 0) return 0;
  // Outside the modelled disk nothing is read, and the relocated first two sectors are not
  // where the platform would look: the caller reads them and meets what Io says of them.
  if (sector >= SectorCount() || count > SectorCount() - sector || (IsMbrRelocated() && sector <= 1)) return count;
  const uint64_t run = PlatformSectorRun(sector, count, zeros);
  // A run of 0 would stall a caller that advances by the result, and one above count would carry
  // it past its range. Both become a full run not known to be zeros.
  if (run == 0 || run > count) {
    *zeros = false;
    return count;
  }
  return run;
}

// A disk overlay keeps the real master boot record in sector 1. Logical sectors 0 and 1 trade
// places so that every logical sector has its own physical sector: a request that covers both
// must never send two logical sectors to physical sector 1.
bool stddisk::RelocatedIo(int op, uint64_t sector, uint8_t* buffer, uint32_t count, uint32_t* done) {
  uint64_t logical = sector;
  uint32_t remaining = count;
  while (remaining) {
    uint64_t physical;
    uint32_t run;
    if (logical <= 1) {
      // A request for logical sectors 0 to 3 becomes physical 1, then physical 0, then 2 and 3 in
      // one transfer.
      physical = logical == 0 ? 1 : 0;
      run = 1;
    } else {
      physical = logical;
      run = remaining;
    }
    uint32_t piece = 0;
    bool ok = CountedIo(op, physical, buffer, run, &piece);
    *done += piece;
    if (!ok) return false;
    buffer += size_t{run} * sector_size;
    logical += run;
    remaining -= run;
  }
  return true;
}

// Tries the whole transfer once and takes single sectors only if that fails. The sector numbers
// are physical here, so on a relocated disk a failure at logical sector 0 is reported and recorded
// as sector 1.
bool stddisk::CountedIo(int op, uint64_t sector, uint8_t* buffer, uint32_t count, uint32_t* done) {
  if (op == kOpRead) {
    reads += count;
    reads_since_start += count;
  } else {
    writes += count;
    writes2 += count;
    // Marked before the attempt, since a write that fails may still have changed part of the disk.
    NoteWritten();
  }
  uint32_t transferred = count;
  if (PlatformIo(op, sector, buffer, count, &transferred)) {
    *done += count;
    return true;
  }
  // Sector by sector, so one bad sector costs one question, not the whole transfer.
  for (uint32_t i = 0; i < count;) {
    uint8_t* at = buffer + size_t{i} * sector_size;
    // Clears the sector first, so that a failed read which is let go does not leave the caller's
    // old bytes looking like disk data.
    if (op == kOpRead) std::memset(at, 0, sector_size);
    uint32_t one = 1;
    if (!PlatformIo(op, sector + i, at, 1, &one)) {
      if (!ignore_all_errors) {
        int answer = CallIoErrorHook(number, op, sector + i);
        if (answer == kIoAbort) {
          NoteFailed(*this, op, sector + i);
          return false;
        }
        // Leaves i unchanged, so the same sector is tried again, as often as the hook answers
        // retry.
        if (answer == kIoRetry) continue;
        if (answer == kIoIgnoreAll) ignore_all_errors = 1;
      }
      // Going on never makes a failed write a written one: the step that asked for it hears of it.
      if (op != kOpRead) NoteUnwritten(sector + i);
    }
    // Sectors whose failure was ignored count as done too; a caller that must know whether its
    // writes landed compares ignored_writes instead.
    ++*done;
    ++i;
  }
  return true;
}

// Adds one sector to the disjoint runs, joining neighbours, and returns false if a stored run
// already holds it. With runs 10 -> 12 and 13 -> 15, adding 12 extends the first run to 13, which
// meets the second, leaving 10 -> 15.
bool stddisk::unwritten_runs::Add(uint64_t sector) {
  // Finds the first run that starts beyond the sector; only the run before it can contain the
  // sector or end right at it.
  auto after = runs.upper_bound(sector);
  if (after != runs.begin()) {
    auto before = std::prev(after);
    if (sector < before->second) return false;
    if (sector == before->second) {
      before->second = sector + 1;
      if (after != runs.end() && after->first == sector + 1) {
        before->second = after->second;
        runs.erase(after);
      }
      ++count;
      return true;
    }
  }
  if (after != runs.end() && after->first == sector + 1) {
    // The start of a run is its map key, so growing a run downwards means erasing it and inserting
    // it again under the new start.
    const uint64_t end = after->second;
    runs.erase(after);
    runs[sector] = end;
  } else if (runs.size() < kMaxUnwrittenRuns) {
    // Once the limit on runs is reached, an isolated sector is not stored and only count grows.
    runs[sector] = sector + 1;
  }
  ++count;
  return true;
}

void stddisk::NoteUnwritten(uint64_t sector) {
  ++ignored_writes;
  unwritten.Add(sector);
  step_unwritten.Add(sector);
}

void stddisk::NoteWritten() {
  written = 1;
  unflushed = 1;
  any_disk_written = true;
}

// A medium that cannot clear the range in one request, or fails to, gets zeros written as any
// other write: a sector that fails then asks the user as a failed write does.
bool stddisk::ZeroIo(uint64_t sector, uint32_t count, uint32_t* done) {
  if (!(IsMbrRelocated() && sector <= 1)) {
    NoteWritten();
    uint32_t transferred = count;
    if (PlatformIo(kOpZero, sector, nullptr, count, &transferred)) {
      // Counted only on success, because the fallback below counts its own writes in CountedIo.
      writes += count;
      writes2 += count;
      *done += count;
      return true;
    }
  }
  constexpr uint32_t kPieceBytes = 1u << 20;
  // With 512-byte sectors a piece is 2048 sectors, so 5000 sectors go out as 2048, 2048 and 904.
  // The lower bound of 1 keeps the loop advancing if a sector is larger than a piece.
  const uint32_t piece = std::max<uint32_t>(1, kPieceBytes / sector_size);
  std::vector<uint8_t> zeros(size_t{std::min(piece, count)} * sector_size, 0);
  for (uint32_t at = 0; at < count;) {
    const uint32_t n = std::min(piece, count - at);
    const uint64_t first = sector + at;
    const bool ok = IsMbrRelocated() && first <= 1 ? RelocatedIo(kOpWrite, first, zeros.data(), n, done)
                                                   : CountedIo(kOpWrite, first, zeros.data(), n, done);
    if (!ok) return false;
    at += n;
  }
  return true;
}

uint32_t stddisk::GetMsdosSize() const { return MsdosLastSector(this); }

uint32_t stddisk::GetDiskIndex() const {
  uint32_t index = 1;
  // Counts the disks ahead of this one in the list, so the first has index 1 and the result
  // changes when the list does.
  for (const stddisk* d = prev; d; d = d->prev) ++index;
  return index;
}

uint32_t stddisk::ShownNumber() const { return IsLocalComputer(computer) ? number : GetDiskIndex(); }

void stddisk::SetInterface(uint32_t type, uint32_t host, uint32_t bus, uint32_t target) {
  iface_type = type;
  iface_host = host;
  iface_bus = bus;
  iface_target = target;
}

void stddisk::SetModel(const char* text, size_t length) {
  model.clear();
  if (!text) return;
  bool blank = false;
  for (size_t i = 0; i < length; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    // Control bytes, including NUL, count as blanks. A gap becomes one space, written only when
    // another character follows, so "  AB   CD " is stored as "AB CD".
    if (c <= 0x20) {
      blank = true;
      continue;
    }
    if (blank && !model.empty()) model += ' ';
    blank = false;
    model += static_cast<char>(c);
  }
}

bool stddisk::SetSectorSize(uint32_t size) {
  if (!IsPowerOfTwo(size)) return false;
  // Growing the buffer comes before the size is stored, so on failure the disk keeps a sector size
  // the buffer can hold.
  if (!GrowSectorBuffer(size)) return false;
  sector_size = size;
  return true;
}

void stddisk::StartSpeedMeasure() {
  measure_start_ms = EngineNowMs();
  // A clock that starts at 0 would read as "no measurement".
  if (measure_start_ms == 0) measure_start_ms = 1;
  reads_since_start = 0;
  // Only a write made while measuring spoils the figure: the first estimate may come after a
  // commit has written to the disk.
  writes2 = 0;
}

bool stddisk::UpdateSpeed(bool stop) {
  // Returns true when there is nothing more to wait for: no measurement is running, a write has
  // spoiled it, or a new speed was stored. False means that too little time or too few reads have
  // gathered.
  if (!measure_start_ms) return true;
  uint64_t now = EngineNowMs();
  uint64_t elapsed = now > measure_start_ms ? now - measure_start_ms : 0;
  // The measurement ends here even if the checks below then find too little to compute a speed.
  if (stop) measure_start_ms = 0;
  if (elapsed < 550) return false;
  if (writes2) return true;
  if (reads_since_start < 100) return false;
  measured_reads += reads_since_start;
  measured_ms += elapsed;
  // What was added must not be added again by a later call of the same measurement.
  if (measure_start_ms) measure_start_ms = now ? now : 1;
  reads_since_start = 0;
  // The totals cover all accepted intervals: 2000 sectors of 512 bytes in 1000 ms give 1,024,000
  // bytes per second. The divisor cannot be 0, as at least 550 ms were just added.
  speed = measured_reads * sector_size * 1000 / measured_ms;
  if (speed == 0) speed = 1;
  return true;
}

bool stddisk::MeasureRead(uint64_t sector, void* buffer, uint32_t count) {
  if (count == 0 || sector >= SectorCount() || count > SectorCount() - sector) return false;
  uint32_t transferred = count;
  if (!PlatformIo(kOpRead, sector, buffer, count, &transferred)) return false;
  // Counted after success, unlike in CountedIo, so a failed read does not raise the figure.
  reads += count;
  reads_since_start += count;
  return true;
}

plain_disk::~plain_disk() {
  ClearHolders();
  DeleteAllHolders(FreeSnapshotList(this));
  delete[] bios_ext_record;
}

void plain_disk::SaveState() {
  saved_unsupported_type = unsupported_type;
  saved_lba = lba;
}

void plain_disk::RestoreState() {
  unsupported_type = saved_unsupported_type;
  lba = saved_lba;
}

void plain_disk::ClearHolders() {
  holder_list list = HolderList(this);
  while (holders_first) {
    holder* h = holders_first;
    UnlinkHolder(list, h);
    // Only holders that report themselves free are deleted here; the others are just unlinked.
    if (h->IsFree()) delete h;
  }
}

void plain_disk::FreeTableTree() {
  // Unlinks the holders first, so the disk's list does not point into the tree once it is freed.
  ClearHolders();
  FreeTree(table_tree);
  table_tree = nullptr;
}

bool plain_disk::ValidateGeometry() {
  if (sectors_per_track == 0) return false;
  uint64_t chs_last = ChsToLba({sectors_per_track, max_head, max_cylinder}, Geometry());
  last_sector = static_cast<uint32_t>(std::min<uint64_t>(chs_last, 0xFFFFFFFFu));
  // Taken before the extended record is looked at, so this limit stays at what the cylinder, head
  // and sector values reach.
  msdos_last_sector = last_sector;
  if (bios_ext_record) {
    uint16_t bytes_per_sector = static_cast<uint16_t>(bios_ext_record[3 + 24] | bios_ext_record[3 + 25] << 8);
    if (bytes_per_sector == 512) {
      uint64_t total = 0;
      // Assembles the 64-bit little-endian sector count from its highest byte down.
      for (int i = 7; i >= 0; --i) total = total << 8 | bios_ext_record[3 + 16 + i];
      if (total > last_sector) {
        last_sector = total - 1 > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(total - 1);
        // The zero-based cylinder of the last sector: 20,971,520 sectors with max_head 254 and 63
        // sectors per track give 20,971,519 / 255 / 63 = 1305.
        max_cylinder = last_sector / (uint32_t{max_head} + 1) / sectors_per_track;
      }
      bios_ext = 1;
    }
  }
  bios_last_sector = last_sector;
  return true;
}

local_disk::local_disk() { computer = GetLocalComputerBase(); }

uint32_t MaxCylForTable(const stddisk* disk) {
  if (!disk) return 0;
  return std::min<uint32_t>(disk->max_cylinder, HasLargeHeads(disk) ? 1023 : 4095);
}

bool HasLargeHeads(const stddisk* disk) { return disk->max_head >= 64; }

uint32_t MsdosLastSector(const stddisk* disk) {
  // The cylinder is capped at 1023, the highest that the 10-bit field of a partition table entry
  // can hold.
  chs last{disk->sectors_per_track, disk->max_head, std::min<uint32_t>(disk->max_cylinder, 1023)};
  return static_cast<uint32_t>(std::min<uint64_t>(disk->last_sector, ChsToLba(last, disk->Geometry())));
}

uint8_t FindOverlayEntry(stddisk* disk) {
  uint8_t* buf = GetSectorBuffer();
  uint32_t done = 0;
  // Reads through Io, so once the disk is marked relocated the same call fetches physical sector
  // 1.
  if (!disk->Io(kOpRead, 0, buf, 1, &done) || disk->sector_size != 512) return 0;
  if (buf[510] != 0x55 || buf[511] != 0xAA) return 0;
  for (int i = 0; i < 4; ++i) {
    uint8_t type = buf[446 + 16 * i + 4];
    if (type == 0x42 || type == 0x44 || type == 0x54 || type == 0x55) return type;
  }
  return 0;
}

bool DetectDiskOverlay(stddisk* disk) {
  // 0xBB is the initial value and means not examined yet; any other value is the answer of an
  // earlier call and is reused without reading the disk.
  if (disk->GetUnsupportedType() != 0xBB) return disk->GetUnsupportedType() != 0;
  uint8_t type = FindOverlayEntry(disk);
  if (type == 0x55 && !disk->IsMbrRelocated()) {
    disk->SetMbrRelocated(true);
    // Reads again with relocation on, and the type found in the relocated record replaces the
    // first one. The relocation stays on whatever this read finds.
    type = FindOverlayEntry(disk);
  }
  disk->SetUnsupportedType(type);
  return type != 0;
}
