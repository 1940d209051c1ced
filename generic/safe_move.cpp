#include "generic/safe_move.h"

#include <algorithm>
#include <mutex>

#include "generic/simpledisk.h"
#include "generic/fs.h"
#include "library/memory_budget.h"

namespace resizer {
namespace {

// Larger pieces no longer save seeks between source and destination (as in the raw copy).
constexpr uint64_t kMaxPieceBytes = kMaxKeptPieceBytes;
// Below this distance pieces no larger than it would cost a flush and a record for every few
// sectors: such a piece is written twice instead, first beside the record. (Measured: at a 1 MiB
// distance, 8 MiB pieces written twice take less than half the time of 1 MiB pieces.)
constexpr uint64_t kMinDirectPieceBytes = 2u << 20;

// count sectors copied from src to dst, both absolute.
struct Run {
  uint64_t src, dst, count;
};

// The move itself.
Run MoveRun(const move_record& r) { return {r.from, r.to, r.count}; }

// Taking back: the part already at the new place goes back to where it was.
Run BackRun(const move_record& r) {
  if (r.to > r.from) {
    const uint64_t first = r.count - r.moved;  // a later place is filled from the end
    return {r.to + first, r.from + first, r.moved};
  }
  return {r.to, r.from, r.moved};
}

struct finished_move {
  simpledisk* disk;
  move_record record;
  // Where the record is not on file: what a processor overwrote of the new place since.
  std::shared_ptr<std::vector<before_image>> before;
};

std::mutex notices_lock;
std::vector<std::string>& Notices() {
  static std::vector<std::string> list;
  return list;
}
std::vector<finished_move>& Finished() {
  static std::vector<finished_move> list;
  return list;
}

bool Durable(const move_record& r) { return !r.identity.empty(); }

bool Save(const move_record& r) { return !Durable(r) || SaveMoveRecord(r); }

Message WritePiece(simpledisk* disk, uint64_t sector, uint32_t n, uint8_t* data) {
  uint32_t moved = 0;
  if (!disk->Io(kOpWrite, sector, data, n, &moved) || !disk->Flush()) return msg::kWriteError;
  return nullptr;
}

// Copies what is left of run, piece by piece; *done counts the sectors already copied in copy
// order (from the end when the destination lies later, so that every source sector is read
// before anything lands on it). After each piece: its data is flushed, then the advance is
// recorded. No sector ever exists only in memory: a piece is no larger than the distance moved,
// so every sector it overwrites already has its copy on the medium; or, where that would make
// pieces too small to be quick, the piece is first kept whole beside the record. Null on
// success, else the error that stopped it.
Message CopyRun(simpledisk* disk, const Run& run, uint64_t* done, move_record* record,
                const move_progress& progress) {
  const uint32_t ss = disk->sector_size;
  const uint64_t gap = run.dst > run.src ? run.dst - run.src : run.src - run.dst;
  const uint64_t budget = std::max<uint64_t>(1, std::min(GetMemoryBudget(), kMaxPieceBytes) / ss);
  const bool keep = Durable(*record) && gap < budget && gap * ss < kMinDirectPieceBytes && gap < run.count;
  const uint64_t piece = std::min({budget, keep ? run.count : gap, std::max<uint64_t>(run.count, 1)});
  AlignedBuffer buffer(std::max(piece, record->kept_count) * ss, ss);
  const bool from_end = run.dst > run.src;
  // Reads the next piece (by *done) and keeps it in the scratch copy the record does not name;
  // the record then ends the piece before and names this one in one save.
  auto keep_next = [&]() -> Message {
    const uint32_t n = static_cast<uint32_t>(std::min(piece, run.count - *done));
    const uint64_t offset = from_end ? run.count - *done - n : *done;
    uint32_t moved = 0;
    if (!disk->Io(kOpRead, run.src + offset, buffer.data(), n, &moved)) return msg::kReadError;
    const uint64_t file = record->kept_count ? 1 - record->kept_file : record->kept_file;
    if (!SaveKeptPiece(record->identity, file, buffer.data(), size_t{n} * ss)) return msg::kWriteError;
    record->kept_at = offset;
    record->kept_count = n;
    record->kept_file = file;
    return Save(*record) ? nullptr : msg::kWriteError;
  };
  if (record->kept_count) {
    // A kept piece of this run that a crash left unwritten goes first, from its scratch copy.
    if (!LoadKeptPiece(record->identity, record->kept_file, buffer.data(), size_t{record->kept_count} * ss))
      return msg::kReadError;
  } else if (keep && *done < run.count) {
    if (Message m = keep_next()) return m;
  }
  while (*done < run.count) {
    uint32_t n;
    uint64_t offset;
    if (record->kept_count) {
      n = static_cast<uint32_t>(record->kept_count);
      offset = record->kept_at;
    } else {
      n = static_cast<uint32_t>(std::min(piece, run.count - *done));
      offset = from_end ? run.count - *done - n : *done;
      uint32_t moved = 0;
      if (!disk->Io(kOpRead, run.src + offset, buffer.data(), n, &moved)) return msg::kReadError;
    }
    if (Message m = WritePiece(disk, run.dst + offset, n, buffer.data())) return m;
    *done += n;
    if (progress) progress(*done, run.count);
    if (keep && *done < run.count) {
      if (Message m = keep_next()) return m;
      continue;
    }
    record->kept_count = 0;
    if (!Save(*record)) return msg::kWriteError;
  }
  return nullptr;
}

// Puts back at the new place what a processor overwrote there after the move, from the record's
// file or from memory. Written again whole after a crash: each image is what the move left.
Message RestoreBeforeImages(simpledisk* disk, const move_record& r, const std::vector<before_image>* memory) {
  const uint32_t ss = disk->sector_size;
  Message failed = nullptr;
  auto put = [&](uint64_t offset, uint32_t n, const uint8_t* bytes) {
    AlignedBuffer buffer(size_t{n} * ss, ss);
    std::copy(bytes, bytes + size_t{n} * ss, buffer.data());
    uint32_t moved = 0;
    // A piece that cannot be written does not stop the others: each one put back is a sector
    // less left as the failed operation wrote it (the write that failed often never changed it).
    if (!disk->Io(kOpWrite, r.to + offset, buffer.data(), n, &moved)) failed = msg::kWriteError;
    return true;
  };
  if (Durable(r)) {
    if (!LoadBeforeImages(r, ss, put)) return msg::kReadError;
  } else if (memory) {
    for (const before_image& image : *memory)
      put(image.offset, static_cast<uint32_t>(image.bytes.size() / ss), image.bytes.data());
  }
  if (!disk->Flush()) return msg::kWriteError;
  return failed;
}

// Takes back what of the move is at the new place. The record says so first, so that a crash
// while taking back continues taking back.
Message TakeBack(simpledisk* disk, move_record* r, const std::vector<before_image>* memory = nullptr) {
  if (!r->reversing) {
    // Only a finished move's new place is worked on; the moved sectors are whole there first.
    if (r->moved == r->count)
      if (Message m = RestoreBeforeImages(disk, *r, memory)) return m;
    if (r->from == r->to) return nullptr;
    if (r->kept_count) {
      // The piece being written when the move stopped may have overwritten part of its own
      // source: its scratch copy goes back there.
      const uint32_t ss = disk->sector_size;
      AlignedBuffer buffer(r->kept_count * ss, ss);
      if (!LoadKeptPiece(r->identity, r->kept_file, buffer.data(), r->kept_count * ss)) return msg::kReadError;
      if (Message m = WritePiece(disk, r->from + r->kept_at, static_cast<uint32_t>(r->kept_count), buffer.data()))
        return m;
      r->kept_count = 0;
    }
    r->reversing = 1;
    r->restored = 0;
    if (!Save(*r)) return msg::kWriteError;
  }
  return CopyRun(disk, BackRun(*r), &r->restored, r, nullptr);
}

void ReportSplit(const move_record& r) {
  AddMoveNotice("A move could not be finished or taken back; its progress record stays. " + DescribeMoveState(r));
}

}  // namespace

std::string DescribeMoveState(const move_record& r) {
  auto n = [](uint64_t v) { return std::to_string(v); };
  if (r.from == r.to)
    return "Disk " + (r.identity.empty() ? std::string("(unnamed)") : r.identity) + ": " + n(r.count) +
           " sectors from sector " + n(r.from) + " were being rewritten in place; each one overwritten is kept in " +
           BeforeImagesPath(r.identity) + ".";
  // The part of the moved sectors (offsets from their first) that lies at the new place.
  uint64_t first, end;
  if (r.to > r.from) {
    first = r.count - r.moved + r.restored;
    end = r.count;
  } else {
    first = 0;
    end = r.moved - r.restored;
  }
  std::string text = "Disk " + (r.identity.empty() ? std::string("(unnamed)") : r.identity) + ": of " + n(r.count) +
                     " sectors moved from sector " + n(r.from) + " to " + n(r.to) + ", ";
  if (first >= end) text += "all lie at the old place.";
  if (first >= end) return text;
  text += "sectors " + n(first) + "-" + n(end - 1) + " lie at disk sectors " + n(r.to + first) + "-" +
          n(r.to + end - 1) + " (the new place)";
  if (first > 0) text += ", sectors 0-" + n(first - 1) + " at disk sectors " + n(r.from) + "-" + n(r.from + first - 1);
  if (end < r.count)
    text += ", sectors " + n(end) + "-" + n(r.count - 1) + " at disk sectors " + n(r.from + end) + "-" +
            n(r.from + r.count - 1);
  text += " (the old place).";
  if (r.kept_count)
    text += " A copy of " + n(r.kept_count) + " of them, written last, is kept in " + KeptPiecePath(r.identity, r.kept_file) + ".";
  return text;
}

void MoveOverlapping(simpledisk* disk, uint64_t from, uint64_t to, uint64_t count, const move_progress& progress,
                     bool* split) {
  *split = false;
  if (count == 0 || from == to) return;
  move_record r;
  r.identity = disk->Identity();
  r.from = from;
  r.to = to;
  r.count = count;
  // Nothing is written before the record that would let a later start find the move; what an
  // earlier move on the disk kept of its new place is not this one's.
  if (Durable(r) && !RemoveBeforeImages(r.identity)) throw Error(msg::kWriteError);
  if (!Save(r)) throw Error(msg::kWriteError);
  const Message failed = CopyRun(disk, MoveRun(r), &r.moved, &r, progress);
  if (!failed) {
    Finished().push_back({disk, r, std::make_shared<std::vector<before_image>>()});
    return;
  }
  if (!TakeBack(disk, &r)) {
    if (Durable(r)) RemoveMoveRecord(r.identity);
    throw Error(failed);
  }
  *split = true;
  ReportSplit(r);
  throw Error(failed);
}

void ForgetFinishedMoves() {
  for (const finished_move& m : Finished())
    if (Durable(m.record)) RemoveMoveRecord(m.record.identity);
  Finished().clear();
}

bool TakeBackFinishedMoves() {
  bool all = true;
  // The latest first: an earlier move's new place may lie under a later one's source.
  for (auto it = Finished().rbegin(); it != Finished().rend(); ++it) {
    move_record r = it->record;
    if (TakeBack(it->disk, &r, it->before.get())) {
      all = false;
      ReportSplit(r);
      continue;
    }
    if (Durable(r)) RemoveMoveRecord(r.identity);
  }
  Finished().clear();
  return all;
}

bool SettleFinishedMoves(const std::function<bool(simpledisk*, const move_record&)>& table_names_new_place) {
  std::vector<finished_move> kept, back;
  for (const finished_move& m : Finished()) (table_names_new_place(m.disk, m.record) ? kept : back).push_back(m);
  Finished() = kept;
  ForgetFinishedMoves();
  Finished() = back;
  return TakeBackFinishedMoves();
}

void DropFinishedMoves() { Finished().clear(); }

moved_sectors_guard::moved_sectors_guard(simpledisk* disk) : disk_(disk) {
  for (auto it = Finished().rbegin(); it != Finished().rend() && !memory_; ++it) {
    if (it->disk != disk) continue;
    record_ = it->record;
    memory_ = it->before;
  }
  if (!memory_) RESIZER_INTERNAL("generic\\safe_move", "no finished move to guard");
}

namespace {

// Keeps each sector of [sector, sector + count) that lies in the record's new place and is not
// kept yet, as the disk holds it now: appended beside the record (each piece on the medium before
// this returns), or in memory where the record is not on file. kept lists what is kept already.
void KeepBeforeWrite(simpledisk* disk, const move_record& record, std::vector<before_image>* memory,
                     std::map<uint64_t, uint64_t>& kept, uint64_t sector, uint32_t count) {
  const uint64_t first = std::max(sector, record.to), end = std::min(sector + count, record.to + record.count);
  if (first >= end) return;
  const uint32_t ss = disk->sector_size;
  const uint64_t most = std::max<uint64_t>(1, kMaxKeptPieceBytes / ss);
  // The parts of the write not kept yet, in offsets from the moved run's start.
  std::vector<std::pair<uint64_t, uint64_t>> missing;
  uint64_t at = first - record.to;
  const uint64_t stop = end - record.to;
  auto next = kept.upper_bound(at);
  if (next != kept.begin() && std::prev(next)->second > at) at = std::prev(next)->second;
  while (at < stop) {
    const uint64_t gap_end = next == kept.end() ? stop : std::min(stop, next->first);
    if (at < gap_end) missing.emplace_back(at, gap_end);
    if (next == kept.end()) break;
    at = std::max(at, next->second);
    ++next;
  }
  for (auto [gap, gap_end] : missing) {
    for (uint64_t piece = gap; piece < gap_end;) {
      const uint32_t n = static_cast<uint32_t>(std::min(most, gap_end - piece));
      AlignedBuffer buffer(size_t{n} * ss, ss);
      uint32_t moved = 0;
      if (!disk->Io(kOpRead, record.to + piece, buffer.data(), n, &moved)) throw Error(msg::kReadError);
      if (Durable(record)) {
        if (!AppendBeforeImage(record, ss, piece, buffer.data(), n)) throw Error(msg::kWriteError);
      } else {
        memory->push_back({piece, std::vector<uint8_t>(buffer.data(), buffer.data() + size_t{n} * ss)});
      }
      piece += n;
    }
    // Kept: joined with the neighbours it touches.
    uint64_t lo = gap, hi = gap_end;
    auto after = kept.lower_bound(lo);
    if (after != kept.begin() && std::prev(after)->second == lo) {
      --after;
      lo = after->first;
      after = kept.erase(after);
    }
    if (after != kept.end() && after->first == hi) {
      hi = after->second;
      kept.erase(after);
    }
    kept[lo] = hi;
  }
}

}  // namespace

void moved_sectors_guard::BeforeWrite(uint64_t sector, uint32_t count) {
  KeepBeforeWrite(disk_, record_, memory_.get(), kept_, sector, count);
}

bool FinishedMovePending(simpledisk* disk) {
  const std::string identity = disk->Identity();
  for (const finished_move& m : Finished())
    if (m.disk == disk || (!identity.empty() && m.record.identity == identity)) return true;
  return false;
}

rewrite_guard::rewrite_guard(simpledisk* disk, uint64_t first, uint64_t count) : disk_(disk) {
  record_.identity = disk->Identity();
  record_.from = record_.to = first;
  record_.count = record_.moved = count;
  // One record per disk: a finished move still waiting for its table must not lose its own.
  if (FinishedMovePending(disk)) RESIZER_INTERNAL("generic\\safe_move", "a finished move is pending on the disk");
  if (Durable() && (!RemoveBeforeImages(record_.identity) || !SaveMoveRecord(record_)))
    throw Error(msg::kWriteError);
}

void rewrite_guard::BeforeWrite(uint64_t sector, uint32_t count) {
  if (!open_) RESIZER_INTERNAL("generic\\safe_move", "write after the rewrite ended");
  KeepBeforeWrite(disk_, record_, &memory_, kept_, sector, count);
}

bool rewrite_guard::Commit() {
  if (!disk_->Flush()) return false;
  if (Durable() && !RemoveMoveRecord(record_.identity)) return false;
  open_ = false;
  memory_.clear();
  return true;
}

bool rewrite_guard::TakeBack() {
  if (!open_) return true;
  move_record r = record_;
  if (resizer::TakeBack(disk_, &r, &memory_)) {
    ReportSplit(r);
    return false;
  }
  if (Durable() && !RemoveMoveRecord(r.identity)) return false;
  open_ = false;
  memory_.clear();
  return true;
}

resume_outcome ResumeMove(simpledisk* disk, move_record r, bool finish) {
  if (finish && !r.reversing && r.from != r.to) {
    if (!CopyRun(disk, MoveRun(r), &r.moved, &r, nullptr)) {
      RemoveMoveRecord(r.identity);
      return resume_outcome::kFinished;
    }
  } else if (!TakeBack(disk, &r)) {
    RemoveMoveRecord(r.identity);
    return resume_outcome::kTakenBack;
  }
  ReportSplit(r);
  return resume_outcome::kFailed;
}

std::vector<std::string> TakeMoveNotices() {
  std::lock_guard<std::mutex> lock(notices_lock);
  std::vector<std::string> out;
  out.swap(Notices());
  return out;
}

void AddMoveNotice(const std::string& text) {
  std::lock_guard<std::mutex> lock(notices_lock);
  Notices().push_back(text);
}

void used_sectors_guard::BeforeWrite(uint64_t sector, uint32_t count) {
  const uint64_t end = sector + count;
  for (uint64_t at = sector; at < end;) {
    const bool keep = Read(at);
    uint64_t stop = at + 1;
    while (stop < end && Read(stop) == keep) ++stop;
    if (keep) kept_.BeforeWrite(at, static_cast<uint32_t>(stop - at));
    at = stop;
  }
}

bool used_sectors_guard::Read(uint64_t sector) const {
  if (!use_.known || use_.block == 0 || sector < use_.first) return true;
  const uint64_t n = (sector - use_.first) / use_.block;
  return n >= use_.used.Size() || use_.used.Test(n);
}

}  // namespace resizer
