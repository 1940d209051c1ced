/*
 * Recognises, lays out, formats and backs up Linux swap areas, working only on their first
 * 4096-byte page. Open derives the page counts from either header form, while CalculateParameters
 * derives them from the room available and must run before Format, which writes them into a new
 * header. A copy is simply a format. fs_size counts sectors, blocks counts pages.
 */
#include "fsnone/fs_swap.h"

#include <algorithm>
#include <cstring>

#include "library/endian.h"

namespace resizer {
namespace {

// The first page of a swap area; the signature is in its last 10 bytes.
constexpr uint32_t kPageBytes = 4096;
constexpr size_t kSignatureAt = 4086;
constexpr size_t kSignatureLength = 10;
constexpr char kOldSignature[] = "SWAP-SPACE";
constexpr char kNewSignature[] = "SWAPSPACE2";
// Old format: a bitmap of usable pages before the signature; bit 0 is the header page.
constexpr uint32_t kOldLastBit = 32687;
// New format header.
constexpr size_t kVersionAt = 1024;
constexpr size_t kLastPageAt = 1028;
constexpr size_t kBadPageCountAt = 1032;
constexpr size_t kBadPagesAt = 1536;
constexpr uint32_t kMaxBadPages = 637;
constexpr uint32_t kMaxPages = 16777215;

bool PageDivides(uint32_t sector_size) { return sector_size != 0 && sector_size <= kPageBytes && kPageBytes % sector_size == 0; }

}  // namespace

LinuxSwapProcessor::LinuxSwapProcessor() {
  dirs = 0;
  std::memset(serial, 0, sizeof serial);
}

FSProcessor* NewLinuxSwapProcessor() { return new LinuxSwapProcessor; }

void LinuxSwapProcessor::Open() {
  if (!PageDivides(sector_size)) throw InvalidFileSystem();
  block = kPageBytes / sector_size;
  if (fs_size < block) throw InvalidFileSystem();
  AlignedBuffer page(kPageBytes, sector_size);
  ReadSectors(0, block, page.data());
  const uint8_t* p = page.data();

  uint64_t pages = 0, bad = 0;
  if (std::memcmp(p + kSignatureAt, kOldSignature, kSignatureLength) == 0) {
    auto usable = [p](uint32_t i) { return (p[i / 8] >> (i % 8)) & 1; };
    // The old form stores no length, so the highest usable bit marks the last page and clear bits
    // below it are bad pages. With bits 1 to 9 set except 4, highest is 9, giving 10 pages, 1 bad
    // and 8 free.
    uint32_t highest = 0;
    for (uint32_t i = 1; i <= kOldLastBit; ++i)
      if (usable(i)) highest = i;
    pages = uint64_t{highest} + 1;
    for (uint32_t i = 1; i < highest; ++i)
      if (!usable(i)) ++bad;
  } else if (std::memcmp(p + kSignatureAt, kNewSignature, kSignatureLength) == 0) {
    const uint32_t version = le32(p + kVersionAt);
    if (version > 1) throw Error(msg::kUnsupportedVersion);
    // Widened before adding, since a last page of 0xFFFFFFFF would wrap to 0 pages in 32 bits.
    pages = uint64_t{le32(p + kLastPageAt)} + 1;
    bad = le32(p + kBadPageCountAt);
    // The limit on bad keeps the loop below within list and short of the signature: 637 entries
    // from 1536 end at 4084.
    if (version != 1 || pages <= 1 || bad > kMaxBadPages) throw InvalidFileSystem();
    uint32_t list[kMaxBadPages];
    for (uint32_t i = 0; i < bad; ++i) {
      list[i] = le32(p + kBadPagesAt + 4 * i);
      if (list[i] == 0 || list[i] >= pages) throw InvalidFileSystem();
    }
    // Sorting puts equal entries side by side; a page listed twice would be subtracted twice from
    // the free count.
    std::sort(list, list + bad);
    if (std::adjacent_find(list, list + bad) != list + bad) throw InvalidFileSystem();
  } else {
    throw InvalidFileSystem();
  }
  // Page 0 holds the header, so at least one page must remain beyond it and the bad ones.
  if (pages <= bad + 1) throw InvalidFileSystem();
  const uint64_t size = pages * block;
  if (size > sectors) throw ErrorInSuperblock(msg::kInvalidPartitionSize);
  blocks = static_cast<uint32_t>(pages);
  blocks_bad = static_cast<uint32_t>(bad);
  blocks_free = static_cast<uint32_t>(pages - bad - 1);
  fs_size = static_cast<uint32_t>(size);
}

void LinuxSwapProcessor::CalculateParameters(const fs_params& params, FSProcessor* source) {
  if (source && source->GetFsKind() != FS_LINUXSWAP) throw Error(msg::kResizeImpossible);
  if (!PageDivides(sector_size)) throw Error(msg::kFormatImpossible);
  const uint32_t page = kPageBytes / sector_size;
  if (params.block != 0 && params.block != page) throw Error(msg::kFormatImpossible);
  block = page;
  // Division drops a partial last page: 1003 sectors of 512 bytes give 125 pages, so fs_size
  // becomes 1000. A minimal area is the header and one usable page.
  const uint32_t pages = std::min(fs_size / block, params.minimal ? 2u : kMaxPages);
  if (pages <= 1) throw Error(msg::kFormatImpossible);
  blocks = pages;
  fs_size = pages * block;
  blocks_bad = 0;
  blocks_free = pages - 1;
}

void LinuxSwapProcessor::Format() {
  // Every new area gets the version-1 header: current kernels no longer accept the old
  // bitmap form, whatever the size.
  AlignedBuffer page(kPageBytes, sector_size);
  uint8_t* p = page.data();
  std::memset(p, 0, kPageBytes);
  put_le32(p + kVersionAt, 1);
  put_le32(p + kLastPageAt, blocks - 1);
  put_le32(p + kBadPageCountAt, 0);
  std::memcpy(p + kSignatureAt, kNewSignature, kSignatureLength);
  progress_total = block;
  progress(0, progress_total);
  const uint32_t first_block = 0;
  WriteBlocks(&first_block, 1, p);
}

// As CopyReadsSource is false, RunFSOperation calls this even for a destination overlapping the
// source, without moving any sectors first.
void LinuxSwapProcessor::CopyFrom(FSProcessor*) { Format(); }

void LinuxSwapProcessor::Backup(FSProcessor* target, backup_reader* reader) {
  target->progress_total = block;
  target->progress(0, target->progress_total);
  AlignedBuffer page(kPageBytes, sector_size);
  ReadSectorsForBackup(reader, 0, block, page.data());
  target->WriteSectors(0, block, page.data());
  target->ReportProgress();
}

}  // namespace resizer
