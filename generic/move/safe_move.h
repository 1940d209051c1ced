#pragma once
// Moves of sectors over their own old place on one disk, carried out so that no sector ever
// exists only in memory: pieces are never larger than the distance moved, each piece is on the
// medium before the piece that overwrites its source is written, and a progress record says
// after every piece how far the move is. A move cut short by a failing disk is taken back at
// once; one cut short by a crash or a kill is finished or taken back at the next start.
#include <cstdint>
#include <functional>
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "library/errors.h"
#include "generic/fs.h"
#include "generic/move/move_record.h"
#include "generic/simpledisk.h"

class simpledisk;

namespace resizer {

using move_progress = std::function<void(uint64_t done, uint64_t total)>;

// Moves count sectors from `from` to `to` (absolute sectors of the disk). On success the record
// stays until the caller has a table naming the new place on the medium (ForgetFinishedMoves),
// or takes the move back (TakeBackFinishedMoves). A disk keeps one record: while a finished move
// on it waits for its table, a second move there is refused before anything is written. On failure throws the read or write error
// after taking back what was moved; *split is set when even that failed, the record then stays
// and a notice says where every sector lies. use (may be null): the sectors the moved file system
// reads; long stretches of the others are left where they are (their new place holds whatever
// it held).
void MoveOverlapping(simpledisk* disk, uint64_t from, uint64_t to, uint64_t count, const move_progress& progress,
                     bool* split, const sectors_in_use* use = nullptr);

// A sector of a finished move's new place as the move left it, kept in memory where the move has
// no record on file (a disk without an identity).
struct before_image {
  uint64_t offset;
  std::vector<uint8_t> bytes;
};

// Set on the processors that work on a moved file system in its new place before any table names
// it (a move that also grows). Each sector of the latest finished move on the disk is kept, the
// first time a write would replace it, before the write is made: so taking the move back, at once
// or at the next start, restores the moved sectors whole, whatever the processor wrote there.
class moved_sectors_guard final : public write_guard {
 public:
  explicit moved_sectors_guard(simpledisk* disk);
  void BeforeWrite(uint64_t sector, uint32_t count) override;

 private:
  simpledisk* disk_;
  move_record record_;
  std::shared_ptr<std::vector<before_image>> memory_;
  std::map<uint64_t, uint64_t> kept_;  // offsets already kept: first -> end
};

// Set on a processor that rewrites a file system in its own place where no second copy stands
// beside the first until one sector switches (it overwrites sectors the old file system still
// names). Each sector of the place is kept the first time a write would replace it, before the
// write, under a progress record of its own whose move starts and ends at the place: a crash
// before Commit is taken back at the next start, a failure at once with TakeBack, to the file
// system as it was. A disk without an identity keeps the sectors in memory (a take-back at once
// only).
class rewrite_guard final : public write_guard {
 public:
  // Throws a write error, before anything is written, when the record cannot be made durable.
  // relocated_to: the start of a file system laid out over its own old place at another start
  // (0 for a rewrite where it stands); its record outlives the rewrite (Relocated).
  rewrite_guard(simpledisk* disk, uint64_t first, uint64_t count, uint64_t relocated_to = 0);
  void BeforeWrite(uint64_t sector, uint32_t count) override;
  void BeforeWrites(const std::vector<std::pair<uint64_t, uint32_t>>& runs) override;
  // The rewrite is whole: flushed, then the record goes. False when either failed, or when a write
  // since the guard was made was let go at the user's answer (the record then stays).
  bool Commit();
  // The file system is whole at the relocation's start: flushed, then the record says so and stays,
  // with what was kept, as a finished move's does until a table names the new start
  // (ForgetFinishedMoves) or the step around it fails (TakeBackFinishedMoves), at once or at the
  // next start. False, the guard still open, when the flush or the record's save failed or a write
  // was let go at the user's answer.
  bool Relocated();
  bool LeftUnwritten() const { return disk_->IgnoredWrites() != ignored_; }
  // Puts every kept sector back; false when that failed (the record then stays, with a notice).
  bool TakeBack();
  bool Durable() const { return !record_.identity.empty(); }
  // Whether the sector is one whose contents prove the disk at the next start: it is kept before
  // any write, even where a guard in front keeps only what the old file system reads.
  bool IsSample(uint64_t sector) const { return std::binary_search(samples_.begin(), samples_.end(), sector); }

