#include "generic/move/safe_move.h"

#include <algorithm>
#include <mutex>

#include "generic/simpledisk.h"
#include "generic/fs.h"
#include "library/endian.h"
#include "library/memory_budget.h"

namespace resizer {
namespace {

// What a piece is copied through, a chunk at a time: a MiB, as the raw copy writes. A larger
// chunk saves no flush (a piece is flushed once, whatever the number of its chunks) and costs a
// fault for every page of its fresh buffer, which on some machines outweighs the copy itself.
constexpr uint64_t kMaxChunkBytes = 1u << 20;
// A piece as large as the distance is flushed and recorded once, whatever the number of chunks
// it takes: each flush and record save stalls the copy, so fewer of them is most of the speed of
// a long move. The bound keeps what a crash leaves to redo short.
constexpr uint64_t kMaxPieceBytes = 256u << 20;
// Below this distance pieces no larger than it would cost a flush and a record for every few
// sectors: such a piece is written twice instead, first beside the record. (Measured: at a 1 MiB
// distance, 8 MiB pieces written twice take less than half the time of 1 MiB pieces.)
constexpr uint64_t kMinDirectPieceBytes = 2u << 20;
// A stretch of free blocks shorter than this is copied all the same: skipping it would split the
// chunk's one read and one write into several small ones.
constexpr uint64_t kMinSkippedBytes = 1u << 20;

// count sectors copied from src to dst, both absolute.
struct Run {
  uint64_t src, dst, count;
};

// Whether the moved file system leaves the sector free (absolute, before the move).
bool Free(const sectors_in_use* use, uint64_t sector) {
  if (!use || !use->known || use->block == 0 || sector < use->first) return false;
  const uint64_t n = (sector - use->first) / use->block;
  return n < use->used.Size() && !use->used.Test(n);
}

// The chunk of count sectors at src cut into stretches, each (length, free): free stretches are
// at least min_free long, everything between them is copied.
std::vector<std::pair<uint64_t, bool>> Stretches(const sectors_in_use* use, uint64_t src, uint64_t count,
                                                 uint64_t min_free) {
  std::vector<std::pair<uint64_t, bool>> out;
  if (!use || !use->known) return {{count, false}};
  auto add = [&](uint64_t n, bool free) {
    if (n == 0) return;
    if (!out.empty() && out.back().second == free)
      out.back().first += n;
    else
      out.emplace_back(n, free);
  };
  for (uint64_t at = 0; at < count;) {
    uint64_t end = at;
    const bool free = Free(use, src + at);
    while (end < count && Free(use, src + end) == free) ++end;
    add(end - at, free && end - at >= min_free);
    at = end;
  }
  return out;
}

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
// Never destroyed: a disk may go away after the program's statics are gone. A disk that goes
// takes its finished moves with it.
std::vector<finished_move>& Finished() {
  static std::vector<finished_move>& list =
      (ForgetDisksAsTheyGo(&DropFinishedMovesOf), *new std::vector<finished_move>);
  return list;
}

bool Durable(const move_record& r) { return !r.identity.empty(); }

bool Save(const move_record& r) { return !Durable(r) || SaveMoveRecord(r); }

// A write the disk failed and the user let go (Ignore, Ignore all) since `ignored` was read from
// the disk: the piece is not on the disk, and no record may say it is.
Message Landed(simpledisk* disk, uint64_t ignored) {
  return disk->IgnoredWrites() != ignored ? msg::kNotWritten : nullptr;
}

Message WritePiece(simpledisk* disk, uint64_t sector, uint32_t n, uint8_t* data) {
  const uint64_t ignored = disk->IgnoredWrites();
  uint32_t moved = 0;
  if (!disk->Io(kOpWrite, sector, data, n, &moved) || !disk->Flush()) return msg::kWriteError;
  return Landed(disk, ignored);
}

// Copies what is left of run, piece by piece; *done counts the sectors already copied in copy
// order (from the end when the destination lies later, so that every source sector is read
// before anything lands on it). After each piece: its data is flushed, then the advance is
// recorded. No sector ever exists only in memory: a piece is no larger than the distance moved,
// so every sector it overwrites already has its copy on the medium, and none of its own source
// (so its chunks may go in any order); or, where that would make pieces too small to be quick,
// the piece is first kept whole beside the record. Null on success, else the error that
// stopped it. Sectors the moved file system leaves free (use, when given) are not copied where
// they make long stretches: what lies at their new place is read instead, for the proof, which
// names what is there whatever it is (a take-back puts it in free sectors of the old place).
Message CopyRun(simpledisk* disk, const Run& run, uint64_t* done, move_record* record,
                const move_progress& progress, bool forward, const sectors_in_use* use = nullptr) {
  const uint32_t ss = disk->sector_size;
  const uint64_t gap = run.dst > run.src ? run.dst - run.src : run.src - run.dst;
  const uint64_t chunk = std::max<uint64_t>(1, std::min(GetMemoryBudget(), kMaxChunkBytes) / ss);
  const uint64_t kept_most = std::max<uint64_t>(1, std::min(GetMemoryBudget(), kMaxKeptPieceBytes) / ss);
  const bool keep = Durable(*record) && gap < kept_most && gap * ss < kMinDirectPieceBytes && gap < run.count;
  // A kept piece is written from the buffer that holds it whole.
  const uint64_t piece = keep ? std::min(kept_most, run.count)
                              : std::min({gap, kMaxPieceBytes / ss, std::max<uint64_t>(run.count, 1)});
  AlignedBuffer buffer(std::max(keep ? piece : std::min(piece, chunk), record->kept_count) * ss, ss);
  const bool from_end = run.dst > run.src;
  // Free stretches are skipped only on the way out, never when a move is taken back or resumed.
  if (!forward || keep) use = nullptr;
  const uint64_t skip = std::max<uint64_t>(1, kMinSkippedBytes / ss);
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
    record->kept_sum = SectorsProof(record->proof, offset, buffer.data(), n, ss);
    return Save(*record) ? nullptr : msg::kWriteError;
  };
  // Whether the buffer's kept piece was read from the scratch copy a crash left (its proof is then
  // taken of the bytes as loaded) rather than from the disk in this run, where the record's proof
  // of it was just taken of the same bytes.
  bool loaded = false;
  if (record->kept_count) {
    // A kept piece of this run that a crash left unwritten goes first, from its scratch copy.
    if (!LoadKeptPiece(record->identity, record->kept_file, buffer.data(), size_t{record->kept_count} * ss))
      return msg::kReadError;
    loaded = true;
  } else if (keep && *done < run.count) {
    if (Message m = keep_next()) return m;
  }
  while (*done < run.count) {
    uint64_t n;
    uint64_t offset;
    if (record->kept_count) {
      n = record->kept_count;
      offset = record->kept_at;
      if (Message m = WritePiece(disk, run.dst + offset, static_cast<uint32_t>(n), buffer.data())) return m;
      if (forward) record->sum += loaded ? SectorsProof(record->proof, offset, buffer.data(), n, ss) : record->kept_sum;
      loaded = false;
    } else {
      n = std::min(piece, run.count - *done);
      offset = from_end ? run.count - *done - n : *done;
      const uint64_t ignored = disk->IgnoredWrites();
      // The proof grows by what now lies at the new place, once the whole piece does; a take-back
      // only moves proven sectors.
      uint64_t sum = 0;
      for (uint64_t at = 0; at < n;) {
        const uint32_t c = static_cast<uint32_t>(std::min(chunk, n - at));
        uint64_t part = 0;
        for (const auto& [length, free] : Stretches(use, run.src + offset + at, c, skip)) {
          uint8_t* bytes = buffer.data() + part * ss;
          const uint64_t from = offset + at + part;
          uint32_t moved = 0;
          if (free) {
            if (!disk->Io(kOpRead, run.dst + from, bytes, static_cast<uint32_t>(length), &moved)) return msg::kReadError;
          } else {
            if (!disk->Io(kOpRead, run.src + from, bytes, static_cast<uint32_t>(length), &moved)) return msg::kReadError;
            if (!disk->Io(kOpWrite, run.dst + from, bytes, static_cast<uint32_t>(length), &moved))
              return msg::kWriteError;
          }
          part += length;
        }
        if (forward) sum += SectorsProof(record->proof, offset + at, buffer.data(), c, ss);
        at += c;
        // The person sees a long piece advance; what a restart trusts is still only the record.
        if (progress && at < n) progress(*done + at, run.count);
      }
      if (!disk->Flush()) return msg::kWriteError;
      // A piece with a write let go stops the run where the record still says it stands, as a
      // kill in the middle of the piece would: what the piece overwrote has its copy already.
      if (Message m = Landed(disk, ignored)) return m;
      record->sum += sum;
    }
    *done += n;
    if (progress) progress(*done, run.count);
    if (keep && *done < run.count) {
      if (Message m = keep_next()) return m;
      continue;
    }
    record->kept_count = 0;
    record->kept_sum = 0;
    if (!Save(*record)) return msg::kWriteError;
  }
  return nullptr;
}

// Puts back at the new place what a processor overwrote there after the move, from the record's
// file or from memory. Written again whole after a crash: each image is what the move left.
Message RestoreBeforeImages(simpledisk* disk, const move_record& r, const std::vector<before_image>* memory) {
  const uint32_t ss = disk->sector_size;
  Message failed = nullptr;
  const uint64_t ignored = disk->IgnoredWrites();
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
  return failed ? failed : Landed(disk, ignored);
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
      r->kept_sum = 0;
    }
    r->reversing = 1;
    r->restored = 0;
    if (!Save(*r)) return msg::kWriteError;
  }
  return CopyRun(disk, BackRun(*r), &r->restored, r, nullptr, false);
}

