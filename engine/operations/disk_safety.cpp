#include "engine/operations/disk_safety.h"

#include <algorithm>
#include <cstring>

#include "engine/model/computer.h"
#include "engine/model/disk.h"
#include "engine/model/holder.h"
#include "generic/move/move_record.h"
#include "generic/move/safe_move.h"
#include "library/endian.h"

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

bool IsExtended(uint8_t type) { return type == 0x05 || type == 0x0F || type == 0x85; }

// The starts of every partition the disk's tables name, read from the disk itself (the model may
// be what a failed write left behind): the primaries, then the chain of logicals.
std::vector<uint64_t> PartitionStartsOnDisk(stddisk* d) {
  std::vector<uint64_t> starts;
  resizer::ForEachTableSectorOnDisk(d, d->SectorCount(), [&](uint64_t at, const uint8_t* sector) {
    if (sector[510] != 0x55 || sector[511] != 0xAA) return;
    for (int i = 0; i < 4; ++i) {
      const uint8_t* e = sector + 446 + 16 * i;
      if (e[4] == 0 || le32(e + 12) == 0 || IsExtended(e[4])) continue;
      starts.push_back(at + le32(e + 8));
    }
  });
  return starts;
}

bool NamesPlace(const std::vector<uint64_t>& starts, uint64_t sector) {
  return std::find(starts.begin(), starts.end(), sector) != starts.end();
}

std::string DiskName(const stddisk* d) {
  std::string name;
  for (char16_t c : d->system_name) name += c < 0x80 ? static_cast<char>(c) : '?';
  return name.empty() ? "disk " + std::to_string(d->number) : name;
}

}  // namespace

void RememberShapes(bool written_only);

bool FlushWrittenDisks() {
  bool ok = true;
  for (stddisk* d = NextDisk(nullptr); d; d = NextDisk(d))
    if (!d->Flush()) ok = false;
  return ok;
}

void RememberDiskShapes() { RememberShapes(false); }

void RememberWrittenDiskShapes() { RememberShapes(true); }

void RememberShapes(bool written_only) {
  for (stddisk* d = NextDisk(nullptr); d; d = NextDisk(d)) {
    // A disk the engine did not write keeps what it was read as: a change made behind the
    // engine is never taken as the engine's own.
    if (written_only && d->writes == d->remembered_writes) continue;
    d->remembered_writes = d->writes;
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
      // A sector that cannot be read now says nothing of a change; the step meets its error.
      uint64_t now = 0;
      if (ReadSum(d, sector, &now) && now != sum) return d;
    }
  }
  return nullptr;
}

std::string ChangedUnderText(const stddisk* d) {
  const std::string why = d->ChangedUnder();
  return why.empty() ? why : DiskName(d) + ": " + why;
}

stddisk* FirstDiskChangedUnder(std::string* why) {
  for (stddisk* d = NextDisk(nullptr); d; d = NextDisk(d)) {
    if (!d->read_write) continue;
    *why = ChangedUnderText(d);
    if (!why->empty()) return d;
  }
  return nullptr;
}

stddisk* FirstDiskTakenSinceRead(std::string* use) {
  for (stddisk* d = NextDisk(nullptr); d; d = NextDisk(d)) {
    if (!d->read_write) continue;
    std::string now;
    // Nothing held now, or just what was held when the steps were allowed, keeps them safe.
    if (d->InUseNow(&now) && !now.empty() && now != d->in_use) {
      *use = now;
      return d;
    }
  }
  return nullptr;
}

void BeginStepUnwritten() {
  for (stddisk* d = NextDisk(nullptr); d; d = NextDisk(d)) {
    d->step_unwritten = {};
    d->step_partition.clear();
  }
}

namespace {

// The partition of the model that holds the sector, named by where it begins.
std::string PartitionHolding(stddisk* d, uint64_t sector) {
  for (holder* h = d->holders_first; h; h = h->next)
    if (h->IsPartition() && h->start <= sector && sector < h->End())
      return "in the partition at sector " + std::to_string(h->start);
  return "outside every partition";
}

}  // namespace

std::string StepUnwrittenText() {
  // A disk failing everywhere names its first runs only.
  constexpr size_t kRunsNamed = 16;
  std::string text;
  for (stddisk* d = NextDisk(nullptr); d; d = NextDisk(d)) {
    const stddisk::unwritten_runs& u = d->step_unwritten;
    if (u.count == 0) continue;
    if (!text.empty()) text += " ";
    const bool one = u.count == 1;
    text += std::to_string(u.count) + (one ? " sector of " : " sectors of ") + DiskName(d) + ", " +
            (d->step_partition.empty() ? PartitionHolding(d, u.runs.empty() ? 0 : u.runs.begin()->first)
                                       : d->step_partition) +
            (one ? ", was not written: the disk failed to write it and it was ignored."
                 : ", were not written: the disk failed to write them and they were ignored.") +
            " Sectors not written:";
    size_t named = 0;
    uint64_t listed = 0;
    for (const auto& [first, end] : u.runs) {
      if (named == kRunsNamed) break;
      // Appended piece by piece: a C string joined to a temporary here sets off gcc 12's false
      // overlap warning in optimised builds.
      text += named++ ? ", " : " ";
      text += std::to_string(first);
      if (end - first > 1) {
        text += '-';
        text += std::to_string(end - 1);
      }
      listed += end - first;
    }
    if (listed < u.count) text += " and " + std::to_string(u.count - listed) + " more";
    text += ".";
  }
  return text;
}

