#include "engine/operations/disk_safety.h"

#include <cstring>

#include "engine/model/computer.h"
#include "engine/model/disk.h"
#include "engine/model/holder.h"
#include "generic/move_record.h"
#include "generic/safe_move.h"

namespace {

// Every table level of the disk's tree, the master boot record first.
template <typename Fn>
void ForEachTable(table_holder* t, Fn&& fn, int depth = 0) {
  if (!t || depth > 1024) return;
  fn(t);
  for (table_entry& e : t->entries)
    if (e.target && e.target->IsTable()) ForEachTable(static_cast<table_holder*>(e.target), fn, depth + 1);
}

// FNV-1a over a sector: enough to tell a rewritten table sector from the one read.
uint64_t SectorSum(const uint8_t* bytes, uint32_t size) {
  uint64_t h = 1469598103934665603ull;
  for (uint32_t i = 0; i < size; ++i) h = (h ^ bytes[i]) * 1099511628211ull;
  return h;
}

bool ReadSum(stddisk* d, uint64_t sector, uint64_t* sum) {
  std::vector<uint8_t> buffer(d->sector_size);
  uint32_t done = 0;
  if (!d->Io(kOpRead, sector, buffer.data(), 1, &done)) return false;
  *sum = SectorSum(buffer.data(), d->sector_size);
  return true;
}

bool PartitionBeginsAt(stddisk* d, uint64_t sector) {
  for (holder* h = d->holders_first; h; h = h->next)
    if (h->IsPartition() && h->start == sector) return true;
  return false;
}

}  // namespace

bool FlushWrittenDisks() {
  bool ok = true;
  for (stddisk* d = NextDisk(nullptr); d; d = NextDisk(d))
    if (!d->Flush()) ok = false;
  return ok;
}

void RememberDiskShapes() {
  for (stddisk* d = NextDisk(nullptr); d; d = NextDisk(d)) {
    d->remembered_sectors = d->CurrentSectorCount();
    d->table_sums.clear();
    ForEachTable(d->GetTopTable(), [d](table_holder* t) {
      uint64_t sum = 0;
      if (ReadSum(d, t->start, &sum)) d->table_sums.emplace_back(t->start, sum);
    });
  }
}

stddisk* FirstChangedDisk() {
  for (stddisk* d = NextDisk(nullptr); d; d = NextDisk(d)) {
    if (!d->read_write) continue;
    if (d->CurrentSectorCount() != d->remembered_sectors) return d;
    for (const auto& [sector, sum] : d->table_sums) {
      uint64_t now = 0;
      if (!ReadSum(d, sector, &now) || now != sum) return d;
    }
  }
  return nullptr;
}

void ResumeInterruptedMoves() {
  const std::vector<resizer::move_record> records = resizer::LoadMoveRecords();
  for (const resizer::move_record& r : records) {
    for (stddisk* d = NextDisk(nullptr); d; d = NextDisk(d)) {
      if (d->Identity() != r.identity) continue;
      const std::string name(d->system_name.begin(), d->system_name.end());
      if (!d->read_write || r.from + r.count > d->SectorCount() || r.to + r.count > d->SectorCount()) {
        resizer::AddMoveNotice("A move on " + name + " was cut short and cannot be resumed on this disk now. " +
                               resizer::DescribeMoveState(r));
        break;
      }
      // The table decides: where it already names the new place the move is finished, else the
      // old place gets back what left it.
      const bool finish = PartitionBeginsAt(d, r.to) && !PartitionBeginsAt(d, r.from);
      switch (resizer::ResumeMove(d, r, finish)) {
        case resizer::resume_outcome::kFinished:
          resizer::AddMoveNotice("A move on " + name + " that was cut short has been finished: the partition at sector " +
                                 std::to_string(r.to) + " is whole.");
          break;
        case resizer::resume_outcome::kTakenBack:
          resizer::AddMoveNotice("A move on " + name + " that was cut short has been taken back: the partition at sector " +
                                 std::to_string(r.from) + " is whole.");
          break;
        case resizer::resume_outcome::kFailed:
          break;
      }
      d->Flush();
      break;
    }
  }
}