// A record that could not be kept because it has no folder, or its folder is not trusted: the
// user is told why.
void ReportUnkeptRecord() {
  if (MoveRecordFolder().empty()) {
    AddMoveNotice("Nothing was written: the progress record this step needs has no folder to be kept in. The "
                  "program keeps these records beside its settings in the home folder, and it was started without "
                  "one (HOME not set).");
    return;
  }
  const std::string why = MoveRecordFolderDistrust();
  if (!why.empty())
    AddMoveNotice("Nothing was written: the progress record this step needs cannot be kept in " + MoveRecordFolder() +
                  ", because the folder " + why + ". Only a folder of your own that nobody else can write is used "
                  "(chmod 700 " + MoveRecordFolder() + ").");
}

// What the next start does with the record follows the disk's table: a split met while the table
// names the old place (a move not yet whole, a finished one whose table was not written, a
// rewrite in place) is taken back; one met finishing a move the table names is finished.
void ReportSplit(const move_record& r, bool finished_next = false) {
  AddMoveNotice(std::string("A move could not be finished or taken back; its progress record stays, and the next "
                            "start of the program ") +
                (finished_next ? "finishes" : "takes back") + " the move once the disk writes again. " +
                DescribeMoveState(r));
}

}  // namespace

std::string DescribeMoveState(const move_record& r) {
  auto n = [](uint64_t v) { return std::to_string(v); };
  if (r.from == r.to && r.relocated_to)
    return "Disk " + (r.identity.empty() ? std::string("(unnamed)") : r.identity) + ": the partition at sector " +
           n(r.from) + " (" + n(r.count) + " sectors) was " + (r.relocated_whole ? "" : "being ") +
           "laid out again at sector " + n(r.relocated_to) + "; each of its old sectors overwritten is kept in " +
           BeforeImagesPath(r.identity) + ".";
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

void ForEachTableSectorOnDisk(simpledisk* disk, uint64_t sectors,
                              const std::function<void(uint64_t at, const uint8_t* bytes)>& each) {
  const uint32_t ss = disk->sector_size;
  if (ss < 512 || sectors == 0) return;
  AlignedBuffer sector(ss, ss);
  uint8_t* const b = sector.data();
  auto read = [&](uint64_t at) {
    uint32_t done = 0;
    return at < sectors && disk->Io(kOpRead, at, b, 1, &done);
  };
  auto signed_table = [&] { return b[510] == 0x55 && b[511] == 0xAA; };
  auto extended = [](uint8_t type) { return type == 0x05 || type == 0x0F || type == 0x85; };
  if (!read(0)) return;
  each(0, b);
  if (!signed_table()) return;
  uint64_t first = 0;
  for (int i = 0; i < 4 && !first; ++i) {
    const uint8_t* e = b + 446 + 16 * i;
    if (extended(e[4]) && le32(e + 12) != 0) first = le32(e + 8);
  }
  uint64_t link = first;
  for (int depth = 0; link && depth < 1024 && read(link) && signed_table(); ++depth) {
    each(link, b);
    uint64_t next = 0;
    for (int i = 0; i < 4 && !next; ++i) {
      const uint8_t* e = b + 446 + 16 * i;
      if (extended(e[4]) && le32(e + 12) != 0 && le32(e + 8) != 0) next = first + le32(e + 8);
    }
    link = next;
  }
}

uint64_t TableSectorsSum(simpledisk* disk, uint8_t proof) {
  uint64_t sum = 0;
  ForEachTableSectorOnDisk(disk, disk->MediumSectors() ? disk->MediumSectors() : UINT64_MAX,
                           [&](uint64_t at, const uint8_t* bytes) { sum += SectorsProof(proof, at, bytes, 1, disk->sector_size); });
  return sum;
}

namespace {

// Offsets [first, end) of a run, not yet seen: each before-image counts once, the first kept.
class seen_offsets {
 public:
  // Calls each for every part of [first, end) not seen before, and marks it seen.
  template <typename Fn>
  void TakeNew(uint64_t first, uint64_t end, Fn&& each) {
    uint64_t at = first;
    auto next = seen_.upper_bound(at);
    if (next != seen_.begin() && std::prev(next)->second > at) at = std::prev(next)->second;
    while (at < end) {
      const uint64_t stop = next == seen_.end() ? end : std::min(end, next->first);
      if (at < stop) {
        each(at, stop);
        seen_[at] = stop;
      }
      if (next == seen_.end()) break;
      at = std::max(at, next->second);
      ++next;
    }
  }

 private:
  std::map<uint64_t, uint64_t> seen_;
};

}  // namespace

std::string ProveMoveRecord(simpledisk* disk, const move_record& r, bool table_may_name_new_place) {
  auto n = [](uint64_t v) { return std::to_string(v); };
  if (!r.proven) return "the record was written by an earlier version of the program and carries no proof of its disk";
  const uint64_t size = disk->MediumSectors();
  if (size != r.sectors) return "the disk has " + n(size) + " sectors, the move was made on one of " + n(r.sectors);
  if (r.from > size || r.count > size - r.from || r.to > size || r.count > size - r.to)
    return "the places the record names lie past the disk's end";
  if (TableSectorsSum(disk, r.proof) != r.table && !table_may_name_new_place)
    return "its partition table is not the one the move was made under";
  const uint32_t ss = disk->sector_size;
  const uint64_t most = std::max<uint64_t>(1, kMaxKeptPieceBytes / ss);
  AlignedBuffer buffer(most * ss, ss);
  bool unreadable = false;
  // The proof of sectors [offset, offset + count) of the run as they lie at disk sector at.
  auto on_disk = [&](uint64_t offset, uint64_t at, uint64_t count) {
    uint64_t sum = 0;
    for (uint64_t done = 0; done < count && !unreadable;) {
      const uint32_t piece = static_cast<uint32_t>(std::min(most, count - done));
      uint32_t moved = 0;
      if (!disk->Io(kOpRead, at + done, buffer.data(), piece, &moved)) unreadable = true;
      else sum += SectorsProof(r.proof, offset + done, buffer.data(), piece, ss);
      done += piece;
    }
    return sum;
  };
  // A kept piece is whole beside the record.
  auto kept = [&](uint64_t offset_in_move, uint64_t* sum) {
    AlignedBuffer piece(r.kept_count * ss, ss);
    if (!LoadKeptPiece(r.identity, r.kept_file, piece.data(), r.kept_count * ss)) return false;
    *sum = SectorsProof(r.proof, offset_in_move, piece.data(), r.kept_count, ss);
    return true;
  };
  uint64_t sum = 0;
  const bool rewrite = r.from == r.to;
  std::vector<uint64_t> samples;
  if (rewrite) {
    samples = RewriteSamples(r.count);
    for (uint64_t offset : samples) sum += on_disk(offset, r.to + offset, 1);
  } else if (!r.reversing) {
    // The moved part lies at the new place: at its end for a move to a later place.
    const uint64_t first = r.to > r.from ? r.count - r.moved : 0;
    sum = on_disk(first, r.to + first, r.moved);
    uint64_t piece = 0;
    if (r.kept_count && (!kept(r.kept_at, &piece) || piece != r.kept_sum))
      return "the copy of the piece kept beside the record is not the one it names";
  } else {
    // Taking back: of the moved part (back-run offsets 0..moved), the restored sectors are at the
    // old place, a kept piece beside the record, the rest still at the new place.
    const uint64_t base = r.to > r.from ? r.count - r.moved : 0;
    const uint64_t restored_first = r.to > r.from ? 0 : r.moved - r.restored;
    const uint64_t restored_end = restored_first + r.restored;
    const uint64_t kept_first = r.kept_count ? r.kept_at : 0, kept_end = r.kept_count ? r.kept_at + r.kept_count : 0;
    std::vector<uint64_t> cuts = {0, r.moved, restored_first, restored_end, kept_first, kept_end};
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    for (size_t i = 0; i + 1 < cuts.size(); ++i) {
      const uint64_t a = cuts[i], b = cuts[i + 1];
      if (b > r.moved) break;
      if (a >= restored_first && a < restored_end) {
        sum += on_disk(base + a, r.from + base + a, b - a);
      } else if (r.kept_count && a >= kept_first && a < kept_end) {
        if (a != kept_first || b != kept_end) return "the piece kept beside the record overlaps what it says is restored";
        uint64_t piece = 0;
        if (!kept(base + a, &piece)) return "the copy of the piece kept beside the record cannot be read";
        sum += piece;
      } else {
        sum += on_disk(base + a, r.to + base + a, b - a);
      }
    }
  }
  // Where a processor wrote over the new place after the move, what the move left there is kept
  // beside the record: those sectors count as kept.
  if (rewrite || (!r.reversing && r.moved == r.count)) {
    seen_offsets seen;
    AlignedBuffer now(most * ss, ss);
    auto swap = [&](uint64_t offset, uint32_t count, const uint8_t* bytes) {
      auto each = [&](uint64_t a, uint64_t b) {
        // A rewrite's proof is its samples only: a part without one is not read.
        if (rewrite) {
          auto sample = std::lower_bound(samples.begin(), samples.end(), a);
          if (sample == samples.end() || *sample >= b) return;
        }
        uint32_t moved = 0;
        if (!disk->Io(kOpRead, r.to + a, now.data(), static_cast<uint32_t>(b - a), &moved)) {
          unreadable = true;
          return;
        }
        for (uint64_t o = a; o < b; ++o) {
          if (rewrite && !std::binary_search(samples.begin(), samples.end(), o)) continue;
          sum += SectorsProof(r.proof, o, bytes + (o - offset) * ss, 1, ss) -
                 SectorsProof(r.proof, o, now.data() + (o - a) * ss, 1, ss);
        }
      };
      seen.TakeNew(offset, offset + count, each);
      return !unreadable;
    };
    if (!LoadBeforeImages(r, ss, swap) && !unreadable) return "the sectors kept beside the record cannot be read";
  }
  if (unreadable) return "the sectors the record names cannot be read";
  if (sum != r.sum) return "the sectors at the places the record names are not the ones it recorded";
  return {};
}

void MoveOverlapping(simpledisk* disk, uint64_t from, uint64_t to, uint64_t count, const move_progress& progress,
                     bool* split, const sectors_in_use* use) {
  *split = false;
  if (count == 0 || from == to) return;
  // Its record would replace the one that still says where the earlier move's sectors lie.
  if (FinishedMovePending(disk)) RESIZER_INTERNAL("generic", "safe_move", "a finished move is pending on the disk");
  move_record r;
  r.identity = disk->Identity();
  r.from = from;
  r.to = to;
  r.count = count;
  r.sectors = disk->MediumSectors();
  r.table = TableSectorsSum(disk, r.proof);
  // Nothing is written before the record that would let a later start find the move; what an
  // earlier move on the disk kept of its new place is not this one's.
  if ((Durable(r) && !RemoveBeforeImages(r.identity)) || !Save(r)) {
    ReportUnkeptRecord();
    throw Error(msg::kWriteError);
  }
  const Message failed = CopyRun(disk, MoveRun(r), &r.moved, &r, progress, true, use);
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

bool AnyFinishedMove() { return !Finished().empty(); }

void ForgetFinishedMovesWhere(const std::function<bool(simpledisk*, const move_record&)>& table_names_new_place) {
  std::vector<finished_move> named, waiting;
  for (const finished_move& m : Finished()) (table_names_new_place(m.disk, m.record) ? named : waiting).push_back(m);
  Finished() = named;
  ForgetFinishedMoves();
  Finished() = waiting;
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

void DropFinishedMoves() { Finished().clear(); }

void DropFinishedMovesOf(const simpledisk* disk) {
  std::vector<finished_move>& list = Finished();
  list.erase(std::remove_if(list.begin(), list.end(), [disk](const finished_move& m) { return m.disk == disk; }),
             list.end());
}

moved_sectors_guard::moved_sectors_guard(simpledisk* disk) : disk_(disk) {
  for (auto it = Finished().rbegin(); it != Finished().rend() && !memory_; ++it) {
    if (it->disk != disk) continue;
    record_ = it->record;
    memory_ = it->before;
  }
  if (!memory_) RESIZER_INTERNAL("generic", "safe_move", "no finished move to guard");
}

namespace {

// Keeps each sector of the runs [first, end) that lies in the record's new place and is not kept
// yet, as the disk holds it now: appended beside the record (all on the medium before this
// returns, with one flush for up to a largest piece's worth), or in memory where the record is
// not on file. kept lists what is kept already.
void KeepBeforeWrites(simpledisk* disk, const move_record& record, std::vector<before_image>* memory,
                      std::map<uint64_t, uint64_t>& kept, std::vector<std::pair<uint64_t, uint64_t>> runs) {
  // In offsets from the moved run's start, in order and joined, so no sector is kept twice.
  std::vector<std::pair<uint64_t, uint64_t>> wanted;
  for (const auto& [sector, sector_end] : runs) {
    const uint64_t first = std::max(sector, record.to), end = std::min(sector_end, record.to + record.count);
    if (first < end) wanted.emplace_back(first - record.to, end - record.to);
  }
  if (wanted.empty()) return;
  std::sort(wanted.begin(), wanted.end());
  std::vector<std::pair<uint64_t, uint64_t>> joined;
  for (const auto& w : wanted) {
    if (!joined.empty() && w.first <= joined.back().second) joined.back().second = std::max(joined.back().second, w.second);
    else joined.push_back(w);
  }
  const uint32_t ss = disk->sector_size;
  const uint64_t most = std::max<uint64_t>(1, kMaxKeptPieceBytes / ss);
  // The parts not kept yet.
  std::vector<std::pair<uint64_t, uint64_t>> missing;
  for (const auto& [from, stop] : joined) {
    uint64_t at = from;
    auto next = kept.upper_bound(at);
    if (next != kept.begin() && std::prev(next)->second > at) at = std::prev(next)->second;
    while (at < stop) {
      const uint64_t gap_end = next == kept.end() ? stop : std::min(stop, next->first);
      if (at < gap_end) missing.emplace_back(at, gap_end);
      if (next == kept.end()) break;
      at = std::max(at, next->second);
      ++next;
    }
  }
  // Read in pieces; on file, appended together, a largest piece's worth per flush.
  std::vector<std::unique_ptr<AlignedBuffer>> buffers;
  std::vector<before_piece> batch;
  uint64_t batch_sectors = 0;
  auto append = [&] {
    if (batch.empty()) return;
    if (!AppendBeforeImages(record, ss, batch)) throw Error(msg::kWriteError);
    batch.clear();
    buffers.clear();
    batch_sectors = 0;
  };
  for (auto [gap, gap_end] : missing) {
    for (uint64_t piece = gap; piece < gap_end;) {
      const uint32_t n = static_cast<uint32_t>(std::min(most, gap_end - piece));
      if (batch_sectors + n > most) append();
      buffers.push_back(std::make_unique<AlignedBuffer>(size_t{n} * ss, ss));
      uint8_t* bytes = buffers.back()->data();
      uint32_t moved = 0;
      if (!disk->Io(kOpRead, record.to + piece, bytes, n, &moved)) throw Error(msg::kReadError);
      if (Durable(record)) {
        batch.push_back({piece, n, bytes});
        batch_sectors += n;
      } else {
        memory->push_back({piece, std::vector<uint8_t>(bytes, bytes + size_t{n} * ss)});
        buffers.clear();
      }
      piece += n;
    }
  }
  append();
  // Kept: each part joined with the neighbours it touches.
  for (auto [gap, gap_end] : missing) {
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

void KeepBeforeWrite(simpledisk* disk, const move_record& record, std::vector<before_image>* memory,
                     std::map<uint64_t, uint64_t>& kept, uint64_t sector, uint32_t count) {
  KeepBeforeWrites(disk, record, memory, kept, {{sector, sector + count}});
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

rewrite_guard::rewrite_guard(simpledisk* disk, uint64_t first, uint64_t count, uint64_t relocated_to)
    : disk_(disk), ignored_(disk->IgnoredWrites()) {
  record_.identity = disk->Identity();
  record_.from = record_.to = first;
  record_.count = record_.moved = count;
  record_.relocated_to = relocated_to == first ? 0 : relocated_to;
  // One record per disk: a finished move still waiting for its table must not lose its own.
  if (FinishedMovePending(disk)) RESIZER_INTERNAL("generic", "safe_move", "a finished move is pending on the disk");
  if (Durable()) {
    // The sample sectors as they are before anything is rewritten: the proof that a later start
    // puts the kept sectors back onto this disk and no other.
    record_.sectors = disk->MediumSectors();
    record_.table = TableSectorsSum(disk, record_.proof);
    AlignedBuffer sector(disk->sector_size, disk->sector_size);
    for (uint64_t offset : RewriteSamples(count)) {
      samples_.push_back(first + offset);
      uint32_t moved = 0;
      if (!disk->Io(kOpRead, first + offset, sector.data(), 1, &moved)) throw Error(msg::kReadError);
      record_.sum += SectorsProof(record_.proof, offset, sector.data(), 1, disk->sector_size);
    }
  }
  if (Durable() && !SaveMoveRecordWithBeforeImages(record_, disk->sector_size)) {
    ReportUnkeptRecord();
    throw Error(msg::kWriteError);
  }
}

void rewrite_guard::BeforeWrite(uint64_t sector, uint32_t count) {
  if (!open_) RESIZER_INTERNAL("generic", "safe_move", "write after the rewrite ended");
  // A writer that goes on where its last write ended (a table written out in order) gets what
  // follows kept with what it writes now, more each time: one flush beside the record then
  // covers many of its writes. Scattered writes keep only what they overwrite. A sector kept
  // ahead and never written is put back as it is.
  const uint64_t most = std::max<uint64_t>(1, kMaxAheadBytes / disk_->sector_size);
  const bool in_order = sector == next_;
  next_ = sector + count;
  if (in_order && sector >= record_.to) {
    // Kept already, ahead of an earlier write: nothing to do until the writer passes the end.
    auto it = kept_.upper_bound(sector - record_.to);
    if (it != kept_.begin() && std::prev(it)->second >= sector + count - record_.to) return;
  }
  ahead_ = in_order ? std::min(most, std::max<uint64_t>(ahead_ * 2, uint64_t{count} * 2)) : 0;
  const uint64_t end = std::min(record_.to + record_.count, sector + std::max<uint64_t>(count, ahead_));
  const uint64_t keep = end > sector ? std::max<uint64_t>(count, end - sector) : count;
  KeepBeforeWrite(disk_, record_, memory_.get(), kept_, sector, static_cast<uint32_t>(keep));
}

void rewrite_guard::BeforeWrites(const std::vector<std::pair<uint64_t, uint32_t>>& runs) {
  if (!open_) RESIZER_INTERNAL("generic", "safe_move", "write after the rewrite ended");
  std::vector<std::pair<uint64_t, uint64_t>> ends;
  for (const auto& [sector, count] : runs) ends.emplace_back(sector, sector + count);
  KeepBeforeWrites(disk_, record_, memory_.get(), kept_, std::move(ends));
  // The writes that follow are told one by one again; none of them continues an earlier one.
  next_ = UINT64_MAX;
}

bool rewrite_guard::Commit() {
  if (!disk_->Flush() || LeftUnwritten()) return false;
  if (Durable() && !RemoveMoveRecord(record_.identity)) return false;
  open_ = false;
  memory_->clear();
  return true;
}

bool rewrite_guard::Relocated() {
  if (!record_.relocated_to) RESIZER_INTERNAL("generic", "safe_move", "a rewrite in place is committed, not relocated");
  if (!disk_->Flush() || LeftUnwritten()) return false;
  move_record whole = record_;
  whole.relocated_whole = 1;
  if (!Save(whole)) return false;
  record_ = whole;
  Finished().push_back({disk_, record_, memory_});
  open_ = false;
  return true;
}

bool rewrite_guard::TakeBack() {
  if (!open_) return true;
  move_record r = record_;
  if (resizer::TakeBack(disk_, &r, memory_.get())) {
    ReportSplit(r);
    return false;
  }
  if (Durable() && !RemoveMoveRecord(r.identity)) return false;
  open_ = false;
  memory_->clear();
  return true;
}

resume_outcome ResumeMove(simpledisk* disk, move_record r, bool finish, std::string* refusal) {
  // A relocation whose table names the new start is through: the record was saved whole before
  // any table could name it, and finishing writes nothing. One not yet whole is never finished.
  const bool relocated = finish && r.relocated_to && !r.reversing;
  if (relocated && !r.relocated_whole) {
    AddMoveNotice("A move's table names its new place before the file system there was whole; nothing was written "
                  "and its record stays. " + DescribeMoveState(r));
    return resume_outcome::kFailed;
  }
  const bool forward = finish && !r.reversing && r.from != r.to;
  const std::string why = ProveMoveRecord(disk, r, (forward && r.moved == r.count) || relocated);
  if (!why.empty()) {
    std::string where;
    const bool aside = SetAsideMoveRecord(r.identity, &where);
    if (refusal)
      *refusal = "it does not match that disk as it is now (" + why + "), so nothing was written to it. " +
                 (aside ? "The record was set aside as " + where + "."
                        : "The record could not be set aside and stays in " + MoveRecordFolder() + ".");
    return resume_outcome::kSetAside;
  }
  if (relocated) {
    if (RemoveMoveRecord(r.identity)) return resume_outcome::kFinished;
    ReportSplit(r, true);
    return resume_outcome::kFailed;
  }
  if (forward) {
    if (!CopyRun(disk, MoveRun(r), &r.moved, &r, nullptr, true)) {
      RemoveMoveRecord(r.identity);
      return resume_outcome::kFinished;
    }
  } else if (!TakeBack(disk, &r)) {
    RemoveMoveRecord(r.identity);
    return resume_outcome::kTakenBack;
  }
  ReportSplit(r, forward);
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

void used_sectors_guard::BeforeWrites(const std::vector<std::pair<uint64_t, uint32_t>>& runs) {
  std::vector<std::pair<uint64_t, uint32_t>> read;
  for (const auto& [sector, count] : runs) {
    const uint64_t end = sector + count;
    for (uint64_t at = sector; at < end;) {
      const bool keep = Read(at);
      uint64_t stop = at + 1;
      while (stop < end && Read(stop) == keep) ++stop;
      if (keep) read.emplace_back(at, static_cast<uint32_t>(stop - at));
      at = stop;
    }
  }
  if (!read.empty()) kept_.BeforeWrites(read);
}

bool used_sectors_guard::Read(uint64_t sector) const {
  if (rewrite_ && rewrite_->IsSample(sector)) return true;
  if (!use_.known || use_.block == 0 || sector < use_.first) return true;
  const uint64_t n = (sector - use_.first) / use_.block;
  return n >= use_.used.Size() || use_.used.Test(n);
}

}  // namespace resizer