bool TableNamesNewPlace(stddisk* disk, const resizer::move_record& r) {
  const std::vector<uint64_t> starts = PartitionStartsOnDisk(disk);
  return NamesPlace(starts, resizer::NewPlace(r)) && !NamesPlace(starts, r.from);
}

namespace {

stddisk* DiskOf(const std::string& identity) {
  if (identity.empty()) return nullptr;
  for (stddisk* d = NextDisk(nullptr); d; d = NextDisk(d))
    if (d->Identity() == identity) return d;
  return nullptr;
}

// What lets a held disk be written again: the README's passage on move records says the same.
std::string LetGo(const std::string& record) {
  return " Check its partitions with their file-system checkers before using them; when the record is of no "
         "more use, move " + record + " into " + resizer::SetAsideFolder() + " and start the program again.";
}

// The disk's move may have been cut short where no record can finish it or take it back: it is
// shown and never written, so that no step lands on a half-moved partition.
void HoldDisk(stddisk* d, const std::string& why) {
  d->read_write = 0;
  d->record_hold = why;
}

}  // namespace

void ResumeInterruptedMoves() {
  std::vector<std::string> refused;
  std::vector<resizer::unusable_move_record> unusable;
  const std::vector<resizer::move_record> records = resizer::LoadMoveRecords(&refused, &unusable);
  for (const std::string& text : refused)
    resizer::AddMoveNotice(text + " Set it right and start the program again, so that a move cut short is finished "
                                  "or taken back before its disk is written.");
  for (const resizer::unusable_move_record& u : unusable) {
    stddisk* d = DiskOf(u.identity);
    std::string text = "The move record " + u.path + " cannot be used: " + u.why + ". ";
    if (d) {
      const std::string name = DiskName(d);
      text += "The move it keeps on " + name + " may have been cut short, with the partition half-moved: " + name +
              " is shown and never written until you have looked." + LetGo(u.path);
      HoldDisk(d, "its move record cannot be used: " + u.why);
    } else {
      text += "It names no disk of this start; a disk it was written for is held the same way whenever it is named.";
    }
    resizer::AddMoveNotice(text);
  }
  for (const resizer::move_record& r : records) {
    const bool present = DiskOf(r.identity) != nullptr;
    // The record stays for a start that names its disk again.
    if (!present)
      resizer::AddMoveNotice("A move was cut short on a disk that is not named now; its record stays in " +
                             resizer::MoveRecordFolder() + ". " + resizer::DescribeMoveState(r) +
                             " Start the program with that disk named, so that the move is finished or taken back.");
    for (stddisk* d = NextDisk(nullptr); d; d = NextDisk(d)) {
      if (d->Identity() != r.identity) continue;
      const std::string name = DiskName(d);
      // A disk that cannot be written now keeps its record for a start that can; one too small
      // for the places the record names fails its proof below and the record is set aside.
      if (!d->read_write) {
        resizer::AddMoveNotice("A move on " + name + " was cut short and cannot be resumed on this disk now. " +
                               resizer::DescribeMoveState(r) +
                               " Start the program where it can write that disk, so that the move is finished or "
                               "taken back.");
        break;
      }
      // The table on the disk decides: where it already names the new place the move is
      // finished, where it names the old place that gets back what left it. A table naming
      // neither (or both) is not the one the move was made under: the identity was given to
      // another disk, or the disk was repartitioned since. Nothing is written there.
      const std::vector<uint64_t> starts = PartitionStartsOnDisk(d);
      const bool at_new = NamesPlace(starts, resizer::NewPlace(r)), at_old = NamesPlace(starts, r.from);
      // A rewrite in place ends before its step writes a table: one cut short is always taken
      // back, where the table still names its place. A file system laid out again at another start
      // keeps its record until a table names that start.
      const bool rewrite = r.from == r.to && !r.relocated_to;
      if (rewrite ? !at_old : at_new == at_old) {
        resizer::AddMoveNotice("A move on " + name + " was cut short, but the table on that disk names neither " +
                               "its old nor its new place; nothing was written and its record stays in " +
                               resizer::MoveRecordFolder() + ". " + resizer::DescribeMoveState(r) + " " + name +
                               " is shown and never written until you have looked." +
                               LetGo(resizer::MoveRecordPath(r.identity)));
        HoldDisk(d, "its move record names neither the old nor the new place of the partition in its table");
        break;
      }
      std::string refusal;
      switch (resizer::ResumeMove(d, r, at_new && !rewrite, &refusal)) {
        case resizer::resume_outcome::kFinished:
          resizer::AddMoveNotice("A move on " + name + " that was cut short has been finished: the partition at sector " +
                                 std::to_string(resizer::NewPlace(r)) + " is whole.");
          break;
        case resizer::resume_outcome::kTakenBack:
          resizer::AddMoveNotice("A move on " + name + " that was cut short has been taken back: the partition at sector " +
                                 std::to_string(r.from) + " is whole.");
          break;
        case resizer::resume_outcome::kFailed:
          // The notice of the failed resume says where each part lies; nothing more may land there.
          HoldDisk(d, "a move cut short on it could not be finished or taken back");
          resizer::AddMoveNotice(name + " is shown and never written until you have looked." +
                                 LetGo(resizer::MoveRecordPath(r.identity)));
          break;
        case resizer::resume_outcome::kSetAside:
          resizer::AddMoveNotice(
              "The record of a move cut short on " + name + " was not carried out: " + refusal +
              " If this is the disk the move was made on, it has changed since (restored, replaced or "
              "repartitioned): check its partitions with their file-system checkers before using them. If it "
              "is another disk, nothing on it was touched and the set-aside record can be deleted.");
          break;
      }
      d->Flush();
      break;
    }
  }
}