 private:
  simpledisk* disk_;
  move_record record_;
  uint64_t ignored_ = 0;           // the disk's writes let go when the guard was made
  std::vector<uint64_t> samples_;  // absolute sectors, ascending
  std::shared_ptr<std::vector<before_image>> memory_ = std::make_shared<std::vector<before_image>>();
  std::map<uint64_t, uint64_t> kept_;
  bool open_ = true;
  // Keeping ahead of a writer that writes in order (BeforeWrite).
  static constexpr uint64_t kMaxAheadBytes = 1u << 20;
  uint64_t next_ = UINT64_MAX;  // where the last write ended
  uint64_t ahead_ = 0;          // sectors kept past the write the last time
};

// Passes on to another guard only the sectors an old file system still reads (sectors_in_use):
// what lies in its free blocks is no loss when a rewrite over it is taken back, and keeping it
// would cost a second write of every block the rewrite fills. Not known: every sector is passed.
class used_sectors_guard final : public write_guard {
 public:
  used_sectors_guard(write_guard& kept, sectors_in_use use)
      : kept_(kept), use_(std::move(use)), rewrite_(dynamic_cast<const rewrite_guard*>(&kept)) {}
  void BeforeWrite(uint64_t sector, uint32_t count) override;
  void BeforeWrites(const std::vector<std::pair<uint64_t, uint32_t>>& runs) override;

 private:
  bool Read(uint64_t sector) const;
  write_guard& kept_;
  sectors_in_use use_;
  const rewrite_guard* rewrite_;  // its proof's sample sectors are always passed on
};

// Whether a finished move on the disk still waits for a table naming its new place: its record
// is the disk's one record until then, so no rewrite_guard can be made there.
bool FinishedMovePending(simpledisk* disk);
// The tables naming the new places are on the medium: the records of finished moves go.
void ForgetFinishedMoves();
// Whether any finished move still keeps its record.
bool AnyFinishedMove();
// Some tables naming new places are on the medium (in the middle of a step, or a step failed
// part-way): the records of the finished moves whose disk's table names their new place go; every
// other stays as it was (for a failed step, to be taken back by TakeBackFinishedMoves).
void ForgetFinishedMovesWhere(const std::function<bool(simpledisk*, const move_record&)>& table_names_new_place);
// The step around the moves failed with the tables still naming the old places: every finished
// move is taken back. False when one could not be (its record stays, with a notice).
bool TakeBackFinishedMoves();
// Drops the list without touching any disk or record (engine reset).
void DropFinishedMoves();
// Drops the finished moves of one disk (the disk is going away).
void DropFinishedMovesOf(const simpledisk* disk);

// Visits the partition-table sectors on the disk itself: the master boot record, then each link
// of the chain of logicals. A sector that does not read as a table ends the walk (the master boot
// record is visited whatever it holds).
void ForEachTableSectorOnDisk(simpledisk* disk, uint64_t sectors,
                              const std::function<void(uint64_t at, const uint8_t* bytes)>& each);
// A sum of those sectors, with their places: what a record keeps of the table it was made under
// (its proof's form).
uint64_t TableSectorsSum(simpledisk* disk, uint8_t proof);

// Why the disk is not the one the record was written for, in the state it recorded (its size, its
// table, what lies at the places the record names, the copies kept beside it); empty when it is.
// table_may_name_new_place: the move is whole and a table naming its new place may have been
// written since (finishing it then writes nothing).
std::string ProveMoveRecord(simpledisk* disk, const move_record& record, bool table_may_name_new_place);

enum class resume_outcome { kFinished, kTakenBack, kFailed, kSetAside };
// Carries on with a recorded move: finishes it when finish is set and the record is not already
// taking it back, else takes it back; a rewrite in place (from == to) is always taken back. The
// record goes when that worked. Before anything is written the disk must prove to be the record's
// (ProveMoveRecord): where it does not, nothing is written, the record is set aside
// (SetAsideMoveRecord) and *refusal says why and where it went.
resume_outcome ResumeMove(simpledisk* disk, move_record record, bool finish, std::string* refusal = nullptr);

// Where each part of a cut-short move lies, in words for the user.
std::string DescribeMoveState(const move_record& record);

// What the moves told the user since the list was last read: a move taken back, finished at
// start, or left split. The program shows them.
std::vector<std::string> TakeMoveNotices();
void AddMoveNotice(const std::string& text);

}  // namespace resizer
